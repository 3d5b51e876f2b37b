// Memo files: the ".dbt" (dBase) and ".fpt" (FoxPro) files beside a table
// that hold the contents of its memo (M), binary (B outside FoxPro) and OLE
// (G) fields. A record keeps only the number of the value's first block.
//
// A memo file is a TPagedFile whose pages are fixed-size blocks; block n
// starts at n * block length, and block 0 holds the 512-byte header.
//
// Header of a dBase memo file (.dbt), little-endian:
//   OFFSET SIZE DESCRIPTION
//   0      4    next free block (the block the next new value goes to)
//   4      12   kept as read (zero when created)
//   16     1    3 in dBase III files (set in memory at every open)
//   17     3    kept as read
//   20     2    block length (dBase IV and 7, 0 read as 512; dBase III
//                always uses 512)
//   22     490  kept as read
//
// Header of a FoxPro memo file (.fpt), big-endian:
//   OFFSET SIZE DESCRIPTION
//   0      4    next free block
//   4      2    kept as read
//   6      2    block length
//   8      504  kept as read
//
// One value, from its first block b through b + 1, b + 2, ...:
//   dBase III:       the data, then two 0x1A bytes; the rest of the last
//                    block is spaces.
//   dBase IV and 7:  first block:
//                      OFFSET SIZE DESCRIPTION
//                      0      4    0x0008FFFF (bytes FF FF 08 00), LE
//                      4      4    8 + data length, LE
//                      8      ...  data
//                    then the data; the rest of the last block is spaces.
//                    A first block without the mark is read like dBase III.
//   FoxPro:          first block:
//                      OFFSET SIZE DESCRIPTION
//                      0      4    type 1 (bytes 00 00 00 01), BE
//                      4      4    data length, BE
//                      8      ...  data
//                    then the data; the rest of the last block is spaces.
//
// Blocks are never freed: a value that outgrows the blocks of its old
// length moves to the end of the file; one that fits is rewritten in place.
// New blocks are taken at the next free block, or at the end of the file
// when the header names a block before it (dBase IV's chain of freed runs,
// whose first run it names, or a damaged header): blocks inside the file
// may hold other records' values.
// Block number 0 in a record means "no memo".
//
// Locking, shared modes only: while a value is appended at the end of the
// file the header block is locked (its real bytes, offset 0, one block
// long, waiting) from re-reading the header through writing the new next
// free block. Rewriting in place takes no memo lock: the owning record is
// locked for the edit.
//
// Lifecycle: closed -> open, block buffer allocated [OpenMemo]
//            open -> closed, buffer released        [CloseMemo]
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "engine/table/dbf_common.h"
#include "engine/table/dbf_pgfile.h"

namespace dbf {

class TDbfFile;

class TMemoFile : public TPagedFile {
public:
    // dbfFile: the owning table (may be nullptr for a memo file used alone).
    explicit TMemoFile(TDbfFile* dbfFile);
    ~TMemoFile() override;

    // Settings, taken by OpenMemo (besides SetFileName, SetMode and
    // SetAutoCreate of the paged file).
    TDbfFormat TableFormat() const { return tableFormat_; }
    void SetTableFormat(TDbfFormat format) { tableFormat_ = format; }
    // Block length of a new file; 0 takes the file's.
    int32_t RequestedBlockSize() const { return requestedBlockSize_; }
    void SetRequestedBlockSize(int32_t size) { requestedBlockSize_ = size; }
    TDbfFile* DbfFile() const { return dbfFile_; }
    bool IsOpen() const { return memoOpen_; }
    // On: a value is never rewritten in place, every write takes new blocks
    // at the end of the file. The value the record still points at then
    // stays whole until the record itself is written, whatever a power cut
    // keeps of the new blocks (durable saves turn it on).
    bool AppendOnly() const { return appendOnly_; }
    void SetAppendOnly(bool value) { appendOnly_ = value; }

    // Opens the file; in a create mode writes a new header. Does nothing
    // when already open.
    virtual void OpenMemo();
    // Closes the file and releases the block buffer.
    virtual void CloseMemo();

    // Empties data, then fills it with the value whose first block is
    // blockNo. Block numbers <= 0, a block length of 0 and blocks beyond the
    // end of the file give an empty value; a value cut short by the end of
    // the file gives the bytes that are there.
    void ReadMemo(int32_t blockNo, std::string& data);

    // Stores data and sets blockNo to its first block (0 when data is
    // empty). oldLength is the length the value had when it was read (0 for
    // a new value); a value that no longer fits the blocks of oldLength is
    // appended at the end of the file. Write failures set WriteError; a
    // file without blocks (the stand-in for a missing one) raises EDbfError
    // "Memo file missing: ..." for any data, leaving blockNo as it was.
    void WriteMemo(int32_t& blockNo, int32_t oldLength, const std::string& data);
    void WriteMemo(int32_t& blockNo, int32_t oldLength, const void* data, int64_t length);

