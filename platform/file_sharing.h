// The descriptors of this process's open files: one per file, shared by
// every open of the file in the process (TPosixFile).
//
// Why one: the Linux CIFS client gives two opens of one file with the same
// open flags one SMB handle, and closing either releases at the server
// every byte-range lock the process holds on the file, the other open's
// record and share locks included. One descriptor per file closes only
// when the file's last open closes.
//
// What kept two opens independent at the kernel (each its own open file
// description with its own OFD locks and flock) is kept here, per open:
// - byte-range locks: each open's ranges are recorded; a lock that meets
//   another open's is refused here as the kernel refuses it between two
//   descriptions (an exclusive lock meets any lock, a shared one meets an
//   exclusive one). The descriptor holds at the kernel what the opens hold
//   together: a byte is write-locked while an open holds it exclusively,
//   read-locked while opens hold it shared; an unlock releases at the
//   kernel only the bytes no other open holds. Each open's lock sets and
//   replaces its own ranges as an OFD lock does; a range the open holds
//   already as asked is not asked again (SMB servers refuse a second lock
//   of a range even to its holder).
// - share modes: the writers and write-deniers among the opens are
//   counted; an open is checked against the other opens of the process by
//   the rule the kernel applies between processes, and the kernel's share
//   (flock, or the share bytes) is taken by the first open that needs it
//   and released by the last.
// A process made by fork does not use its parent's descriptors: its opens
// are its own, as another program's.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "platform/file.h"

namespace platform::sharing {

class TDescriptor {
public:
    // How the descriptor was opened and what its file system gives.
    struct TTraits {
        bool Writable;        // opened read-write
        bool FlockShares;     // share modes are flock locks (local file systems)
        bool ProbeByLocking;  // GETLK cannot be trusted (NFSv3 answers "free" for another client's read lock)
    };

    // The open's locks and share are those of owner (the TPosixFile).
    TLockResult Lock(const void* owner, bool exclusive, int64_t offset, int64_t length);
    bool Unlock(const void* owner, int64_t offset, int64_t length);
    // True when another open, of this process or another, holds a lock on
    // part of the range.
    bool LockedByOther(const void* owner, int64_t offset, int64_t length);

    int Fd() const { return fd_; }
    bool Writable() const { return traits_.Writable; }

private:
    friend TDescriptor* OpenShared(int, const std::string&, bool, bool, bool, bool,
                                   const std::function<int(TTraits&)>&, int&);
    friend void CloseShared(TDescriptor*, const void*, bool, bool);
    TDescriptor(int fd, dev_t dev, ino_t ino, TTraits traits);
    ~TDescriptor();

    struct TSpan {
        const void* Owner;
        int64_t Start, End;  // [Start, End)
        bool Exclusive;
    };

    void Record(const void* owner, int64_t start, int64_t end, bool exclusive);
    void Forget(const void* owner, int64_t start, int64_t end);
    bool HeldAs(const void* owner, int64_t start, int64_t end, bool exclusive) const;
    // Sets the kernel's locks on [start, end) to what the opens hold there.
    bool Settle(int64_t start, int64_t end, bool unlockOnly);
    // Another program's lock on the range, asked of the kernel.
    bool KernelOtherHolds(int64_t offset, int64_t length);
    bool TakeShare(bool writes, bool deniesWrite);
    void DropShare(bool writes, bool deniesWrite);
    bool TakeShareBytes(bool writes, bool deniesWrite);

    int fd_;
    dev_t dev_;
    ino_t ino_;
    pid_t pid_;
    TTraits traits_;
    int opens_ = 0;  // under the registry's mutex, as the share counts
    int writers_ = 0;
    int deniers_ = 0;
    std::mutex mutex_;  // the spans and the kernel's locks
    std::vector<TSpan> spans_;
};

// The process's descriptor of the file with one more open, whose share
// (writes, deniesWrite) has been taken; the opens of a process are made
// one at a time. When no open of the process has the file, openFd opens it
// (a descriptor, or -1 with errno set; traits tell what it is). nullptr
// when refused: error is then the open's errno, or 0 when another open of
// this process or another program holds a conflicting share.
// The file is name in the folder dirfd (AT_FDCWD: a path), a link at name
// not followed when noFollow; join false always opens anew.
TDescriptor* OpenShared(int dirfd, const std::string& name, bool noFollow, bool join, bool writes, bool deniesWrite,
                        const std::function<int(TDescriptor::TTraits&)>& openFd, int& error);
// Ends one open: its locks, its share; the descriptor closes with the
// file's last open.
void CloseShared(TDescriptor* descriptor, const void* owner, bool writes, bool deniesWrite);

}  // namespace platform::sharing
