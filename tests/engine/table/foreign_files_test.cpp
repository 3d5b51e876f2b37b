// Tables as other dBase programs write them: memo files told by the version
// byte, widths beyond the levels' own limits, date-times before 1899,
// "no value" markers, double-byte text, .cpg files, Visual FoxPro version
// bytes and picture fields. Each table is built byte by byte as the peer
// writes it (see tests/tools/peers/ for the generators that show them).
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "engine/table/dbf_dbffile.h"
#include "engine/table/dbf_lang.h"
#include "platform/codepage.h"
#include "platform/datetime.h"
#include "tests/engine/table/dbffile_fixture.h"
#include "tests/engine/table/helpers/test_files.h"

namespace dbf {
namespace {

using testfix::RawTable;
using testing_files::ReadFile;
using testing_files::TempDir;
using testing_files::WriteFile;

std::string Record(const std::string& body) { return " " + body; }

std::string Padded(std::string s, size_t n, char pad = ' ') {
    s.resize(n, pad);
    return s;
}

std::string DbtHeader(uint32_t nextFree, uint16_t blockLength) {
    std::string h(512, '\0');
    for (int i = 0; i < 4; ++i) h[static_cast<size_t>(i)] = static_cast<char>((nextFree >> (8 * i)) & 0xFF);
    h[20] = static_cast<char>(blockLength & 0xFF);
    h[21] = static_cast<char>(blockLength >> 8);
    return h;
}

std::string Dbase3Block(const std::string& data) { return Padded(data + "\x1A\x1A", 512); }

std::string Dbase4Block(const std::string& data) {
    std::string b = "\xFF\xFF\x08\x00";
    b.resize(8, '\0');
    const uint32_t n = static_cast<uint32_t>(data.size() + 8);
    for (int i = 0; i < 4; ++i) b[static_cast<size_t>(4 + i)] = static_cast<char>((n >> (8 * i)) & 0xFF);
    return Padded(b + data, 512);
}

class ForeignTableTest : public ::testing::Test {
protected:
    TempDir dir_;
    std::string path_ = dir_.File("t.dbf");
    std::string memoPath_ = dir_.File("t.dbt");

