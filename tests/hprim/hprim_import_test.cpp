// Lab files into a register: the synthetic corpus, each file with the
// records it must add and the report lines it must give; duplicates, a
// message stored whole or not at all, the register shared with another
// open (as the program has it) and its index kept, the incoming folder.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <grp.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "app/register_file.h"
#include "engine/dataset/dbf.h"
#include "engine/index/dbf_idxfile.h"
#include "engine/table/dbf_dbffile.h"
#include "hprim/hprim_import.h"
#include "platform/codepage.h"
#include "platform/fault_file.h"
#include "platform/file.h"
#include "tests/hprim/hprim_corpus.h"
#include "tests/tools/tool_test_util.h"

namespace {

using namespace hprim;
using hprimtest::Bytes;
using hprimtest::Encode;
using hprimtest::Ending;
using hprimtest::Header;
using hprimtest::Message;

namespace fs = std::filesystem;

// Fixed date handed to each TImportOptions in these tests in place of the clock. The memo
// expectations spell it out day first as the day of import, so a change here has to be made in
// those strings too.
const TDate kToday{2026, 12, 21};

// An empty register with the program's columns (dBase IV, memo file).
void MakeRegister(const std::string& path) {
    // The table is closed again before returning, so the tests and the importer open the register
    // afresh by its path and meet no handle left over from its making.
    dbf::TDbfFile table;
    lipidia::CreateRegisterTable(table, path, 0);
    table.CloseTable();
}

// The register's records: "NOM|PRENOM|NAISSANCE|EXAMEN|SEXE|CT|HDL|TG|
// APOA1|APOB|LPA|PHOSLDL|AGL", values with two decimals, "" when empty.
std::vector<std::string> Records(const std::string& path, std::vector<std::string>* memos = nullptr) {
    // TDbf takes folder and file name apart, so the path is split and the folder gets its trailing
    // slash back. No index name is set, so the records come in the order they were added, which
    // the expectations rely on: element 0 is record 1.
    dbf::TDbf t;
    t.SetFilePath(fs::path(path).parent_path().string() + "/");
    t.SetTableName(fs::path(path).filename().string());
    t.SetReadOnly(true);
    t.Open();
    std::vector<std::string> out;
    for (t.First(); !t.Eof(); t.Next()) {
        std::string r;
        // The separator goes in once r holds something, so NOM has to be filled for the columns to
        // line up. Text is stored in the program's code page and turned into UTF-8 here, because
        // the expected strings in this source are UTF-8.
        for (const char* f : {"NOM", "PRENOM", "NAISSANCE", "EXAMEN", "SEXE"})
            r += (r.empty() ? "" : "|") + platform::CodePageToUtf8(platform::GetACP(), t.FieldByName(f).AsString());
        for (const char* f : {"CT", "HDL", "TG", "APOA1", "APOB", "LPA", "PHOSLDL", "AGL"}) {
            const dbf::TField& field = t.FieldByName(f);
            // The buffer starts as an empty string, so a null field adds just its bar and stays
            // distinct from a stored zero, which would show as 0.00. These figures use a point
            // where the report's lines use a comma: 2.31 here is 2,31 there.
            char buf[32] = "";
            if (!field.IsNull()) std::snprintf(buf, sizeof buf, "%.2f", field.AsFloat());
            r += std::string("|") + buf;
        }
        out.push_back(r);
        // Memos are collected in the same pass as the records, so memos[i] belongs to the i-th
        // string returned. They are appended: a caller that passes a vector twice gets both
        // readings one after the other.
        if (memos) memos->push_back(platform::CodePageToUtf8(platform::GetACP(), t.FieldByName("MEMOLDL").AsString()));
    }
    return out;
}

// The report's lines: the file's refusal, then one per message.
std::vector<std::string> Lines(const TFileReport& r) {
    // Puts the file's refusal, with the prefix the expectations use, ahead of the message lines. A
    // file refused as a whole, such as the segment format in the corpus, gives that one line; a
    // file with one refused message has no such prefix and shows the refusal in the message's own
    // line.
    std::vector<std::string> out;
    if (!r.Rejection.empty()) out.push_back("fichier rejeté, " + r.Rejection);
    for (const TMessageReport& m : r.Messages) out.push_back(m.Line);
    return out;
}

// Whether a character survives the program's code page and the table's.
bool Fits(const std::string& utf8, const std::string& table) {
    // The table is opened just to learn its code page, read before Close while the table file is
    // still there to ask. The text then goes to each page and back; a letter the page lacks
    // returns changed, so one differing page is enough for false.
    dbf::TDbf t;
    t.SetFilePath(fs::path(table).parent_path().string() + "/");
    t.SetTableName(fs::path(table).filename().string());
    t.SetReadOnly(true);
    t.Open();
    const int32_t pages[] = {platform::GetACP(), t.DbfFile()->CodePage()};
    t.Close();
    for (int32_t page : pages)
        if (platform::CodePageToUtf8(page, platform::Utf8ToCodePage(page, utf8)) != utf8) return false;
    return true;
}

// Gives each test a folder of its own with an empty register in it. Import() makes a new
// TRegisterImport per call, so two calls know of each other only through what the first one
// stored; tests about what an import remembers while it runs, about dry runs or about folders make
// their own object.
class HprimImport : public tooltest::TempDirTest {
protected:
    void SetUp() override {
        // The base class goes first: Path() names files in the temporary folder that it sets up.
        TempDirTest::SetUp();
        table_ = Path("lipidia.dbf");
        MakeRegister(table_);
    }
    TFileReport Import(const std::string& bytes, const std::string& name = "bilan.hpr",
                       const TMapping& mapping = TMapping()) {
        // The first option is the dry-run flag: false stores the messages, true only reports what
        // would be done.
        TRegisterImport import(table_, mapping, TImportOptions{false, kToday});
        return import.ImportBytes(bytes, name);
    }
    std::string table_;
};

// A record as Records() shows it.
std::string Rec(const std::string& identity, const std::vector<std::string>& values) {
    // Pads the values to the eight numeric columns in the order Records() reads them: CT, HDL, TG,
    // APOA1, APOB, LPA, PHOSLDL, AGL. For example {"2.05", "", "0.80"} becomes "|2.05||0.80|||||".
    // A value in the middle that is empty must be written as "", while those at the end may be
    // left out.
    std::string r = identity;
    for (size_t i = 0; i < 8; ++i) r += "|" + (i < values.size() ? values[i] : "");
    return r;
}

// How a report line names the patient and examination of an unchanged Header. Tests add " : " and
// the outcome to it.
const std::string kDurand = "DURAND Marie, naissance 14/07/1961, examen du 03/11/2026";
// The same examination as Records() shows it. It ends with a bar because SEXE is the last identity
// column and stays empty: the default Code is a number, where the corpus gets Masculin from MR and
// Féminin from MME.
const std::string kDurandRecord = "DURAND|Marie|14/07/1961|03/11/2026|";

// The files are imported one after the other into the same register, so the order of the cases is
// part of the test. The record numbers in the expected lines run on from file to file (fiche 1 to
// 8), and the UTF-16 case is a duplicate because the first case stored the same message. A case
// added in the middle shifts the numbers after it.
TEST_F(HprimImport, Corpus) {
    // This patient is written in other forms than the register keeps: the name in mixed case is
    // stored as DUPONT, the two-digit birth year 55 as 1955, and the exam date given year first is
    // stored day first.
    Header dupont;
    dupont.Code = "MR";
    dupont.Nom = "Dupont";
    dupont.Prenom = "Jean";
    dupont.Birth = "12/03/55";
    dupont.Exam = "2026-11-04";
    Header noBirth;
    noBirth.Birth = "";
    noBirth.Code = "MME";
    noBirth.Exam = "10/11/2026";
    // The same patient on another day, so that the file in mmol/l makes a new record and is not
    // taken for the examination already stored.
    Header dupont2 = dupont;
    dupont2.Exam = "20/11/2026";
    // The two unreadable dates have different results. Without an exam date the message is
    // refused, while a birth date that does not exist, here a 31st of February, is left empty and
    // the message is still stored. The second header has its own exam date, since an unknown birth
    // date does not keep a message from being a duplicate.
    Header badExam;
    badExam.Exam = "le 3 novembre";
    Header badBirth;
    badBirth.Birth = "31/02/1961";
    badBirth.Exam = "12/11/2026";

    // records holds only what this file adds, not the whole register. rejected is what Rejected()
    // must say of the file, and it can be true along with new records: one refused message is
    // enough, as where the message with a bad exam date is refused and its neighbour imported.
    struct Case {
        const char* name;
        std::string bytes;
        std::vector<std::string> records;  // added by this file
        std::vector<std::string> lines;
        bool rejected;
    };
    // The mmol/l case shows which figure is stored. CT has only 5,97 mmol/l and is converted to
    // 2.31 g/l, and TG 1,28 becomes 1.12. HDL has 1,50 mmol/l first and 0,59 g/l second, and 0.59
    // is stored: a conversion by the usual factor of about 0.387 would have given 0.58. ApoB 98
    // mg/dl is 0.98 g/l. In the case with missing fields TG 55.2 lies above the limit of 50.50, so
    // the field stays empty.
    const std::vector<Case> cases = {
        {"both units, g/l first (Windows-1252, CRLF)", Encode(Message(Header{}, hprimtest::Panel()), Bytes::Windows1252),
         {Rec(kDurandRecord, {"2.31", "0.58", "1.12", "1.62", "0.98"})},
         {kDurand + " : importé, fiche 1. Enregistrés : CT 2,31 ; HDL 0,58 ; TG 1,12 ; APOA1 1,62 ; APOB 0,98. "
                    "Absents du fichier : LPA, PHOSLDL, AGL. Non repris (valeurs calculées) : LDL CALCULE (LDLC)."},
         false},
        {"g/l only, several messages (UTF-8, LF)",
         Message(noBirth, {"RES|CHOLESTEROL TOTAL|CT|N|2.05|g/l||||F", "RES|TRIGLYCERIDES|TG|N|0.80|g/l||||F"}) + "\n" +
             Message(dupont, {"RES|CHOLESTEROL HDL|HDL|N|0.61|g/l||||F"}) + "****FINFICHIER****\n",
         {Rec("DURAND|Marie||10/11/2026|Féminin", {"2.05", "", "0.80"}),
          Rec("DUPONT|Jean|12/03/1955|04/11/2026|Masculin", {"", "0.61"})},
         {"DURAND Marie, examen du 10/11/2026 : importé, fiche 2. Enregistrés : CT 2,05 ; TG 0,80. Absents du fichier : "
          "HDL, APOA1, APOB, LPA, PHOSLDL, AGL.",
          "DUPONT Jean, naissance 12/03/1955, examen du 04/11/2026 : importé, fiche 3. Enregistrés : HDL 0,61. Absents "
          "du fichier : CT, TG, APOA1, APOB, LPA, PHOSLDL, AGL."},
         false},
        {"mmol/l only, mmol/l before g/l, mg/dl, comma decimals (CP850, CR)",
         Encode(Message(dupont2, {"RES|Cholestérol total|CT|N|5,97|mmol/l||||F",
                                 "RES|Cholestérol HDL|HDL|N|1,50|mmol/l||||F|0,59|g/l",
                                 "RES|Triglycérides|TG|N|1,28|mmol/l|0,40|1,69|N|F",
                                 "RES|Apolipoprotéine B|APOB|N|98|mg/dl||||F"}),
                Bytes::Cp850, Ending::CR),
         {Rec("DUPONT|Jean|12/03/1955|20/11/2026|Masculin", {"2.31", "0.59", "1.12", "", "0.98"})},
         {"DUPONT Jean, naissance 12/03/1955, examen du 20/11/2026 : importé, fiche 4. Enregistrés : CT 2,31 ; HDL "
          "0,59 ; TG 1,12 ; APOB 0,98. Absents du fichier : APOA1, LPA, PHOSLDL, AGL."},
         false},
        {"duplicate of the first file (UTF-16LE)", Encode(Message(Header{}, hprimtest::Panel()), Bytes::Utf16LE),
         {},
         {kDurand + " : doublon, déjà au registre (fiche 1), non importé."},
         false},
        {"missing fields, unknown codes, not validated, Lp(a) in nmol/l, out of range (UTF-8 BOM)",
         Encode(Message(Header{"0000000002", "MARTIN", "Paul", "01/02/1950", "05/11/2026"},
                        {"RES|CHOLESTEROL TOTAL|CT|N|2.40|g/l", "RES|CHOLESTEROL HDL|HDL|N|0.45|g/l||||R",
                         "RES|TRIGLYCERIDES|TG|N|55.2|g/l||||F", "RES|Lp(a)|LPA|N|75|nmol/l||||F",
                         "RES|GLYCEMIE|GLY|N|0.95|g/l||||F", "RES||IGET 005|A"}),
                Bytes::Utf8Bom),
         {Rec("MARTIN|Paul|01/02/1950|05/11/2026|", {"2.40"})},
         {"MARTIN Paul, naissance 01/02/1950, examen du 05/11/2026 : importé, fiche 5. Enregistrés : CT 2,40. Vides : "
          "HDL : résultat non validé (statut R) ; TG : valeur 55,20 g/l hors des limites du registre (0,10 à 50,50) ; "
          "LPA : Lp(a) en nmol/l, sans conversion valable en g/l (elle dépend de l'isoforme). Absents du fichier : "
          "APOA1, APOB, PHOSLDL, AGL. Non reconnus : GLYCEMIE (GLY) ; IGET 005."},
         false},
        {"end-marker variants (Mac Roman)",
         Encode(Message(Header{"1", "LÉVÊQUE", "Aurélie", "02/02/1983", "06/11/2026"},
                        {"RES|CHOLESTEROL TOTAL|CT|N|1.90|g/l||||F"}, "****FIN***") +
                    Message(Header{"2", "GARÇON", "Loïc", "15/05/1980", "06/11/2026"},
                            {"RES|CHOLESTEROL TOTAL|CT|N|2.20|g/l||||F"}, "**** fin ****") +
                    "****FIN FICHIER****\n",
                Bytes::MacRoman),
         {Rec("LÉVÊQUE|Aurélie|02/02/1983|06/11/2026|", {"1.90"}), Rec("GARÇON|Loïc|15/05/1980|06/11/2026|", {"2.20"})},
         {"LÉVÊQUE Aurélie, naissance 02/02/1983, examen du 06/11/2026 : importé, fiche 6. Enregistrés : CT 1,90. "
          "Absents du fichier : HDL, TG, APOA1, APOB, LPA, PHOSLDL, AGL.",
          "GARÇON Loïc, naissance 15/05/1980, examen du 06/11/2026 : importé, fiche 7. Enregistrés : CT 2,20. "
          "Absents du fichier : HDL, TG, APOA1, APOB, LPA, PHOSLDL, AGL."},
         false},
        {"segment format", "H|\\^&|||LABEX|||||||P|H2.1R|20261103\r\nP|1|||DURAND^Marie\r\nL|1\r\n", {},
         {"fichier rejeté, format HPRIM Santé (lignes H|, P|, OBX|…), non pris en charge : seul le format HPRIM "
          "Médecins (en-tête de 12 lignes et bloc ****LAB****) est lu"},
         true},
        {"text only",
         "0000123456\r\nDURAND\r\nMarie\r\n\r\n\r\n\r\n14/07/1961\r\n\r\n\r\n03/11/2026\r\nLABEX\r\nMEDEX\r\n\r\n"
         "CHOLESTEROL TOTAL 2,31 g/l\r\n****FIN****\r\n",
         {},
         {"fichier rejeté, aucun bloc ****LAB**** : compte rendu en texte seul, les valeurs ne sont pas lues dans le "
          "texte"},
         true},
        {"one message rejected, the other imported",
         Message(badExam, {"RES|CHOLESTEROL TOTAL|CT|N|2.31|g/l||||F"}) +
             Message(badBirth, {"RES|CHOLESTEROL TOTAL|CT|N|2.50|g/l||||F"}),
         {Rec("DURAND|Marie||12/11/2026|", {"2.50"})},
         {"DURAND Marie, naissance 14/07/1961, examen du « le 3 novembre » : rejeté, date d'examen absente ou "
          "illisible (ligne 10 de l'en-tête : « le 3 novembre »).",
          "DURAND Marie, examen du 12/11/2026 : importé, fiche 8. Enregistrés : CT 2,50. Absents du fichier : HDL, "
          "TG, APOA1, APOB, LPA, PHOSLDL, AGL. Date de naissance illisible (« 31/02/1961 ») : laissée vide."},
         true},
        {"no lipid result; nothing storable; a cut transfer",
         Message(Header{"3", "PERRIN", "Benoît", "29/07/1968", "07/11/2026"}, {"RES|GLYCEMIE|GLY|N|0.95|g/l||||F"}) +
             Message(Header{"4", "GIRAUD", "Maëlle", "11/10/1975", "07/11/2026"},
                     {"RES|CHOLESTEROL TOTAL|CT|N|2.31|g/l||||R"}) +
             Message(Header{"5", "FAURÉ", "Cécile", "27/06/1952", "07/11/2026"},
                     {"RES|CHOLESTEROL TOTAL|CT|N|2.31|g/l||||F"}, ""),
         {},
         {"PERRIN Benoît, naissance 29/07/1968, examen du 07/11/2026 : ignoré, aucun résultat du bilan lipidique. "
          "Absents du fichier : CT, HDL, TG, APOA1, APOB, LPA, PHOSLDL, AGL. Non reconnus : GLYCEMIE (GLY).",
          "GIRAUD Maëlle, naissance 11/10/1975, examen du 07/11/2026 : rejeté, aucune valeur enregistrable. Vides : "
          "CT : résultat non validé (statut R). Absents du fichier : HDL, TG, APOA1, APOB, LPA, PHOSLDL, AGL.",
          "FAURÉ Cécile, naissance 27/06/1952, examen du 07/11/2026 : rejeté, message incomplet : le fichier se "
          "termine sans ****FIN**** (transfert interrompu ?)."},
         true},
    };
    // Grows with each case and is compared with the whole register after each file, so a file that
    // changed or removed a record of an earlier one is caught too, also where the file itself adds
    // nothing.
    std::vector<std::string> expected;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const TFileReport r = Import(c.bytes);
        EXPECT_EQ(Lines(r), c.lines);
        EXPECT_EQ(r.Rejected(), c.rejected);
        expected.insert(expected.end(), c.records.begin(), c.records.end());
        EXPECT_EQ(Records(table_), expected);
    }
}

