// Index definitions, the active index, the filter at open, table creation,
// and record locks between programs.
#include "tests/engine/dataset/dataset_fixture.h"

#include <sys/wait.h>

#include "engine/index/dbf_idxfile.h"
#include "engine/table/dbf_str.h"
#include "platform/file.h"

using namespace dbf;
using namespace dbftest;

namespace {

// The rows differ by order, so each test can tell which one is in force. Physical order is MARTIN,
// DUPONT, BERNARD, DUBOIS. By NOM it is BERNARD, DUBOIS, DUPONT, MARTIN, and by PRENOM (Anne, Eve,
// Jean, Marc) it is records 1, 3, 2, 4. Two names start with DU, for the prefix searches and
// filters.
const std::vector<TRow> kRows = {{"MARTIN", "Anne"}, {"DUPONT", "Jean"}, {"BERNARD", "Eve"}, {"DUBOIS", "Marc"}};

TEST(DbfIndexDefs, LookUpsByNameAndField) {
    TDbfIndexDefs defs;
    defs.Add("NOMINDEX", "NOM", {ixExpression});
    // The blanks and lower case belong to the test: the lookup for "PRENOM" below must still find
    // this definition, so both the stored field and the one asked for are compared without regard
    // to case or outer blanks.
    defs.Add("PRENOMIDX", " prenom ", {});
    EXPECT_EQ(defs.GetIndexByName("NOMINDEX"), &defs[0]);
    EXPECT_EQ(defs.GetIndexByName("nomindex"), nullptr) << "by name is exact";
    EXPECT_EQ(defs.GetIndexByField(" nom "), &defs[0]);
    EXPECT_EQ(defs.GetIndexByField("PRENOM"), &defs[1]);
    EXPECT_EQ(defs.GetIndexByField(""), nullptr);
    // A list of fields does not match, even though NOM and PRENOM each have a definition of their
    // own.
    EXPECT_EQ(defs.GetIndexByField("NOM;PRENOM"), nullptr);
}

TEST(DbfIndex, MissingTagIsCreatedAndFilledAtOpen) {
    struct Case {
        const char* what;
        bool otherTag;  // the production index exists, with another tag only
        int defs;       // index definitions while open
    };
    for (const Case c : {Case{"no production index", false, 1}, Case{"production index without the tag", true, 2}}) {
        TTempDir dir;
        MakeRegister(dir.File("lipidia.dbf"), kRows);
        // The scope ends before the dataset under test opens, so that one meets a finished index
        // file holding EXAMENIDX and has to add NOMINDEX to it.
        if (c.otherTag) {
            TDbf first;
            SetupRegister(first, dir, false);
            first.IndexDefs().Add("EXAMENIDX", "EXAMEN", {ixExpression});
            first.Open();
        }
        // Checks the starting point: MakeRegister leaves no index file, so one exists here just
        // when the block above made it.
        ASSERT_EQ(std::filesystem::exists(dir.File("lipidia.mdx")), c.otherTag) << c.what;
        TDbf d;
        SetupRegister(d, dir);
        d.Open();
        EXPECT_TRUE(std::filesystem::exists(dir.File("lipidia.mdx"))) << c.what;
        EXPECT_EQ(ReadFileBytes(dir.File("lipidia.dbf")).at(28), 1) << c.what << ": the table names its production index";
        EXPECT_EQ(d.FieldByName("NOM").AsString(), "MARTIN") << c.what << ": physical order";
        // No name starts with C. In key order BERNARD < C < DUBOIS, and a partial search through
        // the index settles on the first key not below the value, so it answers true and lands on
        // DUBOIS. That also shows that the new tag was filled with the existing rows.
        EXPECT_TRUE(d.Locate("NOM", TVariant("C"), {loPartialKey})) << c.what;
        EXPECT_EQ(d.LocatedThrough(), "NOMINDEX") << c.what;
        EXPECT_EQ(d.FieldByName("NOM").AsString(), "DUBOIS") << c.what;
        // In the second case the count is 2: the declared NOMINDEX plus EXAMENIDX, which the open
        // picked up from the index file.
        EXPECT_EQ(d.IndexDefs().Count(), c.defs) << c.what;
    }
}

// A tag present in the index file but not declared by the program gets a definition at open,
// marked temporary, which Close removes again. Declared definitions survive Close.
TEST(DbfIndex, ExtraTagsAreTemporaryDefinitions) {
    TTempDir dir;
    MakeRegister(dir.File("lipidia.dbf"), kRows);
    {
        TDbf d;
        SetupRegister(d, dir);
        d.IndexDefs().Add("PRENOMIDX", "substr(PRENOM, 1, 20)", {ixExpression});
        d.Open();
    }
    // This dataset declares NOMINDEX alone, so whatever it knows of PRENOMIDX comes from the file
    // written by the block above.
    TDbf d;
    SetupRegister(d, dir);
    d.Open();
    ASSERT_EQ(d.IndexDefs().Count(), 2);
    EXPECT_FALSE(d.IndexDefs()[0].Temporary());
    EXPECT_TRUE(d.IndexDefs()[1].Temporary());
    EXPECT_EQ(d.IndexDefs()[1].IndexFile(), "PRENOMIDX");
    // The expression was added as "substr(...)" and comes back from the file in upper case.
    EXPECT_EQ(d.IndexDefs()[1].SortField(), "SUBSTR(PRENOM, 1, 20)");

    // Selecting by expression is as lenient as the lookup by field: the leading blank and the
    // lower case still match, and IndexFieldNames then reports the stored spelling.
    d.SetIndexFieldNames(" substr(prenom, 1, 20)");
    EXPECT_EQ(d.IndexName(), "PRENOMIDX");
    EXPECT_EQ(d.IndexFieldNames(), "SUBSTR(PRENOM, 1, 20)");
    EXPECT_EQ(Names(d), (std::vector<std::string>{"MARTIN", "BERNARD", "DUPONT", "DUBOIS"}));
    d.Close();
    ASSERT_EQ(d.IndexDefs().Count(), 1);
    EXPECT_EQ(d.IndexDefs()[0].IndexFile(), "NOMINDEX");
}

TEST(DbfIndex, ActiveIndex) {
    TTempDir dir;
    MakeRegister(dir.File("lipidia.dbf"), kRows);
    TDbf d;
    SetupRegister(d, dir);
    DeclareRegisterFields(d);
    d.Open();
    d.SetRecNo(2);  // DUPONT
    d.SetIndexName("NOMINDEX");
    EXPECT_EQ(d.FieldByName("NOM").AsString(), "DUPONT") << "starts from the record that was current";
    // The step tells the orders apart: after DUPONT comes MARTIN by name, but BERNARD (record 3)
    // physically.
    d.Next();
    EXPECT_EQ(d.FieldByName("NOM").AsString(), "MARTIN");
    EXPECT_EQ(Names(d), (std::vector<std::string>{"BERNARD", "DUBOIS", "DUPONT", "MARTIN"}));

    // Locate through the active index, an insert keeps the name order.
    d.Insert();
    d.FieldByName("NOM").SetAsString("CARON");
    d.Post();
    EXPECT_EQ(d.FieldByName("NOM").AsString(), "CARON");
    // CARON was appended as record 5 but sorts between BERNARD and DUBOIS. Prior giving BERNARD
    // shows that the new key is in the index; physically the record before it is DUBOIS.
    d.Prior();
    EXPECT_EQ(d.FieldByName("NOM").AsString(), "BERNARD");
    EXPECT_TRUE(d.Locate("NOM", TVariant("DUP"), {loPartialKey}));
    EXPECT_EQ(d.FieldByName("NOM").AsString(), "DUPONT");

    // A failed selection does not keep the previous index: the error is raised, the name becomes
    // empty and the dataset stays open in physical order on the same record. Callers that catch
    // the error must select their index again.
    EXPECT_EQ(ErrorOf([&] { d.SetIndexName("NOPE"); }), "Index \"NOPE\" does not exist.");
    EXPECT_EQ(d.IndexName(), "");
    EXPECT_TRUE(d.Active());
    EXPECT_EQ(d.FieldByName("NOM").AsString(), "DUPONT") << "physical order from the same record";
    d.Next();
    EXPECT_EQ(d.FieldByName("NOM").AsString(), "BERNARD");
    // An empty name is a valid request for physical order, not an unknown index.
    EXPECT_EQ(ErrorOf([&] { d.SetIndexName(""); }), "");
}

// The same bad filter has two outcomes. Set before Open, it is dropped silently and all four rows
// show; set on an open dataset, it raises.
TEST(DbfIndex, FilterWithASyntaxErrorIsClearedAtOpen) {
    TTempDir dir;
    MakeRegister(dir.File("lipidia.dbf"), kRows);
    TDbf d;
    SetupRegister(d, dir, false);
    d.SetFilter("NOM = = 'X'");
    d.SetFiltered(true);
    EXPECT_EQ(ErrorOf([&] { d.Open(); }), "");
    EXPECT_TRUE(d.Active());
    EXPECT_EQ(d.Filter(), "");
    EXPECT_EQ(Names(d).size(), 4u);
    EXPECT_NE(ErrorOf([&] { d.SetFilter("NOM = = 'X'"); }), "") << "on an open dataset the error reaches the caller";

    // Filtering was switched on before Open and is still on after the bad filter was cleared, so
    // this text takes effect at once. The star matches any ending, and the rows come in physical
    // order.
    d.SetFilter("NOM = 'DU*'");
    EXPECT_EQ(Names(d), (std::vector<std::string>{"DUPONT", "DUBOIS"}));
    // A filter of separators only has no verdict of its own to give.
    for (const char* empty : {",", "(,)"}) {
        EXPECT_EQ(ErrorOf([&] { d.SetFilter(empty); }), std::string("Filter has no value: ") + empty);
    }
    d.SetFilter("NOM = 'DU*'");
    // The filter text and the handler both have to accept a record: the text leaves DUPONT and
    // DUBOIS, and the handler then rejects DUPONT, whose PRENOM is Jean.
    d.OnFilterRecord = [](TDataSet& ds, bool& accept) { accept = ds.FieldByName("PRENOM").AsString() != "Jean"; };
    d.Refresh();
    EXPECT_EQ(Names(d), (std::vector<std::string>{"DUBOIS"}));
}

TEST(DbfCreate, AutoCreateFromTheDeclaredFields) {
    TTempDir dir;
    TDbf d;
    SetupRegister(d, dir);
    DeclareRegisterFields(d);
    d.SetOpenMode(omAutoCreate);
    int asked = 0;
    // The handler refuses the first request and accepts the second, so one dataset goes through
    // both paths. The count also shows that it is asked once per Open.
    d.BeforeAutoCreate = [&](TDbf&, bool& doCreate) {
        ++asked;
        doCreate = asked > 1;
    };
    // A refusal surfaces as EAbort and leaves no table on disk, and the same dataset can be opened
    // again afterwards.
    EXPECT_THROW(d.Open(), EAbort) << "the handler refused";
    EXPECT_FALSE(std::filesystem::exists(dir.File("lipidia.dbf")));
    d.Open();
    EXPECT_EQ(asked, 2);
    EXPECT_TRUE(d.IsEmpty());
    EXPECT_EQ(ReadFileBytes(dir.File("lipidia.dbf")).at(0), '\x8B') << "dBase IV with a memo";
    EXPECT_TRUE(std::filesystem::exists(dir.File("lipidia.dbt")));
    d.Insert();
    d.FieldByName("NOM").SetAsString("PREMIER");
    d.FieldByName("CT").SetAsFloat(2.0);
    d.Post();
    EXPECT_EQ(d.RecordCount(), 1);
    EXPECT_TRUE(d.Locate("NOM", TVariant("PREMIER"), {}));
}

TEST(DbfCreate, HalfMadeTableIsDeleted) {
    TTempDir dir;
    TDbf d;
    SetupRegister(d, dir, false);
    // POIDS is not among the declared fields, so the index definition is what makes the creation
    // fail.
    d.IndexDefs().Add("BAD", "POIDS", {ixExpression});
    DeclareRegisterFields(d);
    d.SetOpenMode(omAutoCreate);
    EXPECT_EQ(ErrorOf([&] { d.Open(); }), "Index based on unknown field \"POIDS\".");
    EXPECT_FALSE(d.Active());
    EXPECT_FALSE(std::filesystem::exists(dir.File("lipidia.dbf")));
    EXPECT_FALSE(std::filesystem::exists(dir.File("lipidia.mdx")));
    // The preceding test shows that a successful creation from these fields leaves a memo file, so
    // the clean-up has to cover it as well as the table and the index.
    EXPECT_FALSE(std::filesystem::exists(dir.File("lipidia.dbt")));
}

// With memory storage Open makes the table from the field definitions without an open mode being
// set, the index works as on disk, and no file appears under the physical table name.
TEST(DbfCreate, MemoryStorage) {
    TDbf d;
    d.SetStorage(stoMemory);
    d.SetTableName("memory.dbf");
    d.FieldDefs().Add("NOM", ftString, 20);
    d.FieldDefs().Add("CT", ftFloat);
    d.IndexDefs().Add("NOMINDEX", "NOM", {ixExpression});
    d.Open();
    for (const char* n : {"ZOE", "ADAM", "MARC"}) {
        d.Insert();
        d.FieldByName("NOM").SetAsString(n);
        d.Post();
    }
    EXPECT_EQ(d.RecordCount(), 3);
    d.SetIndexName("NOMINDEX");
    EXPECT_EQ(Names(d), (std::vector<std::string>{"ADAM", "MARC", "ZOE"}));
    EXPECT_FALSE(std::filesystem::exists(d.PhysicalTableName()));
}

// A second program holding a record makes Edit fail without waiting.
TEST(DbfLocks, RecordHeldByAnotherProgram) {
    TTempDir dir;
    MakeRegister(dir.File("lipidia.dbf"), kRows);
    // Two pipes put the processes in step without sleeps: a byte on toParent says that the child
    // holds the record, and a byte on toChild tells it to let go.
    int toChild[2], toParent[2];
    ASSERT_EQ(::pipe(toChild), 0);
    ASSERT_EQ(::pipe(toParent), 0);
    // The fork comes before this process opens any dataset, so the child inherits no open table
    // and no lock state.
    pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    // The child must not return into the test runner. _exit ends it there and skips the destructor
    // of its copy of dir, which the parent still uses. The code stays 1 unless both pipe transfers
    // succeed, and an exception leaves it at 1 too.
    if (pid == 0) {
        int rc = 1;
        try {
            TDbf other;
            SetupRegister(other, dir, false);
            other.Open();
            other.Edit();
            char c = 'L';
            // The write comes after Edit, so the parent goes on once the lock is held. The read
            // then blocks, keeping the record locked until the parent answers; the value of the
            // byte is not looked at.
            if (::write(toParent[1], &c, 1) == 1 && ::read(toChild[0], &c, 1) == 1) rc = 0;
            other.Cancel();
        } catch (...) {
        }
        ::_exit(rc);
    }
    char c = 0;
    ASSERT_EQ(::read(toParent[0], &c, 1), 1);

    TDbf d;
    SetupRegister(d, dir, false);
    d.Open();
    // The refusal leaves the dataset browsing, so nothing has to be cancelled before the next
    // attempt.
    EXPECT_EQ(ErrorOf([&] { d.Edit(); }), "Record locked.");
    EXPECT_EQ(d.State(), dsBrowse);
    EXPECT_EQ(ErrorOf([&] { d.Delete(); }), "Record locked.");
    EXPECT_EQ(d.State(), dsBrowse);
    std::string seen;
    // The handler receives the error before the caller does. Answering daAbort replaces it with
    // EAbort, so the message reaches the handler and not the caller.
    d.OnEditError = [&](TDataSet&, platform::EDatabaseError& e, TDataAction& action) {
        seen = e.what();
        action = daAbort;
    };
    EXPECT_THROW(d.Edit(), EAbort) << "the handler turns the error into a silent abort";
    EXPECT_EQ(seen, "Record locked.");
    EXPECT_EQ(d.State(), dsBrowse);
    d.OnEditError = nullptr;
    // The lock covers one record: the child holds the first, and the second can be edited
    // meanwhile.
    d.Next();
    EXPECT_EQ(ErrorOf([&] { d.Edit(); }), "") << "other records are free";
    d.Cancel();

    c = 'Q';
    ASSERT_EQ(::write(toChild[1], &c, 1), 1);
    int status = 0;
    ::waitpid(pid, &status, 0);
    // Waiting for the child to exit, and not just for the byte to be sent, guarantees that its
    // Cancel has run before the Edit below tries the record again.
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    d.First();
    EXPECT_EQ(ErrorOf([&] { d.Edit(); }), "") << "released when the other program cancelled";
    for (int fd : {toChild[0], toChild[1], toParent[0], toParent[1]}) ::close(fd);
}

}  // namespace