    std::string Text(TDbfFile& t, int32_t field, const uint8_t* rec) {
        std::string out(static_cast<size_t>(t.FieldDefs()[field].Size()) + 1, '\0');
        if (!t.GetFieldValue(field, ftString, out.data(), rec)) return "<none>";
        out.resize(std::strlen(out.c_str()));
        return out;
    }
};

// A dBase III table (0x83) with a language driver byte opens as dBase IV;
// its memo file keeps the dBase III block form all the same, whatever
// block length its header gives (python3-dbf leaves 0, Perl XBase writes
// 512). A dBase IV table (0x8B) without the byte keeps dBase IV blocks.
TEST_F(ForeignTableTest, MemoBlocksFollowTheVersionByte) {
    struct Case {
        const char* what;
        uint8_t version;
        uint8_t language;
        uint16_t blockLength;
        bool dbase3Blocks;
    } cases[] = {
        {"dBase III with a driver byte, length 0 (python3-dbf)", 0x83, 0x57, 0, true},
        {"dBase III with a driver byte, length 512 (Perl XBase)", 0x83, 0x03, 512, true},
        {"dBase III without a driver byte", 0x83, 0, 0, true},
        {"dBase IV without a driver byte", 0x8B, 0, 512, false},
        {"dBase IV with a driver byte", 0x8B, 0x57, 512, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        RawTable raw;
        raw.version = c.version;
        raw.language = c.language;
        raw.fields = {{"NOM", 'C', 4, 0}, {"NOTE", 'M', 10, 0}};
        raw.records = {Record("abcd0000000001")};
        WriteFile(path_, raw.Build());
        auto block = [&](const std::string& data) { return c.dbase3Blocks ? Dbase3Block(data) : Dbase4Block(data); };
        WriteFile(memoPath_, DbtHeader(2, c.blockLength) + block("first value"));

        auto t = testfix::OpenTable(path_, pmSharedOpen);
        ASSERT_NE(t->MemoFile(), nullptr);
        std::string value;
        t->MemoFile()->ReadMemo(1, value);
        EXPECT_EQ(value, "first value");
        int32_t at = 0;
        t->MemoFile()->WriteMemo(at, 0, std::string("second"));
        EXPECT_EQ(at, 2);
        EXPECT_FALSE(t->MemoFile()->WriteError());
        t->CloseTable();
        EXPECT_EQ(static_cast<uint8_t>(ReadFile(path_)[0]), c.version);
        const std::string memo = ReadFile(memoPath_);
        ASSERT_EQ(memo.size(), 3u * 512);
        EXPECT_EQ(memo.substr(1024), block("second"));
        EXPECT_EQ(memo.substr(512, 512), block("first value"));
        EXPECT_EQ(memo.substr(0, 512), DbtHeader(3, c.blockLength));
    }
}

// GDAL writes N(24,15) reals and N(22) 64-bit integers, Clipper C(300):
// read whole, written whole (no old tail left behind).
TEST_F(ForeignTableTest, NumbersAndTextKeepTheirStoredWidth) {
    RawTable raw;
    raw.language = 0;
    raw.fields = {{"R", 'N', 24, 15}, {"I64", 'N', 22, 0}, {"S", 'C', 0x2C, 0x01}, {"I", 'N', 10, 0}};
    const std::string s300 = std::string(299, 's') + "t";
    raw.records = {Record("12345678.250000000000000" + std::string(11, ' ') + "12345678901" + s300 +
                          "         7")};
    WriteFile(path_, raw.Build());
    auto t = testfix::OpenTable(path_, pmSharedOpen);
    ASSERT_EQ(t->RecordSize(), 1 + 24 + 22 + 300 + 10);
    const TDbfFieldDefs& defs = t->FieldDefs();
    EXPECT_EQ(defs[0].Size(), 24);
    EXPECT_EQ(defs[0].Precision(), 15);
    EXPECT_EQ(defs[1].Size(), 22);
    EXPECT_EQ(defs[2].Size(), 300);
    std::vector<uint8_t> rec(static_cast<size_t>(t->RecordSize()));
    ASSERT_EQ(t->ReadRecord(1, rec.data()), t->RecordSize());
    double r = 0, i64 = 0, i = 0;
    EXPECT_TRUE(t->GetFieldValue(0, ftFloat, &r, rec.data()));
    EXPECT_EQ(r, 12345678.25);
    EXPECT_TRUE(t->GetFieldValue(1, ftFloat, &i64, rec.data()));
    EXPECT_EQ(i64, 12345678901.0);
    EXPECT_EQ(Text(*t, 2, rec.data()), s300);
    EXPECT_TRUE(t->GetFieldValue(3, ftFloat, &i, rec.data()));
    EXPECT_EQ(i, 7);

    const double pi = 3.14, big = 707;
    t->SetFieldValue(0, ftFloat, rec.data(), &pi);
    t->SetFieldValue(1, ftFloat, rec.data(), &big);
    t->SetFieldValue(2, ftString, rec.data(), "court");
    const std::string bytes(reinterpret_cast<const char*>(rec.data()), rec.size());
    EXPECT_EQ(bytes.substr(1, 24), "       3.140000000000000");
    EXPECT_EQ(bytes.substr(25, 22), std::string(19, ' ') + "707");
    EXPECT_EQ(bytes.substr(47, 300), Padded("court", 300));
    EXPECT_EQ(bytes.substr(347), "         7");
}

// Date-times before 30 December 1899 are negative, their fraction still
// counting forward from midnight (1899-12-28 06:00 is -2.25). T fields hold
// the Julian day and the milliseconds of the day, as python3-dbf writes
// them; @ fields the milliseconds since 1 January 0001.
TEST_F(ForeignTableTest, DateTimesOnBothSidesOfTheEpoch) {
    struct Case {
        int y, m, d, hh, mi, ss;
        uint32_t julian;
    } cases[] = {
        {1899, 12, 28, 6, 0, 0, 2415017},   {1899, 12, 29, 23, 59, 59, 2415018}, {1899, 12, 29, 0, 0, 1, 2415018},
        {1899, 12, 30, 12, 0, 0, 2415019},  {1899, 12, 31, 0, 0, 1, 2415020},    {1800, 6, 15, 18, 30, 0, 2378662},
        {1, 1, 1, 0, 0, 0, 1721426},        {2023, 11, 5, 8, 15, 30, 2460254},
    };
    TDbfFieldDefs defs;
    TDbfFieldDefs defs7;
    defs.SetTableFormat(dfFoxPro);
    defs7.SetTableFormat(dfDbase7);
    TDbfFieldDef& t = defs.AddFieldDef();
    t.SetNativeFieldType('T');
    t.SetOffset(1);
    TDbfFieldDef& at = defs7.AddFieldDef();
    at.SetNativeFieldType('@');
    at.SetOffset(1);
    TFieldCodecContext fox;
    fox.format = dfFoxPro;
    TFieldCodecContext d7;
    d7.format = dfDbase7;
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.y) + "-" + std::to_string(c.m) + "-" + std::to_string(c.d) + " " +
                     std::to_string(c.hh) + ":" + std::to_string(c.mi) + ":" + std::to_string(c.ss));
        double day = 0, time = 0;
        ASSERT_TRUE(platform::TryEncodeDate(c.y, c.m, c.d, day));
        ASSERT_TRUE(platform::TryEncodeTime(c.hh, c.mi, c.ss, 0, time));
        const double value = platform::CombineDateTime(day, time);
        uint8_t rec[9] = {' '};
        SetFieldData(fox, t, ftDateTime, rec, &value);
        EXPECT_EQ(GetLE32(rec + 1), c.julian);
        EXPECT_EQ(GetLE32(rec + 5), static_cast<uint32_t>(((c.hh * 60 + c.mi) * 60 + c.ss) * 1000));
        double back = 0;
        EXPECT_TRUE(GetFieldData(fox, t, ftDateTime, &back, rec));
        EXPECT_EQ(back, value);
        int y, m, d, hh, mi, ss, ms;
        platform::DecodeDate(back, y, m, d);
        platform::DecodeTime(back, hh, mi, ss, ms);
        EXPECT_EQ((std::vector<int>{y, m, d, hh, mi, ss}), (std::vector<int>{c.y, c.m, c.d, c.hh, c.mi, c.ss}));

