// dbftool's table commands and the demo register, run as a user or a script
// runs them: output, exit codes and messages.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <map>
#include <set>
#include <sstream>
#include <tuple>
#include <string>
#include <vector>
#include <sys/stat.h>
#include <unistd.h>

#include "engine/index/dbf_idxcur_verify.h"
#include "engine/index/dbf_idxfile.h"
#include "engine/table/dbf_dbffile.h"
#include "engine/table/dbf_lang.h"
#include "tests/tools/tool_test_util.h"

namespace {

using tooltest::ParseCsv;
using tooltest::ReadFile;
using tooltest::RunResult;

// Most tests run the built dbftool as a separate process and judge its output, exit code and
// files. Where a test needs a second program, an index made directly or a check of the index, it
// also opens the same table through the engine in this process. Such a table is closed or unlocked
// before a tool run that is expected to change it. MakeTable gives the usual starting table,
// without records.
class DbftoolTest : public tooltest::TempDirTest {
protected:
    // A dBase IV table with one field of each common kind.
    std::string MakeTable(const std::string& name = "t.dbf", const char* level = "4") {
        std::string path = Path(name);
        // Language driver 0x57 means code page 1252, so the accented UTF-8 text that the tests
        // pass in can be stored and read back.
        RunResult r = Tool("create", path, "--level", level, "--langid", "0x57", "NOM:C:20", "VAL:N:8:2", "D:D",
                           "OK:L", "NOTE:M");
        // An EXPECT, because a function that returns a value cannot use ASSERT; a caller goes on
        // with the path even when the create failed.
        EXPECT_EQ(r.ExitCode, 0) << r.Err;
        return path;
    }
};

TEST_F(DbftoolTest, AppendThenDumpGivesCsvOfEveryKind) {
    std::string t = MakeTable();
    // VAL has two decimals, so 3.14159 comes back as 3.14. The memo holds a comma, quotes and a
    // line break, the three things that force quoting in CSV.
    RunResult a = Tool("append", t, "NOM=Hélène", "VAL=3.14159", "D=2023-11-05", "OK=T",
                       "NOTE=Crème, \"brûlée\"\nà point");
    ASSERT_EQ(a.ExitCode, 0) << a.Err;
    EXPECT_EQ(a.Out, "1\n");
    // The blanks before the name belong to the value and must survive. D and NOTE are not named,
    // so they stay empty.
    RunResult b = Tool("append", t, "NOM=  Zoé", "VAL=-1234.5", "OK=f");
    // append prints the number of the new record, which scripts can pass on to set or delete.
    EXPECT_EQ(b.Out, "2\n");
    RunResult c = Tool("append", t);  // every field empty
    EXPECT_EQ(c.Out, "3\n");

    RunResult d = Tool("dump", t);
    ASSERT_EQ(d.ExitCode, 0) << d.Err;
    // Rows end in CR LF, while the line break inside the memo stays a bare LF within its quotes,
    // where the inner quotes are doubled.
    EXPECT_EQ(d.Out,
              "NOM,VAL,D,OK,NOTE\r\n"
              "Hélène,3.14,2023-11-05,T,\"Crème, \"\"brûlée\"\"\nà point\"\r\n"
              "  Zoé,-1234.5,,F,\r\n"
              ",,,,\r\n");
}

TEST_F(DbftoolTest, InfoDescribesTheTable) {
    std::string t = MakeTable();
    Tool("append", t, "NOM=x");
    RunResult r = Tool("info", t);
    ASSERT_EQ(r.ExitCode, 0) << r.Err;
    // The sizes follow from the fields: the header is 32 bytes, five descriptors of 32 and one end
    // byte, 193 in all. A record is the deletion mark and 20 + 8 + 8 + 1 + 10 bytes, 48 in all.
    // Offsets therefore start at 1, and VAL stands at 1 + 20 = 21.
    EXPECT_EQ(r.Out,
              "table: " + t + "\n"
              "format: dBase IV (level 4)\n"
              "version byte: 0x8B\n"
              "language driver: 0x57\n"
              "code page: 1252\n"
              "records: 1\n"
              "header size: 193\n"
              "record size: 48\n"
              "memo file: dBase (.dbt)\n"
              "memo block length: 512\n"
              "production index: no\n"
              "fields: 5\n"
              "  NAME                            TYPE  SIZE DECIMALS OFFSET\n"
              "  NOM                             C       20        0      1\n"
              "  VAL                             N        8        2     21\n"
              "  D                               D        8        0     29\n"
              "  OK                              L        1        0     37\n"
              "  NOTE                            M       10        0     38\n");
}

TEST_F(DbftoolTest, EachLevelWritesItsVersionAndMemoFile) {
    struct Case {
        // The level goes to the tool as text and also names the table, so level 25 gives l25.dbf
        // and l25.fpt.
        const char* level;
        const char* format;
        // These are the version bytes of tables that have a memo field; the NOTE field in the
        // create below is what makes them apply.
        const char* version;
        const char* memoKind;
        const char* memoExt;
    } cases[] = {
        {"3", "dBase III (level 3)", "0x83", "dBase (.dbt)", ".dbt"},
        {"4", "dBase IV (level 4)", "0x8B", "dBase (.dbt)", ".dbt"},
        {"7", "dBase 7 (level 7)", "0x8C", "dBase (.dbt)", ".dbt"},
        {"25", "FoxPro (level 25)", "0xF5", "FoxPro (.fpt)", ".fpt"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.level);
        std::string t = Path(std::string("l") + c.level + ".dbf");
        // No --langid here, so the accented text must also survive with the language driver the
        // tool picks by itself.
        ASSERT_EQ(Tool("create", t, "--level", c.level, "NOM:C:12", "NOTE:M").ExitCode, 0);
        ASSERT_EQ(Tool("append", t, "NOM=été", "NOTE=mémo").ExitCode, 0);
        RunResult info = Tool("info", t);
        EXPECT_NE(info.Out.find(std::string("format: ") + c.format + "\n"), std::string::npos) << info.Out;
        EXPECT_NE(info.Out.find(std::string("version byte: ") + c.version + "\n"), std::string::npos) << info.Out;
        EXPECT_NE(info.Out.find(std::string("memo file: ") + c.memoKind + "\n"), std::string::npos) << info.Out;
        // Memo text in the dump does not tell which file it came from, so the file with the
        // level's own extension is checked too.
        EXPECT_FALSE(ReadFile(Path(std::string("l") + c.level + c.memoExt)).empty());
        EXPECT_EQ(Tool("dump", t).Out, "NOM,NOTE\r\nété,mémo\r\n");
    }
}

TEST_F(DbftoolTest, DeleteMarksAndDumpShowsDeletedOnRequest) {
    std::string t = MakeTable();
    Tool("append", t, "NOM=a");
    Tool("append", t, "NOM=b");
    // Deleting only marks the record: the file keeps its length, and info goes on counting both
    // records although the plain dump shows one.
    const size_t size = ReadFile(t).size();
    RunResult del = Tool("delete", t, "1");
    ASSERT_EQ(del.ExitCode, 0) << del.Err;
    EXPECT_EQ(ReadFile(t).size(), size);
    EXPECT_EQ(Tool("dump", t).Out, "NOM,VAL,D,OK,NOTE\r\nb,,,,\r\n");
    // With --deleted a first column is added, "*" for a deleted record and empty for a live one.
    EXPECT_EQ(Tool("dump", t, "--deleted").Out, "_DELETED,NOM,VAL,D,OK,NOTE\r\n*,a,,,,\r\n,b,,,,\r\n");
    EXPECT_NE(Tool("info", t).Out.find("records: 2\n"), std::string::npos);
}

// recall takes the mark off: the record is dumped again, a distinct tag
// gets its key back, and a key another record took meanwhile refuses it
// with the table as it was.
TEST_F(DbftoolTest, RecallUndeletesAndGivesDistinctTagsTheKeyBack) {
    std::string t = MakeTable();
    Tool("append", t, "NOM=a");
    Tool("append", t, "NOM=b");
    ASSERT_EQ(Tool("index", t, "NOMD", "NOM", "--distinct").ExitCode, 0);
    ASSERT_EQ(Tool("delete", t, "1").ExitCode, 0);
    EXPECT_EQ(Tool("walk", t, "NOMD").Out, "2\tb\n");
    RunResult r = Tool("recall", t, "1");
    ASSERT_EQ(r.ExitCode, 0) << r.Err;
    EXPECT_EQ(Tool("dump", t, "--deleted").Out, "_DELETED,NOM,VAL,D,OK,NOTE\r\n,a,,,,\r\n,b,,,,\r\n");
    EXPECT_EQ(Tool("walk", t, "NOMD").Out, "1\ta\n2\tb\n");
    EXPECT_EQ(Tool("verify", t).ExitCode, 0);
    // Recalling a record that is not deleted changes nothing.
    const std::string before = ReadFile(t);
    ASSERT_EQ(Tool("recall", t, "2").ExitCode, 0);
    EXPECT_EQ(ReadFile(t).substr(32), before.substr(32));
    // Another record took the key while it was deleted.
    ASSERT_EQ(Tool("delete", t, "1").ExitCode, 0);
    ASSERT_EQ(Tool("append", t, "NOM=a").ExitCode, 0);
    const std::string held = ReadFile(t);
    r = Tool("recall", t, "1");
    EXPECT_EQ(r.ExitCode, 1);
    EXPECT_NE(r.Err.find("Key violation"), std::string::npos) << r.Err;
    EXPECT_EQ(ReadFile(t), held);
    EXPECT_EQ(Tool("verify", t).ExitCode, 0);
    EXPECT_EQ(Tool("recall", t, "9").ExitCode, 1);
}

TEST_F(DbftoolTest, SetChangesFieldsAndMemos) {
    std::string t = MakeTable();
    Tool("append", t, "NOM=a", "VAL=1", "NOTE=short");
    Tool("append", t, "NOM=b", "NOTE=other");
    // 700 bytes do not fit in one 512-byte memo block, so the memo can no longer stay within the
    // block that held "short".
    const std::string longMemo(700, 'm');
    RunResult s = Tool("set", t, "1", "VAL=2.5", "OK=T", "NOTE=" + longMemo);
    ASSERT_EQ(s.ExitCode, 0) << s.Err;
    auto rows = ParseCsv(Tool("dump", t).Out);
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_EQ(rows[1], (std::vector<std::string>{"a", "2.5", "", "T", longMemo}));
    // The second record's memo was written right after the first one's; it must not be overwritten
    // when the first one grows.
    EXPECT_EQ(rows[2], (std::vector<std::string>{"b", "", "", "", "other"}));

    // Back to a short value, then no value at all.
    ASSERT_EQ(Tool("set", t, "1", "NOTE=tiny").ExitCode, 0);
    EXPECT_EQ(ParseCsv(Tool("dump", t).Out)[1][4], "tiny");
    // An empty value after "=" clears the field. OK is not named in this call and keeps its T.
    ASSERT_EQ(Tool("set", t, "1", "NOTE=", "VAL=").ExitCode, 0);
    EXPECT_EQ(ParseCsv(Tool("dump", t).Out)[1], (std::vector<std::string>{"a", "", "", "T", ""}));
}

TEST_F(DbftoolTest, ChangesKeepTheProductionIndexInStep) {
    // Language driver 0x37: code page 850, collation of the en-US locale.
    std::string t = Path("t.dbf");
    ASSERT_EQ(Tool("create", t, "--level", "4", "--langid", "0x37", "NOM:C:20").ExitCode, 0);
    Tool("append", t, "NOM=MARTIN");
    {
        dbf::TDbfFile table;
        table.SetFileName(t);
        table.SetMode(dbf::pmExclusiveOpen);
        table.SetIndexSupport(dbf::DefaultIndexSupport());
        table.OpenTable();
        dbf::OpenIndex(table, "NOMINDEX", "NOM", dbf::TIndexOptions{dbf::ixExpression}, true);
        table.CloseTable();
    }
    ASSERT_NE(Tool("info", t).Out.find("production index: yes\n"), std::string::npos);
    ASSERT_EQ(Tool("append", t, "NOM=DUBOIS").ExitCode, 0);
    ASSERT_EQ(Tool("append", t, "NOM=ÉMERY").ExitCode, 0);
    ASSERT_EQ(Tool("set", t, "1", "NOM=AUBERT").ExitCode, 0);
    ASSERT_EQ(Tool("delete", t, "2").ExitCode, 0);

    dbf::TDbfFile table;
    table.SetFileName(t);
    table.SetMode(dbf::pmSharedOpen);
    table.SetIndexSupport(dbf::DefaultIndexSupport());
    table.OpenTable();
    dbf::TIndexFile* index = dbf::FindIndexFile(table, "NOMINDEX");
    ASSERT_NE(index, nullptr);
    dbf::TIndexVerifyResult result = dbf::VerifyIndexFile(*index);
    EXPECT_TRUE(result.Ok()) << (result.Faults.empty() ? "" : result.Faults[0]);
    EXPECT_EQ(result.EntriesChecked, 3);
    table.CloseTable();
}

TEST_F(DbftoolTest, TableWhoseProductionIndexCannotOpenIsNotChanged) {
    std::string t = MakeTable();
    Tool("append", t, "NOM=MARTIN");
    {
        dbf::TDbfFile table;
        table.SetFileName(t);
        table.SetMode(dbf::pmExclusiveOpen);
        table.SetIndexSupport(dbf::DefaultIndexSupport());
        table.OpenTable();
        dbf::OpenIndex(table, "NOMINDEX", "NOM", dbf::TIndexOptions{dbf::ixExpression}, true);
        table.CloseTable();
    }
    // Another language driver in the table than in its index: the index's
    // collation no longer fits and the index stays closed.
    std::string bytes = ReadFile(t);
    bytes[29] = 0x0E;
    tooltest::WriteFile(t, bytes);
    const std::string before = ReadFile(t);
    {
        dbf::TDbfFile table;
        table.SetFileName(t);
        table.SetMode(dbf::pmReadOnly);
        table.SetIndexSupport(dbf::DefaultIndexSupport());
        table.OpenTable();
        if (table.ProductionIndex() != nullptr) GTEST_SKIP() << "the index opens on this machine";
        table.CloseTable();
    }
    RunResult r = Tool("append", t, "NOM=DUBOIS");
    EXPECT_EQ(r.ExitCode, 1);
    EXPECT_NE(r.Err.find("not opened: its language driver"), std::string::npos) << r.Err;
    EXPECT_NE(r.Err.find("The table can not be modified."), std::string::npos) << r.Err;
    EXPECT_EQ(Tool("set", t, "1", "NOM=X").ExitCode, 1);
    EXPECT_EQ(ReadFile(t).substr(32), before.substr(32));  // records and descriptors as they were
    EXPECT_EQ(Tool("dump", t).ExitCode, 0);
}

TEST_F(DbftoolTest, TableWhoseMemoFileIsMissing) {
    std::string t = MakeTable();
    Tool("append", t, "NOM=a", "NOTE=gone");
    // Only the memo file goes; the record keeps its pointer to a memo that can no longer be read.
    ASSERT_EQ(std::remove(Path("t.dbt").c_str()), 0);
    EXPECT_NE(Tool("info", t).Out.find("memo file: missing\nproduction index"), std::string::npos);
    // The lost memo dumps as an empty field and the other fields stay readable, so the dump does
    // not fail as a whole.
    EXPECT_EQ(Tool("dump", t).Out, "NOM,VAL,D,OK,NOTE\r\na,,,,\r\n");
    RunResult r = Tool("set", t, "1", "NOM=b", "NOTE=new text");
    EXPECT_EQ(r.ExitCode, 1);
    // The command names NOM as well as NOTE, yet it fails because of the memo alone. The next set,
    // without a memo, goes through.
    EXPECT_EQ(r.Err, "dbftool: the memo file of the table is missing; NOTE cannot be stored\n");
    EXPECT_EQ(Tool("set", t, "1", "NOM=b").ExitCode, 0);  // the record is not left locked
    EXPECT_EQ(Tool("dump", t).Out, "NOM,VAL,D,OK,NOTE\r\nb,,,,\r\n");
    EXPECT_TRUE(ReadFile(Path("t.dbt")).empty());  // not made again
}

// Code page 895 (language driver 0x68) has no converter here: ASCII is
// stored, other text is refused instead of landing as UTF-8 bytes.
TEST_F(DbftoolTest, TableWhoseCodePageIsNotAvailableTakesOnlyAscii) {
    const std::string t = Path("k.dbf");
    ASSERT_EQ(Tool("create", t, "--level", "4", "--langid", "0x68", "NOM:C:10", "NOTE:M").ExitCode, 0);
    // One value for a character field and one for a memo, since both kinds of text have to be
    // refused.
    for (const char* value : {"NOM=Zoé", "NOTE=crème"}) {
        SCOPED_TRACE(value);
        RunResult r = Tool("append", t, "NOM=x", value);
        EXPECT_EQ(r.ExitCode, 1);
        EXPECT_NE(r.Err.find("the code page 895 of the table is not available here"), std::string::npos) << r.Err;
        EXPECT_EQ(r.Out, "");
    }
    // Number 1 shows that the two refused appends left no record behind.
    EXPECT_EQ(Tool("append", t, "NOM=Zoe", "NOTE=creme").Out, "1\n");
    EXPECT_EQ(Tool("set", t, "1", "NOM=Zoé").ExitCode, 1);
    // Still Zoe: the refused set changed nothing either.
    EXPECT_EQ(Tool("dump", t).Out, "NOM,NOTE\r\nZoe,creme\r\n");
}

// A FoxPro 2 table as other programs write it: version 0xF5, the memo
// field NOTE ten characters wide holding its block number as digits
// ("         8"), an FPT with 64-byte blocks. Its memos read, and new ones
// are stored with their block numbers as digits again, so the owner
// program still finds them.
TEST_F(DbftoolTest, FoxProTableWithTextMemoPointers) {
    // The header takes 360 bytes, stored low byte first as 0x68 and 0x01. Descriptors stand at 32
    // and 64 and their end mark at 96; the bytes from there up to the first record stay zero.
    std::string dbf(360, '\0');
    dbf[0] = '\xF5';
    dbf[4] = 1;                                 // one record
    dbf[8] = 360 & 0xFF, dbf[9] = 360 >> 8;     // header size
    dbf[10] = 16;                               // record size 1 + 5 + 10
    dbf[29] = 0x03;                             // code page 1252
    // Fills in one 32-byte descriptor that starts at the given position. The string is zeroed
    // beforehand, so the name is zero-terminated and the bytes not set here stay zero.
    auto field = [&](int at, const char* name, char letter, int offset, int width) {
        std::memcpy(&dbf[at], name, std::strlen(name));
        dbf[at + 11] = letter;
        dbf[at + 12] = static_cast<char>(offset);
        dbf[at + 16] = static_cast<char>(width);
    };
    field(32, "NOM", 'C', 1, 5);
    field(64, "NOTE", 'M', 6, 10);
    dbf[96] = '\x0D';
    // One record of 16 characters: a blank for "not deleted", five for NOM and ten for NOTE, the
    // last of them the digit 8.
    dbf += " abcde         8";
    dbf += '\x1A';
    // The FPT header takes 512 bytes, which is eight blocks of 64. The first memo is therefore
    // block 8, the number in the record, and the next free block is 9.
    std::string fpt(512, '\0');
    fpt[3] = 9;      // next free block, big-endian
    fpt[7] = 64;     // block length, big-endian
    // Type 1 and length 5, both four bytes with the high byte first, then the text. The explicit
    // length 13 is needed because the literal contains zero bytes; 51 blanks fill the block up to
    // 64.
    fpt += std::string("\0\0\0\1\0\0\0\5hello", 13) + std::string(51, ' ');
    const std::string t = Path("fp2.dbf");
    tooltest::WriteFile(t, dbf);
    tooltest::WriteFile(Path("fp2.fpt"), fpt);

    EXPECT_EQ(Tool("dump", t).Out, "NOM,NOTE\r\nabcde,hello\r\n");
    // With its 8-byte block header the memo takes 108 bytes, more than the one 64-byte block that
    // "hello" had.
    const std::string longer(100, 'L');  // two blocks: it moves
    EXPECT_EQ(Tool("append", t, "NOM=x", "NOTE=world").Out, "2\n");
    EXPECT_EQ(Tool("append", t, "NOM=y").Out, "3\n");
    EXPECT_EQ(Tool("set", t, "1", "NOTE=" + longer).ExitCode, 0);
    EXPECT_EQ(Tool("dump", t).Out, "NOM,NOTE\r\nabcde," + longer + "\r\nx,world\r\ny,\r\n");

    // Every memo field holds ten characters: digits (after blanks as the
    // owner wrote them, zero-padded as dbftool writes them), or blanks for
    // no memo.
    const std::string after = ReadFile(t);
    // Three records of 16 bytes after the header; a shorter file would make the substr calls below
    // throw or return too little.
    ASSERT_GE(after.size(), 360u + 3 * 16);
    const std::string empty(10, ' ');
    for (int rec = 0; rec < 3; ++rec) {
        // NOTE starts 6 bytes into the record, after the deletion mark and the five characters of
        // NOM.
        const std::string note = after.substr(360 + 16 * rec + 6, 10);
        SCOPED_TRACE("record " + std::to_string(rec + 1) + ": '" + note + "'");
        const size_t digits = note.find_first_not_of(' ');
        if (rec == 2) {
            EXPECT_EQ(note, empty);
            continue;
        }
        ASSERT_NE(digits, std::string::npos);
        // Starting from the first character that is not blank, there may be only digits up to the
        // end, so a binary block number or a blank after the digits would fail.
        EXPECT_EQ(note.find_first_not_of("0123456789", digits), std::string::npos);
        const std::string text = ReadFile(Path("fp2.fpt"));
        // The block the digits name holds the memo: type 1, then its length.
        const size_t at = std::stoul(note.substr(digits)) * 64;
        ASSERT_LE(at + 8, text.size());
        // The length is four bytes with the high byte first; the lower two are enough for the
        // texts here, at most 100 characters.
        const size_t length = size_t(uint8_t(text[at + 6])) << 8 | uint8_t(text[at + 7]);
        EXPECT_EQ(text.substr(at + 8, length), rec == 0 ? longer : "world");
    }
}

TEST_F(DbftoolTest, ErrorsGiveExitCodeAndMessage) {
    std::string t = MakeTable();
    // One record only, so that record 9 in the cases below is well formed but does not exist.
    Tool("append", t, "NOM=a");
    tooltest::WriteFile(Path("text.dbf"), "this is not a table at all, just some text\n");
    const std::string missing = Path("missing.dbf");
    struct Case {
        // No arguments at all is a case too, so the command line is put together in the loop
        // instead of through Tool.
        std::vector<std::string> args;
        // Code 2 is for a command line that is wrong, including names or types that do not fit the
        // table or the level. Code 1 is for a correct command that fails on the files: missing,
        // not a table, already there, or no such record.
        int exitCode;
        // Several cases sit right at a limit: ELEVENCHARS is one character too long, "a" repeats
        // "A" in another case, 30 February has the form of a date but is none, and "1,5" uses a
        // decimal comma.
        std::string message;  // part of stderr
    } cases[] = {
        {{}, 2, "usage: dbftool COMMAND"},
        {{"frobnicate"}, 2, "unknown command \"frobnicate\""},
        {{"info"}, 2, "usage: dbftool info TABLE"},
        {{"info", missing}, 1, "Open: file not found: \"" + missing + "\"."},
        {{"dump", Path("text.dbf")}, 1, "Invalid DBF file."},
        {{"dump", t, "--bogus"}, 2, "unknown option"},
        {{"create", Path("n.dbf"), "A:C:5"}, 2, "--level is required"},
        {{"create", Path("n.dbf"), "--level", "5", "A:C:5"}, 2, "--level must be 3, 4, 7 or 25"},
        {{"create", Path("n.dbf"), "--level", "4", "A:Q:5"}, 2, "level 4 has no type Q"},
        {{"create", Path("n.dbf"), "--level", "4", "A:C"}, 2, "a size is needed"},
        {{"create", Path("n.dbf"), "--level", "4", "A:C:5", "a:N:3"}, 2, "duplicate name"},
        {{"create", Path("n.dbf"), "--level", "4", "ELEVENCHARS:C:5"}, 2, "1 to 10 characters"},
        {{"create", Path("n.dbf"), "--level", "4", "--langid", "57", "A:C:5"}, 2, "--langid must be"},
        {{"create", t, "--level", "4", "A:C:5"}, 1, "already exists"},
        {{"append", t, "NOPE=1"}, 2, "no field \"NOPE\""},
        {{"append", t, "VAL=1,5"}, 2, "bad number for VAL"},
        {{"append", t, "D=2023-02-30"}, 2, "bad date"},
        {{"append", t, "OK=maybe"}, 2, "bad logical"},
        {{"append", t, "NOM"}, 2, "expected NAME=VALUE"},
        {{"set", t, "0", "NOM=x"}, 2, "bad record number"},
        {{"set", t, "9", "NOM=x"}, 1, "record 9 does not exist"},
        {{"delete", t}, 2, "expected TABLE RECNO"},
    };
    for (const Case& c : cases) {
        std::string cmd = tooltest::Quote(LIPIDIA_DBFTOOL);
        for (const std::string& a : c.args) cmd += " " + tooltest::Quote(a);
        SCOPED_TRACE(cmd);
        RunResult r = Sh(cmd);
        EXPECT_EQ(r.ExitCode, c.exitCode);
        EXPECT_NE(r.Err.find(c.message), std::string::npos) << r.Err;
        // Messages go to the error output only, so a script that reads the standard output never
        // takes one for a result.
        EXPECT_EQ(r.Out, "");
    }
    // Nothing above changed the table or made a new one.
    EXPECT_EQ(Tool("dump", t).Out, "NOM,VAL,D,OK,NOTE\r\na,,,,\r\n");
    EXPECT_TRUE(ReadFile(Path("n.dbf")).empty());
}

// A number too long for its field is refused whole: exit 1 with the
// engine's message, no record added or changed, the memo given with it not
// written, the record of a set not left locked.
TEST_F(DbftoolTest, NumberThatDoesNotFitItsFieldChangesNothing) {
    std::string t = MakeTable();
    ASSERT_EQ(Tool("append", t, "NOM=a", "VAL=99999.99", "NOTE=kept").ExitCode, 0);
    const std::string dbf = ReadFile(t);
    const std::string dbt = ReadFile(Path("t.dbt"));
    struct Case {
        std::vector<std::string> args;
        std::string value;
    } cases[] = {
        {{"append", t, "NOM=b", "NOTE=lost", "VAL=123456789"}, "123456789"},
        {{"append", t, "VAL=-12345678.5"}, "-12345678.5"},
        {{"append", t, "VAL=1.23456789e30"}, "1.23456789e+30"},  // "1.2345679E30"
        {{"set", t, "1", "NOTE=changed", "VAL=-10000000", "NOM=z"}, "-10000000"},
    };
    for (const Case& c : cases) {
        std::string cmd = tooltest::Quote(LIPIDIA_DBFTOOL);
        for (const std::string& a : c.args) cmd += " " + tooltest::Quote(a);
        SCOPED_TRACE(cmd);
        RunResult r = Sh(cmd);
        EXPECT_EQ(r.ExitCode, 1);
        EXPECT_EQ(r.Err, "Value " + c.value + " does not fit in field \"VAL\" (width 8, 2 decimals).\n");
        EXPECT_EQ(r.Out, "");
        EXPECT_EQ(ReadFile(t), dbf);
        EXPECT_EQ(ReadFile(Path("t.dbt")), dbt);
    }
    EXPECT_EQ(Tool("dump", t).Out, "NOM,VAL,D,OK,NOTE\r\na,99999.99,,,kept\r\n");
    RunResult s = Tool("set", t, "1", "VAL=-9999.99");
    ASSERT_EQ(s.ExitCode, 0) << s.Err;
    EXPECT_EQ(ParseCsv(Tool("dump", t).Out)[1][1], "-9999.99");
    // Zero decimals may go, the value stays; a digit may not.
    s = Tool("set", t, "1", "VAL=-12345.60");
    ASSERT_EQ(s.ExitCode, 0) << s.Err;
    EXPECT_EQ(ParseCsv(Tool("dump", t).Out)[1][1], "-12345.6");
    s = Tool("set", t, "1", "VAL=-123456.789");
    EXPECT_EQ(s.ExitCode, 1);
    EXPECT_EQ(s.Err, "Value -123456.789 does not fit in field \"VAL\" (width 8, 2 decimals).\n");
    EXPECT_EQ(ParseCsv(Tool("dump", t).Out)[1][1], "-12345.6");
}

TEST_F(DbftoolTest, SetOfARecordLockedByAnotherProgramFails) {
    std::string t = MakeTable();
    Tool("append", t, "NOM=a");
    dbf::TDbfFile other;
    other.SetFileName(t);
    other.SetMode(dbf::pmSharedOpen);
    other.SetIndexSupport(dbf::DefaultIndexSupport());
    other.OpenTable();
    std::vector<uint8_t> buffer(static_cast<size_t>(other.RecordSize()));
    other.LockRecordForEdit(1, buffer.data());

    RunResult r = Tool("set", t, "1", "NOM=b");
    EXPECT_EQ(r.ExitCode, 1);
    EXPECT_EQ(r.Err, "Record locked.\n");
    RunResult d = Tool("delete", t, "1");
    EXPECT_EQ(d.ExitCode, 1);
    EXPECT_EQ(Tool("dump", t).Out, "NOM,VAL,D,OK,NOTE\r\na,,,,\r\n");

    other.UnlockPage(1);
    EXPECT_EQ(Tool("set", t, "1", "NOM=b").ExitCode, 0);
    other.CloseTable();
}

TEST_F(DbftoolTest, ConcurrentAppendsGetDistinctRecords) {
    std::string t = MakeTable();
    const int n = 12;
    // Twelve dbftool processes are started in the background and run at the same time. The "wait"
    // at the end holds the shell until the last has finished, so the table is not read too early.
    std::string cmd;
    for (int i = 0; i < n; ++i)
        cmd += tooltest::Quote(LIPIDIA_DBFTOOL) + " append " + tooltest::Quote(t) + " NOM=p" + std::to_string(i) +
               " NOTE=memo" + std::to_string(i) + " & ";
    cmd += "wait";
    RunResult r = Sh("(" + cmd + ")");
    ASSERT_EQ(r.ExitCode, 0) << r.Err;
    // A plain "wait" returns 0 even when a background command failed, so the empty error output is
    // what shows that no append complained.
    EXPECT_EQ(r.Err, "");
    // The processes finish in no fixed order, so the printed numbers are compared as a set. Two
    // appends given the same number would make it smaller than 1 to 12.
    std::set<std::string> numbers;
    for (size_t start = 0, end; (end = r.Out.find('\n', start)) != std::string::npos; start = end + 1)
        numbers.insert(r.Out.substr(start, end - start));
    std::set<std::string> expected;
    for (int i = 1; i <= n; ++i) expected.insert(std::to_string(i));
    EXPECT_EQ(numbers, expected);

    auto rows = ParseCsv(Tool("dump", t).Out);
    ASSERT_EQ(rows.size(), static_cast<size_t>(n + 1));
    // Name and memo are checked as a pair: "p3/memo3" has to be there, so a memo block overwritten
    // or mixed up between two processes shows.
    std::set<std::string> pairs;
    for (size_t i = 1; i < rows.size(); ++i) pairs.insert(rows[i][0] + "/" + rows[i][4]);
    for (int i = 0; i < n; ++i)
        EXPECT_EQ(pairs.count("p" + std::to_string(i) + "/memo" + std::to_string(i)), 1u) << i;
    // The record count must have taken in all the appends, with none lost to another process
    // writing it at the same time.
    EXPECT_NE(Tool("info", t).Out.find("records: " + std::to_string(n) + "\n"), std::string::npos);
}

TEST_F(DbftoolTest, DemoRegister) {
    const std::string dir = Path("reg");
    RunResult r = Tool("demo", dir);
    ASSERT_EQ(r.ExitCode, 0) << r.Err;
    const std::string table = dir + "/lipidia.dbf";

    RunResult info = Tool("info", table);
    EXPECT_NE(info.Out.find("format: dBase IV (level 4)\nversion byte: 0x8B\n"), std::string::npos) << info.Out;
    // The demo uses the engine's default language driver, so the expected value is read from the
    // engine here and not written as a fixed number.
    EXPECT_NE(info.Out.find(platform::Format("language driver: 0x%02X\n", dbf::DbfGlobals().DefaultLanguageId)),
              std::string::npos)
        << info.Out;
    EXPECT_NE(info.Out.find("memo file: dBase (.dbt)\nmemo block length: 512\n"), std::string::npos);
    std::map<std::string, std::tuple<std::string, int, int>> fields;
    // The 7 skips "OFFSET" and its line break, which leaves only the field rows. Each has five
    // words separated by blanks, so reading with >> takes one row at a time until the text ends.
    std::istringstream in(info.Out.substr(info.Out.find("OFFSET\n") + 7));
    std::string name, type;
    int size, decimals, offset;
    while (in >> name >> type >> size >> decimals >> offset) fields[name] = {type, size, decimals};
    using F = std::tuple<std::string, int, int>;
    // Seven fields of text, dates and memo, and eight laboratory values.
    EXPECT_EQ(fields.size(), 15u);
    EXPECT_EQ(fields["NOM"], F("C", 100, 0));
    EXPECT_EQ(fields["PRENOM"], F("C", 150, 0));
    EXPECT_EQ(fields["NAISSANCE"], F("C", 10, 0));
    EXPECT_EQ(fields["EXAMEN"], F("C", 10, 0));
    EXPECT_EQ(fields["REMARQUE"], F("C", 245, 0));
    EXPECT_EQ(fields["SEXE"], F("C", 50, 0));
    EXPECT_EQ(fields["MEMOLDL"], F("M", 10, 0));
    for (const char* lab : {"CT", "HDL", "TG", "APOA1", "APOB", "LPA", "PHOSLDL", "AGL"}) {
        EXPECT_EQ(std::get<0>(fields[lab]), "N") << lab;
        EXPECT_EQ(std::get<2>(fields[lab]), 2) << lab;
    }

    auto rows = ParseCsv(Tool("dump", table).Out);
    // The first row is the header, so this allows 35 to 45 records.
    ASSERT_GE(rows.size(), 36u);
    ASSERT_LE(rows.size(), 46u);
    const auto& head = rows[0];
    // Finds a column by its name in the header row. The name has to be there: for an unknown one
    // the result is the number of columns, which is past the end of a row.
    auto col = [&](const char* name) {
        return static_cast<size_t>(std::find(head.begin(), head.end(), name) - head.begin());
    };
    std::set<std::string> patients;
    int highTg = 0, empty = 0, memos = 0, accents = 0;
    for (size_t i = 1; i < rows.size(); ++i) {
        const auto& row = rows[i];
        // Counts people, not records: with at least 35 records and at most 18 patients, some
        // patients must have several examinations.
        patients.insert(row[col("NOM")] + " " + row[col("PRENOM")]);
        for (const char* date : {"NAISSANCE", "EXAMEN"}) {
            const std::string& d = row[col(date)];
            ASSERT_EQ(d.size(), 10u) << d;
            // The dates are text in fields of ten characters with slashes after the second and the
            // fifth, as in 03/10/2012.
            EXPECT_TRUE(d[2] == '/' && d[5] == '/') << d;
        }
        EXPECT_TRUE(row[col("SEXE")] == "Masculin" || row[col("SEXE")] == "Féminin");
        // The test for an empty field comes first because std::stod throws when there is no number
        // to read.
        if (!row[col("TG")].empty() && std::stod(row[col("TG")]) > 3.5) ++highTg;
        for (const char* lab : {"APOA1", "APOB", "LPA", "PHOSLDL", "AGL"}) empty += row[col(lab)].empty();
        memos += !row[col("MEMOLDL")].empty();
        // Every byte of an accented letter in UTF-8 is 0x80 or above, so "é" counts twice; only a
        // total above zero matters.
        for (char c : row[col("NOM")] + row[col("PRENOM")]) accents += (static_cast<unsigned char>(c) >= 0x80);
        // CT and HDL are read without a check for empty, so a demo record that lacks either would
        // end the test with an exception.
        const double ct = std::stod(row[col("CT")]), hdl = std::stod(row[col("HDL")]);
        EXPECT_TRUE(ct > 1 && ct < 5 && hdl > 0.1 && hdl < ct) << ct << " " << hdl;
    }
    EXPECT_GE(patients.size(), 12u);
    EXPECT_LE(patients.size(), 18u);
    EXPECT_GT(highTg, 0);
    EXPECT_GT(empty, 0);
    EXPECT_GT(memos, 0);
    EXPECT_GT(accents, 0);

    // A second run leaves the register alone.
    const std::string before = ReadFile(table) + ReadFile(dir + "/lipidia.dbt");
    RunResult again = Tool("demo", dir);
    EXPECT_EQ(again.ExitCode, 1);
    EXPECT_NE(again.Err.find("already exists"), std::string::npos);
    // The refused run must leave the table and the memo file exactly as they were, byte for byte.
    EXPECT_EQ(ReadFile(table) + ReadFile(dir + "/lipidia.dbt"), before);
}

}  // namespace

