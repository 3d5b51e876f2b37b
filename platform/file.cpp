// POSIX files with the share-mode emulation, the memory stream, and the
// installed file system.
#ifndef _GNU_SOURCE
#define _GNU_SOURCE
#endif
#include "platform/file.h"

#include "platform/mapped_reads.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <ctime>
#include <atomic>
#include <fcntl.h>
#include <new>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

namespace platform {

namespace {

std::atomic<int> g_lockWaitLimitMs{kDefaultLockWaitLimitMs};

// The lock description of a range of bytes from the file's start.
struct flock RangeLock(short type, int64_t offset, int64_t length) {
    struct flock fl;
    std::memset(&fl, 0, sizeof fl);
    fl.l_type = type;
    fl.l_whence = SEEK_SET;
    fl.l_start = static_cast<off_t>(offset);
    fl.l_len = static_cast<off_t>(length);
    return fl;
}

// One OFD lock call; retries when a signal interrupts a waiting call.
int OfdLock(int fd, int cmd, short type, int64_t offset, int64_t length) {
    struct flock fl = RangeLock(type, offset, length);
    int rc;
    do {
        rc = fcntl(fd, cmd, &fl);
    } while (rc == -1 && errno == EINTR);
    return rc;
}

// True when another open description holds a lock that conflicts with a
// write lock on the range (one that cannot tell counts as held).
bool OtherHolds(int fd, int64_t offset, int64_t length = 1) {
    struct flock fl = RangeLock(F_WRLCK, offset, length);
    if (fcntl(fd, F_OFD_GETLK, &fl) == -1) return true;
    return fl.l_type != F_UNLCK;
}

bool ValidRange(int64_t offset, int64_t length) {
    return offset >= 0 && length > 0 && offset <= INT64_MAX - length;
}

// File systems on which flock is carried out as a whole-file byte-range
// lock (NFS, SMB/CIFS) and so cannot hold the share modes.
bool FlockIsByteRange(int fd) {
    struct statfs fs;
    if (::fstatfs(fd, &fs) != 0) return true;
    switch (static_cast<unsigned long>(fs.f_type)) {
    case 0x6969UL:      // NFS
    case 0x517BUL:      // SMB
    case 0xFF534D42UL:  // CIFS
    case 0xFE534D42UL:  // SMB2
        return true;
    default:
        return false;
    }
}

class TPosixFile : public TFile {
public:
    TPosixFile(int fd, bool writable, bool canWriteLock)
        : fd_(fd), writable_(writable), canWriteLock_(canWriteLock), mapped_(fd) {}
    ~TPosixFile() override { ::close(fd_); }  // the kernel drops every OFD lock with it

    int64_t ReadAt(void* buffer, int64_t length, int64_t offset) override {
        if (length < 0 || offset < 0) return -1;
        // From the mapping where the file system keeps it coherent.
        const int64_t mapped = mapped_.Read(buffer, length, offset);
        if (mapped >= 0) return mapped;
        uint8_t* p = static_cast<uint8_t*>(buffer);
        int64_t done = 0;
        while (done < length) {
            ssize_t n = ::pread(fd_, p + done, static_cast<size_t>(length - done), static_cast<off_t>(offset + done));
            if (n < 0) {
                if (errno == EINTR) continue;
                return done > 0 ? done : ReadFailure(errno);
            }
            if (n == 0) break;
            done += n;
        }
        return done;
    }

    int64_t ReadAtOrZeros(void* buffer, int64_t length, int64_t offset) override {
        const int64_t mapped = mapped_.ReadOrZeros(buffer, length, offset);
        return mapped >= 0 ? mapped : ReadAt(buffer, length, offset);
    }

    int64_t WriteAt(const void* buffer, int64_t length, int64_t offset) override {
        if (!writable_ || length < 0 || offset < 0) return -1;
        const uint8_t* p = static_cast<const uint8_t*>(buffer);
        int64_t done = 0;
        while (done < length) {
            ssize_t n = ::pwrite(fd_, p + done, static_cast<size_t>(length - done), static_cast<off_t>(offset + done));
            if (n < 0) {
                if (errno == EINTR) continue;
                return done > 0 ? done : -1;
            }
            if (n == 0) break;
            done += n;
        }
        if (done > 0) mapped_.Wrote(offset + done);
        return done;
    }

