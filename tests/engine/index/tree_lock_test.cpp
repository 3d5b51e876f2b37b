// The tree lock of a shared index file: readers walking share it, a change
// excludes them, another program's long lock gives a refusal within the
// lock wait limit, and a ranged reader reads no page outside it.
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/wait.h>

#include <chrono>

#include "engine/table/dbf_str.h"
#include "platform/file.h"
#include "tests/engine/index/cursor_fixture.h"
#include "tests/engine/table/helpers/watched_files.h"

using namespace idxtest;
using Clock = std::chrono::steady_clock;

namespace {

// Counts the reads of .mdx files made while their open does not hold the
// tree lock.
class TTreeLockWatch : public testing_files::TWrappingFileSystem {
public:
    TTreeLockWatch() : TWrappingFileSystem(".mdx") {}
    // Public so that a test can set it back to 0 once its index is open, which leaves the reads
    // made while opening out of the count.
    int ReadsOutside = 0;

protected:
    std::unique_ptr<platform::TFile> Wrap(std::unique_ptr<platform::TFile> inner) override {
        return std::make_unique<TFile>(*this, std::move(inner));
    }

private:
    class TFile : public testing_files::TForwardingFile {
    public:
        TFile(TTreeLockWatch& fs, std::unique_ptr<platform::TFile> inner) : TForwardingFile(std::move(inner)), fs_(fs) {}
        int64_t ReadAt(void* b, int64_t n, int64_t at) override {
            // The read is counted but still carried out, so a stray read shows in the total and
            // not as a broken walk.
            if (!held_) ++fs_.ReadsOutside;
            return inner_->ReadAt(b, n, at);
        }
        platform::TLockResult LockRange(int64_t at, int64_t n) override { return Note(at, inner_->LockRange(at, n)); }
        platform::TLockResult LockRangeShared(int64_t at, int64_t n) override {
            return Note(at, inner_->LockRangeShared(at, n));
        }
        bool UnlockRange(int64_t at, int64_t n) override {
            // The flag drops before the unlock is passed on and whatever its answer, so a read
            // made after this point counts as outside. Unlocks at other offsets leave it alone.
            if (at == dbf::kIndexWriteLockOffset) held_ = false;
            return inner_->UnlockRange(at, n);
        }

    private:
        platform::TLockResult Note(int64_t at, platform::TLockResult r) {
            // Shared and exclusive locks both come through here. A refused lock, or one at another
            // offset, leaves the flag as it was.
            if (at == dbf::kIndexWriteLockOffset && r == platform::lrLocked) held_ = true;
            return r;
        }
        TTreeLockWatch& fs_;
        // A flag and not a depth: one unlock at the tree lock offset clears it, however many locks
        // came before.
        bool held_ = false;
    };
};

class TreeLockTest : public ::testing::Test {
protected:
    void SetUp() override {
        auto t = CreateTable(path_, NameValueFields());
        // Keys N1000 to N1059, one per record, which is where the 60 of the walks comes from.
        for (int i = 0; i < 60; ++i) Append(*t, "N" + std::to_string(1000 + i), i);
        dbf::OpenIndex(*t, "NOMINDEX", "NOM", {dbf::ixExpression}, true);
        t->CloseTable();
    }
    // Another program holding the tree lock (shared or not) until told.
    pid_t HoldTreeLock(bool shared, int pipeFd[2]) const {
        // Returns the holder's process id once the lock is in place, or -1 when the pipe fails or
        // the lock is refused. On success the caller owns both pipe ends and the child, and hands
        // them to Reap.
        if (pipe(pipeFd) != 0) return -1;
        const pid_t pid = fork();
        if (pid == 0) {
            auto f = platform::PosixFileSystem().Open(mdx_, platform::faReadWrite, platform::fsDenyNone, false);
            const auto r = shared ? f->LockRangeShared(dbf::kIndexWriteLockOffset, 1)
                                  : f->LockRange(dbf::kIndexWriteLockOffset, 1);
            // One byte tells the parent the outcome. The parent blocks on it, so no test starts
            // before the lock is really held.
            char c = r == platform::lrLocked ? 'l' : 'x';
            (void)!write(pipeFd[1], &c, 1);
            // Must stay longer than the 1200 ms bound of the tests: a walk that waited for the
            // holder would take about 1500 ms and fail the time check.
            platform::Sleep(1500);
            // Leaves without running the destructors of the objects copied by the fork, among them
            // dir_, which belongs to the parent.
            _exit(0);
        }
        char c = 0;
        (void)!read(pipeFd[0], &c, 1);
        return c == 'l' ? pid : -1;
    }
    static void Reap(pid_t pid, int pipeFd[2]) {
        int status = 0;
        // Blocks until the holder has slept out its time and ended, so its lock is gone when Reap
        // returns.
        waitpid(pid, &status, 0);
        close(pipeFd[0]);
        close(pipeFd[1]);
    }
    // Declared before the two paths, because their initialisers call it.
    TempDir dir_;
    std::string path_ = dir_.File("t.dbf");
    std::string mdx_ = dir_.File("t.mdx");
};

TEST_F(TreeLockTest, ReadersWalkWhileAnotherReaderHoldsTheLock) {
    int fds[2];
    const pid_t reader = HoldTreeLock(true, fds);
    ASSERT_GT(reader, 0);
    auto t = OpenTable(path_, dbf::pmReadOnly);
    dbf::TIndexFile* f = Select(*t, "NOMINDEX");
    const auto start = Clock::now();
    EXPECT_EQ(Walk(*f).size(), 60u);
    // Tells sharing from waiting: the holder keeps its lock for 1500 ms, so a walk done in under
    // 1200 ms did not wait for it.
    EXPECT_LT(Clock::now() - start, std::chrono::milliseconds(1200));
    Reap(reader, fds);
}

TEST_F(TreeLockTest, AChangeInProgressKeepsReadersOutWithinTheLimit) {
    // Ends the wait for the lock long before the holder lets go, so the refusal and not the
    // release decides the outcome.
    platform::SetLockWaitLimit(200);
    int fds[2];
    const pid_t writer = HoldTreeLock(false, fds);
    ASSERT_GT(writer, 0);
    auto t = OpenTable(path_, dbf::pmReadOnly);
    dbf::TIndexFile* f = Select(*t, "NOMINDEX");
    dbf::TIndexCursor c(f);
    const auto start = Clock::now();
    try {
        // Opening the table, selecting the index and making the cursor stay outside the try block:
        // the refusal is expected from the first move.
        c.First();
        ADD_FAILURE() << "walked a tree another program is changing";
    } catch (const dbf::EDbfError& e) {
        // The message names the .mdx file, whose lock was refused, and not the table.
        EXPECT_EQ(std::string(e.what()), platform::Format(dbf::STRING_FILE_LOCKED, mdx_.c_str()));
    }
    EXPECT_LT(Clock::now() - start, std::chrono::milliseconds(1200));
    // The limit is not tied to the table or the cursor and would carry over into later tests.
    platform::SetLockWaitLimit(0);
    Reap(writer, fds);
    EXPECT_EQ(Walk(*f).size(), 60u);  // free again
}

TEST_F(TreeLockTest, ARangedWalkReadsNoPageOutsideTheLock) {
    TTreeLockWatch watch;
    // Has to be in place before the table opens, or the .mdx file would be opened without the
    // watch around it.
    platform::TScopedFileSystem scope(watch);
    auto t = OpenTable(path_, dbf::pmSharedOpen);
    dbf::TIndexFile* f = Select(*t, "NOMINDEX");
    watch.ReadsOutside = 0;
    // Both ends belong to the range: N1010 to N1019 makes 10 keys.
    f->SetKeyRange(CharKey(*f, "N1010").data(), CharKey(*f, "N1019").data());
    std::vector<int32_t> walk = Walk(*f);
    EXPECT_EQ(walk.size(), 10u);
    // N1015B sorts between N1015 and N1016, so it falls inside the range and the next walk finds
    // 11.
    Append(*t, "N1015B", 99);  // a change re-applies the range
    walk = Walk(*f);
    EXPECT_EQ(walk.size(), 11u);
    EXPECT_EQ(watch.ReadsOutside, 0);
}

}  // namespace

