/*
 * Turns the raw bytes of a lab file into UTF-8 and supplies the text operations built on top of
 * that. DecodeText tries the byte order marks, then UTF-8 validity, and falls back to scoring
 * three single-byte pages with GuessSingleByte; SingleByteToUtf8 then converts with the winner.
 * The scoring reads two tables, built on first use and constant afterwards, whose page index is
 * the position in kSingleByte. Trimming, case and folding work on code points and expect text that
 * is already UTF-8.
 */
#include "hprim/hprim_text.h"

#include <unicode/uchar.h>
#include <unicode/unorm2.h>
#include <unicode/utf16.h>
#include <unicode/utf8.h>

#include <array>
#include <optional>
#include <vector>

#include "platform/codepage.h"

namespace hprim {
namespace {

// Surrogates and values beyond U+10FFFF become U+FFFD before encoding, so what is appended is
// well-formed UTF-8 whatever the caller passes.
void AppendUtf8(std::string& out, UChar32 c) {
    if (c < 0 || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) c = 0xFFFD;
    char buf[4];
    int32_t n = 0;
    UBool error = false;
    U8_APPEND(reinterpret_cast<uint8_t*>(buf), n, 4, c, error);
    if (!error) out.append(buf, static_cast<size_t>(n));
}

// Calls f(code point) for each character of a UTF-8 text; an invalid
// sequence is one U+FFFD.
template <typename F>
void ForEachCodePoint(std::string_view text, F f) {
    const auto* s = reinterpret_cast<const uint8_t*>(text.data());
    // The ICU macros index with int32_t, so a text must stay below 2^31 bytes; kMaxFileBytes is
    // far under that.
    const int32_t length = static_cast<int32_t>(text.size());
    for (int32_t i = 0; i < length;) {
        UChar32 c;
        // U8_NEXT moves i forward even on an invalid sequence, for which it gives a negative c, so
        // the loop ends on any input.
        U8_NEXT(s, i, length, c);
        f(c < 0 ? 0xFFFD : c);
    }
}

std::string Utf16ToUtf8(std::string_view bytes, bool bigEndian) {
    std::string out;
    out.reserve(bytes.size());
    const size_t units = bytes.size() / 2;
    auto unit = [&](size_t i) -> char16_t {
        // The cast to uint8_t comes first because char may be signed: 0xE9 would otherwise extend
        // its sign into the high byte. Little-endian E9 00 gives hi = 00, lo = E9, hence U+00E9.
        const auto hi = static_cast<uint8_t>(bytes[2 * i + (bigEndian ? 0 : 1)]);
        const auto lo = static_cast<uint8_t>(bytes[2 * i + (bigEndian ? 1 : 0)]);
        return static_cast<char16_t>(hi << 8 | lo);
    };
    for (size_t i = 0; i < units; ++i) {
        char16_t u = unit(i);
        // A lead unit counts as half of a pair only when a trail unit follows: D83D DE00 becomes
        // U+1F600 and the trail is skipped. A surrogate left alone becomes one U+FFFD.
        if (U16_IS_LEAD(u) && i + 1 < units && U16_IS_TRAIL(unit(i + 1))) {
            AppendUtf8(out, U16_GET_SUPPLEMENTARY(u, unit(i + 1)));
            ++i;
        } else {
            AppendUtf8(out, U16_IS_SURROGATE(u) ? 0xFFFD : u);
        }
    }
    // An odd last byte is half a unit; it leaves a visible U+FFFD instead of vanishing.
    if (bytes.size() % 2) AppendUtf8(out, 0xFFFD);
    return out;
}

std::string ValidUtf8(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size());
    ForEachCodePoint(bytes, [&](UChar32 c) { AppendUtf8(out, c); });
    return out;
}

struct TCandidate {
    TEncoding Encoding;
    int32_t CodePage;
};
// The order matters: the position here indexes Weights(), CharOf() and the scores, and an earlier
// page wins a tie. The loops over pages use a literal 3, so a new page means changing those bounds
// and array sizes too.
constexpr TCandidate kSingleByte[] = {
    {TEncoding::Windows1252, 1252}, {TEncoding::Cp850, 850}, {TEncoding::MacRoman, 10000}};

// How much a character read from a byte above 127 speaks for a French text.
int FrenchWeight(char16_t c) {
    // The weights are relative. Byte 0xE9 is é (4) in Windows-1252, È (3) in Mac Roman and Ú (0)
    // in CP850, so the commonest accent already leans the right way before its neighbours are
    // looked at.
    switch (c) {
        case u'é': case u'É': return 4;
        case u'è': case u'È': case u'à': case u'À': return 3;
        case u'ç': case u'Ç': case u'ê': case u'Ê': case u'ô': case u'Ô': return 2;
        // In first names (Loïc, Anaïs, Noël, Maëlle) more than in words.
        case u'ï': case u'Ï': case u'ë': case u'Ë': return 2;
        case u'â': case u'Â': case u'î': case u'Î':
        case u'ù': case u'Ù': case u'û': case u'Û': case u'ü': case u'Ü': case u'ÿ': case u'œ':
        case u'Œ': case u'°': case u'µ': case u'«': case u'»': case u'’':
            return 1;
        default:
            // Control characters and unassigned bytes speak against the page.
            return (c < 0xA0 || c == 0xFFFD) ? -8 : 0;
    }
}

// Per candidate page, the weight of each byte 0x80..0xFF.
const std::array<std::array<int, 128>, 3>& Weights() {
    static const std::array<std::array<int, 128>, 3> weights = [] {
        std::array<std::array<int, 128>, 3> w{};
        for (size_t p = 0; p < 3; ++p) {
            for (int b = 0; b < 128; ++b) {
                const char byte = static_cast<char>(0x80 + b);
                std::u16string u;
                const bool ok = platform::ToUtf16(kSingleByte[p].CodePage, std::string_view(&byte, 1), u);
                // A byte the page cannot convert, or a page with no converter at all, weighs -8,
                // so a page that is not available loses to one that reads the text.
                w[p][static_cast<size_t>(b)] = ok && u.size() == 1 ? FrenchWeight(u[0]) : -8;
            }
        }
        return w;
    }();
    return weights;
}

// The character a byte reads as in a page: the page's own for ASCII.
char16_t CharOf(size_t page, uint8_t b) {
    static const std::array<std::array<char16_t, 128>, 3> chars = [] {
        std::array<std::array<char16_t, 128>, 3> c{};
        for (size_t p = 0; p < 3; ++p)
            for (int i = 0; i < 128; ++i) {
                const char byte = static_cast<char>(0x80 + i);
                std::u16string u;
                const bool ok = platform::ToUtf16(kSingleByte[p].CodePage, std::string_view(&byte, 1), u);
                c[p][static_cast<size_t>(i)] = ok && u.size() == 1 ? u[0] : u'\uFFFD';
            }
        return c;
    }();
    // ASCII is returned as it is, without the table, whose index 0 stands for byte 0x80.
    return b < 0x80 ? static_cast<char16_t>(b) : chars[page][b - 0x80u];
}

bool IsLower(char16_t c) { return u_islower(c); }
bool IsUpper(char16_t c) { return u_isupper(c); }
bool IsLetter(char16_t c) { return u_isalpha(c); }

// How well a byte above 127 reads in its place: its weight as a French
// letter, less what its neighbours say against it. A capital after a small
// letter ("LoÔc"), a small letter between capitals, "à" inside a word
// ("NOÀL"), a sign between two letters ("Beno´t") are not French; this
// holds for a name of a few letters, where letter counts alone mislead.
int PlaceWeight(size_t page, std::string_view bytes, size_t i) {
    // bytes[i] must be 0x80 or more, since the weight table starts there; GuessSingleByte skips
    // ASCII before calling. Neighbours may be any byte and are read in the same candidate page, so
    // two accents side by side are judged consistently.
    const char16_t c = CharOf(page, static_cast<uint8_t>(bytes[i]));
    int w = Weights()[page][static_cast<uint8_t>(bytes[i]) - 0x80u];
    // The ends of the text count as blanks, so a first or last letter is not penalised for a
    // missing neighbour.
    const char16_t before = i > 0 ? CharOf(page, static_cast<uint8_t>(bytes[i - 1])) : u' ';
    const char16_t after = i + 1 < bytes.size() ? CharOf(page, static_cast<uint8_t>(bytes[i + 1])) : u' ';
    if (IsLetter(c)) {
        // Byte 0xEF in "Loïc" is ï in Windows-1252 (2), Ô in Mac Roman (2 - 6 = -4) and an acute
        // accent sign in CP850 (0 - 6 = -6 through the last branch). Without this penalty the
        // first two would tie.
        if (IsUpper(c) && (IsLower(before) || (IsLetter(before) && IsLower(after)))) w -= 6;
        if (IsLower(c) && IsUpper(before) && IsUpper(after)) w -= 4;
        // Byte 0xCB in "NOËL" is Ë (2) in Windows-1252 but À (3) in Mac Roman. The penalty brings
        // À to -2, so the rarer letter wins.
        if ((c == u'à' || c == u'À') && IsLetter(before) && IsLetter(after)) w -= 5;
        if (c == u'µ' && IsLetter(before)) w -= 5;  // a unit's prefix, never inside a word
    } else if (IsLetter(before) && IsLetter(after)) {
        w -= 6;
    }
    return w;
}

struct TGuess {
    // An index into kSingleByte, not a code page number.
    size_t Best = 0;
    std::optional<TEncoding> RunnerUp;  // a page that read almost as well
};

TGuess GuessSingleByte(std::string_view bytes) {
    long score[3] = {0, 0, 0};
    for (size_t i = 0; i < bytes.size(); ++i) {
        // ASCII bytes read the same in the three pages and cannot separate them; they count only
        // as neighbours.
        if (static_cast<uint8_t>(bytes[i]) < 0x80) continue;
        for (size_t p = 0; p < 3; ++p) score[p] += PlaceWeight(p, bytes, i);
    }
    TGuess g;
    for (size_t p = 1; p < 3; ++p)
        if (score[p] > score[g.Best]) g.Best = p;  // Windows-1252 on a tie
    // Close scores: the text does not tell the pages apart.
    for (size_t p = 0; p < 3; ++p)
        if (p != g.Best && score[g.Best] == score[p] &&
            (!g.RunnerUp || score[p] > score[0]))
            g.RunnerUp = kSingleByte[p].Encoding;
    return g;
}

std::string SingleByteToUtf8(int32_t codePage, std::string_view bytes) {
    std::u16string units;
    if (!platform::ToUtf16(codePage, bytes, units)) {
        // No converter here: keep ASCII, mark the rest.
        std::string out;
        for (char c : bytes) {
            if (static_cast<uint8_t>(c) < 0x80) out += c;
            else AppendUtf8(out, 0xFFFD);
        }
        return out;
    }
    std::string out;
    out.reserve(bytes.size() + bytes.size() / 4);
    for (char16_t u : units) AppendUtf8(out, u);
    return out;
}

// Line breaks are not blanks here, so Trim and CollapseBlanks leave them in place. 0xA0 and 0x202F
// are the no-break space and its narrow form.
bool IsBlank(UChar32 c) { return c == ' ' || c == '\t' || c == 0xA0 || c == 0x202F; }

}  // namespace

