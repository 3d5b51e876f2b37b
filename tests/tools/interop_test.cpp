// Tables shared with independent dBase programs, run as black boxes:
// python3-dbf (Debian's, under /usr/bin/python3), Perl's XBase module and
// GDAL's ogrinfo. What dbftool writes they read with the same values, and
// what python3-dbf writes dbftool dumps with the same values.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/codepage.h"
#include "tests/tools/tool_test_util.h"

namespace {

using tooltest::Quote;
using tooltest::RunResult;

const char* const kPython = "/usr/bin/python3";

class InteropTest : public tooltest::TempDirTest {
protected:
    bool HavePython() { return Sh(std::string(kPython) + " -c 'import dbf'").ExitCode == 0; }
    bool HavePerlXBase() { return Sh("perl -MXBase -e 1").ExitCode == 0; }
    bool HaveOgrinfo() { return Sh("command -v ogrinfo").ExitCode == 0; }

    RunResult Python(const std::string& script) {
        const std::string file = Path("peer.py");
        tooltest::WriteFile(file, script);
        return Sh(std::string(kPython) + " " + Quote(file));
    }

    // Creates table and appends one record per entry of rows (NAME=VALUE
    // arguments).
    void Write(const std::string& table, const std::vector<std::string>& create,
               const std::vector<std::vector<std::string>>& rows) {
        std::string cmd = Quote(LIPIDIA_DBFTOOL) + " create " + Quote(table);
        for (const std::string& a : create) cmd += " " + Quote(a);
        RunResult c = Sh(cmd);
        ASSERT_EQ(c.ExitCode, 0) << c.Err;
        for (const auto& row : rows) {
            std::string a = Quote(LIPIDIA_DBFTOOL) + " append " + Quote(table);
            for (const std::string& v : row) a += " " + Quote(v);
            RunResult r = Sh(a);
            ASSERT_EQ(r.ExitCode, 0) << r.Err;
        }
    }
};

const std::string kLongMemo = [] {
    std::string s;
    for (int i = 0; i < 70; ++i) s += "Ligne " + std::to_string(i) + " é ";
    return s;  // more than one 512-byte block in the table's code page
}();

const std::vector<std::vector<std::string>> kRows = {
    {"NOM=Hélène", "VAL=3.14", "D=2023-11-05", "OK=T", "NOTE=Crème brûlée, « à point »"},
    {"NOM=Zoé Ærøskøbing", "VAL=-12.5", "OK=F", "NOTE=" + kLongMemo},
    {"NOM=Noël", "VAL=0.5", "D=1999-12-31"},
};

// What a python3-dbf reader prints for kRows, one JSON list per record:
// deleted flag, NOM (trailing blanks stripped), VAL, D, OK, NOTE.
const std::string kPythonReader = R"(
import dbf, json, sys
t = dbf.Table(sys.argv[1], codepage=sys.argv[2] if len(sys.argv) > 2 else None)
t.open(dbf.READ_ONLY)
for r in t:
    d = r.d
    print(json.dumps([dbf.is_deleted(r), r.nom.rstrip(), float(r.val) if r.val is not None else None,
                      d.isoformat() if d else None, r.ok, r.note], ensure_ascii=False))
t.close()
)";

std::string Json(const std::string& s) {
    std::string out = "\"";
    for (char c : s) {
        if (c == '"' || c == '\\') out += '\\';
        out += c;
    }
    return out + "\"";
}

// Expected python3-dbf lines for kRows, the second record deleted.
std::string ExpectedPythonLines() {
    return "[false, \"Hélène\", 3.14, \"2023-11-05\", true, " + Json("Crème brûlée, « à point »") + "]\n" +
           "[true, \"Zoé Ærøskøbing\", -12.5, null, false, " + Json(kLongMemo) + "]\n" +
           "[false, \"Noël\", 0.5, \"1999-12-31\", null, \"\"]\n";
}

TEST_F(InteropTest, DbaseIiiWrittenByDbftoolReadsInPython) {
    if (!HavePython()) GTEST_SKIP() << "python3-dbf is not installed";
    const std::string t = Path("d3.dbf");
    // A dBase III table names no code page: its text is in the ANSI code
    // page, which the reader must be told.
    Write(t, {"--level", "3", "NOM:C:30", "VAL:N:8:2", "D:D", "OK:L", "NOTE:M"}, kRows);
    ASSERT_EQ(Tool("delete", t, "2").ExitCode, 0);
    std::string file = Path("reader.py");
    tooltest::WriteFile(file, kPythonReader);
    RunResult r = Sh(std::string(kPython) + " " + Quote(file) + " " + Quote(t) + " cp1252");
    ASSERT_EQ(r.ExitCode, 0) << r.Err;
    EXPECT_EQ(r.Out, ExpectedPythonLines());
}