    int64_t Size() override {
        const int64_t size = FileSizeOf(fd_);
        if (size >= 0) mapped_.SizeIs(size);
        return size;
    }

    bool Truncate(int64_t size) override {
        if (!writable_ || size < 0) return false;
        int rc;
        do {
            rc = ::ftruncate(fd_, static_cast<off_t>(size));
        } while (rc == -1 && errno == EINTR);
        if (rc == 0) mapped_.SizeIs(size);
        return rc == 0;
    }

    bool Flush() override {
        int rc;
        do {
            rc = ::fdatasync(fd_);
        } while (rc == -1 && errno == EINTR);
        return rc == 0;
    }

    TLockResult LockRange(int64_t offset, int64_t length) override {
        // A descriptor opened read-only cannot hold a write lock; its read
        // lock still excludes every other program's exclusive lock.
        return Lock(canWriteLock_ ? F_WRLCK : F_RDLCK, offset, length);
    }

    TLockResult LockRangeShared(int64_t offset, int64_t length) override { return Lock(F_RDLCK, offset, length); }

    bool UnlockRange(int64_t offset, int64_t length) override {
        if (!ValidRange(offset, length)) return false;
        return OfdLock(fd_, F_OFD_SETLK, F_UNLCK, offset, length) == 0;
    }

    bool LockedByOther(int64_t offset, int64_t length) override {
        return ValidRange(offset, length) && OtherHolds(fd_, offset, length);
    }

private:
    TLockResult Lock(short type, int64_t offset, int64_t length) {
        if (!ValidRange(offset, length)) return lrFailed;
        if (OfdLock(fd_, F_OFD_SETLK, type, offset, length) == 0) return lrLocked;
        return (errno == EAGAIN || errno == EACCES) ? lrBusy : lrFailed;
    }

    int fd_;
    bool writable_;
    bool canWriteLock_;
    TMappedReads mapped_;  // reads from a mapping where it is coherent
};

}  // namespace

namespace {

// Whether the folder that holds path lets its group write.
bool GroupWritesAbove(std::string path) {
    while (path.size() > 1 && path.back() == '/') path.pop_back();
    const std::string::size_type slash = path.rfind('/');
    const std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
    struct stat st;
    return ::stat(folder.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && (st.st_mode & S_IWGRP);
}

}  // namespace

unsigned NewFileMode(const std::string& path) { return GroupWritesAbove(path) ? 0660 : 0600; }

unsigned NewFolderMode(const std::string& path) { return GroupWritesAbove(path) ? 0770 : 0700; }

bool MakeFolders(const std::string& path) {
    if (path.empty()) return false;
    // From the top down: each folder's mode follows the one above it.
    for (std::string::size_type at = 1;;) {
        at = path.find('/', at);
        const std::string part = path.substr(0, at);
        struct stat st;
        if (::stat(part.c_str(), &st) != 0) {
            const mode_t mode = static_cast<mode_t>(NewFolderMode(part));
            if (::mkdir(part.c_str(), mode) != 0 && errno != EEXIST) return false;
            if (::stat(part.c_str(), &st) != 0 || ::chmod(part.c_str(), mode | (st.st_mode & S_ISGID)) != 0)
                return false;
        } else if (!S_ISDIR(st.st_mode)) {
            return false;
        }
        if (at == std::string::npos) return true;
        at = path.find_first_not_of('/', at);
        if (at == std::string::npos) return true;
    }
}

namespace {

std::string OpenMessage(const std::string& path, const char* reason) {
    return Format("Cannot open file \"%s\". %s", path.c_str(), reason);
}

class TPosixFileSystem : public TFileSystem {
public:
    std::unique_ptr<TFile> Open(const std::string& path, TFileAccess access, TFileShare share,
                                bool create) override {
        // Readers also open for writing when the file permits it, so that
        // their page locks can be exclusive as on Windows; their writes are
        // refused by TPosixFile all the same.
        bool writes = access == faReadWrite || create;
        int flags = O_CLOEXEC | (create ? O_CREAT : 0);
        int fd = -1;
        if (create) {
            // A new file is private (see NewFileMode); a file that is
            // already there keeps the permissions it has.
            const mode_t mode = static_cast<mode_t>(NewFileMode(path));
            fd = ::open(path.c_str(), flags | O_EXCL | O_RDWR, mode);
            if (fd >= 0) {
                (void)::fchmod(fd, mode);  // past the umask: the folder's group is meant
            } else if (errno == EEXIST) {
                fd = ::open(path.c_str(), flags | O_RDWR, mode);
            }
        } else {
            fd = ::open(path.c_str(), flags | O_RDWR);
        }
        bool lockFd = fd >= 0;
        if (fd < 0 && !writes && (errno == EACCES || errno == EROFS)) fd = ::open(path.c_str(), flags | O_RDONLY);
        if (fd < 0) {
            int err = errno;
            EFOpenError::TReason reason = err == ENOENT   ? EFOpenError::frNotFound
                                          : err == EACCES || err == EROFS || err == EPERM ? EFOpenError::frAccess
                                                                           : EFOpenError::frOther;
            throw EFOpenError(OpenMessage(path, std::strerror(err)), reason);
        }
        struct stat st;
        if (::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) {
            ::close(fd);
            throw EFOpenError(OpenMessage(path, std::strerror(EISDIR)), EFOpenError::frAccess);
        }
        if (writes || share == fsDenyWrite) {
            if (!TakeShare(fd, writes, share == fsDenyWrite)) {
                ::close(fd);
                throw EFOpenError(
                    OpenMessage(path, "The process cannot access the file because it is being used by another process"),
                    EFOpenError::frSharing);
            }
        }
        // Cut only once the share check has passed: a refused create must
        // leave the other program's file intact.
        if (create && ::ftruncate(fd, 0) != 0) {
            int err = errno;
            ::close(fd);
            throw EFOpenError(OpenMessage(path, std::strerror(err)), EFOpenError::frOther);
        }
        return std::make_unique<TPosixFile>(fd, writes, lockFd);
    }

