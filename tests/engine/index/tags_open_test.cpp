// Opening index files and managing tags: the production index made at the
// first start and found again, a missing file, adding and removing tags,
// their limits and errors, describing them, the collation check with its
// handler, and NDX files opened by name.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>

#include "engine/index/dbf_idxfile.h"
#include "tests/engine/index/cursor_fixture.h"

using namespace idxtest;
using dbf::TIndexFile;

namespace {

bool Exists(const std::string& path) { return std::ifstream(path).good(); }

// The register as the program finds it at its first start: five patients,
// no production index.
class ProductionIndexTest : public ::testing::Test {
protected:
    void SetUp() override {
        path_ = dir_.File("lipidia.dbf");
        auto t = CreateTable(path_, NameValueFields());
        for (const char* n : {"MARTIN", "DUPONT", "BERNARD", "DURAND", "ARNAUD"}) Append(*t, n, 1);
    }
    std::string Mdx() const { return dir_.File("lipidia.mdx"); }
    TempDir dir_;
    std::string path_;
};

TEST_F(ProductionIndexTest, FirstStartCreatesAndFillsNomIndex) {
    auto table = OpenTable(path_, dbf::pmSharedOpen);
    EXPECT_FALSE(table->HasProductionIndexFlag());
    dbf::OpenIndex(*table, "NOMINDEX", "nom", {dbf::ixExpression}, false);
    // Made under exclusive access, then back to shared.
    EXPECT_EQ(table->Mode(), dbf::pmSharedOpen);
    EXPECT_TRUE(table->IsShared());
    TIndexFile* f = Select(*table, "NOMINDEX");
    ASSERT_NE(f, nullptr);
    EXPECT_TRUE(f->IsShared());
    EXPECT_EQ(table->ProductionIndex(), f);
    EXPECT_EQ(Walk(*f), (std::vector<int32_t>{5, 3, 2, 4, 1}));
    EXPECT_EQ(f->KeyExpressionText(), "NOM");
    EXPECT_EQ(ReadFile(path_)[28], 1);
    table.reset();

    // The next start finds the file with the table and opens NOMINDEX.
    table = OpenTable(path_, dbf::pmSharedOpen);
    ASSERT_NE(table->ProductionIndex(), nullptr);
    ASSERT_EQ(table->IndexOfName("nomindex"), 0);
    const size_t before = ReadFile(Mdx()).size();
    dbf::OpenIndex(*table, "NOMINDEX", "NOM", {dbf::ixExpression}, false);
    EXPECT_EQ(ReadFile(Mdx()).size(), before);  // nothing rebuilt
    EXPECT_EQ(table->IndexNames().size(), 1u);
    f = Select(*table, "NOMINDEX");
    EXPECT_EQ(Walk(*f), (std::vector<int32_t>{5, 3, 2, 4, 1}));
}

// The production index takes the case of the table's extension, as the memo
// file does, and an existing file of the other case is found again.
TEST(ProductionIndexName, FollowsTheCaseOfTheTable) {
    struct Case {
        const char* table;
        const char* created;  // the index file OpenIndex makes
        const char* renamed;  // then renamed to this one, or nullptr
    } cases[] = {
        {"T.DBF", "T.MDX", nullptr},
        {"t.dbf", "t.mdx", nullptr},
        {"T.Dbf", "T.mdx", nullptr},
        {"T.DBF", "T.MDX", "T.mdx"},
        {"t.dbf", "t.mdx", "t.MDX"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.table) + " " + (c.renamed ? c.renamed : ""));
        TempDir dir;
        const std::string path = dir.File(c.table);
        {
            auto t = CreateTable(path, NameValueFields());
            for (const char* n : {"MARTIN", "DUPONT", "BERNARD"}) Append(*t, n, 1);
        }
        {
            auto table = OpenTable(path, dbf::pmSharedOpen);
            dbf::OpenIndex(*table, "NOMINDEX", "NOM", {dbf::ixExpression}, false);
            ASSERT_NE(table->ProductionIndex(), nullptr);
            EXPECT_EQ(table->ProductionIndex()->FileName(), dir.File(c.created));
        }
        EXPECT_TRUE(Exists(dir.File(c.created)));
        const std::string onDisk = dir.File(c.renamed ? c.renamed : c.created);
        if (c.renamed) {
            ASSERT_EQ(std::rename(dir.File(c.created).c_str(), onDisk.c_str()), 0);
        }
        auto table = OpenTable(path, dbf::pmSharedOpen);
        ASSERT_NE(table->ProductionIndex(), nullptr) << "the index was not found again";
        EXPECT_EQ(table->ProductionIndex()->FileName(), onDisk);
        TIndexFile* f = Select(*table, "NOMINDEX");
        ASSERT_NE(f, nullptr);
        EXPECT_EQ(Walk(*f), (std::vector<int32_t>{3, 2, 1}));
    }
}

