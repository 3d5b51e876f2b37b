// Table benchmarks on a register of the program's shape with 100,000
// records: appending in shared and in exclusive mode, and a full scan that
// decodes every field.
//
// Each workload is measured against
//   floor        the system calls the operation cannot do without, made
//                directly on the same kind of file (no engine code between),
//                or for a scan the decoding from memory; each row's label
//                says which;
//   shapelib     the same appends and scan through shapelib's DBF API;
//   python3-dbf  the same appends and scan of a dBase III table (a second
//                reference; timed inside the Python process).
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <shapefil.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <optional>
#include <map>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "app/lipid_calc.h"
#include "bench/common_register.h"
#include "engine/expr/dbf_parser.h"
#include "engine/index/dbf_idxfile.h"
#include "engine/table/dbf_dbffile.h"
#include "platform/codepage.h"

namespace {

using namespace bench;
using dbf::TDbfFile;

// ---------------------------------------------------------------- appends

void BM_AppendOurs(benchmark::State& state, dbf::TPagedFileMode mode) {
    // Fetched before the loop, so making the rows is not part of any iteration.
    const auto& rows = Rows(kRecords);
    for (auto _ : state) {
        // Each iteration appends to a fresh, empty register; creating and opening it happens with
        // the clock stopped, so only the inserts and the close are measured.
        state.PauseTiming();
        auto dir = std::make_unique<ScratchDir>();
        const std::string path = dir->Path("append.dbf");
        CreateRegister(path);
        auto table = std::make_unique<TDbfFile>();
        table->SetFileName(path);
        table->SetMode(mode);
        table->SetUseFloatFields(true);
        // The close forces nothing, as neither the floor nor shapelib
        // does: the row compares the appends (the program's own save,
        // forced, is post_append_nomindex_1k).
        table->SetSyncWrites(false);
        table->SetIndexSupport(dbf::DefaultIndexSupport());
        table->OpenTable();
        // One buffer of a full record, filled again for each row, so the loop itself allocates
        // nothing.
        std::vector<uint8_t> record(static_cast<size_t>(table->RecordSize()));
        state.ResumeTiming();

        for (const Row& row : rows) {
            FillRecord(*table, row, record.data());
            table->InsertRecord(record.data());
        }
        // Timed on purpose with the appends: work left until the close belongs to their cost, and
        // the floor and shapelib rows time their closes as well.
        table->CloseTable();

        state.PauseTiming();
        // The table goes before its directory, so no table object is left when the directory is
        // dropped.
        table.reset();
        dir.reset();
        state.ResumeTiming();
    }
    state.SetLabel("the close forces nothing (no fdatasync), as the floor and shapelib");
    // Turns the time into records per second, counting every iteration's full set of appends.
    state.SetItemsProcessed(state.iterations() * kRecords);
}

// Locks, or with F_UNLCK releases, the single byte at offset. With wait the call blocks until the
// byte is free; without it a byte held elsewhere gives false at once. These locks belong to the
// open file description, not to the process, so two opens of one file in the same process do
// exclude each other.
bool Lock(int fd, int64_t offset, short type, bool wait) {
    // The zeroing is needed: the F_OFD_ commands demand that l_pid is 0.
    struct flock fl = {};
    fl.l_type = type;
    fl.l_whence = SEEK_SET;
    fl.l_start = offset;
    fl.l_len = 1;
    return fcntl(fd, wait ? F_OFD_SETLKW : F_OFD_SETLK, &fl) == 0;
}

// How an append reaches the file.
enum FloorKind { fkShared, fkExclusive };

// The system calls an append cannot do without, made directly on an empty
// register of the same shape:
//   shared     the 7 calls of the sharing protocol: the record's lock byte,
//              the file size (lseek: is the number still after the last
//              record?), the header lock byte, the date and count (7
//              bytes), the lock test of the end marker's place, record and
//              end marker in one write, one unlock of both lock bytes (and
//              of the unheld bytes between); the header's count and the
//              marker's place are read from a shared mapping (no call);
//   exclusive  record and end marker in one write, the header count kept
//              in memory and written when the table closes.
void BM_AppendFloor(benchmark::State& state, FloorKind kind) {
    const bool shared = kind == fkShared;
    const auto& rows = Rows(kRecords);
    for (auto _ : state) {
        state.PauseTiming();
        auto dir = std::make_unique<ScratchDir>();
        const std::string path = dir->Path("append.dbf");
        CreateRegister(path);
        int headerSize, recordSize;
        {
            // The engine is used only to learn the two sizes and is closed again before the raw
            // descriptor opens, so it has no part in the timed section.
            TDbfFile t;
            t.SetFileName(path);
            t.SetMode(dbf::pmReadOnly);
            t.SetIndexSupport(dbf::DefaultIndexSupport());
            t.OpenTable();
            headerSize = t.HeaderSize();
            recordSize = t.RecordSize();
            t.CloseTable();
        }
        int fd = open(path.c_str(), O_RDWR);
        // The mapping covers the file's final size with 16 records to spare, though the file is
        // still empty of records. Mapping past the end is allowed; touching a page that lies
        // wholly past it raises SIGBUS, so reads must stay below the current size. As the file
        // grows, the new bytes show through the same mapping.
        const size_t mapped = static_cast<size_t>(headerSize) + static_cast<size_t>(kRecords + 16) * recordSize;
        void* map = mmap(nullptr, mapped, PROT_READ, MAP_SHARED, fd, 0);
        const uint8_t* view = static_cast<const uint8_t*>(map);
        std::vector<uint8_t> header(8);
        // One byte longer than a record, so that the end marker 0x1A travels in the same write.
        // The first byte stays blank, which marks the record as not deleted.
        std::vector<uint8_t> record(static_cast<size_t>(recordSize) + 1, ' ');
        record.back() = 0x1A;
        state.ResumeTiming();

        uint32_t count = 0;
        for (int32_t i = 0; i < kRecords; ++i) {
            const int32_t n = i + 1;
            // Record numbers count from 1 but offsets from 0: for i = 2 the number is 3 and the
            // record starts two record sizes after the header. The cast widens the product before
            // it is formed.
            const int64_t at = headerSize + static_cast<int64_t>(i) * recordSize;
            // The first field starts at byte 1, after the deletion flag.
            std::memcpy(record.data() + 1, rows[static_cast<size_t>(i)].Text[0].data(),
                        rows[static_cast<size_t>(i)].Text[0].size());
            if (shared) {
                // Record n is locked at kVirtualLockBase - n and the header at the base itself, so
                // record 3 uses base - 3. The record's byte is only tried for, while the header's
                // is waited for.
                Lock(fd, dbf::kVirtualLockBase - n, F_WRLCK, false);
                const off_t size = lseek(fd, 0, SEEK_END);
                Lock(fd, dbf::kVirtualLockBase, F_WRLCK, true);
                // Read after the header lock is taken, so the count being raised is the one no
                // other lock holder can be changing.
                std::memcpy(header.data(), view, 8);
                dbf::PutLE32(header.data() + 4, dbf::GetLE32(header.data() + 4) + 1);
                // Bytes 1 to 7 of the header: three of date and four of count, little-endian from
                // byte 4. Byte 0, the file type, is left alone.
                pwrite(fd, header.data() + 1, 7, 1);
                struct flock probe = {};
                probe.l_type = F_WRLCK;
                probe.l_whence = SEEK_SET;
                // The place of the end marker is where the next record will start, so its lock
                // byte is that of record n + 1. F_OFD_GETLK only asks whether the lock could be
                // had and takes nothing.
                probe.l_start = dbf::kVirtualLockBase - (n + 1);
                probe.l_len = 1;
                fcntl(fd, F_OFD_GETLK, &probe);
                // Loads the byte where the old end marker stands. The index is held to size - 1
                // because a read past the file's end could fault, and DoNotOptimize keeps the
                // otherwise unused load in the program.
                benchmark::DoNotOptimize(view[std::min<int64_t>(at, size - 1)]);
                // Overwrites the old end marker with the record and puts a new marker right behind
                // it, so the file grows by exactly one record size.
                pwrite(fd, record.data(), record.size(), at);
                struct flock both = {};
                both.l_type = F_UNLCK;
                both.l_whence = SEEK_SET;
                both.l_start = dbf::kVirtualLockBase - n;
                // From base - n up to and including the base are n + 1 bytes: for n = 3, the four
                // bytes base - 3 to base. One call thus frees both locks, and unlocking the unheld
                // bytes between them is harmless to the range.
                both.l_len = n + 1;
                fcntl(fd, F_OFD_SETLK, &both);
            } else {
                ++count;
                pwrite(fd, record.data(), record.size(), at);
            }
        }
        if (!shared) {
            // The register started empty, so the number appended is the total. The first 8 bytes
            // are read back so that type and date are written again unchanged around the new
            // count.
            pread(fd, header.data(), 8, 0);
            dbf::PutLE32(header.data() + 4, count);
            pwrite(fd, header.data(), 8, 0);
        }
        // Unmapping and closing are inside the timed part, like the close in the other append
        // rows.
        munmap(map, mapped);
        close(fd);

        state.PauseTiming();
        dir.reset();
        state.ResumeTiming();
    }
    state.SetLabel(shared ? "7 calls: record lock, size (lseek), header lock, 7 header bytes, marker place lock test, "
                            "record+marker, both unlocked in one call"
                          : "1 call: record+marker; the count written at close");
    state.SetItemsProcessed(state.iterations() * kRecords);
}

void BM_AppendShapelib(benchmark::State& state) {
    const auto& rows = Rows(kRecords);
    const auto& fields = RegisterFields();
    for (auto _ : state) {
        state.PauseTiming();
        auto dir = std::make_unique<ScratchDir>();
        const std::string path = dir->Path("append.dbf");
        DBFHandle h = DBFCreate(path.c_str());
        // shapelib builds the same columns from the same field list; every letter but N becomes a
        // string field, the memo column included.
        for (const FieldSpec& f : fields)
            DBFAddField(h, f.Name, f.Letter == 'N' ? FTDouble : FTString, f.Size, f.Decimals);
        state.ResumeTiming();

        for (int32_t i = 0; i < kRecords; ++i) {
            const Row& row = rows[static_cast<size_t>(i)];
            for (size_t f = 0; f < fields.size(); ++f) {
                // The branch must match the types given to DBFAddField above: numbers go in as
                // doubles, all else as text.
                if (fields[f].Letter == 'N')
                    DBFWriteDoubleAttribute(h, i, static_cast<int>(f), row.Number[f]);
                else
                    DBFWriteStringAttribute(h, i, static_cast<int>(f), row.Text[f].c_str());
            }
        }
        // Timed, since shapelib still has the last record and the header to write here.
        DBFClose(h);

        state.PauseTiming();
        dir.reset();
        state.ResumeTiming();
    }
    state.SetLabel("shapelib: no locks, no header re-read, count kept in memory until close");
    state.SetItemsProcessed(state.iterations() * kRecords);
}

// ------------------------------------------------------------------- scan

void BM_ScanOurs(benchmark::State& state) {
    const std::string& path = FilledRegister();
    const auto& fields = RegisterFields();
    double sum = 0;
    size_t chars = 0;
    for (auto _ : state) {
        // Opening and closing are part of each timed pass, as they are in the shapelib scan.
        TDbfFile table;
        table.SetFileName(path);
        table.SetMode(dbf::pmSharedOpen);
        table.SetUseFloatFields(true);
        table.SetIndexSupport(dbf::DefaultIndexSupport());
        table.OpenTable();
        std::vector<uint8_t> record(static_cast<size_t>(table.RecordSize()));
        char text[256];
        dbf::TDbfCursor cursor(&table);
        cursor.First();
        // A record is read only after Next has returned true, so an empty register ends the loop
        // at once and the sums stay 0.
        while (cursor.Next()) {
            table.ReadRecord(cursor.CurrentRecNo(), record.data());
            for (size_t f = 0; f < fields.size(); ++f) {
                const auto i = static_cast<int32_t>(f);
                if (fields[f].Letter == 'C') {
                    // The first character is added only so that the decoding has a visible result;
                    // it is not a length. The buffers of all three branches are read only when
                    // GetFieldValue returns true, as otherwise they may hold nothing for this
                    // record.
                    if (table.GetFieldValue(i, dbf::ftString, text, record.data())) chars += text[0];
                } else if (fields[f].Letter == 'N') {
                    double v;
                    if (table.GetFieldValue(i, dbf::ftFloat, &v, record.data())) sum += v;
                } else {
                    int32_t block;
                    if (table.GetFieldValue(i, dbf::ftInteger, &block, record.data())) sum += block;
                }
            }
        }
        table.CloseTable();
    }
    // Without these two uses the compiler could see that the sums go nowhere and drop work that is
    // meant to be measured.
    benchmark::DoNotOptimize(sum);
    benchmark::DoNotOptimize(chars);
    state.SetItemsProcessed(state.iterations() * kRecords);
}

// The floor of a scan: the file read 256 KB per call and every field of
// every record decoded from memory (text fields copied out, numbers parsed
// with strtod, the memo block number with strtol), no engine between.
struct TRegisterLayout {
    int HeaderSize = 0, RecordSize = 0;
    // One entry per field in table order, counted from the record's first byte, so the deletion
    // flag is already included.
    std::vector<int> Offset;
};

// Reads the sizes and field places through the engine once, before timing starts; the floors then
// work on raw bytes with these numbers alone. Offset[f] is used next to RegisterFields()[f], so
// both lists must be in the same order.
TRegisterLayout Layout(const std::string& path) {
    TRegisterLayout l;
    TDbfFile t;
    t.SetFileName(path);
    t.SetMode(dbf::pmReadOnly);
    t.SetIndexSupport(dbf::DefaultIndexSupport());
    t.OpenTable();
    l.HeaderSize = t.HeaderSize();
    l.RecordSize = t.RecordSize();
    for (int32_t f = 0; f < t.FieldDefs().Count(); ++f) l.Offset.push_back(t.FieldDefs()[f].Offset());
    t.CloseTable();
    return l;
}

// A number field's text as a double: blanks, a sign, digits, a point,
// digits (the fastest reading of what the table stores).
double ParseNumber(const char* at, size_t width) {
    size_t i = 0;
    while (i < width && at[i] == ' ') ++i;
    const bool negative = i < width && at[i] == '-';
    if (negative) ++i;
    // scale stays 0 until the point is met, so multiplying it by 10 for the digits before the
    // point changes nothing. For "  5.23" the digits give v = 523, while scale goes 0, then 1 at
    // the point, 10, 100; the result is 523 / 100 = 5.23.
    double v = 0, scale = 0;
    for (; i < width; ++i) {
        if (at[i] == '.') {
            scale = 1;
        } else if (at[i] >= '0' && at[i] <= '9') {
            v = v * 10 + (at[i] - '0');
            scale *= 10;
        }
    }
    // Dividing once at the end rounds once, where adding up tenths and hundredths would round at
    // each step. A text without a point leaves scale at 0 and one ending in the point leaves it at
    // 1, so neither divides. An all-blank field gives 0.
    if (scale > 1) v /= scale;
    return negative ? -v : v;
}

// Calls field(record, i) for every record of the file, read in big chunks.
template <typename Field>
void ScanFromMemory(const std::string& path, const TRegisterLayout& l, Field field) {
    const int fd = open(path.c_str(), O_RDONLY);
    // Only whole records go in a chunk, so none is split between two reads: with 600-byte records
    // it is 436 records, or 261,600 bytes. A record must fit in 256 KB, or per would be 0 and the
    // loop below would not advance.
    const int per = 256 * 1024 / l.RecordSize;
    std::vector<uint8_t> chunk(static_cast<size_t>(per) * static_cast<size_t>(l.RecordSize));
    for (int32_t i = 0; i < kRecords; i += per) {
        // The last chunk holds what is left: with 436 per chunk and 100,000 records, 229 full
        // chunks cover 99,844 and the last one has 156.
        const int n = std::min(per, kRecords - i);
        const ssize_t got = pread(fd, chunk.data(), static_cast<size_t>(n) * static_cast<size_t>(l.RecordSize),
                                  l.HeaderSize + static_cast<int64_t>(i) * l.RecordSize);
        // Passes on only records that arrived complete. After a short read the cut record is left
        // out, and a failed read gives -1, which lets none through.
        for (int r = 0; r < n && (r + 1) * l.RecordSize <= got; ++r)
            field(chunk.data() + static_cast<size_t>(r) * static_cast<size_t>(l.RecordSize));
    }
    close(fd);
}

void BM_ScanFloor(benchmark::State& state) {
    const std::string& path = FilledRegister();
    // The layout is found before the loop, so the floor's timing holds no engine call.
    const TRegisterLayout l = Layout(path);
    const auto& fields = RegisterFields();
    double sum = 0;
    size_t chars = 0;
    for (auto _ : state) {
        ScanFromMemory(path, l, [&](const uint8_t* record) {
            // Must hold the widest text field and the terminating zero, because the trimmed text
            // is copied without a further check.
            char text[256];
            for (size_t f = 0; f < fields.size(); ++f) {
                const char* at = reinterpret_cast<const char*>(record) + l.Offset[f];
                const size_t width = static_cast<size_t>(fields[f].Size);
                if (fields[f].Letter == 'C') {
                    // Cuts trailing blanks only: "Jean" in a field of 150 gives n = 4, and a blank
                    // field gives 0, leaving an empty string.
                    size_t n = width;
                    while (n > 0 && at[n - 1] == ' ') --n;
                    std::memcpy(text, at, n);
                    text[n] = 0;
                    chars += static_cast<unsigned char>(text[0]);
                } else {
                    // Takes the numbers and the memo block number alike; a block number has no
                    // point, so it comes out as a whole number, and a blank one as 0.
                    sum += ParseNumber(at, width);
                }
            }
        });
    }
    benchmark::DoNotOptimize(sum);
    benchmark::DoNotOptimize(chars);
    state.SetLabel("256 KB reads, every field decoded from memory (texts copied, numbers parsed by hand), no engine");
    state.SetItemsProcessed(state.iterations() * kRecords);
}

void BM_ScanShapelib(benchmark::State& state) {
    const std::string& path = FilledRegister();
    const auto& fields = RegisterFields();
    double sum = 0;
    size_t chars = 0;
    for (auto _ : state) {
        DBFHandle h = DBFOpen(path.c_str(), "rb");
        // The count comes from the file and not from kRecords, so the loop follows what shapelib
        // finds in the header.
        const int count = DBFGetRecordCount(h);
        for (int i = 0; i < count; ++i) {
            for (size_t f = 0; f < fields.size(); ++f) {
                const int fi = static_cast<int>(f);
                // The same three kinds of field as in our scan: text by its first character,
                // numbers as doubles, and the memo column as its block number.
                if (fields[f].Letter == 'C')
                    chars += DBFReadStringAttribute(h, i, fi)[0];
                else if (fields[f].Letter == 'N')
                    sum += DBFReadDoubleAttribute(h, i, fi);
                else
                    sum += DBFReadIntegerAttribute(h, i, fi);
            }
        }
        DBFClose(h);
    }
    benchmark::DoNotOptimize(sum);
    benchmark::DoNotOptimize(chars);
    state.SetLabel("shapelib: one fread per record, no locks, no size check");
    state.SetItemsProcessed(state.iterations() * kRecords);
}

// ------------------------------------------------------ filter, dump, export

// A filter over every record, as dbftool filter runs it: the table opened
// read-only, each record read and the expression evaluated.
void BM_FilterOurs(benchmark::State& state) {
    const std::string& path = FilledRegister();
    int64_t hits = 0;
    for (auto _ : state) {
        TDbfFile table;
        table.SetFileName(path);
        table.SetMode(dbf::pmReadOnly);
        table.SetIndexSupport(dbf::DefaultIndexSupport());
        table.OpenTable();
        dbf::TDbfParser parser(&table);
        parser.SetRawStrings(false);
        // The expression is compiled once per pass, after the table is open, because it refers to
        // the table's field CT; the loop then only evaluates it.
        parser.SetExpression("CT > 2");
        std::vector<uint8_t> record(static_cast<size_t>(table.RecordSize()));
        const int32_t count = table.RecordCount();
        for (int32_t n = 1; n <= count; ++n) {
            // Fewer bytes than a record means the file ends before the counted records do, so the
            // pass stops instead of evaluating a partly filled buffer.
            if (table.ReadRecord(n, record.data()) < table.RecordSize()) break;
            // Deleted records, flagged with '*', are passed over before the expression is
            // evaluated. The first byte of the result is the truth value of the comparison.
            if (record[0] != '*' && parser.ValueFromRecord(record.data())[0] != 0) ++hits;
        }
        table.CloseTable();
    }
    benchmark::DoNotOptimize(hits);
    state.SetItemsProcessed(state.iterations() * kRecords);
}

void BM_FilterFloor(benchmark::State& state) {
    const std::string& path = FilledRegister();
    const TRegisterLayout l = Layout(path);
    // The position in the field list, counted from 0 after NOM, PRENOM, NAISSANCE and EXAMEN. This
    // and the width 6 below are fixed here, so a change to the register's columns must be followed
    // by hand.
    const size_t ct = 4;  // CT, N(6,2)
    int64_t hits = 0;
    for (auto _ : state) {
        ScanFromMemory(path, l, [&](const uint8_t* record) {
            // A blank CT parses as 0 and so does not pass the comparison.
            if (record[0] != '*' && ParseNumber(reinterpret_cast<const char*>(record) + l.Offset[ct], 6) > 2) ++hits;
        });
    }
    benchmark::DoNotOptimize(hits);
    state.SetLabel("256 KB reads, the one field parsed by hand and compared, no engine");
    state.SetItemsProcessed(state.iterations() * kRecords);
}

// dbftool's text output of every record (`dump`, `export`, `export
// --excel`), its output thrown away.
void BM_ToolOurs(benchmark::State& state, const char* command, const char* options) {
    const std::string& path = FilledRegister();
    // The tool is first asked for its help, untimed, so that a command it does not offer skips the
    // row with a clear message. Both output streams are joined, so the help is found on either.
    const std::string help = std::string(LIPIDIA_DBFTOOL) + " --help 2>&1";
    // pclose runs when the pointer goes out of scope. If popen fails the pointer is null, no text
    // is read, and the command counts as not offered.
    std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen(help.c_str(), "r"), pclose);
    std::string text;
    char buf[4096];
    size_t n;
    while (pipe && (n = std::fread(buf, 1, sizeof buf, pipe.get())) > 0) text.append(buf, n);
    // The blanks on both sides make the command match as a whole word and not as part of a longer
    // one.
    if (text.find(std::string(" ") + command + " ") == std::string::npos) {
        state.SkipWithError((std::string("dbftool has no ") + command + " command").c_str());
        return;
    }
    const std::string cmd = std::string(LIPIDIA_DBFTOOL) + " " + command + " '" + path + "' " + options + " >/dev/null";
    for (auto _ : state) {
        // std::system returns the shell's status, so any value but 0 means the tool did not finish
        // well. The time includes starting the shell and the process.
        if (std::system(cmd.c_str()) != 0) state.SkipWithError((std::string("dbftool ") + command + " failed").c_str());
    }
    state.SetLabel("the dbftool process, started and run");
    state.SetItemsProcessed(state.iterations() * kRecords);
}