// The default Sender holds a short code, a run of spaces and a name, which the memo turns round:
// the name first, the code in brackets. With Sender and FileNumber empty the memo says the
// laboratory is not named and has no dossier part at all.
TEST_F(HprimImport, MemoNamesTheLaboratoryTheFileAndTheDate) {
    Import(Message(Header{}, hprimtest::Panel()), "resultats 2026.hpr");
    Header h;
    // Another exam date makes the second message a record of its own. With the same date it would
    // meet the first record and there would be no second memo to compare.
    h.Exam = "04/11/2026";
    h.Sender = "";
    h.FileNumber = "";
    Import(Message(h, hprimtest::Panel()), "b.hpr");
    std::vector<std::string> memos;
    Records(table_, &memos);
    EXPECT_EQ(memos, (std::vector<std::string>{
                         "Importé le 21/12/2026 du fichier HPRIM « resultats 2026.hpr », laboratoire LABORATOIRE "
                         "EXEMPLE (LABEX), dossier 2611030042.",
                         "Importé le 21/12/2026 du fichier HPRIM « b.hpr », laboratoire non nommé."}));
}

TEST_F(HprimImport, DuplicatesByPatientAndExamDate) {
    // Record 1, which the cases below are compared with. Those expected to be duplicates must
    // point to it by number.
    Import(Message(Header{}, hprimtest::Panel()));
    struct Case {
        const char* name;
        Header header;
        bool duplicate;
    };
    Header otherCase = Header{};
    otherCase.Nom = "durand";
    otherCase.Prenom = "MARIE";
    Header otherDate;
    otherDate.Exam = "04/11/2026";
    Header homonym;
    homonym.Birth = "01/01/1990";
    Header noBirth;
    // An empty birth date does not tell two patients apart, whereas a different one does, as the
    // homonym shows. When this case runs, record 1 is the only one with that name and exam date.
    noBirth.Birth = "";
    Header otherPrenom;
    otherPrenom.Prenom = "Maria";
    Header accents;
    // Accents and case are both passed over when names are compared: DÛRAND MARIÉ meets DURAND
    // Marie. A different letter is not, so Maria is another patient.
    accents.Nom = "DÛRAND";
    accents.Prenom = "MARIÉ";
    const Case cases[] = {
        {"same letters, other case", otherCase, true},
        {"birth date unknown", noBirth, true},
        {"other exam date", otherDate, false},
        {"homonym born elsewhen", homonym, false},
        {"other first name", otherPrenom, false},
        {"accents and case in both names", accents, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each in a file of its own, against what the register holds.
        const TFileReport r = Import(Message(c.header, {"RES|CHOLESTEROL TOTAL|CT|N|2.31|g/l||||F"}));
        ASSERT_EQ(r.Messages.size(), 1u);
        EXPECT_EQ(r.Messages[0].Outcome, c.duplicate ? TOutcome::Duplicate : TOutcome::Imported) << r.Messages[0].Line;
        if (c.duplicate) {
            EXPECT_EQ(r.Messages[0].RecNo, 1);
        }
    }
    // Twice in one file: the second is a duplicate of the first (in a dry
    // run, of the first as read).
    Header twice;
    // A day not used above, so the first copy is new. Three cases of the table were stored (other
    // date, homonym, other first name) after record 1, which makes this one record 5, the number
    // expected in the stored run.
    twice.Exam = "09/11/2026";
    const std::string file = Message(twice, {"RES|CHOLESTEROL TOTAL|CT|N|2.31|g/l||||F"});
    // The dry run has to come first. It stores nothing, so the stored run still finds its first
    // copy new; the other way round, the dry run would find both copies already in the register.
    for (bool dry : {true, false}) {
        TRegisterImport import(table_, TMapping(), TImportOptions{dry, kToday});
        const TFileReport r = import.ImportBytes(file + file, "deux.hpr");
        ASSERT_EQ(r.Messages.size(), 2u);
        EXPECT_EQ(r.Messages[0].Outcome, TOutcome::Imported);
        EXPECT_EQ(r.Messages[1].Outcome, TOutcome::Duplicate);
        EXPECT_NE(r.Messages[1].Line.find(dry ? "déjà lu plus haut dans cet import" : "déjà au registre (fiche 5)"),
                  std::string::npos)
            << r.Messages[1].Line;
    }
}

// An examination already on file: a later report fills what it lacked, a
// corrected result (status C) replaces the old value and the memo keeps
// it, another lab file number of the same day is another examination, and
// other values without a correction are refused for review, the record
// untouched.
TEST_F(HprimImport, LaterReportsCorrectionsAndOtherValues) {
    // Builds one result line in g/l with the status in the last field. The steps use F for a final
    // result, P for one still pending and C for a correction.
    auto res = [](const char* label, const char* code, const char* value, const char* status) {
        return std::string("RES|") + label + "|" + code + "|N|" + value + "|g/l||||" + status;
    };
    Header other;
    other.FileNumber = "2611030099";
    struct Step {
        const char* name;
        Header header;
        std::vector<std::string> lab;
        TOutcome outcome;
        std::string line;  // the report line after "DURAND Marie, ... : "
        std::vector<std::string> records;
    };
    // The three states record 1 goes through. A step that must not change the record expects the
    // state before it again.
    const std::string first = Rec(kDurandRecord, {"2.31", "", "", "", ""});
    const std::string filled = Rec(kDurandRecord, {"2.31", "", "", "", "0.98"});
    const std::string corrected = Rec(kDurandRecord, {"2.45", "", "", "", "0.98"});
    // Each step starts from the record the one before it left, so they cannot be reordered. The
    // pending ApoB is not stored at first, which is why the final report has something to add. The
    // correction carries CT alone, and ApoB 0.98 stays as it was. The step after it gives CT 2.50
    // against 2.45 with status F and is refused, and the last gets record 2 through its other file
    // number.
    const std::vector<Step> steps = {
        {"partial report, ApoB pending", Header{},
         {res("CHOLESTEROL TOTAL", "CT", "2.31", "F"), res("APOLIPOPROTEINE B", "APOB", "0.98", "P")},
         TOutcome::Imported, "importé, fiche 1.", {first}},
        {"final report", Header{},
         {res("CHOLESTEROL TOTAL", "CT", "2.31", "F"), res("APOLIPOPROTEINE B", "APOB", "0.98", "F")},
         TOutcome::Updated, "déjà au registre (fiche 1), complété (APOB 0,98).", {filled}},
        {"correction", Header{}, {res("CHOLESTEROL TOTAL", "CT", "2.45", "C")}, TOutcome::Updated,
         "déjà au registre (fiche 1), corrigé (CT 2,31 remplacé par 2,45).", {corrected}},
        {"other value, no correction", Header{}, {res("CHOLESTEROL TOTAL", "CT", "2.50", "F")}, TOutcome::Rejected,
         "rejeté, déjà au registre (fiche 1) avec d'autres valeurs (CT 2,45 au registre, 2,50 dans ce fichier) sans "
         "statut de correction : à vérifier, rien n'a été changé.",
         {corrected}},
        {"same values again", Header{}, {res("CHOLESTEROL TOTAL", "CT", "2.45", "F")}, TOutcome::Duplicate,
         "doublon, déjà au registre (fiche 1), non importé.", {corrected}},
        {"another lab file number that day", other, {res("CHOLESTEROL TOTAL", "CT", "2.60", "F")},
         TOutcome::Imported, "importé, fiche 2.", {corrected, Rec(kDurandRecord, {"2.60"})}},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.name);
        // The step's name becomes the file name, which the memo expectation below repeats.
        // Renaming one of the three steps quoted there means changing that text as well.
        const TFileReport r = Import(Message(step.header, step.lab), std::string(step.name) + ".hpr");
        ASSERT_EQ(r.Messages.size(), 1u);
        EXPECT_EQ(r.Messages[0].Outcome, step.outcome);
        const std::string& line = r.Messages[0].Line;
        // Compares just the beginning of the line: the patient, the three bytes of " : " and the
        // step's text. What follows, such as the list of absent values, is left out of the
        // comparison. The min keeps a shorter line whole, so it shows up as a difference.
        EXPECT_EQ(line.substr(0, std::min(line.size(), kDurand.size() + 3 + step.line.size())),
                  kDurand + " : " + step.line);
        EXPECT_EQ(Records(table_), step.records);
    }
    std::vector<std::string> memos;
    Records(table_, &memos);
    // The memo gains one CRLF-separated line per change, oldest first, and keeps the replaced
    // value 2,31. The refused step and the duplicate leave no line here, and neither does the
    // message that became record 2.
    EXPECT_EQ(memos[0],
              "Importé le 21/12/2026 du fichier HPRIM « partial report, ApoB pending.hpr », laboratoire LABORATOIRE "
              "EXEMPLE (LABEX), dossier 2611030042.\r\n"
              "Complété le 21/12/2026 d'après le fichier HPRIM « final report.hpr », dossier 2611030042 ; ajoutées : "
              "APOB 0,98.\r\n"
              "Corrigé le 21/12/2026 d'après le fichier HPRIM « correction.hpr », dossier 2611030042 ; valeurs "
              "remplacées : CT 2,31.");

    // A dry run tells the same without storing, and a file holding a
    // refused message goes to "rejetés" for review.
    const std::string in = Path("entrant");
    fs::create_directories(in);
    // The first file differs from the register (CT 2.50 against 2.45, no correction) and must be
    // refused. The second brings an HDL that record 1 lacks. Both have the default file number,
    // which leads to record 1 although record 2 has the same patient and day.
    tooltest::WriteFile(in + "/a.hpr", Message(Header{}, {res("CHOLESTEROL TOTAL", "CT", "2.50", "F")}));
    tooltest::WriteFile(in + "/b.hpr", Message(Header{}, {res("CHOLESTEROL HDL", "HDL", "0.58", "F")}));
    {
        // The dry run reads the file that the folder import reads afterwards. Had it stored the
        // HDL, the real import would report a duplicate and not the completed examination expected
        // below.
        TRegisterImport dry(table_, TMapping(), TImportOptions{true, kToday});
        const TFileReport r = dry.ImportBytes(tooltest::ReadFile(in + "/b.hpr"), "b.hpr");
        ASSERT_EQ(r.Messages.size(), 1u);
        EXPECT_EQ(r.Messages[0].Outcome, TOutcome::Updated) << r.Messages[0].Line;
        EXPECT_EQ(SummaryText({r}, true), "Aucun examen à importer, 1 examen à compléter ou corriger.");
        TRegisterImport import(table_, TMapping(), TImportOptions{false, kToday});
        EXPECT_EQ(SummaryText(ImportFolder(import, in)),
                  "Aucun examen importé, 1 examen complété ou corrigé, 1 examen rejeté, 1 fichier rejeté : a.hpr "
                  "(DURAND Marie, naissance 14/07/1961, examen du 03/11/2026 : déjà au registre (fiche 1) avec "
                  "d'autres valeurs (CT 2,45 au registre, 2,50 dans ce fichier) sans statut de correction : à "
                  "vérifier, rien n'a été changé).");
    }
    EXPECT_TRUE(fs::exists(in + "/rejetés/a.hpr"));
    EXPECT_TRUE(fs::exists(in + "/traités/b.hpr"));
    // CT is still 2.45 and HDL is now 0.58: the refused file changed nothing, and the other one
    // filled its field.
    EXPECT_EQ(Records(table_)[0], Rec(kDurandRecord, {"2.45", "0.58", "", "", "0.98"}));
}