TEST_F(ProductionIndexTest, MissingFileClearsTheFlagOrAbandonsTheOpen) {
    {
        auto table = OpenTable(path_, dbf::pmSharedOpen);
        dbf::OpenIndex(*table, "NOMINDEX", "NOM", {dbf::ixExpression}, false);
    }
    ASSERT_TRUE(platform::DeleteFile(Mdx()));
    {
        // A handler that keeps the link: the open is abandoned.
        dbf::TDbfFile t;
        t.SetFileName(path_);
        t.SetMode(dbf::pmSharedOpen);
        bool asked = false;
        t.OnIndexMissing = [&](bool& deleteLink) {
            asked = true;
            EXPECT_TRUE(deleteLink);
            deleteLink = false;
        };
        t.SetIndexSupport(dbf::DefaultIndexSupport());
        t.OpenTable();
        EXPECT_TRUE(asked);
        EXPECT_TRUE(t.AbortOpen());
    }
    EXPECT_EQ(ReadFile(path_)[28], 1);
    {
        // No handler: the flag is cleared, and the file is made anew.
        auto table = OpenTable(path_, dbf::pmSharedOpen);
        EXPECT_FALSE(table->AbortOpen());
        EXPECT_EQ(table->ProductionIndex(), nullptr);
        EXPECT_EQ(ReadFile(path_)[28], 0);
        dbf::OpenIndex(*table, "NOMINDEX", "NOM", {dbf::ixExpression}, false);
        EXPECT_EQ(Walk(*Select(*table, "NOMINDEX")).size(), 5u);
    }
    EXPECT_EQ(ReadFile(path_)[28], 1);
}

TEST_F(ProductionIndexTest, MissingTagIsAddedBesideOthers) {
    {
        auto table = OpenTable(path_, dbf::pmExclusiveOpen);
        dbf::OpenIndex(*table, "VALTAG", "VAL", {}, true);
    }
    auto table = OpenTable(path_, dbf::pmSharedOpen);
    dbf::OpenIndex(*table, "NOMINDEX", "NOM", {dbf::ixExpression}, false);
    TIndexFile* f = Select(*table, "NOMINDEX");
    EXPECT_EQ(f->TagNames(), (std::vector<std::string>{"VALTAG", "NOMINDEX"}));
    EXPECT_EQ(f->SelectedTag(), 1);
    EXPECT_EQ(Walk(*f), (std::vector<int32_t>{5, 3, 2, 4, 1}));
    f = Select(*table, "VALTAG");
    EXPECT_EQ(Walk(*f), (std::vector<int32_t>{1, 2, 3, 4, 5}));
    // Both tags are kept on an append (update mode off with two tags).
    Append(*table, "AAA", 0);
    EXPECT_EQ(Walk(*Select(*table, "VALTAG")), (std::vector<int32_t>{6, 1, 2, 3, 4, 5}));
    EXPECT_EQ(Walk(*Select(*table, "NOMINDEX")), (std::vector<int32_t>{6, 5, 3, 2, 4, 1}));
}

