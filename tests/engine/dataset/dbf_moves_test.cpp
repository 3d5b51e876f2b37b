// Moves, record numbers, inserts and deletes through the dataset.
#include "tests/engine/dataset/dataset_fixture.h"

#include "engine/index/dbf_idxfile.h"

using namespace dbf;
using namespace dbftest;

namespace {

std::vector<TRow> RowsWithDeleted() {
    // Deleted records at the start, in between and at the end.
    std::vector<TRow> rows;
    for (auto [name, del] : std::vector<std::pair<const char*, bool>>{
             {"A", true}, {"B", false}, {"C", true}, {"D", false}, {"E", true}}) {
        TRow r;
        r.NOM = name;
        r.deleted = del;
        rows.push_back(r);
    }
    return rows;
}

class DbfMoves : public ::testing::Test {
protected:
    void Open(const std::vector<TRow>& rows) {
        MakeRegister(dir.File("lipidia.dbf"), rows);
        SetupRegister(dbf, dir, false);
        DeclareRegisterFields(dbf);
        dbf.Open();
    }
    std::string Name() { return dbf.FieldByName("NOM").AsString(); }
    TTempDir dir;
    TDbf dbf;
};

TEST_F(DbfMoves, DeletedRecordsAreNeverShown) {
    Open(RowsWithDeleted());
    EXPECT_EQ(Name(), "B") << "the first visible record after open";
    EXPECT_EQ(dbf.RecNo(), 2);

    struct Step {
        const char* what;
        void (TDataSet::*move)();
        const char* name;
        bool bof, eof;
    };
    const Step steps[] = {
        {"Next", &TDataSet::Next, "D", false, false},
        {"Next past the end", &TDataSet::Next, "D", false, true},
        {"Prior", &TDataSet::Prior, "B", false, false},
        {"Prior past the start", &TDataSet::Prior, "B", true, false},
        {"Last", &TDataSet::Last, "D", false, true},
        {"First", &TDataSet::First, "B", true, false},
    };
    for (const Step& s : steps) {
        (dbf.*s.move)();
        EXPECT_EQ(Name(), s.name) << s.what;
        EXPECT_EQ(dbf.Bof(), s.bof) << s.what;
        EXPECT_EQ(dbf.Eof(), s.eof) << s.what;
    }
    EXPECT_EQ(dbf.RecordCount(), 5) << "physical order counts deleted records";

    dbf.SetShowDeleted(true);
    EXPECT_EQ(Names(dbf), (std::vector<std::string>{"A", "B", "C", "D", "E"}));
}

TEST_F(DbfMoves, RecNoAndBookmarks) {
    Open(RowsWithDeleted());
    dbf.SetRecNo(4);
    EXPECT_EQ(Name(), "D");
    dbf.SetRecNo(3);  // deleted: the next visible one
    EXPECT_EQ(Name(), "D");
    dbf.SetRecNo(5);  // deleted and last: the prior visible one
    EXPECT_EQ(Name(), "D");
    dbf.GotoBookmark(2);
    EXPECT_EQ(Name(), "B");
    dbf.GotoBookmark(INT32_MAX);
    EXPECT_EQ(Name(), "D");
    EXPECT_EQ(dbf.Bookmark(), 4);
}

TEST_F(DbfMoves, PostedInsertBecomesCurrent) {
    Open(RowsWithDeleted());
    dbf.First();
    dbf.Insert();
    dbf.FieldByName("NOM").SetAsString("F");
    dbf.Post();
    EXPECT_EQ(Name(), "F");
    EXPECT_EQ(dbf.RecNo(), 6);
    EXPECT_EQ(dbf.RecNo(), dbf.RecordCount());
    dbf.Prior();
    EXPECT_EQ(Name(), "D");

    dbf.Insert();
    dbf.Cancel();
    EXPECT_EQ(Name(), "D") << "a cancelled insert returns to the record that was current";
}

TEST_F(DbfMoves, DeleteMovesToTheNextVisibleRecord) {
    Open({{"A"}, {"B"}, {"C"}});
    dbf.SetRecNo(2);
    dbf.Delete();
    EXPECT_EQ(Name(), "C") << "middle record: the next one";
    dbf.Delete();
    EXPECT_EQ(Name(), "A") << "last visible record: the previous one";
    EXPECT_EQ(dbf.State(), dsBrowse);
    dbf.Delete();
    EXPECT_TRUE(dbf.IsEmpty()) << "only record";
    EXPECT_TRUE(dbf.Bof() && dbf.Eof());
    EXPECT_TRUE(dbf.FieldByName("NOM").IsNull());

    // The records stay in the file, flagged; the file keeps its length.
    dbf.Close();
    std::string bytes = ReadFileBytes(dir.File("lipidia.dbf"));
    dbf::TDbfFile probe;
    probe.SetFileName(dir.File("lipidia.dbf"));
    probe.SetMode(pmReadOnly);
    probe.SetIndexSupport(dbf::DefaultIndexSupport());
    probe.OpenTable();
    ASSERT_EQ(probe.RecordCount(), 3);
    for (int n = 1; n <= 3; ++n) {
        size_t at = static_cast<size_t>(probe.HeaderSize()) + static_cast<size_t>(n - 1) * probe.RecordSize();
        EXPECT_EQ(bytes.at(at), '*') << "record " << n;
    }
    probe.CloseTable();
}

// Deleting the record being edited deletes it as stored: the pending
// changes, its memo among them, are dropped and reach no other record.
TEST_F(DbfMoves, DeleteWhileEditingDropsThePendingChanges) {
    TRow a{"A", "un"};
    a.MEMO = "memo de A";
    Open({a, {"B", "deux"}});
    dbf.Edit();
    dbf.FieldByName("PRENOM").SetAsString("change");
    dbf.FieldByName("MEMOLDL").SetAsString("memo change");
    dbf.Delete();
    EXPECT_EQ(Name(), "B");
    dbf.Insert();
    dbf.FieldByName("NOM").SetAsString("C");
    dbf.Post();

    dbf.Close();
    dbf.SetShowDeleted(true);
    dbf.Open();
    struct Want {
        const char* nom;
        const char* prenom;
        const char* memo;
    };
    const Want want[] = {{"A", "un", "memo de A"}, {"B", "deux", ""}, {"C", "", ""}};
    for (const Want& w : want) {
        ASSERT_FALSE(dbf.Eof()) << w.nom;
        EXPECT_EQ(Name(), w.nom);
        EXPECT_EQ(dbf.FieldByName("PRENOM").AsString(), w.prenom) << w.nom;
        EXPECT_EQ(dbf.FieldByName("MEMOLDL").AsString(), w.memo) << w.nom;
        dbf.Next();
    }
}

TEST_F(DbfMoves, EditStartsFromTheRecordInTheFile) {
    Open({{"A", "un"}, {"B", "deux"}});
    // Another program changes record 1 after it was shown.
    TDbf other;
    SetupRegister(other, dir, false);
    other.Open();
    other.Edit();
    other.FieldByName("PRENOM").SetAsString("autre");
    other.Post();

    EXPECT_EQ(dbf.FieldByName("PRENOM").AsString(), "un");
    dbf.Edit();
    EXPECT_EQ(dbf.FieldByName("PRENOM").AsString(), "autre");
    dbf.Cancel();
}

}  // namespace

