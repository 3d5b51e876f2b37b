/*
 * Keeps files in memory and works out what a power cut could leave of them. Each path leads to a
 * node with the bytes readers see now, the bytes as of the last flush, and the changes made since,
 * in order. Handles from Open share that node, so a write shows at once through the others, but
 * Flush alone makes it durable. CutImage replays the pending changes onto a copy of the durable
 * bytes, with chance deciding what survives.
 */
#include "platform/powercut_file.h"

#include <algorithm>
#include <cstring>

namespace platform {

namespace {

constexpr int64_t kSector = 512;
// Files stay below 64 MB: a larger write is a runaway of the engine.
constexpr int64_t kMaxSize = int64_t{64} << 20;

// resize fills a gap between the old end and offset with zeros; an empty write returns first, so
// it never lengthens the file.
void Put(std::vector<uint8_t>& bytes, int64_t offset, const uint8_t* data, int64_t length) {
    if (length <= 0) return;
    if (static_cast<uint64_t>(offset + length) > bytes.size()) bytes.resize(static_cast<size_t>(offset + length));
    std::memcpy(bytes.data() + offset, data, static_cast<size_t>(length));
}

// One change replayed onto a cut image, as a cut may leave it.
void Replay(std::vector<uint8_t>& bytes, const TPowerCutFileSystem::TChange& c, std::mt19937_64& rng) {
    if (c.truncate) {
        if (rng() % 2 == 0) bytes.resize(static_cast<size_t>(c.offset));
        return;
    }
    const int64_t length = static_cast<int64_t>(c.bytes.size());
    const int64_t end = c.offset + length;
    // A write can tear only when it is longer than one sector and a sector boundary falls strictly
    // inside it; otherwise it arrives whole or not at all.
    const bool tearable = length > kSector && (c.offset / kSector + 1) * kSector < end;
    switch (rng() % (tearable ? 3 : 2)) {
        case 0:
            Put(bytes, c.offset, c.bytes.data(), length);
            break;
        case 1:
            break;  // dropped
        default: {
            // A boundary strictly inside the write; the sectors on one side
            // of it arrived.
            const int64_t first = c.offset / kSector + 1;
            const int64_t last = (end - 1) / kSector;
            // Offset 500 with length 1000 ends at 1500: first is 1 and last is 2, so the cut falls
            // at 512 or 1024 and both sides hold at least one byte.
            const int64_t cut = (first + static_cast<int64_t>(rng() % static_cast<uint64_t>(last - first + 1))) * kSector;
            if (rng() % 2 == 0) {
                Put(bytes, c.offset, c.bytes.data(), cut - c.offset);
            } else {
                // The tail alone: the file is at least as long as the write
                // (the bytes before it are whatever they were, or zeros).
                if (static_cast<uint64_t>(end) > bytes.size()) bytes.resize(static_cast<size_t>(end));
                Put(bytes, cut, c.bytes.data() + (cut - c.offset), end - cut);
            }
        }
    }
}

}  // namespace

// An open handle. It refers to the file system, which must outlive it, and shares ownership of the
// node, so it keeps working after its path is renamed.
class TPowerCutFile : public TFile {
public:
    TPowerCutFile(TPowerCutFileSystem& fs, std::shared_ptr<TPowerCutFileSystem::TNode> node, bool writable)
        : fs_(fs), node_(std::move(node)), writable_(writable) {}

    int64_t ReadAt(void* buffer, int64_t length, int64_t offset) override {
        if (length < 0 || offset < 0) return -1;
        const int64_t size = static_cast<int64_t>(node_->current.size());
        if (offset >= size) return 0;
        const int64_t n = std::min(length, size - offset);
        std::memcpy(buffer, node_->current.data() + offset, static_cast<size_t>(n));
        return n;
    }
    int64_t WriteAt(const void* buffer, int64_t length, int64_t offset) override {
        // Comparing with kMaxSize - length keeps offset + length from overflowing.
        if (!writable_ || length < 0 || offset < 0 || offset > kMaxSize - length) return -1;
        const auto* p = static_cast<const uint8_t*>(buffer);
        Put(node_->current, offset, p, length);
        node_->pending.push_back({false, offset, std::vector<uint8_t>(p, p + length)});
        fs_.Note();
        return length;
    }
    int64_t Size() override { return static_cast<int64_t>(node_->current.size()); }
    bool Truncate(int64_t size) override {
        if (!writable_ || size < 0 || size > kMaxSize) return false;
        node_->current.resize(static_cast<size_t>(size));
        node_->pending.push_back({true, size, {}});
        fs_.Note();
        return true;
    }
    bool Flush() override {
        // Only this file's changes become durable; those of other files stay pending.
        node_->durable = node_->current;
        node_->pending.clear();
        ++fs_.flushes_;
        fs_.Note();
        return true;
    }
    TLockResult LockRange(int64_t, int64_t) override { return lrLocked; }
    bool UnlockRange(int64_t, int64_t) override { return true; }

private:
    TPowerCutFileSystem& fs_;
    std::shared_ptr<TPowerCutFileSystem::TNode> node_;
    bool writable_;
};

TPowerCutFileSystem::TPowerCutFileSystem(const TImage& image) {
    for (const auto& [path, bytes] : image) {
        auto node = std::make_shared<TNode>();
        node->current = bytes;
        node->durable = bytes;
        files_[path] = node;
    }
}

// Called once the change is recorded, so a callback that takes a CutImage already finds the newest
// write or truncation among the pending changes.
void TPowerCutFileSystem::Note() {
    ++operations_;
    if (OnOperation) OnOperation(operations_);
}

TPowerCutFileSystem::TImage TPowerCutFileSystem::CutImage(std::mt19937_64& rng) const {
    TImage image;
    for (const auto& [path, node] : files_) {
        std::vector<uint8_t> bytes = node->durable;
        // Oldest first, each with its own draws: a later write may survive although an earlier one
        // was dropped.
        for (const TChange& c : node->pending) Replay(bytes, c, rng);
        image[path] = std::move(bytes);
    }
    return image;
}

TPowerCutFileSystem::TImage TPowerCutFileSystem::Current() const {
    TImage image;
    for (const auto& [path, node] : files_) image[path] = node->current;
    return image;
}

int64_t TPowerCutFileSystem::PendingChanges() const {
    int64_t n = 0;
    for (const auto& entry : files_) n += static_cast<int64_t>(entry.second->pending.size());
    return n;
}

std::unique_ptr<TFile> TPowerCutFileSystem::Open(const std::string& path, TFileAccess access, TFileShare,
                                                 bool create) {
    auto it = files_.find(path);
    if (it == files_.end()) {
        if (!create) throw EFOpenError("Cannot open file \"" + path + "\".", EFOpenError::frNotFound);
        it = files_.emplace(path, std::make_shared<TNode>()).first;
    } else if (create) {
        // The emptying is pending like any truncation: until a flush, a cut may bring the old
        // durable bytes back.
        it->second->current.clear();
        it->second->pending.push_back({true, 0, {}});
    }
    return std::make_unique<TPowerCutFile>(*this, it->second, access == faReadWrite || create);
}

bool TPowerCutFileSystem::RenameFile(const std::string& from, const std::string& to) {
    auto it = files_.find(from);
    if (it == files_.end()) return false;
    // The node moves with its pending changes, and the new name shows in cut images at once,
    // without waiting for a flush.
    files_[to] = it->second;
    files_.erase(from);
    return true;
}

}  // namespace platform
