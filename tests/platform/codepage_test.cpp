// Code pages from the locale, conversions, case tables, locale ids and the
// locale-aware comparison.
#include "platform/codepage.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

using namespace platform;

namespace {

// Sets the locale variables for one test and puts them back afterwards.
class LocaleEnv {
public:
    LocaleEnv() {
        for (const char* name : kNames) {
            const char* v = std::getenv(name);
            saved_.push_back(v ? std::optional<std::string>(v) : std::nullopt);
        }
        SetSystemCodePages(0, 0);
        SetUserDefaultLCID(0);
    }
    ~LocaleEnv() {
        for (size_t i = 0; i < std::size(kNames); ++i) {
            if (saved_[i])
                setenv(kNames[i], saved_[i]->c_str(), 1);
            else
                unsetenv(kNames[i]);
        }
        SetSystemCodePages(0, 0);
        SetUserDefaultLCID(0);
    }
    void Set(const char* lcAll, const char* lang = nullptr) {
        for (const char* name : kNames) unsetenv(name);
        if (lcAll) setenv("LC_ALL", lcAll, 1);
        if (lang) setenv("LANG", lang, 1);
    }

private:
    static constexpr const char* kNames[] = {"LC_ALL", "LC_CTYPE", "LC_COLLATE", "LANG"};
    std::vector<std::optional<std::string>> saved_;
};

TEST(SystemCodePagesTest, FollowTheLocaleAsWindowsWould) {
    struct {
        const char* Locale;
        int32_t Ansi, Oem;
        uint32_t Lcid;
    } cases[] = {
        {"fr_FR.UTF-8", 1252, 850, 0x040C}, {"en_US.UTF-8", 1252, 437, 0x0409}, {"C", 1252, 850, 0x040C},
        {"POSIX", 1252, 850, 0x040C},       {"C.UTF-8", 1252, 850, 0x040C},     {"de_DE@euro", 1252, 850, 0x0407},
        {"en_GB", 1252, 850, 0x0809},       {"es_ES", 1252, 850, 0x0C0A},       {"it_IT", 1252, 850, 0x0410},
        {"pl_PL", 1250, 852, 0x0415},       {"cs_CZ", 1250, 852, 0x0405},       {"ru_RU", 1251, 866, 0x0419},
        {"el_GR", 1253, 737, 0x0408},       {"tr_TR", 1254, 857, 0x041F},       {"he_IL", 1255, 862, 0x040D},
        {"ar_EG", 1256, 720, 0x0C01},       {"lt_LT", 1257, 775, 0x0427},       {"th_TH", 874, 874, 0x041E},
        {"ja_JP", 932, 932, 0x0411},        {"zh_CN", 936, 936, 0x0804},
    };
    LocaleEnv env;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Locale);
        env.Set(c.Locale);
        EXPECT_EQ(GetACP(), c.Ansi);
        EXPECT_EQ(GetOEMCP(), c.Oem);
        EXPECT_EQ(GetUserDefaultLCID(), c.Lcid);
    }
    env.Set("fr_FR.UTF-8", "ru_RU.UTF-8");  // LC_ALL wins over LANG
    EXPECT_EQ(GetACP(), 1252);
    env.Set(nullptr, "ru_RU.UTF-8");
    EXPECT_EQ(GetACP(), 1251);
    SetSystemCodePages(1250, 852);
    SetUserDefaultLCID(0x0405);
    EXPECT_EQ(GetACP(), 1250);
    EXPECT_EQ(GetOEMCP(), 852);
    EXPECT_EQ(GetUserDefaultLCID(), 0x0405u);
}

TEST(CodePageTest, InstalledPagesHaveConverters) {
    std::vector<int32_t> installed = InstalledCodePages();
    for (int32_t cp : {437, 850, 852, 865, 866, 874, 932, 936, 1250, 1251, 1252, 1253, 1254, 1255, 1256, 10000}) {
        EXPECT_TRUE(IsCodePageInstalled(cp)) << cp;
        EXPECT_NE(std::find(installed.begin(), installed.end(), cp), installed.end()) << cp;
    }
    for (int32_t cp : {0, 620, 895, 12345}) EXPECT_FALSE(IsCodePageInstalled(cp)) << cp;
}

