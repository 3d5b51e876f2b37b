// Index benchmarks: regenerating NOMINDEX from 100,000 and 1,000,000
// records, 10,000 exact and partial searches, and appends with the index
// kept in step, shared and exclusive.
//
// Comparisons from the same run:
//   regen_*:floor          from the records: read 256 KB at a time, keys
//                          copied out, std::sort with the tag's own
//                          comparison, leaf pages written 256 KB at a time
//   regen_*:floor-memcmp   the same sorted by the key bytes (memcmp): not the
//                          tag's collation order, a lower bound only
//   seek_*:gdal            GDAL's attribute index (CREATE INDEX, then
//                          NOM = '...' and NOM LIKE 'DU%' filters, through
//                          its Python binding, in process)
//   seek_*:python3-dbf     python3-dbf's in-memory index (search, partial)
// The ours-exclusive rows open the table exclusively; the ours-binary rows
// search a dBase III copy whose tag compares key bytes. Every seek row gives
// the time of 10,000 searches; the GDAL LIKE row and the python3-dbf partial
// row are measured on fewer searches and scaled, since each of those scans
// the table.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "bench/common_register.h"
#include "engine/index/dbf_idxcur.h"
#include "engine/index/dbf_idxfile.h"
#include "engine/table/dbf_dbffile.h"

