// Record key maintenance through the table: appends, rewrites, deletion
// marks, distinct tags checked before an append, update mode over several
// tags, and keys taken out again after an index write failure.
#include <gtest/gtest.h>

#include <fstream>

#include "tests/engine/index/cursor_fixture.h"
#include "tests/engine/table/helpers/watched_files.h"

using namespace idxtest;
using dbf::TIndexFile;

namespace {

// The register's shape: NOM, PRENOM and a value; NOMINDEX on NOM.
class MaintTest : public ::testing::Test {
protected:
    void SetUp() override {
        table_ = CreateTable(dir_.File("lipidia.dbf"), {{"NOM", 'C', 100, 0}, {"PRENOM", 'C', 50, 0}, {"VAL", 'N', 10, 2}});
        dbf::OpenIndex(*table_, "NOMINDEX", "NOM", {dbf::ixExpression}, true);
        index_ = Select(*table_, "NOMINDEX");
    }
    void SetPrenom(int32_t n, const std::string& prenom) {
        std::vector<uint8_t> rec(size_t(table_->RecordSize()));
        table_->LockRecordForEdit(n, rec.data());
        table_->SetFieldValue(table_->FieldIndex("PRENOM"), dbf::ftString, rec.data(), prenom.c_str());
        table_->UpdateRecord(n, rec.data());
    }
    std::vector<uint8_t> IndexBytes() {
        index_->Flush();
        return ReadFile(dir_.File("lipidia.mdx"));
    }
    TempDir dir_;
    std::unique_ptr<dbf::TDbfFile> table_;
    TIndexFile* index_ = nullptr;
};

TEST_F(MaintTest, AppendAddsTheRecordsNomAsItsKey) {
    const int32_t n = Append(*table_, "DUPONT", 1);
    ASSERT_EQ(n, 1);
    index_->First();
    ASSERT_TRUE(index_->Next());
    dbf::TIndexPage* leaf = index_->CurrentLeaf();
    EXPECT_EQ(leaf->CurrentRecNo(), 1);
    std::vector<uint8_t> rec(size_t(table_->RecordSize()));
    table_->ReadRecord(1, rec.data());
    EXPECT_EQ(std::memcmp(leaf->KeyData(), rec.data() + 1, 100), 0);  // all 100 bytes
    EXPECT_EQ(leaf->KeyData()[99], ' ');
}

TEST_F(MaintTest, RewritesMoveOnlyChangedKeys) {
    for (const char* n : {"MARTIN", "DUPONT", "BERNARD"}) Append(*table_, n, 1);
    const std::vector<uint8_t> before = IndexBytes();
    SetPrenom(2, "JEAN");  // not part of the key: no page touched
    EXPECT_EQ(IndexBytes(), before);
    Rewrite(*table_, 1, "MARTIN", 5);  // same key, other value
    EXPECT_EQ(IndexBytes(), before);
    Rewrite(*table_, 1, "ALAIN", 5);  // moves to its sorted place
    EXPECT_EQ(Walk(*index_), (std::vector<int32_t>{1, 3, 2}));
    Rewrite(*table_, 3, "ZOLA", 5);
    EXPECT_EQ(Walk(*index_), (std::vector<int32_t>{1, 2, 3}));
    const dbf::TIndexVerifyResult v = dbf::VerifyIndexFile(*index_);
    EXPECT_TRUE(v.Ok()) << Faults(v);
}

TEST_F(MaintTest, DeletionMarkKeepsPlainEntriesAndDropsDistinctOnes) {
    dbf::OpenIndex(*table_, "PK", "NOM", {dbf::ixPrimary}, true);
    Append(*table_, "DUPONT", 1);
    Append(*table_, "MARTIN", 2);
    EXPECT_EQ(ErrorOf([&] { Append(*table_, "DUPONT", 3); }),
              "Key violation. (Key already present in file).\r\nIndex: PK\r\nRecord=1 Key='DUPONT'.");
    EXPECT_EQ(table_->RecordCount(), 2);  // the record was not written
    MarkDeleted(*table_, 1);
    EXPECT_EQ(Walk(*Select(*table_, "NOMINDEX")), (std::vector<int32_t>{1, 2}));
    EXPECT_EQ(Walk(*Select(*table_, "PK")), (std::vector<int32_t>{2}));
    // The key is free again for a new record.
    EXPECT_EQ(Append(*table_, "DUPONT", 3), 3);
    EXPECT_EQ(Walk(*Select(*table_, "PK")), (std::vector<int32_t>{3, 2}));
    EXPECT_EQ(Walk(*Select(*table_, "NOMINDEX")), (std::vector<int32_t>{1, 3, 2}));
    // Renaming the deleted record does not bring it into the distinct tag.
    Rewrite(*table_, 1, "ZOLA", 1);
    EXPECT_EQ(Walk(*Select(*table_, "PK")), (std::vector<int32_t>{3, 2}));
    const dbf::TIndexVerifyResult v = dbf::VerifyIndexFile(*index_);
    EXPECT_TRUE(v.Ok()) << Faults(v);
}

// The pre-append check searches the whole distinct tag, also while a range
// shows only part of it, and the range shows the same entries afterwards.
TEST_F(MaintTest, PreAppendCheckLooksBeyondARange) {
    dbf::OpenIndex(*table_, "PK", "NOM", {dbf::ixPrimary}, true);
    Append(*table_, "DUPONT", 1);
    Append(*table_, "MARTIN", 2);
    TIndexFile* pk = Select(*table_, "PK");
    pk->SetKeyRange(CharKey(*pk, "MARTIN").data(), CharKey(*pk, "MARTIN").data());
    ASSERT_EQ(Walk(*pk), (std::vector<int32_t>{2}));
    EXPECT_EQ(ErrorOf([&] { Append(*table_, "DUPONT", 3); }),
              "Key violation. (Key already present in file).\r\nIndex: PK\r\nRecord=1 Key='DUPONT'.");
    EXPECT_EQ(table_->RecordCount(), 2);
    EXPECT_EQ(Walk(*pk), (std::vector<int32_t>{2}));
    pk->CancelKeyRange();
    EXPECT_EQ(Walk(*pk), (std::vector<int32_t>{1, 2}));
    EXPECT_EQ(Walk(*Select(*table_, "NOMINDEX")), (std::vector<int32_t>{1, 2}));
}

// A rewrite to a key another record holds in a distinct tag is refused
// with the key violation, and the record keeps its entries under its old key.
TEST_F(MaintTest, RewriteToAHeldDistinctKeyKeepsTheOldEntry) {
    dbf::OpenIndex(*table_, "PK", "NOM", {dbf::ixPrimary}, true);
    Append(*table_, "DUPONT", 1);
    Append(*table_, "MARTIN", 2);
    EXPECT_EQ(ErrorOf([&] { Rewrite(*table_, 2, "DUPONT", 2); }),
              "Key violation. (Key already present in file).\r\nIndex: PK\r\nRecord=1 Key='DUPONT'.");
    std::vector<uint8_t> rec(size_t(table_->RecordSize()));
    table_->ReadRecord(2, rec.data());
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(rec.data()) + 1, 6), "MARTIN");
    EXPECT_EQ(Walk(*Select(*table_, "PK")), (std::vector<int32_t>{1, 2}));
    EXPECT_EQ(Walk(*Select(*table_, "NOMINDEX")), (std::vector<int32_t>{1, 2}));
    const dbf::TIndexVerifyResult v = dbf::VerifyIndexFile(*index_);
    EXPECT_TRUE(v.Ok()) << Faults(v);
}

