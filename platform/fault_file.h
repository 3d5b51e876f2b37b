// A file system for tests that wraps another and injects faults: writes
// that transfer nothing (all of them, the k-th one, or every one past a
// byte budget, as a full disk does), failed or busy lock attempts, reads
// refused by a lock violation, refused opens, failed forces to the disk.
// It also logs which files were forced, in order. Folder operations pass
// through (or are refused), a test can act just before any call (to plant a
// link where the engine is about to create a file, say), and the clock can
// be set: sleeps then advance it at once instead of waiting.
//
// Counting runs over every file opened through the wrapper, from the last
// Reset (or construction). k counts from 1.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/file.h"

namespace platform {

// The calls a test can act before (TFaultFileSystem::BeforeCall).
enum TFaultCall : uint8_t {
    fcOpen,             // TFileSystem::Open, TFolder::OpenFile, CreateTemporary
    fcOpenFolder,
    fcKind,
    fcList,
    fcMakeFolder,
    fcRename,
    fcDelete,           // DeleteFile, TFolder::Delete
    fcDeleteFolder,
    fcRemoveTree,
    fcReadLink,
    fcSyncFolder,
};

class TFaultFileSystem : public TFileSystem {
public:
    explicit TFaultFileSystem(TFileSystem& base = PosixFileSystem()) : base_(base) {}

    // Every write transfers nothing.
    void RefuseWrites(bool on) { refuseWrites_ = on; }
    // Only the k-th write from now transfers nothing (0: off).
    void FailWrite(int k) { failWriteAt_ = k > 0 ? writes_ + k : 0; }
    // Writes transfer at most `bytes` more bytes in total, then nothing (a
    // full disk; the write that crosses the budget is cut short). -1: off.
    void SetWriteBudget(int64_t bytes) { writeBudget_ = bytes; }
    // The k-th lock attempt from now answers lrFailed / lrBusy (0: off).
    void FailLock(int k) { failLockAt_ = k > 0 ? locks_ + k : 0; }
    void BusyLock(int k) { busyLockAt_ = k > 0 ? locks_ + k : 0; }
    // The next n reads answer kReadLockViolation.
    void ReadLockViolations(int n) { readViolations_ = n; }
    // Opens raise EFOpenError (frAccess) while on.
    void RefuseOpens(bool on) { refuseOpens_ = on; }
    // Forces to the disk (Flush) fail while on: of every file, or only of
    // the files whose path ends in suffix.
    void FailFlushes(bool on, const std::string& suffix = std::string()) {
        failFlushes_ = on;
        failFlushSuffix_ = suffix;
    }
    // Folder changes (MakeFolder, Rename, Delete, DeleteFolder, RemoveTree,
    // RenameFile, DeleteFile) and folder forces fail while on.
    void RefuseFolderChanges(bool on) { refuseFolderChanges_ = on; }
    // Called before every call of the kinds above, with the full path it is
    // about to touch (a rename: the source). Runs once per call; a test may
    // change the files underneath from there.
    std::function<void(TFaultCall call, const std::string& path)> BeforeCall;

    // Sets the wall clock (microseconds since 1970 UTC) and stops both
    // clocks: from now on they move only by AdvanceClock and by Sleep,
    // which returns at once. ReleaseClock goes back to the real clocks.
    void SetClock(int64_t wallMicros);
    void AdvanceClock(int64_t micros);
    void ReleaseClock() { clockSet_ = false; }
    // The milliseconds slept in total while the clock was set.
    int64_t SleptMs() const { return sleptMs_; }

    // The paths of the files forced, in order (files opened by path).
    const std::vector<std::string>& FlushLog() const { return flushLog_; }

    int Writes() const { return writes_; }
    int Locks() const { return locks_; }
    int Reads() const { return reads_; }
    int FailedWrites() const { return failedWrites_; }
    void Reset();

    std::unique_ptr<TFile> Open(const std::string& path, TFileAccess access, TFileShare share, bool create) override;
    bool FileExists(const std::string& path) override { return base_.FileExists(path); }
    bool DeleteFile(const std::string& path) override;
    bool RenameFile(const std::string& from, const std::string& to) override;
    std::unique_ptr<TFolder> OpenFolder(const std::string& path) override;
    int64_t WallClockMicros() override;
    int64_t MonotonicMicros() override;
    void Sleep(int milliseconds) override;
    std::string ComputerName() override { return base_.ComputerName(); }

private:
    friend class TFaultFile;
    friend class TFaultFolder;
    void Before(TFaultCall call, const std::string& path) {
        if (BeforeCall) BeforeCall(call, path);
    }
    std::unique_ptr<TFile> Wrap(std::unique_ptr<TFile> file, const std::string& path);

    TFileSystem& base_;
    bool refuseFolderChanges_ = false;
    // Atomic: threads of a test may sleep and read the clock at once.
    std::atomic<bool> clockSet_{false};
    std::atomic<int64_t> wallMicros_{0};
    std::atomic<int64_t> monotonicMicros_{0};
    std::atomic<int64_t> sleptMs_{0};
    bool refuseWrites_ = false;
    bool refuseOpens_ = false;
    bool failFlushes_ = false;
    std::string failFlushSuffix_;
    std::vector<std::string> flushLog_;
    int failWriteAt_ = 0;
    int failLockAt_ = 0;
    int busyLockAt_ = 0;
    int64_t writeBudget_ = -1;
    int readViolations_ = 0;
    int writes_ = 0;
    int locks_ = 0;
    int reads_ = 0;
    int failedWrites_ = 0;
};

// The same faults around one given file (a memory stream, for instance).
class TFaultFile : public TFile {
public:
    // Does not own fs; owns the wrapped file.
    TFaultFile(TFaultFileSystem& fs, std::unique_ptr<TFile> inner, std::string path = std::string())
        : fs_(fs), inner_(std::move(inner)), path_(std::move(path)) {}

    int64_t ReadAt(void* buffer, int64_t length, int64_t offset) override;
    int64_t WriteAt(const void* buffer, int64_t length, int64_t offset) override;
    int64_t Size() override { return inner_->Size(); }
    bool Truncate(int64_t size) override;
    bool Flush() override;
    TLockResult LockRange(int64_t offset, int64_t length) override;
    TLockResult LockRangeShared(int64_t offset, int64_t length) override;
    bool UnlockRange(int64_t offset, int64_t length) override { return inner_->UnlockRange(offset, length); }
    bool LockedByOther(int64_t offset, int64_t length) override { return inner_->LockedByOther(offset, length); }

private:
    TFaultFileSystem& fs_;
    std::unique_ptr<TFile> inner_;
    std::string path_;
};

}  // namespace platform
