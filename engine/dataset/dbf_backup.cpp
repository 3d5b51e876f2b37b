/*
 * Copies a table with its memo and index files into a backup folder, and puts such a set back in
 * place of the live files. Both directions build the new set under a temporary name, check the
 * copied table there, and switch names only at the end. BackupTable copies while it holds the
 * writers' locks, then writes a manifest of sizes and SHA-256 digests, which RestoreTable compares
 * with the files before staging them. Faults found in a fresh backup are only reported in its
 * result, whereas a staged restore with a fault is refused. Failures travel as exceptions, after
 * the temporary folder is removed unless a switch journal exists.
 */
#include "engine/dataset/dbf_backup.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <sstream>

#include "engine/index/dbf_idxfile.h"
#include "engine/index/dbf_tablecheck.h"
#include "engine/table/dbf_common.h"
#include "engine/table/dbf_dbffile.h"
#include "engine/table/dbf_str.h"
#include "engine/table/dbf_switch.h"
#include "platform/datetime.h"
#include "platform/exceptions.h"
#include "platform/file.h"
#include "platform/sha256.h"

namespace dbf {

namespace {

using platform::TFile;
using platform::TFolder;

// The unit of copying, comparing and hashing, 1 MiB. Callers of CopyRange must pass a buffer of at
// least this size.
constexpr int64_t kChunk = 1 << 20;
// Passes of the comparison of the table with its copy before giving up
// (each pass copies again what an edit rewrote meanwhile).
constexpr int kSettlePasses = 20;

// Both letter cases are listed because a case-sensitive folder tells them apart.
const char* const kCompanionExts[] = {".dbt", ".DBT", ".fpt", ".FPT", ".mdx", ".MDX"};

// The result is later split into a parent and a last name, to which suffixes are added, so
// trailing slashes must go: "sets//" becomes "sets". A lone "/" stays as it is, and an empty text
// becomes ".".
std::string WithoutSlash(std::string dir) {
    while (dir.size() > 1 && dir.back() == '/') dir.pop_back();
    return dir.empty() ? "." : dir;
}

[[noreturn]] void Refuse(const std::string& message) { throw EDbfError(EDbfError::ekOther, message); }

[[noreturn]] void RefuseLink(const std::string& path) {
    Refuse(platform::Format("\"%s\" is a symbolic link: backups and restores never go through links.",
                            path.c_str()));
}

// The names of the table's files in its folder: the table first, then the
// companions present. A link among them is refused.
std::vector<std::string> SetNames(TFolder& folder, const std::string& tableName) {
    std::vector<std::string> names;
    // Only plain files are collected; a missing name or a folder is passed over without an error.
    auto take = [&](const std::string& n) {
        const platform::TFileKind kind = folder.Kind(n);
        if (kind == platform::fkLink) RefuseLink(folder.PathOf(n));
        if (kind == platform::fkFile) names.push_back(n);
    };
    take(tableName);
    // An empty list is how callers learn that the table itself is absent, so companions without
    // their table do not count as a set.
    if (names.empty()) return names;
    for (const char* ext : kCompanionExts) {
        const std::string n = ChangeFileExt(tableName, ext);
        // A table whose own extension is one of the companions' would otherwise be listed twice,
        // and the second copy would fail because files are created as new.
        if (n != tableName) take(n);
    }
    return names;
}

// Makes path and the folders missing above it, each forced in the folder
// that holds it.
void MakeFoldersForced(const std::string& path) {
    // Works from the top down by recursion. With only /a present, a call for /a/b/c first makes b
    // in /a and syncs /a, then makes c in /a/b and syncs that, so no folder is forced before the
    // one that holds it.
    const platform::TFileKind kind = platform::KindOf(path);
    if (kind == platform::fkFolder) return;
    if (kind == platform::fkLink) {
        // A link the user's path goes through is followed, as on the way.
        std::unique_ptr<TFolder> through = platform::OpenFolder(path);
        return;
    }
    if (kind != platform::fkMissing)
        Refuse(platform::Format("Cannot make the folder \"%s\": the name is taken.", path.c_str()));
    const std::string parent = platform::FolderOf(path);
    // A path that is its own parent, such as a root, ends the recursion.
    if (parent != path) MakeFoldersForced(parent);
    std::unique_ptr<TFolder> holder = platform::OpenFolder(parent);
    // A failed MakeFolder is accepted when the folder is there after all, as when another program
    // made it since the check above.
    if (!holder->MakeFolder(platform::NameOf(path)) && holder->Kind(platform::NameOf(path)) != platform::fkFolder)
        Refuse(platform::Format("Cannot make the folder \"%s\".", path.c_str()));
    if (!holder->Sync()) throw WriteFailure(false);
}

// Deletes whatever an earlier, cut run left at name (a link as a link).
// A set loses its manifest first: cut halfway, what is left of it is
// visibly no set.
void Clear(TFolder& folder, const std::string& name) {
    const platform::TFileKind kind = folder.Kind(name);
    if (kind == platform::fkMissing) return;
    if (kind == platform::fkFolder) {
        std::unique_ptr<TFolder> set = folder.OpenFolder(name);
        // The manifest's removal is synced before the rest of the tree is touched; without that, a
        // power cut could leave the manifest on the disk beside files already gone.
        if (set->Kind(kBackupManifest) == platform::fkFile && (!set->Delete(kBackupManifest) || !set->Sync()))
            Refuse(platform::Format("Cannot delete \"%s\".", set->PathOf(kBackupManifest).c_str()));
    }
    const bool gone = kind == platform::fkFolder ? folder.RemoveTree(name) : folder.Delete(name);
    if (!gone || !folder.Sync()) Refuse(platform::Format("Cannot delete \"%s\".", folder.PathOf(name).c_str()));
}

// A new empty folder at name, made and forced in its parent, after
// whatever an earlier cut run left there is cleared.
void MakeFreshFolder(TFolder& parent, const std::string& name) {
    Clear(parent, name);
    if (!parent.MakeFolder(name))
        Refuse(platform::Format("Cannot make the folder \"%s\".", parent.PathOf(name).c_str()));
    if (!parent.Sync()) throw WriteFailure(false);
}

// A negative size would end the copy and digest loops at once, as if the file were empty, so it is
// raised as an error here.
int64_t SizeOf(TFile& file, const std::string& path) {
    const int64_t size = file.Size();
    if (size < 0)
        Refuse(platform::Format("Cannot read the size of \"%s\".", path.c_str()));
    return size;
}

// Copies bytes [from, from + length) of in to the same place in out.
void CopyRange(TFile& in, TFile& out, int64_t from, int64_t length, std::vector<uint8_t>& buffer) {
    // A range of 2500000 bytes from 0 goes as 1048576, 1048576 and 402848 bytes. A short read only
    // advances by what it got, but a read that yields nothing before the end of the range raises
    // an error, so a file that shrinks meanwhile is not copied short in silence.
    for (int64_t at = from; at < from + length;) {
        const int64_t want = std::min<int64_t>(kChunk, from + length - at);
        const int64_t got = in.ReadAt(buffer.data(), want, at);
        if (got <= 0 || out.WriteAt(buffer.data(), got, at) != got) throw WriteFailure(false);
        at += got;
    }
}

// Needs a folder without a file of that name. The copy is returned open for reading and writing,
// so that Settle can compare it and Digest can read it back; flushing is left to the caller.
std::unique_ptr<TFile> CopyInto(TFile& in, const std::string& inPath, TFolder& to, const std::string& name) {
    std::unique_ptr<TFile> out = to.OpenFile(name, platform::faReadWrite, platform::fsDenyNone, platform::ocCreateNew);
    std::vector<uint8_t> buffer(static_cast<size_t>(kChunk));
    CopyRange(in, *out, 0, SizeOf(in, inPath), buffer);
    return out;
}

// Copies again what differs between in and out until both agree: records
// rewritten in place by edits that the writers' locks do not hold off.
void Settle(TFile& in, const std::string& inPath, TFile& out) {
    std::vector<uint8_t> a(static_cast<size_t>(kChunk)), b(static_cast<size_t>(kChunk));
    // Only a pass that finds no difference at all ends the loop well. If the first pass recopies
    // one chunk, a second must still compare the whole file, since an edit may have touched a
    // chunk already passed. A difference in the last allowed pass therefore ends in the refusal.
    for (int pass = 0; pass < kSettlePasses; ++pass) {
        // The size is read again in each pass because the source may have changed length; the copy
        // is then set to that length, so no stale tail remains.
        const int64_t size = SizeOf(in, inPath);
        bool same = out.Size() == size;
        if (!same && !out.Truncate(size)) throw WriteFailure(false);
        for (int64_t at = 0; at < size; at += kChunk) {
            const int64_t want = std::min<int64_t>(kChunk, size - at);
            const int64_t gotIn = in.ReadAt(a.data(), want, at), gotOut = out.ReadAt(b.data(), want, at);
            // A short read on either side counts as a difference and leads to a new copy of the
            // chunk.
            if (gotIn == want && gotOut == want && std::memcmp(a.data(), b.data(), static_cast<size_t>(want)) == 0)
                continue;
            same = false;
            CopyRange(in, out, at, want, a);
        }
        if (same) return;
    }
    Refuse(platform::Format("\"%s\" kept changing while it was copied.", inPath.c_str()));
}

std::string Digest(TFile& file, const std::string& path, int64_t& size) {
    // The digest covers exactly the number of bytes returned in size, so the two values in a
    // manifest entry describe the same content.
    size = SizeOf(file, path);
    platform::TSha256 sha;
    std::vector<uint8_t> buffer(static_cast<size_t>(kChunk));
    for (int64_t at = 0; at < size;) {
        const int64_t got = file.ReadAt(buffer.data(), std::min<int64_t>(kChunk, size - at), at);
        if (got <= 0) Refuse(platform::Format("Cannot read \"%s\".", path.c_str()));
        sha.Add(buffer.data(), static_cast<size_t>(got));
        at += got;
    }
    return sha.HexDigest();
}

// The defaults, -1 and an empty digest, mark a half that has not been read yet; ParseManifest
// refuses an entry that still has one of them.
struct TManifestEntry {
    std::string Name;
    int64_t Size = -1;
    std::string Sha256;
};

// Sizes are put in lines starting with "#", which sha256sum skips as comments, and the digest
// lines have the form it can check. An entry x.dbf of 1200 bytes gives "# size x.dbf 1200" and,
// further down, its digest, two spaces and x.dbf.
std::string ManifestText(const std::vector<TManifestEntry>& entries, int32_t records) {
    std::string text = platform::Format("# lipidia backup set: %d files, %d records\n", int(entries.size()), records);
    for (const TManifestEntry& e : entries)
        text += platform::Format("# size %s %lld\n", e.Name.c_str(), static_cast<long long>(e.Size));
    for (const TManifestEntry& e : entries) text += e.Sha256 + "  " + e.Name + "\n";
    return text;
}

// False when the text is no manifest of ours.
bool ParseManifest(const std::string& text, std::vector<TManifestEntry>& entries) {
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) {
        // This test must come before the one that skips "#" lines. The last space separates the
        // size, so a name may hold spaces: "# size my table.dbf 1200" gives "my table.dbf" and
        // 1200.
        if (line.rfind("# size ", 0) == 0) {
            const size_t space = line.rfind(' ');
            const std::string name = line.substr(7, space - 7);
            bool found = false;
            for (TManifestEntry& e : entries) found = found || e.Name == name;
            // Size and digest lines may come in either order: whichever is met first makes the
            // entry, and the other fills it in.
            if (!found) entries.push_back({name, -1, ""});
            for (TManifestEntry& e : entries)
                if (e.Name == name) e.Size = std::atoll(line.c_str() + space + 1);
        } else if (line.empty() || line[0] == '#') {
            continue;
        } else {
            // The shortest valid line has 64 digest characters, two spaces and one character of
            // name, 67 in all; the name starts at 66.
            if (line.size() < 67 || line.substr(64, 2) != "  ") return false;
            const std::string name = line.substr(66);
            bool found = false;
            for (TManifestEntry& e : entries)
                if (e.Name == name) e.Sha256 = line.substr(0, 64), found = true;
            if (!found) entries.push_back({name, -1, line.substr(0, 64)});
        }
    }
    // Each entry needs both its size and its digest, and a name without "/", since restore opens
    // the names directly in the backup folder. A manifest without entries is refused as well.
    for (const TManifestEntry& e : entries)
        if (e.Size < 0 || e.Sha256.size() != 64 || e.Name.empty() || e.Name.find('/') != std::string::npos)
            return false;
    return !entries.empty();
}

// Table faults are put before index faults, so the first one, which RestoreTable quotes in its
// refusal, is a table fault whenever there is one.
TBackupResult Check(const std::string& table) {
    const TTableCheck check = CheckTable(table, INT32_MAX);
    TBackupResult result;
    result.Records = check.Records;
    result.Faults = check.TableFaults;
    result.Faults.insert(result.Faults.end(), check.IndexFaults.begin(), check.IndexFaults.end());
    return result;
}

// The table opened to read, as any reader (without its index when that
// cannot be opened).
std::unique_ptr<TDbfFile> OpenToRead(const std::string& path) {
    auto openWith = [&](TIndexSupport* support) {
        auto t = std::make_unique<TDbfFile>();
        t->SetIndexSupport(support);
        t->SetFileName(path);
        t->SetMode(pmReadOnly);
        // Answers that the link to a missing index is to be kept, as a backup has no business
        // changing the table it reads.
        t->OnIndexMissing = [](bool& deleteLink) { deleteLink = false; };
        t->OpenTable();
        return t;
    };
    // The second attempt starts with a new TDbfFile, not the one that failed halfway. If the table
    // itself is the trouble, that attempt raises the error to the caller; exceptions other than
    // EDbfError pass at once.
    try {
        return openWith(DefaultIndexSupport());
    } catch (const EDbfError&) {
    }
    return openWith(nullptr);
}

// The locks every writer of the table asks before it changes what a set
// holds: the memo header block, each index file's tree lock, page 0.
class TWritersHeldOff {
public:
    // Each lock is noted only after it was obtained, so Release gives back just what is held. The
    // catch block is needed because the destructor does not run for an object whose constructor
    // throws.
    explicit TWritersHeldOff(TDbfFile& table) : table_(table) {
        try {
            if (TMemoFile* memo = table.MemoFile(); memo != nullptr && memo->IsOpen() && memo->Active()) {
                memo->LockPageOrRaise(0);
                memo_ = memo;
            }
            for (auto& index : table.IndexFiles()) {
                index->LockTree();
                trees_.push_back(index.get());
            }
            table.LockPageOrRaise(0);
            page0_ = true;
        } catch (...) {
            Release();
            throw;
        }
    }
    ~TWritersHeldOff() { Release(); }
    TWritersHeldOff(const TWritersHeldOff&) = delete;
    TWritersHeldOff& operator=(const TWritersHeldOff&) = delete;

private:
    // Unlocks in the reverse of the order of locking: page 0, the trees from last to first, then
    // the memo header. Each mark is reset, so a second call does nothing.
    void Release() {
        if (page0_) table_.UnlockPage(0);
        page0_ = false;
        for (auto it = trees_.rbegin(); it != trees_.rend(); ++it) (*it)->UnlockTree();
        trees_.clear();
        if (memo_) memo_->UnlockPage(0);
        memo_ = nullptr;
    }
    // The table must outlive this object, as must its memo and index files, which are kept as
    // plain pointers.
    TDbfFile& table_;
    TMemoFile* memo_ = nullptr;
    std::vector<TIndexFileBase*> trees_;
    bool page0_ = false;
};

// The day and time of now, for folder names: AAAA-MM-JJ-HHMMSS.
std::string Stamp() {
    // Date and time come from one reading of the clock, so they cannot disagree around midnight.
    // Milliseconds are dropped: two calls within the same second give the same text, and
    // RestoreTable adds a number when the name is taken.
    const platform::TDateTime now = platform::Now();
    int y, mo, d, h, mi, s, ms;
    platform::DecodeDate(now, y, mo, d);
    platform::DecodeTime(now, h, mi, s, ms);
    return platform::Format("%04d-%02d-%02d-%02d%02d%02d", y, mo, d, h, mi, s);
}

}  // namespace