// Filling tags from the table: records marked deleted are kept in plain
// tags and left out of distinct ones; a key empty on a blank record (key
// length 0) takes no keys at all.
TEST_F(MaintTest, RegenerationAndEmptyKeys) {
    for (const char* n : {"B", "A", "C"}) Append(*table_, n, 1);
    MarkDeleted(*table_, 2);
    dbf::OpenIndex(*table_, "PK", "NOM", {dbf::ixPrimary}, true);
    EXPECT_EQ(Walk(*Select(*table_, "PK")), (std::vector<int32_t>{1, 3}));
    dbf::RegenerateIndex(*table_, *index_, "NOMINDEX");
    EXPECT_EQ(Walk(*Select(*table_, "NOMINDEX")), (std::vector<int32_t>{2, 1, 3}));
    dbf::OpenIndex(*table_, "EMPTY", "SUBSTR(NOM,1,0)", {}, true);
    TIndexFile* f = Select(*table_, "EMPTY");
    EXPECT_EQ(f->KeyLength(), 0);
    Append(*table_, "D", 1);
    EXPECT_TRUE(Walk(*f).empty());
    EXPECT_EQ(Walk(*Select(*table_, "PK")), (std::vector<int32_t>{1, 3, 4}));
}

// The pre-append check covers every distinct tag of a dBase IV file, and
// names the tag holding the key even while another tag is selected.
TEST_F(MaintTest, PreAppendCheckNamesTheDistinctTag) {
    dbf::OpenIndex(*table_, "BYVAL", "VAL", {dbf::ixPrimary}, true);
    Append(*table_, "A", 7);
    Select(*table_, "NOMINDEX");
    index_->SetUpdateMode(true);
    // A numeric key is shown as its number, not as its packed bytes.
    EXPECT_EQ(ErrorOf([&] { Append(*table_, "B", 7); }),
              "Key violation. (Key already present in file).\r\nIndex: BYVAL\r\nRecord=1 Key='7'.");
    EXPECT_EQ(index_->SelectedTagName(), "NOMINDEX");
    EXPECT_EQ(table_->RecordCount(), 1);
}

