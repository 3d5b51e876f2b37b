// Tags filled from all records at once: the tree built from the sorted keys
// walks as the tree that record-by-record insertion builds (same keys, same
// records, same order) for every kind of tag, passes the check, fills its
// pages to the documented factor, and rebuilding a tag takes its old pages
// again instead of growing the file.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <fstream>
#include <random>

#include "tests/engine/index/cursor_fixture.h"

using namespace idxtest;
using dbf::GetLE32;
using dbf::TIndexFile;

namespace {

int64_t FileSize(const std::string& path) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 ? int64_t(st.st_size) : -1;
}

// Every entry of the selected tag in walking order: record number and key.
std::vector<std::pair<int32_t, std::vector<uint8_t>>> Entries(TIndexFile& f) {
    std::vector<std::pair<int32_t, std::vector<uint8_t>>> out;
    dbf::TIndexCursor c(&f);
    c.First();
    const size_t len = size_t(f.KeyLength());
    while (c.Next()) {
        const uint8_t* k = f.CurrentLeaf()->KeyData();
        out.emplace_back(c.CurrentRecNo(), std::vector<uint8_t>(k, k + len));
    }
    return out;
}

// Names with many repeats, some differing only in case or accents (code
// page 850: 0x82 is e acute), so that collation and equal keys matter.
std::string NameOf(std::mt19937& rng) {
    static const char* const names[] = {"DUPONT", "Dupont", "DUP\x82", "DUPE", "MARTIN", "LEFEVRE", "LEF\x82VRE",
                                        "COLLET", "CHARLES", "CZERNY", "AAGAARD", "\x8F" "BERG", "ZOLA", "ABEL"};
    std::string s = names[rng() % (sizeof names / sizeof names[0])];
    if (rng() % 3 == 0) s += " " + std::to_string(rng() % 40);
    return s;
}