// A dry run compares each message with the earlier ones of its patient and
// day only, so a file of many patients is read in one pass (compared with
// every earlier message, sixty thousand took more than the test's time
// limit).
TEST_F(HprimImport, ADryRunOfManyPatientsComparesEachWithItsOwn) {
    // All messages share one exam date and differ only by name, P0 to P59999. Comparing each with
    // every earlier one would take 60000 × 59999 / 2, about 1.8 thousand million comparisons, so a
    // lookup that does not go by patient shows up as time.
    std::string file;
    constexpr int kPatients = 60000;
    for (int i = 0; i < kPatients; ++i) {
        Header h;
        h.Nom = "P" + std::to_string(i);
        h.Birth = "";
        file += Message(h, {"RES|CHOLESTEROL TOTAL|CT|N|2.31|g/l||||F"});
    }
    // Repeats patient P17 far from its first message, with the same day and value, so the one
    // duplicate has to be found across nearly the whole file. Hence 60001 messages, of which 60000
    // are to import.
    Header again;
    again.Nom = "P17";
    again.Birth = "";
    file += Message(again, {"RES|CHOLESTEROL TOTAL|CT|N|2.31|g/l||||F"});
    TRegisterImport dry(table_, TMapping(), TImportOptions{true, kToday});
    const TFileReport r = dry.ImportBytes(file, "a.hpr");
    ASSERT_EQ(r.Messages.size(), static_cast<size_t>(kPatients + 1));
    EXPECT_EQ(SummaryText({r}, true), "60000 examens à importer, 1 doublon.");
    EXPECT_NE(r.Messages.back().Line.find("doublon, déjà lu plus haut dans cet import"), std::string::npos);
}

