// TDbfFile: the table file (DBF) and its record-level operations;
// TDbfCursor: the cursor that walks it in physical order.
//
// File layout:
//   file header         32 bytes (dBase 7: 68)
//   field descriptors   one per field, 32 bytes (dBase 7: 48)
//   terminator          0x0D
//   FoxPro only         263 zero bytes
//   records             RecordSize bytes each, record n at
//                       HeaderSize + (n - 1) * RecordSize
//   end marker          0x1A after the last record
// HeaderSize covers everything before record 1; all of it is kept in the
// paged file's Header buffer while the table is open.
//
// File header (dBase III, IV and FoxPro), little-endian:
//   OFFSET SIZE DESCRIPTION
//   0      1    version byte (below)
//   1      3    date of the last update: year - 1900, month, day
//   4      4    record count (corrected from the file size on open)
//   8      2    HeaderSize
//   10     2    RecordSize: 1 + the sum of the field sizes
//   12     16   reserved, kept as read
//   28     1    1: a production index (.mdx of the same name) belongs to
//               the table (not used by FoxPro tables)
//   29     1    language driver byte (0 in dBase III tables)
//   30     2    reserved, kept as read
// dBase 7 adds:
//   32     32   language driver name, ASCII, zero-padded (byte 29 unused)
//   64     4    zeros
//
// Version byte as created:            no B/G/M field   some B/G/M field
//   dBase III                          0x03             0x83
//   dBase IV                           0x03             0x8B
//   dBase 7                            0x04             0x8C
//   FoxPro                             0x02             0xF5
//   FoxPro with a +, 0, O, T or Y field: 0x30; with a + field: 0x31.
// Recognised on open: (v & 7) 2 or 5: FoxPro; 3: dBase IV when byte 29 is
// not 0, else dBase III; 4: dBase 7; v 0x30 or 0x31: FoxPro; else invalid.
//
// Field descriptor (dBase III, IV, FoxPro; 32 bytes):
//   OFFSET SIZE DESCRIPTION
//   0      11   name, upper case, zero-padded (at most 10 characters written)
//   11     1    type letter
//   12     4    FoxPro: offset of the field in the record; else 0
//   16     1    size (type C: low byte)
//   17     1    decimals (type C: high byte of the size)
//   18     1    FoxPro flags: 0x02 the field may be null
//   19     13   zeros
// Field descriptor (dBase 7; 48 bytes):
//   OFFSET SIZE DESCRIPTION
//   0      32   name (at most 31 characters written)
//   32     1    type letter
//   33     1    size (type C: low byte)
//   34     1    decimals (type C: high byte of the size)
//   35     7    zeros
//   42     4    next autoincrement value
//   46     2    zeros
//
// Record: byte 0 the deletion flag (' ' live, '*' deleted), then the fields
// in descriptor order without gaps.
//
// System fields: _DBASELOCK (lock information written at insert and edit:
//   OFFSET SIZE DESCRIPTION
//   0      2    change counter, LE, increased from whatever it holds
//   2      3    hour, minute, second
//   5      3    year - 1900, month, day
//   8      ...  computer name, space padded
// ) and _NULLFLAGS (FoxPro: one bit per nullable field).
//
// Locks on a shared table (one byte each at 0xEFFFFFFE - n, see
// dbf_pgfile.h): page n while record n is inserted or edited, page 0 while
// the header count (or a dBase 7 autoincrement value) is raised.
//
// Header writes: in a shared mode every change reaches the file at once,
// under the append lock. While no other program can write the file
// (exclusive and memory modes), an append only raises the count in the
// header buffer and writes its record followed by the end marker; the
// header reaches the file at close, Flush or the return to shared mode. Any
// other header change still pending is written before the first such
// append, so a crash loses at most the count, which the next open corrects
// from the file size.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engine/table/dbf_common.h"
#include "engine/table/dbf_cursor.h"
#include "engine/table/dbf_fields.h"
#include "engine/table/dbf_idxbase.h"
#include "engine/table/dbf_memo.h"
#include "engine/table/dbf_pgfile.h"

