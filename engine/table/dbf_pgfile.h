// TPagedFile: a file seen as an optional header followed by equal-sized
// pages, addressed by page number. Base of the table file, the memo files
// and the index files. It owns everything that touches the storage: opening
// in one of eight modes, creating, reading and writing records and the
// header, following the file size when other programs share the file,
// page locks, and the switch to exclusive access for maintenance work.
//
// Page addressing (PageOffset):
//   PagesAfterHeader true:  page 0 -> 0, page n >= 1 -> HeaderOffset +
//                           HeaderSize + (n - 1) * PageSize
//   PagesAfterHeader false: page n -> n * PageSize (the header lies inside
//                           page 0; index files)
//
// Page locks, shared modes only (see docs/ARCHITECTURE.md):
//   VirtualLocking true:  one byte at 0xEFFFFFFE - n, beyond any data; page
//                         0 is the header (the table's append lock)
//   VirtualLocking false: RecordSize bytes at PageOffset(n) (memo, index)
//
// Lifecycle:
//   closed -> open in Mode                         [OpenStorage]
//   open shared -> open exclusive, return mode set [SwitchToExclusive]
//   open exclusive -> open in the return mode      [ReturnFromExclusive]
//   open -> closed, Mode back at the saved mode    [CloseStorage]
//
// One thread per open file; no in-process locks are taken.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/file.h"

namespace dbf {

enum TPagedFileMode : uint8_t {
    pmNone,             // read, others may read and write
    pmMemoryCreate,     // memory stream, emptied
    pmMemoryOpen,       // memory stream
    pmExclusiveCreate,  // read and write, others may only read; file cut to 0
    pmExclusiveOpen,    // read and write, others may only read
    pmSharedCreate,     // read and write, others too; file cut to 0
    pmSharedOpen,       // read and write, others too
    pmReadOnly,         // read, others may read and write; counts as shared
};

bool IsSharedMode(TPagedFileMode mode);      // 5, 6, 7
bool IsCreateMode(TPagedFileMode mode);      // 1, 3, 5
bool IsMemoryMode(TPagedFileMode mode);      // 1, 2

// Byte locked for page n with VirtualLocking.
constexpr int64_t kVirtualLockBase = 0xEFFFFFFELL;
// The table's search-then-append lock (TDbf::LockSearchAppend): above
// every record byte and page 0, below the index and share bytes.
constexpr int64_t kSearchAppendLockByte = 0xF0000000LL;

// Longest sleep between tries of a waiting lock, and of a read refused by
// a lock (platform::TLockWait: the sleeps grow from 1 ms). Both are tried
// for at most platform::LockWaitLimit() by the clock.
constexpr int kLockRetryMs = 10;
constexpr int kReadPauseMs = 20;

class TPagedFile {
public:
    TPagedFile();
    // Closes the storage with TPagedFile's own CloseStorage; a derived class
    // whose CloseStorage does more must close in its own destructor.
    virtual ~TPagedFile();
    TPagedFile(const TPagedFile&) = delete;
    TPagedFile& operator=(const TPagedFile&) = delete;

    // ---- virtual operations, in slot order (0-13) ----
    virtual void SetHeaderOffset(int32_t offset);                         // 0
    virtual void SetRecordSize(int32_t size);                             // 1
    virtual void SetHeaderSize(int32_t size);                             // 2
    virtual void SetPagesAfterHeader(bool value);                         // 3
    virtual bool LockRange(int64_t offset, int64_t length, bool wait);    // 4
    virtual bool UnlockRange(int64_t offset, int64_t length);             // 5
    virtual void CloseStorage();                                          // 6
    virtual void OpenStorage();                                           // 7
    virtual void SwitchToExclusive();                                     // 8
    virtual void ReturnFromExclusive();                                   // 9
    // Reads RecordSize bytes of page into buffer; answers the bytes read
    // (fewer at the end of the file, 0 when closed or past the end).
    virtual int32_t ReadRecord(int32_t page, void* buffer);               // 10
    // Writes RecordSize bytes at page; the file grows as needed.
    virtual void WriteRecord(int32_t page, const void* buffer);           // 11
    // Marks the header modified; flushes at once in a shared mode.
    virtual void WriteHeader();                                           // 12
    // A hook the index file fills (it writes back its page views); does
    // nothing here, and TPagedFile never calls it itself.
    virtual void Flush();                                                 // 13
    // The pages the file holds when its size gives `pages` whole ones; the
    // table leaves out trailing places that hold no record. Answers pages
    // here.
    virtual int32_t CountedPages(int32_t pages);                          // 14