TEST_F(HprimImport, AMessageIsStoredWholeOrNotAtAll) {
    // The register holds a DURAND already, under a distinct tag on NOM: the
    // engine refuses the record (key violation) once its fields are set,
    // and nothing of the message is kept.
    const std::string narrow = Path("narrow.dbf");
    // An ordinary register, which the block below opens through the table class to put in one
    // record and a tag that the program's own registers do not get here.
    MakeRegister(narrow);
    {
        dbf::TDbfFile table;
        table.SetFileName(narrow);
        table.SetMode(dbf::pmExclusiveOpen);
        table.SetUseFloatFields(true);
        table.SetIndexSupport(dbf::DefaultIndexSupport());
        table.OpenTable();
        // The buffer has to be the table's record size and is blanked before the fields are set,
        // so the columns not named below read as empty, as the expected record at the end shows.
        std::vector<uint8_t> rec(static_cast<size_t>(table.RecordSize()));
        table.BlankRecord(rec.data());
        table.SetFieldValue(table.FieldIndex("NOM"), dbf::ftString, rec.data(), "DURAND");
        table.SetFieldValue(table.FieldIndex("PRENOM"), dbf::ftString, rec.data(), "Zoe");
        table.SetFieldValue(table.FieldIndex("EXAMEN"), dbf::ftString, rec.data(), "01/01/2020");
        table.InsertRecord(rec.data());
        // Only the surname is in the key. DURAND Zoe and DURAND Marie are different patients with
        // different exam dates, so the importer's own search for duplicates lets the message
        // through, and it is the engine that refuses the second DURAND key.
        dbf::OpenIndex(table, "DISTNOM", "NOM", {dbf::ixPrimary}, true);
        // The exclusive open ends here, before the importer opens the same file.
        table.CloseTable();
    }
    TRegisterImport import(narrow, TMapping(), TImportOptions{false, kToday});
    const TFileReport r = import.ImportBytes(
        Message(Header{}, {"RES|CHOLESTEROL TOTAL|CT|N|2.31|g/l||||F", "RES|TRIGLYCERIDES|TG|N|12.5|g/l||||F"}) +
            Message(Header{"2", "MARTIN", "Paul", "", "05/11/2026"}, {"RES|TRIGLYCERIDES|TG|N|1.5|g/l||||F"}),
        "a.hpr");
    ASSERT_EQ(r.Messages.size(), 2u);
    // A refused key concerns this one message: the import goes on and stores MARTIN from the same
    // file. A failed write is handled differently, as the next test shows.
    EXPECT_EQ(r.Messages[0].Outcome, TOutcome::Rejected);
    EXPECT_NE(r.Messages[0].Line.find("le registre a refusé la fiche"), std::string::npos) << r.Messages[0].Line;
    EXPECT_EQ(r.Messages[1].Outcome, TOutcome::Imported) << r.Messages[1].Line;
    // MARTIN comes directly after the record put in by hand, with no blank or half-filled record
    // between them and no value left over from the refused message, whose TG was 12.5.
    EXPECT_EQ(Records(narrow), (std::vector<std::string>{Rec("DURAND|Zoe||01/01/2020|", {}),
                                                         Rec("MARTIN|Paul||05/11/2026|", {"", "", "1.50"})}));
}

