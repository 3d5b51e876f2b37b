// Four programs on one shared register with its NOMINDEX tag: each appends
// records (with memos) with names of its own and edits random records of its
// own, memos included, while (in the second run) readers walk the index
// or (in the third) another workstation opens the register again and again,
// each open correcting the header as a program starting does.
// Afterwards every record is there once with its last written values and
// memo, the counts add up and the index checks clean, by our verification
// and by dbftool verify.
//
// CI size: 4 x 400 appends and 100 edits; LIPIDIA_RELIABILITY_FULL=1: 4 x
// 2,000 appends and 500 edits.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <map>
#include <set>

#include "tests/reliability/rel_fixture.h"

namespace reltest {
namespace {

constexpr int kWriters = 4;

struct TStressSize {
    int Appends;
    int Edits;
};

TStressSize Size() { return FullSize() ? TStressSize{2000, 500} : TStressSize{400, 100}; }

std::string Ident(int writer, int i) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "W%d-%05d", writer, i);
    return buf;
}

// The values record i of a writer holds after `edits` edits of it.
TRecordValues Expected(int writer, int i, int edits, double val) {
    TRecordValues v;
    v.Ident = Ident(writer, i);
    // Writer-first names spread the writers' keys over the whole tree, and
    // an edit moves the key.
    char nom[40];
    std::snprintf(nom, sizeof nom, "%c%04d-%d %s", 'A' + (i * 7 + writer) % 26, i, edits, v.Ident.c_str());
    v.Nom = nom;
    v.Val = val;
    // Lengths from a few bytes to several blocks: a longer value moves to
    // the end of the memo file, a shorter one stays in place.
    v.Memo = "memo of " + v.Ident + " after " + std::to_string(edits) + " edits ";
    v.Memo.append(size_t((i * 37 + edits * 301) % 1200), char('a' + writer));
    return v;
}

// The final values of every record of every writer, by replaying the
// writers' generators. Key: IDENT.
std::map<std::string, TRecordValues> Replay(const TStressSize& size) {
    std::map<std::string, TRecordValues> out;
    for (int w = 0; w < kWriters; ++w) {
        TRandom rng(uint64_t(w) + 1);
        std::vector<int> edits(size_t(size.Appends), 0);
        std::vector<double> vals(size_t(size.Appends), 0);
        const int every = size.Appends / size.Edits;
        for (int i = 0; i < size.Appends; ++i) {
            vals[size_t(i)] = i + 0.25;
            if (i % every == every - 1) {
                const int j = int(rng.Below(uint32_t(i + 1)));
                ++edits[size_t(j)];
                vals[size_t(j)] = double(rng.Below(100000)) / 100;
            }
        }
        for (int i = 0; i < size.Appends; ++i)
            out[Ident(w, i)] = Expected(w, i, edits[size_t(i)], vals[size_t(i)]);
    }
    return out;
}

// One writer: appends and edits as Replay expects. Exit code 0 on success.
int Writer(const std::string& path, int w, const TStressSize& size, const Child::Channel& ch) {
    if (ch.Receive() != 'g') return 2;
    try {
        auto t = OpenRegister(path, dbf::pmSharedOpen);
        if (!NomIndex(*t)) return 3;
        TRandom rng(uint64_t(w) + 1);
        std::vector<int32_t> recNo(size_t(size.Appends), 0);
        std::vector<int> edits(size_t(size.Appends), 0);
        const int every = size.Appends / size.Edits;
        for (int i = 0; i < size.Appends; ++i) {
            recNo[size_t(i)] = AppendRecord(*t, Expected(w, i, 0, i + 0.25));
            if (i % every == every - 1) {
                const int j = int(rng.Below(uint32_t(i + 1)));
                const double val = double(rng.Below(100000)) / 100;
                // Only this writer edits its records, so the lock is free.
                if (!EditRecord(*t, recNo[size_t(j)], Expected(w, j, ++edits[size_t(j)], val))) return 4;
                if (t->WriteError()) return 5;
            }
        }
        t->CloseTable();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "writer %d: %s\n", w, e.what());
        return 1;
    }
    return 0;
}