    // ---- settings ----
    // Only while closed; otherwise ignored.
    void SetFileName(const std::string& path);
    // Only while closed; the stream is not owned and must outlive its use.
    // nullptr: the paged file makes (and keeps) its own memory stream.
    void SetStream(platform::TMemoryStream* stream);
    void SetPageSize(int32_t size);
    void SetMode(TPagedFileMode mode) { mode_ = mode; }
    void SetAutoCreate(bool value) { autoCreate_ = value; }
    void SetVirtualLocking(bool value) { virtualLocking_ = value; }

    const std::string& FileName() const { return fileName_; }
    platform::TMemoryStream* Stream() const { return memStream_; }
    int32_t HeaderOffset() const { return headerOffset_; }
    int32_t HeaderSize() const { return headerSize_; }
    int32_t RecordSize() const { return recordSize_; }
    int32_t PageSize() const { return pageSize_; }
    int32_t PagesPerRecord() const { return pagesPerRecord_; }
    bool PagesAfterHeader() const { return pagesAfterHeader_; }
    TPagedFileMode Mode() const { return mode_; }
    bool AutoCreate() const { return autoCreate_; }
    bool VirtualLocking() const { return virtualLocking_; }
    bool Active() const { return active_; }
    // IsShared of the mode in force, fixed at open.
    bool IsShared() const { return shared_; }
    bool IsCreateMode() const { return dbf::IsCreateMode(mode_); }
    // The return mode of an exclusive switch; pmNone when not switched.
    TPagedFileMode ReturnMode() const { return returnMode_; }

    // ---- header ----
    // HeaderSize bytes (nullptr when HeaderSize is 0).
    uint8_t* Header() { return header_.empty() ? nullptr : header_.data(); }
    const uint8_t* Header() const { return header_.empty() ? nullptr : header_.data(); }
    bool HeaderModified() const { return headerModified_; }
    // Writes a modified header, then reads min(HeaderSize, size - offset)
    // bytes; the rest of Header becomes 0.
    void ReadHeader();
    // In a shared mode with no other change pending, writes only the
    // header bytes [from, from + length) at once; otherwise WriteHeader.
    void WriteHeaderPart(int32_t from, int32_t length);
    // Writes Header at HeaderOffset when modified; clears the mark.
    void FlushHeader();

    // ---- addressing and raw access ----
    int64_t PageOffset(int32_t page) const;
    // Bytes read; retried (pauses growing from 1 ms) while another program's lock refuses
    // the read, for at most the lock wait limit, then EDbfError
    // STRING_FILE_LOCKED. 0 when closed.
    int32_t ReadAt(void* buffer, int32_t length, int64_t offset);
    // ReadAt for checks to which a zero byte and a byte past the end of the
    // file mean the same (bytes past the end may come back as zeros): where
    // the file is mapped no size is asked.
    int32_t ReadAtOrZeros(void* buffer, int32_t length, int64_t offset);
    // Sets WriteError when nothing is transferred.
    void WriteAt(const void* buffer, int32_t length, int64_t offset);
    // At the current position (after the last ReadAt/WriteAt or SetPosition).
    int ReadByte();  // the byte, or -1 at the end
    void WriteByte(uint8_t b);
    int64_t Position() const { return position_; }
    void SetPosition(int64_t position) { position_ = position; }
    // Size of the storage as last seen (refreshed by RecordCount in shared
    // mode and by writes).
    int64_t CachedSize() const { return cachedSize_; }
    // Asks the storage for its size now (0 when closed).
    int64_t StorageSize();
    bool FlushStorage();
    // Writes what the file still keeps in memory (Flush, then a modified
    // header) and forces the storage to stable storage, unless this open
    // has written nothing since its last force. A failure sets WriteError
    // and answers false; a closed file answers true.
    bool Sync();
    // Sync in two steps, so that several files are forced together:
    // PrepareSync writes what the file keeps in memory and answers the
    // storage to force (nullptr when closed or nothing waits for the disk);
    // FinishSync takes the force's answer as Sync does.
    platform::TFile* PrepareSync();
    bool FinishSync(bool forced);

