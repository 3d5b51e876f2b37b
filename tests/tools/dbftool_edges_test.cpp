// dbftool at the edges of other programs' files: blank fields of a table
// with null flags, field letters a level does not have, refused creates,
// date-times before 1899 and peers' "no value" markers.
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "tests/engine/table/dbffile_fixture.h"
#include "tests/tools/tool_test_util.h"

namespace {

using dbf::testfix::RawTable;
using tooltest::ReadFile;
using tooltest::RunResult;

class DbftoolEdgesTest : public tooltest::TempDirTest {};

// A Visual FoxPro table whose fields may be null (python3-dbf writes such):
// a field that is not null but blank dumps empty, as without null flags;
// a null one dumps empty; values dump as values.
TEST_F(DbftoolEdgesTest, DumpOfBlankFieldsWithNullFlagsIsEmpty) {
    RawTable raw;
    raw.version = 0x30;
    raw.language = 0x03;
    raw.fields = {{"N", 'N', 5, 2, 0x02}, {"L", 'L', 1, 0, 0x02}, {"D", 'D', 8, 0, 0x02},
                  {"T", 'T', 8, 0, 0x02}, {"_NULLFLAGS", '0', 1, 0, 0x05}};
    raw.extraHeader = std::string(263, '\0');
    const std::string blankT(8, '\0');
    const std::string valueT("\x5e\x8a\x25\x00\x80\xee\x36\x00", 8);  // 2023-11-05 01:00:00
    raw.records = {" " + std::string(5, ' ') + " " + std::string(8, ' ') + blankT + std::string(1, '\0'),
                   " " + std::string(5, ' ') + " " + std::string(8, ' ') + blankT + std::string(1, '\x0F'),
                   " " + std::string(" 1.50") + "T" + "20231105" + valueT + std::string(1, '\0')};
    const std::string t = Path("n.dbf");
    tooltest::WriteFile(t, raw.Build());
    RunResult d = Tool("dump", t);
    ASSERT_EQ(d.ExitCode, 0) << d.Err;
    EXPECT_EQ(d.Out, "N,L,D,T,_NULLFLAGS\r\n,,,,00\r\n,,,,0F\r\n1.5,T,2023-11-05,2023-11-05 01:00:00,00\r\n");
}

// Letters the level does not have, and sizes a type cannot take, are
// refused; no refused create leaves a file behind, so the retry works.
TEST_F(DbftoolEdgesTest, CreateRefusesWhatTheLevelCannotHoldAndLeavesNothing) {
    struct Case {
        std::vector<std::string> args;
        std::string message;
    } cases[] = {
        {{"--level", "3", "I:I"}, "level 3 has no type I"},
        {{"--level", "3", "A:+"}, "level 3 has no type +"},
        {{"--level", "3", "T:T"}, "level 3 has no type T"},
        {{"--level", "4", "O:O"}, "level 4 has no type O"},
        {{"--level", "7", "Y:Y"}, "level 7 has no type Y"},
        {{"--level", "4", "N:N:25"}, "type N cannot have this size here (it would be 20:0)"},
        {{"--level", "4", "C:C:300"}, "type C cannot have this size here (it would be 255:0)"},
        {{"--level", "25", "C:C:300"}, "type C cannot have this size here (it would be 254:0)"},
        {{"--level", "25", "C:C:255"}, "type C cannot have this size here (it would be 254:0)"},
        {{"--level", "4", "N:N:5:4"}, "type N cannot have this size here (it would be 5:3)"},
    };
    const std::string t = Path("new.dbf");
    for (const Case& c : cases) {
        std::vector<std::string> args = {"create", t};
        args.insert(args.end(), c.args.begin(), c.args.end());
        std::string cmd = tooltest::Quote(LIPIDIA_DBFTOOL);
        for (const std::string& a : args) cmd += " " + tooltest::Quote(a);
        SCOPED_TRACE(cmd);
        RunResult r = Sh(cmd);
        EXPECT_EQ(r.ExitCode, 2);
        EXPECT_NE(r.Err.find(c.message), std::string::npos) << r.Err;
        EXPECT_FALSE(std::ifstream(t).good());
    }
    // Refused by the engine once the file is open: 2100 descriptors make a
    // header beyond 65535 bytes. Nothing stays behind, the retry succeeds.
    std::vector<std::string> many = {"create", t, "--level", "4", "NOTE:M"};
    for (int i = 0; i < 2100; ++i) many.push_back("F" + std::to_string(i) + ":L");
    std::string cmd = tooltest::Quote(LIPIDIA_DBFTOOL);
    for (const std::string& a : many) cmd += " " + tooltest::Quote(a);
    RunResult r = Sh(cmd);
    EXPECT_EQ(r.ExitCode, 1);
    EXPECT_NE(r.Err.find("header size"), std::string::npos) << r.Err;
    EXPECT_FALSE(std::ifstream(t).good());
    EXPECT_FALSE(std::ifstream(Path("new.dbt")).good());
    r = Tool("create", t, "--level", "3", "NOM:C:10", "NOTE:M");
    EXPECT_EQ(r.ExitCode, 0) << r.Err;
}

// Date-times before 30 December 1899 keep their time of day, through
// append and dump.
TEST_F(DbftoolEdgesTest, DateTimesBeforeTheEpochKeepTheirTime) {
    const std::string t = Path("fox.dbf");
    ASSERT_EQ(Tool("create", t, "--level", "25", "--langid", "0x03", "T:T").ExitCode, 0);
    const std::vector<std::string> values = {"1899-12-28 06:00:00", "1899-12-29 23:59:59", "1899-12-30 00:00:01",
                                             "1800-06-15 18:30:00", "0001-01-01 00:00:00", "2023-11-05 08:15:30"};
    std::string expected = "T\r\n";
    for (const std::string& v : values) {
        RunResult r = Tool("append", t, "T=" + v);
        ASSERT_EQ(r.ExitCode, 0) << r.Err;
        expected += v + "\r\n";
    }
    EXPECT_EQ(Tool("dump", t).Out, expected);
}

// Values changed silently before: now stored exactly, or refused with the
// table as it was.
TEST_F(DbftoolEdgesTest, ValuesAreStoredExactlyOrRefused) {
    const std::string t = Path("v.dbf");
    ASSERT_EQ(Tool("create", t, "--level", "25", "--langid", "0x03", "Y:Y").ExitCode, 0);
    ASSERT_EQ(Tool("append", t, "Y=920000000000000").ExitCode, 0);
    ASSERT_EQ(Tool("append", t, "Y=-922337203685477").ExitCode, 0);
    const std::string before = ReadFile(t);
    RunResult r = Tool("append", t, "Y=1e15");
    EXPECT_EQ(r.ExitCode, 1);
    EXPECT_EQ(r.Err, "Value 1e+15 does not fit in field \"Y\" (width 8, 4 decimals).\n");
    EXPECT_EQ(ReadFile(t), before);
    EXPECT_EQ(Tool("dump", t).Out, "Y\r\n920000000000000\r\n-922337203685477\r\n");

    const std::string d7 = Path("i.dbf");
    ASSERT_EQ(Tool("create", d7, "--level", "7", "I:I").ExitCode, 0);
    ASSERT_EQ(Tool("append", d7, "I=-2147483647").ExitCode, 0);
    const std::string before7 = ReadFile(d7);
    r = Tool("append", d7, "I=-2147483648");
    EXPECT_EQ(r.ExitCode, 1);
    EXPECT_EQ(r.Err, "Value -2147483648 does not fit in field \"I\" (width 4, 0 decimals).\n");
    EXPECT_EQ(ReadFile(d7), before7);
    EXPECT_EQ(Tool("dump", d7).Out, "I\r\n-2147483647\r\n");
}

}  // namespace
