#include "engine/index/dbf_tablecheck.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <optional>

#include "engine/index/dbf_declinedindex.h"
#include "engine/index/dbf_idxcur.h"
#include "engine/index/dbf_idxcur_verify.h"
#include "engine/index/dbf_idxfile.h"
#include "engine/table/dbf_dbffile.h"
#include "engine/table/dbf_common.h"
#include "engine/table/dbf_str.h"
#include "platform/exceptions.h"

namespace dbf {

namespace {

// support nullptr: the table alone, without its production index.
std::unique_ptr<TDbfFile> OpenForCheck(const std::string& path, TPagedFileMode mode,
                                       TIndexSupport* support = DefaultIndexSupport()) {
    auto table = std::make_unique<TDbfFile>();
    table->SetIndexSupport(support);
    table->SetFileName(path);
    table->SetMode(mode);
    table->SetAutoCreate(false);
    table->SetUseFloatFields(true);
    // A missing production index is a finding, not a reason to stop.
    table->OnIndexMissing = [](bool& deleteLink) { deleteLink = false; };
    table->OpenTable();
    return table;
}

// Reads n bytes, at most 4, with the lowest byte first: 0x61 0x01 gives 0x161, that is 353.
uint32_t LE(const uint8_t* p, int n) {
    uint32_t v = 0;
    for (int i = n - 1; i >= 0; --i) v = v << 8 | p[i];
    return v;
}

// Opens the table to read; when its index cannot be opened, the table
// alone (it may be sound), with the index's error in indexError.
std::unique_ptr<TDbfFile> OpenReader(const std::string& path, std::string& indexError) {
    try {
        return OpenForCheck(path, pmReadOnly);
    } catch (const EDbfError& e) {
        indexError = e.what();
    }
    return OpenForCheck(path, pmReadOnly, nullptr);
}

// A record that a cut append left as it never was: its flag is neither
// blank nor "*", or a field kept as digits or letters (number, date,
// logical, a memo's ten-digit block number) holds NUL bytes, the zeros of
// a write that did not reach the disk. Character fields are not looked
// at: some programs pad them with NUL bytes.
bool LooksTorn(const TDbfFile& table, const uint8_t* record) {
    if (record[0] != ' ' && record[0] != '*') return true;
    const TDbfFieldDefs& defs = table.FieldDefs();
    for (int32_t i = 0; i < defs.Count(); ++i) {
        const TDbfFieldDef& f = defs[i];
        const char letter = f.NativeFieldType();
        const bool text = letter == 'N' || letter == 'F' || letter == 'D' || letter == 'L' ||
                          (f.IsBlob() && f.Size() == 10);
        if (text && f.Offset() + f.Size() <= table.RecordSize() &&
            std::memchr(record + f.Offset(), 0, static_cast<size_t>(f.Size())) != nullptr)
            return true;
    }
    return false;
}

// What the end of the table holds, from its bytes.
struct TTail {
    int64_t Held = 0;      // whole records in the file
    int64_t Partial = 0;   // bytes of a record cut short (the end marker aside)
    int32_t Torn = 0;      // whole records at the end that a cut append tore
    uint32_t Count = 0;    // the stored count
    int64_t Sound() const { return Held - Torn; }
};

TTail ReadTail(TDbfFile& table) {
    TTail tail;
    const int32_t recordSize = table.RecordSize();
    if (table.Header() == nullptr || recordSize <= 0) return tail;
    uint8_t stored[8] = {};
    table.ReadAt(stored, 8, 0);
    tail.Count = LE(stored + 4, 4);
    const int64_t data = table.StorageSize() - table.HeaderSize();
    if (data <= 0) return tail;
    tail.Held = data / recordSize;
    tail.Partial = data % recordSize > 1 ? data % recordSize : 0;
    std::vector<uint8_t> record(static_cast<size_t>(recordSize));
    // Another program appending holds its record's lock until the record
    // is written: such a record is in flight, not torn.
    for (int64_t n = tail.Held; n >= 1 && tail.Torn < kMaxConcurrentAppends; --n) {
        if (table.ReadAt(record.data(), recordSize, table.HeaderSize() + (n - 1) * recordSize) != recordSize ||
            !LooksTorn(table, record.data()) || table.PageLockedByOther(static_cast<int32_t>(n)))
            break;
        ++tail.Torn;
    }
    return tail;
}

// True while another program appends: an append in progress may have
// counted its record and not written it yet, or the other way round.
bool AppendsNearTheEnd(TDbfFile& table, int64_t low, int64_t high) {
    const auto clamp = [](int64_t n) { return static_cast<uint32_t>(std::clamp<int64_t>(n, 0, INT32_MAX)); };
    return table.AppendsInProgress(clamp(low), clamp(high));
}

void CheckTail(TDbfFile& table, TTableCheck& result) {
    const TTail tail = ReadTail(table);
    if (tail.Partial > 0) {
        result.PartialRecord = true;
        result.TableFaults.push_back(platform::Format("the last record is cut short (%lld of its %d bytes)",
                                                      static_cast<long long>(tail.Partial), table.RecordSize()));
    }
    if (tail.Torn > 0) {
        result.TornRecords = tail.Torn;
        result.TableFaults.push_back(
            tail.Torn == 1 ? platform::Format("record %lld is torn (an append cut short)",
                                              static_cast<long long>(tail.Held))
                           : platform::Format("records %lld to %lld are torn (appends cut short)",
                                              static_cast<long long>(tail.Sound() + 1),
                                              static_cast<long long>(tail.Held)));
    }
    result.Records = static_cast<int32_t>(tail.Sound());
    // One record more than the file holds is an append cut short between
    // its count and its record; more means records were lost.
    if (int64_t(tail.Count) > tail.Held + 1) {
        result.RecordsLost = true;
        result.TableFaults.push_back(platform::Format("header count %u is beyond the %lld records the file holds",
                                                      tail.Count, static_cast<long long>(tail.Held)));
    } else if (int64_t(tail.Count) != tail.Sound() &&
               !AppendsNearTheEnd(table, std::min<int64_t>(tail.Count, tail.Sound()),
                                  std::max<int64_t>(tail.Count, tail.Held))) {
        result.CountOff = true;
        result.TableFaults.push_back(platform::Format("header count %u differs from the %lld sound records",
                                                      tail.Count, static_cast<long long>(tail.Sound())));
    }
}

// The memo fields' block numbers: inside the memo file, whole, and no
// block named by two records. With measure, each value's length is read
// (one block read per value); without, only the first blocks are compared.
void CheckMemoPointers(TDbfFile& table, int64_t records, bool measure, TTableCheck& result) {
    std::vector<const TDbfFieldDef*> memos;
    for (int32_t i = 0; i < table.FieldDefs().Count(); ++i)
        if (table.FieldDefs()[i].IsBlob()) memos.push_back(&table.FieldDefs()[i]);
    TMemoFile* memo = table.MemoFile();
    if (memos.empty() || memo == nullptr) return;
    struct TUse {
        int64_t First, End;
        int32_t RecNo;
    };
    std::vector<TUse> uses;
    std::vector<std::string> faults;
    int64_t unlisted = 0;
    auto fault = [&](std::string line) {
        if (faults.size() < 20) faults.push_back(std::move(line));
        else ++unlisted;
    };
    const int64_t memoSize = memo->StorageSize();
    const int32_t blockLength = memo->RecordSize();
    const int32_t recordSize = table.RecordSize();
    constexpr int64_t kChunkRecords = 256;
    std::vector<uint8_t> chunk(static_cast<size_t>(recordSize * kChunkRecords));
    for (int64_t first = 1; first <= records; first += kChunkRecords) {
        const int64_t n = std::min(kChunkRecords, records - first + 1);
        const int32_t want = static_cast<int32_t>(n * recordSize);
        if (table.ReadAt(chunk.data(), want, table.HeaderSize() + (first - 1) * recordSize) != want) break;
        for (int64_t k = 0; k < n; ++k) {
            const uint8_t* record = chunk.data() + k * recordSize;
            const int32_t recNo = static_cast<int32_t>(first + k);
            for (const TDbfFieldDef* field : memos) {
                int32_t block = 0;
                if (!table.GetFieldValue(*field, ftInteger, &block, record) || block <= 0) continue;
                if (blockLength <= 0 || int64_t(block) * blockLength >= memoSize) {
                    fault(platform::Format("record %d: %s points past the end of the memo file (block %d)", recNo,
                                           field->FieldName().c_str(), block));
                    continue;
                }
                int64_t blocks = 1;
                if (measure) {
                    const TMemoFile::TExtent extent = memo->ValueExtent(block);
                    if (!extent.Whole)
                        fault(platform::Format("record %d: the value of %s (block %d) is cut short by the end of "
                                               "the memo file",
                                               recNo, field->FieldName().c_str(), block));
                    blocks = std::max<int64_t>(extent.Blocks, 1);
                }
                uses.push_back({block, block + blocks, recNo});
            }
        }
    }
    std::sort(uses.begin(), uses.end(), [](const TUse& a, const TUse& b) {
        return a.First != b.First ? a.First < b.First : a.RecNo < b.RecNo;
    });
    for (size_t i = 1; i < uses.size(); ++i) {
        // The value reaching furthest so far among those before.
        const TUse& before = uses[i - 1];
        if (uses[i].First < before.End)
            fault(platform::Format("records %d and %d name the same memo block %lld", before.RecNo, uses[i].RecNo,
                                   static_cast<long long>(uses[i].First)));
        if (before.End > uses[i].End) uses[i].End = before.End, uses[i].RecNo = before.RecNo;
    }
    if (faults.empty()) return;
    result.MemoDamaged = true;
    result.TableFaults.insert(result.TableFaults.end(), faults.begin(), faults.end());
    if (unlisted > 0)
        result.TableFaults.push_back(platform::Format("and %lld more memo faults", static_cast<long long>(unlisted)));
}

void CheckStrayFiles(const std::string& path, TTableCheck& result) {
    result.StrayFiles = StrayTemporaries(path);
    for (const std::string& name : result.StrayFiles)
        result.TableFaults.push_back("a temporary file of an interrupted switch is left: " + ExtractFileName(name));
}

// Tag roots inside the file and the ends of each tag reachable.
void CheckBounded(TIndexFile& index, TTableCheck& result) {
    const int32_t tags = index.IsMdx() ? index.TagCount() : 1;
    for (int32_t i = 0; i < tags; ++i) {
        std::string name = index.IsMdx() ? platform::Format("tag %d", i + 1) : ExtractFileName(index.FileName());
        // The try sits inside the loop so that a damaged tag costs one fault line and the
        // remaining tags are still walked. Until SelectTag succeeds, an MDX tag is known only by
        // its number, and the fault line then carries that.
        try {
            index.SelectTag(i);
            if (index.IsMdx()) name = index.SelectedTagName();
            // Only exceptions count as faults here; what the cursor moves answer is ignored.
            TIndexCursor cursor(&index);
            cursor.First();
            cursor.Next();
            cursor.Last();
            cursor.Prior();
        } catch (const platform::Exception& e) {
            result.IndexFaults.push_back(name + ": " + e.what());
        }
    }
}

}  // namespace

void CheckTableFile(TDbfFile& table, bool measureMemos, TTableCheck& result) {
    CheckTail(table, result);
    CheckMemoPointers(table, result.Records, measureMemos, result);
    CheckStrayFiles(table.FileName(), result);
}

TTableCheck CheckTable(const std::string& path, int32_t fullLimit) {
    TTableCheck result;
    std::string indexError;
    std::unique_ptr<TDbfFile> table = OpenReader(path, indexError);
    if (!indexError.empty()) {
        result.HasIndex = true;
        result.IndexFaults.push_back("index: " + indexError);
    }
    if (table->AbortOpen()) {
        if (table->HasProductionIndexFlag()) {
            result.HasIndex = true;
            result.IndexFaults.push_back("index: the production index file is missing");
        } else {
            result.TableFaults.push_back(STRING_INVALID_DBF_FILE);
        }
        return result;
    }
    CheckTableFile(*table, table->RecordCount() <= fullLimit, result);
    if (const std::optional<TDeclinedIndex> declined = DescribeDeclinedIndex(*table)) {
        result.HasIndex = true;
        result.IndexDeclined = true;
        result.IndexFaults.push_back("index: " + declined->Reason);
        if (!declined->Obstacle.empty()) {
            result.DeclinedObstacle = declined->Obstacle;
            result.IndexFaults.push_back("index: " + platform::Format(STRING_INDEX_NOT_REBUILT,
                                                                      declined->FileName.c_str(),
                                                                      declined->Obstacle.c_str()));
        }
        return result;
    }
    auto* index = dynamic_cast<TIndexFile*>(table->ProductionIndex());
    if (index == nullptr) return result;
    result.HasIndex = true;
    result.FullVerify = result.Records <= fullLimit;
    if (!result.FullVerify) {
        CheckBounded(*index, result);
        return result;
    }
    try {
        TIndexVerifyResult r = VerifyIndexFile(*index);
        result.IndexFaults.insert(result.IndexFaults.end(), r.Faults.begin(), r.Faults.end());
        if (r.Unlisted > 0)
            result.IndexFaults.push_back(platform::Format("and %lld more faults", static_cast<long long>(r.Unlisted)));
    } catch (const platform::Exception& e) {
        result.IndexFaults.push_back(std::string("index: ") + e.what());
    }
    return result;
}

namespace {

// Cuts a record cut short and torn records off the end and writes the
// count of the records left, under an open that denies writing to the
// others (refused while one writes). The end is read again under it.
void CutTornEnd(const std::string& path) {
    auto file = platform::GetFileSystem().Open(path, platform::faReadWrite, platform::fsDenyWrite, false);
    TTail tail;
    {
        std::string indexError;
        std::unique_ptr<TDbfFile> reader = OpenReader(path, indexError);
        if (reader->AbortOpen()) return;
        tail = ReadTail(*reader);
    }
    uint8_t h[12] = {};
    if (file->ReadAt(h, 12, 0) != 12) return;
    const int64_t headerSize = LE(h + 8, 2), recordSize = LE(h + 10, 2);
    if (headerSize == 0 || recordSize == 0) return;
    const bool cut = tail.Partial > 0 || tail.Torn > 0;
    const uint32_t count = static_cast<uint32_t>(tail.Sound());
    if (!cut && tail.Count == count) return;
    if (tail.Count != count) {
        uint8_t c[4] = {uint8_t(count), uint8_t(count >> 8), uint8_t(count >> 16), uint8_t(count >> 24)};
        if (file->WriteAt(c, 4, 4) != 4) throw WriteFailure(false);
    }
    if (cut) {
        const int64_t whole = headerSize + tail.Sound() * recordSize;
        const uint8_t marker = 0x1A;
        if (!file->Truncate(whole) || file->WriteAt(&marker, 1, whole) != 1) throw WriteFailure(false);
    }
    if (!file->Flush()) throw WriteFailure(false);
}

void DeleteStrayFiles(const std::string& path) {
    const std::vector<std::string> stray = StrayTemporaries(path);
    if (stray.empty()) return;
    for (const std::string& name : stray)
        if (!platform::DeleteFile(name)) throw WriteFailure(false);
    const std::string folder = ExtractFilePath(path);
    if (!platform::SyncDirectory(folder.empty() ? "." : folder)) throw WriteFailure(false);
}

}  // namespace

std::vector<std::string> StrayTemporaries(const std::string& path) {
    std::vector<std::string> found;
    std::vector<std::string> own = {path};
    for (const char* ext : {".dbt", ".DBT", ".fpt", ".FPT", ".mdx", ".MDX"}) own.push_back(ChangeFileExt(path, ext));
    for (const std::string& name : own)
        if (platform::FileExists(name + ".tmp")) found.push_back(name + ".tmp");
    for (const char* ext : {"~.mdx", "~.MDX"})
        if (platform::FileExists(ChangeFileExt(path, ext))) found.push_back(ChangeFileExt(path, ext));
    return found;
}

int64_t RepairTable(const std::string& path) {
    CutTornEnd(path);
    std::unique_ptr<TDbfFile> table = OpenForCheck(path, pmExclusiveOpen);
    DeleteStrayFiles(path);
    if (const std::optional<TDeclinedIndex> declined = DescribeDeclinedIndex(*table)) {
        const int64_t entries = RebuildDeclinedIndex(*table, *declined).EntriesChecked;
        table->CloseTable();
        return entries;
    }
    auto* index = dynamic_cast<TIndexFile*>(table->ProductionIndex());
    if (index == nullptr) return 0;
    RegenerateIndex(*table, *index, "");
    table->SyncChanges();
    if (index->WriteError() || table->WriteError()) throw WriteFailure(true);
    const int64_t entries = VerifyIndexFile(*index).EntriesChecked;
    table->CloseTable();
    return entries;
}

}  // namespace dbf