// A full disk: the first write the register refuses stops the import; the
// later messages and files are not tried (each would leave records with
// index keys missing), and the report says what to do.
TEST_F(HprimImport, StopsAtTheFirstWriteFailure) {
    const std::string in = Path("entrant");
    fs::create_directories(in);
    // Gives the first five members only; Sender and FileNumber keep their defaults.
    Header martin{"2", "MARTIN", "Paul", "", "05/11/2026"};
    Header leroy{"3", "LEROY", "Anne", "", "06/11/2026"};
    tooltest::WriteFile(in + "/a.hpr", Message(Header{}, hprimtest::Panel()) + Message(martin, hprimtest::Panel()) +
                                           Message(leroy, hprimtest::Panel()));
    tooltest::WriteFile(in + "/b.hpr", Message(leroy, hprimtest::Panel()));
    platform::TFaultFileSystem fault;
    std::vector<TFileReport> reports;
    std::string stopped;
    {
        // The order of these lines counts. The importer is made while writes still work, so the
        // failure falls on the storing of the first message and not on the opening. Writes are
        // allowed again before the block ends, and the importer, declared last, is destroyed
        // first, while the fault storage is still in place.
        platform::TScopedFileSystem scoped(fault);
        TRegisterImport import(table_, TMapping(), TImportOptions{false, kToday});
        fault.RefuseWrites(true);
        reports = ImportFolder(import, in);
        stopped = import.Stopped();
        fault.RefuseWrites(false);
    }
    // One report for two files: the import ended within a.hpr. Its three messages are still
    // listed, the first with the register's refusal and the other two as not read, so the report
    // accounts for everything in the file that was begun.
    ASSERT_EQ(reports.size(), 1u);
    ASSERT_EQ(reports[0].Messages.size(), 3u);
    EXPECT_NE(reports[0].Messages[0].Line.find("rejeté, le registre a refusé la fiche"), std::string::npos)
        << reports[0].Messages[0].Line;
    for (size_t i = 1; i < 3; ++i)
        EXPECT_NE(reports[0].Messages[i].Line.find("rejeté, non lu, l'import s'est arrêté sur une erreur d'écriture"),
                  std::string::npos)
            << reports[0].Messages[i].Line;
    EXPECT_NE(stopped.find("vérifiez le registre (dbftool verify) et reconstruisez son index (dbftool reindex)"),
              std::string::npos)
        << stopped;
    EXPECT_NE(SummaryText(reports, false, stopped).find(". Attention : écriture impossible dans le registre"),
              std::string::npos);
    EXPECT_TRUE(fs::exists(in + "/b.hpr"));  // not tried, left for the next import
    EXPECT_TRUE(Records(table_).empty());
}

TEST_F(HprimImport, SharedWithTheProgramsOpenAndItsIndexKept) {
    // The program's own open of the register, with a record being edited.
    Import(Message(Header{"1", "ZOLA", "Emile", "", "01/01/2026"}, {"RES|CHOLESTEROL TOTAL|CT|N|2|g/l||||F"}));
    // A second open of the register in the same process, kept through the imports below. It
    // declares an index on NOM, which the importer then has to keep up to date as it appends.
    dbf::TDbf program;
    program.SetFilePath(Path(""));
    program.SetTableName("lipidia.dbf");
    program.IndexDefs().Add("NOMINDEX", "NOM", dbf::TIndexOptions{dbf::ixExpression});
    program.Open();
    // Leaves record 1 (ZOLA) in edit until the Cancel below. Appending must work without that
    // record, so each of the three imports has to succeed while it is held.
    program.Edit();  // record 1 locked
    for (const char* nom : {"MARTIN", "ABADIE", "MOREAU"}) {
        const TFileReport r = Import(Message(Header{"1", nom, "Anne", "", "02/01/2026"}, {"RES|HDL|HDL|N|0.5|g/l||||F"}));
        ASSERT_EQ(r.Messages.size(), 1u);
        EXPECT_EQ(r.Messages[0].Outcome, TOutcome::Imported) << r.Messages[0].Line;
    }
    program.Cancel();
    // The program sees the appended records, and its index holds them in order.
    program.SetIndexName("NOMINDEX");
    // The records were added as ZOLA, MARTIN, ABADIE, MOREAU. The sorted order can therefore come
    // only from the index, and a key missing for an appended record would leave its name out of
    // the list.
    std::vector<std::string> order;
    for (program.First(); !program.Eof(); program.Next()) order.push_back(program.FieldByName("NOM").AsString());
    EXPECT_EQ(order, (std::vector<std::string>{"ABADIE", "MARTIN", "MOREAU", "ZOLA"}));
    // Closed before the tool runs, so the check of table and index is made by another process on
    // files this test no longer holds.
    program.Close();
    const tooltest::RunResult verify = Sh(std::string(LIPIDIA_DBFTOOL) + " verify " + tooltest::Quote(table_));
    EXPECT_EQ(verify.ExitCode, 0) << verify.Out << verify.Err;
}

TEST_F(HprimImport, DryRunChangesNothing) {
    // The table's full bytes, not just its records, so a rewritten header or a touched date would
    // count as a change too. The check further down that no .mdx file appeared covers the index.
    const std::string before = tooltest::ReadFile(table_);
    TRegisterImport import(table_, TMapping(), TImportOptions{true, kToday});
    const TFileReport r = import.ImportBytes(Message(Header{}, hprimtest::Panel()), "a.hpr");
    ASSERT_EQ(r.Messages.size(), 1u);
    // rfind with position 0 can match only at the very start, so the result 0 means the line
    // begins with this text. The same form is used in the tests below for beginnings of notes and
    // messages.
    EXPECT_EQ(r.Messages[0].Line.rfind(kDurand + " : à importer. Enregistrés : CT 2,31 ;", 0), 0u) << r.Messages[0].Line;
    EXPECT_EQ(tooltest::ReadFile(table_), before);
    EXPECT_FALSE(fs::exists(Path("lipidia.mdx")));
}

