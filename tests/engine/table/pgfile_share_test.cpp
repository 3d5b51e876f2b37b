// TPagedFile between two opens and between two programs: page locks with
// and without waiting, locks dying with their process, the record count of
// a shared file, the switch to exclusive access.
#include "engine/table/dbf_pgfile.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>

#include "engine/table/dbf_common.h"
#include "platform/fault_file.h"
#include "tests/engine/table/helpers/test_files.h"

using namespace dbf;
using testing_files::Child;
using testing_files::TempDir;

namespace {

// Each test starts with a fresh table file in a directory of its own. Open gives an independent
// TPagedFile on that path, so two calls stand for two users of one table, in this process or in a
// Child. RangeFree looks at the locks from outside, through a plain platform open.
class SharedFileTest : public ::testing::Test {
protected:
    void SetUp() override {
        path_ = dir_.File("t.dbf");
        testing_files::WriteFile(path_, std::string(32, 'H') + std::string(300, 'r'));  // 3 records
    }
    // A fresh open of the table: 32-byte header, 100-byte records.
    std::unique_ptr<TPagedFile> Open(TPagedFileMode mode) const {
        auto f = std::make_unique<TPagedFile>();
        f->SetFileName(path_);
        f->SetMode(mode);
        f->OpenStorage();
        f->SetHeaderSize(32);
        f->SetRecordSize(100);
        return f;
    }
    // True when a raw open can take the byte range (nobody else holds it).
    bool RangeFree(int64_t offset, int64_t length) const {
        auto raw = platform::PosixFileSystem().Open(path_, platform::faRead, platform::fsDenyNone, false);
        return raw->LockRange(offset, length) == platform::lrLocked;
    }
    TempDir dir_;
    std::string path_;
};

TEST_F(SharedFileTest, PageLocksBetweenTwoOpens) {
    auto a = Open(pmSharedOpen);
    auto b = Open(pmSharedOpen);
    // Page 5 lies past the three records: a number can be locked before its record exists. Both
    // opens are in one process and the second is still refused, so the lock belongs to the open
    // and not to the process.
    EXPECT_TRUE(a->LockPage(5, false));
    EXPECT_FALSE(b->LockPage(5, false));
    EXPECT_TRUE(b->LockPage(6, false));
    // The lock is the byte 0xEFFFFFFE - n, never the record's bytes.
    EXPECT_FALSE(RangeFree(0xEFFFFFFELL - 5, 1));
    EXPECT_TRUE(RangeFree(a->PageOffset(5), 100));
    a->UnlockPage(5);
    EXPECT_TRUE(b->LockPage(5, false));
    EXPECT_FALSE(a->LockPage(5, false));  // now held by the other open
}

TEST_F(SharedFileTest, WithoutVirtualLockingThePagesOwnBytesAreLocked) {
    auto a = Open(pmSharedOpen);
    a->SetVirtualLocking(false);
    EXPECT_TRUE(a->LockPage(3, false));
    // Byte 99 is the last of page 3 and the next check takes the first byte of page 4, so the lock
    // is shown to end with its page; the virtual byte stays free.
    EXPECT_FALSE(RangeFree(a->PageOffset(3) + 99, 1));
    EXPECT_TRUE(RangeFree(a->PageOffset(4), 1));
    EXPECT_TRUE(RangeFree(0xEFFFFFFELL - 3, 1));
    a->UnlockPage(3);
    EXPECT_TRUE(RangeFree(a->PageOffset(3), 100));
}

TEST_F(SharedFileTest, PageLocksActOnlyInSharedModes) {
    auto reader = Open(pmReadOnly);  // counts as shared, locks for real
    EXPECT_TRUE(reader->LockPage(2, false));
    EXPECT_FALSE(RangeFree(0xEFFFFFFELL - 2, 1));
    // The reader still holds the byte of page 2. Unless it is closed here, the last check would
    // find that byte taken whatever the exclusive open did.
    reader.reset();
    auto excl = Open(pmExclusiveOpen);
    EXPECT_TRUE(excl->LockPage(2, false));
    EXPECT_TRUE(RangeFree(0xEFFFFFFELL - 2, 1));  // nothing was locked
}

TEST_F(SharedFileTest, AnotherProgramsLockRefusesAtOnceAndWaitingTakesItAfterRelease) {
    // The child says 'l' once it holds page 5 and 'u' once it has let go. Its last Receive keeps
    // it running until 'q', so the lock is given up by UnlockPage and not by the process ending.
    Child child([&](const Child::Channel& ch) {
        auto f = Open(pmSharedOpen);
        if (!f->LockPage(5, false)) return 1;
        ch.Send('l');
        platform::Sleep(150);
        f->UnlockPage(5);
        ch.Send('u');
        ch.Receive();
        return 0;
    });
    auto f = Open(pmSharedOpen);
    ASSERT_EQ(child.Receive(), 'l');
    // The child sleeps 150 ms from about this moment. The refusal must come within 100 ms and the
    // waiting call must not end before 100; the other 50 ms allow for the delay between the
    // child's message and this clock.
    auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(f->LockPage(5, false));
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(100));
    EXPECT_TRUE(f->LockPage(5, true));
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(100));
    EXPECT_EQ(child.Receive(), 'u');
    child.Send('q');
    EXPECT_EQ(child.Wait(), 0);
}