namespace {

// dbftool init: the program's empty register with its index, private to its
// owner, in a folder made when missing; a register already there is left.
TEST_F(DbftoolTest, InitMakesAnEmptyPrivateRegister) {
    // Neither cabinet nor registre exists yet, so init has to make both levels.
    const std::string dir = Path("cabinet/registre");
    RunResult r = Tool("init", dir);
    ASSERT_EQ(r.ExitCode, 0) << r.Err;
    EXPECT_EQ(r.Out, dir + "/lipidia.dbf\n");
    for (const char* name : {"lipidia.dbf", "lipidia.dbt", "lipidia.mdx"}) {
        struct stat st;
        ASSERT_EQ(::stat((dir + "/" + name).c_str(), &st), 0) << name;
        EXPECT_EQ(st.st_mode & 0777, 0600u) << name;
    }
    struct stat folder;
    ASSERT_EQ(::stat(dir.c_str(), &folder), 0);
    // No right for the group or for others; the owner's own bits are not part of this check.
    EXPECT_EQ(folder.st_mode & 0077, 0u);
    EXPECT_NE(Tool("info", dir + "/lipidia.dbf").Out.find("records: 0\n"), std::string::npos);
    EXPECT_NE(Tool("tags", dir + "/lipidia.dbf").Out.find("NOMINDEX"), std::string::npos);
    EXPECT_EQ(Tool("verify", dir + "/lipidia.dbf").ExitCode, 0);
    // The same columns as the demo register.
    const std::string demo = Path("demo");
    ASSERT_EQ(Tool("demo", demo).ExitCode, 0);
    // Cuts the output of info at the field list. The lines before it, such as the path and the
    // record count, differ between an empty register and the demo.
    auto fields = [&](const std::string& table) {
        const std::string info = Tool("info", table).Out;
        return info.substr(info.find("fields:"));
    };
    EXPECT_EQ(fields(dir + "/lipidia.dbf"), fields(demo + "/lipidia.dbf"));

    RunResult again = Tool("init", dir);
    EXPECT_EQ(again.ExitCode, 1);
    EXPECT_NE(again.Err.find("already exists"), std::string::npos) << again.Err;
    // A register made by demo is protected in the same way as one made by init.
    EXPECT_EQ(Tool("init", demo).ExitCode, 1);
}

// A link by one of the register's names (one pointing nowhere, as another
// user of a shared folder may plant) is never made into a register file:
// init refuses and makes nothing, here or where the link points.
TEST_F(DbftoolTest, InitNeverMakesTheRegisterThroughALink) {
    for (const char* name : {"lipidia.dbf", "lipidia.dbt", "lipidia.mdx"}) {
        SCOPED_TRACE(name);
        const std::string dir = Path(std::string("linked-") + name);
        ASSERT_EQ(::mkdir(dir.c_str(), 0700), 0);
        const std::string target = Path(std::string("target-") + name);
        ASSERT_EQ(::symlink(target.c_str(), (dir + "/" + name).c_str()), 0);
        RunResult r = Tool("init", dir);
        EXPECT_EQ(r.ExitCode, 1);
        EXPECT_EQ(r.Err, "dbftool init: \"" + dir + "/" + name +
                             "\" is a symbolic link; the register is not made through it\n");
        struct stat st;
        EXPECT_NE(::lstat(target.c_str(), &st), 0) << "made at the link's target";
        for (const char* other : {"lipidia.dbf", "lipidia.dbt", "lipidia.mdx"}) {
            if (std::string(other) == name) continue;
            EXPECT_NE(::lstat((dir + "/" + other).c_str(), &st), 0) << other;
        }
    }
}

// Under a folder the practice's group shares, the register's folder and
// files are the group's too, as every file made for the register there.
TEST_F(DbftoolTest, InitUnderAGroupSharedFolderSharesItWithTheGroup) {
    const std::string shared = Path("cabinet");
    ASSERT_EQ(::mkdir(shared.c_str(), 0700), 0);
    // The umask could take the group's write bit from mkdir's mode, so chmod sets it; that bit is
    // what makes the folder a shared one.
    ASSERT_EQ(::chmod(shared.c_str(), 0770), 0);
    const std::string dir = shared + "/registre";
    RunResult r = Tool("init", dir);
    ASSERT_EQ(r.ExitCode, 0) << r.Err;
    struct stat st;
    ASSERT_EQ(::stat(dir.c_str(), &st), 0);
    // The new folder takes 0770 from the folder above it, and the files below take 0660, in
    // contrast to the 0600 of the private case.
    EXPECT_EQ(st.st_mode & 0777, 0770u);
    for (const char* name : {"lipidia.dbf", "lipidia.dbt", "lipidia.mdx"}) {
        ASSERT_EQ(::stat((dir + "/" + name).c_str(), &st), 0) << name;
        EXPECT_EQ(st.st_mode & 0777, 0660u) << name;
    }
}

}  // namespace