TEST_F(ProductionIndexTest, CreateTrueRebuildsAnExistingTag) {
    auto table = OpenTable(path_, dbf::pmSharedOpen);
    dbf::OpenIndex(*table, "NOMINDEX", "NOM", {dbf::ixExpression}, false);
    dbf::OpenIndex(*table, "NOMINDEX", "NOM", {dbf::ixExpression, dbf::ixDescending}, true);
    EXPECT_EQ(table->Mode(), dbf::pmSharedOpen);
    TIndexFile* f = Select(*table, "NOMINDEX");
    EXPECT_EQ(f->TagNames(), (std::vector<std::string>{"NOMINDEX"}));
    EXPECT_TRUE(f->Descending());
    EXPECT_EQ(Walk(*f), (std::vector<int32_t>{1, 4, 2, 3, 5}));
    EXPECT_EQ(table->IndexNames().size(), 1u);
}

// A distinct key repeated while a new tag is filled: the error, and the
// tag (and a file made for it) disappear again.
TEST_F(ProductionIndexTest, DistinctViolationWhileFillingRemovesTheTag) {
    auto table = OpenTable(path_, dbf::pmSharedOpen);
    Append(*table, "DUPONT", 2);
    const std::string err = ErrorOf([&] { dbf::OpenIndex(*table, "PK", "NOM", {dbf::ixPrimary}, true); });
    EXPECT_EQ(err, "Key violation. (Key already present in file).\r\nIndex: PK\r\nRecord=2 Key='DUPONT'.");
    EXPECT_EQ(table->ProductionIndex(), nullptr);
    EXPECT_EQ(table->IndexFileOfName("PK"), nullptr);
    EXPECT_FALSE(Exists(Mdx()));
    EXPECT_EQ(table->Mode(), dbf::pmSharedOpen);
    // In an existing file only the tag goes.
    dbf::OpenIndex(*table, "NOMINDEX", "NOM", {dbf::ixExpression}, false);
    EXPECT_NE(ErrorOf([&] { dbf::OpenIndex(*table, "PK", "NOM", {dbf::ixPrimary}, true); }), "");
    TIndexFile* f = Select(*table, "NOMINDEX");
    EXPECT_EQ(f->TagNames(), (std::vector<std::string>{"NOMINDEX"}));
    EXPECT_EQ(table->IndexFileOfName("PK"), nullptr);
    EXPECT_EQ(Walk(*f).size(), 6u);
}

// A tag that goes while it is selected, or while a tag after it is, must not
// leave the selection on the slot it freed: the keys of later appends would
// go to the removed tree instead of the remaining tags.
TEST_F(ProductionIndexTest, FailedFillKeepsTheOtherTagMaintained) {
    auto table = OpenTable(path_, dbf::pmSharedOpen);
    dbf::OpenIndex(*table, "NOMINDEX", "NOM", {dbf::ixExpression}, false);
    Append(*table, "DUPONT", 2);
    EXPECT_NE(ErrorOf([&] { dbf::OpenIndex(*table, "PK", "NOM", {dbf::ixPrimary}, true); }), "");
    const int32_t zoe = Append(*table, "ZOE", 3);
    TIndexFile* f = Select(*table, "NOMINDEX");
    ASSERT_NE(f, nullptr);
    const std::vector<int32_t> walk = Walk(*f);
    ASSERT_EQ(walk.size(), 7u);
    EXPECT_EQ(walk.back(), zoe);
}

class TagTest : public ::testing::Test {
protected:
    void SetUp() override {
        table_ = CreateTable(dir_.File("t.dbf"), NameValueFields(20));
        Append(*table_, "B", 2);
        Append(*table_, "A", 1);
        f_ = std::make_unique<TIndexFile>(table_.get());
        f_->SetFileName(dir_.File("t.mdx"));
        f_->SetMode(dbf::pmExclusiveCreate);
        f_->Open();
    }
    TempDir dir_;
    std::unique_ptr<dbf::TDbfFile> table_;
    std::unique_ptr<TIndexFile> f_;
};

