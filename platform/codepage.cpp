// Code pages, locales, collation and case mapping through ICU.
#include "platform/codepage.h"

#include <unicode/ucnv.h>
#include <unicode/ucol.h>
#include <unicode/uchar.h>
#include <unicode/uloc.h>
#include <unicode/unorm2.h>
#include <unicode/uset.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <tuple>
#include <vector>

#include <unistd.h>  // environ

namespace platform {

namespace {

// ---- the code pages the engine knows of, and their ICU names ----

struct TCodePageName {
    // The number callers pass, paired with the name handed to ucnv_open. The list order is also
    // the order in which InstalledCodePages reports.
    int32_t CodePage;
    const char* Icu;
};

// 620 (Mazovia) and 895 (Kamenicky) have no converter here: not installed.
constexpr TCodePageName kCodePages[] = {
    {437, "ibm-437"},         {720, "ibm-720"},          {737, "ibm-737"},
    {775, "ibm-775"},         {850, "ibm-850"},          {852, "ibm-852"},
    {855, "ibm-855"},         {857, "ibm-857"},          {858, "ibm-858"},
    {860, "ibm-860"},         {861, "ibm-861"},          {862, "ibm-862"},
    {863, "ibm-863"},         {864, "ibm-864"},          {865, "ibm-865"},
    {866, "ibm-866"},         {867, "ibm-867"},          {868, "ibm-868"},
    {869, "ibm-869"},         {874, "windows-874"},      {932, "windows-932"},
    {936, "windows-936"},     {949, "windows-949"},      {950, "windows-950"},
    {1250, "windows-1250"},   {1251, "windows-1251"},    {1252, "windows-1252"},
    {1253, "windows-1253"},   {1254, "windows-1254"},    {1255, "windows-1255"},
    {1256, "windows-1256"},   {1257, "windows-1257"},    {1258, "windows-1258"},
    {10000, "x-mac-roman"},   {10006, "x-mac-greek"},    {10007, "x-mac-cyrillic"},
    {10029, "x-mac-centraleurroman"},
};

// A linear search over the short list. nullptr for an unlisted number makes OpenConverter fail,
// and PageData then treats the page as not installed.
const char* IcuName(int32_t codePage) {
    for (const TCodePageName& c : kCodePages)
        if (c.CodePage == codePage) return c.Icu;
    return nullptr;
}

// Decides between the two ways of converting: these four pages go through ICU for each text, the
// others through 256-entry tables. A new multi-byte page in kCodePages must be added here too, and
// its lead bytes to CharacterLength.
bool IsDoubleByte(int32_t codePage) {
    return codePage == 932 || codePage == 936 || codePage == 949 || codePage == 950;
}

// ---- the locale of the environment ----

// "fr_FR.UTF-8@euro" -> language "fr", territory "FR"; "C"/"POSIX"/"" -> fr_FR:
// the program is French, and the C locale is what a fresh machine gives.
void ParseLocale(const char* value, std::string& language, std::string& territory) {
    // A null pointer is read like an empty string, so both end up as fr_FR.
    std::string v = value ? value : "";
    // The rfind from position 0 is a prefix test, so "C.UTF-8" counts as the C locale too.
    if (v.empty() || v == "C" || v == "POSIX" || v.rfind("C.", 0) == 0) v = "fr_FR";
    // Charset and modifier go first, or "FR.UTF-8@euro" would end up in the territory.
    size_t cut = v.find_first_of(".@");
    if (cut != std::string::npos) v.resize(cut);
    size_t sep = v.find_first_of("_-");
    // Without a separator sep is npos and substr takes the whole string: "el" gives language "el"
    // and an empty territory.
    language = v.substr(0, sep);
    territory = sep == std::string::npos ? "" : v.substr(sep + 1);
    // PagesOf compares exact strings, so the case is made uniform here. The cast to unsigned char
    // is needed because tolower and toupper are undefined for negative values.
    for (char& c : language) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    for (char& c : territory) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
}

// Follows the POSIX order: LC_ALL beats the category, which beats LANG. The result may point into
// the environment, so it has to be used before the environment changes.
const char* EnvLocale(const char* category) {
    for (const char* name : {"LC_ALL", category, "LANG"}) {
        const char* v = std::getenv(name);
        // A variable set to an empty string counts as unset, and the next one is tried.
        if (v && *v) return v;
    }
    return "C";
}

struct TPagePair {
    int32_t Ansi;
    int32_t Oem;
};

// The code pages a Western Windows sets for a language and territory.
TPagePair PagesOf(const std::string& language, const std::string& territory) {
    // Built on the first call and shared afterwards. Languages whose page depends on the territory
    // (zh, en) are handled outside this map.
    static const std::map<std::string, TPagePair> kLanguages = {
        {"cs", {1250, 852}}, {"hu", {1250, 852}}, {"pl", {1250, 852}}, {"ro", {1250, 852}},
        {"sk", {1250, 852}}, {"sl", {1250, 852}}, {"hr", {1250, 852}}, {"sq", {1250, 852}},
        {"bs", {1250, 852}}, {"ru", {1251, 866}}, {"uk", {1251, 866}}, {"be", {1251, 866}},
        {"bg", {1251, 866}}, {"mk", {1251, 866}}, {"sr", {1251, 866}}, {"kk", {1251, 866}},
        {"el", {1253, 737}}, {"tr", {1254, 857}}, {"az", {1254, 857}}, {"he", {1255, 862}},
        {"iw", {1255, 862}}, {"ar", {1256, 720}}, {"fa", {1256, 720}}, {"ur", {1256, 720}},
        {"et", {1257, 775}}, {"lv", {1257, 775}}, {"lt", {1257, 775}}, {"th", {874, 874}},
        {"ja", {932, 932}},  {"ko", {949, 949}},  {"vi", {1258, 1258}},
    };
    // Chinese is split by territory: zh_TW, zh_HK and zh_MO give 950, while zh_CN or a bare "zh"
    // gives 936.
    if (language == "zh") {
        if (territory == "TW" || territory == "HK" || territory == "MO") return {950, 950};
        return {936, 936};
    }
    auto it = kLanguages.find(language);
    if (it != kLanguages.end()) return it->second;
    // This test must precede the Western set, which also holds "en": en_US stops here with OEM
    // page 437, while en_GB goes on and gets 850.
    if (language == "en" && (territory == "US" || territory.empty())) return {1252, 437};
    static const std::set<std::string> kWestern = {
        "fr", "en", "de", "es", "it", "nl", "pt", "da", "sv", "nb", "nn", "no", "fi", "is",
        "ca", "eu", "gl", "ga", "af", "id", "ms", "sw", "fo", "lb", "rm", "wa", "br", "oc", "co",
    };
    if (kWestern.count(language)) return {1252, 850};
    // Languages found in neither list still get a usable pair, so callers need no error case.
    return {1252, 437};
}

// In these three variables 0 means "not set", and the value from the environment is used instead.
int32_t g_ansiOverride = 0;
int32_t g_oemOverride = 0;
uint32_t g_lcidOverride = 0;

// The environment's locale, read again only when the environment changed.
// setenv, putenv and unsetenv give an entry a new address or move the
// entries, so the addresses of all entries, compared with those seen last
// time, tell a change without reading any variable (a string changed in
// place after putenv goes unseen, as it would by a Windows program).
struct TEnvLocale {
    // Pages comes from LC_CTYPE and Lcid from LC_COLLATE, so the two can belong to different
    // locales.
    TPagePair Pages{0, 0};
    uint32_t Lcid = 0;
};

// Snapshot and result are thread-local, so no lock is taken. The returned reference stays valid
// for the calling thread, but a later call may overwrite what it refers to.
const TEnvLocale& EnvLocaleState() {
    thread_local std::vector<char*> seen;
    thread_local bool valid = false;
    thread_local TEnvLocale state;
    char** env = environ;
    size_t n = 0;
    if (env)
        while (env[n]) ++n;
    // The valid flag tells a first call from a cached empty environment, where n and seen.size()
    // are both 0. The n == 0 test keeps memcmp away from null pointers.
    if (valid && n == seen.size() && (n == 0 || std::memcmp(seen.data(), env, n * sizeof(char*)) == 0))
        return state;
    // Copies the pointers, not the strings: the next call compares addresses. With a null environ
    // n is 0 and the snapshot is empty.
    seen.assign(env, env + n);
    valid = true;
    std::string language, territory;
    ParseLocale(EnvLocale("LC_CTYPE"), language, territory);
    state.Pages = PagesOf(language, territory);
    ParseLocale(EnvLocale("LC_COLLATE"), language, territory);
    const std::string name = territory.empty() ? language : language + "_" + territory;
    const uint32_t lcid = uloc_getLCID(name.c_str());
    // uloc_getLCID gives 0 for a name it can't map. That 0 must not get through, since IcuLocaleOf
    // would take it for the root collation.
    state.Lcid = lcid ? lcid : 0x0409;
    return state;
}

TPagePair EnvPages() { return EnvLocaleState().Pages; }

// ---- caches ----

std::mutex g_mutex;

// Per code page: the ICU converter name, and for single-byte pages the
// byte -> UTF-16 table and its reverse.
struct TPageData {
    // Filled once by PageData under g_mutex and not changed afterwards, so readers use the tables
    // without a lock.
    int32_t CodePage = 0;
    // Says whether ToUnicode and FromUnicode describe the whole page. When false, text has to go
    // through IcuToUtf16 and IcuFromUtf16.
    bool SingleByte = false;
    // U+FFFD marks a byte that has no single UTF-16 unit of its own. In double-byte pages that is
    // each byte from 0x80 up.
    char16_t ToUnicode[256];
    // Stays empty for double-byte pages and has no entry for U+FFFD, so a lookup of an undefined
    // character fails and the caller puts '?'.
    std::map<char16_t, uint8_t> FromUnicode;
    // The three case tables map byte to byte, so changing case keeps the length of a text.
    uint8_t Upper[256];
    uint8_t Lower[256];
    uint8_t Fold[256];
};

// A null entry records a page that could not be opened, so ICU isn't asked again. Entries are not
// removed, and the unique_ptr keeps each address fixed while the map grows; callers may therefore
// hold on to the pointers.
std::map<int32_t, std::unique_ptr<TPageData>> g_pages;

// Returns a new converter that the caller must close, or nullptr for an unlisted page or one ICU
// can't open.
UConverter* OpenConverter(int32_t codePage) {
    const char* name = IcuName(codePage);
    if (!name) return nullptr;
    UErrorCode status = U_ZERO_ERROR;
    UConverter* cnv = ucnv_open(name, &status);
    if (U_FAILURE(status)) return nullptr;
    // Lets ICU use its one-way fallback mappings as well as the exact round-trip ones.
    ucnv_setFallback(cnv, true);
    status = U_ZERO_ERROR;
    // Sets the same replacement as the table conversions use, so a character missing from the
    // target page gives '?' on either path.
    ucnv_setSubstChars(cnv, "?", 1, &status);
    return cnv;
}

// Builds the single-byte tables. The IBM PC converters swap some C0
// controls with 0x7F; Windows keeps 0x00-0x7F as ASCII, and so do we.
void FillSingleByte(TPageData& d, UConverter* cnv) {
    // Each byte is converted as a complete text of its own. The reset clears what the previous
    // byte may have left in the converter, and the flush argument makes ICU finish at once.
    for (int b = 0; b < 256; ++b) {
        char in = static_cast<char>(b);
        const char* src = &in;
        UChar out[4];
        UChar* dst = out;
        UErrorCode status = U_ZERO_ERROR;
        ucnv_reset(cnv);
        ucnv_toUnicode(cnv, &dst, out + 4, &src, &in + 1, nullptr, true, &status);
        // Accepts exactly one unit. An error, no output or a longer result marks the byte as
        // undefined.
        char16_t u = (U_SUCCESS(status) && dst == out + 1) ? out[0] : 0xFFFD;
        if (b < 0x80) u = static_cast<char16_t>(b);
        d.ToUnicode[b] = u;
    }
    // Runs downwards so that the lowest byte wins when several share a character: if 0x41 and 0xC1
    // gave the same unit, 0x41 would be written last and stay.
    for (int b = 255; b >= 0; --b)
        if (d.ToUnicode[b] != 0xFFFD) d.FromUnicode[d.ToUnicode[b]] = static_cast<uint8_t>(b);
    for (int b = 0; b < 256; ++b) {
        // Each byte starts as its own upper and lower case and keeps that value if the other case
        // is not in the page. In page 437, 0x82 (é) becomes 0x90 (É), but 0x85 (à) stays, as the
        // page has no À.
        d.Upper[b] = d.Lower[b] = static_cast<uint8_t>(b);
        char16_t u = d.ToUnicode[b];
        if (u == 0xFFFD) continue;
        UChar32 up = u_toupper(u), lo = u_tolower(u);
        // The range test comes before the cast: a character above U+FFFF would be cut to 16 bits
        // and could match an unrelated entry.
        auto iu = up <= 0xFFFF ? d.FromUnicode.find(static_cast<char16_t>(up)) : d.FromUnicode.end();
        if (iu != d.FromUnicode.end()) d.Upper[b] = iu->second;
        auto il = lo <= 0xFFFF ? d.FromUnicode.find(static_cast<char16_t>(lo)) : d.FromUnicode.end();
        if (il != d.FromUnicode.end()) d.Lower[b] = il->second;
    }
    // The base letter of a letter with accents ("é" -> "E"), in upper case.
    UErrorCode status = U_ZERO_ERROR;
    // ICU owns this shared instance, so it is not closed. If it can't be had, the loop still runs
    // and Fold equals Upper.
    const UNormalizer2* nfd = unorm2_getNFDInstance(&status);
    for (int b = 0; b < 256; ++b) {
        // Set before the tests below, so each early continue leaves the plain upper case in place.
        d.Fold[b] = d.Upper[b];
        const char16_t u = d.ToUnicode[b];
        if (U_FAILURE(status) || u == 0xFFFD || b < 0x80) continue;
        UChar decomposed[8];
        UErrorCode s2 = U_ZERO_ERROR;
        // A result of zero or less means that the character has no decomposition.
        if (unorm2_getDecomposition(nfd, u, decomposed, 8, &s2) <= 0 || U_FAILURE(s2)) continue;
        // In the decomposition the base comes first and the accents follow: "é" gives "e" and
        // U+0301, so the fold is "E". This also reaches letters whose accented capital is missing:
        // 0x85 (à) in page 437 folds to 0x41.
        const UChar32 base = u_toupper(decomposed[0]);
        auto ib = base <= 0xFFFF ? d.FromUnicode.find(static_cast<char16_t>(base)) : d.FromUnicode.end();
        // A base that isn't a letter is left out, so signs are not folded into other signs. In
        // page 1253, byte 0xA1 (U+0385) decomposes to U+00A8 plus an accent and keeps its own
        // value.
        if (ib != d.FromUnicode.end() && u_isalpha(base)) d.Fold[b] = ib->second;
    }
}

// nullptr when the code page is not installed.
TPageData* PageData(int32_t codePage) {
    // The lock covers lookup and building, so two threads can't build one page twice. The mutex is
    // not recursive: a caller that holds g_mutex would deadlock here, which is why BuildPairTable
    // and CollationState call this before they lock.
    std::lock_guard<std::mutex> lock(g_mutex);
    auto it = g_pages.find(codePage);
    if (it != g_pages.end()) return it->second.get();
    UConverter* cnv = OpenConverter(codePage);
    if (!cnv) {
        g_pages[codePage] = nullptr;
        return nullptr;
    }
    auto d = std::make_unique<TPageData>();
    d->CodePage = codePage;
    d->SingleByte = !IsDoubleByte(codePage);
    if (d->SingleByte) {
        FillSingleByte(*d, cnv);
    } else {
        // For a double-byte page a lone byte has a meaning here just below 0x80. Case mapping
        // covers a-z and A-Z, which lie 32 apart, and other bytes map to themselves.
        for (int b = 0; b < 256; ++b) {
            d->ToUnicode[b] = b < 0x80 ? static_cast<char16_t>(b) : 0xFFFD;
            d->Upper[b] = static_cast<uint8_t>(b >= 'a' && b <= 'z' ? b - 32 : b);
            d->Lower[b] = static_cast<uint8_t>(b >= 'A' && b <= 'Z' ? b + 32 : b);
            d->Fold[b] = d->Upper[b];
        }
    }
    ucnv_close(cnv);
    // The address is taken before the move, which leaves d empty.
    TPageData* p = d.get();
    g_pages[codePage] = std::move(d);
    return p;
}

// Double-byte conversions go through ICU each time (rare in this engine).
bool IcuToUtf16(int32_t codePage, std::string_view bytes, std::u16string& out) {
    // A converter carries state, so each call opens its own and needs no lock for it.
    UConverter* cnv = OpenConverter(codePage);
    if (!cnv) return false;
    // One unit per byte, plus one for the zero that ICU appends. If the text needed more, ICU
    // would report an overflow and the call would fail with an empty result.
    out.assign(bytes.size() + 1, u'\0');
    UErrorCode status = U_ZERO_ERROR;
    int32_t n = ucnv_toUChars(cnv, reinterpret_cast<UChar*>(out.data()), static_cast<int32_t>(out.size()),
                              bytes.data(), static_cast<int32_t>(bytes.size()), &status);
    ucnv_close(cnv);
    if (U_FAILURE(status)) {
        out.clear();
        return false;
    }
    // Cuts the string to the units written, which also drops the terminating zero.
    out.resize(static_cast<size_t>(n));
    return true;
}

bool IcuFromUtf16(int32_t codePage, std::u16string_view text, std::string& out) {
    UConverter* cnv = OpenConverter(codePage);
    if (!cnv) return false;
    // These pages use at most two bytes per character, so twice the units plus a terminating zero
    // is enough.
    out.assign(text.size() * 2 + 1, '\0');
    UErrorCode status = U_ZERO_ERROR;
    int32_t n = ucnv_fromUChars(cnv, out.data(), static_cast<int32_t>(out.size()),
                                reinterpret_cast<const UChar*>(text.data()), static_cast<int32_t>(text.size()),
                                &status);
    ucnv_close(cnv);
    if (U_FAILURE(status)) {
        out.clear();
        return false;
    }
    out.resize(static_cast<size_t>(n));
    return true;
}

// Single-byte pair tables (OEM <-> ANSI and every other hot pair).
std::map<std::pair<int32_t, int32_t>, std::unique_ptr<uint8_t[]>> g_pairs;

// Joins two page tables into one direct byte map. For 1252 to 850, byte 0xE9 becomes U+00E9 and
// then 0x82. nullptr means there is no such map, and ConvertCodePage then goes through UTF-16.
const uint8_t* BuildPairTable(int32_t from, int32_t to) {
    // Both calls lock g_mutex themselves, so they have to come before the lock below.
    TPageData* f = PageData(from);
    TPageData* t = PageData(to);
    if (!f || !t || !f->SingleByte || !t->SingleByte) return nullptr;
    std::lock_guard<std::mutex> lock(g_mutex);
    auto& slot = g_pairs[{from, to}];
    if (!slot) {
        slot.reset(new uint8_t[256]);
        for (int b = 0; b < 256; ++b) {
            // An undefined source byte stands for U+FFFD, which FromUnicode doesn't hold, so it
            // becomes '?' like any character the target page lacks.
            auto it = t->FromUnicode.find(f->ToUnicode[b]);
            slot[b] = it != t->FromUnicode.end() ? it->second : static_cast<uint8_t>('?');
        }
    }
    return slot.get();
}

// The last pair asked for is kept at hand: text crosses between one
// table's page and the ANSI page over and over.
const uint8_t* PairTable(int32_t from, int32_t to) {
    // One remembered pair per thread spares the lock and the map lookups. No listed page has the
    // number -1, so the first real request goes to BuildPairTable.
    thread_local int32_t lastFrom = -1, lastTo = -1;
    thread_local const uint8_t* last = nullptr;
    if (from == lastFrom && to == lastTo) return last;
    // A nullptr is remembered as well, so a pair without a table is not looked up again on each
    // call. Keeping the pointer is sound because g_pairs entries are not removed.
    last = BuildPairTable(from, to);
    lastFrom = from;
    lastTo = to;
    return last;
}

// ---- collators ----

std::string IcuLocaleOf(uint32_t lcid) {
    // Locale 0 has a name of its own here, "root". An empty result means instead that ICU doesn't
    // know the LCID, and OpenCollator refuses it.
    if (lcid == 0) return "root";
    char name[ULOC_FULLNAME_CAPACITY];
    UErrorCode status = U_ZERO_ERROR;
    int32_t n = uloc_getLocaleForLCID(lcid, name, sizeof name, &status);
    if (U_FAILURE(status) || n <= 0) return std::string();
    return std::string(name, static_cast<size_t>(n));
}

// Returns a new collator that the caller owns, or nullptr for an unknown locale or an ICU failure.
UCollator* OpenCollator(uint32_t lcid, bool ignoreCase) {
    std::string name = IcuLocaleOf(lcid);
    if (name.empty()) return nullptr;
    UErrorCode status = U_ZERO_ERROR;
    UCollator* c = ucol_open(name.c_str(), &status);
    if (U_FAILURE(status)) return nullptr;
    // Case and accents count, blanks and punctuation are characters like
    // letters (string sort), as CompareStringA's default does for them.
    ucol_setStrength(c, ignoreCase ? UCOL_SECONDARY : UCOL_TERTIARY);
    status = U_ZERO_ERROR;
    ucol_setAttribute(c, UCOL_ALTERNATE_HANDLING, UCOL_NON_IGNORABLE, &status);
    return c;
}

// Lets a unique_ptr release a collator through ICU, which created it.
struct TCollatorCloser {
    void operator()(UCollator* c) const { ucol_close(c); }
};

struct TSetCloser {
    void operator()(USet* s) const { uset_close(s); }
};
// Known stays false when the collator could not be opened or ICU could not list the sets; the sets
// must not be used then.
struct TKeptSpecials {
    bool Known = false;
    std::unique_ptr<USet, TSetCloser> Contractions, Expansions;
};
// Kept for the life of the program, because CollationSpecials gives out bare pointers into these
// entries.
std::map<uint32_t, TKeptSpecials> g_specials;
std::map<std::pair<uint32_t, bool>, std::unique_ptr<UCollator, TCollatorCloser>> g_collators;

// The collator is shared by later calls with the same locale and case rule, so callers must
// neither close it nor change its attributes.
UCollator* CachedCollator(uint32_t lcid, bool ignoreCase) {
    std::lock_guard<std::mutex> lock(g_mutex);
    auto key = std::make_pair(lcid, ignoreCase);
    auto it = g_collators.find(key);
    if (it != g_collators.end()) return it->second.get();
    UCollator* c = OpenCollator(lcid, ignoreCase);
    // A failed opening is stored as null, so the next call returns nullptr without trying again.
    g_collators[key].reset(c);
    return c;
}

}  // namespace

TCollationSpecials CollationSpecials(uint32_t lcid) {
    // Held while the sets are built; OpenCollator takes no lock itself. MakeRanks, which calls
    // this function, must therefore run without g_mutex.
    std::lock_guard<std::mutex> lock(g_mutex);
    auto it = g_specials.find(lcid);
    if (it == g_specials.end()) {
        TKeptSpecials kept;
        if (UCollator* c = OpenCollator(lcid, false)) {
            kept.Contractions.reset(uset_openEmpty());
            kept.Expansions.reset(uset_openEmpty());
            UErrorCode status = U_ZERO_ERROR;
            // The true asks for prefix rules as well, where a character sorts differently
            // depending on what stands before it.
            ucol_getContractionsAndExpansions(c, kept.Contractions.get(), kept.Expansions.get(), true, &status);
            kept.Known = U_SUCCESS(status);
            ucol_close(c);
        }
        it = g_specials.emplace(lcid, std::move(kept)).first;
    }
    if (!it->second.Known) return {};
    // The sets still belong to g_specials; the caller borrows them and must not close them.
    return {true, it->second.Contractions.get(), it->second.Expansions.get()};
}

namespace {

// Bytes -> UTF-16 into a stack buffer when they fit, else into `heap`.
const UChar* Decode(TPageData& d, const char* text, size_t length, UChar* stack, size_t stackSize,
                    std::u16string& heap, int32_t& outLength) {
    // The returned pointer leads into the caller's stack buffer or into heap, so both must outlive
    // its use. A single-byte page gives one unit per byte, so the length tells in advance which
    // buffer is needed.
    if (d.SingleByte) {
        UChar* dst = stack;
        if (length > stackSize) {
            heap.resize(length);
            dst = reinterpret_cast<UChar*>(heap.data());
        }
        for (size_t i = 0; i < length; ++i) dst[i] = d.ToUnicode[static_cast<uint8_t>(text[i])];
        outLength = static_cast<int32_t>(length);
        return dst;
    }
    IcuToUtf16(d.CodePage, std::string_view(text, length), heap);
    outLength = static_cast<int32_t>(heap.size());
    return reinterpret_cast<const UChar*>(heap.data());
}

// Texts of up to 256 bytes in a single-byte page are compared without allocating memory. The
// result is -1, 0 or 1, which leaves 2 free for callers to report a failure.
int Collate(UCollator* c, TPageData& d, const char* a, size_t lenA, const char* b, size_t lenB) {
    UChar bufA[256], bufB[256];
    std::u16string heapA, heapB;
    int32_t na, nb;
    const UChar* ua = Decode(d, a, lenA, bufA, 256, heapA, na);
    const UChar* ub = Decode(d, b, lenB, bufB, 256, heapB, nb);
    UCollationResult r = ucol_strcoll(c, ua, na, ub, nb);
    return r == UCOL_LESS ? -1 : r == UCOL_GREATER ? 1 : 0;
}

}  // namespace

// ---- system code pages ----

int32_t GetACP() { return g_ansiOverride ? g_ansiOverride : EnvPages().Ansi; }
int32_t GetOEMCP() { return g_oemOverride ? g_oemOverride : EnvPages().Oem; }

// Each page is overridden separately, and 0 hands it back to the environment: (1250, 0) fixes the
// ANSI page and lets the OEM page follow the locale.
void SetSystemCodePages(int32_t ansi, int32_t oem) {
    g_ansiOverride = ansi;
    g_oemOverride = oem;
}

// The first call opens each listed converter and builds its tables; later calls find them in
// g_pages.
std::vector<int32_t> InstalledCodePages() {
    std::vector<int32_t> out;
    for (const TCodePageName& c : kCodePages)
        if (PageData(c.CodePage)) out.push_back(c.CodePage);
    return out;
}

// Answers by loading the page, so a first question costs as much as a first conversion.
bool IsCodePageInstalled(int32_t codePage) { return PageData(codePage) != nullptr; }

// Judges by the lead byte alone and doesn't look at what follows. The caller must pass the first
// byte of a character: 0xB1 gives 1 in page 932 but 2 in page 936.
int CharacterLength(int32_t codePage, uint8_t byte) {
    if (!IsDoubleByte(codePage)) return 1;
    // Shift-JIS leads with 81-9F and E0-FC; GBK, UHC and Big5 with 81-FE.
    if (codePage == 932) return (byte >= 0x81 && byte <= 0x9F) || (byte >= 0xE0 && byte <= 0xFC) ? 2 : 1;
    return byte >= 0x81 && byte <= 0xFE ? 2 : 1;
}

// ---- conversion ----

bool ToUtf16(int32_t codePage, std::string_view bytes, std::u16string& out) {
    // Cleared first, so a false result leaves an empty string and not an old one.
    out.clear();
    TPageData* d = PageData(codePage);
    if (!d) return false;
    if (!d->SingleByte) return IcuToUtf16(codePage, bytes, out);
    out.resize(bytes.size());
    // An undefined byte becomes U+FFFD and the call still returns true; false means that the page
    // is missing or ICU failed.
    for (size_t i = 0; i < bytes.size(); ++i) out[i] = d->ToUnicode[static_cast<uint8_t>(bytes[i])];
    return true;
}

bool FromUtf16(int32_t codePage, std::u16string_view text, std::string& out) {
    out.clear();
    TPageData* d = PageData(codePage);
    if (!d) return false;
    if (!d->SingleByte) return IcuFromUtf16(codePage, text, out);
    out.resize(text.size());
    // Works unit by unit, so a character stored as a surrogate pair comes out as two '?'.
    for (size_t i = 0; i < text.size(); ++i) {
        auto it = d->FromUnicode.find(text[i]);
        out[i] = it != d->FromUnicode.end() ? static_cast<char>(it->second) : '?';
    }
    return true;
}

bool ConvertCodePage(int32_t from, int32_t to, std::string_view bytes, std::string& out) {
    // The quick path for two single-byte pages: one table lookup per byte and the same length. It
    // returns true even when some bytes became '?'.
    if (const uint8_t* t = PairTable(from, to)) {
        out.resize(bytes.size());
        for (size_t i = 0; i < bytes.size(); ++i) out[i] = static_cast<char>(t[static_cast<uint8_t>(bytes[i])]);
        return true;
    }
    // At least one page is double-byte or not installed. The text goes through UTF-16, and the
    // length may change.
    std::u16string wide;
    if (!ToUtf16(from, bytes, wide)) {
        out.clear();
        return false;
    }
    return FromUtf16(to, wide, out);
}

std::string CodePageToUtf8(int32_t codePage, std::string_view bytes) {
    std::u16string wide;
    // If the page is missing or the conversion fails, the bytes are handed back unchanged and the
    // caller gets no error.
    if (!ToUtf16(codePage, bytes, wide)) return std::string(bytes);
    std::string out;
    out.reserve(wide.size());
    for (size_t i = 0; i < wide.size(); ++i) {
        uint32_t c = wide[i];
        // Joins two surrogates when a high one is followed by a low one. D83D DE00 gives 0x10000 +
        // 0xF400 + 0x200 = U+1F600, and the extra ++i skips the second half.
        if (c >= 0xD800 && c <= 0xDBFF && i + 1 < wide.size() && wide[i + 1] >= 0xDC00 && wide[i + 1] <= 0xDFFF) {
            c = 0x10000 + ((c - 0xD800) << 10) + (wide[i + 1] - 0xDC00);
            ++i;
        }
        if (c < 0x80) {
            out += static_cast<char>(c);
        } else if (c < 0x800) {
            // Two bytes hold 11 bits: U+00E9 gives C3 A9.
            out += static_cast<char>(0xC0 | (c >> 6));
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else if (c < 0x10000) {
            // Three bytes hold 16 bits: U+20AC gives E2 82 AC.
            out += static_cast<char>(0xE0 | (c >> 12));
            out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else {
            // Four bytes hold 21 bits: U+1F600 gives F0 9F 98 80.
            out += static_cast<char>(0xF0 | (c >> 18));
            out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
            out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        }
    }
    return out;
}

std::string Utf8ToCodePage(int32_t codePage, std::string_view utf8) {
    std::u16string wide;
    // Enough for any input, as a sequence gives no more units than it has bytes: four bytes make
    // two units, a bad byte makes one.
    wide.reserve(utf8.size());
    for (size_t i = 0; i < utf8.size();) {
        uint8_t b = static_cast<uint8_t>(utf8[i]);
        uint32_t c;
        size_t n;
        // The high bits of the first byte give the length n of the sequence, and the remaining
        // bits start the value c.
        if (b < 0x80) {
            c = b;
            n = 1;
        } else if ((b & 0xE0) == 0xC0) {
            c = b & 0x1F;
            n = 2;
        } else if ((b & 0xF0) == 0xE0) {
            c = b & 0x0F;
            n = 3;
        } else if ((b & 0xF8) == 0xF0) {
            c = b & 0x07;
            n = 4;
        } else {
            // A continuation byte without a lead, or a byte from 0xF8 up, can't begin a character.
            // It is replaced and reading goes on at the next byte.
            wide += u'\uFFFD';
            ++i;
            continue;
        }
        // Tested before the loop reads on, so a sequence cut off by the end of the text is not
        // read past it.
        bool ok = i + n <= utf8.size();
        for (size_t k = 1; ok && k < n; ++k) {
            uint8_t cb = static_cast<uint8_t>(utf8[i + k]);
            if ((cb & 0xC0) != 0x80) ok = false;
            c = (c << 6) | (cb & 0x3F);
        }
        if (!ok) {
            wide += u'\uFFFD';
            // Skips the lead byte alone, so that a good character after a broken sequence
            // survives: C3 41 gives U+FFFD and then "A".
            ++i;
            continue;
        }
        i += n;
        if (c >= 0x10000) {
            // What remains after the subtraction is split into ten high and ten low bits: U+1F600
            // leaves 0xF600, which gives D83D and DE00.
            c -= 0x10000;
            wide += static_cast<char16_t>(0xD800 + (c >> 10));
            wide += static_cast<char16_t>(0xDC00 + (c & 0x3FF));
        } else {
            wide += static_cast<char16_t>(c);
        }
    }
    std::string out;
    // On failure the UTF-8 text comes back as it was, just as CodePageToUtf8 returns its input.
    if (!FromUtf16(codePage, wide, out)) return std::string(utf8);
    return out;
}

void OemToAnsi(const char* src, char* dest, size_t length) {
    // Without a table, when a page is double-byte or not installed, the bytes are copied
    // unchanged. Each byte is read before its own place is written, so src and dest may be the
    // same buffer. No terminating zero is added.
    const uint8_t* t = PairTable(GetOEMCP(), GetACP());
    for (size_t i = 0; i < length; ++i)
        dest[i] = t ? static_cast<char>(t[static_cast<uint8_t>(src[i])]) : src[i];
}

void AnsiToOem(const char* src, char* dest, size_t length) {
    // Not a full inverse of OemToAnsi: a character the OEM page lacks is lost. With pages 1252 and
    // 850, the euro sign at 0x80 becomes '?'.
    const uint8_t* t = PairTable(GetACP(), GetOEMCP());
    for (size_t i = 0; i < length; ++i)
        dest[i] = t ? static_cast<char>(t[static_cast<uint8_t>(src[i])]) : src[i];
}

// ---- locales ----

uint32_t GetUserDefaultLCID() { return g_lcidOverride ? g_lcidOverride : EnvLocaleState().Lcid; }

// Passing 0 removes the override, so the neutral locale 0 can't be made the default this way.
void SetUserDefaultLCID(uint32_t lcid) { g_lcidOverride = lcid; }

// ICU is asked once, on the first call; callers get a copy of the list.
std::vector<uint32_t> SupportedLocales() {
    static const std::vector<uint32_t> list = [] {
        // The language-neutral locale 0 (ICU's root collation) is always
        // there: tables with neutral drivers such as DBWINUS0 collate by it.
        std::set<uint32_t> ids{0};
        int32_t n = uloc_countAvailable();
        for (int32_t i = 0; i < n; ++i) {
            uint32_t id = uloc_getLCID(uloc_getAvailable(i));
            // Several ICU locales can share an LCID. The set drops the duplicates and keeps the
            // ids in ascending order.
            if (id != 0) ids.insert(id);
        }
        return std::vector<uint32_t>(ids.begin(), ids.end());
    }();
    return list;
}

bool IsLocaleSupported(uint32_t lcid) {
    std::vector<uint32_t> list = SupportedLocales();
    // Binary search needs the ascending order that the set in SupportedLocales provides.
    return std::binary_search(list.begin(), list.end(), lcid);
}

// Gives "root" for locale 0 and an empty string for an LCID that ICU doesn't know.
std::string LocaleName(uint32_t lcid) { return IcuLocaleOf(lcid); }

int32_t LocaleAnsiCodePage(uint32_t lcid) {
    // The neutral locale has no page of its own, so the system's ANSI page stands in for it. A
    // result of 0, by contrast, means that the page can't be told.
    if (lcid == 0) return GetACP();
    std::string name = IcuLocaleOf(lcid);
    if (name.empty()) return 0;
    char language[ULOC_LANG_CAPACITY], country[ULOC_COUNTRY_CAPACITY], script[ULOC_SCRIPT_CAPACITY];
    UErrorCode status = U_ZERO_ERROR;
    // One status serves the three calls: ICU functions return at once when it already holds an
    // error, so a single test at the end is enough.
    uloc_getLanguage(name.c_str(), language, sizeof language, &status);
    uloc_getCountry(name.c_str(), country, sizeof country, &status);
    uloc_getScript(name.c_str(), script, sizeof script, &status);
    if (U_FAILURE(status)) return 0;
    std::string lang = language, terr = country;
    // Latin-script Serbian and Bosnian are Central European on Windows.
    if ((lang == "sr" || lang == "bs") && std::strcmp(script, "Latn") == 0) return 1250;
    // PagesOf knows the territory but not the script, so this is tested first: "zh_Hant" without a
    // territory would get 936 there.
    if (lang == "zh" && std::strcmp(script, "Hant") == 0) return 950;
    return PagesOf(lang, terr).Ansi;
}

// ---- comparison ----

int CompareStringCP(uint32_t lcid, uint8_t flags, int32_t codePage, const char* a, size_t lenA, const char* b,
                    size_t lenB) {
    // Of the flags just cfIgnoreCase is looked at. It selects the collator, so both case rules can
    // be in use side by side.
    UCollator* c = CachedCollator(lcid, (flags & cfIgnoreCase) != 0);
    TPageData* d = PageData(codePage);
    // 2 can't be mistaken for an order, but it is positive and nonzero: callers must test for it
    // before they read the sign.
    if (!c || !d) return 2;
    return Collate(c, *d, a, lenA, b, lenB);
}

int CompareStringA(uint32_t lcid, uint8_t flags, const char* a, size_t lenA, const char* b, size_t lenB) {
    // The ANSI page is looked up on each call, so a new override applies from the next comparison.
    return CompareStringCP(lcid, flags, GetACP(), a, lenA, b, lenB);
}

// One locale, code page and case rule: the collator, the byte map and the
// rank tables, made once and kept for the life of the program.
struct TCollationState {
    // The state owns its collator, which is separate from those in g_collators, so neither is
    // closed twice.
    ~TCollationState() {
        if (Collator) ucol_close(Collator);
    }
    UCollator* Collator = nullptr;
    uint32_t Lcid = 0;
    int32_t CodePage = 0;
    bool SingleByte = false;
    // A copy of the page's ToUnicode table. Thanks to it, TCollation::Compare needs no PageData
    // call, and so no lock, for single-byte pages.
    char16_t Map[256];
    // The members below are mutable because the ranks are made on first request, through a pointer
    // to a const state. RanksMade sees to it that this happens once.
    mutable std::once_flag RanksMade;
    // One rank per byte, where 0 means "not ranked". Two ranked bytes compare at the primary level
    // as their numbers do.
    mutable std::vector<uint16_t> Ranks;
    // Warnings per byte for readers of the ranks: the character may begin a contraction or may
    // continue one.
    mutable std::vector<uint8_t> Flags;
    void MakeRanks() const;
};

namespace {

std::map<std::tuple<uint32_t, int32_t, bool>, std::unique_ptr<TCollationState>> g_collations;

const TCollationState* CollationState(uint32_t lcid, int32_t codePage, bool ignoreCase) {
    // PageData locks g_mutex itself, so it has to come before the lock below.
    TPageData* d = PageData(codePage);
    if (!d) return nullptr;
    std::lock_guard<std::mutex> lock(g_mutex);
    std::unique_ptr<TCollationState>& slot = g_collations[{lcid, codePage, ignoreCase}];
    if (!slot) {
        slot = std::make_unique<TCollationState>();
        // May be null. The slot is kept all the same, so later calls fail quickly at the return
        // below.
        slot->Collator = OpenCollator(lcid, ignoreCase);
        slot->Lcid = lcid;
        slot->CodePage = codePage;
        slot->SingleByte = d->SingleByte;
        std::memcpy(slot->Map, d->ToUnicode, sizeof slot->Map);
    }
    return slot->Collator ? slot.get() : nullptr;
}

}  // namespace

void TCollationState::MakeRanks() const {
    // Sized before the first possible return, so readers find 256 entries even when nothing could
    // be ranked.
    Ranks.assign(256, 0);
    Flags.assign(256, 0);
    UErrorCode status = U_ZERO_ERROR;
    // The strength is changed on a clone, because Compare and SortKey use the original and may be
    // running in other threads.
    UCollator* primary = ucol_clone(Collator, &status);
    if (U_FAILURE(status) || !primary) return;  // all 0: nothing is ranked
    ucol_setStrength(primary, UCOL_PRIMARY);
    // Every character that takes part in a contraction or a prefix rule, and
    // every one that gives more than one collation element.
    const TCollationSpecials specials = CollationSpecials(Lcid);
    const USet* contractions = specials.Contractions;
    const USet* expansions = specials.Expansions;
    bool known = specials.Known;
    // The characters the code page's texts can hold.
    std::set<UChar> inPage(Map, Map + 256);
    // Units of the contractions this page can hold: the first of each, those after the first, and
    // the second. A character in "later" gets no rank, since its weight may depend on what comes
    // before it.
    std::set<UChar> starts, later, second;
    UChar text[64];
    const int32_t items = known ? uset_getItemCount(contractions) : 0;
    for (int32_t i = 0; i < items && known; ++i) {
        UChar32 first, last;
        UErrorCode st = U_ZERO_ERROR;
        // A result of 0 stands for a range of single characters, a positive one for a string of
        // that length in text. A string longer than the buffer sets an error status.
        const int32_t n = uset_getItem(contractions, i, &first, &last, text, 64, &st);
        if (n < 0 || U_FAILURE(st)) {
            known = false;  // a string too long to look at: nothing is ranked
        } else if (n == 0) {
            // Characters listed singly go to "later" and so stay unranked.
            for (UChar32 c = first; c <= last && c <= 0xFFFF; ++c) later.insert(UChar(c));
        } else if (std::all_of(text, text + n, [&](UChar u) { return inPage.count(u) != 0; })) {
            // A contraction no text of the page can hold is left out.
            starts.insert(text[0]);
            for (int32_t k = 1; k < n; ++k) later.insert(text[k]);
            if (n > 1) second.insert(text[1]);
        }
    }
    std::vector<int> simple;
    for (int b = 0; b < 256 && known; ++b) {
        const UChar u = Map[b];
        // A combining character may be skipped or taken in by a
        // contraction that began before it.
        if (second.count(u) || u_getCombiningClass(u) != 0) Flags[size_t(b)] |= TCollation::kRankMayContinue;
        // Beginning a contraction doesn't cost a byte its rank. The flag tells the reader that the
        // rank holds just when no contraction follows.
        if (starts.count(u)) Flags[size_t(b)] |= TCollation::kRankStartsContraction;
        // Leaves out bytes that are undefined, half of a surrogate pair, made of several collation
        // elements, or possibly inside a contraction. One number can't stand for any of these.
        if (u == 0xFFFD || U16_IS_SURROGATE(u) || uset_contains(expansions, u) || later.count(u)) continue;
        if (u_getCombiningClass(u) != 0) continue;
        // No primary weight: equal to the empty text at the primary level.
        if (ucol_strcoll(primary, &u, 1, nullptr, 0) == UCOL_EQUAL) continue;
        simple.push_back(b);
    }
    // Compares at the primary level, so characters that differ just in case or accent end up next
    // to each other, which the numbering below relies on.
    std::sort(simple.begin(), simple.end(), [&](int x, int y) {
        const UChar ux = Map[x], uy = Map[y];
        return ucol_strcoll(primary, &ux, 1, &uy, 1) == UCOL_LESS;
    });
    uint16_t rank = 0;
    for (size_t i = 0; i < simple.size(); ++i) {
        const UChar u = Map[simple[i]];
        const UChar prev = i ? Map[simple[i - 1]] : 0;
        // The rank rises when the primary weight changes and starts at 1, as 0 is taken. If the
        // order is a, A, b, the ranks are 1, 1 and 2.
        if (i == 0 || ucol_strcoll(primary, &prev, 1, &u, 1) != UCOL_EQUAL) ++rank;
        Ranks[size_t(simple[i])] = rank;
    }
    ucol_close(primary);
}

// The state is borrowed from g_collations. Objects with the same locale, page and case rule share
// it, so a second one costs little more than a lookup.
TCollation::TCollation(uint32_t lcid, int32_t codePage, bool ignoreCase)
    : state_(CollationState(lcid, codePage, ignoreCase)) {}

// Frees nothing, because the state outlives this object.
TCollation::~TCollation() = default;

// False when the code page is not installed or the collator could not be opened. The other methods
// then return 2, nullptr or an empty string.
bool TCollation::Valid() const { return state_ != nullptr; }

// nullptr also for a valid collation of a double-byte page, where one byte doesn't determine a
// character.
const char16_t* TCollation::ByteMap() const { return state_ && state_->SingleByte ? state_->Map : nullptr; }

int TCollation::Compare(const char* a, size_t lenA, const char* b, size_t lenB) const {
    if (!Valid()) return 2;
    UCollator* c = state_->Collator;
    if (!state_->SingleByte) {
        // Not null here: CollationState made this state after finding the page, and pages are not
        // removed.
        TPageData* d = PageData(state_->CodePage);
        return Collate(c, *d, a, lenA, b, lenB);
    }
    // Does the work of Decode with the state's own map, which keeps g_mutex out of the comparison.
    // Each text gets a heap buffer when it is longer than 256 bytes.
    UChar bufA[256], bufB[256];
    std::u16string heapA, heapB;
    UChar* ua = bufA;
    UChar* ub = bufB;
    if (lenA > 256) {
        heapA.resize(lenA);
        ua = reinterpret_cast<UChar*>(heapA.data());
    }
    if (lenB > 256) {
        heapB.resize(lenB);
        ub = reinterpret_cast<UChar*>(heapB.data());
    }
    const char16_t* map = state_->Map;
    for (size_t i = 0; i < lenA; ++i) ua[i] = map[static_cast<uint8_t>(a[i])];
    for (size_t i = 0; i < lenB; ++i) ub[i] = map[static_cast<uint8_t>(b[i])];
    UCollationResult r = ucol_strcoll(c, ua, static_cast<int32_t>(lenA), ub, static_cast<int32_t>(lenB));
    return r == UCOL_LESS ? -1 : r == UCOL_GREATER ? 1 : 0;
}

// The text is UTF-16 already, so the code page plays no part and double-byte collations work the
// same way.
int TCollation::CompareWide(const char16_t* a, size_t lenA, const char16_t* b, size_t lenB) const {
    if (!Valid()) return 2;
    UCollationResult r = ucol_strcoll(state_->Collator, reinterpret_cast<const UChar*>(a),
                                      static_cast<int32_t>(lenA), reinterpret_cast<const UChar*>(b),
                                      static_cast<int32_t>(lenB));
    return r == UCOL_LESS ? -1 : r == UCOL_GREATER ? 1 : 0;
}

const uint16_t* TCollation::PrimaryRanks() const {
    if (!Valid() || !state_->SingleByte) return nullptr;
    // The first caller builds the tables while others wait. MakeRanks takes g_mutex through
    // CollationSpecials, so this must not be called with that mutex held.
    std::call_once(state_->RanksMade, [this] { state_->MakeRanks(); });
    return state_->Ranks.data();
}

const uint8_t* TCollation::RankFlags() const {
    // Called for its effect as well: it builds Ranks and Flags together, so the order in which a
    // caller asks for them doesn't matter.
    if (!PrimaryRanks()) return nullptr;
    return state_->Flags.data();
}

std::string TCollation::SortKey(const char* text, size_t length) const {
    if (!Valid()) return std::string();
    std::u16string wide;
    ToUtf16(state_->CodePage, std::string_view(text, length), wide);
    UCollator* c = state_->Collator;
    const UChar* u = reinterpret_cast<const UChar*>(wide.data());
    // The first call, without a buffer, just measures the key, and the second fills it. Comparing
    // two keys byte by byte gives the order that the collator gives for the texts.
    int32_t need = ucol_getSortKey(c, u, static_cast<int32_t>(wide.size()), nullptr, 0);
    std::string key(static_cast<size_t>(need), '\0');
    ucol_getSortKey(c, u, static_cast<int32_t>(wide.size()), reinterpret_cast<uint8_t*>(key.data()), need);
    if (!key.empty() && key.back() == '\0') key.pop_back();  // the terminating zero
    return key;
}

// ---- case mapping ----

namespace {
// Used for code pages that are not installed: case mapping then leaves each byte as it is, and
// callers need no null test.
const uint8_t* IdentityTable() {
    static const auto table = [] {
        std::array<uint8_t, 256> t{};
        for (int i = 0; i < 256; ++i) t[i] = static_cast<uint8_t>(i);
        return t;
    }();
    return table.data();
}
}  // namespace

// The table belongs to the cached page or to the static identity table, so the pointer stays valid
// and must not be freed.
const uint8_t* UpperCaseTable(int32_t codePage) {
    TPageData* d = PageData(codePage);
    return d ? d->Upper : IdentityTable();
}

const uint8_t* LowerCaseTable(int32_t codePage) {
    TPageData* d = PageData(codePage);
    return d ? d->Lower : IdentityTable();
}

const uint8_t* FoldTable(int32_t codePage) {
    TPageData* d = PageData(codePage);
    // For a missing page UpperCaseTable returns the identity table, so folding changes nothing
    // there either.
    return d ? d->Fold : UpperCaseTable(codePage);
}

bool SameFoldedText(int32_t codePage, std::string_view a, std::string_view b) {
    const uint8_t* fold = FoldTable(codePage);
    // Returns the next folded byte, or -1 at the end, and says through blank whether blanks were
    // skipped before it.
    auto next = [&](std::string_view s, size_t& i, bool& blank) -> int {
        // Runs of blanks are one blank; leading and trailing ones none.
        blank = false;
        while (i < s.size() && s[i] == ' ') {
            blank = true;
            ++i;
        }
        return i < s.size() ? fold[static_cast<uint8_t>(s[i++])] : -1;
    };
    size_t i = 0, j = 0;
    bool first = true;
    for (;;) {
        bool ba, bb;
        const int ca = next(a, i, ba), cb = next(b, j, bb);
        if (ca != cb) return false;
        // The end is tested before the blanks, so trailing blanks in one text don't matter.
        if (ca < 0) return true;
        // Blanks must stand in the same places, except before the first character. In page 1252, "
        // Été  1" equals "ETE 1", while "ETE1" does not.
        if (!first && ba != bb) return false;
        first = false;
    }
}

// Changes the text in place and stops at length, not at a zero byte. The ANSI page in force at the
// call decides which bytes are letters.
void CharUpperBuff(char* text, size_t length) {
    const uint8_t* t = UpperCaseTable(GetACP());
    for (size_t i = 0; i < length; ++i) text[i] = static_cast<char>(t[static_cast<uint8_t>(text[i])]);
}

void CharLowerBuff(char* text, size_t length) {
    const uint8_t* t = LowerCaseTable(GetACP());
    for (size_t i = 0; i < length; ++i) text[i] = static_cast<char>(t[static_cast<uint8_t>(text[i])]);
}

std::string AnsiUpperCase(std::string_view text) {
    // Works on a copy, so the caller's text stays as it was. The length doesn't change, since each
    // byte maps to one byte.
    std::string s(text);
    CharUpperBuff(s.data(), s.size());
    return s;
}

std::string AnsiLowerCase(std::string_view text) {
    std::string s(text);
    CharLowerBuff(s.data(), s.size());
    return s;
}

}  // namespace platform
