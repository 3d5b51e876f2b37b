// Our register beside SQLite holding the same rows, as a careful user of
// SQLite would set it up: one table of the register's columns, an index on
// the name, WAL, prepared statements.
//
// first_screen_10k: a new process opens the register and reads the first
// 20 rows in name order, every stored field of each, as the main window's
// first screen does (ours through the dataset and NOMINDEX, SQLite with
// ORDER BY NOM LIMIT 20 on its index); the floor is a new process of the
// same program that does nothing.
#include <benchmark/benchmark.h>
#include <spawn.h>
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "bench/common_register.h"
#include "engine/dataset/dbf.h"
#include "engine/index/dbf_idxfile.h"
#include "engine/table/dbf_dbffile.h"

// Times whole processes: every benchmark here starts this same executable again with a mode and a
// path, and main sends such a child to its work before the benchmark library is set up. The parent
// builds both data sets once, outside the timed loops, and hands a child nothing but a path. The
// child answers through its exit code, which RunChild turns into a benchmark error when it is not
// 0. The environment declared here is passed on to the children.
extern char** environ;

namespace {

using namespace bench;

constexpr int32_t kScreenRecords = 10000;
// The SQLite child has the same 20 written in its SQL text, so the two must change together or the
// screens compared are no longer equal.
constexpr int kScreenRows = 20;

// Owns the directory next to the two paths inside it, so the directory object lives as long as the
// static pair the benchmarks read.
struct TPair {
    std::unique_ptr<ScratchDir> dir;
    std::string table, database;
};

void Sql(sqlite3* db, const char* statement) {
    char* error = nullptr;
    if (sqlite3_exec(db, statement, nullptr, nullptr, &error) != SQLITE_OK) {
        std::fprintf(stderr, "sqlite: %s: %s\n", statement, error ? error : "?");
        std::abort();
    }
}

// The register with its NOMINDEX and the SQLite database of the same rows,
// made once per run.
const TPair& Pair() {
    // The lambda runs on the first call only. The benchmarks call Pair before their loops, so the
    // building stays out of the measured time.
    static TPair pair = [] {
        TPair p;
        p.dir = std::make_unique<ScratchDir>();
        p.table = p.dir->Path("lipidia.dbf");
        p.database = p.dir->Path("lipidia.sqlite");
        const auto& rows = Rows(kScreenRecords);
        {
            CreateRegister(p.table);
            dbf::TDbfFile table;
            table.SetFileName(p.table);
            table.SetMode(dbf::pmExclusiveOpen);
            table.SetUseFloatFields(true);
            table.SetSyncWrites(false);
            table.SetIndexSupport(dbf::DefaultIndexSupport());
            table.OpenTable();
            std::vector<uint8_t> record(static_cast<size_t>(table.RecordSize()));
            for (const Row& row : rows) {
                FillRecord(table, row, record.data());
                table.InsertRecord(record.data());
            }
            // The table was opened exclusively, so it is closed before TDbf opens the same file to
            // build the index.
            table.CloseTable();
            dbf::TDbf d;  // its first open makes NOMINDEX
            d.SetFilePath(p.dir->Path(""));
            d.SetTableName("lipidia.dbf");
            d.IndexDefs().Add("NOMINDEX", "NOM", {dbf::ixExpression});
            d.Open();
        }
        sqlite3* db = nullptr;
        if (sqlite3_open(p.database.c_str(), &db) != SQLITE_OK) std::abort();
        Sql(db, "PRAGMA journal_mode=WAL");
        std::string create = "CREATE TABLE register(", insert = "INSERT INTO register VALUES(";
        const auto fields = RegisterFields();
        for (size_t i = 0; i < fields.size(); ++i) {
            create += std::string(i ? ", " : "") + fields[i].Name + (fields[i].Letter == 'N' ? " REAL" : " TEXT");
            insert += i ? ", ?" : "?";
        }
        Sql(db, (create + ")").c_str());
        // One transaction around all inserts; without it SQLite would commit after every row.
        Sql(db, "BEGIN");
        sqlite3_stmt* st = nullptr;
        sqlite3_prepare_v2(db, (insert + ")").c_str(), -1, &st, nullptr);
        for (const Row& row : rows) {
            for (size_t i = 0; i < fields.size(); ++i) {
                const int at = static_cast<int>(i) + 1;
                // Parameters count from 1, hence the i + 1 above. SQLITE_STATIC makes SQLite keep
                // the pointer instead of a copy, which holds because the row's text outlives the
                // step below.
                if (fields[i].Letter == 'N') sqlite3_bind_double(st, at, row.Number[i]);
                else sqlite3_bind_text(st, at, row.Text[i].data(), static_cast<int>(row.Text[i].size()), SQLITE_STATIC);
            }
            if (sqlite3_step(st) != SQLITE_DONE) std::abort();
            // A statement must be reset before it can be bound and stepped again; the old bindings
            // stay, but the next row overwrites each of them.
            sqlite3_reset(st);
        }
        // Finalized before the close, as sqlite3_close refuses a connection that still has
        // statements.
        sqlite3_finalize(st);
        Sql(db, "COMMIT");
        Sql(db, "CREATE INDEX register_nom ON register(NOM)");
        sqlite3_close(db);
        return p;
    }();
    return pair;
}

// The children's work (this program started again with an argument).
int FirstScreenOurs(const std::string& table) {
    // Splits at the last slash: "/tmp/x/lipidia.dbf" gives "/tmp/x/" and "lipidia.dbf". With no
    // slash, npos + 1 wraps to 0, so the directory is empty and the whole text is the name.
    const std::string::size_type slash = table.rfind('/');
    dbf::TDbf d;
    d.SetFilePath(table.substr(0, slash + 1));
    d.SetTableName(table.substr(slash + 1));
    d.IndexDefs().Add("NOMINDEX", "NOM", {dbf::ixExpression});
    d.SetIndexName("NOMINDEX");
    d.Open();
    size_t bytes = 0;
    for (int n = 0; n < kScreenRows && !d.Eof(); ++n, d.Next())
        for (int32_t i = 0; i < d.FieldCount(); ++i) bytes += d.Fields(i).AsString().size();
    // The exit code depends on the bytes read, so an empty screen counts as a failed run.
    return bytes > 0 ? 0 : 1;
}

int FirstScreenSqlite(const std::string& database) {
    sqlite3* db = nullptr;
    // Without SQLITE_OPEN_CREATE a missing file is an error here and not a new empty database.
    if (sqlite3_open_v2(database.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK) return 1;
    sqlite3_stmt* st = nullptr;
    sqlite3_prepare_v2(db, "SELECT * FROM register ORDER BY NOM LIMIT 20", -1, &st, nullptr);
    size_t bytes = 0;
    while (sqlite3_step(st) == SQLITE_ROW)
        for (int i = 0; i < sqlite3_column_count(st); ++i) {
            // Asking for text makes SQLite format the REAL columns too, matching AsString on our
            // side; a NULL value comes back as a null pointer and adds nothing.
            const unsigned char* text = sqlite3_column_text(st, i);
            bytes += text ? std::strlen(reinterpret_cast<const char*>(text)) : 0;
        }
    sqlite3_finalize(st);
    sqlite3_close(db);
    return bytes > 0 ? 0 : 1;
}

void RunChild(benchmark::State& state, const char* mode, const std::string& path) {
    const std::string self = "/proc/self/exe";
    // Always three arguments, because main recognises a child only when argc is 3; the floor
    // passes an empty path for that reason.
    char* argv[] = {const_cast<char*>(self.c_str()), const_cast<char*>(mode), const_cast<char*>(path.c_str()), nullptr};
    pid_t pid = 0;
    int status = 0;
    // The order matters: the wait runs only after a successful spawn, and the status is read only
    // after a successful wait. A child killed by a signal fails WIFEXITED, and one that could not
    // be executed ends with a nonzero code.
    if (posix_spawn(&pid, self.c_str(), nullptr, nullptr, argv, environ) != 0 || waitpid(pid, &status, 0) != pid ||
        !WIFEXITED(status) || WEXITSTATUS(status) != 0)
        state.SkipWithError("the child process failed");
}

void BM_FirstScreenOurs(benchmark::State& state) {
    const std::string table = Pair().table;
    for (auto _ : state) RunChild(state, "--first-screen-ours", table);
}
BENCHMARK(BM_FirstScreenOurs)->Name("first_screen_10k:ours")->Unit(benchmark::kMillisecond);

void BM_FirstScreenSqlite(benchmark::State& state) {
    const std::string database = Pair().database;
    for (auto _ : state) RunChild(state, "--first-screen-sqlite", database);
    state.SetLabel("SQLite 3, WAL, ORDER BY NOM LIMIT 20 on its name index, a new process each time");
}
BENCHMARK(BM_FirstScreenSqlite)->Name("first_screen_10k:sqlite")->Unit(benchmark::kMillisecond);

void BM_FirstScreenFloor(benchmark::State& state) {
    for (auto _ : state) RunChild(state, "--nothing", "");
    state.SetLabel("a new process of the same program that does nothing");
}
BENCHMARK(BM_FirstScreenFloor)->Name("first_screen_10k:floor")->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    // Tested before Initialize, so the children spend no time on the library's start; what they
    // share with the floor is the loading of the program and its static registrations.
    if (argc == 3 && std::strcmp(argv[1], "--first-screen-ours") == 0) return FirstScreenOurs(argv[2]);
    if (argc == 3 && std::strcmp(argv[1], "--first-screen-sqlite") == 0) return FirstScreenSqlite(argv[2]);
    if (argc == 3 && std::strcmp(argv[1], "--nothing") == 0) return 0;
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
