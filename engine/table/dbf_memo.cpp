#include "engine/table/dbf_memo.h"

#include "engine/table/dbf_str.h"

#include <algorithm>
#include <climits>
#include <cstring>

namespace dbf {
namespace {

constexpr int32_t kMemoHeaderSize = 512;
constexpr uint32_t kDbaseBlockMark = 0x0008FFFF;  // FF FF 08 00 little-endian
constexpr uint32_t kFoxProTextType = 1;
constexpr uint8_t kTerminator = 0x1A;
// Bytes in front of the data in a first block (dBase IV/7 and FoxPro).
constexpr int32_t kBlockHeaderSize = 8;

// First block that lies wholly after the 512-byte header: 512 / length
// when the length divides 512, one more when it does not (a block that
// begins inside the header would be overwritten by the next header write).
int32_t FirstBlockAfterHeader(int32_t blockLength) {
    if (blockLength < 1 || blockLength >= kMemoHeaderSize) return 1;
    return (kMemoHeaderSize + blockLength - 1) / blockLength;
}

// Clamps a length stored as unsigned 32 bits to what a value can hold; the
// read stops at the end of the file anyway.
int32_t StoredLength(uint32_t length) {
    return length > static_cast<uint32_t>(INT32_MAX) ? INT32_MAX : static_cast<int32_t>(length);
}

}  // namespace

// ---------------------------------------------------------------- TMemoFile

TMemoFile::TMemoFile(TDbfFile* dbfFile) : dbfFile_(dbfFile) {}

TMemoFile::~TMemoFile() {
    // Not virtual here: the derived part is gone already.
    if (memoOpen_) TMemoFile::CloseMemo();
}

void TMemoFile::OpenMemo() {
    if (memoOpen_) return;
    SetPagesAfterHeader(false);
    OpenStorage();
    SetHeaderSize(kMemoHeaderSize);
    if (tableFormat_ == dfDbase3) Header()[16] = 3;
    SetVirtualLocking(false);
    if (IsCreateMode()) {
        SetNextFreeBlock(FirstBlockAfterHeader(requestedBlockSize_));
        SetBlockLength(requestedBlockSize_);
        WriteHeader();
    }
    SetRecordSize(BlockLength());
    if (RecordSize() == 0 && tableFormat_ == dfFoxPro) {
        SetBlockLength(kMemoHeaderSize);
        SetRecordSize(kMemoHeaderSize);
        WriteHeader();
    }
    buffer_.assign(static_cast<size_t>(std::max(RecordSize(), kBlockHeaderSize)) + 2, 0);
    memoOpen_ = true;
}

void TMemoFile::CloseMemo() {
    if (!memoOpen_) return;
    CloseStorage();
    buffer_.clear();
    buffer_.shrink_to_fit();
    memoOpen_ = false;
}

int32_t TMemoFile::UsableBlockLength() {
    if (!memoOpen_) return 0;
    int32_t length = RecordSize();
    if (length <= 0) return 0;
    // A first block must hold its 8-byte header in the formats that have one.
    if (tableFormat_ != dfDbase3 && length < kBlockHeaderSize) return 0;
    return length;
}

int32_t TMemoFile::ReadBlock(int32_t blockNo) {
    int32_t got = ReadRecord(blockNo, buffer_.data());
    if (got < 0) got = 0;
    std::memset(buffer_.data() + got, 0, buffer_.size() - static_cast<size_t>(got));
    return got;
}

void TMemoFile::ReadMemo(int32_t blockNo, std::string& data) {
    data.clear();
    int32_t blockLength = UsableBlockLength();
    if (blockNo <= 0 || blockLength == 0) return;
    int32_t got = ReadBlock(blockNo);
    if (got == 0) return;
    int32_t size = MemoDataSize();
    if (size != -1)
        ReadKnownLength(blockNo, blockLength, got, size, data);
    else
        ReadUpToTerminator(blockNo, blockLength, got, data);
}

void TMemoFile::ReadKnownLength(int32_t blockNo, int32_t blockLength, int32_t got, int64_t size,
                                std::string& data) {
    if (size <= 0) return;
    int64_t first = std::min<int64_t>(size, std::max(0, got - kBlockHeaderSize));
    data.assign(reinterpret_cast<const char*>(buffer_.data()) + kBlockHeaderSize, static_cast<size_t>(first));
    int64_t rest = size - first;
    if (rest <= 0 || got < blockLength) return;  // complete, or the file ends here
    // The rest lies in the blocks that follow: one read, no longer than what
    // the file holds (a damaged length must not make a huge buffer).
    int64_t offset = PageOffset(blockNo) + blockLength;
    int64_t available = StorageSize() - offset;
    rest = std::min(rest, available);
    if (rest <= 0) return;
    data.resize(static_cast<size_t>(first + rest));
    int32_t read = ReadAt(data.data() + first, static_cast<int32_t>(rest), offset);
    data.resize(static_cast<size_t>(first + std::max(read, 0)));
}

void TMemoFile::ReadUpToTerminator(int32_t blockNo, int32_t blockLength, int32_t got, std::string& data) {
    for (;;) {
        const uint8_t* block = buffer_.data();
        // The value ends at the first 0x1A followed by 0x1A (or 0): a lone
        // 0x1A is data (python3-dbf and Perl XBase store it so).
        for (int32_t from = 0; from < blockLength;) {
            const void* found =
                std::memchr(block + from, kTerminator, static_cast<size_t>(blockLength - from));
            if (found == nullptr) break;
            auto pos = static_cast<int32_t>(static_cast<const uint8_t*>(found) - block);
            // buffer_ has two zero bytes after the block, so pos + 1 is inside.
            if (pos != blockLength - 1 && (block[pos + 1] == kTerminator || block[pos + 1] == 0)) {
                data.append(reinterpret_cast<const char*>(block), static_cast<size_t>(pos));
                return;
            }
            from = pos + 1;
        }
        if (got < blockLength) {
            // End of the file inside the block and no terminator: keep what
            // is there, not the zero fill.
            data.append(reinterpret_cast<const char*>(block), static_cast<size_t>(got));
            return;
        }
        data.append(reinterpret_cast<const char*>(block), static_cast<size_t>(blockLength));
        uint8_t last = block[blockLength - 1];
        if (blockNo == INT32_MAX) return;
        ++blockNo;
        got = ReadBlock(blockNo);
        if (got == 0) return;
        if (last == kTerminator && (buffer_[0] == kTerminator || buffer_[0] == 0)) {
            data.pop_back();
            return;
        }
    }
}

TMemoFile::TExtent TMemoFile::ValueExtent(int32_t blockNo) {
    TExtent extent;
    const int32_t blockLength = UsableBlockLength();
    if (blockLength == 0) return extent;
    const int64_t start = PageOffset(blockNo);
    const int64_t available = StorageSize() - start;
    if (available <= 0) return extent;
    ReadBlock(blockNo);
    const int32_t size = MemoDataSize();
    int64_t length;  // bytes of the value from its first block on
    if (size != -1) {
        length = int64_t(kBlockHeaderSize) + size;
        extent.Whole = length <= available;
    } else {
        std::string data;
        ReadMemo(blockNo, data);
        // The data and at least the first terminator byte.
        length = int64_t(data.size()) + 1;
        extent.Whole = length <= available;
    }
    extent.Blocks = (std::min(length, available) + blockLength - 1) / blockLength;
    return extent;
}

void TMemoFile::WriteMemo(int32_t& blockNo, int32_t oldLength, const std::string& data) {
    WriteMemo(blockNo, oldLength, data.data(), static_cast<int64_t>(data.size()));
}

void TMemoFile::WriteMemo(int32_t& blockNo, int32_t oldLength, const void* data, int64_t length) {
    if (length <= 0) {
        blockNo = 0;
        return;
    }
    int32_t blockLength = UsableBlockLength();
    // Nowhere to store it (the memo file is missing): refused, never dropped.
    if (blockLength == 0) throw EDbfError(EDbfError::ekMemoMissing, STRING_MEMO_NOT_STORED);

    const bool dbase3 = tableFormat_ == dfDbase3;
    const int64_t head = dbase3 ? 0 : kBlockHeaderSize;
    const int64_t tail = dbase3 ? 2 : 0;
    const int64_t needed = (head + length + tail + blockLength - 1) / blockLength;
    const int64_t oldBlocks = oldLength > 0 ? (static_cast<int64_t>(oldLength) + blockLength - 1) / blockLength : 0;
    // A value without a first block (number 0 or below), or whose block
    // number points into the header (a damaged record), can only be
    // appended: writing "in place" would overwrite the header.
    const bool append = appendOnly_ || oldBlocks < needed || blockNo <= 0 || PageOffset(blockNo) < kMemoHeaderSize;
    const int64_t image = needed * blockLength;
    if (image > INT32_MAX) throw WriteFailure(false);

    int32_t first = blockNo;
    if (append) {
        LockPageOrRaise(0);
        // Values another program appended meanwhile (also before a switch to
        // exclusive access) have moved the next free block on.
        ReadHeader();
        first = NextFreeBlock();
        if (!undo_) undo_ = TUndo{first, StorageSize(), 0};
        // 0 (or a damaged number pointing into the header): the first
        // block after the header.
        if (first <= 0 || PageOffset(first) < kMemoHeaderSize) {
            first = FirstBlockAfterHeader(blockLength);
            SetNextFreeBlock(first);
        }
        // A damaged number past the end of the file: the first block at or
        // after the end, where nothing is stored either, instead of a hole
        // as long as the number says (the reads of a value without a stored
        // length would then walk all of it).
        const int64_t endBlock =
            std::max<int64_t>((StorageSize() + blockLength - 1) / blockLength, FirstBlockAfterHeader(blockLength));
        if (first > endBlock) first = static_cast<int32_t>(endBlock);
        // A number inside the file: a dBase IV chain of freed runs, or a
        // damaged header. Either way the blocks there may hold values of
        // other records, and the chain's run lengths cannot be trusted to
        // tell which: the value goes to the end of the file, and the header
        // then names the new end (freed runs stay unused, nothing is
        // overwritten).
        if (first < endBlock) first = static_cast<int32_t>(endBlock);
        if (static_cast<int64_t>(first) + needed > INT32_MAX) {
            UnlockPage(0);
            throw WriteFailure(false);
        }
    }

    // The whole chain of blocks, written at once: block header, data,
    // terminators, spaces to the end of the last block.
    std::vector<uint8_t> chain(static_cast<size_t>(image), ' ');
    if (!dbase3) {
        if (tableFormat_ == dfFoxPro) {
            PutBE32(chain.data(), kFoxProTextType);
            PutBE32(chain.data() + 4, static_cast<uint32_t>(length));
        } else {
            PutLE32(chain.data(), kDbaseBlockMark);
            PutLE32(chain.data() + 4, static_cast<uint32_t>(length + kBlockHeaderSize));
        }
    }
    std::memcpy(chain.data() + head, data, static_cast<size_t>(length));
    for (int64_t i = 0; i < tail; ++i) chain[static_cast<size_t>(head + length + i)] = kTerminator;
    WriteAt(chain.data(), static_cast<int32_t>(image), PageOffset(first));

    blockNo = first;
    if (append) {
        SetNextFreeBlock(static_cast<int32_t>(first + needed));
        undo_->After = static_cast<int32_t>(first + needed);
        WriteHeader();
        UnlockPage(0);
    }
}

void TMemoFile::UndoAppends() {
    if (!undo_) return;
    const TUndo undo = *undo_;
    undo_.reset();
    LockPageOrRaise(0);
    ReadHeader();
    if (NextFreeBlock() == undo.After) {
        SetNextFreeBlock(undo.NextFree);
        WriteHeader();
        const int32_t blockLength = RecordSize();
        if (blockLength > 0 && undo.Size % blockLength == 0) SetRecordCount(static_cast<int32_t>(undo.Size / blockLength));
    }
    UnlockPage(0);
}

// ----------------------------------------------------------- TDbaseMemoFile

int32_t TDbaseMemoFile::BlockLength() {
    if (TableFormat() == dfDbase3) return kMemoHeaderSize;
    const uint8_t* header = Header();
    if (header == nullptr) return 0;
    // Programs that write dBase III memo files leave the length 0 (python3-
    // dbf, in tables other programs then read as dBase IV): their blocks
    // are 512 bytes long.
    const int32_t length = GetLE16(header + 20);
    return length != 0 ? length : kMemoHeaderSize;
}

int32_t TDbaseMemoFile::MemoDataSize() {
    if (GetLE32(buffer_.data()) != kDbaseBlockMark) return -1;
    uint32_t stored = GetLE32(buffer_.data() + 4);
    // The stored length counts the 8-byte block header; less than that is
    // an empty value (never "unknown").
    return stored < static_cast<uint32_t>(kBlockHeaderSize) ? 0 : StoredLength(stored - kBlockHeaderSize);
}

int32_t TDbaseMemoFile::NextFreeBlock() {
    const uint8_t* header = Header();
    return header != nullptr ? GetLE32s(header) : 0;
}

void TDbaseMemoFile::SetNextFreeBlock(int32_t block) {
    if (uint8_t* header = Header()) PutLE32(header, static_cast<uint32_t>(block));
}

void TDbaseMemoFile::SetBlockLength(int32_t length) {
    if (uint8_t* header = Header()) PutLE16(header + 20, static_cast<uint16_t>(length));
}

// ---------------------------------------------------------- TFoxProMemoFile

int32_t TFoxProMemoFile::BlockLength() {
    const uint8_t* header = Header();
    return header != nullptr ? GetBE16(header + 6) : 0;
}

int32_t TFoxProMemoFile::MemoDataSize() { return StoredLength(GetBE32(buffer_.data() + 4)); }

int32_t TFoxProMemoFile::NextFreeBlock() {
    const uint8_t* header = Header();
    return header != nullptr ? GetBE32s(header) : 0;
}

void TFoxProMemoFile::SetNextFreeBlock(int32_t block) {
    if (uint8_t* header = Header()) PutBE32(header, static_cast<uint32_t>(block));
}

void TFoxProMemoFile::SetBlockLength(int32_t length) {
    if (uint8_t* header = Header()) PutBE16(header + 6, static_cast<uint16_t>(length));
}

// ------------------------------------------------------------ TNullMemoFile

void TNullMemoFile::OpenMemo() {
    if (IsOpen()) return;
    buffer_.assign(kBlockHeaderSize + 2, 0);
    SetMemoOpen(true);
}

void TNullMemoFile::CloseMemo() {
    buffer_.clear();
    SetMemoOpen(false);
}

}  // namespace dbf
