// The B-tree of a tag: where a full leaf splits, the greatest key mirrored
// into the parents, removing keys down to an empty tree, and larger trees
// in both formats kept sound through inserts and moves.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <map>
#include <random>

#include "tests/engine/index/cursor_fixture.h"
#include "tests/engine/table/helpers/watched_files.h"

using namespace idxtest;
using dbf::GetLE32;
using dbf::TIndexFile;

namespace {

// First letters of the keys of MDX leaf page p (NOMINDEX geometry).
std::string LeafLetters(const std::vector<uint8_t>& b, uint32_t p) {
    const size_t at = size_t(p) * 512;
    std::string s;
    const uint32_t n = GetLE32(&b[at]);
    for (uint32_t i = 0; i < n && i < 9; ++i) s.push_back(char(b[at + 8 + 104 * i + 4]));
    return s;
}

class SplitTest : public ::testing::Test {
protected:
    void SetUp() override {
        index_.reset();
        table_.reset();
        table_ = CreateTable(dir_.File("t.dbf"), NameValueFields());
        index_ = std::make_unique<TIndexFile>(table_.get());
        index_->SetFileName(dir_.File("s.mdx"));
        index_->SetMode(dbf::pmExclusiveCreate);
        index_->Open();
        index_->AddTag("NOM", "NOMINDEX", {dbf::ixExpression});
    }
    void Insert(int32_t recNo, const std::string& key) {
        std::vector<uint8_t> rec = MakeRecord(*table_, key, 0);
        index_->InsertRecordKeys(recNo, rec.data());
    }
    TempDir dir_;
    std::unique_ptr<dbf::TDbfFile> table_;
    std::unique_ptr<TIndexFile> index_;
};

// A full leaf of B D F H J L N P R receiving a tenth key: the split point
// leaves the side of the new key the larger room.
TEST_F(SplitTest, SplitPointFollowsTheNewKey) {
    struct Case {
        const char* key;
        const char* left;
        const char* right;
    } cases[] = {
        {"Z", "BDFHJ", "LNPRZ"},   // greater than all
        {"A", "ABDFH", "JLNPR"},   // smaller than all
        {"I", "BDFH", "IJLNPR"},   // belongs at position 4
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.key);
        SetUp();
        int32_t n = 1;
        for (char k : std::string("BDFHJLNPR")) Insert(n++, std::string(1, k));
        Insert(n, c.key);
        index_->Flush();
        const std::vector<uint8_t> b = ReadFile(dir_.File("s.mdx"));
        const uint32_t root = GetLE32(&b[2048]);
        ASSERT_EQ(root, 8u);
        ASSERT_EQ(GetLE32(&b[root * 512]), 1u);
        const uint32_t left = GetLE32(&b[root * 512 + 8]);
        const uint32_t right = GetLE32(&b[root * 512 + 8 + 104]);
        EXPECT_EQ(left, 6u);
        EXPECT_EQ(right, 10u);
        EXPECT_EQ(LeafLetters(b, left), c.left);
        EXPECT_EQ(LeafLetters(b, right), c.right);
        // The root's keyed entry holds the left leaf's greatest key.
        EXPECT_EQ(char(b[root * 512 + 12]), std::string(c.left).back());
    }
}

// Which pages are inner: an MDX page by its count and the first bytes of
// entry n, an NDX page by the child of entry 0.
TEST_F(SplitTest, InnerOrLeaf) {
    dbf::TMdxPage mdx(index_.get());
    struct Case {
        uint32_t count;
        uint32_t pointerAtCount;  // first 4 bytes of entry `count`
        bool inner;
    } cases[] = {
        {0, 0, false},  // an empty leaf
        {0, 7, true},   // only a rightmost pointer
        {3, 0, false},
        {3, 9, true},
        {9, 9, false},  // a full page is always a leaf
    };
    for (const Case& c : cases) {
        std::fill(mdx.Buffer.begin(), mdx.Buffer.end(), uint8_t(0));
        dbf::PutLE32(mdx.Buffer.data(), c.count);
        if (c.count < 9) dbf::PutLE32(mdx.EntryAt(int32_t(c.count)), c.pointerAtCount);
        EXPECT_EQ(mdx.IsInner(), c.inner) << c.count << " " << c.pointerAtCount;
    }
    TIndexFile ndxFile(table_.get());
    ndxFile.SetFileName(dir_.File("p.ndx"));
    ndxFile.SetMode(dbf::pmExclusiveCreate);
    ndxFile.Open();
    ndxFile.AddTag("NOM", "p.ndx", {});
    dbf::TNdxPage ndx(&ndxFile);
    dbf::PutLE32(ndx.Buffer.data(), 0);
    EXPECT_FALSE(ndx.IsInner());
    dbf::PutLE32(ndx.Buffer.data() + 4, 5);  // child of entry 0
    EXPECT_TRUE(ndx.IsInner());
}

