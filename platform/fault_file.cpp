/*
 * Puts a hook, fault switches and counters between a caller and a wrapped file system. Files and
 * folders opened through TFaultFileSystem come back as TFaultFile and TFaultFolder, which keep a
 * reference to it and consult its state, so it must outlive them. Opens, deletions, renames and
 * folder operations run BeforeCall first, then test the refusal switches that apply, and reach the
 * wrapped object last. Reads, writes, locks and flushes run no hook: they are counted or logged,
 * then fail or pass on.
 */
#include "platform/fault_file.h"

#include <algorithm>

namespace platform {

void TFaultFileSystem::Reset() {
    refuseWrites_ = refuseOpens_ = failFlushes_ = refuseFolderChanges_ = false;
    flushLog_.clear();
    // These are absolute positions in the counts, so they are cleared together with the counters
    // they are compared with. BeforeCall, the clock and the slept total stay as they are.
    failWriteAt_ = failLockAt_ = busyLockAt_ = 0;
    writeBudget_ = -1;
    readViolations_ = 0;
    writes_ = locks_ = reads_ = failedWrites_ = 0;
}

std::unique_ptr<TFile> TFaultFileSystem::Open(const std::string& path, TFileAccess access, TFileShare share,
                                              bool create) {
    Before(fcOpen, path);
    if (refuseOpens_)
        throw EFOpenError(Format("Cannot open file \"%s\". Access denied", path.c_str()), EFOpenError::frAccess);
    return Wrap(base_.Open(path, access, share, create), path);
}

std::unique_ptr<TFile> TFaultFileSystem::Wrap(std::unique_ptr<TFile> file, const std::string& path) {
    return std::make_unique<TFaultFile>(*this, std::move(file), path);
}

bool TFaultFileSystem::DeleteFile(const std::string& path) {
    Before(fcDelete, path);
    return !refuseFolderChanges_ && base_.DeleteFile(path);
}

bool TFaultFileSystem::RenameFile(const std::string& from, const std::string& to) {
    Before(fcRename, from);
    return !refuseFolderChanges_ && base_.RenameFile(from, to);
}

// A folder of the wrapped file system, with the same faults and hooks.
class TFaultFolder : public TFolder {
public:
    // The base is initialised before the members, so inner->Path() is read before inner is moved
    // from.
    TFaultFolder(TFaultFileSystem& fs, std::unique_ptr<TFolder> inner)
        : TFolder(inner->Path()), fs_(fs), inner_(std::move(inner)) {}

    TFileKind Kind(const std::string& name) override {
        fs_.Before(fcKind, PathOf(name));
        return inner_->Kind(name);
    }
    std::vector<TFolderEntry> List() override {
        fs_.Before(fcList, Path());
        return inner_->List();
    }
    std::unique_ptr<TFolder> OpenFolder(const std::string& name) override {
        fs_.Before(fcOpenFolder, PathOf(name));
        return std::make_unique<TFaultFolder>(fs_, inner_->OpenFolder(name));
    }
    std::unique_ptr<TFile> OpenFile(const std::string& name, TFileAccess access, TFileShare share,
                                    TCreation creation) override {
        fs_.Before(fcOpen, PathOf(name));
        RefuseOpen(name);
        return fs_.Wrap(inner_->OpenFile(name, access, share, creation), PathOf(name));
    }
    std::unique_ptr<TFile> CreateTemporary(const std::string& prefix, const std::string& suffix,
                                           std::string& name) override {
        fs_.Before(fcOpen, PathOf(prefix));
        RefuseOpen(prefix);
        // Created in a statement of its own because the call fills in name, which PathOf(name)
        // needs below. The hook and the refusal above run before a name exists and so get the
        // prefix only.
        auto file = inner_->CreateTemporary(prefix, suffix, name);
        return fs_.Wrap(std::move(file), PathOf(name));
    }
    bool MakeFolder(const std::string& name) override {
        fs_.Before(fcMakeFolder, PathOf(name));
        return !fs_.refuseFolderChanges_ && inner_->MakeFolder(name);
    }
    bool Rename(const std::string& from, TFolder& to, const std::string& toName, bool replace) override {
        fs_.Before(fcRename, PathOf(from));
        // The wrapped folder must be given a folder of its own kind: TPosixFolder::Rename answers
        // false for any other class. A target that is not wrapped is passed as it is.
        auto* target = dynamic_cast<TFaultFolder*>(&to);
        TFolder& inner = target ? *target->inner_ : to;
        return !fs_.refuseFolderChanges_ && inner_->Rename(from, inner, toName, replace);
    }
    bool Delete(const std::string& name) override {
        fs_.Before(fcDelete, PathOf(name));
        return !fs_.refuseFolderChanges_ && inner_->Delete(name);
    }
    bool DeleteFolder(const std::string& name) override {
        fs_.Before(fcDeleteFolder, PathOf(name));
        return !fs_.refuseFolderChanges_ && inner_->DeleteFolder(name);
    }
    bool RemoveTree(const std::string& name) override {
        fs_.Before(fcRemoveTree, PathOf(name));
        return !fs_.refuseFolderChanges_ && inner_->RemoveTree(name);
    }
    bool ReadLink(const std::string& name, std::string& target) override {
        fs_.Before(fcReadLink, PathOf(name));
        return inner_->ReadLink(name, target);
    }
    bool Sync() override {
        fs_.Before(fcSyncFolder, Path());
        return !fs_.refuseFolderChanges_ && inner_->Sync();
    }

private:
    void RefuseOpen(const std::string& name) {
        if (fs_.refuseOpens_)
            throw EFOpenError(Format("Cannot open file \"%s\". Access denied", PathOf(name).c_str()),
                              EFOpenError::frAccess);
    }