TEST_F(InteropTest, FoxProWrittenByDbftoolReadsInPython) {
    if (!HavePython()) GTEST_SKIP() << "python3-dbf is not installed";
    const std::string t = Path("fp.dbf");
    // The currency field makes the version byte 0x30 (Visual FoxPro, with
    // 4-byte memo block numbers), the FoxPro form python3-dbf reads with
    // such memo fields. The language driver 0x03 names code page 1252.
    Write(t, {"--level", "25", "--langid", "0x03", "NOM:C:30", "VAL:N:8:2", "D:D", "OK:L", "NOTE:M", "PRIX:Y"},
          kRows);
    ASSERT_EQ(Tool("delete", t, "2").ExitCode, 0);
    EXPECT_EQ(static_cast<uint8_t>(tooltest::ReadFile(t)[0]), 0x30);
    std::string file = Path("reader.py");
    tooltest::WriteFile(file, kPythonReader);
    RunResult r = Sh(std::string(kPython) + " " + Quote(file) + " " + Quote(t));
    ASSERT_EQ(r.ExitCode, 0) << r.Err;
    EXPECT_EQ(r.Out, ExpectedPythonLines());
}

// python3-dbf writes, dbftool dumps.
struct PythonWritten {
    const char* name;
    const char* type;      // python3-dbf's dbf_type
    const char* codepage;  // None: its default (plain ASCII, language byte 0)
    std::vector<std::string> noms;
};
void PrintTo(const PythonWritten& p, std::ostream* os) { *os << p.name; }

class PythonWrittenTest : public InteropTest, public ::testing::WithParamInterface<PythonWritten> {};

TEST_P(PythonWrittenTest, DumpReadsTheSameValues) {
    if (!HavePython()) GTEST_SKIP() << "python3-dbf is not installed";
    const PythonWritten& c = GetParam();
    const std::string t = Path("py.dbf");
    const std::string memo = c.codepage[0] == 'N' ? std::string(700, 'y') + "z" : kLongMemo;
    RunResult w = Python(std::string("import dbf\n") +
                         "t = dbf.Table(" + Json(t) + ", 'nom C(30); val N(8,2); d D; ok L; note M', dbf_type='" +
                         c.type + "', codepage=" + c.codepage + ")\n"
                         "t.open(dbf.READ_WRITE)\n"
                         "t.append((" + Json(c.noms[0]) + ", 3.14, dbf.Date(2023, 11, 5), True, 'short, \"quoted\"'))\n"
                         "t.append((" + Json(c.noms[1]) + ", -1.5, None, False, ''))\n"
                         "t.append((" + Json(c.noms[2]) + ", 42, dbf.Date(1999, 12, 31), False, " + Json(memo) + "))\n"
                         "dbf.delete(t[1])\n"
                         "t.close()\n");
    ASSERT_EQ(w.ExitCode, 0) << w.Err;
    RunResult d = Tool("dump", t, "--deleted");
    ASSERT_EQ(d.ExitCode, 0) << d.Err;
    EXPECT_EQ(d.Out, "_DELETED,NOM,VAL,D,OK,NOTE\r\n"
                     "," + c.noms[0] + ",3.14,2023-11-05,T,\"short, \"\"quoted\"\"\"\r\n"
                     "*," + c.noms[1] + ",-1.5,,F,\r\n"
                     "," + c.noms[2] + ",42,1999-12-31,F," + memo + "\r\n");
}

INSTANTIATE_TEST_SUITE_P(
    Peers, PythonWrittenTest,
    ::testing::Values(PythonWritten{"DbaseIiiWithDbt", "db3", "None", {"Helene", "Zoe", "Noel"}},
                      PythonWritten{"VisualFoxProWithFpt", "vfp", "'cp1252'", {"Hélène", "Zoé", "Noël"}},
                      // Version 0xF5, memo block numbers as ten digits.
                      PythonWritten{"FoxPro2WithFpt", "fp", "'cp1252'", {"Hélène", "Zoé", "Noël"}}),
    [](const ::testing::TestParamInfo<PythonWritten>& info) { return info.param.name; });

