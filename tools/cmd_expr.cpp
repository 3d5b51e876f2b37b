// dbftool commands of the expression language:
//
//   eval TABLE EXPR [RECNO]
//       Evaluates EXPR with an index key's settings (ignoring case, fields
//       at their full width, exact "="): prints "kind: K" and "length: N",
//       then "RECNO: VALUE" for every record (deleted ones included, as an
//       index holds them) or for the one given. Text is printed in UTF-8.
//   filter TABLE EXPR [--ignore-case] [--no-partial]
//       Prints the numbers of the live records that EXPR accepts, with the
//       settings of the dataset's filter: translated strings, "*" patterns
//       in "=" unless --no-partial, case-sensitive unless --ignore-case.
//
// EXPR is UTF-8 on the command line. Strings are compared and case-mapped in
// the program's (ANSI) code page, so EXPR is converted to that page, and
// eval converts the table's text fields to it too, as the dataset shows them
// (filter reads them through the dataset's field conversion). A table whose
// page has no converter here is read as stored, in its own page.
#include <cstdio>
#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

#include "engine/expr/dbf_parser.h"
#include "engine/table/dbf_dbffile.h"
#include "platform/codepage.h"
#include "platform/datetime.h"
#include "platform/exceptions.h"
#include "tools/dbftool.h"
#include "tools/tool_util.h"

