/*
 * Holds each file as a shared node with two byte images and the list of changes between them. Open
 * files change the current image and append to the list; a flush copies current over durable and
 * empties the list; a cut image is durable plus a random pick from the list. Folder objects hold
 * just a path and work on the file system's own maps. Files and folders refer back to the file
 * system, which must outlive them, and no lock guards the shared state.
 */
#include "platform/powercut_file.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <set>

namespace platform {

namespace {

constexpr int64_t kSector = 512;
// Files stay below 64 MB: a larger write is a runaway of the engine.
constexpr int64_t kMaxSize = int64_t{64} << 20;

// Writes data at offset, growing the file when needed. A gap fills with zeros: 10 bytes put at 600
// into a 100-byte file make it 610 long, with 100 to 599 zero. An empty write changes nothing,
// even past the end.
void Put(std::vector<uint8_t>& bytes, int64_t offset, const uint8_t* data, int64_t length) {
    if (length <= 0) return;
    if (static_cast<uint64_t>(offset + length) > bytes.size()) bytes.resize(static_cast<size_t>(offset + length));
    std::memcpy(bytes.data() + offset, data, static_cast<size_t>(length));
}

// One change replayed onto a cut image, as a cut may leave it.
void Replay(std::vector<uint8_t>& bytes, const TPowerCutFileSystem::TChange& c, std::mt19937_64& rng) {
    if (c.truncate) {
        // When the size change is dropped, the changes after it still replay, onto the file at its
        // old length.
        if (rng() % 2 == 0) bytes.resize(static_cast<size_t>(c.offset));
        return;
    }
    const int64_t length = static_cast<int64_t>(c.bytes.size());
    const int64_t end = c.offset + length;
    // Over 512 bytes, the next boundary after the offset always falls inside the write. A shorter
    // write arrives whole or not at all, even across a boundary: 100 bytes at 500 are never torn.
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
            // The end itself is no boundary inside the write, hence end - 1. For 1500 bytes at
            // 100, end is 1600, first is 1 and last is 3, so the cut falls at 512, 1024 or 1536.
            const int64_t last = (end - 1) / kSector;
            const int64_t cut = (first + static_cast<int64_t>(rng() % static_cast<uint64_t>(last - first + 1))) * kSector;
            // With that write cut at 1024, either the first 924 bytes arrive at 100, or the last
            // 576 arrive at 1024.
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

// One open of a file. Opens of the same path share the node, so each sees the others' writes at
// once. The shared pointer keeps the node usable after its path is deleted, but cut images no
// longer include it then, as they walk the path map.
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
        // Comparing with kMaxSize - length avoids the overflow that offset + length could have. A
        // write ending exactly at the limit is accepted.
        if (!writable_ || length < 0 || offset < 0 || offset > kMaxSize - length) return -1;
        const auto* p = static_cast<const uint8_t*>(buffer);
        Put(node_->current, offset, p, length);
        // The change is recorded before Note, so that a cut image taken in the callback can
        // already keep, drop or tear it.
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
        // The pending list belongs to the node and not to this open, so a flush through one open
        // also makes durable what was written through the others.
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

// Runs the callback inside the file call that caused it, after the state and the count are up to
// date.
void TPowerCutFileSystem::Note() {
    ++operations_;
    if (OnOperation) OnOperation(operations_);
}

// Leaves the files as they are, so a test can draw many different images of the same moment from
// one rng.
TPowerCutFileSystem::TImage TPowerCutFileSystem::CutImage(std::mt19937_64& rng) const {
    TImage image;
    for (const auto& [path, node] : files_) {
        std::vector<uint8_t> bytes = node->durable;
        // Files come in path order and changes in the order made, so the same state and the same
        // rng seed give the same image.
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
        Log("create " + path);
    } else if (create) {
        // The node stays and only its current bytes go: other opens see the file empty at once,
        // while a cut before the next flush may still bring the old contents back.
        it->second->current.clear();
        it->second->pending.push_back({true, 0, {}});
    }
    // A file opened with create is writable whatever access says.
    return std::make_unique<TPowerCutFile>(*this, it->second, access == faReadWrite || create);
}

bool TPowerCutFileSystem::DeleteFile(const std::string& path) {
    if (files_.erase(path) == 0) return false;
    Log("delete " + path);
    return true;
}

bool TPowerCutFileSystem::RenameFile(const std::string& from, const std::string& to) {
    // Move would take a folder as well; this check limits the call to files.
    if (files_.count(from) == 0) return false;
    return Move(from, to, true);
}

namespace {

// The path of a folder as the files' paths start with it.
std::string FolderKey(std::string path) {
    while (path.size() > 1 && path.back() == '/') path.pop_back();
    // "data//" becomes "data", "/" stays, and an empty path becomes ".", the current folder.
    return path.empty() ? "." : path;
}

// True when path lies inside folder (at any depth).
bool Inside(const std::string& path, const std::string& folder) {
    if (folder == ".") return !path.empty() && path[0] != '/';
    // The closing slash keeps "data2/x" out of "data". The folder itself does not count as inside.
    const std::string prefix = folder == "/" ? folder : folder + "/";
    return path.size() > prefix.size() && path.compare(0, prefix.size(), prefix) == 0;
}

}  // namespace

bool TPowerCutFileSystem::IsFolder(const std::string& path) const {
    const std::string key = FolderKey(path);
    if (key == "." || key == "/" || folders_.count(key)) return true;
    // A folder that was never made exists through the files under it, and is gone with the last of
    // them.
    for (const auto& entry : files_)
        if (key != "." && Inside(entry.first, key)) return true;
    return false;
}

TFileKind TPowerCutFileSystem::KindOf(const std::string& path) const {
    if (files_.count(path)) return fkFile;
    return IsFolder(path) ? fkFolder : fkMissing;
}

bool TPowerCutFileSystem::Move(const std::string& from, const std::string& to, bool replace) {
    const TFileKind kind = KindOf(from);
    if (kind == fkMissing || (!replace && KindOf(to) != fkMissing)) return false;
    if (kind == fkFile) {
        // The node moves with its pending changes; a rename forces nothing. A new file written and
        // renamed without a flush still has empty durable bytes, so a cut may leave the new name
        // with no contents.
        files_[to] = files_[from];
        files_.erase(from);
    } else {
        // The folder and everything under it.
        auto moved = [&](const std::string& k) { return to + k.substr(from.size()); };
        // Built as a new map, because keys in a map cannot be changed in place and inserting
        // during the walk could meet moved entries again. Moving "a/b" to "x" turns "a/b/c" into
        // "x/c".
        std::map<std::string, std::shared_ptr<TNode>> files;
        for (auto& [k, node] : files_) files[Inside(k, from) ? moved(k) : k] = node;
        files_ = std::move(files);
        std::set<std::string> folders;
        for (const std::string& k : folders_) folders.insert(k == from || Inside(k, from) ? moved(k) : k);
        folders_ = std::move(folders);
    }
    Log("rename " + from + " " + to);
    return true;
}

// A folder of the power-cut storage: names joined to its path.
class TPowerCutFolder : public TFolder {
public:
    TPowerCutFolder(TPowerCutFileSystem& fs, const std::string& path) : TFolder(FolderKey(path)), fs_(fs) {}

    TFileKind Kind(const std::string& name) override { return fs_.KindOf(PathOf(name)); }

    std::vector<TFolderEntry> List() override {
        // Keyed by name, so that "a/x" and "a/y" give one entry, the folder "a", and the list
        // comes out sorted.
        std::map<std::string, TFileKind> names;
        auto add = [&](const std::string& path, TFileKind kind) {
            if (Path() != "." && !Inside(path, Path())) return;
            // What follows this folder's path and its slash: in "data", "data/sub/f" leaves
            // "sub/f", which is then cut to "sub" and listed as a folder. The root's path is
            // itself the slash, so one character goes.
            std::string rest = Path() == "." ? path : path.substr(Path() == "/" ? 1 : Path().size() + 1);
            const std::string::size_type slash = rest.find('/');
            if (slash != std::string::npos) {
                if (Path() == "." && slash == 0) return;  // an absolute path
                rest.resize(slash);
                kind = fkFolder;
            }
            names.emplace(rest, kind);
        };
        for (const auto& entry : fs_.files_) add(entry.first, fkFile);
        for (const std::string& folder : fs_.folders_) add(folder, fkFolder);
        std::vector<TFolderEntry> out;
        for (const auto& [name, kind] : names) out.push_back({name, kind});
        return out;
    }

    std::unique_ptr<TFolder> OpenFolder(const std::string& name) override {
        const TFileKind kind = Kind(name);
        if (kind != fkFolder)
            throw EFOpenError("Cannot open folder \"" + PathOf(name) + "\".",
                              kind == fkMissing ? EFOpenError::frNotFound : EFOpenError::frAccess);
        return std::make_unique<TPowerCutFolder>(fs_, PathOf(name));
    }

    std::unique_ptr<TFile> OpenFile(const std::string& name, TFileAccess access, TFileShare share,
                                    TCreation creation) override {
        const std::string path = PathOf(name);
        const TFileKind kind = Kind(name);
        if (creation == ocCreateNew && kind != fkMissing)
            throw EFOpenError("Cannot open file \"" + path + "\". File exists", EFOpenError::frExists);
        // Open empties an existing file when create is set, so ocOpenOrCreate sets it only for a
        // missing one. With create off, a missing file makes Open throw.
        const bool create = creation == ocCreateNew || creation == ocCreateOrCut ||
                            (creation == ocOpenOrCreate && kind == fkMissing);
        return fs_.Open(path, access, share, create);
    }

    std::unique_ptr<TFile> CreateTemporary(const std::string& prefix, const std::string& suffix,
                                           std::string& name) override {
        // The counter belongs to the file system and only grows, so all folders share it and a
        // name is not handed out twice. The loop passes over names already taken by other means.
        do {
            name = prefix + std::to_string(++fs_.temporaries_) + suffix;
        } while (Kind(name) != fkMissing);
        return OpenFile(name, faReadWrite, fsDenyNone, ocCreateNew);
    }

    bool MakeFolder(const std::string& name) override {
        if (Kind(name) != fkMissing) return false;
        fs_.folders_.insert(PathOf(name));
        fs_.Log("mkdir " + PathOf(name));
        return true;
    }

    bool Rename(const std::string& from, TFolder& to, const std::string& toName, bool replace) override {
        // Only the path of the target folder is used, so it must be a folder of this same file
        // system.
        return fs_.Move(PathOf(from), to.PathOf(toName), replace);
    }

    bool Delete(const std::string& name) override { return fs_.DeleteFile(PathOf(name)); }

    bool DeleteFolder(const std::string& name) override {
        if (Kind(name) != fkFolder || !TPowerCutFolder(fs_, PathOf(name)).List().empty()) return false;
        fs_.folders_.erase(PathOf(name));
        fs_.Log("rmdir " + PathOf(name));
        return true;
    }

    bool RemoveTree(const std::string& name) override {
        if (Kind(name) != fkFolder) return false;
        TPowerCutFolder inner(fs_, PathOf(name));
        // List returns a copy of the names, so deleting entries does not disturb the walk.
        // Contents go first, because DeleteFolder refuses a folder that still holds something.
        for (const TFolderEntry& e : inner.List()) {
            if (e.Kind == fkFolder) inner.RemoveTree(e.Name);
            else inner.Delete(e.Name);
        }
        return DeleteFolder(name);
    }

    bool ReadLink(const std::string&, std::string&) override { return false; }

    bool Sync() override {
        // Only the log changes: folder entries are durable already, and the pending writes of the
        // files inside stay pending.
        fs_.Log("sync " + Path());
        return true;
    }

private:
    TPowerCutFileSystem& fs_;
};

std::unique_ptr<TFolder> TPowerCutFileSystem::OpenFolder(const std::string& path) {
    if (!IsFolder(path)) throw EFOpenError("Cannot open folder \"" + path + "\".", EFOpenError::frNotFound);
    return std::make_unique<TPowerCutFolder>(*this, path);
}

}  // namespace platform