        // (1 January 0001 at midnight is one day of milliseconds, whose low
        // half is zero: an @ field reads it as no value.)
        if (c.y == 1) continue;
        SetFieldData(d7, at, ftDateTime, rec, &value);
        back = 0;
        EXPECT_TRUE(GetFieldData(d7, at, ftDateTime, &back, rec));
        EXPECT_NEAR(back, value, 1e-9);
        platform::DecodeDate(back, y, m, d);
        platform::DecodeTime(back, hh, mi, ss, ms);
        EXPECT_EQ((std::vector<int>{y, m, d, hh, mi, ss}), (std::vector<int>{c.y, c.m, c.d, c.hh, c.mi, c.ss}));
    }
}

// "?" in a logical field (python3-dbf, Perl XBase), "*" filling a number
// and eight zeros in a date (GDAL) mean "no value".
TEST_F(ForeignTableTest, PeersNoValueMarkersReadAsEmpty) {
    struct Case {
        char letter;
        int32_t size, decimals;
        const char* bytes;
        bool hasValue;
    } cases[] = {
        {'L', 1, 0, "?", false},          {'N', 10, 0, "**********", false}, {'N', 8, 2, "   *****", false},
        {'F', 6, 2, "******", false},     {'D', 8, 0, "00000000", false},
        // The same characters elsewhere are values.
        {'C', 1, 0, "?", true},           {'N', 3, 0, "  0", true},           {'D', 8, 0, "20231105", true},
        {'C', 8, 0, "00000000", true},    {'L', 1, 0, "F", true},             {'N', 5, 0, "*12**", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(1, c.letter) + " \"" + c.bytes + "\"");
        TDbfFieldDefs defs;
        defs.SetUseFloatFields(true);
        TDbfFieldDef& f = defs.AddFieldDef();
        f.SetSize(c.size);
        f.SetPrecision(c.decimals);
        f.SetNativeFieldType(c.letter);
        f.SetOffset(1);
        std::string rec = " " + std::string(c.bytes);
        const uint8_t* r = reinterpret_cast<const uint8_t*>(rec.data());
        TFieldCodecContext ctx;
        EXPECT_EQ(GetFieldData(ctx, f, f.FieldType(), nullptr, r), c.hasValue);
        char text[16] = "x";
        EXPECT_EQ(GetFieldData(ctx, f, ftString, text, r), c.hasValue);
        if (!c.hasValue) {
            EXPECT_STREQ(text, "");
        }
        double number = 5;
        EXPECT_EQ(GetFieldData(ctx, f, c.letter == 'D' ? ftDate : ftFloat, &number, r), c.hasValue);
    }
}

