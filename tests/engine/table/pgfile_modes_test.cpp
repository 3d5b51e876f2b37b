// TPagedFile: the eight open modes, creation and the missing-file error,
// addressing and record counts, the header, the sticky write error.
#include "engine/table/dbf_pgfile.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <functional>
#include <memory>
#include <stdexcept>

#include "engine/table/dbf_common.h"
#include "engine/table/dbf_str.h"
#include "platform/fault_file.h"
#include "tests/engine/table/helpers/test_files.h"

using namespace dbf;
using testing_files::TempDir;

namespace {

// Different letters for header and records show which region a read or write touched. The 282
// bytes end in half a record, so counts must round down and a read of record 3 comes back short.
const std::string kContent = std::string(32, 'H') + std::string(250, 'r');  // header + 2.5 records

// Gives each test its own directory holding a fresh 282-byte file. Tests that need another layout
// or content overwrite the file or skip Setup.
class PagedFileTest : public ::testing::Test {
protected:
    void SetUp() override {
        path_ = dir_.File("t.dbf");
        testing_files::WriteFile(path_, kContent);
    }
    // A table-like paged file: 32-byte header, 100-byte records.
    void Setup(TPagedFile& f, TPagedFileMode mode) {
        // Name and mode come before the open, which acts on them. The sizes follow it, since
        // setting the header size loads the header from the open storage.
        f.SetFileName(path_);
        f.SetMode(mode);
        f.OpenStorage();
        f.SetHeaderSize(32);
        f.SetRecordSize(100);
    }
    TempDir dir_;
    std::string path_;
};

// Runs one sequence in each mode: open, count, write record 3, close. Access is judged by the
// results: the count tells whether the old content was cut, and the error flag and final size tell
// whether the write got through.
TEST_F(PagedFileTest, EveryModeOpensWithItsAccess) {
    struct {
        TPagedFileMode Mode;
        bool Shared, Cuts, Writes;
    } cases[] = {
        {pmNone, false, false, false},          {pmMemoryCreate, false, true, true},
        {pmMemoryOpen, false, false, true},     {pmExclusiveCreate, false, true, true},
        {pmExclusiveOpen, false, false, true},  {pmSharedCreate, true, true, true},
        {pmSharedOpen, true, false, true},      {pmReadOnly, true, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(int(c.Mode));
        // Restored each round, because create modes cut the file and writable modes lengthen it.
        testing_files::WriteFile(path_, kContent);
        platform::TMemoryStream stream;
        stream.WriteAt(kContent.data(), static_cast<int64_t>(kContent.size()), 0);
        TPagedFile f;
        // Given in each mode, though only the memory modes have their result measured on it; the
        // others are measured on the file.
        f.SetStream(&stream);
        Setup(f, c.Mode);
        EXPECT_TRUE(f.Active());
        EXPECT_EQ(f.IsShared(), c.Shared);
        EXPECT_EQ(f.IsCreateMode(), c.Cuts);
        EXPECT_EQ(f.RecordCount(), c.Cuts ? 0 : 2);
        std::string rec(100, 'w');
        f.WriteRecord(3, rec.data());
        EXPECT_EQ(f.WriteError(), !c.Writes);
        f.CloseStorage();
        EXPECT_FALSE(f.Active());
        EXPECT_EQ(f.Mode(), c.Mode);
        int64_t size = IsMemoryMode(c.Mode) ? stream.Size() : static_cast<int64_t>(testing_files::ReadFile(path_).size());
        // Record 3 ends at 32 + 3 x 100 = 332, whether the old content was cut or kept, because
        // the write starts beyond what is left of it or overlaps its tail. A refused write leaves
        // the 282 bytes as they were.
        int64_t expected = c.Writes ? 332 : (c.Cuts ? 0 : 282);
        EXPECT_EQ(size, expected);
    }
}

// A missing file is reported as a plain platform exception, not as an engine error, so the
// EDbfError handler stands first to tell them apart. The failed open must leave the object
// inactive and create nothing on disk.
TEST_F(PagedFileTest, MissingFileWithoutAutoCreateNamesThePath) {
    std::string missing = dir_.File("none.dbf");
    for (TPagedFileMode mode : {pmNone, pmExclusiveOpen, pmSharedOpen, pmReadOnly}) {
        TPagedFile f;
        f.SetFileName(missing);
        f.SetMode(mode);
        try {
            f.OpenStorage();
            FAIL() << "opened a missing file in mode " << int(mode);
        } catch (const EDbfError&) {
            FAIL() << "raised as an engine error";
        } catch (const platform::Exception& e) {
            EXPECT_STREQ(e.what(), ("Open: file not found: \"" + missing + "\".").c_str());
            EXPECT_STREQ(e.ClassName(), "Exception");
        }
        EXPECT_FALSE(f.Active());
        EXPECT_FALSE(platform::FileExists(missing));
    }
}

// While the file is open, Mode() reports the create mode that was really used; closing brings back
// the mode asked for. Read-only becomes shared create, since a file cannot be made without write
// access.
TEST_F(PagedFileTest, AutoCreateTurnsOpenModesIntoCreateModesUntilClosed) {
    struct {
        TPagedFileMode Asked, InForce;
    } cases[] = {
        {pmSharedOpen, pmSharedCreate}, {pmReadOnly, pmSharedCreate}, {pmExclusiveOpen, pmExclusiveCreate},
    };
    for (const auto& c : cases) {
        // One name per mode, so that each round starts with a missing file.
        std::string path = dir_.File("new" + std::to_string(int(c.Asked)) + ".dbf");
        TPagedFile f;
        f.SetFileName(path);
        f.SetMode(c.Asked);
        f.SetAutoCreate(true);
        f.OpenStorage();
        EXPECT_EQ(f.Mode(), c.InForce);
        EXPECT_TRUE(platform::FileExists(path));
        EXPECT_EQ(f.StorageSize(), 0);
        f.CloseStorage();
        EXPECT_EQ(f.Mode(), c.Asked);
    }
    // pmNone has no create counterpart, so a missing file stays an error even with auto-create on.
    TPagedFile none;
    none.SetFileName(dir_.File("none.dbf"));
    none.SetMode(pmNone);
    none.SetAutoCreate(true);
    EXPECT_THROW(none.OpenStorage(), platform::Exception);
}

TEST_F(PagedFileTest, ARefusedCreateKeepsTheModeAskedFor) {
    // The system refuses the create of a missing file; meanwhile another
    // program makes the file. The next open must find it, not cut it.
    for (TPagedFileMode mode : {pmSharedOpen, pmReadOnly, pmExclusiveOpen}) {
        SCOPED_TRACE(int(mode));
        std::string path = dir_.File("late" + std::to_string(int(mode)) + ".dbf");
        TPagedFile f;
        f.SetFileName(path);
        f.SetMode(mode);
        f.SetAutoCreate(true);
        {
            // The faults hold only inside this block; the second open below goes through the
            // normal file system.
            platform::TFaultFileSystem faults;
            platform::TScopedFileSystem scope(faults);
            faults.RefuseOpens(true);
            EXPECT_THROW(f.OpenStorage(), platform::EFOpenError);
        }
        EXPECT_FALSE(f.Active());
        // If the create mode stayed in force after the failure, the next open would cut the other
        // program's 282 bytes to 0.
        EXPECT_EQ(f.Mode(), mode);
        testing_files::WriteFile(path, kContent);
        f.OpenStorage();
        EXPECT_EQ(f.Mode(), mode);
        EXPECT_EQ(f.StorageSize(), static_cast<int64_t>(kContent.size()));
        f.CloseStorage();
        EXPECT_EQ(testing_files::ReadFile(path), kContent);
    }
}

// Page 0 is the start of the file in both layouts. With pages after the header, page n starts at
// header offset + header size + (n - 1) x page size; otherwise it starts at n x page size.
TEST_F(PagedFileTest, PageOffsetsAndCounts) {
    TPagedFile f;
    Setup(f, pmExclusiveOpen);
    EXPECT_EQ(f.RecordCount(), 2);  // 32 + 2.5 x 100 bytes
    struct {
        int32_t Page;
        int64_t After, NotAfter;
    } cases[] = {{0, 0, 0}, {1, 32, 100}, {2, 132, 200}, {INT32_MAX, 32 + int64_t{INT32_MAX - 1} * 100, int64_t{INT32_MAX} * 100}};
    for (const auto& c : cases) EXPECT_EQ(f.PageOffset(c.Page), c.After) << c.Page;
    f.SetHeaderOffset(4);
    EXPECT_EQ(f.PageOffset(1), 36);
    EXPECT_EQ(f.RecordCount(), 2);  // (282 - 36) / 100
    f.SetHeaderOffset(0);
    f.SetPagesAfterHeader(false);
    for (const auto& c : cases) EXPECT_EQ(f.PageOffset(c.Page), c.NotAfter) << c.Page;
    EXPECT_EQ(f.RecordCount(), 2);  // 282 / 100
    // An index file: 1024-byte records addressed in 512-byte pages.
    f.SetRecordSize(1024);
    f.SetPageSize(512);
    EXPECT_EQ(f.PagesPerRecord(), 2);
    EXPECT_EQ(f.PageOffset(3), 1536);
    // A page size of zero must give counts of 0, not a division by zero.
    f.SetPageSize(0);
    EXPECT_EQ(f.RecordCount(), 0);
    EXPECT_EQ(f.PagesPerRecord(), 0);
}

// Setting the count resizes the storage: 5 records give 32 + 500 = 532 bytes. A negative count is
// taken as 0, so the header's 32 bytes survive. RecordExists accepts 0 as well as 1 up to the
// count.
TEST_F(PagedFileTest, SetRecordCountAndRecordExists) {
    TPagedFile f;
    Setup(f, pmExclusiveOpen);
    f.SetRecordCount(5);
    EXPECT_EQ(f.StorageSize(), 532);
    EXPECT_EQ(f.RecordCount(), 5);
    EXPECT_TRUE(f.RecordExists(0));
    EXPECT_TRUE(f.RecordExists(5));
    EXPECT_FALSE(f.RecordExists(6));
    EXPECT_FALSE(f.RecordExists(-1));
    f.SetRecordCount(1);
    EXPECT_EQ(f.StorageSize(), 132);
    EXPECT_FALSE(f.RecordExists(2));
    f.SetRecordCount(-3);
    EXPECT_EQ(f.StorageSize(), 32);
}

TEST_F(PagedFileTest, ReadsAndWritesOfRecordsAndBytes) {
    TPagedFile f;
    Setup(f, pmExclusiveOpen);
    char buf[100];
    EXPECT_EQ(f.ReadRecord(2, buf), 100);
    // Record 3 starts at 232 and the file ends at 282. A short read returns the bytes it got
    // instead of raising an error.
    EXPECT_EQ(f.ReadRecord(3, buf), 50);  // the half record at the end
    EXPECT_EQ(f.ReadRecord(4, buf), 0);
    EXPECT_EQ(f.ReadRecord(-1, buf), 0);
    std::string rec(100, 'n');
    f.WriteRecord(6, rec.data());  // beyond the end: the file grows
    EXPECT_EQ(f.RecordCount(), 6);
    EXPECT_EQ(f.CachedSize(), 632);
    // Bytes are read and written at a position that each call moves on: reading byte 0 leaves it
    // at 1, where the 'x' lands. At the end of the file ReadByte gives -1, which no byte value can
    // be.
    f.SetPosition(0);
    EXPECT_EQ(f.ReadByte(), 'H');
    f.WriteByte('x');  // at position 1
    f.SetPosition(632);
    EXPECT_EQ(f.ReadByte(), -1);
    f.CloseStorage();
    std::string bytes = testing_files::ReadFile(path_);
    EXPECT_EQ(bytes.substr(0, 2), "Hx");
    EXPECT_EQ(bytes.substr(532), rec);
}

// Follows the header buffer between memory and disk. Exclusive access delays the write until
// close, or until the header size changes; shared access writes at once.
TEST_F(PagedFileTest, HeaderIsReadZeroFilledAndFlushedByMode) {
    testing_files::WriteFile(path_, "0123456789");
    TPagedFile f;
    f.SetFileName(path_);
    f.SetMode(pmExclusiveOpen);
    f.OpenStorage();
    f.SetHeaderSize(16);
    // The length is passed explicitly because the text holds zero bytes, at which a plain C string
    // would end. The file has 10 bytes, so the last 6 of the 16 are filled with zeros.
    EXPECT_EQ(std::string(reinterpret_cast<char*>(f.Header()), 16), std::string("0123456789\0\0\0\0\0\0", 16));
    std::memcpy(f.Header(), "ABCD", 4);
    f.WriteHeader();  // exclusive: written at close
    EXPECT_TRUE(f.HeaderModified());
    EXPECT_EQ(testing_files::ReadFile(path_), "0123456789");
    f.CloseStorage();
    // The whole 16-byte header is written, so the file grows from 10 bytes to 16.
    EXPECT_EQ(testing_files::ReadFile(path_), std::string("ABCD456789\0\0\0\0\0\0", 16));

    f.SetMode(pmSharedOpen);
    f.OpenStorage();
    // The header size of 16 is kept over the close, so the buffer is usable without setting it
    // again.
    std::memcpy(f.Header(), "wxyz", 4);
    f.WriteHeader();  // shared: at once, for the other programs
    EXPECT_FALSE(f.HeaderModified());
    EXPECT_EQ(testing_files::ReadFile(path_).substr(0, 4), "wxyz");
    f.CloseStorage();

    // A modified header is written before the header size changes.
    f.SetMode(pmExclusiveOpen);
    f.OpenStorage();
    f.Header()[0] = 'Q';
    f.WriteHeader();
    // The order matters: the pending 'Q' goes to disk first, then the 8-byte header is read again.
    // Reading first would bring back the old 'w' and lose the change.
    f.SetHeaderSize(8);
    EXPECT_EQ(testing_files::ReadFile(path_).substr(0, 4), "Qxyz");
    EXPECT_EQ(std::string(reinterpret_cast<char*>(f.Header()), 8), "Qxyz4567");
}

// Each row leaves exclusive access in its own way, with a changed header still held in memory. The
// file is compared before and after Leave, so the write can only come from the way out itself.
TEST_F(PagedFileTest, APendingHeaderReachesTheFileOnEveryWayOut) {
    platform::TFaultFileSystem faults;
    platform::TScopedFileSystem scope(faults);
    using Out = std::function<void(std::unique_ptr<TPagedFile>&)>;
    struct {
        const char* Name;
        bool Switched;  // opened shared, then switched to exclusive access
        Out Leave;
    } cases[] = {
        {"close", false, [](auto& f) { f->CloseStorage(); }},
        {"destroyed while an exception unwinds", false,
         [](auto& f) {
             try {
                 // Taking ownership here makes the destructor run during unwinding. It leaves f
                 // null, which is why the last check tests f before asking for its error flag.
                 auto owner = std::move(f);
                 throw std::runtime_error("unwind");
             } catch (const std::runtime_error&) {
             }
         }},
        {"return to shared", true, [](auto& f) { f->ReturnFromExclusive(); }},
        {"return to shared refused by the system", true,
         [&faults](auto& f) {
             // The return has to reopen the file in shared mode, and that open is refused. The
             // header must therefore be written before the exclusive access is given up;
             // afterwards the object is closed.
             faults.RefuseOpens(true);
             EXPECT_THROW(f->ReturnFromExclusive(), platform::EFOpenError);
             faults.RefuseOpens(false);
             EXPECT_FALSE(f->Active());
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        testing_files::WriteFile(path_, "0123456789abcdef");
        auto f = std::make_unique<TPagedFile>();
        f->SetFileName(path_);
        f->SetMode(c.Switched ? pmSharedOpen : pmExclusiveOpen);
        f->OpenStorage();
        f->SetHeaderSize(16);
        if (c.Switched) {
            f->SwitchToExclusive();
            // The mode to go back to is remembered while access is exclusive.
            ASSERT_EQ(f->ReturnMode(), pmSharedOpen);
        }
        std::memcpy(f->Header(), "ABCD", 4);
        f->WriteHeader();
        ASSERT_EQ(testing_files::ReadFile(path_), "0123456789abcdef");  // held while exclusive
        c.Leave(f);
        EXPECT_EQ(testing_files::ReadFile(path_), "ABCD456789abcdef");
        EXPECT_FALSE(f && f->WriteError());
    }
}

// A failed write sets a flag that later successes do not reset; only ClearWriteError does. The
// test clears it between steps, so that each kind of write, record, header or byte, has to set it
// again.
TEST_F(PagedFileTest, WriteErrorIsStickyAndRaisesNothing) {
    platform::TFaultFileSystem faults;
    platform::TScopedFileSystem scope(faults);
    TPagedFile f;
    Setup(f, pmSharedOpen);
    std::string rec(100, 'z');
    f.WriteRecord(1, rec.data());
    EXPECT_FALSE(f.WriteError());
    // Only the next write fails, so record 2 keeps its old 'r' bytes while record 3 is written and
    // completes the third record.
    faults.FailWrite(1);
    f.WriteRecord(2, rec.data());
    EXPECT_TRUE(f.WriteError());
    f.WriteRecord(3, rec.data());  // succeeds, the flag stays
    EXPECT_TRUE(f.WriteError());
    EXPECT_EQ(f.RecordCount(), 3);
    f.ClearWriteError();
    faults.RefuseWrites(true);
    // Shared mode writes the header at once, so the refusal shows here and not at close.
    f.WriteHeader();
    EXPECT_TRUE(f.WriteError());
    f.ClearWriteError();
    f.WriteByte('x');
    EXPECT_TRUE(f.WriteError());
    faults.RefuseWrites(false);
    f.ClearWriteError();
    // A write cut short (the disk had room for some bytes only) failed too.
    faults.SetWriteBudget(10);
    f.WriteRecord(4, rec.data());
    EXPECT_TRUE(f.WriteError());
    f.ClearWriteError();
    f.WriteRecord(5, rec.data());
    EXPECT_TRUE(f.WriteError());
    f.CloseStorage();
    std::string bytes = testing_files::ReadFile(path_);
    EXPECT_EQ(bytes.substr(132, 100), std::string(100, 'r'));  // record 2 untouched
    EXPECT_EQ(bytes.substr(232, 100), rec);
}

// A read that meets a lock is repeated inside ReadRecord and the caller sees only the result: 3
// refusals and 1 success make 4 reads. Once the wait limit has passed, the caller gets an
// EDbfError naming the file.
TEST_F(PagedFileTest, ReadsRefusedByAnotherProgramsLockAreRetried) {
    platform::TFaultFileSystem faults;
    platform::TScopedFileSystem scope(faults);
    TPagedFile f;
    Setup(f, pmSharedOpen);
    faults.ReadLockViolations(3);
    int before = faults.Reads();
    char buf[100];
    EXPECT_EQ(f.ReadRecord(1, buf), 100);
    EXPECT_EQ(faults.Reads() - before, 4);
    EXPECT_EQ(buf[0], 'r');
    // A lock that lasts is a refusal once the lock wait limit has passed.
    platform::SetLockWaitLimit(50);
    // So many refusals that the time limit, not the end of the lock, stops the retries.
    faults.ReadLockViolations(1000000);
    const auto start = std::chrono::steady_clock::now();
    try {
        f.ReadRecord(1, buf);
        ADD_FAILURE() << "a read waited for ever";
    } catch (const EDbfError& e) {
        EXPECT_EQ(std::string(e.what()), platform::Format(STRING_FILE_LOCKED, path_.c_str()));
    }
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(1000));
    // The limit is not a setting of f, so it is put back to 0 and not left at 50 for the tests
    // that follow.
    platform::SetLockWaitLimit(0);
    faults.ReadLockViolations(0);
}

// The paged file keeps its stream when closed, whether it made the stream itself or was given one,
// so the data is there at the next open.
TEST_F(PagedFileTest, MemoryStreamsAreKeptBetweenOpens) {
    TPagedFile f;
    f.SetMode(pmMemoryOpen);  // no stream given: an empty one is made
    f.OpenStorage();
    // With no stream there is nothing to open, so the mode in force becomes the create mode until
    // close. The second open finds the kept stream and stays able to read its one record.
    EXPECT_EQ(f.Mode(), pmMemoryCreate);
    f.SetRecordSize(4);
    f.WriteRecord(1, "abcd");
    f.CloseStorage();
    EXPECT_EQ(f.Mode(), pmMemoryOpen);
    ASSERT_NE(f.Stream(), nullptr);
    f.OpenStorage();
    EXPECT_EQ(f.RecordCount(), 1);
    f.CloseStorage();

    platform::TMemoryStream mine;
    mine.WriteAt("12345678", 8, 0);
    f.SetStream(&mine);
    f.SetMode(pmMemoryOpen);
    f.OpenStorage();
    // The record size of 4 is kept from before and no header size was set: 8 / 4 = 2 records.
    EXPECT_EQ(f.RecordCount(), 2);
    // Stream and file name can be changed only while closed; calls made in between are dropped
    // without an error.
    f.SetStream(nullptr);  // ignored while open
    EXPECT_EQ(f.Stream(), &mine);
    f.SetFileName("ignored");
    EXPECT_EQ(f.FileName(), "");
    f.CloseStorage();
    f.SetMode(pmMemoryCreate);
    f.OpenStorage();
    // Create mode empties the caller's own stream, just as it cuts a file.
    EXPECT_EQ(mine.Size(), 0);
}

// Exclusive access passes silently, while both shared modes raise an engine error. Read-only
// counts as shared here.
TEST_F(PagedFileTest, RequireExclusive) {
    TPagedFile f;
    Setup(f, pmExclusiveOpen);
    EXPECT_NO_THROW(f.RequireExclusive());
    f.CloseStorage();
    for (TPagedFileMode mode : {pmSharedOpen, pmReadOnly}) {
        Setup(f, mode);
        try {
            f.RequireExclusive();
            FAIL() << "shared mode passed";
        } catch (const EDbfError& e) {
            EXPECT_STREQ(e.what(), "Exclusive access is required for this operation.");
        }
        // Setup is called again on the same object, and a new file name is taken only while it is
        // closed.
        f.CloseStorage();
    }
}

}  // namespace