// Answers paths built on the given table path, unlike SetNames, which gives bare names within an
// open folder. The list is empty when the table is missing, even if companions exist.
std::vector<std::string> TableFiles(const std::string& table) {
    std::vector<std::string> files;
    if (!platform::FileExists(table)) return files;
    files.push_back(table);
    for (const char* ext : kCompanionExts) {
        const std::string name = ChangeFileExt(table, ext);
        if (name != table && platform::FileExists(name)) files.push_back(name);
    }
    return files;
}

TBackupResult BackupTable(const std::string& table, const std::string& dir) {
    const std::string dest = WithoutSlash(dir);
    const std::string tableName = platform::NameOf(table);
    std::unique_ptr<TFolder> source = platform::OpenFolder(platform::FolderOf(table));
    const std::vector<std::string> names = SetNames(*source, tableName);
    if (names.empty())
        throw platform::EFOpenError(platform::Format(STRING_FILE_NOT_FOUND, table.c_str()),
                                    platform::EFOpenError::frNotFound);
    // Refused while another program writes the table: only a sharing
    // refusal of another open, never this backup's own, stops it.
    const std::string parentPath = platform::FolderOf(dest), destName = platform::NameOf(dest);
    MakeFoldersForced(parentPath);
    std::unique_ptr<TFolder> parent = platform::OpenFolder(parentPath);
    const platform::TFileKind destKind = parent->Kind(destName);
    if (destKind == platform::fkLink) RefuseLink(dest);
    if (destKind != platform::fkMissing && destKind != platform::fkFolder)
        Refuse(platform::Format("\"%s\" is not a folder.", dest.c_str()));
    // Both names lie beside the destination in the same parent, so the switch at the end needs
    // only renames and no second copy.
    const std::string partialName = destName + ".partial", previousName = destName + ".previous";
    MakeFreshFolder(*parent, partialName);
    TBackupResult result;
    try {
        std::unique_ptr<TFolder> work = parent->OpenFolder(partialName);
        std::vector<std::unique_ptr<TFile>> copies;
        {
            std::unique_ptr<TDbfFile> reader = OpenToRead(table);
            std::vector<std::unique_ptr<TFile>> inputs;
            // The inputs are opened before the locks are taken, which shortens the time writers
            // have to wait. Names, inputs and copies share one index throughout.
            for (const std::string& n : names)
                inputs.push_back(source->OpenFile(n, platform::faRead, platform::fsDenyNone, platform::ocOpenExisting));
            // Taken before the locks are asked for, so HeldMicros also includes the time spent
            // waiting for them.
            const int64_t start = platform::MonotonicMicros();
            {
                TWritersHeldOff held(*reader);
                for (size_t i = 0; i < names.size(); ++i)
                    copies.push_back(CopyInto(*inputs[i], source->PathOf(names[i]), *work, names[i]));
                // Index 0 is the table, because SetNames puts it first.
                Settle(*inputs[0], table, *copies[0]);
            }
            result.HeldMicros = platform::MonotonicMicros() - start;
        }
        std::vector<TManifestEntry> entries;
        // Flushing and hashing come after the locks are released, so writers do not wait for them.
        // The digest is read from the copy, not from the live file, which may have changed again
        // by now.
        for (size_t i = 0; i < names.size(); ++i) {
            if (!copies[i]->Flush()) throw WriteFailure(false);
            TManifestEntry e{names[i], 0, ""};
            e.Sha256 = Digest(*copies[i], work->PathOf(names[i]), e.Size);
            entries.push_back(e);
        }
        // The handles are closed before the check opens the copied table by its path.
        copies.clear();
        const TBackupResult checked = Check(work->PathOf(tableName));
        // Copied field by field so that HeldMicros, set above, is kept. Faults do not stop the
        // backup; the caller has to look at them.
        result.Records = checked.Records;
        result.Faults = checked.Faults;
        const std::string manifest = ManifestText(entries, result.Records);
        {
            // The manifest comes after the files are flushed and checked, so its presence marks a
            // set whose files were all written.
            std::unique_ptr<TFile> out =
                work->OpenFile(kBackupManifest, platform::faReadWrite, platform::fsDenyNone, platform::ocCreateNew);
            const int64_t size = static_cast<int64_t>(manifest.size());
            if (out->WriteAt(manifest.data(), size, 0) != size || !out->Flush()) throw WriteFailure(false);
        }
        if (!work->Sync()) throw WriteFailure(false);
    } catch (...) {
        parent->RemoveTree(partialName);
        parent->Sync();
        throw;
    }
    // The new set becomes the destination; a set there before stays whole
    // under another name until then.
    if (destKind == platform::fkFolder) {
        Clear(*parent, previousName);
        // Between the two renames no folder bears the destination's name, but both sets are whole:
        // for "daily", the old one is "daily.previous" and the new one "daily.partial".
        if (!parent->Rename(destName, *parent, previousName, false)) throw WriteFailure(false);
    }
    if (!parent->Rename(partialName, *parent, destName, false) || !parent->Sync()) throw WriteFailure(false);
    // The old set is deleted only once the rename of the new one has been synced.
    if (destKind == platform::fkFolder) Clear(*parent, previousName);
    return result;
}

