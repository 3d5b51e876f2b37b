// The index cursor and the index file operations beneath it: start and end,
// stepping, going to a record, key searches, ordinal positions and key
// ranges. All position state lives in the selected tag's path of page views.
#include "engine/index/dbf_idxcur.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <vector>

#include "engine/table/dbf_dbffile.h"

namespace dbf {

namespace {

// Views of the selected tag's path, root first. The path is bounded by the
// tree depth, which the page loader keeps below kMaxTreeDepth.
template <class F>
void ForEachView(TIndexPage* root, F&& f) {
    int depth = 0;
    for (TIndexPage* v = root; v && depth <= kMaxTreeDepth; v = v->LowerPage.get(), ++depth) f(v);
}

}  // namespace

// ---------------------------------------------------------------------------
// Start, end and stepping.

void TIndexFile::First() {
    if (!CurrentRoot()) return;
    Refresh(false);
    PositionBeforeFirst();
}

void TIndexFile::Last() {
    if (!CurrentRoot()) return;
    Refresh(false);
    PositionAfterLast();
}

// Steps until the record number changes, so that a walk never shows one
// record twice.
bool TIndexFile::Next() {
    TIndexPage* leaf = CurrentLeaf();
    if (!leaf) return false;
    const int32_t r = leaf->CurrentRecNo();
    bool ok;
    do {
        ok = leaf->StepForward();
    } while (ok && leaf->CurrentRecNo() == r);
    return ok;
}

bool TIndexFile::Prior() {
    TIndexPage* leaf = CurrentLeaf();
    if (!leaf) return false;
    const int32_t r = leaf->CurrentRecNo();
    bool ok;
    do {
        ok = leaf->StepBack();
    } while (ok && leaf->CurrentRecNo() == r);
    return ok;
}

// ---------------------------------------------------------------------------
// Refreshing in shared files: other programs may have changed the tree since
// the path was loaded.

void TIndexFile::Refresh(bool keepPosition) {
    if (!IsShared() || !CurrentRoot()) return;
    if (keepPosition) {
        RefreshKeepPosition();
        return;
    }
    ReloadRoot();
    ApplyRange(false);
}

namespace {

// Where the path stood: page and entry of every view, root first.
struct TSavedPath {
    int32_t depth = 0;
    int32_t page[kMaxTreeDepth + 1];
    int32_t entry[kMaxTreeDepth + 1];
};

}  // namespace

// The path is taken up again where it stood when, read afresh, it is still
// the way from the tag's root to the same entry: the same root page, each
// view's entry pointing at the page below, the leaf entry holding the same
// key and record number. Answers false, the path somewhere on the way, when
// it is not.
static bool TakeUpPath(TIndexFile& f, const TSavedPath& saved, int32_t recNo, const uint8_t* rawKey) {
    f.ReloadRoot();
    TIndexPage* v = f.CurrentRoot();
    for (int32_t d = 0; d < saved.depth; ++d, v = v->LowerPage.get()) {
        if (!v || v->PageNo != saved.page[d]) return false;
        v->SetPosition(saved.entry[d]);  // on an inner view this reads the page below
        if (v->EntryNo != saved.entry[d] || v->IsBeforeFirst() || v->IsAfterLast()) return false;
    }
    if (v) return false;  // the tree is deeper now
    TIndexPage* leaf = f.CurrentLeaf();
    return leaf->CurrentRecNo() == recNo && std::memcmp(leaf->KeyData(), rawKey, size_t(f.KeyLength())) == 0;
}

void TIndexFile::RefreshKeepPosition() {
    if (!IsShared() || !CurrentRoot()) return;
    TIndexPage* leaf = CurrentLeaf();
    const bool before = leaf->IsBeforeFirst();
    const bool after = !before && leaf->IsAfterLast();
    int32_t recNo = -1;
    TSavedPath saved;
    uint8_t rawKey[kKeyBufferSize] = {};
    if (!before && !after) {
        recNo = leaf->CurrentRecNo();
        const int32_t len = KeyLength();
        std::memcpy(rawKey, leaf->KeyData(), size_t(len));
        if (KeyType() == 'C')
            TranslateKey(leaf->KeyData(), KeyBuffer);
        else
            std::memcpy(KeyBuffer, leaf->KeyData(), size_t(len));
        KeyBuffer[len] = 0;
        ForEachView(CurrentRoot(), [&](TIndexPage* v) {
            if (saved.depth > kMaxTreeDepth) return;
            saved.page[saved.depth] = v->PageNo;
            saved.entry[saved.depth] = v->EntryNo;
            ++saved.depth;
        });
    }
    ApplyRange(false);
    if (before || after) {
        // The root itself may have been replaced by a grown tree.
        ReloadRoot();
        if (before)
            PositionBeforeFirst();
        else
            PositionAfterLast();
        return;
    }
    // Unchanged, the path still leads to the entry: stepping goes on from
    // there. Searching the key again would find the same place in a sound
    // tree, but in a tree whose keys are out of order it can lead back over
    // entries already passed, and a walk would never end.
    if (TakeUpPath(*this, saved, recNo, rawKey)) return;
    if (LocateKey(recNo, KeyBuffer) != 0 || CurrentLeaf()->CurrentRecNo() != recNo) GotoRecord(recNo);
}

// ---------------------------------------------------------------------------
// Going to a record and searching keys.

void TIndexFile::GotoRecord(int32_t recNo) {
    TIndexPage* leaf = CurrentLeaf();
    if (!leaf || KeyLength() <= 0) return;
    if (leaf->CurrentRecNo() == recNo) return;
    TDbfFile* table = TableFile();
    if (!table || recNo < 1 || !table->RecordExists(recNo)) return;
    // A buffer of our own: the table's before image may belong to a record
    // being edited, whose old keys the next rewrite still needs.
    std::vector<uint8_t> record(size_t(table->RecordSize()), 0);
    if (table->ReadRecord(recNo, record.data()) < table->RecordSize()) return;
    const uint8_t* key = KeyFromRecord(record.data());
    uint8_t prepared[kKeyBufferSize] = {};
    if (KeyType() == 'C')
        TranslateKey(key, prepared);
    else
        std::memcpy(prepared, key, size_t(KeyLength()));
    UserKey = prepared;
    UserRecNo = recNo;
    Descend(false);
    UserKey = nullptr;
}

int32_t TIndexFile::LocateKey(int32_t recNo, const uint8_t* key) {
    UserRecNo = recNo;
    UserKey = key;
    return Descend(false);
}

bool TIndexFile::SeekKey(const uint8_t* key, int mode) {
    if (!CurrentRoot()) return false;
    TTreeLock lock(this, tlRead);
    const int32_t p = OrdinalPosition();
    const int32_t r = LocateKey(kAnyRecord, key);
    bool found = false;
    switch (mode) {
    case smExact:
        found = r == 0;
        break;
    case smFromKey:
        found = r <= 0;
        break;
    case smAfterKey:
        if (r != 0) {
            found = r < 0;
        } else {
            for (;;) {
                if (!Next()) break;
                if (CompareWithCurrent(key) != 0) {
                    found = true;
                    break;
                }
            }
        }
        break;
    default:
        break;
    }
    if (!found) GotoOrdinal(p);
    return found;
}

int TIndexFile::CompareWithCurrent(const uint8_t* key) {
    TIndexPage* leaf = CurrentLeaf();
    if (!leaf || leaf->IsBeforeFirst()) return 1;
    if (leaf->IsAfterLast()) return -1;
    const uint8_t* saved = UserKey;
    UserKey = key;
    const int c = CompareUserKey(leaf->KeyData());
    UserKey = saved;
    return c;
}

// ---------------------------------------------------------------------------
// Estimated positions.

int32_t TIndexFile::OrdinalPosition() {
    TIndexPage* leaf = CurrentLeaf();
    if (!leaf || leaf->IsBeforeFirst()) return 0;
    if (leaf->IsAfterLast()) return kOrdinalAfterLast;
    int64_t pos = 1;
    ForEachView(CurrentRoot(), [&](TIndexPage* v) { pos += int64_t(v->EntryNo) * v->Weight; });
    if (pos < 1) pos = 1;
    if (pos >= kOrdinalAfterLast) pos = kOrdinalAfterLast - 1;
    return int32_t(pos);
}

int32_t TIndexFile::OrdinalCount() {
    TIndexPage* root = CurrentRoot();
    if (!root) return 0;
    int64_t count = int64_t(root->Weight) * (int64_t(root->HighBracket) + 1);
    if (count < 0) count = 0;
    if (count >= kOrdinalAfterLast) count = kOrdinalAfterLast - 1;
    return int32_t(count);
}

void TIndexFile::GotoOrdinal(int32_t n) {
    TIndexPage* root = CurrentRoot();
    if (!root) return;
    if (n <= 0) {
        // Position 0 is the place before the first entry.
        PositionBeforeFirst();
        return;
    }
    int64_t m = int64_t(n) - 1;
    int depth = 0;
    for (TIndexPage* v = root; v && depth <= kMaxTreeDepth; v = v->LowerPage.get(), ++depth) {
        if (v->Weight <= 0) return;
        const int64_t q = m / v->Weight;
        const int64_t s = m % v->Weight;
        if (q > v->HighBracket) {
            if (v->UpperPage && v->UpperPage->StepForward()) {
                v->SetPosition(v->LowBracket);
                m = 0;
            } else {
                // GotoLastEntry positions this view and every view below.
                v->GotoLastEntry();
                return;
            }
        } else {
            v->SetPosition(int32_t(q));
            m = s;
        }
    }
}

// ---------------------------------------------------------------------------
// Key ranges. The visible entries run from the first key not before the low
// bound up to the last key not after the high bound, both included; each
// view keeps the range's first and last entry on its path as brackets.

void TIndexFile::SetKeyRange(const uint8_t* low, const uint8_t* high) {
    const int32_t len = KeyLength();
    if (len <= 0) return;
    std::memcpy(RangeLow, low, size_t(len));
    std::memcpy(RangeHigh, high, size_t(len));
    RangeLow[len] = 0;
    RangeHigh[len] = 0;
    RangeActive = true;
    ApplyRange(true);
}

void TIndexFile::ApplyRange(bool keepPosition) {
    if (!RangeActive || !CurrentRoot()) return;
    // The whole of it in one hold: its steps must not meet a change halfway.
    TTreeLock lock(this, tlRead);
    const int32_t p = keepPosition ? OrdinalPosition() : 0;
    ClearBrackets();
    if (!SeekKey(RangeLow, smFromKey)) PositionAfterLast();
    MarkLowBracket();
    if (SeekKey(RangeHigh, smAfterKey)) {
        if (!Prior()) PositionBeforeFirst();
    } else {
        PositionAfterLast();
        Prior();
    }
    MarkHighBracket();
    if (keepPosition) GotoOrdinal(p);
}

void TIndexFile::MarkLowBracket() {
    ForEachView(CurrentRoot(), [](TIndexPage* v) {
        v->LowIndex = v->EntryNo;
        v->SetLowPage(v->PageNo);
    });
}

void TIndexFile::MarkHighBracket() {
    ForEachView(CurrentRoot(), [](TIndexPage* v) {
        v->HighIndex = v->EntryNo;
        v->SetHighPage(v->PageNo);
    });
}

void TIndexFile::ClearBrackets() {
    ForEachView(CurrentRoot(), [](TIndexPage* v) {
        v->SetLowPage(0);
        v->SetHighPage(0);
    });
}

void TIndexFile::CancelKeyRange() {
    RangeActive = false;
    ClearBrackets();
}

// ---------------------------------------------------------------------------
// TIndexCursor

TIndexCursor::TIndexCursor(TIndexFile* indexFile) : TVirtualCursor(indexFile), index_(indexFile) {}

int32_t TIndexCursor::CurrentRecNo() {
    TIndexPage* leaf = index_->CurrentLeaf();
    return leaf ? leaf->CurrentRecNo() : -1;
}

int32_t TIndexCursor::OrdinalPosition() { return index_->OrdinalPosition(); }

int32_t TIndexCursor::OrdinalCount() { return index_->OrdinalCount(); }

void TIndexCursor::GotoRecNo(int32_t recNo) {
    TIndexFile::TTreeLock lock(index_, TIndexFile::tlRead);
    index_->GotoRecord(recNo);
}

void TIndexCursor::GotoOrdinal(int32_t n) {
    TIndexFile::TTreeLock lock(index_, TIndexFile::tlRead);
    index_->GotoOrdinal(n);
}

bool TIndexCursor::Next() {
    TIndexFile::TTreeLock lock(index_, TIndexFile::tlRead);
    index_->Refresh(true);
    return index_->Next();
}

bool TIndexCursor::Prior() {
    TIndexFile::TTreeLock lock(index_, TIndexFile::tlRead);
    index_->Refresh(true);
    return index_->Prior();
}

void TIndexCursor::First() {
    TIndexFile::TTreeLock lock(index_, TIndexFile::tlRead);
    index_->First();
}

void TIndexCursor::Last() {
    TIndexFile::TTreeLock lock(index_, TIndexFile::tlRead);
    index_->Last();
}

std::string VariantToKeyText(const platform::TVariant& value) {
    char buf[64];
    switch (value.Type()) {
    case platform::varString:
        return value.AsString();
    case platform::varBoolean:
        return value.AsBoolean() ? "T" : "F";
    case platform::varInteger:
    case platform::varInt64:
        std::snprintf(buf, sizeof buf, "%lld", static_cast<long long>(value.AsInt64()));
        return buf;
    case platform::varDouble:
    case platform::varDate:
        std::snprintf(buf, sizeof buf, "%.15g", value.AsDouble());
        return buf;
    default:
        return std::string();
    }
}

void TIndexCursor::VariantToKey(const platform::TVariant& value, uint8_t* key) const {
    const int32_t len = index_->KeyLength();
    if (len <= 0) return;
    const char type = index_->KeyType();
    if (type == 'D' || (type != 'C' && value.Type() == platform::varDate)) {
        // A date searched in a date tag: its Julian day (a number is taken
        // as one already).
        double d = 0;
        if (value.Type() == platform::varString) {
            // YYYYMMDD, as DTOS gives it.
            const std::string& s = value.AsString();
            int y = 0, m = 0, dd = 0;
            platform::TDateTime date = 0;
            if (s.size() >= 8 && std::sscanf(s.c_str(), "%4d%2d%2d", &y, &m, &dd) == 3 &&
                platform::TryEncodeDate(y, m, dd, date))
                d = date + kJulianDayOf18991230;
        } else {
            d = value.Type() == platform::varDate ? std::trunc(value.AsDouble()) + kJulianDayOf18991230
                                                  : value.AsDouble();
        }
        if (!std::isfinite(d)) d = 0;
        PutLEDouble(key, d);
        return;
    }
    if (type == 'N' || type == 'F') {
        double d;
        if (value.Type() == platform::varString) {
            // C-locale notation whatever the process locale is.
            const std::string& s = value.AsString();
            size_t b = s.find_first_not_of(' ');
            d = 0;
            if (b != std::string::npos) {
                const char* first = s.data() + b;
                if (*first == '+') ++first;
                if (std::from_chars(first, s.data() + s.size(), d).ec != std::errc()) d = 0;
            }
            if (!std::isfinite(d)) d = 0;
        } else {
            d = value.AsDouble();
        }
        if (index_->IsMdx())
            EncodePackedFloat(d, key);
        else
            PutLEDouble(key, d);
        return;
    }
    const std::string text = VariantToKeyText(value);
    const size_t n = std::min(text.size(), size_t(len));
    std::memcpy(key, text.data(), n);
    std::memset(key + n, ' ', size_t(len) - n);
}

}  // namespace dbf