    TFaultFileSystem& fs_;
    std::unique_ptr<TFolder> inner_;
};

std::unique_ptr<TFolder> TFaultFileSystem::OpenFolder(const std::string& path) {
    // RefuseOpens does not apply to folders; only the opening of files tests it.
    Before(fcOpenFolder, path);
    return std::make_unique<TFaultFolder>(*this, base_.OpenFolder(path));
}

void TFaultFileSystem::SetClock(int64_t wallMicros) {
    // Monotonic time freezes at its real value when the clock is first set. Setting it again moves
    // only the wall clock, so intervals being measured do not jump.
    if (!clockSet_) monotonicMicros_ = base_.MonotonicMicros();
    clockSet_ = true;
    wallMicros_ = wallMicros;
}

void TFaultFileSystem::AdvanceClock(int64_t micros) {
    wallMicros_ += micros;
    monotonicMicros_ += micros;
}

int64_t TFaultFileSystem::WallClockMicros() { return clockSet_ ? wallMicros_.load() : base_.WallClockMicros(); }
int64_t TFaultFileSystem::MonotonicMicros() { return clockSet_ ? monotonicMicros_.load() : base_.MonotonicMicros(); }

void TFaultFileSystem::Sleep(int milliseconds) {
    if (!clockSet_) return base_.Sleep(milliseconds);
    if (milliseconds <= 0) return;
    sleptMs_ += milliseconds;
    // Widened before the multiplication, as 3000000 ms is already more microseconds than a 32-bit
    // int holds. Moving both clocks lets a TLockWait reach its deadline without real waiting when
    // this file system is the installed one.
    AdvanceClock(int64_t{milliseconds} * 1000);
}

bool TFaultFile::Flush() {
    // Logged before the failure test, so the log also holds forces that then fail. A file wrapped
    // without a path is logged as an empty string.
    fs_.flushLog_.push_back(path_);
    const std::string& suffix = fs_.failFlushSuffix_;
    // The size test comes first because the subtraction would wrap for a path shorter than the
    // suffix. For "a/x.dbf" and ".dbf" the comparison starts at 7 - 4 = 3.
    if (fs_.failFlushes_ && (suffix.empty() || (path_.size() >= suffix.size() &&
                                                path_.compare(path_.size() - suffix.size(), suffix.size(), suffix) == 0)))
        return false;
    return inner_->Flush();
}

int64_t TFaultFile::ReadAt(void* buffer, int64_t length, int64_t offset) {
    ++fs_.reads_;
    // Each refused read uses up one violation and still counts in reads_.
    if (fs_.readViolations_ > 0) {
        --fs_.readViolations_;
        return kReadLockViolation;
    }
    return inner_->ReadAt(buffer, length, offset);
}

int64_t TFaultFile::WriteAt(const void* buffer, int64_t length, int64_t offset) {
    int k = ++fs_.writes_;
    // FailWrite(2) after 5 writes stores 7, so the second write from then has k = 7 and fails. A
    // stored 0 never matches, since k is at least 1.
    if (fs_.refuseWrites_ || k == fs_.failWriteAt_ || fs_.writeBudget_ == 0) {
        ++fs_.failedWrites_;
        return 0;
    }
    if (fs_.writeBudget_ > 0) {
        // With a budget of 100, a write of 60 leaves 40 and the next write of 60 transfers 40.
        // That short write is not counted as failed; the one after it finds the budget at 0 and
        // is.
        int64_t n = std::min(length, fs_.writeBudget_);
        int64_t done = inner_->WriteAt(buffer, n, offset);
        // Only bytes really written are charged; a negative error result must not raise the
        // budget.
        if (done > 0) fs_.writeBudget_ -= done;
        return done;
    }
    return inner_->WriteAt(buffer, length, offset);
}

bool TFaultFile::Truncate(int64_t size) {
    // A cut is refused only by RefuseWrites; it is neither counted as a write nor charged to the
    // budget.
    if (fs_.refuseWrites_) return false;
    return inner_->Truncate(size);
}

TLockResult TFaultFile::LockRange(int64_t offset, int64_t length) {
    // Exclusive and shared attempts share one count, so FailLock(2) may strike either kind. An
    // injected answer returns before the wrapped file is asked, so no lock is taken; lrFailed wins
    // if both are set for the same attempt.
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
