// dbftool demo DIR: a demo register "lipidia.dbf" with its memo file
// ".dbt", shaped like the program's own table: about forty examinations of
// fifteen invented patients.
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "app/register_file.h"
#include "engine/table/dbf_dbffile.h"
#include "engine/table/dbf_common.h"
#include "platform/file.h"
#include "tools/dbftool.h"
#include "tools/tool_util.h"

namespace dbftool {
namespace {

using namespace dbf;

struct Patient {
    const char* Nom;
    const char* Prenom;
    const char* Naissance;
    const char* Sexe;
    // Usual levels of the patient, g/l: total and HDL cholesterol,
    // triglycerides.
    double Ct, Hdl, Tg;
};

// A patient's position feeds the dates, remarks, gaps and number of examinations, so reordering or
// inserting entries changes the register that comes out.
const Patient kPatients[] = {
    {"DUPONT", "Jean", "12/03/1955", "Masculin", 2.45, 0.48, 1.60},
    {"LEFÈVRE", "Hélène", "04/07/1962", "Féminin", 2.10, 0.72, 0.95},
    {"MARTIN", "François", "23/11/1948", "Masculin", 2.85, 0.38, 3.20},
    {"BÉRANGER", "Chloé", "30/01/1971", "Féminin", 1.95, 0.81, 0.70},
    {"GARÇON", "Loïc", "15/05/1980", "Masculin", 2.20, 0.52, 1.25},
    {"MOREAU", "Anaïs", "09/09/1958", "Féminin", 2.60, 0.66, 1.40},
    {"ROUSSEAU", "Jérôme", "18/02/1966", "Masculin", 2.35, 0.44, 2.10},
    {"FAURÉ", "Cécile", "27/06/1952", "Féminin", 2.75, 0.70, 1.10},
    {"LAMBERT", "Noël", "03/12/1944", "Masculin", 3.05, 0.35, 4.10},
    {"GIRAUD", "Maëlle", "11/10/1975", "Féminin", 1.80, 0.90, 0.60},
    {"CHEVALIER", "René", "05/04/1950", "Masculin", 2.50, 0.46, 1.90},
    {"DU SOLEIL", "Agnès", "21/08/1960", "Féminin", 2.30, 0.62, 1.30},
    {"DUBOIS", "Thérèse", "14/03/1939", "Féminin", 2.65, 0.58, 1.75},
    {"PERRIN", "Benoît", "29/07/1968", "Masculin", 2.40, 0.41, 3.40},
    {"LÉVÊQUE", "Aurélie", "02/02/1983", "Féminin", 1.90, 0.77, 0.85},
};

// Examination picks with a remainder of 10, so the length must stay at ten. The empty entries
// leave the remark blank.
const char* const kRemarques[] = {
    "", "", "", "À jeun depuis 12 h", "Contrôle après régime", "Hypertriglycéridémie connue", "",
    "Sous statine", "", "Prélèvement hémolysé, à refaire",
};

// Picked with a remainder of 4, so a change in length has to be matched in Examination.
const char* const kMemos[] = {
    "Régime méditerranéen conseillé ; revoir dans six mois.",
    "Traitement par statine débuté après l'examen précédent.\r\nTolérance correcte, pas de myalgies.",
    "Antécédents familiaux : père décédé d'un infarctus à 52 ans.",
    "Triglycérides élevés : alcool et sucres rapides à réduire.",
};

// Deterministic values: the same register on every run.
class Sequence {
public:
    // A number in [0, 1).
    double Next() {
        // The unsigned product wraps modulo 2^64, which is well defined and part of the generator.
        state_ = state_ * 6364136223846793005ULL + 1442695040888963407ULL;
        // Keeps the top 53 bits and divides by 2^53: a double holds each such value exactly, so
        // the result never rounds up to 1.
        return static_cast<double>(state_ >> 11) / 9007199254740992.0;
    }
    // Gives center - spread up to, but not including, center + spread, apart from rounding:
    // Around(2.45, 0.25) lies between 2.20 and 2.70.
    double Around(double center, double spread) { return center + (Next() * 2 - 1) * spread; }

private:
    uint64_t state_ = 20121003;
};

// The floor keeps a low draw from being written as 0.00 or as a negative level.
std::string Value(double v) { return platform::Format("%.2f", v < 0.01 ? 0.01 : v); }

// One examination as NAME=VALUE assignments (UTF-8).
std::vector<Assignment> Examination(const Patient& p, int exam, int index, Sequence& seq) {
    // The remainders keep years in 2018 to 2025 and days in 1 to 28, valid in every month. Patient
    // 1, examination 2 gives 02/02/2021. Years wrap, so a later examination number can carry an
    // earlier date.
    const int year = 2018 + (index * 7 + exam * 2) % 8;
    const int month = 1 + (index * 5 + exam * 4) % 12;
    const int day = 1 + (index * 11 + exam * 9) % 28;
    // These two draws come before those in the list, whose braced entries are evaluated left to
    // right. Changing the order or number of draws shifts all the values after them.
    const double tg = seq.Around(p.Tg, p.Tg > 3 ? 0.9 : 0.3);
    // Follows the patient's cholesterol: a Ct of 2.45 centers APOB on about 1.05.
    const double apob = seq.Around(0.45 * p.Ct - 0.05, 0.1);
    std::vector<Assignment> a = {
        {"NOM", p.Nom},
        {"PRENOM", p.Prenom},
        {"NAISSANCE", p.Naissance},
        {"EXAMEN", platform::Format("%02d/%02d/%04d", day, month, year)},
        {"CT", Value(seq.Around(p.Ct, 0.25))},
        {"HDL", Value(seq.Around(p.Hdl, 0.06))},
        {"TG", Value(tg)},
        {"APOA1", Value(seq.Around(1.2 + p.Hdl * 0.6, 0.1))},
        {"APOB", Value(apob)},
        {"LPA", Value(seq.Around(0.25, 0.2))},
        {"PHOSLDL", Value(seq.Around(0.9, 0.2))},
        {"AGL", Value(seq.Around(0.45, 0.3))},
        {"REMARQUE", kRemarques[(index + exam * 3) % 10]},
        {"SEXE", p.Sexe},
    };
    // Some examinations lack the less common analyses.
    if ((index + exam) % 4 == 1) {
        // The list already holds a measured LPA; this empty value comes later and is stored after
        // it. The draw was still made, so the values of later examinations do not move.
        a.push_back({"LPA", ""});
        a.push_back({"PHOSLDL", ""});
    }
    // Never meets the gap above in one examination: a remainder of 1 by 4 needs an odd sum, a
    // remainder of 2 by 6 an even one.
    if ((index + exam) % 6 == 2) {
        a.push_back({"AGL", ""});
        a.push_back({"APOA1", ""});
        a.push_back({"APOB", ""});
    }
    // Patient 2, examination 1 gives 7, so it gets a memo, the one at index 3.
    if ((index * 3 + exam) % 7 == 0) a.push_back({"MEMOLDL", kMemos[(index + exam) % 4]});
    return a;
}

}  // namespace

// Writes the demo register "lipidia.dbf" at tablePath with its memo file
// and its production index (tag NOMINDEX on NOM): the register of a new
// install, filled in one exclusive session before the index is built.
void WriteDemoRegister(const std::string& tablePath) {
    lipidia::CreateRegister(dbf::ExtractFilePath(tablePath), [](TDbfFile& table) {
        Sequence seq;
        std::vector<uint8_t> record(static_cast<size_t>(table.RecordSize()));
        const int patients = static_cast<int>(sizeof kPatients / sizeof kPatients[0]);
        for (int i = 0; i < patients; ++i) {
            // The multiple of 5 is tested first, so patient 5 gets four examinations, not three: 3
            // patients with 4, 6 with 3 and 6 with 2.
            const int exams = i % 5 == 0 ? 4 : i % 2 == 1 ? 3 : 2;  // 42 in all
            for (int e = 0; e < exams; ++e) {
                // The buffer is reused; without blanking, a field with no assignment, such as
                // MEMOLDL in most examinations, would keep the previous record's content.
                table.BlankRecord(record.data());
                // List order matters here, since a field named twice must end with its later
                // value.
                for (const Assignment& a : Examination(kPatients[i], e, i, seq))
                    StoreFieldValue(table, ParseFieldValue(table, a), record.data());
                table.InsertRecord(record.data());
            }
        }
    });
}

namespace {

int RunDemo(const Args& args) {
    if (args.size() != 1) throw UsageError{"expected one DIR"};
    std::string dir = args[0];
    // An empty DIR is left alone, so the table name stays relative to the current folder; adding a
    // slash would point it at the root.
    if (!dir.empty() && dir.back() != '/') dir += '/';
    const std::string table = dir + "lipidia.dbf";
    WarnIfOpenFolder(args[0]);
    // All three names are tested before anything is written, so a leftover memo or index file is
    // enough to refuse.
    for (const std::string& path : {table, dir + "lipidia.dbt", dir + "lipidia.mdx"}) {
        if (platform::FileExists(path)) {
            std::fprintf(stderr, "dbftool demo: \"%s\" already exists; the register is not overwritten\n",
                         path.c_str());
            return 1;
        }
    }
    WriteDemoRegister(table);
    std::printf("%s\n", table.c_str());
    return 0;
}

DbfToolCommand regDemo("demo", "demo DIR", &RunDemo);

}  // namespace
}  // namespace dbftool
