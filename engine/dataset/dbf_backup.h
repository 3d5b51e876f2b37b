// Backups of a table: the table with its memo and index files copied into
// a folder as one whole set, and put back.
//
// BackupTable works while other programs share the table. It opens the
// table to read, as any reader does, and takes the locking protocol's own
// locks that every writer asks before it changes anything the set holds:
// the memo header block (every memo value written), the tree lock of each
// index file (every change of keys, every append of a table with an index)
// and the table's page 0 (every count raised, every append). Writers wait
// for them, for at most the lock wait limit, while the files are copied;
// readers are not held. A record rewritten in place by an edit begun
// before (its record locked, no key and no memo changed) is the one write
// these locks do not hold off: the copy of the table is compared with the
// table again until both agree. Nothing is written to the table's files.
//
// The set is written into a new folder beside the destination
// (DEST.partial), each file forced, then the manifest SHA256SUMS (names,
// sizes, SHA-256 digests; `sha256sum -c SHA256SUMS` checks it), forced
// last with the folder. One rename then makes it the destination; a
// destination that already holds a set is first renamed DEST.previous and
// deleted once the new one is in place. Every folder made, every rename
// and every delete is followed by a force of its folder. A cut leaves the
// previous set whole (as DEST, or as DEST.previous beside a whole
// DEST.partial) or a visibly unfinished DEST.partial.
//
// RestoreTable checks the whole set first: the manifest (every file, its
// size and digest; a set made before manifests were written is checked by
// its content alone), then the set copied into a staged folder beside the
// table, checked as the start check does (records, count, memo pointers,
// every index entry). A damaged set is refused and nothing changes. Then,
// holding the table's files exclusively (refused while another program has
// the table open to write), it switches the files as one step (see
// engine/table/dbf_switch.h), the replaced files kept aside in
// sauvegardes/avant-restauration-DATE-TIME/ beside the table.
//
// Links: a file of the table, a backup's file, the destination and the
// folders made are never reached through a symbolic link; one met there
// is refused.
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

// The manifest of a backup set.
inline constexpr const char* kBackupManifest = "SHA256SUMS";

struct TBackupResult {
    int32_t Records = 0;
    // What the check of the copy found (the table's own faults, copied as
    // they were); empty when the set is sound.
    std::vector<std::string> Faults;
    // How long the copy held the other programs' writers off, in
    // microseconds (backups only).
    int64_t HeldMicros = 0;
    // The folder the replaced files were put in (restores only).
    std::string Aside;
};

// Copies the table's files into dir under their own names.
TBackupResult BackupTable(const std::string& table, const std::string& dir);

// Puts the backup of the table held in dir (files named as the table's)
// back in place of table.
TBackupResult RestoreTable(const std::string& dir, const std::string& table);

}  // namespace dbf