// Zero bytes in a date or a number, a date that is no date, and a Visual
// FoxPro date-time of eight blanks (dbffile's empty value) are no value, as
// the peers read them (not 0001-01-01, 1899-12-30, 0 or the year 1470954).
TEST_F(ForeignTableTest, ZeroBytesImpossibleDatesAndBlankDateTimesAreNoValue) {
    struct Case {
        TDbfFormat format;
        char letter;
        int32_t size, decimals;
        std::string bytes;
        bool hasValue;
    } cases[] = {
        {dfDbase3, 'D', 8, 0, std::string(8, '\0'), false},
        {dfDbase3, 'N', 5, 0, std::string(5, '\0'), false},
        {dfDbase3, 'F', 6, 2, std::string(6, '\0'), false},
        {dfDbase3, 'N', 5, 0, std::string("  \0\0\0", 5), false},
        {dfDbase3, 'D', 8, 0, "20231345", false},
        {dfDbase3, 'D', 8, 0, "20230229", false},
        {dfDbase3, 'D', 8, 0, "20240229", true},
        {dfDbase3, 'N', 5, 0, "   12", true},
        {dfFoxPro, 'T', 8, 0, std::string(8, ' '), false},
        {dfFoxPro, 'T', 8, 0, std::string(8, '\0'), false},
        {dfFoxPro, 'T', 8, 0, std::string("\x8C\x7F\x25\x00\x00\x00\x00\x00", 8), true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(1, c.letter) + " " + testing::PrintToString(c.bytes));
        TDbfFieldDefs defs;
        defs.SetTableFormat(c.format);
        defs.SetUseFloatFields(true);
        TDbfFieldDef& f = defs.AddFieldDef();
        f.SetSize(c.size);
        f.SetPrecision(c.decimals);
        f.SetNativeFieldType(c.letter);
        f.SetOffset(1);
        const std::string rec = " " + c.bytes;
        const uint8_t* r = reinterpret_cast<const uint8_t*>(rec.data());
        TFieldCodecContext ctx;
        ctx.format = c.format;
        EXPECT_EQ(GetFieldData(ctx, f, f.FieldType(), nullptr, r), c.hasValue);
        double value = 5;
        const TFieldType type = c.letter == 'D' ? ftDate : c.letter == 'T' ? ftDateTime : ftFloat;
        EXPECT_EQ(GetFieldData(ctx, f, type, &value, r), c.hasValue);
    }
}

// A text cut to its field ends on a whole character of a double-byte code
// page (a lead byte left alone makes the table unreadable for python3-dbf).
TEST_F(ForeignTableTest, DoubleByteTextIsCutOnACharacterBoundary) {
    struct Case {
        int32_t codePage;
        std::string text;
        std::string stored;
    } cases[] = {
        {936, "ab\xC4\xE3\xBA\xC3", "ab\xC4\xE3 "},           // GBK: the second character does not fit
        {936, "abc\xC4\xE3", "abc\xC4\xE3"},                  // exactly full
        {932, "a\x82\xA0\xB1\x82\xA2", "a\x82\xA0\xB1 "},      // Shift-JIS: B1 is a one-byte kana
        {1252, "abcd\xE9\xE8", "abcd\xE9"},                   // single-byte: cut anywhere
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.codePage);
        TDbfFieldDefs defs;
        TDbfFieldDef& f = defs.AddFieldDef();
        f.SetNativeFieldType('C');
        f.SetSize(5);
        f.SetOffset(1);
        TFieldCodecContext ctx;
        ctx.codePage = c.codePage;
        std::string rec(7, 'X');
        SetFieldData(ctx, f, ftString, reinterpret_cast<uint8_t*>(rec.data()), c.text.c_str());
        EXPECT_EQ(rec.substr(1, 5), c.stored);
        EXPECT_EQ(rec.back(), 'X');
    }
}

