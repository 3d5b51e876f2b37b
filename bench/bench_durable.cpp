// Durable saves on this machine's disk: one posted edit of the register
// (a name, a value and the memo changed) and one posted append, with the
// files forced to the disk (ours) and without (no-sync: what the save cost
// before forcing). And the start-up check of registers of growing size with
// every index entry verified, to see where it passes one second.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <random>
#include <string>

#include "bench/common_register.h"
#include "engine/dataset/dbf.h"
#include "engine/index/dbf_tablecheck.h"
#include "engine/table/dbf_dbffile.h"

namespace {

// Opens the register at path in d through NOMINDEX; sync: every post forces
// the files to the disk.
void OpenRegister(dbf::TDbf& d, const std::string& path, bool sync) {
    d.SetTableName(path);
    d.SetUseFloatFields(true);
    d.SetSyncWrites(sync);
    d.IndexDefs().Add("NOMINDEX", "NOM", {dbf::ixExpression});
    d.Open();
}

// A register of n records with NOMINDEX in its own scratch folder (kept for
// the run).
std::string MakeRegister(bench::ScratchDir& dir, int n) {
    const std::string path = dir.Path("lipidia.dbf");
    bench::CreateRegister(path);
    dbf::TDbf d;
    OpenRegister(d, path, false);
    const auto& rows = bench::Rows(n);
    const auto& fields = bench::RegisterFields();
    for (const bench::Row& r : rows) {
        d.Append();
        for (size_t i = 0; i < fields.size(); ++i) {
            if (fields[i].Letter == 'C')
                d.FieldByName(fields[i].Name).SetAsString(r.Text[i]);
            else if (fields[i].Letter == 'N')
                d.FieldByName(fields[i].Name).SetAsFloat(r.Number[i]);
        }
        d.Post();
    }
    d.Close();
    return path;
}

void PostedEdit(benchmark::State& state, bool sync) {
    bench::ScratchDir dir;
    dbf::TDbf d;
    OpenRegister(d, MakeRegister(dir, 1000), sync);
    std::mt19937 rng(16);
    int i = 0;
    for (auto _ : state) {
        d.SetRecNo(int32_t(rng() % 1000) + 1);
        d.Edit();
        d.FieldByName("NOM").SetAsString("NOM" + std::to_string(rng() % 5000));
        d.FieldByName("CT").SetAsFloat(double(++i % 400) / 100);
        d.FieldByName("MEMOLDL").SetAsString("Suivi " + std::to_string(i));
        d.Post();
    }
    d.Close();
}

void PostedAppend(benchmark::State& state, bool sync) {
    bench::ScratchDir dir;
    dbf::TDbf d;
    OpenRegister(d, MakeRegister(dir, 1000), sync);
    int i = 0;
    for (auto _ : state) {
        d.Append();
        d.FieldByName("NOM").SetAsString("NOUVEAU" + std::to_string(++i));
        d.FieldByName("CT").SetAsFloat(2.1);
        d.FieldByName("MEMOLDL").SetAsString("Premier examen");
        d.Post();
    }
    d.Close();
}

BENCHMARK_CAPTURE(PostedEdit, ours, true)->Name("posted_edit:ours")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(PostedEdit, nosync, false)->Name("posted_edit:no-sync")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(PostedAppend, ours, true)->Name("posted_append:ours")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(PostedAppend, nosync, false)->Name("posted_append:no-sync")->Unit(benchmark::kMillisecond);

// The check of the program's start, by size, with every index entry
// verified (fullLimit INT32_MAX) or only the bounded check (0).
void StartupCheck(benchmark::State& state, int32_t fullLimit) {
    bench::ScratchDir dir;
    const std::string path = MakeRegister(dir, int(state.range(0)));
    for (auto _ : state) {
        const dbf::TTableCheck c = dbf::CheckTable(path, fullLimit);
        if (!c.Ok()) state.SkipWithError("the register has faults");
    }
}

BENCHMARK_CAPTURE(StartupCheck, full, INT32_MAX)
    ->Name("startup_check_full:ours")
    ->Arg(10000)
    ->Arg(50000)
    ->Arg(100000)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);
BENCHMARK_CAPTURE(StartupCheck, bounded, 0)
    ->Name("startup_check_bounded:ours")
    ->Arg(100000)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);

}  // namespace
BENCHMARK_MAIN();
