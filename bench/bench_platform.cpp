// The platform layer's hot paths against their floors: collation of index
// keys, case mapping, code-page translation, record reads, the shared
// record count and page locks.
#ifndef _GNU_SOURCE
#define _GNU_SOURCE
#endif
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unicode/ucol.h>
#include <unistd.h>

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "engine/table/dbf_common.h"
#include "engine/table/dbf_pgfile.h"
#include "platform/codepage.h"
#include "tests/test_dir.h"

namespace {

// Two 100-byte names that differ near their end, as NOMINDEX keys do.
std::string Name(char last) {
    std::string s = "DUPONT-MARTIN";
    // The text is 13 characters, padded with spaces to 99, so only byte 100 differs between two
    // names and a comparison has to get past 99 equal bytes first.
    s.resize(99, ' ');
    s += last;
    return s;
}

void BM_CollateOurs(benchmark::State& state) {
    // Built once outside the loop, so the timing covers Compare alone and not the setup of the
    // collation.
    platform::TCollation c(0x040C, 1252);
    std::string a = Name('a'), b = Name('b');
    for (auto _ : state) benchmark::DoNotOptimize(c.Compare(a.data(), a.size(), b.data(), b.size()));
}
BENCHMARK(BM_CollateOurs)->Name("collate_key100:ours");

// ICU alone on texts already in UTF-16: the cost we cannot avoid.
void BM_CollateIcu(benchmark::State& state) {
    UErrorCode status = U_ZERO_ERROR;
    UCollator* c = ucol_open("fr_FR", &status);
    std::u16string a, b;
    // Converted before timing starts. Code page 1252 gives one UTF-16 unit per byte, so the 100
    // bytes become the 100 units passed to ucol_strcoll.
    platform::ToUtf16(1252, Name('a'), a);
    platform::ToUtf16(1252, Name('b'), b);
    for (auto _ : state)
        benchmark::DoNotOptimize(ucol_strcoll(c, reinterpret_cast<const UChar*>(a.data()), 100,
                                              reinterpret_cast<const UChar*>(b.data()), 100));
    ucol_close(c);
}
BENCHMARK(BM_CollateIcu)->Name("collate_key100:icu_utf16");

void BM_UpperOurs(benchmark::State& state) {
    // Set before the loop because CharUpperBuff is given only the text and its length, no code
    // page.
    platform::SetSystemCodePages(1252, 850);
    std::string s = Name('z');
    for (auto _ : state) {
        // Works in place: after the first pass the final z is a capital, so later passes run over
        // text already in upper case. The floor below behaves the same way, which keeps the two
        // rows comparable.
        platform::CharUpperBuff(s.data(), s.size());
        benchmark::DoNotOptimize(s.data());
    }
}
BENCHMARK(BM_UpperOurs)->Name("upper_100:ours");

void BM_UpperFloor(benchmark::State& state) {
    std::string s = Name('z');
    for (auto _ : state) {
        // The cast to unsigned char is required: toupper is undefined for negative values other
        // than EOF, which bytes above 0x7F would give where char is signed.
        for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        benchmark::DoNotOptimize(s.data());
    }
}
BENCHMARK(BM_UpperFloor)->Name("upper_100:floor");

void BM_TranslateOurs(benchmark::State& state) {
    platform::SetSystemCodePages(1252, 850);
    // Byte 0x82 is é in code page 850 but 0xE9 in 1252, so the last byte really changes. The
    // result goes to a separate buffer, leaving the source the same for each pass.
    std::string src = Name('\x82'), dst(100, ' ');
    for (auto _ : state) {
        dbf::TranslateText(850, 1252, src.data(), 100, dst.data());
        benchmark::DoNotOptimize(dst.data());
    }
}
BENCHMARK(BM_TranslateOurs)->Name("translate_100:ours");

void BM_TranslateFloor(benchmark::State& state) {
    std::string src = Name('\x82'), dst(100, ' ');
    for (auto _ : state) {
        std::memcpy(dst.data(), src.data(), 100);
        benchmark::DoNotOptimize(dst.data());
    }
}
BENCHMARK(BM_TranslateFloor)->Name("translate_100:floor");

// A table of 1000 records of 606 bytes (the register's shape).
struct TableFile {
    // Writes 32 + 606 * 1000 = 606,032 bytes. The process id keeps concurrent runs apart, but two
    // of these alive in one process would share the same path.
    TableFile() {
        path = testing_dir::Root() + "/lipidia-bench-" + std::to_string(getpid());
        std::string bytes(32 + 606 * 1000, 'x');
        FILE* f = std::fopen(path.c_str(), "wb");
        std::fwrite(bytes.data(), 1, bytes.size(), f);
        std::fclose(f);
    }
    ~TableFile() { std::remove(path.c_str()); }
    std::string path;
};

void BM_ReadRecordOurs(benchmark::State& state) {
    // Declared before the paged file, so it is destroyed after it and the file is removed last.
    TableFile t;
    dbf::TPagedFile f;
    f.SetFileName(t.path);
    f.SetMode(dbf::pmSharedOpen);
    f.OpenStorage();
    // The file holds only filler bytes, with no real header to read the layout from, so both sizes
    // are given by hand.
    f.SetHeaderSize(32);
    f.SetRecordSize(606);
    std::vector<char> buf(606);
    int32_t n = 0;
    for (auto _ : state) {
        // Record numbers start at 1: n = 999 reads record 1000 and n = 1000 wraps back to record
        // 1.
        benchmark::DoNotOptimize(f.ReadRecord(n % 1000 + 1, buf.data()));
        ++n;
    }
}
BENCHMARK(BM_ReadRecordOurs)->Name("read_record:ours");

// The floor on a local file system: the record copied out of a shared
// mapping of the file (what the engine's read does there); the pread row
// is the floor of the path network and FUSE file systems take.
void BM_ReadRecordFloor(benchmark::State& state, bool mapped) {
    TableFile t;
    int fd = ::open(t.path.c_str(), O_RDONLY);
    const size_t size = 32 + 606 * 1000;
    void* map = mapped ? ::mmap(nullptr, size, PROT_READ, MAP_SHARED, fd, 0) : nullptr;
    std::vector<char> buf(606);
    int32_t n = 0;
    for (auto _ : state) {
        // Zero-based here: n = 1 gives 32 + 606 = 638, the start of the second record.
        const int64_t at = 32 + int64_t{606} * (n % 1000);
        if (mapped) {
            std::memcpy(buf.data(), static_cast<const char*>(map) + at, 606);
            // Makes the compiler assume the memory is read, so the copy is not dropped as unused.
            benchmark::ClobberMemory();
        } else {
            benchmark::DoNotOptimize(::pread(fd, buf.data(), 606, at));
        }
        ++n;
    }
    state.SetLabel(mapped ? "606 bytes copied from a shared mapping" : "one pread of 606 bytes");
    // The map is null in the pread variant, which has nothing to unmap.
    if (map) ::munmap(map, size);
    ::close(fd);
}
BENCHMARK_CAPTURE(BM_ReadRecordFloor, mapped, true)->Name("read_record:floor");
BENCHMARK_CAPTURE(BM_ReadRecordFloor, pread, false)->Name("read_record:floor-pread");

void BM_RecordCountOurs(benchmark::State& state) {
    TableFile t;
    dbf::TPagedFile f;
    f.SetFileName(t.path);
    f.SetMode(dbf::pmSharedOpen);
    f.OpenStorage();
    f.SetHeaderSize(32);
    f.SetRecordSize(606);
    for (auto _ : state) benchmark::DoNotOptimize(f.RecordCount());
}
BENCHMARK(BM_RecordCountOurs)->Name("shared_record_count:ours");

void BM_RecordCountFloor(benchmark::State& state) {
    TableFile t;
    int fd = ::open(t.path.c_str(), O_RDONLY);
    struct stat st;
    // Only the system call is timed. Getting the count from the size, (606,032 - 32) / 606 = 1000,
    // is left out.
    for (auto _ : state) benchmark::DoNotOptimize(::fstat(fd, &st));
    ::close(fd);
}
BENCHMARK(BM_RecordCountFloor)->Name("shared_record_count:floor");

void BM_LockOurs(benchmark::State& state) {
    TableFile t;
    dbf::TPagedFile f;
    f.SetFileName(t.path);
    f.SetMode(dbf::pmSharedOpen);
    f.OpenStorage();
    f.SetRecordSize(606);
    for (auto _ : state) {
        benchmark::DoNotOptimize(f.LockPage(5, false));
        // Releasing within the same pass lets the next one take the page afresh.
        f.UnlockPage(5);
    }
}
BENCHMARK(BM_LockOurs)->Name("lock_unlock_page:ours");

void BM_LockFloor(benchmark::State& state) {
    TableFile t;
    // Opened for writing because a write lock needs a writable descriptor.
    int fd = ::open(t.path.c_str(), O_RDWR);
    struct flock fl;
    // Zeroing also clears l_pid, which must be 0 for the F_OFD_ commands or they fail with EINVAL.
    std::memset(&fl, 0, sizeof fl);
    fl.l_whence = SEEK_SET;
    // This byte lies far beyond the end of the file; locks may cover such places, and no record
    // data is involved.
    fl.l_start = 0xEFFFFFFELL - 5;
    fl.l_len = 1;
    for (auto _ : state) {
        fl.l_type = F_WRLCK;
        benchmark::DoNotOptimize(fcntl(fd, F_OFD_SETLK, &fl));
        fl.l_type = F_UNLCK;
        fcntl(fd, F_OFD_SETLK, &fl);
    }
    ::close(fd);
}
BENCHMARK(BM_LockFloor)->Name("lock_unlock_page:floor");

}  // namespace
BENCHMARK_MAIN();