// With update mode off, one append reaches every tag and leaves the
// selection as it was; with it on, only the selected tag.
TEST_F(MaintTest, UpdateModeOverThreeTags) {
    dbf::OpenIndex(*table_, "BYVAL", "VAL", {}, true);
    dbf::OpenIndex(*table_, "BYPRENOM", "PRENOM", {dbf::ixDescending}, true);
    Select(*table_, "BYVAL");
    index_->SetUpdateMode(false);
    Append(*table_, "X", 1);
    EXPECT_EQ(index_->SelectedTagName(), "BYVAL");
    for (const char* tag : {"NOMINDEX", "BYVAL", "BYPRENOM"}) {
        SCOPED_TRACE(tag);
        EXPECT_EQ(Walk(*Select(*table_, tag)), (std::vector<int32_t>{1}));
    }
    Select(*table_, "BYVAL");
    index_->SetUpdateMode(true);
    EXPECT_TRUE(index_->UpdateMode());
    Append(*table_, "Y", 2);
    EXPECT_EQ(Walk(*Select(*table_, "BYVAL")), (std::vector<int32_t>{1, 2}));
    EXPECT_EQ(Walk(*Select(*table_, "NOMINDEX")), (std::vector<int32_t>{1}));
}

// A storage that fails its writes after a given number: the index file's
// write error makes the append fail and take its keys out again.
class IndexFailingFs : public testing_files::TWrappingFileSystem {
public:
    IndexFailingFs() : TWrappingFileSystem(".mdx") {}
    int budget = -1;  // -1: no limit

protected:
    std::unique_ptr<platform::TFile> Wrap(std::unique_ptr<platform::TFile> inner) override {
        return std::make_unique<FailingFile>(std::move(inner), &budget);
    }

private:
    class FailingFile : public testing_files::TForwardingFile {
    public:
        FailingFile(std::unique_ptr<platform::TFile> inner, int* budget)
            : TForwardingFile(std::move(inner)), budget_(budget) {}
        int64_t WriteAt(const void* b, int64_t n, int64_t o) override {
            if (*budget_ == 0) return -1;
            if (*budget_ > 0) --*budget_;
            return inner_->WriteAt(b, n, o);
        }

    private:
        int* budget_;
    };
};

TEST(MaintWriteError, FailedIndexWriteUndoesTheAppend) {
    TempDir dir;
    IndexFailingFs fs;
    platform::TScopedFileSystem scope(fs);
    auto table = CreateTable(dir.File("t.dbf"), NameValueFields());
    dbf::OpenIndex(*table, "NOMINDEX", "NOM", {dbf::ixExpression}, false);
    // Nine names fill the root leaf; the tenth needs new pages.
    for (int i = 0; i < 9; ++i) Append(*table, platform::Format("N%d", i), 0);
    fs.budget = 0;  // the new leaf of the split cannot be written
    EXPECT_EQ(ErrorOf([&] { Append(*table, "ZZ", 0); }),
              "Error while writing occurred; indexes probably corrupted. (Disk full?)");
    fs.budget = -1;
    // The record is not written.
    EXPECT_EQ(table->RecordCount(), 9);
    // The index may be damaged ("probably corrupted"); rebuilding it from
    // the table makes it whole, and appends work again.
    TIndexFile* f = Select(*table, "NOMINDEX");
    f->ClearWriteError();
    dbf::RegenerateIndex(*table, *f, "NOMINDEX");
    EXPECT_EQ(Append(*table, "ZZ", 0), 10);
    EXPECT_EQ(Walk(*f), (std::vector<int32_t>{1, 2, 3, 4, 5, 6, 7, 8, 9, 10}));
    const dbf::TIndexVerifyResult v = dbf::VerifyIndexFile(*f);
    EXPECT_TRUE(v.Ok()) << Faults(v);
}

}  // namespace
