/*
 * Maps language driver bytes and dBase 7 driver names to code pages, locales and name suffixes,
 * and back. A row list is spread at compile time into three arrays indexed by the driver byte, so
 * a look-up by byte is plain indexing, while a search by locale or suffix scans the 256 bytes
 * through one shared routine. Building a name searches for a byte and formats its suffix; parsing
 * a name cuts out code page and country by position and searches with them. The engine-wide
 * defaults are made on first use from platform settings and take their driver byte from the same
 * search.
 */
#include "engine/table/dbf_lang.h"

#include <cctype>
#include <memory>
#include <string>
#include <mutex>

#include "engine/table/dbf_common.h"
#include "platform/codepage.h"
#include "platform/exceptions.h"
#include "platform/file.h"

namespace dbf {

namespace {

struct TLanguageRow {
    uint8_t Id;
    uint16_t CodePage;
    uint32_t Locale;
    // The text has room for three characters and the end zero; a longer literal in a row does not
    // compile.
    TLanguageSuffix Suffix;
};

// The language drivers with an entry; every other byte is all zero.
constexpr TLanguageRow kRows[] = {
    {0x00, 0, 0x0, {lsNone, ""}},
    {0x01, 437, 0x0409, {lsText, "US0"}},
    {0x02, 850, 0x0809, {lsText, "UK0"}},
    {0x03, 1252, 0x0809, {lsText, "UK0"}},
    {0x04, 10000, 0x0809, {lsText, "UK0"}},
    {0x08, 865, 0x0406, {lsText, "DA0"}},
    {0x09, 437, 0x0413, {lsText, "NL0"}},
    {0x0A, 850, 0x0413, {lsText, "NL0"}},
    {0x0B, 437, 0x040B, {lsText, "FI0"}},
    {0x0C, 850, 0x040B, {lsText, "FI0"}},
    {0x0D, 437, 0x040C, {lsText, "FR0"}},
    {0x0E, 850, 0x040C, {lsText, "FR0"}},
    {0x0F, 437, 0x0407, {lsText, "DE0"}},
    {0x10, 850, 0x0407, {lsText, "DE0"}},
    {0x11, 437, 0x0410, {lsText, "IT0"}},
    {0x12, 850, 0x0410, {lsText, "IT1"}},
    {0x13, 932, 0x0411, {lsText, "JP0"}},
    {0x14, 850, 0x040A, {lsText, "ES0"}},
    {0x15, 437, 0x041D, {lsText, "SV0"}},
    {0x16, 850, 0x041D, {lsText, "SV1"}},
    {0x17, 865, 0x0414, {lsText, "NO0"}},
    {0x18, 437, 0x040A, {lsText, "ES1"}},
    {0x19, 437, 0x0809, {lsText, "UK0"}},
    {0x1A, 850, 0x0809, {lsText, "UK0"}},
    {0x1B, 437, 0x0409, {lsText, "US0"}},
    {0x1C, 863, 0x0C0C, {lsText, "CF1"}},
    {0x1D, 850, 0x0C0C, {lsText, "CF1"}},
    {0x1F, 852, 0x0405, {lsText, "CZ0"}},
    {0x20, 867, 0x0405, {lsText, "CZ0"}},
    {0x22, 852, 0x040E, {lsText, "HDC"}},
    {0x23, 852, 0x0415, {lsText, "PO0"}},
    {0x24, 860, 0x0416, {lsText, "PT0"}},
    {0x25, 850, 0x0416, {lsText, "PT0"}},
    {0x26, 866, 0x0419, {lsText, "RU0"}},
    {0x37, 850, 0x0409, {lsText, "US0"}},
    {0x4D, 936, 0x0804, {lsText, "CN0"}},
    {0x4E, 949, 0x0412, {lsText, "KO0"}},
    {0x4F, 950, 0x0404, {lsText, "TW0"}},
    {0x50, 874, 0x041E, {lsText, "TH0"}},
    {0x56, 932, 0x0411, {lsText, "JP1"}},
    {0x57, 1252, 0x0000, {lsText, "US0"}},
    {0x58, 1252, 0x0809, {lsText, "WE0"}},
    {0x59, 1252, 0x040A, {lsText, "ES0"}},
    {0x5E, 437, 0x0407, {lsText, "DE"}},
    {0x5F, 437, 0x0414, {lsText, "NO"}},
    {0x60, 850, 0x0414, {lsText, "NO"}},
    {0x61, 1252, 0x0407, {lsText, "DE"}},
    {0x62, 1252, 0x0414, {lsText, "NO"}},
    {0x64, 852, 0x0405, {lsText, "CZ0"}},
    {0x65, 866, 0x0419, {lsText, "RU0"}},
    {0x66, 865, 0x0414, {lsText, "NO"}},
    {0x67, 861, 0x040F, {lsText, "IC0"}},
    {0x68, 895, 0x0405, {lsText, "CZ0"}},
    {0x69, 620, 0x0415, {lsText, "PO1"}},
    {0x6A, 737, 0x0408, {lsText, "GR0"}},
    {0x6B, 857, 0x041F, {lsText, "TR0"}},
    {0x78, 950, 0x0C04, {lsText, "CH0"}},
    {0x79, 949, 0x0412, {lsText, "KO0"}},
    {0x7A, 936, 0x21004, {lsText, "CS0"}},
    {0x7B, 932, 0x0411, {lsText, "JP0"}},
    {0x7C, 874, 0x041E, {lsText, "TH0"}},
    {0x7D, 1255, 0x040D, {lsText, "REW"}},
    {0x7E, 1256, 0x0401, {lsText, "AR0"}},
    {0x85, 862, 0x040D, {lsText, "REW"}},
    {0x86, 437, 0x0408, {lsText, "GR0"}},
    {0x87, 852, 0x041B, {lsText, "SL0"}},
    {0x88, 857, 0x041F, {lsText, "TR0"}},
    {0x8E, 868, 0x0402, {lsBgdb868, ""}},
    {0x96, 10007, 0x0419, {lsText, "RU0"}},
    {0x97, 10029, 0x0405, {lsText, "CZ0"}},
    {0x98, 10006, 0x0408, {lsText, "GR0"}},
    {0x9B, 1250, 0x0405, {lsText, ""}},
    {0x9C, 850, 0x0405, {lsText, ""}},
    {0xC8, 1250, 0x0405, {lsText, "CZ0"}},
    {0xC9, 1251, 0x0419, {lsText, "RU0"}},
    {0xCA, 1254, 0x041F, {lsText, "TR0"}},
    {0xCB, 1253, 0x0408, {lsText, "GR0"}},
};

struct TTables {
    uint16_t CodePages[256] = {};
    uint32_t Locales[256] = {};
    TLanguageSuffix Suffixes[256] = {};
};

// Runs at compile time, so the tables are ready before any static initializer asks for them. Two
// rows with the same Id would not be reported: the later one would overwrite the earlier.
constexpr TTables BuildTables() {
    TTables t;
    for (int i = 0; i < 256; ++i) t.Suffixes[i] = TLanguageSuffix{lsNone, {0, 0, 0, 0}};
    for (const TLanguageRow& r : kRows) {
        t.CodePages[r.Id] = r.CodePage;
        t.Locales[r.Id] = r.Locale;
        t.Suffixes[r.Id] = r.Suffix;
    }
    return t;
}

constexpr TTables kTables = BuildTables();

// Shared search behind both FindLanguageId forms; match decides on one byte value. The scan goes
// upwards and overwrites dbase and fox, which is how the highest match of each class wins. Code
// page 850 with locale 0x0809 matches 0x02 (FoxPro class) and 0x1A (dBase class): preferFox gives
// 0x02, otherwise 0x1A.
template <typename Match>
uint8_t FindWith(int32_t codePage, bool preferFox, Match match) {
    for (int pass = 0; pass < 2; ++pass) {
        int dbase = -1, fox = -1;
        for (int b = 0; b < 256; ++b) {
            if (codePage != 0 && kTables.CodePages[b] != codePage) continue;
            if (!match(b)) continue;
            if (IsDbaseLanguageId(static_cast<uint8_t>(b)))
                dbase = b;
            else
                fox = b;
        }
        int answer = dbase >= 0 && !(preferFox && fox >= 0) ? dbase : fox >= 0 ? fox : 0;
        // Zero counts as nothing found, even when byte 0x00 itself matched, so a search tied to a
        // code page then goes on to the second pass. A search that began with code page 0 has
        // nothing wider to try and returns at once.
        if (answer != 0 || codePage == 0) return static_cast<uint8_t>(answer);
        codePage = 0;  // try again over every code page
    }
    return 0;
}

std::string CodePageText(int32_t codePage) { return codePage == 1252 ? "WIN" : std::to_string(codePage); }

// Characters from..from+count-1 (counted from 1) of s; shorter near its end.
std::string Chars(const std::string& s, size_t from, size_t count) {
    // substr raises when the start lies past the end, so a short name must be caught here; it then
    // yields empty text, which the callers handle as no match.
    if (from - 1 >= s.size()) return std::string();
    return s.substr(from - 1, count);
}

bool IsDecimal(const std::string& s) {
    if (s.empty()) return false;
    for (char c : s)
        if (!std::isdigit(static_cast<unsigned char>(c))) return false;
    return true;
}

// The name up to its first zero byte.
std::string NameText(const std::string& name) {
    // Stored names can be padded with zero bytes, which a std::string keeps as characters; they
    // must go before positions are cut out and compared.
    size_t z = name.find('\0');
    return z == std::string::npos ? name : name.substr(0, z);
}

}  // namespace

const uint16_t (&LanguageCodePages)[256] = kTables.CodePages;
const uint32_t (&LanguageLocales)[256] = kTables.Locales;
const TLanguageSuffix (&LanguageSuffixes)[256] = kTables.Suffixes;

// The class depends on the number alone, whether or not the byte has a row. Changing a range
// changes which byte FindWith prefers when both classes match.
bool IsDbaseLanguageId(uint8_t id) {
    return id == 0x00 || (id >= 0x05 && id <= 0x5D) || id == 0x69 || (id >= 0x80 && id <= 0x90);
}

uint8_t FindLanguageId(int32_t codePage, uint32_t locale, bool preferFox) {
    return FindWith(codePage, preferFox, [locale](int b) { return kTables.Locales[b] == locale; });
}

uint8_t FindLanguageId(int32_t codePage, const std::string& suffix, bool preferFox) {
    return FindWith(codePage, preferFox, [&suffix](int b) {
        // Testing Kind first keeps bytes without a text suffix out of the comparison.
        return kTables.Suffixes[b].Kind == lsText && suffix == kTables.Suffixes[b].Text;
    });
}

std::string LanguageNameFromId(int32_t codePage, uint32_t locale, bool preferFox) {
    // The byte found may belong to another code page, yet the name carries the one asked for. For
    // 1252 and locale 0x0409 no row fits both, the second pass finds 0x37 (a code page 850 row,
    // suffix US0), and the result is "DBWINUS0".
    const TLanguageSuffix& s = LanguageSuffixes[FindLanguageId(codePage, locale, preferFox)];
    if (s.Kind == lsNone) return std::string();
    if (preferFox) return "FOX" + std::string(s.Text) + CodePageText(codePage);
    if (s.Kind == lsBgdb868) return "BGDB868";
    return "DB" + CodePageText(codePage) + s.Text;
}

uint8_t LanguageIdFromName(const std::string& rawName) {
    std::string name = NameText(rawName);
    bool fox = name.rfind("FOX", 0) == 0;
    // The two forms order their parts differently. "DB850FR0" has the code page at 3-5 and the
    // country at 6-8, giving 850 and "FR0", hence byte 0x0E. "FOXDEWIN" has the country at 4-5 and
    // the code page at 6-8, giving 1252 and "DE", hence 0x61.
    std::string cpText = fox ? Chars(name, 6, 3) : Chars(name, 3, 3);
    std::string country = fox ? Chars(name, 4, 2) : Chars(name, 6, 3);
    int32_t codePage;
    if (cpText == "WIN")
        codePage = 1252;
    else if (cpText == "REW")
        codePage = 1255;
    else if (cpText == "HEB")  // DBHEBREW, which the open reads as 1255 too
        codePage = 1255;
    else if (IsDecimal(cpText))
        codePage = std::stoi(cpText);
    else
        throw platform::EConvertError(platform::Format("'%s' is not a valid integer value", cpText.c_str()));
    return FindLanguageId(codePage, country, fox);
}

// Unlike LanguageIdFromName, this answers 0 for a name it cannot read instead of raising, and it
// does not consult the driver table.
int32_t CodePageFromLanguageName(const std::string& rawName) {
    std::string name = NameText(rawName);
    if (name.rfind("DB", 0) == 0) {
        if (Chars(name, 3, 3) == "WIN") return 1252;
        if (Chars(name, 3, 6) == "HEBREW") return 1255;
        std::string text = Chars(name, 3, 3);
        if (!IsDecimal(text)) return 0;
        int32_t codePage = std::stoi(text);
        // A code page may have four digits, so a digit in sixth place is taken as its last one:
        // "DB1251RU0" gives 125, then 125 * 10 + 1 = 1251. In "DB850FR0" the sixth character is F
        // and 850 stands.
        std::string sixth = Chars(name, 6, 1);
        if (sixth.size() == 1 && std::isdigit(static_cast<unsigned char>(sixth[0])))
            codePage = codePage * 10 + (sixth[0] - '0');
        return codePage;
    }
    if (name.rfind("FOX", 0) == 0) {
        std::string text = Chars(name, 6, 3);
        if (text == "WIN") return 1252;
        return IsDecimal(text) ? std::stoi(text) : 0;
    }
    return 0;
}

bool IsCodePageInstalled(int32_t codePage) { return DbfGlobals().CodePageInstalled(codePage); }

// ---- TDbfGlobals ----

TDbfGlobals::TDbfGlobals() {
    for (int32_t cp : platform::InstalledCodePages()) InstalledCodePages.push_back(cp);
    DefaultCodePage = platform::GetACP();
    // Needs DefaultCodePage, so it must come after that assignment. The driver found can have a
    // different code page: with 1252 and locale 0x0409 it is 0x37, whose row says 850.
    DefaultLanguageId = FindLanguageId(DefaultCodePage, platform::GetUserDefaultLCID(), false);
    ComputerName = platform::ComputerName(15);
}

bool TDbfGlobals::CodePageInstalled(int32_t codePage) const {
    for (int32_t cp : InstalledCodePages)
        if (cp == codePage) return true;
    return false;
}

namespace {
// A function-local static is created on the first call, so the slot can be used from static
// initializers in other units.
std::unique_ptr<TDbfGlobals>& GlobalsSlot() {
    static std::unique_ptr<TDbfGlobals> slot;
    return slot;
}
}  // namespace

TDbfGlobals& DbfGlobals() {
    auto& slot = GlobalsSlot();
    if (!slot) slot = std::make_unique<TDbfGlobals>();
    return *slot;
}

// Destroys the previous object, so a reference obtained from DbfGlobals earlier must not be used
// afterwards; values changed in it by hand are lost too.
void ResetDbfGlobals() { GlobalsSlot() = std::make_unique<TDbfGlobals>(); }

}  // namespace dbf
