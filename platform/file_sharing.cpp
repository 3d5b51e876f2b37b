// One descriptor per file per process, its opens' locks and shares.
#ifndef _GNU_SOURCE
#define _GNU_SOURCE
#endif
#include "platform/file_sharing.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <map>
#include <pthread.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace platform::sharing {

namespace {

int OfdLock(int fd, int cmd, short type, int64_t offset, int64_t length) {
    struct flock fl;
    std::memset(&fl, 0, sizeof fl);
    fl.l_type = type;
    fl.l_whence = SEEK_SET;
    fl.l_start = static_cast<off_t>(offset);
    fl.l_len = static_cast<off_t>(length);
    int rc;
    do {
        rc = fcntl(fd, cmd, &fl);
    } while (rc == -1 && errno == EINTR);
    if (rc == 0 && cmd == F_OFD_GETLK) return fl.l_type == F_UNLCK ? 0 : 1;
    return rc;
}

// The gate is ours for microseconds: held longer, it is under another
// program's lock, and the tries need not be dense.
constexpr int kGatePauseMs = 10;

bool Refused(int err) { return err == EAGAIN || err == EACCES; }

// The descriptors of the process by file; a descriptor made before a fork
// belongs to the parent and is never joined by the child.
std::mutex g_registryMutex;
std::map<std::pair<dev_t, ino_t>, TDescriptor*> g_registry;

// A fork made while another thread opens or closes a file must not leave
// the child with the registry's mutex held.
const bool g_forkSafe = [] {
    ::pthread_atfork([] { g_registryMutex.lock(); }, [] { g_registryMutex.unlock(); },
                     [] { g_registryMutex.unlock(); });
    return true;
}();

}  // namespace

TDescriptor::TDescriptor(int fd, dev_t dev, ino_t ino, TTraits traits)
    : fd_(fd), dev_(dev), ino_(ino), pid_(::getpid()), traits_(traits) {}

TDescriptor::~TDescriptor() { ::close(fd_); }  // the kernel drops every lock of the description with it

bool TDescriptor::HeldAs(const void* owner, int64_t start, int64_t end, bool exclusive) const {
    // The owner's spans never overlap one another: covered when they tile
    // [start, end) with the type asked.
    int64_t at = start;
    bool progressed = true;
    while (at < end && progressed) {
        progressed = false;
        for (const TSpan& s : spans_) {
            if (s.Owner == owner && s.Start <= at && at < s.End && s.Exclusive == exclusive) {
                at = s.End;
                progressed = true;
            }
        }
    }
    return at >= end;
}

void TDescriptor::Forget(const void* owner, int64_t start, int64_t end) {
    std::vector<TSpan> kept;
    kept.reserve(spans_.size() + 1);
    for (const TSpan& s : spans_) {
        if (s.Owner != owner || s.End <= start || s.Start >= end) {
            kept.push_back(s);
            continue;
        }
        if (s.Start < start) kept.push_back({s.Owner, s.Start, start, s.Exclusive});
        if (s.End > end) kept.push_back({s.Owner, end, s.End, s.Exclusive});
    }
    spans_.swap(kept);
}

void TDescriptor::Record(const void* owner, int64_t start, int64_t end, bool exclusive) {
    Forget(owner, start, end);
    spans_.push_back({owner, start, end, exclusive});
}

bool TDescriptor::Settle(int64_t start, int64_t end, bool unlockOnly) {
    // Walks [start, end) in pieces on which what the opens hold is one
    // thing: nothing (unlocked at the kernel), shared (read-locked unless
    // unlockOnly: the kernel holds it so already) or exclusive (kept).
    bool ok = true;
    int64_t at = start;
    while (at < end) {
        int64_t next = end;
        int held = 0;  // 0 nothing, 1 shared, 2 exclusive
        for (const TSpan& s : spans_) {
            if (s.End <= at || s.Start >= end) continue;
            if (s.Start > at) {
                if (s.Start < next) next = s.Start;
                continue;
            }
            if (s.End < next) next = s.End;
            held = std::max(held, s.Exclusive ? 2 : 1);
        }
        if (held == 0)
            ok = OfdLock(fd_, F_OFD_SETLK, F_UNLCK, at, next - at) == 0 && ok;
        else if (held == 1 && !unlockOnly)
            ok = OfdLock(fd_, F_OFD_SETLK, F_RDLCK, at, next - at) == 0 && ok;
        at = next;
    }
    return ok;
}

