// The file interface: the only road from the engine to the operating
// system's files. TPagedFile opens every file through the installed
// TFileSystem, so tests can substitute a storage that refuses writes, fails
// the k-th write or lock, or reports lock violations on reads.
//
// Sharing between programs follows the Windows rules the file formats were
// made under: an open asks for an access (read, or read and write) and
// grants the others a share (read and write, or read only). POSIX has no
// share modes, so PosixFileSystem emulates them (see the locking protocol in
// docs/ARCHITECTURE.md). On a local file system they are whole-file flock
// locks, which never meet the byte-range locks of the record, memo and
// index protocols nor another program's lockf/fcntl locks:
//   every open that writes                 LOCK_SH
//   every open that lets others only read  LOCK_EX
// On NFS and SMB mounts flock is carried out as a byte-range lock of the
// whole file, which would refuse every record lock of the other machines;
// there the share modes are open-file-description locks on three reserved
// bytes far above any data:
//
//   OFFSET               SIZE DESCRIPTION
//   0x7FFFFFFF00000000   1    gate: write-locked while an open checks and
//                             takes its share bytes (tried for at most
//                             LockWaitLimit)
//   0x7FFFFFFF00000001   1    writer byte: read-locked by every open that
//                             writes
//   0x7FFFFFFF00000002   1    deny-write byte: read-locked by every open
//                             that lets the others only read
//
// Record locks (0xEFFFFFFE - n), memo block locks and index page locks all
// lie below 2^48, so they never meet these bytes.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/exceptions.h"

namespace platform {

// What an open asks for itself.
enum TFileAccess : uint8_t {
    faRead,       // read only
    faReadWrite,  // read and write
};

// What an open grants to every other open of the same file.
enum TFileShare : uint8_t {
    fsDenyNone,   // others may read and write
    fsDenyWrite,  // others may read but not write
};

// Outcome of one byte-range lock attempt.
enum TLockResult : uint8_t {
    lrLocked,     // the range is ours
    lrBusy,       // another open (this program or another) holds part of it
    lrFailed,     // any other failure (bad range, I/O error, unsupported)
};

// Reserved share-mode bytes (see the table above).
constexpr int64_t kShareGateOffset = 0x7FFFFFFF00000000LL;
constexpr int64_t kShareWriterOffset = kShareGateOffset + 1;
constexpr int64_t kShareDenyWriteOffset = kShareGateOffset + 2;

// ReadAt's answer when the range is locked by another program: Windows'
// mandatory locks, which SMB mounts of Windows servers pass on as EACCES or
// EAGAIN.
constexpr int64_t kReadLockViolation = -2;

// ReadAt's answer for a read that failed with the system error err.
int64_t ReadFailure(int err);

// How long a waiting lock, or a read refused by a lock, is tried before the
// operation is refused (milliseconds). Every wait of the engine is bounded
// by it, so that another program's long lock (a whole-file lockf, say) gives
// a clear refusal rather than a program that hangs.
constexpr int kDefaultLockWaitLimitMs = 5000;
int LockWaitLimit();
// Tests shorten it; 0 or less restores the default.
void SetLockWaitLimit(int milliseconds);

// One bounded wait for a lock, or for a read refused by one: the tries
// last at most LockWaitLimit by the clock, whatever each refused call
// costs (a round trip to the server on a network share), and the pauses
// between them double from 1 ms up to maxPauseMs, so that a long lock of
// another program meets a few hundred tries, not thousands. The clock and
// the sleeps are the installed file system's.
class TLockWait {
public:
    explicit TLockWait(int maxPauseMs);
    // Sleeps before the next try; false, without sleeping, once the limit
    // has passed.
    bool Pause();

private:
    int64_t deadline_;
    int pause_ = 1;
    int maxPause_;
};

// An open file or memory stream. Offsets and lengths are 64-bit.
class TFile {
public:
    TFile() = default;
    TFile(const TFile&) = delete;
    TFile& operator=(const TFile&) = delete;
    virtual ~TFile() = default;

