// Index files made by `dbftool index` read by an independent dBase library,
// Perl's XBase module (Debian libdbd-xbase-perl), run as a black box: it
// must return every record, in our key order, through our NDX and MDX files.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <random>
#include <sstream>

#include "tests/test_names.h"
#include "tests/engine/index/cursor_fixture.h"
#include "tests/engine/table/helpers/test_files.h"

using namespace idxtest;

namespace {

// Builds indexes with the command-line tool and compares two walks of each: one by the Perl script
// below, one by the engine itself. A case fills a table, closes it, has the tool index and verify
// it, then runs the script and reopens the table read-only for the engine's own walk. The results
// are compared as text, so both sides must print a record alike, and records with equal keys must
// also come out in the same order.
const char kReader[] = R"PERL(
use strict;
use XBase;
my ($dbf, $index, $tag) = @ARGV;
my $t = new XBase $dbf or die XBase->errstr;
my $cur = $t->prepare_select_with_index(defined $tag ? [$index, $tag] : $index, "NOM", "VAL")
    or die $t->errstr;
while (my @d = $cur->fetch) { print join("|", @d), "\n"; }
)PERL";

struct Output {
    int code = -1;
    std::string text;
};

Output RunShell(const std::string& cmd) {
    // Standard error joins the text, so a Perl die message reaches the assertion output, but a
    // mere warning would also break the comparison of lines.
    const auto r = testing_files::RunCommand(cmd + " 2>&1");
    return {r.ExitCode, r.Output};
}

bool XBaseAvailable() { return RunShell("perl -MXBase -e 1").code == 0; }

// "NOM|VAL" lines of the selected tag's records in our walking order.
std::string OurOrder(dbf::TDbfFile& t, dbf::TIndexFile& f) {
    std::string out;
    std::vector<uint8_t> rec(size_t(t.RecordSize()));
    const dbf::TDbfFieldDef& nom = t.FieldDefs()[t.FieldIndex("NOM")];
    for (int32_t n : Walk(f)) {
        t.ReadRecord(n, rec.data());
        std::string name(reinterpret_cast<char*>(rec.data()) + nom.Offset(), size_t(nom.Size()));
        // For an all-blank name the search returns npos, and npos + 1 wraps to 0, so the whole
        // string is erased.
        name.erase(name.find_last_not_of(' ') + 1);
        double v = 0;
        t.GetFieldValue(t.FieldIndex("VAL"), dbf::ftFloat, &v, rec.data());
        char buf[32];
        // %g prints whole values without a decimal part, as Perl prints numbers: -80 gives "-80".
        std::snprintf(buf, sizeof buf, "%g", v);
        out += name + "|" + buf + "\n";
    }
    return out;
}

struct Case {
    const char* title;
    int nomWidth;
    const char* index;  // file name, or a tag of the production index
    const char* expression;
    bool ascending;     // records appended in key order
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of Case.
void PrintTo(const Case& c, std::ostream* os) { *os << c.title; }

class XBaseReadsOurIndex : public ::testing::TestWithParam<Case> {};

TEST_P(XBaseReadsOurIndex, InKeyOrder) {
    if (!XBaseAvailable()) GTEST_SKIP() << "Perl XBase (libdbd-xbase-perl) is not installed";
    const Case& c = GetParam();
    TempDir dir;
    const std::string table = dir.File("reg.dbf");
    {
        // 300 records: 100 names, each three times, values -150..149.
        auto t = CreateTable(table, NameValueFields(c.nomWidth));
        std::vector<int> order(300);
        for (int i = 0; i < 300; ++i) order[size_t(i)] = i;
        if (!c.ascending) std::shuffle(order.begin(), order.end(), std::mt19937(42));
        for (int i : order) {
            char name[24];
            std::snprintf(name, sizeof name, "PATIENT%03d", i / 3);
            // 37 and 300 share no factor, so the shuffled cases get 300 distinct values: i = 10
            // gives 370 % 300 - 150 = -80.
            Append(*t, name, c.ascending ? i : (i * 37) % 300 - 150);
        }
        t->CloseTable();
    }
    const std::string tool = LIPIDIA_DBFTOOL;
    const Output built = RunShell(tool + " index '" + table + "' " + c.index + " " + c.expression);
    ASSERT_EQ(built.code, 0) << built.text;
    const Output verified = RunShell(tool + " verify '" + table + "'" +
                                (dbf::ExtractFileExt(c.index).empty() ? "" : std::string(" ") + c.index));
    ASSERT_EQ(verified.code, 0) << verified.text;

    const std::string script = dir.File("read.pl");
    // The temporary stream closes at the end of this statement, so the script is on disk before
    // Perl starts.
    std::ofstream(script) << kReader;
    // An extension marks an NDX file, passed to Perl alone; a bare name is a tag, passed after
    // reg.mdx.
    const bool ndx = !dbf::ExtractFileExt(c.index).empty();
    const std::string args =
        ndx ? "'" + dir.File(c.index) + "'" : "'" + dir.File("reg.mdx") + "' " + c.index;
    const Output peer = RunShell("perl '" + script + "' '" + table + "' " + args);
    ASSERT_EQ(peer.code, 0) << peer.text;

    auto t = OpenTable(table, dbf::pmReadOnly);
    if (ndx) dbf::OpenIndex(*t, dir.File(c.index), "", {}, false);
    dbf::TIndexFile* f = Select(*t, ndx ? dir.File(c.index) : std::string(c.index));
    ASSERT_NE(f, nullptr);
    const std::string ours = OurOrder(*t, *f);
    // Guards against both walks missing the same records, which the equality below would accept.
    EXPECT_EQ(std::count(ours.begin(), ours.end(), '\n'), 300);
    EXPECT_EQ(peer.text, ours);
}

// Titles hold spaces and hyphens, which GoogleTest forbids in test names, hence the conversion.
INSTANTIATE_TEST_SUITE_P(
    Peers, XBaseReadsOurIndex,
    ::testing::Values(Case{"NDX on a 20-character name", 20, "nom.ndx", "NOM", false},
                      Case{"NDX on a 100-character name, appended in order", 100, "nom.ndx", "NOM", true},
                      Case{"NDX on a number", 100, "val.ndx", "VAL", false},
                      Case{"MDX tag on a 100-character name", 100, "NOMINDEX", "NOM", false}),
    [](const ::testing::TestParamInfo<Case>& info) { return testnames::CamelCase(info.param.title); });

}  // namespace
