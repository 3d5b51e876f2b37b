// The dataset on the program's register of 100,000 records: opening it with
// its index, and the name search of the search box (Locate by prefix
// through NOMINDEX) against a bare SeekKey on the same tag.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/file.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "app/register_file.h"
#include "bench/common_register.h"
#include "engine/dataset/dbf.h"
#include "engine/index/dbf_idxcur.h"
#include "engine/index/dbf_idxfile.h"
#include "engine/table/dbf_common.h"
#include "engine/table/dbf_dbffile.h"
#include "tests/test_dir.h"
#include "engine/table/dbf_pgfile.h"

namespace {

constexpr int kRecords = 100000;
constexpr int kSearches = 10000;

std::string g_madeDir;  // removed at exit

struct TRegister {
    std::string dir;
    std::vector<std::string> prefixes;
};

std::string RandomName(std::mt19937& rng) {
    static const char* const syllables[] = {"DU", "PON", "MAR", "TIN", "BER", "NARD", "LE", "ROUX", "FAU",
                                            "RE", "MO", "REAU", "GI", "RARD", "BO", "NET", "LA", "CROIX"};
    std::uniform_int_distribution<int> count(2, 4), pick(0, 17);
    std::string s;
    for (int n = count(rng); n > 0; --n) s += syllables[pick(rng)];
    return s;
}

// Builds lipidia.dbf with kRecords records of the program's shape and its
// production index (NOMINDEX, made by a first open of the dataset).
const TRegister& Register() {
    static TRegister reg = [] {
        TRegister r;
        r.dir = testing_dir::MakeFolder("lipidia_bench_dataset");
        if (r.dir.empty()) std::abort();
        r.dir += "/";
        g_madeDir = r.dir;
        std::mt19937 rng(20261220);
        dbf::TDbfFile f;
        lipidia::CreateRegisterTable(f, r.dir + "lipidia.dbf", 0x58);
        std::vector<uint8_t> rec(static_cast<size_t>(f.RecordSize()));
        std::uniform_real_distribution<double> lab(0.1, 4.0);
        for (int i = 0; i < kRecords; ++i) {
            f.BlankRecord(rec.data());
            std::string name = RandomName(rng);
            f.SetFieldValue(f.FieldIndex("NOM"), dbf::ftString, rec.data(), name.c_str());
            f.SetFieldValue(f.FieldIndex("PRENOM"), dbf::ftString, rec.data(), "Jean");
            for (const char* n : {"CT", "HDL", "TG", "APOA1", "APOB"}) {
                double v = lab(rng);
                f.SetFieldValue(f.FieldIndex(n), dbf::ftFloat, rec.data(), &v);
            }
            f.InsertRecord(rec.data());
            if (i % (kRecords / kSearches) == 0) r.prefixes.push_back(name.substr(0, 2 + i % 4));
        }
        f.CloseTable();
        dbf::TDbf d;
        d.SetFilePath(r.dir);
        d.SetTableName("lipidia.dbf");
        d.IndexDefs().Add("NOMINDEX", "NOM", {dbf::ixExpression});
        d.Open();
        return r;
    }();
    return reg;
}

void SetupDataset(dbf::TDbf& d) {
    d.SetFilePath(Register().dir);
    d.SetTableName("lipidia.dbf");
    d.IndexDefs().Add("NOMINDEX", "NOM", {dbf::ixExpression});
}

void BM_OpenRegister(benchmark::State& state) {
    Register();
    for (auto _ : state) {
        dbf::TDbf d;
        SetupDataset(d);
        d.Open();
        benchmark::DoNotOptimize(d.RecordCount());
    }
}
BENCHMARK(BM_OpenRegister)->Name("open_register_100k:ours")->Unit(benchmark::kMillisecond);

// The floor of an open: the calls no open of the register and its index can
// leave out, made directly: open the table, its share lock (flock, as every
// shared open of ours takes), its size, its header with the field
// descriptors; open the memo file, its share lock, its header block; open
// the index, its share lock, its header, the tag header and the root page;
// close all.
void BM_OpenFloor(benchmark::State& state) {
    const TRegister& r = Register();
    const std::string dbf = r.dir + "lipidia.dbf", dbt = r.dir + "lipidia.dbt", mdx = r.dir + "lipidia.mdx";
    std::vector<uint8_t> buf(4096);
    for (auto _ : state) {
        const int t = ::open(dbf.c_str(), O_RDWR);
        ::flock(t, LOCK_SH | LOCK_NB);
        benchmark::DoNotOptimize(::lseek(t, 0, SEEK_END));
        if (::pread(t, buf.data(), 32, 0) != 32) state.SkipWithError("read failed");
        const size_t headerSize = size_t(buf[8] | (buf[9] << 8));
        if (::pread(t, buf.data(), std::min(headerSize, buf.size()), 0) < 0) state.SkipWithError("read failed");
        const int m = ::open(dbt.c_str(), O_RDWR);
        ::flock(m, LOCK_SH | LOCK_NB);
        if (::pread(m, buf.data(), 512, 0) < 0) state.SkipWithError("read failed");
        const int x = ::open(mdx.c_str(), O_RDWR);
        ::flock(x, LOCK_SH | LOCK_NB);
        if (::pread(x, buf.data(), 2048, 0) != 2048) state.SkipWithError("read failed");
        const uint32_t tagHeader = uint32_t(buf[544]) | uint32_t(buf[545]) << 8 | uint32_t(buf[546]) << 16;
        if (::pread(x, buf.data(), 1024, off_t(tagHeader) * 512) != 1024) state.SkipWithError("read failed");
        const uint32_t root = uint32_t(buf[0]) | uint32_t(buf[1]) << 8 | uint32_t(buf[2]) << 16;
        if (::pread(x, buf.data(), 1024, off_t(root) * 512) != 1024) state.SkipWithError("read failed");
        ::close(x);
        ::close(m);
        ::close(t);
    }
    state.SetLabel("the 3 opens with their share locks (flock), the size, header, memo header, tag header and root "
                   "reads made directly; no collation");
}
BENCHMARK(BM_OpenFloor)->Name("open_register_100k:floor")->Unit(benchmark::kMillisecond);

void BM_LocateByPrefix(benchmark::State& state) {
    const TRegister& r = Register();
    dbf::TDbf d;
    SetupDataset(d);
    d.Open();
    std::vector<platform::TVariant> keys(r.prefixes.begin(), r.prefixes.end());
    const dbf::TLocateOptions opts{dbf::loCaseInsensitive, dbf::loPartialKey};
    int64_t found = 0;
    for (auto _ : state) {
        for (const auto& k : keys) found += d.Locate("NOM", k, opts);
    }
    if (found == 0) state.SkipWithError("no search succeeded");
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(keys.size()));
}
BENCHMARK(BM_LocateByPrefix)->Name("locate_prefix_10k:ours")->Unit(benchmark::kMillisecond);

