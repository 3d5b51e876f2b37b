// The start-up check and its repair on damaged registers: what the check
// finds (and that a sound register shows nothing), what the repair
// removes, and that the repair never runs while another program writes to
// the register.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <string>

#include "engine/index/dbf_idxfile.h"
#include "engine/index/dbf_tablecheck.h"
#include "platform/file.h"
#include "tests/reliability/rel_fixture.h"

namespace {

using namespace reltest;

class StartCheck : public ::testing::Test {
protected:
    void SetUp() override {
        path = dir.File("reg.dbf");
        CreateRegister(path);
        auto t = OpenRegister(path, dbf::pmSharedOpen);
        for (int i = 0; i < 30; ++i)
            AppendRecord(*t, {"NOM" + std::to_string(i % 7), "ID" + std::to_string(i), double(i), "note"});
        t->CloseTable();
    }
    void Append(const std::string& file, const std::string& bytes) {
        std::ofstream(file, std::ios::binary | std::ios::app) << bytes;
    }
    // Overwrites bytes at offset.
    void Patch(const std::string& file, long offset, const std::string& bytes) {
        FILE* f = std::fopen(file.c_str(), "r+b");
        ASSERT_NE(f, nullptr);
        std::fseek(f, offset, SEEK_SET);
        std::fwrite(bytes.data(), 1, bytes.size(), f);
        std::fclose(f);
    }
    std::string Mdx() const { return dir.File("reg.mdx"); }
    TempDir dir;
    std::string path;
};

TEST_F(StartCheck, SoundRegisterShowsNothingAtBothDepths) {
    for (int32_t limit : {0, 1000}) {
        const dbf::TTableCheck c = dbf::CheckTable(path, limit);
        EXPECT_TRUE(c.Ok()) << limit;
        EXPECT_TRUE(c.HasIndex);
        EXPECT_EQ(c.Records, 30);
        EXPECT_EQ(c.FullVerify, limit >= 30);
    }
}

TEST_F(StartCheck, TornAppendIsCutOffAndTheTableWritableAgain) {
    // The end marker is replaced by the first half of a record.
    const std::string bytes = ReadFile(path);
    ASSERT_EQ(bytes.back(), '\x1A');
    const size_t recordSize = uint8_t(bytes[10]) | size_t(uint8_t(bytes[11])) << 8;
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes.substr(0, bytes.size() - 1);
    Append(path, " " + std::string(recordSize / 2, 'X'));
    dbf::TTableCheck c = dbf::CheckTable(path, 1000);
    EXPECT_TRUE(c.PartialRecord);
    EXPECT_TRUE(c.Repairable());
    EXPECT_EQ(dbf::RepairTable(path), 30);
    EXPECT_EQ(ReadFile(path), bytes);
    EXPECT_TRUE(dbf::CheckTable(path, 1000).Ok());
}

TEST_F(StartCheck, IndexOutOfStepIsFoundByTheFullCheckAndRebuilt) {
    // A record whose key changed behind the index's back.
    {
        dbf::TIndexSupport* support = dbf::GetIndexSupport();
        dbf::SetIndexSupport(nullptr);
        auto t = OpenRegister(path, dbf::pmExclusiveOpen);
        dbf::SetIndexSupport(support);
        std::vector<uint8_t> rec(size_t(t->RecordSize()));
        t->ReadRecord(5, rec.data());
        Fill(*t, rec.data(), {"ZZZ", "ID4", 4, ""});
        t->WriteRecord(5, rec.data());
        t->CloseTable();
    }
    EXPECT_TRUE(dbf::CheckTable(path, 0).Ok()) << "the bounded check only walks the ends";
    const dbf::TTableCheck c = dbf::CheckTable(path, 1000);
    ASSERT_TRUE(c.IndexDamaged());
    EXPECT_TRUE(c.TableFaults.empty());
    EXPECT_EQ(dbf::RepairTable(path), 30);
    EXPECT_TRUE(dbf::CheckTable(path, 1000).Ok());
}

TEST_F(StartCheck, CountBeyondTheRecordsIsATableFault) {
    Patch(path, 4, std::string("\x28\x00\x00\x00", 4));  // 40 records claimed
    const dbf::TTableCheck c = dbf::CheckTable(path, 1000);
    ASSERT_EQ(c.TableFaults.size(), 1u);
    EXPECT_NE(c.TableFaults[0].find("header count 40"), std::string::npos) << c.TableFaults[0];
    EXPECT_FALSE(c.Repairable());
}

TEST_F(StartCheck, UnreadableIndexIsAnIndexFaultNotATableOne) {
    Patch(Mdx(), dbf::mdxhdr::kTagCount, std::string("\xC8", 1));  // 200 tags, far beyond 47
    const dbf::TTableCheck c = dbf::CheckTable(path, 1000);
    EXPECT_TRUE(c.IndexDamaged());
    EXPECT_TRUE(c.TableFaults.empty());
    EXPECT_EQ(c.Records, 30);
}

TEST_F(StartCheck, RepairIsRefusedWhileAnotherProgramWrites) {
    auto other = OpenRegister(path, dbf::pmSharedOpen);
    const std::string before = ReadFile(Mdx());
    try {
        dbf::RepairTable(path);
        ADD_FAILURE() << "repaired under another program";
    } catch (const platform::EFOpenError& e) {
        EXPECT_EQ(e.Reason(), platform::EFOpenError::frSharing);
    }
    EXPECT_EQ(ReadFile(Mdx()), before);
    other->CloseTable();
    EXPECT_EQ(dbf::RepairTable(path), 30);
}

}  // namespace