    // ---- records ----
    // Pages after the header; re-reads the file size in a shared mode.
    int32_t RecordCount();
    // The same from the size last seen, without asking the system: another
    // program's appends since then are not counted.
    int32_t KnownRecordCount();
    // Sets the storage size to hold exactly n pages after the header.
    void SetRecordCount(int32_t n);
    // 0 <= n <= known count; record 0 (before the first) exists.
    bool RecordExists(int32_t n);

    // ---- locks ----
    // Shared modes only; elsewhere LockPage answers true. With wait, tried
    // every 10 ms for at most the lock wait limit.
    bool LockPage(int32_t page, bool wait);
    void UnlockPage(int32_t page);
    // Unlocks pages low and high (low < high, both held): with one call
    // when the lock bytes between hold no other page lock of this open.
    void UnlockPages(int32_t low, int32_t high);
    // LockPage(page, wait), raising EDbfError STRING_FILE_LOCKED when refused.
    void LockPageOrRaise(int32_t page);
    // EDbfError STRING_FILE_LOCKED naming this file (ekFileLocked).
    [[noreturn]] void RaiseFileLocked() const;
    // A shared lock: several opens hold it at once; exclusive locks wait.
    bool LockRangeShared(int64_t offset, int64_t length, bool wait);
    // True when another open (of this program or another) holds page's
    // lock; nothing is taken. False outside shared modes.
    bool PageLockedByOther(int32_t page);
    // The same for any page from first to last, with one test.
    bool PagesLockedByOther(int32_t first, int32_t last);
    bool RangeLockedByOther(int64_t offset, int64_t length);

    // ---- exclusive access ----
    // Raises EDbfError "Exclusive access is required for this operation."
    // when the mode is shared.
    void RequireExclusive() const;

    // ---- write errors ----
    bool WriteError() const { return writeError_; }
    void ClearWriteError() { writeError_ = false; }

protected:
    // The open storage (nullptr while closed).
    platform::TFile* File() const { return file_; }
    void MarkHeaderModified() { headerModified_ = true; }
    void MarkCountStale() { countStale_ = true; }
    // For a failure found above the file's own writes.
    void SetWriteError() { writeError_ = true; }
    // Follows a write that may have grown the storage.
    void NoteWriteEnd(int64_t end);

private:
    bool WaitForLock(int64_t offset, int64_t length, bool wait, bool shared);
    int32_t Read(void* buffer, int32_t length, int64_t offset, bool zerosPastEnd);
    // Opens the storage of the current Mode (OpenStorage without
    // remembering the saved mode); raises on failure.
    void OpenInMode();

    platform::TFile* file_ = nullptr;            // the open storage
    std::unique_ptr<platform::TFile> ownFile_;   // a file stream we opened
    platform::TMemoryStream* memStream_ = nullptr;
    std::unique_ptr<platform::TMemoryStream> ownMemStream_;

    int32_t headerOffset_ = 0;
    int32_t headerSize_ = 0;
    int32_t recordSize_ = 0;
    int32_t pageSize_ = 0;
    int32_t cachedCount_ = 0;
    int32_t pagesPerRecord_ = 0;
    int64_t cachedSize_ = 0;
    int32_t knownCount_ = 0;
    std::vector<uint8_t> header_;
    bool active_ = false;
    bool countStale_ = true;
    bool headerModified_ = false;
    bool pagesAfterHeader_ = true;
    TPagedFileMode mode_ = pmReadOnly;
    TPagedFileMode returnMode_ = pmNone;
    TPagedFileMode savedMode_ = pmReadOnly;
    bool autoCreate_ = false;
    bool shared_ = false;
    bool virtualLocking_ = true;
    // The pages whose lock byte this open holds (shared modes, virtual
    // locking): a few at most.
    std::vector<int32_t> heldPages_;
    std::string fileName_;
    bool writeError_ = false;
    bool unforced_ = false;  // written or cut since the last force
    int64_t position_ = 0;
};

}  // namespace dbf