TEST_F(SharedFileTest, WaitingLockEndsOnAFailureOtherThanAnotherLock) {
    platform::TFaultFileSystem faults;
    platform::TScopedFileSystem scope(faults);
    auto f = Open(pmSharedOpen);
    // The failure here is not another user's lock, so a waiting call must give up: there is no
    // release to wait for.
    faults.FailLock(1);
    EXPECT_FALSE(f->LockPage(1, true));
    faults.BusyLock(1);  // one busy answer, then the lock is free
    EXPECT_TRUE(f->LockPage(1, true));
}

TEST_F(SharedFileTest, LocksDieWithTheirProcess) {
    Child child([&](const Child::Channel& ch) {
        auto f = Open(pmSharedOpen);
        f->LockPage(7, false);
        ch.Send('l');
        ch.Receive();
        return 0;
    });
    auto f = Open(pmSharedOpen);
    ASSERT_EQ(child.Receive(), 'l');
    EXPECT_FALSE(f->LockPage(7, false));
    // Killed while it waits in Receive, the child runs neither UnlockPage nor a destructor. Wait
    // comes before the new attempt, since the system frees the locks only as the process ends.
    child.Kill();
    child.Wait();
    EXPECT_TRUE(f->LockPage(7, false));
}

TEST_F(SharedFileTest, AppendersGetDifferentRecordNumbers) {
    auto f = Open(pmSharedOpen);
    // Locking page 4 does not lengthen the file, so the child also counts 3 records and tries 4
    // first. Refused there, it goes on to 5 and hands that number back as its exit code.
    int32_t mine = f->RecordCount() + 1;
    ASSERT_TRUE(f->LockPage(mine, false));
    Child child([&](const Child::Channel&) {
        auto g = Open(pmSharedOpen);
        int32_t n = g->RecordCount() + 1;
        while (!g->LockPage(n, false)) ++n;
        return n;
    });
    EXPECT_EQ(child.Wait(), mine + 1);
}

TEST_F(SharedFileTest, RecordCountSeesAnotherProgramsAppendsInSharedModes) {
    for (TPagedFileMode mode : {pmSharedOpen, pmReadOnly}) {
        SetUp();
        auto f = Open(mode);
        EXPECT_EQ(f->RecordCount(), 3);
        EXPECT_TRUE(f->RecordExists(3));
        EXPECT_FALSE(f->RecordExists(4));
        Child child([&](const Child::Channel&) {
            auto g = Open(pmSharedOpen);
            std::string rec(100, 'n');
            for (int i = 4; i <= 6; ++i) g->WriteRecord(i, rec.data());
            return g->WriteError() ? 1 : 0;
        });
        ASSERT_EQ(child.Wait(), 0);
        // Asked before RecordCount, which could bring the count up to date by itself and hide a
        // stale answer here.
        EXPECT_TRUE(f->RecordExists(6));  // above the known count: asked again
        EXPECT_EQ(f->RecordCount(), 6);
    }
}