// Removing keys: the greatest key of a leaf changes the parents' keys;
// removing every key leaves an empty tree that still takes new keys, and
// the file keeps its length.
TEST_F(SplitTest, RemovingKeysDownToEmpty) {
    std::vector<std::string> keys;
    for (int i = 0; i < 120; ++i) keys.push_back(platform::Format("K%03d", i));
    std::vector<std::vector<uint8_t>> recs;
    for (size_t i = 0; i < keys.size(); ++i) {
        recs.push_back(MakeRecord(*table_, keys[i], 0));
        index_->InsertRecordKeys(int32_t(i + 1), recs.back().data());
    }
    index_->SelectTag(0);
    ASSERT_NE(index_->CurrentRoot()->LowerPage, nullptr);
    ASSERT_NE(index_->CurrentRoot()->LowerPage->LowerPage, nullptr);  // three levels
    index_->Flush();
    const size_t size = ReadFile(dir_.File("s.mdx")).size();

    // Remove from the top down: every removal takes a greatest key, whose
    // parents must follow; walk and the parent-key check agree after each.
    for (size_t i = keys.size(); i-- > 0;) {
        index_->DeleteRecordKeys(int32_t(i + 1), recs[i].data());
        if (i % 17 == 0) {
            const std::vector<int32_t> w = Walk(*index_);
            ASSERT_EQ(w.size(), i);
            for (size_t j = 0; j < w.size(); ++j) ASSERT_EQ(w[j], int32_t(j + 1));
        }
    }
    EXPECT_TRUE(Walk(*index_).empty());
    index_->Flush();
    EXPECT_EQ(ReadFile(dir_.File("s.mdx")).size(), size);
    // The emptied tree takes keys again, in order.
    Insert(3, "B");
    Insert(1, "C");
    Insert(2, "A");
    EXPECT_EQ(Walk(*index_), (std::vector<int32_t>{2, 3, 1}));
}

// Renaming the greatest name of every leaf but the last to the smallest
// takes the greatest key out of leaf after leaf: the parents' keyed entries
// follow (checked by the verifier, which compares every inner key with the
// greatest key below it), also up to the grandparent.
TEST(BTreeParents, GreatestKeysMoveOut) {
    TempDir dir;
    auto table = CreateTable(dir.File("t.dbf"), NameValueFields());
    dbf::OpenIndex(*table, "NOMINDEX", "NOM", {dbf::ixExpression}, true);
    for (int i = 0; i < 120; ++i) Append(*table, platform::Format("K%03d", i), 0);
    TIndexFile* f = Select(*table, "NOMINDEX");
    ASSERT_NE(f->CurrentRoot()->LowerPage->LowerPage, nullptr);  // three levels
    // The last record of each leaf, walking the leaf views.
    std::vector<int32_t> greatest;
    f->PositionBeforeFirst();
    dbf::TIndexPage* leaf = f->CurrentLeaf();
    int32_t page = -1, last = -1;
    while (leaf->StepForward()) {
        if (page != -1 && leaf->PageNo != page) greatest.push_back(last);
        page = leaf->PageNo;
        last = leaf->CurrentRecNo();
    }
    ASSERT_GT(greatest.size(), 10u);
    int k = 0;
    for (int32_t n : greatest) {
        Rewrite(*table, n, platform::Format("A%03d", k++), 0);
        const dbf::TIndexVerifyResult v = dbf::VerifyIndexFile(*f);
        ASSERT_TRUE(v.Ok()) << n << "\n" << Faults(v);
        f = Select(*table, "NOMINDEX");
    }
    const std::vector<int32_t> w = Walk(*f);
    ASSERT_EQ(w.size(), 120u);
    EXPECT_EQ(std::vector<int32_t>(w.begin(), w.begin() + long(greatest.size())), greatest);
}

// Reads of an index file by offset, counted under a file system of our own.
class CountingFs : public testing_files::TWrappingFileSystem {
public:
    CountingFs() : TWrappingFileSystem(".mdx") {}
    std::map<int64_t, int> reads;

protected:
    std::unique_ptr<platform::TFile> Wrap(std::unique_ptr<platform::TFile> inner) override {
        return std::make_unique<File>(std::move(inner), this);
    }

private:
    class File : public testing_files::TForwardingFile {
    public:
        File(std::unique_ptr<platform::TFile> inner, CountingFs* fs) : TForwardingFile(std::move(inner)), fs_(fs) {}
        int64_t ReadAt(void* b, int64_t n, int64_t o) override {
            ++fs_->reads[o];
            return inner_->ReadAt(b, n, o);
        }

    private:
        CountingFs* fs_;
    };
};