TEST_F(TagTest, RemovingTheFirstOfThreeMovesTheOthersDown) {
    f_->AddTag("NOM", "ONE", {});
    f_->AddTag("VAL", "TWO", {});
    f_->AddTag("NOM", "THREE", {dbf::ixDescending});
    dbf::RegenerateIndex(*table_, *f_, "");
    f_->Flush();
    const std::vector<uint8_t> before = ReadFile(dir_.File("t.mdx"));
    const uint32_t twoPage = dbf::GetLE32(&before[576]);
    const uint32_t threePage = dbf::GetLE32(&before[608]);
    f_->RemoveTag("one");
    f_->Flush();
    const std::vector<uint8_t> after = ReadFile(dir_.File("t.mdx"));
    EXPECT_EQ(after.size(), before.size());  // the pages stay
    EXPECT_EQ(dbf::GetLE16(&after[28]), 2);
    EXPECT_TRUE(std::equal(after.begin() + 544, after.begin() + 576, before.begin() + 576));
    EXPECT_TRUE(std::equal(after.begin() + 576, after.begin() + 608, before.begin() + 608));
    EXPECT_TRUE(std::all_of(after.begin() + 608, after.begin() + 640, [](uint8_t b) { return b == 0; }));
    EXPECT_EQ(dbf::GetLE32(&after[544]), twoPage);
    EXPECT_EQ(dbf::GetLE32(&after[576]), threePage);
    // The moved tags still walk their own trees.
    f_->SelectTagByName("TWO");
    EXPECT_EQ(Walk(*f_), (std::vector<int32_t>{2, 1}));
    f_->SelectTagByName("THREE");
    EXPECT_EQ(Walk(*f_), (std::vector<int32_t>{1, 2}));
    EXPECT_EQ(f_->IndexOfTag("ONE"), -1);
    // The freed slot is reused by the next tag.
    f_->AddTag("VAL", "FOUR", {dbf::ixUnique});
    EXPECT_EQ(f_->TagNames(), (std::vector<std::string>{"TWO", "THREE", "FOUR"}));
    dbf::RegenerateIndex(*table_, *f_, "FOUR");
    f_->SelectTagByName("FOUR");
    EXPECT_EQ(Walk(*f_), (std::vector<int32_t>{2, 1}));
}

TEST_F(TagTest, RemovingATagBeforeTheSelectedOneKeepsTheSelection) {
    f_->AddTag("NOM", "ONE", {});
    f_->AddTag("VAL", "TWO", {});
    f_->AddTag("NOM", "THREE", {dbf::ixDescending});
    dbf::RegenerateIndex(*table_, *f_, "");
    f_->SelectTagByName("THREE");
    f_->RemoveTag("ONE");
    EXPECT_EQ(f_->SelectedTagName(), "THREE");
    EXPECT_EQ(f_->SelectedTag(), 1);
    const std::vector<uint8_t> rec = MakeRecord(*table_, "C", 3);
    f_->SetUpdateMode(false);
    f_->InsertRecordKeys(3, rec.data());
    EXPECT_EQ(f_->SelectedTagName(), "THREE");
    EXPECT_EQ(Walk(*f_), (std::vector<int32_t>{3, 1, 2}));
    f_->SelectTagByName("TWO");
    EXPECT_EQ(Walk(*f_), (std::vector<int32_t>{2, 1, 3}));
    // The selected tag itself goes: nothing is selected any more.
    f_->RemoveTag("TWO");
    EXPECT_EQ(f_->SelectedTag(), -1);
    EXPECT_EQ(f_->SelectedTagName(), "");
}

