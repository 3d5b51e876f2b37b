// Damaged index files: pages outside the file, counts beyond the page,
// cycles of child pointers, keys longer than 100, tag tables that cannot
// be, and random damage. Opening, walking and changing such a file raises
// "Invalid DBF file." or shows the damaged page as empty; it never crashes,
// never loops and never writes into the file header.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <random>

#include "tests/engine/index/cursor_fixture.h"

using namespace idxtest;
using dbf::TIndexFile;

namespace {

void WriteFile(const std::string& path, const std::vector<uint8_t>& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

// A register of 40 names with NOMINDEX (a root over five leaves), closed.
class DamagedTest : public ::testing::Test {
protected:
    void SetUp() override {
        path_ = dir_.File("t.dbf");
        auto t = CreateTable(path_, NameValueFields());
        for (int i = 0; i < 40; ++i) Append(*t, platform::Format("N%02d", (i * 7) % 40), 0);
        dbf::OpenIndex(*t, "NOMINDEX", "NOM", {dbf::ixExpression}, true);
        t->CloseTable();
        good_ = ReadFile(Mdx());
        ASSERT_EQ(dbf::GetLE32(&good_[544]), 4u);
        root_ = dbf::GetLE32(&good_[2048]);
        ASSERT_GT(dbf::GetLE32(&good_[size_t(root_) * 512 + 8]), 0u);  // inner root
    }
    std::string Mdx() const { return dir_.File("t.mdx"); }

    // Opens the table with the damaged file, walks NOMINDEX, appends a
    // record and walks again. Answers the first error, "" when none.
    std::string Exercise(size_t* walked = nullptr) {
        std::unique_ptr<dbf::TDbfFile> t;
        try {
            t = OpenTable(path_, dbf::pmExclusiveOpen);
            TIndexFile* f = Select(*t, "NOMINDEX");
            if (!f) return "no index";
            const std::vector<int32_t> w = Walk(*f);
            if (walked) *walked = w.size();
            Append(*t, "N99", 0);
            Walk(*f);
            WalkBack(*f);
            f->Flush();
        } catch (const platform::Exception& e) {
            return e.what();
        }
        return "";
    }

    TempDir dir_;
    std::string path_;
    std::vector<uint8_t> good_;
    uint32_t root_ = 0;
};

TEST_F(DamagedTest, PagesAndCountsThatCannotBe) {
    const size_t tagHeader = 4 * 512;
    const size_t root = size_t(root_) * 512;
    struct Case {
        const char* what;
        std::function<void(std::vector<uint8_t>&)> damage;
        const char* error;    // expected first error ("" none)
        int walkedAtMost;     // entries a walk may still show (-1: not checked)
    } cases[] = {
        {"root page beyond the end", [&](auto& b) { dbf::PutLE32(&b[tagHeader], 5000); }, "Invalid DBF file.", 0},
        {"root page inside the header", [&](auto& b) { dbf::PutLE32(&b[tagHeader], 2); }, "Invalid DBF file.", 0},
        {"root page far beyond", [&](auto& b) { dbf::PutLE32(&b[tagHeader], 0x7FFFFFF0); }, "Invalid DBF file.", 0},
        {"child page beyond the end", [&](auto& b) { dbf::PutLE32(&b[root + 8], 9999); }, "", 40},
        {"count beyond the page", [&](auto& b) { dbf::PutLE32(&b[root], 500); }, "Invalid DBF file.", -1},
        {"negative count", [&](auto& b) { dbf::PutLE32(&b[root], 0xFFFFFFFF); }, "Invalid DBF file.", -1},
        {"child pointing at its parent", [&](auto& b) { dbf::PutLE32(&b[root + 8], root_); }, "Invalid DBF file.", -1},
        {"tag count 48", [&](auto& b) { dbf::PutLE16(&b[28], 48); }, "Invalid DBF file.", -1},
        {"tag header beyond the end", [&](auto& b) { dbf::PutLE32(&b[544], 9999); }, "Invalid DBF file.", -1},
        {"tag header inside the file header", [&](auto& b) { dbf::PutLE32(&b[544], 1); }, "Invalid DBF file.", -1},
        {"slot length 0", [&](auto& b) { b[26] = 0; }, "Invalid DBF file.", -1},
        {"slot length beyond the header", [&](auto& b) {
             b[26] = 250;
             dbf::PutLE16(&b[28], 7);
         }, "Invalid DBF file.", -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<uint8_t> bad = good_;
        c.damage(bad);
        WriteFile(Mdx(), bad);
        size_t walked = 0;
        const std::string err = Exercise(&walked);
        if (std::string(c.error).empty()) {
            EXPECT_EQ(err, "");
        } else {
            EXPECT_EQ(err, c.error);
        }
        if (c.walkedAtMost >= 0) {
            EXPECT_LE(walked, size_t(c.walkedAtMost));
        }
        // Whatever happened, the file header and the tag table are intact.
        const std::vector<uint8_t> after = ReadFile(Mdx());
        ASSERT_GE(after.size(), 2048u);
        EXPECT_TRUE(std::equal(bad.begin() + 512, bad.begin() + 2048, after.begin() + 512));
    }
}

// A key length beyond 100 is cut to 100 at load (MDX and NDX), so no key
// buffer is overrun; the NDX geometry that would overflow its page is
// computed again.
TEST_F(DamagedTest, KeyLengthBeyond100IsCut) {
    std::vector<uint8_t> bad = good_;
    dbf::PutLE16(&bad[4 * 512 + 12], 200);
    WriteFile(Mdx(), bad);
    auto t = OpenTable(path_, dbf::pmExclusiveOpen);
    TIndexFile* f = Select(*t, "NOMINDEX");
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(f->Geometry().keyLength, 100);
    EXPECT_EQ(f->Geometry().entryLength, 104);
    EXPECT_EQ(f->Geometry().keysPerPage, 9);
    EXPECT_EQ(Walk(*f).size(), 40u);

    const std::string ndx = dir_.File("n.ndx");
    dbf::OpenIndex(*t, ndx, "NOM", {}, true);
    t->CloseTable();
    std::vector<uint8_t> n = ReadFile(ndx);
    dbf::PutLE16(&n[12], 200);  // 4 x 208 bytes would not fit 512
    dbf::PutLE16(&n[18], 208);
    WriteFile(ndx, n);
    t = OpenTable(path_, dbf::pmExclusiveOpen);
    dbf::OpenIndex(*t, ndx, "", {}, false);
    TIndexFile* g = Select(*t, ndx);
    ASSERT_NE(g, nullptr);
    EXPECT_EQ(g->Geometry().keyLength, 100);
    EXPECT_EQ(g->Geometry().entryLength, 108);
    EXPECT_EQ(g->Geometry().keysPerPage, 4);
    EXPECT_EQ(Walk(*g).size(), 40u);
}

// A next-free block inside the header would make the next page overwrite
// it: the allocation is refused instead.
TEST_F(DamagedTest, NextFreeBlockInsideTheHeader) {
    std::vector<uint8_t> bad = good_;
    dbf::PutLE32(&bad[32], 1);
    WriteFile(Mdx(), bad);
    auto t = OpenTable(path_, dbf::pmExclusiveOpen);
    TIndexFile* f = Select(*t, "NOMINDEX");
    ASSERT_NE(f, nullptr);
    std::string err;
    try {
        // Enough names to split a leaf.
        for (int i = 0; i < 20; ++i) Append(*t, platform::Format("N%02dX", i), 0);
    } catch (const dbf::EDbfError& e) {
        err = e.what();
    }
    EXPECT_EQ(err, "Invalid DBF file.");
    t->CloseTable();
    const std::vector<uint8_t> after = ReadFile(Mdx());
    EXPECT_TRUE(std::equal(bad.begin() + 512, bad.begin() + 2048, after.begin() + 512));
}

// Sound trees of equal keys walk to their end in both directions, as often
// as asked, and back and forth over leaf boundaries (the guard against
// walks going round shared pages must not mistake them). Entries of the
// root pointing at one subtree: a walk of a shared file, which re-finds its
// entry from the root before every step, ends (or stops with the error).
TEST(DamagedEqualKeys, SharedLeafStopsTheWalk) {
    TempDir dir;
    const std::string path = dir.File("t.dbf");
    {
        auto t = CreateTable(path, NameValueFields());
        for (int i = 0; i < 300; ++i) Append(*t, "DUPONT", 0);
        dbf::OpenIndex(*t, "NOMINDEX", "NOM", {dbf::ixExpression}, true);
    }
    for (dbf::TPagedFileMode mode : {dbf::pmExclusiveOpen, dbf::pmSharedOpen}) {
        SCOPED_TRACE(int(mode));
        auto t = OpenTable(path, mode);
        TIndexFile* f = Select(*t, "NOMINDEX");
        for (int round = 0; round < 3; ++round) {
            EXPECT_EQ(Walk(*f).size(), 300u);
            EXPECT_EQ(WalkBack(*f).size(), 300u);
        }
        // Back and forth over leaf boundaries.
        dbf::TIndexCursor c(f);
        c.First();
        for (int i = 0; i < 40; ++i) ASSERT_TRUE(c.Next());
        for (int i = 0; i < 500; ++i) {
            ASSERT_TRUE(c.Next());
            ASSERT_TRUE(c.Next());
            ASSERT_TRUE(c.Prior());
            ASSERT_TRUE(c.Prior());
        }
    }
    // Damage: every entry of the root points at the first one's subtree.
    std::vector<uint8_t> b = ReadFile(dir.File("t.mdx"));
    const size_t root = size_t(dbf::GetLE32(&b[2048])) * 512;
    ASSERT_GE(dbf::GetLE32(&b[root]), 1u);
    for (uint32_t i = 1; i <= dbf::GetLE32(&b[root]); ++i)  // the rightmost pointer too
        dbf::PutLE32(&b[root + 8 + 104 * i], dbf::GetLE32(&b[root + 8]));
    WriteFile(dir.File("t.mdx"), b);
    auto t = OpenTable(path, dbf::pmSharedOpen);
    TIndexFile* f = Select(*t, "NOMINDEX");
    std::string err;
    size_t steps = 0;
    try {
        dbf::TIndexCursor c(f);
        c.First();
        while (c.Next() && steps < 100000) ++steps;
    } catch (const dbf::EDbfError& e) {
        err = e.what();
    }
    if (!err.empty()) {
        EXPECT_EQ(err, "Invalid DBF file.");
    }
    EXPECT_LT(steps, 100000u);  // the walk ended
}

// A tag that faults at every record lists the first faults up to the cap,
// in record order, and counts the others unlisted.
TEST(DamagedVerify, FaultsBeyondTheCapAreCountedNotListed) {
    TempDir dir;
    const std::string path = dir.File("t.dbf");
    constexpr int kRecords = dbf::kVerifyFaultsPerTag + 50;
    {
        auto t = CreateTable(path, NameValueFields());
        dbf::OpenIndex(*t, "NOMINDEX", "NOM", {dbf::ixExpression}, true);
        for (int i = 1; i <= kRecords; ++i) Append(*t, platform::Format("N%03d", i), 0);
        t->CloseTable();
    }
    // Every name changed behind the index's back.
    std::vector<uint8_t> table = ReadFile(path);
    const size_t headerSize = dbf::GetLE16(&table[8]), recordSize = dbf::GetLE16(&table[10]);
    for (size_t r = 0; r < size_t(kRecords); ++r) table[headerSize + r * recordSize + 1] = 'X';
    WriteFile(path, table);
    auto t = OpenTable(path, dbf::pmExclusiveOpen);
    const dbf::TIndexVerifyResult v = dbf::VerifyIndexFile(*Select(*t, "NOMINDEX"));
    ASSERT_EQ(v.Faults.size(), size_t(dbf::kVerifyFaultsPerTag));
    EXPECT_EQ(v.Unlisted, kRecords - dbf::kVerifyFaultsPerTag);
    EXPECT_EQ(v.Faults.front(), "NOMINDEX: record 1: its entry holds 'N001' but the record gives 'X001'");
    EXPECT_EQ(v.Faults.back(), platform::Format("NOMINDEX: record %d: its entry holds 'N%03d' but the record gives 'X%03d'",
                                                dbf::kVerifyFaultsPerTag, dbf::kVerifyFaultsPerTag,
                                                dbf::kVerifyFaultsPerTag));
}

// Random damage to the tag header and the tree pages: every open, walk and
// append either works or raises an error, within a bounded time.
TEST_F(DamagedTest, RandomDamageNeverCrashesOrLoops) {
    std::mt19937 rng(777);
    const auto start = std::chrono::steady_clock::now();
    int errors = 0;
    for (int round = 0; round < 300; ++round) {
        std::vector<uint8_t> bad = good_;
        const int flips = 1 + int(rng() % 6);
        for (int i = 0; i < flips; ++i) {
            // Mostly counts and pointers (the first bytes of pages and
            // entries), sometimes anywhere after the file header.
            size_t at;
            if (rng() % 2) {
                const size_t page = 4 + 2 * (rng() % ((good_.size() / 512 - 4) / 2));
                at = page * 512 + (rng() % 3 == 0 ? rng() % 4 : 8 + 104 * (rng() % 10) + rng() % 4);
            } else {
                at = 2048 + rng() % (good_.size() - 2048);
            }
            if (at < bad.size()) bad[at] = uint8_t(rng());
        }
        WriteFile(Mdx(), bad);
        if (!Exercise().empty()) ++errors;
    }
    EXPECT_GT(errors, 0);  // the damage was noticed at times
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(120));
}

}  // namespace