    bool FileExists(const std::string& path) override {
        struct stat st;
        return ::stat(path.c_str(), &st) == 0 && !S_ISDIR(st.st_mode);
    }
    bool DeleteFile(const std::string& path) override { return ::unlink(path.c_str()) == 0; }
    bool RenameFile(const std::string& from, const std::string& to) override {
        return ::rename(from.c_str(), to.c_str()) == 0;
    }

private:
    static bool TakeShare(int fd, bool writes, bool deniesWrite) {
        if (!FlockIsByteRange(fd)) return TakeShareByFlock(fd, deniesWrite);
        return TakeShareByBytes(fd, writes, deniesWrite);
    }

    // A writer holds LOCK_SH, an open that denies writing LOCK_EX: writers
    // coexist, a write-denier excludes every writer and every other
    // write-denier. Readers take nothing and coexist with every mode.
    static bool TakeShareByFlock(int fd, bool deniesWrite) {
        int rc;
        do {
            rc = ::flock(fd, (deniesWrite ? LOCK_EX : LOCK_SH) | LOCK_NB);
        } while (rc == -1 && errno == EINTR);
        // A file system without flock cannot take part in the emulation;
        // the open goes ahead unchecked rather than never.
        return rc == 0 || (errno != EWOULDBLOCK && errno != EAGAIN);
    }

    // Under the gate: a writer fails while another open denies writing; a
    // write-denier fails while another open writes. Then the open's own
    // share bytes are read-locked until the descriptor closes. The gate is
    // ours for microseconds; held longer, it is under another program's
    // range lock, and the open is refused once LockWaitLimit has passed.
    static bool TakeShareByBytes(int fd, bool writes, bool deniesWrite) {
        const int limit = LockWaitLimit();
        for (int waited = 0;; waited += kGateRetryMs) {
            if (OfdLock(fd, F_OFD_SETLK, F_WRLCK, kShareGateOffset, 1) == 0) break;
            // Without byte-range locks the open goes ahead unchecked.
            if (errno != EAGAIN && errno != EACCES) return true;
            if (waited >= limit) return false;
            Sleep(kGateRetryMs);
        }
        bool ok = true;
        if (writes && OtherHolds(fd, kShareDenyWriteOffset)) ok = false;
        if (ok && deniesWrite && OtherHolds(fd, kShareWriterOffset)) ok = false;
        if (ok && writes && OfdLock(fd, F_OFD_SETLK, F_RDLCK, kShareWriterOffset, 1) != 0) ok = false;
        if (ok && deniesWrite && OfdLock(fd, F_OFD_SETLK, F_RDLCK, kShareDenyWriteOffset, 1) != 0) ok = false;
        OfdLock(fd, F_OFD_SETLK, F_UNLCK, kShareGateOffset, 1);
        return ok;
    }