// python3-dbf's FoxPro 2 table (version 0xF5, memo block numbers as ten
// digits): memos that dbftool appends, replaces and clears read back in
// python3-dbf.
TEST_F(InteropTest, FoxPro2MemosWrittenByDbftoolReadInPython) {
    if (!HavePython()) GTEST_SKIP() << "python3-dbf is not installed";
    const std::string t = Path("fp2.dbf");
    RunResult w = Python("import dbf\n"
                         "t = dbf.Table(" + Json(t) + ", 'nom C(30); val N(8,2); d D; ok L; note M', dbf_type='fp', "
                         "codepage='cp1252')\n"
                         "t.open(dbf.READ_WRITE)\n"
                         "t.append(('Hélène', 3.14, dbf.Date(2023, 11, 5), True, 'premier'))\n"
                         "t.append(('Zoé Ærøskøbing', -12.5, None, False, 'second'))\n"
                         "t.close()\n");
    ASSERT_EQ(w.ExitCode, 0) << w.Err;
    ASSERT_EQ(static_cast<uint8_t>(tooltest::ReadFile(t)[0]), 0xF5);
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"set", t, "1", "NOTE=Crème brûlée, « à point »"},
          {"set", t, "2", "NOTE=" + kLongMemo},
          {"delete", t, "2"},
          {"append", t, "NOM=Noël", "VAL=0.5", "D=1999-12-31"}}) {
        std::string cmd = Quote(LIPIDIA_DBFTOOL);
        for (const std::string& a : args) cmd += " " + Quote(a);
        RunResult r = Sh(cmd);
        ASSERT_EQ(r.ExitCode, 0) << cmd << ": " << r.Err;
    }
    // The third record's OK was never set: python3-dbf reads a blank
    // logical as None, as it does in the other tables.
    std::string file = Path("reader.py");
    tooltest::WriteFile(file, kPythonReader);
    RunResult r = Sh(std::string(kPython) + " " + Quote(file) + " " + Quote(t));
    ASSERT_EQ(r.ExitCode, 0) << r.Err;
    EXPECT_EQ(r.Out, ExpectedPythonLines());
}

TEST_F(InteropTest, DbaseIvWithMemoReadsInPerlXBase) {
    if (!HavePerlXBase()) GTEST_SKIP() << "Perl XBase is not installed";
    const std::string t = Path("d4.dbf");
    Write(t, {"--level", "4", "--langid", "0x57", "NOM:C:30", "VAL:N:8:2", "D:D", "OK:L", "NOTE:M"}, kRows);
    ASSERT_EQ(Tool("delete", t, "2").ExitCode, 0);
    // XBase gives raw bytes: print every value in hex, undefined as "-".
    RunResult r = Sh("perl -MXBase -e " +
                     Quote("my $t = XBase->new($ARGV[0]) or die XBase->errstr;"
                           "for my $i (0 .. $t->last_record) {"
                           "  my @r = $t->get_record($i);"
                           "  print join(' ', map { defined $_ ? unpack('H*', $_) : '-' } @r), \"\\n\"; }") +
                     " " + Quote(t));
    ASSERT_EQ(r.ExitCode, 0) << r.Err;
    auto hex = [](const std::string& utf8) {
        std::string bytes = platform::Utf8ToCodePage(1252, utf8), out;
        static const char* digits = "0123456789abcdef";
        for (unsigned char c : bytes) {
            out += digits[c >> 4];
            out += digits[c & 15];
        }
        return out;
    };
    EXPECT_EQ(r.Out, hex("0") + " " + hex("Hélène") + " " + hex("3.14") + " " + hex("20231105") + " " + hex("1") +
                         " " + hex("Crème brûlée, « à point »") + "\n" +
                         hex("1") + " " + hex("Zoé Ærøskøbing") + " " + hex("-12.5") + " - " + hex("0") + " " +
                         hex(kLongMemo) + "\n" +
                         hex("0") + " " + hex("Noël") + " " + hex("0.5") + " " + hex("19991231") + " - -\n");
}

TEST_F(InteropTest, DbaseIvReadsInOgrinfoWithItsLanguageDriver) {
    if (!HaveOgrinfo()) GTEST_SKIP() << "GDAL's ogrinfo is not installed";
    // The same text stored in code page 1252 (0x57) and 850 (0x0E): other
    // bytes, read back alike only when the driver byte is honoured.
    for (const char* langid : {"0x57", "0x0E"}) {
        SCOPED_TRACE(langid);
        const std::string t = Path(std::string("og") + langid + ".dbf");
        Write(t, {"--level", "4", "--langid", langid, "NOM:C:30", "VAL:N:8:2", "D:D", "OK:L"},
              {{"NOM=Hélène Éléonore", "VAL=3.14", "D=2023-11-05", "OK=T"}, {"NOM=Zoé", "VAL=-12.5"}});
        RunResult r = Sh("ogrinfo -ro -al -q " + Quote(t));
        ASSERT_EQ(r.ExitCode, 0) << r.Err;
        for (const std::string& line :
             {std::string("  NOM (String) = Hélène Éléonore\n"), std::string("  VAL (Real) = 3.14\n"), std::string("  D (Date) = 2023/11/05\n"),
              std::string("  OK (String) = T\n"), std::string("  NOM (String) = Zoé\n"),
              std::string("  VAL (Real) = -12.50\n")})
            EXPECT_NE(r.Out.find(line), std::string::npos) << line << "\n" << r.Out;
    }
}

