// Table file operations: appends and the end marker, the lock field, the
// deletion mark, the memo file beside the table (and its stand-by), field
// look-up, date-time storage choices, dBase 7 autoincrement, memory tables
// and the exclusive switch.
#include <gtest/gtest.h>

#include <ctime>
#include <string>
#include <vector>

#include "engine/table/dbf_lang.h"
#include "platform/fault_file.h"
#include "tests/engine/table/dbffile_fixture.h"
#include "tests/engine/table/helpers/test_files.h"

namespace dbf {
namespace {

using testing_files::Child;
using testing_files::LE32;
using testing_files::ReadFile;
using testing_files::TempDir;

class TableOpsTest : public ::testing::Test {
protected:
    TempDir dir_;
    std::string path_ = dir_.File("lipidia.dbf");

    // The size comes from the open table and includes the deletion mark at byte 0, so field data
    // starts at byte 1.
    static std::vector<uint8_t> Blank(TDbfFile& t) {
        std::vector<uint8_t> rec(static_cast<size_t>(t.RecordSize()));
        t.BlankRecord(rec.data());
        return rec;
    }
    // The field must exist in the table, since the result of the look-up is used directly.
    static void SetText(TDbfFile& t, std::vector<uint8_t>& rec, const char* field, const char* text) {
        t.SetFieldValue(*t.FindField(field), ftString, rec.data(), text);
    }
    static std::string GetText(TDbfFile& t, const std::vector<uint8_t>& rec, const char* field) {
        // One byte more than the field, for the zero that ends the text.
        std::vector<char> out(static_cast<size_t>(t.FindField(field)->Size()) + 1);
        t.GetFieldValue(*t.FindField(field), ftString, out.data(), rec.data());
        return out.data();
    }
};

TEST_F(TableOpsTest, AppendGrowsTheFileAndMovesTheEndMarker) {
    auto t = testfix::CreateTable(path_, dfDbase4, {{"NOM", ftString, 10, 0}, {"CT", ftFloat, 5, 2}},
                                  pmSharedCreate);
    // Neither size changes with an append, so they are read once and used to work out every
    // position in the file.
    const int64_t hs = t->HeaderSize(), rs = t->RecordSize();
    for (int32_t n = 0; n < 3; ++n) {
        auto rec = Blank(*t);
        SetText(*t, rec, "NOM", ("P" + std::to_string(n)).c_str());
        double ct = 1.5 + n;
        t->SetFieldValue(*t->FindField("CT"), ftFloat, rec.data(), &ct);
        EXPECT_EQ(t->InsertRecord(rec.data()), n + 1);
        const std::string f = ReadFile(path_);
        // The extra byte is the end marker. Each append must overwrite the old marker and write a
        // new one; a marker left between records would make the file too long.
        ASSERT_EQ(static_cast<int64_t>(f.size()), hs + (n + 1) * rs + 1);
        EXPECT_EQ(f.back(), '\x1A');
        // In shared mode the count is in the file after every append, unlike the exclusive mode
        // tested further down.
        EXPECT_EQ(LE32(f, 4), static_cast<uint32_t>(n + 1));
        // 16 bytes per record: the blank mark, NOM padded to 10, CT right-aligned in 5. For n = 0
        // that is " P0", nine spaces and "1.50".
        EXPECT_EQ(f.substr(static_cast<size_t>(hs + n * rs), static_cast<size_t>(rs)),
                  " P" + std::to_string(n) + "         " + std::to_string(n + 1) + ".50");
    }
}

// The header's date of last change comes from the installed clock, on
// creation and on every append.
TEST_F(TableOpsTest, HeaderDateFollowsTheInstalledClock) {
    std::tm noon{};
    noon.tm_year = 2031 - 1900;
    noon.tm_mon = 1;
    noon.tm_mday = 3;
    noon.tm_hour = 12;
    noon.tm_isdst = -1;
    platform::TFaultFileSystem clock;
    clock.SetClock(static_cast<int64_t>(std::mktime(&noon)) * 1000000);
    platform::TScopedFileSystem installed(clock);
    auto t = testfix::CreateTable(path_, dfDbase4, {{"NOM", ftString, 10, 0}}, pmSharedCreate);
    auto stamp = [&] { return ReadFile(path_).substr(1, 3); };
    EXPECT_EQ(stamp(), std::string("\x83\x02\x03", 3));
    clock.AdvanceClock(int64_t{400} * 86400 * 1000000);  // 2032-03-09
    auto rec = Blank(*t);
    t->InsertRecord(rec.data());
    EXPECT_EQ(stamp(), std::string("\x84\x03\x09", 3));
}

TEST_F(TableOpsTest, LockFieldGetsCounterStampAndComputerName) {
    // The computer name is global to the process, so it is kept here and put back at the end of
    // the test.
    const std::string savedName = DbfGlobals().ComputerName;
    DbfGlobals().ComputerName = "POSTE-CABINET01";  // 15 characters
    auto t = testfix::CreateTable(path_, dfDbase4, {{"_DBASELOCK", ftString, 24, 0}, {"NOM", ftString, 5, 0}},
                                  pmSharedCreate);
    ASSERT_NE(t->LockField(), nullptr);
    // The record is inserted without touching the lock field, so whatever the file holds there was
    // filled in by the insert.
    auto rec = Blank(*t);
    t->InsertRecord(rec.data());
    std::string f = ReadFile(path_);
    // The 1 skips the deletion mark; the lock field is the first field.
    std::string lock = f.substr(static_cast<size_t>(t->HeaderSize()) + 1, 24);
    EXPECT_EQ(static_cast<uint8_t>(lock[0]) | static_cast<uint8_t>(lock[1]) << 8, 0x2021);  // "  " + 1
    int y, m, d;
    platform::DecodeDate(platform::Now(), y, m, d);
    EXPECT_EQ(static_cast<uint8_t>(lock[5]), (y - 1900) & 0xFF);
    EXPECT_EQ(static_cast<uint8_t>(lock[6]), m);
    EXPECT_EQ(static_cast<uint8_t>(lock[7]), d);
    // The hour and minute are only checked for their range, since the moment of the write is not
    // known exactly.
    EXPECT_LT(static_cast<uint8_t>(lock[2]), 24);
    EXPECT_LT(static_cast<uint8_t>(lock[3]), 60);
    EXPECT_EQ(lock.substr(8, 15), "POSTE-CABINET01");
    // The name takes bytes 8 to 22 of the 24, so the last one must still be blank.
    EXPECT_EQ(lock[23], ' ');

    // Locking for an edit writes the information at once, counter raised.
    std::vector<uint8_t> buf(static_cast<size_t>(t->RecordSize()));
    // No UpdateRecord follows: the raised counter has to be in the file from the lock call alone,
    // where other programs can see it.
    t->LockRecordForEdit(1, buf.data());
    f = ReadFile(path_);
    lock = f.substr(static_cast<size_t>(t->HeaderSize()) + 1, 24);
    EXPECT_EQ(static_cast<uint8_t>(lock[0]) | static_cast<uint8_t>(lock[1]) << 8, 0x2022);
    t->UnlockPage(1);
    t->CloseTable();

    // A field too short for the name gets what fits and nothing beyond.
    DbfGlobals().ComputerName = "POSTE-CABINET01";
    // With 4 bytes the field has room for the counter and two bytes of the stamp, and none for the
    // name. NOM lies right behind it, so a write past the end would spoil "abc".
    auto s = testfix::CreateTable(dir_.File("short.dbf"), dfDbase4,
                                  {{"_DBASELOCK", ftString, 4, 0}, {"NOM", ftString, 3, 0}});
    auto r = Blank(*s);
    SetText(*s, r, "NOM", "abc");
    s->FillLockField(r.data());
    // Byte 0 is the deletion mark, so byte 1 is the low byte of the counter: a blank 0x20 raised
    // by one.
    EXPECT_EQ(r[1], 0x21);
    EXPECT_EQ(GetText(*s, r, "NOM"), "abc");
    DbfGlobals().ComputerName = savedName;
}

TEST_F(TableOpsTest, DeletionMarksTheRecordInPlace) {
    auto t = testfix::CreateTable(path_, dfDbase4, {{"NOM", ftString, 5, 0}}, pmSharedCreate);
    for (const char* name : {"A", "B"}) {
        auto rec = Blank(*t);
        SetText(*t, rec, "NOM", name);
        t->InsertRecord(rec.data());
    }
    // Taken after both inserts, to show that the deletion neither shortens nor lengthens the file.
    const size_t size = ReadFile(path_).size();
    std::vector<uint8_t> buf(static_cast<size_t>(t->RecordSize()));
    t->LockRecordForEdit(1, buf.data());
    // The caller sets the mark in its own buffer; the file gets it through UpdateRecord below.
    buf[0] = '*';
    t->NotifyDeleted(1, buf.data());
    t->UpdateRecord(1, buf.data());
    const std::string f = ReadFile(path_);
    EXPECT_EQ(f.size(), size);
    // The first byte after the header is the mark of record 1.
    EXPECT_EQ(f[static_cast<size_t>(t->HeaderSize())], '*');
    // A marked record still counts, in memory and in the header.
    EXPECT_EQ(t->RecordCount(), 2);
    EXPECT_EQ(LE32(f, 4), 2u);
}

// Three sessions on one table: the first writes a memo, the second reads it back through the real
// memo file, and the third opens the table after that file is gone.
TEST_F(TableOpsTest, MemoFileIsCreatedAndItsLossTolerated) {
    auto t = testfix::CreateTable(path_, dfDbase4, {{"NOM", ftString, 5, 0}, {"NOTE", ftMemo, 0, 0}});
    ASSERT_NE(t->MemoFile(), nullptr);
    EXPECT_EQ(t->MemoFile()->FileName(), dir_.File("lipidia.dbt"));
    int32_t block = 0;
    // The memo is written before the record, because the record stores only the block number that
    // leads to it.
    t->MemoFile()->WriteMemo(block, 0, std::string("cholesterol follow-up"));
    auto rec = Blank(*t);
    t->SetFieldValue(*t->FindField("NOTE"), ftInteger, rec.data(), &block);
    t->InsertRecord(rec.data());
    t->CloseTable();
    EXPECT_EQ(t->MemoFile(), nullptr);

    auto again = testfix::OpenTable(path_);
    // The cast tells the real memo file from the stand-by, as both come back through the same
    // pointer.
    ASSERT_NE(dynamic_cast<TDbaseMemoFile*>(again->MemoFile()), nullptr);
    std::vector<uint8_t> buf(static_cast<size_t>(again->RecordSize()));
    again->ReadRecord(1, buf.data());
    int32_t stored = 0;
    ASSERT_TRUE(again->GetFieldValue(*again->FindField("NOTE"), ftInteger, &stored, buf.data()));
    std::string text;
    again->MemoFile()->ReadMemo(stored, text);
    EXPECT_EQ(text, "cholesterol follow-up");
    again->CloseTable();

    ASSERT_TRUE(platform::DeleteFile(dir_.File("lipidia.dbt")));
    auto lost = testfix::OpenTable(path_);
    // A missing memo file does not stop the open: a stand-by takes its place and the records stay
    // readable.
    ASSERT_NE(dynamic_cast<TNullMemoFile*>(lost->MemoFile()), nullptr);
    // text still holds the memo read before, so the empty result shows that the stand-by clears
    // it.
    lost->MemoFile()->ReadMemo(stored, text);
    EXPECT_EQ(text, "");
    EXPECT_EQ(lost->RecordCount(), 1);
}

TEST_F(TableOpsTest, MemoFileNameFollowsTheCaseOfTheTable) {
    struct Case {
        const char* table;
        TDbfFormat format;
        const char* created;   // the memo file CreateTable makes
        const char* renamed;   // then renamed to this one, or nullptr
    } cases[] = {
        {"T.DBF", dfDbase4, "T.DBT", nullptr},
        {"t.dbf", dfDbase4, "t.dbt", nullptr},
        {"T.DBF", dfFoxPro, "T.FPT", nullptr},
        {"T.Dbf", dfDbase4, "T.dbt", nullptr},  // mixed case: lower
        {"T.DBF", dfDbase4, "T.DBT", "T.dbt"},  // only the other case exists
        {"t.dbf", dfFoxPro, "t.fpt", "t.FPT"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.table) + (c.format == dfFoxPro ? " FoxPro" : " dBase") + " " +
                     (c.renamed ? c.renamed : ""));
        // A directory of its own for each case, since the names differ only in case and a file
        // left by an earlier one could be found instead.
        TempDir dir;
        const std::string path = dir.File(c.table);
        auto t = testfix::CreateTable(path, c.format, {{"NOM", ftString, 5, 0}, {"NOTE", ftMemo, 0, 0}});
        ASSERT_NE(t->MemoFile(), nullptr);
        // The extension follows that of the table: .DBF gives .DBT, while .dbf and the mixed .Dbf
        // give .dbt.
        EXPECT_EQ(t->MemoFile()->FileName(), dir.File(c.created));
        int32_t block = 0;
        t->MemoFile()->WriteMemo(block, 0, std::string("LDL target"));
        auto rec = Blank(*t);
        t->SetFieldValue(*t->FindField("NOTE"), ftInteger, rec.data(), &block);
        t->InsertRecord(rec.data());
        t->CloseTable();
        EXPECT_TRUE(platform::FileExists(dir.File(c.created)));
        const std::string onDisk = dir.File(c.renamed ? c.renamed : c.created);
        if (c.renamed) {
            // Renamed only after the close, so the next open has to look for the file under its
            // other case.
            ASSERT_TRUE(platform::RenameFile(dir.File(c.created), onDisk));
        }

        auto again = testfix::OpenTable(path);
        ASSERT_NE(again->MemoFile(), nullptr);
        // The name must be the one found on disk, not the one worked out from the table name.
        EXPECT_EQ(again->MemoFile()->FileName(), onDisk);
        // The stand-by is not null either, so the check above would not notice a memo file that
        // was missed.
        EXPECT_EQ(dynamic_cast<TNullMemoFile*>(again->MemoFile()), nullptr) << "the memo file was not found";
        std::vector<uint8_t> buf(static_cast<size_t>(again->RecordSize()));
        again->ReadRecord(1, buf.data());
        int32_t stored = 0;
        ASSERT_TRUE(again->GetFieldValue(*again->FindField("NOTE"), ftInteger, &stored, buf.data()));
        std::string text;
        again->MemoFile()->ReadMemo(stored, text);
        EXPECT_EQ(text, "LDL target");
    }
}

TEST_F(TableOpsTest, FieldsByNameAndFormatNames) {
    auto t = testfix::CreateTable(path_, dfDbase4, {{"Nom", ftString, 5, 0}, {"PRENOM", ftString, 5, 0}});
    ASSERT_NE(t->FindField("nom"), nullptr);
    // "Nom" was given at creation: names are kept in upper case and looked up without regard to
    // case.
    EXPECT_EQ(t->FindField("nom")->FieldName(), "NOM");
    // The look-up returns the table's own definition, not a copy.
    EXPECT_EQ(t->FindField("prenom"), &t->FieldDefs()[1]);
    EXPECT_EQ(t->FindField("AGE"), nullptr);
    EXPECT_FALSE(t->HasMemoFields());
    EXPECT_EQ(t->MemoFileExtension(), ".dbt");
    EXPECT_EQ(t->LanguageName(), "");
    t->CloseTable();
    auto fox = testfix::CreateTable(dir_.File("f.dbf"), dfFoxPro, {{"M", ftMemo, 0, 0}});
    EXPECT_EQ(fox->MemoFileExtension(), ".fpt");
    EXPECT_TRUE(fox->HasMemoFields());
    // A memo field is enough for the memo file to be created along with the table, before any memo
    // is written.
    EXPECT_TRUE(platform::FileExists(dir_.File("f.fpt")));
}

TEST_F(TableOpsTest, DateTimeStorageChoices) {
    struct Case {
        TDbfFormat format;
        bool asText;
        char letter;
        int32_t size;
    } cases[] = {{dfDbase4, false, 'D', 8}, {dfDbase4, true, 'C', 22}, {dfDbase7, false, '@', 8},
                 {dfFoxPro, false, 'T', 8}};
    for (const Case& c : cases) {
        // Set up by hand because the text choice has to be made before the fields are created, and
        // the fixture has no parameter for it.
        TDbfFile t;
        t.SetFileName(path_);
        t.SetMode(pmExclusiveCreate);
        t.SetTableFormat(c.format);
        t.SetStoreDateTimeAsText(c.asText);
        t.OpenTable();
        TDbfFieldDefs defs;
        // Size 0 is passed in all cases, so the sizes checked below are chosen by the table: 22
        // for text and 8 for the others.
        testfix::FillDefs(defs, c.format, {{"QUAND", ftDateTime, 0, 0}});
        t.CreateTable(defs, 512);
        EXPECT_EQ(t.FieldDefs()[0].NativeFieldType(), c.letter);
        EXPECT_EQ(t.FieldDefs()[0].Size(), c.size);
    }
}

TEST_F(TableOpsTest, Dbase7AutoIncrementContinuesAcrossOpens) {
    {
        // This table goes out of scope without a CloseTable call, and the counter must be in the
        // file all the same.
        auto t = testfix::CreateTable(path_, dfDbase7, {{"ID", ftAutoInc, 0, 0}, {"NOM", ftString, 5, 0}});
        ASSERT_TRUE(t->HasAutoIncrement());
        for (int i = 0; i < 3; ++i) {
            auto rec = Blank(*t);
            t->InsertRecord(rec.data());
        }
    }
    auto t = testfix::OpenTable(path_);
    // The stored value is the next number to give: the three inserts took 0, 1 and 2.
    EXPECT_EQ(t->FieldDefs()[0].AutoIncValue(), 3u);
    auto rec = Blank(*t);
    // Record numbers start at 1 and the autoincrement at 0, so record 4 gets the id 3.
    EXPECT_EQ(t->InsertRecord(rec.data()), 4);
    std::vector<int32_t> ids;
    std::vector<uint8_t> buf(static_cast<size_t>(t->RecordSize()));
    for (int32_t n = 1; n <= 4; ++n) {
        t->ReadRecord(n, buf.data());
        // Starts at -1, which is no id of this table, so a value that was not filled in would
        // show.
        int32_t id = -1;
        EXPECT_TRUE(t->GetFieldValue(0, ftAutoInc, &id, buf.data()));
        ids.push_back(id);
    }
    EXPECT_EQ(ids, (std::vector<int32_t>{0, 1, 2, 3}));
}

TEST_F(TableOpsTest, MemoryTableKeepsItsBytesBetweenOpens) {
    // Declared outside the block because the tables only get a pointer to it: it has to outlive
    // both, and it carries the bytes from one to the other.
    platform::TMemoryStream stream;
    {
        TDbfFile t;
        t.SetStream(&stream);
        t.SetMode(pmMemoryCreate);
        t.OpenTable();
        TDbfFieldDefs defs;
        testfix::FillDefs(defs, dfDbase4, {{"NOM", ftString, 6, 0}});
        t.CreateTable(defs, 512);
        auto rec = Blank(t);
        SetText(t, rec, "NOM", "DUBOIS");
        t.InsertRecord(rec.data());
        t.CloseTable();
    }
    TDbfFile t;
    t.SetStream(&stream);
    t.SetMode(pmMemoryOpen);
    t.OpenTable();
    // Stops the test here if the record is missing, as the read below needs record 1.
    ASSERT_EQ(t.RecordCount(), 1);
    std::vector<uint8_t> buf(static_cast<size_t>(t.RecordSize()));
    t.ReadRecord(1, buf.data());
    EXPECT_EQ(GetText(t, buf, "NOM"), "DUBOIS");
}

TEST_F(TableOpsTest, ExclusiveSwitchTakesTheMemoFileAlong) {
    // Created and closed first, then opened as an existing table, so the mode to return to is
    // pmSharedOpen and not a create mode.
    testfix::CreateTable(path_, dfDbase4, {{"NOTE", ftMemo, 0, 0}}, pmSharedCreate)->CloseTable();
    auto t = testfix::OpenTable(path_, pmSharedOpen);
    ASSERT_NE(t->MemoFile(), nullptr);
    t->SwitchToExclusive();
    EXPECT_EQ(t->Mode(), pmExclusiveOpen);
    EXPECT_EQ(t->MemoFile()->Mode(), pmExclusiveOpen);
    t->ReturnFromExclusive();
    EXPECT_EQ(t->Mode(), pmSharedOpen);
    EXPECT_EQ(t->MemoFile()->Mode(), pmSharedOpen);

    // Another program has the table open: the table stays shared, and so
    // does its memo file.
    Child child([&](const Child::Channel& ch) {
        auto other = testfix::OpenTable(path_, pmSharedOpen);
        ch.Send('o');
        // Keeps the table open in the child until the parent has tried the switch.
        ch.Receive();
        return 0;
    });
    ASSERT_EQ(child.Receive(), 'o');
    // A switch that cannot be had is not reported by an exception here; the mode afterwards tells
    // whether it worked, so callers have to look at it.
    t->SwitchToExclusive();
    EXPECT_EQ(t->Mode(), pmSharedOpen);
    EXPECT_EQ(t->MemoFile()->Mode(), pmSharedOpen);
    // Must come before Wait, or the child would stay at its Receive and the parent would wait for
    // it.
    child.Send('q');
    EXPECT_EQ(child.Wait(), 0);
}

// While a table is open exclusively its appends keep the header count in
// memory. At every moment the file holds the records and the end marker
// after them, so a program killed before the header is written loses only
// the count, which the next open takes from the file size; closing, Flush
// and the return to shared mode write the header.
TEST_F(TableOpsTest, ExclusiveAppendsWriteTheHeaderWhenTheSessionEnds) {
    enum End { kClose, kFlush, kReturnToShared, kKilled };
    struct Case {
        const char* what;
        End end;
    } cases[] = {{"closed", kClose}, {"flushed", kFlush}, {"back to shared", kReturnToShared}, {"killed", kKilled}};
    // Writes "P" and the number into NOM and returns the record number of the insert.
    auto append = [&](TDbfFile& t, int32_t n) {
        auto rec = Blank(t);
        SetText(t, rec, "NOM", ("P" + std::to_string(n)).c_str());
        return t.InsertRecord(rec.data());
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        testfix::CreateTable(path_, dfDbase4, {{"NOM", ftString, 6, 0}}, pmSharedCreate)->CloseTable();
        // A new table is its header and the end marker, so the size less 1 is the header size. A
        // record is the mark and 6 bytes of NOM, 7 in all.
        const size_t hs = ReadFile(path_).size() - 1, rs = 7;
        // Reads the file afresh while the table may still be open, so it sees what a crash would
        // leave. A wrong size ends only this check, not the case around it.
        auto checkRecords = [&](int32_t count) {
            const std::string f = ReadFile(path_);
            ASSERT_EQ(f.size(), hs + count * rs + 1);
            for (int32_t n = 1; n <= count; ++n)
                EXPECT_EQ(f.substr(hs + (n - 1) * rs, rs), " P" + std::to_string(n) + std::string(4, ' '));
            EXPECT_EQ(f.back(), '\x1A');
        };
        // Needs a process of its own: within the test, the destructor of the table would run and
        // the session would not be cut off.
        if (c.end == kKilled) {
            Child child([&](const Child::Channel& ch) {
                auto t = testfix::OpenTable(path_, pmExclusiveOpen);
                for (int32_t n = 1; n <= 3; ++n) append(*t, n);
                // Sent after the third append, so the kill cannot come while a record is being
                // written.
                ch.Send('a');
                ch.Receive();  // killed here, the table still open
                return 0;
            });
            ASSERT_EQ(child.Receive(), 'a');
            child.Kill();
            child.Wait();
            checkRecords(3);
            auto t = testfix::OpenTable(path_, pmExclusiveOpen);
            // Three records make hs + 3 * 7 + 1 bytes, and the open finds 3 from that size even if
            // the header was not written.
            EXPECT_EQ(t->RecordCount(), 3);
            // The next append must go after the recovered records; a count taken from an old
            // header would overwrite them.
            EXPECT_EQ(append(*t, 4), 4);
            t->CloseTable();
            checkRecords(4);
            // This session ends with a normal close, so the header now holds the count as well.
            EXPECT_EQ(LE32(ReadFile(path_), 4), 4u);
            continue;
        }
        // Only a table opened shared can be returned to shared, so that case starts shared and
        // switches before it appends.
        auto t = testfix::OpenTable(path_, c.end == kReturnToShared ? pmSharedOpen : pmExclusiveOpen);
        if (c.end == kReturnToShared) {
            t->SwitchToExclusive();
            ASSERT_EQ(t->Mode(), pmExclusiveOpen);
        }
        for (int32_t n = 1; n <= 3; ++n) {
            EXPECT_EQ(append(*t, n), n);
            // Checked after every append and not just at the end, because the records and the
            // marker must be right at each moment.
            checkRecords(n);
        }
        if (c.end == kClose) t->CloseTable();
        else if (c.end == kFlush) t->Flush();
        else t->ReturnFromExclusive();
        // Read before the table is destroyed, so for Flush and the return to shared the header was
        // written by that call and not by the destructor.
        const std::string f = ReadFile(path_);
        EXPECT_EQ(LE32(f, 4), 3u);
        // The date of the last change is written together with the count.
        EXPECT_EQ(f.substr(1, 3), testfix::TodayBytes());
        checkRecords(3);
    }
}

// A header change that is not an append's count (here the production index
// flag) reaches the file no later than the next append, as the count does
// not: a crash must not lose it.
TEST_F(TableOpsTest, OtherHeaderChangesReachTheFileBeforeAnExclusiveAppend) {
    testfix::CreateTable(path_, dfDbase4, {{"NOM", ftString, 6, 0}}, pmSharedCreate)->CloseTable();
    auto t = testfix::OpenTable(path_, pmExclusiveOpen);
    t->SetProductionIndexFlag(true);
    // The flag change is followed by an append, which puts off its own count but must not put off
    // this change with it.
    t->WriteHeader();
    auto rec = Blank(*t);
    ASSERT_EQ(t->InsertRecord(rec.data()), 1);
    // The table is still open here, so these are the bytes a crash would leave behind.
    const std::string f = ReadFile(path_);
    EXPECT_EQ(f[28], 1);
    EXPECT_EQ(LE32(f, 4), 0u) << "the count of the append waits for the close";
}

TEST_F(TableOpsTest, CloseAndOpenAgainWithTheSameObject) {
    // 0x0E differs from the fixture's default of 0x57, so the value read back below can only come
    // from this table.
    auto t = testfix::CreateTable(path_, dfDbase4, {{"NOM", ftString, 5, 0}}, pmExclusiveCreate, 0x0E);
    auto rec = Blank(*t);
    t->InsertRecord(rec.data());
    t->CloseTable();
    // Closing clears the language, so the value seen after the next open is read from the file and
    // not left over.
    EXPECT_EQ(t->LanguageId(), 0);
    EXPECT_FALSE(t->Active());
    // The object still has its create mode, which would make a new table instead of opening this
    // one.
    t->SetMode(pmExclusiveOpen);
    t->OpenTable();
    EXPECT_EQ(t->LanguageId(), 0x0E);
    // The code page follows from the language byte of the header: 0x0E gives 850.
    EXPECT_EQ(t->CodePage(), 850);
    EXPECT_EQ(t->RecordCount(), 1);
    EXPECT_EQ(t->FieldDefs().Count(), 1);
}

}  // namespace
}  // namespace dbf
