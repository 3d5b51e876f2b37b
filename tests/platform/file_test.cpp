// The POSIX file layer: share-mode decisions between two opens (in one
// process and between processes), byte-range locks, and the memory stream.
#include "platform/file.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <sys/stat.h>

#include "tests/engine/table/helpers/test_files.h"
#include "tests/test_dir.h"

using namespace platform;
using testing_files::Child;
using testing_files::TempDir;

namespace {

struct TOpenKind {
    const char* Name;
    TFileAccess Access;
    TFileShare Share;
};

constexpr TOpenKind kReader{"reader", faRead, fsDenyNone};
constexpr TOpenKind kShared{"shared", faReadWrite, fsDenyNone};
constexpr TOpenKind kExclusive{"exclusive", faReadWrite, fsDenyWrite};

struct TShareCase {
    TOpenKind First;
    TOpenKind Second;
    bool SecondOpens;
};

// Windows' decisions: an open that writes fails while another denies
// writing; an open that denies writing fails while another writes.
const TShareCase kShareCases[] = {
    {kReader, kReader, true},       {kReader, kShared, true},      {kReader, kExclusive, true},
    {kShared, kReader, true},       {kShared, kShared, true},      {kShared, kExclusive, false},
    {kExclusive, kReader, true},    {kExclusive, kShared, false},  {kExclusive, kExclusive, false},
};

bool TryOpen(const std::string& path, const TOpenKind& kind) {
    try {
        PosixFileSystem().Open(path, kind.Access, kind.Share, false);
        return true;
    } catch (const EFOpenError& e) {
        EXPECT_EQ(e.Reason(), EFOpenError::frSharing) << e.what();
        return false;
    }
}

class FileTest : public ::testing::Test {
protected:
    void SetUp() override {
        path_ = dir_.File("t.dbf");
        testing_files::WriteFile(path_, "0123456789");
    }
    TempDir dir_;
    std::string path_;
};

TEST_F(FileTest, ShareModesBetweenTwoOpensOfOneProcess) {
    for (const TShareCase& c : kShareCases) {
        SCOPED_TRACE(std::string(c.First.Name) + " then " + c.Second.Name);
        {
            auto first = PosixFileSystem().Open(path_, c.First.Access, c.First.Share, false);
            EXPECT_EQ(TryOpen(path_, c.Second), c.SecondOpens);
        }
        // Closing the first open lifts every refusal.
        EXPECT_TRUE(TryOpen(path_, c.Second));
    }
}

// Between processes, the other one through the second client of a share
// when the tests run on one (NFSv3 answers F_OFD_GETLK "free" for another
// client's read lock: a writer's share went unseen there).
TEST_F(FileTest, ShareModesBetweenProcesses) {
    for (const TShareCase& c : kShareCases) {
        SCOPED_TRACE(std::string(c.First.Name) + " then " + c.Second.Name);
        Child child([&](const Child::Channel& ch) {
            auto first = PosixFileSystem().Open(testing_dir::Peer(path_), c.First.Access, c.First.Share, false);
            ch.Send('o');
            ch.Receive();  // hold the file until the parent has tried
            return 0;
        });
        ASSERT_EQ(child.Receive(), 'o');
        EXPECT_EQ(TryOpen(path_, c.Second), c.SecondOpens);
        child.Send('q');
        EXPECT_EQ(child.Wait(), 0);
        EXPECT_TRUE(TryOpen(path_, c.Second));
    }
}

TEST_F(FileTest, RefusedCreateLeavesTheOtherProgramsFileIntact) {
    auto holder = PosixFileSystem().Open(path_, faReadWrite, fsDenyWrite, false);
    EXPECT_THROW(PosixFileSystem().Open(path_, faReadWrite, fsDenyNone, true), EFOpenError);
    EXPECT_EQ(holder->Size(), 10);
    EXPECT_EQ(testing_files::ReadFile(path_), "0123456789");
}

TEST_F(FileTest, OpenErrorsNameTheFileAndTheirReason) {
    std::string missing = dir_.File("none.dbf");
    try {
        PosixFileSystem().Open(missing, faRead, fsDenyNone, false);
        FAIL() << "opened a missing file";
    } catch (const EFOpenError& e) {
        EXPECT_EQ(e.Reason(), EFOpenError::frNotFound);
        EXPECT_NE(std::string(e.what()).find("Cannot open file \"" + missing + "\"."), std::string::npos);
    }
    EXPECT_THROW(PosixFileSystem().Open(dir_.Path(), faRead, fsDenyNone, false), EFOpenError);
}

TEST_F(FileTest, CreateCutsTheFileAndReaderCannotWrite) {
    {
        auto f = PosixFileSystem().Open(path_, faReadWrite, fsDenyNone, true);
        EXPECT_EQ(f->Size(), 0);
        EXPECT_EQ(f->WriteAt("abc", 3, 5), 3);
        EXPECT_EQ(f->Size(), 8);
    }
    auto r = PosixFileSystem().Open(path_, faRead, fsDenyNone, false);
    EXPECT_EQ(r->WriteAt("x", 1, 0), -1);
    EXPECT_FALSE(r->Truncate(0));
    char buf[16] = {};
    EXPECT_EQ(r->ReadAt(buf, 16, 0), 8);
    EXPECT_EQ(std::memcmp(buf, "\0\0\0\0\0abc", 8), 0);
    EXPECT_EQ(r->ReadAt(buf, 4, 100), 0);
}

// Whether the folder's file system keeps the permissions it is given. A
// CIFS mount without Unix extensions (Windows servers, Samba's defaults)
// shows every file and folder with the modes of its mount options, and
// chmod changes nothing.
bool KeepsPermissions(const TempDir& dir) {
    const std::string probe = dir.File("probe");
    testing_files::WriteFile(probe, "");
    struct stat st;
    const bool kept = ::chmod(probe.c_str(), 0604) == 0 && ::stat(probe.c_str(), &st) == 0 && (st.st_mode & 0777) == 0604;
    ::unlink(probe.c_str());
    return kept;
}

// On a file system that keeps no permissions, files and folders are still
// made, with the one mode the mount shows for each kind.
TEST_F(FileTest, FilesAndFoldersAreMadeWhereTheMountDecidesThePermissions) {
    if (KeepsPermissions(dir_)) GTEST_SKIP() << "permissions are kept here (see the two tests below)";
    struct stat file, made, folder;
    ASSERT_EQ(::stat(path_.c_str(), &file), 0);
    PosixFileSystem().Open(dir_.File("mine.dbf"), faReadWrite, fsDenyNone, true);
    ASSERT_EQ(::stat(dir_.File("mine.dbf").c_str(), &made), 0);
    EXPECT_EQ(made.st_mode, file.st_mode);
    EXPECT_TRUE(MakeFolders(dir_.File("copies/2026-12-21")));
    ASSERT_EQ(::stat(dir_.File("copies/2026-12-21").c_str(), &folder), 0);
    EXPECT_TRUE(S_ISDIR(folder.st_mode));
}

// A new file is its owner's only, or its folder's group's too when the
// folder lets the group write; the umask cannot take the group's write
// away; a file that was there keeps its permissions.
TEST_F(FileTest, NewFilesArePrivateToTheOwnerOrTheSharedFolder) {
    if (!KeepsPermissions(dir_)) GTEST_SKIP() << "the mount decides every file's permissions";
    struct stat st;
    auto mode = [&](const std::string& path) {
        EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
        return st.st_mode & 0777;
    };
    const mode_t savedMask = ::umask(022);
    const std::string mine = dir_.File("mine.dbf");
    PosixFileSystem().Open(mine, faReadWrite, fsDenyNone, true);
    EXPECT_EQ(mode(mine), 0600u);

    const std::string shared = dir_.File("cabinet");
    ASSERT_EQ(::mkdir(shared.c_str(), 0700), 0);
    ASSERT_EQ(::chmod(shared.c_str(), 02770), 0);
    PosixFileSystem().Open(shared + "/lipidia.dbf", faReadWrite, fsDenyNone, true);
    EXPECT_EQ(mode(shared + "/lipidia.dbf"), 0660u);
    EXPECT_EQ(NewFileMode(shared + "/lipidia.mdx"), 0660u);

    ASSERT_EQ(::chmod(path_.c_str(), 0644), 0);
    PosixFileSystem().Open(path_, faReadWrite, fsDenyNone, true);  // the existing t.dbf, cut
    EXPECT_EQ(mode(path_), 0644u);
    ::umask(savedMask);
}

// Folders made for such files follow the same rule, level by level, and a
// group folder's set-group-ID bit (new files take the folder's group) is
// kept; a file in the way is a failure.
TEST_F(FileTest, NewFoldersArePrivateToTheOwnerOrTheSharedFolder) {
    if (!KeepsPermissions(dir_)) GTEST_SKIP() << "the mount decides every folder's permissions";
    auto mode = [](const std::string& path) {
        struct stat st;
        EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
        return st.st_mode & 07777;
    };
    const mode_t savedMask = ::umask(077);
    EXPECT_TRUE(MakeFolders(dir_.File("mine/copies/2026-12-21/")));
    EXPECT_EQ(mode(dir_.File("mine")), 0700u);
    EXPECT_EQ(mode(dir_.File("mine/copies/2026-12-21")), 0700u);

    const std::string shared = dir_.File("cabinet");
    ASSERT_EQ(::mkdir(shared.c_str(), 0700), 0);
    ASSERT_EQ(::chmod(shared.c_str(), 02770), 0);
    EXPECT_EQ(NewFolderMode(shared + "/sauvegardes"), 0770u);
    EXPECT_TRUE(MakeFolders(shared + "//sauvegardes/2026-12-21"));
    EXPECT_EQ(mode(shared + "/sauvegardes"), 02770u);
    EXPECT_EQ(mode(shared + "/sauvegardes/2026-12-21"), 02770u);
    ::umask(022);
    ASSERT_EQ(::chmod((shared + "/sauvegardes").c_str(), 0750), 0);
    EXPECT_TRUE(MakeFolders(shared + "/sauvegardes/2026-12-22"));  // the one above says: private
    EXPECT_EQ(mode(shared + "/sauvegardes"), 0750u);                // left as it was
    EXPECT_EQ(mode(shared + "/sauvegardes/2026-12-22"), 0700u);

    EXPECT_FALSE(MakeFolders(path_ + "/below"));  // t.dbf is a file
    EXPECT_FALSE(MakeFolders(path_));
    ::umask(savedMask);
}

TEST_F(FileTest, ByteRangeLocksExcludeOtherOpensOnly) {
    auto a = PosixFileSystem().Open(path_, faReadWrite, fsDenyNone, false);
    auto b = PosixFileSystem().Open(path_, faReadWrite, fsDenyNone, false);
    auto reader = PosixFileSystem().Open(path_, faRead, fsDenyNone, false);
    const int64_t lockByte = 0xEFFFFFFELL - 5;  // far beyond the data
    EXPECT_EQ(a->LockRange(lockByte, 1), lrLocked);
    EXPECT_EQ(a->LockRange(lockByte, 1), lrLocked);  // its own lock again
    EXPECT_EQ(b->LockRange(lockByte, 1), lrBusy);
    EXPECT_EQ(reader->LockRange(lockByte, 1), lrBusy);
    EXPECT_EQ(b->LockRange(lockByte - 1, 1), lrLocked);  // the neighbour is free
    // The lock never stops the data from being read or written.
    char c;
    EXPECT_EQ(b->ReadAt(&c, 1, 0), 1);
    EXPECT_EQ(b->WriteAt("z", 1, 0), 1);
    EXPECT_TRUE(a->UnlockRange(lockByte, 1));
    EXPECT_EQ(reader->LockRange(lockByte, 1), lrLocked);
    EXPECT_EQ(a->LockRange(lockByte, 1), lrBusy);
    // Invalid ranges fail instead of wrapping.
    EXPECT_EQ(a->LockRange(-1, 1), lrFailed);
    EXPECT_EQ(a->LockRange(INT64_MAX, 2), lrFailed);
    EXPECT_EQ(a->LockRange(0, 0), lrFailed);
}

// Closing one open of a file leaves the other opens' locks and shares in
// place, for the program itself and for the others (a process through the
// second client of a share when the tests run on one). The Linux CIFS
// client gave two opens of one file one SMB handle, and closing either
// released the other's locks at the server.
TEST_F(FileTest, ClosingAnOpenKeepsTheOtherOpensLocksAndShare) {
    const int64_t held = 0xEFFFFFFELL - 5, dropped = 0xEFFFFFFELL - 6;
    auto a = PosixFileSystem().Open(path_, faReadWrite, fsDenyNone, false);
    ASSERT_EQ(a->LockRange(held, 1), lrLocked);
    for (const TOpenKind& kind : {kReader, kShared}) {
        SCOPED_TRACE(kind.Name);
        {
            auto b = PosixFileSystem().Open(path_, kind.Access, kind.Share, false);
            EXPECT_EQ(b->LockRange(held, 1), lrBusy);
            EXPECT_EQ(b->LockRange(dropped, 1), lrLocked);
        }
        EXPECT_FALSE(a->LockedByOther(dropped, 1));  // the closed open's lock went with it
        Child other([&](const Child::Channel&) {
            auto c = PosixFileSystem().Open(testing_dir::Peer(path_), faReadWrite, fsDenyNone, false);
            int faults = 0;
            if (c->LockRange(held, 1) != lrBusy) faults |= 1;
            if (c->LockRange(dropped, 1) != lrLocked) faults |= 2;
            if (TryOpen(testing_dir::Peer(path_), kExclusive)) faults |= 4;  // a still writes
            return faults;
        });
        EXPECT_EQ(other.Wait(), 0) << "1: the first open's record lock was lost, 2: the closed open's lock stayed, "
                                      "4: the first open's share was lost";
    }
    auto third = PosixFileSystem().Open(path_, faReadWrite, fsDenyNone, false);
    EXPECT_EQ(third->LockRange(held, 1), lrBusy);
    EXPECT_TRUE(a->UnlockRange(held, 1));
    EXPECT_EQ(third->LockRange(held, 1), lrLocked);
}

TEST_F(FileTest, RecordLocksDoNotTouchTheShareBytes) {
    // An exclusive open must still be refused after a writer locked and
    // unlocked every record byte up to the top page number.
    auto w = PosixFileSystem().Open(path_, faReadWrite, fsDenyNone, false);
    const int64_t lowest = 0xEFFFFFFELL - INT32_MAX;
    EXPECT_EQ(w->LockRange(lowest, 0xEFFFFFFELL - lowest + 1), lrLocked);
    EXPECT_TRUE(w->UnlockRange(lowest, 0xEFFFFFFELL - lowest + 1));
    EXPECT_FALSE(TryOpen(path_, kExclusive));
    EXPECT_LT(0xEFFFFFFFLL, kShareGateOffset);
}

TEST(MemoryStreamTest, GrowsWithZerosAndChecksRanges) {
    TMemoryStream m;
    EXPECT_EQ(m.WriteAt("ab", 2, 3), 2);
    EXPECT_EQ(m.Size(), 5);
    EXPECT_EQ(std::string(m.Data().begin(), m.Data().end()), std::string("\0\0\0ab", 5));
    char buf[8];
    EXPECT_EQ(m.ReadAt(buf, 8, 4), 1);
    EXPECT_EQ(buf[0], 'b');
    EXPECT_EQ(m.ReadAt(buf, 8, 5), 0);
    EXPECT_EQ(m.ReadAt(buf, 1, -1), -1);
    EXPECT_EQ(m.WriteAt("x", 1, -1), -1);
    EXPECT_EQ(m.WriteAt("x", 1, int64_t{1} << 40), -1);  // no giant allocation
    EXPECT_TRUE(m.Truncate(1));
    EXPECT_EQ(m.Size(), 1);
    EXPECT_EQ(m.LockRange(0, 1), lrLocked);
}

TEST(FileSystemHookTest, ScopedFileSystemIsUsedAndRestored) {
    struct TCounting : TFileSystem {
        int opens = 0;
        std::unique_ptr<TFile> Open(const std::string&, TFileAccess, TFileShare, bool) override {
            ++opens;
            return std::make_unique<TMemoryStream>();
        }
        bool FileExists(const std::string&) override { return true; }
        bool DeleteFile(const std::string&) override { return false; }
        bool RenameFile(const std::string&, const std::string&) override { return false; }
    } counting;
    {
        TScopedFileSystem scope(counting);
        EXPECT_EQ(&GetFileSystem(), &counting);
        EXPECT_TRUE(FileExists("/no/such/file"));
    }
    EXPECT_EQ(&GetFileSystem(), &PosixFileSystem());
    EXPECT_FALSE(FileExists("/no/such/file"));
}

}  // namespace

TEST(ReadFailureTest, LockRefusalsOfANetworkShareBecomeLockViolations) {
    // SMB mounts of Windows servers refuse reads of a locked range with
    // EACCES or EAGAIN; every other error stays a plain failure.
    const struct {
        int Errno;
        int64_t Answer;
    } cases[] = {{EACCES, kReadLockViolation}, {EAGAIN, kReadLockViolation}, {EWOULDBLOCK, kReadLockViolation},
                 {EIO, -1}, {EBADF, -1}, {EINVAL, -1}, {ENOLCK, -1}};
    for (const auto& c : cases) EXPECT_EQ(ReadFailure(c.Errno), c.Answer) << std::strerror(c.Errno);
}