namespace dbf {

// More numbers in a row locked than programs append at once: the locks
// are another program's range lock over the whole table.
constexpr int32_t kMaxConcurrentAppends = 64;

// Handlers the dataset hands to the table. The locale types are the index
// layer's (engine/index/dbf_idxdef.h); the table only passes them on.
enum TLocaleError : uint8_t;
using TLocaleSolution = uint32_t;
using TDbfLocaleErrorEvent = std::function<void(TLocaleError& error, TLocaleSolution& solution)>;
// Asked when the header names a production index that does not exist;
// DeleteLink arrives true (clear the link), false abandons the open.
using TDbfIndexMissingEvent = std::function<void(bool& DeleteLink)>;

// An index (tag) name and the index file holding it.
struct TIndexName {
    std::string Name;
    TIndexFileBase* File;
};

class TDbfFile : public TPagedFile {
public:
    TDbfFile();
    ~TDbfFile() override;

    // ---- settings (the dataset sets them before opening or creating) ----
    TDbfFormat TableFormat() const { return tableFormat_; }
    void SetTableFormat(TDbfFormat format);
    bool UseFloatFields() const { return fieldDefs_.UseFloatFields(); }
    void SetUseFloatFields(bool value) { fieldDefs_.SetUseFloatFields(value); }
    TDateTimeHandling DateTimeHandling() const { return dateTimeHandling_; }
    void SetDateTimeHandling(TDateTimeHandling value) { dateTimeHandling_ = value; }
    bool StoreDateTimeAsText() const { return storeDateTimeAsText_; }
    void SetStoreDateTimeAsText(bool value) { storeDateTimeAsText_ = value; }
    // Language driver byte (dBase 7: derived from the language name).
    uint8_t LanguageId() const { return languageId_; }
    void SetLanguageId(uint8_t id) { languageId_ = id; }
    // Code page named by the language driver, 0 when none.
    int32_t FileCodePage() const { return fileCodePage_; }
    // Code page of the table's text: FileCodePage, or the ANSI code page.
    // The dataset may switch it (language warning).
    int32_t CodePage() const { return codePage_; }
    void SetCodePage(int32_t codePage) { codePage_ = codePage; }

    TDbfLocaleErrorEvent OnLocaleError;
    TDbfIndexMissingEvent OnIndexMissing;

    // True when the last OpenTable was abandoned without an error (header
    // or record size 0, production index missing and kept).
    bool AbortOpen() const { return abortOpen_; }
    void SetAbortOpen(bool value) { abortOpen_ = value; }

    // ---- table operations ----
    // Opens the table; in a create mode only the storage is opened and
    // CreateTable follows. Raises EDbfError "Invalid DBF file." or "Invalid
    // field count: ..." for a file that is not a table (the storage then
    // stays open, without definitions).
    void OpenTable();
    // REQUIRES: opened in a create mode. Writes the header, descriptors and
    // the memo file (memoBlockSize: block length of a new memo file).
    // Raises EDbfError, before writing anything, when the header or the
    // record would be longer than the 65535 bytes the header can describe.
    void CreateTable(const TDbfFieldDefs& fieldDefs, int32_t memoBlockSize);
    void CloseTable();
    // Stamps today's date, writes the header (at once in a shared mode) and
    // the end marker after the last record.
    void WriteHeader() override;

    // Appends record (RecordSize bytes; autoincrement and lock fields are
    // filled in) and answers its number. Raises the key violation of an
    // index, or EDbfWriteError when a write failed (nothing is left added).
    int32_t InsertRecord(uint8_t* record);
    // Locks record recNo (no waiting) and reads it into buffer; the record
    // stays locked until UpdateRecord or UnlockPage(recNo). Raises EDbfError
    // "Record locked." when another program holds it. With refuseDeleted a
    // record flagged deleted in the file is let go again and refused with
    // "Record deleted by another program." before anything is written.
    // REQUIRES: recNo >= 1.
    void LockRecordForEdit(int32_t recNo, uint8_t* buffer, bool refuseDeleted = false);
    // Moves the index keys from BeforeImage to buffer, writes the record
    // and unlocks it. A write failure is left in WriteError: when an index
    // file or the record could not be written, the keys moved so far go
    // back to BeforeImage's and the record keeps what it held, so record
    // and index entries stay in step; IndexWriteError tells whether an
    // index file failed (the moving or the moving back). A key violation of
    // an index file is raised with the keys of the files before it moved
    // back, nothing written and the record still locked.
    void UpdateRecord(int32_t recNo, const uint8_t* buffer);
    bool IndexWriteError() const { return indexWriteError_; }
    void ClearIndexWriteError() { indexWriteError_ = false; }

