// Checking an index file against its table.
//
// VerifyIndexFile reads the file header, the tag table, every tag header and
// every tree page straight from the file (never through the page views, so a
// damaged tree cannot make it loop or read outside the file) and checks:
//   - every page number (tag header, root, child) lies inside the file,
//     after the file header and before the next free page;
//   - every page is reached once: no cycle, no page shared by two parents or
//     two tags; the tree is no deeper than kMaxTreeDepth and all its leaves
//     lie at the same depth;
//   - entry counts fit the page; the stored geometry fits the page;
//   - keys follow each other in the tag's order (strictly in unique and
//     distinct tags);
//   - the key of every keyed entry of an inner page equals the greatest key
//     below its child;
//   - entries name records of the table, one entry at most per record,
//     holding the key computed from that record;
//   - plain tags hold every record, distinct tags every live record and no
//     deleted one; unique tags hold at most one entry per record.
// The index file's own key computation and comparison are used, so the
// selected tag changes during the check (it is selected again at the end).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "engine/index/dbf_idxfile.h"

namespace dbf {

struct TIndexVerifyResult {
    // One readable line per fault, "TAG: what is wrong".
    std::vector<std::string> Faults;
    // Faults beyond the per-tag limit are counted but not listed.
    int64_t Unlisted = 0;
    int32_t TagsChecked = 0;
    int64_t EntriesChecked = 0;
    bool Ok() const { return Faults.empty() && Unlisted == 0; }
};

// Faults listed per tag; the rest is counted in Unlisted.
constexpr int32_t kVerifyFaultsPerTag = 200;

// REQUIRES: index is open and belongs to an open table.
TIndexVerifyResult VerifyIndexFile(TIndexFile& index);

// A key of the selected tag as text: character keys with trailing blanks
// removed (bytes below 0x20 as \xNN, others as they are), numeric keys as a
// decimal number.
std::string FormatIndexKey(TIndexFile& index, const uint8_t* key);

// The number held by a 12-byte packed decimal key, as decimal text.
std::string PackedKeyToText(const uint8_t* key);

}  // namespace dbf