TLockResult TDescriptor::Lock(const void* owner, bool exclusive, int64_t offset, int64_t length) {
    const int64_t end = offset + length;
    std::lock_guard<std::mutex> hold(mutex_);
    for (const TSpan& s : spans_) {
        if (s.Owner != owner && s.Start < end && offset < s.End && (exclusive || s.Exclusive)) return lrBusy;
    }
    if (HeldAs(owner, offset, end, exclusive)) return lrLocked;
    if (OfdLock(fd_, F_OFD_SETLK, exclusive ? F_WRLCK : F_RDLCK, offset, length) != 0)
        return Refused(errno) ? lrBusy : lrFailed;
    Record(owner, offset, end, exclusive);
    return lrLocked;
}

bool TDescriptor::Unlock(const void* owner, int64_t offset, int64_t length) {
    std::lock_guard<std::mutex> hold(mutex_);
    Forget(owner, offset, offset + length);
    return Settle(offset, offset + length, true);
}

bool TDescriptor::KernelOtherHolds(int64_t offset, int64_t length) {
    if (!traits_.ProbeByLocking) return OfdLock(fd_, F_OFD_GETLK, F_WRLCK, offset, length) != 0;
    // Tried and given back: refused means another program holds part of it.
    if (OfdLock(fd_, F_OFD_SETLK, F_WRLCK, offset, length) != 0) return true;
    Settle(offset, offset + length, false);
    return false;
}

bool TDescriptor::LockedByOther(const void* owner, int64_t offset, int64_t length) {
    const int64_t end = offset + length;
    std::lock_guard<std::mutex> hold(mutex_);
    for (const TSpan& s : spans_) {
        if (s.Owner != owner && s.Start < end && offset < s.End) return true;
    }
    return KernelOtherHolds(offset, length);
}

// ---- share modes ----

bool TDescriptor::TakeShare(bool writes, bool deniesWrite) {
    // Within the process, by the rule the kernel applies between programs:
    // a writer fails while another open denies writing, a write-denier
    // while another open writes; flock's LOCK_EX also excludes another
    // write-denier.
    if (writes && deniers_ > 0) return false;
    if (deniesWrite && (writers_ > 0 || (traits_.FlockShares && deniers_ > 0))) return false;
    const bool firstWriter = writes && writers_ == 0;
    const bool firstDenier = deniesWrite && deniers_ == 0;
    if (firstWriter || firstDenier) {
        if (traits_.FlockShares) {
            // A writer holds LOCK_SH, an open that denies writing LOCK_EX;
            // the two never meet within the process (checked above), so
            // the descriptor's flock is never converted.
            int rc;
            do {
                rc = ::flock(fd_, (deniesWrite ? LOCK_EX : LOCK_SH) | LOCK_NB);
            } while (rc == -1 && errno == EINTR);
            // A file system without flock cannot take part in the
            // emulation; the open goes ahead unchecked rather than never.
            if (rc != 0 && (errno == EWOULDBLOCK || errno == EAGAIN)) return false;
        } else if (!TakeShareBytes(firstWriter, firstDenier)) {
            return false;
        }
    }
    if (writes) ++writers_;
    if (deniesWrite) ++deniers_;
    return true;
}

// Under the gate: a writer fails while another program denies writing; a
// write-denier fails while another program writes. Then the share bytes
// are read-locked until the file's last writer or denier of this process
// closes. The gate is ours for microseconds; held longer, it is under
// another program's range lock, and the open is refused once LockWaitLimit
// has passed.
bool TDescriptor::TakeShareBytes(bool writes, bool deniesWrite) {
    TLockWait wait(kGatePauseMs);
    while (OfdLock(fd_, F_OFD_SETLK, F_WRLCK, kShareGateOffset, 1) != 0) {
        // Without byte-range locks the open goes ahead unchecked.
        if (!Refused(errno)) return true;
        if (!wait.Pause()) return false;
    }
    std::lock_guard<std::mutex> hold(mutex_);
    bool ok = true;
    if (writes && KernelOtherHolds(kShareDenyWriteOffset, 1)) ok = false;
    if (ok && deniesWrite && KernelOtherHolds(kShareWriterOffset, 1)) ok = false;
    if (ok && writes && OfdLock(fd_, F_OFD_SETLK, F_RDLCK, kShareWriterOffset, 1) != 0) ok = false;
    if (ok && deniesWrite && OfdLock(fd_, F_OFD_SETLK, F_RDLCK, kShareDenyWriteOffset, 1) != 0) {
        if (writes) OfdLock(fd_, F_OFD_SETLK, F_UNLCK, kShareWriterOffset, 1);
        ok = false;
    }
    OfdLock(fd_, F_OFD_SETLK, F_UNLCK, kShareGateOffset, 1);
    return ok;
}