    // Bytes read (0 at or past the end), -1 on error, kReadLockViolation
    // when another program's lock refused the read.
    virtual int64_t ReadAt(void* buffer, int64_t length, int64_t offset) = 0;
    // ReadAt for checks to which a zero byte and a byte past the end of the
    // file mean the same: bytes past the end may be answered as zeros. A
    // mapped file answers without asking the system for its size.
    virtual int64_t ReadAtOrZeros(void* buffer, int64_t length, int64_t offset) {
        return ReadAt(buffer, length, offset);
    }
    // Bytes written, -1 on error (read-only open, disk full, ...).
    virtual int64_t WriteAt(const void* buffer, int64_t length, int64_t offset) = 0;
    // Current size of the storage (asks the system each time), -1 on error.
    virtual int64_t Size() = 0;
    virtual bool Truncate(int64_t size) = 0;
    // Forces every byte written so far (and the size) to stable storage
    // (fdatasync on a POSIX file); false when the system reports a failure,
    // after which the written bytes may or may not have reached the disk.
    virtual bool Flush() = 0;
    // Whether Flush may run on another thread while other files are forced
    // (FlushTogether). Storages that record their forces answer false.
    virtual bool FlushesAlongsideOthers() const { return false; }
    // One exclusive lock attempt on [offset, offset + length), no waiting.
    virtual TLockResult LockRange(int64_t offset, int64_t length) = 0;
    // One shared lock attempt: shared locks of several opens coexist and
    // exclude exclusive ones. A storage without them locks exclusively.
    virtual TLockResult LockRangeShared(int64_t offset, int64_t length) { return LockRange(offset, length); }
    virtual bool UnlockRange(int64_t offset, int64_t length) = 0;
    // True when another open holds a lock on part of the range. The POSIX
    // file asks without taking anything; by default the range is locked
    // and unlocked again.
    virtual bool LockedByOther(int64_t offset, int64_t length) {
        const TLockResult r = LockRange(offset, length);
        if (r == lrLocked) UnlockRange(offset, length);
        return r == lrBusy;
    }
};

// A growable memory storage. It outlives the TPagedFile that uses it (the
// dataset's memory tables keep their bytes between opens).
class TMemoryStream : public TFile {
public:
    int64_t ReadAt(void* buffer, int64_t length, int64_t offset) override;
    int64_t WriteAt(const void* buffer, int64_t length, int64_t offset) override;
    int64_t Size() override { return static_cast<int64_t>(data_.size()); }
    bool Truncate(int64_t size) override;
    bool Flush() override { return true; }
    // Locks on a memory stream always succeed: nobody else can see it.
    TLockResult LockRange(int64_t, int64_t) override { return lrLocked; }
    bool UnlockRange(int64_t, int64_t) override { return true; }
    bool LockedByOther(int64_t, int64_t) override { return false; }

    std::vector<uint8_t>& Data() { return data_; }
    const std::vector<uint8_t>& Data() const { return data_; }

private:
    std::vector<uint8_t> data_;
};

// The platform's file-open error ("Cannot open file ..."): sharing
// conflicts and access denials. Raised by TFileSystem::Open.
class EFOpenError : public Exception {
public:
    // frExists: an exclusive create met a name already taken; frLink: the
    // name is a symbolic link where a file or folder was to be opened.
    enum TReason : uint8_t { frSharing, frAccess, frNotFound, frOther, frExists, frLink };
    EFOpenError(const std::string& message, TReason reason, int systemError = 0)
        : Exception(message), reason_(reason), systemError_(systemError) {}
    const char* ClassName() const noexcept override { return "EFOpenError"; }
    // frSharing: the file is open in another program in a conflicting way.
    TReason Reason() const { return reason_; }
    // The system's error number (errno) when it refused; 0 otherwise.
    int SystemError() const { return systemError_; }

private:
    TReason reason_;
    int systemError_;
};

// What a name is, asked without following a link at its end.
enum TFileKind : uint8_t {
    fkMissing,  // nothing by that name (or it cannot be asked)
    fkFile,     // a regular file
    fkFolder,   // a folder
    fkLink,     // a symbolic link, whatever it points to
    fkOther,    // a device, socket, pipe...
};

struct TFolderEntry {
    std::string Name;
    TFileKind Kind = fkMissing;
};

// How TFolder::OpenFile treats a name that is not there, or is.
enum TCreation : uint8_t {
    ocOpenExisting,  // the file must be there
    ocCreateNew,     // the name must be free (O_EXCL): frExists otherwise
    ocCreateOrCut,   // made when missing, cut to length 0 when there
    ocOpenOrCreate,  // made when missing, left as it is when there
};

// The file name of path and the folder that holds it: "a/b/c" gives "a/b"
// and "c", "c" gives "." and "c", "/c" gives "/" and "c". Trailing slashes
// are ignored.
std::string FolderOf(const std::string& path);
std::string NameOf(const std::string& path);
// folder/name ("." joins as nothing, a folder ending with '/' joins as is).
std::string JoinPath(const std::string& folder, const std::string& name);

// An open folder, the place where files are made, renamed and deleted. Every
// name given to it is one component (no '/'), taken relative to the open
// folder itself (openat, mkdirat, renameat, unlinkat on a descriptor opened
// with O_DIRECTORY), and no call follows a symbolic link at that name: the
// folder cannot be swapped for another under the caller once it is open,
// and a link planted by another user where a file or folder of ours should
// be is met as a link (fkLink, frLink), never gone through. Booleans answer
// false on any refusal of the system.
class TFolder {
public:
    explicit TFolder(std::string path) : path_(std::move(path)) {}
    TFolder(const TFolder&) = delete;
    TFolder& operator=(const TFolder&) = delete;
    virtual ~TFolder() = default;

