// The shortcuts of index searches keep their results: locale-collated keys
// decoded through byte tables order exactly as the platform's comparison
// of the translated keys, a user key changed in its buffer is decoded
// again, and a shared file's pages added by another open are read although
// the file's size was seen before they existed.
#include <gtest/gtest.h>

#include <cstring>

#include "platform/codepage.h"
#include "tests/engine/index/cursor_fixture.h"

using namespace idxtest;
using dbf::TIndexFile;

namespace {

int Sign(int r) { return (r > 0) - (r < 0); }

// A table of a language driver whose NOMINDEX of `width` characters
// collates in the driver's locale; French (code page 850, collated on 1252)
// unless told otherwise.
struct CollatedTag {
    TempDir dir;
    std::unique_ptr<dbf::TDbfFile> table;
    TIndexFile* index = nullptr;

    explicit CollatedTag(int width, uint8_t languageId = 0x0E) {
        table = CreateTable(dir.File("t.dbf"), NameValueFields(width), dbf::pmExclusiveOpen, languageId);
        dbf::OpenIndex(*table, "NOMINDEX", "NOM", {dbf::ixExpression}, true);
        index = Select(*table, "NOMINDEX");
    }
};

// Keys of the table's code page with one byte changed at `at`, the rest a
// name and blanks. In the first name the byte at 2 comes before an H and
// the one at 3 after a C (in Czech CH is a letter of its own), at 17 after
// an A (in Danish AA is one). In the second the byte at 2 comes before an
// L and a middle dot (L with it is a contraction of the root collation),
// at 3 before the dot and at 4 after the L.
std::vector<uint8_t> KeyWith(int width, const std::string& name, int at, uint8_t b) {
    std::vector<uint8_t> k(size_t(width), ' ');
    std::memcpy(k.data(), name.data(), std::min(name.size(), size_t(width)));
    k[size_t(at)] = b;
    return k;
}

// Every pair of bytes, before and after letters that may begin or continue
// a contraction, inside the first run of sixteen bytes, inside the
// following run of eight and in the bytes after the runs: the index's
// comparison (both keys translated, and the user key prepared in the
// collation code page) agrees with the platform's comparison of the
// translated keys.
TEST(CollatedKeyComparison, AgreesWithThePlatformOverAllBytePairs) {
    const int width = 30;
    const struct {
        uint8_t LanguageId;
        const char* Name;
    } drivers[] = {{0x0E, "French 850"}, {0x1F, "Czech 852"}, {0x08, "Danish 865"}, {0x22, "Hungarian 852"}};
    for (const auto& d : drivers) {
        SCOPED_TRACE(d.Name);
        CollatedTag tag(width, d.LanguageId);
        ASSERT_NE(tag.index, nullptr);
        ASSERT_NE(tag.index->CollationLocale(), dbf::BinaryCollation);
        if (d.LanguageId == 0x0E) {
            ASSERT_EQ(tag.index->TableCodePage(), 850);
            ASSERT_EQ(tag.index->CollationCodePage(), 1252);
        }
        const uint32_t locale = tag.index->CollationLocale();
        const int32_t from = tag.index->TableCodePage(), to = tag.index->CollationCodePage();
        const std::string dot = platform::Utf8ToCodePage(from, "\xC2\xB7");
        const struct {
            std::string Name;
            int At;
        } places[] = {{"DUCHAMP MARIE-CLAIRE", 2},  {"DUCHAMP MARIE-CLAIRE", 3}, {"DUCHAMP MARIE-CLAIRE", 17},
                      {"DUCHAMP MARIE-CLAIRE", 27}, {"COL" + dot + "LET", 2},     {"COL" + dot + "LET", 3},
                      {"COL" + dot + "LET", 4}};
        for (const auto& place : places) {
            const int at = place.At;
            std::vector<std::vector<uint8_t>> keys, translated;
            for (int b = 0; b < 256; ++b) {
                keys.push_back(KeyWith(width, place.Name, at, uint8_t(b)));
                std::vector<uint8_t> t(static_cast<size_t>(width), 0);
                dbf::TranslateText(from, to, reinterpret_cast<const char*>(keys.back().data()), width,
                                   reinterpret_cast<char*>(t.data()));
                translated.push_back(t);
            }
            int mismatches = 0;
            for (int x = 0; x < 256; ++x) {
                for (int y = 0; y < 256; ++y) {
                    const int expected = platform::CompareStringCP(
                        locale, platform::cfNone, to, reinterpret_cast<const char*>(translated[x].data()), width,
                        reinterpret_cast<const char*>(translated[y].data()), width);
                    ASSERT_NE(expected, 2);
                    const int both = Sign(tag.index->CompareKeys(keys[x].data(), keys[y].data()));
                    tag.index->UserKey = translated[x].data();
                    const int user = Sign(tag.index->CompareUserKey(keys[y].data()));
                    tag.index->UserKey = nullptr;
                    if ((both != expected || user != expected) && ++mismatches <= 5)
                        ADD_FAILURE() << place.Name << " at " << at << ": bytes " << x << " and " << y
                                      << ": expected " << expected << ", keys " << both << ", user key " << user;
                }
            }
            EXPECT_EQ(mismatches, 0) << place.Name << " at " << at;
        }
    }
}

// The user key is decoded once while its bytes stay the same; a search
// that reuses the buffer with other bytes compares those.
TEST(CollatedKeyComparison, UserKeyChangedInItsBufferIsComparedAnew) {
    CollatedTag tag(20);
    ASSERT_NE(tag.index, nullptr);
    const std::vector<uint8_t> durand = CharKey(*tag.index, "DURAND");
    std::vector<uint8_t> user = CharKey(*tag.index, "DUPONT");
    tag.index->UserKey = user.data();
    EXPECT_LT(tag.index->CompareUserKey(durand.data()), 0);
    std::vector<uint8_t> duval = CharKey(*tag.index, "DUVAL");
    std::memcpy(user.data(), duval.data(), 20);
    EXPECT_GT(tag.index->CompareUserKey(durand.data()), 0);
    user[2] = 'R';  // DURAL
    EXPECT_LT(tag.index->CompareUserKey(durand.data()), 0);
    std::memcpy(user.data(), durand.data(), 20);
    EXPECT_EQ(tag.index->CompareUserKey(durand.data()), 0);
    tag.index->UserKey = nullptr;
}

// One open searches (and so sees the index file's size); another open of
// the same files then adds enough records to split pages and grow the tree
// at the end of the file. The first open finds every new name: the pages
// beyond the size it saw are read, not taken for pages outside the file.
TEST(SharedSearch, FindsKeysOnPagesAddedAfterItsLastLook) {
    TempDir dir;
    const std::string path = dir.File("t.dbf");
    {
        auto t = CreateTable(path, NameValueFields(20), dbf::pmExclusiveOpen);
        for (const char* n : {"BERNARD", "DUPONT", "MARTIN"}) Append(*t, n, 0);
        dbf::OpenIndex(*t, "NOMINDEX", "NOM", {dbf::ixExpression}, true);
    }
    auto reader = OpenTable(path, dbf::pmSharedOpen);
    auto writer = OpenTable(path, dbf::pmSharedOpen);
    TIndexFile* r = Select(*reader, "NOMINDEX");
    ASSERT_NE(r, nullptr);
    std::vector<uint8_t> dupont = CharKey(*r, "DUPONT");
    ASSERT_TRUE(r->SeekKey(dupont.data(), dbf::smExact));
    const int64_t sizeBefore = r->StorageSize();
    std::vector<std::string> added;
    for (int i = 0; i < 300; ++i) {
        std::string n = "NOM" + std::to_string(100000 + i * 7919 % 1000);
        added.push_back(n);
        Append(*writer, n, 0);
    }
    ASSERT_GT(r->StorageSize(), sizeBefore);
    for (const std::string& n : added) {
        std::vector<uint8_t> k = CharKey(*r, n);
        ASSERT_TRUE(r->SeekKey(k.data(), dbf::smExact)) << n;
        const int32_t recNo = r->CurrentLeaf()->CurrentRecNo();
        ASSERT_GT(recNo, 3) << n;
    }
    EXPECT_TRUE(r->SeekKey(dupont.data(), dbf::smExact));
    EXPECT_EQ(r->CurrentLeaf()->CurrentRecNo(), 2);
}

}  // namespace
