// The register shared with programs that are not this engine: an
// independent appender and editor (tests/peers/dbf_peer.py) interleaved with
// our appends at chosen steps, an ordinary whole-file lock, opens while the
// header lock is held, and our own programs appending the same keys to a
// distinct tag at once.
#include <gtest/gtest.h>
#include <sys/vfs.h>

#include <chrono>
#include <functional>
#include <map>
#include <regex>
#include <set>

#include "engine/table/dbf_str.h"
#include "platform/file.h"
#include "tests/engine/table/helpers/peer_process.h"
#include "tests/engine/table/helpers/watched_files.h"
#include "tests/reliability/rel_fixture.h"
#include "tests/test_dir.h"

namespace reltest {
namespace {

using Clock = std::chrono::steady_clock;
using testing_files::PeerProcess;
using testing_files::kPeerPauseByte;

constexpr int kFirstRecords = 4;

// Runs a test's action the first time an open of a table asks for a lock
// byte after Arm: before the lock is asked (the header lock, page 0: this
// program is then held after choosing its record number and before
// counting it) or once it is held (a record number: this program holds
// it and has not yet asked the file's size).
class THoldAtLock : public testing_files::TWrappingFileSystem {
public:
    enum TWhen { kBefore, kOnceHeld };
    explicit THoldAtLock(int64_t at = dbf::kVirtualLockBase, TWhen when = kBefore)
        : TWrappingFileSystem(".dbf"), at_(at), when_(when) {}
    void Arm(std::function<void()> action) { action_ = std::move(action); }

protected:
    std::unique_ptr<platform::TFile> Wrap(std::unique_ptr<platform::TFile> inner) override {
        return std::make_unique<TFile>(*this, std::move(inner));
    }

private:
    class TFile : public testing_files::TForwardingFile {
    public:
        TFile(THoldAtLock& fs, std::unique_ptr<platform::TFile> inner)
            : TForwardingFile(std::move(inner)), fs_(fs) {}
        platform::TLockResult LockRange(int64_t at, int64_t n) override {
            const bool armed = at == fs_.at_ && n == 1 && fs_.action_;
            if (armed && fs_.when_ == kBefore) Run();
            const platform::TLockResult r = inner_->LockRange(at, n);
            if (armed && fs_.when_ == kOnceHeld && r == platform::lrLocked) Run();
            return r;
        }

    private:
        void Run() {
            auto action = std::move(fs_.action_);
            fs_.action_ = nullptr;
            action();
        }
        THoldAtLock& fs_;
    };
    int64_t at_;
    TWhen when_;
    std::function<void()> action_;
};

// The lock wait limit for the life of a scope.
struct TLockWaitLimit {
    explicit TLockWaitLimit(int ms) { platform::SetLockWaitLimit(ms); }
    ~TLockWaitLimit() { platform::SetLockWaitLimit(0); }
};

TRecordValues Ours(const std::string& ident) { return {"OURS " + ident, ident, 2.5, ""}; }

class SharingTest : public ::testing::Test {
protected:
    // With the production index, or the table alone (whose appends take
    // no tree locks and ask the file's size once, under page 0).
    virtual bool WithIndex() const { return true; }

    void SetUp() override {
        if (!testing_files::PeerAvailable()) GTEST_SKIP() << "/usr/bin/python3 is missing";
        CreateRegister(path_, WithIndex());
        auto t = OpenRegister(path_, dbf::pmSharedOpen);
        for (int i = 1; i <= kFirstRecords; ++i) AppendRecord(*t, Ours("OURS-" + std::to_string(i)));
        t->CloseTable();
        for (int i = 1; i <= kFirstRecords; ++i) expected_.insert("OURS-" + std::to_string(i));
    }

    std::vector<std::string> PeerAppend(const char* mode, const std::string& ident, const char* pause = nullptr) {
        std::vector<std::string> args = {"append", path_, "--mode", mode, "--checksum", "CHK"};
        if (pause) args.insert(args.end(), {"--pause", pause});
        args.insert(args.end(), {"NOM=PEER " + ident, "IDENT=" + ident, "VAL=7.25"});
        expected_.insert(ident);
        return args;
    }
    // Runs a peer to its end; answers its lines.
    std::vector<std::string> RunPeer(const std::vector<std::string>& args, int expectedExit = 0) {
        PeerProcess peer(args);
        std::vector<std::string> lines = peer.ReadAll();
        EXPECT_EQ(peer.Wait(), expectedExit);
        return lines;
    }
    // The pause byte peers started with --pause wait for.
    std::unique_ptr<platform::TFile> HoldPauseByte() const {
        auto f = platform::PosixFileSystem().Open(path_, platform::faRead, platform::fsDenyNone, false);
        EXPECT_EQ(f->LockRange(kPeerPauseByte, 1), platform::lrLocked);
        return f;
    }

