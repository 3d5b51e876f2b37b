// Durable saves: a post or a delete forces the memo, index and table files
// it wrote to the disk, in that order, before it returns (a file it did not
// write is not forced); a force that fails is a failed
// write that leaves the change open (posting again saves it once); memo
// values go to new blocks, so the value a record points at stays whole.
#include "tests/engine/dataset/dataset_fixture.h"

#include "engine/index/dbf_idxfile.h"
#include "engine/table/dbf_common.h"
#include "platform/fault_file.h"

using namespace dbf;
using namespace dbftest;

namespace {

class DbfDurable : public ::testing::Test {
protected:
    void SetUp() override {
        MakeRegister(dir.File("lipidia.dbf"), {{"MARTIN", "Anne"}, {"DUPONT", "Jean"}});
        SetupRegister(dbf, dir);
        DeclareRegisterFields(dbf);
    }
    // Position of the first (or last) force of a file with this extension.
    int64_t First(const char* ext) const { return Find(ext, false); }
    int64_t Last(const char* ext) const { return Find(ext, true); }
    int64_t Find(const char* ext, bool last) const {
        const auto& log = fault.FlushLog();
        int64_t at = -1;
        for (size_t i = 0; i < log.size(); ++i) {
            if (log[i].size() < 4 || log[i].compare(log[i].size() - 4, 4, ext) != 0) continue;
            at = int64_t(i);
            if (!last) break;
        }
        return at;
    }
    void Insert(const std::string& nom, const std::string& memo) {
        dbf.Append();
        dbf.FieldByName("NOM").SetAsString(nom);
        dbf.FieldByName("MEMOLDL").SetAsString(memo);
        dbf.Post();
    }

    TTempDir dir;
    platform::TFaultFileSystem fault;  // outlives the dataset's files
    TDbf dbf;
};

TEST_F(DbfDurable, SavesForceMemoThenIndexThenTable) {
    platform::TScopedFileSystem scoped(fault);
    dbf.Open();
    struct {
        const char* what;
        std::function<void()> save;
        bool memo, index;  // the files the save writes besides the table
    } cases[] = {
        {"append", [&] { Insert("BERNARD", "premier examen"); }, true, true},
        {"append without memo", [&] { Insert("CAMUS", ""); }, false, true},
        {"edit", [&] {
             dbf.First();
             dbf.Edit();
             dbf.FieldByName("NOM").SetAsString("ZOLA");
             dbf.FieldByName("MEMOLDL").SetAsString("suivi");
             dbf.Post();
         }, true, true},
        {"edit of a value outside the key", [&] {
             dbf.First();
             dbf.Edit();
             dbf.FieldByName("PRENOM").SetAsString("Emile");
             dbf.Post();
         }, false, false},
        {"delete", [&] {
             dbf.Last();
             dbf.Delete();
         }, false, false},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.what);
        fault.Reset();
        c.save();
        EXPECT_EQ(First(".dbt") >= 0, c.memo);
        EXPECT_EQ(First(".mdx") >= 0, c.index);
        ASSERT_GE(Last(".dbf"), 0);
        if (c.memo && c.index) {
            EXPECT_LT(Last(".dbt"), First(".mdx"));
        }
        if (c.index) {
            EXPECT_LT(Last(".mdx"), Last(".dbf"));
        }
        EXPECT_EQ(Last(".dbf"), int64_t(fault.FlushLog().size()) - 1) << "the table is forced last";
    }

    fault.Reset();
    dbf.SetSyncWrites(false);
    Insert("ROUX", "sans forcer");
    EXPECT_TRUE(fault.FlushLog().empty());
}