const char* EncodingName(TEncoding encoding) {
    switch (encoding) {
        case TEncoding::Utf8: return "UTF-8";
        case TEncoding::Utf8Bom: return "UTF-8 (BOM)";
        case TEncoding::Utf16LE: return "UTF-16LE";
        case TEncoding::Utf16BE: return "UTF-16BE";
        case TEncoding::Windows1252: return "Windows-1252";
        case TEncoding::Cp850: return "CP850";
        case TEncoding::MacRoman: return "Mac Roman";
    }
    // Reached only by a value outside the enumeration, since the switch returns for each
    // enumerator.
    return "?";
}

// An empty text is valid, so DecodeText reports an empty file as Utf8.
bool IsValidUtf8(std::string_view text) {
    const auto* s = reinterpret_cast<const uint8_t*>(text.data());
    const int32_t length = static_cast<int32_t>(text.size());
    for (int32_t i = 0; i < length;) {
        UChar32 c;
        U8_NEXT(s, i, length, c);
        if (c < 0) return false;
    }
    return true;
}

std::string DecodeText(std::string_view bytes, TEncoding& encoding, std::optional<TEncoding>* runnerUp) {
    // Cleared first, so the returns that never reach the guess leave nullopt and not a value from
    // an earlier call.
    if (runnerUp) runnerUp->reset();
    // The BOM tests must precede the validity test: these three bytes are themselves valid UTF-8
    // and would stay in the text as U+FEFF, in front of its first field.
    if (bytes.size() >= 3 && bytes.substr(0, 3) == "\xEF\xBB\xBF") {
        encoding = TEncoding::Utf8Bom;
        // A BOM does not prove that the rest is valid, so the text is re-encoded with U+FFFD for
        // broken sequences.
        return ValidUtf8(bytes.substr(3));
    }
    if (bytes.size() >= 2 && bytes.substr(0, 2) == "\xFF\xFE") {
        encoding = TEncoding::Utf16LE;
        return Utf16ToUtf8(bytes.substr(2), false);
    }
    if (bytes.size() >= 2 && bytes.substr(0, 2) == "\xFE\xFF") {
        encoding = TEncoding::Utf16BE;
        return Utf16ToUtf8(bytes.substr(2), true);
    }
    // One invalid sequence anywhere sends the whole text to the single-byte guess; encodings are
    // not mixed within a text.
    if (IsValidUtf8(bytes)) {
        encoding = TEncoding::Utf8;
        return std::string(bytes);
    }
    const TGuess guess = GuessSingleByte(bytes);
    encoding = kSingleByte[guess.Best].Encoding;
    if (runnerUp) *runnerUp = guess.RunnerUp;
    return SingleByteToUtf8(kSingleByte[guess.Best].CodePage, bytes);
}