    // The path it was opened by (messages, and the files' path names).
    const std::string& Path() const { return path_; }
    std::string PathOf(const std::string& name) const { return JoinPath(path_, name); }

    virtual TFileKind Kind(const std::string& name) = 0;
    // Every entry but "." and "..", in no particular order.
    virtual std::vector<TFolderEntry> List() = 0;
    // A folder inside this one (O_NOFOLLOW): EFOpenError frNotFound when
    // missing, frLink for a link, frAccess for something else than a folder.
    virtual std::unique_ptr<TFolder> OpenFolder(const std::string& name) = 0;
    // A file of this folder, opened as TFileSystem::Open does (access,
    // share) but never through a link at name (frLink). A file made here
    // gets exactly NewFileMode. Raises EFOpenError.
    virtual std::unique_ptr<TFile> OpenFile(const std::string& name, TFileAccess access, TFileShare share,
                                            TCreation creation) = 0;
    // A new file, read and write, shared, under an unguessable name made of
    // prefix, random characters and suffix (as mkstemp makes them): no other
    // user can plant anything at that name beforehand. name receives the
    // file's name. Raises EFOpenError.
    virtual std::unique_ptr<TFile> CreateTemporary(const std::string& prefix, const std::string& suffix,
                                                   std::string& name) = 0;
    // A new folder with exactly NewFolderMode (a set-group-ID bit it
    // inherits is kept); false when the name is taken.
    virtual bool MakeFolder(const std::string& name) = 0;
    // Renames from (in this folder) to toName in the folder to (this one or
    // another of the same file system). Without replace, a name already
    // taken there refuses the rename (nothing is overwritten).
    virtual bool Rename(const std::string& from, TFolder& to, const std::string& toName, bool replace = true) = 0;
    // Deletes a file or a link (never what the link points to).
    virtual bool Delete(const std::string& name) = 0;
    // Deletes an empty folder.
    virtual bool DeleteFolder(const std::string& name) = 0;
    // Deletes a folder and everything in it. A link met inside is deleted
    // as a link: the delete never goes into what it points to. A link at
    // name itself is refused (false, nothing deleted).
    virtual bool RemoveTree(const std::string& name) = 0;
    // The target of the link at name; false when name is no link.
    virtual bool ReadLink(const std::string& name, std::string& target) = 0;
    // Forces the folder's entries (files made, renamed, deleted in it) to
    // stable storage.
    virtual bool Sync() = 0;

private:
    std::string path_;
};

// Opening, creating and naming files and folders, and the other services of
// the machine the engine and the program use: the clock, sleeping, the
// computer's name. Everything above platform/ reaches the system only
// through the installed TFileSystem, so a test can put a faulty or
// power-cut storage, or a settable clock, under all of it.
class TFileSystem {
public:
    virtual ~TFileSystem() = default;
    // Opens (create: creates or cuts to length 0) with the access asked and
    // the share granted. Raises EFOpenError on any refusal.
    virtual std::unique_ptr<TFile> Open(const std::string& path, TFileAccess access, TFileShare share,
                                        bool create) = 0;
    virtual bool FileExists(const std::string& path) = 0;
    virtual bool DeleteFile(const std::string& path) = 0;
    virtual bool RenameFile(const std::string& from, const std::string& to) = 0;
    // Opens the folder at path, following links on the way (a path the user
    // gave); everything done inside it then goes through TFolder. Raises
    // EFOpenError. A storage without folders refuses (frOther).
    virtual std::unique_ptr<TFolder> OpenFolder(const std::string& path);

