#include "engine/expr/dbf_prssupp.h"

namespace dbf {

namespace {
inline unsigned char FoldAscii(unsigned char c) { return (c >= 'a' && c <= 'z') ? c - 32 : c; }
}  // namespace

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

TExpressList::~TExpressList() { ReleaseAll(); }

void TExpressList::Release(TExprWord* item) {
    int32_t alt = altNames_.IndexOf(item);
    if (alt >= 0) altNames_.Delete(alt);
    if (--item->ListCount <= 0) delete item;
}

void TExpressList::InsertSorted(TExprWord* item) {
    TSortedCollection<TExprWord>::InsertSorted(item);
    if (!item->AltName().empty()) altNames_.InsertSorted(item);
    ++item->ListCount;
}

void TExpressList::Remove(int32_t index) {
    TExprWord* item = At(index);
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
    for (; index < Count() && CompareKeys(At(index)->Name, word->Name) == 0; ++index)
        if (At(index) == word) return index;
    return -1;
}

}  // namespace dbf