// The floor: the index search alone on the same tag of the same open table.
void BM_SeekKey(benchmark::State& state) {
    const TRegister& r = Register();
    dbf::TDbf d;
    SetupDataset(d);
    d.Open();
    dbf::TIndexFile* index = dbf::FindIndexFile(*d.DbfFile(), "NOMINDEX");
    if (!index) {
        state.SkipWithError("NOMINDEX is not open");
        return;
    }
    index->SelectTagByName("NOMINDEX");
    dbf::TIndexCursor cursor(index);
    std::vector<platform::TVariant> keys(r.prefixes.begin(), r.prefixes.end());
    uint8_t key[dbf::kKeyBufferSize + 8];
    int64_t found = 0;
    for (auto _ : state) {
        for (const auto& k : keys) {
            cursor.VariantToKey(k, key);
            found += index->SeekKey(key, dbf::smFromKey);
        }
    }
    if (found == 0) state.SkipWithError("no search succeeded");
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(keys.size()));
}
BENCHMARK(BM_SeekKey)->Name("locate_prefix_10k:seekkey")->Unit(benchmark::kMillisecond);

// The program's save of a new examination: Append, the name set, Post, on a
// copy of the register opened shared with NOMINDEX, 1,000 times.
void BM_PostAppend(benchmark::State& state) {
    const TRegister& r = Register();
    constexpr int kPosts = 1000;
    for (auto _ : state) {
        state.PauseTiming();
        bench::ScratchDir dir;
        for (const char* f : {"lipidia.dbf", "lipidia.dbt", "lipidia.mdx"})
            std::filesystem::copy_file(r.dir + f, dir.Path(f));
        dbf::TDbf d;
        d.SetFilePath(dir.Path(""));
        d.SetTableName("lipidia.dbf");
        d.IndexDefs().Add("NOMINDEX", "NOM", {dbf::ixExpression});
        d.Open();
        state.ResumeTiming();
        for (int i = 0; i < kPosts; ++i) {
            d.Append();
            d.FieldByName("NOM").SetAsString("NOUVEAU " + std::to_string(i));
            d.Post();
        }
        state.PauseTiming();
        d.Close();
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * kPosts);
}
BENCHMARK(BM_PostAppend)->Name("post_append_nomindex_1k:ours")->Unit(benchmark::kMillisecond)->Iterations(3);

