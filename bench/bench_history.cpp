// Opening a patient's history (the history window's reading, not its
// painting): a patient with 20 examinations, spread over a register of
// 100,000 records, with two homonyms of another first name.
//
//   history-open:ours    the read-only dataset opened on the register, its
//                        NOMINDEX tag selected, the name's range read, the
//                        patient's records compared, computed and sorted
//   history-open:floor   the table file alone opened read-only and the 20
//                        records read by their numbers, known beforehand:
//                        the file work no history can avoid
//   history-read:ours    the same reading on a register already open (F5)
//   history-read:floor   the tag's cursor alone on the open register: a
//                        seek to the name, 22 steps, 22 records read
#include <benchmark/benchmark.h>

#include <cstring>
#include <string>
#include <vector>

#include "app/history/examinations.h"
#include "bench/common_register.h"
#include "engine/dataset/dbf.h"
#include "engine/index/dbf_idxcur.h"
#include "engine/index/dbf_idxfile.h"
#include "engine/table/dbf_dbffile.h"
#include "platform/exceptions.h"

namespace {

constexpr int kExams = 20;

struct TRegister {
    std::string path;
    std::vector<int32_t> recNos;  // the patient's records
};

const TRegister& Register() {
    static bench::ScratchDir dir;
    static TRegister reg = [] {
        TRegister r;
        r.path = dir.Path("lipidia.dbf");
        bench::CreateRegister(r.path);
        dbf::TDbfFile table;
        table.SetFileName(r.path);
        table.SetMode(dbf::pmExclusiveOpen);
        table.SetUseFloatFields(true);
        table.SetIndexSupport(dbf::DefaultIndexSupport());
        table.OpenTable();
        const auto& rows = bench::Rows(bench::kRecords);
        const auto& fields = bench::RegisterFields();
        std::vector<uint8_t> record(static_cast<size_t>(table.RecordSize()));
        for (int32_t i = 0; i < bench::kRecords; ++i) {
            const bench::Row& row = rows[static_cast<size_t>(i)];
            table.BlankRecord(record.data());
            for (size_t f = 0; f < fields.size(); ++f) {
                if (fields[f].Letter == 'C')
                    table.SetFieldValue(static_cast<int32_t>(f), dbf::ftString, record.data(), row.Text[f].c_str());
                else if (fields[f].Letter == 'N')
                    table.SetFieldValue(static_cast<int32_t>(f), dbf::ftFloat, record.data(), &row.Number[f]);
            }
            // Every 4,500th record is the patient's (or, twice, a homonym's).
            const int32_t k = i / 4500;
            if (i % 4500 == 17 && k < kExams + 2) {
                table.SetFieldValue(table.FieldIndex("NOM"), dbf::ftString, record.data(), "LEROY");
                table.SetFieldValue(table.FieldIndex("PRENOM"), dbf::ftString, record.data(),
                                    k < kExams ? "Marc" : "Paul");
                table.SetFieldValue(table.FieldIndex("NAISSANCE"), dbf::ftString, record.data(), "02/03/1950");
                const std::string exam = platform::Format("%02d/%02d/%04d", 1 + k % 28, 1 + (k * 5) % 12, 2025 - k);
                table.SetFieldValue(table.FieldIndex("EXAMEN"), dbf::ftString, record.data(), exam.c_str());
                if (k < kExams) r.recNos.push_back(i + 1);
            }
            table.InsertRecord(record.data());
        }
        table.CloseTable();
        // The production index with its name tag, as the program makes it.
        dbf::TDbf d;
        d.SetFilePath(r.path.substr(0, r.path.rfind('/') + 1));
        d.SetTableName("lipidia.dbf");
        d.IndexDefs().Add("NOMINDEX", "NOM", {dbf::ixExpression});
        d.Open();
        return r;
    }();
    return reg;
}

const lipidia::TPatient kPatient{"LEROY", std::string("Marc"), std::string("02/03/1950")};

void BM_HistoryOpen(benchmark::State& state) {
    const TRegister& r = Register();
    size_t found = 0;
    for (auto _ : state) {
        lipidia::THistoryRegister reg(r.path);
        found = reg.Read(kPatient).size();
        benchmark::DoNotOptimize(found);
    }
    if (found != kExams) state.SkipWithError("the patient's examinations were not all found");
}
BENCHMARK(BM_HistoryOpen)->Name("history-open:ours")->Unit(benchmark::kMillisecond);

void BM_HistoryOpenFloor(benchmark::State& state) {
    const TRegister& r = Register();
    for (auto _ : state) {
        dbf::TDbfFile table;
        table.SetFileName(r.path);
        table.SetMode(dbf::pmReadOnly);
        table.SetUseFloatFields(true);
        table.SetIndexSupport(dbf::DefaultIndexSupport());
        table.OpenTable();
        std::vector<uint8_t> record(static_cast<size_t>(table.RecordSize()));
        for (int32_t n : r.recNos) table.ReadRecord(n, record.data());
        benchmark::DoNotOptimize(record.data());
        table.CloseTable();
    }
}
BENCHMARK(BM_HistoryOpenFloor)->Name("history-open:floor")->Unit(benchmark::kMillisecond);

void BM_HistoryRead(benchmark::State& state) {
    const TRegister& r = Register();
    lipidia::THistoryRegister reg(r.path);
    size_t found = 0;
    for (auto _ : state) {
        found = reg.Read(kPatient).size();
        benchmark::DoNotOptimize(found);
    }
    if (found != kExams) state.SkipWithError("the patient's examinations were not all found");
}
BENCHMARK(BM_HistoryRead)->Name("history-read:ours")->Unit(benchmark::kMicrosecond);

void BM_HistoryReadFloor(benchmark::State& state) {
    const TRegister& r = Register();
    lipidia::THistoryRegister reg(r.path);
    dbf::TDbfFile& table = *reg.DataSet().DbfFile();
    dbf::TIndexFile* index = reg.DataSet().IndexFile();
    uint8_t key[dbf::kKeyBufferSize];
    std::memset(key, ' ', sizeof key);
    std::memcpy(key, "LEROY", 5);
    std::vector<uint8_t> record(static_cast<size_t>(table.RecordSize()));
    int steps = 0;
    for (auto _ : state) {
        index->CancelKeyRange();
        index->SeekKey(key, dbf::smFromKey);
        steps = 0;
        for (int i = 0; i < kExams + 2; ++i) {
            table.ReadRecord(index->CurrentLeaf()->CurrentRecNo(), record.data());
            ++steps;
            if (!index->Next()) break;
        }
        benchmark::DoNotOptimize(record.data());
    }
    if (steps != kExams + 2) state.SkipWithError("the walk ended early");
}
BENCHMARK(BM_HistoryReadFloor)->Name("history-read:floor")->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