    // Every record appended is there once, whole, not deleted; the header
    // counts them; the end marker follows the last.
    void CheckRecords() {
        const TFileFigures figures = Figures(path_);
        EXPECT_EQ(figures.HeaderCount, int64_t(expected_.size()));
        EXPECT_EQ(figures.SizeCount, int64_t(expected_.size()));
        const std::string bytes = ReadFile(path_);
        ASSERT_FALSE(bytes.empty());
        EXPECT_EQ(bytes.back(), '\x1A');
        auto t = OpenRegister(path_, dbf::pmReadOnly);
        EXPECT_EQ(bytes.size(), size_t(t->HeaderSize()) + expected_.size() * size_t(t->RecordSize()) + 1);
        std::multiset<std::string> seen;
        std::vector<uint8_t> rec(size_t(t->RecordSize()));
        for (int32_t n = 1; n <= t->RecordCount(); ++n) {
            ASSERT_EQ(t->ReadRecord(n, rec.data()), t->RecordSize());
            EXPECT_EQ(rec[0], ' ') << "record " << n;
            EXPECT_TRUE(Intact(*t, rec.data())) << "record " << n << " torn";
            seen.insert(Values(*t, rec.data()).Ident);
        }
        EXPECT_EQ(seen, std::multiset<std::string>(expected_.begin(), expected_.end()));
    }