// Another program's file may use slots longer than the entries they hold,
// the last one running past the header: removing a tag moves the entries
// that follow and stays inside the header.
TEST_F(TagTest, RemovingFromLongSlotsStaysInsideTheHeader) {
    constexpr int kSlot = 100, kTags = 15;  // entry 14 at 612 + 1400, 21 bytes used
    for (int i = 0; i < kTags; ++i) f_->AddTag("NOM", platform::Format("T%d", i), {});
    dbf::RegenerateIndex(*table_, *f_, "");
    f_->Close();
    std::vector<uint8_t> b = ReadFile(dir_.File("t.mdx"));
    std::vector<uint8_t> entries(b.begin() + 544, b.begin() + 544 + 32 * kTags);
    std::fill(b.begin() + 512 + 32, b.begin() + 2048, uint8_t(0));
    for (int i = 0; i < kTags; ++i)
        std::copy_n(entries.begin() + 32 * i, 21, b.begin() + 512 + kSlot * (i + 1));
    b[26] = kSlot;
    {
        std::ofstream out(dir_.File("t.mdx"), std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(b.data()), std::streamsize(b.size()));
    }
    f_->SetMode(dbf::pmExclusiveOpen);
    f_->Open();
    ASSERT_EQ(f_->TagCount(), kTags);
    f_->RemoveTag("T0");
    std::vector<std::string> expected;
    for (int i = 1; i < kTags; ++i) expected.push_back(platform::Format("T%d", i));
    EXPECT_EQ(f_->TagNames(), expected);
    f_->SelectTagByName("T14");
    EXPECT_EQ(Walk(*f_), (std::vector<int32_t>{2, 1}));
}

TEST_F(TagTest, LimitsAndErrors) {
    // A key of a kind that cannot key a tag: nothing is written.
    f_->Flush();
    const std::vector<uint8_t> before = ReadFile(dir_.File("t.mdx"));
    EXPECT_EQ(ErrorOf([&] { f_->AddTag("VAL > 2", "BOOL", {}); }), "Invalid index type: can only be string or float.");
    EXPECT_EQ(ErrorOf([&] { f_->AddTag("NOPE", "X", {}); }), "Index based on unknown field \"NOPE\".");
    f_->Flush();
    EXPECT_EQ(ReadFile(dir_.File("t.mdx")), before);
    EXPECT_TRUE(f_->TagNames().empty());

    for (int i = 0; i < 47; ++i) f_->AddTag("NOM", platform::Format("T%d", i), {});
    EXPECT_EQ(f_->TagCount(), 47);
    EXPECT_EQ(ErrorOf([&] { f_->AddTag("NOM", "T47", {}); }), "Can not create index: too many indexes in file.");
    f_->Flush();
    EXPECT_EQ(dbf::GetLE16(&ReadFile(dir_.File("t.mdx"))[28]), 47);
    // The tags fill the header's slots exactly: the last lies at 2016.
    EXPECT_EQ(f_->TagEntryAt(46) - f_->Header(), 2016);

    // Adding or removing a tag needs exclusive access.
    auto shared = CreateTable(dir_.File("s.dbf"), NameValueFields(20), dbf::pmSharedOpen);
    TIndexFile g(shared.get());
    g.SetFileName(dir_.File("s.mdx"));
    g.SetMode(dbf::pmSharedCreate);
    g.Open();
    EXPECT_EQ(ErrorOf([&] { g.AddTag("NOM", "X", {}); }), "Exclusive access is required for this operation.");
    EXPECT_EQ(ErrorOf([&] { g.RemoveTag("X"); }), "Exclusive access is required for this operation.");
}