namespace {

// --version, and COMMAND --help for every command listed by --help: the
// command's usage on the standard output, exit 0, nothing done.
TEST_F(DbftoolTest, VersionAndEachCommandsHelp) {
    RunResult v = Tool("--version");
    EXPECT_EQ(v.ExitCode, 0);
    EXPECT_EQ(v.Out, "dbftool (Lipidia) 1.0\n");
    RunResult all = Tool("--help");
    ASSERT_EQ(all.ExitCode, 0);
    std::istringstream lines(all.Out);
    std::string line;
    int commands = 0;
    while (std::getline(lines, line)) {
        // Only the lines that show a command begin like this. The prefix is ten characters long,
        // so substr(10) leaves the command and its arguments.
        if (line.rfind("  dbftool ", 0) != 0) continue;
        const std::string usage = line.substr(10);
        // For a command without arguments find gives npos, and the whole text is the name.
        const std::string command = usage.substr(0, usage.find(' '));
        RunResult h = Tool(command, "--help");
        EXPECT_EQ(h.ExitCode, 0) << command << ": " << h.Err;
        // The usage must match the line of the general help word for word, so the two texts cannot
        // drift apart.
        EXPECT_EQ(h.Out, "usage: dbftool " + usage + "\n");
        ++commands;
    }
    // If the layout of the help changed, the loop might find no line and pass without testing
    // anything; this lower limit prevents that.
    EXPECT_GE(commands, 20);
    // "--help" wins over the other arguments: the table is not made.
    EXPECT_EQ(Tool("init", Path("not-made"), "--help").ExitCode, 0);
    EXPECT_FALSE(std::ifstream(Path("not-made/lipidia.dbf")).good());
}

// reindex says what it rebuilt, counted from the rebuilt index.
TEST_F(DbftoolTest, ReindexSaysWhatItRebuilt) {
    const std::string dir = Path("reg");
    ASSERT_EQ(Tool("demo", dir).ExitCode, 0);
    RunResult r = Tool("reindex", dir + "/lipidia.dbf");
    ASSERT_EQ(r.ExitCode, 0) << r.Err;
    // One entry for each of the demo's 42 records, and "tag" in the singular for a single one.
    EXPECT_EQ(r.Out, "rebuilt lipidia.mdx: 1 tag (NOMINDEX), 42 entries\n");
    const std::string t = MakeTable();
    ASSERT_EQ(Tool("append", t, "NOM=b", "VAL=2").ExitCode, 0);
    ASSERT_EQ(Tool("index", t, "BYNAME", "NOM").ExitCode, 0);
    ASSERT_EQ(Tool("index", t, "BYVAL", "VAL").ExitCode, 0);
    // A name ending in .ndx makes a separate index file, where the two names before it became tags
    // in t.mdx.
    ASSERT_EQ(Tool("index", t, "val.ndx", "VAL").ExitCode, 0);
    // t.mdx is rebuilt without being named, while val.ndx has to be given.
    r = Tool("reindex", t, "val.ndx");
    ASSERT_EQ(r.ExitCode, 0) << r.Err;
    // Entries are added up over the tags: two tags on a table of one record make 2 entries.
    EXPECT_EQ(r.Out, "rebuilt t.mdx: 2 tags (BYNAME, BYVAL), 2 entries\nrebuilt val.ndx: 1 tag, 1 entries\n");
}

// export: the register with the computed values in the main window's
// order; --excel for a French spreadsheet.
TEST_F(DbftoolTest, ExportGivesTheComputedValues) {
    const std::string dir = Path("reg");
    ASSERT_EQ(Tool("init", dir).ExitCode, 0);
    const std::string t = dir + "/lipidia.dbf";
    // The worked example, one without TG, one with a ";" and a deleted one.
    ASSERT_EQ(Tool("append", t, "NOM=DUPONT", "PRENOM=Jean", "EXAMEN=03/10/2012", "CT=2.49", "HDL=0.32",
                   "TG=3.39", "APOA1=0.92", "APOB=0.95", "SEXE=Masculin", "MEMOLDL=à revoir")
                  .ExitCode,
              0);
    ASSERT_EQ(Tool("append", t, "NOM=MARTIN", "CT=2.1", "HDL=0.6", "REMARQUE=à jeun; contrôle").ExitCode, 0);
    ASSERT_EQ(Tool("append", t, "NOM=EFFACÉ", "CT=1").ExitCode, 0);
    // Record 3 is only marked as deleted, and neither export below may list it.
    ASSERT_EQ(Tool("delete", t, "3").ExitCode, 0);
    const std::string head =
        "NOM,PRENOM,NAISSANCE,EXAMEN,CT,HDL,TG,VLDL,LDL,APOA1,APOB,CTHDL,LDLHDL,CTTG,TGCT,APOBAPOA1,LPA,PHOSLDL,AGL,"
        "REMARQUE,SEXE,MEMOLDL\r\n";
    RunResult plain = Tool("export", t);
    ASSERT_EQ(plain.ExitCode, 0) << plain.Err;
    // VLDL is 3.39 / 5 = 0.68, LDL is 2.49 - 0.32 - 0.678 = 1.49 and CTHDL is 2.49 / 0.32 = 7.78.
    // Without TG, MARTIN has no computed value at all, not even CTHDL, although CT and HDL are
    // given.
    EXPECT_EQ(plain.Out, head +
                             "DUPONT,Jean,,03/10/2012,2.49,0.32,3.39,0.68,1.49,0.92,0.95,7.78,4.66,0.73,1.36,1.03,,,,,"
                             "Masculin,à revoir\r\n"
                             "MARTIN,,,,2.1,0.6,,,,,,,,,,,,,,à jeun; contrôle,,\r\n");
    RunResult excel = Tool("export", t, "--excel");
    ASSERT_EQ(excel.ExitCode, 0) << excel.Err;
    std::string semicolons = head;
    // The column names contain no commas of their own, so replacing every comma changes only the
    // separators.
    std::replace(semicolons.begin(), semicolons.end(), ',', ';');
    // The three bytes in front are the UTF-8 byte order mark. The decimal sign becomes a comma,
    // and the remark now needs quotes because it contains the separator.
    EXPECT_EQ(excel.Out, "\xEF\xBB\xBF" + semicolons +
                             "DUPONT;Jean;;03/10/2012;2,49;0,32;3,39;0,68;1,49;0,92;0,95;7,78;4,66;0,73;1,36;1,03;;;;;"
                             "Masculin;à revoir\r\n"
                             "MARTIN;;;;2,1;0,6;;;;;;;;;;;;;;\"à jeun; contrôle\";;\r\n");
    // A table that is not a register is refused.
    RunResult other = Tool("export", MakeTable());
    // MakeTable's table has a NOM and a memo field but lacks the register's other columns.
    EXPECT_EQ(other.ExitCode, 1);
    EXPECT_NE(other.Err.find("not a register"), std::string::npos) << other.Err;
}

// export: a text cell that a spreadsheet would read as a formula gets a "'"
// before it; the first character alone decides, and numbers never change.
TEST_F(DbftoolTest, ExportKeepsFormulaTextAsText) {
    const std::string dir = Path("reg");
    ASSERT_EQ(Tool("init", dir).ExitCode, 0);
    const std::string t = dir + "/lipidia.dbf";
    struct Case {
        const char* stored;    // REMARQUE
        const char* exported;  // its cell in plain CSV
    };
    const Case cases[] = {
        {"=1+1", "'=1+1"},
        {"+33 6 12 34 56 78", "'+33 6 12 34 56 78"},
        {"-cmd|' /C calc'!A0", "'-cmd|' /C calc'!A0"},
        {"@SUM(1)", "'@SUM(1)"},
        {"\tx", "'\tx"},
        {"\r=1", "\"'\r=1\""},
        {"a=1", "a=1"},
        {" =1", " =1"},
        {"'=1", "'=1"},
        {"", ""},
    };
    std::string expected;
    for (size_t i = 0; i < std::size(cases); ++i) {
        const std::string name = "P" + std::to_string(i);
        ASSERT_EQ(Tool("append", t, "NOM=" + name, std::string("REMARQUE=") + cases[i].stored).ExitCode, 0);
        expected += name + std::string(19, ',') + cases[i].exported + ",,\r\n";
    }
    // A negative number stays a number, beside a name that is prefixed.
    ASSERT_EQ(Tool("append", t, "NOM=-N", "CT=-1.5").ExitCode, 0);
    RunResult plain = Tool("export", t);
    ASSERT_EQ(plain.ExitCode, 0) << plain.Err;
    EXPECT_EQ(plain.Out.substr(plain.Out.find("\r\n") + 2), expected + "'-N,,,,-1.5" + std::string(17, ',') + "\r\n");
    RunResult excel = Tool("export", t, "--excel");
    ASSERT_EQ(excel.ExitCode, 0) << excel.Err;
    EXPECT_NE(excel.Out.find(";'=1+1;;\r\n"), std::string::npos) << excel.Out;
    EXPECT_NE(excel.Out.find("\r\n'-N;;;;-1,5;"), std::string::npos) << excel.Out;
}

// Who may read a register that dbftool init makes in a folder made by
// someone else: users of another uid and groups, run through setpriv. The
// folder's group gets the files only when it is one of the user's groups
// and others may not write in the folder; otherwise the files are the
// user's alone and dbftool warns.
TEST_F(DbftoolTest, InitTrustsOnlyTheUsersOwnGroupFolders) {
    if (::geteuid() != 0 || Sh("command -v setpriv").ExitCode != 0) GTEST_SKIP() << "needs root and setpriv";
    ASSERT_EQ(::chmod(dir_.c_str(), 0755), 0);
    // Users: 2001 a stranger to the practice, 2002 the user, 2003 a colleague;
    // group 3000 is the practice's.
    auto as = [](const char* user) {
        return std::string("setpriv --reuid=") + user + " --regid=" + user +
               (std::string(user) == "2001" ? " --clear-groups " : " --groups=3000 ");
    };
    struct Case {
        const char* name;
        const char* owner;  // of the folder, uid:gid
        mode_t mode;
        unsigned fileMode;   // of the register's files
        bool warned;
        const char* reader;  // another user, and whether the files are readable to them
        bool readable;
    };
    const Case cases[] = {
        {"practice", "2003:3000", 02770, 0660, false, "2003", true},
        {"stranger", "2001:2001", 02777, 0600, true, "2001", false},
        {"own folder, open", "2002:3000", 02777, 0600, true, "2001", false},
        {"group not the user's", "2002:2001", 02770, 0600, true, "2001", false},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string folder = Path("pub" + std::to_string(n++));
        ASSERT_EQ(::mkdir(folder.c_str(), 0700), 0);
        ASSERT_EQ(Sh("chown " + std::string(c.owner) + " " + tooltest::Quote(folder)).ExitCode, 0);
        ASSERT_EQ(::chmod(folder.c_str(), c.mode), 0);
        RunResult r = Sh(as("2002") + tooltest::Quote(LIPIDIA_DBFTOOL) + " init " + tooltest::Quote(folder));
        ASSERT_EQ(r.ExitCode, 0) << r.Err;
        EXPECT_EQ(r.Err.find("dbftool: warning: users outside your groups may write in folder") != std::string::npos,
                  c.warned)
            << r.Err;
        for (const char* file : {"lipidia.dbf", "lipidia.dbt", "lipidia.mdx"}) {
            struct stat st;
            ASSERT_EQ(::stat((folder + "/" + file).c_str(), &st), 0) << file;
            EXPECT_EQ(st.st_mode & 0777, c.fileMode) << file;
            EXPECT_EQ(Sh(as(c.reader) + "cat " + tooltest::Quote(folder + "/" + file)).ExitCode == 0, c.readable) << file;
        }
    }
}

// A NOMINDEX tag whose header lost its key length is rebuilt whole by
// reindex and by check --repair, from the expression its header keeps;
// when that expression cannot give the keys either, the rebuild is refused
// and the index left as it was, never emptied.
TEST_F(DbftoolTest, RebuildOfATagWithoutKeyLengthKeepsItsKeys) {
    struct Case {
        const char* name;
        const char* expression;  // written over the tag's, or null
        std::vector<std::string> command;
        int exitCode;
        const char* says;  // on stdout, or stderr when refused
    };
    const Case cases[] = {
        {"reindex", nullptr, {"reindex"}, 0, "rebuilt lipidia.mdx: 1 tag (NOMINDEX), 42 entries\n"},
        {"check --repair", nullptr, {"check", "--repair"}, 2, "repaired, 42 records"},
        {"expression of numbers", "CT", {"reindex"}, 1,
         "Index tag \"NOMINDEX\" can not be rebuilt: its header does not describe its keys (expression \"CT\")."},
        {"expression of no field", "NOM+ZZZ", {"check", "--repair"}, 1, "Index based on unknown field \"ZZZ\"."},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string dir = Path("reg" + std::to_string(n++)), table = dir + "/lipidia.dbf", mdx = dir + "/lipidia.mdx";
        ASSERT_EQ(Tool("demo", dir).ExitCode, 0);
        std::string bytes = ReadFile(mdx);
        // The first tag's header page, from its slot in the tag table.
        const size_t header = size_t(uint8_t(bytes[544])) * 512;
        ASSERT_GT(bytes.size(), header + 24 + 16);
        bytes[header + 12] = bytes[header + 13] = '\0';
        if (c.expression) std::memcpy(&bytes[header + 24], c.expression, std::strlen(c.expression) + 1);
        tooltest::WriteFile(mdx, bytes);
        EXPECT_EQ(Tool("verify", table).ExitCode, 1);
        RunResult r = c.command.size() == 1 ? Tool(c.command[0], table) : Tool(c.command[0], table, c.command[1]);
        EXPECT_EQ(r.ExitCode, c.exitCode) << r.Out << r.Err;
        EXPECT_NE((c.exitCode == 1 ? r.Err : r.Out).find(c.says), std::string::npos) << r.Out << r.Err;
        if (c.exitCode == 1) {
            EXPECT_EQ(ReadFile(mdx), bytes);
            continue;
        }
        RunResult v = Tool("verify", table);
        EXPECT_EQ(v.Out, "ok: 1 tag, 42 entries\n") << v.Err;
        RunResult seek = Tool("seek", table, "NOMINDEX", "DUPONT");
        EXPECT_EQ(seek.ExitCode, 0) << seek.Err;
    }
}

// An append refused by a distinct index after its memo value was written
// leaves the memo file as it was (its header's next free block, its size);
// the next append's value is read back whole.
TEST_F(DbftoolTest, RefusedAppendLeavesTheMemoFileAsItWas) {
    const std::string t = MakeTable();
    ASSERT_EQ(Tool("index", t, "PK", "NOM", "--distinct").ExitCode, 0);
    ASSERT_EQ(Tool("append", t, "NOM=a", "NOTE=premier").ExitCode, 0);
    const std::string before = ReadFile(Path("t.dbt"));
    RunResult refused = Tool("append", t, "NOM=a", "NOTE=" + std::string(600, 'x'));
    EXPECT_EQ(refused.ExitCode, 1);
    EXPECT_NE(refused.Err.find("Key violation"), std::string::npos) << refused.Err;
    EXPECT_EQ(ReadFile(Path("t.dbt")), before);
    ASSERT_EQ(Tool("append", t, "NOM=b", "NOTE=second").ExitCode, 0);
    RunResult dump = Tool("dump", t);
    EXPECT_NE(dump.Out.find("a,,,,premier\r\n"), std::string::npos) << dump.Out;
    EXPECT_NE(dump.Out.find("b,,,,second\r\n"), std::string::npos) << dump.Out;
    EXPECT_EQ(Tool("check", t).ExitCode, 0);
}

}  // namespace