std::string DecodeAs(std::string_view bytes, TEncoding encoding) {
    for (const TCandidate& c : kSingleByte)
        if (c.Encoding == encoding) return SingleByteToUtf8(c.CodePage, bytes);
    // The requested encoding is not passed on: the bytes are detected afresh, and what was found
    // is dropped.
    TEncoding ignored;
    return DecodeText(bytes, ignored);
}

std::string Trim(std::string_view text) {
    // Work on code points so that a no-break space (two bytes) counts.
    size_t begin = 0, end = text.size();
    const auto* s = reinterpret_cast<const uint8_t*>(text.data());
    const int32_t length = static_cast<int32_t>(text.size());
    for (int32_t i = 0; i < length;) {
        int32_t start = i;
        UChar32 c;
        U8_NEXT(s, i, length, c);
        if (!IsBlank(c)) {
            begin = static_cast<size_t>(start);
            break;
        }
        // A text of blanks alone brings begin to its end; the backward scan then does not run and
        // the result is empty.
        begin = static_cast<size_t>(i);
    }
    for (int32_t i = length; i > static_cast<int32_t>(begin);) {
        int32_t stop = i;
        UChar32 c;
        U8_PREV(s, 0, i, c);
        // An invalid byte gives a negative c, which is not a blank, so it stops the scan and is
        // kept unchanged. CollapseBlanks, in contrast, turns it into U+FFFD.
        if (!IsBlank(c)) {
            end = static_cast<size_t>(stop);
            break;
        }
        end = static_cast<size_t>(i);
    }
    return begin < end ? std::string(text.substr(begin, end - begin)) : std::string();
}