    // ---- durable saves (the order is drawn in docs/ARCHITECTURE.md) ----
    // On (the default): memo values are written to new blocks only, and
    // SyncMemo and SyncChanges force the files to the disk. Off for bulk
    // loads: the system writes the bytes back when it pleases.
    bool SyncWrites() const { return syncWrites_; }
    void SetSyncWrites(bool value);
    // Forces the memo file; called once the values of a record are stored
    // and before the record that points at them is written. A failure
    // leaves WriteError set on the memo file.
    void SyncMemo();
    // Forces what a record change touched: every open index file (its pages
    // kept in memory written first), the memo file, then the table with its
    // header (the count kept in memory by exclusive appends written first).
    // A failure leaves WriteError set on the file concerned.
    void SyncChanges();
    // Raises EDbfWriteError when a write or a force of the table, its memo
    // or one of its index files failed since the last check, and clears
    // every failure: ekIndexWriteFailed ("...indexes probably corrupted...")
    // when an index file's did (IndexWriteError included), else
    // ekWriteFailed.
    void CheckWrites();
    // SyncChanges, then CheckWrites.
    void SyncAndCheck();
    // The one save of a record, for every caller of the engine (the
    // dataset's Post and Delete, dbftool's append, set and delete), its memo
    // values already written: the memo forced, CheckWrites; the record
    // appended (recNo 0) or rewritten (recNo, locked by LockRecordForEdit)
    // with its keys, CheckWrites; SyncAndCheck. Answers the record's number.
    // Raises what InsertRecord and UpdateRecord raise, and CheckWrites'
    // failures. *placed receives the number of the record as soon as the
    // table holds it (recNo for a rewrite, the new number once appended),
    // else 0; after a failure that record is locked by this open, so that
    // the caller can keep the change open as an edit of it and save again.
    int32_t SaveRecord(int32_t recNo, uint8_t* record, int32_t* placed = nullptr);
    // buffer already carries the deletion flag; distinct keys are dropped.
    void NotifyDeleted(int32_t recNo, const uint8_t* buffer);
    // buffer no longer carries the deletion flag; distinct keys come back.
    void NotifyRecalled(int32_t recNo, const uint8_t* buffer);
    // Writes the lock information into the _DBASELOCK field of record.
    void FillLockField(uint8_t* record);

    // ---- field values (codecs of dbf_fields.h with this table's rules) ----
    void BlankRecord(uint8_t* dst);
    bool GetFieldValue(const TDbfFieldDef& field, TFieldType type, void* dst, const uint8_t* record) const;
    bool GetFieldValue(int32_t fieldIndex, TFieldType type, void* dst, const uint8_t* record) const;
    void SetFieldValue(const TDbfFieldDef& field, TFieldType type, uint8_t* record, const void* src) const;
    void SetFieldValue(int32_t fieldIndex, TFieldType type, uint8_t* record, const void* src) const;
    TFieldCodecContext CodecContext() const;

    // ---- fields ----
    TDbfFieldDefs& FieldDefs() { return fieldDefs_; }
    const TDbfFieldDefs& FieldDefs() const { return fieldDefs_; }
    // By name, without regard to case; nullptr when none.
    TDbfFieldDef* FindField(const std::string& name);
    int32_t FieldIndex(const std::string& name) const;
    bool HasMemoFields() const;
    // ".fpt" for FoxPro, ".dbt" otherwise.
    std::string MemoFileExtension() const;
    // dBase 7: the language driver name at header offset 32; else empty.
    std::string LanguageName() const;
    TDbfFieldDef* LockField() const { return lockField_; }
    TDbfFieldDef* NullFlagsField() const { return nullFlagsField_; }
    bool HasAutoIncrement() const { return hasAutoInc_; }

    // ---- memo file ----
    TMemoFile* MemoFile() const { return memoFile_.get(); }

