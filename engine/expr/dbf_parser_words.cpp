// The operator and function library of record expressions, and the
// program-wide word lists that hold it.
//
// Priorities (larger binds looser): OR 100, AND 90, NOT 85, comparisons 80,
// + - * / 40 (one shared level, so a * b + c is a * (b + c)).
#include <unicode/uset.h>

#include <cassert>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>

#include "engine/expr/dbf_parser.h"
#include "platform/codepage.h"
#include "platform/datetime.h"

namespace dbf {

// ---- locale: collation and case mapping of the ANSI code page ----

namespace {

// What text comparison and case mapping need for one locale and code page. There is one for the
// whole program, filled by LoadLocale and shared by the parsers.
struct TExprLocale {
    // Cleared by RefreshExpressionLocale to have the contents made again at the next use; the old
    // lcid and codePage stay until then.
    bool loaded = false;
    uint32_t lcid = 0;
    int32_t codePage = 0;
    std::unique_ptr<platform::TCollation> collation[2];  // [ignoreCase]
    // Equality of two texts made only of printable ASCII characters is the
    // (case-folded) byte equality in this collation: checked at the first
    // comparison that can use it (-1: not yet).
    mutable int8_t asciiEquality[2] = {-1, -1};
    // Maps of 256 bytes, indexed by the unsigned value of a character.
    const uint8_t* upper = nullptr;
    const uint8_t* lower = nullptr;
};

TExprLocale g_locale;

// Moves a to z onto A to Z (97 becomes 65) and leaves other bytes alone, accented letters
// included.
inline uint8_t FoldAscii(uint8_t c) { return (c >= 'a' && c <= 'z') ? static_cast<uint8_t>(c - 32) : c; }

// Covers the same range, 0x20 to 0x7E, that VerifyAsciiEquality tests; a control character sends
// the comparison to the collation. An empty text passes.
inline bool AllPrintableAscii(const char* s, size_t n) {
    for (size_t i = 0; i < n; ++i) {
        uint8_t c = static_cast<uint8_t>(s[i]);
        if (c < 0x20 || c > 0x7E) return false;
    }
    return true;
}

// True when no contraction or expansion of the locale's collation involves
// ASCII only, and single printable ASCII characters are equal exactly when
// they are the same (case-folded) character and never ignorable.
bool VerifyAsciiEquality(uint32_t lcid, const platform::TCollation& coll, bool ignoreCase) {
    // Any doubt answers false, which costs speed and not correctness: SameTexts then asks the
    // collation.
    if (!coll.Valid()) return false;
    const platform::TCollationSpecials specials = platform::CollationSpecials(lcid);
    bool ok = specials.Known;
    // A character that expands is weighed as several, so testing single characters would say
    // nothing about whole texts.
    for (UChar32 c = 0x20; ok && c <= 0x7E; ++c)
        if (uset_contains(specials.Expansions, c)) ok = false;
    // A contraction is a sequence weighed as one unit, for example "ch" in some languages. One
    // made of ASCII only is enough to rule the byte comparison out.
    const int32_t items = ok ? uset_getItemCount(specials.Contractions) : 0;
    for (int32_t i = 0; ok && i < items; ++i) {
        UChar32 start, end;
        UChar str[64];
        UErrorCode status = U_ZERO_ERROR;
        int32_t len = uset_getItem(specials.Contractions, i, &start, &end, str, 64, &status);
        if (len <= 0) continue;  // a range of code points, no string
        bool ascii = true;
        for (int32_t k = 0; k < len && k < 64; ++k)
            if (str[k] > 0x7E) ascii = false;
        if (ascii) ok = false;
    }
    // With the sequences excluded, single characters decide. All 95 x 95 pairs are compared, which
    // is why SameTexts keeps the answer instead of asking each time.
    for (int a = 0x20; ok && a <= 0x7E; ++a) {
        char ca = static_cast<char>(a);
        // A character equal to the empty text is ignored by the collation, so two texts of
        // different lengths could be equal; the shortcut would call them different.
        if (coll.Compare(&ca, 1, "", 0) == 0) ok = false;
        for (int b = 0x20; ok && b <= 0x7E; ++b) {
            char cb = static_cast<char>(b);
            bool same = ignoreCase ? FoldAscii(static_cast<uint8_t>(a)) == FoldAscii(static_cast<uint8_t>(b)) : a == b;
            if ((coll.Compare(&ca, 1, &cb, 1) == 0) != same) ok = false;
        }
    }
    return ok;
}

// The collations of the program's locale, made at the first comparison
// of texts (an open that compares none pays nothing) and again after the
// locale changed.
void LoadLocale() {
    uint32_t lcid = platform::GetUserDefaultLCID();
    int32_t codePage = platform::GetACP();
    // An unchanged locale keeps its collations and the results of the ASCII check.
    if (g_locale.loaded && lcid == g_locale.lcid && codePage == g_locale.codePage) return;
    g_locale.lcid = lcid;
    g_locale.codePage = codePage;
    for (int i = 0; i < 2; ++i) {
        g_locale.collation[i] = std::make_unique<platform::TCollation>(lcid, codePage, i == 1);
        // The earlier answer belonged to the replaced collation.
        g_locale.asciiEquality[i] = -1;
    }
    g_locale.upper = platform::UpperCaseTable(codePage);
    g_locale.lower = platform::LowerCaseTable(codePage);
    // Set last: if making a collation throws, the locale still counts as not loaded and the next
    // use tries again.
    g_locale.loaded = true;
}

// Tests the flag alone and does not ask the system for its locale, so a change of locale takes
// effect after RefreshExpressionLocale has noticed it.
inline const TExprLocale& Locale() {
    if (!g_locale.loaded) LoadLocale();
    return g_locale;
}

// Byte order, case-folded through the upper-case table when asked (used
// when the locale's collation is not available).
int ByteCompare(const char* a, size_t la, const char* b, size_t lb, const uint8_t* fold) {
    size_t n = la < lb ? la : lb;
    for (size_t i = 0; i < n; ++i) {
        // Compared as unsigned, so bytes from 0x80 up sort after the ASCII ones.
        uint8_t ca = static_cast<uint8_t>(a[i]), cb = static_cast<uint8_t>(b[i]);
        if (fold != nullptr) {
            ca = fold[ca];
            cb = fold[cb];
        }
        if (ca != cb) return ca < cb ? -1 : 1;
    }
    // When one text is the start of the other, the shorter sorts first: "AB" before "ABC".
    return la == lb ? 0 : (la < lb ? -1 : 1);
}

// Gives the sign of the order: below, at or above 0.
int CollateTexts(const char* a, size_t la, const char* b, size_t lb, bool ignoreCase) {
    // Identical bytes are equal in any collation, and this answer needs no locale to be loaded.
    if (la == lb && std::memcmp(a, b, la) == 0) return 0;
    const TExprLocale& loc = Locale();
    int r = loc.collation[ignoreCase]->Compare(a, la, b, lb);
    // A result of 2 is no order but the mark of a comparison that could not be made; the byte
    // order stands in, so the words still get an answer.
    if (r == 2) r = ByteCompare(a, la, b, lb, ignoreCase ? loc.upper : nullptr);
    return r;
}

// Gives the same answer as CollateTexts equal to 0, but settles the common case of plain ASCII
// texts without the collation.
bool SameTexts(const char* a, size_t la, const char* b, size_t lb, bool ignoreCase) {
    if (la == lb && std::memcmp(a, b, la) == 0) return true;
    const TExprLocale& loc = Locale();
    int8_t& ascii = loc.asciiEquality[ignoreCase];
    // The check runs once per locale and case setting, at the first comparison of texts whose
    // bytes differ.
    if (ascii < 0) ascii = VerifyAsciiEquality(loc.lcid, *loc.collation[ignoreCase], ignoreCase) ? 1 : 0;
    if (ascii > 0 && AllPrintableAscii(a, la) && AllPrintableAscii(b, lb)) {
        // The bytes are already known to differ. Where case counts, that settles it; where it does
        // not, texts of unequal length still cannot match. "abc" and "ABC" go on to the loop and
        // are equal.
        if (!ignoreCase || la != lb) return false;
        for (size_t i = 0; i < la; ++i)
            if (FoldAscii(static_cast<uint8_t>(a[i])) != FoldAscii(static_cast<uint8_t>(b[i]))) return false;
        return true;
    }
    return CollateTexts(a, la, b, lb, ignoreCase) == 0;
}

}  // namespace

// A locale changed since the collations were made drops them; the next
// comparison makes them again.
void RefreshExpressionLocale() {
    if (g_locale.loaded &&
        (platform::GetUserDefaultLCID() != g_locale.lcid || platform::GetACP() != g_locale.codePage))
        g_locale.loaded = false;
}

// ---- argument access ----

namespace {

// The arguments are reached through char pointers, which may lie at any address, so numbers are
// copied out with memcpy instead of being read through a cast pointer. ArgI and ArgL do the same.
inline double ArgF(const EvalNode* n, int i) {
    double v;
    std::memcpy(&v, n->ArgBuf[i], 8);
    return v;
}
inline int32_t ArgI(const EvalNode* n, int i) {
    int32_t v;
    std::memcpy(&v, n->ArgBuf[i], 4);
    return v;
}
inline int64_t ArgL(const EvalNode* n, int i) {
    int64_t v;
    std::memcpy(&v, n->ArgBuf[i], 8);
    return v;
}
// One byte is enough: the boolean words and fields store 0 or 1 in the first byte.
inline uint8_t ArgB(const EvalNode* n, int i) { return static_cast<uint8_t>(n->ArgBuf[i][0]); }
// The text itself, not a copy; the routines below measure it with strlen, so it must end with a
// NUL.
inline const char* ArgS(const EvalNode* n, int i) { return n->ArgBuf[i]; }

// Numbers and booleans are the only value of their destination (only texts
// share one): written at the buffer's start, which holds at least 8 bytes.
template <class T>
inline void Put(EvalNode* n, T value) {
    // Put asks for no room and does not move the position, so it relies on the eight bytes that
    // the buffer is sure to hold.
    static_assert(sizeof(T) <= 8);
    assert(n->Target.Pos() == *n->Target.BufRef && *n->Target.CapRef >= 8);
    std::memcpy(n->Target.Pos(), &value, sizeof(T));
}
// Stores exactly 1 or 0, which FuncNot depends on.
inline void PutBool(EvalNode* n, bool value) {
    assert(n->Target.Pos() == *n->Target.BufRef && *n->Target.CapRef >= 8);
    *n->Target.Pos() = value ? 1 : 0;
}

// K is the letter of the operand's kind in a signature: F double, I 32-bit, L 64-bit. A 64-bit
// integer beyond 2^53 may be rounded here.
template <char K>
inline double AsDouble(const EvalNode* n, int i) {
    if constexpr (K == 'F') return ArgF(n, i);
    if constexpr (K == 'I') return static_cast<double>(ArgI(n, i));
    if constexpr (K == 'L') return static_cast<double>(ArgL(n, i));
}
// For the integer kinds only; an operation with an F operand takes the AsDouble way.
template <char K>
inline int64_t AsInt64(const EvalNode* n, int i) {
    if constexpr (K == 'I') return ArgI(n, i);
    if constexpr (K == 'L') return ArgL(n, i);
}

// ---- arithmetic ----

enum TArith : uint8_t { arAdd, arSub, arMul, arDiv };

// "/" is a real quotient whatever its operands (7 / 2 is 3.5), as in every
// dBase; the others keep the integer kinds of integer operands.
template <TArith Op, char A, char B>
void FuncArith(EvalNode* n) {
    // One float operand makes the whole operation float, and division goes this way even for two
    // integers. The kind stored here must agree with the one ArithResult and AddArith register, or
    // the next word would read the bytes as something else.
    if constexpr (A == 'F' || B == 'F' || Op == arDiv) {
        double x = AsDouble<A>(n, 0), y = AsDouble<B>(n, 1);
        double r;
        if constexpr (Op == arAdd) r = x + y;
        if constexpr (Op == arSub) r = x - y;
        if constexpr (Op == arMul) r = x * y;
        if constexpr (Op == arDiv) {
            // Tested before dividing, because a floating-point division by zero would quietly give
            // an infinity or a NaN. The message follows the kinds of the operands.
            if (y == 0)
                throw EZeroDivide(A == 'F' || B == 'F' ? "Floating point division by zero" : "Division by zero");
            r = x / y;
        }
        Put<double>(n, r);
    } else if constexpr (A == 'I' && B == 'I') {
        int32_t x = ArgI(n, 0), y = ArgI(n, 1);
        // Worked out unsigned, where overflow wraps; in signed arithmetic it would be undefined.
        // 2147483647 + 1 gives -2147483648.
        uint32_t ux = static_cast<uint32_t>(x), uy = static_cast<uint32_t>(y);
        int32_t r;
        if constexpr (Op == arAdd) r = static_cast<int32_t>(ux + uy);
        if constexpr (Op == arSub) r = static_cast<int32_t>(ux - uy);
        if constexpr (Op == arMul) r = static_cast<int32_t>(ux * uy);
        Put<int32_t>(n, r);
    } else {
        // At least one operand is 64-bit: the other is widened first, so the result keeps 64 bits.
        int64_t x = AsInt64<A>(n, 0), y = AsInt64<B>(n, 1);
        uint64_t ux = static_cast<uint64_t>(x), uy = static_cast<uint64_t>(y);
        int64_t r;
        if constexpr (Op == arAdd) r = static_cast<int64_t>(ux + uy);
        if constexpr (Op == arSub) r = static_cast<int64_t>(ux - uy);
        if constexpr (Op == arMul) r = static_cast<int64_t>(ux * uy);
        Put<int64_t>(n, r);
    }
}

// ---- comparisons ----

enum TRelation : uint8_t { reEq, reLt, reGt, reLe, reGe, reNe };

// With a NaN operand the relations give false, except <> which gives true.
template <TRelation R, class T>
inline bool Holds(T x, T y) {
    if constexpr (R == reEq) return x == y;
    if constexpr (R == reLt) return x < y;
    if constexpr (R == reGt) return x > y;
    if constexpr (R == reLe) return x <= y;
    if constexpr (R == reGe) return x >= y;
    if constexpr (R == reNe) return x != y;
}

// Compares in the wider kind of the two operands: as doubles when one is a float, in 64 bits when
// one is a 64-bit integer, else in 32 bits.
template <TRelation R, char A, char B>
void FuncCompare(EvalNode* n) {
    if constexpr (A == 'F' || B == 'F')
        PutBool(n, Holds<R>(AsDouble<A>(n, 0), AsDouble<B>(n, 1)));
    else if constexpr (A == 'I' && B == 'I')
        PutBool(n, Holds<R>(ArgI(n, 0), ArgI(n, 1)));
    else
        PutBool(n, Holds<R>(AsInt64<A>(n, 0), AsInt64<B>(n, 1)));
}

// Equality goes through SameTexts for its ASCII shortcut; the order relations need the collation's
// sign, which is held against 0. Thus "<" asks whether CollateTexts is below 0.
template <TRelation R, bool IgnoreCase>
void FuncStrCompare(EvalNode* n) {
    const char* a = ArgS(n, 0);
    const char* b = ArgS(n, 1);
    size_t la = std::strlen(a), lb = std::strlen(b);
    if constexpr (R == reEq) {
        PutBool(n, SameTexts(a, la, b, lb, IgnoreCase));
    } else if constexpr (R == reNe) {
        PutBool(n, !SameTexts(a, la, b, lb, IgnoreCase));
    } else {
        PutBool(n, Holds<R>(CollateTexts(a, la, b, lb, IgnoreCase), 0));
    }
}

// "=" with "*" patterns on the right operand: *mid* contains, *tail ends
// with, head* starts with; anything else is the exact "=".
template <bool IgnoreCase>
void FuncWildcardEquals(EvalNode* n) {
    const char* s = ArgS(n, 0);
    const char* p = ArgS(n, 1);
    size_t ls = std::strlen(s), lp = std::strlen(p);
    // A star counts at the two ends only; one in the middle of the pattern is an ordinary
    // character.
    bool starFirst = lp > 0 && p[0] == '*';
    bool starLast = lp > 0 && p[lp - 1] == '*';
    bool result;
    if (starFirst && starLast) {
        // A lone "*" is both ends; an empty middle never matches.
        size_t lm = lp >= 2 ? lp - 2 : 0;
        // For a lone "*" this points at the closing NUL, but the middle's length is then 0 and it
        // is not read.
        const char* mid = p + 1;
        result = false;
        if (lm > 0 && lm <= ls) {
            // The search compares byte by byte, through the upper-case table when case is ignored,
            // and not through the collation as the other forms do. Without a table it compares the
            // bytes as they are.
            const uint8_t* up = IgnoreCase ? Locale().upper : nullptr;
            // In "DUPONT" the pattern "*PON*" has a middle of 3 bytes, found at i = 2. The
            // condition i + lm <= ls keeps the inner loops inside the text.
            for (size_t i = 0; i + lm <= ls && !result; ++i) {
                size_t k = 0;
                if (up != nullptr) {
                    while (k < lm && up[static_cast<uint8_t>(s[i + k])] == up[static_cast<uint8_t>(mid[k])]) ++k;
                } else {
                    while (k < lm && s[i + k] == mid[k]) ++k;
                }
                result = k == lm;
            }
        }
    } else if (starFirst) {
        size_t m = lp - 1;
        // The length is tested first because ls - m is unsigned and would wrap for a text shorter
        // than the tail. "*ONT" compares the last 3 bytes of the text with "ONT".
        result = ls >= m && SameTexts(s + (ls - m), m, p + 1, m, IgnoreCase);
    } else if (starLast) {
        size_t m = lp - 1;
        // The head is compared with as many bytes of the text: "DU*" takes the first 2.
        result = ls >= m && SameTexts(s, m, p, m, IgnoreCase);
    } else {
        // An empty pattern comes here too and matches an empty text.
        result = SameTexts(s, ls, p, lp, IgnoreCase);
    }
    PutBool(n, result);
}

// ---- logic ----

void FuncNot(EvalNode* n) { Put<uint8_t>(n, static_cast<uint8_t>(ArgB(n, 0) ^ 1)); }
// Any non-zero byte counts as true here, as in FuncOr.
void FuncAnd(EvalNode* n) { PutBool(n, ArgB(n, 0) != 0 && ArgB(n, 1) != 0); }
void FuncOr(EvalNode* n) { PutBool(n, ArgB(n, 0) != 0 || ArgB(n, 1) != 0); }

// ---- functions ----

constexpr int32_t kMaxStrWidth = 255;
// Bounds the fixed texts below: a sign, 18 integer digits, the point, 18 decimals and the NUL make
// 39 bytes, well within the 128 of FuncStrFloat.
constexpr int32_t kMaxStrDecimals = 18;

inline int32_t Clamp(int32_t v, int32_t lo, int32_t hi) { return v < lo ? lo : (v > hi ? hi : v); }

// x in fixed-point with `decimals` digits after ".": first to 18 significant
// digits, then rounded half away from zero at the last kept digit; more
// than 18 integer digits give the exponent form (15 significant digits).
// Answers the length.
int32_t FormatFixed18(double x, int32_t decimals, char* out) {
    if (std::isnan(x)) return std::snprintf(out, 8, "NAN");
    if (std::isinf(x)) return std::snprintf(out, 8, x < 0 ? "-INF" : "INF");
    char sci[64];
    // 17 decimals after the first digit give the 18 significant digits. The sign is left out here
    // and added at the end, once it is known whether any digit but zero remains.
    std::snprintf(sci, sizeof sci, "%.17e", std::fabs(x));
    // sci: d.ddddddddddddddddde[+-]XX
    int digits[40] = {};
    int count = 0;
    const char* p = sci;
    // Takes the digits and steps over the separator, whichever character the C locale uses.
    for (; *p != 'e' && *p != '\0'; ++p)
        if (*p >= '0' && *p <= '9') digits[count++] = *p - '0';
    int exponent = (*p == 'e') ? std::atoi(p + 1) : 0;
    bool zero = x == 0;
    // The number of digits before the point: 123.4 is 1.234e+02, so 2 + 1 = 3. It is zero or
    // negative for a value below 1: 0.05 has exponent -2 and gives -1.
    int intDigits = zero ? 1 : exponent + 1;
    if (zero) count = 0;
    if (intDigits > 18) return std::snprintf(out, 40, "%s%.15G", x < 0 ? "-" : "", std::fabs(x));
    int keep = intDigits + decimals;  // digits kept from the first one
    // When as many or more digits are wanted than there are, nothing is rounded and digitAt fills
    // up with zeros.
    if (keep < count) {
        // keep is negative when the first digit lies beyond the one next to the last kept place:
        // 0.001 without decimals gives -2 and rounds to 0. A keep of 0 can still round up, as 0.5
        // does to 1.
        bool up = keep >= 0 && digits[keep] >= 5;
        if (keep < 0) count = 0;
        else count = keep;
        if (up) {
            // Carries leftward through the nines. If i drops below 0, all kept digits were nines
            // or none was kept, and a new leading 1 is needed.
            int i = count - 1;
            while (i >= 0 && digits[i] == 9) digits[i--] = 0;
            if (i >= 0) {
                ++digits[i];
            } else {
                // 9.96 with one decimal keeps 9 and 9, and the 6 rounds up: both become 0, a 1
                // goes in front and intDigits grows from 1 to 2, which reads 10.0.
                for (int k = count; k > 0; --k) digits[k] = digits[k - 1];
                digits[0] = 1;
                ++count;
                ++intDigits;
            }
        }
    }
    // Decides the sign: -0.04 with one decimal has no digit left and is written 0.0, without a
    // minus.
    bool allZero = true;
    for (int i = 0; i < count; ++i)
        if (digits[i] != 0) allZero = false;
    // Places outside the kept digits read as 0, which supplies both the zeros after the point of a
    // small number and the padding behind the last digit. For 0.00123 with 3 decimals the places
    // are -2, -1 and 0, giving 0.001.
    auto digitAt = [&](int i) -> char { return (i >= 0 && i < count) ? static_cast<char>('0' + digits[i]) : '0'; };
    int32_t n = 0;
    if (x < 0 && !allZero) out[n++] = '-';
    if (intDigits <= 0) {
        out[n++] = '0';
    } else {
        for (int i = 0; i < intDigits; ++i) out[n++] = digitAt(i);
    }
    if (decimals > 0) {
        out[n++] = '.';
        for (int j = 0; j < decimals; ++j) out[n++] = digitAt(intDigits + j);
    }
    out[n] = '\0';
    return n;
}

// STR(x [, width [, decimals]]) with a float x.
void FuncStrFloat(EvalNode* n) {
    // An argument left out of the call has a null buffer, so it is tested before it is read. Width
    // then counts as 18 and decimals as 0.
    bool widthGiven = n->ArgBuf[1] != nullptr;
    int32_t width = widthGiven ? Clamp(ArgI(n, 1), 0, kMaxStrWidth) : 18;
    int32_t decimals = n->ArgBuf[2] != nullptr ? Clamp(ArgI(n, 2), 0, kMaxStrDecimals) : 0;
    char text[128];
    int32_t len = FormatFixed18(ArgF(n, 0), decimals, text);
    // Room is made for the longer of the width and the text before anything is appended.
    n->Target.EnsureRoom((width > len ? width : len) + 4);
    if (widthGiven && width > len) {
        char padded[kMaxStrWidth + 1];
        std::memset(padded, ' ', static_cast<size_t>(width - len));
        std::memcpy(padded + (width - len), text, static_cast<size_t>(len));
        n->Target.AppendBytes(padded, width);
    } else {
        // A text longer than the width keeps its first characters.
        n->Target.AppendBytes(text, len > width ? width : len);
    }
}

// STR(x [, width [, decimals]]) with an integer x.
void FuncStrInt(EvalNode* n) {
    // Widened to 64 bits so that -x below also holds for the lowest 32-bit integer.
    int64_t x = ArgI(n, 0);
    char text[kMaxStrWidth + kMaxStrDecimals + 8];
    int32_t len = 0;
    if (n->ArgBuf[1] == nullptr) {
        len = std::snprintf(text, sizeof text, "%lld", static_cast<long long>(x));
    } else {
        int32_t width = Clamp(ArgI(n, 1), 0, kMaxStrWidth);
        uint64_t v = x < 0 ? static_cast<uint64_t>(-x) : static_cast<uint64_t>(x);
        // Digits from the lowest one, as many as fit.
        std::memset(text, ' ', static_cast<size_t>(width));
        // Fills from the right over the blanks: 42 in width 5 leaves pos at 3 and gives three
        // blanks, then 42. The loop runs at least once, so 0 is written as "0", and a width of 0
        // leaves at once with no text.
        int32_t pos = width;
        do {
            if (pos == 0) break;
            text[--pos] = static_cast<char>('0' + v % 10);
            v /= 10;
        } while (v != 0);
        if (x < 0 && width > 0) {
            if (pos == 0) pos = 1;  // the sign takes the first digit's place
            // The sign stands right before the first digit: -7 in width 3 is a blank, then -7.
            text[pos - 1] = '-';
        }
        len = width;
        if (n->ArgBuf[2] != nullptr) {
            int32_t d = Clamp(ArgI(n, 2), 0, kMaxStrDecimals);
            // The point and zeros come after the width characters, so the text is at most 255 + 1
            // + 18 = 274 bytes long, within the 281 of the buffer.
            text[len++] = '.';
            for (int32_t i = 0; i < d; ++i) text[len++] = '0';
        }
    }
    n->Target.AppendBytes(text, len);
}

// DTOS(d): YYYYMMDD.
void FuncDtos(EvalNode* n) {
    double d = ArgF(n, 0);
    char text[16];
    // Zeros remain when no date is decoded, so such a value gives "00000000".
    int year = 0, month = 0, day = 0;
    // Outside the years 1..9999 (or not a number) there is no date.
    if (d >= -693593.0 && d < 2958466.0) platform::DecodeDate(d, year, month, day);
    // The clamps hold each part to its width, so the text is 8 characters, the length appended
    // below.
    std::snprintf(text, sizeof text, "%04d%02d%02d", Clamp(year, 0, 9999), Clamp(month, 0, 99), Clamp(day, 0, 99));
    n->Target.AppendBytes(text, 8);
}

// SUBSTR(s, start, count): empty unless all count characters from start
// exist; a start below 1 or a negative count gives the empty text too.
void FuncSubstr(EvalNode* n) {
    const char* s = ArgS(n, 0);
    int64_t length = static_cast<int64_t>(std::strlen(s));
    // Held in 64 bits so that start - 1 + count cannot overflow. In "ABCDE", start 2 and count 3
    // give "BCD"; start 4 and count 3 would need 6 characters and give the empty text.
    int64_t start = ArgI(n, 1), count = ArgI(n, 2);
    if (start < 1 || count < 0 || length < (start - 1) + count) {
        n->Target.AppendBytes("", 0);
        return;
    }
    n->Target.AppendBytes(s + (start - 1), static_cast<int32_t>(count));
}

// The text is appended first and then mapped in place, so the argument is left as it was. The
// mapping is byte for byte and keeps the length.
template <bool Upper>
void FuncCase(EvalNode* n) {
    const char* s = ArgS(n, 0);
    int32_t length = static_cast<int32_t>(std::strlen(s));
    n->Target.AppendBytes(s, length);
    const TExprLocale& loc = Locale();
    const uint8_t* table = Upper ? loc.upper : loc.lower;
    // The append has moved the position past the text, so its start lies length bytes back. It is
    // taken after the append because making room may change the buffer.
    char* text = n->Target.Pos() - length;
    if (table != nullptr)
        for (int32_t i = 0; i < length; ++i) text[i] = static_cast<char>(table[static_cast<uint8_t>(text[i])]);
}

// ---- registration ----

// Signatures in registration order, with their result kinds.
struct TSig {
    const char* args;
    ValueKind result;
};

// Turns a signature known at run time into the routine made for those kinds. It must know each
// entry of kArithSigs: an unknown one gives nullptr, and the operator would be registered without
// a routine.
template <TArith Op>
TExprFunc ArithFor(const std::string& sig) {
    if (sig == "FF") return FuncArith<Op, 'F', 'F'>;
    if (sig == "FI") return FuncArith<Op, 'F', 'I'>;
    if (sig == "IF") return FuncArith<Op, 'I', 'F'>;
    if (sig == "II") return FuncArith<Op, 'I', 'I'>;
    if (sig == "FL") return FuncArith<Op, 'F', 'L'>;
    if (sig == "IL") return FuncArith<Op, 'I', 'L'>;
    if (sig == "LF") return FuncArith<Op, 'L', 'F'>;
    if (sig == "LL") return FuncArith<Op, 'L', 'L'>;
    if (sig == "LI") return FuncArith<Op, 'L', 'I'>;
    return nullptr;
}

// The same choice for the relations; its signatures must cover kCompareSigs.
template <TRelation R>
TExprFunc CompareFor(const std::string& sig) {
    if (sig == "FF") return FuncCompare<R, 'F', 'F'>;
    if (sig == "FI") return FuncCompare<R, 'F', 'I'>;
    if (sig == "IF") return FuncCompare<R, 'I', 'F'>;
    if (sig == "II") return FuncCompare<R, 'I', 'I'>;
    if (sig == "FL") return FuncCompare<R, 'F', 'L'>;
    if (sig == "IL") return FuncCompare<R, 'I', 'L'>;
    if (sig == "LF") return FuncCompare<R, 'L', 'F'>;
    if (sig == "LL") return FuncCompare<R, 'L', 'L'>;
    if (sig == "LI") return FuncCompare<R, 'L', 'I'>;
    return nullptr;
}

// Mirrors what FuncArith stores for +, - and *: two 32-bit operands stay 32-bit, integers with a
// 64-bit one among them become 64-bit, the rest is float. Division does not ask here.
ValueKind ArithResult(const std::string& sig) {
    if (sig == "II") return vkInteger;
    if (sig == "IL" || sig == "LL" || sig == "LI") return vkLargeInt;
    return vkFloat;
}

// The nine pairs of the three number kinds, as in kCompareSigs, so no operand needs converting
// before a call.
const char* const kArithSigs[] = {"FF", "FI", "IF", "II", "FL", "IL", "LF", "LL", "LI"};
const char* const kCompareSigs[] = {"FF", "FI", "II", "IF", "LL", "LF", "LI", "FL", "IL"};
// Must stay in the order of TRelation: the constructor uses one index for the name here and for
// the routine in CompareRoutine. Swapping two names would give "<" the routine of ">".
const char* const kRelationNames[] = {"=", "<", ">", "<=", ">=", "<>"};

// Registers one operator nine times, once per pair of kinds. For "/" the result is float even for
// two integers, since FuncArith stores a double there.
template <TArith Op>
void AddArith(TExpressList& list, const char* name) {
    const int32_t priority = Op == arMul || Op == arDiv ? kPriorityMultiply : kPriorityAdd;
    for (const char* sig : kArithSigs)
        list.InsertSorted(TFunction::MakeOperator(name, sig, priority, ArithFor<Op>(sig),
                                                  Op == arDiv ? vkFloat : ArithResult(sig)));
}

// Bridges the loop's run-time index to the template argument; 5, the last relation, is taken by
// the default branch.
TExprFunc CompareRoutine(int relation, const std::string& sig) {
    switch (relation) {
        case reEq: return CompareFor<reEq>(sig);
        case reLt: return CompareFor<reLt>(sig);
        case reGt: return CompareFor<reGt>(sig);
        case reLe: return CompareFor<reLe>(sig);
        case reGe: return CompareFor<reGe>(sig);
        default: return CompareFor<reNe>(sig);
    }
}

// "=" is left out on purpose: it comes from the exact or the wildcard list, and a parser must get
// just one of them for two texts.
template <bool IgnoreCase>
void AddStringOrder(TExpressList& list) {
    list.InsertSorted(TFunction::MakeOperator("<", "SS", 80, FuncStrCompare<reLt, IgnoreCase>, vkBoolean));
    list.InsertSorted(TFunction::MakeOperator(">", "SS", 80, FuncStrCompare<reGt, IgnoreCase>, vkBoolean));
    list.InsertSorted(TFunction::MakeOperator("<=", "SS", 80, FuncStrCompare<reLe, IgnoreCase>, vkBoolean));
    list.InsertSorted(TFunction::MakeOperator(">=", "SS", 80, FuncStrCompare<reGe, IgnoreCase>, vkBoolean));
    list.InsertSorted(TFunction::MakeOperator("<>", "SS", 80, FuncStrCompare<reNe, IgnoreCase>, vkBoolean));
}

}  // namespace

// Builds the seven separate lists first and then joins them, as the joined ones are filled from
// their finished contents.
TDbfWordLists::TDbfWordLists() {
    TExpressList& c = CommonWords;
    c.InsertSorted(new TLeftBracket());
    c.InsertSorted(new TRightBracket());
    c.InsertSorted(new TComma());
    c.InsertSorted(TFunction::MakeOperator("+", "SS", kPriorityAdd, nullptr, vkString));
    AddArith<arAdd>(c, "+");
    AddArith<arSub>(c, "-");
    AddArith<arMul>(c, "*");
    AddArith<arDiv>(c, "/");
    // Nine signatures by six relations: 54 comparison words on numbers. Those on texts depend on
    // the parser's setting and stand in lists of their own.
    for (const char* sig : kCompareSigs)
        for (int r = 0; r < 6; ++r)
            c.InsertSorted(TFunction::MakeOperator(kRelationNames[r], sig, 80, CompareRoutine(r, sig), vkBoolean));
    c.InsertSorted(TFunction::MakeOperator("NOT", "B", 85, FuncNot, vkBoolean));
    c.InsertSorted(TFunction::MakeOperator("AND", "BB", 90, FuncAnd, vkBoolean));
    c.InsertSorted(TFunction::MakeOperator("OR", "BB", 100, FuncOr, vkBoolean));
    // STR is registered twice under one name; the kind of the first argument tells the two apart.
    // One argument is required, and those left out reach the routine as null buffers.
    c.InsertSorted(TFunction::MakeFunction("STR", "", "FII", 1, vkString, FuncStrFloat,
                                           "STR(number [, width [, decimals]]): number as text"));
    c.InsertSorted(TFunction::MakeFunction("STR", "", "III", 1, vkString, FuncStrInt,
                                           "STR(integer [, width [, decimals]]): integer as text"));
    c.InsertSorted(TFunction::MakeFunction("DTOS", "", "D", 1, vkString, FuncDtos, "DTOS(date): YYYYMMDD"));
    // The three arguments are required, so FuncSubstr reads them without a null test.
    c.InsertSorted(TFunction::MakeFunction("SUBSTR", "SUBS", "SII", 3, vkString, FuncSubstr,
                                           "SUBSTR(text, start, count): part of a text"));
    c.InsertSorted(TFunction::MakeFunction("UPPERCASE", "UPPER", "S", 1, vkString, FuncCase<true>,
                                           "UPPER(text): text in upper case"));
    c.InsertSorted(TFunction::MakeFunction("LOWERCASE", "LOWER", "S", 1, vkString, FuncCase<false>,
                                           "LOWER(text): text in lower case"));

    AddStringOrder<true>(NoCaseOrderWords);
    NoCaseExactEquals.InsertSorted(TFunction::MakeOperator("=", "SS", 80, FuncStrCompare<reEq, true>, vkBoolean));
    NoCaseWildcardEquals.InsertSorted(TFunction::MakeOperator("=", "SS", 80, FuncWildcardEquals<true>, vkBoolean));
    AddStringOrder<false>(CaseOrderWords);
    CaseExactEquals.InsertSorted(TFunction::MakeOperator("=", "SS", 80, FuncStrCompare<reEq, false>, vkBoolean));
    CaseWildcardEquals.InsertSorted(TFunction::MakeOperator("=", "SS", 80, FuncWildcardEquals<false>, vkBoolean));

    // One list per pair of settings, placed by the same indexes that Loaded uses. Each takes the
    // common words, then the order words and a single text "=" for its setting.
    for (const bool ignoreCase : {false, true}) {
        for (const bool wildcard : {false, true}) {
            TExpressList& loaded = loaded_[ignoreCase ? 1 : 0][wildcard ? 1 : 0];
            loaded.AddList(CommonWords);
            loaded.AddList(ignoreCase ? NoCaseOrderWords : CaseOrderWords);
            if (ignoreCase)
                loaded.AddList(wildcard ? NoCaseWildcardEquals : NoCaseExactEquals);
            else
                loaded.AddList(wildcard ? CaseWildcardEquals : CaseExactEquals);
        }
    }
}

TDbfWordLists::~TDbfWordLists() = default;

const TDbfWordLists& DbfWordLists() {
    // Built at the first call and constant from then on. LoadWords copies from it, so the field
    // words that a parser adds stay in that parser's own list.
    static const TDbfWordLists lists;
    return lists;
}

}  // namespace dbf