TEST_F(HprimImport, IncomingFolderFilesMovedWithANote) {
    const std::string in = Path("entrant");
    // The done folder exists beforehand and already holds a c.hpr, so the duplicate c.hpr has to
    // be moved under another name. The earlier file keeps its own.
    fs::create_directories(in + "/" + kDoneFolder);
    tooltest::WriteFile(in + "/a.hpr", Message(Header{}, hprimtest::Panel()));
    tooltest::WriteFile(in + "/b.hpr", "H|\\^&|||LABEX\r\nL|1\r\n");
    tooltest::WriteFile(in + "/c.hpr", Message(Header{}, hprimtest::Panel()));  // a duplicate
    // A name starting with a dot and a subfolder are not taken as lab files: both must still be
    // there afterwards, and neither gets a report.
    tooltest::WriteFile(in + "/.en-cours", "partial");
    tooltest::WriteFile(in + "/" + kDoneFolder + "/c.hpr", "an earlier file of that name");
    fs::create_directories(in + "/sous-dossier");
    std::vector<TFileReport> reports;
    {
        TRegisterImport import(table_, TMapping(), TImportOptions{false, kToday});
        reports = ImportFolder(import, in);
    }
    ASSERT_EQ(reports.size(), 3u);
    EXPECT_EQ(SummaryText(reports),
              "1 examen importé, 1 doublon, 1 fichier rejeté : b.hpr (format HPRIM Santé (lignes H|, P|, OBX|…), non "
              "pris en charge : seul le format HPRIM Médecins (en-tête de 12 lignes et bloc ****LAB****) est lu).");
    std::vector<std::string> left;
    // The whole tree is listed and sorted, since a directory gives its entries in no fixed order.
    // An exact comparison also catches files too many. The lock file stays after the import, a
    // duplicate goes to the done folder like an imported file, and a moved file and its note share
    // the number: both are "c (2).hpr".
    for (const auto& e : fs::recursive_directory_iterator(in)) left.push_back(fs::relative(e.path(), in).string());
    std::sort(left.begin(), left.end());
    EXPECT_EQ(left, (std::vector<std::string>{".en-cours", ".lipidia-import.lock", "rejetés", "rejetés/b.hpr", "rejetés/b.hpr.motif.txt",
                                              "sous-dossier", "traités", "traités/a.hpr",
                                              "traités/a.hpr.compte-rendu.txt", "traités/c (2).hpr",
                                              "traités/c (2).hpr.compte-rendu.txt", "traités/c.hpr"}));
    EXPECT_EQ(tooltest::ReadFile(in + "/rejetés/b.hpr.motif.txt").rfind("Motif du rejet : format HPRIM Santé", 0), 0u);
    EXPECT_EQ(tooltest::ReadFile(in + "/traités/c (2).hpr.compte-rendu.txt"),
              kDurand + " : doublon, déjà au registre (fiche 1), non importé.\n");
    EXPECT_EQ(Records(table_).size(), 1u);
}

// The notes name patients: they and the folders the import makes get the
// register files' modes, the owner's only, or the group's under a folder the
// group may write (its set-group-ID bit kept), whatever the umask.
TEST_F(HprimImport, NotesAndFoldersAreAsPrivateAsTheRegister) {
    struct TCase {
        const char* folder;
        mode_t folderMode;
        unsigned noteMode, madeFolderMode;
    };
    // The mask keeps the set-group-ID, set-user-ID and sticky bits with the nine permission bits
    // and drops the file type, so the result compares directly with values such as 02770.
    auto modeOf = [](const std::string& path) {
        struct stat st;
        EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
        return st.st_mode & 07777;
    };
    // A mask of 022 takes away the group's write bit: 0660 would come out as 0640 and 02770 as
    // 02750. The group modes expected below are thus reached only if the import sets them itself.
    // The mask belongs to the whole process, so the old one is put back at the end.
    const mode_t savedMask = ::umask(022);
    for (const TCase& c : {TCase{"mine", 0755, 0600, 0700}, TCase{"cabinet", 02770, 0660, 02770}}) {
        const std::string in = Path(c.folder);
        fs::create_directories(in);
        // Set with chmod after the folder is made, because chmod is not subject to the umask. The
        // second folder's a.hpr is a duplicate by then, both folders feeding one register, and it
        // still gets its note in the done folder.
        ASSERT_EQ(::chmod(in.c_str(), c.folderMode), 0);
        tooltest::WriteFile(in + "/a.hpr", Message(Header{}, hprimtest::Panel()));
        tooltest::WriteFile(in + "/b.hpr", "not a lab file");
        {
            TRegisterImport import(table_, TMapping(), TImportOptions{false, kToday});
            ImportFolder(import, in);
        }
        for (const std::string note : {"/traités/a.hpr.compte-rendu.txt", "/rejetés/b.hpr.motif.txt"})
            EXPECT_EQ(modeOf(in + note), c.noteMode) << c.folder << note;
        for (const std::string made : {"/traités", "/rejetés"})
            EXPECT_EQ(modeOf(in + made), c.madeFolderMode) << c.folder << made;
        EXPECT_EQ(modeOf(in + "/" + kLockFileName), c.noteMode) << c.folder;
    }
    ::umask(savedMask);
}

// Another user of a shared incoming folder plants links where the import
// writes its notes: beforehand, or at the very moment (won at the chosen
// call through the fault storage). The note is never written through one;
// the lab file and its note go to the next free name.
TEST_F(HprimImport, NotesAreNeverWrittenThroughALink) {
    // The folder of the link's target exists but the file does not. A write through the link would
    // therefore succeed and create it, and its absence at the end is the proof.
    const std::string in = Path("entrant"), victim = Path("victim/.bash_profile");
    fs::create_directories(in + "/" + kDoneFolder);
    fs::create_directories(Path("victim"));
    ASSERT_EQ(::symlink(victim.c_str(), (in + "/traités/c.hpr.compte-rendu.txt").c_str()), 0);
    tooltest::WriteFile(in + "/c.hpr", Message(Header{}, hprimtest::Panel()));
    Header other;
    other.Nom = "MARTIN";
    tooltest::WriteFile(in + "/d.hpr", Message(other, hprimtest::Panel()));
    platform::TFaultFileSystem faults;
    int planted = 0;
    // Runs just before the storage opens a file. At the first open of d.hpr's note it puts a link
    // in that place, after the import has chosen the name and before the file is made. The counter
    // keeps it to one link, and the check for 1 below shows that the moment really came and that
    // the name was not opened a second time.
    faults.BeforeCall = [&](platform::TFaultCall call, const std::string& path) {
        if (call == platform::fcOpen && path == in + "/traités/d.hpr.compte-rendu.txt" && planted++ == 0) {
            ASSERT_EQ(::symlink(victim.c_str(), path.c_str()), 0);
        }
    };
    std::vector<TFileReport> reports;
    {
        platform::TScopedFileSystem installed(faults);
        TRegisterImport import(table_, TMapping(), TImportOptions{false, kToday});
        reports = ImportFolder(import, in);
    }
    EXPECT_EQ(planted, 1);
    EXPECT_EQ(SummaryText(reports), "2 examens importés.");
    // symlink_status looks at the name itself and does not follow links. A plain exists() on a
    // planted link would answer for its target.
    EXPECT_FALSE(fs::exists(fs::symlink_status(victim))) << "written through a link";
    std::vector<std::string> left;
    for (const auto& e : fs::directory_iterator(in + "/" + kDoneFolder))
        left.push_back(e.path().filename().string() + (fs::is_symlink(e.symlink_status()) ? " (link)" : ""));
    std::sort(left.begin(), left.end());
    // Both links are still there as they were, and each lab file carries the same number as its
    // note. For d.hpr this means that a name already chosen is given up for the pair when the note
    // cannot be made.
    EXPECT_EQ(left, (std::vector<std::string>{"c (2).hpr", "c (2).hpr.compte-rendu.txt", "c.hpr.compte-rendu.txt (link)",
                                              "d (2).hpr", "d (2).hpr.compte-rendu.txt", "d.hpr.compte-rendu.txt (link)"}));
    EXPECT_EQ(tooltest::ReadFile(in + "/traités/d (2).hpr.compte-rendu.txt").rfind("MARTIN", 0), 0u);
}

// A lab file that is a link (to another user's file, say) is neither read
// nor moved: only the folder's own files are imported.
TEST_F(HprimImport, LabFilesThatAreLinksAreLeftAlone) {
    const std::string in = Path("entrant"), other = Path("other.hpr");
    fs::create_directories(in);
    tooltest::WriteFile(other, Message(Header{}, hprimtest::Panel()));
    ASSERT_EQ(::symlink(other.c_str(), (in + "/a.hpr").c_str()), 0);
    std::vector<TFileReport> reports;
    {
        TRegisterImport import(table_, TMapping(), TImportOptions{false, kToday});
        reports = ImportFolder(import, in);
    }
    // A skipped link gives no report, not even a refusal, and no done folder is made as there is
    // nothing to move.
    EXPECT_TRUE(reports.empty());
    EXPECT_TRUE(fs::is_symlink(fs::symlink_status(in + "/a.hpr")));
    EXPECT_FALSE(fs::exists(fs::symlink_status(in + "/traités")));
    EXPECT_TRUE(Records(table_).empty());
}

