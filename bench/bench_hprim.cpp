// Importing lab files: a folder of 1,000 HPRIM files (one message each)
// into the register of 100,000 records, as F3 does it (read, map, look for
// a duplicate through NOMINDEX, append through the dataset in shared mode,
// move each file with its note), against the floor: the same 1,000
// records appended through the dataset, without files, parsing or
// duplicate search. Both force every saved record to the disk (index,
// memo and table) before the next, as every post does: that is most of
// the time on a disk, and what lets a file leave the incoming folder only
// once its records are safe.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "bench/common_register.h"
#include "engine/dataset/dbf.h"
#include "hprim/hprim_import.h"

namespace {

namespace fs = std::filesystem;

constexpr int kMessages = 1000;

std::string LabFile(int i) {
    char nom[32], exam[16];
    std::snprintf(nom, sizeof nom, "PATIENT%04d", i);
    std::snprintf(exam, sizeof exam, "%02d/%02d/2026", 1 + i % 28, 1 + i % 12);
    std::string m = std::string("0000") + std::to_string(i) + "\r\n" + nom + "\r\nMarie\r\n1 RUE DE L'EXEMPLE\r\n\r\n" +
                    "00000 VILLE-FICTIVE\r\n14/07/1961\r\n\r\n2611030042\r\n" + exam +
                    "\r\nLABEX      LABORATOIRE EXEMPLE\r\nMEDEX      DR EXEMPLE Paul\r\n\r\nBILAN LIPIDIQUE\r\n"
                    "****LAB****\r\n"
                    "RES|CHOLESTEROL TOTAL|CT|N|2.31|g/l||2.00|H|F|5.97|mmol/l||5.17\r\n"
                    "RES|CHOLESTEROL HDL|HDL|N|0.58|g/l|0.40||N|F|1.50|mmol/l|1.03|\r\n"
                    "RES|TRIGLYCERIDES|TG|N|1.12|g/l|0.35|1.50|N|F|1.26|mmol/l|0.40|1.69\r\n"
                    "RES|LDL CALCULE|LDLC|N|1.50|g/l||1.60|N|F|3.88|mmol/l||4.14\r\n"
                    "RES|APOLIPOPROTEINE A1|APOA1|N|1.62|g/l|1.20|1.76|N|F\r\n"
                    "RES|APOLIPOPROTEINE B|APOB|N|0.98|g/l|0.60|1.17|N|F\r\n"
                    "****FIN****\r\n****FINFICHIER****\r\n";
    return m;
}

// The register of 100,000 records with its index NOMINDEX, made once.
const std::string& TemplateDir() {
    static bench::ScratchDir dir;
    static std::string path;
    if (!path.empty()) return path;
    const std::string table = dir.Path("lipidia.dbf");
    fs::copy_file(bench::FilledRegister(), table);
    fs::copy_file(fs::path(bench::FilledRegister()).replace_extension(".dbt"), dir.Path("lipidia.dbt"));
    dbf::TDbf d;
    d.SetFilePath(dir.Path(""));
    d.SetTableName("lipidia.dbf");
    d.IndexDefs().Add("NOMINDEX", "NOM", dbf::TIndexOptions{dbf::ixExpression});
    d.Open();  // builds the index
    d.Close();
    path = dir.Path("");
    return path;
}

// A fresh copy of the register in work/.
void FreshRegister(const bench::ScratchDir& work) {
    for (const char* name : {"lipidia.dbf", "lipidia.dbt", "lipidia.mdx"})
        fs::copy_file(TemplateDir() + name, work.Path(name), fs::copy_options::overwrite_existing);
}

int32_t RecordCount(const std::string& dir) {
    dbf::TDbf d;
    d.SetFilePath(dir);
    d.SetTableName("lipidia.dbf");
    d.SetReadOnly(true);
    d.Open();
    return d.RecordCount();
}

void BM_ImportFolder(benchmark::State& state) {
    bench::ScratchDir work;
    std::vector<std::string> files;
    for (int i = 0; i < kMessages; ++i) files.push_back(LabFile(i));
    const std::string in = work.Path("entrant");
    for (auto _ : state) {
        state.PauseTiming();
        FreshRegister(work);
        fs::remove_all(in);
        fs::create_directories(in);
        for (int i = 0; i < kMessages; ++i)
            std::ofstream(in + "/" + std::to_string(100000 + i) + ".hpr", std::ios::binary) << files[static_cast<size_t>(i)];
        state.ResumeTiming();
        size_t imported = 0;
        {
            hprim::TRegisterImport import(work.Path("lipidia.dbf"), hprim::TMapping(),
                                          hprim::TImportOptions{false, {2026, 12, 21}});
            for (const hprim::TFileReport& r : hprim::ImportFolder(import, in))
                for (const hprim::TMessageReport& m : r.Messages) imported += m.Outcome == hprim::TOutcome::Imported;
        }
        if (imported != kMessages) state.SkipWithError("not every message was imported");
    }
    if (RecordCount(work.Path("")) != bench::kRecords + kMessages) state.SkipWithError("wrong record count");
    state.SetItemsProcessed(state.iterations() * kMessages);
}
BENCHMARK(BM_ImportFolder)->Name("hprim-import:ours")->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

// The floor: the same records appended through the dataset, values given.
void BM_AppendOnly(benchmark::State& state) {
    bench::ScratchDir work;
    for (auto _ : state) {
        state.PauseTiming();
        FreshRegister(work);
        state.ResumeTiming();
        dbf::TDbf d;
        d.SetFilePath(work.Path(""));
        d.SetTableName("lipidia.dbf");
        d.IndexDefs().Add("NOMINDEX", "NOM", dbf::TIndexOptions{dbf::ixExpression});
        d.Open();
        d.SetIndexName("NOMINDEX");
        for (int i = 0; i < kMessages; ++i) {
            char nom[32], exam[16];
            std::snprintf(nom, sizeof nom, "PATIENT%04d", i);
            std::snprintf(exam, sizeof exam, "%02d/%02d/2026", 1 + i % 28, 1 + i % 12);
            d.Insert();
            d.FieldByName("NOM").SetAsString(nom);
            d.FieldByName("PRENOM").SetAsString("Marie");
            d.FieldByName("NAISSANCE").SetAsString("14/07/1961");
            d.FieldByName("EXAMEN").SetAsString(exam);
            d.FieldByName("CT").SetAsFloat(2.31);
            d.FieldByName("HDL").SetAsFloat(0.58);
            d.FieldByName("TG").SetAsFloat(1.12);
            d.FieldByName("APOA1").SetAsFloat(1.62);
            d.FieldByName("APOB").SetAsFloat(0.98);
            d.FieldByName("MEMOLDL").SetAsString(
                "Import\xE9 le 21/12/2026 du fichier HPRIM \xAB 100000.hpr \xBB, laboratoire LABORATOIRE EXEMPLE (LABEX).");
            d.Post();
        }
        d.Close();
    }
    if (RecordCount(work.Path("")) != bench::kRecords + kMessages) state.SkipWithError("wrong record count");
    state.SetItemsProcessed(state.iterations() * kMessages);
}
BENCHMARK(BM_AppendOnly)->Name("hprim-import:floor")->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