namespace dbftool {
namespace {

const char* KindName(dbf::ValueKind kind) {
    switch (kind) {
        case dbf::vkInteger: return "integer";
        case dbf::vkString: return "string";
        case dbf::vkBoolean: return "boolean";
        case dbf::vkLargeInt: return "largeint";
        case dbf::vkFloat: return "float";
        case dbf::vkDateTime: return "datetime";
        default: return "none";
    }
}

std::string ValueText(const dbf::TDbfParser& parser, const char* value, int32_t codePage) {
    switch (parser.ResultKind()) {
        case dbf::vkInteger: {
            int32_t v;
            std::memcpy(&v, value, 4);
            return std::to_string(v);
        }
        case dbf::vkLargeInt: {
            int64_t v;
            std::memcpy(&v, value, 8);
            return std::to_string(v);
        }
        case dbf::vkFloat: {
            double v;
            std::memcpy(&v, value, 8);
            return FormatNumber(v);
        }
        case dbf::vkDateTime: {
            double v;
            std::memcpy(&v, value, 8);
            if (!(v > -693594.0 && v < 2958466.0)) return FormatNumber(v);
            return v == static_cast<double>(static_cast<int64_t>(v)) ? FormatDate(v) : FormatDateTime(v);
        }
        case dbf::vkBoolean:
            return value[0] ? "T" : "F";
        case dbf::vkString:
            // A single raw field is not NUL-terminated: its bytes are the value.
            if (!parser.ExpressionMode())
                return ToUtf8(codePage, std::string_view(value, static_cast<size_t>(parser.ResultLength())));
            return ToUtf8(codePage, value);
        default:
            return "";
    }
}

// A record with its text fields converted from the table's code page to
// the program's, each kept at its width (padded with blanks, or cut at a
// whole character when the program's page spells it longer).
class TProgramPageRecord {
public:
    explicit TProgramPageRecord(dbf::TDbfFile& table)
        : from_(table.CodePage()), to_(platform::GetACP()), record_(static_cast<size_t>(table.RecordSize())) {
        if (from_ == to_ || !platform::IsCodePageInstalled(from_) || !platform::IsCodePageInstalled(to_)) {
            to_ = from_;
            return;
        }
        const dbf::TDbfFieldDefs& defs = table.FieldDefs();
        for (int32_t i = 0; i < defs.Count(); ++i) {
            const dbf::TFieldType type = defs[i].FieldType();
            if (type == dbf::ftString || type == dbf::ftFixedChar || type == dbf::ftWideString)
                fields_.push_back(&defs[i]);
        }
    }
    // The code page of the texts of Convert's records.
    int32_t CodePage() const { return to_; }
    const uint8_t* Convert(const uint8_t* record) {
        if (from_ == to_) return record;
        std::memcpy(record_.data(), record, record_.size());
        for (const dbf::TDbfFieldDef* f : fields_) {
            const auto size = static_cast<size_t>(f->Size());
            char* field = reinterpret_cast<char*>(record_.data()) + f->Offset();
            if (!platform::ConvertCodePage(from_, to_, std::string_view(field, size), text_)) continue;
            size_t n = 0;
            while (n < text_.size()) {
                const size_t next = n + static_cast<size_t>(platform::CharacterLength(to_, static_cast<uint8_t>(text_[n])));
                if (next > size) break;
                n = next;
            }
            std::memcpy(field, text_.data(), n);
            std::memset(field + n, ' ', size - n);
        }
        return record_.data();
    }

private:
    int32_t from_;
    int32_t to_;
    std::vector<const dbf::TDbfFieldDef*> fields_;
    std::vector<uint8_t> record_;
    std::string text_;
};

void Write(const std::string& text) { std::fwrite(text.data(), 1, text.size(), stdout); }

int RunEval(const Args& args) {
    if (args.size() < 2 || args.size() > 3) throw UsageError{"expected TABLE EXPR [RECNO]"};
    int32_t only = args.size() == 3 ? ParseRecNo(args[2]) : 0;
    auto table = OpenTable(args[0], dbf::pmReadOnly);
    TProgramPageRecord converted(*table);
    dbf::TDbfParser parser(table.get());
    parser.SetExpression(FromUtf8(converted.CodePage(), args[1]));
    std::string out = platform::Format("kind: %s\nlength: %d\n", KindName(parser.ResultKind()), parser.ResultLength());
    const int32_t count = table->RecordCount();
    if (only > count)
        throw std::runtime_error(
            platform::Format("dbftool: record %d does not exist (the table has %d records)", only, count));
    std::vector<uint8_t> record(static_cast<size_t>(table->RecordSize()));
    try {
        for (int32_t n = only ? only : 1; n <= (only ? only : count); ++n) {
            if (table->ReadRecord(n, record.data()) < table->RecordSize()) break;
            const char* value = parser.ValueFromRecord(converted.Convert(record.data()));
            out += std::to_string(n) + ": " + ValueText(parser, value, converted.CodePage()) + "\n";
            if (out.size() > (1u << 16)) {
                Write(out);
                out.clear();
            }
        }
    } catch (...) {
        // What was computed before the failing record is shown, then the error.
        Write(out);
        std::fflush(stdout);
        throw;
    }
    Write(out);
    return 0;
}

int RunFilter(const Args& args) {
    std::vector<std::string> positional;
    bool ignoreCase = false, partial = true;
    for (const std::string& a : args) {
        if (a == "--ignore-case")
            ignoreCase = true;
        else if (a == "--no-partial")
            partial = false;
        else if (a.size() > 2 && a.compare(0, 2, "--") == 0)
            throw UsageError{"unknown option \"" + a + "\""};
        else
            positional.push_back(a);
    }
    if (positional.size() != 2) throw UsageError{"expected TABLE EXPR"};
    auto table = OpenTable(positional[0], dbf::pmReadOnly);
    dbf::TDbfParser parser(table.get());
    parser.SetRawStrings(false);
    parser.SetWildcardEquals(partial);
    parser.SetIgnoreCase(ignoreCase);
    parser.SetExpression(FromUtf8(platform::GetACP(), positional[1]));
    std::string out;
    std::vector<uint8_t> record(static_cast<size_t>(table->RecordSize()));
    const int32_t count = table->RecordCount();
    for (int32_t n = 1; n <= count; ++n) {
        if (table->ReadRecord(n, record.data()) < table->RecordSize()) break;
        if (record[0] == '*') continue;
        if (parser.ValueFromRecord(record.data())[0] != 0) out += std::to_string(n) + "\n";
        if (out.size() > (1u << 16)) {
            Write(out);
            out.clear();
        }
    }
    Write(out);
    return 0;
}

DbfToolCommand evalCommand("eval", "eval TABLE EXPR [RECNO]", &RunEval);
DbfToolCommand filterCommand("filter", "filter TABLE EXPR [--ignore-case] [--no-partial]", &RunFilter);

}  // namespace
}  // namespace dbftool
