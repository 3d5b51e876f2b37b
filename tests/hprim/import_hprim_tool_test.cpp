// dbftool import-hprim: its lines, exit codes, dry run and mapping file.
#include <gtest/gtest.h>

#include <map>
#include <string>

#include "engine/dataset/dbf.h"
#include "tests/hprim/hprim_corpus.h"
#include "tests/tools/tool_test_util.h"

namespace {

using hprimtest::Header;
using hprimtest::Message;
using tooltest::Quote;

// The tests run the tool as a separate process and judge it by its exit code, its two output
// streams and the files it leaves. Each test starts from its own demo register, so records
// imported by one test are not seen by another.
class ImportHprimTool : public tooltest::TempDirTest {
protected:
    void SetUp() override {
        TempDirTest::SetUp();
        // A fatal failure in SetUp keeps gtest from running the test body, so no test goes on
        // without its register.
        ASSERT_EQ(Tool("demo " + Quote(Path("reg"))).ExitCode, 0);
        table_ = Path("reg/lipidia.dbf");
    }
    // The arguments go to a shell as they are, so callers must pass paths through Quote.
    tooltest::RunResult Tool(const std::string& args) { return Sh(std::string(LIPIDIA_DBFTOOL) + " " + args); }
    std::string table_;
};

TEST_F(ImportHprimTool, LinesAndExitCodes) {
    tooltest::WriteFile(Path("a.hpr"), Message(Header{}, hprimtest::Panel()));
    // A header and an end line with no patient or result between them; the tool must refuse this
    // file below.
    tooltest::WriteFile(Path("b.hpr"), "H|\\^&|||LABEX\r\nL|1\r\n");
    const std::string before = tooltest::ReadFile(table_);

    tooltest::RunResult r = Tool("import-hprim " + Quote(table_) + " " + Quote(Path("a.hpr")) + " --dry-run");
    EXPECT_EQ(r.ExitCode, 0) << r.Err;
    // Only the text after the first line is compared, here the summary. With no newline at all,
    // npos + 1 wraps to 0 and the whole output is compared, so the check still fails cleanly.
    EXPECT_EQ(r.Out.substr(r.Out.find('\n') + 1), "1 examen à importer.\n");
    EXPECT_EQ(tooltest::ReadFile(table_), before);

    r = Tool("import-hprim " + Quote(table_) + " " + Quote(Path("a.hpr")));
    EXPECT_EQ(r.ExitCode, 0) << r.Err;
    // The whole output is compared, so wording, order and spacing all count. Record number 43
    // depends on what the demo command stored, and changes if the demo data does.
    EXPECT_EQ(r.Out, Path("a.hpr") +
                         " : DURAND Marie, naissance 14/07/1961, examen du 03/11/2026 : importé, fiche 43. Enregistrés : "
                         "CT 2,31 ; HDL 0,58 ; TG 1,12 ; APOA1 1,62 ; APOB 0,98. Absents du fichier : LPA, PHOSLDL, AGL. "
                         "Non repris (valeurs calculées) : LDL CALCULE (LDLC).\n1 examen importé.\n");

    // Again: a duplicate is no error. With a refused file: 1.
    r = Tool("import-hprim " + Quote(table_) + " " + Quote(Path("a.hpr")));
    EXPECT_EQ(r.ExitCode, 0);
    EXPECT_NE(r.Out.find("doublon, déjà au registre (fiche 43)"), std::string::npos) << r.Out;
    // Two bad files in one run: each must get its own line, so the first refusal may not end the
    // run.
    r = Tool("import-hprim " + Quote(table_) + " " + Quote(Path("b.hpr")) + " " + Quote(Path("missing.hpr")));
    EXPECT_EQ(r.ExitCode, 1);
    EXPECT_NE(r.Out.find(Path("b.hpr") + " : fichier rejeté, format HPRIM Santé"), std::string::npos) << r.Out;
    EXPECT_NE(r.Out.find(Path("missing.hpr") + " : fichier rejeté, fichier introuvable."),
              std::string::npos)
        << r.Out;
    EXPECT_NE(r.Out.find("Aucun examen importé, 2 fichiers rejetés : b.hpr"), std::string::npos) << r.Out;

    // Usage errors: 2, nothing read.
    for (const std::string& args : {std::string("import-hprim"), "import-hprim " + Quote(table_),
                                    "import-hprim " + Quote(table_) + " a.hpr --map",
                                    "import-hprim " + Quote(table_) + " a.hpr --frobnicate",
                                    "import-hprim " + Quote(table_) + " a.hpr --map " + Quote(Path("none.txt"))}) {
        SCOPED_TRACE(args);
        r = Tool(args);
        EXPECT_EQ(r.ExitCode, 2);
        // A handled file prints a line whether it is imported or refused, so empty output shows
        // that the arguments, the mapping file included, were checked first.
        EXPECT_EQ(r.Out, "");
    }
    // A register that is not one: 1 with the dataset's message.
    r = Tool("import-hprim " + Quote(Path("none.dbf")) + " " + Quote(Path("a.hpr")));
    EXPECT_EQ(r.ExitCode, 1);
    EXPECT_NE(r.Err.find("none.dbf"), std::string::npos) << r.Err;
}

TEST_F(ImportHprimTool, MappingFile) {
    Header h;
    // The first column of the mapping file, LABEX, matches the start of this field, not all of it.
    h.Sender = "LABEX      LABORATOIRE EXEMPLE";
    tooltest::WriteFile(Path("a.hpr"), Message(h, {"RES|Examen maison|X1|N|2.5|g/l||||F"}));
    tooltest::WriteFile(Path("map.txt"), "LABEX | code=X1 | CT\n");
    tooltest::WriteFile(Path("bad.txt"), "# ligne 1\nLABEX | X1 | CT\n");

    // Without a mapping, code X1 is unknown and the file is ignored, which is still exit code 0.
    // The dry run leaves the register as it was for the real import that follows.
    tooltest::RunResult r = Tool("import-hprim " + Quote(table_) + " " + Quote(Path("a.hpr")) + " --dry-run");
    EXPECT_EQ(r.ExitCode, 0);
    EXPECT_NE(r.Out.find("ignoré, aucun résultat du bilan lipidique"), std::string::npos) << r.Out;

    r = Tool("import-hprim " + Quote(table_) + " " + Quote(Path("a.hpr")) + " --map " + Quote(Path("map.txt")));
    EXPECT_EQ(r.ExitCode, 0) << r.Err;
    // The file's 2.5 is shown as 2,50, and the full stop right after it shows that nothing else
    // was stored.
    EXPECT_NE(r.Out.find("Enregistrés : CT 2,50."), std::string::npos) << r.Out;

    r = Tool("import-hprim " + Quote(table_) + " " + Quote(Path("a.hpr")) + " --map " + Quote(Path("bad.txt")));
    EXPECT_EQ(r.ExitCode, 2);
    EXPECT_NE(r.Err.find("line 2: la deuxième colonne doit commencer par « code= » ou « libellé= »"), std::string::npos)
        << r.Err;
}

// Two imports of one lab file at once (two workstations, or F3 and this
// command) store each examination once: the search for it and its append
// are one step under the register's lock. Many rounds, each on a fresh
// register, since one round may miss the race.
TEST_F(ImportHprimTool, TwoImportsAtOnceStoreEachExaminationOnce) {
    std::string file;
    constexpr int kPatients = 24;
    for (int i = 0; i < kPatients; ++i) {
        Header h;
        // The name is the only header field that differs between the 24 messages, so counting by
        // NOM counts examinations.
        h.Nom = "PATIENT" + std::to_string(i);
        file += Message(h, {"RES|CHOLESTEROL TOTAL|CT|N|2.31|g/l||||F", "RES|TRIGLYCERIDES|TG|N|1.12|g/l||||F"});
    }
    tooltest::WriteFile(Path("a.hpr"), file);
    const std::string tool = Quote(LIPIDIA_DBFTOOL);
    for (int round = 0; round < 12; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        const std::string dir = Path("r" + std::to_string(round));
        ASSERT_EQ(Tool("init " + Quote(dir)).ExitCode, 0);
        const std::string import = tool + " import-hprim " + Quote(dir + "/lipidia.dbf") + " " + Quote(Path("a.hpr"));
        // The shell's wait without operands returns once both background imports have ended, with
        // status 0 whatever theirs was. The counts read from the table are therefore what judges
        // the imports.
        const tooltest::RunResult r = Sh("(" + import + " >/dev/null & " + import + " >/dev/null & wait)");
        ASSERT_EQ(r.ExitCode, 0) << r.Err;
        dbf::TDbf t;
        t.SetFilePath(dir + "/");
        t.SetTableName("lipidia.dbf");
        t.SetReadOnly(true);
        t.Open();
        std::map<std::string, int> names;
        for (t.First(); !t.Eof(); t.Next()) ++names[t.FieldByName("NOM").AsString()];
        t.Close();
        // A lost examination makes this less than 24. One stored twice leaves it at 24 but has a
        // count of 2, which the next check finds.
        EXPECT_EQ(names.size(), static_cast<size_t>(kPatients));
        for (const auto& [name, count] : names) EXPECT_EQ(count, 1) << name;
        if (HasFailure()) break;
    }
}

}  // namespace