    // ---- indexes (the index layer manages them through these) ----
    // What opens the production index at OpenTable (the index layer's
    // DefaultIndexSupport()); nullptr (the default): a table whose header
    // names a production index opens without it and refuses changes
    // (ChangeRefusal), which would leave the index out of step.
    void SetIndexSupport(TIndexSupport* support) { indexSupport_ = support; }
    TIndexSupport* IndexSupport() const { return indexSupport_; }
    // Production index flag (header byte 28); call WriteHeader after a change.
    bool HasProductionIndexFlag() const;
    void SetProductionIndexFlag(bool value);
    TIndexFileBase* ProductionIndex() const { return productionIndex_; }
    void SetProductionIndex(TIndexFileBase* file) { productionIndex_ = file; }
    // Why the records may not change here, or empty: the production index
    // exists but was declined (SetDeclinedIndex) or left closed (no index
    // support), or an open index file
    // cannot follow changes (TIndexFileBase::ChangeRefusal); changes made
    // without it would leave it out of step. InsertRecord,
    // LockRecordForEdit, UpdateRecord and NotifyDeleted raise it before
    // touching anything (CheckChangesAllowed).
    std::string ChangeRefusal() const;
    // Raises ChangeRefusal, when there is one, as EDbfError ekNotModifiable
    // naming the index file concerned.
    void CheckChangesAllowed() const;
    // True while another open appends, as the lock bytes tell, to a shared
    // table whose header count and records in the file are low and high
    // (either way round): a lock near the end, or one on a place further
    // down that holds no record (an append overtaken by many others).
    // Locks on records (edits) further down are not appends.
    bool AppendsInProgress(uint32_t low, uint32_t high);
    // The engine's message for the production index fileName left closed
    // (declined for its collation), or empty; cleared by each OpenTable.
    void SetDeclinedIndex(const std::string& fileName, const std::string& message) {
        declinedIndexFile_ = fileName;
        declinedIndex_ = message;
    }
    const std::string& DeclinedIndex() const { return declinedIndex_; }
    // Owning list of the open index files, the production index among them.
    std::vector<std::unique_ptr<TIndexFileBase>>& IndexFiles() { return indexFiles_; }
    // Adds an index file to the list; answers its position.
    size_t AddIndexFile(std::unique_ptr<TIndexFileBase> file);
    // Closes (when open), removes and releases file and its names.
    void RemoveIndexFile(TIndexFileBase* file);
    std::vector<TIndexName>& IndexNames() { return indexNames_; }
    // Position of name (case-insensitive) in IndexNames, or -1.
    int32_t IndexOfName(const std::string& name) const;
    // Index file registered under name, or nullptr.
    TIndexFileBase* IndexFileOfName(const std::string& name) const;
    // Answers the position of the new entry.
    size_t RegisterIndexName(const std::string& name, TIndexFileBase* file);
    void UnregisterIndexNames(TIndexFileBase* file);
    // RecordSize bytes: the record as it was when locked for editing; also
    // the spare record buffer of index regeneration.
    uint8_t* BeforeImage();

    // ---- paged-file overrides ----
    void SetRecordSize(int32_t size) override;
    // A header kept in memory (the record count of exclusive appends) is
    // stamped with today's date and written.
    void CloseStorage() override;
    void Flush() override;
    // Places past the header's count that hold no record (zero padding,
    // end markers, a partial last place) are not counted; another
    // program's appended records, which start with a deletion flag, are.
    int32_t CountedPages(int32_t pages) override;
    // The index and memo files switch with the table.
    void SwitchToExclusive() override;
    void ReturnFromExclusive() override;