// The floor: every field of every record decoded from memory and written
// out as text (one line per record), 64 KB per write.
void BM_TextFloor(benchmark::State& state) {
    const std::string& path = FilledRegister();
    const TRegisterLayout l = Layout(path);
    const auto& fields = RegisterFields();
    for (auto _ : state) {
        // Opened in each pass and closed at its end; the writes are real system calls, but the
        // data goes nowhere.
        const int out = open("/dev/null", O_WRONLY);
        std::string text;
        ScanFromMemory(path, l, [&](const uint8_t* record) {
            for (size_t f = 0; f < fields.size(); ++f) {
                const char* at = reinterpret_cast<const char*>(record) + l.Offset[f];
                size_t width = static_cast<size_t>(fields[f].Size);
                // The stored text, blanks cut: numbers already are text.
                size_t from = 0;
                while (from < width && at[from] == ' ') ++from;
                while (width > from && at[width - 1] == ' ') --width;
                // A field of blanks has from equal to width and adds nothing, so its place is kept
                // by the separator alone. "  5.23" has from = 2 and width = 6 and adds four
                // characters.
                text.append(at + from, width - from);
                text += f + 1 < fields.size() ? '|' : '\n';
            }
            // Tested after each whole record, so a write carries slightly more than 64 KB and
            // always ends at a line's end.
            if (text.size() > 65536) {
                if (write(out, text.data(), text.size()) < 0) state.SkipWithError("write failed");
                text.clear();
            }
        });
        // Writes what has gathered since the last full block; without it the final records would
        // be missing from the work.
        if (write(out, text.data(), text.size()) < 0) state.SkipWithError("write failed");
        close(out);
    }
    state.SetLabel("256 KB reads, the stored text of every field trimmed and written, 64 KB per write; no engine, no process");
    state.SetItemsProcessed(state.iterations() * kRecords);
}

