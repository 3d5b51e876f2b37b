// Differential tests against the independent dBase programs, run as black
// boxes: python3-dbf, Perl XBase, GDAL and LibreOffice headless. Each peer
// writes its corpus with its own generator (tests/tools/peers/*_corpus.*,
// runnable by hand to answer the next format question) and reads tables
// with its reader (*_read.*), which prints them in dbftool dump's form.
//   (a) dbftool reads every value of a peer's table as the peer does;
//   (b) after dbftool's append, set and delete on a peer's table, the peer
//       reads what dbftool wrote, and no other byte of the files changed;
//   (c) every level and field type dbftool creates is read by each peer
//       that reads that level, value for value.
// The peers are installed by scripts/test.sh; a missing one fails here.
#include <gtest/gtest.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "tests/tools/tool_test_util.h"

namespace {

using tooltest::ParseCsv;
using tooltest::Quote;
using tooltest::ReadFile;
using tooltest::RunResult;
using tooltest::WriteFile;

const std::string kScripts = std::string(LIPIDIA_SOURCE_DIR) + "/tests/tools/peers/";
const char* const kPython = "/usr/bin/python3";

// Where scripts/deps.sh installs the npm peers.
std::string NpmPeers() {
    const char* dir = std::getenv("LIPIDIA_NPM_PEERS");
    return dir != nullptr && *dir != '\0' ? dir : std::string(LIPIDIA_SOURCE_DIR) + "/build/npm-peers";
}

enum class Peer { Python, XBase, Gdal, LibreOffice };

const char* Name(Peer p) {
    switch (p) {
        case Peer::Python: return "python3-dbf";
        case Peer::XBase: return "Perl XBase";
        case Peer::Gdal: return "GDAL";
        case Peer::LibreOffice: return "LibreOffice";
    }
    return "";
}

using Table = std::vector<std::vector<std::string>>;

bool AsNumber(const std::string& s, double& v) {
    if (s.empty()) return false;
    const char* b = s.data();
    const char* e = b + s.size();
    if (*b == '+') ++b;
    auto r = std::from_chars(b, e, v);
    return r.ec == std::errc() && r.ptr == e;
}

// A value as a peer shows it, in dump's form where the two differ only in
// notation: GDAL's YYYY/MM/DD dates, LibreOffice's TRUE/FALSE.
std::string Normal(Peer peer, const std::string& s) {
    if (peer == Peer::Gdal && s.size() == 10 && s[4] == '/' && s[7] == '/')
        return s.substr(0, 4) + "-" + s.substr(5, 2) + "-" + s.substr(8, 2);
    if (peer == Peer::LibreOffice && (s == "TRUE" || s == "FALSE")) return s.substr(0, 1);
    return s;
}

// Ours in LibreOffice's date form (MM/DD/YY, two-digit year, en-US).
std::string LibreOfficeDate(const std::string& ours) {
    if (ours.size() != 10 || ours[4] != '-') return ours;
    return ours.substr(5, 2) + "/" + ours.substr(8, 2) + "/" + ours.substr(2, 2);
}

bool SameValue(Peer peer, const std::string& oursRaw, const std::string& theirsRaw) {
    std::string ours = oursRaw, theirs = Normal(peer, theirsRaw);
    if (peer == Peer::LibreOffice) ours = LibreOfficeDate(ours);
    if (ours == theirs) return true;
    double a, b;
    if (AsNumber(ours, a) && AsNumber(theirs, b))
        return a == b || std::fabs(a - b) <= 1e-14 * std::max(std::fabs(a), std::fabs(b));
    return false;
}

class PeersDiffTest : public tooltest::TempDirTest {
protected:
    static int comparisons_;

    static void TearDownTestSuite() {
        std::printf("peers: %d values compared\n", comparisons_);
    }

    void SetUp() override {
        TempDirTest::SetUp();
        // In CI the peers are installed: a missing one is a failure, not a skip.
        ASSERT_EQ(Sh(std::string(kPython) + " -c 'import dbf'").ExitCode, 0) << "python3-dbf is missing";
        ASSERT_EQ(Sh("perl -MXBase -e 1").ExitCode, 0) << "Perl XBase (libdbd-xbase-perl) is missing";
        ASSERT_EQ(Sh("command -v ogr2ogr").ExitCode, 0) << "GDAL (gdal-bin) is missing";
        ASSERT_EQ(Sh("command -v soffice").ExitCode, 0) << "LibreOffice (libreoffice-calc-nogui) is missing";
        ASSERT_EQ(Sh("command -v node >/dev/null && test -f " + Quote(NpmPeers() + "/node_modules/dbffile/package.json")).ExitCode, 0)
            << "npm dbffile is missing (scripts/deps.sh: lipidia_install_npm_peers)";
    }