TEST_F(DbfDurable, FailedForceLeavesTheChangeOpenAndSavesItOnce) {
    platform::TScopedFileSystem scoped(fault);
    dbf.Open();
    const int32_t before = dbf.RecordCount();
    // Memo first (nothing written yet: the insert stays), then the table
    // (the record is written: the change stays open as its edit).
    for (const char* failing : {".dbt", ".dbf"}) {
        SCOPED_TRACE(failing);
        fault.FailFlushes(true, failing);
        dbf.Append();
        dbf.FieldByName("NOM").SetAsString("BERNARD");
        dbf.FieldByName("MEMOLDL").SetAsString("note");
        EXPECT_THROW(dbf.Post(), EDbfWriteError);
        EXPECT_EQ(dbf.State(), std::string(failing) == ".dbt" ? dsInsert : dsEdit);
        fault.FailFlushes(false);
        dbf.Post();
        EXPECT_EQ(dbf.State(), dsBrowse);
        EXPECT_EQ(dbf.FieldByName("MEMOLDL").AsString(), "note");
    }
    EXPECT_EQ(dbf.RecordCount(), before + 2);

    dbf.First();
    dbf.Edit();
    dbf.FieldByName("PRENOM").SetAsString("Paul");
    fault.FailFlushes(true);
    EXPECT_THROW(dbf.Post(), EDbfWriteError);
    EXPECT_EQ(dbf.State(), dsEdit);
    fault.FailFlushes(false);
    dbf.Post();
    dbf.Close();
    dbf.Open();
    dbf.First();
    EXPECT_EQ(dbf.FieldByName("PRENOM").AsString(), "Paul");
    EXPECT_EQ(dbf.RecordCount(), before + 2);
}

// Making a new register forces its three files before it answers, and a
// force that fails is reported, never answered as made.
TEST(DbfDurableCreation, ANewRegistersFailedForceIsReported) {
    for (const char* failing : {".dbf", ".dbt", ".mdx"}) {
        SCOPED_TRACE(failing);
        TTempDir dir;
        platform::TFaultFileSystem fault;
        platform::TScopedFileSystem scoped(fault);
        fault.FailFlushes(true, failing);
        try {
            lipidia::CreateRegister(dir.File("new"));
            ADD_FAILURE() << "the register was answered as made";
        } catch (const EDbfWriteError& e) {
            EXPECT_EQ(e.Kind(), std::string(failing) == ".mdx" ? EDbfError::ekIndexWriteFailed
                                                                : EDbfError::ekWriteFailed);
        }
        fault.FailFlushes(false);
        const std::vector<std::string>& log = fault.FlushLog();
        EXPECT_NE(std::find_if(log.begin(), log.end(),
                               [&](const std::string& f) { return f.ends_with(failing); }),
                  log.end());
    }
}

TEST_F(DbfDurable, MemoEditsTakeNewBlocksAndLeaveTheOldValueWhole) {
    dbf.Open();
    Insert("BERNARD", std::string(700, 'a'));
    const auto blockOf = [&] {
        dbf.Close();
        TDbfFile f;
        f.SetFileName(dir.File("lipidia.dbf"));
        f.SetMode(pmReadOnly);
        f.SetIndexSupport(dbf::DefaultIndexSupport());
        f.OpenTable();
        std::vector<uint8_t> rec(size_t(f.RecordSize()));
        f.ReadRecord(3, rec.data());
        int32_t block = 0;
        f.GetFieldValue(f.FieldIndex("MEMOLDL"), ftInteger, &block, rec.data());
        std::string old;
        f.MemoFile()->ReadMemo(block, old);
        f.CloseTable();
        dbf.Open();
        dbf.Last();
        return std::make_pair(block, old);
    };
    const auto [first, firstValue] = blockOf();
    dbf.Edit();
    dbf.FieldByName("MEMOLDL").SetAsString("short");
    dbf.Post();
    const auto [second, secondValue] = blockOf();
    EXPECT_GT(second, first);
    EXPECT_EQ(secondValue, "short");
    // The old chain is still there, untouched.
    dbf.Close();
    TDbfFile f;
    f.SetFileName(dir.File("lipidia.dbf"));
    f.SetMode(pmReadOnly);
    f.SetIndexSupport(dbf::DefaultIndexSupport());
    f.OpenTable();
    std::string old;
    f.MemoFile()->ReadMemo(first, old);
    EXPECT_EQ(old, std::string(700, 'a'));
}

}  // namespace
