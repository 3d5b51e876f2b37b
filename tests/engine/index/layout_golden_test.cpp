// Index file layouts byte for byte: a new production file, the same file
// after NOMINDEX is added and after the tenth key splits its root, the cuts
// of names and expressions, the NDX header and the geometry rule.
#include <gtest/gtest.h>

#include <fstream>

#include "platform/datetime.h"
#include "tests/engine/index/cursor_fixture.h"

using namespace idxtest;
using dbf::GetLE16;
using dbf::GetLE32;
using dbf::TIndexFile;

namespace {

std::string CString(const std::vector<uint8_t>& b, size_t at, size_t max) {
    std::string s;
    for (size_t i = at; i < at + max && b[i] != 0; ++i) s.push_back(char(b[i]));
    return s;
}

// Today as the headers store it: year - 1900, month, day.
std::array<uint8_t, 3> Today() {
    int y, m, d;
    platform::DecodeDate(platform::Date(), y, m, d);
    return {uint8_t(y - 1900), uint8_t(m), uint8_t(d)};
}

// An index file made for a table, in a create mode.
std::unique_ptr<TIndexFile> NewIndex(dbf::TDbfFile& table, const std::string& path) {
    auto f = std::make_unique<TIndexFile>(&table);
    f->SetFileName(path);
    f->SetMode(dbf::pmExclusiveCreate);
    f->SetTableCodePage(table.CodePage());
    f->Open();
    return f;
}

class MdxLayoutTest : public ::testing::Test {
protected:
    void SetUp() override {
        table_ = CreateTable(dir_.File("lipidia.dbf"), NameValueFields(), dbf::pmExclusiveOpen, 0x57);
        path_ = dir_.File("lipidia.mdx");
    }
    TempDir dir_;
    std::unique_ptr<dbf::TDbfFile> table_;
    std::string path_;
};

TEST_F(MdxLayoutTest, NewFileHeader) {
    auto f = NewIndex(*table_, path_);
    f->Flush();
    const std::vector<uint8_t> b = ReadFile(path_);
    ASSERT_EQ(b.size(), 2048u);
    const auto today = Today();
    std::vector<uint8_t> expected(2048, 0);
    expected[0] = 2;
    std::copy(today.begin(), today.end(), expected.begin() + 1);
    const char name[] = "lipidia";
    std::copy(name, name + 7, expected.begin() + 4);
    expected[20] = 2;
    expected[22] = 0x00;
    expected[23] = 0x04;  // 1024
    expected[24] = 1;
    expected[25] = 48;
    expected[26] = 32;
    expected[31] = 0x57;
    expected[32] = 4;
    std::copy(today.begin(), today.end(), expected.begin() + 44);
    expected[529] = 1;
    for (size_t i = 0; i < expected.size(); ++i) {
        ASSERT_EQ(b[i], expected[i]) << "offset " << i;
    }
}

TEST_F(MdxLayoutTest, NomIndexAddedThenTenthKeySplitsRoot) {
    auto f = NewIndex(*table_, path_);
    f->AddTag("NOM", "NOMINDEX", {dbf::ixExpression});
    f->Flush();
    std::vector<uint8_t> b = ReadFile(path_);
    ASSERT_EQ(b.size(), 4096u);
    EXPECT_EQ(GetLE16(&b[28]), 1);            // tags in use
    EXPECT_EQ(GetLE32(&b[32]), 8u);           // next free block
    // Tag-table entry of tag 0.
    EXPECT_EQ(GetLE32(&b[544]), 4u);          // header page
    EXPECT_EQ(CString(b, 548, 11), "NOMINDEX");
    EXPECT_EQ(b[558], 0);                      // byte 14 of the entry
    EXPECT_EQ(b[559], 0x00);                   // key format with ixExpression
    EXPECT_EQ(b[560] | b[561] | b[562], 0);    // links
    EXPECT_EQ(b[563], 2);
    EXPECT_EQ(b[564], 'C');
    // Tag header in blocks 4..5.
    const size_t h = 4 * 512;
    EXPECT_EQ(GetLE32(&b[h + 0]), 6u);         // root
    EXPECT_EQ(GetLE32(&b[h + 4]), 6u);         // reset to 4, +2 for the root
    EXPECT_EQ(b[h + 8], 0x10);
    EXPECT_EQ(b[h + 9], 'C');
    EXPECT_EQ(GetLE16(&b[h + 10]), 0);
    EXPECT_EQ(GetLE16(&b[h + 12]), 100);
    EXPECT_EQ(GetLE16(&b[h + 14]), 9);
    EXPECT_EQ(GetLE16(&b[h + 16]), 0);
    EXPECT_EQ(GetLE16(&b[h + 18]), 104);
    EXPECT_EQ(GetLE16(&b[h + 20]), 2);
    EXPECT_EQ(b[h + 22], 0);
    EXPECT_EQ(b[h + 23], 0);
    EXPECT_EQ(CString(b, h + 24, 220), "NOM");
    EXPECT_EQ(b[h + 246], 1);
    // The empty root leaf in blocks 6..7.
    for (size_t i = 6 * 512; i < 8 * 512; ++i) ASSERT_EQ(b[i], 0) << "offset " << i;

    // Ten names in ascending order: the tenth is greater than all nine of
    // the full root leaf.
    std::vector<uint8_t> rec(size_t(table_->RecordSize()));
    for (int i = 0; i < 10; ++i) {
        rec = MakeRecord(*table_, std::string("NAME") + char('A' + i), 0);
        f->InsertRecordKeys(i + 1, rec.data());
    }
    f->Flush();
    b = ReadFile(path_);
    EXPECT_EQ(GetLE32(&b[32]), 12u);           // grew by 4 blocks
    EXPECT_EQ(b.size(), 12u * 512);
    EXPECT_EQ(GetLE32(&b[h + 0]), 8u);         // the new root
    const size_t root = 8 * 512, left = 6 * 512, right = 10 * 512;
    EXPECT_EQ(GetLE32(&b[root]), 1u);          // one keyed entry
    EXPECT_EQ(GetLE32(&b[root + 8]), 6u);      // -> the old root, now left
    EXPECT_EQ(CString(b, root + 12, 100).substr(0, 5), "NAMEE");
    EXPECT_EQ(GetLE32(&b[root + 8 + 104]), 10u);  // rightmost pointer
    EXPECT_EQ(CString(b, root + 8 + 104 + 4, 100).substr(0, 5), "NAMEJ");
    EXPECT_EQ(GetLE32(&b[left]), 5u);          // NAMEA..NAMEE
    EXPECT_EQ(GetLE32(&b[right]), 5u);         // NAMEF..NAMEJ
    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(GetLE32(&b[left + 8 + 104 * i]), uint32_t(i + 1));
        EXPECT_EQ(GetLE32(&b[right + 8 + 104 * i]), uint32_t(i + 6));
        EXPECT_EQ(b[right + 12 + 104 * i + 4], 'F' + i);
    }
    EXPECT_EQ(GetLE32(&b[left + 8 + 104 * 5]), 0u);   // leaf marks after the last
    EXPECT_EQ(GetLE32(&b[right + 8 + 104 * 5]), 0u);
    // The key blanks are part of the stored key.
    EXPECT_EQ(b[left + 12 + 5], ' ');
    EXPECT_EQ(b[left + 12 + 99], ' ');
}

