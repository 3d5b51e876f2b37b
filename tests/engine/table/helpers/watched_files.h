// Test storages that watch what the engine does to some of its files: a file
// that passes every call on, and a POSIX file system that wraps the files
// whose names end with a given suffix. A test overrides the calls it watches.
#pragma once

#include <memory>
#include <string>

#include "platform/file.h"

namespace testing_files {

// Puts a layer between the engine and real files, so that a test can see or alter single calls. An
// open goes to the POSIX file system first; if the path matches the suffix, the result passes
// through Wrap, which a derived class writes, usually returning a forwarding file with a few
// overrides. Calls not overridden reach the real file with unchanged arguments and results.
class TForwardingFile : public platform::TFile {
public:
    explicit TForwardingFile(std::unique_ptr<platform::TFile> inner) : inner_(std::move(inner)) {}
    int64_t ReadAt(void* b, int64_t n, int64_t at) override { return inner_->ReadAt(b, n, at); }
    int64_t WriteAt(const void* b, int64_t n, int64_t at) override { return inner_->WriteAt(b, n, at); }
    int64_t Size() override { return inner_->Size(); }
    bool Truncate(int64_t size) override { return inner_->Truncate(size); }
    bool Flush() override { return inner_->Flush(); }
    platform::TLockResult LockRange(int64_t at, int64_t n) override { return inner_->LockRange(at, n); }
    platform::TLockResult LockRangeShared(int64_t at, int64_t n) override { return inner_->LockRangeShared(at, n); }
    bool UnlockRange(int64_t at, int64_t n) override { return inner_->UnlockRange(at, n); }
    bool LockedByOther(int64_t at, int64_t n) override { return inner_->LockedByOther(at, n); }

protected:
    // Owned by the wrapper, and protected so that an override can make the real call itself and
    // act before or after it, as TLockWatch does in LockRange.
    std::unique_ptr<platform::TFile> inner_;
};

class TWrappingFileSystem : public platform::TFileSystem {
public:
    explicit TWrappingFileSystem(std::string suffix) : suffix_(std::move(suffix)) {}

    std::unique_ptr<platform::TFile> Open(const std::string& path, platform::TFileAccess access,
                                          platform::TFileShare share, bool create) override {
        auto inner = platform::PosixFileSystem().Open(path, access, share, create);
        // The length test comes first because the unsigned subtraction would wrap around for a
        // path shorter than the suffix, and compare would throw. For "t.dbf" and ".dbf" it
        // compares 4 characters from position 5 - 4 = 1. Case counts.
        const bool watched =
            path.size() >= suffix_.size() && path.compare(path.size() - suffix_.size(), suffix_.size(), suffix_) == 0;
        // Only one branch runs, so the file is moved once; a unique_ptr cannot be copied out here.
        return watched ? Wrap(std::move(inner)) : std::move(inner);
    }
    bool FileExists(const std::string& path) override { return platform::PosixFileSystem().FileExists(path); }
    bool DeleteFile(const std::string& path) override { return platform::PosixFileSystem().DeleteFile(path); }
    bool RenameFile(const std::string& from, const std::string& to) override {
        return platform::PosixFileSystem().RenameFile(from, to);
    }
    std::unique_ptr<platform::TFolder> OpenFolder(const std::string& path) override {
        return platform::PosixFileSystem().OpenFolder(path);
    }

protected:
    // Takes over the opened file and returns what the engine will use in its place. If the
    // returned file refers back to this object, this object must outlive it.
    virtual std::unique_ptr<platform::TFile> Wrap(std::unique_ptr<platform::TFile> inner) = 0;

private:
    std::string suffix_;
};

}  // namespace testing_files
