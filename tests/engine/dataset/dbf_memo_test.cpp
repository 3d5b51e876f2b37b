// Memo streams and code-page translation of text and memos.
#include "tests/engine/dataset/dataset_fixture.h"

#include "engine/table/dbf_lang.h"
#include "platform/codepage.h"

using namespace dbf;
using namespace dbftest;

namespace {

// Checks memo fields and text conversion against real table files in a temporary directory, both
// as the program reads them and as they are stored. The fixture's tests work on one dataset: Open
// writes a two-record table, and Reopen closes and opens it again so that later reads come from
// the files and not from a pending edit. The translation tests give the table a chosen language id
// and look at the resulting translation mode, the converted text and whether editing is allowed.
// The lookup test reads another record's memo while an unsaved one is pending. Memo changes need
// Edit or Insert first and reach the files through Post.
class DbfMemo : public ::testing::Test {
protected:
    void Open() {
        MakeRegister(dir.File("lipidia.dbf"), {{"MARTIN", "Anne"}, {"DUPONT", "Jean"}});
        Reopen();
    }
    void Reopen() {
        dbf.Close();
        SetupRegisterOnce();
        dbf.Open();
    }
    // Reopen can run many times on the same dataset, so the flag limits the setup and the field
    // declarations to the first call. References to a field, such as the one held across Reopen in
    // a later test, count on the fields not being declared again.
    void SetupRegisterOnce() {
        if (setUp) return;
        setUp = true;
        SetupRegister(dbf, dir, false);
        DeclareRegisterFields(dbf);
    }
    std::string Memo() { return dbf.FieldByName("MEMOLDL").AsString(); }
    bool setUp = false;
    // Declared before the dataset, so it is destroyed after it: members go in reverse order, and
    // the dataset is gone before the directory that holds its files.
    TTempDir dir;
    TDbf dbf;
};

TEST_F(DbfMemo, WrittenPostedCancelledAndReadBack) {
    Open();
    EXPECT_EQ(Memo(), "");
    EXPECT_TRUE(dbf.FieldByName("MEMOLDL").IsNull());

    dbf.Edit();
    TBlobStream* s = dbf.CreateBlobStream(dbf.FieldByName("MEMOLDL"), bmWrite);
    s->Write(std::string("LDL mesuré directement"));
    s->Release();
    EXPECT_TRUE(dbf.Modified()) << "a written memo counts as a change";
    dbf.Post();
    EXPECT_FALSE(dbf.FieldByName("MEMOLDL").IsNull());
    EXPECT_EQ(Memo(), "LDL mesuré directement");

    dbf.Edit();
    dbf.FieldByName("MEMOLDL").SetAsString("brouillon");
    EXPECT_EQ(Memo(), "brouillon");
    dbf.Cancel();
    EXPECT_EQ(Memo(), "LDL mesuré directement") << "a cancelled memo reads its stored value";

    // A shorter value written over a longer one is cut at the writer's end.
    dbf.Edit();
    s = dbf.CreateBlobStream(dbf.FieldByName("MEMOLDL"), bmReadWrite);
    EXPECT_EQ(s->ReadAll(), "LDL mesuré directement");
    // Back to the front after reading, so "court" replaces the start of the old text. The check
    // after Reopen then shows that nothing of the longer value follows it.
    s->SetPosition(0);
    s->Write(std::string("court"));
    s->Release();
    dbf.Post();

    dbf.Next();
    EXPECT_EQ(Memo(), "") << "the other record has no memo";
    dbf.Insert();
    dbf.FieldByName("NOM").SetAsString("NOUVEAU");
    dbf.FieldByName("MEMOLDL").SetAsString("memo of a new record");
    dbf.Post();

    // Opening again lands on the first record, whose memo now has to come from the file. The
    // inserted record was added at the end, so Last reaches it.
    Reopen();
    EXPECT_EQ(Memo(), "court");
    dbf.Last();
    EXPECT_EQ(dbf.FieldByName("NOM").AsString(), "NOUVEAU");
    EXPECT_EQ(Memo(), "memo of a new record");
}

// A control refreshing after the write reads the memo (which rewinds the
// column's stream) before the record is posted: the written value is kept.
TEST_F(DbfMemo, ReadingBeforePostKeepsTheWrittenValue) {
    Open();
    TField& memo = dbf.FieldByName("MEMOLDL");
    struct Case {
        const char* what;
        std::function<void()> start;
        std::function<void()> read;
    };
    // Each case pairs a way into editing with a way of reading the pending memo. The expected
    // texts are tied to the order of the cases: the loop's counter makes "note 1" for the first,
    // so moving a case means renumbering its text.
    const Case cases[] = {
        {"edit, read as text", [&] { dbf.Edit(); }, [&] { EXPECT_EQ(memo.AsString(), "note 1"); }},
        {"insert, read as text",
         [&] {
             dbf.Insert();
             dbf.FieldByName("NOM").SetAsString("NOUVEAU");
         },
         [&] { EXPECT_EQ(memo.AsString(), "note 2"); }},
        {"edit, read through a stream",
         [&] { dbf.Edit(); },
         [&] {
             TBlobStream* r = dbf.CreateBlobStream(memo, bmRead);
             EXPECT_EQ(r->ReadAll(), "note 3");
             r->Release();
         }},
    };
    int n = 0;
    for (const Case& c : cases) {
        const std::string value = "note " + std::to_string(++n);
        // Both edit cases therefore change record 1, the third replacing the memo stored by the
        // first.
        dbf.First();
        c.start();
        memo.SetAsString(value);
        c.read();
        dbf.Post();
        EXPECT_EQ(Memo(), value) << c.what;
        // Taken after Post, because an insert gets its own record: with two rows in the table the
        // new one is record 3. Reopen goes back to the first record, and the number leads to the
        // right one again.
        int32_t recNo = dbf.PhysicalRecNo();
        Reopen();
        dbf.GotoBookmark(recNo);
        EXPECT_EQ(Memo(), value) << c.what << ": stored";
    }
}

TEST_F(DbfMemo, StreamsNeedEditingToWriteAndCountTheirUsers) {
    Open();
    TField& memo = dbf.FieldByName("MEMOLDL");
    EXPECT_EQ(ErrorOf([&] { dbf.CreateBlobStream(memo, bmWrite); }),
              "L'ensemble de données n'est pas en mode Edition ou Insertion");
    EXPECT_EQ(ErrorOf([&] { memo.SetAsString("x"); }),
              "L'ensemble de données n'est pas en mode Edition ou Insertion");
    auto* a = static_cast<TDbfBlobStream*>(dbf.CreateBlobStream(memo, bmRead));
    auto* b = static_cast<TDbfBlobStream*>(dbf.CreateBlobStream(memo, bmRead));
    EXPECT_EQ(a, b) << "one stream per column";
    // Two users plus the dataset's own reference. That last reference keeps the stream alive,
    // which is why it can still be asked for its count after both releases.
    EXPECT_EQ(a->RefCount(), 3);
    b->Release();
    a->Release();
    EXPECT_EQ(a->RefCount(), 1) << "only the dataset's own reference remains";
    EXPECT_FALSE(a->Dirty());
}

// Returns the lowest dBASE language id that maps to the code page, or 0 if there is none, which
// callers must test for. The counter is an int because a uint8_t would wrap from 255 to 0 and
// never end the loop.
uint8_t DbaseDriverFor(int32_t codePage) {
    for (int id = 1; id < 256; ++id)
        if (IsDbaseLanguageId(static_cast<uint8_t>(id)) && LanguageCodePages[id] == codePage)
            return static_cast<uint8_t>(id);
    return 0;
}

TEST(DbfTranslation, OemTableRoundTrip) {
    platform::SetSystemCodePages(1252, 850);
    // Puts the setting back on every way out, including an early return from a failed ASSERT.
    // Being declared before the directory and the datasets, it is destroyed after them, so they
    // never run under the restored setting.
    struct Restore {
        ~Restore() { platform::SetSystemCodePages(0, 0); }
    } restore;
    uint8_t oem = DbaseDriverFor(850);
    ASSERT_NE(oem, 0);
    TTempDir dir;
    MakeRegister(dir.File("lipidia.dbf"), {{"X"}}, oem);

    // The program's texts are 1252 bytes: "ÉLODIE", "crème brûlée".
    const std::string name = "\xC9LODIE";
    // The literal is split before the last "e" because a hex escape takes every hex digit that
    // follows: "\xE9e" would be read as one oversized character.
    const std::string memo = "cr\xE8me br\xFBl\xE9" "e";
    {
        // The inner scope ends this dataset before the file bytes are read below.
        TDbf d;
        SetupRegister(d, dir, false);
        DeclareRegisterFields(d);
        d.Open();
        EXPECT_EQ(d.TranslationMode(), tmSimple);
        d.Edit();
        d.FieldByName("NOM").SetAsString(name);
        d.FieldByName("MEMOLDL").SetAsString(memo);
        d.Post();
        EXPECT_EQ(d.FieldByName("NOM").AsString(), name);
        EXPECT_EQ(d.FieldByName("MEMOLDL").AsString(), memo);
    }
    // The files hold the OEM bytes.
    std::string table = ReadFileBytes(dir.File("lipidia.dbf"));
    // É is C9 in code page 1252 and 90 in 850, so the first search finds the converted name and
    // the second shows that the unconverted one was not stored.
    EXPECT_NE(table.find("\x90LODIE"), std::string::npos);
    EXPECT_EQ(table.find(name), std::string::npos);
    std::string memoFile = ReadFileBytes(dir.File("lipidia.dbt"));
    EXPECT_NE(memoFile.find("cr\x8Ame br\x96l\x82" "e"), std::string::npos);

    // A second dataset holds nothing from the first, so its texts must be converted back from the
    // files. Locate is given the name in 1252 and still has to match the 850 bytes.
    TDbf again;
    SetupRegister(again, dir, false);
    DeclareRegisterFields(again);
    again.Open();
    EXPECT_EQ(again.FieldByName("NOM").AsString(), name);
    EXPECT_EQ(again.FieldByName("MEMOLDL").AsString(), memo);
    EXPECT_TRUE(again.Locate("NOM", TVariant(name), {}));
}

// A double-byte table: a memo read into the program's single-byte code page
// comes out shorter than it is stored and carries nothing of the stored
// bytes beyond its converted text.
TEST(DbfTranslation, DoubleByteMemoReadsAsItsConvertedText) {
    platform::SetSystemCodePages(1252, 850);
    struct Restore {
        ~Restore() { platform::SetSystemCodePages(0, 0); }
    } restore;
    uint8_t id = DbaseDriverFor(932);
    if (!id || !platform::IsCodePageInstalled(932)) GTEST_SKIP() << "no Japanese driver or converter";
    TTempDir dir;
    TRow row{"X"};
    // Two kanji (four bytes), then ASCII; a piece boundary falls after 512.
    row.MEMO = "\x93\xFA\x96\x7B" "ABC" + std::string(600, 'z') + "\x93\xFA" "END";
    MakeRegister(dir.File("lipidia.dbf"), {row}, id);
    TDbf d;
    SetupRegister(d, dir, false);
    DeclareRegisterFields(d);
    d.Open();
    ASSERT_EQ(d.TranslationMode(), tmAdvanced);
    // Neither kanji exists in 1252, so each two-byte character becomes one "?". The stored 612
    // bytes (4 + 3 + 600 + 2 + 3) shrink to 609, and three leftover bytes at the end would fail
    // the comparison.
    EXPECT_EQ(d.FieldByName("MEMOLDL").AsString(), "??ABC" + std::string(600, 'z') + "?END");

    // The same in place, through the dataset's Translate.
    char text[] = "\x93\xFA\x96\x7B" "AB";
    // Source and target are the same buffer. Six bytes become four, the returned length, and the
    // string comparison also needs the terminator moved up to the new end.
    EXPECT_EQ(d.Translate(text, text, false), 4);
    EXPECT_STREQ(text, "??AB");
}

TEST(DbfTranslation, UnknownCodePageMakesTheTableReadOnly) {
    TTempDir dir;
    const uint8_t id = UnconvertibleLanguageId();
    if (!id) GTEST_SKIP() << "every code page of the driver table is installed";
    TRow row{"DUPONT", "Jean"};
    row.MEMO = "note";
    MakeRegister(dir.File("lipidia.dbf"), {row}, id);
    struct Case {
        int action;
        TDbfTranslationMode mode;
        bool canModify;
    };
    // The handler's answer decides the outcome: 0 leaves the table without translation and
    // read-only, while 1 and 2 allow changes. Nothing is posted, so the three rounds can share one
    // table file.
    for (Case c : {Case{0, tmNoneAvailable, false}, Case{1, tmSimple, true}, Case{2, tmNoneNeeded, true}}) {
        TDbf d;
        SetupRegister(d, dir, false);
        int asked = 0;
        // Set before Open, since the question is asked while opening, and exactly once.
        d.OnLanguageWarning = [&](TDbf&, int& action) {
            ++asked;
            action = c.action;
        };
        d.Open();
        EXPECT_EQ(asked, 1);
        EXPECT_EQ(d.TranslationMode(), c.mode) << c.action;
        EXPECT_EQ(d.CanModify(), c.canModify) << c.action;
        if (!c.canModify) {
            EXPECT_EQ(ErrorOf([&] { d.Edit(); }), "Impossible de modifier un ensemble de données en lecture seule");
            // Nothing converts the text: it reads as stored.
            EXPECT_EQ(d.FieldByName("NOM").AsString(), "DUPONT");
            EXPECT_EQ(d.FieldByName("MEMOLDL").AsString(), "note");
            EXPECT_TRUE(d.Locate("PRENOM", TVariant("Jean"), {}));
        }
    }
}

}  // namespace

