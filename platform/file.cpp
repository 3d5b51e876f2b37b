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
#include <cstdio>
#include <dirent.h>
#include <fcntl.h>
#include <new>
#include <sys/file.h>
#include <sys/random.h>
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

    // fdatasync of one descriptor does not wait for another's.
    bool FlushesAlongsideOthers() const override { return true; }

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

// Whether gid is this process's effective group or one of its others.
bool IsOwnGroup(gid_t gid) {
    if (gid == ::getegid()) return true;
    const int count = ::getgroups(0, nullptr);
    if (count <= 0) return false;
    std::vector<gid_t> groups(static_cast<size_t>(count));
    const int got = ::getgroups(count, groups.data());
    return got > 0 && std::find(groups.begin(), groups.begin() + got, gid) != groups.begin() + got;
}

}  // namespace

TFolderTrust FolderTrust(const std::string& folder) {
    struct stat st;
    if (::stat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return ftPrivate;
    if (st.st_mode & S_IWOTH) return ftOpen;
    if (!(st.st_mode & S_IWGRP)) return ftPrivate;
    return IsOwnGroup(st.st_gid) ? ftGroup : ftOpen;
}

unsigned NewFileMode(const std::string& path) { return FolderTrust(FolderOf(path)) == ftGroup ? 0660 : 0600; }

unsigned NewFolderMode(const std::string& path) { return FolderTrust(FolderOf(path)) == ftGroup ? 0770 : 0700; }

bool MakeFolders(const std::string& path) {
    if (path.empty()) return false;
    // From the top down: each folder's mode follows the one above it. The
    // folders on the way may be links (the user's own path).
    TFileSystem& fs = GetFileSystem();
    auto isFolder = [&fs](const std::string& part) {
        try {
            return fs.OpenFolder(part) != nullptr;
        } catch (const EFOpenError&) {
            return false;
        }
    };
    for (std::string::size_type at = 1;;) {
        at = path.find('/', at);
        const std::string part = path.substr(0, at);
        if (!isFolder(part) && !MakeFolder(part) && !isFolder(part)) return false;
        if (at == std::string::npos) return true;
        at = path.find_first_not_of('/', at);
        if (at == std::string::npos) return true;
    }
}

namespace {

std::string OpenMessage(const std::string& path, const char* reason) {
    return Format("Cannot open file \"%s\". %s", path.c_str(), reason);
}

EFOpenError::TReason ReasonOf(int err) {
    switch (err) {
    case ENOENT: return EFOpenError::frNotFound;
    case EACCES: case EROFS: case EPERM: case EISDIR: return EFOpenError::frAccess;
    case EEXIST: return EFOpenError::frExists;
    case ELOOP: return EFOpenError::frLink;
    default: return EFOpenError::frOther;
    }
}

[[noreturn]] void RaiseOpen(const std::string& path, int err) {
    throw EFOpenError(OpenMessage(path, std::strerror(err)), ReasonOf(err), err);
}

// A name met as a symbolic link where a file or folder of ours is opened.
[[noreturn]] void RaiseLink(const std::string& path, EFOpenError::TReason reason, int err) {
    throw EFOpenError(OpenMessage(path, "The name is a symbolic link, which is not followed"), reason, err);
}

bool IsLinkAt(int dirfd, const std::string& name) {
    struct stat st;
    return ::fstatat(dirfd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode);
}

class TPosixFileSystem : public TFileSystem {
public:
    std::unique_ptr<TFile> Open(const std::string& path, TFileAccess access, TFileShare share,
                                bool create) override {
        // A file opened to be written or made is never reached through a
        // link at its name: in a folder other users may write, a link
        // planted there would send our writes (or a cut) anywhere.
        const bool writes = access == faReadWrite || create;
        return OpenAt(AT_FDCWD, path, path, access, share, create ? ocCreateOrCut : ocOpenExisting, writes);
    }

    // Opens name relative to the folder descriptor dirfd (AT_FDCWD: a path),
    // with the share-mode emulation; noFollow refuses a link at name. path is
    // the name shown in messages and used for the new file's mode.
    static std::unique_ptr<TFile> OpenAt(int dirfd, const std::string& name, const std::string& path, TFileAccess access,
                                             TFileShare share, TCreation creation, bool noFollow) {
        // Readers also open for writing when the file permits it, so that
        // their page locks can be exclusive as on Windows; their writes are
        // refused by TPosixFile all the same.
        const bool create = creation != ocOpenExisting;
        const bool writes = access == faReadWrite || create;
        const bool deniesWrite = share == fsDenyWrite;
        const int flags = O_CLOEXEC | (noFollow ? O_NOFOLLOW : 0);
        auto openFd = [&](sharing::TDescriptor::TTraits& traits) {
            int fd = -1;
            if (create) {
                // A new file is private (see NewFileMode); a file that is
                // already there keeps the permissions it has.
                const mode_t mode = static_cast<mode_t>(NewFileMode(path));
                fd = ::openat(dirfd, name.c_str(), flags | O_CREAT | O_EXCL | O_RDWR, mode);
                if (fd >= 0) {
                    (void)::fchmod(fd, mode);  // past the umask: the folder's group is meant
                } else if (errno == EEXIST && creation != ocCreateNew) {
                    fd = ::openat(dirfd, name.c_str(), flags | O_RDWR);
                }
            } else {
                fd = ::openat(dirfd, name.c_str(), flags | O_RDWR);
            }
            const bool readWrite = fd >= 0;
            if (fd < 0 && !writes && (errno == EACCES || errno == EROFS))
                fd = ::openat(dirfd, name.c_str(), flags | O_RDONLY);
            if (fd >= 0) traits = TraitsOf(fd, readWrite);
            return fd;
        };
        // A new file is never joined: its open must make it.
        int err = 0;
        sharing::TDescriptor* d =
            sharing::OpenShared(dirfd, name, noFollow, creation != ocCreateNew, writes, deniesWrite, openFd, err);
        if (d == nullptr) {
            if (err != 0) {
                if ((err == ELOOP || err == EEXIST) && noFollow && IsLinkAt(dirfd, name))
                    RaiseLink(path, err == ELOOP ? EFOpenError::frLink : EFOpenError::frExists, err);
                RaiseOpen(path, err);
            }
            throw EFOpenError(
                OpenMessage(path, "The process cannot access the file because it is being used by another process"),
                EFOpenError::frSharing);
        }
        auto file = std::make_unique<TPosixFile>(d, writes, deniesWrite);
        // Cut only once the share check has passed: a refused create must
        // leave the other program's file intact.
        if (creation == ocCreateOrCut && ::ftruncate(d->Fd(), 0) != 0) {
            err = errno;
            file.reset();
            RaiseOpen(path, err);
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
    std::unique_ptr<TFolder> OpenFolder(const std::string& path) override;

};

TFileKind KindOfMode(mode_t mode) {
    if (S_ISREG(mode)) return fkFile;
    if (S_ISDIR(mode)) return fkFolder;
    if (S_ISLNK(mode)) return fkLink;
    return fkOther;
}

// Twelve characters from a 62-letter alphabet: 71 bits of chance.
std::string RandomLetters() {
    static const char kLetters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    unsigned char bytes[12];
    size_t got = 0;
    while (got < sizeof bytes) {
        const ssize_t n = ::getrandom(bytes + got, sizeof bytes - got, 0);
        if (n > 0) got += static_cast<size_t>(n);
        else if (errno != EINTR) break;
    }
    if (got < sizeof bytes) {
        // No random source: the time and the process, still never a fixed
        // name (the exclusive create is what keeps the file ours).
        uint64_t v = static_cast<uint64_t>(WallClockMicros()) ^ (static_cast<uint64_t>(::getpid()) << 40);
        for (unsigned char& b : bytes) {
            v = v * 6364136223846793005ULL + 1442695040888963407ULL;
            b = static_cast<unsigned char>(v >> 56);
        }
    }
    std::string out;
    for (unsigned char b : bytes) out += kLetters[b % 62];
    return out;
}

// The deepest tree RemoveTree goes into (each level holds a descriptor).
constexpr int kMaxTreeDepth = 128;

class TPosixFolder : public TFolder {
public:
    TPosixFolder(int fd, std::string path) : TFolder(std::move(path)), fd_(fd) {}
    ~TPosixFolder() override { ::close(fd_); }

    TFileKind Kind(const std::string& name) override {
        struct stat st;
        if (::fstatat(fd_, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return fkMissing;
        return KindOfMode(st.st_mode);
    }

    std::vector<TFolderEntry> List() override { return ListOf(fd_); }

    std::unique_ptr<TFolder> OpenFolder(const std::string& name) override {
        const int fd = OpenSub(fd_, name);
        if (fd < 0) {
            const int err = errno;
            // O_NOFOLLOW|O_DIRECTORY on a link may answer ENOTDIR.
            if ((err == ELOOP || err == ENOTDIR) && Kind(name) == fkLink) RaiseLink(PathOf(name), EFOpenError::frLink, ELOOP);
            RaiseOpen(PathOf(name), err);
        }
        return std::make_unique<TPosixFolder>(fd, PathOf(name));
    }

    std::unique_ptr<TFile> OpenFile(const std::string& name, TFileAccess access, TFileShare share,
                                    TCreation creation) override {
        return TPosixFileSystem::OpenAt(fd_, name, PathOf(name), access, share, creation, true);
    }

    std::unique_ptr<TFile> CreateTemporary(const std::string& prefix, const std::string& suffix,
                                           std::string& name) override {
        for (int attempt = 0;; ++attempt) {
            name = prefix + RandomLetters() + suffix;
            try {
                return OpenFile(name, faReadWrite, fsDenyNone, ocCreateNew);
            } catch (const EFOpenError& e) {
                if (e.Reason() != EFOpenError::frExists || attempt >= 100) throw;
            }
        }
    }

    bool MakeFolder(const std::string& name) override {
        const mode_t mode = static_cast<mode_t>(NewFolderMode(PathOf(name)));
        if (::mkdirat(fd_, name.c_str(), mode) != 0) return false;
        // Past the umask, on the folder just made (never through a link put
        // there meanwhile).
        const int fd = OpenSub(fd_, name);
        if (fd < 0) return false;
        struct stat st;
        const bool ok = ::fstat(fd, &st) == 0 && ::fchmod(fd, mode | (st.st_mode & S_ISGID)) == 0;
        ::close(fd);
        return ok;
    }

    bool Rename(const std::string& from, TFolder& to, const std::string& toName, bool replace) override {
        auto* target = dynamic_cast<TPosixFolder*>(&to);
        if (target == nullptr) return false;
        if (replace) return ::renameat(fd_, from.c_str(), target->fd_, toName.c_str()) == 0;
        if (::renameat2(fd_, from.c_str(), target->fd_, toName.c_str(), RENAME_NOREPLACE) == 0) return true;
        if (errno != EINVAL && errno != ENOSYS) return false;
        // A file system without RENAME_NOREPLACE: a hard link is refused
        // where the name is taken, then the old name goes.
        if (::linkat(fd_, from.c_str(), target->fd_, toName.c_str(), 0) != 0) return false;
        return ::unlinkat(fd_, from.c_str(), 0) == 0;
    }

    bool Delete(const std::string& name) override {
        if (Kind(name) == fkFolder) return false;
        return ::unlinkat(fd_, name.c_str(), 0) == 0;
    }

    bool DeleteFolder(const std::string& name) override { return ::unlinkat(fd_, name.c_str(), AT_REMOVEDIR) == 0; }

    bool RemoveTree(const std::string& name) override {
        if (Kind(name) != fkFolder) return false;
        return RemoveTreeAt(fd_, name, 0);
    }

    bool ReadLink(const std::string& name, std::string& target) override {
        for (size_t size = 256; size <= 65536; size *= 4) {
            std::string buf(size, '\0');
            const ssize_t n = ::readlinkat(fd_, name.c_str(), buf.data(), size);
            if (n < 0) return false;
            if (static_cast<size_t>(n) < size) {
                buf.resize(static_cast<size_t>(n));
                target = std::move(buf);
                return true;
            }
        }
        return false;
    }

    bool Sync() override {
        int rc;
        do {
            rc = ::fsync(fd_);
        } while (rc == -1 && errno == EINTR);
        return rc == 0;
    }

    // A folder by path, links on the way followed. A folder that may be
    // gone through but not read (mode 0711) opens as a path only: names in
    // it still work, listing and forcing do not.
    static int OpenPath(const std::string& path) {
        int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (fd < 0 && errno == EACCES) fd = ::open(path.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
        return fd;
    }

private:
    static int OpenSub(int dirfd, const std::string& name) {
        const int flags = O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
        int fd = ::openat(dirfd, name.c_str(), O_RDONLY | flags);
        if (fd < 0 && errno == EACCES) fd = ::openat(dirfd, name.c_str(), O_PATH | flags);
        return fd;
    }

    static std::vector<TFolderEntry> ListOf(int fd) {
        std::vector<TFolderEntry> entries;
        const int copy = ::openat(fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (copy < 0) return entries;
        DIR* dir = ::fdopendir(copy);
        if (dir == nullptr) {
            ::close(copy);
            return entries;
        }
        while (const dirent* e = ::readdir(dir)) {
            const std::string name = e->d_name;
            if (name == "." || name == "..") continue;
            TFileKind kind;
            switch (e->d_type) {
            case DT_REG: kind = fkFile; break;
            case DT_DIR: kind = fkFolder; break;
            case DT_LNK: kind = fkLink; break;
            case DT_UNKNOWN: {
                struct stat st;
                kind = ::fstatat(fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 ? KindOfMode(st.st_mode) : fkMissing;
                break;
            }
            default: kind = fkOther;
            }
            entries.push_back({name, kind});
        }
        ::closedir(dir);
        return entries;
    }

    // Deletes the folder name of dirfd and what it holds; every folder
    // inside is opened O_NOFOLLOW, so a link swapped in for one of them is
    // never entered.
    static bool RemoveTreeAt(int dirfd, const std::string& name, int depth) {
        if (depth > kMaxTreeDepth) return false;
        const int fd = OpenSub(dirfd, name);
        if (fd < 0) return false;
        bool ok = true;
        for (const TFolderEntry& e : ListOf(fd)) {
            if (e.Kind == fkFolder) ok = RemoveTreeAt(fd, e.Name, depth + 1) && ok;
            else ok = ::unlinkat(fd, e.Name.c_str(), 0) == 0 && ok;
        }
        ::close(fd);
        return ::unlinkat(dirfd, name.c_str(), AT_REMOVEDIR) == 0 && ok;
    }

    int fd_;
};

std::unique_ptr<TFolder> TPosixFileSystem::OpenFolder(const std::string& path) {
    const std::string p = path.empty() ? "." : path;
    const int fd = TPosixFolder::OpenPath(p);
    if (fd < 0) RaiseOpen(p, errno);
    return std::make_unique<TPosixFolder>(fd, p);
}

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

TLockWait::TLockWait(int maxPauseMs)
    : deadline_(MonotonicMicros() / 1000 + LockWaitLimit()), maxPause_(maxPauseMs) {}

bool TLockWait::Pause() {
    const int64_t left = deadline_ - MonotonicMicros() / 1000;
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

std::unique_ptr<TFolder> OpenFolder(const std::string& path) { return GetFileSystem().OpenFolder(path); }

std::string ReadWholeFile(const std::string& path, int64_t maxBytes) {
    return ReadWholeFile(*GetFileSystem().Open(path, faRead, fsDenyNone, false), path, maxBytes);
}

std::string ReadWholeFile(TFile& file, const std::string& path, int64_t maxBytes) {
    const int64_t size = file.Size();
    if (size < 0) throw EFOpenError(OpenMessage(path, std::strerror(EIO)), EFOpenError::frOther, EIO);
    if (size > maxBytes) throw EFOpenError(OpenMessage(path, std::strerror(EFBIG)), EFOpenError::frOther, EFBIG);
    std::string bytes(static_cast<size_t>(size), '\0');
    int64_t done = 0;
    while (done < size) {
        const int64_t n = file.ReadAt(bytes.data() + done, size - done, done);
        if (n < 0) throw EFOpenError(OpenMessage(path, std::strerror(EIO)), EFOpenError::frOther, EIO);
        if (n == 0) break;  // cut meanwhile
        done += n;
    }
    bytes.resize(static_cast<size_t>(done));
    return bytes;
}

void DeleteTemporaries(TFolder& folder, const std::string& prefix, const std::string& suffix) {
    constexpr size_t kLetters = 12;  // as RandomLetters makes them
    for (const TFolderEntry& e : folder.List()) {
        const std::string& n = e.Name;
        if (e.Kind == fkFolder || n.size() != prefix.size() + kLetters + suffix.size() || n.compare(0, prefix.size(), prefix) != 0 ||
            n.compare(n.size() - suffix.size(), suffix.size(), suffix) != 0)
            continue;
        const std::string middle = n.substr(prefix.size(), kLetters);
        if (std::all_of(middle.begin(), middle.end(), [](char c) {
                return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
            }))
            folder.Delete(n);
    }
}

// ---- names ----

namespace {

// path without its trailing slashes ("/" stays).
std::string WithoutTrailingSlashes(std::string path) {
    while (path.size() > 1 && path.back() == '/') path.pop_back();
    return path;
}

}  // namespace

std::string FolderOf(const std::string& path) {
    const std::string p = WithoutTrailingSlashes(path);
    const std::string::size_type slash = p.rfind('/');
    if (slash == std::string::npos) return ".";
    if (p == "/") return "/";
    const std::string::size_type end = p.find_last_not_of('/', slash);
    return end == std::string::npos ? "/" : p.substr(0, end + 1);
}

std::string NameOf(const std::string& path) {
    const std::string p = WithoutTrailingSlashes(path);
    if (p == "/") return std::string();
    const std::string::size_type slash = p.rfind('/');
    return slash == std::string::npos ? p : p.substr(slash + 1);
}

std::string JoinPath(const std::string& folder, const std::string& name) {
    if (folder.empty() || folder == ".") return name;
    return folder.back() == '/' ? folder + name : folder + "/" + name;
}

// ---- the machine's services, by default the real ones ----

std::unique_ptr<TFolder> TFileSystem::OpenFolder(const std::string& path) {
    throw EFOpenError(OpenMessage(path, "This storage has no folders"), EFOpenError::frOther);
}

int64_t TFileSystem::WallClockMicros() {
    struct timespec ts;
    clock_gettime(CLOCK_REALTIME, &ts);
    return static_cast<int64_t>(ts.tv_sec) * 1000000 + ts.tv_nsec / 1000;
}

int64_t TFileSystem::MonotonicMicros() {
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<int64_t>(ts.tv_sec) * 1000000 + ts.tv_nsec / 1000;
}

void TFileSystem::Sleep(int milliseconds) {
    if (milliseconds <= 0) return;
    struct timespec ts;
    ts.tv_sec = milliseconds / 1000;
    ts.tv_nsec = static_cast<long>(milliseconds % 1000) * 1000000L;
    while (nanosleep(&ts, &ts) == -1 && errno == EINTR) {
    }
}

std::string TFileSystem::ComputerName() {
    char buf[256];
    if (gethostname(buf, sizeof buf) != 0) return std::string();
    buf[sizeof buf - 1] = '\0';
    return buf;
}

// ---- path shortcuts ----

namespace {

// Runs op on the folder holding path and path's last name; fallback when
// that folder cannot be opened.
template <typename T, typename Op>
T InHoldingFolder(const std::string& path, T fallback, Op op) {
    const std::string name = NameOf(path);
    if (name.empty()) return fallback;
    try {
        std::unique_ptr<TFolder> folder = GetFileSystem().OpenFolder(FolderOf(path));
        return op(*folder, name);
    } catch (const EFOpenError&) {
        return fallback;
    }
}

}  // namespace

TFileKind KindOf(const std::string& path) {
    if (NameOf(path).empty()) return fkFolder;  // the root
    return InHoldingFolder(path, fkMissing, [](TFolder& f, const std::string& n) { return f.Kind(n); });
}

std::vector<TFolderEntry> ListFolder(const std::string& path) {
    try {
        return GetFileSystem().OpenFolder(path)->List();
    } catch (const EFOpenError&) {
        return {};
    }
}

bool MakeFolder(const std::string& path) {
    return InHoldingFolder(path, false, [](TFolder& f, const std::string& n) { return f.MakeFolder(n); });
}

bool DeleteFolder(const std::string& path) {
    return InHoldingFolder(path, false, [](TFolder& f, const std::string& n) { return f.DeleteFolder(n); });
}

bool RemoveTree(const std::string& path) {
    return InHoldingFolder(path, false, [](TFolder& f, const std::string& n) { return f.RemoveTree(n); });
}

bool ReadLink(const std::string& path, std::string& target) {
    return InHoldingFolder(path, false, [&target](TFolder& f, const std::string& n) { return f.ReadLink(n, target); });
}

bool SyncDirectory(const std::string& path) {
    try {
        return GetFileSystem().OpenFolder(path.empty() ? "." : path)->Sync();
    } catch (const EFOpenError&) {
        return false;
    }
}

void Sleep(int milliseconds) { GetFileSystem().Sleep(milliseconds); }

std::string ComputerName(size_t maxLength) {
    std::string name = GetFileSystem().ComputerName();
    if (name.size() > maxLength) name.resize(maxLength);
    return name;
}

int64_t WallClockMicros() { return GetFileSystem().WallClockMicros(); }
int64_t MonotonicMicros() { return GetFileSystem().MonotonicMicros(); }

}  // namespace platform