void TDescriptor::DropShare(bool writes, bool deniesWrite) {
    if (writes) --writers_;
    if (deniesWrite) --deniers_;
    if (traits_.FlockShares) {
        if (writers_ == 0 && deniers_ == 0 && (writes || deniesWrite)) ::flock(fd_, LOCK_UN);
        return;
    }
    std::lock_guard<std::mutex> hold(mutex_);
    if (writes && writers_ == 0) OfdLock(fd_, F_OFD_SETLK, F_UNLCK, kShareWriterOffset, 1);
    if (deniesWrite && deniers_ == 0) OfdLock(fd_, F_OFD_SETLK, F_UNLCK, kShareDenyWriteOffset, 1);
}

// ---- the registry ----

TDescriptor* OpenShared(int dirfd, const std::string& name, bool noFollow, bool join, bool writes, bool deniesWrite,
                        const std::function<int(TDescriptor::TTraits&)>& openFd, int& error) {
    std::lock_guard<std::mutex> registry(g_registryMutex);
    TDescriptor* d = nullptr;
    struct stat st;
    if (join && ::fstatat(dirfd, name.c_str(), &st, noFollow ? AT_SYMLINK_NOFOLLOW : 0) == 0 && S_ISREG(st.st_mode)) {
        auto it = g_registry.find({st.st_dev, st.st_ino});
        if (it != g_registry.end() && it->second->pid_ == ::getpid()) d = it->second;
    }
    bool registered = true;
    if (d != nullptr && writes && !d->Writable()) {
        // Opened read-only before (the file's permissions said so); a
        // writer needs a descriptor of its own, which no other open joins.
        d = nullptr;
        registered = false;
    }
    if (d == nullptr) {
        TDescriptor::TTraits traits{};
        const int fd = openFd(traits);
        if (fd < 0) {
            error = errno;
            return nullptr;
        }
        if (::fstat(fd, &st) != 0 || S_ISDIR(st.st_mode)) {
            error = S_ISDIR(st.st_mode) ? EISDIR : errno;
            ::close(fd);
            return nullptr;
        }
        d = new TDescriptor(fd, st.st_dev, st.st_ino, traits);
        if (registered) g_registry[{st.st_dev, st.st_ino}] = d;
    }
    if ((writes || deniesWrite) && !d->TakeShare(writes, deniesWrite)) {
        if (d->opens_ == 0) {
            auto it = g_registry.find({d->dev_, d->ino_});
            if (it != g_registry.end() && it->second == d) g_registry.erase(it);
            delete d;
        }
        error = 0;
        return nullptr;
    }
    ++d->opens_;
    return d;
}

void CloseShared(TDescriptor* d, const void* owner, bool writes, bool deniesWrite) {
    std::lock_guard<std::mutex> registry(g_registryMutex);
    if (--d->opens_ == 0) {
        auto it = g_registry.find({d->dev_, d->ino_});
        if (it != g_registry.end() && it->second == d) g_registry.erase(it);
        delete d;
        return;
    }
    {
        // The open's locks go; the other opens' stay at the kernel.
        std::lock_guard<std::mutex> hold(d->mutex_);
        std::vector<std::pair<int64_t, int64_t>> mine;
        for (const TDescriptor::TSpan& s : d->spans_)
            if (s.Owner == owner) mine.emplace_back(s.Start, s.End);
        d->Forget(owner, 0, INT64_MAX);
        for (const auto& [start, end] : mine) d->Settle(start, end, true);
    }
    if (writes || deniesWrite) d->DropShare(writes, deniesWrite);
}

}  // namespace platform::sharing