namespace {

using dbf::TDbfFile;
using dbf::TIndexFile;

constexpr int kSearches = 10000;

const char* const kStems[] = {"DUPONT", "DURAND", "DUBOIS", "MARTIN", "BERNARD", "THOMAS", "PETIT", "ROBERT",
                              "RICHARD", "MOREAU", "LAURENT", "SIMON", "MICHEL", "LEFEVRE", "LEROY", "ROUX",
                              "DAVID", "BERTRAND", "MOREL", "FOURNIER", "GIRARD", "BONNET", "DUPUIS", "LAMBERT",
                              "FONTAINE", "ROUSSEAU", "VINCENT", "MULLER", "LEFEBVRE", "FAURE", "ANDRE", "MERCIER",
                              "BLANC", "GUERIN", "BOYER", "GARNIER", "CHEVALIER", "FRANCOIS", "LEGRAND", "GAUTHIER"};

// A patient's name: a common stem and a four-letter mark, so that most names
// are distinct and prefixes such as DU are shared by many.
std::string NameAt(std::mt19937& rng) {
    std::string s = kStems[rng() % (sizeof kStems / sizeof kStems[0])];
    s += ' ';
    for (int i = 0; i < 4; ++i) s.push_back(char('A' + rng() % 26));
    return s;
}

// A table of n records (NOM C 100, PRENOM C 50, VAL N 10.2; no memo, so
// that every peer opens it), made once per size and run.
struct TestTable {
    bench::ScratchDir dir;
    std::string path;
    std::vector<std::string> names;  // NOM of record i + 1
};

// A dBase III table has no language driver: its tags compare key bytes.
void MakeTable(TestTable& t, int32_t n, dbf::TDbfFormat format) {
    t.path = t.dir.Path("reg.dbf");
    TDbfFile f;
    f.SetFileName(t.path);
    f.SetMode(dbf::pmExclusiveCreate);
    f.SetTableFormat(format);
    f.SetIndexSupport(dbf::DefaultIndexSupport());
    f.OpenTable();
    dbf::TDbfFieldDefs defs;
    defs.SetTableFormat(format);
    const struct {
        const char* name;
        char letter;
        int size, dec;
    } fields[] = {{"NOM", 'C', 100, 0}, {"PRENOM", 'C', 50, 0}, {"VAL", 'N', 10, 2}};
    for (const auto& fs : fields) {
        dbf::TDbfFieldDef& d = defs.AddFieldDef();
        d.SetFieldName(fs.name);
        d.SetNativeFieldType(fs.letter);
        d.SetSize(fs.size);
        d.SetPrecision(fs.dec);
    }
    f.CreateTable(defs, 512);
    std::mt19937 rng(1234);
    std::vector<uint8_t> rec(size_t(f.RecordSize()));
    for (int32_t i = 0; i < n; ++i) {
        f.BlankRecord(rec.data());
        const std::string name = NameAt(rng);
        const double v = double(rng() % 1000) / 100.0;
        f.SetFieldValue(0, dbf::ftString, rec.data(), name.c_str());
        f.SetFieldValue(1, dbf::ftString, rec.data(), "JEAN");
        f.SetFieldValue(2, dbf::ftFloat, rec.data(), &v);
        f.InsertRecord(rec.data());
        t.names.push_back(name);
    }
    f.CloseTable();
}

TestTable& Table(int32_t n, dbf::TDbfFormat format = dbf::dfDbase4) {
    static std::map<std::pair<int32_t, int>, std::unique_ptr<TestTable>> tables;
    auto& t = tables[{n, int(format)}];
    if (!t) {
        t = std::make_unique<TestTable>();
        MakeTable(*t, n, format);
    }
    return *t;
}

std::unique_ptr<TDbfFile> Open(const std::string& path, dbf::TPagedFileMode mode) {
    auto f = std::make_unique<TDbfFile>();
    f->SetFileName(path);
    f->SetMode(mode);
    f->SetIndexSupport(dbf::DefaultIndexSupport());
    f->OpenTable();
    return f;
}

// The table with NOMINDEX built, for the searches.
TestTable& IndexedTable(dbf::TDbfFormat format = dbf::dfDbase4) {
    static std::map<int, bool> built;
    TestTable& t = Table(bench::kRecords, format);
    if (!built[int(format)]) {
        auto f = Open(t.path, dbf::pmExclusiveOpen);
        dbf::OpenIndex(*f, "NOMINDEX", "NOM", {dbf::ixExpression}, true);
        f->CloseTable();
        built[int(format)] = true;
    }
    return t;
}

// ---- regeneration -----------------------------------------------------------

void BM_Regenerate(benchmark::State& state) {
    TestTable& t = Table(int32_t(state.range(0)));
    auto f = Open(t.path, dbf::pmExclusiveOpen);
    dbf::OpenIndex(*f, "NOMINDEX", "NOM", {dbf::ixExpression}, true);
    TIndexFile* index = dbf::FindIndexFile(*f, "NOMINDEX");
    for (auto _ : state) dbf::RegenerateIndex(*f, *index, "NOMINDEX");
    state.SetItemsProcessed(state.iterations() * state.range(0));
    f->CloseTable();
}

// The floor of a rebuild: what no rebuild can skip, from the records on.
// The table's records are read 256 KB at a time, each key (the 100 bytes of
// NOM) copied out, the keys sorted with std::sort and the tag's own
// comparison (record number breaking ties, as the tag keeps equal keys),
// then packed 9 to a 1024-byte leaf page and written 256 KB at a time
// (leaves only: no inner pages, no header).
// range(1): compare the key bytes (memcmp) instead: a binary-collated
// tag's order, not the table's (its tag is collated in its locale).
void BM_SortFloor(benchmark::State& state) {
    const bool bytes = state.range(1) != 0;
    TestTable& t = Table(int32_t(state.range(0)));
    auto f = Open(t.path, dbf::pmExclusiveOpen);
    dbf::OpenIndex(*f, "NOMINDEX", "NOM", {dbf::ixExpression}, true);
    TIndexFile* index = dbf::FindIndexFile(*f, "NOMINDEX");
    index->SelectTagByName("NOMINDEX");
    const int32_t recordSize = f->RecordSize();
    const int64_t first = f->PageOffset(1);
    const int32_t count = f->RecordCount();
    const int32_t nomOffset = f->FieldDefs()[0].Offset();
    struct Key {
        const uint8_t* bytes;
        int32_t recNo;
    };
    const std::string out = t.dir.Path("floor.pages");
    const int out_fd = open(out.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0644);
    const int in_fd = open(t.path.c_str(), O_RDONLY);
    std::vector<uint8_t> chunk(size_t(256 * 1024 / recordSize) * size_t(recordSize));
    std::vector<uint8_t> arena;
    std::vector<Key> keys;
    std::vector<uint8_t> pages;
    for (auto _ : state) {
        arena.clear();
        arena.reserve(size_t(count) * 100);
        keys.clear();
        keys.reserve(size_t(count));
        for (int32_t n = 1; n <= count;) {
            const int32_t want = std::min<int32_t>(int32_t(chunk.size()) / recordSize, count - n + 1);
            const ssize_t got = pread(in_fd, chunk.data(), size_t(want) * size_t(recordSize),
                                      first + int64_t(n - 1) * recordSize);
            if (got != ssize_t(want) * recordSize) state.SkipWithError("read failed");
            for (int32_t i = 0; i < want; ++i)
                arena.insert(arena.end(), chunk.data() + size_t(i) * size_t(recordSize) + size_t(nomOffset),
                             chunk.data() + size_t(i) * size_t(recordSize) + size_t(nomOffset) + 100);
            n += want;
        }
        for (int32_t i = 0; i < count; ++i) keys.push_back({arena.data() + size_t(i) * 100, i + 1});
        std::sort(keys.begin(), keys.end(), [&](const Key& a, const Key& b) {
            const int c = bytes ? std::memcmp(a.bytes, b.bytes, 100) : index->CompareKeys(a.bytes, b.bytes);
            return c != 0 ? c < 0 : a.recNo < b.recNo;
        });
        int64_t at = 0;
        for (size_t i = 0; i < keys.size(); i += 9) {
            const size_t n = std::min<size_t>(9, keys.size() - i);
            pages.resize(pages.size() + 1024, 0);
            uint8_t* page = pages.data() + pages.size() - 1024;
            dbf::PutLE32(page, uint32_t(n));
            for (size_t j = 0; j < n; ++j) {
                dbf::PutLE32(page + 8 + j * 104, uint32_t(keys[i + j].recNo));
                std::memcpy(page + 12 + j * 104, keys[i + j].bytes, 100);
            }
            if (pages.size() >= 256 * 1024 || i + 9 >= keys.size()) {
                if (pwrite(out_fd, pages.data(), pages.size(), at) != ssize_t(pages.size()))
                    state.SkipWithError("write failed");
                at += int64_t(pages.size());
                pages.clear();
            }
        }
    }
    close(in_fd);
    close(out_fd);
    state.SetLabel(bytes ? "read records, copy keys, std::sort by memcmp (NOT collation order), write leaves"
                         : "read records, copy keys, std::sort with the tag's comparison, write leaves");
    state.SetItemsProcessed(state.iterations() * state.range(0));
    f->CloseTable();
}

BENCHMARK(BM_Regenerate)->Name("regen_100k:ours")->Arg(100000)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_SortFloor)->Name("regen_100k:floor")->Args({100000, 0})->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_SortFloor)
    ->Name("regen_100k:floor-memcmp")
    ->Args({100000, 1})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);
