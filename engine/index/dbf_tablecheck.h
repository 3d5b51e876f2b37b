// Checking a table with its production index after a crash or a power cut,
// and rebuilding the index.
//
// CheckTable opens the table shared and read-only, as any reader does, and
// looks at:
//   - the header's record count against the records the file holds (a
//     count above them by more than the one record of an append cut short
//     means the file lost records it once had);
//   - a record cut short at the end of the file (an append whose write a
//     power cut tore: never acknowledged, since a saved record is forced
//     whole);
//   - the production index: opening it checks its tag table and every tag
//     header; then, when the table holds at most fullLimit records, every
//     tag is verified entry by entry (VerifyIndexFile); above that only the
//     bounded structure (tag roots inside the file, each tag's first and
//     last leaves reachable) is checked, which costs a few page reads;
//   - a production index the engine declined for its collation (made
//     under another language driver, or one it does not know): the table
//     refuses every change while it is there. Its tag headers are read to
//     tell whether it can be rebuilt here.
// RepairTable mends the record cut short (the file is cut back to its
// whole records) and every index fault (the index is rebuilt from the
// records; a declined one is made again with the table's language driver
// and the same tags, see dbf_declinedindex.h). It opens the table
// exclusively, so that it never changes a table another program is using:
// while one has the table open to write it raises platform::EFOpenError
// with reason frSharing, and nothing is written.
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
    // The production index was declined for its collation (listed in
    // IndexFaults too).
    bool IndexDeclined = false;
    // Why RepairTable cannot rebuild the declined index here (its tags
    // cannot be read, or the table's own language driver gives no
    // collation here), or empty.
    std::string DeclinedObstacle;
    // Damage that RepairTable removes.
    bool Repairable() const { return PartialRecord || (!IndexFaults.empty() && DeclinedObstacle.empty()); }
    // Index faults other than a declined index.
    bool IndexDamaged() const { return !IndexFaults.empty() && !IndexDeclined; }
};

// The table is not changed. Raises the engine's errors when the table itself
// cannot be opened (not a table, file missing).
TTableCheck CheckTable(const std::string& path, int32_t fullLimit);

// Cuts a record cut short off the end of the file, rebuilds every tag of
// the production index from the records (a declined one with the table's
// language driver) and answers the number of entries the rebuilt index
// holds. Raises EFOpenError (frSharing) while another program has the
// table open to write, EDbfWriteError when writing failed, EDbfError when
// a declined index cannot be rebuilt here (DeclinedObstacle).
int64_t RepairTable(const std::string& path);

}  // namespace dbf