TBackupResult RestoreTable(const std::string& dir, const std::string& table) {
    const std::string from = WithoutSlash(dir);
    const std::string tableName = platform::NameOf(table);
    std::unique_ptr<TFolder> backup;
    // A folder that cannot be opened leaves backup empty and ends in the same "No backup" error as
    // a folder without the table.
    try {
        backup = platform::OpenFolder(from);
    } catch (const platform::EFOpenError&) {
    }
    if (!backup || backup->Kind(tableName) != platform::fkFile) {
        if (backup && backup->Kind(tableName) == platform::fkLink) RefuseLink(backup->PathOf(tableName));
        throw EDbfError(EDbfError::ekNotFound,
                        platform::Format("No backup of \"%s\" in \"%s\".", tableName.c_str(), from.c_str()));
    }
    // The message promises that nothing was changed, so this may be called only before
    // BeginSwitch.
    auto damaged = [&](const std::string& why) {
        Refuse(platform::Format("The backup in \"%s\" is damaged: %s; nothing was changed.", from.c_str(),
                                why.c_str()));
    };
    // The set: as its manifest names it, every file of the size and digest
    // written there; a set without one (made by an earlier version) is
    // taken as its files are, and checked by its content below.
    std::vector<std::string> names;
    const platform::TFileKind manifestKind = backup->Kind(kBackupManifest);
    if (manifestKind == platform::fkLink) RefuseLink(backup->PathOf(kBackupManifest));
    if (manifestKind == platform::fkFile) {
        std::vector<TManifestEntry> entries;
        if (!ParseManifest(platform::ReadWholeFile(backup->PathOf(kBackupManifest), 1 << 20), entries))
            damaged("its manifest cannot be read");
        for (const TManifestEntry& e : entries) {
            const platform::TFileKind kind = backup->Kind(e.Name);
            if (kind == platform::fkLink) RefuseLink(backup->PathOf(e.Name));
            if (kind != platform::fkFile) damaged(e.Name + " is missing");
            std::unique_ptr<TFile> f =
                backup->OpenFile(e.Name, platform::faRead, platform::fsDenyNone, platform::ocOpenExisting);
            int64_t size = 0;
            const std::string sha = Digest(*f, backup->PathOf(e.Name), size);
            // Size is compared before the digest so that a truncated file is reported with both
            // lengths, not merely as different.
            if (size != e.Size)
                damaged(platform::Format("%s holds %lld bytes, not the %lld of its manifest", e.Name.c_str(),
                                         static_cast<long long>(size), static_cast<long long>(e.Size)));
            if (sha != e.Sha256) damaged(e.Name + " differs from its manifest (SHA-256)");
            names.push_back(e.Name);
        }
        // A manifest can agree with all its files and still belong to another table.
        if (std::find(names.begin(), names.end(), tableName) == names.end())
            damaged("its manifest does not name " + tableName);
    } else {
        names = SetNames(*backup, tableName);
    }

    std::unique_ptr<TFolder> target = platform::OpenFolder(platform::FolderOf(table));
    // A switch cut short is carried out first; what is left of an earlier
    // staging then goes.
    FinishInterruptedSwitch(table);
    const std::string stagedName = "." + tableName + ".restore";
    // Has to follow FinishInterruptedSwitch: this empties the staging folder, whose files a
    // pending switch may still have to move into place.
    MakeFreshFolder(*target, stagedName);
    TBackupResult result;
    try {
        {
            // The inner block closes the folder and files before the staged table is checked by
            // its path.
            std::unique_ptr<TFolder> staged = target->OpenFolder(stagedName);
            for (const std::string& n : names) {
                std::unique_ptr<TFile> in =
                    backup->OpenFile(n, platform::faRead, platform::fsDenyNone, platform::ocOpenExisting);
                std::unique_ptr<TFile> out = CopyInto(*in, backup->PathOf(n), *staged, n);
                if (!out->Flush()) throw WriteFailure(false);
            }
            if (!staged->Sync()) throw WriteFailure(false);
        }
        // The copy is checked as the start check does, every entry and memo.
        const TBackupResult staged = Check(target->PathOf(stagedName + "/" + tableName));
        if (!staged.Faults.empty()) damaged(staged.Faults.front());

        // The table's files, held exclusively while they are switched.
        const std::vector<std::string> old = SetNames(*target, tableName);
        std::vector<std::unique_ptr<TFile>> held;
        // An open refused here, as when another program has the table in use, stops the restore
        // while the live files are still untouched.
        for (const std::string& n : old)
            held.push_back(target->OpenFile(n, platform::faReadWrite, platform::fsDenyWrite, platform::ocOpenExisting));
        TSwitchPlan plan;
        // Old and New are separate lists because the live table and the backup can have different
        // companions, for instance an index file in only one of them.
        plan.Staged = stagedName;
        plan.Old = old;
        plan.New = names;
        // Checked here because MakeFoldersForced follows links, so it would not refuse this one
        // itself.
        if (target->Kind("sauvegardes") == platform::fkLink) RefuseLink(target->PathOf("sauvegardes"));
        // A folder of its own, never one that holds files already.
        plan.Aside = "sauvegardes/avant-restauration-" + Stamp();
        // When the stamped name is taken, "-2", "-3" and so on are tried, each with a fresh stamp,
        // until one is free.
        for (int n = 2; platform::KindOf(target->PathOf(plan.Aside)) != platform::fkMissing; ++n)
            plan.Aside = "sauvegardes/avant-restauration-" + Stamp() + platform::Format("-%d", n);
        MakeFoldersForced(target->PathOf(plan.Aside));
        // The journal's handle is kept in a variable so that it stays open until CompleteSwitch
        // has returned.
        std::unique_ptr<TFile> journal = BeginSwitch(*target, tableName, plan);
        CompleteSwitch(*target, tableName, plan);
        result.Aside = target->PathOf(plan.Aside);
    } catch (...) {
        // With a journal present the switch has begun, and the staged files are still needed for
        // FinishInterruptedSwitch to carry it out later. Only without one may the staging folder
        // be removed.
        if (target->Kind(SwitchJournalName(tableName)) == platform::fkMissing) {
            target->RemoveTree(stagedName);
            target->Sync();
        }
        throw;
    }
    // Checks the table again in its final place. Faults are now returned, not raised, because the
    // switch is already done; the former files are in the folder named by Aside.
    const TBackupResult after = Check(table);
    result.Records = after.Records;
    result.Faults = after.Faults;
    return result;
}

}  // namespace dbf