    // The name of a file beside the table with the given extension (".dbt",
    // ".mdx"), in the case of the table's extension; when not creating and
    // only the other case exists, that one.
    std::string CompanionFileName(const std::string& extension, bool create) const;

private:
    // OpenTable steps 2 to 9 (storage already open, not a create mode).
    void ReadTable();
    // The header count an open writes back: the records in the file, or
    // headerCount while appends beyond them are in progress.
    uint32_t CorrectedCount(uint32_t headerCount);
    // True when another open holds the lock of a place from first to last
    // that holds no record.
    bool EmptyPlaceLockedByOther(int32_t first, int32_t last);
    void ReadFieldDefs();
    // Refuses definitions whose header or record size exceeds 16 bits.
    void CheckCreateSizes(const TDbfFieldDefs& defs) const;
    void ReadFieldProperties(int32_t blockStart);
    // Finds the lock, null-flags and autoincrement fields.
    void FindSystemFields();
    // The memo file beside the table (create: the name of a new one).
    std::string MemoFileName(bool create) const;
    void OpenMemoFile(bool create, int32_t blockSize);
    // The memo file's format: from the version byte at levels 3 and 4.
    TDbfFormat MemoFormat() const;
    // The code page a .cpg file beside the table names, 0 when none.
    int32_t CodePageOfCpgFile() const;
    // Takes the keys of recNo out of index files [0, count) again; answers
    // whether one of them had a write error. Clears every write error.
    bool UndoIndexKeys(int32_t recNo, const uint8_t* record, size_t count);
    // Moves the keys of recNo back from record to before on index files
    // [0, count); answers whether one of them had a write error. Clears
    // their write errors.
    bool RestoreIndexKeys(int32_t recNo, const uint8_t* record, const uint8_t* before, size_t count);
    // The append steps (InsertRecord), in order.
    // Every index file's tree lock, for the life of the object or until
    // Release.
    class TTreeLocks {
    public:
        explicit TTreeLocks(std::vector<std::unique_ptr<TIndexFileBase>>& files);
        ~TTreeLocks() { Release(); }
        TTreeLocks(const TTreeLocks&) = delete;
        TTreeLocks& operator=(const TTreeLocks&) = delete;
        void Release();

    private:
        std::vector<std::unique_ptr<TIndexFileBase>>& files_;
        size_t held_ = 0;
    };
    // Raises the key violation of the first index file whose distinct tag
    // holds the record's key.
    void CheckDistinctKeys(const uint8_t* record);
    // Locks and answers the number of the new record.
    int32_t ReserveRecordNumber();
    // dBase 7: the next autoincrement values, stored into record.
    void TakeAutoIncValues(uint8_t* record);
    // Inserts the record's keys into every index file; on a refusal or a
    // write failure the keys added are taken out again and it raises.
    void InsertIndexKeys(int32_t recNo, const uint8_t* record);
    // Counts and writes the record and releases its number; on a write
    // failure everything is undone and EDbfWriteError raised.
    void CommitAppend(int32_t recNo, const uint8_t* record);
    // Under page 0: the header re-read, its count raised by one and written
    // (without an end marker); answers the new count.
    uint32_t RaiseSharedHeaderCount();
    // Under page 0: record recNo, and the end marker after the count when
    // marker says its place is free.
    void WriteCountedRecord(int32_t recNo, const uint8_t* record, uint32_t count, bool marker);
    // Shared modes, a table without index files or autoincrement fields:
    // the append when the file still ends after the records last seen
    // (one size query, under page 0); 0 when it does not (nothing done).
    int32_t AppendAtKnownEnd(uint8_t* record);
    void WriteRecordAndMarker(int32_t recNo, const uint8_t* record);
    // Under page 0, after a write failure: keys out, number back, page 0
    // unlocked, EDbfWriteError.
    [[noreturn]] void FailAppend(int32_t recNo, const uint8_t* record, bool countRaised);
    // Exclusive and memory modes: the count in memory, record and marker.
    void CommitExclusiveAppend(int32_t recNo, const uint8_t* record);
    // True while no other program can write the file (exclusive and memory
    // modes): appends then keep the header count in memory.
    bool KeepsCountInMemory() const;
    // Writes record recNo of an exclusive append, and the end marker after
    // the header's count of records (in the same write when it directly
    // follows the record).
    void WriteAppendedRecord(int32_t recNo, const uint8_t* record);
    // After a failed append of recNo (its keys already out): frees the
    // number; the place becomes a deleted blank record when later appends
    // already follow it. countRaised: the header count includes recNo.
    void GiveBackRecordNumber(int32_t recNo, bool countRaised);
    // The same with page 0 held.
    void GiveBackHeld(int32_t recNo, bool countRaised);
    void FillWithDeletedBlank(int32_t recNo);
    // Another append holds recNo + 1, or a record lies beyond recNo.
    bool NumberFollowed(int32_t recNo);
    // True when the place of record recNo in the file holds a record.
    bool PlaceHoldsRecord(int32_t recNo);
    // Shared modes, under page 0: the end marker of count may go to the
    // place of record count + 1 (no record there, none being written).
    bool EndMarkerPlaceFree(uint32_t count);
    void WriteEndMarker(uint32_t count);
    // The end marker lies after the header's count of records.
    bool EndMarkerInPlace();
    // An open's header corrections: written unless the header with today's
    // date equals inFile (its bytes as read) and the end marker is there.
    void RewriteHeaderIfChanged(const std::vector<uint8_t>& inFile);
    // The header in memory, with today's date, differs from inFile, or the
    // end marker is missing.
    bool HeaderChangedByOpen(const std::vector<uint8_t>& inFile);
    // The header (date stamped) without the end marker.
    void WriteHeaderBytes();
    // Header bytes 1-3 from the local date.
    void StampDate();
    std::string UnsupportedIndexRefusal() const;

