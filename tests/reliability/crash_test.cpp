// A program killed at random moments while it appends and edits (memos
// included): after each SIGKILL the register opens, its record count is the
// one the file size gives, every append and edit the program saw complete is
// in the file with its memo, and
// the index faults a kill can leave (keys of a record whose write never
// happened) are found by dbftool verify and removed by dbftool reindex.
// Locks of a killed program are released by the system, so the next one can
// edit and append.
//
// CI: 20 kills; LIPIDIA_RELIABILITY_FULL=1: 200.
#include <gtest/gtest.h>
#include <signal.h>
#include <time.h>
#include <unistd.h>

#include <cmath>
#include <map>

#include "tests/reliability/rel_fixture.h"

namespace reltest {
namespace {

// What the child reports before a call (Done false) and after it returned
// (Done true): an append or an edit of record RecNo (0: an append not yet
// numbered) that then holds Val. Fixed size, below PIPE_BUF: one write is
// one whole message.
struct TDone {
    int32_t Done;
    int32_t RecNo;
    int32_t Serial;  // the record's identity number
    int32_t Edits;
    double Val;
};

std::string CrashIdent(int32_t serial) { return "K" + std::to_string(serial); }

TRecordValues CrashValues(int32_t serial, int32_t edits, double val) {
    TRecordValues v;
    v.Ident = CrashIdent(serial);
    char nom[40];
    std::snprintf(nom, sizeof nom, "%c%07d-%d", 'A' + serial % 26, serial, edits);
    v.Nom = nom;
    v.Val = val;
    v.Memo = "memo of " + v.Ident + " after " + std::to_string(edits) + " edits ";
    v.Memo.append(size_t((serial * 53 + edits * 211) % 1100), 'q');
    return v;
}

struct TModelRecord {
    int32_t Serial = 0;
    int32_t Edits = 0;
    double Val = 0;
};

// The system writes a file a page at a time, and a write of a killed
// program stops between two pages: a record whose place crosses a page
// boundary of the file may be left torn by a kill during its write, the
// bytes before the boundary those of the new record, the ones after those
// of the old.

// Where in record n the first page boundary of the file falls, or -1 when
// the record lies inside one page (its write is never torn).
int64_t PageSplit(dbf::TDbfFile& t, int32_t n) {
    const int64_t page = ::sysconf(_SC_PAGESIZE);
    const int64_t start = t.HeaderSize() + int64_t(n - 1) * t.RecordSize();
    const int64_t boundary = (start / page + 1) * page;
    return boundary < start + t.RecordSize() ? boundary - start : -1;
}

// True when the page boundary in record n falls inside its memo pointer
// (NOTE, which the checksum leaves out): a torn write then leaves the new
// fields with the old pointer.
bool PointerSplitByAPage(dbf::TDbfFile& t, int32_t n) {
    const dbf::TDbfFieldDef& note = *t.FindField("NOTE");
    const int64_t split = PageSplit(t, n);
    return split > note.Offset() && split < note.Offset() + note.Size();
}

// True when rec is such a tear of record n between the images of the
// values before and after (its memo pointer, which neither image knows,
// left out).
bool TornAtAPageBoundary(dbf::TDbfFile& t, int32_t n, const std::vector<uint8_t>& rec, const TRecordValues& before,
                         const TRecordValues& after) {
    const int64_t at = PageSplit(t, n);
    if (at < 0) return false;
    auto image = [&](const TRecordValues& v) {
        std::vector<uint8_t> r(rec.size());
        t.BlankRecord(r.data());
        Fill(t, r.data(), v);
        return r;
    };
    const std::vector<uint8_t> old = image(before), fresh = image(after);
    const size_t split = size_t(at), compared = size_t(t.FindField("NOTE")->Offset());
    for (size_t i = 0; i < compared; ++i)
        if (rec[i] != (i < split ? fresh[i] : old[i])) return false;
    return true;
}

// Appends and edits until killed; serials go on from firstSerial.
[[noreturn]] void Worker(const std::string& path, int32_t firstSerial, uint64_t seed, int out) {
    TRandom rng(seed);
    auto t = OpenRegister(path, dbf::pmSharedOpen);
    std::map<int32_t, TModelRecord> mine;  // edits need the current identity
    std::vector<int32_t> existing;
    {
        std::vector<uint8_t> rec(size_t(t->RecordSize()));
        for (int32_t n = 1; n <= t->RecordCount(); ++n)
            if (t->ReadRecord(n, rec.data()) == t->RecordSize() && Intact(*t, rec.data())) {
                const TRecordValues v = Values(*t, rec.data());
                const int32_t serial = std::atoi(v.Ident.c_str() + 1);
                const int32_t edits = std::atoi(v.Nom.c_str() + v.Nom.find('-') + 1);
                mine[n] = {serial, edits, v.Val};
                existing.push_back(n);
            }
    }
    (void)!::write(out, "R", 1);  // ready
    for (int32_t serial = firstSerial;; ++serial) {
        TDone d{};
        if (existing.empty() || rng.Below(3) != 0) {
            d.Serial = serial;
            d.Val = serial + 0.5;
            (void)!::write(out, &d, sizeof d);
            d.RecNo = AppendRecord(*t, CrashValues(serial, 0, d.Val));
            existing.push_back(d.RecNo);
        } else {
            d.RecNo = existing[rng.Below(uint32_t(existing.size()))];
            TModelRecord& m = mine[d.RecNo];
            d.Serial = m.Serial;
            d.Edits = m.Edits + 1;
            d.Val = double(rng.Below(1000000)) / 100;
            (void)!::write(out, &d, sizeof d);
            if (!EditRecord(*t, d.RecNo, CrashValues(d.Serial, d.Edits, d.Val))) ::_exit(4);
        }
        if (t->WriteError()) ::_exit(5);
        mine[d.RecNo] = {d.Serial, d.Edits, d.Val};
        d.Done = 1;
        (void)!::write(out, &d, sizeof d);
    }
}

TEST(Crashes, KilledWriterLosesNothingReportedAndReindexRepairs) {
    const int rounds = FullSize() ? 200 : 20;
    TempDir dir;
    const std::string path = dir.File("lipidia.dbf");
    CreateRegister(path);
    std::map<int32_t, TModelRecord> model;  // record number -> last reported values
    // Memos a cut edit left apart from the record's fields (the memo reached
    // the file while the record did not, or the record while its memo
    // pointer did not): record number -> the memo text it shows until its
    // next edit.
    std::map<int32_t, std::string> aheadMemo;
    // Records a cut edit left torn (TornAtAPageBoundary), as they were
    // found: no program writes a torn record again.
    std::map<int32_t, std::vector<uint8_t>> torn;
    TRandom rng(20261221);
    int32_t serial = 1;
    int faultyRounds = 0, unwritten = 0;
    for (int round = 0; round < rounds; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        int fds[2];
        ASSERT_EQ(::pipe(fds), 0);
        const pid_t pid = ::fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            ::close(fds[0]);
            Worker(path, serial, uint64_t(round) + 7, fds[1]);
        }
        ::close(fds[1]);
        char ready = 0;
        ASSERT_EQ(::read(fds[0], &ready, 1), 1) << "the worker did not start";
        // Somewhere between a few and a few hundred operations.
        const long micros = 200 + long(rng.Below(30000));
        const timespec pause{0, micros * 1000};
        ::nanosleep(&pause, nullptr);
        ::kill(pid, SIGKILL);
        int status = 0;
        ::waitpid(pid, &status, 0);
        ASSERT_TRUE(WIFSIGNALED(status)) << "the worker ended by itself, status " << status;
        TDone d;
        TDone inFlight{};  // the last call begun and not seen to return
        while (::read(fds[0], &d, sizeof d) == ssize_t(sizeof d)) {
            serial = std::max(serial, d.Serial + 1);
            if (d.Done) {
                model[d.RecNo] = {d.Serial, d.Edits, d.Val};
                aheadMemo.erase(d.RecNo);
            }
            inFlight = d;
        }
        ::close(fds[0]);

        const TFileFigures figures = Figures(path);
        auto t = OpenRegister(path, dbf::pmSharedOpen);
        const int32_t count = t->RecordCount();
        EXPECT_EQ(count, figures.SizeCount);
        EXPECT_GE(count, model.empty() ? 0 : model.rbegin()->first);
        // The header's count, once the open has corrected it.
        EXPECT_EQ(Figures(path).HeaderCount, count);
        std::vector<uint8_t> rec(size_t(t->RecordSize()));
        for (auto it = model.begin(); it != model.end();) {
            const int32_t n = it->first;
            TModelRecord& m = it->second;
            ASSERT_EQ(t->ReadRecord(n, rec.data()), t->RecordSize());
            const TRecordValues v = Values(*t, rec.data());
            const bool cut = !inFlight.Done && inFlight.RecNo == n;
            if (cut && !Intact(*t, rec.data())) {
                const TRecordValues before = CrashValues(m.Serial, m.Edits, m.Val);
                const TRecordValues after = CrashValues(inFlight.Serial, inFlight.Edits, inFlight.Val);
                EXPECT_TRUE(TornAtAPageBoundary(*t, n, rec, before, after)) << "record " << n << " torn otherwise";
                const std::string memo = MemoText(*t, rec.data());
                EXPECT_TRUE(memo == before.Memo || memo == after.Memo ||
                            (aheadMemo.count(n) != 0 && aheadMemo[n] == memo))
                    << "record " << n << " memo '" << memo.substr(0, 40) << "'";
                torn[n] = rec;
                aheadMemo.erase(n);
                it = model.erase(it);
                continue;
            }
            EXPECT_TRUE(Intact(*t, rec.data())) << "record " << n;
            const std::string memoBefore =
                aheadMemo.count(n) != 0 ? aheadMemo[n] : CrashValues(m.Serial, m.Edits, m.Val).Memo;
            // An edit the kill cut after its write holds the new values.
            if (cut && v.Nom != CrashValues(m.Serial, m.Edits, m.Val).Nom)
                m = {inFlight.Serial, inFlight.Edits, inFlight.Val};
            const TRecordValues want = CrashValues(m.Serial, m.Edits, m.Val);
            EXPECT_EQ(v.Ident, want.Ident) << "record " << n;
            EXPECT_EQ(v.Nom, want.Nom) << "record " << n;
            EXPECT_NEAR(v.Val, want.Val, 0.001) << "record " << n;
            // The memo is stored before the record: the old record of a cut
            // edit may already show the new text (rewritten in place), until
            // the record is edited again.
            // Or, its write torn inside the memo pointer, the new fields may
            // show the old memo.
            const std::string memo = MemoText(*t, rec.data());
            if (cut && memo != want.Memo &&
                (memo == CrashValues(inFlight.Serial, inFlight.Edits, inFlight.Val).Memo ||
                 (memo == memoBefore && PointerSplitByAPage(*t, n))))
                aheadMemo[n] = memo;
            if (memo != want.Memo) {
                auto ahead = aheadMemo.find(n);
                EXPECT_TRUE(ahead != aheadMemo.end() && ahead->second == memo)
                    << "record " << n << " memo '" << memo.substr(0, 40) << "', expected '"
                    << want.Memo.substr(0, 40) << "'";
            }
            ++it;
        }
        for (const auto& [n, bytes] : torn) {
            ASSERT_EQ(t->ReadRecord(n, rec.data()), t->RecordSize());
            EXPECT_TRUE(rec == bytes) << "torn record " << n << " changed";
        }
        // Records whose append the kill cut: their place is empty.
        for (int32_t n = 1; n <= count; ++n)
            if (torn.count(n) == 0 && t->ReadRecord(n, rec.data()) == t->RecordSize() && !Intact(*t, rec.data()))
                ++unwritten;
        t->CloseTable();

        const TToolResult verify = RunDbftool({"verify", path});
        if (verify.ExitCode != 0) {
            if (++faultyRounds == 1) std::printf("first fault found after a kill:\n%s", verify.Output.substr(0, 400).c_str());
            const TToolResult reindex = RunDbftool({"reindex", path});
            ASSERT_EQ(reindex.ExitCode, 0) << reindex.Output;
            const TToolResult again = RunDbftool({"verify", path});
            ASSERT_EQ(again.ExitCode, 0) << "after reindex:\n" << again.Output << "\nbefore:\n" << verify.Output;
        }
        if (HasFailure()) break;
    }
    std::printf("crashes: %d kills, %zu records reported written, %d record places left empty by a cut append "
                "(counted each round), %zu records whose memo is ahead of their fields, %zu records torn at a "
                "page boundary by a cut edit, %d rounds needed reindex\n",
                rounds, model.size(), unwritten, aheadMemo.size(), torn.size(), faultyRounds);
}

// A program dies holding an edit lock, the append lock of a record number,
// the header lock and the memo file's header lock: the system releases them
// with the program, and the next program edits that record (with a memo)
// and appends without waiting.
TEST(Crashes, LocksOfADeadProgramAreReleased) {
    TempDir dir;
    const std::string path = dir.File("lipidia.dbf");
    CreateRegister(path);
    {
        auto t = OpenRegister(path, dbf::pmSharedOpen);
        for (int32_t i = 1; i <= 3; ++i) AppendRecord(*t, CrashValues(i, 0, i));
        t->CloseTable();
    }
    auto other = OpenRegister(path, dbf::pmSharedOpen);
    Child child([&](const Child::Channel& ch) {
        auto t = OpenRegister(path, dbf::pmSharedOpen);
        std::vector<uint8_t> rec(size_t(t->RecordSize()));
        t->LockRecordForEdit(2, rec.data());
        if (!t->LockPage(4, false) || !t->LockPage(0, true) || !t->MemoFile()->LockPage(0, true)) return 1;
        ch.Send('L');
        ch.Receive();  // never comes: killed while holding the locks
        return 0;
    });
    ASSERT_EQ(child.Receive(), 'L');
    // While it lives, its locks hold.
    EXPECT_FALSE(other->LockPage(2, false));
    EXPECT_FALSE(other->LockPage(0, false));
    EXPECT_FALSE(other->MemoFile()->LockPage(0, false));
    child.Kill();
    EXPECT_EQ(child.Wait(), -1);

    // The memo header lock is free at once (a memo write would wait for it).
    ASSERT_TRUE(other->MemoFile()->LockPage(0, false));
    other->MemoFile()->UnlockPage(0);
    TRecordValues edited = CrashValues(2, 1, 22.5);
    edited.Memo = "written after the other program died";
    EXPECT_TRUE(EditRecord(*other, 2, edited));
    EXPECT_FALSE(other->WriteError());
    // Number 4 is free again: the append takes it rather than skipping it.
    EXPECT_EQ(AppendRecord(*other, CrashValues(4, 0, 4)), 4);
    other->CloseTable();

    auto t = OpenRegister(path, dbf::pmExclusiveOpen);
    std::vector<uint8_t> rec(size_t(t->RecordSize()));
    ASSERT_EQ(t->ReadRecord(2, rec.data()), t->RecordSize());
    EXPECT_EQ(Values(*t, rec.data()).Nom, edited.Nom);
    EXPECT_EQ(MemoText(*t, rec.data()), edited.Memo);
    EXPECT_EQ(t->RecordCount(), 4);
    const dbf::TIndexVerifyResult r = dbf::VerifyIndexFile(*NomIndex(*t));
    EXPECT_TRUE(r.Ok()) << (r.Faults.empty() ? "" : r.Faults[0]);
}

}  // namespace
}  // namespace reltest