TEST(CodePageTest, ConversionsBetweenPages) {
    struct {
        int32_t From, To;
        std::string In, Out;
    } cases[] = {
        {1252, 850, "\xE9t\xE9 \xC7" "a", "\x82t\x82 \x80" "a"},  // été Ça
        {850, 1252, "\x82t\x82 \x80" "a", "\xE9t\xE9 \xC7" "a"},
        {1252, 437, "\xE4\xF1\xFC", "\x84\xA4\x81"},            // äñü
        {437, 850, "\x84\xA4\x81", "\x84\xA4\x81"},
        {1252, 437, "\xC0\x80", "??"},                          // À and € are not in 437
        {1252, 1251, std::string("A\0B", 3), std::string("A\0B", 3)},      // zero bytes pass through
        {1251, 1252, "\xC0", "?"},                              // Cyrillic А
        {437, 1252, "\x7F\x1A\x1C", "\x7F\x1A\x1C"},            // controls stay ASCII
    };
    for (const auto& c : cases) {
        std::string out;
        ASSERT_TRUE(ConvertCodePage(c.From, c.To, c.In, out)) << c.From << "->" << c.To;
        EXPECT_EQ(out, c.Out) << c.From << "->" << c.To;
    }
    std::string out = "unchanged";
    EXPECT_FALSE(ConvertCodePage(1252, 620, "abc", out));
}

TEST(CodePageTest, Utf8AndDoubleBytePages) {
    EXPECT_EQ(CodePageToUtf8(1252, "\xE9t\xE9"), "été");
    EXPECT_EQ(Utf8ToCodePage(850, "été"), "\x82t\x82");
    EXPECT_EQ(Utf8ToCodePage(850, "€"), "?");
    EXPECT_EQ(Utf8ToCodePage(1252, "a\xFF" "b"), "a?b");  // a stray byte, not a crash
    EXPECT_EQ(Utf8ToCodePage(1252, "\xE2\x82"), "??");     // cut sequence
    std::string sjis = Utf8ToCodePage(932, "日本");
    EXPECT_EQ(sjis, "\x93\xFA\x96\x7B");
    EXPECT_EQ(CodePageToUtf8(932, sjis), "日本");
    EXPECT_EQ(CodePageToUtf8(1252, "\x80"), "€");
}

TEST(CodePageTest, OemAnsiFollowTheSystemPages) {
    LocaleEnv env;
    SetSystemCodePages(1252, 850);
    char out[3];
    OemToAnsi("\x82\x87z", out, 3);
    EXPECT_EQ(std::string(out, 3), "\xE9\xE7z");
    AnsiToOem("\xE9\xE7z", out, 3);
    EXPECT_EQ(std::string(out, 3), "\x82\x87z");
    SetSystemCodePages(1252, 437);
    AnsiToOem("\xC0", out, 1);
    EXPECT_EQ(out[0], '?');
}

TEST(CaseMappingTest, TablesOfSingleBytePages) {
    struct {
        int32_t CodePage;
        uint8_t Lower, Upper;
    } pairs[] = {
        {1252, 'a', 'A'},   {1252, 0xE9, 0xC9},  {1252, 0xFF, 0x9F},  // ÿ Ÿ
        {1252, 0x9A, 0x8A}, {1252, 0x9C, 0x8C},  {1252, 0xE7, 0xC7},  // š Š, œ Œ, ç Ç
        {850, 0x82, 0x90},  {850, 0x85, 0xB7},   {850, 0x87, 0x80},   // é É, à À, ç Ç
        {437, 0x82, 0x90},  {437, 0x84, 0x8E},   {437, 0x81, 0x9A},   // é É, ä Ä, ü Ü
        {437, 0xA4, 0xA5},  {1251, 0xE0, 0xC0},  {852, 0xA5, 0xA4},   // ñ Ñ, а А, ą Ą
    };
    for (const auto& p : pairs) {
        SCOPED_TRACE(testing::Message() << p.CodePage << " " << int(p.Lower));
        EXPECT_EQ(UpperCaseTable(p.CodePage)[p.Lower], p.Upper);
        EXPECT_EQ(LowerCaseTable(p.CodePage)[p.Upper], p.Lower);
        EXPECT_EQ(UpperCaseTable(p.CodePage)[p.Upper], p.Upper);
    }
    // Letters whose other case the page lacks keep their byte.
    struct {
        int32_t CodePage;
        uint8_t Byte;
    } fixed[] = {{1252, 0xB5}, {1252, 0xDF}, {437, 0x85}, {850, 0x98}, {437, 0xE1}, {1252, '1'}};
    for (const auto& f : fixed) EXPECT_EQ(UpperCaseTable(f.CodePage)[f.Byte], f.Byte) << f.CodePage << " " << int(f.Byte);
    // Double-byte pages map ASCII only (lead and trail bytes stay).
    EXPECT_EQ(UpperCaseTable(932)['q'], 'Q');
    EXPECT_EQ(UpperCaseTable(932)[0x93], 0x93);
    EXPECT_EQ(UpperCaseTable(620)['a'], 'a');  // not installed: identity
}