TEST_F(TagTest, DescribeAndSelect) {
    f_->AddTag("NOM", "PLAIN", {dbf::ixExpression});
    f_->AddTag("VAL", "UNIDESC", {dbf::ixUnique, dbf::ixDescending});
    f_->AddTag("NOM", "PK", {dbf::ixPrimary});
    struct Case {
        const char* name;
        const char* expr;
        dbf::TIndexOptions options;
        uint8_t flags;
    } cases[] = {
        {"plain", "NOM", {dbf::ixExpression}, 0x10},
        {"UNIDESC", "VAL", {dbf::ixExpression, dbf::ixUnique, dbf::ixDescending}, 0x48},
        {"Pk", "NOM", {dbf::ixExpression, dbf::ixPrimary}, 0x70},
    };
    f_->SelectTagByName("PLAIN");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        dbf::TDbfIndexDef def;
        f_->DescribeTag(c.name, def);
        EXPECT_EQ(def.IndexFile(), dbf::TrimUpper(c.name));
        EXPECT_EQ(def.SortField(), c.expr);
        EXPECT_EQ(def.Options(), c.options);
        EXPECT_TRUE(def.Temporary());
        EXPECT_EQ(f_->SelectedTagName(), "PLAIN");  // selection kept
        TIndexFile* f = f_.get();
        f->SelectTagByName(c.name);
        EXPECT_EQ(f->CurrentTagHeader()[8], c.flags);
        f->SelectTagByName("PLAIN");
    }
    f_->SelectTagByName("nothing");  // unknown: selection unchanged
    EXPECT_EQ(f_->SelectedTagName(), "PLAIN");
    f_->RemoveTag("nothing");  // unknown: ignored
    EXPECT_EQ(f_->TagCount(), 3);
}

// The collation check of an existing file against its table.
TEST(CollationCheck, LocaleProblemsAndTheHandler) {
    TempDir dir;
    const std::string path = dir.File("t.dbf");
    {
        auto t = CreateTable(path, NameValueFields(20), dbf::pmExclusiveOpen, 0x0E);  // 850, French
        Append(*t, "B", 0);
        dbf::OpenIndex(*t, "NOMINDEX", "NOM", {dbf::ixExpression}, true);
    }
    auto patch = [&](uint8_t id) {
        std::fstream io(dir.File("t.mdx"), std::ios::in | std::ios::out | std::ios::binary);
        io.seekp(31);
        io.put(char(id));
    };
    struct Case {
        uint8_t fileId;
        bool handler;
        dbf::TLocaleSolution solution;
        dbf::TLocaleError expectedError;
        bool opened, updatable;
        uint32_t collation;
    } cases[] = {
        {0x0E, false, 0, dbf::LocaleNone, true, true, 0x040C},
        {0x00, false, 0, dbf::LocaleNone, true, true, 0x040C},          // file names none
        {0x1B, false, 0, dbf::LocaleMismatch, false, false, 0},         // no handler: unused
        {0x1B, true, dbf::SolutionDontOpen, dbf::LocaleMismatch, false, false, 0},
        {0x1B, true, dbf::SolutionReadOnly, dbf::LocaleMismatch, true, false, dbf::BinaryCollation},
        {0x1B, true, 0x0409, dbf::LocaleMismatch, true, true, 0x0409},  // collate as told
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(int(c.fileId));
        patch(c.fileId);
        dbf::TDbfFile t;
        t.SetFileName(path);
        t.SetMode(dbf::pmSharedOpen);
        dbf::TLocaleError seen = dbf::LocaleNone;
        if (c.handler) {
            t.OnLocaleError = [&](dbf::TLocaleError& e, dbf::TLocaleSolution& s) {
                seen = e;
                EXPECT_EQ(s, dbf::SolutionDontOpen);
                s = c.solution;
            };
        }
        t.SetIndexSupport(dbf::DefaultIndexSupport());
        t.OpenTable();
        if (c.handler) {
            EXPECT_EQ(seen, c.expectedError);
        }
        TIndexFile* f = dynamic_cast<TIndexFile*>(t.ProductionIndex());
        ASSERT_EQ(f != nullptr, c.opened);
        if (!f) continue;
        f->SelectTagByName("NOMINDEX");
        EXPECT_EQ(f->Updatable(), c.updatable);
        EXPECT_EQ(f->CollationLocale(), c.collation);
        // A file kept read-only for its locale is never changed: the table
        // refuses the change rather than let the file fall out of step.
        const size_t before = Walk(*f).size();
        const int32_t records = t.RecordCount();
        if (c.updatable) {
            Append(t, "A", 0);
            EXPECT_EQ(Walk(*f).size(), before + 1);
        } else {
            const std::string refusal = platform::Format(
                "Index file \"%s\" is read-only: its language driver (0x1B) differs from the table's (0x0E). The "
                "table can not be modified.",
                dir.File("t.mdx").c_str());
            EXPECT_EQ(t.ChangeRefusal(), refusal);
            try {
                Append(t, "A", 0);
                ADD_FAILURE() << "the append was let through";
            } catch (const dbf::EDbfError& e) {
                EXPECT_EQ(std::string(e.what()), refusal);
            }
            std::vector<uint8_t> record(size_t(t.RecordSize()));
            EXPECT_THROW(t.LockRecordForEdit(1, record.data()), dbf::EDbfError);
            EXPECT_EQ(t.RecordCount(), records);
            EXPECT_EQ(Walk(*f).size(), before);
        }
        t.CloseTable();
    }
}