namespace {

TEST(DbfMaster, DetailFollowsTheMastersRecord) {
    // Both tables have the same file name, so each needs a directory of its own.
    TTempDir masterDir, detailDir;
    MakeRegister(masterDir.File("lipidia.dbf"), {{"DUPONT"}, {"MARTIN"}, {"NOBODY"}});
    MakeRegister(detailDir.File("lipidia.dbf"),
                 {{"MARTIN", "Anne"}, {"DUPONT", "Jean"}, {"BERNARD", "Eve"}, {"DUPONT", "Marc"}});
    TDbf master;
    SetupRegister(master, masterDir, false);
    TDataSource masterSource(&master);
    TDbf detail;
    SetupRegister(detail, detailDir);
    TDataSource detailSource(&detail);

    // The source given here is fed by the detail itself, a link to itself that is refused at once.
    EXPECT_EQ(ErrorOf([&] { detail.SetMasterSource(&detailSource); }),
              "Liaisons de données circulaires non autorisées");
    detail.SetMasterSource(&masterSource);
    detail.SetMasterFields("NOM");
    master.Open();
    detail.Open();
    // The master's value is applied as a range on the active index, here the one on NOM that
    // matches the master field.
    detail.SetIndexName("NOMINDEX");
    auto prenoms = [&] {
        std::vector<std::string> out;
        detail.First();
        while (!detail.Eof()) {
            out.push_back(detail.FieldByName("PRENOM").AsString());
            detail.Next();
        }
        return out;
    };
    // The two DUPONT records have equal keys and come in record order, 2 then 4.
    EXPECT_EQ(prenoms(), (std::vector<std::string>{"Jean", "Marc"}));
    master.Next();
    // Read before any call that moves the detail: the master's step alone has put it on MARTIN's
    // record.
    EXPECT_EQ(detail.FieldByName("PRENOM").AsString(), "Anne") << "moved with the master";
    EXPECT_EQ(prenoms(), (std::vector<std::string>{"Anne"}));
    master.Next();
    EXPECT_TRUE(detail.IsEmpty()) << "no detail record for NOBODY";

    // Without a source the range goes but the index stays active, hence all four names in sorted
    // order.
    detail.SetMasterSource(nullptr);
    EXPECT_EQ(Names(detail), (std::vector<std::string>{"BERNARD", "DUPONT", "DUPONT", "MARTIN"}));
}

// A master register holding DUPONT alone, and a detail register of these
// rows linked to it on NOM, open in NOMINDEX order.
struct TLinkedRegisters {
    explicit TLinkedRegisters(const std::vector<TRow>& rows) {
        MakeRegister(masterDir.File("lipidia.dbf"), {{"DUPONT"}});
        MakeRegister(detailDir.File("lipidia.dbf"), rows);
        SetupRegister(master, masterDir, false);
        SetupRegister(detail, detailDir);
        detail.SetMasterSource(&masterSource);
        detail.SetMasterFields("NOM");
        master.Open();
        detail.Open();
        detail.SetIndexName("NOMINDEX");
    }
    // Declaration order matters: masterSource takes the address of master, and destruction runs
    // backwards, so the detail goes before the source it is linked to, and the source before its
    // master.
    TTempDir masterDir, detailDir;
    TDbf master;
    TDataSource masterSource{&master};
    TDbf detail;
};

// However the link ends, the master's range goes with it: no fields, or no
// source after the order was changed.
TEST(DbfMaster, RangeEndsWithTheLink) {
    struct Case {
        const char* what;
        std::function<void(TDbf&)> unlink;
    };
    const Case cases[] = {
        {"no fields", [](TDbf& d) { d.SetMasterFields(""); }},
        {"physical order, then no source",
         [](TDbf& d) {
             // The source is removed while no index is active. Selecting NOMINDEX again must not
             // bring back the range that it had under the link.
             d.SetIndexName("");
             d.SetMasterSource(nullptr);
             d.SetIndexName("NOMINDEX");
         }},
    };
    for (const Case& c : cases) {
        TLinkedRegisters r({{"MARTIN", "Anne"}, {"DUPONT", "Jean"}, {"BERNARD", "Eve"}});
        TDbf& detail = r.detail;
        ASSERT_EQ(Names(detail), (std::vector<std::string>{"DUPONT"})) << c.what;
        c.unlink(detail);
        EXPECT_EQ(Names(detail), (std::vector<std::string>{"BERNARD", "DUPONT", "MARTIN"})) << c.what;
        // MARTIN sorts after the old DUPONT range and BERNARD before it, so the two searches would
        // expose a limit left at either end.
        EXPECT_TRUE(detail.Locate("NOM", TVariant("MARTIN"), {})) << c.what;
        EXPECT_EQ(detail.Lookup("NOM", TVariant("BERNARD"), "PRENOM").AsString(), "Eve") << c.what;
    }
}

// An edit posted with a key that takes the record out of the master's
// range: the record's new place decides which visible record is current
// (the first after it, else the last before it) and the steps go on from
// there; a key kept in the range keeps the record current. Posted by Post,
// or by the step itself.
TEST(DbfMaster, PostedKeyOutOfTheRangeMovesToTheNextVisibleRecord) {
    const struct {
        const char* edited;   // PRENOM of the record edited (range: Jean, Marc, Paul)
        const char* nom;
        bool postByNext;
        // Left empty, and not checked, in the rows where Next does the posting.
        const char* current;  // PRENOM after the post
        const char* next;     // PRENOM after a step forward
        // True when the step finds no further visible record. Jean renamed to ZOE sorts after the
        // range, so the post lands on Paul, the last one; Next then has nowhere to go, stays on
        // Paul and sets Eof.
        bool eof;
    } cases[] = {
        {"Paul", "ALBERT", false, "Jean", "Marc", false},  // before the range: its first record
        {"Jean", "ZOE", false, "Paul", "Paul", true},      // after the range: its last record
        {"Marc", "ALBERT", false, "Jean", "Paul", false},
        {"Marc", "DUPONT", false, "Marc", "Paul", false},  // kept in the range
        {"Paul", "ALBERT", true, "", "Marc", false},
        {"Jean", "ZOE", true, "", "Paul", true},
        {"Marc", "ALBERT", true, "", "Paul", false},
    };
    for (const auto& c : cases) {
        const std::string what =
            std::string(c.edited) + " to " + c.nom + (c.postByNext ? ", posted by Next" : "");
        // Names on both sides of the range, over several index pages.
        std::vector<TRow> rows;
        for (int i = 0; i < 12; ++i) rows.push_back({"BERNARD", "Eve"});
        for (const char* prenom : {"Jean", "Marc", "Paul"}) rows.push_back({"DUPONT", prenom});
        for (int i = 0; i < 12; ++i) rows.push_back({"MARTIN", "Anne"});
        TLinkedRegisters r(rows);
        TDbf& detail = r.detail;
        // Eve and Anne fill the rows outside the range, so each PRENOM searched for here belongs
        // to one record.
        ASSERT_TRUE(detail.Locate("PRENOM", TVariant(c.edited), {})) << what;
        detail.Edit();
        detail.FieldByName("NOM").SetAsString(c.nom);
        if (!c.postByNext) {
            detail.Post();
            EXPECT_EQ(detail.FieldByName("PRENOM").AsString(), c.current) << what;
        }
        // With an edit pending, Next posts first and then steps from the place the post chose.
        // Paul renamed to ALBERT sorts before the range, so Jean becomes current and the step ends
        // on Marc.
        detail.Next();
        EXPECT_EQ(detail.State(), dsBrowse) << what;
        EXPECT_EQ(detail.FieldByName("PRENOM").AsString(), c.next) << what;
        EXPECT_EQ(detail.Eof(), c.eof) << what;
    }
}

}  // namespace