TEST(TreeLockHoldTest, AHeldWalkLetsAWaitingChangeIn) {
    // A walk holding the tree lock across its moves steps aside for a
    // change that waits, within its next kMovesPerHold moves.
    TempDir dir;
    const std::string path = dir.File("t.dbf");
    {
        auto t = CreateTable(path, NameValueFields());
        for (int i = 0; i < 3 * dbf::kMovesPerHold; ++i) Append(*t, "N" + std::to_string(10000 + i), i);
        dbf::OpenIndex(*t, "NOMINDEX", "NOM", {dbf::ixExpression}, true);
        t->CloseTable();
    }
    auto t = OpenTable(path, dbf::pmReadOnly);
    dbf::TIndexFile* f = Select(*t, "NOMINDEX");
    dbf::TIndexCursor c(f);
    // Taken before the first move and alive until the test ends, so the writer can get in only if
    // the walk itself gives way.
    dbf::TIndexFile::TReadHold hold(f);
    c.First();
    for (int i = 0; i < 10; ++i) ASSERT_TRUE(c.Next());
    int done[2];
    ASSERT_EQ(pipe(done), 0);
    const pid_t writer = fork();
    if (writer == 0) {
        auto w = OpenTable(path, dbf::pmSharedOpen);
        // Sorts before N10000, the lowest key of the walk, so it lands behind the cursor and takes
        // no record away from the count.
        Append(*w, "N00000", 0);
        w->CloseTable();
        (void)!write(done[1], "a", 1);
        _exit(0);
    }
    platform::Sleep(200);  // the change waits for the walk now
    struct pollfd p = {done[0], POLLIN, 0};
    // A timeout of 0 only looks: no byte yet means the append has not finished.
    EXPECT_EQ(poll(&p, 1, 0), 0) << "the change did not wait for the held walk";
    int walked = 10;
    while (c.Next()) ++walked;
    // The byte is sent after the append and the close, so a readable pipe means the whole change
    // went through.
    EXPECT_EQ(poll(&p, 1, 2000), 1) << "the change never got in";
    int status = 0;
    waitpid(writer, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    // The walk saw the tree whole before or after the change.
    EXPECT_GE(walked, 3 * dbf::kMovesPerHold);
    close(done[0]);
    close(done[1]);
}
