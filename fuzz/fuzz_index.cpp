// Opens arbitrary bytes as an index file beside a table and, for every tag,
// walks it forwards and backwards, seeks the keys of records spread over the table and a key
// taken from the input, moves to ordinal positions, then verifies the file;
// some inputs then append, rewrite and delete records so that the key
// upkeep meets damaged trees too.
//
// Input (framing of fuzz/memory_files.h): part 0 = option byte + table,
// part 1 = index file, part 2 = a key of up to 100 bytes.
// Option bits: 0 the index is an NDX file "t.ndx" opened by name (else the
// production index "t.mdx", the table's production flag being set),
// 1 change records after the reads, 2 open the table read-only (shared:
// every cursor step re-reads the path) instead of exclusively.
//
// The seed corpus holds tables of names and numbers made by dbftool create
// and append, with MDX tags (character, numeric, descending, unique,
// distinct, an expression) and NDX files made by dbftool index, framed with
// JoinParts.
#include <cstddef>
#include <cstdio>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "engine/index/dbf_idxcur.h"
#include "engine/index/dbf_idxcur_verify.h"
#include "engine/expr/dbf_parser.h"
#include "engine/index/dbf_idxfile.h"
#include "engine/table/dbf_dbffile.h"
#include "fuzz/memory_files.h"
#include "platform/codepage.h"