TEST(CaseMappingTest, AnsiBuffersUseTheAnsiPage) {
    LocaleEnv env;
    SetSystemCodePages(1252, 850);
    EXPECT_EQ(AnsiUpperCase("d\xE9j\xE0 vu"), "D\xC9J\xC0 VU");
    EXPECT_EQ(AnsiLowerCase("\xC9T\xC9"), "\xE9t\xE9");
    SetSystemCodePages(1251, 866);
    EXPECT_EQ(AnsiUpperCase("\xE0\xE1"), "\xC0\xC1");
}

TEST(LocaleTest, IdentifiersAndTheirCodePages) {
    struct {
        uint32_t Lcid;
        const char* Name;
        int32_t Ansi;
    } cases[] = {
        {0x040C, "fr_FR", 1252}, {0x0409, "en_US", 1252}, {0x0809, "en_GB", 1252}, {0x0C0C, "fr_CA", 1252},
        {0x0419, "ru_RU", 1251}, {0x0405, "cs_CZ", 1250}, {0x0408, "el_GR", 1253}, {0x041F, "tr_TR", 1254},
        {0x0411, "ja_JP", 932},  {0x0804, "zh_CN", 936},  {0x0404, "zh_Hant_TW", 950}, {0x041E, "th_TH", 874},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        EXPECT_EQ(LocaleName(c.Lcid), c.Name);
        EXPECT_EQ(LocaleAnsiCodePage(c.Lcid), c.Ansi);
        EXPECT_TRUE(IsLocaleSupported(c.Lcid));
    }
    EXPECT_EQ(LocaleName(0x21004).rfind("zh", 0), 0u);
    // Neutral drivers (DBWINUS0) collate by the root locale, which must count as installed.
    EXPECT_TRUE(IsLocaleSupported(0));
    EXPECT_EQ(LocaleAnsiCodePage(0), GetACP());
    EXPECT_FALSE(IsLocaleSupported(0x7FFF));
    EXPECT_EQ(LocaleAnsiCodePage(0x7FFF), 0);
    EXPECT_GT(SupportedLocales().size(), 100u);
}

TEST(CollationTest, CompareStringInTheFrenchLocale) {
    const uint32_t fr = 0x040C;
    struct {
        std::string A, B;
        uint8_t Flags;
        int Expected;
    } cases[] = {
        {"DU SOLEIL", "DUBOIS", cfNone, -1},  // the blank sorts before letters
        {"abc", "ABC", cfNone, -1},           // case counts, lower first
        {"abc", "ABC", cfIgnoreCase, 0},
        {"cote", "c\xF4te", cfIgnoreCase, -1},  // accents count even without case
        {"\xE9t\xE9", "ete", cfNone, 1},
        {"\xE9t\xE9", "f", cfNone, -1},  // é sorts with e, not after z as its byte does
        {"abc", "abc ", cfNone, -1},     // a trailing blank is a character
        {"MARTIN", "MARTIN", cfNone, 0},
        {"", "a", cfNone, -1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.A + " / " + c.B);
        EXPECT_EQ(CompareStringCP(fr, c.Flags, 1252, c.A.data(), c.A.size(), c.B.data(), c.B.size()), c.Expected);
        TCollation coll(fr, 1252, (c.Flags & cfIgnoreCase) != 0);
        ASSERT_TRUE(coll.Valid());
        EXPECT_EQ(coll.Compare(c.A.data(), c.A.size(), c.B.data(), c.B.size()), c.Expected);
        int byKey = coll.SortKey(c.A.data(), c.A.size()).compare(coll.SortKey(c.B.data(), c.B.size()));
        EXPECT_EQ((byKey > 0) - (byKey < 0), c.Expected);
    }
}