    std::string Corpus(const std::string& generator) {
        const std::string out = Path("corpus");
        Sh("mkdir -p " + Quote(out));
        std::string cmd;
        if (generator.ends_with(".py")) cmd = std::string(kPython) + " " + Quote(kScripts + generator) + " " + Quote(out);
        else if (generator.ends_with(".pl")) cmd = "perl " + Quote(kScripts + generator) + " " + Quote(out);
        else if (generator.ends_with(".js"))
            cmd = "LIPIDIA_NPM_PEERS=" + Quote(NpmPeers()) + " node " + Quote(kScripts + generator) + " " + Quote(out);
        else cmd = "sh " + Quote(kScripts + generator) + " " + Quote(out) + " " + Quote(Path("lo-profile"));
        RunResult r = Sh(cmd);
        EXPECT_EQ(r.ExitCode, 0) << generator << ": " << r.Err;
        return out;
    }

    // The peer's reading of a table (for LibreOffice: of several at once,
    // one process, keyed by table).
    Table PeerRead(Peer peer, const std::string& table, const std::string& options = "") {
        RunResult r;
        switch (peer) {
            case Peer::Python:
                r = Sh(std::string(kPython) + " " + Quote(kScripts + "python_dbf_read.py") + " " + Quote(table) + " " +
                       options);
                break;
            case Peer::XBase:
                r = Sh("perl " + Quote(kScripts + "xbase_read.pl") + " " + Quote(table) + " " + options);
                break;
            case Peer::Gdal:
                r = Sh(options + " sh " + Quote(kScripts + "gdal_read.sh") + " " + Quote(table));
                break;
            case Peer::LibreOffice:
                return LibreOfficeRead({table}).begin()->second;
        }
        EXPECT_EQ(r.ExitCode, 0) << Name(peer) << " could not read " << table << ": " << r.Err;
        return ParseCsv(r.Out);
    }

    std::map<std::string, Table> LibreOfficeRead(const std::vector<std::string>& tables) {
        const std::string out = Path("lo-out");
        std::string cmd = "sh " + Quote(kScripts + "libreoffice_read.sh") + " " + Quote(Path("lo-profile")) + " " +
                          Quote(out);
        for (const std::string& t : tables) cmd += " " + Quote(t);
        RunResult r = Sh(cmd);
        EXPECT_EQ(r.ExitCode, 0) << r.Err;
        std::map<std::string, Table> result;
        for (const std::string& t : tables) {
            std::string base = t.substr(t.rfind('/') + 1);
            base = base.substr(0, base.rfind('.'));
            const std::string csv = ReadFile(out + "/" + base + ".csv");
            EXPECT_FALSE(csv.empty()) << "LibreOffice did not open " << t;
            Table rows = ParseCsv(csv);
            // Its header cells are "NAME,TYPE,SIZE[,DECIMALS]".
            if (!rows.empty())
                for (std::string& h : rows[0]) h = h.substr(0, h.find(','));
            result[t] = rows;
        }
        return result;
    }

    Table Ours(const std::string& table, bool deleted) {
        RunResult r = deleted ? Tool("dump", table, "--deleted") : Tool("dump", table);
        EXPECT_EQ(r.ExitCode, 0) << r.Err;
        return ParseCsv(r.Out);
    }