    // The wall clock: microseconds since 1970-01-01 00:00 UTC.
    virtual int64_t WallClockMicros();
    // A clock that only goes forward (intervals, time limits), microseconds
    // from an arbitrary start.
    virtual int64_t MonotonicMicros();
    // Sleeps the calling thread.
    virtual void Sleep(int milliseconds);
    // The computer's name (gethostname).
    virtual std::string ComputerName();
};

// The POSIX files of this machine, with the share-mode emulation.
TFileSystem& PosixFileSystem();

// The file system the engine uses: PosixFileSystem() unless a test installed
// another. SetFileSystem(nullptr) restores the default.
TFileSystem& GetFileSystem();
void SetFileSystem(TFileSystem* fs);

// Installs a file system for the life of a scope (tests).
class TScopedFileSystem {
public:
    explicit TScopedFileSystem(TFileSystem& fs);
    ~TScopedFileSystem();
    TScopedFileSystem(const TScopedFileSystem&) = delete;
    TScopedFileSystem& operator=(const TScopedFileSystem&) = delete;

private:
    TFileSystem* previous_;
};

// Shortcuts through GetFileSystem().
bool FileExists(const std::string& path);
bool DeleteFile(const std::string& path);
bool RenameFile(const std::string& from, const std::string& to);
std::unique_ptr<TFolder> OpenFolder(const std::string& path);
// Every byte of the file at path, read through GetFileSystem(). Raises
// EFOpenError when it cannot be opened, or read (frOther, EIO), or holds
// more than maxBytes (EFBIG).
std::string ReadWholeFile(const std::string& path, int64_t maxBytes = int64_t{1} << 30);
// The same for an open file; path names it in messages.
std::string ReadWholeFile(TFile& file, const std::string& path, int64_t maxBytes = int64_t{1} << 30);

// Deletes what a CreateTemporary(prefix, suffix) cut short left in the
// folder: the entries named prefix, twelve letters or digits, suffix.
void DeleteTemporaries(TFolder& folder, const std::string& prefix, const std::string& suffix);

// Path shortcuts: the folder that holds path is opened (links on the way
// followed) and the operation done on path's last name in it, which is never
// followed. Answer false (fkMissing, nothing) when the holding folder cannot
// be opened.
TFileKind KindOf(const std::string& path);
std::vector<TFolderEntry> ListFolder(const std::string& path);
bool MakeFolder(const std::string& path);
bool DeleteFolder(const std::string& path);
bool RemoveTree(const std::string& path);
bool ReadLink(const std::string& path, std::string& target);

// Whom a folder lets write in it:
//   ftPrivate  neither its group nor others (or it is no folder);
//   ftGroup    its group, one of this user's groups (a practice's folder);
//   ftOpen     others, or a group that is not one of this user's: users
//              outside the practice may replace, delete or plant files there.
enum TFolderTrust { ftPrivate, ftGroup, ftOpen };
TFolderTrust FolderTrust(const std::string& folder);

// The permissions of a file created at path: the register and all that
// goes with it are patients' data, so 0600 (the owner only), or 0660 when
// the folder is a group folder of this user's (ftGroup: a folder shared by
// the practice's group, whose group a new file takes). A folder open to
// others (ftOpen) gets private files: its group may be a stranger's. The
// files the engine creates get exactly these, whatever the umask; other
// code that writes such files should use them too.
unsigned NewFileMode(const std::string& path);

// The permissions of a folder made at path to hold such files, by the same
// rule: 0700, or 0770 when the folder it is made in is a group folder of
// this user's.
unsigned NewFolderMode(const std::string& path);

// Makes the folder and every missing one above it, each with exactly
// NewFolderMode (whatever the umask; a set-group-ID bit it inherits is
// kept); folders already there keep their permissions. False when a folder
// cannot be made or path names something else than a folder.
bool MakeFolders(const std::string& path);

// Forces a folder's entries (files created, renamed or deleted in it) to
// stable storage. False when the folder cannot be opened or forced.
bool SyncDirectory(const std::string& path);

// Sleeps the calling thread.
void Sleep(int milliseconds);

// The computer's name, cut to maxLength bytes.
std::string ComputerName(size_t maxLength = 16);

// The clocks of the installed file system.
int64_t WallClockMicros();
int64_t MonotonicMicros();

}  // namespace platform