namespace {

TEST(DbfIndex, FailedPostKeepsTheInsert) {
    TTempDir dir;
    MakeRegister(dir.File("lipidia.dbf"), kRows);
    TDbf d;
    SetupRegister(d, dir, false);
    // ixPrimary makes the key unique, so a second DUPONT is refused.
    d.IndexDefs().Add("NOMUNIQ", "NOM", {ixPrimary});
    d.Open();
    const std::string memo = ReadFileBytes(dir.File("lipidia.dbt"));
    d.Insert();
    d.FieldByName("NOM").SetAsString("DUPONT");
    const std::string note(700, 'n');  // two blocks
    d.FieldByName("MEMOLDL").SetAsString(note);
    std::string error = ErrorOf([&] { d.Post(); });
    // rfind from position 0 is a prefix test; what follows the index name in the message is not
    // checked.
    EXPECT_EQ(error.rfind("Key violation. (Key already present in file).\r\nIndex: NOMUNIQ\r\n", 0), 0u) << error;
    EXPECT_EQ(d.State(), dsInsert) << "the failed post leaves the insert pending";
    EXPECT_EQ(d.FieldByName("NOM").AsString(), "DUPONT");
    EXPECT_TRUE(ReadFileBytes(dir.File("lipidia.dbt")) == memo) << "the refused append's memo value was kept";
    // The same pending insert is corrected and posted again. The memo is not set a second time, so
    // its value has to survive the failed post.
    d.FieldByName("NOM").SetAsString("DURAND");
    d.Post();
    EXPECT_EQ(d.RecordCount(), 5);
    EXPECT_EQ(d.FieldByName("NOM").AsString(), "DURAND");
    EXPECT_EQ(d.FieldByName("MEMOLDL").AsString(), note);
    // Reopening makes the last checks read the record and its memo from the files instead of the
    // pending values.
    d.Close();
    d.Open();
    ASSERT_TRUE(d.Locate("NOM", TVariant(std::string("DURAND")), {}));
    EXPECT_EQ(d.FieldByName("MEMOLDL").AsString(), note);
}

}  // namespace