// A collation the machine has no collator for: the problem is "not
// installed", whatever else was found, and by default the file is unused.
TEST(CollationCheck, LocaleNotInstalled) {
    TempDir dir;
    const std::string path = dir.File("t.dbf");
    {
        // Driver 0x7A names the locale 0x21004, which has no collator here.
        auto t = CreateTable(path, NameValueFields(20), dbf::pmExclusiveOpen, 0x7A);
        Append(*t, "B", 0);
        dbf::OpenIndex(*t, "NOMINDEX", "NOM", {dbf::ixExpression}, true);
    }
    ASSERT_FALSE(dbf::TLCIDList::Instance().Contains(0x21004));
    for (bool withHandler : {false, true}) {
        SCOPED_TRACE(withHandler);
        dbf::TDbfFile t;
        t.SetFileName(path);
        t.SetMode(dbf::pmSharedOpen);
        dbf::TLocaleError seen = dbf::LocaleNone;
        if (withHandler) {
            t.OnLocaleError = [&](dbf::TLocaleError& e, dbf::TLocaleSolution& s) {
                seen = e;
                s = dbf::BinaryCollation;  // collate in byte order instead
            };
        }
        t.SetIndexSupport(dbf::DefaultIndexSupport());
        t.OpenTable();
        TIndexFile* f = dynamic_cast<TIndexFile*>(t.ProductionIndex());
        if (!withHandler) {
            EXPECT_EQ(f, nullptr);
            continue;
        }
        EXPECT_EQ(seen, dbf::LocaleNotInstalled);
        ASSERT_NE(f, nullptr);
        EXPECT_EQ(f->CollationLocale(), dbf::BinaryCollation);
        f->SelectTagByName("NOMINDEX");
        EXPECT_TRUE(f->Updatable());
        Append(t, "A", 0);
        EXPECT_EQ(Walk(*f), (std::vector<int32_t>{2, 1}));
    }
}

// An index file named with an extension lives beside the table under its
// own name; the table's production flag is left alone.
TEST(NdxByName, CreatedBesideTheTable) {
    TempDir dir;
    auto table = CreateTable(dir.File("t.dbf"), NameValueFields(20));
    Append(*table, "X", 3);
    Append(*table, "Y", -1);
    const std::string ndx = dir.File("VALS.NDX");
    dbf::OpenIndex(*table, ndx, "VAL", {}, true);
    EXPECT_TRUE(Exists(ndx));
    TIndexFile* f = Select(*table, ndx);
    ASSERT_NE(f, nullptr);
    EXPECT_FALSE(f->IsMdx());
    EXPECT_EQ(table->IndexOfName(ndx), 0);
    EXPECT_EQ(table->ProductionIndex(), nullptr);
    EXPECT_FALSE(table->HasProductionIndexFlag());
    EXPECT_EQ(Walk(*f), (std::vector<int32_t>{2, 1}));
    Append(*table, "Z", 0);
    EXPECT_EQ(Walk(*f), (std::vector<int32_t>{2, 3, 1}));
}

}  // namespace
