// Table file layout: the bytes written on create, format recognition,
// open-time corrections (count, memo bit, date and end marker), descriptor
// reading limits, dBase 7 field properties and damaged headers.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "engine/table/dbf_lang.h"
#include "engine/table/dbf_str.h"
#include "tests/engine/table/dbffile_fixture.h"
#include "tests/engine/table/helpers/test_files.h"
#include "tests/engine/table/helpers/watched_files.h"

namespace dbf {
namespace {

using testfix::FieldInfo;
using testfix::RawField;
using testfix::RawTable;
using testing_files::LE16;
using testing_files::LE32;
using testing_files::ReadFile;
using testing_files::TempDir;
using testing_files::WriteFile;

std::string Record(const std::string& body) { return " " + body; }

class TableHeaderTest : public ::testing::Test {
protected:
    TempDir dir_;
    std::string path_ = dir_.File("t.dbf");
};

TEST_F(TableHeaderTest, CreatedDbase4TableBytes) {
    auto table = testfix::CreateTable(path_, dfDbase4,
                                      {{"nom", ftString, 20, 0},
                                       {"CT", ftFloat, 6, 2},
                                       {"NAISS", ftDate, 0, 0},
                                       {"OK", ftBoolean, 0, 0},
                                       {"NOTE", ftMemo, 0, 0}});
    table->CloseTable();
    const std::string f = ReadFile(path_);
    ASSERT_EQ(f.size(), 32u * 5 + 33 + 1);
    EXPECT_EQ(static_cast<uint8_t>(f[0]), 0x8B);
    EXPECT_EQ(f.substr(1, 3), testfix::TodayBytes());
    EXPECT_EQ(LE32(f, 4), 0u);
    EXPECT_EQ(LE16(f, 8), 32 * 5 + 33);
    EXPECT_EQ(LE16(f, 10), 1 + 20 + 6 + 8 + 1 + 10);
    EXPECT_EQ(f[28], 0);
    EXPECT_EQ(static_cast<uint8_t>(f[29]), 0x57);
    EXPECT_EQ(f.substr(12, 16), std::string(16, '\0'));
    struct Desc {
        const char* name;
        char letter;
        int size, decimals;
    } want[] = {{"NOM", 'C', 20, 0}, {"CT", 'N', 6, 2}, {"NAISS", 'D', 8, 0}, {"OK", 'L', 1, 0}, {"NOTE", 'M', 10, 0}};
    for (int i = 0; i < 5; ++i) {
        const std::string d = f.substr(32 + 32 * static_cast<size_t>(i), 32);
        std::string name = want[i].name;
        EXPECT_EQ(d.substr(0, 11), name + std::string(11 - name.size(), '\0'));
        EXPECT_EQ(d[11], want[i].letter);
        EXPECT_EQ(d.substr(12, 4), std::string(4, '\0'));
        EXPECT_EQ(static_cast<uint8_t>(d[16]), want[i].size);
        EXPECT_EQ(static_cast<uint8_t>(d[17]), want[i].decimals);
        EXPECT_EQ(d.substr(18), std::string(14, '\0'));
    }
    EXPECT_EQ(f[192], '\x0D');
    EXPECT_EQ(f[193], '\x1A');

    const std::string memo = ReadFile(dir_.File("t.dbt"));
    ASSERT_GE(memo.size(), 512u);
    EXPECT_EQ(LE32(memo, 0), 1u);
    EXPECT_EQ(LE16(memo, 20), 512);
}

TEST_F(TableHeaderTest, VersionByteAndHeaderSizeOnCreate) {
    struct Case {
        TDbfFormat format;
        std::vector<FieldInfo> fields;
        uint8_t version;
        int headerSize;
    } cases[] = {
        {dfDbase3, {{"A", ftString, 5, 0}}, 0x03, 65},
        {dfDbase3, {{"A", ftString, 5, 0}, {"M", ftMemo, 0, 0}}, 0x83, 97},
        {dfDbase4, {{"A", ftString, 5, 0}}, 0x03, 65},
        {dfDbase4, {{"B", ftBlob, 0, 0}}, 0x8B, 65},
        {dfDbase7, {{"A", ftString, 5, 0}}, 0x04, 48 + 68 + 1},
        {dfDbase7, {{"A", ftString, 5, 0}, {"G", ftDBaseOle, 0, 0}}, 0x8C, 96 + 68 + 1},
        // FoxPro 2 marks a table without memo fields as dBase III does; it
        // then reads as dBase III or IV (its language driver decides).
        {dfFoxPro, {{"A", ftString, 5, 0}}, 0x03, 32 + 32 + 264},
        // Without Visual FoxPro's types, memo block numbers are ten digits
        // (FoxPro 2); with them, 4 binary bytes (0x30).
        {dfFoxPro, {{"A", ftString, 5, 0}, {"M", ftMemo, 0, 0}}, 0xF5, 64 + 32 + 264},
        {dfFoxPro, {{"B", ftBlob, 0, 0}}, 0x30, 32 + 32 + 264},  // a double, no memo file
        {dfFoxPro, {{"A", ftString, 5, 0}, {"P", ftCurrency, 0, 0}}, 0x30, 64 + 32 + 264},
        {dfFoxPro, {{"T", ftDateTime, 0, 0}, {"M", ftMemo, 0, 0}}, 0x30, 64 + 32 + 264},  // 0x30 stays
        {dfFoxPro, {{"N", ftAutoInc, 0, 0}}, 0x31, 32 + 32 + 264},
        {dfFoxPro, {{"P", ftCurrency, 0, 0}, {"N", ftAutoInc, 0, 0}}, 0x31, 64 + 32 + 264},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("format " + std::to_string(c.format) + ", " + std::to_string(c.fields.size()) + " fields");
        testfix::CreateTable(path_, c.format, c.fields)->CloseTable();
        const std::string f = ReadFile(path_);
        ASSERT_GT(f.size(), 12u);
        EXPECT_EQ(static_cast<uint8_t>(f[0]), c.version);
        EXPECT_EQ(LE16(f, 8), c.headerSize);
        ASSERT_EQ(f.size(), static_cast<size_t>(c.headerSize) + 1);
        EXPECT_EQ(f.back(), '\x1A');
        // The table opens again with the same format and fields.
        auto again = testfix::OpenTable(path_);
        if (c.version == 0x03) EXPECT_NE(again->TableFormat(), dfFoxPro);
        else EXPECT_EQ(again->TableFormat(), c.format);
        ASSERT_EQ(again->FieldDefs().Count(), static_cast<int32_t>(c.fields.size()));
        for (size_t i = 0; i < c.fields.size(); ++i)
            EXPECT_EQ(again->FieldDefs()[static_cast<int32_t>(i)].FieldName(), c.fields[i].name);
        EXPECT_EQ(static_cast<uint8_t>(ReadFile(path_)[0]), c.version) << "reopening changed the version byte";
    }
}

// A new FoxPro character field holds at most 254 bytes (a wider one is made
// 254): readers of FoxPro tables take byte 17 as decimals.
TEST_F(TableHeaderTest, FoxProDescriptorsCarryOffsetsAndAtMost254Bytes) {
    testfix::CreateTable(path_, dfFoxPro, {{"WIDE", ftString, 300, 0}, {"N", ftInteger, 4, 0}})->CloseTable();
    const std::string f = ReadFile(path_);
    ASSERT_GT(f.size(), 96u);
    EXPECT_EQ(LE32(f, 32 + 12), 1u);
    EXPECT_EQ(static_cast<uint8_t>(f[32 + 16]), 254);
    EXPECT_EQ(static_cast<uint8_t>(f[32 + 17]), 0);
    EXPECT_EQ(LE32(f, 64 + 12), 255u);
    EXPECT_EQ(LE16(f, 10), 1 + 254 + 4);
    EXPECT_EQ(f.substr(97, 263), std::string(263, '\0'));
}

// Header bytes 8-9 and 10-11 are 16 bits wide: a table whose header or
// record would be longer is refused before a byte is written, and the
// largest sizes that fit are still created.
TEST_F(TableHeaderTest, CreateRefusesSizesBeyondTheHeaderFields) {
    // count character fields of width size, then one of width last (0: none).
    auto fields = [](int count, int size, int last) {
        static std::vector<std::string> names;
        names.clear();
        for (int i = 0; i < count + 1; ++i) names.push_back("F" + std::to_string(i));
        std::vector<FieldInfo> list;
        for (int i = 0; i < count; ++i) list.push_back({names[static_cast<size_t>(i)].c_str(), ftString, size, 0});
        if (last > 0) list.push_back({names.back().c_str(), ftString, last, 0});
        return list;
    };
    struct Case {
        const char* what;
        TDbfFormat format;
        int count, size, last;
        int headerSize, recordSize;  // as created
        const char* error;           // nullptr: created
    } cases[] = {
        {"dBase IV, most fields", dfDbase4, 2046, 1, 0, 65505, 2047, nullptr},
        {"dBase IV, one field more", dfDbase4, 2047, 1, 0, 0, 0,
         "Cannot create table: header size 65537 exceeds the maximum of 65535 bytes (too many fields)."},
        {"dBase 7, most fields", dfDbase7, 1363, 1, 0, 65493, 1364, nullptr},
        {"dBase 7, one field more", dfDbase7, 1364, 1, 0, 0, 0,
         "Cannot create table: header size 65541 exceeds the maximum of 65535 bytes (too many fields)."},
        {"FoxPro, one field more than fits", dfFoxPro, 2039, 1, 0, 0, 0,
         "Cannot create table: header size 65544 exceeds the maximum of 65535 bytes (too many fields)."},
        {"dBase IV, longest record", dfDbase4, 256, 255, 254, 32 * 257 + 33, 65535, nullptr},
        {"dBase IV, record one byte longer", dfDbase4, 257, 255, 0, 0, 0,
         "Cannot create table: record size 65536 exceeds the maximum of 65535 bytes."},
        {"FoxPro, longest record", dfFoxPro, 258, 254, 2, 32 + 32 * 259 + 264, 65535, nullptr},
        {"FoxPro, record one byte longer", dfFoxPro, 258, 254, 3, 0, 0,
         "Cannot create table: record size 65536 exceeds the maximum of 65535 bytes."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::vector<FieldInfo> list = fields(c.count, c.size, c.last);
        if (c.error != nullptr) {
            try {
                testfix::CreateTable(path_, c.format, list);
                ADD_FAILURE() << "created";
            } catch (const EDbfError& e) {
                EXPECT_STREQ(e.what(), c.error);
            }
            EXPECT_EQ(ReadFile(path_), "") << "bytes written before the refusal";
            continue;
        }
        testfix::CreateTable(path_, c.format, list)->CloseTable();
        const std::string f = ReadFile(path_);
        ASSERT_GT(f.size(), 12u);
        EXPECT_EQ(LE16(f, 8), c.headerSize);
        EXPECT_EQ(LE16(f, 10), c.recordSize);
        auto again = testfix::OpenTable(path_);
        EXPECT_EQ(again->HeaderSize(), c.headerSize);
        EXPECT_EQ(again->RecordSize(), c.recordSize);
        EXPECT_EQ(again->FieldDefs().Count(), static_cast<int32_t>(list.size()));
    }
}

TEST_F(TableHeaderTest, FormatRecognition) {
    struct Case {
        uint8_t version, language;
        bool dbase7;
        int format;  // -1: "Invalid DBF file."
    } cases[] = {
        {0x03, 0x57, false, dfDbase4}, {0x03, 0x00, false, dfDbase3}, {0x8B, 0x00, false, dfDbase3},
        {0x8B, 0x0E, false, dfDbase4}, {0x83, 0x00, false, dfDbase3}, {0x04, 0x00, true, dfDbase7},
        {0x8C, 0x00, true, dfDbase7},  {0x02, 0x03, false, dfFoxPro}, {0x30, 0x03, false, dfFoxPro},
        {0x31, 0x03, false, dfFoxPro}, {0xF5, 0x03, false, dfFoxPro}, {0x00, 0x57, false, -1},
        {0x01, 0x57, false, -1},       {0x06, 0x57, false, -1},       {0x47, 0x57, false, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.version) + "/" + std::to_string(c.language));
        RawTable raw;
        raw.version = c.version;
        raw.language = c.language;
        raw.dbase7 = c.dbase7;
        raw.fields = {{"A", 'C', 3, 0}};
        raw.records = {Record("abc")};
        WriteFile(path_, raw.Build());
        if (c.format < 0) {
            try {
                testfix::OpenTable(path_);
                ADD_FAILURE() << "opened";
            } catch (const EDbfError& e) {
                EXPECT_STREQ(e.what(), "Invalid DBF file.");
            }
            continue;
        }
        auto table = testfix::OpenTable(path_);
        EXPECT_EQ(table->TableFormat(), c.format);
        EXPECT_EQ(table->RecordCount(), 1);
    }
}

// The formats keep their internal numbers whatever order they are listed in.
TEST(TableFormatNumbers, EachFormatHasItsInternalNumber) {
    const std::pair<TDbfFormat, int> numbers[] = {{dfDbase3, 2}, {dfDbase4, 3}, {dfDbase7, 6}, {dfFoxPro, 5}};
    for (const auto& [format, number] : numbers) EXPECT_EQ(static_cast<int>(format), number);
}

TEST_F(TableHeaderTest, OpenStampsDateAndEndMarker) {
    RawTable raw;
    raw.fields = {{"A", 'C', 3, 0}};
    raw.records = {Record("abc"), Record("def")};
    raw.endMarker = false;
    WriteFile(path_, raw.Build());
    testfix::OpenTable(path_)->CloseTable();
    const std::string f = ReadFile(path_);
    EXPECT_EQ(f.substr(1, 3), testfix::TodayBytes());
    ASSERT_EQ(f.size(), 65u + 2 * 4 + 1);
    EXPECT_EQ(f.back(), '\x1A');
}

// Counts the writes, forces and header locks (page 0) made to the .dbf
// files it opens.
class TCountingWrites : public testing_files::TWrappingFileSystem {
public:
    TCountingWrites() : TWrappingFileSystem(".dbf") {}
    int writes = 0, forces = 0, headerLocks = 0;

protected:
    std::unique_ptr<platform::TFile> Wrap(std::unique_ptr<platform::TFile> inner) override {
        return std::make_unique<TFile>(*this, std::move(inner));
    }

private:
    class TFile : public testing_files::TForwardingFile {
    public:
        TFile(TCountingWrites& fs, std::unique_ptr<platform::TFile> inner)
            : TForwardingFile(std::move(inner)), fs_(fs) {}
        int64_t WriteAt(const void* b, int64_t n, int64_t at) override {
            ++fs_.writes;
            return inner_->WriteAt(b, n, at);
        }
        bool Flush() override {
            ++fs_.forces;
            return inner_->Flush();
        }
        platform::TLockResult LockRange(int64_t at, int64_t n) override {
            if (at == kVirtualLockBase && n == 1) ++fs_.headerLocks;
            return inner_->LockRange(at, n);
        }