// A link where the incoming folder, one of its subfolders or its lock file
// should be refuses the import before anything is read, moved or written,
// with a message that names it; what the link points to is left as it was.
TEST_F(HprimImport, LinksWhereTheImportWritesAreRefused) {
    struct TCase {
        const char* what;
        const char* linkAt;  // in the incoming folder ("" for the folder itself)
        const char* message;
    };
    // IN stands for the incoming folder's path, put in when the message is checked. Only the
    // beginning of the message is compared, so what follows in it may change.
    const TCase cases[] = {
        {"incoming folder", "", "Le dossier des fichiers du laboratoire « IN » est un lien symbolique"},
        {"done folder", "/traités", "Le dossier « IN/traités » est un lien symbolique"},
        {"rejected folder", "/rejetés", "Le dossier « IN/rejetés » est un lien symbolique"},
        {"lock file", "/.lipidia-import.lock", "Le fichier « IN/.lipidia-import.lock » est un lien symbolique"},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string base = Path(std::string("case-") + c.what), in = base + "/entrant";
        const std::string elsewhere = base + "/elsewhere";
        fs::create_directories(elsewhere);
        tooltest::WriteFile(elsewhere + "/notes.txt", "the victim's notes");
        // The lock is a file and the others are folders, so each link points to something of the
        // right kind. It would work if followed, and the import has to refuse it for being a link.
        const std::string target = std::string(c.linkAt) == "/.lipidia-import.lock" ? elsewhere + "/notes.txt" : elsewhere;
        // Here the incoming path is itself the link, so it must not be made as a folder first. The
        // lab file is put in the folder it points to, where an import that followed the link would
        // find it.
        if (*c.linkAt == '\0') {
            ASSERT_EQ(::symlink(elsewhere.c_str(), in.c_str()), 0);
            tooltest::WriteFile(elsewhere + "/a.hpr", Message(Header{}, hprimtest::Panel()));
        } else {
            fs::create_directories(in);
            ASSERT_EQ(::symlink(target.c_str(), (in + c.linkAt).c_str()), 0);
            tooltest::WriteFile(in + "/a.hpr", Message(Header{}, hprimtest::Panel()));
        }
        TRegisterImport import(table_, TMapping(), TImportOptions{false, kToday});
        try {
            ImportFolder(import, in);
            // Reached only when ImportFolder did not throw; without it an import that went through
            // would pass over the checks in the catch unnoticed.
            ADD_FAILURE() << "imported";
        } catch (const std::runtime_error& e) {
            std::string want = c.message;
            want.replace(want.find("IN"), 2, in);
            EXPECT_EQ(std::string(e.what()).rfind(want, 0), 0u) << e.what();
        }
        EXPECT_EQ(tooltest::ReadFile(elsewhere + "/notes.txt"), "the victim's notes");
        std::vector<std::string> there;
        for (const auto& e : fs::directory_iterator(elsewhere)) there.push_back(e.path().filename().string());
        std::sort(there.begin(), there.end());
        // The folder behind the link must hold just what the test put there: no lock, note, moved
        // file or new subfolder. In the first case that includes a.hpr, still in its place.
        const std::vector<std::string> want =
            *c.linkAt == '\0' ? std::vector<std::string>{"a.hpr", "notes.txt"} : std::vector<std::string>{"notes.txt"};
        EXPECT_EQ(there, want);
        EXPECT_TRUE(Records(table_).empty());
        // IncomingFolderRefusal has a text only when the folder itself is a link. For links inside
        // it the answer is empty, and it is ImportFolder that refuses them.
        EXPECT_EQ(IncomingFolderRefusal(in).empty(), *c.linkAt != '\0');
    }
}

// Two users of the practice's group take turns at F3 on one shared incoming
// folder (mode 2770, the group's): the folders and notes the first one's
// import made let the second one's import move its file and write its
// note. Each user is a child process with its own user and group ids.
TEST_F(HprimImport, ASecondUserOfTheGroupImportsAfterTheFirst) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to act as two users";
    const gid_t practice = 1500;
    const std::string shared = Path("cabinet"), in = shared + "/entrant", table = shared + "/lipidia.dbf";
    // The two users are neither root nor in the owner's group of the test's folder, so it has to
    // be open for others to pass through to the shared one.
    ASSERT_EQ(::chmod(dir_.c_str(), 0755), 0);
    ASSERT_EQ(::mkdir(shared.c_str(), 0700), 0);
    ASSERT_EQ(::chown(shared.c_str(), 0, practice), 0);
    ASSERT_EQ(::chmod(shared.c_str(), 02770), 0);
    MakeRegister(table);
    // Made by root, who is not of the practice's group: private files, given
    // to the group afterwards as an existing register is.
    for (const char* file : {"lipidia.dbf", "lipidia.dbt", "lipidia.mdx"}) {
        // Not each of the three need exist: whether there is a memo or index file depends on what
        // the making of the register wrote, so those not there are passed over.
        if (platform::FileExists(shared + "/" + file)) {
            ASSERT_EQ(::chmod((shared + "/" + file).c_str(), 0660), 0);
        }
    }
    // One F3 as the user uid: the incoming folder made as the program makes
    // it, a lab file of the patient delivered, the folder imported.
    auto f3As = [&](uid_t uid, const std::string& file, const std::string& nom) {
        // User and group ids belong to a process, so each user gets a child of its own. The child
        // leaves through _exit on every path and catches exceptions itself, so it never runs on
        // into the rest of the test or the test program's own ending, which belong to the parent.
        const pid_t pid = ::fork();
        if (pid == 0) {
            const gid_t groups[] = {practice};
            // The ids are given up in this order, supplementary groups, group, then user: once the
            // user id is no longer root's, the process may not change its groups any more. Root's
            // other groups are dropped as well, so access comes from the practice's group alone.
            if (::setgroups(1, groups) != 0 || ::setresgid(practice, practice, practice) != 0 ||
                ::setresuid(uid, uid, uid) != 0)
                ::_exit(3);
            ::umask(022);
            int code = 0;
            try {
                if (!platform::MakeFolders(in)) ::_exit(4);
                Header h;
                h.Nom = nom;
                tooltest::WriteFile(in + "/" + file, Message(h, hprimtest::Panel()));
                TRegisterImport import(table, TMapping(), TImportOptions{false, kToday});
                const std::string summary = SummaryText(ImportFolder(import, in));
                // The child tells its result by exit code: 0 for exactly one imported examination,
                // 1 for another summary, 2 for an exception, 3 for ids not set and 4 for the
                // folder. A child ended by a signal gives -1 in the parent.
                if (summary != "1 examen importé.") {
                    std::fprintf(stderr, "user %u: %s\n", unsigned(uid), summary.c_str());
                    code = 1;
                }
            } catch (const std::exception& e) {
                std::fprintf(stderr, "user %u: %s\n", unsigned(uid), e.what());
                code = 2;
            }
            ::_exit(code);
        }
        int status = 0;
        ::waitpid(pid, &status, 0);
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    };
    // ASSERT here and EXPECT for the second: the second import is about folders the first one
    // made, so it means nothing if the first failed. The names differ, so neither message is a
    // duplicate.
    ASSERT_EQ(f3As(1501, "a.hpr", "DURAND"), 0);
    EXPECT_EQ(f3As(1502, "b.hpr", "MARTIN"), 0);
    EXPECT_EQ(Records(table).size(), 2u);
    for (const std::string name : {"b.hpr", "b.hpr.compte-rendu.txt"}) {
        struct stat st;
        ASSERT_EQ(::stat((in + "/traités/" + name).c_str(), &st), 0) << name;
        EXPECT_EQ(st.st_uid, 1502u) << name;
        EXPECT_EQ(st.st_gid, practice) << name;
    }
    struct stat done;
    // The done folder still belongs to the first user and kept its mode. The second user wrote
    // there through the group's bits, not by making or taking over a folder.
    ASSERT_EQ(::stat((in + "/traités").c_str(), &done), 0);
    EXPECT_EQ(done.st_uid, 1501u);
    EXPECT_EQ(done.st_mode & 07777, 02770u);
}

TEST_F(HprimImport, AFileThatCannotBeMovedStaysAndIsReported) {
    const std::string in = Path("entrant");
    fs::create_directories(in);
    // An ordinary file under the done folder's name, so that folder cannot be made.
    tooltest::WriteFile(in + "/traités", "a file where the folder should be");
    tooltest::WriteFile(in + "/a.hpr", Message(Header{}, hprimtest::Panel()));
    std::vector<TFileReport> reports;
    {
        TRegisterImport import(table_, TMapping(), TImportOptions{false, kToday});
        reports = ImportFolder(import, in);
    }
    // The stray file is itself a file of the folder, and no lab file.
    EXPECT_EQ(SummaryText(reports), "1 examen importé, 2 fichiers rejetés : a.hpr (fichier laissé dans le dossier : "
                                    "déplacement impossible vers « traités »), traités (aucun bloc ****LAB**** : "
                                    "compte rendu en texte seul, les valeurs ne sont pas lues dans le texte).");
    EXPECT_TRUE(fs::exists(in + "/rejetés/traités"));
    // The record is stored although its file could not be moved, and the summary counts both: one
    // imported examination, and a.hpr among the two refused files. The stray file, being no lab
    // file, went to the rejected folder under its own name.
    EXPECT_TRUE(fs::exists(in + "/a.hpr"));
    EXPECT_EQ(Records(table_).size(), 1u);
}

