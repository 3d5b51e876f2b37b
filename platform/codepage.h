// Code pages and locales as a Western Windows presents them, built on ICU.
//
// Text in the engine is bytes in some code page (std::string = bytes).
// The ANSI and OEM code pages come from the user's locale (LC_ALL,
// LC_CTYPE, LANG): French, English, German, Spanish, Italian ... -> 1252 and
// 850 (en_US 1252 and 437), Central European 1250/852, Cyrillic 1251/866,
// Greek 1253/737, Turkish 1254/857, Hebrew 1255/862, Arabic 1256/720, Baltic
// 1257/775, Thai 874/874, Japanese 932/932, Chinese 936/936; the C/POSIX
// locale counts as fr-FR (1252/850): the program is French.
//
// Converters and collators are cached per code page / locale; the
// functions below may be called from one thread at a time (the engine's
// rule: one thread per open file; the program has one thread).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

struct USet;  // ICU's

namespace platform {

// ---- system code pages ----
int32_t GetACP();     // the ANSI code page
int32_t GetOEMCP();   // the OEM code page
// Overrides both (tests); 0 for either returns it to the locale's value.
void SetSystemCodePages(int32_t ansi, int32_t oem);

// The code pages a converter exists for (the ones the engine knows of).
std::vector<int32_t> InstalledCodePages();
bool IsCodePageInstalled(int32_t codePage);
// Length of the character that starts with byte in a code page: 2 for the
// lead byte of a double-byte code page (932, 936, 949, 950), else 1.
int CharacterLength(int32_t codePage, uint8_t byte);

// ---- conversion ----
// Code-page bytes <-> UTF-16. Unmappable characters become U+FFFD on the
// way in and '?' on the way out. An uninstalled code page gives false and
// leaves the output empty.
bool ToUtf16(int32_t codePage, std::string_view bytes, std::u16string& out);
bool FromUtf16(int32_t codePage, std::u16string_view text, std::string& out);
// Bytes in one code page to another through UTF-16 (precomposed form).
bool ConvertCodePage(int32_t from, int32_t to, std::string_view bytes, std::string& out);
// UTF-8 <-> code page (tools, UI).
std::string CodePageToUtf8(int32_t codePage, std::string_view bytes);
std::string Utf8ToCodePage(int32_t codePage, std::string_view utf8);
// The system's OEM <-> ANSI conversions (same length, byte for byte; a
// character the target lacks becomes its best fit or '?').
void OemToAnsi(const char* src, char* dest, size_t length);
void AnsiToOem(const char* src, char* dest, size_t length);

// ---- locales (Windows locale identifiers) ----
// The user's default locale (from LC_ALL / LC_COLLATE / LANG; C/POSIX ->
// 0x040C), overridable for tests (0 returns to the environment's).
uint32_t GetUserDefaultLCID();
void SetUserDefaultLCID(uint32_t lcid);
// The locale identifiers the platform supports.
std::vector<uint32_t> SupportedLocales();
bool IsLocaleSupported(uint32_t lcid);
// A locale's default ANSI code page (1252 for fr-FR); 0 when unknown.
int32_t LocaleAnsiCodePage(uint32_t lcid);
// The ICU name of a locale identifier ("fr_FR"); empty when unknown.
std::string LocaleName(uint32_t lcid);

// ---- comparison (CompareStringA) ----
enum TCompareFlags : uint8_t {
    cfNone = 0,
    cfIgnoreCase = 1,
};
// Compares two byte texts of the given code page in a locale's collation:
// -1, 0 or 1 (2 for "failed": unknown locale or code page). Trailing blanks
// count; accents and (without cfIgnoreCase) case count. No allocation per
// call for texts up to 256 bytes.
int CompareStringCP(uint32_t lcid, uint8_t flags, int32_t codePage, const char* a, size_t lenA,
                     const char* b, size_t lenB);
// The same in the ANSI code page (the expression language's comparisons).
int CompareStringA(uint32_t lcid, uint8_t flags, const char* a, size_t lenA, const char* b, size_t lenB);

struct TCollationState;

// A collator for one locale and code page, for hot loops (index keys).
// The collator and the tables below are made once per locale, code page
// and case rule and shared by every TCollation of them for the life of the
// program (opening a table then costs no collator and no table).
// The strings that take part in contractions (and prefix rules) and the
// characters that expand, in the collation of a Windows locale id, as
// ICU's ucol_getContractionsAndExpansions tells them. That call costs some
// 4 ms whatever the locale: it is made once per process and locale, at the
// first question, and its answer kept. Known is false when ICU cannot tell
// (no collation for the locale); the sets are then null.
struct TCollationSpecials {
    bool Known = false;
    const USet* Contractions = nullptr;
    const USet* Expansions = nullptr;
};
TCollationSpecials CollationSpecials(uint32_t lcid);

class TCollation {
public:
    // Fails softly: Valid() is false for an unknown locale or code page.
    TCollation(uint32_t lcid, int32_t codePage, bool ignoreCase = false);
    ~TCollation();
    TCollation(const TCollation&) = delete;
    TCollation& operator=(const TCollation&) = delete;

