// The dataset's state machine, its protocol messages and its notifications.
#include "tests/engine/dataset/dataset_fixture.h"

#include <sys/stat.h>

#include "engine/table/dbf_str.h"
#include "platform/exceptions.h"

using namespace dbf;
using namespace dbftest;

namespace {

// Drives a dataset through opening, editing, inserting and closing, and checks its state, its
// error messages and the events a linked recorder receives. SetUp writes a two-record table and
// joins dataset, source and link, but leaves the dataset closed, so each test decides what to
// check or set before its first Open. Tests on failed opens, empty tables, default fields and
// stored definitions make a TDbf of their own, because the shared one already has declared fields.
// The link and the source are declared after the dataset and so are destroyed before it.
class DbfStates : public ::testing::Test {
protected:
    void SetUp() override {
        // Several tests count on exactly two records, and FloatFieldText reads back the 2.49 of
        // the first one.
        MakeRegister(dir.File("lipidia.dbf"),
                     {{"DUPONT", "Jean", 2.49, 0.32, 3.39}, {"MARTIN", "Anne", 1.8, 0.5, 1.2}});
        SetupRegister(dbf, dir);
        DeclareRegisterFields(dbf);
        source.SetDataSet(&dbf);
        link.SetDataSource(&source);
    }
    TTempDir dir;
    TDbf dbf;
    TDataSource source;
    TRecordingLink link;
};

TEST_F(DbfStates, TransitionsFollowTheStateTable) {
    dbf.Open();
    EXPECT_EQ(dbf.State(), dsBrowse);

    struct Step {
        const char* what;
        std::function<void()> action;
        TDataSetState after;
    };
    // Each step starts in the state the one before left, so the order matters. Delete during an
    // insert drops the new record and returns to browsing; the count of 2 at the end shows that no
    // stored record went with it.
    const Step steps[] = {
        {"Edit", [&] { dbf.Edit(); }, dsEdit},
        {"Edit again", [&] { dbf.Edit(); }, dsEdit},
        {"Cancel", [&] { dbf.Cancel(); }, dsBrowse},
        {"Insert", [&] { dbf.Insert(); }, dsInsert},
        {"Delete while inserting cancels", [&] { dbf.Delete(); }, dsBrowse},
        {"Edit", [&] { dbf.Edit(); }, dsEdit},
        {"Post unmodified edit", [&] { dbf.Post(); }, dsBrowse},
        {"Insert", [&] { dbf.Insert(); }, dsInsert},
        {"Cancel", [&] { dbf.Cancel(); }, dsBrowse},
        {"Close", [&] { dbf.Close(); }, dsInactive},
    };
    for (const Step& s : steps) {
        link.Clear();
        s.action();
        EXPECT_EQ(dbf.State(), s.after) << s.what;
    }
    // A closed dataset reports no records, so the table has to be opened again before its real
    // count can be checked.
    EXPECT_EQ(dbf.RecordCount(), 0);
    dbf.Open();
    EXPECT_EQ(dbf.RecordCount(), 2) << "no step above may have added a record";
}

TEST_F(DbfStates, ProtocolMessages) {
    struct Case {
        const char* what;
        std::function<void()> action;
        const char* message;
    };
    // These run before the first Open. The fields are already declared and FieldByName finds them,
    // so the refusal comes from the write itself, for the calculated field as well as for the data
    // field.
    const Case closed[] = {
        {"First", [&] { dbf.First(); }, SDataSetClosed},
        {"Edit", [&] { dbf.Edit(); }, SDataSetClosed},
        {"Delete", [&] { dbf.Delete(); }, SDataSetClosed},
        {"CheckBrowseMode", [&] { dbf.CheckBrowseMode(); }, SDataSetClosed},
        {"writing a declared data field", [&] { dbf.FieldByName("NOM").SetAsString("X"); }, SDataSetClosed},
        {"writing a declared calculated field", [&] { dbf.FieldByName("LDL").SetAsFloat(1.0); }, SDataSetClosed},
    };
    for (const Case& c : closed) EXPECT_EQ(ErrorOf(c.action), c.message) << c.what;

    dbf.Open();
    EXPECT_EQ(ErrorOf([&] { dbf.Post(); }), "L'ensemble de données n'est pas en mode Edition ou Insertion");
    EXPECT_EQ(ErrorOf([&] { dbf.FieldByName("POIDS"); }), "Champ 'POIDS' non trouvé");
    EXPECT_EQ(ErrorOf([&] { dbf.FieldByName("CT").SetAsFloat(1.0); }),
              "L'ensemble de données n'est pas en mode Edition ou Insertion")
        << "writing a field in browse state";
    dbf.Close();

    // Read-only is set between Close and Open, so it holds for the whole of the next opening. Both
    // refused calls must leave the dataset browsing.
    dbf.SetReadOnly(true);
    dbf.Open();
    for (auto action : {std::function<void()>([&] { dbf.Edit(); }), std::function<void()>([&] { dbf.Insert(); })}) {
        EXPECT_EQ(ErrorOf(action), "Impossible de modifier un ensemble de données en lecture seule");
        EXPECT_EQ(dbf.State(), dsBrowse);
    }
}

TEST_F(DbfStates, NotificationsOfEditing) {
    dbf.Open();
    // Drops the events sent by Open, so that the checks below judge Edit alone.
    link.Clear();
    dbf.Edit();
    EXPECT_TRUE(link.Saw(deUpdateState));
    EXPECT_TRUE(link.Saw(deRecordChange));
    // Edit concerns one record and must not announce a change of the whole dataset. Insert, at the
    // end of this test, is the opposite case.
    EXPECT_FALSE(link.Saw(deDataSetChange));

    link.Clear();
    dbf.FieldByName("PRENOM").SetAsString("Paul");
    // The test must stop here if nothing was recorded, since front() on an empty vector is
    // undefined.
    ASSERT_FALSE(link.fields.empty());
    EXPECT_EQ(link.fields.front(), "PRENOM");
    EXPECT_TRUE(dbf.Modified());

    link.Clear();
    dbf.Post();
    ASSERT_GE(link.events.size(), 3u);
    EXPECT_EQ(link.events.front(), deUpdateRecord) << "controls write their values before the post";
    EXPECT_TRUE(link.Saw(deCheckBrowseMode));
    EXPECT_EQ(link.events.back(), deDataSetChange);
    EXPECT_FALSE(dbf.Modified());

    link.Clear();
    dbf.Next();
    // The whole list is compared: a pending edit has to be settled before the scroll is announced,
    // and a plain move sends nothing else.
    EXPECT_EQ(link.events, (std::vector<TDataEvent>{deCheckBrowseMode, deDataSetScroll}));
    link.Clear();
    dbf.Insert();
    EXPECT_TRUE(link.Saw(deDataSetChange));
    EXPECT_FALSE(link.Saw(deRecordChange));
}

TEST_F(DbfStates, CheckBrowseModePostsOnlyModifiedRecords) {
    // A control writes its pending value when asked (deUpdateRecord).
    struct TPendingEdit : TDataLink {
        std::string pending;
        // The write goes through the field and so marks the record as modified. With pending empty
        // nothing is written, and an insert stays unmodified.
        void UpdateData() override {
            if (!pending.empty()) DataSet()->FieldByName("PRENOM").SetAsString(pending);
        }
    } control;
    control.SetDataSource(&source);
    dbf.Open();

    dbf.Edit();
    control.pending = "Paul";
    // Nothing has been written to the record when Next is called. Next first asks the control for
    // its value, which makes the edit modified, so it is posted and not dropped.
    dbf.Next();  // posts, then moves
    EXPECT_EQ(dbf.State(), dsBrowse);
    dbf.First();
    EXPECT_EQ(dbf.FieldByName("PRENOM").AsString(), "Paul");

    // With "Paul" still pending, Last would have it written into the new record, which would then
    // count as modified and be posted as a third one.
    control.pending.clear();
    dbf.Insert();
    dbf.Last();  // nothing written: the insert is cancelled
    EXPECT_EQ(dbf.RecordCount(), 2);
}

TEST_F(DbfStates, OpenFailuresLeaveTheDatasetClosed) {
    struct Case {
        const char* what;
        std::function<void(TDbf&)> declare;
        std::string message;
    };
    const Case cases[] = {
        {"float on a character column", [](TDbf& d) { d.AddField<TFloatField>("NOM"); },
         "Type inadéquat pour le champ 'NOM', attendu : Float actuel : String"},
        {"missing column", [](TDbf& d) { d.AddField<TStringField>("POIDS", 10); }, "Champ 'POIDS' non trouvé"},
    };
    for (const Case& c : cases) {
        // A new dataset for each case holds just the one declaration under test, so no field from
        // another case can cause the error.
        TDbf d;
        SetupRegister(d, dir);
        c.declare(d);
        EXPECT_EQ(ErrorOf([&] { d.Open(); }), c.message) << c.what;
        EXPECT_FALSE(d.Active()) << c.what;
        // A failed open must give up its table file object too, not merely report itself inactive.
        EXPECT_EQ(d.DbfFile(), nullptr) << c.what;
    }

    TDbf missing;
    missing.SetFilePath(dir.path);
    missing.SetTableName("absent.dbf");
    EXPECT_EQ(ErrorOf([&] { missing.Open(); }),
              platform::Format(STRING_FILE_NOT_FOUND, (dir.path + "absent.dbf").c_str()));
    EXPECT_FALSE(missing.Active());
    // Opening a table that does not exist must not create it.
    EXPECT_FALSE(std::filesystem::exists(dir.File("absent.dbf")));
}

TEST_F(DbfStates, EmptyTableOpensWithBothFlags) {
    // A folder of its own, because the table has the same name as the one SetUp wrote.
    TTempDir empty;
    MakeRegister(empty.File("lipidia.dbf"), {});
    TDbf d;
    SetupRegister(d, empty);
    DeclareRegisterFields(d);
    d.Open();
    EXPECT_EQ(d.State(), dsBrowse);
    EXPECT_TRUE(d.Bof());
    EXPECT_TRUE(d.Eof());
    EXPECT_TRUE(d.IsEmpty());
    EXPECT_TRUE(d.FieldByName("NOM").IsNull());
    // A null number reads as 0, so callers need IsNull to tell it from a stored zero.
    EXPECT_EQ(d.FieldByName("CT").AsFloat(), 0.0);
    EXPECT_EQ(ErrorOf([&] { d.Delete(); }),
              "Impossible d'effectuer cette opération sur un ensemble de données vide");
    d.Edit();
    EXPECT_EQ(d.State(), dsInsert) << "Edit on an empty dataset inserts";
}

TEST_F(DbfStates, ClosingWhileInsertingAddsNothing) {
    dbf.Open();
    // Taken after Open, so that whatever opening may do to the file is not counted against the
    // insert.
    auto before = std::filesystem::file_size(dir.File("lipidia.dbf"));
    dbf.Insert();
    dbf.FieldByName("NOM").SetAsString("NOUVEAU");
    // Close discards the new record although NOM was written, whereas a move to another record
    // posts a modified one.
    dbf.Close();
    EXPECT_EQ(std::filesystem::file_size(dir.File("lipidia.dbf")), before);
    dbf.Open();
    EXPECT_EQ(dbf.RecordCount(), 2);
    EXPECT_EQ(Names(dbf), (std::vector<std::string>{"DUPONT", "MARTIN"}));
}

TEST_F(DbfStates, DefaultFieldsAreMadeAtOpenAndDestroyedAtClose) {
    TDbf d;
    SetupRegister(d, dir, false);
    d.Open();
    EXPECT_TRUE(d.DefaultFields());
    // The assertion protects the indexed reads below, which go up to Fields(14). Field indexes
    // start at 0 but FieldNo starts at 1, so Fields(4) is column 5.
    ASSERT_EQ(d.FieldCount(), 15);
    EXPECT_EQ(d.Fields(0).FieldName(), "NOM");
    EXPECT_EQ(d.Fields(0).Size(), 100);
    EXPECT_EQ(d.Fields(4).DataType(), ftFloat);
    EXPECT_EQ(d.Fields(4).FieldNo(), 5);
    EXPECT_EQ(d.Fields(14).DataType(), ftMemo);
    EXPECT_EQ(d.FieldByName("NOM").AsString(), "DUPONT");
    // Close destroys the fields made by Open, so a TField reference taken before it must not be
    // used afterwards.
    d.Close();
    EXPECT_EQ(d.FieldCount(), 0);
}

TEST_F(DbfStates, StoreDefsFollowsChangedDefinitions) {
    TDbf d;
    SetupRegister(d, dir, false);
    d.Open();
    EXPECT_GT(d.FieldDefs().Count(), 0);
    EXPECT_FALSE(d.StoreDefs()) << "the open's own rebuild";
    d.Close();
    struct Case {
        const char* what;
        std::function<void()> change;
    };
    const Case cases[] = {
        {"Add", [&] { d.FieldDefs().Add("POIDS", ftFloat); }},
        {"Clear", [&] { d.FieldDefs().Clear(); }},
    };
    for (const Case& c : cases) {
        // Reset for each case; otherwise the flag raised by Add would still be set when Clear is
        // checked.
        d.SetStoreDefs(false);
        c.change();
        EXPECT_TRUE(d.StoreDefs()) << c.what;
    }
}

TEST(DbfPaths, FolderAndTableName) {
    TDbf d;
    d.SetFilePath("/data/lipidia");
    EXPECT_EQ(d.FilePath(), "/data/lipidia/");
    EXPECT_EQ(d.FilePathFull(), "/data/lipidia/");
    // A table name with a folder is split: the folder replaces the FilePath set before, and
    // TableName keeps the bare file name.
    d.SetTableName("/srv/tables/lipidia.dbf");
    EXPECT_EQ(d.TableName(), "lipidia.dbf");
    EXPECT_EQ(d.FilePath(), "/srv/tables/");
    EXPECT_EQ(d.PhysicalTableName(), "/srv/tables/lipidia.dbf");

    // A relative folder is taken from the program's folder.
    d.SetFilePath("sub/../data");
    std::string full = d.FilePathFull();
    EXPECT_EQ(full.front(), '/');
    // The size test comes first because size() - 5 would wrap round on a shorter text and compare
    // would throw.
    EXPECT_TRUE(full.size() > 5 && full.compare(full.size() - 5, 5, "data/") == 0) << full;
    EXPECT_EQ(full.find(".."), std::string::npos) << full;

    // The program's fixed folder.
    ::setenv("LIPIDIA_DIR", "/tmp/lipidia-home", 1);
    d.SetFilePath("C:\\Lipidia\\");
    // FilePath keeps the folder as it was given. FilePathFull alone replaces it with the folder
    // from LIPIDIA_DIR and adds the closing slash.
    EXPECT_EQ(d.FilePath(), "C:\\Lipidia\\");
    EXPECT_EQ(d.FilePathFull(), "/tmp/lipidia-home/");
    ::unsetenv("LIPIDIA_DIR");

    d.SetTableLevel(5);
    EXPECT_EQ(d.TableLevel(), 4) << "other levels are ignored";
    d.SetTableLevel(25);
    EXPECT_EQ(d.TableLevel(), 25);
}

}  // namespace