// The floor of `export`: the same CSV made from memory, no engine, no
// process: every record read 256 KB at a time, the stored texts trimmed
// and turned from the table's code page into UTF-8 by a 256-entry table,
// the numbers parsed by hand and written shortest (to_chars), the seven
// computed values by the program's own ComputeLipids, a cell quoted where
// it holds the separator or a quote, 64 KB per write. excel: the byte-order
// mark, ";" between cells, "," in numbers.
void BM_ExportFloor(benchmark::State& state, bool excel) {
    const std::string& path = FilledRegister();
    const TRegisterLayout l = Layout(path);
    const auto& fields = RegisterFields();
    // Finds a field's position by its name, since the export's columns come in a different order
    // from the table's.
    std::map<std::string, size_t> field;
    for (size_t f = 0; f < fields.size(); ++f) field[fields[f].Name] = f;
    int32_t codePage;
    {
        TDbfFile t;
        t.SetFileName(path);
        t.SetMode(dbf::pmReadOnly);
        t.SetIndexSupport(dbf::DefaultIndexSupport());
        t.OpenTable();
        codePage = t.CodePage();
        t.CloseTable();
    }
    std::vector<std::string> utf8(256);
    // Each byte is converted alone, which holds for code pages with one byte per character. Doing
    // it once here leaves only a table lookup for each character in the timed loop.
    for (int b = 0; b < 256; ++b) utf8[size_t(b)] = platform::CodePageToUtf8(codePage, std::string(1, char(b)));
    // The export's columns: a stored field, or a computed value (index
    // into the seven results).
    struct TCell {
        const char* Name;
        // -1 for a stored field, otherwise 0 to 6, the place in the computed array below; the two
        // orders must stay the same, so that 1, for example, is LDL in both.
        int Computed;
    };
    const TCell cells[] = {{"NOM", -1},     {"PRENOM", -1},  {"NAISSANCE", -1}, {"EXAMEN", -1}, {"CT", -1},
                           {"HDL", -1},     {"TG", -1},      {"VLDL", 0},       {"LDL", 1},     {"APOA1", -1},
                           {"APOB", -1},    {"CTHDL", 2},    {"LDLHDL", 3},     {"CTTG", 4},    {"TGCT", 5},
                           {"APOBAPOA1", 6}, {"LPA", -1},    {"PHOSLDL", -1},   {"AGL", -1},    {"REMARQUE", -1},
                           {"SEXE", -1},    {"MEMOLDL", -1}};
    std::vector<size_t> cellField;
    // Resolves the names once. at() throws when a stored column is not in the register, so a wrong
    // name ends the run here. Computed cells get a 0 that is not read.
    for (const TCell& c : cells) cellField.push_back(c.Computed >= 0 ? 0 : field.at(c.Name));
    const char separator = excel ? ';' : ',';
    // In the order ComputeLipids takes its arguments: CT, HDL, TG, APOA1, APOB.
    const size_t inputs[] = {field["CT"], field["HDL"], field["TG"], field["APOA1"], field["APOB"]};
    for (auto _ : state) {
        const int out = open("/dev/null", O_WRONLY);
        std::string text = excel ? "\xEF\xBB\xBF" : "";
        for (const TCell& c : cells) {
            // True for every cell but the first, so separators stand only between cells.
            if (&c != cells) text += separator;
            text += c.Name;
        }
        text += "\r\n";
        auto number = [&](double v) {
            char buf[64];
            // Zero is written apart so that a negative zero gives "0" and not "-0". Fifteen
            // significant digits hide binary rounding: 0.1 + 0.2 comes out as 0.3, and trailing
            // zeros are dropped.
            char* end = v == 0 ? (buf[0] = '0', buf + 1)
                               : std::to_chars(buf, buf + sizeof buf, v, std::chars_format::general, 15).ptr;
            // For Excel the point turns into a comma while copying, so 5.23 becomes 5,23; the
            // semicolon between cells keeps that comma from splitting the cell.
            for (char* p = buf; p < end; ++p) text += (excel && *p == '.') ? ',' : *p;
        };
        ScanFromMemory(path, l, [&](const uint8_t* record) {
            // A deleted record gives no line at all, not an empty one.
            if (record[0] == '*') return;
            const char* base = reinterpret_cast<const char*>(record);
            double in[5];
            // Blank inputs reach ComputeLipids as 0, because ParseNumber gives 0 for a field of
            // blanks.
            for (size_t i = 0; i < 5; ++i)
                in[i] = ParseNumber(base + l.Offset[inputs[i]], static_cast<size_t>(fields[inputs[i]].Size));
            const lipidia::TLipidResults r = lipidia::ComputeLipids({in[0], in[1], in[2], in[3], in[4]});
            // Pointers into r in the order of the Computed numbers above; they are valid only
            // while this record is handled.
            const std::optional<double>* computed[] = {&r.VLDL, &r.LDL,  &r.CTHDL,    &r.LDLHDL,
                                                       &r.CTTG, &r.TGCT, &r.APOBAPOA1};
            for (const TCell& c : cells) {
                if (&c != cells) text += separator;
                if (c.Computed >= 0) {
                    // A result without a value leaves the cell empty; its separator is already
                    // written, so the following columns keep their places.
                    if (*computed[c.Computed]) number(**computed[c.Computed]);
                    continue;
                }
                // The cell's position in cells is also its position in cellField, which was filled
                // in the same order.
                const size_t f = cellField[size_t(&c - cells)];
                const char* at = base + l.Offset[f];
                size_t from = 0, width = static_cast<size_t>(fields[f].Size);
                while (from < width && at[from] == ' ') ++from;
                while (width > from && at[width - 1] == ' ') --width;
                // Leaves a blank field as an empty cell. For a number this matters, as parsing it
                // would write 0 where nothing is stored.
                if (from == width) continue;
                if (fields[f].Letter == 'N') {
                    number(ParseNumber(at + from, width - from));
                } else if (fields[f].Letter == 'C') {
                    // Only the separator in use counts, so a comma forces quotes in the plain
                    // export but not in the Excel one.
                    const bool quote = std::any_of(at + from, at + width,
                                                   [&](char ch) { return ch == separator || ch == '"'; });
                    if (quote) text += '"';
                    for (size_t i = from; i < width; ++i) {
                        const uint8_t b = static_cast<uint8_t>(at[i]);
                        // A quote inside the text is doubled: a"b is written as "a""b". The test
                        // above has then already put quotes around the cell.
                        if (b == '"') text += '"';
                        // Bytes below 0x80 are copied as they are, and the rest are replaced by
                        // their UTF-8 text from the table, which may be several bytes long.
                        if (b < 0x80)
                            text += char(b);
                        else
                            text += utf8[b];
                    }
                    if (quote) text += '"';
                }
            }
            text += "\r\n";
            if (text.size() > 65536) {
                if (write(out, text.data(), text.size()) < 0) state.SkipWithError("write failed");
                text.clear();
            }
        });
        // The rest of the text, including the header line when no full block was ever reached.
        if (write(out, text.data(), text.size()) < 0) state.SkipWithError("write failed");
        close(out);
    }
    state.SetLabel(std::string(excel ? "--excel: " : "") +
                   "256 KB reads, texts trimmed and made UTF-8 by table, numbers parsed by hand and written by "
                   "to_chars, the 7 values by ComputeLipids, CSV quoting, 64 KB writes; no engine, no process");
    state.SetItemsProcessed(state.iterations() * kRecords);
}