TEST(CollationTest, LongTextsOtherPagesAndFailures) {
    std::string a(300, 'x'), b(300, 'x');
    a.back() = 'a';
    b.back() = 'b';
    EXPECT_EQ(CompareStringCP(0x040C, 0, 1252, a.data(), a.size(), b.data(), b.size()), -1);
    TCollation coll(0x040C, 850);
    EXPECT_EQ(coll.Compare(a.data(), a.size(), b.data(), b.size()), -1);
    EXPECT_EQ(coll.Compare("\x82", 1, "f", 1), -1);  // é in code page 850
    LocaleEnv env;
    SetSystemCodePages(850, 850);
    EXPECT_EQ(CompareStringA(0x040C, 0, "\x82", 1, "f", 1), -1);
    EXPECT_EQ(CompareStringCP(0x040C, 0, 620, "a", 1, "b", 1), 2);
    EXPECT_FALSE(TCollation(0x040C, 895).Valid());
    EXPECT_EQ(TCollation(0x040C, 895).Compare("a", 1, "b", 1), 2);
    TCollation japanese(0x0411, 932);
    EXPECT_NE(japanese.Compare("\x93\xFA", 2, "\x96\x7B", 2), 0);
}

// The rank table behind the index's fast comparison: a letter that only
// begins contractions keeps its rank, flagged so that the character after
// it is looked at; what may follow it in a contraction is marked; letters
// inside a contraction the page can hold have none. The table is made once
// per locale and code page and shared.
TEST(CollationTest, PrimaryRanksOfContractionLetters) {
    TCollation french(0x040C, 1252);  // root rules: L + middle dot is a contraction
    const uint16_t* ranks = french.PrimaryRanks();
    const uint8_t* flags = french.RankFlags();
    ASSERT_NE(ranks, nullptr);
    ASSERT_NE(flags, nullptr);
    EXPECT_NE(ranks[uint8_t('L')], 0);
    EXPECT_LT(ranks[uint8_t('K')], ranks[uint8_t('L')]);
    EXPECT_LT(ranks[uint8_t('L')], ranks[uint8_t('M')]);
    EXPECT_EQ(ranks[uint8_t('l')], ranks[uint8_t('L')]);
    EXPECT_TRUE(flags[uint8_t('L')] & TCollation::kRankStartsContraction);
    EXPECT_TRUE(flags[0xB7] & TCollation::kRankMayContinue);  // the middle dot
    EXPECT_FALSE(flags[uint8_t('M')] & TCollation::kRankStartsContraction);
    EXPECT_FALSE(flags[uint8_t('M')] & TCollation::kRankMayContinue);
    TCollation again(0x040C, 1252);
    EXPECT_EQ(again.PrimaryRanks(), ranks);

    TCollation czech(0x0405, 1250);  // CH is a letter of its own
    const uint16_t* cz = czech.PrimaryRanks();
    ASSERT_NE(cz, nullptr);
    EXPECT_NE(cz[uint8_t('C')], 0);
    EXPECT_TRUE(czech.RankFlags()[uint8_t('C')] & TCollation::kRankStartsContraction);
    EXPECT_TRUE(czech.RankFlags()[uint8_t('H')] & TCollation::kRankMayContinue);
    EXPECT_EQ(cz[uint8_t('H')], 0);
    EXPECT_EQ(TCollation(0x0411, 932).PrimaryRanks(), nullptr);  // double-byte page
}

}  // namespace
