#include "engine/dataset/dbf_backup.h"

#include <algorithm>
#include <memory>

#include "engine/index/dbf_tablecheck.h"
#include "engine/table/dbf_common.h"
#include "engine/table/dbf_str.h"
#include "platform/exceptions.h"
#include "platform/file.h"

namespace dbf {

namespace {

constexpr int64_t kChunk = 1 << 20;

std::string Folder(const std::string& dir) {
    if (dir.empty()) return "./";
    return dir.back() == '/' ? dir : dir + "/";
}

// The companions of a table named base (its path without the extension).
std::vector<std::string> Companions(const std::string& table) {
    std::vector<std::string> files;
    for (const char* ext : {".dbt", ".DBT", ".fpt", ".FPT", ".mdx", ".MDX"}) {
        const std::string name = ChangeFileExt(table, ext);
        if (name != table && platform::FileExists(name)) files.push_back(name);
    }
    return files;
}

// Every file of the table, opened to read while denying writes.
struct THeldFiles {
    std::vector<std::string> Names;
    std::vector<std::unique_ptr<platform::TFile>> Files;
};

THeldFiles Hold(const std::string& table, platform::TFileAccess access) {
    THeldFiles held;
    held.Names = TableFiles(table);
    if (held.Names.empty() || held.Names.front() != table)
        throw platform::EFOpenError(platform::Format(STRING_FILE_NOT_FOUND, table.c_str()),
                                    platform::EFOpenError::frNotFound);
    for (const std::string& name : held.Names)
        held.Files.push_back(platform::GetFileSystem().Open(name, access, platform::fsDenyWrite, false));
    return held;
}

// Copies from into a new file to (under a temporary name, forced, renamed).
// The temporary is a new file of a name nobody can guess ahead ("X.dbf.
// Xq3…k.tmp"), so nothing another user put in the folder is written; what
// an interrupted copy left is deleted first (also "X.dbf.tmp", the fixed
// name earlier versions used: deleted as a name, never followed).
void CopyFile(platform::TFile& from, const std::string& to) {
    std::unique_ptr<platform::TFolder> folder = platform::OpenFolder(platform::FolderOf(to));
    const std::string name = platform::NameOf(to);
    platform::DeleteTemporaries(*folder, name + ".", ".tmp");
    folder->Delete(name + ".tmp");  // an earlier version's
    const int64_t size = from.Size();
    if (size < 0)
        throw EDbfError(EDbfError::ekOther,
                        platform::Format("Cannot read the size of the file copied to \"%s\".", to.c_str()));
    std::string temporary;
    {
        auto out = folder->CreateTemporary(name + ".", ".tmp", temporary);
        std::vector<uint8_t> buffer(static_cast<size_t>(std::min<int64_t>(kChunk, std::max<int64_t>(size, 1))));
        for (int64_t at = 0; at < size;) {
            const int64_t want = std::min<int64_t>(kChunk, size - at);
            const int64_t got = from.ReadAt(buffer.data(), want, at);
            if (got <= 0 || out->WriteAt(buffer.data(), got, at) != got) {
                out.reset();
                folder->Delete(temporary);
                throw WriteFailure(false);
            }
            at += got;
        }
        if (!out->Flush()) {
            out.reset();
            folder->Delete(temporary);
            throw WriteFailure(false);
        }
    }
    if (!folder->Rename(temporary, *folder, name)) {
        folder->Delete(temporary);
        throw WriteFailure(false);
    }
}

TBackupResult Check(const std::string& table) {
    const TTableCheck check = CheckTable(table, INT32_MAX);
    TBackupResult result;
    result.Records = check.Records;
    result.Faults = check.TableFaults;
    result.Faults.insert(result.Faults.end(), check.IndexFaults.begin(), check.IndexFaults.end());
    return result;
}

// The folders of a backup are made as private as the files they hold.
void MakeFolder(const std::string& dir) {
    if (!platform::MakeFolders(dir))
        throw EDbfError(EDbfError::ekOther, platform::Format("Cannot make the folder \"%s\".", dir.c_str()));
}

}  // namespace

std::vector<std::string> TableFiles(const std::string& table) {
    std::vector<std::string> files;
    if (!platform::FileExists(table)) return files;
    files.push_back(table);
    for (std::string& name : Companions(table)) files.push_back(std::move(name));
    return files;
}

TBackupResult BackupTable(const std::string& table, const std::string& dir) {
    const std::string folder = Folder(dir);
    MakeFolder(folder);
    {
        THeldFiles held = Hold(table, platform::faRead);
        for (size_t i = 0; i < held.Names.size(); ++i)
            CopyFile(*held.Files[i], folder + ExtractFileName(held.Names[i]));
        if (!platform::SyncDirectory(folder)) throw WriteFailure(false);
    }
    return Check(folder + ExtractFileName(table));
}

TBackupResult RestoreTable(const std::string& dir, const std::string& table) {
    const std::string folder = Folder(dir);
    const std::string saved = folder + ExtractFileName(table);
    if (!platform::FileExists(saved))
        throw EDbfError(EDbfError::ekNotFound, platform::Format("No backup of \"%s\" in \"%s\".",
                                                                ExtractFileName(table).c_str(), folder.c_str()));
    // A backup that is not a table is refused before anything changes.
    Check(saved);
    const std::string target = ExtractFilePath(table);
    {
        // The table's own files, held exclusively while they are replaced.
        THeldFiles current;
        if (platform::FileExists(table)) current = Hold(table, platform::faReadWrite);
        std::vector<std::string> put;
        for (const std::string& name : TableFiles(saved)) {
            auto from = platform::GetFileSystem().Open(name, platform::faRead, platform::fsDenyNone, false);
            const std::string to = target + ExtractFileName(name);
            CopyFile(*from, to);
            put.push_back(to);
        }
        for (const std::string& old : current.Names) {
            bool kept = false;
            for (const std::string& p : put) kept = kept || p == old;
            if (!kept) platform::DeleteFile(old);
        }
        if (!platform::SyncDirectory(target.empty() ? "." : target)) throw WriteFailure(false);
    }
    return Check(table);
}

}  // namespace dbf