TEST_F(SharedFileTest, SwitchToExclusiveFailsSilentlyWhileAnotherProgramHasTheFileOpen) {
    Child child([&](const Child::Channel& ch) {
        auto g = Open(pmSharedOpen);
        ch.Send('o');
        ch.Receive();
        return 0;
    });
    ASSERT_EQ(child.Receive(), 'o');
    auto f = Open(pmSharedOpen);
    // No exception tells of the failure: a caller has to look at IsShared or Mode afterwards. The
    // file stays open and usable in its old mode.
    EXPECT_NO_THROW(f->SwitchToExclusive());
    EXPECT_TRUE(f->Active());
    EXPECT_TRUE(f->IsShared());
    EXPECT_EQ(f->Mode(), pmSharedOpen);
    EXPECT_EQ(f->ReturnMode(), pmNone);
    EXPECT_EQ(f->RecordCount(), 3);
    child.Send('q');
    child.Wait();
    // A second open in this same program blocks the switch as well.
    auto other = Open(pmSharedOpen);
    f->SwitchToExclusive();
    EXPECT_TRUE(f->IsShared());
}

TEST_F(SharedFileTest, SwitchAndReturn) {
    struct {
        TPagedFileMode Start, Return;
    } cases[] = {{pmSharedOpen, pmSharedOpen}, {pmSharedCreate, pmSharedOpen}, {pmReadOnly, pmReadOnly}};
    for (const auto& c : cases) {
        SCOPED_TRACE(int(c.Start));
        SetUp();
        auto f = Open(c.Start);
        std::string rec(100, 's');
        f->WriteRecord(1, rec.data());
        f->ClearWriteError();
        auto reader = Open(pmReadOnly);  // a reader does not stop the switch
        f->SwitchToExclusive();
        EXPECT_EQ(f->Mode(), pmExclusiveOpen);
        EXPECT_FALSE(f->IsShared());
        EXPECT_EQ(f->ReturnMode(), c.Return);
        EXPECT_NO_THROW(f->RequireExclusive());
        // While switched, a writing open of another program is refused.
        Child child([&](const Child::Channel&) {
            try {
                Open(pmSharedOpen);
                return 1;
            } catch (const platform::EFOpenError&) {
                return 0;
            }
        });
        EXPECT_EQ(child.Wait(), 0);
        f->ReturnFromExclusive();
        EXPECT_EQ(f->Mode(), c.Return);
        EXPECT_TRUE(f->IsShared());
        EXPECT_EQ(f->ReturnMode(), pmNone);
        // Creating emptied the file and one record was written, hence 1; in the other modes the
        // three records of SetUp are still there.
        EXPECT_EQ(f->RecordCount(), c.Start == pmSharedCreate ? 1 : 3);  // not cut again
        f->CloseStorage();
        EXPECT_EQ(f->Mode(), c.Return);
    }
}

TEST_F(SharedFileTest, HeaderChangesOfASharedFileAreSeenAtOnce) {
    auto a = Open(pmSharedOpen);
    auto b = Open(pmSharedOpen);
    // b has a header buffer of its own and sees the change only through ReadHeader. a is neither
    // flushed nor closed in between, so WriteHeader alone has to reach the file.
    std::memcpy(a->Header(), "NEW!", 4);
    a->WriteHeader();
    b->ReadHeader();
    EXPECT_EQ(std::string(reinterpret_cast<char*>(b->Header()), 4), "NEW!");
}

}  // namespace
