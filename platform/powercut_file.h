// A file system for tests that keeps its files in memory and tells what was
// forced to the disk (TFile::Flush) from what was only written, so that a
// test can "cut the power" at any moment and look at what a restarted
// machine would find.
//
// Per file it keeps the durable bytes (as of the file's last Flush) and the
// writes and size changes made since, in order. Reads see everything
// written, as the page cache does. A cut image starts from the durable
// bytes and replays the pending changes, each one independently:
//   write     kept, dropped, or (over 512 bytes) torn at a 512-byte
//             boundary of the file: only the sectors before it, or only
//             those after it, arrive
//   truncate  kept or dropped
// Creating, deleting and renaming files and folders are taken as durable at
// once (the engine forces no folder entries during a save); each is logged
// in FolderLog, with the folder forces, in order. Folders are those made
// and those that hold a file; there are no links.
//
// Locks always succeed: one program uses the files.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "platform/file.h"

namespace platform {

class TPowerCutFileSystem : public TFileSystem {
public:
    using TImage = std::map<std::string, std::vector<uint8_t>>;

    TPowerCutFileSystem() = default;
    // A restarted machine: every file of the image, all of it durable.
    explicit TPowerCutFileSystem(const TImage& image);

    // Called after every write, truncation and flush of any file, with the
    // number of such operations so far (from 1). A test takes its cut
    // images there.
    std::function<void(int64_t operation)> OnOperation;

    // What a power cut at this moment leaves, the choices drawn from rng.
    TImage CutImage(std::mt19937_64& rng) const;
    // Every file as the program sees it now (all writes kept).
    TImage Current() const;

    int64_t Operations() const { return operations_; }
    int64_t Flushes() const { return flushes_; }
    // Writes and truncations not yet forced, over all files.
    int64_t PendingChanges() const;

    // The folder entries changed and forced, in order: "create P",
    // "delete P", "rename A B", "mkdir P", "rmdir P", "sync P".
    const std::vector<std::string>& FolderLog() const { return folderLog_; }

    std::unique_ptr<TFile> Open(const std::string& path, TFileAccess access, TFileShare share, bool create) override;
    bool FileExists(const std::string& path) override { return files_.count(path) != 0; }
    bool DeleteFile(const std::string& path) override;
    bool RenameFile(const std::string& from, const std::string& to) override;
    std::unique_ptr<TFolder> OpenFolder(const std::string& path) override;

    // One pending change of a file.
    struct TChange {
        bool truncate = false;
        int64_t offset = 0;          // write: where; truncate: the new size
        std::vector<uint8_t> bytes;  // write only
    };
    struct TNode {
        std::vector<uint8_t> current;
        std::vector<uint8_t> durable;
        std::vector<TChange> pending;
    };

private:
    friend class TPowerCutFile;
    friend class TPowerCutFolder;
    void Note();
    bool IsFolder(const std::string& path) const;
    TFileKind KindOf(const std::string& path) const;
    // Moves a file or a folder with all it holds; false when from is
    // missing, or to is taken and replace is off.
    bool Move(const std::string& from, const std::string& to, bool replace);
    void Log(const std::string& entry) { folderLog_.push_back(entry); }

    std::map<std::string, std::shared_ptr<TNode>> files_;
    std::set<std::string> folders_;
    std::vector<std::string> folderLog_;
    int64_t temporaries_ = 0;
    int64_t operations_ = 0;
    int64_t flushes_ = 0;
};

}  // namespace platform