namespace {

// A read-only open writes nothing: an index definition whose file or tag is
// missing is skipped like a missing file (searches scan, selecting it says
// it does not exist).
TEST(DbfIndex, ReadOnlyOpenCreatesNoIndex) {
    for (bool otherTag : {false, true}) {
        const char* what = otherTag ? "an index file without the tag" : "no index file";
        TTempDir dir;
        MakeRegister(dir.File("lipidia.dbf"), {{"MARTIN", "Anne"}, {"DUPONT", "Jean"}});
        if (otherTag) {
            TDbf w;
            SetupRegister(w, dir, false);
            w.IndexDefs().Add("EXAMENS", "EXAMEN", {});
            w.Open();
            w.Close();
        }
        const std::string table = ReadFileBytes(dir.File("lipidia.dbf"));
        const bool hadIndex = platform::FileExists(dir.File("lipidia.mdx"));
        const std::string index = hadIndex ? ReadFileBytes(dir.File("lipidia.mdx")) : "";
        {
            TDbf d;
            SetupRegister(d, dir);
            d.SetReadOnly(true);
            d.Open();
            EXPECT_TRUE(d.Locate("NOM", TVariant("DUPONT"), {})) << what;
            // An empty name means that the search found its record by scanning, without an index.
            EXPECT_EQ(d.LocatedThrough(), "") << what;
            EXPECT_EQ(ErrorOf([&] { d.SetIndexName("NOMINDEX"); }), "Index \"NOMINDEX\" does not exist.") << what;
        }
        EXPECT_TRUE(ReadFileBytes(dir.File("lipidia.dbf")) == table) << what << ": the table was written";
        EXPECT_EQ(platform::FileExists(dir.File("lipidia.mdx")), hadIndex) << what;
        if (hadIndex) {
            EXPECT_TRUE(ReadFileBytes(dir.File("lipidia.mdx")) == index) << what << ": the index file was written";
        }
    }
}

}  // namespace

