// Sharing benchmarks on a register of the program's shape.
//
//   append_shared_4x5k   four programs appending 5,000 records each to one
//                        shared register at once; compared with the floor:
//                        four programs making only the protocol's system
//                        calls per record (size, record lock, header lock,
//                        count and date written, the marker place's lock
//                        test, record and end marker, one unlock of both;
//                        the header read from a shared mapping),
//                        and with four independent appenders (the test
//                        peer, Python, careful mode: "peer")
//   walk_index_4_readers four programs walking the register's NOMINDEX tag
//                        (20,000 records) five times each at once, each walk
//                        a fresh read-only open holding the tree lock across
//                        its moves (TReadHold); compared with one program
//                        making the same twenty walks one after the other
//                        ("one-reader"): a
//                        ratio of 0.25 is four readers at four times one
//                        reader's throughput, 0.33 at three times
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "bench/common_register.h"
#include "engine/index/dbf_idxcur.h"
#include "engine/index/dbf_idxfile.h"
#include "engine/table/dbf_dbffile.h"

namespace {

using namespace bench;
using dbf::TDbfFile;

constexpr int kPrograms = 4;
constexpr int kAppendsEach = 5000;
constexpr int kIndexed = 20000;
constexpr int kWalksEach = 5;

std::unique_ptr<TDbfFile> Open(const std::string& path, dbf::TPagedFileMode mode) {
    auto table = std::make_unique<TDbfFile>();
    table->SetFileName(path);
    table->SetMode(mode);
    table->SetUseFloatFields(true);
    table->SetIndexSupport(dbf::DefaultIndexSupport());
    table->OpenTable();
    return table;
}

// Runs body(i) in kPrograms forked processes released at once, each in a
// session of its own; answers false when one failed.
bool RunPrograms(const std::function<int(int)>& body) {
    int go[2];
    if (pipe(go) != 0) return false;
    std::vector<pid_t> pids;
    for (int i = 0; i < kPrograms; ++i) {
        const pid_t pid = fork();
        if (pid == 0) {
            // A program of its own, as a second workstation's or a report
            // tool's would be: its own session, which the scheduler's
            // autogroups weigh as one more program rather than as a part
            // of this one's share.
            setsid();
            close(go[1]);
            char c;
            if (read(go[0], &c, 1) != 1) _exit(3);
            _exit(body(i));
        }
        pids.push_back(pid);
    }
    close(go[0]);
    const char start[kPrograms] = {};
    const bool started = write(go[1], start, kPrograms) == kPrograms;
    close(go[1]);
    bool ok = started;
    for (pid_t pid : pids) {
        int status = 0;
        waitpid(pid, &status, 0);
        ok = ok && WIFEXITED(status) && WEXITSTATUS(status) == 0;
    }
    return ok;
}

// ---------------------------------------------------------------- appends

void BM_SharedAppendOurs(benchmark::State& state) {
    const auto& rows = Rows(kAppendsEach);
    for (auto _ : state) {
        state.PauseTiming();
        ScratchDir dir;
        const std::string path = dir.Path("append.dbf");
        CreateRegister(path);
        state.ResumeTiming();
        const bool ok = RunPrograms([&](int) {
            auto table = Open(path, dbf::pmSharedOpen);
            std::vector<uint8_t> record(static_cast<size_t>(table->RecordSize()));
            for (int i = 0; i < kAppendsEach; ++i) {
                FillRecord(*table, rows[size_t(i)], record.data());
                table->InsertRecord(record.data());
            }
            table->CloseTable();
            return table->WriteError() ? 1 : 0;
        });
        if (!ok) state.SkipWithError("an appender failed");
    }
    state.SetItemsProcessed(state.iterations() * kPrograms * kAppendsEach);
}

// One OFD lock call on a byte.
bool Lock(int fd, int cmd, short type, int64_t at) {
    struct flock fl;
    std::memset(&fl, 0, sizeof fl);
    fl.l_type = type;
    fl.l_whence = SEEK_SET;
    fl.l_start = at;
    fl.l_len = 1;
    return fcntl(fd, cmd, &fl) == 0;
}

void BM_SharedAppendFloor(benchmark::State& state) {
    const auto& rows = Rows(kAppendsEach);
    for (auto _ : state) {
        state.PauseTiming();
        ScratchDir dir;
        const std::string path = dir.Path("append.dbf");
        CreateRegister(path);
        int32_t headerSize, recordSize;
        std::vector<uint8_t> image;
        {
            auto table = Open(path, dbf::pmSharedOpen);
            headerSize = table->HeaderSize();
            recordSize = table->RecordSize();
            image.resize(size_t(recordSize) + 1);
            FillRecord(*table, rows[0], image.data());
            image.back() = 0x1A;
        }
        state.ResumeTiming();
        const bool ok = RunPrograms([&](int) {
            const int fd = ::open(path.c_str(), O_RDWR);
            if (fd < 0) return 1;
            void* map = mmap(nullptr, size_t(headerSize), PROT_READ, MAP_SHARED, fd, 0);
            if (map == MAP_FAILED) return 1;
            const uint8_t* view = static_cast<const uint8_t*>(map);
            std::vector<uint8_t> record = image;
            for (int i = 0; i < kAppendsEach; ++i) {
                const off_t size = lseek(fd, 0, SEEK_END);
                int64_t n = (size - headerSize) / recordSize + 1;
                while (!Lock(fd, F_OFD_SETLK, F_WRLCK, dbf::kVirtualLockBase - n)) ++n;
                Lock(fd, F_OFD_SETLKW, F_WRLCK, dbf::kVirtualLockBase);
                uint8_t header[8];
                std::memcpy(header, view, sizeof header);
                uint32_t count;
                std::memcpy(&count, header + 4, 4);
                ++count;
                std::memcpy(header + 4, &count, 4);
                if (pwrite(fd, header + 1, 7, 1) != 7) return 1;
                struct flock probe;
                std::memset(&probe, 0, sizeof probe);
                probe.l_type = F_WRLCK;
                probe.l_whence = SEEK_SET;
                probe.l_start = dbf::kVirtualLockBase - (n + 1);
                probe.l_len = 1;
                fcntl(fd, F_OFD_GETLK, &probe);
                const int64_t at = headerSize + (n - 1) * recordSize;
                if (pwrite(fd, record.data(), record.size(), at) != ssize_t(record.size())) return 1;
                struct flock both;
                std::memset(&both, 0, sizeof both);
                both.l_type = F_UNLCK;
                both.l_whence = SEEK_SET;
                both.l_start = dbf::kVirtualLockBase - n;
                both.l_len = n + 1;
                fcntl(fd, F_OFD_SETLK, &both);
            }
            munmap(map, size_t(headerSize));
            ::close(fd);
            return 0;
        });
        if (!ok) state.SkipWithError("an appender failed");
    }
    state.SetLabel("7 calls per record: size (lseek), record lock, header lock, 7 header bytes, marker place lock "
                   "test, record+marker, both unlocked in one call; no check of the places");
    state.SetItemsProcessed(state.iterations() * kPrograms * kAppendsEach);
}

// Four independent appenders (tests/peers/dbf_peer.py, careful mode) doing
// the same, each a Python process.
void BM_SharedAppendPeer(benchmark::State& state) {
    const std::string peer = std::string(LIPIDIA_SOURCE_DIR) + "/tests/peers/dbf_peer.py";
    for (auto _ : state) {
        state.PauseTiming();
        ScratchDir dir;
        const std::string path = dir.Path("append.dbf");
        CreateRegister(path);
        state.ResumeTiming();
        const bool ok = RunPrograms([&](int i) {
            const std::string count = std::to_string(kAppendsEach);
            const std::string nom = "NOM=PEER " + std::to_string(i) + " {i}";
            execl("/usr/bin/python3", "python3", peer.c_str(), "append", path.c_str(), "--mode", "careful",
                  "--count", count.c_str(), nom.c_str(), "PRENOM=Jean", "CT=2.31", static_cast<char*>(nullptr));
            return 127;
        });
        if (!ok) state.SkipWithError("a peer failed");
    }
    state.SetLabel("4 Python processes (tests/peers/dbf_peer.py, careful mode): the same locks as classic POSIX "
                   "locks, the header read with pread");
    state.SetItemsProcessed(state.iterations() * kPrograms * kAppendsEach);
}

// ---------------------------------------------------------------- index walks

const std::string& IndexedRegister() {
    static ScratchDir dir;
    static std::string path;
    if (!path.empty()) return path;
    path = dir.Path("indexed.dbf");
    CreateRegister(path);
    auto table = Open(path, dbf::pmExclusiveOpen);
    const auto& rows = Rows(kIndexed);
    std::vector<uint8_t> record(static_cast<size_t>(table->RecordSize()));
    for (int i = 0; i < kIndexed; ++i) {
        FillRecord(*table, rows[size_t(i)], record.data());
        table->InsertRecord(record.data());
    }
    dbf::OpenIndex(*table, "NOMINDEX", "NOM", dbf::TIndexOptions{dbf::ixExpression}, true);
    table->CloseTable();
    return path;
}

// One read-only walk of NOMINDEX; answers the entries met.
int WalkOnce(const std::string& path) {
    auto table = Open(path, dbf::pmReadOnly);
    dbf::TIndexFile* index = dbf::FindIndexFile(*table, "NOMINDEX");
    if (!index) return -1;
    index->SelectTagByName("NOMINDEX");
    dbf::TIndexCursor cursor(index);
    dbf::TIndexFile::TReadHold hold(index);
    cursor.First();
    int n = 0;
    while (cursor.Next()) ++n;
    return n;
}

void BM_WalkReaders(benchmark::State& state) {
    const std::string& path = IndexedRegister();
    const bool parallel = state.range(0) != 0;
    for (auto _ : state) {
        bool ok;
        auto walks = [&](int count) {
            bool all = true;
            for (int i = 0; i < count; ++i) all = all && WalkOnce(path) == kIndexed;
            return all;
        };
        if (parallel)
            ok = RunPrograms([&](int) { return walks(kWalksEach) ? 0 : 1; });
        else
            ok = walks(kPrograms * kWalksEach);
        if (!ok) state.SkipWithError("a walk missed entries");
    }
    state.SetItemsProcessed(state.iterations() * kPrograms * kWalksEach * kIndexed);
}

BENCHMARK(BM_SharedAppendOurs)
    ->Name("append_shared_4x5k:ours")->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_SharedAppendFloor)
    ->Name("append_shared_4x5k:floor")->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_SharedAppendPeer)
    ->Name("append_shared_4x5k:peer")->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_WalkReaders)
    ->Name("walk_index_4_readers:ours")->Arg(1)->Iterations(5)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_WalkReaders)
    ->Name("walk_index_4_readers:one-reader")->Arg(0)->Iterations(5)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
