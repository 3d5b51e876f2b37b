// Compiles arbitrary text as a record expression against a small table in
// memory and evaluates it on the table's records.
//
// Input: byte 0 selects the settings (bit 0 ignore case, bit 1 raw strings,
// bit 2 wildcard "="); the expression follows up to the first NUL; any
// bytes after the NUL overwrite the start of an extra record (after its
// deletion flag), so field variables also meet bytes no codec wrote.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <exception>
#include <memory>
#include <string>
#include <vector>

#include "engine/expr/dbf_parser.h"
#include "engine/table/dbf_dbffile.h"
#include "platform/codepage.h"

namespace {

struct TFixture {
    std::unique_ptr<dbf::TDbfFile> table;
    std::vector<std::vector<uint8_t>> records;
};

void SetText(dbf::TDbfFile& t, std::vector<uint8_t>& rec, const char* field, const char* value) {
    t.SetFieldValue(*t.FindField(field), dbf::ftString, rec.data(), value);
}
void SetFloat(dbf::TDbfFile& t, std::vector<uint8_t>& rec, const char* field, double value) {
    t.SetFieldValue(*t.FindField(field), dbf::ftFloat, rec.data(), &value);
}

TFixture& Fixture() {
    static TFixture f = [] {
        platform::SetSystemCodePages(1252, 850);
        platform::SetUserDefaultLCID(0x040C);
        TFixture fx;
        fx.table = std::make_unique<dbf::TDbfFile>();
        fx.table->SetFileName("fuzz_expr.dbf");
        fx.table->SetMode(dbf::pmMemoryCreate);
        fx.table->SetTableFormat(dbf::dfDbase4);
        fx.table->SetLanguageId(0x0E);  // code page 850: text fields translate
        dbf::TDbfFieldDefs defs;
        struct {
            const char* name;
            char letter;
            int32_t size, decimals;
        } shapes[] = {{"NOM", 'C', 100, 0}, {"PRENOM", 'C', 20, 0}, {"EXAMEN", 'D', 8, 0}, {"CT", 'N', 8, 2},
                     {"TG", 'N', 8, 2},   {"AGE", 'N', 3, 0},     {"NB", 'N', 7, 0},      {"GRAND", 'N', 15, 0},
                     {"ACTIF", 'L', 1, 0}, {"MEMO", 'M', 10, 0}};
        for (const auto& s : shapes) {
            dbf::TDbfFieldDef& def = defs.AddFieldDef();
            def.SetFieldName(s.name);
            def.SetSize(s.size);
            def.SetPrecision(s.decimals);
            def.SetNativeFieldType(s.letter);
        }
        fx.table->OpenTable();
        fx.table->CreateTable(defs, 512);
        dbf::TDbfFile& t = *fx.table;
        const int32_t size = t.RecordSize();
        for (int i = 0; i < 4; ++i) {
            std::vector<uint8_t> rec(static_cast<size_t>(size));
            t.BlankRecord(rec.data());
            if (i == 1) {
                SetText(t, rec, "NOM", "DUPONT");
                SetText(t, rec, "PRENOM", "\x82lise");
                SetFloat(t, rec, "CT", 2.35);
                SetFloat(t, rec, "TG", -1.5);
                std::memcpy(rec.data() + t.FindField("EXAMEN")->Offset(), "20240229", 8);
                std::memcpy(rec.data() + t.FindField("AGE")->Offset(), " -5", 3);
                std::memcpy(rec.data() + t.FindField("GRAND")->Offset(), "-99999999999999", 15);
                rec[static_cast<size_t>(t.FindField("ACTIF")->Offset())] = 'T';
            } else if (i == 2) {
                // Text no codec writes: garbage numbers and dates.
                std::memcpy(rec.data() + t.FindField("CT")->Offset(), "1e999999", 8);
                std::memcpy(rec.data() + t.FindField("EXAMEN")->Offset(), "99991399", 8);
                std::memcpy(rec.data() + t.FindField("NB")->Offset(), "9999999", 7);
                std::memset(rec.data() + t.FindField("NOM")->Offset(), 0xFF, 100);
            } else if (i == 3) {
                std::memset(rec.data() + 1, 0, static_cast<size_t>(size - 1));
            }
            fx.records.push_back(std::move(rec));
        }
        fx.records.push_back(fx.records[1]);  // the one the input may overwrite
        return fx;
    }();
    return f;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1 || size > 4096) return 0;
    TFixture& fx = Fixture();
    const uint8_t flags = data[0];
    const uint8_t* textStart = data + 1;
    const uint8_t* end = data + size;
    const uint8_t* nul = static_cast<const uint8_t*>(std::memchr(textStart, 0, static_cast<size_t>(end - textStart)));
    std::string text(reinterpret_cast<const char*>(textStart),
                     static_cast<size_t>((nul != nullptr ? nul : end) - textStart));
    std::vector<uint8_t>& extra = fx.records.back();
    extra = fx.records[1];
    if (nul != nullptr) {
        size_t n = static_cast<size_t>(end - (nul + 1));
        if (n > extra.size() - 1) n = extra.size() - 1;
        std::memcpy(extra.data() + 1, nul + 1, n);
    }

    dbf::TDbfParser parser(fx.table.get());
    try {
        parser.SetIgnoreCase((flags & 1) != 0);
        parser.SetRawStrings((flags & 2) != 0);
        parser.SetWildcardEquals((flags & 4) != 0);
        parser.SetExpression(text);
    } catch (const std::exception&) {
        // Compilation errors are expected; the chain may still be there
        // (the too-long error) and must evaluate safely.
    }
    for (const auto& rec : fx.records) {
        try {
            const char* value = parser.ValueFromRecord(rec.data());
            volatile char sink = 0;
            if (value != nullptr) {
                int32_t n = parser.ResultKind() == dbf::vkString ? parser.ResultLength() : 1;
                // Expression strings are NUL-terminated; read what the caller may read.
                if (parser.ExpressionMode() && parser.ResultKind() == dbf::vkString)
                    n = static_cast<int32_t>(std::strlen(value));
                for (int32_t i = 0; i < n; ++i) sink = static_cast<char>(sink ^ value[i]);
            }
            (void)sink;
        } catch (const std::exception&) {
            // Division by zero and the like.
        }
    }
    return 0;
}