namespace {

// An index that cannot be kept in step refuses every change with the
// engine's message naming it and why: a production index declined (a
// language byte the engine does not know), or one the application chose to
// open read-only for its collation. Nothing is written.
TEST(DbfIndex, IndexThatCannotFollowRefusesChanges) {
    const struct {
        const char* what;
        bool readOnlyAnswer;
        const char* message;  // %s: the index file
    } cases[] = {
        {"declined", false, "Index file \"%s\" not opened: its language driver (0xFF) differs from the table's "
                            "(0x%02X). The table can not be modified."},
        {"read-only answer", true, "Index file \"%s\" is read-only: its language driver (0xFF) differs from the "
                                   "table's (0x%02X). The table can not be modified."},
    };
    for (const auto& c : cases) {
        TTempDir dir;
        MakeRegister(dir.File("lipidia.dbf"), {{"MARTIN", "Anne"}});
        uint8_t languageId = 0;
        {
            TDbf w;
            SetupRegister(w, dir);
            w.Open();
            // The table's own language byte is kept for the expected message, which prints it
            // after the index file's 0xFF. This open also creates the index file that is altered
            // next.
            languageId = w.DbfFile()->LanguageId();
        }
        {
            // Opening for both reading and writing changes one byte in place; an output stream
            // alone would truncate the file. The scope closes the stream, so the byte is on disk
            // before the copies below are taken.
            std::fstream mdx(dir.File("lipidia.mdx"), std::ios::in | std::ios::out | std::ios::binary);
            mdx.seekp(31);
            mdx.put(char(0xFF));
        }
        const std::string table = ReadFileBytes(dir.File("lipidia.dbf"));
        const std::string index = ReadFileBytes(dir.File("lipidia.mdx"));
        const std::string message = platform::Format(c.message, dir.File("lipidia.mdx").c_str(), languageId);
        TDbf d;
        // No index is declared here, yet the refusals below name the index file: the table's
        // production index counts even when the program does not ask for it.
        SetupRegister(d, dir, false);
        DeclareRegisterFields(d);
        if (c.readOnlyAnswer)
            d.OnLocaleError = [](dbf::TLocaleError&, dbf::TLocaleSolution& s) { s = dbf::SolutionReadOnly; };
        d.Open();
        // Open itself succeeds and the data can be read; the refusal comes with the first attempt
        // to change something.
        EXPECT_FALSE(d.CanModify()) << c.what;
        EXPECT_EQ(ErrorOf([&] { d.Insert(); }), message) << c.what;
        EXPECT_EQ(ErrorOf([&] { d.Edit(); }), message) << c.what;
        EXPECT_EQ(ErrorOf([&] { d.Delete(); }), message) << c.what;
        EXPECT_EQ(d.State(), dsBrowse) << c.what;
        d.Close();
        EXPECT_TRUE(ReadFileBytes(dir.File("lipidia.dbf")) == table) << c.what << ": the table was written";
        EXPECT_TRUE(ReadFileBytes(dir.File("lipidia.mdx")) == index) << c.what << ": the index was written";
    }
}

// A record shown live that another program deleted since: Edit (and so a
// keystroke's edit) and Delete are refused with their own message, write
// nothing and keep no lock; a record shown as deleted is edited as before.
TEST(DbfLocks, RecordDeletedByAnotherProgram) {
    TTempDir dir;
    MakeRegister(dir.File("lipidia.dbf"), kRows);
    TDbf shown;
    SetupRegister(shown, dir);
    // From here on this dataset holds the first record as live, and the deletion below happens
    // behind its back.
    shown.Open();
    ASSERT_EQ(shown.FieldByName("NOM").AsString(), "MARTIN");
    {
        TDbf other;
        SetupRegister(other, dir);
        other.Open();
        other.Delete();
    }
    // Taken after the other program's deletion, so the comparisons in the loop show writes by the
    // refused calls alone.
    const std::string before = ReadFileBytes(dir.File("lipidia.dbf"));
    for (const char* what : {"Edit", "Delete"}) {
        try {
            what[0] == 'E' ? shown.Edit() : shown.Delete();
            ADD_FAILURE() << what << " was not refused";
        } catch (const EDbfError& e) {
            EXPECT_EQ(e.Kind(), EDbfError::ekRecordDeleted) << what;
            EXPECT_STREQ(e.what(), STRING_RECORD_DELETED) << what;
        }
        EXPECT_EQ(shown.State(), dsBrowse) << what;
        EXPECT_EQ(ReadFileBytes(dir.File("lipidia.dbf")), before) << what;
    }
    {
        TDbf third;
        SetupRegister(third, dir);
        // This dataset opens after the deletion and shows the record as deleted from the start, so
        // what it displays agrees with the file and Edit is allowed.
        third.SetShowDeleted(true);
        third.Open();
        ASSERT_EQ(third.RecNo(), 1);
        EXPECT_EQ(ErrorOf([&] { third.Edit(); }), "") << "no lock kept by the refusals";
        third.FieldByName("PRENOM").SetAsString("Annie");
        third.Post();
        EXPECT_EQ(third.FieldByName("PRENOM").AsString(), "Annie") << "a record shown deleted is edited";
    }
    // Until this call the dataset still stands on the deleted record. Refresh reads again, and as
    // deleted records are hidden here, the next one becomes current and can be edited.
    shown.Refresh();
    EXPECT_EQ(shown.FieldByName("NOM").AsString(), "DUPONT") << "the record that follows";
    EXPECT_EQ(ErrorOf([&] { shown.Edit(); }), "");
    shown.Cancel();
}

}  // namespace