namespace {

// Float fields as the UI reads and writes them: the locale's separator.
TEST_F(DbfStates, FloatFieldText) {
    // The destructor puts the point back however the test ends, so the comma does not reach later
    // tests in the same process.
    struct Restore {
        ~Restore() { SetDecimalSeparator('.'); }
    } restore;
    SetDecimalSeparator(',');
    dbf.Open();
    TField& ct = dbf.FieldByName("CT");
    EXPECT_EQ(ct.AsString(), "2,49");
    dbf.Edit();
    struct Case {
        const char* text;
        bool isNull;
        double value;
        const char* error;
    };
    // The empty text makes the field null, and the two refused texts after it must leave it null.
    // "2.5" is refused because the comma is the separator in force.
    const Case cases[] = {
        {"2,5", false, 2.5, ""},
        {" 14,9 ", false, 14.9, ""},
        {"-0,25", false, -0.25, ""},
        {"", true, 0, ""},
        {"2.5", true, 0, "'2.5' n'est pas une valeur à virgule flottante correcte pour le champ 'CT'"},
        {"abc", true, 0, "'abc' n'est pas une valeur à virgule flottante correcte pour le champ 'CT'"},
    };
    for (const Case& c : cases) {
        // ErrorOf gives an empty text when nothing is thrown, which is what the accepted rows
        // expect.
        EXPECT_EQ(ErrorOf([&] { ct.SetAsString(c.text); }), c.error) << c.text;
        EXPECT_EQ(ct.IsNull(), c.isNull) << c.text;
        EXPECT_EQ(ct.AsFloat(), c.value) << c.text;
    }
    ct.SetAsFloat(1.0 / 3.0);
    EXPECT_EQ(ct.AsString(), "0,33") << "the stored text has the field's two decimals";
    dbf.Cancel();
}

}  // namespace