// ------------------------------------------------------------ python3-dbf

const char* const kPythonScript = R"(
import dbf, sys, time, random
n, path = int(sys.argv[1]), sys.argv[2]
layout = ('nom C(100); prenom C(150); naissance C(10); examen C(10); ct N(6,2); hdl N(6,2); tg N(6,2); '
        'apoa1 N(6,2); apob N(6,2); lpa N(6,2); phosldl N(6,2); agl N(6,2); remarque C(245); sexe C(50); '
        'memoldl M')
rnd = random.Random(42)
rows = [('DUPONT %d' % i, 'Jean', '01/02/1960', '03/04/2020') +
        tuple(round(0.1 + rnd.random() * 3, 2) for _ in range(8)) +
        ('Contr\u00f4le \u00e0 jeun' if i % 5 == 0 else '', 'Masculin' if i % 2 else 'F\u00e9minin', '')
        for i in range(n)]
t = dbf.Table(path, layout, dbf_type='db3', codepage='cp1252')
t.open(dbf.READ_WRITE)
t0 = time.perf_counter()
for r in rows:
    t.append(r)
t.close()
t1 = time.perf_counter()
t.open(dbf.READ_ONLY)
for r in t:
    for i in range(15):
        v = r[i]
t.close()
t2 = time.perf_counter()
print(t1 - t0, t2 - t1)
)";

