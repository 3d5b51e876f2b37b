// Record key maintenance: every append, rewrite and deletion mark of the
// table moves the record's entries in every tag the change concerns.
//
//   append      HasKeyViolation (distinct tags) -> InsertRecordKeys
//   rewrite     UpdateRecordKeys(old = before image, new)
//   delete mark DropDistinctKeys (distinct tags only), then the rewrite
//   recall      AddDistinctKeys (distinct tags only), then the rewrite
//   undo        DeleteRecordKeys after a write error
//
// Keys computed from a record are translated into a copy in the collation
// code page for the search; the page always stores the untranslated key.
#include <cstring>

#include "engine/expr/dbf_parser.h"
#include "engine/index/dbf_idxfile.h"
#include "engine/table/dbf_str.h"

namespace dbf {

TIndexFile::TTreeLock::TTreeLock(TIndexFile* f, TTreeLockKind kind) : f_(f) { f_->AcquireTree(kind); }

TIndexFile::TTreeLock::~TTreeLock() { f_->ReleaseTree(); }

void TIndexFile::AcquireTree(TTreeLockKind kind) {
    if (IsShared() && (treeLockDepth_ == 0 || (kind == tlWrite && !treeLockWrite_))) {
        // A read lock held is turned into a write lock in place.
        bool ok;
        if (kind == tlWrite) {
            ok = LockRange(kIndexWriteLockOffset, 1, false);
            if (!ok) {
                // Held walks let a waiting change in at their next chance.
                const bool flagged = LockRange(kIndexWriterWaitingOffset, 1, false);
                ok = LockRange(kIndexWriteLockOffset, 1, true);
                if (flagged) UnlockRange(kIndexWriterWaitingOffset, 1);
            }
        } else {
            ok = LockRangeShared(kIndexWriteLockOffset, 1, true);
        }
        if (!ok) RaiseFileLocked();
        treeLockWrite_ = kind == tlWrite;
    } else if (kind == tlRead && readHolds_ > 0 && treeLockDepth_ == readHolds_ && ++heldMoves_ >= kMovesPerHold) {
        YieldTree();
    }
    ++treeLockDepth_;
}

void TIndexFile::YieldTree() {
    heldMoves_ = 0;
    if (!IsShared() || treeLockWrite_ || !RangeLockedByOther(kIndexWriterWaitingOffset, 1)) return;
    UnlockRange(kIndexWriteLockOffset, 1);
    // The waiting change tries every 10 ms: the walk steps aside that long.
    platform::Sleep(kLockRetryMs + 1);
    if (!LockRangeShared(kIndexWriteLockOffset, 1, true)) {
        // The walk cannot go on; the holds no longer hold anything.
        treeLockDepth_ = 0;
        readHolds_ = 0;
        RaiseFileLocked();
    }
}

TIndexFile::TReadHold::TReadHold(TIndexFile* f) : f_(f) {
    f_->AcquireTree(tlRead);
    ++f_->readHolds_;
}

TIndexFile::TReadHold::~TReadHold() {
    if (f_->readHolds_ == 0) return;  // given up by a failed yield
    --f_->readHolds_;
    f_->ReleaseTree();
}

void TIndexFile::ReleaseTree() {
    const bool last = treeLockDepth_ == 1;
    // A change made inside a held walk: the walk goes on with a read lock.
    const bool backToHold = !last && readHolds_ > 0 && treeLockDepth_ - 1 == readHolds_;
    if (IsShared() && treeLockWrite_ && (last || backToHold)) {
        // Pages whose write failed while the lock was held get one more
        // try, then count as written: after the lock they may be stale.
        for (auto& root : roots_) {
            for (TIndexPage* p = root.get(); p; p = p->LowerPage.get()) {
                if (p->Modified && p->PageNo > 0 && !p->Outside) WriteRecord(p->PageNo, p->Buffer.data());
                p->Modified = false;
            }
        }
        if (backToHold) {
            LockRangeShared(kIndexWriteLockOffset, 1, false);  // turns the write lock into a read lock
            treeLockWrite_ = false;
        }
    }
    if (IsShared() && last) {
        UnlockRange(kIndexWriteLockOffset, 1);
        treeLockWrite_ = false;
    }
    --treeLockDepth_;
}

template <class F>
void TIndexFile::VisitTags(F&& step) {
    if (updateMode_ && selectedTag_ >= 0) {
        step();
        return;
    }
    const int32_t saved = selectedTag_;
    struct TRestore {
        TIndexFile* self;
        int32_t tag;
        ~TRestore() { self->SelectTag(tag); }
    } restore{this, saved};
    const int32_t count = TagCount();
    for (int32_t i = 0; i < count; ++i) {
        SelectTag(i);
        step();
    }
}

void TIndexFile::InsertRecordKeys(int32_t recNo, const uint8_t* record) {
    {
        TTreeLock lock(this, tlWrite);
        UserRecNo = recNo;
        VisitTags([&] { InsertTagKey(record); });
    }
    ApplyRange(true);
}

void TIndexFile::InsertTagKey(const uint8_t* record) {
    if (uniqueMode_ == umDistinct && !distinctOnly_ && IsRecordDeleted(record)) return;
    if (!updatable_ || KeyLength() == 0 || !currentParser_) return;
    UserKey = KeyFromRecord(record);
    InsertUserKey();
}

void TIndexFile::InsertUserKey() {
    if (distinctOnly_ && uniqueMode_ != umDistinct) return;
    const uint8_t* key = UserKey;
    if (KeyType() == 'C') {
        TranslateKey(key, translated_);
        UserKey = translated_;
    }
    ClearBrackets();
    const int32_t r = Descend(true);
    if (r != 0 || uniqueMode_ == umPlain) {
        UserKey = key;
        TIndexPage* leaf = currentLeaf_;
        leaf->InsertEntry(UserRecNo, key, 0);
        // Pages whose greatest key changed above the leaf reach the file
        // now, so that other programs see a consistent tree.
        if (IsShared()) currentRoot_->WriteChain();
    } else if (uniqueMode_ == umDistinct) {
        distinctOnly_ = false;
        RaiseKeyViolation();
    }
    // A unique tag keeps the first record's entry; this one gets none.
}

bool TIndexFile::HasKeyViolation(const uint8_t* record) {
    UserRecNo = kAnyRecord;
    violationPending_ = false;
    auto check = [&]() -> bool {
        if (uniqueMode_ != umDistinct || KeyLength() == 0 || !currentParser_) return false;
        // A record marked deleted is not admitted, so it cannot collide.
        if (IsRecordDeleted(record)) return false;
        UserKey = KeyFromRecord(record);
        if (KeyType() == 'C') {
            TranslateKey(UserKey, translated_);
            UserKey = translated_;
        }
        return Descend(false) == 0;
    };
    if (version_ == 3) {
        const int32_t saved = selectedTag_;
        bool found = false;
        const int32_t count = TagCount();
        for (int32_t i = 0; i < count && !found; ++i) {
            SelectTag(i);
            if (check()) {
                found = true;
                violationPending_ = true;
                violationName_ = selectedTagName_;
                violationRecNo_ = currentLeaf_->CurrentRecNo();
                violationKey_ = UserKeyText();
            }
        }
        SelectTag(saved);
        return found;
    }
    return selectedTag_ >= 0 && check();
}

void TIndexFile::DeleteRecordKeys(int32_t recNo, const uint8_t* record) {
    {
        TTreeLock lock(this, tlWrite);
        UserRecNo = recNo;
        VisitTags([&] { DeleteTagKey(record); });
    }
    ApplyRange(true);
}

void TIndexFile::DeleteTagKey(const uint8_t* record) {
    if (!updatable_ || KeyLength() == 0 || !currentParser_) return;
    UserKey = KeyFromRecord(record);
    DeleteUserKey();
}

void TIndexFile::DeleteUserKey() {
    if (distinctOnly_ && uniqueMode_ != umDistinct) return;
    ClearBrackets();
    TIndexPage* leaf = currentLeaf_;
    // In a shared file the page may have changed since: search it again.
    if (IsShared() || leaf->CurrentRecNo() != UserRecNo) {
        if (KeyType() == 'C') {
            TranslateKey(UserKey, translated_);
            UserKey = translated_;
        }
        const int32_t r = Descend(false);
        leaf = currentLeaf_;
        // Only the record's own entry goes: a unique tag that never admitted
        // this record, or an index out of step, holds another record there.
        if (r != 0 || leaf->CurrentRecNo() != UserRecNo) return;
    }
    leaf->DeleteEntry();
    if (IsShared()) currentRoot_->WriteChain();
}

void TIndexFile::DropDistinctKeys(int32_t recNo, const uint8_t* record) {
    distinctOnly_ = true;
    try {
        DeleteRecordKeys(recNo, record);
    } catch (...) {
        distinctOnly_ = false;
        throw;
    }
    distinctOnly_ = false;
}

void TIndexFile::AddDistinctKeys(int32_t recNo, const uint8_t* record) {
    distinctOnly_ = true;
    try {
        InsertRecordKeys(recNo, record);
    } catch (...) {
        distinctOnly_ = false;
        throw;
    }
    distinctOnly_ = false;
}

void TIndexFile::UpdateRecordKeys(int32_t recNo, const uint8_t* oldRecord, const uint8_t* newRecord) {
    // A distinct tag that holds the new key for another record refuses the
    // rewrite before any tag changes: moving keys first and failing on the
    // way would leave the record without its entry under the old key.
    auto refuseHeldKey = [&] {
        if (uniqueMode_ != umDistinct || !updatable_ || KeyLength() == 0 || !currentParser_) return;
        if (IsRecordDeleted(newRecord)) return;
        uint8_t newKey[kKeyBufferSize];
        std::memcpy(newKey, KeyFromRecord(newRecord), size_t(KeyLength()));
        if (CompareKeys(newKey, KeyFromRecord(oldRecord)) == 0) return;
        if (KeyType() == 'C') {
            TranslateKey(newKey, translated_);
        } else {
            std::memcpy(translated_, newKey, size_t(KeyLength()));
        }
        UserKey = translated_;
        ClearBrackets();
        if (Descend(false) == 0) RaiseKeyViolation();
        UserKey = nullptr;
    };
    {
        TTreeLock lock(this, tlWrite);
        UserRecNo = recNo;
        VisitTags(refuseHeldKey);
        VisitTags([&] { UpdateTagKey(oldRecord, newRecord); });
    }
    if (currentRoot_ && currentRoot_->LowPage == 0 && currentRoot_->HighPage == 0) ApplyRange(true);
}

void TIndexFile::UpdateTagKey(const uint8_t* oldRecord, const uint8_t* newRecord) {
    if (!updatable_ || KeyLength() == 0 || !currentParser_) return;
    uint8_t newKey[kKeyBufferSize];
    std::memcpy(newKey, KeyFromRecord(newRecord), size_t(KeyLength()));
    UserKey = KeyFromRecord(oldRecord);
    if (CompareKeys(newKey, UserKey) == 0) return;
    DeleteUserKey();
    // A distinct tag does not admit a record marked deleted.
    if (uniqueMode_ == umDistinct && IsRecordDeleted(newRecord)) return;
    UserKey = newKey;
    InsertUserKey();
    UserKey = nullptr;  // newKey lives on this stack frame only
}

}  // namespace dbf