// An append publishes its keys before it writes its record, and another
// writer's later record may already have grown the file past it: a reader
// then meets the record's place beyond the end of the file or still empty
// (zero bytes, or the end marker an earlier count left there). That is an append in progress, not a torn
// record.
bool NotYetWritten(const std::vector<uint8_t>& rec) {
    if (rec[0] != 0 && rec[0] != 0x1A) return false;
    for (size_t i = 1; i < rec.size(); ++i)
        if (rec[i] != 0) return false;
    return true;
}

// One reader: walks NOMINDEX until told to stop. Every entry's record must
// be whole (or not written yet) and the keys must come in order. Exit code
// 0 on success; the number of walks and of records met before their write
// go to the channel.
int Reader(const std::string& path, const Child::Channel& ch, int stopFd) {
    if (ch.Receive() != 'g') return 2;
    int walks = 0, pending = 0, entries = 0;
    try {
        auto t = OpenRegister(path, dbf::pmReadOnly);
        dbf::TIndexFile* f = NomIndex(*t);
        if (!f) return 3;
        std::vector<uint8_t> rec(size_t(t->RecordSize()));
        for (;;) {
            dbf::TIndexCursor c(f);
            c.First();
            std::string last;
            while (c.Next()) {
                ++entries;
                const std::string key(reinterpret_cast<const char*>(f->CurrentLeaf()->KeyData()),
                                      size_t(f->KeyLength()));
                if (key < last) {
                    std::fprintf(stderr, "reader: key '%s' after '%s'\n", key.c_str(), last.c_str());
                    return 6;
                }
                last = key;
                const int32_t n = c.CurrentRecNo();
                // Short: the file has not grown to the record yet.
                if (t->ReadRecord(n, rec.data()) != t->RecordSize() || NotYetWritten(rec)) {
                    ++pending;
                } else if (!Intact(*t, rec.data())) {
                    std::string hex;
                    for (int i = 0; i < 24; ++i) hex += platform::Format("%02x", rec[size_t(i)]);
                    std::fprintf(stderr, "reader: record %d torn: %s\n", n, hex.c_str());
                    return 8;
                }
            }
            ++walks;
            char stop;
            if (::read(stopFd, &stop, 1) == 0) break;  // the parent closed the stop pipe
        }
        ch.Send(char(std::min(walks, 127)));
        ch.Send(char(std::min(pending, 127)));
    } catch (const std::exception& e) {
        std::fprintf(stderr, "reader: walk %d, entry %d: %s\n", walks, entries, e.what());
        return 1;
    }
    return 0;
}

// One workstation starting again and again: each shared open may correct
// the header count while the writers append. Exit code 0 on success; the
// number of opens goes to the channel.
int Opener(const std::string& path, const Child::Channel& ch, int stopFd) {
    if (ch.Receive() != 'g') return 2;
    int opens = 0;
    try {
        for (;;) {
            OpenRegister(path, dbf::pmSharedOpen)->CloseTable();
            ++opens;
            char stop;
            if (::read(stopFd, &stop, 1) == 0) break;
        }
    } catch (const std::exception& e) {
        std::fprintf(stderr, "opener: open %d: %s\n", opens, e.what());
        return 1;
    }
    ch.Send(char(std::min(opens, 127)));
    return 0;
}

