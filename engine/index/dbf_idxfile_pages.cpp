// Page views of a tag's path and the tree operations on one page: loading,
// positioning, stepping, searching, inserting, overwriting, removing and
// splitting entries.
//
// Bytes read from the file are checked when a page is loaded: its count
// must fit the page, its number must lie inside the file and must not
// already be on the path above (a cycle of child pointers). A damaged tree
// can still put a path together that no sound tree has (a parent whose
// position lies outside its entries, a full page below a full parent):
// the operations that change pages check for it and raise "Invalid DBF
// file." before they write. Assertions guard the locks only.
#include <algorithm>
#include <cassert>
#include <climits>
#include <cstring>

#include "engine/index/dbf_idxfile.h"
#include "engine/table/dbf_str.h"

namespace dbf {

namespace {

[[noreturn]] void RaiseCorrupt() { throw EDbfError(EDbfError::ekIndexDamaged, STRING_INVALID_DBF_FILE); }

}  // namespace

TIndexPage::TIndexPage(TIndexFile* owner) : Owner(owner), Buffer(size_t(owner->PageLength()), 0) {
    Clear();
}

TIndexPage::~TIndexPage() {
    assert(LockCount == 0 && "dbf_idxfile: freeing a locked page view");
    LowerPage.reset();
    Write();
}

void TIndexPage::Clear() {
    std::fill(Buffer.begin(), Buffer.end(), uint8_t(0));
    LowerPage.reset();
    UpperPage = nullptr;
    PageNo = -1;
    EntryNo = -1;
    Weight = 1;
    Modified = false;
    Outside = false;
    Entry = Owner->BeforeFirst();
    LowPage = 0;
    HighPage = 0;
    LowBracket = 0;
    HighBracket = -1;
    LockCount = 0;
}

TIndexPage* TIndexPage::Bottom() {
    TIndexPage* p = this;
    while (p->LowerPage) p = p->LowerPage.get();
    return p;
}

bool TIndexPage::IsBeforeFirst() const { return Entry == Owner->BeforeFirst(); }
bool TIndexPage::IsAfterLast() const { return Entry == Owner->AfterLast(); }

void TIndexPage::UpdateWeight() {
    // From the bottom of the path upward; saturating so that a damaged
    // deep path cannot overflow.
    TIndexPage* p = Bottom();
    p->Weight = 1;
    const int64_t kpp = std::max<int32_t>(Owner->Geometry().keysPerPage, 1);
    while (p->UpperPage) {
        int64_t w = int64_t(p->Weight) * kpp;
        p->UpperPage->Weight = int32_t(std::min<int64_t>(w, INT32_MAX));
        p = p->UpperPage;
    }
}

void TIndexPage::SetUpperPage(TIndexPage* parent) {
    if (UpperPage == parent) return;
    UpperPage = parent;
    UpdateWeight();
}

void TIndexPage::RecomputeBrackets() {
    const bool inner = IsInner();
    const int32_t last = inner ? EntryCount() : EntryCount() - 1;
    // Saved brackets never reach past the entries the page holds now (in a
    // shared file another program may have changed it since).
    LowBracket = (PageNo == LowPage) ? std::clamp<int32_t>(LowIndex, 0, last + 1) : 0;
    HighBracket = (PageNo == HighPage) ? std::min(HighIndex, last) : last;
}

void TIndexPage::SetLowPage(int32_t n) {
    if (LowPage == n) return;
    LowPage = n;
    RecomputeBrackets();
}

void TIndexPage::SetHighPage(int32_t n) {
    if (HighPage == n) return;
    HighPage = n;
    RecomputeBrackets();
}

void TIndexPage::LoadPage(int32_t n) {
    if (n == PageNo && !Owner->IsShared()) return;
    Write();
    assert(LockCount == 0 && "dbf_idxfile: loading a locked page view");
    PageNo = n;
    EntryNo = -1;
    Outside = false;

    // A damaged page is shown empty and never written, then reported: the
    // view stays safe to use whatever the caller does after the error.
    auto fail = [this]() {
        Outside = true;
        std::fill(Buffer.begin(), Buffer.end(), uint8_t(0));
        Entry = Owner->BeforeFirst();
        RecomputeBrackets();
        RaiseCorrupt();
    };

    const int32_t blocks = std::max<int32_t>(Owner->PagesPerRecord(), 1);
    // The file's size as last seen: asking for it costs a system call per
    // page in a shared file, so it is asked again only when a page lies
    // beyond it, a read comes back short, or the path looks too deep for it.
    int32_t count = Owner->SeenRecordCount();
    // A page already held above on the path would make the path endless.
    // The path is also no deeper than the file's pages allow: pages are
    // never merged, so a tree of depth d has left at least 2^(d-1) pages
    // behind (a damaged file of few pages cannot hold a deep fan of
    // pointers that a walk would take for ever to cover).
    auto depthLimit = [blocks](int32_t records) {
        int32_t limit = 2;
        for (int64_t pages = records / blocks; pages > 1 && limit < kMaxTreeDepth; pages >>= 1) ++limit;
        return limit;
    };
    int depth = 0;
    for (TIndexPage* up = UpperPage; up; up = up->UpperPage) {
        if (up->PageNo == n) fail();
        ++depth;
    }
    if (depth >= depthLimit(count)) {
        count = Owner->RefreshRecordCount();
        if (depth >= depthLimit(count)) fail();
    }

    auto beyond = [&](int32_t records) { return int64_t(n) + blocks > int64_t(records); };
    const bool inHeader = n < Owner->FirstPageNo();
    if (!inHeader && beyond(count)) count = Owner->RefreshRecordCount();
    bool outside = inHeader || beyond(count);
    int32_t got = 0;
    if (!outside) {
        got = Owner->ReadRecord(n, Buffer.data());
        // The file may have shrunk since its size was last seen.
        if (got < int32_t(Buffer.size())) outside = beyond(Owner->RefreshRecordCount());
    }
    if (outside) {
        // Outside the file (or inside its header): shown as an empty leaf.
        Outside = true;
        std::fill(Buffer.begin(), Buffer.end(), uint8_t(0));
    } else {
        if (got < int32_t(Buffer.size())) {
            std::fill(Buffer.begin() + std::max<int32_t>(got, 0), Buffer.end(), uint8_t(0));
        }
        // The count must leave room for its entries and, on an inner page,
        // for the rightmost pointer.
        const uint32_t raw = GetLE32(Buffer.data());
        const TIndexFile::TGeometry g = Owner->Geometry();
        if (raw > uint32_t(g.keysPerPage)) fail();
        if (IsInner()) {
            const int64_t end = Owner->PageHeaderSize() + int64_t(raw) * g.entryLength + g.entryLength;
            if (end > int64_t(Buffer.size())) fail();
        }
    }
    const bool inner = IsInner();
    if (!inner && LowerPage) {
        // A leaf where the path has more levels: the tree never loses a
        // level, so the file is damaged. The views below stay (others may
        // hold them) and this one shows nothing.
        fail();
    }
    RecomputeBrackets();
    if (inner) {
        if (!LowerPage) {
            LowerPage = NewView();
            LowerPage->SetUpperPage(this);
            Owner->PathChanged(this);
        }
    } else {
        SetPosition(LowBracket);
    }
}

void TIndexPage::Write() {
    if (Modified && PageNo > 0 && !Outside) {
        Owner->WriteRecord(PageNo, Buffer.data());
        // A page whose write failed stays modified and is written again at
        // the next chance: in a file of our own whenever that comes, in a
        // shared file only while the tree lock is still held (once it is
        // released another program may change the page, and a later write
        // of this image would undo that). While the file's sticky
        // WriteError is set a write's own outcome cannot be told, so every
        // page written then stays modified the same way.
        if (Owner->WriteError() && (!Owner->IsShared() || Owner->treeLockDepth_ > 0)) return;
    }
    Modified = false;
}

void TIndexPage::WriteChain() {
    for (TIndexPage* p = this; p; p = p->LowerPage.get()) p->Write();
}

void TIndexPage::Lock() {
    if (LockCount == 0) Owner->LockPage(PageNo, true);
    ++LockCount;
}

void TIndexPage::Unlock() {
    assert(LockCount > 0 && "dbf_idxfile: Unlock without Lock");
    if (--LockCount == 0 && Owner->IsShared()) {
        Write();
        Owner->UnlockPage(PageNo);
    }
}

void TIndexPage::SetPosition(int32_t i) {
    if (i == EntryNo) return;
    if (i < LowBracket) {
        Entry = Owner->BeforeFirst();
        if (!LowerPage) EntryNo = LowBracket - 1;
    } else if (i > HighBracket) {
        EntryNo = HighBracket + 1;
        Entry = Owner->AfterLast();
    } else {
        EntryNo = i;
        Entry = EntryAt(i);
        if (LowerPage) LowerPage->LoadPage(ChildPageNo());
    }
}

void TIndexPage::GotoFirstEntry() {
    for (TIndexPage* p = this; p; p = p->LowerPage.get()) p->SetPosition(p->LowBracket);
}

void TIndexPage::GotoLastEntry() {
    for (TIndexPage* p = this; p; p = p->LowerPage.get()) p->SetPosition(p->HighBracket);
}

bool TIndexPage::StepForward() {
    SetPosition(EntryNo + 1);
    if (!IsAfterLast()) {
        if (LowerPage) LowerPage->GotoFirstEntry();
        return true;
    }
    if (!UpperPage) return false;
    if (LowerPage) return UpperPage->StepForward();
    return CrossLeaf(true);
}

bool TIndexPage::StepBack() {
    SetPosition(EntryNo - 1);
    if (!IsBeforeFirst()) {
        if (LowerPage) LowerPage->GotoLastEntry();
        return true;
    }
    if (!UpperPage) return false;
    if (LowerPage) return UpperPage->StepBack();
    return CrossLeaf(false);
}

bool TIndexPage::CrossLeaf(bool forward) {
    // In a sound tree the keys only move on in the walking direction, and a
    // run of equal keys crosses each leaf once. A walk that goes back, or
    // stays on one key for more leaf crossings in one direction than the
    // file has pages, is going round pages shared by several parents: the
    // file is damaged. (The count starts again at every new walk or search;
    // a cursor re-finding its own entry in a shared file keeps it.)
    uint8_t last[kKeyBufferSize];
    const bool had = HighBracket >= LowBracket && HighBracket >= 0;
    if (had) {
        const int32_t at = forward ? HighBracket : LowBracket;
        std::memcpy(last, KeyAt(at), size_t(Owner->Geometry().keyLength));
    }
    const bool ok = forward ? UpperPage->StepForward() : UpperPage->StepBack();
    if (!ok) return false;
    int c = 0;
    if (had && LowBracket <= EntryNo && EntryNo <= HighBracket) {
        c = Owner->CompareKeys(KeyData(), last);
        if (!forward) c = -c;
        if (c < 0) RaiseCorrupt();
    }
    if (c > 0 || forward != Owner->lastCrossForward_) {
        Owner->stagnantCrossings_ = 0;
        Owner->lastCrossForward_ = forward;
    } else {
        const int64_t pages = Owner->RecordCount() / std::max<int32_t>(Owner->PagesPerRecord(), 1);
        if (++Owner->stagnantCrossings_ > pages + 16) RaiseCorrupt();
    }
    return true;
}

int32_t TIndexPage::CurrentRecNo() const {
    if (LowBracket <= EntryNo && EntryNo <= HighBracket) return RecNo();
    return -1;
}

void TIndexPage::AllocateNewPage() {
    PageNo = Owner->AllocatePage();
    Outside = false;
}

int32_t TIndexPage::SearchPage(int32_t mode) {
    int32_t low = LowBracket;
    int32_t high = EntryCount();
    while (high > low) {
        const int32_t mid = (low + high) / 2;
        Entry = EntryAt(mid);
        const int c = Owner->CompareUserKey(KeyAt(mid));
        if (c < 0 || (c == 0 && mode != kInsertPosition)) {
            high = mid;
        } else {
            low = mid + 1;
        }
    }
    EntryNo = -1;
    SetPosition(high);
    if (LowerPage) return 0;
    if (high > HighBracket) return 1;
    int r = Owner->CompareUserKey(KeyData());
    if (mode <= 0) return r;
    // A record number: walk the equal keys for it.
    for (;;) {
        if (r != 0 || RecNo() == mode) return r;
        SetPosition(EntryNo + 1);
        if (EntryNo > HighBracket) return 1;
        r = Owner->CompareUserKey(KeyData());
    }
}

void TIndexPage::CheckWritable() const {
    if (Outside) RaiseCorrupt();
}

void TIndexPage::InsertEntry(int32_t recNo, const uint8_t* key, int32_t child) {
    CheckWritable();
    Lock();
    const bool inner = LowerPage != nullptr;
    const int32_t n = EntryCount();
    const int32_t e = Owner->Geometry().entryLength;
    const int32_t free = Owner->Geometry().keysPerPage - n - (inner ? 1 : 0);
    // Splits on the way down leave a free slot in a sound tree; a damaged
    // one (a count or a path that cannot be) is reported instead.
    if (free <= 0 || EntryNo < 0 || EntryNo > n) {
        Unlock();
        RaiseCorrupt();
    }
    size_t size = size_t(n - EntryNo) * size_t(e);
    if (inner || free > 1) size += size_t(Owner->EntryHeaderSize());
    std::memmove(EntryAt(EntryNo + 1), EntryAt(EntryNo), size);
    ++HighBracket;
    IncEntryCount();
    Entry = EntryAt(EntryNo);
    try {
        SetEntry(recNo, key, child);
    } catch (...) {
        Unlock();
        throw;
    }
    Unlock();
}

void TIndexPage::SetEntry(int32_t recNo, const uint8_t* key, int32_t child) {
    // Inside the brackets in a sound tree; a parent whose position a damaged
    // file left outside them is reported, not written.
    if (EntryNo < 0 || EntryNo > HighBracket || Outside) RaiseCorrupt();
    if (UpperPage && EntryNo == HighBracket) UpperPage->SetEntry(0, key, PageNo);
    uint8_t* dst = KeyData();
    if (key) {
        std::memmove(dst, key, size_t(Owner->Geometry().keyLength));
    } else {
        dst[0] = 0;
    }
    SetRecNoAndChild(recNo, child);
    Modified = true;
}

void TIndexPage::DeleteEntry() {
    CheckWritable();
    const int32_t e = Owner->Geometry().entryLength;
    const bool inner = LowerPage != nullptr;
    if (EntryNo < 0 || EntryNo > HighBracket) return;  // nothing current
    if (EntryNo < HighBracket) {
        std::memmove(EntryAt(EntryNo), EntryAt(EntryNo + 1), size_t(HighBracket - EntryNo) * size_t(e));
    } else if (UpperPage && LowBracket < HighBracket) {
        SetPosition(HighBracket - 1);
        UpperPage->SetEntry(0, KeyData(), PageNo);
    }
    --HighBracket;
    SetEntryCount(std::max<int32_t>(EntryCount() - 1, 0));
    SetRecNoAndChildAt(HighBracket + 1, 0, 0);
    Modified = true;
    if (HighPage == PageNo) --HighIndex;
    if (HighBracket < EntryNo) SetPosition(HighBracket);
    if (HighBracket == -1 && UpperPage) {
        bool morePointers = false;
        for (TIndexPage* up = UpperPage; up; up = up->UpperPage) {
            if (up->HighBracket > 0) { morePointers = true; break; }
        }
        if (morePointers) UpperPage->DeleteEntry();
    }
    if (inner && LowerPage && EntryNo >= LowBracket && EntryNo <= HighBracket) {
        LowerPage->LoadPage(ChildPageNo());
    }
}

void TIndexPage::Split() {
    CheckWritable();
    if (!UpperPage) {
        Owner->GrowRoot();
    } else {
        UpperPage->Lock();
    }
    TIndexPage* parent = UpperPage;
    Lock();

    const bool inner = LowerPage != nullptr;
    const int32_t n = EntryCount();
    int32_t left = n / 2 + ((inner && (n & 1)) ? 1 : 0);
    int32_t right = n - left;
    // Leave the side that receives the new key the larger room.
    if (right > left && EntryNo > left) {
        ++left;
        --right;
    } else if (right < left && EntryNo < left) {
        --left;
        ++right;
    }
    const int32_t oldEntryNo = EntryNo;
    const bool lowHere = LowPage == PageNo;
    const bool highHere = HighPage == PageNo;
    const int32_t oldLowIndex = LowIndex;
    const int32_t oldHighIndex = HighIndex;

    std::unique_ptr<TIndexPage> fresh = NewView();
    try {
        fresh->AllocateNewPage();
    } catch (...) {
        // No free page (a damaged header): nothing has moved yet.
        Unlock();
        parent->Unlock();
        Owner->ReleaseHeaderLock();
        throw;
    }
    fresh->Modified = true;
    Modified = true;

    const int32_t e = Owner->Geometry().entryLength;
    size_t size = size_t(right) * size_t(e);
    if (inner) size += size_t(Owner->EntryHeaderSize());
    std::memcpy(fresh->EntryAt(0), EntryAt(left), size);
    if (!inner) SetRecNoAndChildAt(left, 0, 0);
    fresh->SetEntryCount(right);
    SetEntryCount(inner ? left - 1 : left);
    HighBracket = left - 1;

    // The parent's entry for this page keeps the greatest key, which now
    // belongs to the new page; this page's new greatest key goes before it.
    const int32_t parentPos = parent->EntryNo;
    try {
        parent->InsertEntry(0, KeyAt(left - 1), PageNo);
    } catch (...) {
        // A damaged parent: nothing reaches the file from here.
        Unlock();
        parent->Unlock();
        Owner->ReleaseHeaderLock();
        throw;
    }
    parent->SetRecNoAndChildAt(parentPos + 1, 0, fresh->PageNo);
    const int32_t freshPage = fresh->PageNo;
    fresh->Write();
    Unlock();
    parent->Unlock();
    Owner->ReleaseHeaderLock();

    if (oldEntryNo >= left) {
        // The position lies in the new page: this view takes over its image
        // (not read back from the file, where a failed write would leave a
        // hole) and the parent moves on to the entry pointing at it.
        Write();
        const int32_t leftPage = PageNo;
        const bool leftModified = Modified;
        std::swap(Buffer, fresh->Buffer);
        PageNo = freshPage;
        Modified = fresh->Modified;
        // The left image stays with the new page's view until it is freed,
        // which writes it once more when its write failed.
        fresh->PageNo = leftPage;
        fresh->Modified = leftModified;
        Outside = false;
        RecomputeBrackets();
        parent->EntryNo += 1;
        parent->Entry = parent->EntryAt(parent->EntryNo);
        EntryNo = -1;
        SetPosition(oldEntryNo - left);
        if (oldEntryNo - left > HighBracket) {
            // The insert position after the last entry of the new page.
            EntryNo = oldEntryNo - left;
            Entry = Owner->AfterLast();
        }
    } else {
        EntryNo = -1;
        SetPosition(oldEntryNo);
        if (oldEntryNo > HighBracket) {
            EntryNo = oldEntryNo;
            Entry = Owner->AfterLast();
        }
    }
    fresh.reset();
    // Range brackets from the right half follow it to the new page.
    if (lowHere && oldLowIndex >= left) {
        LowIndex = oldLowIndex - left;
        LowPage = freshPage;
        RecomputeBrackets();
    }
    if (highHere && oldHighIndex >= left) {
        HighIndex = oldHighIndex - left;
        HighPage = freshPage;
        RecomputeBrackets();
    }
}

// ---- MDX page format --------------------------------------------------------

uint8_t* TMdxPage::EntryAt(int32_t i) {
    return Buffer.data() + 8 + size_t(i) * size_t(Owner->Geometry().entryLength);
}
int32_t TMdxPage::ChildPageNo() const { return int32_t(GetLE32(Entry)); }
uint8_t* TMdxPage::KeyData() const { return Entry + 4; }
int32_t TMdxPage::EntryCount() const { return int32_t(GetLE32(Buffer.data())); }
uint8_t* TMdxPage::KeyAt(int32_t i) { return EntryAt(i) + 4; }
int32_t TMdxPage::RecNo() const { return int32_t(GetLE32(Entry)); }
bool TMdxPage::IsInner() const {
    const int32_t n = EntryCount();
    if (n >= Owner->Geometry().keysPerPage) return false;
    const uint8_t* e = Buffer.data() + 8 + size_t(n) * size_t(Owner->Geometry().entryLength);
    return GetLE32(e) != 0;
}
void TMdxPage::IncEntryCount() { PutLE32(Buffer.data(), uint32_t(EntryCount() + 1)); }
void TMdxPage::SetEntryCount(int32_t n) { PutLE32(Buffer.data(), uint32_t(n)); }
void TMdxPage::SetRecNoAndChild(int32_t recNo, int32_t child) {
    PutLE32(Entry, uint32_t(LowerPage ? child : recNo));
}
void TMdxPage::SetRecNoAndChildAt(int32_t i, int32_t recNo, int32_t child) {
    PutLE32(EntryAt(i), uint32_t(LowerPage ? child : recNo));
}
std::unique_ptr<TIndexPage> TMdxPage::NewView() const { return std::make_unique<TMdxPage>(Owner); }

// ---- NDX page format --------------------------------------------------------

uint8_t* TNdxPage::EntryAt(int32_t i) {
    return Buffer.data() + 4 + size_t(i) * size_t(Owner->Geometry().entryLength);
}
int32_t TNdxPage::ChildPageNo() const { return int32_t(GetLE32(Entry)); }
uint8_t* TNdxPage::KeyData() const { return Entry + 8; }
int32_t TNdxPage::EntryCount() const { return int32_t(GetLE32(Buffer.data())); }
uint8_t* TNdxPage::KeyAt(int32_t i) { return EntryAt(i) + 8; }
int32_t TNdxPage::RecNo() const { return int32_t(GetLE32(Entry + 4)); }
bool TNdxPage::IsInner() const { return GetLE32(Buffer.data() + 4) != 0; }
void TNdxPage::IncEntryCount() { PutLE32(Buffer.data(), uint32_t(EntryCount() + 1)); }
void TNdxPage::SetEntryCount(int32_t n) { PutLE32(Buffer.data(), uint32_t(n)); }
void TNdxPage::SetRecNoAndChild(int32_t recNo, int32_t child) {
    PutLE32(Entry, uint32_t(child));
    PutLE32(Entry + 4, uint32_t(recNo));
}
void TNdxPage::SetRecNoAndChildAt(int32_t i, int32_t recNo, int32_t child) {
    uint8_t* e = EntryAt(i);
    PutLE32(e, uint32_t(child));
    PutLE32(e + 4, uint32_t(recNo));
}
std::unique_ptr<TIndexPage> TNdxPage::NewView() const { return std::make_unique<TNdxPage>(Owner); }

}  // namespace dbf