std::string CollapseBlanks(std::string_view text) {
    std::string out;
    bool blank = false;
    ForEachCodePoint(text, [&](UChar32 c) {
        if (IsBlank(c)) {
            blank = true;
            return;
        }
        // A space is written only once a further character arrives, which drops leading and
        // trailing blanks without a second pass: "  Jean   Paul " gives "Jean Paul".
        if (blank && !out.empty()) out += ' ';
        blank = false;
        AppendUtf8(out, c);
    });
    return out;
}

std::string UpperText(std::string_view utf8) {
    std::string out;
    out.reserve(utf8.size());
    // The simple mapping gives one character for one, so "ß" stays as it is here while FoldText
    // writes "SS".
    ForEachCodePoint(utf8, [&](UChar32 c) { AppendUtf8(out, u_toupper(c)); });
    return out;
}

std::string BaseLetter(std::string_view utf8Char) {
    UErrorCode status = U_ZERO_ERROR;
    const UNormalizer2* nfd = unorm2_getNFDInstance(&status);
    std::string out;
    ForEachCodePoint(utf8Char, [&](UChar32 c) {
        UChar decomposed[8];
        UErrorCode s2 = U_ZERO_ERROR;
        // The call returns a negative length for a character without a decomposition, which is
        // then kept. "Ś" decomposes to S and a combining acute, and the first code point is the
        // base. "œ" has no canonical decomposition and comes back unchanged.
        if (nfd && unorm2_getDecomposition(nfd, c, decomposed, 8, &s2) > 0 && U_SUCCESS(s2)) {
            UChar32 base;
            U16_GET(decomposed, 0, 0, 8, base);
            c = base;
        }
        AppendUtf8(out, c);
    });
    return out;
}

