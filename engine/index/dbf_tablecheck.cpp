#include "engine/index/dbf_tablecheck.h"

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

std::unique_ptr<TDbfFile> OpenForCheck(const std::string& path, TPagedFileMode mode) {
    auto table = std::make_unique<TDbfFile>();
    table->SetFileName(path);
    table->SetMode(mode);
    table->SetAutoCreate(false);
    table->SetUseFloatFields(true);
    // A missing production index is a finding, not a reason to stop.
    table->OnIndexMissing = [](bool& deleteLink) { deleteLink = false; };
    table->OpenTable();
    return table;
}

// The header's count against the records the file holds, from its bytes.
void CheckCount(TDbfFile& table, TTableCheck& result) {
    const uint8_t* h = table.Header();
    if (h == nullptr || table.RecordSize() <= 0) return;
    // OpenTable corrected the count in memory; the stored one is re-read.
    uint8_t stored[8] = {};
    table.ReadAt(stored, 8, 0);
    const uint32_t count = uint32_t(stored[4]) | uint32_t(stored[5]) << 8 | uint32_t(stored[6]) << 16 |
                           uint32_t(stored[7]) << 24;
    const int64_t data = table.StorageSize() - table.HeaderSize();
    const int64_t held = data > 0 ? data / table.RecordSize() : 0;
    // The end marker may follow the last record; more is a record cut short.
    const int64_t tail = data > 0 ? data % table.RecordSize() : 0;
    if (tail > 1) {
        result.PartialRecord = true;
        result.TableFaults.push_back(platform::Format("the last record is cut short (%lld of its %d bytes)",
                                                      static_cast<long long>(tail), table.RecordSize()));
    }
    // One record more is an append cut short between its header and its
    // record, which every open corrects; more means records were lost.
    if (int64_t(count) > held + 1)
        result.TableFaults.push_back(platform::Format("header count %u is beyond the %lld records the file holds",
                                                      count, static_cast<long long>(held)));
}

// Tag roots inside the file and the ends of each tag reachable.
void CheckBounded(TIndexFile& index, TTableCheck& result) {
    const int32_t tags = index.IsMdx() ? index.TagCount() : 1;
    for (int32_t i = 0; i < tags; ++i) {
        std::string name = index.IsMdx() ? platform::Format("tag %d", i + 1) : ExtractFileName(index.FileName());
        try {
            index.SelectTag(i);
            if (index.IsMdx()) name = index.SelectedTagName();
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

TTableCheck CheckTable(const std::string& path, int32_t fullLimit) {
    TTableCheck result;
    std::unique_ptr<TDbfFile> table;
    try {
        table = OpenForCheck(path, pmReadOnly);
    } catch (const EDbfError& e) {
        // The table alone may be sound: open it without its index.
        TIndexSupport* support = GetIndexSupport();
        SetIndexSupport(nullptr);
        try {
            table = OpenForCheck(path, pmReadOnly);
        } catch (...) {
            SetIndexSupport(support);
            throw;
        }
        SetIndexSupport(support);
        result.HasIndex = true;
        result.IndexFaults.push_back(std::string("index: ") + e.what());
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
    result.Records = table->RecordCount();
    CheckCount(*table, result);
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

uint32_t LE(const uint8_t* p, int n) {
    uint32_t v = 0;
    for (int i = n - 1; i >= 0; --i) v = v << 8 | p[i];
    return v;
}

// Cuts a trailing partial record off, under an open that denies writing to
// the others (refused while one writes).
void TrimPartialRecord(const std::string& path) {
    auto file = platform::GetFileSystem().Open(path, platform::faReadWrite, platform::fsDenyWrite, false);
    uint8_t h[12] = {};
    if (file->ReadAt(h, 12, 0) != 12) return;
    const int64_t headerSize = LE(h + 8, 2), recordSize = LE(h + 10, 2), size = file->Size();
    if (headerSize == 0 || recordSize == 0 || size <= headerSize) return;
    const int64_t whole = headerSize + (size - headerSize) / recordSize * recordSize;
    if (size - whole <= 1) return;
    const uint8_t marker = 0x1A;
    if (!file->Truncate(whole) || file->WriteAt(&marker, 1, whole) != 1 || !file->Flush()) throw WriteFailure(false);
}

}  // namespace

int64_t RepairTable(const std::string& path) {
    TrimPartialRecord(path);
    std::unique_ptr<TDbfFile> table = OpenForCheck(path, pmExclusiveOpen);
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
