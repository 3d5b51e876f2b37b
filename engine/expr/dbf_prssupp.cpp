/*
 * Keeps the parser's words in a list sorted by name, with a second sorted index over those that
 * have an alternative name. Both hold the same pointers, but only the main list counts towards a
 * word's ListCount, which is shared by every list holding that word. Adding or copying raises the
 * count and Release lowers it, so one word can sit in several lists and goes with the last.
 */
#include "engine/expr/dbf_prssupp.h"

#include <cstddef>

namespace dbf {

namespace {
inline unsigned char FoldAscii(unsigned char c) { return (c >= 'a' && c <= 'z') ? c - 32 : c; }
}  // namespace

// A name that is a prefix of the other sorts first: "AB" against "abc" gives -1.
int CompareTextAscii(const std::string& a, const std::string& b) {
    size_t n = a.size() < b.size() ? a.size() : b.size();
    for (size_t i = 0; i < n; ++i) {
        unsigned char ca = FoldAscii(static_cast<unsigned char>(a[i]));
        unsigned char cb = FoldAscii(static_cast<unsigned char>(b[i]));
        if (ca != cb) return ca < cb ? -1 : 1;
    }
    if (a.size() == b.size()) return 0;
    return a.size() < b.size() ? -1 : 1;
}

// Must run here: once the base destructor is reached, the virtual call no longer gets to this
// class's Release, and words other lists still hold would be deleted.
TExpressList::~TExpressList() { ReleaseAll(); }

void TExpressList::Release(TExprWord* item) {
    if (!item->AltName().empty()) {
        // Found by pointer, since different words may share an alternative name.
        const int32_t alt = altNames_.IndexOf(item);
        if (alt >= 0) altNames_.Delete(alt);
    }
    if (--item->ListCount <= 0) delete item;
}

void TExpressList::InsertSorted(TExprWord* item) {
    TSortedCollection<TExprWord>::InsertSorted(item);
    if (!item->AltName().empty()) altNames_.InsertSorted(item);
    ++item->ListCount;
}

void TExpressList::AddList(const TExpressList& other) {
    // One by one, each word goes in before the words of its name already
    // there: a run of one name in other comes out reversed, ahead of this
    // list's words of that name.
    const std::vector<TExprWord*>& from = other.items_;
    std::vector<TExprWord*> merged;
    merged.reserve(items_.size() + from.size());
    size_t mine = 0;
    for (size_t next = 0; next < from.size();) {
        if (mine < items_.size() && CompareKeys(items_[mine]->Name, from[next]->Name) < 0) {
            merged.push_back(items_[mine++]);
            continue;
        }
        size_t end = next + 1;
        while (end < from.size() && CompareKeys(from[end]->Name, from[next]->Name) == 0) ++end;
        for (size_t k = end; k > next; --k) merged.push_back(from[k - 1]);
        next = end;
    }
    merged.insert(merged.end(), items_.begin() + static_cast<std::ptrdiff_t>(mine), items_.end());
    items_.swap(merged);
    for (TExprWord* item : from) {
        if (!item->AltName().empty()) altNames_.InsertSorted(item);
        ++item->ListCount;
    }
}

void TExpressList::CopyList(const TExpressList& other) {
    ReleaseAll();
    items_ = other.items_;
    // Copied as it stands, because inserting again would reverse words with equal alternative
    // names.
    altNames_.CopyItems(other.altNames_);
    for (TExprWord* item : items_) ++item->ListCount;
}

void TExpressList::Remove(int32_t index) {
    TExprWord* item = At(index);
    // Delete leaves ListCount alone; Release then lowers it once.
    Delete(index);
    Release(item);
}

bool TExpressList::Search(const std::string& name, int32_t& index) const {
    if (FindKey(name, index)) return true;
    int32_t alt;
    if (altNames_.FindKey(name, alt)) {
        index = IndexOfWord(altNames_.At(alt));
        return index >= 0;
    }
    return false;
}

int32_t TExpressList::IndexOfWord(const TExprWord* word) const {
    int32_t index;
    if (!FindKey(word->Name, index)) return -1;
    // FindKey gives the leftmost word of that name, so the run is walked until the pointer
    // matches.
    for (; index < Count() && CompareKeys(At(index)->Name, word->Name) == 0; ++index)
        if (At(index) == word) return index;
    return -1;
}

}  // namespace dbf
