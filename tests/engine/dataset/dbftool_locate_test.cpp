// dbftool locate: the record found through the dataset, and its exit codes.
#include "tests/engine/dataset/dataset_fixture.h"
#include "tests/engine/table/helpers/test_files.h"

using namespace dbf;
using namespace dbftest;

namespace {

// Runs dbftool as a separate process on a small table and checks its exit status and what it
// prints. RunTool builds the shell command and returns both in a TRun. The production index has to
// exist before the first run, so the test first opens and closes the table through a TDbf.
struct TRun {
    int status;
    std::string out;
};

// Runs dbftool with args, in the folder cwd when one is given.
TRun RunTool(const std::string& args, const std::string& cwd = "") {
    // Error output is thrown away, so out holds standard output alone and can be compared with an
    // empty text when a run fails.
    std::string cmd = std::string(LIPIDIA_DBFTOOL) + " " + args + " 2>/dev/null";
    // The folder change happens in the command's own shell and leaves that of the test process as
    // it was.
    if (!cwd.empty()) cmd = "cd '" + cwd + "' && " + cmd;
    const auto r = testing_files::RunCommand(cmd);
    return {r.ExitCode, r.Output};
}

TEST(DbftoolLocate, IndexWayScanWayAndExitCodes) {
    TTempDir dir;
    std::vector<TRow> rows = {{"MARTIN", "Anne"}, {"DUPONT", "Jean"}, {"DUBOIS", "Marc"}, {"DU SOLEIL", "Luc"}};
    rows[1].deleted = true;
    MakeRegister(dir.File("lipidia.dbf"), rows);
    {
        // The inner block destroys the dataset before the tool opens the same table.
        TDbf d;  // makes the production index with NOMINDEX
        SetupRegister(d, dir);
        d.Open();
    }
    const std::string table = "'" + dir.File("lipidia.dbf") + "'";

    struct Case {
        std::string args;
        int status;
        std::string firstLine;
        std::string contains;
    };
    // Status 0 is a hit, 1 no matching record or no table, 2 wrong arguments. DUP lands on MARTIN
    // because DUPONT is deleted and the index search goes on to the next name. PRENOM is answered
    // by a scan.
    const Case cases[] = {
        {table + " NOM DU --partial", 0, "record 4 (index NOMINDEX)", "NOM=DU SOLEIL\n"},
        {table + " NOM DUPONT", 1, "", ""},  // the only DUPONT is deleted
        {table + " NOM DUP --partial", 0, "record 1 (index NOMINDEX)", "NOM=MARTIN\n"},
        {table + " PRENOM marc --ignore-case", 0, "record 3 (scan)", "PRENOM=Marc\n"},
        {table + " PRENOM marc", 1, "", ""},
        {table + " PRENOM Lu --partial", 0, "record 4 (scan)", "NOM=DU SOLEIL\n"},
        {table + " NOM ZZZ --partial", 1, "", ""},
        {table + " NOM", 2, "", ""},
        {table + " NOM X --fuzzy", 2, "", ""},
        {"'" + dir.File("absent.dbf") + "' NOM X", 1, "", ""},
    };
    for (const Case& c : cases) {
        TRun r = RunTool("locate " + c.args);
        EXPECT_EQ(r.status, c.status) << c.args;
        if (c.status != 0) {
            EXPECT_EQ(r.out, "") << c.args;
            continue;
        }
        EXPECT_EQ(r.out.substr(0, r.out.find('\n')), c.firstLine) << c.args;
        EXPECT_NE(r.out.find(c.contains), std::string::npos) << c.args << "\n" << r.out;
    }

    // A table named relative to the current folder.
    TRun r = RunTool("locate lipidia.dbf NOM DU --partial", dir.path);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out.substr(0, r.out.find('\n')), "record 4 (index NOMINDEX)");
}

}  // namespace