std::string FoldText(std::string_view utf8) {
    UErrorCode status = U_ZERO_ERROR;
    const UNormalizer2* nfd = unorm2_getNFDInstance(&status);
    // Without the normaliser the folding still runs, but precomposed letters keep their accents.
    if (U_FAILURE(status)) nfd = nullptr;
    status = U_ZERO_ERROR;
    std::vector<UChar32> text;
    ForEachCodePoint(utf8, [&](UChar32 c) { text.push_back(c); });
    // Letters joined by dots are one word ("H.D.L." -> "HDL").
    auto single = [&](size_t i) {
        // True for a letter with no letter on either side. In "vit.D" the t follows another
        // letter, so that dot separates and the result is "VIT D".
        return u_isalpha(text[i]) && (i == 0 || !u_isalpha(text[i - 1])) &&
               (i + 1 >= text.size() || !u_isalpha(text[i + 1]));
    };
    std::string out;
    bool separator = false;
    auto letter = [&](UChar32 c) {
        // The separator stays pending until a letter or digit follows, so runs shrink to one space
        // and none is left at either end.
        if (separator && !out.empty()) out += ' ';
        separator = false;
        AppendUtf8(out, u_toupper(c));
    };
    for (size_t i = 0; i < text.size(); ++i) {
        UChar32 c = text[i];
        if (c == '.' && i > 0 && i + 1 < text.size() && single(i - 1) && single(i + 1)) continue;
        // Ligatures as their letters; letters with accents as the base letter.
        const char* pair = c == u'œ' || c == u'Œ' ? "OE" : c == u'æ' || c == u'Æ' ? "AE" : c == u'ß' ? "SS" : nullptr;
        // These have no canonical decomposition, so the step below would leave them whole. The
        // first call uses up any pending separator, which keeps the pair together: "cœur" gives
        // "COEUR".
        if (pair) {
            letter(pair[0]);
            letter(pair[1]);
            continue;
        }
        UChar decomposed[8];
        if (nfd && unorm2_getDecomposition(nfd, c, decomposed, 8, &status) > 0) {
            UChar32 base;
            U16_GET(decomposed, 0, 0, 8, base);
            c = base;
        }
        // ICU calls do nothing when handed a failed status, so an error left here would stop
        // accents being removed from the characters after it.
        status = U_ZERO_ERROR;
        // A combining mark is dropped without setting the separator, so "e" followed by a
        // combining acute folds like the single character "é" and does not split the word.
        if (u_charType(c) == U_NON_SPACING_MARK) continue;
        if (u_isalnum(c))
            letter(c);
        else
            separator = true;
    }
    return out;
}

}  // namespace hprim