    private:
        TCountingWrites& fs_;
    };
};

TEST_F(TableHeaderTest, WritingOpenRewritesTheHeaderOnlyWhenAByteChanges) {
    // A header the open's corrections and today's date leave as it is, with
    // the end marker after the count, is neither written nor forced, and a
    // shared open then takes no header lock.
    struct Case {
        const char* what;
        bool today, marker;
        int32_t headerCount;
        bool writes;
    } cases[] = {
        {"as the open leaves it", true, true, -1, false},
        {"another date", false, true, -1, true},
        {"no end marker", true, false, -1, true},
        {"a stale count", true, true, 5, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        for (TPagedFileMode mode : {pmSharedOpen, pmExclusiveOpen}) {
            RawTable raw;
            raw.fields = {{"A", 'C', 3, 0}};
            raw.records = {Record("abc"), Record("def")};
            raw.endMarker = c.marker;
            raw.headerCount = c.headerCount;
            std::string bytes = raw.Build();
            bytes.replace(1, 3, c.today ? testfix::TodayBytes() : std::string("Z", 3));
            WriteFile(path_, bytes);
            TCountingWrites counting;
            {
                platform::TScopedFileSystem scoped(counting);
                testfix::OpenTable(path_, mode)->CloseTable();
            }
            EXPECT_EQ(counting.writes > 0, c.writes) << int(mode);
            EXPECT_EQ(counting.forces > 0, c.writes) << int(mode);
            EXPECT_EQ(counting.headerLocks > 0, c.writes && mode == pmSharedOpen) << int(mode);
            const std::string after = ReadFile(path_);
            EXPECT_EQ(after.substr(1, 3), testfix::TodayBytes());
            EXPECT_EQ(LE32(after, 4), 2u);
            EXPECT_EQ(after.back(), '\x1A');
            if (!c.writes) {
                EXPECT_EQ(after, bytes);
            }
        }
    }
}

TEST_F(TableHeaderTest, ReadOnlyOpenWritesNothing) {
    RawTable raw;
    raw.fields = {{"A", 'C', 3, 0}};
    raw.records = {Record("abc")};
    raw.headerCount = 5;
    WriteFile(path_, raw.Build());
    const std::string before = ReadFile(path_);
    auto table = testfix::OpenTable(path_, pmReadOnly);
    EXPECT_FALSE(table->WriteError());  // not even tried
    EXPECT_EQ(table->RecordCount(), 1);
    table->CloseTable();
    EXPECT_EQ(ReadFile(path_), before);
}

TEST_F(TableHeaderTest, RecordCountCorrectedFromFileSize) {
    RawTable raw;
    raw.fields = {{"A", 'C', 3, 0}};
    for (int i = 0; i < 12; ++i) raw.records.push_back(Record("r" + std::to_string(i % 10) + "x"));
    raw.headerCount = 10;
    WriteFile(path_, raw.Build() + "\x01\x02");  // a partial record does not count
    auto table = testfix::OpenTable(path_, pmSharedOpen);
    EXPECT_EQ(table->RecordCount(), 12);
    EXPECT_EQ(LE32(ReadFile(path_), 4), 12u);  // written at once in shared mode
}

// Opening for writing and closing change no version byte, whatever its memo
// bit says of the fields (dbffile writes 0x8B without memo fields; readers
// refuse a table whose byte another program changed).
TEST_F(TableHeaderTest, VersionByteStaysAsFound) {
    struct Case {
        uint8_t version;
        char letter;
        uint8_t language;
    } cases[] = {
        {0x03, 'M', 0x57}, {0x8B, 'C', 0x57}, {0x83, 'C', 0x00}, {0xFB, 'C', 0x57}, {0x02, 'M', 0x03},
    };
    for (const Case& c : cases) {
        RawTable raw;
        raw.version = c.version;
        raw.language = c.language;
        raw.fields = {{"A", c.letter, static_cast<uint8_t>(c.letter == 'M' ? (c.version == 0x02 ? 4 : 10) : 3), 0}};
        WriteFile(path_, raw.Build());
        testfix::OpenTable(path_)->CloseTable();
        EXPECT_EQ(static_cast<uint8_t>(ReadFile(path_)[0]), c.version) << int(c.version);
    }
}

TEST_F(TableHeaderTest, WideCharacterFieldKeepsItsStoredWidth) {
    for (uint8_t version : {uint8_t{0x03}, uint8_t{0x30}}) {
        RawTable raw;
        raw.version = version;
        raw.fields = {{"WIDE", 'C', 0x2C, 0x01}, {"NEXT", 'C', 2, 0}};
        raw.records = {Record(std::string(300, 'w') + "nx")};
        WriteFile(path_, raw.Build());
        auto table = testfix::OpenTable(path_);
        const TDbfFieldDef& wide = table->FieldDefs()[0];
        const TDbfFieldDef& next = table->FieldDefs()[1];
        EXPECT_EQ(wide.Size(), 300);  // Clipper writes such fields at the dBase levels
        EXPECT_EQ(next.Offset(), 301);
        std::vector<uint8_t> rec(static_cast<size_t>(table->RecordSize()));
        ASSERT_EQ(table->ReadRecord(1, rec.data()), table->RecordSize());
        char text[8];
        EXPECT_TRUE(table->GetFieldValue(next, ftString, text, rec.data()));
        EXPECT_STREQ(text, "nx");
    }
}

TEST_F(TableHeaderTest, DescriptorsWithoutTerminatorEndAtHeaderSize) {
    RawTable raw;
    raw.fields = {{"A", 'C', 2, 0}, {"B", 'C', 2, 0}};
    raw.terminator = false;  // HeaderSize 96: room for exactly two descriptors
    raw.records = {Record("aabb")};
    WriteFile(path_, raw.Build());
    auto table = testfix::OpenTable(path_);
    EXPECT_EQ(table->HeaderSize(), 96);
    ASSERT_EQ(table->FieldDefs().Count(), 2);
    EXPECT_EQ(table->FieldDefs()[1].FieldName(), "B");
    EXPECT_EQ(table->RecordCount(), 1);
}

TEST_F(TableHeaderTest, ZeroHeaderOrRecordSizeAbandonsTheOpenSilently) {
    for (int which = 0; which < 2; ++which) {
        RawTable raw;
        raw.fields = {{"A", 'C', 3, 0}};
        (which == 0 ? raw.headerSize : raw.recordSize) = 0;
        WriteFile(path_, raw.Build());
        const std::string before = ReadFile(path_);
        auto table = testfix::OpenTable(path_);
        EXPECT_TRUE(table->AbortOpen());
        EXPECT_EQ(table->HeaderSize(), 0);
        EXPECT_EQ(table->RecordSize(), 0);
        table->CloseTable();
        EXPECT_EQ(ReadFile(path_), before);  // nothing rewritten
    }
}

TEST_F(TableHeaderTest, DamagedHeaders) {
    auto valid = [] {
        RawTable raw;
        raw.fields = {{"A", 'C', 3, 0}, {"N", 'N', 5, 1}};
        raw.records = {Record("abc 12.5")};
        return raw;
    };
    // kReadOnly: a header claiming more than the file holds opens only for
    // reading (and then empty); opening it for writing changes no byte.
    enum Outcome { kInvalid, kAbandoned, kReadOnly };
    struct Case {
        const char* what;
        std::string bytes;
        Outcome outcome;
    };
    std::vector<Case> cases;
    cases.push_back({"empty file", "", kInvalid});
    cases.push_back({"cut inside the record size", valid().Build().substr(0, 10), kAbandoned});
    cases.push_back({"cut inside the first descriptor", valid().Build().substr(0, 40), kInvalid});
    {
        RawTable raw = valid();
        raw.headerSize = 4000;  // far beyond the file: the rest reads as zeros
        raw.padHeader = false;
        raw.terminator = false;
        cases.push_back({"header size beyond the file, no terminator", raw.Build(), kInvalid});
        raw.terminator = true;
        cases.push_back({"header size beyond the file", raw.Build(), kReadOnly});
    }
    {
        RawTable raw = valid();
        raw.recordSize = 100;  // the file holds 9 bytes of one record
        cases.push_back({"record size beyond the file", raw.Build(), kReadOnly});
    }
    {
        RawTable raw = valid();
        raw.fields[1].name = "";
        cases.push_back({"empty field name", raw.Build(), kInvalid});
    }
    {
        RawTable raw = valid();
        raw.fields[1].letter = 'Q';
        cases.push_back({"unknown type letter", raw.Build(), kInvalid});
    }
    {
        RawTable raw = valid();
        raw.recordSize = 6;  // the second field would end at 9
        cases.push_back({"field beyond the record", raw.Build(), kInvalid});
    }
    {
        RawTable raw = valid();
        raw.fields[0].letter = 'I';  // normalised to 4 bytes, stored in 3
        raw.fields.pop_back();
        raw.recordSize = 4;
        cases.push_back({"normalised width beyond the record", raw.Build(), kInvalid});
    }
    {
        RawTable raw = valid();
        raw.headerSize = 20;
        cases.push_back({"header size below 32", raw.Build(), kInvalid});
    }
    {
        RawTable raw = valid();
        raw.version = 0x04;
        raw.headerSize = 60;
        cases.push_back({"dBase 7 header size below 68", raw.Build(), kInvalid});
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        WriteFile(path_, c.bytes);
        if (c.outcome == kInvalid) {
            try {
                auto table = testfix::OpenTable(path_);
                ADD_FAILURE() << "opened";
            } catch (const EDbfError& e) {
                EXPECT_STREQ(e.what(), "Invalid DBF file.");
            }
            continue;
        }
        if (c.outcome == kReadOnly) {
            try {
                auto table = testfix::OpenTable(path_, pmSharedOpen);
                ADD_FAILURE() << "opened for writing";
            } catch (const EDbfError& e) {
                EXPECT_STREQ(e.what(), "Invalid DBF file.");
            }
            EXPECT_EQ(ReadFile(path_), c.bytes);
            auto table = testfix::OpenTable(path_, pmReadOnly);
            EXPECT_EQ(table->FieldDefs().Count(), 2);
            EXPECT_EQ(table->RecordCount(), 0);
            continue;
        }
        auto table = testfix::OpenTable(path_);
        EXPECT_EQ(table->AbortOpen(), c.outcome == kAbandoned);
    }
}

TEST_F(TableHeaderTest, InvalidFileLeavesStorageOpenWithoutDefinitions) {
    RawTable raw;
    raw.fields = {{"A", 'C', 3, 0}, {"", 'C', 3, 0}};
    WriteFile(path_, raw.Build());
    TDbfFile table;
    table.SetFileName(path_);
    table.SetMode(pmExclusiveOpen);
    EXPECT_THROW(table.OpenTable(), EDbfError);
    EXPECT_TRUE(table.Active());
    EXPECT_EQ(table.FieldDefs().Count(), 0);
    table.CloseTable();
    EXPECT_FALSE(table.Active());
}

TEST_F(TableHeaderTest, Dbase7FieldPropertiesAreReadWithinTheHeader) {
    RawTable raw;
    raw.version = 0x04;
    raw.dbase7 = true;
    raw.fields = {{"CODE", 'C', 4, 0}, {"QTY", 'C', 2, 0}};
    // Block (16 bytes) right after the terminator, five 15-byte entries from
    // block offset 16, then the value bytes.
    std::string block(16, '\0');
    const int entries = 5;
    block[0] = entries;
    block[2] = 16;
    const int values = 16 + 15 * entries;
    auto entry = [&](int field, int kind, int offset, int length) {
        std::string e(15, '\0');
        e[2] = static_cast<char>(field);
        e[4] = static_cast<char>(kind);
        e[11] = static_cast<char>(offset & 0xFF);
        e[12] = static_cast<char>(offset >> 8);
        e[13] = static_cast<char>(length);
        return e;
    };
    block += entry(1, 1, 0, 0);             // CODE required
    block += entry(2, 4, values, 5);        // QTY default "NN", length cut to the field
    block += entry(0, 4, values, 2);        // field 0: ignored
    block += entry(3, 4, values, 2);        // beyond the field count: ignored
    block += entry(1, 2, 0x7000, 2);        // value outside the header: ignored
    block += "NNxyz";
    raw.extraHeader = block;
    WriteFile(path_, raw.Build());
    auto table = testfix::OpenTable(path_);
    ASSERT_EQ(table->TableFormat(), dfDbase7);
    const TDbfFieldDef& code = table->FieldDefs()[0];
    const TDbfFieldDef& qty = table->FieldDefs()[1];
    EXPECT_TRUE(code.Required());
    EXPECT_FALSE(code.HasDefault());
    EXPECT_FALSE(code.HasMin());
    EXPECT_FALSE(qty.Required());
    ASSERT_TRUE(qty.HasDefault());
    std::vector<uint8_t> rec(static_cast<size_t>(table->RecordSize()));
    table->BlankRecord(rec.data());
    EXPECT_EQ(std::string(rec.begin(), rec.end()), "     NN");
}

TEST_F(TableHeaderTest, Dbase7LanguageNameGivesTheDriver) {
    auto table = testfix::CreateTable(path_, dfDbase7, {{"A", ftString, 5, 0}}, pmExclusiveCreate, 0x57);
    EXPECT_EQ(table->LanguageName(), "DBWINUS0");
    table->CloseTable();
    auto again = testfix::OpenTable(path_);
    EXPECT_EQ(again->LanguageName(), "DBWINUS0");
    EXPECT_EQ(again->LanguageId(), 0x57);
    EXPECT_EQ(again->CodePage(), 1252);
    again->CloseTable();

    // A table without a language name (peers write none) still opens.
    RawTable raw;
    raw.version = 0x04;
    raw.dbase7 = true;
    raw.fields = {{"A", 'C', 3, 0}};
    WriteFile(path_, raw.Build());
    auto unnamed = testfix::OpenTable(path_);
    EXPECT_EQ(unnamed->LanguageId(), 0);
    EXPECT_EQ(unnamed->FileCodePage(), 0);
    EXPECT_EQ(unnamed->CodePage(), DbfGlobals().DefaultCodePage);
}

TEST_F(TableHeaderTest, LanguageDriverByteGivesTheCodePage) {
    struct Case {
        uint8_t language;
        int32_t fileCodePage;
    } cases[] = {{0x0E, 850}, {0x57, 1252}, {0x00, 0}, {0x30, 0}};
    for (const Case& c : cases) {
        RawTable raw;
        raw.language = c.language;
        raw.fields = {{"A", 'C', 3, 0}};
        WriteFile(path_, raw.Build());
        auto table = testfix::OpenTable(path_);
        EXPECT_EQ(table->LanguageId(), c.language);
        EXPECT_EQ(table->FileCodePage(), c.fileCodePage);
        EXPECT_EQ(table->CodePage(), c.fileCodePage ? c.fileCodePage : DbfGlobals().DefaultCodePage);
    }
}

// ---- production index link ----

class CountingIndexSupport : public TIndexSupport {
public:
    int calls = 0;
    bool abandon = false;
    bool dropLink = false;
    void OpenProductionIndex(TDbfFile& table) override {
        ++calls;
        if (abandon) table.SetAbortOpen(true);
        if (dropLink) {
            table.SetProductionIndexFlag(false);
            table.WriteHeader();
        }
    }
};

TEST_F(TableHeaderTest, ProductionIndexFlagAsksTheIndexLayer) {
    CountingIndexSupport support;
    struct Case {
        uint8_t version, flag;
        int calls;
    } cases[] = {{0x03, 1, 1}, {0x03, 0, 0}, {0x30, 1, 0}};  // FoxPro ignores byte 28
    for (const Case& c : cases) {
        support.calls = 0;
        RawTable raw;
        raw.version = c.version;
        raw.mdxFlag = c.flag;
        raw.fields = {{"A", 'C', 3, 0}};
        WriteFile(path_, raw.Build());
        testfix::OpenTable(path_, pmExclusiveOpen, true, &support);
        EXPECT_EQ(support.calls, c.calls) << int(c.version) << "/" << int(c.flag);
    }

    // The index file is missing and the link is dropped: byte 28 reaches
    // the file with the open's own header write.
    support.dropLink = true;
    for (TPagedFileMode mode : {pmSharedOpen, pmExclusiveOpen}) {
        RawTable raw;
        raw.mdxFlag = 1;
        raw.fields = {{"A", 'C', 3, 0}};
        WriteFile(path_, raw.Build());
        auto table = testfix::OpenTable(path_, mode, true, &support);
        EXPECT_FALSE(table->HasProductionIndexFlag());
        table->CloseTable();
        const std::string f = ReadFile(path_);
        EXPECT_EQ(f[28], 0) << int(mode);
        EXPECT_EQ(f.substr(1, 3), testfix::TodayBytes());
    }
    support.dropLink = false;

    support.abandon = true;
    RawTable raw;
    raw.mdxFlag = 1;
    raw.fields = {{"A", 'C', 3, 0}};
    WriteFile(path_, raw.Build());
    const std::string before = ReadFile(path_);
    auto table = testfix::OpenTable(path_, pmExclusiveOpen, true, &support);
    EXPECT_TRUE(table->AbortOpen());
    table->CloseTable();
    EXPECT_EQ(ReadFile(path_), before);  // an abandoned open writes nothing
}

// Without index support the production index stays closed: the records are
// read, and every change is refused before anything is written, since it
// would leave the index out of step. A table without the link changes.
TEST_F(TableHeaderTest, WithoutIndexSupportALinkedTableRefusesChanges) {
    RawTable raw;
    raw.mdxFlag = 1;
    raw.fields = {{"A", 'C', 3, 0}};
    raw.records = {" abc", " def"};
    WriteFile(path_, raw.Build());
    const std::string mdx = testfix::OpenTable(path_, pmReadOnly)->CompanionFileName(".mdx", false);
    const std::string refusal = platform::Format(STRING_INDEX_DECLINED, mdx.c_str(), STRING_NO_INDEX_SUPPORT);
    for (TPagedFileMode mode : {pmSharedOpen, pmExclusiveOpen}) {
        auto table = testfix::OpenTable(path_, mode);
        EXPECT_EQ(table->RecordCount(), 2);
        EXPECT_TRUE(table->HasProductionIndexFlag());
        EXPECT_EQ(table->ChangeRefusal(), refusal);
        const std::string opened = ReadFile(path_);
        std::vector<uint8_t> rec(size_t(table->RecordSize()), ' ');
        const std::pair<const char*, std::function<void()>> changes[] = {
            {"append", [&] { table->InsertRecord(rec.data()); }},
            {"edit", [&] { table->LockRecordForEdit(1, rec.data()); }},
            {"rewrite", [&] { table->UpdateRecord(1, rec.data()); }},
            {"delete", [&] { table->NotifyDeleted(1, rec.data()); }},
        };
        for (const auto& [what, change] : changes) {
            try {
                change();
                ADD_FAILURE() << what << " was not refused";
            } catch (const EDbfError& e) {
                EXPECT_EQ(e.Kind(), EDbfError::ekNotModifiable) << what;
                EXPECT_EQ(std::string(e.what()), refusal) << what;
                EXPECT_EQ(e.FileName(), mdx) << what;
            }
        }
        table->CloseTable();
        EXPECT_EQ(ReadFile(path_), opened) << int(mode) << ": nothing written";
    }

    raw.mdxFlag = 0;
    WriteFile(path_, raw.Build());
    auto table = testfix::OpenTable(path_, pmSharedOpen);
    EXPECT_EQ(table->ChangeRefusal(), "");
    std::vector<uint8_t> rec(size_t(table->RecordSize()), ' ');
    EXPECT_EQ(table->InsertRecord(rec.data()), 3);
}

}  // namespace
}  // namespace dbf
