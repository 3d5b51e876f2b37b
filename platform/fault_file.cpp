/*
 * Wraps each opened file so that its reads, writes, locks and flushes consult switches and
 * counters held in the shared file system first. Files opened through one file system therefore
 * draw on one count and one write budget, and must not outlive it. A refused call never reaches
 * the wrapped file.
 */
#include "platform/fault_file.h"

#include <algorithm>

namespace platform {

void TFaultFileSystem::Reset() {
    refuseWrites_ = refuseOpens_ = failFlushes_ = false;
    flushLog_.clear();
    // Trigger points are absolute counts (FailWrite(3) after 5 writes stores 8), so they are
    // cleared together with the counters.
    failWriteAt_ = failLockAt_ = busyLockAt_ = 0;
    writeBudget_ = -1;
    readViolations_ = 0;
    writes_ = locks_ = reads_ = failedWrites_ = 0;
}

std::unique_ptr<TFile> TFaultFileSystem::Open(const std::string& path, TFileAccess access, TFileShare share,
                                              bool create) {
    if (refuseOpens_)
        throw EFOpenError(Format("Cannot open file \"%s\". Access denied", path.c_str()), EFOpenError::frAccess);
    return std::make_unique<TFaultFile>(*this, base_.Open(path, access, share, create), path);
}

bool TFaultFile::Flush() {
    // Logged before the fault is decided, so a failed flush appears in the log too.
    fs_.flushLog_.push_back(path_);
    const std::string& suffix = fs_.failFlushSuffix_;
    if (fs_.failFlushes_ && (suffix.empty() || (path_.size() >= suffix.size() &&
                                                path_.compare(path_.size() - suffix.size(), suffix.size(), suffix) == 0)))
        return false;
    return inner_->Flush();
}

int64_t TFaultFile::ReadAt(void* buffer, int64_t length, int64_t offset) {
    ++fs_.reads_;
    if (fs_.readViolations_ > 0) {
        --fs_.readViolations_;
        return kReadLockViolation;
    }
    return inner_->ReadAt(buffer, length, offset);
}

int64_t TFaultFile::WriteAt(const void* buffer, int64_t length, int64_t offset) {
    int k = ++fs_.writes_;
    if (fs_.refuseWrites_ || k == fs_.failWriteAt_ || fs_.writeBudget_ == 0) {
        ++fs_.failedWrites_;
        return 0;
    }
    if (fs_.writeBudget_ > 0) {
        // With 10 bytes left, a 16-byte write passes on only 10; once the budget reaches 0, later
        // writes are refused and counted as failed.
        int64_t n = std::min(length, fs_.writeBudget_);
        int64_t done = inner_->WriteAt(buffer, n, offset);
        if (done > 0) fs_.writeBudget_ -= done;
        return done;
    }
    return inner_->WriteAt(buffer, length, offset);
}

bool TFaultFile::Truncate(int64_t size) {
    if (fs_.refuseWrites_) return false;
    return inner_->Truncate(size);
}

TLockResult TFaultFile::LockRange(int64_t offset, int64_t length) {
    // Shared and exclusive attempts advance the same counter, and an injected answer takes no
    // lock.
    int k = ++fs_.locks_;
    if (k == fs_.failLockAt_) return lrFailed;
    if (k == fs_.busyLockAt_) return lrBusy;
    return inner_->LockRange(offset, length);
}

TLockResult TFaultFile::LockRangeShared(int64_t offset, int64_t length) {
    int k = ++fs_.locks_;
    if (k == fs_.failLockAt_) return lrFailed;
    if (k == fs_.busyLockAt_) return lrBusy;
    return inner_->LockRangeShared(offset, length);
}

}  // namespace platform