    TempDir dir_;
    std::string path_ = dir_.File("lipidia.dbf");
    std::set<std::string> expected_;
};

// The appends interleaved with the peer's, on the register with and
// without its index.
class SharingAppendTest : public SharingTest, public ::testing::WithParamInterface<bool> {
protected:
    bool WithIndex() const override { return GetParam(); }
};

INSTANTIATE_TEST_SUITE_P(Register, SharingAppendTest, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& info) {
                             return info.param ? "WithIndex" : "TableAlone";
                         });

TEST_P(SharingAppendTest, PeerNumbersWhileOursWaitsForTheHeaderLock) {
    THoldAtLock hold;
    platform::TScopedFileSystem scope(hold);
    auto t = OpenRegister(path_, dbf::pmSharedOpen);
    std::vector<std::string> lines;
    hold.Arm([&] { lines = RunPeer(PeerAppend("literal", "P-6")); });
    EXPECT_EQ(AppendRecord(*t, Ours("OURS-5")), 5);
    expected_.insert("OURS-5");
    EXPECT_EQ(lines, (std::vector<std::string>{"number 6", "done 6"}));
    t->CloseTable();
    CheckRecords();
}

TEST_P(SharingAppendTest, PeerAppendsPastTheNumberOursHoldsBeforeOursAsksTheSize) {
    // Ours holds 5, the number after the records it last saw, and a peer
    // appends 6 from start to end before ours asks the file's size: 5 stays
    // ours (given up, it would stay a gap before the peer's record).
    THoldAtLock hold(dbf::kVirtualLockBase - (kFirstRecords + 1), THoldAtLock::kOnceHeld);
    platform::TScopedFileSystem scope(hold);
    auto t = OpenRegister(path_, dbf::pmSharedOpen);
    std::vector<std::string> lines;
    hold.Arm([&] { lines = RunPeer(PeerAppend("literal", "P-6")); });
    EXPECT_EQ(AppendRecord(*t, Ours("OURS-5")), 5);
    expected_.insert("OURS-5");
    EXPECT_EQ(lines, (std::vector<std::string>{"number 6", "done 6"}));
    t->CloseTable();
    CheckRecords();
}

TEST_P(SharingAppendTest, OursNumbersWhileThePeerWaitsForTheHeaderLock) {
    auto pause = HoldPauseByte();
    PeerProcess peer(PeerAppend("literal", "P-5", "header"));
    EXPECT_EQ(peer.ReadLine(), "number 5");
    EXPECT_EQ(peer.ReadLine(), "pause header 5");
    auto t = OpenRegister(path_, dbf::pmSharedOpen);
    EXPECT_EQ(AppendRecord(*t, Ours("OURS-6")), 6);
    expected_.insert("OURS-6");
    pause.reset();
    EXPECT_EQ(peer.ReadLine(), "done 5");
    EXPECT_EQ(peer.Wait(), 0);
    t->CloseTable();
    CheckRecords();
}

TEST_P(SharingAppendTest, ThreeAppendersFinishingOutOfOrder) {
    // A peer holds 5 before counting it; ours takes 6 and, before counting
    // it, a second peer appends 7 from start to end; then ours, then the
    // first peer finish.
    auto pause = HoldPauseByte();
    PeerProcess first(PeerAppend("literal", "P-5", "header"));
    EXPECT_EQ(first.ReadLine(), "number 5");
    EXPECT_EQ(first.ReadLine(), "pause header 5");
    THoldAtLock hold;
    platform::TScopedFileSystem scope(hold);
    auto t = OpenRegister(path_, dbf::pmSharedOpen);
    std::vector<std::string> lines;
    hold.Arm([&] { lines = RunPeer(PeerAppend("literal", "P-7")); });
    EXPECT_EQ(AppendRecord(*t, Ours("OURS-6")), 6);
    expected_.insert("OURS-6");
    EXPECT_EQ(lines, (std::vector<std::string>{"number 7", "done 7"}));
    pause.reset();
    EXPECT_EQ(first.ReadLine(), "done 5");
    EXPECT_EQ(first.Wait(), 0);
    t->CloseTable();
    CheckRecords();
}

TEST_P(SharingAppendTest, PeerEditsWhileOursAppends) {
    THoldAtLock hold;
    platform::TScopedFileSystem scope(hold);
    auto t = OpenRegister(path_, dbf::pmSharedOpen);
    std::vector<std::string> edited, refused;
    hold.Arm([&] {
        edited = RunPeer({"edit", path_, "2", "--checksum", "CHK", "VAL=99"});
        // The number ours holds is locked like a record being edited.
        refused = RunPeer({"edit", path_, "5", "VAL=1"}, 2);
    });
    EXPECT_EQ(AppendRecord(*t, Ours("OURS-5")), 5);
    expected_.insert("OURS-5");
    EXPECT_EQ(edited, std::vector<std::string>{"edited 2"});
    EXPECT_EQ(refused, std::vector<std::string>{"Record locked."});
    // And the other way round: a record we edit is locked for the peer.
    std::vector<uint8_t> rec(size_t(t->RecordSize()));
    t->LockRecordForEdit(3, rec.data());
    EXPECT_EQ(RunPeer({"edit", path_, "3", "VAL=1"}, 2), std::vector<std::string>{"Record locked."});
    t->UnlockPage(3);
    ASSERT_EQ(t->ReadRecord(2, rec.data()), t->RecordSize());
    EXPECT_EQ(NumberField(*t, "VAL", rec.data()), 99);
    t->CloseTable();
    CheckRecords();
}

TEST_F(SharingTest, OpensAndEditsDoNotWaitForTheHeaderLock) {
    // Another program appending holds the header lock far longer than any
    // of these steps may take, even on a loaded machine: a step that waited
    // for the lock would end only after it.
    constexpr auto kHold = std::chrono::seconds(30);
    Child holder([&](const Child::Channel& ch) {
        auto f = platform::PosixFileSystem().Open(path_, platform::faReadWrite, platform::fsDenyNone, false);
        if (f->LockRange(dbf::kVirtualLockBase, 1) != platform::lrLocked) return 1;
        ch.Send('l');
        platform::Sleep(int(std::chrono::milliseconds(kHold).count()));
        return 0;
    });
    ASSERT_EQ(holder.Receive(), 'l');
    const auto locked = Clock::now();
    const auto within = kHold / 3;
    auto start = Clock::now();
    TToolResult dump = RunDbftool({"dump", path_});
    EXPECT_EQ(dump.ExitCode, 0) << dump.Output;
    EXPECT_LT(Clock::now() - start, within) << "dump";
    start = Clock::now();
    TToolResult set = RunDbftool({"set", path_, "2", "NOM=RENAMED"});
    EXPECT_EQ(set.ExitCode, 0) << set.Output;
    EXPECT_LT(Clock::now() - start, within) << "set";
    for (dbf::TPagedFileMode mode : {dbf::pmReadOnly, dbf::pmSharedOpen}) {
        start = Clock::now();
        auto t = OpenRegister(path_, mode);
        EXPECT_EQ(t->RecordCount(), kFirstRecords);
        EXPECT_LT(Clock::now() - start, within) << "open in mode " << int(mode);
    }
    // Every step above ran while the other program still held the lock.
    EXPECT_LT(Clock::now() - locked, kHold);
    holder.Kill();
    holder.Wait();
}

// Whether path lies on an NFS or SMB/CIFS mount, where the share modes are
// byte-range locks (the share bytes) that another program's whole-file
// lock covers.
bool OnNetworkShare(const std::string& path) {
    struct statfs fs;
    if (::statfs(path.c_str(), &fs) != 0) return false;
    const unsigned long type = static_cast<unsigned long>(fs.f_type);
    return type == 0x6969UL || type == 0x517BUL || type == 0xFF534D42UL || type == 0xFE534D42UL;
}

TEST_F(SharingTest, WholeFileLockGivesBoundedAnswersAndLosesNothing) {
    // A POSIX program locks the table and its index from offset 0 to the
    // end of all offsets (lockf, as Samba also does) for three seconds.
    TLockWaitLimit limit(300);
    const std::string mdx = dir_.File("lipidia.mdx");
    const std::string before = ReadFile(path_);
    PeerProcess locker({"lockf", "3", testing_dir::Peer(path_), testing_dir::Peer(mdx)});
    ASSERT_EQ(locker.ReadLine(), "locked");
    const auto bound = std::chrono::milliseconds(2000);
    if (OnNetworkShare(path_)) {
        // On a share the lock covers the share bytes as well: an open that
        // writes is refused once the wait limit has passed by the clock,
        // however long each refused try takes to come back from the
        // server; nothing is written. (An SMB server also refuses every
        // read of the locked files meanwhile.)
        for (int i = 0; i < 2; ++i) {
            auto start = Clock::now();
            try {
                OpenRegister(path_, dbf::pmSharedOpen);
                ADD_FAILURE() << "opened to write under another program's whole-file lock";
            } catch (const std::exception& e) {
                EXPECT_NE(std::string(e.what()).find("being used by another process"), std::string::npos) << e.what();
            }
            EXPECT_LT(Clock::now() - start, bound) << "open " << i;
        }
        {
            // A reader opens (it takes no share); on SMB its reads are
            // refused and retried until the limit, by the clock.
            TLockWaitLimit longer(1000);
            const auto start = Clock::now();
            try {
                auto r = OpenRegister(path_, dbf::pmReadOnly);
                std::vector<uint8_t> rec(size_t(r->RecordSize()));
                for (int32_t n = 1; n <= kFirstRecords; ++n) r->ReadRecord(n, rec.data());
            } catch (const dbf::EDbfError& e) {
                EXPECT_EQ(std::string(e.what()), platform::Format(dbf::STRING_FILE_LOCKED, path_.c_str()));
            }
            EXPECT_LT(Clock::now() - start, std::chrono::milliseconds(1500)) << "reader";
        }
        EXPECT_EQ(locker.ReadLine(), "unlocked");
        EXPECT_EQ(locker.Wait(), 0);
        EXPECT_EQ(ReadFile(path_), before);  // (an SMB server refuses reads under the lock)
        auto t = OpenRegister(path_, dbf::pmSharedOpen);
        EXPECT_EQ(AppendRecord(*t, Ours("OURS-5")), 5);
        expected_.insert("OURS-5");
        EXPECT_TRUE(dbf::VerifyIndexFile(*NomIndex(*t)).Ok());
        t->CloseTable();
        CheckRecords();
        return;
    }

    auto start = Clock::now();
    auto t = OpenRegister(path_, dbf::pmSharedOpen);
    EXPECT_LT(Clock::now() - start, bound) << "open";
    std::vector<uint8_t> rec(size_t(t->RecordSize()));
    for (int32_t n = 1; n <= kFirstRecords; ++n) {
        ASSERT_EQ(t->ReadRecord(n, rec.data()), t->RecordSize());
        EXPECT_TRUE(Intact(*t, rec.data()));
    }
    // Refused by the first lock the append needs: the index's tree lock.
    const std::string locked = platform::Format(dbf::STRING_FILE_LOCKED, mdx.c_str());
    start = Clock::now();
    try {
        AppendRecord(*t, Ours("OURS-5"));
        ADD_FAILURE() << "appended under another program's lock";
    } catch (const dbf::EDbfError& e) {
        EXPECT_EQ(std::string(e.what()), locked);
    }
    EXPECT_LT(Clock::now() - start, bound) << "append";
    start = Clock::now();
    try {
        t->LockRecordForEdit(1, rec.data());
        ADD_FAILURE() << "locked a record under another program's lock";
    } catch (const dbf::EDbfError& e) {
        EXPECT_STREQ(e.what(), "Record locked.");
    }
    EXPECT_LT(Clock::now() - start, std::chrono::milliseconds(500)) << "edit";
    start = Clock::now();
    dbf::TIndexCursor cursor(NomIndex(*t));
    EXPECT_THROW(
        {
            cursor.First();
            cursor.Next();
        },
        dbf::EDbfError);
    EXPECT_LT(Clock::now() - start, bound) << "cursor";
    EXPECT_EQ(ReadFile(path_), before);  // nothing written

    EXPECT_EQ(locker.ReadLine(), "unlocked");
    EXPECT_EQ(locker.Wait(), 0);
    EXPECT_EQ(AppendRecord(*t, Ours("OURS-5")), 5);
    expected_.insert("OURS-5");
    cursor.First();
    int walked = 0;
    while (cursor.Next()) ++walked;
    EXPECT_EQ(walked, kFirstRecords + 1);
    const dbf::TIndexVerifyResult r = dbf::VerifyIndexFile(*NomIndex(*t));
    EXPECT_TRUE(r.Ok());
    t->CloseTable();
    CheckRecords();
}

// Our programs appending the same identities to a table with a distinct
// tag at once: one record per identity; a refused append whose place later
// appends already followed is left as a deleted blank record.
TEST(DistinctTagSharing, FourProgramsAppendingTheSameKeysKeepOneRecordEach) {
    constexpr int kPrograms = 4, kKeys = 300;
    TempDir dir;
    const std::string path = dir.File("lipidia.dbf");
    CreateRegister(path);
    {
        auto t = OpenRegister(path, dbf::pmExclusiveOpen);
        dbf::OpenIndex(*t, "IDENTX", "IDENT", dbf::TIndexOptions{dbf::ixExpression, dbf::ixPrimary}, true);
        t->CloseTable();
    }
    std::vector<std::unique_ptr<Child>> programs;
    for (int p = 0; p < kPrograms; ++p) {
        programs.push_back(std::make_unique<Child>([&, p](const Child::Channel& ch) {
            if (ch.Receive() != 'g') return 2;
            try {
                auto t = OpenRegister(path, dbf::pmSharedOpen);
                for (int i = 0; i < kKeys; ++i) {
                    const std::string ident = "K" + std::to_string((i * 7 + p * 13) % kKeys);
                    try {
                        AppendRecord(*t, {"NAME " + ident, ident, double(p), ""});
                    } catch (const dbf::EDbfError& e) {
                        if (std::string(e.what()).rfind("Key violation.", 0) != 0) throw;
                    }
                }
                t->CloseTable();
            } catch (const std::exception& e) {
                std::fprintf(stderr, "program %d: %s\n", p, e.what());
                return 1;
            }
            return 0;
        }));
    }
    for (auto& c : programs) c->Send('g');
    for (auto& c : programs) EXPECT_EQ(c->Wait(), 0);

    const TFileFigures figures = Figures(path);
    auto t = OpenRegister(path, dbf::pmExclusiveOpen);
    EXPECT_EQ(figures.HeaderCount, t->RecordCount());
    EXPECT_EQ(figures.SizeCount, t->RecordCount());
    std::map<std::string, int> live;
    int deleted = 0;
    std::vector<uint8_t> rec(size_t(t->RecordSize())), blank(size_t(t->RecordSize()));
    t->BlankRecord(blank.data());
    blank[0] = '*';
    for (int32_t n = 1; n <= t->RecordCount(); ++n) {
        ASSERT_EQ(t->ReadRecord(n, rec.data()), t->RecordSize());
        if (rec[0] == '*') {
            EXPECT_EQ(rec, blank) << "record " << n << " deleted but not blank";
            ++deleted;
            continue;
        }
        ASSERT_EQ(rec[0], ' ') << "record " << n << " is neither live nor deleted";
        EXPECT_TRUE(Intact(*t, rec.data())) << "record " << n;
        ++live[Values(*t, rec.data()).Ident];
    }
    EXPECT_EQ(int(live.size()), kKeys);
    for (const auto& [ident, count] : live) EXPECT_EQ(count, 1) << ident;
    std::printf("distinct tag: %d programs x %d keys, %d deleted blank records left\n", kPrograms, kKeys, deleted);
    const dbf::TIndexVerifyResult r = dbf::VerifyIndexFile(*dbf::FindIndexFile(*t, "NOMINDEX"));
    EXPECT_TRUE(r.Ok()) << (r.Faults.empty() ? "" : r.Faults[0]);
}

std::multiset<std::string> Lines(const std::string& text) {
    std::multiset<std::string> out;
    size_t at = 0;
    for (size_t nl; (nl = text.find('\n', at)) != std::string::npos; at = nl + 1) out.insert(text.substr(at, nl - at));
    return out;
}

// Four of our programs and four careful peers append records with memos at
// once, in random rhythms, to a register with NOMINDEX and a distinct tag.
TEST(PeerMix, OursAndPeersAppendingAtOnceKeepEveryRecordAndMemo) {
    if (!testing_files::PeerAvailable()) GTEST_SKIP() << "/usr/bin/python3 is missing";
    constexpr int kOurs = 4, kPeers = 4, kEach = 25;
    TempDir dir;
    const std::string path = dir.File("lipidia.dbf");
    CreateRegister(path);
    {
        auto t = OpenRegister(path, dbf::pmExclusiveOpen);
        dbf::OpenIndex(*t, "IDENTX", "IDENT", dbf::TIndexOptions{dbf::ixExpression, dbf::ixPrimary}, true);
        t->CloseTable();
    }
    std::map<std::string, std::string> memos;  // IDENT -> memo
    auto ourValues = [](int p, int i) {
        const std::string ident = "O" + std::to_string(p) + "-" + std::to_string(i);
        return TRecordValues{"OURS " + ident, ident, i + 0.5, "memo of " + ident + std::string(size_t(i * 41 % 900), 'm')};
    };
    std::vector<std::unique_ptr<Child>> ours;
    for (int p = 0; p < kOurs; ++p) {
        for (int i = 0; i < kEach; ++i) memos[ourValues(p, i).Ident] = ourValues(p, i).Memo;
        ours.push_back(std::make_unique<Child>([&, p](const Child::Channel& ch) {
            if (ch.Receive() != 'g') return 2;
            try {
                auto t = OpenRegister(path, dbf::pmSharedOpen);
                TRandom rng(uint64_t(p) + 11);
                for (int i = 0; i < kEach; ++i) {
                    AppendRecord(*t, ourValues(p, i));
                    platform::Sleep(int(rng.Below(4)));
                }
                t->CloseTable();
            } catch (const std::exception& e) {
                std::fprintf(stderr, "ours %d: %s\n", p, e.what());
                return 1;
            }
            return 0;
        }));
    }
    // Every program starts at once: the peers wait for the pause byte.
    auto pause = platform::PosixFileSystem().Open(path, platform::faRead, platform::fsDenyNone, false);
    ASSERT_EQ(pause->LockRange(kPeerPauseByte, 1), platform::lrLocked);
    std::vector<std::unique_ptr<PeerProcess>> peers;
    for (int p = 0; p < kPeers; ++p) {
        const std::string id = "P" + std::to_string(p);
        for (int i = 0; i < kEach; ++i) memos[id + "-" + std::to_string(i)] = "peer memo " + id + " " + std::to_string(i);
        peers.push_back(std::make_unique<PeerProcess>(std::vector<std::string>{
            "append", path, "--mode", "careful", "--count", std::to_string(kEach), "--jitter", "3", "--pause", "number",
            "--checksum", "CHK",
            "NOM=PEER " + id + " {i}", "IDENT=" + id + "-{i}", "VAL=1.25", "NOTE=peer memo " + id + " {i}"}));
    }
    for (auto& peer : peers) ASSERT_EQ(peer->ReadLine(), "pause number 0");
    pause.reset();
    for (auto& c : ours) c->Send('g');
    for (auto& c : ours) EXPECT_EQ(c->Wait(), 0);
    std::set<int32_t> peerRecords;
    for (auto& peer : peers) {
        for (const std::string& line : peer->ReadAll())
            if (line.rfind("done ", 0) == 0) peerRecords.insert(std::stoi(line.substr(5)));
        EXPECT_EQ(peer->Wait(), 0);
    }
    EXPECT_EQ(peerRecords.size(), size_t(kPeers * kEach));

    // Every record once, whole, with its memo; the count exact; the end
    // marker after the last.
    const size_t total = memos.size();
    const TFileFigures figures = Figures(path);
    EXPECT_EQ(figures.HeaderCount, int64_t(total));
    EXPECT_EQ(figures.SizeCount, int64_t(total));
    const std::string bytes = ReadFile(path);
    EXPECT_EQ(bytes.back(), '\x1A');
    auto t = OpenRegister(path, dbf::pmReadOnly);
    EXPECT_EQ(bytes.size(), size_t(t->HeaderSize()) + total * size_t(t->RecordSize()) + 1);
    std::set<std::string> seen;
    std::vector<uint8_t> rec(size_t(t->RecordSize()));
    for (int32_t n = 1; n <= t->RecordCount(); ++n) {
        ASSERT_EQ(t->ReadRecord(n, rec.data()), t->RecordSize());
        EXPECT_EQ(rec[0], ' ') << "record " << n;
        EXPECT_TRUE(Intact(*t, rec.data())) << "record " << n << " torn";
        const std::string ident = Values(*t, rec.data()).Ident;
        EXPECT_TRUE(seen.insert(ident).second) << ident << " twice";
        EXPECT_EQ(MemoText(*t, rec.data()), memos[ident]) << ident;
        EXPECT_EQ(peerRecords.count(n) == 1, ident[0] == 'P') << "record " << n << " " << ident;
    }
    EXPECT_EQ(seen.size(), total);

    // The index: sound, every record of ours in both tags. The peer, like
    // every writer that knows no MDX, leaves its records without entries:
    // those are the only faults, one per peer record and tag.
    dbf::TIndexFile* index = dbf::FindIndexFile(*t, "NOMINDEX");
    ASSERT_NE(index, nullptr);
    const dbf::TIndexVerifyResult r = dbf::VerifyIndexFile(*index);
    const std::regex missing("(NOMINDEX|IDENTX): record ([0-9]+): key '.*' is missing");
    std::map<std::string, std::set<int32_t>> unindexed;
    for (const std::string& fault : r.Faults) {
        std::smatch m;
        if (std::regex_match(fault, m, missing))
            unindexed[m[1]].insert(std::stoi(m[2]));
        else
            ADD_FAILURE() << fault;
    }
    EXPECT_EQ(r.Unlisted, 0);
    EXPECT_EQ(unindexed["NOMINDEX"], peerRecords);
    EXPECT_EQ(unindexed["IDENTX"], peerRecords);

    // Two other readers list every record.
    std::multiset<std::string> expectedIdents;
    for (const auto& [ident, memo] : memos) expectedIdents.insert(ident);
    if (RunCommand("perl -MXBase -e 1 2>/dev/null").ExitCode == 0) {
        const TToolResult xbase = RunCommand(
            "perl -MXBase -e 'my $t = XBase->new($ARGV[0]) or die XBase->errstr;"
            " for my $i (0 .. $t->last_record) { my ($del, $id) = $t->get_record($i, \"IDENT\");"
            " $id =~ s/ +$//; print(($del ? \"*\" : \"\"), $id, \"\\n\"); }' '" + path + "'");
        EXPECT_EQ(xbase.ExitCode, 0);
        EXPECT_EQ(Lines(xbase.Output), expectedIdents);
    }
    if (RunCommand("command -v ogrinfo >/dev/null").ExitCode == 0) {
        const TToolResult gdal = RunCommand("ogrinfo -ro -al -q '" + path + "' | sed -n 's/^  IDENT (String) = //p'");
        EXPECT_EQ(gdal.ExitCode, 0);
        EXPECT_EQ(Lines(gdal.Output), expectedIdents);
    }
}

}  // namespace
}  // namespace reltest
