// dbftool export TABLE [--excel]: the register as CSV with the values the
// program computes (VLDL, LDL and the five ratios) beside the measured
// ones, in the main window's order, one line per live record:
//
//   NOM,PRENOM,NAISSANCE,EXAMEN,CT,HDL,TG,VLDL,LDL,APOA1,APOB,CTHDL,LDLHDL,
//   CTTG,TGCT,APOBAPOA1,LPA,PHOSLDL,AGL,REMARQUE,SEXE,MEMOLDL
//
// Numbers as the window shows them, rounded values without trailing zeros
// ("1.2" for 1.20), an empty cell where a value is empty or was not
// computed. Plain CSV has "," between cells and "." in numbers; --excel
// writes what a French spreadsheet opens as is: a UTF-8 byte-order mark,
// ";" between cells and "," in numbers. A text cell that a spreadsheet
// would read as a formula starts with "'".
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "app/lipid_calc.h"
#include "engine/table/dbf_dbffile.h"
#include "tools/dbftool.h"
#include "tools/tool_util.h"

namespace dbftool {
namespace {

using namespace dbf;

// A stored column, or a computed one (by its place in TLipidResults).
struct TColumn {
    const char* Name;
    std::optional<double> lipidia::TLipidResults::*Computed = nullptr;
    bool Number = false;
};

const TColumn kColumns[] = {
    {"NOM"},
    {"PRENOM"},
    {"NAISSANCE"},
    {"EXAMEN"},
    {"CT", nullptr, true},
    {"HDL", nullptr, true},
    {"TG", nullptr, true},
    {"VLDL", &lipidia::TLipidResults::VLDL, true},
    {"LDL", &lipidia::TLipidResults::LDL, true},
    {"APOA1", nullptr, true},
    {"APOB", nullptr, true},
    {"CTHDL", &lipidia::TLipidResults::CTHDL, true},
    {"LDLHDL", &lipidia::TLipidResults::LDLHDL, true},
    {"CTTG", &lipidia::TLipidResults::CTTG, true},
    {"TGCT", &lipidia::TLipidResults::TGCT, true},
    {"APOBAPOA1", &lipidia::TLipidResults::APOBAPOA1, true},
    {"LPA", nullptr, true},
    {"PHOSLDL", nullptr, true},
    {"AGL", nullptr, true},
    {"REMARQUE"},
    {"SEXE"},
    {"MEMOLDL"},
};

void Write(const std::string& text) { std::fwrite(text.data(), 1, text.size(), stdout); }

int RunExport(const Args& args) {
    std::string path;
    bool excel = false;
    for (const std::string& a : args) {
        if (a == "--excel") excel = true;
        else if (!a.empty() && a[0] == '-') throw UsageError{"unknown option \"" + a + "\""};
        else if (path.empty()) path = a;
        else throw UsageError{"expected one TABLE"};
    }
    if (path.empty()) throw UsageError{"expected one TABLE"};
    auto table = OpenTable(path, pmReadOnly);
    const TDbfFieldDefs& defs = table->FieldDefs();

    // The stored columns of the table, found by name.
    std::vector<const TDbfFieldDef*> stored;
    for (const TColumn& c : kColumns) {
        const TDbfFieldDef* def = nullptr;
        if (!c.Computed) {
            for (int32_t i = 0; i < defs.Count(); ++i)
                if (defs[i].FieldName() == c.Name) def = &defs[i];
            if (!def)
                throw EDbfError(EDbfError::ekInvalidDefinition,
                                std::string("not a register: it has no field ") + c.Name);
        }
        stored.push_back(def);
    }
    const char separator = excel ? ';' : ',';
    auto number = [&](std::string text) {
        if (excel)
            for (char& ch : text)
                if (ch == '.') ch = ',';
        return text;
    };

    std::string out = excel ? "\xEF\xBB\xBF" : "";
    std::vector<std::string> row;
    for (const TColumn& c : kColumns) row.push_back(c.Name);
    out += CsvRow(row, separator);

    std::vector<uint8_t> record(static_cast<size_t>(table->RecordSize()));
    const int32_t count = table->RecordCount();
    for (int32_t n = 1; n <= count; ++n) {
        if (table->ReadRecord(n, record.data()) < table->RecordSize()) break;
        if (record[0] == '*') continue;
        // The inputs as the program reads them: an empty value is 0.
        auto value = [&](const char* name) {
            for (size_t i = 0; i < std::size(kColumns); ++i) {
                if (std::string(kColumns[i].Name) != name) continue;
                double v = 0;
                const std::string text = FieldText(*table, *stored[i], record.data());
                return !text.empty() && ParseNumber(text, v) ? v : 0.0;
            }
            return 0.0;
        };
        const lipidia::TLipidResults results =
            lipidia::ComputeLipids({value("CT"), value("HDL"), value("TG"), value("APOA1"), value("APOB")});
        row.clear();
        for (size_t i = 0; i < std::size(kColumns); ++i) {
            const TColumn& c = kColumns[i];
            if (c.Computed) {
                const std::optional<double>& v = results.*c.Computed;
                row.push_back(v ? number(FormatNumber(*v)) : std::string());
            } else {
                const std::string text = FieldText(*table, *stored[i], record.data());
                row.push_back(c.Number ? number(text) : SpreadsheetText(text));
            }
        }
        out += CsvRow(row, separator);
        if (out.size() > (1u << 16)) {
            Write(out);
            out.clear();
        }
    }
    Write(out);
    return 0;
}

DbfToolCommand regExport("export", "export TABLE [--excel]", &RunExport);

}  // namespace
}  // namespace dbftool
