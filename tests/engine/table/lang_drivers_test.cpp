// Language drivers: the table, the look-ups by code page and locale or
// suffix, dBase 7 names, the engine-wide defaults and TranslateText.
#include "engine/table/dbf_lang.h"

#include <gtest/gtest.h>

#include <cstring>

#include "engine/table/dbf_common.h"
#include "platform/codepage.h"

using namespace dbf;

namespace {

// Puts the system code pages and user locale back after a test.
struct SystemPages {
    // The reset comes last: defaults worked out after it then see the pages and locale just set,
    // not those of the test before.
    SystemPages(int32_t ansi, int32_t oem, uint32_t lcid) {
        platform::SetSystemCodePages(ansi, oem);
        platform::SetUserDefaultLCID(lcid);
        ResetDbfGlobals();
    }
    // Zeros go to the platform setters and the globals are reset again, so a later test does not
    // inherit this test's defaults. As a destructor it also runs when a test body returns early.
    ~SystemPages() {
        platform::SetSystemCodePages(0, 0);
        platform::SetUserDefaultLCID(0);
        ResetDbfGlobals();
    }
};

// Checks chosen rows of the table through its look-up functions, then the arrays behind them. Rows
// such as 0x30 and 0xFF both answer page 0 and locale 0 but differ in class, so a zero page does
// not tell whether a byte belongs to dBase.
TEST(LanguageTableTest, EntriesAndClasses) {
    struct {
        uint8_t Id;
        int32_t CodePage;
        uint32_t Locale;
        bool Dbase;
    } rows[] = {
        {0x00, 0, 0, true},          {0x01, 437, 0x0409, false},  {0x03, 1252, 0x0809, false},
        {0x0E, 850, 0x040C, true},   {0x30, 0, 0, true},         {0x57, 1252, 0x0000, true},
        {0x5D, 0, 0, true},          {0x5E, 437, 0x0407, false},  {0x68, 895, 0x0405, false},
        {0x69, 620, 0x0415, true},   {0x7A, 936, 0x21004, false}, {0x80, 0, 0, true},
        {0x8E, 868, 0x0402, true},   {0x90, 0, 0, true},          {0x96, 10007, 0x0419, false},
        {0xCB, 1253, 0x0408, false}, {0xFF, 0, 0, false},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(testing::Message() << std::hex << int(r.Id));
        EXPECT_EQ(LanguageIdToCodePage(r.Id), r.CodePage);
        EXPECT_EQ(LanguageIdToLocale(r.Id), r.Locale);
        EXPECT_EQ(IsDbaseLanguageId(r.Id), r.Dbase);
    }
    // Counts the bytes from 1 up that have a code page. Adding or removing a driver changes the
    // total, so 76 has to follow.
    int listed = 0;
    for (int b = 1; b < 256; ++b) listed += LanguageCodePages[b] != 0;
    EXPECT_EQ(listed, 76);
    EXPECT_EQ(LanguageSuffixes[0x00].Kind, lsNone);
    EXPECT_EQ(LanguageSuffixes[0x30].Kind, lsNone);
    // 0x8E has a kind of its own because its name, BGDB868, is fixed and not built from a page and
    // a suffix.
    EXPECT_EQ(LanguageSuffixes[0x8E].Kind, lsBgdb868);
    EXPECT_EQ(LanguageSuffixes[0x9B].Kind, lsText);
    EXPECT_STREQ(LanguageSuffixes[0x9B].Text, "");
    EXPECT_STREQ(LanguageSuffixes[0x12].Text, "IT1");
}

// The page counts for more than the class. For 1252 with 0407 and no FoxPro wanted, the answer is
// the FoxPro byte 0x61, although dBase byte 0x0F has that locale with page 437. Another page is
// taken only when neither class has the pair, and an unknown locale gives 0.
TEST(LanguageLookupTest, ByCodePageAndLocale) {
    struct {
        int32_t CodePage;
        uint32_t Locale;
        bool Fox;
        uint8_t Expected;
    } cases[] = {
        {857, 0x041F, false, 0x88}, {857, 0x041F, true, 0x6B},  // both classes match
        {1252, 0x040C, false, 0x0E},                            // none with 1252: any page, the higher of 0D/0E
        {437, 0x040C, false, 0x0D},  {850, 0x0809, false, 0x1A}, {850, 0x0809, true, 0x02},
        {1252, 0x0407, false, 0x61},                            // only a FoxPro byte matches
        {1252, 0x0409, false, 0x37}, {1252, 0x0000, false, 0x57}, {866, 0x0419, true, 0x65},
        {1252, 0x12345, false, 0x00},
    };
    for (const auto& c : cases)
        EXPECT_EQ(FindLanguageId(c.CodePage, c.Locale, c.Fox), c.Expected)
            << c.CodePage << " " << std::hex << c.Locale << " fox " << c.Fox;
}

// The flag decides between bytes that share a page and suffix: 437 with US0 gives 0x1B for dBase
// and 0x01 for FoxPro. A suffix without a driver gives 0.
TEST(LanguageLookupTest, BySuffix) {
    EXPECT_EQ(FindLanguageId(1252, std::string("US0"), false), 0x57);
    EXPECT_EQ(FindLanguageId(437, std::string("US0"), false), 0x1B);
    EXPECT_EQ(FindLanguageId(437, std::string("US0"), true), 0x01);
    EXPECT_EQ(FindLanguageId(850, std::string("NO"), true), 0x60);
    EXPECT_EQ(FindLanguageId(1252, std::string("ZZ9"), false), 0x00);
}

// The two families order their parts differently: DB, page, suffix for dBase, but FOX, suffix,
// page for FoxPro. Both write WIN in place of 1252, as in DBWINUS0 and FOXDEWIN.
TEST(LanguageNameTest, NamesOfNewDbase7Tables) {
    struct {
        int32_t CodePage;
        uint32_t Locale;
        bool Fox;
        const char* Name;
    } cases[] = {
        {850, 0x040C, false, "DB850FR0"}, {1252, 0x0000, false, "DBWINUS0"}, {437, 0x0407, false, "DB437DE0"},
        {868, 0x0402, false, "BGDB868"},  {1252, 0x0407, true, "FOXDEWIN"},  {437, 0x0407, true, "FOXDE437"},
        {1252, 0x12345, false, ""},
    };
    for (const auto& c : cases) EXPECT_EQ(LanguageNameFromId(c.CodePage, c.Locale, c.Fox), c.Name);
}

// Reads names back into a driver byte and a page. The 12-byte entry keeps its trailing zeros, as a
// padded header field would, and they must not count as part of the suffix. DB850ZZ9 shows that
// the page comes from the digits even when no driver matches, and DBHEBREW is known as a whole
// name without digits.
TEST(LanguageNameTest, DriverAndCodePageFromStoredNames) {
    struct {
        std::string Name;
        uint8_t Id;
        int32_t CodePage;
    } cases[] = {
        {"DBWINUS0", 0x57, 1252}, {"DB850FR0", 0x0E, 850}, {"DB437DE0", 0x0F, 437},
        {"DB866RU0", 0x26, 866},  {"FOXDEWIN", 0x61, 1252}, {"FOXNO850", 0x60, 850},
        {"DBHEBREW", 0x7D, 1255}, {std::string("DBWINUS0\0\0\0\0", 12), 0x57, 1252},
        {"DB850ZZ9", 0x00, 850},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        EXPECT_EQ(LanguageIdFromName(c.Name), c.Id);
        EXPECT_EQ(CodePageFromLanguageName(c.Name), c.CodePage);
    }
    // The page look-up answers 0 where it can read no page, and does not throw. DB1250CZ0 shows
    // that a page may have four digits, so the suffix has no fixed offset.
    struct {
        const char* Name;
        int32_t CodePage;
    } pages[] = {{"DB1250CZ0", 1250}, {"DBABCUS0", 0}, {"FOXDEABC", 0}, {"BGDB868", 0}, {"", 0}, {"DB", 0}};
    for (const auto& p : pages) EXPECT_EQ(CodePageFromLanguageName(p.Name), p.CodePage) << p.Name;

    // Unlike the page look-up, the driver look-up throws when the page part is not a number, so
    // its callers must be ready for EConvertError.
    for (const char* bad : {"DBABCUS0", "FOXDEA1", "DB", ""}) {
        SCOPED_TRACE(bad);
        EXPECT_THROW(LanguageIdFromName(bad), platform::EConvertError);
    }
    // The message quotes XYZ alone: the page part is cut out between DB and the suffix before it
    // is converted.
    try {
        LanguageIdFromName("DBXYZUS0");
    } catch (const platform::EConvertError& e) {
        EXPECT_STREQ(e.what(), "'XYZ' is not a valid integer value");
    }
}

TEST(DbfGlobalsTest, DefaultsFollowTheSystem) {
    {
        // The default page is the ANSI one, not the OEM one. The default driver follows from the
        // 1252 and 040C look-up, which falls back to 0x0E.
        SystemPages fr(1252, 850, 0x040C);
        const TDbfGlobals& g = DbfGlobals();
        EXPECT_EQ(g.DefaultCodePage, 1252);
        EXPECT_EQ(g.DefaultLanguageId, 0x0E);
        EXPECT_TRUE(g.CurrencyAsDecimal);
        EXPECT_LE(g.ComputerName.size(), 15u);
        EXPECT_TRUE(IsCodePageInstalled(850));
        EXPECT_TRUE(IsCodePageInstalled(1252));
        // Pages 620 and 895 belong to drivers in the table, yet no conversion is installed for
        // them. A known driver therefore does not imply a usable page.
        EXPECT_FALSE(IsCodePageInstalled(620));
        EXPECT_FALSE(IsCodePageInstalled(895));
    }
    {
        SystemPages ru(1251, 866, 0x0419);
        EXPECT_EQ(DbfGlobals().DefaultCodePage, 1251);
        EXPECT_EQ(DbfGlobals().DefaultLanguageId, 0xC9);  // only a FoxPro byte has 1251 with 0419
    }
}

TEST(TranslateTextTest, CopiesConvertsAndAnswersTheLength) {
    SystemPages fr(1252, 850, 0x040C);
    char out[16];
    // The filler shows which bytes of the destination a call has written.
    std::memset(out, '#', sizeof out);
    EXPECT_EQ(TranslateText(1252, 1252, "\xE9t\xE9", 3, out), 3);
    EXPECT_EQ(std::string(out, 4), "\xE9t\xE9#");
    // A length of -1 takes the text up to its terminating zero, which is not counted in the
    // answer.
    EXPECT_EQ(TranslateText(850, 1252, "\x82t\x82", -1, out), 3);  // OEM -> ANSI
    EXPECT_EQ(std::string(out, 3), "\xE9t\xE9");
    EXPECT_EQ(TranslateText(1252, 850, "\xE9t\xE9", 3, out), 3);  // ANSI -> OEM
    EXPECT_EQ(std::string(out, 3), "\x82t\x82");
    EXPECT_EQ(TranslateText(1252, 437, "\xE4", 1, out), 1);  // another pair, through UTF-16
    EXPECT_EQ(out[0], '\x84');
    // 0xC0 is a Cyrillic letter in 1251 and has no counterpart in 1252, so a question mark stands
    // in.
    EXPECT_EQ(TranslateText(1251, 1252, "\xC0", 1, out), 1);
    EXPECT_EQ(out[0], '?');
    // The literal is split because a hex escape takes every hex digit that follows, and the letter
    // a is one. Source and destination are the same buffer here.
    char inPlace[] = "\x82" "a";
    TranslateText(850, 1252, inPlace, 2, inPlace);
    EXPECT_EQ(std::string(inPlace), "\xE9" "a");
    // A shorter result leaves the rest of the destination as it was.
    std::memset(out, '#', sizeof out);
    // The two bytes form one character in 932, so one question mark is written while the answer is
    // still the source length, 2.
    EXPECT_EQ(TranslateText(932, 1252, "\x93\xFA", 2, out), 2);
    EXPECT_EQ(std::string(out, 2), "?#");
    // An uninstalled page leaves the destination as it was.
    std::memset(out, '#', sizeof out);
    // The answer is 2 although nothing was written, so callers cannot detect a missing page from
    // it.
    EXPECT_EQ(TranslateText(620, 1252, "ab", 2, out), 2);
    EXPECT_EQ(std::string(out, 2), "##");
    // Long texts are converted whole.
    std::string longText(3000, '\xE0'), longOut(3000, '#');
    TranslateText(1251, 866, longText.data(), 3000, longOut.data());
    EXPECT_EQ(longOut, std::string(3000, '\xA0'));  // Cyrillic а in 866
}

}  // namespace
