// Helpers of the file fuzzers: a file system kept in memory, so that the
// table, memo and index files of one fuzz input meet the engine under their
// usual names without touching the disk, and the framing that cuts one
// input into those files.
//
// Framing: the input is its parts joined by the 8-byte separator
// "\n#PART#\n"; a missing part is an empty (or absent) file. The first byte
// of the first part is the option byte of the fuzzer; the rest of the first
// part is the table.
#pragma once

#include <cstdint>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/file.h"

namespace fuzzfiles {

constexpr std::string_view kSeparator = "\n#PART#\n";

// Splits data at every separator (at most maxParts parts; the last one takes
// the rest).
inline std::vector<std::string> SplitParts(const uint8_t* data, size_t size, size_t maxParts) {
    std::vector<std::string> parts;
    std::string_view rest(reinterpret_cast<const char*>(data), size);
    while (parts.size() + 1 < maxParts) {
        const size_t at = rest.find(kSeparator);
        if (at == std::string_view::npos) break;
        parts.emplace_back(rest.substr(0, at));
        rest.remove_prefix(at + kSeparator.size());
    }
    parts.emplace_back(rest);
    parts.resize(maxParts);
    return parts;
}

inline std::string JoinParts(const std::vector<std::string>& parts) {
    std::string out;
    for (size_t i = 0; i < parts.size(); ++i) {
        if (i > 0) out += kSeparator;
        out += parts[i];
    }
    return out;
}

// One file of the memory file system; several opens share its bytes.
class TMemFile : public platform::TFile {
public:
    explicit TMemFile(std::shared_ptr<std::vector<uint8_t>> data, bool writable)
        : data_(std::move(data)), writable_(writable) {}

    int64_t ReadAt(void* buffer, int64_t length, int64_t offset) override {
        if (length < 0 || offset < 0) return -1;
        const int64_t size = int64_t(data_->size());
        if (offset >= size) return 0;
        const int64_t n = std::min(length, size - offset);
        std::memcpy(buffer, data_->data() + offset, size_t(n));
        return n;
    }
    int64_t WriteAt(const void* buffer, int64_t length, int64_t offset) override {
        // A file past 64 MB is a runaway write of the engine, not of the input.
        if (!writable_ || length < 0 || offset < 0 || offset + length > kMaxSize) return -1;
        if (size_t(offset + length) > data_->size()) data_->resize(size_t(offset + length));
        std::memcpy(data_->data() + offset, buffer, size_t(length));
        return length;
    }
    int64_t Size() override { return int64_t(data_->size()); }
    bool Truncate(int64_t size) override {
        if (!writable_ || size < 0 || size > kMaxSize) return false;
        data_->resize(size_t(size));
        return true;
    }
    bool Flush() override { return true; }
    platform::TLockResult LockRange(int64_t, int64_t) override { return platform::lrLocked; }
    bool UnlockRange(int64_t, int64_t) override { return true; }

    static constexpr int64_t kMaxSize = 64LL << 20;

private:
    std::shared_ptr<std::vector<uint8_t>> data_;
    bool writable_;
};

class TMemFileSystem : public platform::TFileSystem {
public:
    void Put(const std::string& path, std::string_view bytes) {
        files_[path] = std::make_shared<std::vector<uint8_t>>(bytes.begin(), bytes.end());
    }
    void Clear() { files_.clear(); }
    // Size of a file, -1 when there is none.
    int64_t FileSize(const std::string& path) const {
        auto it = files_.find(path);
        return it == files_.end() ? -1 : int64_t(it->second->size());
    }

    std::unique_ptr<platform::TFile> Open(const std::string& path, platform::TFileAccess access,
                                          platform::TFileShare, bool create) override {
        auto it = files_.find(path);
        if (it == files_.end()) {
            if (!create) throw platform::EFOpenError("Cannot open file \"" + path + "\".", platform::EFOpenError::frNotFound);
            it = files_.emplace(path, std::make_shared<std::vector<uint8_t>>()).first;
        } else if (create) {
            it->second->clear();
        }
        return std::make_unique<TMemFile>(it->second, access == platform::faReadWrite);
    }
    bool FileExists(const std::string& path) override { return files_.count(path) != 0; }
    bool DeleteFile(const std::string& path) override { return files_.erase(path) != 0; }
    bool RenameFile(const std::string& from, const std::string& to) override {
        auto it = files_.find(from);
        if (it == files_.end() || files_.count(to)) return false;
        files_[to] = it->second;
        files_.erase(it);
        return true;
    }

private:
    std::map<std::string, std::shared_ptr<std::vector<uint8_t>>> files_;
};

}  // namespace fuzzfiles