    // The values appended since the last ForgetAppends taken back, for a
    // save refused before its record reached the table: when no other
    // program appended after them (the header still names the block after
    // the last of them), the header gets its next free block back and the
    // file its size; otherwise they stay, unused. Raises the lock's refusal.
    void UndoAppends();
    void ForgetAppends() { undo_.reset(); }

    // Where the value whose first block is blockNo lies, for checks: the
    // blocks it spans as far as the file holds them, and whether it is
    // whole (its stored length, or its terminator, inside the file). A
    // first block past the end of the file spans none and is not whole.
    struct TExtent {
        int64_t Blocks = 0;
        bool Whole = false;
    };
    // REQUIRES: blockNo > 0.
    TExtent ValueExtent(int32_t blockNo);

    // ---- format-specific parts ----
    virtual int32_t BlockLength() = 0;
    // Data length of the value whose first block is in the buffer, or -1
    // when it is not recorded (look for the terminator).
    virtual int32_t MemoDataSize() = 0;
    virtual int32_t NextFreeBlock() = 0;
    virtual void SetNextFreeBlock(int32_t block) = 0;
    virtual void SetBlockLength(int32_t length) = 0;

protected:
    // Block buffer: block length + 2 bytes, the last two always zero (at
    // least 8 + 2, so the first-block header can always be looked at).
    std::vector<uint8_t> buffer_;
    void SetMemoOpen(bool value) { memoOpen_ = value; }

private:
    // Block length usable for reading and writing values, 0 when none.
    int32_t UsableBlockLength();
    // Both continue from the first block in the buffer, of which `got`
    // bytes came from the file.
    void ReadKnownLength(int32_t blockNo, int32_t blockLength, int32_t got, int64_t size, std::string& data);
    void ReadUpToTerminator(int32_t blockNo, int32_t blockLength, int32_t got, std::string& data);
    // Reads block n into the buffer, zero-filling what the file lacks;
    // answers the bytes read.
    int32_t ReadBlock(int32_t blockNo);

    TDbfFile* dbfFile_;
    TDbfFormat tableFormat_ = dfDbase4;
    int32_t requestedBlockSize_ = 0;
    bool appendOnly_ = false;
    bool memoOpen_ = false;
    // The header and size before the first append since ForgetAppends, and
    // the next free block the last one left.
    struct TUndo {
        int32_t NextFree = 0;
        int64_t Size = 0;
        int32_t After = 0;
    };
    std::optional<TUndo> undo_;
};

// dBase III, IV and 7 memo files (.dbt).
class TDbaseMemoFile : public TMemoFile {
public:
    using TMemoFile::TMemoFile;
    int32_t BlockLength() override;
    int32_t MemoDataSize() override;
    int32_t NextFreeBlock() override;
    void SetNextFreeBlock(int32_t block) override;
    void SetBlockLength(int32_t length) override;
};

// FoxPro memo files (.fpt).
class TFoxProMemoFile : public TMemoFile {
public:
    using TMemoFile::TMemoFile;
    int32_t BlockLength() override;
    int32_t MemoDataSize() override;
    int32_t NextFreeBlock() override;
    void SetNextFreeBlock(int32_t block) override;
    void SetBlockLength(int32_t length) override;
};

// Stands in for a memo file that is missing when the table is opened: no
// storage, every value reads as empty, storing a value is refused.
class TNullMemoFile : public TMemoFile {
public:
    using TMemoFile::TMemoFile;
    void OpenMemo() override;
    void CloseMemo() override;

    int32_t BlockLength() override { return 0; }
    int32_t MemoDataSize() override { return 0; }
    int32_t NextFreeBlock() override { return 0; }
    void SetNextFreeBlock(int32_t) override {}
    void SetBlockLength(int32_t) override {}

    // The paged-file operations do nothing.
    void SetHeaderOffset(int32_t) override {}
    void SetRecordSize(int32_t) override {}
    void SetHeaderSize(int32_t) override {}
    void SetPagesAfterHeader(bool) override {}
    bool LockRange(int64_t, int64_t, bool) override { return true; }
    bool UnlockRange(int64_t, int64_t) override { return true; }
    void CloseStorage() override {}
    void OpenStorage() override {}
    void SwitchToExclusive() override {}
    void ReturnFromExclusive() override {}
    int32_t ReadRecord(int32_t, void*) override { return 0; }
    void WriteRecord(int32_t, const void*) override {}
    void WriteHeader() override {}
};

}  // namespace dbf
