// dbftool history TABLE NOM [PRENOM [NAISSANCE]]: a patient's examinations
// as the program's history window selects and orders them, as CSV (UTF-8,
// numbers with ".", as dump writes them), one row per examination with the
// computed values:
//
//   _RECNO,_DATE,NOM,PRENOM,NAISSANCE,SEXE,EXAMEN,CT,HDL,TG,APOA1,APOB,LPA,
//   PHOSLDL,AGL,VLDL,LDL,CTHDL,LDLHDL,CTTG,TGCT,APOBAPOA1,_OBJECTIF
//
// _DATE is the examination date as YYYY-MM-DD, empty when EXAMEN reads as
// no date (those rows come last); _OBJECTIF the row's patient's LDL goal
// in g/l (the goals table beside the register), empty for none. A first
// name or birth date left out matches every one; names match without case
// or accents, blanks around them ignored; a birth date may be written in
// any way the lab import reads (5/1/60, 1960-01-05, 05011960, 05 01 1960).
// The table (a relative path from the current folder) is read shared and
// read-only through its NOMINDEX tag; dates are read day first
// (dd/mm/yyyy). Exit 1, with a message, when no examination matches.
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "app/history/examinations.h"
#include "app/history/goals.h"
#include "hprim/hprim_reader.h"
#include "platform/file.h"
#include "platform/paths.h"
#include "platform/codepage.h"
#include "platform/datetime.h"
#include "platform/exceptions.h"
#include "tools/dbftool.h"
#include "tools/tool_util.h"

namespace dbftool {
namespace {

std::string Ansi(const std::string& utf8) { return platform::Utf8ToCodePage(platform::GetACP(), utf8); }
std::string Utf8(const std::string& ansi) { return platform::CodePageToUtf8(platform::GetACP(), ansi); }

std::string Number(const std::optional<double>& v) { return v ? FormatNumber(*v) : std::string(); }

// A birth date as the register writes it (dd/mm/yyyy), read as the lab
// import reads one; the text itself when it reads as no date.
std::string RegisterBirthDate(const std::string& text) {
    int year = 0, month = 0, day = 0;
    platform::DecodeDate(platform::Date(), year, month, day);
    const std::optional<hprim::TDate> date = hprim::ParseDate(text, year);
    return date ? hprim::FormatDate(*date) : text;
}

int RunHistory(const Args& args) {
    if (args.size() < 2 || args.size() > 4) throw UsageError{"expected TABLE NOM [PRENOM [NAISSANCE]]"};
    lipidia::TPatient patient;
    patient.Nom = Ansi(args[1]);
    if (args.size() > 2) patient.Prenom = Ansi(args[2]);
    if (args.size() > 3) patient.Naissance = Ansi(RegisterBirthDate(args[3]));

    const std::string table = platform::AbsolutePath(args[0]);
    lipidia::THistoryRegister reg(table);
    const std::vector<lipidia::TExamination> exams = reg.Read(patient);
    if (exams.empty()) {
        std::string who = args[1];
        for (size_t i = 2; i < args.size(); ++i) who += " " + args[i];
        std::fprintf(stderr, "dbftool history: no examination of \"%s\" in \"%s\"\n", who.c_str(), table.c_str());
        return 1;
    }
    lipidia::TLdlGoals goals(platform::FolderOf(table));

    std::string out = CsvRow({"_RECNO", "_DATE", "NOM", "PRENOM", "NAISSANCE", "SEXE", "EXAMEN", "CT", "HDL", "TG",
                              "APOA1", "APOB", "LPA", "PHOSLDL", "AGL", "VLDL", "LDL", "CTHDL", "LDLHDL", "CTTG",
                              "TGCT", "APOBAPOA1", "_OBJECTIF"});
    for (const lipidia::TExamination& e : exams) {
        const lipidia::TLipidResults& r = e.Computed;
        const std::string date =
            e.Date ? platform::Format("%04d-%02d-%02d", e.Date->Year, e.Date->Month, e.Date->Day) : std::string();
        out += CsvRow({std::to_string(e.RecNo), date, Utf8(e.Nom), Utf8(e.Prenom), Utf8(e.Naissance), Utf8(e.Sexe),
                       Utf8(e.Examen), Number(e.CT), Number(e.HDL), Number(e.TG), Number(e.APOA1), Number(e.APOB),
                       Number(e.LPA), Number(e.PHOSLDL), Number(e.AGL), Number(r.VLDL), Number(r.LDL),
                       Number(r.CTHDL), Number(r.LDLHDL), Number(r.CTTG), Number(r.TGCT), Number(r.APOBAPOA1),
                       Number(goals.Get(lipidia::TPatient{e.Nom, e.Prenom, e.Naissance}))});
    }
    std::fwrite(out.data(), 1, out.size(), stdout);
    return 0;
}

const DbfToolCommand kHistory("history", "history TABLE NOM [PRENOM [NAISSANCE]]", &RunHistory);

}  // namespace
}  // namespace dbftool