namespace {

constexpr uint8_t kOptNdx = 1;
constexpr uint8_t kOptWrite = 2;
constexpr uint8_t kOptShared = 4;

// A walk far longer than any tree the input can hold has gone round a cycle
// of pages: the engine must stop such walks itself. (Pages shared by several
// parents may repeat a leaf legitimately many times, hence the margin.)
void CheckBound(int64_t steps, int64_t bound, const char* walk) {
    if (steps <= bound) return;
    std::fprintf(stderr, "endless walk: %s\n", walk);
    std::abort();
}

void Explore(dbf::TDbfFile& t, dbf::TIndexFile& index, const std::string& userKey, int64_t bound) {
    dbf::TIndexCursor cursor(&index);
    int64_t steps = 0;
    cursor.First();
    while (cursor.Next()) CheckBound(++steps, bound, "forward");
    steps = 0;
    cursor.Last();
    while (cursor.Prior()) CheckBound(++steps, bound, "backward");

    std::vector<uint8_t> record(size_t(t.RecordSize()));
    // Sixteen records spread over the table, the last among them: the
    // verification below checks the key of every record already.
    const int32_t count = t.RecordCount();
    const int32_t step = std::max(1, count / 16);
    for (int32_t n = 1; n <= count; n = n == count ? count + 1 : std::min(n + step, count)) {
        if (t.ReadRecord(n, record.data()) != t.RecordSize()) break;
        std::vector<uint8_t> key(dbf::kKeyBufferSize, 0);
        // A text result ends at its zero byte (shorter than the tag's key
        // length when the header does not fit the expression).
        // Numeric keys are 12 (MDX) or 8 (NDX) bytes; when the header's key
        // type does not fit the expression only the engine's own reads run.
        const uint8_t* k = index.KeyFromRecord(record.data());
        const bool text = index.CurrentParser()->ResultKind() == dbf::vkString;
        if (text == (index.KeyType() == 'C')) {
            const size_t length = size_t(std::min(
                index.KeyLength(), text ? dbf::kMaxKeyLength
                                        : index.IsMdx() ? dbf::kMdxNumericKeyLength : dbf::kNdxNumericKeyLength));
            std::memcpy(key.data(), k, text ? strnlen(reinterpret_cast<const char*>(k), length) : length);
            index.SeekKey(key.data(), dbf::smExact);
        }
        index.GotoRecord(n);
    }
    std::vector<uint8_t> key(dbf::kKeyBufferSize, 0);
    std::memcpy(key.data(), userKey.data(), std::min(userKey.size(), size_t(dbf::kMaxKeyLength)));
    for (int mode : {dbf::smExact, dbf::smFromKey, dbf::smAfterKey}) {
        if (index.SeekKey(key.data(), mode)) {
            steps = 0;
            while (cursor.Next() && steps < 8) ++steps;
        }
    }
    index.SetKeyRange(key.data(), key.data());
    cursor.First();
    steps = 0;
    while (cursor.Next()) CheckBound(++steps, bound, "range");
    index.CancelKeyRange();
    const int32_t ordinals = index.OrdinalCount();
    for (int32_t n : {1, ordinals / 2, ordinals}) index.GotoOrdinal(n);
}

// Explores every tag, then verifies the whole file once (the verification
// covers every tag itself).
void ExploreAll(dbf::TDbfFile& t, dbf::TIndexFile& index, const std::string& userKey, int64_t bound,
                bool tolerant) {
    const int32_t tags = index.IsMdx() ? index.TagCount() : 1;
    for (int32_t i = 0; i < tags; ++i) {
        try {
            index.SelectTag(i);
            Explore(t, index, userKey, bound);
        } catch (const platform::Exception&) {
            // A damaged tag; the next may be sound.
            if (!tolerant) throw;
        }
    }
    try {
        dbf::VerifyIndexFile(index);
    } catch (const platform::Exception&) {
        if (!tolerant) throw;
    }
}

void Change(dbf::TDbfFile& t) {
    std::vector<uint8_t> record(size_t(t.RecordSize()));
    t.BlankRecord(record.data());
    std::memset(record.data() + 1, 'M', record.size() - 1);
    const int32_t added = t.InsertRecord(record.data());
    t.LockRecordForEdit(1, record.data());
    std::memset(record.data() + 1, 'A', record.size() - 1);
    t.UpdateRecord(1, record.data());
    t.LockRecordForEdit(added, record.data());
    record[0] = '*';
    t.NotifyDeleted(added, record.data());
    t.UpdateRecord(added, record.data());
}

void Run(const std::string& indexPath, uint8_t options, const std::string& userKey, int64_t bound) {
    dbf::TDbfFile t;
    t.SetFileName("/fuzz/t.dbf");
    const bool shared = (options & kOptShared) != 0;
    t.SetMode(shared ? dbf::pmReadOnly : dbf::pmExclusiveOpen);
    t.SetAutoCreate(false);
    t.SetUseFloatFields(true);
    t.OnIndexMissing = [](bool& deleteLink) { deleteLink = true; };
    t.SetIndexSupport(dbf::DefaultIndexSupport());
    t.OpenTable();
    if (t.AbortOpen() || t.RecordSize() <= 0) return;
    if (options & kOptNdx) dbf::OpenIndex(t, indexPath, "", dbf::TIndexOptions{}, false);
    dbf::TIndexFile* index = dbf::FindIndexFile(t, indexPath);
    if (!index) index = dynamic_cast<dbf::TIndexFile*>(t.ProductionIndex());
    if (!index) return;
    ExploreAll(t, *index, userKey, bound, true);
    if ((options & kOptWrite) && !shared) {
        Change(t);
        ExploreAll(t, *index, userKey, bound, false);
    }
    t.CloseTable();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    platform::SetSystemCodePages(1252, 850);
    platform::SetUserDefaultLCID(0x040C);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    const uint8_t options = data[0];
    std::vector<std::string> parts = fuzzfiles::SplitParts(data + 1, size - 1, 3);
    const bool ndx = (options & kOptNdx) != 0;
    // The production flag (header byte 28) makes the table open its MDX.
    if (!ndx && parts[0].size() > 28) parts[0][28] = 1;
    const std::string indexPath = ndx ? "/fuzz/t.ndx" : "/fuzz/t.mdx";
    static fuzzfiles::TMemFileSystem fs;
    fs.Clear();
    fs.Put("/fuzz/t.dbf", parts[0]);
    fs.Put(indexPath, parts[1]);
    const int64_t bound = 1000000 + int64_t(parts[1].size());
    platform::TScopedFileSystem scoped(fs);
    try {
        Run(indexPath, options, parts[2], bound);
    } catch (const platform::Exception&) {
        // EDbfError, EParserException and the file-open errors are the clean
        // answers to bad bytes.
    }
    return 0;
}
