// Language drivers: the byte (header byte 29) or dBase 7 name by which a
// table names the character set of its text, mapped to Windows code pages
// and locale identifiers; the look-ups between them; the engine-wide
// defaults (TDbfGlobals).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace dbf {

// Markers of the suffix column.
enum TLanguageSuffixKind : uint8_t {
    lsNone,      // no entry
    lsText,      // a suffix of up to three characters (may be empty)
    lsBgdb868,   // the whole dBase 7 name is "BGDB868"
};

struct TLanguageSuffix {
    TLanguageSuffixKind Kind;
    char Text[4];  // zero-terminated, for lsText
};

// Columns of the language driver table, indexed by the driver byte. Entries
// without a row are code page 0, locale 0, suffix lsNone.
extern const uint16_t (&LanguageCodePages)[256];
extern const uint32_t (&LanguageLocales)[256];
extern const TLanguageSuffix (&LanguageSuffixes)[256];

// True for the bytes 00, 05-5D, 69, 80-90 (dBase drivers); false for the
// FoxPro ones.
bool IsDbaseLanguageId(uint8_t id);

// Which column FindLanguageId matches the value against.
enum TLanguageColumn : uint8_t { lcLocales, lcSuffixes };

// The highest matching byte of the preferred class, else of the other class,
// else 0; a search with code page c that finds nothing is repeated with
// c = 0 (any code page).
uint8_t FindLanguageId(int32_t codePage, uint32_t locale, bool preferFox);
uint8_t FindLanguageId(int32_t codePage, const std::string& suffix, bool preferFox);

// dBase 7 language driver name for a new table ("DB850FR0", "DBWINUS0",
// "FOXDEWIN", "BGDB868"); empty when no driver matches.
std::string LanguageNameFromId(int32_t codePage, uint32_t locale, bool preferFox);

// Driver byte of a dBase 7 language driver name. A code-page text other
// than "WIN", "REW", "HEB" (DBHEBREW) or a decimal number raises
// platform::EConvertError "'XXX' is not a valid integer value".
uint8_t LanguageIdFromName(const std::string& name);

// Code page of a dBase 7 table from its 32-byte language name (0: none).
int32_t CodePageFromLanguageName(const std::string& name);

// Code page of a driver byte (0 when the byte has no entry).
inline int32_t LanguageIdToCodePage(uint8_t id) { return LanguageCodePages[id]; }
inline uint32_t LanguageIdToLocale(uint8_t id) { return LanguageLocales[id]; }

bool IsCodePageInstalled(int32_t codePage);

// Engine-wide defaults, made on first use and kept until the program ends.
class TDbfGlobals {
public:
    TDbfGlobals();

    // Installed code pages as numbers (-1 for a report that is not one).
    std::vector<int32_t> InstalledCodePages;
    bool CurrencyAsDecimal = true;
    int32_t DefaultCodePage = 0;     // the system's ANSI code page
    uint8_t DefaultLanguageId = 0;   // FindLanguageId(ANSI, user locale, dBase)
    std::string ComputerName;        // at most 15 characters (room for 16 with the end zero)

    bool CodePageInstalled(int32_t codePage) const;
};

// The one TDbfGlobals object.
TDbfGlobals& DbfGlobals();
// Rebuilds it from the current platform settings (tests that change the
// ANSI code page or the user locale call this afterwards).
void ResetDbfGlobals();

}  // namespace dbf