    // Compares the columns both readings have, by name; skip lists columns
    // the peer cannot show (GDAL and memos). Records are matched in order:
    // LibreOffice and GDAL leave out deleted records, as dump does without
    // --deleted.
    void Compare(Peer peer, const std::string& what, const Table& ours, const Table& theirs,
                 const std::vector<std::string>& skip = {}) {
        SCOPED_TRACE(std::string(Name(peer)) + ": " + what);
        ASSERT_FALSE(ours.empty());
        ASSERT_FALSE(theirs.empty());
        ASSERT_EQ(theirs.size(), ours.size()) << "records";
        std::map<std::string, size_t> theirColumn;
        for (size_t i = 0; i < theirs[0].size(); ++i) {
            std::string n = theirs[0][i];
            for (char& c : n) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
            theirColumn[n] = i;
        }
        int compared = 0;
        for (size_t c = 0; c < ours[0].size(); ++c) {
            const std::string& name = ours[0][c];
            if (std::find(skip.begin(), skip.end(), name) != skip.end() || !theirColumn.count(name)) continue;
            const size_t tc = theirColumn[name];
            for (size_t r = 1; r < ours.size(); ++r) {
                const std::string ourValue = c < ours[r].size() ? ours[r][c] : "";
                const std::string theirValue = tc < theirs[r].size() ? theirs[r][tc] : "";
                EXPECT_TRUE(SameValue(peer, ourValue, theirValue))
                    << name << " of record " << r << ": dbftool \"" << ourValue << "\", " << Name(peer) << " \""
                    << theirValue << "\"";
                ++compared;
            }
        }
        EXPECT_GT(compared, 0) << "no column in common";
        comparisons_ += compared;
    }

