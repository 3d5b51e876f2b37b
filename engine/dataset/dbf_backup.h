// Backups of a table: the table with its memo and index files copied into
// a folder as one consistent set, and put back.
//
// BackupTable opens every file of the table to read, denying writes to the
// others, for the whole copy: an open that writes (another program with the
// table open for changes) makes it refuse at once, and none can start
// writing before the copy is done. Each copy is written under a temporary
// name, forced to the disk and renamed, then the folder is forced; the set
// is then opened from the folder and checked (every index entry verified).
//
// RestoreTable takes the same files from the folder, checks them, and puts
// them in place of the table's while holding the table's files opened
// exclusively (refused while another program has the table open to write,
// as the program always has its register); each file goes in under a
// temporary name and is renamed over the old one once forced. A file of
// the table that the backup lacks (a memo or index made later) is removed.
//
// Messages are the engine's (English); the refusals raise
// platform::EFOpenError with reason frSharing, other failures EDbfError.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace dbf {

// The table's file and the memo (.dbt, .fpt) and production index (.mdx)
// files beside it that exist, in either case of their extension.
std::vector<std::string> TableFiles(const std::string& table);

struct TBackupResult {
    int32_t Records = 0;
    // What the check of the copy found (the table's own faults, copied as
    // they were); empty when the set is sound.
    std::vector<std::string> Faults;
};

// Copies the table's files into dir (made when missing) under their own
// names.
TBackupResult BackupTable(const std::string& table, const std::string& dir);

// Puts the backup of the table held in dir (files named as the table's)
// back in place of table. A backup that does not open as a table is
// refused before anything is replaced.
TBackupResult RestoreTable(const std::string& dir, const std::string& table);

}  // namespace dbf