BENCHMARK(BM_Regenerate)->Name("regen_1m:ours")->Arg(1000000)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_SortFloor)->Name("regen_1m:floor")->Args({1000000, 0})->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_SortFloor)
    ->Name("regen_1m:floor-memcmp")
    ->Args({1000000, 1})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);

// ---- searches ---------------------------------------------------------------

// The same random search keys for every role: existing names (exact) and
// two- or three-letter prefixes of existing names (partial).
const std::vector<std::string>& SearchKeys(bool partial) {
    static std::vector<std::string> exact, prefix;
    if (exact.empty()) {
        const TestTable& t = Table(bench::kRecords);
        std::mt19937 rng(99);
        for (int i = 0; i < kSearches; ++i) {
            const std::string& n = t.names[rng() % t.names.size()];
            exact.push_back(n);
            prefix.push_back(n.substr(0, 2 + rng() % 2));
        }
    }
    return partial ? prefix : exact;
}

// range(0): partial; range(1): the table opened exclusively (no page is
// read again; the program itself opens its table shared); range(2): a
// dBase III copy of the table, whose tag compares key bytes.
void BM_SeekOurs(benchmark::State& state) {
    const bool partial = state.range(0) != 0;
    TestTable& t = IndexedTable(state.range(2) ? dbf::dfDbase3 : dbf::dfDbase4);
    auto f = Open(t.path, state.range(1) ? dbf::pmExclusiveOpen : dbf::pmSharedOpen);
    TIndexFile* index = dbf::FindIndexFile(*f, "NOMINDEX");
    index->SelectTagByName("NOMINDEX");
    dbf::TIndexCursor cursor(index);
    const std::vector<std::string>& keys = SearchKeys(partial);
    std::vector<std::vector<uint8_t>> prepared;
    for (const std::string& k : keys) {
        std::vector<uint8_t> key(dbf::kKeyBufferSize, 0);
        cursor.VariantToKey(platform::TVariant(k), key.data());
        prepared.push_back(key);
    }
    int64_t hits = 0;
    for (auto _ : state) {
        for (size_t i = 0; i < prepared.size(); ++i) {
            if (!index->SeekKey(prepared[i].data(), partial ? dbf::smFromKey : dbf::smExact)) continue;
            // A partial search hits when the entry begins with the prefix.
            if (!partial || std::memcmp(index->CurrentLeaf()->KeyData(), keys[i].data(), keys[i].size()) == 0)
                ++hits;
        }
    }
    if (hits != int64_t(state.iterations()) * kSearches) state.SkipWithError("a search missed");
    state.SetItemsProcessed(state.iterations() * kSearches);
    f->CloseTable();
}

