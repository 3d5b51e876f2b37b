// dbftool history TABLE NOM [PRENOM [NAISSANCE]]: a patient's examinations
// as the program's history window selects and orders them, as CSV (UTF-8,
// numbers with ".", as dump writes them), one row per examination with the
// computed values:
//
//   _RECNO,_DATE,NOM,PRENOM,NAISSANCE,SEXE,EXAMEN,CT,HDL,TG,APOA1,APOB,LPA,
//   PHOSLDL,AGL,VLDL,LDL,CTHDL,LDLHDL,CTTG,TGCT,APOBAPOA1
//
// _DATE is the examination date as YYYY-MM-DD, empty when EXAMEN reads as
// no date (those rows come last). A first name or birth date left out
// matches every one. The table is read shared and read-only through its
// NOMINDEX tag; dates are read day first (dd/mm/yyyy).
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "app/history/examinations.h"
#include "platform/codepage.h"
#include "platform/exceptions.h"
#include "tools/dbftool.h"
#include "tools/tool_util.h"

namespace dbftool {
namespace {

std::string Ansi(const std::string& utf8) { return platform::Utf8ToCodePage(platform::GetACP(), utf8); }
std::string Utf8(const std::string& ansi) { return platform::CodePageToUtf8(platform::GetACP(), ansi); }

std::string Number(const std::optional<double>& v) { return v ? FormatNumber(*v) : std::string(); }

int RunHistory(const Args& args) {
    if (args.size() < 2 || args.size() > 4) throw UsageError{"expected TABLE NOM [PRENOM [NAISSANCE]]"};
    lipidia::TPatient patient;
    patient.Nom = Ansi(args[1]);
    if (args.size() > 2) patient.Prenom = Ansi(args[2]);
    if (args.size() > 3) patient.Naissance = Ansi(args[3]);

    lipidia::THistoryRegister reg(args[0]);
    const std::vector<lipidia::TExamination> exams = reg.Read(patient);

    std::string out = CsvRow({"_RECNO", "_DATE", "NOM", "PRENOM", "NAISSANCE", "SEXE", "EXAMEN", "CT", "HDL", "TG",
                              "APOA1", "APOB", "LPA", "PHOSLDL", "AGL", "VLDL", "LDL", "CTHDL", "LDLHDL", "CTTG",
                              "TGCT", "APOBAPOA1"});
    for (const lipidia::TExamination& e : exams) {
        const lipidia::TLipidResults& r = e.Computed;
        const std::string date =
            e.Date ? platform::Format("%04d-%02d-%02d", e.Date->Year, e.Date->Month, e.Date->Day) : std::string();
        out += CsvRow({std::to_string(e.RecNo), date, Utf8(e.Nom), Utf8(e.Prenom), Utf8(e.Naissance), Utf8(e.Sexe),
                       Utf8(e.Examen), Number(e.CT), Number(e.HDL), Number(e.TG), Number(e.APOA1), Number(e.APOB),
                       Number(e.LPA), Number(e.PHOSLDL), Number(e.AGL), Number(r.VLDL), Number(r.LDL),
                       Number(r.CTHDL), Number(r.LDLHDL), Number(r.CTTG), Number(r.TGCT), Number(r.APOBAPOA1)});
    }
    std::fwrite(out.data(), 1, out.size(), stdout);
    return 0;
}

const DbfToolCommand kHistory("history", "history TABLE NOM [PRENOM [NAISSANCE]]", &RunHistory);

}  // namespace
}  // namespace dbftool