    static constexpr int kGateRetryMs = 1;
};

TFileSystem* g_fileSystem = nullptr;

}  // namespace

int64_t ReadFailure(int err) {
    // A byte range another machine locked: SMB mounts of Windows servers
    // refuse the read with one of these, as Windows does.
    return (err == EACCES || err == EAGAIN || err == EWOULDBLOCK) ? kReadLockViolation : -1;
}

int LockWaitLimit() { return g_lockWaitLimitMs.load(std::memory_order_relaxed); }
void SetLockWaitLimit(int milliseconds) {
    g_lockWaitLimitMs.store(milliseconds > 0 ? milliseconds : kDefaultLockWaitLimitMs, std::memory_order_relaxed);
}

// ---- memory stream ----

// Memory tables stay below 4 GB like the files they stand for.
constexpr int64_t kMaxMemorySize = int64_t{1} << 32;

int64_t TMemoryStream::ReadAt(void* buffer, int64_t length, int64_t offset) {
    if (length < 0 || offset < 0) return -1;
    int64_t size = static_cast<int64_t>(data_.size());
    if (offset >= size) return 0;
    int64_t n = std::min(length, size - offset);
    std::memcpy(buffer, data_.data() + offset, static_cast<size_t>(n));
    return n;
}

int64_t TMemoryStream::WriteAt(const void* buffer, int64_t length, int64_t offset) {
    if (length < 0 || offset < 0 || offset > kMaxMemorySize - length) return -1;
    try {
        if (static_cast<uint64_t>(offset + length) > data_.size()) data_.resize(static_cast<size_t>(offset + length));
    } catch (const std::bad_alloc&) {
        return -1;
    }
    if (length > 0) std::memcpy(data_.data() + offset, buffer, static_cast<size_t>(length));
    return length;
}

bool TMemoryStream::Truncate(int64_t size) {
    if (size < 0 || size > kMaxMemorySize) return false;
    try {
        data_.resize(static_cast<size_t>(size));
    } catch (const std::bad_alloc&) {
        return false;
    }
    return true;
}

// ---- file systems ----

TFileSystem& PosixFileSystem() {
    static TPosixFileSystem fs;
    return fs;
}

TFileSystem& GetFileSystem() { return g_fileSystem ? *g_fileSystem : PosixFileSystem(); }
void SetFileSystem(TFileSystem* fs) { g_fileSystem = fs; }

TScopedFileSystem::TScopedFileSystem(TFileSystem& fs) : previous_(g_fileSystem) { g_fileSystem = &fs; }
TScopedFileSystem::~TScopedFileSystem() { g_fileSystem = previous_; }

bool FileExists(const std::string& path) { return GetFileSystem().FileExists(path); }
bool DeleteFile(const std::string& path) { return GetFileSystem().DeleteFile(path); }
bool RenameFile(const std::string& from, const std::string& to) { return GetFileSystem().RenameFile(from, to); }

bool SyncDirectory(const std::string& path) {
    const int fd = ::open(path.empty() ? "." : path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return false;
    int rc;
    do {
        rc = ::fsync(fd);
    } while (rc == -1 && errno == EINTR);
    ::close(fd);
    return rc == 0;
}

void Sleep(int milliseconds) {
    if (milliseconds <= 0) return;
    struct timespec ts;
    ts.tv_sec = milliseconds / 1000;
    ts.tv_nsec = static_cast<long>(milliseconds % 1000) * 1000000L;
    while (nanosleep(&ts, &ts) == -1 && errno == EINTR) {
    }
}

std::string ComputerName(size_t maxLength) {
    char buf[256];
    if (gethostname(buf, sizeof buf) != 0) return std::string();
    buf[sizeof buf - 1] = '\0';
    std::string name(buf);
    if (name.size() > maxLength) name.resize(maxLength);
    return name;
}

}  // namespace platform
