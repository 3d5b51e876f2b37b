// A backup of the 100,000-record register while nobody writes: the time
// the copy holds the other programs' writers off (the locks every writer
// asks are held from the first file's copy until the table's copy agrees
// with the table; the forces, digests and the check come after) against
// the whole backup's time.
#include <benchmark/benchmark.h>

#include "bench/common_register.h"
#include "engine/dataset/dbf_backup.h"

namespace {

void BM_BackupOfTheRegister(benchmark::State& state) {
    const std::string& table = bench::FilledRegister();
    bench::ScratchDir dir;
    int64_t held = 0, runs = 0;
    int32_t records = 0;
    for (auto _ : state) {
        const dbf::TBackupResult r = dbf::BackupTable(table, dir.Path("bk"));
        held += r.HeldMicros;
        records = r.Records;
        ++runs;
    }
    state.counters["writers_held_off_ms"] = double(held) / double(runs) / 1000.0;
    state.counters["records"] = records;
}
BENCHMARK(BM_BackupOfTheRegister)->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace

BENCHMARK_MAIN();
