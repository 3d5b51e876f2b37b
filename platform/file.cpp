// POSIX files with the share-mode emulation, the memory stream, and the
// installed file system.
#ifndef _GNU_SOURCE
#define _GNU_SOURCE
#endif
#include "platform/file.h"

#include "platform/file_sharing.h"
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

bool ValidRange(int64_t offset, int64_t length) {
    return offset >= 0 && length > 0 && offset <= INT64_MAX - length;
}

// What the file system of fd gives the share modes and lock tests. On NFS
// and SMB/CIFS flock is carried out as a whole-file byte-range lock, so the
// share modes are the share bytes there; NFSv3's F_OFD_GETLK answers "free"
// for another client's read lock, so on NFS a lock is tested by trying it.
sharing::TDescriptor::TTraits TraitsOf(int fd, bool writable) {
    sharing::TDescriptor::TTraits traits{writable, false, false};
    struct statfs fs;
    if (::fstatfs(fd, &fs) != 0) return traits;
    switch (static_cast<unsigned long>(fs.f_type)) {
    case 0x6969UL:  // NFS
        traits.ProbeByLocking = true;
        return traits;
    case 0x517BUL:      // SMB
    case 0xFF534D42UL:  // CIFS
    case 0xFE534D42UL:  // SMB2
        return traits;
    default:
        traits.FlockShares = true;
        return traits;
    }
}

// One open of a file: the process's descriptor of it (file_sharing.h),
// with this open's access, locks and share.
class TPosixFile : public TFile {
public:
    TPosixFile(sharing::TDescriptor* descriptor, bool writable, bool deniesWrite)
        : descriptor_(descriptor), fd_(descriptor->Fd()), writable_(writable), deniesWrite_(deniesWrite),
          mapped_(fd_) {}
    ~TPosixFile() override { sharing::CloseShared(descriptor_, this, writable_, deniesWrite_); }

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
        return Lock(descriptor_->Writable(), offset, length);
    }

    TLockResult LockRangeShared(int64_t offset, int64_t length) override { return Lock(false, offset, length); }

    bool UnlockRange(int64_t offset, int64_t length) override {
        return ValidRange(offset, length) && descriptor_->Unlock(this, offset, length);
    }

    bool LockedByOther(int64_t offset, int64_t length) override {
        return ValidRange(offset, length) && descriptor_->LockedByOther(this, offset, length);
    }

private:
    TLockResult Lock(bool exclusive, int64_t offset, int64_t length) {
        if (!ValidRange(offset, length)) return lrFailed;
        return descriptor_->Lock(this, exclusive, offset, length);
    }

    sharing::TDescriptor* descriptor_;
    int fd_;
    bool writable_;
    bool deniesWrite_;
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
        const bool writes = access == faReadWrite || create;
        const bool deniesWrite = share == fsDenyWrite;
        auto openFd = [&](sharing::TDescriptor::TTraits& traits) {
            const int flags = O_CLOEXEC | (create ? O_CREAT : 0);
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
            bool readWrite = fd >= 0;
            if (fd < 0 && !writes && (errno == EACCES || errno == EROFS)) fd = ::open(path.c_str(), flags | O_RDONLY);
            if (fd >= 0) traits = TraitsOf(fd, readWrite);
            return fd;
        };
        int err = 0;
        sharing::TDescriptor* d = sharing::OpenShared(path, writes, deniesWrite, openFd, err);
        if (d == nullptr) {
            if (err == 0)
                throw EFOpenError(
                    OpenMessage(path, "The process cannot access the file because it is being used by another process"),
                    EFOpenError::frSharing);
            EFOpenError::TReason reason = err == ENOENT                                    ? EFOpenError::frNotFound
                                          : err == EACCES || err == EROFS || err == EPERM || err == EISDIR
                                              ? EFOpenError::frAccess
                                              : EFOpenError::frOther;
            throw EFOpenError(OpenMessage(path, std::strerror(err)), reason);
        }
        auto file = std::make_unique<TPosixFile>(d, writes, deniesWrite);
        // Cut only once the share check has passed: a refused create must
        // leave the other program's file intact.
        if (create && ::ftruncate(d->Fd(), 0) != 0) {
            err = errno;
            file.reset();
            throw EFOpenError(OpenMessage(path, std::strerror(err)), EFOpenError::frOther);
        }
        return file;
    }

    bool FileExists(const std::string& path) override {
        struct stat st;
        return ::stat(path.c_str(), &st) == 0 && !S_ISDIR(st.st_mode);
    }
    bool DeleteFile(const std::string& path) override { return ::unlink(path.c_str()) == 0; }
    bool RenameFile(const std::string& from, const std::string& to) override {
        return ::rename(from.c_str(), to.c_str()) == 0;
    }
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

int64_t MonotonicMs() {
    struct timespec ts;
    ::clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

TLockWait::TLockWait(int maxPauseMs) : deadline_(MonotonicMs() + LockWaitLimit()), maxPause_(maxPauseMs) {}

bool TLockWait::Pause() {
    const int64_t left = deadline_ - MonotonicMs();
    if (left <= 0) return false;
    Sleep(static_cast<int>(std::min<int64_t>(pause_, left)));
    pause_ = std::min(pause_ * 2, maxPause_);
    return true;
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
