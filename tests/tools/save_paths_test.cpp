// The dataset's Post and dbftool save a record through the same routine: the
// same failed write gives the same message on both paths. The dataset runs
// here on the fault file system; dbftool runs as itself, the same call
// failed by strace.
#include "tests/tools/tool_test_util.h"

#include <functional>

#include "engine/dataset/dbf.h"
#include "engine/table/dbf_str.h"
#include "platform/fault_file.h"
#include "platform/file.h"

namespace {

using tooltest::Quote;

class SavePathsTest : public tooltest::TempDirTest {
protected:
    // t.dbf with two names and the production index tag NOMTAG on NOM.
    std::string MakeTable(const std::string& name) {
        const std::string t = Path(name);
        EXPECT_EQ(Tool("create", t, "--level", "4", "NOM:C:20").ExitCode, 0);
        EXPECT_EQ(Tool("append", t, "NOM=DUPONT").ExitCode, 0);
        EXPECT_EQ(Tool("append", t, "NOM=MARTIN").ExitCode, 0);
        EXPECT_EQ(Tool("index", t, "NOMTAG", "NOM").ExitCode, 0);
        return t;
    }

    // The message of the dataset's post of record 1 renamed, with fault()
    // set on the file system once the edit has begun.
    std::string PostWith(const std::string& table, const std::function<void(platform::TFaultFileSystem&)>& fault) {
        platform::TFaultFileSystem fs;
        platform::TScopedFileSystem scope(fs);
        dbf::TDbf d;
        d.SetFilePath(dir_ + "/");
        d.SetTableName(table);
        d.Open();
        d.First();
        d.Edit();
        d.FieldByName("NOM").SetAsString("AUBERT");
        fs.Reset();
        fault(fs);
        std::string message = "(saved)";
        try {
            d.Post();
        } catch (const std::exception& e) {
            message = e.what();
        }
        fs.Reset();
        d.Cancel();
        d.Close();
        return message;
    }

    // dbftool's set of record 1, the n-th call of syscall failing with errno.
    tooltest::RunResult SetWith(const std::string& table, const std::string& syscall, const std::string& error) {
        return Sh("ASAN_OPTIONS=detect_leaks=0 strace -f -o /dev/null -e trace=" + syscall + " -e inject=" + syscall +
                  ":error=" + error + ":when=1 " + Quote(LIPIDIA_DBFTOOL) + " set " + Quote(Path(table)) +
                  " 1 NOM=AUBERT");
    }
};

TEST_F(SavePathsTest, AFailedIndexWriteGivesOneMessageOnBothPaths) {
    if (Sh("ASAN_OPTIONS=detect_leaks=0 strace -f -o /dev/null true").ExitCode != 0)
        GTEST_SKIP() << "strace cannot trace here";
    struct Case {
        const char* what;
        std::function<void(platform::TFaultFileSystem&)> fault;  // the dataset's
        const char* syscall;                                      // dbftool's
        const char* error;
    };
    const Case cases[] = {
        // The key moves first: the first write of the save is the index page.
        {"the index page's write", [](platform::TFaultFileSystem& fs) { fs.FailWrite(1); }, "pwrite64", "ENOSPC"},
        // The index file is forced first (the table has no memo file).
        {"the index file's force", [](platform::TFaultFileSystem& fs) { fs.FailFlushes(true, ".mdx"); }, "fdatasync",
         "EIO"},
    };
    int n = 0;
    for (const Case& c : cases) {
        const std::string viaDataset = "d" + std::to_string(n) + ".dbf", viaTool = "t" + std::to_string(n) + ".dbf";
        ++n;
        MakeTable(viaDataset);
        MakeTable(viaTool);
        EXPECT_EQ(PostWith(viaDataset, c.fault), dbf::STRING_WRITE_INDEX_ERROR) << c.what;
        const tooltest::RunResult tool = SetWith(viaTool, c.syscall, c.error);
        EXPECT_NE(tool.ExitCode, 0) << c.what;
        EXPECT_EQ(tool.Err, std::string(dbf::STRING_WRITE_INDEX_ERROR) + "\n") << c.what;
        // Both left the index in step with the records.
        for (const std::string& t : {viaDataset, viaTool}) EXPECT_EQ(Tool("verify", Path(t)).ExitCode, 0) << c.what;
    }
}

}  // namespace
