// dbftool backup and restore: a consistent, checked set, made beside a
// writer; a restore refused while another program writes to the table,
// that brings back exactly what was saved (and drops an index made after
// the backup). check and verify on damaged tables. And --no-sync.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <ostream>
#include <set>

#include "engine/index/dbf_idxfile.h"
#include "engine/table/dbf_dbffile.h"
#include "platform/file.h"
#include "tests/tools/tool_test_util.h"

namespace {

using tooltest::ReadFile;

// Each test starts from a fresh demo register in reg/, made by running the tool itself, with table
// holding the path of its .dbf. A failed assertion in SetUp keeps the test body from running, so
// no test works on a half-made register.
class DbftoolBackup : public tooltest::TempDirTest {
protected:
    void SetUp() override {
        TempDirTest::SetUp();
        ASSERT_EQ(Tool("demo", Path("reg")).ExitCode, 0);
        table = Path("reg/lipidia.dbf");
    }
    std::string table;
};

TEST_F(DbftoolBackup, CopiesTheSetAndRestoresItExactly) {
    // The set is compared byte for byte, memo and index files included. The dump taken next is the
    // reference for the restore.
    const auto b = Tool("backup", table, Path("bk"));
    ASSERT_EQ(b.ExitCode, 0) << b.Err;
    EXPECT_NE(b.Out.find("42 records, checked"), std::string::npos) << b.Out;
    for (const char* f : {"lipidia.dbf", "lipidia.dbt", "lipidia.mdx"})
        EXPECT_EQ(ReadFile(Path(std::string("bk/") + f)), ReadFile(Path(std::string("reg/") + f))) << f;
    const std::string dump = Tool("dump", table).Out;

    ASSERT_EQ(Tool("set", table, "1", "NOM=CHANGED", "MEMOLDL=a new memo").ExitCode, 0);
    ASSERT_EQ(Tool("append", table, "NOM=LATER").ExitCode, 0);
    // Shows that the two changes reached the dump; without this the comparison after the restore
    // would prove nothing.
    ASSERT_NE(Tool("dump", table).Out, dump);

    const auto r = Tool("restore", Path("bk"), table);
    ASSERT_EQ(r.ExitCode, 0) << r.Err;
    EXPECT_EQ(Tool("dump", table).Out, dump);
    EXPECT_EQ(Tool("verify", table).ExitCode, 0);
    EXPECT_TRUE(ReadFile(Path("reg/lipidia.dbf.tmp")).empty());
}

// A backup runs while another program has the table open for changes (the
// program on a workstation); a restore does not.
TEST_F(DbftoolBackup, BackupRunsBesideAWriterRestoreDoesNot) {
    dbf::TDbfFile writer;
    writer.SetFileName(table);
    writer.SetMode(dbf::pmSharedOpen);
    writer.SetIndexSupport(dbf::DefaultIndexSupport());
    writer.OpenTable();
    const auto b = Tool("backup", table, Path("bk"));
    ASSERT_EQ(b.ExitCode, 0) << b.Out << b.Err;
    EXPECT_NE(b.Out.find("42 records, checked"), std::string::npos) << b.Out;
    const auto r = Tool("restore", Path("bk"), table);
    EXPECT_EQ(r.ExitCode, 1);
    EXPECT_NE(r.Err.find("is open for changes in another program"), std::string::npos) << r.Err;
    EXPECT_FALSE(platform::FileExists(table + ".switch"));
    writer.CloseTable();
    EXPECT_EQ(Tool("restore", Path("bk"), table).ExitCode, 0);
}

TEST_F(DbftoolBackup, RestoreRefusesWhatIsNotABackup) {
    // Two wrong sources, a folder that does not exist and a table of 30 bytes, shorter than the
    // 32-byte header a DBF begins with. The register must keep its bytes through both.
    const std::string before = ReadFile(table);
    EXPECT_EQ(Tool("restore", Path("nothing"), table).ExitCode, 1);
    ASSERT_EQ(Sh("mkdir " + tooltest::Quote(Path("bad"))).ExitCode, 0);
    tooltest::WriteFile(Path("bad/lipidia.dbf"), "not a table at all, not at all");
    EXPECT_EQ(Tool("restore", Path("bad"), table).ExitCode, 1);
    EXPECT_EQ(ReadFile(table), before);
}

TEST_F(DbftoolBackup, RestoreDropsAnIndexMadeAfterTheBackup) {
    ASSERT_EQ(Tool("create", Path("plain.dbf"), "--level", "4", "NOM:C:20").ExitCode, 0);
    ASSERT_EQ(Tool("append", Path("plain.dbf"), "NOM=B").ExitCode, 0);
    ASSERT_EQ(Tool("backup", Path("plain.dbf"), Path("bk")).ExitCode, 0);
    ASSERT_EQ(Tool("index", Path("plain.dbf"), "NOMS", "NOM").ExitCode, 0);
    // Makes sure the index file was there, so that finding it empty or gone after the restore
    // means something.
    ASSERT_FALSE(ReadFile(Path("plain.mdx")).empty());
    ASSERT_EQ(Tool("restore", Path("bk"), Path("plain.dbf")).ExitCode, 0);
    EXPECT_TRUE(ReadFile(Path("plain.mdx")).empty());
    // A production index is also flagged in the table's header, so equal bytes show that the flag
    // went back along with the file.
    EXPECT_EQ(ReadFile(Path("plain.dbf")), ReadFile(Path("bk/plain.dbf")));
}

TEST_F(DbftoolBackup, NoSyncChangesTheSameBytes) {
    // The backup serves as a twin of the register: the same edit goes to both, once with
    // --no-sync, and their dumps must agree.
    ASSERT_EQ(Tool("backup", table, Path("copy")).ExitCode, 0);
    const std::string other = Path("copy/lipidia.dbf");
    ASSERT_EQ(Tool("set", table, "2", "NOM=ZOLA", "MEMOLDL=suivi").ExitCode, 0);
    ASSERT_EQ(Tool("--no-sync", "set", other, "2", "NOM=ZOLA", "MEMOLDL=suivi").ExitCode, 0);
    EXPECT_EQ(Tool("dump", table).Out, Tool("dump", other).Out);
    EXPECT_EQ(Tool("verify", other).ExitCode, 0);
}

// Backups taken while two other programs append records and edit memos
// the whole time: every set is whole (its manifest verifies), its count
// equals its records, every memo pointer names a whole value of its own,
// and its index holds every record (check passes on it).
TEST_F(DbftoolBackup, SetsTakenBesideTwoWritersAreWhole) {
    const std::string tool = tooltest::Quote(LIPIDIA_DBFTOOL), t = tooltest::Quote(table);
    std::string script = "export ASAN_OPTIONS=detect_leaks=0; ";
    for (int w = 0; w < 2; ++w) {
        const std::string n = std::to_string(w);
        script += "(for i in $(seq 1 15); do " + tool + " append " + t + " NOM=W" + n + "_$i \"MEMOLDL=note $i of writer " +
                  n + "\" >/dev/null || exit 1; " + tool + " set " + t + " " + std::to_string(w + 1) +
                  " \"MEMOLDL=memo edited $i times by writer " + n + ", longer each time $i$i$i\" >/dev/null || exit 1; "
                  "done) & ";
    }
    script += "for k in 1 2 3 4 5 6; do " + tool + " backup " + t + " " + tooltest::Quote(Path("bk")) +
              "$k >/dev/null || exit 1; done; wait %1 && wait %2";
    const auto run = Sh(script);
    ASSERT_EQ(run.ExitCode, 0) << run.Err;
    EXPECT_EQ(Tool("check", table).ExitCode, 0);
    std::set<int32_t> counts;
    for (int k = 1; k <= 6; ++k) {
        SCOPED_TRACE("backup " + std::to_string(k));
        const std::string set = Path("bk" + std::to_string(k));
        EXPECT_EQ(Sh("cd " + tooltest::Quote(set) + " && sha256sum --quiet -c SHA256SUMS").ExitCode, 0);
        const auto check = Tool("check", set + "/lipidia.dbf");
        EXPECT_EQ(check.ExitCode, 0) << check.Out;
        const size_t at = check.Out.find("sound, ");
        if (at != std::string::npos) counts.insert(std::atoi(check.Out.c_str() + at + 7));
    }
    // The writers ran during the backups: the sets differ.
    EXPECT_GT(counts.size(), 1u);
}

// verify and check look at the records' side as well: the end of the
// file and the memo pointers. check's exit status tells sound (0), damaged
// (1), repaired (2); what only a backup mends stays damaged after --repair.
TEST_F(DbftoolBackup, VerifyAndCheckSeeCutRecordsAndMemoPointers) {
    const std::string dbt = Path("reg/lipidia.dbt"), table0 = ReadFile(table), memo0 = ReadFile(dbt);
    const struct {
        const char* what;
        std::string table, memo;
        const char* fault;
        int repaired;  // exit status of check --repair
    } cases[] = {
        {"a last record cut short", table0.substr(0, table0.size() - 1) + std::string(100, 'X'), memo0,
         "the last record is cut short", 2},
        {"a memo file cut to its first values", table0, memo0.substr(0, 512 * 4), "points past the end of the memo file",
         1},
    };
    EXPECT_EQ(Tool("check", table).ExitCode, 0);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        tooltest::WriteFile(table, c.table);
        tooltest::WriteFile(dbt, c.memo);
        const auto v = Tool("verify", table);
        EXPECT_EQ(v.ExitCode, 1) << v.Out;
        EXPECT_NE(v.Out.find(c.fault), std::string::npos) << v.Out;
        const auto found = Tool("check", table);
        EXPECT_EQ(found.ExitCode, 1) << found.Out;
        EXPECT_NE(found.Out.find(c.fault), std::string::npos) << found.Out;
        const auto repaired = Tool("check", table, "--repair");
        EXPECT_EQ(repaired.ExitCode, c.repaired) << repaired.Out << repaired.Err;
        EXPECT_EQ(Tool("check", table).ExitCode, c.repaired == 2 ? 0 : 1);
        if (c.repaired == 2) {
            EXPECT_EQ(ReadFile(table), table0);
        } else {
            EXPECT_NE(repaired.Out.find("restore its latest backup"), std::string::npos) << repaired.Out;
        }
    }
    EXPECT_EQ(Tool("check", table, "--fix").ExitCode, 2) << "a usage error";
}