// GDAL leaves byte 29 at 0 and names the code page in a .cpg file beside
// the table.
TEST_F(ForeignTableTest, CpgFileNamesTheCodePageWhenTheDriverByteIsZero) {
    struct Case {
        const char* cpg;  // nullptr: no file
        uint8_t language;
        int32_t codePage;
    } cases[] = {
        {"CP850", 0, 850},           {"850\r\n", 0, 850},       {"1252", 0, 1252},    {" ANSI 1251\n", 0, 1251},
        {"windows-1250", 0, 1250},   {"IBM437", 0, 437},        {"UTF-8", 0, 0},      {"CP9999", 0, 0},
        {"850 and more", 0, 0},      {"", 0, 0},                {nullptr, 0, 0},      {"CP850", 0x57, 1252},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.cpg ? c.cpg : "no .cpg");
        RawTable raw;
        raw.language = c.language;
        raw.fields = {{"NOM", 'C', 4, 0}};
        raw.records = {Record("Zo\x82 ")};
        WriteFile(path_, raw.Build());
        const std::string cpg = dir_.File("t.cpg");
        std::remove(cpg.c_str());
        if (c.cpg) WriteFile(cpg, c.cpg);
        auto t = testfix::OpenTable(path_, pmReadOnly);
        EXPECT_EQ(t->FileCodePage(), c.codePage);
        EXPECT_EQ(t->CodePage(), c.codePage != 0 ? c.codePage : DbfGlobals().DefaultCodePage);
    }
}

// Level 25 with Visual FoxPro's types is 0x30, its memo block numbers 4
// binary bytes, general and picture fields marked binary (flag 0x04);
// without them it is FoxPro 2 (0xF5 with memos), block numbers as ten
// digits: the forms python3-dbf opens, and the one whose memos LibreOffice
// reads. A B field is a double and needs no memo file.
TEST_F(ForeignTableTest, VisualFoxProTablesAsPeersReadThem) {
    struct Case {
        std::vector<char> letters;
        uint8_t version;
        bool memoFile;
    } cases[] = {
        {{'C'}, 0x03, false},       {{'C', 'M'}, 0xF5, true},  {{'C', 'G'}, 0xF5, true}, {{'I'}, 0x30, false},
        {{'B'}, 0x30, false},       {{'G', 'P'}, 0x30, true},  {{'T', 'M'}, 0x30, true}, {{'+'}, 0x31, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.letters.begin(), c.letters.end()));
        std::remove(path_.c_str());
        std::remove(dir_.File("t.fpt").c_str());
        TDbfFieldDefs defs;
        defs.SetTableFormat(dfFoxPro);
        for (char letter : c.letters) {
            TDbfFieldDef& f = defs.AddFieldDef();
            f.SetFieldName(std::string("F") + (letter == '+' ? 'A' : letter));
            f.SetSize(letter == 'C' ? 5 : 0);
            f.SetNativeFieldType(letter);
        }
        TDbfFile t;
        t.SetFileName(path_);
        t.SetMode(pmExclusiveCreate);
        t.SetTableFormat(dfFoxPro);
        t.SetLanguageId(0x03);
        t.OpenTable();
        t.CreateTable(defs, 512);
        t.CloseTable();
        const std::string f = ReadFile(path_);
        EXPECT_EQ(static_cast<uint8_t>(f[0]), c.version);
        EXPECT_EQ(std::ifstream(dir_.File("t.fpt")).good(), c.memoFile);
        for (size_t i = 0; i < c.letters.size(); ++i) {
            const char letter = c.letters[i];
            const bool binary = (letter == 'G' || letter == 'P') && c.version == 0x30;
            EXPECT_EQ(static_cast<uint8_t>(f[32 + 32 * i + 18]), binary ? 0x04 : 0x00) << letter;
            if (letter == 'M' || letter == 'G' || letter == 'P') {
                EXPECT_EQ(static_cast<uint8_t>(f[32 + 32 * i + 16]), c.version == 0x30 ? 4 : 10) << letter;
            }
        }
    }
}

