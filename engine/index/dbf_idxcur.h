// TIndexCursor: walks the records of a table in the order of one tag.
//
// The cursor owns no position of its own: the position is the path of page
// views of the selected tag inside the index file (dbf_idxfile.h). The leaf
// view's current entry is the current record; its two sentinels stand for
// the places before the first and after the last visible entry:
//
//   BeforeFirst -> entry 0 -> ... -> entry n-1 -> AfterLast
//       [First]        [Next / Prior]              [Last]
//
// The index file operations behind the cursor (First, Last, Next, Prior,
// Refresh, GotoRecord, SeekKey, LocateKey, CompareWithCurrent, ordinal
// positions, key ranges and their brackets) are TIndexFile members declared
// in dbf_idxfile.h and implemented in dbf_idxcur.cpp.
//
// Ordinal positions are estimates from page weights: a leaf entry counts 1,
// an entry one level up counts keys-per-page, and so on. They are exact when
// every page is full, always increase in index order, and GotoOrdinal of an
// OrdinalPosition returns to the same entry while no page changes.
//
// SeekKey modes (key is the caller's key, used as given, not translated):
//   0  exact: succeeds on the first entry equal to the key
//   1  from the key on: the first entry equal to or after the key
//   2  after the key: the first entry after every entry equal to the key
// On failure the old position is restored approximately.
#pragma once

#include <cstdint>
#include <string>

#include "engine/index/dbf_idxfile.h"
#include "engine/table/dbf_cursor.h"
#include "platform/variant.h"

namespace dbf {

// SeekKey modes.
enum TSeekMode : uint8_t { smExact = 0, smFromKey = 1, smAfterKey = 2 };

// OrdinalPosition after the last visible entry.
constexpr int32_t kOrdinalAfterLast = 2147483647;

class TIndexCursor : public TVirtualCursor {
public:
    // The caller selects the tag the cursor walks.
    explicit TIndexCursor(TIndexFile* indexFile);

    int32_t CurrentRecNo() override;     // -1 before the first / after the last
    int32_t OrdinalPosition() override;  // estimated, 1-based
    int32_t OrdinalCount() override;     // estimated
    void GotoRecNo(int32_t recNo) override;
    void GotoOrdinal(int32_t n) override;
    bool Next() override;
    bool Prior() override;
    void First() override;
    void Last() override;

    // Turns a caller's search value into a key of the selected tag in key
    // (at least KeyLength bytes; kKeyBufferSize is always enough):
    //   numeric tag: the value as a floating-point number, packed decimal in
    //                an MDX file, an 8-byte double in an NDX file;
    //   other tags:  the value as text, cut to the key length and filled
    //                with blanks; no code-page translation.
    void VariantToKey(const platform::TVariant& value, uint8_t* key) const;

    TIndexFile* IndexFile() const { return index_; }

private:
    TIndexFile* index_;
};

// A number written as text, as searches take it: C-locale notation, blanks
// around it allowed. False (value 0) for a text that is no finite number.
bool TextToKeyNumber(const std::string& text, double& value);

// A value as the text a character key is made from (strings as they are,
// numbers in C-locale notation, booleans as T or F, null as empty).
std::string VariantToKeyText(const platform::TVariant& value);

}  // namespace dbf