// Both times are in seconds, as the script prints them; they mean something only when Ok is true.
struct PythonTimes {
    double Append = 0, Scan = 0;
    bool Ok = false;
};

// Runs the script at most once and keeps its two times for all the rows that need them, since one
// run measures both the append and the scan.
const PythonTimes& Python() {
    static PythonTimes times;
    static bool ran = false;
    if (!ran) {
        // Set before the script starts, so a failed run is remembered as failed and not tried
        // again for each row.
        ran = true;
        ScratchDir dir;
        std::istringstream out(RunPython(kPythonScript, {std::to_string(kRecords), dir.Path("py.dbf")}));
        // Ok needs both numbers to be read; empty output or an error text leaves it false.
        times.Ok = static_cast<bool>(out >> times.Append >> times.Scan);
    }
    return times;
}

void BM_Python(benchmark::State& state, bool scan) {
    const PythonTimes& t = Python();
    if (!t.Ok) {
        state.SkipWithError("python3-dbf did not run");
        return;
    }
    // Reports the time the script took by its own clock, so starting Python and making the rows
    // are not counted. This works only with UseManualTime in the registration.
    for (auto _ : state) state.SetIterationTime(scan ? t.Scan : t.Append);
    state.SetItemsProcessed(state.iterations() * kRecords);
}

