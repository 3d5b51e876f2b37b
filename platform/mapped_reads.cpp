// Mapped reads with the SIGBUS guard (see mapped_reads.h).
#include "platform/mapped_reads.h"

#include <algorithm>
#include <atomic>
#include <climits>
#include <csetjmp>
#include <csignal>
#include <cstring>
#include <mutex>
#include <sys/mman.h>
#include <sys/vfs.h>
#include <unistd.h>

namespace platform {

namespace {

std::atomic<uint8_t> g_mode{mrAuto};

// The copy in progress on this thread: where a SIGBUS jumps back to, and
// the bytes it reads.
thread_local sigjmp_buf* t_jump = nullptr;
thread_local const uint8_t* t_from = nullptr;
thread_local const uint8_t* t_to = nullptr;

struct sigaction g_previous;
std::once_flag g_installed;

void OnSigbus(int sig, siginfo_t* info, void* context) {
    const uint8_t* at = static_cast<const uint8_t*>(info->si_addr);
    if (t_jump && at >= t_from && at < t_to) siglongjmp(*t_jump, 1);
    // Not a copy of ours: the handler there before takes it.
    if (g_previous.sa_flags & SA_SIGINFO) {
        g_previous.sa_sigaction(sig, info, context);
    } else if (g_previous.sa_handler != SIG_DFL && g_previous.sa_handler != SIG_IGN) {
        g_previous.sa_handler(sig);
    } else {
        // The default action: back in place, the access faults again.
        signal(SIGBUS, SIG_DFL);
    }
}

void InstallGuard() {
    std::call_once(g_installed, [] {
        struct sigaction action;
        std::memset(&action, 0, sizeof action);
        action.sa_sigaction = OnSigbus;
        // Not blocked while handled: the jump back leaves the mask as it is.
        action.sa_flags = SA_SIGINFO | SA_NODEFER;
        sigemptyset(&action.sa_mask);
        sigaction(SIGBUS, &action, &g_previous);
    });
}

int64_t PageRound(int64_t n) {
    static const int64_t page = sysconf(_SC_PAGESIZE) > 0 ? sysconf(_SC_PAGESIZE) : 4096;
    return (n + page - 1) / page * page;
}

}  // namespace

void SetMappedReadsMode(TMappedReadsMode mode) { g_mode = mode; }
TMappedReadsMode MappedReadsMode() { return TMappedReadsMode(g_mode.load()); }

bool IsLocalFileSystem(int fd) {
    struct statfs fs;
    if (::fstatfs(fd, &fs) != 0) return false;
    switch (static_cast<unsigned long>(fs.f_type)) {
        case 0xEF53UL:      // ext2, ext3, ext4
        case 0x58465342UL:  // XFS
        case 0x9123683EUL:  // Btrfs
        case 0x01021994UL:  // tmpfs
        case 0x858458F6UL:  // ramfs
        case 0xF2F52010UL:  // F2FS
        case 0x3153464AUL:  // JFS
        case 0x52654973UL:  // ReiserFS
        case 0x2FC12FC1UL:  // ZFS
            return true;
        default:  // NFS, SMB/CIFS, FUSE, overlays and the unknown: pread
            return false;
    }
}

TMappedReads::TMappedReads(int fd) : fd_(fd) { enabled_ = MappedReadsMode() == mrAuto && IsLocalFileSystem(fd); }

TMappedReads::~TMappedReads() {
    if (base_) ::munmap(const_cast<uint8_t*>(base_), size_t(mapped_));
}

int64_t FileSizeOf(int fd) {
    // lseek to the end answers the size as fstat does (on NFS, CIFS and
    // FUSE it revalidates the size the same way), and does not mark the
    // inode's times as seen: after an fstat the file system gives the next
    // write a fine-grained change time, which dirties the inode (a journal
    // update on ext4) at every write that follows a size query. Every read
    // and write names its offset, so the file position moved is not used.
    const off_t end = ::lseek(fd, 0, SEEK_END);
    return end < 0 ? -1 : int64_t(end);
}

bool TMappedReads::LearnSize() {
    const int64_t size = FileSizeOf(fd_);
    if (size < 0) return false;
    known_ = size;
    return true;
}

bool TMappedReads::Map(int64_t size) {
    // Room to grow, so that appends do not map again at every page.
    const int64_t length = PageRound(size + size / 2 + (int64_t(1) << 20));
    if (base_) ::munmap(const_cast<uint8_t*>(base_), size_t(mapped_));
    base_ = nullptr;
    mapped_ = 0;
    void* p = ::mmap(nullptr, size_t(length), PROT_READ, MAP_SHARED, fd_, 0);
    if (p == MAP_FAILED) {
        enabled_ = false;  // pread from now on
        return false;
    }
    InstallGuard();
    base_ = static_cast<const uint8_t*>(p);
    mapped_ = length;
    return true;
}

int64_t TMappedReads::Read(void* buffer, int64_t length, int64_t offset) {
    if (!enabled_ || length < 0 || offset < 0 || offset > INT64_MAX - length) return -1;
    if (!base_ && preads_ < kReadsBeforeMapping) {
        ++preads_;
        return -1;
    }
    if (offset + length > known_ && !LearnSize()) return -1;
    if (offset >= known_ || length == 0) return 0;
    const int64_t n = std::min(length, known_ - offset);
    if (offset + n > mapped_ && !Map(known_)) return -1;
    if (!Copy(buffer, n, offset)) {
        LearnSize();  // cut by another program under the copy
        return -1;
    }
    return n;
}

int64_t TMappedReads::ReadOrZeros(void* buffer, int64_t length, int64_t offset) {
    if (!enabled_ || length < 0 || offset < 0 || offset > INT64_MAX - length) return -1;
    // Past the size last learnt but inside the page where it ends, the
    // mapping shows what the file holds now, zeros after its end. Further
    // on the page may lie past the end (SIGBUS): the size is asked instead.
    const int64_t page = PageRound(1);
    const bool inLastPage = known_ > 0 && (offset + length - 1) / page == (known_ - 1) / page;
    if (offset + length <= known_ || !inLastPage || !base_ || offset + length > mapped_)
        return Read(buffer, length, offset);
    return Copy(buffer, length, offset) ? length : -1;
}

bool TMappedReads::Copy(void* buffer, int64_t n, int64_t offset) {
    sigjmp_buf jump;
    if (sigsetjmp(jump, 0) != 0) {
        t_jump = nullptr;
        return false;
    }
    t_from = base_ + offset;
    t_to = t_from + n;
    std::atomic_signal_fence(std::memory_order_seq_cst);
    t_jump = &jump;
    std::atomic_signal_fence(std::memory_order_seq_cst);
    std::memcpy(buffer, base_ + offset, size_t(n));
    std::atomic_signal_fence(std::memory_order_seq_cst);
    t_jump = nullptr;
    std::atomic_signal_fence(std::memory_order_seq_cst);
    return true;
}

}  // namespace platform
