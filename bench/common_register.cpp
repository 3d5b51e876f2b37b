/*
 * Builds repeatable data for the benchmarks: rows computed from their index and a fixed-seed
 * generator, a table on disk filled with them, and a way to run a Python script and collect its
 * output. Rows feeds FilledRegister, which fills the table once inside a static scratch folder and
 * afterwards hands out its path. ScratchDir ties a folder's life to an object, so the files last
 * as long as their owner.
 */
#include "bench/common_register.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <stdexcept>

#include "app/register_file.h"
#include "engine/index/dbf_idxfile.h"
#include "engine/table/dbf_dbffile.h"
#include "platform/exceptions.h"
#include "tests/test_dir.h"

namespace bench {

void FillRecord(dbf::TDbfFile& table, const Row& row, uint8_t* record) {
    table.BlankRecord(record);
    const auto& fields = RegisterFields();
    for (size_t f = 0; f < fields.size(); ++f) {
        // Fields with other letters, the memo among them, keep what BlankRecord wrote.
        if (fields[f].Letter == 'C')
            table.SetFieldValue(static_cast<int32_t>(f), dbf::ftString, record, row.Text[f].c_str());
        else if (fields[f].Letter == 'N')
            table.SetFieldValue(static_cast<int32_t>(f), dbf::ftFloat, record, &row.Number[f]);
    }
}

const std::vector<Row>& Rows(int32_t n) {
    // The vector is shared between calls: another n rebuilds it in place, so a reference taken
    // earlier then shows the new rows.
    static std::vector<Row> rows;
    if (static_cast<int32_t>(rows.size()) == n) return rows;
    static const char* const noms[] = {"DUPONT", "MARTIN", "LEFEVRE", "MOREAU", "GIRAUD", "PERRIN", "DUBOIS"};
    static const char* const prenoms[] = {"Jean", "Helene", "Francois", "Chloe", "Loic", "Anais", "Rene"};
    rows.assign(static_cast<size_t>(n), Row{});
    uint64_t state = 42;
    auto next = [&] {
        state = state * 6364136223846793005ULL + 1442695040888963407ULL;
        // The shift leaves 53 bits, which divided by 2^53 give a value from 0 up to but not
        // including 1.
        return static_cast<double>(state >> 11) / 9007199254740992.0;
    };
    const auto& fields = RegisterFields();
    for (int32_t i = 0; i < n; ++i) {
        Row& r = rows[static_cast<size_t>(i)];
        r.Text.assign(fields.size(), "");
        r.Number.assign(fields.size(), 0);
        // Row 10 becomes "MOREAU 10", "Helene", "11/11/1940". The index keeps this text unique,
        // and days stop at 28 so that they exist in any month.
        r.Text[0] = std::string(noms[i % 7]) + " " + std::to_string(i);
        r.Text[1] = prenoms[(i / 7) % 7];
        r.Text[2] = platform::Format("%02d/%02d/%04d", 1 + i % 28, 1 + i % 12, 1930 + i % 70);
        r.Text[3] = platform::Format("%02d/%02d/%04d", 1 + (i / 3) % 28, 1 + (i / 5) % 12, 2000 + i % 25);
        // A draw of 0.5 gives 150, then 1.5, then 1.6; values run from 0.1 to 3.09.
        for (size_t f = 4; f <= 11; ++f) r.Number[f] = 0.1 + static_cast<int>(next() * 300) / 100.0;
        r.Text[12] = i % 5 == 0 ? "Contr\xF4le \xE0 jeun" : "";
        r.Text[13] = i % 2 ? "Masculin" : "F\xE9minin";
    }
    return rows;
}

ScratchDir::ScratchDir() {
    dir_ = testing_dir::MakeFolder("lipidia-bench");
    if (dir_.empty()) throw std::runtime_error("mkdtemp failed");
}

ScratchDir::~ScratchDir() { std::system(("rm -rf '" + dir_ + "'").c_str()); }

void CreateRegister(const std::string& path) {
    dbf::TDbfFile table;
    lipidia::CreateRegisterTable(table, path, 0x57);  // code page 1252, so the rows' bytes are the text
    table.CloseTable();
}

const std::string& FilledRegister() {
    static ScratchDir dir;
    static std::string path;
    if (!path.empty()) return path;
    std::string p = dir.Path("filled.dbf");
    CreateRegister(p);
    dbf::TDbfFile table;
    table.SetFileName(p);
    table.SetMode(dbf::pmExclusiveOpen);
    table.SetUseFloatFields(true);
    table.SetIndexSupport(dbf::DefaultIndexSupport());
    table.OpenTable();
    const auto& rows = Rows(kRecords);
    std::vector<uint8_t> record(static_cast<size_t>(table.RecordSize()));
    const auto& fields = RegisterFields();
    for (const Row& r : rows) {
        table.BlankRecord(record.data());
        for (size_t f = 0; f < fields.size(); ++f) {
            if (fields[f].Letter == 'C')
                table.SetFieldValue(static_cast<int32_t>(f), dbf::ftString, record.data(), r.Text[f].c_str());
            else if (fields[f].Letter == 'N')
                table.SetFieldValue(static_cast<int32_t>(f), dbf::ftFloat, record.data(), &r.Number[f]);
        }
        table.InsertRecord(record.data());
    }
    table.CloseTable();
    // Set last, so a call that throws midway leaves path empty and the next one starts again.
    path = p;
    return path;
}

std::string RunPython(const std::string& script, const std::vector<std::string>& args) {
    // Declared before the pipe and so destroyed after it: pclose waits for the interpreter before
    // the folder goes.
    ScratchDir dir;
    const std::string file = dir.Path("script.py");
    // The temporary stream closes at the end of this statement, so the script is on disk before
    // the interpreter starts.
    std::ofstream(file) << script;
    std::string cmd = "/usr/bin/python3 '" + file + "'";
    for (const std::string& a : args) cmd += " '" + a + "'";
    std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen(cmd.c_str(), "r"), pclose);
    if (!pipe) return "";
    std::string out;
    char buf[4096];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, pipe.get())) > 0) out.append(buf, n);
    return out;
}

}  // namespace bench
