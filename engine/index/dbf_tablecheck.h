// Checking a table with its production index after a crash or a power cut,
// and repairing what can be repaired.
//
// CheckTable opens the table shared and read-only, as any reader does, and
// looks at:
//   - the records at the end of the file: bytes of a record cut short (an
//     append whose write a power cut tore), and whole records torn the same
//     way, whose first byte is neither blank nor "*" or whose number, date,
//     logical or memo fields hold NUL bytes (the part of an append's write
//     that never reached the disk reads as zeros). Neither was ever
//     acknowledged, since a saved record is forced whole; a record another
//     program is appending at that moment (its lock held) is neither;
//   - the header's record count against the sound records: one off is what
//     a cut append leaves (counted and not written, or written and not
//     counted), more above them means the file lost records it once had;
//   - the memo pointers of every record: a value beyond the memo file's
//     end or cut short by it, two records naming the same blocks (a table
//     put beside a memo file of another set, as an interrupted switch of
//     files leaves it). Up to fullLimit records each value's length is
//     read; beyond, only the first blocks are compared;
//   - temporary files beside the table that an interrupted switch of files
//     (a restore, a rebuilt index) left behind;
//   - the production index: opening it checks its tag table and every tag
//     header; then, when the table holds at most fullLimit records, every
//     tag is verified entry by entry (VerifyIndexFile); above that only the
//     bounded structure (tag roots inside the file, each tag's first and
//     last leaves reachable) is checked, which costs a few page reads;
//   - a production index the engine declined for its collation (made
//     under another language driver, or one it does not know): the table
//     refuses every change while it is there. Its tag headers are read to
//     tell whether it can be rebuilt here.
// RepairTable removes what a cut append leaves (the file is cut back to
// its sound records and the count written to match them), deletes the
// stray temporaries, and mends every index fault (the index is rebuilt
// from the records; a declined one is made again with the table's
// language driver and the same tags, see dbf_declinedindex.h). Lost
// records and memo damage stay: only a backup brings them back. It opens
// the table exclusively, so that it never changes a table another program
// is using: while one has the table open to write it raises
// platform::EFOpenError with reason frSharing, and nothing is written.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace dbf {

struct TTableCheck {
    // One line per fault (English), "what is wrong".
    std::vector<std::string> TableFaults;
    std::vector<std::string> IndexFaults;
    int32_t Records = 0;
    bool HasIndex = false;
    bool FullVerify = false;  // every entry was checked
    bool Ok() const { return TableFaults.empty() && IndexFaults.empty(); }
    bool PartialRecord = false;  // listed in TableFaults too
    // Whole records at the end torn by a cut append (listed too).
    int32_t TornRecords = 0;
    // The stored count differs from the sound records by what a cut
    // append leaves (listed too).
    bool CountOff = false;
    // The count claims more records than the file holds, beyond a cut
    // append (listed too).
    bool RecordsLost = false;
    // Memo pointers past the memo file's end, values cut short by it, or
    // blocks named by two records (listed too).
    bool MemoDamaged = false;
    // Temporaries of an interrupted switch of files beside the table.
    std::vector<std::string> StrayFiles;
    // The production index was declined for its collation (listed in
    // IndexFaults too).
    bool IndexDeclined = false;
    // Why RepairTable cannot rebuild the declined index here (its tags
    // cannot be read, or the table's own language driver gives no
    // collation here), or empty.
    std::string DeclinedObstacle;
    // Damage that RepairTable removes.
    bool Repairable() const {
        return PartialRecord || TornRecords > 0 || CountOff || !StrayFiles.empty() ||
               (!IndexFaults.empty() && DeclinedObstacle.empty());
    }
    // Damage that only a backup mends.
    bool NeedsRestore() const { return RecordsLost || MemoDamaged; }
    // Index faults other than a declined index.
    bool IndexDamaged() const { return !IndexFaults.empty() && !IndexDeclined; }
};

// The table is not changed. Raises the engine's errors when the table itself
// cannot be opened (not a table, file missing).
TTableCheck CheckTable(const std::string& path, int32_t fullLimit);

class TDbfFile;

// The table's part of CheckTable on a table already open (its end, count,
// memo pointers and stray temporaries; not its index), added to result.
void CheckTableFile(TDbfFile& table, bool measureMemos, TTableCheck& result);

// The temporaries of a switch of the table's files that exist beside it.
std::vector<std::string> StrayTemporaries(const std::string& path);

// Cuts a record cut short and torn records off the end of the file, writes
// the count of the records left, deletes the stray temporaries, rebuilds
// every tag of the production index from the records (a declined one with
// the table's language driver) and answers the number of entries the
// rebuilt index holds (0 without an index). Raises EFOpenError (frSharing) while another program has the
// table open to write, EDbfWriteError when writing failed, EDbfError when
// a declined index cannot be rebuilt here (DeclinedObstacle).
int64_t RepairTable(const std::string& path);

}  // namespace dbf
