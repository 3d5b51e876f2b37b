// The operator and function library: arithmetic with wrapping, numeric and
// string comparisons (collation, case, wildcards), logic, STR, DTOS,
// SUBSTR, UPPER and LOWER.
#include <gtest/gtest.h>

#include "expr_test_util.h"
#include "platform/datetime.h"

using namespace dbf;
using exprtest::Case;
using exprtest::Eval;
using exprtest::TTestParser;

namespace {

// Checks the words of the expression library through the text a user would type. Each case goes
// through Eval, which compiles and runs it and returns the value with a kind prefix, so a wrong
// result type fails as surely as a wrong value, and an exception shows up as "error: ..." text.
// Case and wildcard behaviour are chosen when a parser is constructed, so tests of those settings
// build one parser per setting. The fixture sets the French locale before each test, because
// comparisons and case mapping depend on it.
class ExprWords : public exprtest::TFrenchLocaleTest {};

// The operands decide the kind: two 32-bit integers stay 32-bit and wrap, L widens the result to
// 64 bits, a float makes it float, and "/" gives a float even for integers. 2147483647 * 2 is 2^32
// - 2, which wraps to -2. L * 2147483647 is 2^63 - 2^32, which still fits.
TEST_F(ExprWords, Arithmetic) {
    TTestParser parser;
    // The parser holds the addresses of its variables, so a value assigned after construction is
    // what the next run reads.
    parser.L = 4294967296LL;  // 2^32
    const Case cases[] = {
        {"7 / 2", "F:3.5"},  // a real quotient
        {"(0 - 7) / 2", "F:-3.5"},
        {"7 / 2.0", "F:3.5"},
        {"7.0 / 2", "F:3.5"},
        {"2147483647 + 1", "I:-2147483648"},
        {"2147483647 * 2", "I:-2"},
        {"(0 - 2147483647) - 2", "I:2147483647"},
        {"0.1 + 0.2", "F:0.30000000000000004"},
        {"1.5 - 2", "F:-0.5"},
        {"3 * 1.5", "F:4.5"},
        {"L + 1", "L:4294967297"},
        {"1 + L", "L:4294967297"},
        {"L * L", "L:0"},                 // 2^64 wraps to 0
        {"L * 2147483647", "L:9223372032559808512"},
        {"L / 3", "F:1431655765.3333333"},
        {"(0 - L) / 3", "F:-1431655765.3333333"},
        {"L - 0.5", "F:4294967295.5"},
        {"0.5 + L", "F:4294967296.5"},
    };
    for (const Case& c : cases) EXPECT_EQ(Eval(parser, c.text), c.expected) << c.text;
}

// Mixed kinds compare by value. L is 2^32, whose low 32 bits are all zero, so cutting it to 32
// bits would make "L > 2147483647" false. In "I >= 0 - 1" the subtraction binds first, giving -1
// >= -1.
TEST_F(ExprWords, NumericComparisons) {
    TTestParser parser;
    parser.L = 4294967296LL;
    parser.I = -1;
    const Case cases[] = {
        {"1 = 1.0", "B:T"},    {"1 <> 1.0", "B:F"},  {"2 > 1", "B:T"},     {"2 < 1", "B:F"},
        {"2 <= 2", "B:T"},     {"2 >= 3", "B:F"},    {"1.5 > 1", "B:T"},   {"1 < 1.5", "B:T"},
        {"L > 2147483647", "B:T"}, {"L = 4294967296.0", "B:T"}, {"I < L", "B:T"}, {"L <> I", "B:T"},
        {"I < 0", "B:T"},      {"I >= 0 - 1", "B:T"},
    };
    for (const Case& c : cases) EXPECT_EQ(Eval(parser, c.text), c.expected) << c.text;
}

// NOT binds looser than "=" but tighter than AND. "NOT 1 = 1" is NOT (1 = 1), and with B false
// "NOT B AND B" is (NOT B) AND B, false, where NOT (B AND B) would be true.
TEST_F(ExprWords, Logic) {
    TTestParser parser;
    const Case cases[] = {
        {"1 = 1 AND 2 = 2", "B:T"}, {"1 = 1 AND 2 = 3", "B:F"}, {"1 = 2 OR 2 = 2", "B:T"},
        {"1 = 2 OR 2 = 3", "B:F"},  {"NOT 1 = 1", "B:F"},       {"NOT 1 = 2", "B:T"},
        {"B", "B:F"},               {"NOT B", "B:T"},           {"NOT B AND B", "B:F"},
    };
    for (const Case& c : cases) EXPECT_EQ(Eval(parser, c.text), c.expected) << c.text;
}

// Collation of the user's locale, not byte order; case counts unless the
// parser ignores it.
TEST_F(ExprWords, StringComparisons) {
    const struct {
        const char* text;
        const char* caseSensitive;
        const char* ignoringCase;
    } cases[] = {
        {"'abc' = 'ABC'", "B:F", "B:T"},
        {"'abc' <> 'ABC'", "B:T", "B:F"},
        {"'abc' < 'abd'", "B:T", "B:T"},
        {"'abc' = 'abc'", "B:T", "B:T"},
        {"'a' < 'B'", "B:T", "B:T"},         // byte order says otherwise
        {"'\xE9' < 'f'", "B:T", "B:T"},      // e acute sorts with e
        {"'\xE9t\xE9' = '\xC9T\xC9'", "B:F", "B:T"},
        {"'DU SOLEIL' < 'DUBOIS'", "B:T", "B:T"},
        {"'ab' < 'abc'", "B:T", "B:T"},      // a proper prefix is less
        {"'abc ' = 'abc'", "B:F", "B:F"},    // trailing blanks count
        {"'abc' >= 'ABC'", "B:F", "B:T"},    // lower case first in this collation
        {"'abc' <= 'ABC'", "B:T", "B:T"},
        {"'b' > 'A'", "B:T", "B:T"},
        {"'A*' = 'ABC'", "B:F", "B:F"},      // no wildcards for the exact "="
    };
    for (const auto& c : cases) {
        // The flag selects the word lists loaded by the constructor and cannot be changed later,
        // hence two parsers. Wildcards are off by default, so "=" is the exact one here.
        TTestParser sensitive(false), ignoring(true);
        EXPECT_EQ(Eval(sensitive, c.text), c.caseSensitive) << c.text;
        EXPECT_EQ(Eval(ignoring, c.text), c.ignoringCase) << c.text;
    }
}

// "=" and "<>" decide equal texts of plain ASCII by their bytes when the
// locale allows it; they must agree with the collation itself.
TEST_F(ExprWords, EqualityAgreesWithTheCollation) {
    const char* texts[] = {"a",   "A",    "a ",   "a-b", "ab",  "a'b", "-ab", "ab-",  "co-op", "coop", "",
                           " ",   "  ",   "1",    "01",  "ABC", "abc", "aBc", "a_b",  "a.b",   "\xE9", "e",
                           "E",   "a\tb", "ab\x01", "ch", "CH",  "ll",  "LL",  "a b",  "ab ",   "ss"};
    int compared = 0;
    for (uint32_t lcid : {0x040Cu, 0x0409u, 0x0C0Au /* Spanish: contractions */, 0x041Fu /* Turkish */}) {
        platform::SetUserDefaultLCID(lcid);
        // The refresh must follow the change of LCID, so that the parsers built below compare
        // under the new locale.
        RefreshExpressionLocale();
        for (bool ignoreCase : {false, true}) {
            TTestParser parser(ignoreCase);
            for (const char* a : texts) {
                for (const char* b : texts) {
                    // The reference result comes straight from the platform's collation, with the
                    // same case setting as the parser; 0 means equal.
                    int r = platform::CompareStringA(lcid, ignoreCase ? platform::cfIgnoreCase : platform::cfNone, a,
                                                     std::strlen(a), b, std::strlen(b));
                    if (r == 2) continue;  // locale not available here
                    ++compared;
                    // A text with an apostrophe, such as a'b, is put in double quotes, the others
                    // in single ones. A text holding both kinds could not be written this way.
                    auto literal = [](const char* t) {
                        const char q = std::strchr(t, '\'') ? '"' : '\'';
                        return q + std::string(t) + q;
                    };
                    std::string text = literal(a) + " = " + literal(b);
                    EXPECT_EQ(Eval(parser, text), r == 0 ? "B:T" : "B:F") << lcid << " " << ignoreCase << " " << text;
                }
            }
        }
    }
    // Four locales, two case settings and 32 x 32 pairs make 8192 comparisons, which is also the
    // most the loops can count. A locale that was skipped above therefore fails the test here.
    // Adding a text or a locale means changing this product.
    EXPECT_GE(compared, 4 * 2 * 32 * 32);
    // The locale set in the loop outlives this test. Without the reset, code that runs later in
    // the process and does not set its own would inherit Turkish, the last one tried.
    exprtest::UseFrenchLocale();
}

// A "*" counts as a wildcard only at the start or end of the right operand, and only with some
// text beside it: '*' and '**' match nothing, not even the empty string. A pattern may cover the
// whole text, as '*ABCDEF*' does, since the star also stands for no characters.
TEST_F(ExprWords, WildcardEquals) {
    const struct {
        const char* text;
        const char* caseSensitive;
        const char* ignoringCase;
    } cases[] = {
        {"'ABCDEF' = 'ABC*'", "B:T", "B:T"},
        {"'ABCDEF' = '*DEF'", "B:T", "B:T"},
        {"'ABCDEF' = '*CD*'", "B:T", "B:T"},
        {"'ABCDEF' = '*ABCDEF*'", "B:T", "B:T"},
        {"'ABCDEF' = '*ABCDEFG*'", "B:F", "B:F"},
        {"'AB' = 'ABC*'", "B:F", "B:F"},
        {"'ABC' = '*'", "B:F", "B:F"},
        {"'ABC' = '**'", "B:F", "B:F"},
        {"'' = '*'", "B:F", "B:F"},
        {"'ABC' = '*ABC'", "B:T", "B:T"},
        {"'A*C' = 'A*C'", "B:T", "B:T"},     // an inner "*" is an ordinary character
        {"'AXC' = 'A*C'", "B:F", "B:F"},
        {"'abcdef' = '*CD*'", "B:F", "B:T"},
        {"'abcdef' = 'ABC*'", "B:F", "B:T"},
        {"'abcdef' = '*DEF'", "B:F", "B:T"},
        {"'abc' = 'ABC'", "B:F", "B:T"},
        {"'ABC*' = 'ABC'", "B:F", "B:F"},    // only the right operand is a pattern
        {"'\xE9t\xE9 ' = '\xC9T\xC9*'", "B:F", "B:T"},
    };
    for (const auto& c : cases) {
        TTestParser sensitive(false, true), ignoring(true, true);
        EXPECT_EQ(Eval(sensitive, c.text), c.caseSensitive) << c.text;
        EXPECT_EQ(Eval(ignoring, c.text), c.ignoringCase) << c.text;
    }
}

// The arguments are value, width and decimals. The number is rounded first, then padded on the
// left or cut to its first characters: 123456.789 in width 4 gives 1234. STR(2.5) tells rounding
// away from zero, 3, from rounding to even, 2. A negative value that rounds to zero loses its
// sign.
TEST_F(ExprWords, StrOfFloats) {
    TTestParser parser;
    const Case cases[] = {
        {"STR(3.14159, 8, 2)", "S:    3.14"},
        {"STR(3.7)", "S:4"},
        {"STR(2.5)", "S:3"},
        {"STR(3.5)", "S:4"},
        {"STR(0.125, 5, 2)", "S: 0.13"},     // half away from zero
        {"STR(1.005, 4, 2)", "S:1.00"},      // 1.00499999999999989... in binary
        {"STR(0 - 2.5, 6, 1)", "S:  -2.5"},
        {"STR(0 - 2.5)", "S:-3"},
        {"STR(123456.789, 4, 2)", "S:1234"},
        {"STR(9.99, 6, 1)", "S:  10.0"},
        {"STR(0.0, 4, 2)", "S:0.00"},
        {"STR(0.004, 4, 2)", "S:0.00"},
        {"STR(0.006, 4, 2)", "S:0.01"},
        {"STR(0 - 0.001, 5, 2)", "S: 0.00"},
        {"STR(1.5, 0)", "S:"},
        {"STR(12.0, 1)", "S:1"},
        {"STR(123456789012345678.0)", "S:123456789012345680"},
        {"STR(1.0 / 3, 20, 18)", "S:0.333333333333333315"},
        {"STR(1.0e30, 10)", "S:     1E+30"},
        {"STR(1.5, 20, 40)", "S:1.500000000000000000"},  // decimals stop at 18
    };
    for (const Case& c : cases) EXPECT_EQ(Eval(parser, c.text), c.expected) << c.text;
    // Widths stop at 255.
    EXPECT_EQ(Eval(parser, "STR(2.5, 300)"), "S:" + std::string(254, ' ') + "3");
    EXPECT_EQ(Eval(parser, "STR(7, 300)"), "S:" + std::string(254, ' ') + "7");
}

// Unlike floats, an integer that is too long keeps its last digits: 123456 in width 3 gives 456. A
// minus sign keeps its place, so -123 gives -23. The width covers the whole part only; the point
// and zeros are added after it, making STR(42, 5, 2) eight characters long. A width of zero or
// less gives an empty text.
TEST_F(ExprWords, StrOfIntegers) {
    TTestParser parser;
    // The magnitude of this value does not fit an int32_t, so converting it by negating first
    // would overflow.
    parser.I = INT32_MIN;
    const Case cases[] = {
        {"STR(42)", "S:42"},
        {"STR(0 - 42)", "S:-42"},
        {"STR(42, 5)", "S:   42"},
        {"STR(42, 5, 2)", "S:   42.00"},
        {"STR(42, 5, 0)", "S:   42."},
        {"STR(123456, 3)", "S:456"},
        {"STR(0 - 123, 3)", "S:-23"},
        {"STR(0 - 42, 5)", "S:  -42"},
        {"STR(0 - 42, 3)", "S:-42"},
        {"STR(42, 0)", "S:"},
        {"STR(42, 0 - 3)", "S:"},
        {"STR(0, 3)", "S:  0"},
        {"STR(I)", "S:-2147483648"},
        {"STR(I, 12)", "S: -2147483648"},
    };
    for (const Case& c : cases) EXPECT_EQ(Eval(parser, c.text), c.expected) << c.text;
}

// SUBSTR counts from 1 and gives an empty text unless the whole range lies inside the string. With
// both numbers at 2147483647 their 32-bit sum wraps to -2, so a check on that sum would let the
// range through. UPPER leaves a character as it is when its capital has no single byte.
TEST_F(ExprWords, DtosSubstrAndCase) {
    TTestParser parser;
    ASSERT_TRUE(platform::TryEncodeDate(2023, 11, 5, parser.D));
    parser.S = "\xE9t\xE9";  // "été" in code page 1252
    const Case cases[] = {
        {"DTOS(D)", "S:20231105"},
        {"SUBSTR('ABCDE', 2, 3)", "S:BCD"},
        {"SUBSTR('ABC', 1, 3)", "S:ABC"},
        {"SUBSTR('ABC', 2, 5)", "S:"},    // runs past the end: empty, not the tail
        {"SUBSTR('ABC', 3, 1)", "S:C"},
        {"SUBSTR('ABC', 4, 0)", "S:"},
        {"SUBSTR('ABC', 0, 2)", "S:"},
        {"SUBSTR('ABC', 2, 0 - 1)", "S:"},
        {"SUBSTR('ABC', 2147483647, 2147483647)", "S:"},
        {"UPPER(S)", "S:\xC9T\xC9"},
        {"UPPERCASE('abc1-z')", "S:ABC1-Z"},
        {"LOWER('\xC9T\xC9 ABC')", "S:\xE9t\xE9 abc"},
        {"LOWERCASE('X')", "S:x"},
        {"UPPER('\xFF')", "S:\x9F"},      // y diaeresis has its capital in 1252
        {"UPPER('\xDF')", "S:\xDF"},      // sharp s has no single-byte capital
    };
    for (const Case& c : cases) EXPECT_EQ(Eval(parser, c.text), c.expected) << c.text;
    // Day 0 of the date-time count is 30 December 1899.
    parser.D = 0;
    EXPECT_EQ(Eval(parser, "DTOS(D)"), "S:18991230");
    parser.D = 1e300;  // no date: the routine must not decode it
    // A value outside the calendar still yields eight characters, so the width of DTOS holds and
    // no error is raised.
    EXPECT_EQ(Eval(parser, "DTOS(D)"), "S:00000000");
}

}  // namespace
