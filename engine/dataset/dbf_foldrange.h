// Key ranges that ignore case and accents: the records of a name however
// it was typed ("LEFÈVRE", "Lefevre", "lefèvre"), found through the range
// of a character tag on that name instead of a scan.
#pragma once

#include <string_view>

namespace dbf {

class TDbf;

// Sets the active index's key range (TIndexFile::SetKeyRange) to the lowest
// and highest keys that any text differing from this one only by case and
// accents can have (text in the program's code page; trailing blanks cut).
// At each place of the key, every byte of the table's code page with the
// same base letter (platform::FoldTable) is tried and the one the tag sorts
// first, then last, is kept, so the range holds every such spelling in
// byte order and in a locale's order alike. Records of other names inside
// the range are the caller's to set aside (platform::SameFoldedText).
// Raises EDbfError when the active index is no character tag.
void SetFoldedKeyRange(TDbf& dbf, std::string_view text);

}  // namespace dbf