// A fixed count; without it the library would choose its own number of passes, each over the full
// register.
constexpr int kIterations = 3;

// UseRealTime reports elapsed time, so time spent waiting on the file system counts and not only
// the processor's share.
BENCHMARK_CAPTURE(BM_AppendOurs, shared, dbf::pmSharedOpen)
    ->Name("append_shared_100k:ours")->Iterations(kIterations)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(BM_AppendFloor, shared, fkShared)
    ->Name("append_shared_100k:floor")->Iterations(kIterations)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_AppendShapelib)
    ->Name("append_shared_100k:shapelib")->Iterations(kIterations)->Unit(benchmark::kMillisecond)->UseRealTime();
// One iteration is enough, because every one would report the same stored time.
BENCHMARK_CAPTURE(BM_Python, append_shared, false)
    ->Name("append_shared_100k:python3-dbf")->Iterations(1)->Unit(benchmark::kMillisecond)->UseManualTime();

BENCHMARK_CAPTURE(BM_AppendOurs, exclusive, dbf::pmExclusiveOpen)
    ->Name("append_exclusive_100k:ours")->Iterations(kIterations)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(BM_AppendFloor, exclusive, fkExclusive)
    ->Name("append_exclusive_100k:floor")->Iterations(kIterations)->Unit(benchmark::kMillisecond)->UseRealTime();