// The table's records appended after the tag exists (each key inserted),
// a few marked deleted; then the tag is rebuilt from the records.
TEST(BulkBuild, WalksAsInsertionDoes) {
    const struct {
        const char* Name;
        const char* Expression;
        dbf::TIndexOptions Options;
        uint8_t LanguageId;  // 0: byte order; 0x0E: French, code page 850
        bool Ndx;
        bool UniqueNames;
    } cases[] = {
        {"plain, bytes", "NOM", {dbf::ixExpression}, 0, false, false},
        {"plain, French", "NOM", {dbf::ixExpression}, 0x0E, false, false},
        {"descending, French", "NOM", {dbf::ixExpression, dbf::ixDescending}, 0x0E, false, false},
        {"unique, French", "NOM", {dbf::ixExpression, dbf::ixUnique}, 0x0E, false, false},
        {"distinct, bytes", "NOM", {dbf::ixExpression, dbf::ixPrimary}, 0, false, true},
        {"numeric", "VAL", {dbf::ixExpression}, 0x0E, false, false},
        {"numeric unique descending", "VAL", {dbf::ixExpression, dbf::ixUnique, dbf::ixDescending}, 0, false, false},
        {"expression", "UPPER(NOM)+STR(VAL,5)", {dbf::ixExpression}, 0x0E, false, false},
        {"NDX", "NOM", {dbf::ixExpression}, 0, true, false},
        {"NDX numeric", "VAL", {dbf::ixExpression}, 0, true, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        TempDir dir;
        const std::string path = dir.File("t.dbf");
        auto table = CreateTable(path, NameValueFields(30), dbf::pmExclusiveOpen, c.LanguageId);
        const std::string tag = c.Ndx ? dir.File("t.ndx") : "TAG";
        dbf::OpenIndex(*table, tag, c.Expression, c.Options, true);
        std::mt19937 rng(7);
        for (int i = 0; i < 1500; ++i) {
            const std::string name = c.UniqueNames ? "N" + std::to_string(rng() % 1000000) + "-" + std::to_string(i)
                                                   : NameOf(rng);
            Append(*table, name, double(int(rng() % 50)) - 20);
        }
        for (int32_t n = 3; n <= 1500; n += 97) MarkDeleted(*table, n);
        TIndexFile* f = Select(*table, tag);
        ASSERT_NE(f, nullptr);
        const auto inserted = Entries(*f);
        ASSERT_FALSE(inserted.empty());

        dbf::RegenerateIndex(*table, *f, c.Ndx ? "" : "TAG");
        f = Select(*table, tag);
        ASSERT_NE(f, nullptr);
        EXPECT_EQ(Entries(*f), inserted);
        EXPECT_EQ(WalkBack(*f), Walk(*f));
        const dbf::TIndexVerifyResult r = dbf::VerifyIndexFile(*f);
        EXPECT_TRUE(r.Ok()) << Faults(r);
        // A search finds what insertion put in.
        f = Select(*table, tag);
        if (std::string(c.Expression) == "NOM" && !c.UniqueNames) {
            EXPECT_TRUE(f->SeekKey(CharKey(*f, "MARTIN").data(), dbf::smExact));
        }
        // Later changes keep working on the tree built.
        Append(*table, "AAA", 1);
        Rewrite(*table, 10, "ZZZ", 2);
        const dbf::TIndexVerifyResult after = dbf::VerifyIndexFile(*Select(*table, tag));
        EXPECT_TRUE(after.Ok()) << Faults(after);
    }
}

// Leaves and inner pages of a tag built at once hold 90% of what they can,
// rounded down, never all of it: for NOMINDEX (9 keys or 9 children a page)
// 8 each, the entries of a level shared evenly.
TEST(BulkBuild, PagesAreFilledToTheFillFactor) {
    TempDir dir;
    const std::string path = dir.File("t.dbf");
    auto table = CreateTable(path, NameValueFields(100), dbf::pmExclusiveOpen);
    for (int i = 0; i < 1000; ++i) Append(*table, "NAME" + std::to_string(100000 + i * 7919 % 1000), i);
    dbf::OpenIndex(*table, "NOMINDEX", "NOM", {dbf::ixExpression}, true);
    table->CloseTable();
    const std::vector<uint8_t> b = ReadFile(dir.File("t.mdx"));
    ASSERT_GE(b.size(), 4096u);
    const uint32_t header = GetLE32(&b[544]);
    EXPECT_EQ(header, 4u);  // the tag header first, the tree after it
    std::vector<uint32_t> level{GetLE32(&b[header * 512])};
    std::vector<std::vector<uint32_t>> counts;
    for (int depth = 0; depth < 8 && !level.empty(); ++depth) {
        std::vector<uint32_t> below, here;
        bool inner = false;
        for (uint32_t p : level) {
            ASSERT_LE((p + 2) * 512, b.size());
            const uint8_t* page = &b[p * 512];
            const uint32_t n = GetLE32(page);
            inner = n < 9 && GetLE32(page + 8 + n * 104) != 0;
            here.push_back(inner ? n + 1 : n);
            if (inner)
                for (uint32_t i = 0; i <= n; ++i) below.push_back(GetLE32(page + 8 + i * 104));
        }
        counts.push_back(here);
        if (!inner) break;
        level = below;
    }
    // 1000 keys: 125 leaves of 8; 16 inner pages of 7 or 8 children; 2 of 8;
    // a root of 2.
    ASSERT_EQ(counts.size(), 4u);
    EXPECT_EQ(counts[0], std::vector<uint32_t>({2}));
    EXPECT_EQ(counts[1], std::vector<uint32_t>({8, 8}));
    ASSERT_EQ(counts[2].size(), 16u);
    for (uint32_t n : counts[2]) EXPECT_TRUE(n == 7 || n == 8) << n;
    ASSERT_EQ(counts[3].size(), 125u);
    for (uint32_t n : counts[3]) EXPECT_EQ(n, 8u);
}

// Rebuilding a tag again and again, through RegenerateIndex and through
// OpenIndex making it anew, leaves the file as large as the first build
// made it; the other tag of the file keeps its entries.
TEST(BulkBuild, RebuildsTakeTheOldPagesAgain) {
    TempDir dir;
    const std::string path = dir.File("t.dbf");
    const std::string mdx = dir.File("t.mdx");
    auto table = CreateTable(path, NameValueFields(100), dbf::pmExclusiveOpen);
    std::mt19937 rng(3);
    for (int i = 0; i < 3000; ++i) Append(*table, NameOf(rng), double(i % 17));
    dbf::OpenIndex(*table, "NOMINDEX", "NOM", {dbf::ixExpression}, true);
    table->ProductionIndex()->Flush();
    const int64_t single = FileSize(mdx);
    for (int i = 0; i < 3; ++i) {
        dbf::OpenIndex(*table, "NOMINDEX", "NOM", {dbf::ixExpression}, true);
        TIndexFile* f = Select(*table, "NOMINDEX");
        dbf::RegenerateIndex(*table, *f, "NOMINDEX");
        f->Flush();
        EXPECT_EQ(FileSize(mdx), single) << "rebuild " << i;
    }

    dbf::OpenIndex(*table, "VALTAG", "VAL", {dbf::ixExpression}, true);
    TIndexFile* f = Select(*table, "VALTAG");
    const auto values = Entries(*f);
    f->Flush();
    const int64_t both = FileSize(mdx);
    for (int i = 0; i < 3; ++i) {
        dbf::OpenIndex(*table, "NOMINDEX", "NOM", {dbf::ixExpression}, true);
        f = Select(*table, "NOMINDEX");
        f->Flush();
        EXPECT_LE(FileSize(mdx), both + 2 * 1024) << "rebuild " << i;
        EXPECT_EQ(Walk(*f).size(), 3000u);
        EXPECT_EQ(Entries(*Select(*table, "VALTAG")), values);
        const dbf::TIndexVerifyResult r = dbf::VerifyIndexFile(*f);
        EXPECT_TRUE(r.Ok()) << Faults(r);
    }
}

// When another tag's tree cannot be walked soundly its pages may lie
// anywhere: nothing is taken again, the new tree goes to the end of the
// file and the damaged tag's pages are left as they were.
TEST(BulkBuild, DamagedOtherTagMakesTheBuildTakeNewPages) {
    TempDir dir;
    const std::string path = dir.File("t.dbf");
    const std::string mdx = dir.File("t.mdx");
    auto table = CreateTable(path, NameValueFields(100), dbf::pmExclusiveOpen);
    for (int i = 0; i < 500; ++i) Append(*table, "NAME" + std::to_string(i), double(i % 17));
    dbf::OpenIndex(*table, "NOMINDEX", "NOM", {dbf::ixExpression}, true);
    dbf::OpenIndex(*table, "VALTAG", "VAL", {dbf::ixExpression}, true);
    table->CloseTable();
    std::vector<uint8_t> b = ReadFile(mdx);
    const uint32_t valHeader = GetLE32(&b[544 + 32]);
    const uint32_t valRoot = GetLE32(&b[valHeader * 512]);
    dbf::PutLE32(&b[valRoot * 512], 5000);  // a count beyond the page
    std::ofstream(mdx, std::ios::binary).write(reinterpret_cast<const char*>(b.data()), std::streamsize(b.size()));

    table = OpenTable(path, dbf::pmExclusiveOpen);
    TIndexFile* f = Select(*table, "NOMINDEX");
    dbf::RegenerateIndex(*table, *f, "NOMINDEX");
    table->CloseTable();
    const std::vector<uint8_t> after = ReadFile(mdx);
    ASSERT_GT(after.size(), b.size());
    // Every page that was in the file is as it was, apart from the header
    // page of the tag rebuilt and the file header's next free block.
    const uint32_t nomHeader = GetLE32(&b[544]);
    for (size_t at = 2048; at < b.size(); ++at) {
        if (at / 512 == nomHeader || at / 512 == nomHeader + 1) continue;
        ASSERT_EQ(after[at], b[at]) << "offset " << at;
    }
    table = OpenTable(path, dbf::pmExclusiveOpen);
    f = Select(*table, "NOMINDEX");
    EXPECT_EQ(Walk(*f).size(), 500u);
}

// A full rebuild in which one tag refuses its keys (a distinct key repeated
// by a record written behind the index's back): that tag goes, the others
// are filled completely, and the refusal is reported as insertion reports it.
TEST(BulkBuild, RefusingTagGoesTheOthersAreFilled) {
    TempDir dir;
    const std::string path = dir.File("t.dbf");
    auto table = CreateTable(path, NameValueFields(20), dbf::pmExclusiveOpen);
    for (const char* n : {"BERNARD", "DUPONT", "MARTIN", "PETIT"}) Append(*table, n, 1);
    dbf::OpenIndex(*table, "NOMINDEX", "NOM", {dbf::ixExpression}, true);
    dbf::OpenIndex(*table, "PK", "NOM", {dbf::ixExpression, dbf::ixPrimary}, true);
    dbf::OpenIndex(*table, "VALTAG", "VAL", {dbf::ixExpression}, true);
    std::vector<uint8_t> rec = MakeRecord(*table, "DUPONT", 5);
    table->WriteRecord(4, rec.data());  // PETIT becomes a second DUPONT
    TIndexFile* f = dynamic_cast<TIndexFile*>(table->ProductionIndex());
    ASSERT_NE(f, nullptr);
    std::string error;
    try {
        dbf::RegenerateIndex(*table, *f, "");
    } catch (const dbf::EDbfError& e) {
        error = e.what();
    }
    EXPECT_EQ(error, "Key violation. (Key already present in file).\r\nIndex: PK\r\nRecord=2 Key='DUPONT'.");
    EXPECT_EQ(f->TagNames(), (std::vector<std::string>{"NOMINDEX", "VALTAG"}));
    EXPECT_EQ(Walk(*Select(*table, "NOMINDEX")), (std::vector<int32_t>{1, 2, 4, 3}));
    EXPECT_EQ(Walk(*Select(*table, "VALTAG")).size(), 4u);
    const dbf::TIndexVerifyResult r = dbf::VerifyIndexFile(*f);
    EXPECT_TRUE(r.Ok()) << Faults(r);
}

}  // namespace