namespace {

// A bookmark that names no record leaves the current record, and a record
// number outside the order goes to its first or last visible record: the
// same in physical order and in index order.
TEST(DbfPositions, OutOfRangeTheSameInEveryOrder) {
    TTempDir dir;
    MakeRegister(dir.File("lipidia.dbf"), RowsWithDeleted());  // B and D visible
    TDbf d;
    SetupRegister(d, dir);
    DeclareRegisterFields(d);
    d.Open();
    struct Case {
        const char* what;
        std::function<void()> move;
        const char* current;
    };
    const Case cases[] = {
        {"bookmark one past the end", [&] { d.GotoBookmark(6); }, "B"},
        {"bookmark far past the end", [&] { d.GotoBookmark(100); }, "B"},
        {"negative bookmark", [&] { d.GotoBookmark(-3); }, "B"},
        {"record number past the end", [&] { d.SetRecNo(100); }, "D"},
        {"negative record number", [&] { d.SetRecNo(-5); }, "B"},
    };
    for (const char* order : {"", "NOMINDEX"}) {
        d.SetIndexName(order);
        for (const Case& c : cases) {
            d.First();
            c.move();
            EXPECT_EQ(d.FieldByName("NOM").AsString(), c.current) << c.what << " in order \"" << order << "\"";
        }
    }
}

// Records sharing one key over many index pages, most of them deleted:
// stepping again and again from the same places in the tag's order (each
// step skipping the hidden entries) is no sign of a damaged file.
TEST(DbfPositions, RepeatedStepsThroughARunOfEqualKeys) {
    TTempDir dir;
    std::vector<TRow> rows;
    for (int i = 0; i < 160; ++i) {
        TRow r;
        r.NOM = "DUPONT";
        r.PRENOM = std::to_string(i);
        r.deleted = i % 16 != 0;
        rows.push_back(r);
    }
    MakeRegister(dir.File("lipidia.dbf"), rows);
    TDbf d;
    SetupRegister(d, dir);
    DeclareRegisterFields(d);
    d.Open();
    d.SetIndexName("NOMINDEX");
    for (int round = 0; round < 20; ++round) {
        for (int i = 0; i + 16 < 160; i += 16) {
            d.GotoBookmark(i + 1);
            ASSERT_EQ(ErrorOf([&] { d.Next(); }), "") << "round " << round << " from record " << i + 1;
            ASSERT_EQ(d.FieldByName("PRENOM").AsString(), std::to_string(i + 16));
            ASSERT_EQ(ErrorOf([&] { d.FindNext(); }), "") << "round " << round;
        }
    }
}

}  // namespace

namespace {

// A dataset that may not be modified refuses Delete as it refuses Edit:
// the read-only message, browse state, nothing written.
TEST(DbfDelete, RefusedWhenTheDatasetMayNotBeModified) {
    struct Case {
        const char* what;
        bool readOnly;
        uint8_t languageId;
    };
    std::vector<Case> cases = {{"read-only open", true, 0x58}};
    if (const uint8_t id = UnconvertibleLanguageId()) cases.push_back({"code page without converter", false, id});
    for (const Case& c : cases) {
        TTempDir dir;
        MakeRegister(dir.File("lipidia.dbf"), {{"DUPONT", "Jean"}, {"MARTIN", "Anne"}}, c.languageId);
        const std::string before = ReadFileBytes(dir.File("lipidia.dbf"));
        {
            TDbf d;
            SetupRegister(d, dir, false);
            d.SetReadOnly(c.readOnly);
            d.Open();
            EXPECT_EQ(ErrorOf([&] { d.Delete(); }), SDataSetReadOnly) << c.what;
            EXPECT_EQ(d.State(), dsBrowse) << c.what;
            EXPECT_EQ(d.FieldByName("NOM").AsString(), "DUPONT") << c.what;
        }
        EXPECT_TRUE(ReadFileBytes(dir.File("lipidia.dbf")) == before) << c.what << ": the table was written";
    }
}

}  // namespace
