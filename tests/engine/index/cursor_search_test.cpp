// The index cursor on small trees: start and end, seeks in their three
// modes, ranges, going to a record, ordinal positions, descending order and
// search values turned into keys.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <numeric>
#include <random>

#include "tests/engine/index/cursor_fixture.h"

using namespace idxtest;
using dbf::TIndexCursor;
using dbf::TIndexFile;

namespace {

class CursorTest : public ::testing::Test {
protected:
    // NOMINDEX on NOM in the production index, as the program has it.
    void MakeNames(const std::vector<std::string>& names) {
        table_ = CreateTable(dir_.File("t.dbf"), NameValueFields());
        for (const std::string& n : names) Append(*table_, n, 0);
        dbf::OpenIndex(*table_, "NOMINDEX", "NOM", {dbf::ixExpression}, true);
        index_ = Select(*table_, "NOMINDEX");
        ASSERT_NE(index_, nullptr);
    }

    TempDir dir_;
    std::unique_ptr<dbf::TDbfFile> table_;
    TIndexFile* index_ = nullptr;
};

TEST_F(CursorTest, EmptyTagHasNoEntries) {
    MakeNames({});
    TIndexCursor c(index_);
    c.First();
    EXPECT_EQ(c.CurrentRecNo(), -1);
    EXPECT_EQ(c.OrdinalPosition(), 0);
    EXPECT_FALSE(c.Next());
    c.Last();
    EXPECT_EQ(c.CurrentRecNo(), -1);
    EXPECT_FALSE(c.Prior());
    EXPECT_EQ(c.OrdinalCount(), 0);
}

// Records: 1 ABC, 2 ABCD, 3..5 DUPONT, 6 MARTIN.
TEST_F(CursorTest, SeekModes) {
    MakeNames({"ABC", "ABCD", "DUPONT", "DUPONT", "DUPONT", "MARTIN"});
    struct Case {
        const char* key;
        int mode;
        bool found;
        int32_t recNo;
    } cases[] = {
        {"ABC", dbf::smExact, true, 1},        // the value is padded with blanks
        {"ABCD", dbf::smExact, true, 2},
        {"ABCC", dbf::smExact, false, 0},
        {"AB", dbf::smExact, false, 0},
        {"AB", dbf::smFromKey, true, 1},
        {"ABCA", dbf::smFromKey, true, 2},     // absent: the next greater key
        {"DUPONT", dbf::smExact, true, 3},     // the first of equal keys
        {"DUPONT", dbf::smFromKey, true, 3},
        {"DUPONT", dbf::smAfterKey, true, 6},  // after all three
        {"ABC", dbf::smAfterKey, true, 2},
        {"DUPOND", dbf::smAfterKey, true, 3},  // absent: the next greater key
        {"MARTIN", dbf::smAfterKey, false, 0},
        {"ZZZ", dbf::smFromKey, false, 0},     // every key is smaller
        {"ABC", 7, false, 0},                  // no such mode
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(std::string(k.key) + " mode " + std::to_string(k.mode));
        TIndexCursor c(index_);
        c.GotoRecNo(6);
        ASSERT_EQ(c.CurrentRecNo(), 6);
        const std::vector<uint8_t> key = CharKey(*index_, k.key);
        EXPECT_EQ(index_->SeekKey(key.data(), k.mode), k.found);
        // A failed search leaves the cursor where it was (one page: exactly).
        EXPECT_EQ(c.CurrentRecNo(), k.found ? k.recNo : 6);
    }
}

TEST_F(CursorTest, CompareWithCurrent) {
    MakeNames({"ABC", "MARTIN"});
    TIndexCursor c(index_);
    const std::vector<uint8_t> martin = CharKey(*index_, "MARTIN");
    c.First();
    EXPECT_EQ(index_->CompareWithCurrent(martin.data()), 1);  // before the first
    ASSERT_TRUE(c.Next());
    EXPECT_GT(index_->CompareWithCurrent(martin.data()), 0);
    ASSERT_TRUE(c.Next());
    EXPECT_EQ(index_->CompareWithCurrent(martin.data()), 0);
    EXPECT_LT(index_->CompareWithCurrent(CharKey(*index_, "ABD").data()), 0);
    EXPECT_FALSE(c.Next());
    EXPECT_EQ(index_->CompareWithCurrent(martin.data()), -1);  // after the last
}

TEST_F(CursorTest, RangesOnOnePage) {
    MakeNames({"ABC", "ABCD", "DUPONT", "DUPONT", "DUPONT", "MARTIN"});
    struct Case {
        const char* low;
        const char* high;
        std::vector<int32_t> walk;
    } cases[] = {
        {"DUPONT", "DUPONT", {3, 4, 5}},  // equal bounds: the records with that key
        {"ABCD", "DUPONT", {2, 3, 4, 5}},
        {"ABCA", "DUPOND", {2}},          // bounds between keys
        {"A", "ZZZ", {1, 2, 3, 4, 5, 6}},
        {"ZZZ", "ZZZZ", {}},              // low bound above every key
        {"A", "AA", {}},                  // high bound below every key
        {"MARTIN", "ABC", {}},            // crossed bounds
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(std::string(k.low) + ".." + k.high);
        const std::vector<uint8_t> low = CharKey(*index_, k.low), high = CharKey(*index_, k.high);
        index_->SetKeyRange(low.data(), high.data());
        EXPECT_EQ(Walk(*index_), k.walk);
        EXPECT_EQ(WalkBack(*index_), k.walk);
        index_->CancelKeyRange();
        EXPECT_EQ(Walk(*index_), (std::vector<int32_t>{1, 2, 3, 4, 5, 6}));
    }
}

// 200 names over a three-level tree (9 keys per page), inserted in random
// order: ranges, positions and record lookups across page boundaries.
class CursorTreeTest : public CursorTest {
protected:
    void SetUp() override {
        std::vector<int> order(200);
        std::iota(order.begin(), order.end(), 0);
        std::shuffle(order.begin(), order.end(), std::mt19937(7));
        std::vector<std::string> names;
        for (int i : order) {
            char buf[16];
            std::snprintf(buf, sizeof buf, "NAME%03d", i);
            names.push_back(buf);
            recOf_[i] = int32_t(names.size());
        }
        MakeNames(names);
    }
    int32_t recOf_[200] = {};
};

TEST_F(CursorTreeTest, WalksAndRangesAcrossPages) {
    std::vector<int32_t> all;
    for (int i = 0; i < 200; ++i) all.push_back(recOf_[i]);
    EXPECT_EQ(Walk(*index_), all);
    EXPECT_EQ(WalkBack(*index_), all);

    struct Case {
        int low, high;
    } cases[] = {{50, 149}, {0, 0}, {199, 199}, {8, 9}, {0, 199}, {81, 82}};
    for (const Case& k : cases) {
        char lo[16], hi[16];
        std::snprintf(lo, sizeof lo, "NAME%03d", k.low);
        std::snprintf(hi, sizeof hi, "NAME%03d", k.high);
        SCOPED_TRACE(std::string(lo) + ".." + hi);
        index_->SetKeyRange(CharKey(*index_, lo).data(), CharKey(*index_, hi).data());
        const std::vector<int32_t> want(all.begin() + k.low, all.begin() + k.high + 1);
        EXPECT_EQ(Walk(*index_), want);
        EXPECT_EQ(WalkBack(*index_), want);
        // Keys outside the range are not found.
        if (k.low > 0) {
            std::snprintf(lo, sizeof lo, "NAME%03d", k.low - 1);
            EXPECT_FALSE(index_->SeekKey(CharKey(*index_, lo).data(), dbf::smExact));
        }
        index_->CancelKeyRange();
    }
}

TEST_F(CursorTreeTest, GotoRecordAndOrdinalPositions) {
    TIndexCursor c(index_);
    for (int i : {0, 1, 8, 9, 100, 198, 199}) {
        c.GotoRecNo(recOf_[i]);
        ASSERT_EQ(c.CurrentRecNo(), recOf_[i]);
        if (i < 199) {
            ASSERT_TRUE(c.Next());
            EXPECT_EQ(c.CurrentRecNo(), recOf_[i + 1]);
        }
    }
    // A record number beyond the table leaves the position unchanged.
    c.GotoRecNo(recOf_[42]);
    c.GotoRecNo(201);
    EXPECT_EQ(c.CurrentRecNo(), recOf_[42]);
    c.GotoRecNo(0);
    EXPECT_EQ(c.CurrentRecNo(), recOf_[42]);

    // Positions grow along the walk and lead back to the same entry.
    int32_t last = 0;
    c.First();
    std::vector<int32_t> positions;
    while (c.Next()) {
        const int32_t p = c.OrdinalPosition();
        EXPECT_GT(p, last);
        last = p;
        positions.push_back(p);
    }
    EXPECT_EQ(c.OrdinalPosition(), dbf::kOrdinalAfterLast);
    EXPECT_GE(c.OrdinalCount(), 200);
    for (size_t i = 0; i < positions.size(); ++i) {
        c.GotoOrdinal(positions[i]);
        ASSERT_EQ(c.CurrentRecNo(), recOf_[i]) << "position " << positions[i];
    }
    c.GotoOrdinal(0);
    EXPECT_EQ(c.CurrentRecNo(), -1);
    ASSERT_TRUE(c.Next());
    EXPECT_EQ(c.CurrentRecNo(), recOf_[0]);
}

// Record changes re-apply the range: new keys inside it appear, keys moved
// out of it disappear, in an exclusive and in a shared table.
TEST_F(CursorTreeTest, RangeFollowsRecordChanges) {
    for (dbf::TPagedFileMode mode : {dbf::pmExclusiveOpen, dbf::pmSharedOpen}) {
        SCOPED_TRACE(mode == dbf::pmSharedOpen ? "shared" : "exclusive");
        table_->CloseTable();
        table_ = OpenTable(dir_.File("t.dbf"), mode);
        index_ = Select(*table_, "NOMINDEX");
        ASSERT_NE(index_, nullptr);
        index_->SetKeyRange(CharKey(*index_, "NAME100").data(), CharKey(*index_, "NAME102").data());
        std::vector<int32_t> want = {recOf_[100], recOf_[101], recOf_[102]};
        ASSERT_EQ(Walk(*index_), want);
        const int32_t inside = Append(*table_, "NAME101A", 0);   // between NAME101 and NAME102
        Append(*table_, "NAME103", 0);                           // beyond the range
        want.insert(want.begin() + 2, inside);
        EXPECT_EQ(Walk(*index_), want);
        Rewrite(*table_, recOf_[100], "NAME999", 0);  // moved out
        want.erase(want.begin());
        EXPECT_EQ(Walk(*index_), want);
        EXPECT_EQ(WalkBack(*index_), want);
        Rewrite(*table_, recOf_[100], "NAME100", 0);  // and back
        Rewrite(*table_, inside, "NAME300", 0);  // out of the next round's range
        index_->CancelKeyRange();
    }
}

// Positions inside a range lead back to the same entries; a failed search
// leaves the cursor where it was.
TEST_F(CursorTreeTest, PositionsInsideARange) {
    index_->SetKeyRange(CharKey(*index_, "NAME040").data(), CharKey(*index_, "NAME159").data());
    TIndexCursor c(index_);
    std::vector<std::pair<int32_t, int32_t>> seen;  // position, record
    c.First();
    while (c.Next()) seen.emplace_back(c.OrdinalPosition(), c.CurrentRecNo());
    ASSERT_EQ(seen.size(), 120u);
    for (const auto& [pos, rec] : seen) {
        c.GotoOrdinal(pos);
        ASSERT_EQ(c.CurrentRecNo(), rec) << "position " << pos;
        EXPECT_FALSE(index_->SeekKey(CharKey(*index_, "NAME0999").data(), dbf::smExact));
        EXPECT_EQ(c.CurrentRecNo(), rec) << "after a failed search from position " << pos;
    }
}

TEST_F(CursorTest, OrdinalCountOfRootLeafAndAfterFirstSplit) {
    MakeNames({"A", "B", "C", "D", "E", "F"});
    TIndexCursor c(index_);
    EXPECT_EQ(c.OrdinalCount(), 6);
    for (const char* n : {"G", "H", "I", "J"}) Append(*table_, n, 0);
    // Ten keys: a root with one keyed entry over two leaves, 9 per page.
    EXPECT_EQ(c.OrdinalCount(), 18);
    EXPECT_EQ(Walk(*index_).size(), 10u);
}

// A descending numeric tag walks from the greatest value down, in both file
// formats.
TEST(CursorDescending, NumericWalksDownInMdxAndNdx) {
    for (bool mdx : {true, false}) {
        SCOPED_TRACE(mdx ? "MDX" : "NDX");
        TempDir dir;
        auto t = CreateTable(dir.File("t.dbf"), NameValueFields());
        const double values[] = {5, -5, 100, 0.05, 0};  // records 1..5
        for (double v : values) Append(*t, "X", v);
        const std::string name = mdx ? "VALDESC" : dir.File("val.ndx");
        dbf::OpenIndex(*t, name, "VAL", {dbf::ixDescending}, true);
        TIndexFile* f = Select(*t, name);
        ASSERT_NE(f, nullptr);
        EXPECT_EQ(Walk(*f), (std::vector<int32_t>{3, 1, 4, 5, 2}));
        EXPECT_EQ(WalkBack(*f), (std::vector<int32_t>{3, 1, 4, 5, 2}));
        // Searches follow the reversed order: from 1 on means 1 or less.
        ASSERT_TRUE(f->SeekKey(NumKey(*f, 1).data(), dbf::smFromKey));
        EXPECT_EQ(TIndexCursor(f).CurrentRecNo(), 4);
        ASSERT_TRUE(f->SeekKey(NumKey(*f, 100).data(), dbf::smExact));
        EXPECT_EQ(TIndexCursor(f).CurrentRecNo(), 3);
        f->SetKeyRange(NumKey(*f, 50).data(), NumKey(*f, 0).data());
        EXPECT_EQ(Walk(*f), (std::vector<int32_t>{1, 4, 5}));
    }
}

// Bytes 8-11 of an NDX header are a key count to xbase64 (which writes
// it into ours too when it appends keys): without our marker at 10 they
// say nothing of the order. The keys ascend, a search finds them, keys
// added keep the bytes as found, and a rebuild keeps the order.
TEST(CursorNdxHeader, AnotherProgramsBytes8To11AreNoFlags) {
    for (uint32_t count : {0u, 11u, 0x4Eu, 0x0144u}) {
        SCOPED_TRACE(count);
        TempDir dir;
        const std::string ndx = dir.File("nom.ndx");
        {
            auto t = CreateTable(dir.File("t.dbf"), NameValueFields(10));
            for (const char* n : {"MARTIN", "BERNARD", "ZOLA", "ADAM"}) Append(*t, n, 0);
            dbf::OpenIndex(*t, ndx, "NOM", {}, true);
        }
        std::vector<uint8_t> bytes = ReadFile(ndx);
        dbf::PutLE32(bytes.data() + 8, count);
        {
            std::ofstream out(ndx, std::ios::binary | std::ios::trunc);
            out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
        }
        auto t = OpenTable(dir.File("t.dbf"), dbf::pmExclusiveOpen);
        dbf::OpenIndex(*t, ndx, "NOM", {}, false);
        TIndexFile* f = Select(*t, ndx);
        ASSERT_NE(f, nullptr);
        EXPECT_EQ(Walk(*f), (std::vector<int32_t>{4, 2, 1, 3}));
        ASSERT_TRUE(f->SeekKey(CharKey(*f, "MARTIN").data(), dbf::smExact));
        EXPECT_EQ(TIndexCursor(f).CurrentRecNo(), 1);
        Append(*t, "CLAUDE", 0);
        EXPECT_EQ(Walk(*f), (std::vector<int32_t>{4, 2, 5, 1, 3}));
        t->CloseTable();
        EXPECT_EQ(dbf::GetLE32(ReadFile(ndx).data() + 8), count) << "bytes 8-11 as found";
    }
}

TEST(CursorVariantToKey, CharacterAndNumericKeys) {
    TempDir dir;
    auto t = CreateTable(dir.File("t.dbf"), {{"NOM", 'C', 10, 0}, {"VAL", 'N', 10, 2}});
    Append(*t, "A", 1);
    dbf::OpenIndex(*t, "NOM10", "NOM", {}, true);
    dbf::OpenIndex(*t, "VALTAG", "VAL", {}, true);
    dbf::OpenIndex(*t, dir.File("val.ndx"), "VAL", {}, true);

    TIndexFile* f = Select(*t, "NOM10");
    ASSERT_NE(f, nullptr);
    struct CharCase {
        platform::TVariant value;
        const char* key;
    } chars[] = {
        {platform::TVariant("ABC"), "ABC       "},
        {platform::TVariant("ABCDEFGHIJKL"), "ABCDEFGHIJ"},  // cut to the key length
        {platform::TVariant(int32_t(42)), "42        "},
        {platform::TVariant(2.5), "2.5       "},
        {platform::TVariant::Null(), "          "},
    };
    for (const CharCase& k : chars) {
        uint8_t key[dbf::kKeyBufferSize];
        std::memset(key, 0xEE, sizeof key);
        TIndexCursor(f).VariantToKey(k.value, key);
        EXPECT_EQ(std::string(reinterpret_cast<char*>(key), 10), k.key);
        EXPECT_EQ(key[10], 0xEE);  // nothing written beyond the key
    }

    f = Select(*t, "VALTAG");
    ASSERT_NE(f, nullptr);
    const uint8_t packed12345[12] = {0x37, 0x19, 0x12, 0x34, 0x50, 0, 0, 0, 0, 0, 0, 0};
    const uint8_t packed100[12] = {0x37, 0x09, 0x10, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    struct NumCase {
        platform::TVariant value;
        const uint8_t* key;
    } nums[] = {
        {platform::TVariant(123.45), packed12345},
        {platform::TVariant("123.45"), packed12345},  // text read as a number
        {platform::TVariant(int32_t(100)), packed100},
        {platform::TVariant("100"), packed100},
    };
    for (const NumCase& k : nums) {
        uint8_t key[dbf::kKeyBufferSize] = {};
        TIndexCursor(f).VariantToKey(k.value, key);
        EXPECT_EQ(std::memcmp(key, k.key, 12), 0);
    }

    f = Select(*t, dir.File("val.ndx"));
    ASSERT_NE(f, nullptr);
    uint8_t key[dbf::kKeyBufferSize] = {};
    TIndexCursor(f).VariantToKey(platform::TVariant("-2.25"), key);
    EXPECT_EQ(dbf::GetLEDouble(key), -2.25);
}

}  // namespace

namespace {

// A step that fails at an end leaves the whole path at that end: stepping
// back then reaches the last (first) entry once, positions stay inside the
// count, and the walk goes on over every leaf to the other end. Both ends,
// exclusive and shared.
TEST(CursorEnds, FailedStepThenStepBack) {
    for (dbf::TPagedFileMode mode : {dbf::pmExclusiveOpen, dbf::pmSharedOpen}) {
        TempDir dir;
        auto t = CreateTable(dir.File("ends.dbf"), NameValueFields(), mode);
        for (int i = 0; i < 60; ++i) Append(*t, "N" + std::to_string(100 + i), i);
        dbf::OpenIndex(*t, "NOMINDEX", "NOM", {}, true);
        dbf::TIndexFile* f = Select(*t, "NOMINDEX");
        ASSERT_NE(f, nullptr);
        std::vector<int32_t> order;
        for (int32_t n = 1; n <= 60; ++n) order.push_back(n);
        ASSERT_EQ(Walk(*f), order);
        dbf::TIndexCursor c(f);
        for (bool atEnd : {true, false}) {
            const std::string what = std::string(mode == dbf::pmSharedOpen ? "shared, " : "exclusive, ") +
                                     (atEnd ? "after the last" : "before the first");
            if (atEnd) {
                c.Last();
                ASSERT_TRUE(c.Prior()) << what;
            } else {
                c.First();
                ASSERT_TRUE(c.Next()) << what;
            }
            EXPECT_FALSE(atEnd ? c.Next() : c.Prior()) << what;
            EXPECT_FALSE(atEnd ? c.Next() : c.Prior()) << what << ", twice";
            std::vector<int32_t> walked;
            try {
                while (atEnd ? c.Prior() : c.Next()) {
                    walked.push_back(c.CurrentRecNo());
                    EXPECT_LE(c.OrdinalPosition(), c.OrdinalCount()) << what;
                    if (walked.size() > order.size()) break;
                }
            } catch (const std::exception& e) {
                ADD_FAILURE() << what << ": " << e.what();
            }
            if (atEnd) std::reverse(walked.begin(), walked.end());
            EXPECT_EQ(walked, order) << what;
        }
    }
}

}  // namespace
