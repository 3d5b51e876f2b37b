// Opens arbitrary bytes as a table with its memo file and reads every field
// of every record, memos included; some inputs then append a record with a
// memo and rewrite one, so the memo allocator and the header rewrite meet
// damaged files too, and the table must not grow past the appended record.
//
// Input (framing of fuzz/memory_files.h): part 0 = option byte + table,
// part 1 = memo file (given to the engine as both "t.dbt" and "t.fpt").
// Option bits: 0 open exclusively (else read-only), 1 append and rewrite
// after reading (exclusive opens only), 2 a production index that is missing
// is dropped from the header (else the open is abandoned).
//
// The seed corpus holds tables of all four levels made by dbftool create,
// append and set (dBase III, IV and 7 with DBT, FoxPro with FPT), framed
// with JoinParts.
#include <cstddef>
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string>
#include <vector>

#include "engine/index/dbf_idxfile.h"
#include "engine/table/dbf_common.h"
#include "engine/table/dbf_dbffile.h"
#include "engine/table/dbf_memo.h"
#include "fuzz/memory_files.h"
#include "platform/codepage.h"

namespace {

constexpr uint8_t kOptExclusive = 1;
constexpr uint8_t kOptWrite = 2;
constexpr uint8_t kOptDropIndex = 4;

bool IsMemoField(const dbf::TDbfFile& t, const dbf::TDbfFieldDef& f) {
    const char c = f.NativeFieldType();
    return c == 'M' || c == 'G' || (c == 'B' && t.TableFormat() != dbf::dfFoxPro);
}

// Reads every field of record through its own value type and, for memo
// fields, the memo it points to.
void ReadFields(dbf::TDbfFile& t, const uint8_t* record) {
    for (int32_t i = 0; i < t.FieldDefs().Count(); ++i) {
        const dbf::TDbfFieldDef& f = t.FieldDefs().Items(i);
        if (IsMemoField(t, f)) {
            int32_t block = 0;
            if (t.GetFieldValue(f, dbf::ftInteger, &block, record) && block > 0 && t.MemoFile()) {
                std::string data;
                t.MemoFile()->ReadMemo(block, data);
            }
            continue;
        }
        // Exactly the size the codec may fill, so that ASan sees one byte more.
        std::vector<uint8_t> value(f.FieldType() == dbf::ftString ? size_t(f.Size()) + 1 : 8);
        t.GetFieldValue(f, f.FieldType(), value.data(), record);
    }
}

void Run(fuzzfiles::TMemFileSystem& fs, uint8_t options) {
    dbf::TDbfFile t;
    t.SetFileName("/fuzz/t.dbf");
    t.SetMode((options & kOptExclusive) ? dbf::pmExclusiveOpen : dbf::pmReadOnly);
    t.SetAutoCreate(false);
    t.OnIndexMissing = [options](bool& deleteLink) { deleteLink = (options & kOptDropIndex) != 0; };
    t.SetIndexSupport(dbf::DefaultIndexSupport());
    t.OpenTable();
    if (t.AbortOpen()) return;
    std::vector<uint8_t> record(size_t(t.RecordSize()));
    const int32_t count = t.RecordCount();
    for (int32_t n = 1; n <= count; ++n) {
        if (t.ReadRecord(n, record.data()) != t.RecordSize()) break;
        ReadFields(t, record.data());
    }
    dbf::TDbfCursor cursor(&t);
    cursor.Last();
    while (cursor.Prior()) {
    }
    if (!(options & kOptExclusive) || !(options & kOptWrite) || t.RecordSize() <= 0) return;

    // A new record with a memo in its first memo fields, then the first
    // record rewritten with longer memos. (A few fields are enough: with
    // thousands of them in tiny blocks the writes alone take seconds.)
    constexpr int kMemoFields = 4;
    t.BlankRecord(record.data());
    for (int32_t i = 0, memos = 0; i < t.FieldDefs().Count() && memos < kMemoFields; ++i) {
        const dbf::TDbfFieldDef& f = t.FieldDefs().Items(i);
        if (IsMemoField(t, f) && t.MemoFile()) {
            ++memos;
            int32_t block = 0;
            t.MemoFile()->WriteMemo(block, 0, std::string("fuzz memo"));
            t.SetFieldValue(f, dbf::ftInteger, record.data(), &block);
        }
    }
    // One append and one rewrite write no further than one record past the
    // records the file holds (and its end marker).
    const int64_t limit = std::max(fs.FileSize("/fuzz/t.dbf"),
                                   int64_t(t.HeaderSize()) + int64_t(t.RecordCount() + 1) * t.RecordSize() + 1);
    const int32_t added = t.InsertRecord(record.data());
    t.LockRecordForEdit(1, record.data());
    for (int32_t i = 0, memos = 0; i < t.FieldDefs().Count() && memos < kMemoFields; ++i) {
        const dbf::TDbfFieldDef& f = t.FieldDefs().Items(i);
        int32_t block = 0;
        if (!IsMemoField(t, f)) continue;
        ++memos;
        if (t.MemoFile() && t.GetFieldValue(f, dbf::ftInteger, &block, record.data())) {
            std::string old;
            if (block > 0) t.MemoFile()->ReadMemo(block, old);
            t.MemoFile()->WriteMemo(block, int32_t(old.size()), old + std::string(700, 'x'));
            t.SetFieldValue(f, dbf::ftInteger, record.data(), &block);
        }
    }
    t.UpdateRecord(1, record.data());
    if (t.ReadRecord(added, record.data()) == t.RecordSize()) ReadFields(t, record.data());
    t.CloseTable();
    if (fs.FileSize("/fuzz/t.dbf") > limit) {
        std::fprintf(stderr, "table written past its records: %lld bytes, at most %lld expected\n",
                     static_cast<long long>(fs.FileSize("/fuzz/t.dbf")), static_cast<long long>(limit));
        std::abort();
    }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    platform::SetSystemCodePages(1252, 850);
    platform::SetUserDefaultLCID(0x040C);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    const std::vector<std::string> parts = fuzzfiles::SplitParts(data + 1, size - 1, 2);
    static fuzzfiles::TMemFileSystem fs;
    fs.Clear();
    fs.Put("/fuzz/t.dbf", parts[0]);
    if (!parts[1].empty()) {
        fs.Put("/fuzz/t.dbt", parts[1]);
        fs.Put("/fuzz/t.fpt", parts[1]);
    }
    platform::TScopedFileSystem scoped(fs);
    try {
        Run(fs, data[0]);
    } catch (const platform::Exception&) {
        // EDbfError and the file-open errors are the clean answers to bad bytes.
    }
    return 0;
}