    bool Valid() const;
    // -1, 0, 1; 2 when not Valid().
    int Compare(const char* a, size_t lenA, const char* b, size_t lenB) const;
    // The UTF-16 unit of every byte of the code page, for callers that
    // decode their texts once and compare them many times; nullptr for a
    // double-byte page (or when not Valid()).
    const char16_t* ByteMap() const;
    // Compares two UTF-16 texts in the collation: -1, 0, 1; 2 when not
    // Valid(). The same order as Compare on the bytes the texts decode.
    int CompareWide(const char16_t* a, size_t lenA, const char16_t* b, size_t lenB) const;
    // Per byte of the code page: the rank of its character's primary weight
    // (1, 2, ... in collation order; equal for characters that differ only
    // in case or accents), or 0 when the character is not a simple one: no
    // primary weight, more than one collation element, a combining class,
    // or a character after the first of one of the locale's contractions or
    // prefix rules. Contractions holding a character the code page lacks
    // can never occur in its texts and are left out.
    //
    // Two texts that hold the same characters up to a place where they
    // hold two ranked characters of different ranks collate as those ranks
    // do, whatever comes before and after, unless one of the two begins a
    // contraction (RankFlags: kRankStartsContraction) and the character
    // after it may continue one (kRankMayContinue): no contraction reaches
    // over a ranked character from before, and one that begins at the place
    // needs its next character. nullptr for a double-byte page (or when not
    // Valid()). Made on the first call.
    const uint16_t* PrimaryRanks() const;
    static constexpr uint8_t kRankStartsContraction = 1;
    static constexpr uint8_t kRankMayContinue = 2;
    // Per byte, with PrimaryRanks: whether the character begins a
    // contraction of the locale, and whether it may be the second
    // character of one (or a combining mark, which a contraction may skip
    // or take in). nullptr whenever PrimaryRanks is.
    const uint8_t* RankFlags() const;
    // A byte key whose memcmp order is the collation's order.
    std::string SortKey(const char* text, size_t length) const;

private:
    const TCollationState* state_ = nullptr;  // shared, owned by the cache
};

// ---- single-byte case mapping (CharUpperBuff / CharLowerBuff) ----
// A 256-entry table: byte -> byte of its upper (lower) case in the code
// page, through Unicode; bytes without a single-byte counterpart map to
// themselves. Double-byte code pages map ASCII only.
const uint8_t* UpperCaseTable(int32_t codePage);
const uint8_t* LowerCaseTable(int32_t codePage);
// byte -> the upper case of its base letter ("é", "É", "e" -> "E"): for
// comparisons that ignore case and accents. Letters whose base letter is
// not in the page, and other characters, map as UpperCaseTable does.
const uint8_t* FoldTable(int32_t codePage);
// The same letters through FoldTable, blanks around and runs of blanks
// inside ignored ("Lefèvre  Hélène " and "LEFEVRE HELENE").
bool SameFoldedText(int32_t codePage, std::string_view a, std::string_view b);
// In place, in the ANSI code page.
void CharUpperBuff(char* text, size_t length);
void CharLowerBuff(char* text, size_t length);
std::string AnsiUpperCase(std::string_view text);
std::string AnsiLowerCase(std::string_view text);

}  // namespace platform