// Its floor: the calls a shared append with one index entry cannot do
// without, made directly on copies of the same files: the 7 of the table
// append (size by lseek, page 0 and the record's lock released in one
// call), the index's tree lock, the leaf's lock, its write and the two
// unlocks, and the fdatasyncs of the two files the save wrote (the memo
// file is not written, so not forced): index then table, or, together, the
// index's from a helper thread kept waiting (woken through a futex) while
// this one forces the table.
void BM_PostAppendFloor(benchmark::State& state, bool together) {
    const TRegister& r = Register();
    constexpr int kPosts = 1000;
    auto lock = [](int fd, int64_t at, int64_t len, short type) {
        struct flock fl = {};
        fl.l_type = type;
        fl.l_whence = SEEK_SET;
        fl.l_start = at;
        fl.l_len = len;
        return fcntl(fd, F_OFD_SETLK, &fl);
    };
    for (auto _ : state) {
        state.PauseTiming();
        bench::ScratchDir dir;
        for (const char* f : {"lipidia.dbf", "lipidia.dbt", "lipidia.mdx"})
            std::filesystem::copy_file(r.dir + f, dir.Path(f));
        const int t = ::open(dir.Path("lipidia.dbf").c_str(), O_RDWR);
        const int m = ::open(dir.Path("lipidia.dbt").c_str(), O_RDWR);
        const int x = ::open(dir.Path("lipidia.mdx").c_str(), O_RDWR);
        struct stat st;
        ::fstat(t, &st);
        std::vector<uint8_t> header(32), record(624 + 1, ' '), page(1024, 0);
        if (::pread(t, header.data(), 32, 0) != 32) state.SkipWithError("read failed");
        const int64_t headerSize = header[8] | (header[9] << 8);
        const int64_t recordSize = header[10] | (header[11] << 8);
        record.resize(size_t(recordSize) + 1, ' ');
        record.back() = 0x1A;
        uint32_t count = dbf::GetLE32(header.data() + 4);
        // Round k asks the helper for its k-th force (go = k) and waits for
        // done = k; go = -1 ends it.
        std::atomic<int> go{0}, done{0};
        std::thread helper;
        if (together)
            helper = std::thread([&] {
                for (int k = 1;; ++k) {
                    go.wait(k - 1);
                    if (go.load() < 0) return;
                    ::fdatasync(x);
                    done.store(k);
                    done.notify_one();
                }
            });
        state.ResumeTiming();
        for (int i = 0; i < kPosts; ++i) {
            const int32_t n = int32_t(count) + 1;
            lock(x, dbf::kIndexWriteLockOffset, 1, F_WRLCK);
            lock(t, dbf::kVirtualLockBase - n, 1, F_WRLCK);
            benchmark::DoNotOptimize(::lseek(t, 0, SEEK_END));
            lock(x, 6144, 1024, F_WRLCK);
            if (::pwrite(x, page.data(), 1024, 6144) != 1024) state.SkipWithError("write failed");
            lock(x, 6144, 1024, F_UNLCK);
            lock(x, dbf::kIndexWriteLockOffset, 1, F_UNLCK);
            lock(t, dbf::kVirtualLockBase, 1, F_WRLCK);
            ++count;
            dbf::PutLE32(header.data() + 4, count);
            if (::pwrite(t, header.data() + 1, 7, 1) != 7) state.SkipWithError("write failed");
            struct flock probe = {};
            probe.l_type = F_WRLCK;
            probe.l_whence = SEEK_SET;
            probe.l_start = dbf::kVirtualLockBase - (n + 1);
            probe.l_len = 1;
            fcntl(t, F_OFD_GETLK, &probe);
            if (::pwrite(t, record.data(), record.size(), headerSize + int64_t(n - 1) * recordSize) < 0)
                state.SkipWithError("write failed");
            lock(t, dbf::kVirtualLockBase - n, n + 1, F_UNLCK);
            if (together) {
                go.store(i + 1);
                go.notify_one();
                ::fdatasync(t);
                for (int d = done.load(); d != i + 1; d = done.load()) done.wait(d);
            } else {
                ::fdatasync(x);
                ::fdatasync(t);
            }
        }
        state.PauseTiming();
        if (together) {
            go.store(-1);
            go.notify_one();
            helper.join();
        }
        ::close(x);
        ::close(m);
        ::close(t);
        state.ResumeTiming();
    }
    state.SetLabel(together ? "12 calls of an indexed shared append and the fdatasyncs of the 2 files written, "
                              "made directly, the 2 forces at once from two threads"
                            : "12 calls of an indexed shared append and the fdatasyncs of the 2 files written, "
                              "made directly, one after the other");
    state.SetItemsProcessed(state.iterations() * kPosts);
}
BENCHMARK_CAPTURE(BM_PostAppendFloor, serial, false)
    ->Name("post_append_nomindex_1k:floor")
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);
BENCHMARK_CAPTURE(BM_PostAppendFloor, together, true)
    ->Name("post_append_nomindex_1k:floor-together")
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    std::error_code ec;
    if (!g_madeDir.empty()) std::filesystem::remove_all(g_madeDir, ec);
    return 0;
}