    template <typename... A>
    void Run(const A&... args) {
        RunResult r = Tool(args...);
        ASSERT_EQ(r.ExitCode, 0) << r.Err;
    }
};

int PeersDiffTest::comparisons_ = 0;

// ---- (a) our reading of the peers' tables ----

TEST_F(PeersDiffTest, WeReadPythonDbfTablesAsItDoes) {
    const std::string dir = Corpus("python_dbf_corpus.py");
    // py_db3_1a: memos holding a lone 0x1A, which is data.
    for (const char* t : {"py_db3", "py_db3_850", "py_db3_1a", "py_fp", "py_vfp"})
        Compare(Peer::Python, t, Ours(dir + "/" + t + ".dbf", true), PeerRead(Peer::Python, dir + "/" + t + ".dbf"));
    // Clipper's wide text looks like dBase III: the reader is told.
    Compare(Peer::Python, "py_clp", Ours(dir + "/py_clp.dbf", true),
            PeerRead(Peer::Python, dir + "/py_clp.dbf", "cp1252 clp"));
}

TEST_F(PeersDiffTest, WeReadXBaseGdalAndLibreOfficeTablesAsTheyDo) {
    Corpus("xbase_corpus.pl");
    Corpus("gdal_corpus.sh");
    const std::string dir = Corpus("libreoffice_corpus.sh");
    Compare(Peer::XBase, "xb_db3", Ours(dir + "/xb_db3.dbf", true), PeerRead(Peer::XBase, dir + "/xb_db3.dbf"));
    for (const char* t : {"gd_CP850", "gd_CP1252"})
        Compare(Peer::Gdal, t, Ours(dir + "/" + t + ".dbf", false), PeerRead(Peer::Gdal, dir + "/" + t + ".dbf"));
    std::map<std::string, Table> lo = LibreOfficeRead({dir + "/lo.dbf", dir + "/xb_db3.dbf", dir + "/gd_CP1252.dbf"});
    Compare(Peer::LibreOffice, "lo", Ours(dir + "/lo.dbf", false), lo[dir + "/lo.dbf"]);
    // LibreOffice shows no value as 0 or a made-up date: those cells are
    // left out by comparing only the complete first record.
    for (const char* t : {"xb_db3", "gd_CP1252"}) {
        Table ours = Ours(dir + "/" + t + ".dbf", false);
        Table theirs = lo[dir + "/" + t + ".dbf"];
        ours.resize(std::min<size_t>(ours.size(), 2));
        theirs.resize(std::min<size_t>(theirs.size(), 2));
        Compare(Peer::LibreOffice, t, ours, theirs);
    }
}

// ---- (b) our changes to the peers' tables ----

// Bytes of before and after that differ, outside the ranges allowed to.
std::vector<size_t> OtherChanges(const std::string& before, const std::string& after,
                                 const std::vector<std::pair<size_t, size_t>>& allowed) {
    std::vector<size_t> out;
    for (size_t i = 0; i < before.size(); ++i) {
        const bool ok = std::any_of(allowed.begin(), allowed.end(),
                                    [&](const auto& r) { return i >= r.first && i < r.second; });
        if (!ok && (i >= after.size() || before[i] != after[i])) out.push_back(i);
    }
    return out;
}

struct Changed {
    std::string name;
    Peer peer;
    std::string readerOptions;
    std::vector<std::string> append;  // NAME=VALUE
    std::string set;                  // NAME=VALUE for record 1 (a field of the record, not a memo)
    std::string memo;                 // the memo file, or empty
};

TEST_F(PeersDiffTest, PeersReadOurChangesToTheirTablesAndNothingElseChanged) {
    Corpus("python_dbf_corpus.py");
    Corpus("xbase_corpus.pl");
    Corpus("dbffile_corpus.js");
    const std::string dir = Corpus("gdal_corpus.sh");
    const std::vector<Changed> cases = {
        {"py_db3", Peer::Python, "", {"NOM=Ajouté", "VAL=-0.25", "D=1899-12-29", "OK=T", "NOTE=mémo ajouté"},
         "VAL=99999.99", "py_db3.dbt"},
        {"py_fp", Peer::Python, "", {"NOM=Ajouté", "F=1.5", "NOTE=fox ajouté"}, "D=1800-01-01", "py_fp.fpt"},
        {"py_vfp", Peer::Python, "", {"NOM=Ajouté", "I=-5", "Y=920000000000000", "T=1899-12-28 06:00:00",
                                      "NOTE=vfp ajouté"}, "VAL=-1234.5", "py_vfp.fpt"},
        {"py_clp", Peer::Python, "cp1252 clp", {"NOM=" + std::string(300, 'w'), "VAL=-7.125"}, "OK=T", ""},
        {"xb_db3", Peer::XBase, "", {"NOM=Ajouté", "VAL=1.5", "D=2024-02-29", "NOTE=mémo XBase"}, "OK=F",
         "xb_db3.dbt"},
        {"gd_CP850", Peer::Gdal, "", {"I=12", "I64=-123456789012345", "R=3.14", "R52=-1.5", "S=Ærø", "D=2024-02-29"},
         "R=2.5", ""},
        // dbffile's 0x8B without memo fields: LibreOffice refuses the table
        // once its version byte is changed.
        {"df_db4", Peer::LibreOffice, "", {"NOM=Ajouté", "VAL=-0.25", "OK=T"}, "VAL=99999.99", ""},
    };
    for (const Changed& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string t = dir + "/" + c.name + ".dbf";
        const std::string before = ReadFile(t);
        const std::string memoBefore = c.memo.empty() ? "" : ReadFile(dir + "/" + c.memo);
        Table ours = Ours(t, true);
        const std::string field = c.set.substr(0, c.set.find('='));

        std::vector<std::string> append = {"append", t};
        append.insert(append.end(), c.append.begin(), c.append.end());
        std::string cmd = Quote(LIPIDIA_DBFTOOL);
        for (const std::string& a : append) cmd += " " + Quote(a);
        RunResult r = Sh(cmd);
        ASSERT_EQ(r.ExitCode, 0) << r.Err;
        Run("set", t, "1", c.set);
        Run("delete", t, "3");

        // The peer reads what dbftool reads now.
        const Table after = Ours(t, c.peer != Peer::Gdal && c.peer != Peer::LibreOffice);
        Compare(c.peer, c.name + " changed", after, PeerRead(c.peer, t, c.readerOptions));

        // No other byte: the header's date and count, record 1's field,
        // record 3's flag, then the new record and the end marker.
        const std::string now = ReadFile(t);
        const size_t headerSize = static_cast<uint8_t>(before[8]) | static_cast<uint8_t>(before[9]) << 8;
        const size_t recordSize = static_cast<uint8_t>(before[10]) | static_cast<uint8_t>(before[11]) << 8;
        const size_t records = (before.size() - headerSize) / recordSize;
        ASSERT_EQ(now.size(), headerSize + (records + 1) * recordSize + 1);
        EXPECT_EQ(now.back(), '\x1A');
        // The field set: its offset from the descriptors.
        size_t offset = 1, width = 0;
        for (size_t d = 32; d + 32 <= headerSize && before[d] != '\x0D'; d += 32) {
            const std::string name(before.data() + d, strnlen(before.data() + d, 11));
            const size_t w = static_cast<uint8_t>(before[d + 16]) +
                             (before[d + 11] == 'C' ? 256 * static_cast<uint8_t>(before[d + 17]) : 0);
            if (name == field) {
                width = w;
                break;
            }
            offset += w;
        }
        ASSERT_GT(width, 0u) << field;
        // A null-flags field may change with the value set.
        size_t nullFlags = 0, nullWidth = 0;
        for (size_t d = 32, o = 1; d + 32 <= headerSize && before[d] != '\x0D'; d += 32) {
            const size_t w = static_cast<uint8_t>(before[d + 16]);
            if (std::string(before.data() + d, strnlen(before.data() + d, 11)) == "_NULLFLAGS") {
                nullFlags = o;
                nullWidth = w;
            }
            o += w;
        }
        const size_t rec1 = headerSize, rec3 = headerSize + 2 * recordSize;
        std::vector<std::pair<size_t, size_t>> allowed = {{1, 8}, {rec1 + offset, rec1 + offset + width}, {rec3, rec3 + 1},
                                                          {headerSize + records * recordSize, now.size()}};
        if (nullWidth) allowed.push_back({rec1 + nullFlags, rec1 + nullFlags + nullWidth});
        EXPECT_EQ(OtherChanges(before, now, allowed), std::vector<size_t>{});
        if (!c.memo.empty()) {
            // The memo file: its next free block, then the appended value.
            const std::string memo = ReadFile(dir + "/" + c.memo);
            EXPECT_GT(memo.size(), memoBefore.size());
            EXPECT_EQ(OtherChanges(memoBefore, memo, {{0, 4}}), std::vector<size_t>{});
        }
        (void)ours;
    }
}

// ---- (c) peers read the tables we create ----

struct Created {
    std::string name;
    std::vector<std::string> create;                 // after "create TABLE"
    std::vector<std::vector<std::string>> rows;      // NAME=VALUE per record
    std::vector<Peer> peers;
    std::string pythonOptions;
};

TEST_F(PeersDiffTest, PeersReadEveryLevelAndTypeWeCreate) {
    const std::string memo = [] {
        std::string s;
        for (int i = 0; i < 70; ++i) s += "Ligne " + std::to_string(i) + " é, ";
        return s + "fin";  // more than one 512-byte block
    }();
    const std::vector<Created> cases = {
        {"c3", {"--level", "3", "NOM:C:30", "VAL:N:10:3", "BIG:N:18", "D:D", "OK:L", "NOTE:M"},
         {{"NOM=Hélène", "VAL=-12345.678", "BIG=123456789012345", "D=1899-12-28", "OK=T", "NOTE=" + memo},
          {"NOM=Zoé", "VAL=0.5", "D=2024-02-29", "OK=F", "NOTE=court"},
          {"NOM=vide"}},
         {Peer::Python, Peer::XBase, Peer::Gdal, Peer::LibreOffice}, "cp1252"},
        {"c4", {"--level", "4", "--langid", "0x57", "NOM:C:30", "VAL:N:8:2", "F:F:12:4", "D:D", "OK:L", "NOTE:M"},
         {{"NOM=Hélène", "VAL=3.14", "F=-1.0625", "D=2023-11-05", "OK=T", "NOTE=" + memo},
          {"NOM=Zoé", "VAL=-12.5", "F=0", "OK=F", "NOTE=court"},
          {"NOM=vide"}},
         {Peer::XBase, Peer::Gdal, Peer::LibreOffice}, ""},
        {"c25", {"--level", "25", "--langid", "0x03", "NOM:C:30", "VAL:N:8:2", "F:F:12:4", "D:D", "OK:L", "NOTE:M"},
         {{"NOM=Hélène", "VAL=3.14", "F=-1.0625", "D=2023-11-05", "OK=T", "NOTE=" + memo},
          {"NOM=Zoé", "VAL=-12.5", "F=0", "OK=F", "NOTE=court"},
          {"NOM=vide"}},
         {Peer::Python, Peer::XBase, Peer::LibreOffice}, ""},
        // Without memo fields: FoxPro 2's 0x03 (peers refuse FoxBASE's 0x02).
        {"c25n", {"--level", "25", "--langid", "0x03", "NOM:C:254", "VAL:N:8:2", "F:F:12:4", "D:D", "OK:L"},
         {{"NOM=" + std::string(253, 'h') + "é", "VAL=3.14", "F=-1.0625", "D=2023-11-05", "OK=T"},
          {"NOM=Zoé", "VAL=-12.5", "F=0", "OK=F"},
          {"NOM=vide"}},
         {Peer::Python, Peer::Gdal, Peer::LibreOffice}, ""},
        {"c25v", {"--level", "25", "--langid", "0x03", "NOM:C:30", "I:I", "Y:Y", "T:T", "B:B", "D:D", "NOTE:M"},
         {{"NOM=Hélène", "I=-2147483647", "Y=920000000000000", "T=1899-12-28 06:00:00", "B=2.5", "D=2023-11-05",
           "NOTE=" + memo},
          {"NOM=Zoé", "I=7", "Y=-0.57", "T=2023-11-05 08:15:30", "B=-1e100", "NOTE=court"},
          {"NOM=vide"}},
         {Peer::Python, Peer::XBase, Peer::LibreOffice}, ""},
    };
    // What LibreOffice cannot show of a Visual FoxPro table: its memos (of
    // 4-byte block numbers), currency (shown times 10000) and date-times
    // (shown in its own form, to the minute).
    const std::map<std::string, std::vector<std::string>> loSkips = {{"c25v", {"NOTE", "Y", "T"}}};
    std::vector<std::string> forLibreOffice;
    for (const Created& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string t = Path(c.name + ".dbf");
        std::vector<std::string> create = {"create", t};
        create.insert(create.end(), c.create.begin(), c.create.end());
        std::string cmd = Quote(LIPIDIA_DBFTOOL);
        for (const std::string& a : create) cmd += " " + Quote(a);
        ASSERT_EQ(Sh(cmd).ExitCode, 0) << cmd;
        for (const auto& row : c.rows) {
            std::string a = Quote(LIPIDIA_DBFTOOL) + " append " + Quote(t);
            for (const std::string& v : row) a += " " + Quote(v);
            RunResult r = Sh(a);
            ASSERT_EQ(r.ExitCode, 0) << r.Err;
        }
        Run("delete", t, "2");
        const Table ours = Ours(t, true);
        for (Peer p : c.peers) {
            if (p == Peer::LibreOffice) {
                forLibreOffice.push_back(t);
            } else if (p == Peer::Gdal) {
                // GDAL shows memo block numbers; a dBase III table names
                // no code page, so GDAL is told (ANSI).
                Compare(p, c.name, Ours(t, false), PeerRead(p, t, "SHAPE_ENCODING=CP1252"), {"NOTE"});
            } else {
                Compare(p, c.name, ours, PeerRead(p, t, p == Peer::Python ? c.pythonOptions : ""));
            }
        }
    }
    // LibreOffice, one process for all: the complete first record (it shows
    // no value as 0 or a made-up date).
    std::map<std::string, Table> lo = LibreOfficeRead(forLibreOffice);
    for (const std::string& t : forLibreOffice) {
        Table ours = Ours(t, false);
        ours.resize(2);
        Table theirs = lo[t];
        theirs.resize(std::min<size_t>(theirs.size(), 2));
        const std::string name = t.substr(t.rfind('/') + 1, t.rfind('.') - t.rfind('/') - 1);
        Compare(Peer::LibreOffice, t, ours, theirs, loSkips.count(name) ? loSkips.at(name) : std::vector<std::string>{});
    }
}

// ---- (d) bytes past the records, and numbers to their last digit ----

// Zero padding, a run of end markers or a partial place after a peer's
// records is no record: python3-dbf sees as many as we do, and still opens
// the table after our edit (its header count stays right).
TEST_F(PeersDiffTest, PeersAndWeSeeNoRecordInTheBytesAfterTheRecords) {
    const std::string dir = Corpus("python_dbf_corpus.py");
    const std::string source = ReadFile(dir + "/py_db3.dbf");
    const size_t headerSize = static_cast<uint8_t>(source[8]) | static_cast<uint8_t>(source[9]) << 8;
    struct Case {
        const char* name;
        bool empty;  // the records cut off, the count 0
        std::string tail;
        size_t records;
    } cases[] = {
        {"zeros", false, std::string(20, '\0'), 3},
        {"markers", false, std::string(40, '\x1A'), 3},
        {"empty", true, std::string(100, '\0'), 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string t = dir + "/pad_" + c.name + ".dbf";
        std::string bytes = c.empty ? source.substr(0, headerSize) + "\x1A" : source;
        if (c.empty) bytes.replace(4, 4, std::string(4, '\0'));
        WriteFile(t, bytes + c.tail);
        Sh("cp " + Quote(dir + "/py_db3.dbt") + " " + Quote(dir + "/pad_" + c.name + ".dbt"));
        const Table theirs = PeerRead(Peer::Python, t);
        ASSERT_EQ(theirs.size(), c.records + 1);
        const Table ours = Ours(t, true);
        EXPECT_EQ(ours.size(), c.records + 1);
        if (c.records > 0) Compare(Peer::Python, c.name, ours, theirs);
        RunResult r = Tool("set", t, "1", "VAL=1.5");
        if (c.empty) {
            EXPECT_NE(r.ExitCode, 0) << "a record that does not exist was changed";
            EXPECT_EQ(ReadFile(t), bytes + c.tail);
            continue;
        }
        ASSERT_EQ(r.ExitCode, 0) << r.Err;
        const std::string now = ReadFile(t);
        EXPECT_EQ(static_cast<uint8_t>(now[4]), c.records);
        const Table after = PeerRead(Peer::Python, t);
        ASSERT_EQ(after.size(), c.records + 1);
        Compare(Peer::Python, std::string(c.name) + " changed", Ours(t, true), after);
    }
}

// Every digit we store is the peer's: nothing cut, no exponent in an N
// field, currency to its fourth decimal; what does not fit is refused and
// the table stays as it was.
TEST_F(PeersDiffTest, PeersReadEveryDigitWeStoreAndNothingIsCut) {
    const std::string n = Path("digits.dbf");
    Run("create", n, "--level", "3", "A:N:5:2", "B:N:8:3", "C:N:3:0", "G:N:19:0");
    const std::string y = Path("money.dbf");
    Run("create", y, "--level", "25", "--langid", "0x03", "Y:Y", "G:N:19:0");
    struct Case {
        std::string table;
        std::vector<std::string> values;
        bool stored;
    } cases[] = {
        {n, {"A=99.99", "B=-123.456", "C=999", "G=-999999999999999999"}, true},
        {n, {"A=-9.99", "B=1234.5", "C=-99", "G=1234567890123456789"}, true},
        {n, {"A=999.99"}, false},
        {n, {"B=12345.6789"}, false},
        {n, {"C=1000"}, false},
        {n, {"G=12345678901234567890"}, false},
        {y, {"Y=92233720368547.5807", "G=-999999999999999999"}, true},
        {y, {"Y=-922337203685477.5808"}, true},
        {y, {"Y=-0.57"}, true},
        {y, {"Y=922337203685477.5808"}, false},
    };
    for (const Case& c : cases) {
        std::string cmd = Quote(LIPIDIA_DBFTOOL) + " append " + Quote(c.table);
        for (const std::string& v : c.values) cmd += " " + Quote(v);
        SCOPED_TRACE(cmd);
        const std::string before = ReadFile(c.table);
        RunResult r = Sh(cmd);
        EXPECT_EQ(r.ExitCode, c.stored ? 0 : 1) << r.Err;
        if (!c.stored) {
            EXPECT_NE(r.Err.find("does not fit"), std::string::npos) << r.Err;
            EXPECT_EQ(ReadFile(c.table), before);
        }
    }
    // Each value as typed, from our dump and from the peer: strings equal.
    const std::map<std::string, std::vector<std::vector<std::string>>> expected = {
        {n, {{"99.99", "-123.456", "999", "-999999999999999999"}, {"-9.99", "1234.5", "-99", "1234567890123456789"}}},
        {y, {{"92233720368547.5807", "-999999999999999999"}, {"-922337203685477.5808", ""}, {"-0.57", ""}}},
    };
    for (const auto& [table, rows] : expected) {
        SCOPED_TRACE(table);
        const Table ours = Ours(table, true);
        const Table theirs = PeerRead(Peer::Python, table);
        ASSERT_EQ(ours.size(), rows.size() + 1);
        ASSERT_EQ(theirs.size(), rows.size() + 1);
        for (size_t r = 0; r < rows.size(); ++r)
            for (size_t f = 0; f < rows[r].size(); ++f) {
                EXPECT_EQ(ours[r + 1][f + 1], rows[r][f]) << "dbftool, record " << r + 1 << " field " << f + 1;
                EXPECT_EQ(theirs[r + 1][f + 1], rows[r][f]) << "python3-dbf, record " << r + 1 << " field " << f + 1;
            }
    }
}

// A character the table's code page lacks is refused, naming the field,
// with nothing written; one it has is stored as the peer reads it.
TEST_F(PeersDiffTest, CharactersTheCodePageLacksAreRefused) {
    const std::string dir = Corpus("python_dbf_corpus.py");
    const std::string t = dir + "/py_db3_1251.dbf";
    const std::string before = ReadFile(t), memoBefore = ReadFile(dir + "/py_db3_1251.dbt");
    for (const char* value : {"NOM=Zoé", "NOTE=Crème", "NOM=Жора €uro ő"}) {
        SCOPED_TRACE(value);
        RunResult r = Tool("append", t, value);
        EXPECT_EQ(r.ExitCode, 1);
        const std::string field = std::string(value).substr(0, std::string(value).find('='));
        EXPECT_NE(r.Err.find(field + " cannot hold this text"), std::string::npos) << r.Err;
        EXPECT_EQ(ReadFile(t), before);
        EXPECT_EQ(ReadFile(dir + "/py_db3_1251.dbt"), memoBefore);
    }
    Run("append", t, "NOM=Щука €", "NOTE=Ещё");
    const Table theirs = PeerRead(Peer::Python, t);
    ASSERT_EQ(theirs.size(), 5u);
    EXPECT_EQ(theirs[4][1], "Щука €");
    EXPECT_EQ(theirs[4][2], "Ещё");
    Compare(Peer::Python, "py_db3_1251", Ours(t, true), theirs);
}

// Logical values as other programs write them: Y and y are true, as T and
// t are; N and n false.
TEST_F(PeersDiffTest, LogicalYesReadsTrueAsThePeersReadIt) {
    const std::string dir = Corpus("python_dbf_corpus.py");
    std::string bytes = ReadFile(dir + "/py_db3.dbf");
    const size_t headerSize = static_cast<uint8_t>(bytes[8]) | static_cast<uint8_t>(bytes[9]) << 8;
    const size_t recordSize = static_cast<uint8_t>(bytes[10]) | static_cast<uint8_t>(bytes[11]) << 8;
    // OK, the fifth field: after the flag, NOM(30), VAL(8), BIG(18), D(8).
    const size_t ok = 1 + 30 + 8 + 18 + 8;
    const char letters[] = {'Y', 'y', 'n'};
    for (size_t r = 0; r < 3; ++r) bytes[headerSize + r * recordSize + ok] = letters[r];
    const std::string t = dir + "/yes.dbf";
    WriteFile(t, bytes);
    Sh("cp " + Quote(dir + "/py_db3.dbt") + " " + Quote(dir + "/yes.dbt"));
    const Table ours = Ours(t, true);
    ASSERT_EQ(ours.size(), 4u);
    EXPECT_EQ(ours[1][5], "T");
    EXPECT_EQ(ours[2][5], "T");
    EXPECT_EQ(ours[3][5], "F");
    Compare(Peer::Python, "yes", ours, PeerRead(Peer::Python, t));
}

// A field name with a letter beyond ASCII, as GDAL writes it in the
// table's code page, is found by its name typed in UTF-8.
TEST_F(PeersDiffTest, FieldNamesBeyondAsciiAreFoundByTheirTypedName) {
    const std::string dir = Path("names");
    Sh("mkdir -p " + Quote(dir));
    WriteFile(dir + "/n.csv", "NOM,PRÉNOM\nMARTIN,Zoé\n");
    ASSERT_EQ(Sh("ogr2ogr -f 'ESRI Shapefile' " + Quote(dir + "/n.dbf") + " " + Quote(dir + "/n.csv") +
                 " -lco ENCODING=CP1252 -nln n 2>/dev/null").ExitCode, 0);
    const std::string t = dir + "/n.dbf";
    ASSERT_EQ(Ours(t, false)[0], (std::vector<std::string>{"NOM", "PRÉNOM"}));
    Run("set", t, "1", "PRÉNOM=Hélène");
    Run("append", t, "NOM=NOËL", "PRÉNOM=Léa");
    const Table theirs = PeerRead(Peer::Gdal, t);
    ASSERT_EQ(theirs.size(), 3u);
    EXPECT_EQ(theirs[1][1], "Hélène");
    EXPECT_EQ(theirs[2][1], "Léa");
    Compare(Peer::Gdal, "n", Ours(t, false), theirs);
}

}  // namespace