const char kPeerScript[] = R"PY(
import sys, time
role, table, keyfile, kind, count = sys.argv[1:6]
count = int(count)
keys = [l.rstrip('\n') for l in open(keyfile, encoding='latin-1')][:count]
hits = 0
if role == 'gdal':
    from osgeo import ogr, gdal
    gdal.UseExceptions()
    ds = ogr.Open(table, 0)
    lyr = ds.GetLayer(0)
    t0 = time.perf_counter()
    for k in keys:
        k = k.replace("'", "''")
        lyr.SetAttributeFilter(("NOM = '%s'" if kind == 'exact' else "NOM LIKE '%s%%'") % k)
        if lyr.GetNextFeature() is not None:
            hits += 1
    t1 = time.perf_counter()
else:
    import dbf
    t = dbf.Table(table)
    t.open(dbf.READ_ONLY)
    width = t.field_info('nom').length
    idx = t.create_index(lambda rec: rec.nom)
    t0 = time.perf_counter()
    for k in keys:
        r = idx.search(match=(k.ljust(width),)) if kind == 'exact' else idx.search(match=(k,), partial=True)
        if len(r):
            hits += 1
    t1 = time.perf_counter()
print("%.9f %d" % (t1 - t0, hits))
)PY";

// Runs a peer over the first `count` search keys; answers the seconds the
// searches took, scaled to kSearches.
double PeerSeconds(benchmark::State& state, const std::string& role, bool partial, int count) {
    static bool gdalIndexed = false;
    TestTable& t = IndexedTable();
    if (role == "gdal" && !gdalIndexed) {
        const std::string cmd = "ogrinfo -q '" + t.path + "' -sql 'CREATE INDEX ON reg USING NOM' >/dev/null 2>&1";
        if (std::system(cmd.c_str()) != 0) {
            state.SkipWithError("ogrinfo CREATE INDEX failed");
            return 0;
        }
        gdalIndexed = true;
    }
    const std::string keyFile = t.dir.Path(partial ? "keys_partial.txt" : "keys_exact.txt");
    {
        std::ofstream out(keyFile);
        for (const std::string& k : SearchKeys(partial)) out << k << '\n';
    }
    const std::string result = bench::RunPython(
        kPeerScript, {role, t.path, keyFile, partial ? "partial" : "exact", std::to_string(count)});
    double seconds = 0;
    long hits = 0;
    if (std::sscanf(result.c_str(), "%lf %ld", &seconds, &hits) != 2) {
        state.SkipWithError(("peer failed: " + role).c_str());
        return 0;
    }
    if (hits != count) state.SkipWithError(("peer missed searches: " + role).c_str());
    return seconds * double(kSearches) / double(count);
}

