// Write failures during the table steps of Post and Delete reach the caller
// and leave the dataset in its editing state.
#include "tests/engine/dataset/dataset_fixture.h"

#include "engine/table/dbf_str.h"
#include "platform/fault_file.h"

using namespace dbf;
using namespace dbftest;

namespace {

TEST(DbfFaults, RefusedWritesFailThePost) {
    TTempDir dir;
    MakeRegister(dir.File("lipidia.dbf"), {{"MARTIN", "Anne"}, {"DUPONT", "Jean"}});
    platform::TFaultFileSystem fs;
    platform::TScopedFileSystem scope(fs);
    TDbf d;
    SetupRegister(d, dir, false);
    DeclareRegisterFields(d);
    d.Open();

    // Another program on the same table.
    TDbf other;
    SetupRegister(other, dir, false);
    other.Open();

    struct Case {
        const char* what;
        std::function<void()> start;
        std::function<void()> step;
        TDataSetState stateAfterFailure;
    };
    const Case cases[] = {
        {"post of an edit",
         [&] {
             d.Edit();
             d.FieldByName("PRENOM").SetAsString("Paul");
         },
         [&] { d.Post(); }, dsEdit},
        {"post of an insert",
         [&] {
             d.Insert();
             d.FieldByName("NOM").SetAsString("NOUVEAU");
         },
         [&] { d.Post(); }, dsInsert},
        {"delete", [] {}, [&] { d.Delete(); }, dsEdit},
    };
    for (const Case& c : cases) {
        d.First();
        c.start();
        fs.RefuseWrites(true);
        std::string error = ErrorOf(c.step);
        fs.RefuseWrites(false);
        EXPECT_TRUE(error == STRING_WRITE_ERROR || error == STRING_WRITE_INDEX_ERROR) << c.what << ": " << error;
        EXPECT_EQ(d.State(), c.stateAfterFailure) << c.what;
        // The record of a failed edit or delete stays locked until Cancel.
        other.First();
        EXPECT_EQ(ErrorOf([&] { other.Edit(); }), c.stateAfterFailure == dsEdit ? "Record locked." : "") << c.what;
        other.Cancel();
        d.Cancel();
        EXPECT_EQ(d.State(), dsBrowse) << c.what;
        EXPECT_EQ(ErrorOf([&] { other.Edit(); }), "") << c.what << ": released by Cancel";
        other.Cancel();
    }
    d.Close();
    d.Open();
    EXPECT_EQ(Names(d), (std::vector<std::string>{"MARTIN", "DUPONT"})) << "nothing was added or deleted";
    d.First();
    EXPECT_EQ(d.FieldByName("PRENOM").AsString(), "Anne");
    d.Edit();
    EXPECT_EQ(d.State(), dsEdit) << "no lock is left behind";
    d.Cancel();
}

}  // namespace

namespace {

// A key moved by the post of an edit, in an index page whose write fails:
// the post fails with the index message, the key goes back and the record
// keeps what it held.
TEST(DbfFaults, RefusedIndexWriteFailsThePost) {
    TTempDir dir;
    MakeRegister(dir.File("lipidia.dbf"), {{"MARTIN", "Anne"}, {"DUPONT", "Jean"}});
    platform::TFaultFileSystem fs;
    platform::TScopedFileSystem scope(fs);
    TDbf d;
    SetupRegister(d, dir);
    DeclareRegisterFields(d);
    d.Open();
    d.Edit();
    d.FieldByName("NOM").SetAsString("ZORRO");
    fs.Reset();
    fs.FailWrite(1);  // the index page comes before the record
    EXPECT_EQ(ErrorOf([&] { d.Post(); }), STRING_WRITE_INDEX_ERROR);
    EXPECT_EQ(fs.FailedWrites(), 1);
    EXPECT_EQ(d.State(), dsEdit);
    d.Cancel();
    d.Edit();
    EXPECT_EQ(d.FieldByName("NOM").AsString(), "MARTIN") << "the refused edit was written";
    d.FieldByName("PRENOM").SetAsString("Paul");
    EXPECT_EQ(ErrorOf([&] { d.Post(); }), "") << "the failure was reported once";
}

}  // namespace