    std::unique_ptr<TMemoFile> memoFile_;
    TDbfFieldDefs fieldDefs_;
    TIndexFileBase* productionIndex_ = nullptr;
    std::string declinedIndex_;
    std::string declinedIndexFile_;
    TIndexSupport* indexSupport_ = nullptr;
    // The production index left closed for want of index support, or empty.
    std::string unsupportedIndex_;
    std::vector<std::unique_ptr<TIndexFileBase>> indexFiles_;
    std::vector<TIndexName> indexNames_;
    TDbfFormat tableFormat_ = dfDbase4;
    std::vector<uint8_t> beforeImage_;
    std::vector<uint8_t> blankRecord_;
    int32_t lockNameLength_ = 0;
    int32_t fileCodePage_ = 0;
    int32_t codePage_ = 0;
    uint8_t languageId_ = 0;
    bool abortOpen_ = false;
    TDbfFieldDef* lockField_ = nullptr;
    TDbfFieldDef* nullFlagsField_ = nullptr;
    bool hasAutoInc_ = false;
    bool storeDateTimeAsText_ = false;
    TDateTimeHandling dateTimeHandling_ = dtBDETimeStamp;
    bool headerDirty_ = false;
    bool deferHeaderWrite_ = false;
    // The header in memory differs from the file only by the count of
    // exclusive appends (and the date they have yet to stamp).
    bool countInMemory_ = false;
    bool indexWriteError_ = false;  // the last refused edit failed in an index file
    bool syncWrites_ = true;
    // The day whose date bytes were computed last.
    double stampDay_ = -1;
    uint8_t stampBytes_[3] = {0, 0, 0};
    // A record and its end marker, written at once by an append.
    std::vector<uint8_t> appendBuffer_;
};

// The codec calls are inline: a scan makes one for every field of every
// record.
inline TFieldCodecContext TDbfFile::CodecContext() const {
    TFieldCodecContext ctx;
    ctx.format = tableFormat_;
    ctx.dateTimeHandling = dateTimeHandling_;
    ctx.nullFlags = nullFlagsField_;
    ctx.codePage = codePage_;
    return ctx;
}

inline bool TDbfFile::GetFieldValue(const TDbfFieldDef& field, TFieldType type, void* dst,
                                    const uint8_t* record) const {
    return GetFieldData(CodecContext(), field, type, dst, record);
}

inline bool TDbfFile::GetFieldValue(int32_t fieldIndex, TFieldType type, void* dst,
                                    const uint8_t* record) const {
    return GetFieldData(CodecContext(), fieldDefs_[fieldIndex], type, dst, record);
}

inline void TDbfFile::SetFieldValue(const TDbfFieldDef& field, TFieldType type, uint8_t* record,
                                    const void* src) const {
    SetFieldData(CodecContext(), field, type, record, src);
}

inline void TDbfFile::SetFieldValue(int32_t fieldIndex, TFieldType type, uint8_t* record,
                                    const void* src) const {
    SetFieldData(CodecContext(), fieldDefs_[fieldIndex], type, record, src);
}

// Physical order: the current number is 0 before the first record and
// RecordCount + 1 after the last.
class TDbfCursor : public TVirtualCursor {
public:
    explicit TDbfCursor(TDbfFile* file);

    int32_t CurrentRecNo() override { return recNo_; }
    int32_t OrdinalPosition() override { return recNo_; }
    int32_t OrdinalCount() override;
    void GotoRecNo(int32_t recNo) override { recNo_ = recNo; }
    void GotoOrdinal(int32_t position) override { recNo_ = position; }
    bool Next() override;
    bool Prior() override;
    void First() override { recNo_ = 0; }
    void Last() override;

private:
    TDbfFile* table_;
    int32_t recNo_ = 0;
};

}  // namespace dbf