// The same function as in the shared group: shapelib takes no locks, so it has a single way to
// append, shown once beside each of our modes.
BENCHMARK(BM_AppendShapelib)
    ->Name("append_exclusive_100k:shapelib")->Iterations(kIterations)->Unit(benchmark::kMillisecond)->UseRealTime();
// Also shows the same stored time as the shared row, from the one run of the script.
BENCHMARK_CAPTURE(BM_Python, append_exclusive, false)
    ->Name("append_exclusive_100k:python3-dbf")->Iterations(1)->Unit(benchmark::kMillisecond)->UseManualTime();

BENCHMARK(BM_FilterOurs)->Name("filter_100k:ours")->Iterations(kIterations)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_FilterFloor)->Name("filter_100k:floor")->Iterations(kIterations)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(BM_ToolOurs, dump, "dump", "")
    ->Name("dump_100k:ours")->Iterations(kIterations)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_TextFloor)->Name("dump_100k:floor")->Iterations(kIterations)->Unit(benchmark::kMillisecond)->UseRealTime();
// The second argument is only a label for the library, replaced by Name; the command given to the
// tool is the quoted text after it.
BENCHMARK_CAPTURE(BM_ToolOurs, export, "export", "")
    ->Name("export_100k:ours")->Iterations(kIterations)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(BM_ExportFloor, csv, false)
    ->Name("export_100k:floor")->Iterations(kIterations)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(BM_ToolOurs, export_excel, "export", "--excel")
    ->Name("export_excel_100k:ours")->Iterations(kIterations)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(BM_ExportFloor, excel, true)
    ->Name("export_excel_100k:floor")->Iterations(kIterations)->Unit(benchmark::kMillisecond)->UseRealTime();

BENCHMARK(BM_ScanOurs)->Name("scan_100k:ours")->Iterations(kIterations)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ScanFloor)->Name("scan_100k:floor")->Iterations(kIterations)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ScanShapelib)
    ->Name("scan_100k:shapelib")->Iterations(kIterations)->Unit(benchmark::kMillisecond)->UseRealTime();
// Passing true picks the scan time out of the pair the append rows also use.
BENCHMARK_CAPTURE(BM_Python, scan, true)
    ->Name("scan_100k:python3-dbf")->Iterations(1)->Unit(benchmark::kMillisecond)->UseManualTime();

}  // namespace

BENCHMARK_MAIN();