TEST_F(MdxLayoutTest, NamesAndExpressionsAreCut) {
    // A 20-character file name keeps 15; the extension never enters.
    const std::string longPath = dir_.File("abcdefghijklmnopqrst.mdx");
    auto f = NewIndex(*table_, longPath);
    f->AddTag("NOM", "averyLongTagName", {});
    f->AddTag("UPPER(NOM)" + std::string(215, ' '), "second", {dbf::ixExpression});
    f->Flush();
    const std::vector<uint8_t> b = ReadFile(longPath);
    EXPECT_EQ(CString(b, 4, 16), "abcdefghijklmno");
    EXPECT_EQ(b[19], 0);
    EXPECT_EQ(CString(b, 548, 11), "AVERYLONGT");  // upper-cased, cut to 10
    EXPECT_EQ(b[559], 0x10);                        // no ixExpression
    EXPECT_EQ(CString(b, 576 + 4, 11), "SECOND");
    const uint32_t h2 = GetLE32(&b[576]);
    const size_t at = size_t(h2) * 512;
    EXPECT_EQ(CString(b, at + 24, 220).size(), 219u);
    EXPECT_EQ(b[at + 243], 0);
}

TEST(NdxLayout, NewFileAndTag) {
    TempDir dir;
    auto table = CreateTable(dir.File("t.dbf"), NameValueFields());
    const std::string path = dir.File("val.ndx");
    auto f = NewIndex(*table, path);
    f->Flush();
    std::vector<uint8_t> b = ReadFile(path);
    ASSERT_EQ(b.size(), 1024u);
    EXPECT_EQ(GetLE32(&b[0]), 1u);  // root page
    EXPECT_EQ(GetLE32(&b[4]), 2u);  // pages in the file
    f->AddTag("VAL", "val.ndx", {dbf::ixDescending});
    f->Flush();
    b = ReadFile(path);
    EXPECT_EQ(b[8], 0x08);
    EXPECT_EQ(b[9], 'N');
    EXPECT_EQ(GetLE16(&b[10]), 0x5800);
    EXPECT_EQ(GetLE16(&b[12]), 8);
    EXPECT_EQ(GetLE16(&b[14]), 31);
    EXPECT_EQ(GetLE16(&b[16]), 1);
    EXPECT_EQ(GetLE16(&b[18]), 16);
    EXPECT_EQ(CString(b, 24, 220), "VAL");
}