namespace {

// A memo written but not yet posted is never replaced by another record's
// memo read in the meantime: by a Lookup, or by the calculated fields of
// the record looked up.
TEST(DbfMemoLookup, UnsavedMemoOutlivesALookup) {
    for (bool inserting : {true, false}) {
        const char* what = inserting ? "insert" : "edit";
        TTempDir dir;
        TRow a{"A"}, b{"B"};
        a.MEMO = "memo de A";
        b.MEMO = "memo de B";
        MakeRegister(dir.File("lipidia.dbf"), {a, b});
        TDbf d;
        SetupRegister(d, dir);
        DeclareRegisterFields(d);
        // Computes LDL from the memo's length, so calculating the looked-up record reads its memo
        // a second way while the unsaved one is pending. For "memo de B" the result is 9.
        d.OnCalcFields = [](TDataSet& ds) {
            ds.FieldByName("LDL").SetAsFloat(double(ds.FieldByName("MEMOLDL").AsString().size()));
        };
        d.Open();
        if (inserting) {
            d.Insert();
            d.FieldByName("NOM").SetAsString("C");
        } else {
            d.Edit();  // record A
        }
        d.FieldByName("MEMOLDL").SetAsString("memo nouveau");
        // Naming two fields gives an array in the order they are listed: the memo first, then LDL.
        const TVariant v = d.Lookup("NOM", TVariant("B"), "MEMOLDL;LDL");
        ASSERT_TRUE(v.IsArray()) << what;
        EXPECT_EQ(v.Items().at(0).AsString(), "memo de B") << what;
        EXPECT_EQ(v.Items().at(1).AsDouble(), 9.0) << what;
        EXPECT_EQ(d.FieldByName("MEMOLDL").AsString(), "memo nouveau") << what;
        d.Post();
        // Closing and opening makes the last checks read stored memos: the new text must be in the
        // inserted or edited record, and B must still have its own.
        d.Close();
        d.Open();
        ASSERT_TRUE(d.Locate("NOM", TVariant(inserting ? "C" : "A"), {})) << what;
        EXPECT_EQ(d.FieldByName("MEMOLDL").AsString(), "memo nouveau") << what;
        ASSERT_TRUE(d.Locate("NOM", TVariant("B"), {})) << what;
        EXPECT_EQ(d.FieldByName("MEMOLDL").AsString(), "memo de B") << what;
    }
}

}  // namespace