void BM_SeekPeer(benchmark::State& state, const char* role, bool partial, int count) {
    for (auto _ : state) state.SetIterationTime(PeerSeconds(state, role, partial, count));
    state.SetItemsProcessed(state.iterations() * kSearches);
}

BENCHMARK(BM_SeekOurs)->Name("seek_exact_10k:ours")->Args({0, 0, 0})->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SeekOurs)->Name("seek_exact_10k:ours-exclusive")->Args({0, 1, 0})->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SeekOurs)->Name("seek_exact_10k:ours-binary")->Args({0, 0, 1})->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_SeekPeer, gdal_exact, "gdal", false, kSearches)
    ->Name("seek_exact_10k:gdal")->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_SeekPeer, dbf_exact, "python3-dbf", false, kSearches)
    ->Name("seek_exact_10k:python3-dbf")->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SeekOurs)->Name("seek_partial_10k:ours")->Args({1, 0, 0})->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SeekOurs)->Name("seek_partial_10k:ours-exclusive")->Args({1, 1, 0})->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SeekOurs)->Name("seek_partial_10k:ours-binary")->Args({1, 0, 1})->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_SeekPeer, gdal_partial, "gdal", true, 200)
    ->Name("seek_partial_10k:gdal")->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_SeekPeer, dbf_partial, "python3-dbf", true, 100)
    ->Name("seek_partial_10k:python3-dbf")->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);

// ---- appends with the index kept in step --------------------------------------

void BM_Append(benchmark::State& state) {
    const bool shared = state.range(0) != 0;
    constexpr int32_t kAppends = 100000;
    std::mt19937 rng(5);
    std::vector<std::string> names;
    for (int32_t i = 0; i < kAppends; ++i) names.push_back(NameAt(rng));
    for (auto _ : state) {
        state.PauseTiming();
        auto dir = std::make_unique<bench::ScratchDir>();
        const std::string path = dir->Path("app.dbf");
        {
            TDbfFile f;
            f.SetFileName(path);
            f.SetMode(dbf::pmExclusiveCreate);
            f.SetTableFormat(dbf::dfDbase4);
            f.SetIndexSupport(dbf::DefaultIndexSupport());
            f.OpenTable();
            dbf::TDbfFieldDefs defs;
            defs.SetTableFormat(dbf::dfDbase4);
            dbf::TDbfFieldDef& d = defs.AddFieldDef();
            d.SetFieldName("NOM");
            d.SetNativeFieldType('C');
            d.SetSize(100);
            dbf::TDbfFieldDef& v = defs.AddFieldDef();
            v.SetFieldName("VAL");
            v.SetNativeFieldType('N');
            v.SetSize(10);
            v.SetPrecision(2);
            f.CreateTable(defs, 512);
            f.CloseTable();
            auto g = Open(path, dbf::pmExclusiveOpen);
            dbf::OpenIndex(*g, "NOMINDEX", "NOM", {dbf::ixExpression}, true);
            g->CloseTable();
        }
        auto f = Open(path, shared ? dbf::pmSharedOpen : dbf::pmExclusiveOpen);
        std::vector<uint8_t> rec(size_t(f->RecordSize()));
        state.ResumeTiming();
        for (const std::string& n : names) {
            f->BlankRecord(rec.data());
            f->SetFieldValue(0, dbf::ftString, rec.data(), n.c_str());
            f->InsertRecord(rec.data());
        }
        f->CloseTable();
        state.PauseTiming();
        dir.reset();
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * kAppends);
}

BENCHMARK(BM_Append)->Name("append_indexed_100k_exclusive:ours")->Arg(0)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_Append)->Name("append_indexed_100k_shared:ours")->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace

BENCHMARK_MAIN();