// The cells of a register's export as LibreOffice reads them: one line per
// cell of the data rows, "COLUMN TYPE VALUE" (TYPE "formula" for a cell that
// LibreOffice evaluates, else its value type: string, float...).
const std::string kSpreadsheetCells = R"(
import re, sys, xml.etree.ElementTree as ET
ns = {'table': 'urn:oasis:names:tc:opendocument:xmlns:table:1.0',
      'office': 'urn:oasis:names:tc:opendocument:xmlns:office:1.0',
      'text': 'urn:oasis:names:tc:opendocument:xmlns:text:1.0'}
q = lambda p, n: '{%s}%s' % (ns[p], n)
rows = []
for row in ET.parse(sys.argv[1]).iter(q('table', 'table-row')):
    cells = []
    for c in row.findall('table:table-cell', ns):
        text = '\n'.join(''.join(p.itertext()) for p in c.findall('text:p', ns))
        kind = 'formula' if c.get(q('table', 'formula')) else c.get(q('office', 'value-type'), 'empty')
        value = c.get(q('office', 'value')) or text
        cells += [(kind, value)] * int(c.get(q('table', 'number-columns-repeated'), '1'))
    rows.append(cells)
head = [v for _, v in rows[0]]
for cells in rows[1:]:
    for name, (kind, value) in zip(head, cells):
        if kind != 'empty':
            print(name, kind, value)
)";

// Text that a spreadsheet would evaluate (a patient's name or a lab's remark
// is enough) reaches LibreOffice as text from both exports; numbers, a
// negative one too, stay numbers.
TEST_F(InteropTest, ExportedTextCellsAreNoFormulasInLibreOffice) {
    ASSERT_EQ(Sh("command -v soffice").ExitCode, 0) << "LibreOffice (libreoffice-calc-nogui) is missing";
    const std::string dir = Path("reg"), table = dir + "/lipidia.dbf";
    ASSERT_EQ(Tool("init", dir).ExitCode, 0);
    // CT 1, HDL 0.9, TG 1: LDL is -0.1.
    RunResult a = Tool("append", table, "NOM==1+1", "PRENOM=@SUM(1)", "REMARQUE=+2+3", "SEXE=-1+2",
                       "MEMOLDL==HYPERLINK(\"http://example.org\";\"voir\")", "CT=1", "HDL=0.9", "TG=1");
    ASSERT_EQ(a.ExitCode, 0) << a.Err;
    const std::string expected =
        "NOM string '=1+1\n"
        "PRENOM string '@SUM(1)\n"
        "CT float 1\n"
        "HDL float 0.9\n"
        "TG float 1\n"
        "VLDL float 0.2\n"
        "LDL float -0.1\n"
        "CTHDL float 1.11\n"
        "LDLHDL float -0.11\n"
        "CTTG float 1\n"
        "TGCT float 1\n"
        "REMARQUE string '+2+3\n"
        "SEXE string '-1+2\n"
        "MEMOLDL string '=HYPERLINK(\"http://example.org\";\"voir\")\n";
    struct Case {
        const char* option;
        const char* filter;  // LibreOffice's CSV options: separator, quote, UTF-8, line, language
    };
    for (const Case& c : {Case{"", "44,34,76,1,,1033"}, Case{"--excel", "59,34,76,1,,1036"}}) {
        SCOPED_TRACE(c.option);
        RunResult e = *c.option ? Tool("export", table, c.option) : Tool("export", table);
        ASSERT_EQ(e.ExitCode, 0) << e.Err;
        tooltest::WriteFile(Path("export.csv"), e.Out);
        RunResult lo = Sh("cd " + Quote(dir_) + " && soffice --headless " +
                          Quote("-env:UserInstallation=file://" + Path("lo-profile")) + " " +
                          Quote(std::string("--infilter=Text - txt - csv (StarCalc):") + c.filter) +
                          " --convert-to fods export.csv");
        ASSERT_EQ(lo.ExitCode, 0) << lo.Err;
        tooltest::WriteFile(Path("cells.py"), kSpreadsheetCells);
        RunResult cells = Sh(std::string(kPython) + " " + Quote(Path("cells.py")) + " " + Quote(Path("export.fods")));
        ASSERT_EQ(cells.ExitCode, 0) << cells.Err;
        EXPECT_EQ(cells.Out, expected);
    }
}

}  // namespace
