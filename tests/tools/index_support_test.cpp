// A program that links the engine and opens a table without handing it the
// index support: the table's production index cannot follow its changes, so
// they are refused and the index stays in step with the records.
#include "tests/tools/tool_test_util.h"

#include "engine/table/dbf_str.h"
#include "platform/exceptions.h"

namespace {

using tooltest::Quote;

class IndexSupportTest : public tooltest::TempDirTest {};

TEST_F(IndexSupportTest, AProgramWithoutIndexSupportCannotAppendBehindTheIndex) {
    const std::string t = Path("t.dbf");
    ASSERT_EQ(Tool("create", t, "--level", "4", "NOM:C:20").ExitCode, 0);
    ASSERT_EQ(Tool("append", t, "NOM=DUPONT").ExitCode, 0);
    ASSERT_EQ(Tool("index", t, "NOMTAG", "NOM").ExitCode, 0);
    const std::string before = tooltest::ReadFile(t);

    const tooltest::RunResult plain = Sh(Quote(LIPIDIA_PLAIN_APPEND) + " " + Quote(t) + " NOM=MARTIN");
    EXPECT_EQ(plain.ExitCode, 1) << plain.Out;
    EXPECT_EQ(plain.Err, platform::Format(dbf::STRING_INDEX_DECLINED, Path("t.mdx").c_str(),
                                          dbf::STRING_NO_INDEX_SUPPORT) +
                             "\n");
    EXPECT_EQ(tooltest::ReadFile(t), before) << "the refused append wrote nothing";
    const tooltest::RunResult verify = Tool("verify", t);
    EXPECT_EQ(verify.ExitCode, 0) << verify.Out << verify.Err;

    // dbftool hands the support to its opens: its append keeps the key.
    ASSERT_EQ(Tool("append", t, "NOM=MARTIN").ExitCode, 0);
    EXPECT_EQ(Tool("verify", t).ExitCode, 0);
    EXPECT_EQ(Tool("seek", t, "NOMTAG", "MARTIN").ExitCode, 0);
}

}  // namespace
