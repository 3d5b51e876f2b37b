// Index keys: packed-decimal encoding and comparison, double keys, binary
// and locale collation of character keys, unique and distinct tags.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "tests/engine/index/cursor_fixture.h"

using namespace idxtest;
using dbf::TIndexFile;

namespace {

std::string Hex(const uint8_t* p, size_t n) {
    static const char* digits = "0123456789ABCDEF";
    std::string s;
    for (size_t i = 0; i < n; ++i) {
        if (i) s.push_back(' ');
        s.push_back(digits[p[i] >> 4]);
        s.push_back(digits[p[i] & 15]);
    }
    return s;
}

std::string PackedInt(int64_t v) {
    uint8_t k[12];
    dbf::EncodePackedInt(v, k);
    return Hex(k, 12);
}

std::string PackedFloat(double v) {
    uint8_t k[12];
    dbf::EncodePackedFloat(v, k);
    return Hex(k, 12);
}

TEST(PackedDecimal, EncodesTheTableOfValues) {
    struct Case {
        double value;
        const char* hex;
    } cases[] = {
        {0, "34 01 00 00 00 00 00 00 00 00 00 00"},
        {5, "35 09 50 00 00 00 00 00 00 00 00 00"},
        {-5, "35 89 50 00 00 00 00 00 00 00 00 00"},
        {100, "37 09 10 00 00 00 00 00 00 00 00 00"},
        {123.45, "37 19 12 34 50 00 00 00 00 00 00 00"},
        {0.05, "33 09 50 00 00 00 00 00 00 00 00 00"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value);
        EXPECT_EQ(PackedFloat(c.value), c.hex);
        if (c.value == std::floor(c.value)) {
            EXPECT_EQ(PackedInt(int64_t(c.value)), c.hex);
        }
    }
    // Integers keep all their digits; the smallest 64-bit value has 19.
    EXPECT_EQ(PackedInt(INT64_MIN), "47 D1 92 23 37 20 36 85 47 75 80 80");
    EXPECT_EQ(PackedInt(1000000), "3B 09 10 00 00 00 00 00 00 00 00 00");
}

TEST(PackedDecimal, OrdersNumbers) {
    const double ordered[] = {-1e10, -123.45, -5, -0.05, 0, 0.0005, 0.05, 5, 5.5, 100, 123.45, 1e10};
    const size_t n = sizeof ordered / sizeof ordered[0];
    for (size_t i = 0; i < n; ++i) {
        for (size_t j = 0; j < n; ++j) {
            uint8_t a[12], b[12];
            dbf::EncodePackedFloat(ordered[i], a);
            dbf::EncodePackedFloat(ordered[j], b);
            const int expected = (i < j) ? -1 : (i > j) ? 1 : 0;
            const int got = dbf::ComparePacked(a, b);
            EXPECT_EQ((got > 0) - (got < 0), expected) << ordered[i] << " vs " << ordered[j];
        }
    }
    // 100 as an integer and as a floating value are the same key; numbers
    // that differ only after the 16th digit compare equal.
    uint8_t i100[12], f100[12], x[12], y[12];
    dbf::EncodePackedInt(100, i100);
    dbf::EncodePackedFloat(100.0, f100);
    EXPECT_EQ(dbf::ComparePacked(i100, f100), 0);
    dbf::EncodePackedInt(12345678901234567LL, x);
    dbf::EncodePackedInt(12345678901234568LL, y);
    EXPECT_EQ(dbf::ComparePacked(x, y), 0);
    dbf::EncodePackedInt(12345678901234667LL, y);
    EXPECT_LT(dbf::ComparePacked(x, y), 0);  // 16th digit decides
}

TEST(DoubleKeys, Compare) {
    uint8_t a[8], b[8];
    dbf::PutLEDouble(a, -5);
    dbf::PutLEDouble(b, 0.05);
    EXPECT_EQ(dbf::CompareDouble(a, b), -1);
    EXPECT_EQ(dbf::CompareDouble(b, a), 1);
    EXPECT_EQ(dbf::CompareDouble(a, a), 0);
    dbf::PutLEDouble(b, std::nan(""));
    EXPECT_EQ(dbf::CompareDouble(a, b), 0);  // not comparable counts as equal
}

// A numeric key from a record goes through the tag's encoding: packed in
// MDX, a double in NDX; an integer expression gives the same key as its
// value as a float.
TEST(NumericKeys, FromRecordsInBothFormats) {
    TempDir dir;
    auto table = CreateTable(dir.File("t.dbf"), {{"NOM", 'C', 10, 0}, {"VAL", 'N', 10, 2}, {"QTY", 'N', 5, 0}});
    std::vector<uint8_t> rec = MakeRecord(*table, "A", 123.45);
    const int32_t qty = 100;
    table->SetFieldValue(table->FieldIndex("QTY"), dbf::ftInteger, rec.data(), &qty);
    for (const char* file : {"k.mdx", "k.ndx"}) {
        SCOPED_TRACE(file);
        TIndexFile f(table.get());
        f.SetFileName(dir.File(file));
        f.SetMode(dbf::pmExclusiveCreate);
        f.Open();
        f.AddTag("VAL", "V", {});
        const uint8_t* key = f.KeyFromRecord(rec.data());
        if (f.IsMdx()) {
            EXPECT_EQ(Hex(key, 12), "37 19 12 34 50 00 00 00 00 00 00 00");
        } else {
            EXPECT_EQ(dbf::GetLEDouble(key), 123.45);
        }
    }
    TIndexFile f(table.get());
    f.SetFileName(dir.File("q.mdx"));
    f.SetMode(dbf::pmExclusiveCreate);
    f.Open();
    f.AddTag("QTY", "Q", {});
    EXPECT_EQ(Hex(f.KeyFromRecord(rec.data()), 12), "37 09 10 00 00 00 00 00 00 00 00 00");
}

// Names in the order a tag on NOM walks them.
std::vector<std::string> WalkNames(dbf::TDbfFile& t, TIndexFile& f) {
    std::vector<std::string> names;
    std::vector<uint8_t> rec(size_t(t.RecordSize()));
    for (int32_t n : Walk(f)) {
        t.ReadRecord(n, rec.data());
        std::string nom(reinterpret_cast<const char*>(rec.data() + 1), 100);
        while (!nom.empty() && nom.back() == ' ') nom.pop_back();
        names.push_back(nom);
    }
    return names;
}

// A dBase III table: no language driver, so its production index
// collates in byte order.
std::unique_ptr<dbf::TDbfFile> CreateDbase3(const std::string& path) {
    {
        dbf::TDbfFile t;
        dbf::CreateNewTable(t, path, NameValueFields(), {.Format = dbf::dfDbase3});
        t.CloseTable();
    }
    return OpenTable(path, dbf::pmExclusiveOpen);
}

// Binary collation: the blank is smaller than every letter and lower-case
// bytes are greater than upper-case ones.
TEST(CharacterKeys, BinaryCollationOrdersBytes) {
    TempDir dir;
    auto table = CreateDbase3(dir.File("t.dbf"));
    ASSERT_EQ(table->LanguageId(), 0);
    for (const char* n : {"abc", "ABCD", "ABC", "AB C", "ABC"}) Append(*table, n, 0);
    dbf::OpenIndex(*table, "NOMINDEX", "NOM", {dbf::ixExpression}, true);
    TIndexFile* f = Select(*table, "NOMINDEX");
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(f->CollationLocale(), dbf::BinaryCollation);
    EXPECT_EQ(WalkNames(*table, *f), (std::vector<std::string>{"AB C", "ABC", "ABC", "ABCD", "abc"}));
    // Equal keys of a plain tag stay in the order they arrived.
    EXPECT_EQ(Walk(*f), (std::vector<int32_t>{4, 3, 5, 2, 1}));
}

// A table of the French code page 850 collates its tag as the French
// locale does: accents and case count, blanks come before letters.
TEST(CharacterKeys, LocaleCollationOrdersAccentedNames) {
    TempDir dir;
    const std::string path = dir.File("t.dbf");
    {
        auto table = CreateTable(path, NameValueFields(), dbf::pmExclusiveOpen, 0x0E);
        ASSERT_EQ(table->CodePage(), 850);
        // In code page 850: 0x90 is E acute, 0x82 e acute.
        for (const char* n : {"EMILE", "\x90LODIE", "ELISE", "DUBOIS", "DU SOLEIL", "\x82lodie", "abc", "ABC"})
            Append(*table, n, 0);
        dbf::OpenIndex(*table, "NOMINDEX", "NOM", {dbf::ixExpression}, true);
    }
    auto table = OpenTable(path, dbf::pmSharedOpen);
    TIndexFile* f = Select(*table, "NOMINDEX");
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(f->CollationLocale(), 0x040Cu);
    EXPECT_EQ(f->CollationCodePage(), 1252);
    const std::vector<std::string> expected = {"abc", "ABC", "DU SOLEIL", "DUBOIS", "ELISE",
                                               "\x82lodie", "\x90LODIE", "EMILE"};
    EXPECT_EQ(WalkNames(*table, *f), expected);
    // A new name lands in its collated place, and the tree stays sound.
    Append(*table, "\x90MILE", 0);  // E acute MILE: after EMILE
    Append(*table, "ELIANE", 0);
    const std::vector<std::string> after = {"abc", "ABC", "DU SOLEIL", "DUBOIS", "ELIANE", "ELISE",
                                            "\x82lodie", "\x90LODIE", "EMILE", "\x90MILE"};
    EXPECT_EQ(WalkNames(*table, *f), after);
    const dbf::TIndexVerifyResult v = dbf::VerifyIndexFile(*f);
    EXPECT_TRUE(v.Ok()) << Faults(v);
}

// Unique keeps the first record of a key; distinct refuses the second with
// the key violation naming the tag and the record holding the key.
TEST(UniqueKeys, UniqueAndDistinctTags) {
    TempDir dir;
    auto table = CreateTable(dir.File("t.dbf"), NameValueFields(20));
    dbf::OpenIndex(*table, "UNI", "NOM", {dbf::ixUnique}, true);
    dbf::OpenIndex(*table, "DIS", "NOM", {dbf::ixPrimary}, true);
    TIndexFile* f = Select(*table, "UNI");
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(f->UniqueMode(), dbf::umUnique);
    Append(*table, "MARTIN", 1);
    Append(*table, "DUPONT", 2);
    try {
        Append(*table, "MARTIN", 3);
        FAIL() << "a distinct key was accepted twice";
    } catch (const dbf::EDbfError& e) {
        EXPECT_STREQ(e.what(), "Key violation. (Key already present in file).\r\nIndex: DIS\r\nRecord=1 Key='MARTIN'.");
    }
    EXPECT_EQ(table->RecordCount(), 2);
    // The unique tag alone: its second MARTIN is left out without error.
    TempDir dir2;
    auto t2 = CreateTable(dir2.File("u.dbf"), NameValueFields(20));
    dbf::OpenIndex(*t2, "UNI", "NOM", {dbf::ixUnique}, true);
    Append(*t2, "MARTIN", 1);
    Append(*t2, "MARTIN", 2);
    Append(*t2, "ALAIN", 3);
    TIndexFile* u = Select(*t2, "UNI");
    EXPECT_EQ(Walk(*u), (std::vector<int32_t>{3, 1}));
    // Rewriting the left-out record without changing its key touches nothing.
    Rewrite(*t2, 2, "MARTIN", 9);
    EXPECT_EQ(Walk(*u), (std::vector<int32_t>{3, 1}));
    // Renaming it does not take the first record's entry away.
    Rewrite(*t2, 2, "ZOE", 9);
    EXPECT_EQ(Walk(*u), (std::vector<int32_t>{3, 1, 2}));
}

}  // namespace
