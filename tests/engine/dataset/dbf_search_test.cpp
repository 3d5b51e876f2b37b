// Locate (index way and scan way), Lookup and FindRecord.
#include "tests/engine/dataset/dataset_fixture.h"

#include "engine/index/dbf_idxfile.h"

using namespace dbf;
using namespace dbftest;

namespace {

// Fills a small register in a temporary folder, opens it through one TDbf and checks both what a
// search returns and where it leaves the cursor. Open writes the table before the dataset is
// opened on it, so handlers and rows are prepared before that call, and a test picks the index way
// or the scan way with withIndex. Searches within a test share the cursor, so a miss is checked
// against the record the previous hit left. dir is declared before dbf, so the dataset is
// destroyed while its folder still exists.
class DbfSearch : public ::testing::Test {
protected:
    void Open(const std::vector<TRow>& rows, bool withIndex = true) {
        MakeRegister(dir.File("lipidia.dbf"), rows);
        SetupRegister(dbf, dir, withIndex);
        DeclareRegisterFields(dbf);
        dbf.Open();
    }
    std::string Name() { return dbf.FieldByName("NOM").AsString(); }
    TTempDir dir;
    TDbf dbf;
};

// Physical order differs from name order: DUPONT, DUBOIS, DU SOLEIL are records 2, 3, 4, while by
// name they come in the reverse order. A result therefore shows which order was used. Adding or
// moving a row changes the expected values in several tests.
const std::vector<TRow> kNames = {
    {"MARTIN", "Anne"}, {"DUPONT", "Jean"}, {"DUBOIS", "Marc"}, {"DU SOLEIL", "Luc"}, {"BERNARD", "Eve"}};

TEST_F(DbfSearch, NameSearchThroughTheIndex) {
    Open(kNames);
    ASSERT_EQ(Name(), "MARTIN");
    const TLocateOptions opts{loCaseInsensitive, loPartialKey};
    struct Case {
        const char* typed;
        bool found;
        const char* current;
    };
    // The rows run in this order on one cursor. ZZZ expects BERNARD because the empty search just
    // before it stopped there. "C" matches no name, so it lands on the first name after it, DU
    // SOLEIL.
    const Case cases[] = {
        {"DU", true, "DU SOLEIL"},   // a blank sorts before letters
        {"DUB", true, "DUBOIS"},
        {"DUC", true, "DUPONT"},     // the next name in order
        {"DUPONT", true, "DUPONT"},
        {"", true, "BERNARD"},       // all blanks: the first name in order
        {"ZZZ", false, "BERNARD"},   // after every name: nothing moves
        {"C", true, "DU SOLEIL"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(dbf.Locate("NOM", TVariant(c.typed), opts), c.found) << c.typed;
        EXPECT_EQ(Name(), c.current) << c.typed;
    }
    EXPECT_EQ(dbf.IndexName(), "") << "the dataset stays in physical order";
    // DUPONT is record 2, so Next gives record 3, DUBOIS. In name order the next one would be
    // MARTIN.
    dbf.Locate("NOM", TVariant("DUPONT"), opts);
    dbf.Next();
    EXPECT_EQ(Name(), "DUBOIS") << "navigation continues in physical order";
}

TEST_F(DbfSearch, IndexWaySkipsDeletedRecords) {
    std::vector<TRow> rows = kNames;
    rows[3].deleted = true;  // DU SOLEIL
    Open(rows);
    // By name DU SOLEIL would be the first hit for "DU". As it is deleted, the search has to go on
    // to DUBOIS.
    EXPECT_TRUE(dbf.Locate("NOM", TVariant("DU"), {loPartialKey}));
    EXPECT_EQ(Name(), "DUBOIS");
    EXPECT_FALSE(dbf.Locate("NOM", TVariant("DU SOLEIL"), {})) << "exact: the deleted one is the only match";
    EXPECT_EQ(Name(), "DUBOIS");
}

TEST_F(DbfSearch, LocateEndsAPendingEdit) {
    Open(kNames);
    dbf.Edit();
    dbf.FieldByName("PRENOM").SetAsString("Anne-Marie");
    EXPECT_TRUE(dbf.Locate("NOM", TVariant("DUPONT"), {loPartialKey}));
    EXPECT_EQ(dbf.State(), dsBrowse);
    // The move back to record 1 makes the check read the MARTIN row again, not the buffer that was
    // being edited.
    dbf.First();
    EXPECT_EQ(dbf.FieldByName("PRENOM").AsString(), "Anne-Marie") << "the edit was posted";
}

TEST_F(DbfSearch, ScanWay) {
    // Without the index, Locate has to read the records. "Dupont" in record 2 and "DUPONT" in
    // record 3 tell a search that respects case from one that ignores it.
    Open({{"MARTIN", "Anne"}, {"Dupont", "Jean"}, {"DUPONT", "Marc"}, {"DUPUIS", "Luc", 1.5}}, false);
    struct Case {
        const char* what;
        const char* fields;
        TVariant values;
        TLocateOptions options;
        bool found;
        // On a miss this repeats the number of the row before, since a failed search must not
        // move.
        int recNo;  // current record afterwards
    };
    // "prefix" stops at record 3 and the next row, ignoring case, at record 2: a search starts
    // from the first record, not from the cursor. In the PRENOM;NOM row "Ma" is a prefix of Marc,
    // but partial matching covers the last field alone, so the search fails.
    const Case cases[] = {
        {"exact", "NOM", TVariant("DUPONT"), {}, true, 3},
        {"number", "CT", TVariant(1.5), {}, true, 4},
        {"number as text", "CT", TVariant("1.5"), {}, true, 4},
        {"number as text with blanks", "CT", TVariant(" 1.50 "), {}, true, 4},
        {"text that is no number", "CT", TVariant("1,5"), {}, false, 4},
        {"number as text, no such record", "CT", TVariant("2.5"), {}, false, 4},
        {"case-insensitive", "NOM", TVariant("dupont"), {loCaseInsensitive}, true, 2},
        {"exact refuses a prefix", "NOM", TVariant("DUP"), {}, false, 2},
        {"prefix", "NOM", TVariant("DUP"), {loPartialKey}, true, 3},
        {"prefix ignoring case", "NOM", TVariant("dup"), {loPartialKey, loCaseInsensitive}, true, 2},
        {"empty prefix", "NOM", TVariant(""), {loPartialKey}, true, 1},
        {"two fields", "NOM;PRENOM", TVariant::Array({TVariant("DUPONT"), TVariant("Marc")}), {}, true, 3},
        {"partial on the last field only", "PRENOM;NOM", TVariant::Array({TVariant("Ma"), TVariant("DUP")}),
         {loPartialKey}, false, 3},
        {"partial last field", "NOM;PRENOM", TVariant::Array({TVariant("DUPUIS"), TVariant("L")}),
         {loPartialKey}, true, 4},
        {"values do not match the fields", "NOM;PRENOM", TVariant("DUPONT"), {}, false, 4},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(dbf.Locate(c.fields, c.values, c.options), c.found) << c.what;
        EXPECT_EQ(dbf.RecNo(), c.recNo) << c.what;
    }
}

// A filter that reads a calculated field: the scan way sees the records as
// browsing does, calculated fields computed.
TEST_F(DbfSearch, ScanWayReadsCalculatedFieldsForTheFilter) {
    std::vector<TRow> rows = {{"A"}, {"B"}, {"C"}, {"D"}};
    rows[0].CT = 1;
    rows[1].CT = 3;
    rows[2].CT = 1;
    rows[3].CT = 4;
    // LDL becomes twice CT: 2, 6, 2 and 8 for A to D. The filter below asks for at least 5, which
    // leaves B and D. A null CT leaves LDL null, and the filter refuses that record.
    dbf.OnCalcFields = [](TDataSet& ds) {
        if (!ds.FieldByName("CT").IsNull()) ds.FieldByName("LDL").SetAsFloat(ds.FieldByName("CT").AsFloat() * 2);
    };
    dbf.OnFilterRecord = [](TDataSet& ds, bool& accept) {
        TField& f = ds.FieldByName("LDL");
        accept = !f.IsNull() && f.AsFloat() >= 5;
    };
    Open(rows, false);
    dbf.SetFiltered(true);
    ASSERT_EQ(Names(dbf), (std::vector<std::string>{"B", "D"}));
    struct Case {
        const char* name;
        bool found;
        const char* current;
    };
    // Going from D back to B shows that the search also reaches records before the cursor. C and A
    // exist in the table but are filtered out, so they count as not found.
    const Case cases[] = {{"D", true, "D"}, {"C", false, "D"}, {"B", true, "B"}, {"A", false, "B"}};
    for (const Case& c : cases) {
        EXPECT_EQ(dbf.Locate("NOM", TVariant(c.name), {}), c.found) << c.name;
        EXPECT_EQ(Name(), c.current) << c.name;
        // Lookup must agree with Locate on each name. It runs after the cursor check, so if it
        // moved the cursor, the next row's miss would show it.
        EXPECT_EQ(dbf.Lookup("NOM", TVariant(c.name), "NOM").IsNull(), !c.found) << c.name;
    }
}

TEST_F(DbfSearch, LookupNeverMoves) {
    Open(kNames);
    // Record 2 lies between the two lookup targets, MARTIN in record 1 and DUBOIS in record 3, so
    // a cursor left on either would be noticed.
    dbf.SetRecNo(2);
    TVariant v = dbf.Lookup("NOM", TVariant("DUBOIS"), "PRENOM");
    EXPECT_EQ(v.AsString(), "Marc");
    EXPECT_EQ(Name(), "DUPONT");
    // Several result fields come back as an array in the order asked for, here PRENOM before NOM.
    // The assertion on IsArray stops the test before Items is read from a single value.
    TVariant both = dbf.Lookup("NOM", TVariant("MARTIN"), "PRENOM;NOM");
    ASSERT_TRUE(both.IsArray());
    EXPECT_EQ(both.Items().at(0).AsString(), "Anne");
    EXPECT_EQ(both.Items().at(1).AsString(), "MARTIN");
    EXPECT_TRUE(dbf.Lookup("NOM", TVariant("DUB"), "PRENOM").IsNull()) << "Lookup is exact";
    EXPECT_TRUE(dbf.Lookup("PRENOM", TVariant("Nobody"), "NOM").IsNull());
    EXPECT_EQ(Name(), "DUPONT");
    dbf.Next();
    EXPECT_EQ(Name(), "DUBOIS") << "the cursor is back where it was";
}

TEST_F(DbfSearch, FindRecordAppliesTheFilter) {
    Open(kNames);
    dbf.SetFilter("NOM = 'DU*'");
    EXPECT_EQ(Names(dbf).size(), 5u) << "Filtered is off";
    // The Find calls use the filter text even while Filtered is off. 'DU*' fits records 2, 3 and
    // 4, visited in physical order.
    EXPECT_TRUE(dbf.FindFirst());
    EXPECT_EQ(Name(), "DUPONT");
    EXPECT_TRUE(dbf.FindNext());
    EXPECT_EQ(Name(), "DUBOIS");
    EXPECT_TRUE(dbf.FindLast());
    EXPECT_EQ(Name(), "DU SOLEIL");
    // Record 5, BERNARD, follows but does not fit the filter, so the call fails and the cursor
    // stays on record 4.
    EXPECT_FALSE(dbf.FindNext());
    EXPECT_EQ(Name(), "DU SOLEIL");
    dbf.SetFiltered(true);
    EXPECT_EQ(Names(dbf), (std::vector<std::string>{"DUPONT", "DUBOIS", "DU SOLEIL"}));
    dbf.SetFilterOptions({foNoPartialCompare});
    EXPECT_TRUE(Names(dbf).empty()) << "without patterns '*' is taken literally";
}

// A filter text that does not compile is refused on an open dataset; the
// filter in force stays, text and records.
TEST_F(DbfSearch, RefusedFilterKeepsTheFilterInForce) {
    Open(kNames);
    dbf.SetFilter("NOM = 'DU*'");
    dbf.SetFiltered(true);
    EXPECT_EQ(ErrorOf([&] { dbf.SetFilter("NOM = ("); }), "Unequal brackets");
    EXPECT_EQ(dbf.Filter(), "NOM = 'DU*'");
    EXPECT_TRUE(dbf.Filtered());
    EXPECT_EQ(Names(dbf), (std::vector<std::string>{"DUPONT", "DUBOIS", "DU SOLEIL"}));
}

}  // namespace