// A file whose name leaves no room for ".compte-rendu.txt" (over 238
// bytes) still gets its note, under the name's beginning and a number.
TEST_F(HprimImport, ALongFileNameStillGetsItsNote) {
    const std::string in = Path("entrant");
    fs::create_directories(in);
    // "résultat " is 10 bytes in UTF-8, so the loop stops at 250 and the name has 254 with its
    // ending. The note's ending adds 17, making 271, over the 255 that a name may have here.
    std::string name;
    while (name.size() < 244) name += "résultat ";
    name += ".hpr";
    tooltest::WriteFile(in + "/" + name, Message(Header{}, hprimtest::Panel()));
    // The first 200 bytes are 20 whole repetitions, so no letter is cut in two. The note of this
    // name has 221 bytes and fits unshortened. Where the names part, this one has "." and the long
    // one "r", which puts this one first.
    tooltest::WriteFile(in + "/" + name.substr(0, 200) + ".hpr", Message(Header{}, hprimtest::Panel()));
    std::vector<TFileReport> reports;
    {
        TRegisterImport import(table_, TMapping(), TImportOptions{false, kToday});
        reports = ImportFolder(import, in);
    }
    ASSERT_EQ(reports.size(), 2u);
    std::vector<std::string> notes;
    for (const auto& e : fs::directory_iterator(in + "/" + kDoneFolder)) {
        const std::string n = e.path().filename().string();
        EXPECT_LE(n.size(), 255u);
        // The size is tested first because n.size() - 17 would wrap round for a shorter name.
        if (n.size() > 17 && n.substr(n.size() - 17) == ".compte-rendu.txt") notes.push_back(n);
    }
    ASSERT_EQ(notes.size(), 2u);
    std::sort(notes.begin(), notes.end());
    // Picks the shortened note by its mark, since the sorted order of the two need not put it
    // first. It must still begin with the same 200 bytes, so that a reader can tell which file it
    // belongs to.
    const std::string shortNote = notes[0].find("… (1)") != std::string::npos ? notes[0] : notes[1];
    EXPECT_EQ(shortNote.substr(0, 200), name.substr(0, 200));
    EXPECT_NE(shortNote.find("… (1).compte-rendu.txt"), std::string::npos) << shortNote;
    // The shorter name sorts first: the long one's message is its duplicate.
    EXPECT_EQ(tooltest::ReadFile(in + "/" + kDoneFolder + "/" + shortNote),
              kDurand + " : doublon, déjà au registre (fiche 1), non importé.\n");
    for (const TFileReport& r : reports) EXPECT_EQ(r.NoteFailure, "") << r.Name;
}

// Letters the register's code pages lack become their nearest letters,
// and the report says so (they were stored as "?").
TEST_F(HprimImport, LettersOutsideTheCodePageBecomeTheirNearest) {
    Header h;
    h.Nom = "Łukasiewicz";
    h.Prenom = "Œlia Ştefania";
    const TFileReport r = Import(Message(h, {"RES|CHOLESTEROL TOTAL|CT|N|2.31|g/l||||F"}));
    ASSERT_EQ(r.Messages.size(), 1u);
    EXPECT_EQ(r.Messages[0].Outcome, TOutcome::Imported);
    const std::vector<std::string> records = Records(table_);
    ASSERT_EQ(records.size(), 1u);
    // The first letter of the first name depends on the code pages in use, so the test asks Fits()
    // and expects either form. Ł and Ş are in neither Windows-1252 nor CP850, so L and S are
    // expected in both cases. The surname is also put in capitals, as the report's quotation
    // shows.
    const bool oeKept = Fits("Œ", table_);  // Windows-1252 holds Œ, CP850 does not
    const std::string prenom = (oeKept ? "Œlia" : "OElia") + std::string(" Stefania");
    EXPECT_EQ(records[0], Rec("LUKASIEWICZ|" + prenom + "|14/07/1961|03/11/2026|", {"2.31"}));
    EXPECT_NE(r.Messages[0].Line.find(" Lettres absentes du registre remplacées : « ŁUKASIEWICZ Œlia Ştefania » "
                                      "enregistré « LUKASIEWICZ " + prenom + " »."),
              std::string::npos)
        << r.Messages[0].Line;
}

TEST_F(HprimImport, AFileOverTheCapIsRefusedUnread) {
    const std::string in = Path("entrant");
    fs::create_directories(in);
    { std::ofstream(in + "/grand.hpr"); }
    // One byte over the cap, the smallest size to be refused. The file is still moved to the
    // rejected folder like other refused files.
    fs::resize_file(in + "/grand.hpr", kMaxFileBytes + 1);  // sparse: nothing written
    TRegisterImport import(table_, TMapping(), TImportOptions{false, kToday});
    EXPECT_EQ(SummaryText(ImportFolder(import, in)),
              "Aucun examen importé, 1 fichier rejeté : grand.hpr (fichier trop gros (plus de 64 Mo) : ce n'est sans "
              "doute pas un fichier du laboratoire).");
    EXPECT_TRUE(fs::exists(in + "/rejetés/grand.hpr"));
}

TEST_F(HprimImport, OneImportOfAFolderAtATime) {
    const std::string in = Path("entrant");
    fs::create_directories(in);
    tooltest::WriteFile(in + "/a.hpr", Message(Header{}, hprimtest::Panel()));
    // Another workstation's import holds the folder's lock.
    std::unique_ptr<platform::TFile> other = platform::GetFileSystem().Open(
        in + "/" + kLockFileName, platform::faReadWrite, platform::fsDenyNone, true);
    // The lock is the one on the first byte of the lock file, not the file's existence: the file
    // stays behind after an import, as the folder test shows, and must not block the next one.
    ASSERT_EQ(other->LockRange(0, 1), platform::lrLocked);
    TRegisterImport import(table_, TMapping(), TImportOptions{false, kToday});
    try {
        ImportFolder(import, in);
        ADD_FAILURE() << "imported while another import held the folder";
    } catch (const std::runtime_error& e) {
        EXPECT_EQ(std::string(e.what()), "Un autre poste importe déjà les fichiers du laboratoire de ce dossier ; "
                                         "réessayez dans un instant");
    }
    EXPECT_TRUE(fs::exists(in + "/a.hpr"));
    EXPECT_TRUE(Records(table_).empty());
    // Closing the handle gives the lock up. The same importer then takes the folder, so the
    // refusal left it usable and the lab file in its place.
    other.reset();
    EXPECT_EQ(SummaryText(ImportFolder(import, in)), "1 examen importé.");
}

TEST(HprimSummary, Texts) {
    // Makes a report without a register. Only refused messages get a line, since the summary
    // quotes that line as the reason; the other outcomes are merely counted.
    auto file = [](const char* name, std::vector<TOutcome> outcomes, const char* rejection = "") {
        TFileReport r;
        r.Name = name;
        r.Rejection = rejection;
        for (TOutcome o : outcomes) r.Messages.push_back({o, 0, o == TOutcome::Rejected ? "X : raison" : "", ""});
        return r;
    };
    using O = TOutcome;
    EXPECT_EQ(SummaryText({}), "Aucun examen importé.");
    // Counts are added up over the files, 2 + 1 imported, and the noun follows the number:
    // "examens" for 3, "doublon" for 1.
    EXPECT_EQ(SummaryText({file("a", {O::Imported, O::Imported}), file("b", {O::Imported, O::Duplicate})}),
              "3 examens importés, 1 doublon.");
    // File a counts as refused because of its one refused message, b because of its own refusal.
    // The examinations refused are still 1, as b had no message. The reason in brackets is the
    // message's line for a and the file's refusal for b.
    EXPECT_EQ(SummaryText({file("a", {O::Ignored, O::Ignored, O::Rejected}), file("b", {}, "vide")}),
              "Aucun examen importé, 2 messages sans bilan lipidique ignorés, 1 examen rejeté, 2 fichiers rejetés : "
              "a (X : raison), b (vide).");
    // The flag for a dry run changes only the wording, from imported to still to import; the
    // counting is the same.
    EXPECT_EQ(SummaryText({file("a", {O::Imported, O::Duplicate, O::Duplicate})}, true),
              "1 examen à importer, 2 doublons.");
}

}  // namespace