// A FoxPro picture field (P) is a binary memo: the table opens, and its
// values are read from the memo file and stored there.
TEST_F(ForeignTableTest, FoxProPictureFieldIsABinaryMemo) {
    RawTable raw;
    raw.version = 0x30;
    raw.language = 0x03;
    raw.fields = {{"PIC", 'P', 4, 0, 0x04}};
    raw.extraHeader = std::string(263, '\0');
    raw.records = {Record(std::string("\x08\x00\x00\x00", 4))};
    WriteFile(path_, raw.Build());
    std::string fpt(512, '\0');
    fpt[3] = 9;     // next free block 9, big-endian
    fpt[7] = 0x40;  // block length 64: block 8 is the first after the header
    std::string block = std::string("\x00\x00\x00\x01\x00\x00\x00\x03", 8) + "\x89PN";
    fpt += Padded(block, 64, '\0');
    WriteFile(dir_.File("t.fpt"), fpt);

    auto t = testfix::OpenTable(path_, pmSharedOpen);
    ASSERT_EQ(t->FieldDefs().Count(), 1);
    const TDbfFieldDef& pic = t->FieldDefs()[0];
    EXPECT_TRUE(pic.IsBlob());
    EXPECT_EQ(pic.Size(), 4);
    std::vector<uint8_t> rec(static_cast<size_t>(t->RecordSize()));
    ASSERT_EQ(t->ReadRecord(1, rec.data()), t->RecordSize());
    int32_t blockNo = 0;
    ASSERT_TRUE(t->GetFieldValue(0, ftInteger, &blockNo, rec.data()));
    EXPECT_EQ(blockNo, 8);
    std::string data;
    t->MemoFile()->ReadMemo(blockNo, data);
    EXPECT_EQ(data, "\x89PN");
}

}  // namespace
}  // namespace dbf

namespace dbf {
namespace {

// Bytes after the records that are no record: a partial place, zero
// padding, a run of end markers. Places past the header's count are
// records only when they start with a deletion flag (another program's
// append); the others are not counted, and a writing open leaves the
// header's count as it is.
TEST(TrailingBytesTest, PaddingAndEndMarkersAreNoRecords) {
    struct Case {
        const char* name;
        int records;
        int headerCount;  // -1: records
        std::string tail;  // after the records and their end marker
        int expected;
    };
    const Case cases[] = {
        {"TwentyZeroBytes", 3, -1, std::string(20, '\0'), 3},
        {"FortyEndMarkers", 3, -1, std::string(40, '\x1A'), 3},
        {"EmptyTablePadded", 0, -1, std::string(100, '\0'), 0},
        {"PartialPlace", 3, -1, " abc", 3},
        {"AnotherProgramsAppendCounts", 3, 2, "", 3},
        {"AppendThenPadding", 3, 2, std::string(30, '\0'), 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const std::string path = dir.File("t.dbf");
        RawTable raw;
        raw.fields = {{"A", 'C', 6, 0}};
        for (int i = 0; i < c.records; ++i) raw.records.push_back(" rec " + std::to_string(i) + " ");
        raw.headerCount = c.headerCount;
        WriteFile(path, raw.Build() + c.tail);
        {
            auto table = testfix::OpenTable(path, pmReadOnly);
            EXPECT_EQ(table->RecordCount(), c.expected);
        }
        {
            auto table = testfix::OpenTable(path, pmSharedOpen);
            EXPECT_EQ(table->RecordCount(), c.expected);
        }
        const std::string after = ReadFile(path);
        const uint32_t count = static_cast<uint8_t>(after[4]) | static_cast<uint8_t>(after[5]) << 8;
        EXPECT_EQ(count, static_cast<uint32_t>(c.expected));
    }
}

}  // namespace
}  // namespace dbf
