/*
 * Keeps one open storage, a disk file or a memory stream, and turns page numbers into byte offsets
 * for reading, writing and locking. Opening settles the mode in force, the known size and the
 * header buffer, and closing writes a pending header and puts back the mode asked for. Reads and
 * writes go through one routine each, which move the current position. Write failures are not
 * raised but gathered in a flag that the caller must check, while a read or page lock refused for
 * too long raises. The page count is derived from the last known size and recomputed only after
 * something marks it stale.
 */
#include "engine/table/dbf_pgfile.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <optional>

#include "engine/table/dbf_common.h"
#include "engine/table/dbf_str.h"
#include "platform/exceptions.h"

namespace dbf {

// pmNone is not shared: a file opened in it takes no page locks, and RecordCount does not ask for
// its size again.
bool IsSharedMode(TPagedFileMode mode) { return mode == pmSharedCreate || mode == pmSharedOpen || mode == pmReadOnly; }
bool IsCreateMode(TPagedFileMode mode) {
    return mode == pmMemoryCreate || mode == pmExclusiveCreate || mode == pmSharedCreate;
}
bool IsMemoryMode(TPagedFileMode mode) { return mode == pmMemoryCreate || mode == pmMemoryOpen; }

TPagedFile::TPagedFile() = default;

TPagedFile::~TPagedFile() {
    try {
        TPagedFile::CloseStorage();
    } catch (...) {
        // A destructor cannot report; the header write already set WriteError.
    }
}

// ---- settings ----

void TPagedFile::SetHeaderOffset(int32_t offset) {
    // A pending header must go out at the old offset before the offset moves.
    FlushHeader();
    headerOffset_ = std::max(offset, 0);
    countStale_ = true;
}

void TPagedFile::SetRecordSize(int32_t size) {
    recordSize_ = std::max(size, 0);
    // Each change of record size makes a page equal to a record again, so a different page size
    // has to be set after the record size.
    SetPageSize(recordSize_);
}

void TPagedFile::SetPageSize(int32_t size) {
    pageSize_ = std::max(size, 0);
    // Whole pages in a record: a record of 1024 with pages of 512 gives 2, a record smaller than
    // its page gives 0. A page size of 0 is kept out of the division.
    pagesPerRecord_ = pageSize_ == 0 ? 0 : recordSize_ / pageSize_;
    countStale_ = true;
}

void TPagedFile::SetHeaderSize(int32_t size) {
    // The pending bytes are written while the buffer still has its old size; the assign below
    // wipes them.
    FlushHeader();
    size = std::max(size, 0);
    if (size == headerSize_) return;
    headerSize_ = size;
    header_.assign(static_cast<size_t>(size), 0);
    countStale_ = true;
    ReadHeader();
}

void TPagedFile::SetPagesAfterHeader(bool value) {
    pagesAfterHeader_ = value;
    countStale_ = true;
}

void TPagedFile::SetFileName(const std::string& path) {
    if (!active_) fileName_ = path;
}

void TPagedFile::SetStream(platform::TMemoryStream* stream) {
    if (active_) return;
    memStream_ = stream;
    // Any other stream, nullptr included, frees the stream made here, so after SetStream(nullptr)
    // the next memory open starts with a new, empty one.
    if (stream != ownMemStream_.get()) ownMemStream_.reset();
}

// ---- open and close ----

void TPagedFile::OpenStorage() {
    if (active_) return;
    // OpenInMode may change mode_ to a create mode; CloseStorage restores this value, so a later
    // open starts from the mode asked for.
    savedMode_ = mode_;
    try {
        OpenInMode();
    } catch (...) {
        // A refused open keeps the mode asked for: a create mode taken for a
        // missing file must not cut the file another program makes before
        // the next try.
        mode_ = savedMode_;
        throw;
    }
}

void TPagedFile::OpenInMode() {
    if (IsMemoryMode(mode_)) {
        if (memStream_ == nullptr) {
            // With no stream given there is nothing to open, so even pmMemoryOpen counts as a
            // create and is marked unforced below.
            mode_ = pmMemoryCreate;
            ownMemStream_ = std::make_unique<platform::TMemoryStream>();
            memStream_ = ownMemStream_.get();
        }
        if (mode_ == pmMemoryCreate) memStream_->Truncate(0);
        file_ = memStream_;
    } else {
        platform::TFileSystem& fs = platform::GetFileSystem();
        // A link by the name, even one pointing nowhere, is no missing file:
        // the open below refuses it as a link.
        if (!fs.FileExists(fileName_) && platform::KindOf(fileName_) != platform::fkLink) {
            // A read-only open of a missing file becomes a shared create, so it is writable until
            // closed. pmNone has no create counterpart and raises just below.
            if (autoCreate_) {
                if (mode_ == pmExclusiveOpen)
                    mode_ = pmExclusiveCreate;
                else if (mode_ == pmSharedOpen || mode_ == pmReadOnly)
                    mode_ = pmSharedCreate;
            }
            if (!dbf::IsCreateMode(mode_))
                throw platform::Exception(platform::Format(STRING_FILE_NOT_FOUND, fileName_.c_str()));
        }
        platform::TFileAccess access = platform::faReadWrite;
        platform::TFileShare share = platform::fsDenyNone;
        switch (mode_) {
            case pmNone:
            case pmReadOnly:
                access = platform::faRead;
                break;
            case pmExclusiveCreate:
            case pmExclusiveOpen:
                share = platform::fsDenyWrite;
                break;
            default:
                break;
        }
        ownFile_ = fs.Open(fileName_, access, share, dbf::IsCreateMode(mode_));
        file_ = ownFile_.get();
    }
    // A size that cannot be read comes back negative and counts as an empty storage.
    int64_t size = file_->Size();
    cachedSize_ = size < 0 ? 0 : size;
    shared_ = IsSharedMode(mode_);
    unforced_ = dbf::IsCreateMode(mode_);  // a create cut the file
    // Must be set before ReadHeader, which does nothing on a file that is not active.
    active_ = true;
    countStale_ = true;
    position_ = 0;
    // The header as it is now in the file (a pending change is kept and
    // written later instead).
    if (headerSize_ > 0 && !headerModified_) ReadHeader();
}

void TPagedFile::CloseStorage() {
    if (!active_) return;
    // Has to come before file_ and active_ are cleared, since FlushHeader skips a closed file and
    // the change would stay unwritten.
    FlushHeader();
    file_ = nullptr;
    ownFile_.reset();  // a memory stream stays for the next open
    active_ = false;
    mode_ = savedMode_;
    knownCount_ = 0;
    countStale_ = true;
    heldPages_.clear();  // closing the file released them
}

void TPagedFile::SwitchToExclusive() {
    if (returnMode_ != pmNone || !active_ || !shared_) return;
    // Taken before CloseStorage resets mode_. A shared create returns as a shared open, because
    // reopening in a create mode would cut the file just written.
    returnMode_ = mode_ == pmReadOnly ? pmReadOnly : pmSharedOpen;
    CloseStorage();
    // Set after the close, which overwrites mode_ with the saved mode. Page locks held before the
    // switch are gone by now.
    mode_ = pmExclusiveOpen;
    try {
        OpenStorage();
    } catch (const platform::EFOpenError&) {
        // Another program has the file open: stay shared, silently.
        ReturnFromExclusive();
    }
}

void TPagedFile::ReturnFromExclusive() {
    if (returnMode_ == pmNone) return;
    CloseStorage();
    mode_ = returnMode_;
    returnMode_ = pmNone;
    OpenStorage();
}

void TPagedFile::RequireExclusive() const {
    // An open file is judged by the mode fixed at open, a closed one by the mode its next open
    // would use.
    if (active_ ? shared_ : IsSharedMode(mode_))
        throw EDbfError(EDbfError::ekExclusiveRequired, STRING_NEED_EXCLUSIVE_ACCESS);
}

// ---- raw access ----

int64_t TPagedFile::PageOffset(int32_t page) const {
    // Widened first so that the products below are computed in 64 bits. With offset 0, header 100
    // and pages of 50, page 3 lies at 100 + 2 * 50 = 200, or at 150 when pages do not follow the
    // header.
    int64_t n = page;
    if (!pagesAfterHeader_) return n * pageSize_;
    if (n == 0) return 0;
    return static_cast<int64_t>(headerOffset_) + headerSize_ + (n - 1) * pageSize_;
}

int32_t TPagedFile::ReadAt(void* buffer, int32_t length, int64_t offset) {
    return Read(buffer, length, offset, false);
}

int32_t TPagedFile::ReadAtOrZeros(void* buffer, int32_t length, int64_t offset) {
    return Read(buffer, length, offset, true);
}

int32_t TPagedFile::Read(void* buffer, int32_t length, int64_t offset, bool zerosPastEnd) {
    if (!active_ || length <= 0 || offset < 0) return 0;
    int64_t n;
    std::optional<platform::TLockWait> wait;
    for (;;) {
        n = zerosPastEnd ? file_->ReadAtOrZeros(buffer, length, offset) : file_->ReadAt(buffer, length, offset);
        // Windows refuses reads of a range another program has locked (and
        // SMB mounts of its servers pass that on); wait for it, within the
        // bound. Local POSIX locks are advisory and never refuse a read.
        if (n != platform::kReadLockViolation) break;
        // The wait is made on the first refusal only, so its time limit runs from there and an
        // ordinary read sets up none.
        if (!wait) wait.emplace(kReadPauseMs);
        if (!wait->Pause()) RaiseFileLocked();
    }
    // Other failures look like a read of 0 bytes, and callers see only a short count.
    if (n < 0) n = 0;
    position_ = offset + n;
    return static_cast<int32_t>(n);
}

void TPagedFile::WriteAt(const void* buffer, int32_t length, int64_t offset) {
    if (length <= 0) return;
    if (!active_ || offset < 0) {
        writeError_ = true;
        return;
    }
    // Marked before the write, since a failed or short one may still have changed the file.
    unforced_ = true;
    int64_t n = file_->WriteAt(buffer, length, offset);
    if (n <= 0) {
        writeError_ = true;
        return;
    }
    // A write cut short (a disk filling up) failed as well: the bytes that
    // went are a torn record, not a written one.
    if (n < length) writeError_ = true;
    // A short write moves the position by what went: 60 of 100 bytes at offset 500 leave it at
    // 560.
    position_ = offset + n;
    NoteWriteEnd(position_);
}

void TPagedFile::NoteWriteEnd(int64_t end) {
    // Rewriting bytes inside the known size leaves the count valid; only growth makes it stale.
    if (end > cachedSize_) {
        cachedSize_ = end;
        countStale_ = true;
    }
}

int TPagedFile::ReadByte() {
    uint8_t b;
    return ReadAt(&b, 1, position_) == 1 ? b : -1;
}

void TPagedFile::WriteByte(uint8_t b) { WriteAt(&b, 1, position_); }

int64_t TPagedFile::StorageSize() {
    if (!active_) return 0;
    // Answers without updating cachedSize_, so asking here does not change the known record count.
    int64_t size = file_->Size();
    return size < 0 ? 0 : size;
}

// Writes no pending header and leaves unforced_ as it is, so a later Sync still forces the file.
bool TPagedFile::FlushStorage() { return active_ && file_->Flush(); }

bool TPagedFile::Sync() {
    platform::TFile* storage = PrepareSync();
    return !storage || FinishSync(storage->Flush());
}

platform::TFile* TPagedFile::PrepareSync() {
    if (!active_) return nullptr;
    // The hook runs first so that a header change it makes is still written by FlushHeader. Both
    // may write, which is why unforced_ is tested after them.
    Flush();
    FlushHeader();
    // Nothing written (or cut) since this open's last force: nothing of it
    // waits for the disk (a save that did not touch the memo file makes no
    // fdatasync of it).
    return unforced_ ? file_ : nullptr;
}

bool TPagedFile::FinishSync(bool forced) {
    if (forced) {
        unforced_ = false;
        return true;
    }
    // unforced_ stays set, so the next Sync tries the force again.
    writeError_ = true;
    return false;
}

// ---- header ----

void TPagedFile::ReadHeader() {
    // Without this the read would overwrite changes in the buffer that have not reached the file.
    FlushHeader();
    if (headerSize_ == 0 || !active_) return;
    // The read stops at the end of the file: its count tells how much of
    // the header is there, without asking the size first.
    const int32_t got = ReadAt(header_.data(), headerSize_, headerOffset_);
    // With a header of 32 bytes and 10 read, bytes 10 to 31 become 0; an empty file gives a header
    // of zeros.
    std::fill(header_.begin() + got, header_.end(), 0);
}

void TPagedFile::WriteHeaderPart(int32_t from, int32_t length) {
    // The range test subtracts so that from + length cannot overflow: with a header of 32, from 30
    // and length 4 give 30 > 28 and the whole header is taken. Outside shared modes this only
    // marks the header for a later write.
    if (!shared_ || headerModified_ || from < 0 || length <= 0 || from > headerSize_ - length) {
        WriteHeader();
        return;
    }
    if (active_) WriteAt(header_.data() + from, length, headerOffset_ + from);
}

void TPagedFile::FlushHeader() {
    if (!headerModified_ || !active_ || headerSize_ == 0) return;
    WriteAt(header_.data(), headerSize_, headerOffset_);
    headerModified_ = false;
}

void TPagedFile::WriteHeader() {
    // The mark comes first because FlushHeader skips an unmarked header. In an exclusive mode it
    // waits for a close, a Sync or another flush.
    headerModified_ = true;
    if (shared_) FlushHeader();
}

void TPagedFile::Flush() {}

// ---- records ----

int32_t TPagedFile::ReadRecord(int32_t page, void* buffer) {
    if (page < 0 || recordSize_ == 0) return 0;
    return ReadAt(buffer, recordSize_, PageOffset(page));
}

void TPagedFile::WriteRecord(int32_t page, const void* buffer) {
    if (recordSize_ == 0) return;
    if (page < 0) {
        // There is no result to return, so a negative page shows up only in WriteError.
        writeError_ = true;
        return;
    }
    WriteAt(buffer, recordSize_, PageOffset(page));
}

int32_t TPagedFile::RecordCount() {
    if (!active_) return 0;
    if (shared_) {
        int64_t size = file_->Size();
        // A failed size query keeps the last known size, and an unchanged size keeps the cached
        // count.
        if (size >= 0 && size != cachedSize_) {
            cachedSize_ = size;
            countStale_ = true;
        }
    }
    return KnownRecordCount();
}

int32_t TPagedFile::KnownRecordCount() {
    if (!active_) return 0;
    if (countStale_) {
        int64_t count = 0;
        if (pageSize_ > 0) {
            // A size of 370 with a header of 100 and pages of 50 gives 270 / 50 = 5, leaving out
            // the unfinished last page. A file shorter than its header gives a negative value,
            // clamped to 0.
            int64_t data = pagesAfterHeader_ ? cachedSize_ - headerOffset_ - headerSize_ : cachedSize_;
            count = std::clamp<int64_t>(data / pageSize_, 0, INT32_MAX);
        }
        // Cleared before the virtual call, so an override that asks for the count gets the
        // previous one instead of recursing without end.
        countStale_ = false;
        cachedCount_ = CountedPages(static_cast<int32_t>(count));
    }
    return cachedCount_;
}

int32_t TPagedFile::CountedPages(int32_t pages) { return pages; }

void TPagedFile::SetRecordCount(int32_t n) {
    if (!active_) return;
    n = std::max(n, 0);
    if (n == RecordCount()) return;
    // Three pages of 50 after a header of 100 make a size of 250.
    int64_t size = static_cast<int64_t>(n) * pageSize_;
    if (pagesAfterHeader_) size += static_cast<int64_t>(headerOffset_) + headerSize_;
    unforced_ = true;
    if (!file_->Truncate(size)) {
        writeError_ = true;
        return;
    }
    cachedSize_ = size;
    countStale_ = true;
}

bool TPagedFile::RecordExists(int32_t n) {
    // Outside shared modes the count is fetched again only when n lies beyond the last one seen,
    // which keeps repeated checks cheap.
    if (!shared_ || n > knownCount_) knownCount_ = RecordCount();
    return n >= 0 && n <= knownCount_;
}

// ---- locks ----

bool TPagedFile::LockRange(int64_t offset, int64_t length, bool wait) {
    return WaitForLock(offset, length, wait, false);
}

bool TPagedFile::LockRangeShared(int64_t offset, int64_t length, bool wait) {
    return WaitForLock(offset, length, wait, true);
}

bool TPagedFile::WaitForLock(int64_t offset, int64_t length, bool wait, bool shared) {
    if (!active_) return false;
    std::optional<platform::TLockWait> waiting;
    for (;;) {
        const platform::TLockResult r = shared ? file_->LockRangeShared(offset, length) : file_->LockRange(offset, length);
        if (r == platform::lrLocked) return true;
        // Only a busy range is worth waiting for; any other refusal ends the try at once, even
        // with wait set.
        if (r != platform::lrBusy || !wait) return false;
        if (!waiting) waiting.emplace(kLockRetryMs);
        if (!waiting->Pause()) return false;
    }
}

bool TPagedFile::UnlockRange(int64_t offset, int64_t length) {
    if (!active_) return false;
    return file_->UnlockRange(offset, length);
}

bool TPagedFile::LockPage(int32_t page, bool wait) {
    if (!active_ || !shared_) return true;
    if (!virtualLocking_) return LockRange(PageOffset(page), recordSize_, wait);
    // Page 0 locks byte 0xEFFFFFFE and page 5 byte 0xEFFFFFF9, so higher pages lie lower.
    if (!LockRange(kVirtualLockBase - page, 1, wait)) return false;
    // A page locked twice is listed once, and one UnlockPage takes it off the list.
    if (std::find(heldPages_.begin(), heldPages_.end(), page) == heldPages_.end()) heldPages_.push_back(page);
    return true;
}

void TPagedFile::LockPageOrRaise(int32_t page) {
    if (!LockPage(page, true)) RaiseFileLocked();
}

void TPagedFile::RaiseFileLocked() const {
    throw EDbfError(EDbfError::ekFileLocked, platform::Format(STRING_FILE_LOCKED, fileName_.c_str()), fileName_);
}

bool TPagedFile::RangeLockedByOther(int64_t offset, int64_t length) {
    return active_ && shared_ && file_->LockedByOther(offset, length);
}

bool TPagedFile::PageLockedByOther(int32_t page) {
    if (!active_ || !shared_) return false;
    if (virtualLocking_) return file_->LockedByOther(kVirtualLockBase - page, 1);
    return file_->LockedByOther(PageOffset(page), recordSize_);
}

bool TPagedFile::PagesLockedByOther(int32_t first, int32_t last) {
    if (!active_ || !shared_ || first > last) return false;
    // Page p's byte lies at kVirtualLockBase - p: last's byte comes first.
    if (virtualLocking_) return file_->LockedByOther(kVirtualLockBase - last, static_cast<int64_t>(last) - first + 1);
    // Runs from the start of the first page to the end of the last page's record, gaps included.
    return file_->LockedByOther(PageOffset(first), PageOffset(last) - PageOffset(first) + recordSize_);
}

void TPagedFile::UnlockPage(int32_t page) {
    if (!active_ || !shared_) return;
    if (virtualLocking_) {
        UnlockRange(kVirtualLockBase - page, 1);
        heldPages_.erase(std::remove(heldPages_.begin(), heldPages_.end(), page), heldPages_.end());
    } else {
        UnlockRange(PageOffset(page), recordSize_);
    }
}

void TPagedFile::UnlockPages(int32_t low, int32_t high) {
    // One unlock over the whole range would also release pages held in between. For pages 0 and 8
    // it covers 9 bytes, among them that of page 4, so a held page 4 forces two separate unlocks.
    const bool between = std::any_of(heldPages_.begin(), heldPages_.end(),
                                     [&](int32_t page) { return page > low && page < high; });
    if (!active_ || !shared_ || !virtualLocking_ || low >= high || between) {
        UnlockPage(low);
        UnlockPage(high);
        return;
    }
    // Page p's byte lies at kVirtualLockBase - p: high's byte comes first.
    UnlockRange(kVirtualLockBase - high, static_cast<int64_t>(high) - low + 1);
    heldPages_.erase(std::remove_if(heldPages_.begin(), heldPages_.end(),
                                    [&](int32_t page) { return page == low || page == high; }),
                     heldPages_.end());
}

}  // namespace dbf