// Backups are patients' data as the register is: the folders made for them
// are the owner's only (0700), or the group's too (0770) where the folder
// they are made in lets its group write, and so are the copies (0600,
// 0660), whatever the umask; a restore gives the register's folder's rule.
// A temporary left by an interrupted copy does not pass its permissions on.
struct TPrivacyCase {
    // Names the case twice, as the suffix of the test's name and in failure messages through
    // PrintTo.
    const char* name;
    mode_t registerFolder;
    // The umask in force while the tool runs; the expected modes below must come out in spite of
    // it.
    mode_t umask;
    mode_t folders, files;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// TPrivacyCase.
void PrintTo(const TPrivacyCase& c, std::ostream* os) { *os << c.name; }

class DbftoolBackupPrivacy : public DbftoolBackup, public ::testing::WithParamInterface<TPrivacyCase> {};

TEST_P(DbftoolBackupPrivacy, FoldersAndCopiesFollowTheRegistersFolder) {
    const TPrivacyCase& c = GetParam();
    // Masking with 0777 drops the file type and the set-group-ID bit, so a folder of 02770 reads
    // as 0770. The check inside is an EXPECT because ASSERT cannot be used in a function that
    // returns a value.
    auto mode = [](const std::string& path) {
        struct stat st;
        EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
        return st.st_mode & 0777;
    };
    ASSERT_EQ(::chmod(Path("reg").c_str(), c.registerFolder), 0);
    // A copy interrupted earlier left its temporary, readable by all.
    ASSERT_EQ(::mkdir(Path("reg/sauvegardes").c_str(), 0700), 0);
    // mkdir's mode is cut by the umask of the test process, chmod's is not, hence the second call.
    ASSERT_EQ(::chmod(Path("reg/sauvegardes").c_str(), c.folders), 0);
    ASSERT_EQ(::mkdir(Path("reg/sauvegardes/stale").c_str(), c.folders), 0);
    ASSERT_EQ(::chmod(Path("reg/sauvegardes/stale").c_str(), c.folders), 0);
    tooltest::WriteFile(Path("reg/sauvegardes/stale/lipidia.dbf.tmp"), "half a copy");
    ASSERT_EQ(::chmod(Path("reg/sauvegardes/stale/lipidia.dbf.tmp").c_str(), 0644), 0);

    // Child processes inherit the umask. It is put back before the first assertion on the results,
    // since a failing ASSERT returns at once and would leave the changed umask to later tests.
    const mode_t saved = ::umask(c.umask);
    const std::string day = Path("reg/sauvegardes/2026-12-21");
    // Both levels are new: the copies' folder and the one above it.
    const std::string nested = Path("reg/copies/2026-12-21");
    const auto b = Tool("backup", table, day);
    const auto n = Tool("backup", table, nested);
    const auto s = Tool("backup", table, Path("reg/sauvegardes/stale"));
    const auto r = Tool("restore", day, table);
    ::umask(saved);
    ASSERT_EQ(b.ExitCode, 0) << b.Err;
    ASSERT_EQ(n.ExitCode, 0) << n.Err;
    ASSERT_EQ(s.ExitCode, 0) << s.Err;
    ASSERT_EQ(r.ExitCode, 0) << r.Err;

    for (const std::string& folder : {day, Path("reg/copies"), nested}) EXPECT_EQ(mode(folder), c.folders) << folder;
    // reg is in this list because the restore wrote its three files. The stale folder itself was
    // given its mode by the test, so only its files are checked.
    for (const std::string& folder : {day, nested, Path("reg/sauvegardes/stale"), Path("reg")})
        for (const char* f : {"lipidia.dbf", "lipidia.dbt", "lipidia.mdx"})
            EXPECT_EQ(mode(folder + "/" + f), c.files) << folder << "/" << f;
    EXPECT_EQ(ReadFile(Path("reg/sauvegardes/stale/lipidia.dbf")), ReadFile(table));
}

// The group's write bit decides: 0755 lets the group read but not write, so its copies are 0600
// even under umask 0, while 02770 gives 0660 even under umask 077, which would strip the group's
// bits.
INSTANTIATE_TEST_SUITE_P(
    Folders, DbftoolBackupPrivacy,
    ::testing::Values(TPrivacyCase{"PrivateFolder", 0700, 022, 0700, 0600},
                      TPrivacyCase{"PrivateFolderOpenUmask", 0755, 0, 0700, 0600},
                      TPrivacyCase{"GroupFolder", 02770, 022, 0770, 0660},
                      TPrivacyCase{"GroupFolderStrictUmask", 02770, 077, 0770, 0660}),
    [](const ::testing::TestParamInfo<TPrivacyCase>& info) { return std::string(info.param.name); });

}  // namespace
