// Backups and restores cut at every step: real dbftool runs killed at
// their n-th folder change of each kind (a folder made, a file renamed or
// deleted) by strace's fault injection, for every n until the run
// completes. After
// each cut, what the next open of the register shows is the old set or
// the new one, whole (its dump, every memo with it, and check passing),
// and a backup folder is a whole set (its manifest verifies) or visibly
// unfinished.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "tests/tools/tool_test_util.h"

namespace {

using tooltest::Quote;
using tooltest::ReadFile;

// The calls that change folders, each cut at every one of its calls in turn.
const char* const kCalls[] = {"mkdir", "mkdirat", "rename", "renameat", "renameat2", "unlink", "unlinkat", "rmdir"};

class SwitchCrash : public tooltest::TempDirTest {
protected:
    void SetUp() override {
        TempDirTest::SetUp();
        if (std::system("command -v strace >/dev/null 2>&1") != 0) GTEST_SKIP() << "strace is not installed";
        ASSERT_EQ(Tool("demo", Path("reg")).ExitCode, 0);
    }
    std::string Table(const std::string& folder = "reg") const { return Path(folder + "/lipidia.dbf"); }
    std::string Dump(const std::string& table) const { return Tool("dump", table).Out; }
    // Changes that move memos and add records: the register after the
    // backup differs from it in every file.
    void Change(const std::string& table) {
        for (int i = 1; i <= 6; ++i)
            ASSERT_EQ(Tool("set", table, std::to_string(i), "MEMOLDL=note " + std::to_string(i) +
                                                                  ", rewritten after the backup").ExitCode,
                      0);
        ASSERT_EQ(Tool("append", table, "NOM=LATER", "MEMOLDL=a later patient").ExitCode, 0);
    }
    // Runs dbftool killed at its n-th call of one kind; true when it was.
    bool CutAt(const std::string& call, int n, const std::string& args) const {
        const auto r = Sh("ASAN_OPTIONS=detect_leaks=0 strace -f -o /dev/null -e trace=" + call + " -e inject=" +
                          call + ":signal=SIGKILL:when=" + std::to_string(n) + " " + Quote(LIPIDIA_DBFTOOL) + " " +
                          args);
        return r.ExitCode != 0;
    }
    void CopyFolder(const std::string& from, const std::string& to) const {
        ASSERT_EQ(Sh("rm -rf " + Quote(to) + " && cp -a " + Quote(from) + " " + Quote(to)).ExitCode, 0);
    }
};

TEST_F(SwitchCrash, RestoreShowsTheOldSetOrTheNewOne) {
    // The backup is newer than the register it goes back into: a memo file
    // left from the register beside the backup's table lacks its memos.
    const std::string before = Dump(Table());
    CopyFolder(Path("reg"), Path("template"));
    Change(Table());
    ASSERT_EQ(Tool("backup", Table(), Path("bk")).ExitCode, 0);
    const std::string restored = Dump(Table("bk"));
    ASSERT_NE(before, restored);
    int cuts = 0, old = 0, fresh = 0, mixed = 0;
    for (const char* call : kCalls)
    for (int n = 1; n < 200; ++n) {
        SCOPED_TRACE(std::string(call) + " " + std::to_string(n));
        CopyFolder(Path("template"), Path("reg"));
        if (!CutAt(call, n, "restore " + Quote(Path("bk")) + " " + Quote(Table()))) break;
        ++cuts;
        const std::string now = Dump(Table());
        EXPECT_TRUE(now == before || now == restored) << now.substr(0, 300);
        (now == before ? old : now == restored ? fresh : mixed)++;
        // What the next start finds: sound, or at most a stray staging
        // that the repair removes.
        const auto check = Tool("check", Table(), "--repair");
        EXPECT_NE(check.ExitCode, 1) << check.Out;
        EXPECT_EQ(Dump(Table()), now);
        EXPECT_EQ(Tool("check", Table()).ExitCode, 0);
    }
    std::printf("restore: %d cuts, %d left the old set, %d the restored one, %d a mix\n", cuts, old, fresh, mixed);
    EXPECT_GT(old, 0);
    EXPECT_GT(fresh, 0);
    // The run that was not cut: the restored set, the old one kept aside.
    EXPECT_EQ(Dump(Table()), restored);
}

TEST_F(SwitchCrash, BackupLeavesAWholeSetOrAVisiblyUnfinishedOne) {
    ASSERT_EQ(Tool("backup", Table(), Path("bk")).ExitCode, 0);
    const std::string first = Dump(Table("bk"));
    Change(Table());
    const std::string second = Dump(Table());
    CopyFolder(Path("bk"), Path("bk-template"));
    int cuts = 0;
    for (const char* call : kCalls)
    for (int n = 1; n < 200; ++n) {
        SCOPED_TRACE(std::string(call) + " " + std::to_string(n));
        CopyFolder(Path("bk-template"), Path("bk"));
        ASSERT_EQ(Sh("rm -rf " + Quote(Path("bk.partial")) + " " + Quote(Path("bk.previous"))).ExitCode, 0);
        if (!CutAt(call, n, "backup " + Quote(Table()) + " " + Quote(Path("bk")))) break;
        ++cuts;
        // Whichever of the folders holds a manifest holds a whole set.
        bool whole = false;
        for (const char* folder : {"bk", "bk.previous", "bk.partial"}) {
            if (ReadFile(Path(std::string(folder) + "/SHA256SUMS")).empty()) continue;
            EXPECT_EQ(Sh("cd " + Quote(Path(folder)) + " && sha256sum --quiet -c SHA256SUMS").ExitCode, 0) << folder;
            const std::string set = Dump(Table(folder));
            EXPECT_TRUE(set == first || set == second) << folder;
            whole = true;
        }
        EXPECT_TRUE(whole);
        // The destination, when there, is always whole.
        if (!ReadFile(Table("bk")).empty()) {
            EXPECT_FALSE(ReadFile(Path("bk/SHA256SUMS")).empty());
        }
    }
    std::printf("backup: %d cuts, every one left a whole set\n", cuts);
    EXPECT_GT(cuts, 0);
    EXPECT_EQ(Dump(Table("bk")), second);
}

}  // namespace
