// A production index the engine declined for its collation (a language
// driver it does not know, another than the table's, or one whose
// collation is not installed here): what its tags are, and rebuilding it
// with the table's own language driver.
//
// While such a file is there the table refuses every change: its keys
// were ordered under another collation, so it cannot be kept in step.
// Rebuilding makes a fresh file with the same tags (names, key expressions,
// options) under a temporary name beside it, fills it from the records,
// verifies it and forces it to the disk, and only then renames it over the
// declined file: a failure leaves the declined file as it was. Every tag is
// rebuilt, none of the declined keys is kept.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "engine/index/dbf_idxcur_verify.h"
#include "engine/index/dbf_idxdef.h"

namespace dbf {

class TDbfFile;

struct TDeclinedTag {
    std::string Name;
    std::string Expression;
    TIndexOptions Options;
};

struct TDeclinedIndex {
    std::string FileName;  // the declined file
    std::string Reason;    // the table's refusal (TDbfFile::DeclinedIndex)
    std::vector<TDeclinedTag> Tags;  // in the file's order
    // Why it cannot be rebuilt here (STRING_INDEX_TAGS_UNREADABLE or
    // STRING_TABLE_COLLATION_MISSING), empty when it can.
    std::string Obstacle;
};

// The declined production index of an open table (any mode), or nullopt
// when its production index was not declined. Reads the file's tag table
// and tag headers only.
std::optional<TDeclinedIndex> DescribeDeclinedIndex(TDbfFile& table);

// Rebuilds the declined production index of a table open exclusively and
// opens the new file as the table's production index (the table accepts
// changes again). Answers the verification of the new file. Raises
// EDbfError STRING_INDEX_NOT_REBUILT when the index has an Obstacle,
// STRING_NEED_EXCLUSIVE_ACCESS when the table is not open exclusively, and
// the build's errors (a distinct key held twice, a failed write); the
// declined file is then left as it was.
TIndexVerifyResult RebuildDeclinedIndex(TDbfFile& table, const TDeclinedIndex& declined);

}  // namespace dbf
