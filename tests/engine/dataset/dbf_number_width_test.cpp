// A number whose digits before the point do not fit its column is refused
// by the field write: the dataset stays in its state, the edit buffer keeps
// the value it had and nothing of it reaches the table. Decimals that do
// not fit are cut, as other dBase programs cut them.
#include "tests/engine/dataset/dataset_fixture.h"

#include "engine/index/dbf_idxfile.h"

using namespace dbf;
using namespace dbftest;

namespace {

TEST(DbfNumberWidth, ValueThatDoesNotFitItsColumnIsRefusedAndNotPosted) {
    TTempDir dir;
    TRow row;
    row.NOM = "MARTIN";
    row.PRENOM = "Anne";
    row.CT = 5.2;
    MakeRegister(dir.File("lipidia.dbf"), {row});
    TDbf d;
    SetupRegister(d, dir, false);
    DeclareRegisterFields(d);
    d.Open();

    // CT is N(6,2): six characters take at most 999999 and -99999.
    d.Edit();
    d.FieldByName("PRENOM").SetAsString("Paul");
    EXPECT_EQ(ErrorOf([&] { d.FieldByName("CT").SetAsFloat(-123456.0); }),
              "Value -123456 does not fit in field \"CT\" (width 6, 2 decimals).");
    EXPECT_EQ(ErrorOf([&] { d.FieldByName("CT").SetAsFloat(1234567.0); }),
              "Value 1234567 does not fit in field \"CT\" (width 6, 2 decimals).");
    EXPECT_EQ(d.State(), dsEdit);
    EXPECT_DOUBLE_EQ(d.FieldByName("CT").AsFloat(), 5.2);
    d.FieldByName("HDL").SetAsFloat(-100.0);
    d.FieldByName("TG").SetAsFloat(1234.5);
    d.Post();

    d.Insert();
    d.FieldByName("NOM").SetAsString("NOUVEAU");
    EXPECT_EQ(ErrorOf([&] { d.FieldByName("CT").SetAsFloat(1234567.0); }),  // "1.23457E6"
              "Value 1234567 does not fit in field \"CT\" (width 6, 2 decimals).");
    EXPECT_EQ(d.State(), dsInsert);
    d.Cancel();
    d.Close();

    // Read back through the table file: the posted edit, nothing else.
    TDbfFile f;
    f.SetFileName(dir.File("lipidia.dbf"));
    f.SetMode(pmReadOnly);
    f.SetIndexSupport(dbf::DefaultIndexSupport());
    f.OpenTable();
    ASSERT_EQ(f.RecordCount(), 1);
    std::vector<uint8_t> rec(static_cast<size_t>(f.RecordSize()));
    f.ReadRecord(1, rec.data());
    auto text = [&](const char* name) {
        const TDbfFieldDef& def = f.FieldDefs()[f.FieldIndex(name)];
        return std::string(reinterpret_cast<const char*>(rec.data()) + def.Offset(), static_cast<size_t>(def.Size()));
    };
    EXPECT_EQ(text("CT"), "  5.20");
    EXPECT_EQ(text("HDL"), "-100.0");
    EXPECT_EQ(text("TG"), "1234.5");
    EXPECT_EQ(text("PRENOM").substr(0, 5), "Paul ");
    f.CloseTable();
}

}  // namespace