// A shared file re-reads the tag header and the root at every search; an
// exclusive one reads neither again.
TEST(BTreeShared, SearchesReReadHeaderAndRoot) {
    TempDir dir;
    const std::string path = dir.File("t.dbf");
    {
        auto t = CreateTable(path, NameValueFields());
        for (const char* n : {"MARTIN", "DUPONT", "BERNARD"}) Append(*t, n, 0);
        dbf::OpenIndex(*t, "NOMINDEX", "NOM", {dbf::ixExpression}, true);
    }
    CountingFs fs;
    platform::TScopedFileSystem scope(fs);
    for (dbf::TPagedFileMode mode : {dbf::pmSharedOpen, dbf::pmExclusiveOpen}) {
        SCOPED_TRACE(int(mode));
        auto t = OpenTable(path, mode);
        TIndexFile* f = Select(*t, "NOMINDEX");
        ASSERT_NE(f, nullptr);
        const int64_t header = int64_t(dbf::GetLE32(f->TagEntryAt(0))) * 512;
        const int64_t root = int64_t(dbf::GetLE32(f->CurrentTagHeader())) * 512;
        const std::vector<uint8_t> key = CharKey(*f, "DUPONT");
        ASSERT_TRUE(f->SeekKey(key.data(), dbf::smExact));
        fs.reads.clear();
        ASSERT_TRUE(f->SeekKey(key.data(), dbf::smExact));
        ASSERT_TRUE(f->SeekKey(key.data(), dbf::smExact));
        const int expected = mode == dbf::pmSharedOpen ? 2 : 0;
        EXPECT_EQ(fs.reads[header], expected);
        EXPECT_EQ(fs.reads[root], expected);
    }
}

// Larger trees through the table: random appends with repeated names, then
// renames, in MDX and NDX, plain and descending, character and numeric;
// the walk matches a sorted model and the verifier finds no fault, also
// after the files are reopened.
TEST(BTreeRandom, AppendsAndRenamesStaySorted) {
    struct Case {
        const char* name;
        const char* expr;
        dbf::TIndexOptions options;
        bool numeric;
    } cases[] = {
        {"NOMINDEX", "NOM", {dbf::ixExpression}, false},
        {"nom.ndx", "NOM", {}, false},
        {"VALDESC", "VAL", {dbf::ixDescending}, true},
        {"val.ndx", "VAL", {}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const std::string path = dir.File("t.dbf");
        std::mt19937 rng(12345);
        std::vector<std::pair<std::string, double>> rows;
        std::string indexName = c.name;
        if (indexName.find('.') != std::string::npos) indexName = dir.File(c.name);
        {
            auto table = CreateTable(path, NameValueFields(12));
            dbf::OpenIndex(*table, indexName, c.expr, c.options, true);
            ASSERT_NE(Select(*table, indexName), nullptr);
            for (int i = 0; i < 700; ++i) {
                const int v = int(rng() % 150);
                rows.push_back({platform::Format("N%05d", v), v * 0.5 - 20});
                Append(*table, rows.back().first, rows.back().second);
            }
            for (int i = 0; i < 300; ++i) {
                const int32_t n = int32_t(rng() % rows.size()) + 1;
                const int v = int(rng() % 150);
                rows[size_t(n - 1)] = {platform::Format("N%05d", v), v * 0.5 - 20};
                Rewrite(*table, n, rows[size_t(n - 1)].first, rows[size_t(n - 1)].second);
            }
        }
        for (dbf::TPagedFileMode mode : {dbf::pmExclusiveOpen, dbf::pmSharedOpen}) {
            auto table = OpenTable(path, mode);
            if (indexName != c.name) dbf::OpenIndex(*table, indexName, "", {}, false);
            TIndexFile* f = Select(*table, indexName);
            ASSERT_NE(f, nullptr);
            const dbf::TIndexVerifyResult v = dbf::VerifyIndexFile(*f);
            EXPECT_TRUE(v.Ok()) << Faults(v);
            f = Select(*table, indexName);
            // Model: by key (descending when asked), equal keys by record number.
            std::vector<int32_t> model(rows.size());
            for (size_t i = 0; i < rows.size(); ++i) model[i] = int32_t(i + 1);
            const bool desc = c.options.Contains(dbf::ixDescending);
            std::stable_sort(model.begin(), model.end(), [&](int32_t a, int32_t b) {
                const auto& x = rows[size_t(a - 1)];
                const auto& y = rows[size_t(b - 1)];
                if (c.numeric) return desc ? x.second > y.second : x.second < y.second;
                return x.first < y.first;
            });
            // Equal keys keep the order in which they were inserted, which
            // after renames is not the record order: compare the keys, and
            // the set of records.
            std::vector<int32_t> w = Walk(*f);
            ASSERT_EQ(w.size(), model.size());
            for (size_t i = 0; i < w.size(); ++i) {
                const auto& got = rows[size_t(w[i] - 1)];
                const auto& want = rows[size_t(model[i] - 1)];
                if (c.numeric) {
                    ASSERT_EQ(got.second, want.second) << i;
                } else {
                    ASSERT_EQ(got.first, want.first) << i;
                }
            }
            std::sort(w.begin(), w.end());
            for (size_t i = 0; i < w.size(); ++i) ASSERT_EQ(w[i], int32_t(i + 1));
            EXPECT_EQ(WalkBack(*f), Walk(*f));
        }
    }
}

}  // namespace
