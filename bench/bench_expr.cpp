// Record expressions over 1,000,000 records held in memory, with the
// dataset filter's settings (translated strings, wildcard "=", case-
// sensitive), against a hand-written loop that decodes the same fields and
// compares them directly.
//
//   expr_numeric_1m   CT > 2 AND TG <= 3.5
//   expr_wildcard_1m  NOM = 'DUP*'
//
// Evaluated straight on the array the records are memory-latency bound; the
// "_buffered" workloads first copy each record into one record buffer, as
// the table file and the dataset hand records to the parser (both roles
// copy the same way).
//
// The records have the register's name and lab-value columns (NOM C100,
// PRENOM C150, CT, HDL, TG N6.2) in code page 1252, the ANSI page.
#include <benchmark/benchmark.h>

#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "engine/expr/dbf_parser.h"
#include "engine/index/dbf_idxfile.h"
#include "engine/table/dbf_dbffile.h"
#include "platform/codepage.h"

namespace {

constexpr int32_t kCount = 1000000;

struct TData {
    std::unique_ptr<dbf::TDbfFile> table;
    std::vector<uint8_t> records;  // kCount records, back to back
    int32_t size = 0;
    int32_t nom = 0, ct = 0, tg = 0;  // field offsets
    const uint8_t* Record(int32_t i) const { return records.data() + static_cast<size_t>(i) * size; }
};

const TData& Data() {
    static const TData data = [] {
        platform::SetSystemCodePages(1252, 850);
        platform::SetUserDefaultLCID(0x040C);
        TData d;
        d.table = std::make_unique<dbf::TDbfFile>();
        d.table->SetFileName("bench_expr.dbf");
        d.table->SetMode(dbf::pmMemoryCreate);
        d.table->SetTableFormat(dbf::dfDbase4);
        d.table->SetUseFloatFields(true);
        d.table->SetLanguageId(0x57);
        dbf::TDbfFieldDefs defs;
        defs.SetUseFloatFields(true);
        struct {
            const char* name;
            char letter;
            int32_t size, decimals;
        } shapes[] = {{"NOM", 'C', 100, 0}, {"PRENOM", 'C', 150, 0}, {"CT", 'N', 6, 2}, {"HDL", 'N', 6, 2},
                     {"TG", 'N', 6, 2}};
        for (const auto& s : shapes) {
            dbf::TDbfFieldDef& def = defs.AddFieldDef();
            def.SetFieldName(s.name);
            def.SetSize(s.size);
            def.SetPrecision(s.decimals);
            def.SetNativeFieldType(s.letter);
        }
        d.table->SetIndexSupport(dbf::DefaultIndexSupport());
        d.table->OpenTable();
        d.table->CreateTable(defs, 512);
        dbf::TDbfFile& t = *d.table;
        d.size = t.RecordSize();
        d.nom = t.FindField("NOM")->Offset();
        d.ct = t.FindField("CT")->Offset();
        d.tg = t.FindField("TG")->Offset();
        d.records.resize(static_cast<size_t>(d.size) * kCount);
        static const char* const noms[] = {"DUPONT", "MARTIN", "DUPRE", "LEFEVRE", "DUBOIS", "MOREAU", "dupuis"};
        uint64_t state = 42;
        auto next = [&] {
            state = state * 6364136223846793005ULL + 1442695040888963407ULL;
            return static_cast<double>(state >> 11) / 9007199254740992.0;
        };
        for (int32_t i = 0; i < kCount; ++i) {
            uint8_t* rec = d.records.data() + static_cast<size_t>(i) * d.size;
            t.BlankRecord(rec);
            std::string nom = std::string(noms[i % 7]) + " " + std::to_string(i);
            t.SetFieldValue(*t.FindField("NOM"), dbf::ftString, rec, nom.c_str());
            t.SetFieldValue(*t.FindField("PRENOM"), dbf::ftString, rec, "Jean");
            double ct = 0.1 + static_cast<int>(next() * 400) / 100.0, tg = 0.1 + static_cast<int>(next() * 500) / 100.0;
            t.SetFieldValue(*t.FindField("CT"), dbf::ftFloat, rec, &ct);
            t.SetFieldValue(*t.FindField("TG"), dbf::ftFloat, rec, &tg);
        }
        return d;
    }();
    return data;
}

// The filter's parser.
std::unique_ptr<dbf::TDbfParser> FilterParser(const char* text) {
    auto parser = std::make_unique<dbf::TDbfParser>(Data().table.get());
    parser->SetRawStrings(false);
    parser->SetWildcardEquals(true);
    parser->SetIgnoreCase(false);
    parser->SetExpression(text);
    return parser;
}

// Where a loop reads record i: in place, or copied into one buffer.
template <bool Buffered>
struct TSource {
    const TData& d = Data();
    std::vector<uint8_t> buffer = std::vector<uint8_t>(static_cast<size_t>(Data().size));
    const uint8_t* operator()(int32_t i) {
        if constexpr (!Buffered) return d.Record(i);
        std::memcpy(buffer.data(), d.Record(i), buffer.size());
        return buffer.data();
    }
};

template <bool Buffered>
int64_t RunOurs(dbf::TDbfParser& parser) {
    TSource<Buffered> source;
    int64_t accepted = 0;
    for (int32_t i = 0; i < kCount; ++i) accepted += parser.ValueFromRecord(source(i))[0] != 0;
    return accepted;
}

// A number field as the codec reads it: surrounding blanks dropped, "."
// as the point, 0 when empty or unreadable.
inline double HandNumber(const uint8_t* field, int32_t width) {
    const char* b = reinterpret_cast<const char*>(field);
    const char* e = b + width;
    while (b < e && *b == ' ') ++b;
    while (e > b && e[-1] == ' ') --e;
    double v = 0;
    if (std::from_chars(b, e, v).ec != std::errc()) v = 0;
    return v;
}

template <bool Buffered>
int64_t HandNumeric() {
    TSource<Buffered> source;
    const TData& d = Data();
    int64_t accepted = 0;
    for (int32_t i = 0; i < kCount; ++i) {
        const uint8_t* rec = source(i);
        double ct = HandNumber(rec + d.ct, 6), tg = HandNumber(rec + d.tg, 6);
        accepted += ct > 2 && tg <= 3.5;
    }
    return accepted;
}

template <bool Buffered>
int64_t HandWildcard() {
    TSource<Buffered> source;
    const TData& d = Data();
    int64_t accepted = 0;
    char nom[101];
    for (int32_t i = 0; i < kCount; ++i) {
        std::memcpy(nom, source(i) + d.nom, 100);
        int32_t n = 100;
        while (n > 0 && nom[n - 1] == ' ') --n;
        nom[n] = '\0';
        accepted += n >= 3 && std::memcmp(nom, "DUP", 3) == 0;
    }
    return accepted;
}

// Both sides must agree before anything is timed.
void CheckSame(int64_t ours, int64_t hand, const char* what) {
    if (ours != hand || hand == 0 || hand == kCount) {
        std::fprintf(stderr, "%s: ours %lld, hand loop %lld\n", what, static_cast<long long>(ours),
                     static_cast<long long>(hand));
        std::abort();
    }
}

template <bool Buffered>
void BM_NumericOurs(benchmark::State& state) {
    auto parser = FilterParser("CT > 2 AND TG <= 3.5");
    CheckSame(RunOurs<Buffered>(*parser), HandNumeric<Buffered>(), "CT > 2 AND TG <= 3.5");
    for (auto _ : state) benchmark::DoNotOptimize(RunOurs<Buffered>(*parser));
    state.SetItemsProcessed(state.iterations() * kCount);
}

template <bool Buffered>
void BM_NumericHand(benchmark::State& state) {
    Data();
    for (auto _ : state) benchmark::DoNotOptimize(HandNumeric<Buffered>());
    state.SetItemsProcessed(state.iterations() * kCount);
}

template <bool Buffered>
void BM_WildcardOurs(benchmark::State& state) {
    auto parser = FilterParser("NOM = 'DUP*'");
    CheckSame(RunOurs<Buffered>(*parser), HandWildcard<Buffered>(), "NOM = 'DUP*'");
    for (auto _ : state) benchmark::DoNotOptimize(RunOurs<Buffered>(*parser));
    state.SetItemsProcessed(state.iterations() * kCount);
}

template <bool Buffered>
void BM_WildcardHand(benchmark::State& state) {
    Data();
    for (auto _ : state) benchmark::DoNotOptimize(HandWildcard<Buffered>());
    state.SetItemsProcessed(state.iterations() * kCount);
}

}  // namespace

BENCHMARK(BM_NumericOurs<false>)->Name("expr_numeric_1m:ours")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_NumericHand<false>)->Name("expr_numeric_1m:hand-loop")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WildcardOurs<false>)->Name("expr_wildcard_1m:ours")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WildcardHand<false>)->Name("expr_wildcard_1m:hand-loop")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_NumericOurs<true>)->Name("expr_numeric_1m_buffered:ours")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_NumericHand<true>)->Name("expr_numeric_1m_buffered:hand-loop")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WildcardOurs<true>)->Name("expr_wildcard_1m_buffered:ours")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WildcardHand<true>)->Name("expr_wildcard_1m_buffered:hand-loop")->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