void CheckRegister(const std::string& path, const TStressSize& size) {
    const std::map<std::string, TRecordValues> expected = Replay(size);
    const int total = kWriters * size.Appends;
    const TFileFigures figures = Figures(path);
    EXPECT_EQ(figures.HeaderCount, total);
    EXPECT_EQ(figures.SizeCount, total);

    auto t = OpenRegister(path, dbf::pmExclusiveOpen);
    ASSERT_EQ(t->RecordCount(), total);
    std::set<std::string> seen;
    std::vector<uint8_t> rec(size_t(t->RecordSize()));
    int wrong = 0;
    for (int32_t n = 1; n <= total; ++n) {
        ASSERT_EQ(t->ReadRecord(n, rec.data()), t->RecordSize());
        EXPECT_TRUE(Intact(*t, rec.data())) << "record " << n;
        const TRecordValues v = Values(*t, rec.data());
        EXPECT_TRUE(seen.insert(v.Ident).second) << v.Ident << " twice";
        auto it = expected.find(v.Ident);
        if (it == expected.end()) {
            ADD_FAILURE() << "record " << n << " has unknown identity '" << v.Ident << "'";
            continue;
        }
        const std::string memo = MemoText(*t, rec.data());
        if (v.Nom != it->second.Nom || std::fabs(v.Val - it->second.Val) > 0.001 || memo != it->second.Memo) {
            if (++wrong <= 10)
                ADD_FAILURE() << v.Ident << ": '" << v.Nom << "' " << v.Val << " memo '" << memo.substr(0, 40)
                              << "', expected '" << it->second.Nom << "' " << it->second.Val << " memo '"
                              << it->second.Memo.substr(0, 40) << "'";
        }
    }
    EXPECT_EQ(wrong, 0);
    EXPECT_EQ(seen.size(), expected.size());

    dbf::TIndexFile* f = NomIndex(*t);
    ASSERT_NE(f, nullptr);
    const dbf::TIndexVerifyResult r = dbf::VerifyIndexFile(*f);
    std::string faults;
    for (size_t i = 0; i < r.Faults.size() && i < 10; ++i) faults += r.Faults[i] + "\n";
    EXPECT_TRUE(r.Ok()) << faults;
    EXPECT_EQ(r.EntriesChecked, total);
    t->CloseTable();

    const TToolResult verify = RunDbftool({"verify", path});
    EXPECT_EQ(verify.ExitCode, 0) << verify.Output.substr(0, 2000);
}

enum TOthers { oNone, oReaders, oOpener };

void RunStress(TOthers others) {
    const int readers = others == oReaders ? 2 : 0;
    const TStressSize size = Size();
    TempDir dir;
    const std::string path = dir.File("lipidia.dbf");
    CreateRegister(path);
    int stop[2];
    ASSERT_EQ(::pipe(stop), 0);
    std::vector<std::unique_ptr<Child>> writers, readerProcs;
    for (int w = 0; w < kWriters; ++w)
        writers.push_back(std::make_unique<Child>([&, w](const Child::Channel& ch) {
            ::close(stop[0]);
            ::close(stop[1]);
            return Writer(path, w, size, ch);
        }));
    for (int i = 0; i < readers; ++i)
        readerProcs.push_back(std::make_unique<Child>([&](const Child::Channel& ch) {
            ::close(stop[1]);
            fcntl(stop[0], F_SETFL, O_NONBLOCK);
            return Reader(path, ch, stop[0]);
        }));
    if (others == oOpener)
        readerProcs.push_back(std::make_unique<Child>([&](const Child::Channel& ch) {
            ::close(stop[1]);
            fcntl(stop[0], F_SETFL, O_NONBLOCK);
            return Opener(path, ch, stop[0]);
        }));
    ::close(stop[0]);
    const auto start = std::chrono::steady_clock::now();
    for (auto& c : writers) c->Send('g');
    for (auto& c : readerProcs) c->Send('g');
    for (auto& c : writers) EXPECT_EQ(c->Wait(), 0);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    ::close(stop[1]);
    int walks = 0, pending = 0, opens = 0;
    for (auto& c : readerProcs) {
        if (others == oOpener) {
            opens += c->Receive();
        } else {
            walks += c->Receive();
            pending += c->Receive();
        }
        EXPECT_EQ(c->Wait(), 0);
    }
    std::printf("stress: %d writers x %d appends + %d edits, %d readers (%d walks, %d appends met in "
                "progress), %d opens: %.2f s\n",
                kWriters, size.Appends, size.Edits, readers, walks, pending, opens, seconds);
    if (readers > 0) {
        EXPECT_GT(walks, 0);
    }
    if (others == oOpener) {
        EXPECT_GT(opens, 0);
    }
    CheckRegister(path, size);
}

TEST(ManyPrograms, FourWritersOnOneRegister) { RunStress(oNone); }

TEST(ManyPrograms, FourWritersAndTwoReaders) { RunStress(oReaders); }

TEST(ManyPrograms, FourWritersWhileAnotherWorkstationStarts) { RunStress(oOpener); }

}  // namespace
}  // namespace reltest