// The geometry rule for the keys of the table of sizes, MDX and NDX.
TEST(IndexGeometry, EntryLengthAndKeysPerPage) {
    TempDir dir;
    auto table = CreateTable(dir.File("t.dbf"), {{"NOM", 'C', 100, 0}, {"VAL", 'N', 10, 2}, {"K", 'C', 7, 0}});
    struct Case {
        const char* file;
        const char* expr;
        int keyLength, entryLength, keysPerPage;
    } cases[] = {
        {"a.mdx", "NOM", 100, 104, 9},
        {"b.mdx", "VAL", 12, 16, 63},
        {"c.ndx", "NOM", 100, 108, 4},
        {"d.ndx", "VAL", 8, 16, 31},
        {"e.mdx", "K", 7, 12, 84},  // 7 + 4 rounded up to 12
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        auto f = NewIndex(*table, dir.File(c.file));
        f->AddTag(c.expr, "T", {});
        const TIndexFile::TGeometry g = f->Geometry();
        EXPECT_EQ(g.keyLength, c.keyLength);
        EXPECT_EQ(g.entryLength, c.entryLength);
        EXPECT_EQ(g.keysPerPage, c.keysPerPage);
    }
}

// A dBase 7 table gets a dBase 7 file, read back through its slot length.
TEST(MdxLayout7, SlotsDoNotOverlap) {
    TempDir dir;
    const std::string path = dir.File("t7.dbf");
    {
        const FieldDesc nom[] = {{"NOM", 'C', 20, 0}};
        dbf::TDbfFile t;
        dbf::CreateNewTable(t, path, nom, {.Format = dbf::dfDbase7});
        t.CloseTable();
    }
    auto table = OpenTable(path, dbf::pmExclusiveOpen);
    {
        auto f = NewIndex(*table, dir.File("t7.mdx"));
        EXPECT_EQ(f->Version(), 6);
        f->AddTag("NOM", "A_VERY_LONG_DBASE7_TAG_NAME_1", {});
        f->AddTag("NOM", "SECOND_TAG", {});
        f->Close();
    }
    const std::vector<uint8_t> b = ReadFile(dir.File("t7.mdx"));
    EXPECT_EQ(b[0], 3);
    const int slot = b[26];
    EXPECT_GE(slot, 43);
    EXPECT_EQ(b[512 + slot + 42], 'C');        // key type of tag 0 intact
    EXPECT_EQ(b[512 + 2 * slot + 42], 'C');
    auto f = std::make_unique<TIndexFile>(table.get());
    f->SetFileName(dir.File("t7.mdx"));
    f->SetMode(dbf::pmExclusiveOpen);
    f->Open();
    EXPECT_EQ(f->TagNames(), (std::vector<std::string>{"A_VERY_LONG_DBASE7_TAG_NAME_1", "SECOND_TAG"}));
}

// A dBase 7 file laid out in 32-byte slots (as other programs, and dBase 7
// tables of older versions, have them): its 43-byte entries must stay inside
// the header, so the last slots cannot take a tag.
TEST(MdxLayout7, EntriesOf32ByteSlotsStayInsideTheHeader) {
    TempDir dir;
    auto table = CreateTable(dir.File("t.dbf"), NameValueFields(20));
    NewIndex(*table, dir.File("t.mdx"))->Close();
    {
        std::fstream io(dir.File("t.mdx"), std::ios::in | std::ios::out | std::ios::binary);
        io.seekp(0);
        io.put(char(3));  // the dBase 7 variant, slots still 32 bytes long
    }
    auto f = std::make_unique<TIndexFile>(table.get());
    f->SetFileName(dir.File("t.mdx"));
    f->SetMode(dbf::pmExclusiveOpen);
    f->Open();
    ASSERT_EQ(f->Version(), 6);
    int32_t added = 0;
    std::string error;
    for (; added < 47; ++added) {
        try {
            f->AddTag("NOM", platform::Format("T%d", added), {});
        } catch (const dbf::EDbfError& e) {
            error = e.what();
            break;
        }
    }
    EXPECT_EQ(error, "Can not create index: too many indexes in file.");
    EXPECT_EQ(added, 46);  // entry 45 ends at 544 + 45 * 32 + 43 = 2027
    EXPECT_LE(f->TagEntryAt(added - 1) + 43 - f->Header(), 2048);
    f->Close();
    f->Open();
    EXPECT_EQ(f->TagCount(), added);
    EXPECT_EQ(f->TagNames().back(), platform::Format("T%d", added - 1));
}

}  // namespace
