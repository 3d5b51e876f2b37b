// The compiler: tokenizer, token checks, tree building and grouping,
// overload switching, folding, chain linking and buffer growth.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/expr/dbf_prssupp.h"
#include "expr_test_util.h"

using namespace dbf;
using exprtest::Case;
using exprtest::Eval;
using exprtest::TTestParser;

namespace {

class ExprCore : public exprtest::TFrenchLocaleTest {};

TEST_F(ExprCore, TokenizerLiteralsAndNames) {
    const Case cases[] = {
        {"$1F", "I:31"},
        {"$ff + 1", "I:256"},
        {"$FFFFFFFF", "I:-1"},
        {"$G", "error: Unknown variable '$G' found."},
        {"$123456789", "error: '$123456789' is not a valid integer value"},
        {"1.5e3", "F:1500"},
        {"1.5e-1", "F:0.14999999999999999"},
        {"1.5E3", "error: Unknown variable 'E3' found."},
        {".5", "F:0.5"},
        {"2.", "F:2"},
        {"15e3", "error: '15e3' is not a valid integer value"},
        {"12345678901", "error: '12345678901' is not a valid integer value"},
        {"2147483647", "I:2147483647"},
        {"2147483648", "error: '2147483648' is not a valid integer value"},
        {"1.5e", "error: '1.5e' is not a valid floating point value"},
        {"'abc'", "S:abc"},
        {"\"abc\"", "S:abc"},
        {"'a\"b'", "S:a\"b"},
        {"'unclosed", "S:'unclosed"},
        {"  \t 'x'  \r\n", "S:x"},
        {"1\t+\t2", "I:3"},
        {"'it''s'", "error: Missing operator between ''it'' and ''s''"},
        {"upper('x')", "S:X"},
        {"Upper('x')", "S:X"},
        {"SUBS('ABCDE', 2, 3)", "S:BCD"},
        {"subs('ABCDE', 2, 3)", "S:BCD"},
        {"1 ++ 2", "error: Argument type mismatch"},  // "+" "+": the second has no left operand
        {"1 == 1", "error: Unknown variable '==' found."},
        {"1 != 1", "error: Unknown variable '!=' found."},
        {"1 && 1", "error: Unknown variable '&&' found."},
        {"1 := 1", "error: Unknown variable ':=' found."},
        {"1 =< 2", "error: Unknown variable '=<' found."},
        {"1 # 2", "error: Unknown variable '#' found."},
        {"1<=2", "B:T"},
        {"1>=2", "B:F"},
        {"1<>2", "B:T"},
        {"i + x", "error: Argument type mismatch"},
    };
    for (const Case& c : cases) {
        TTestParser parser;
        EXPECT_EQ(Eval(parser, c.text), c.expected) << c.text;
    }
}

TEST_F(ExprCore, TokenChecksAndTreeErrors) {
    const Case cases[] = {
        {"(1)(2)", "error: Missing operator between )("},
        {"1 2", "error: Missing operator between '1' and '2'"},
        {"I 'a'", "error: Missing operator between 'I' and ''a''"},
        {"()", "error: Empty brackets ()"},
        {"STR()", "error: Empty brackets ()"},
        {"1 + (", "error: Unequal brackets"},
        {"(1", "error: Unequal brackets"},
        {"1)", "error: Unequal brackets"},
        {"1 + (2) 3", "error: Missing operator between ) and constant/variable"},
        {"1 (2)", "error: Missing operator between constant/variable and ("},
        {"1 + )(", "error: Missing operator between )("},
        {"(1 + 2", "error: Unequal brackets"},
        {"1, 2", "error: Operator/function missing"},
        {"STR(1,2,3,4)", "error: Function or operand has too many arguments"},
        {"STR(1,2,3,4,5,6,7)", "error: Function or operand has too many arguments"},
        {"SUBSTR('A', 1)", "error: Function or operand has too few arguments"},
        {"STR(1,,2)", "error: Function or operand has too few arguments"},
        {"STR(,1)", "error: Function or operand has too few arguments"},
        {"STR(425, ,,,-)", "error: Function or operand has too many arguments"},  // found by the fuzzer
        {"STR(1,2,,,,UPPER)", "error: Function or operand has too many arguments"},
        {"UPPER", "error: Function or operand has too few arguments"},
        {"- 3", "error: Argument type mismatch"},
        {"NOT", "error: Function or operand has too few arguments"},
        {"NOT 1", "error: Argument type mismatch"},
        {"1 AND 2", "error: Argument type mismatch"},
        {"UPPER(1)", "error: Argument type mismatch"},
        {"'a' + 1", "error: Argument type mismatch"},
        {"D + 1", "error: Argument type mismatch"},
        // Text after a call that no operator joins would otherwise be dropped.
        {"UPPER('a') UPPER('b')", "error: Missing operator after 'UPPERCASE(...)'"},
        // A bare name followed by more text has no arguments.
        {"UPPER 'a'", "error: Function or operand has too few arguments"},
        {"LOWER S", "error: Function or operand has too few arguments"},
        {"STR 1, 2", "error: Function or operand has too few arguments"},
    };
    for (const Case& c : cases) {
        TTestParser parser;
        EXPECT_EQ(Eval(parser, c.text), c.expected) << c.text;
        EXPECT_FALSE(parser.HasChain()) << c.text;
    }
}

TEST_F(ExprCore, GroupingAndPriorities) {
    const Case cases[] = {
        // dBase arithmetic: * and / before + and -, left to right within
        // a priority, / a real quotient.
        {"10 - 4 - 3", "I:3"},
        {"2 * 3 + 4", "I:10"},
        {"4 + 2 * 3", "I:10"},
        {"10 / 2 * 5", "F:25"},
        {"7 / 2", "F:3.5"},
        {"100 / 10 / 5", "F:2"},
        {"2 - 3 + 4", "I:3"},
        {"20 - 6 / 3 * 2 + 1", "F:17"},
        {"10 - (4 - 3)", "I:9"},
        {"(10 - 4) - 3", "I:3"},
        {"2 * (3 + 4)", "I:14"},
        {"'a' + 'b' + 'c'", "S:abc"},
        {"STR(2 * 3 + 4, 3)", "S: 10"},
        {"1 + 2 = 3 AND 2 * 3 > 5", "B:T"},
        {"5 - 1 - 2 / 2 > 3.5", "B:F"},  // a textbook formula: (5 - 1) - (2 / 2)
        {"-1", "error: Argument type mismatch"},  // no unary minus
        {"(1)", "I:1"},
        {"((1))", "I:1"},
        {"((1) + (2))", "I:3"},
        {"(1) + (2)", "I:3"},
        {"((2) * (3)) + 1", "I:7"},
        {"((((7))))", "I:7"},
        {"STR((1), (2))", "S: 1"},
        // (a AND b) OR c, not a AND (b OR c): a false and c true shows it.
        {"1 = 2 AND 1 = 1 OR 1 = 1", "B:T"},
        {"1 = 1 OR 1 = 1 AND 1 = 2", "B:T"},
        {"NOT 1 = 2", "B:T"},
        {"NOT 1 > 2", "B:T"},
        {"NOT NOT 1 = 1", "B:T"},
        {"NOT (1 = 1) OR 1 = 1", "B:T"},
        {"1 < 2 AND 'a' < 'b'", "B:T"},
    };
    for (const Case& c : cases) {
        TTestParser parser;
        EXPECT_EQ(Eval(parser, c.text), c.expected) << c.text;
    }
}

// Long texts compile in time and nest no deeper than the limit.
TEST_F(ExprCore, LongAndDeepTexts) {
    TTestParser parser;
    std::string sum = "1";
    for (int i = 0; i < 500; ++i) sum += " + 1";
    EXPECT_EQ(Eval(parser, sum), "I:501");
    std::string calls = "'x'";
    for (int i = 0; i < 500; ++i) calls = "UPPER(" + calls + ")";
    EXPECT_EQ(Eval(parser, calls), "S:X");
    // Long flat chains of one priority are no deep nesting.
    std::string chain = "I = 0";
    for (int i = 1; i <= 600; ++i) chain += " OR I = " + std::to_string(i);
    EXPECT_EQ(Eval(parser, chain), "B:T");
    parser.I = 2;
    std::string flat = "I";
    for (int i = 0; i < 3000; ++i) flat += " + I";
    EXPECT_EQ(Eval(parser, flat), "I:" + std::to_string(3001 * parser.I));
    // Beyond the tree's depth, and brackets nested beyond the cap.
    std::string deep = "I";
    for (int i = 0; i < 5000; ++i) deep += " + I";
    EXPECT_EQ(Eval(parser, deep), "error: Expression nested too deeply");
    EXPECT_FALSE(parser.HasChain());
    std::string nested = "I";
    for (int i = 0; i < 600; ++i) nested = "(" + nested + " + I)";
    EXPECT_EQ(Eval(parser, nested), "error: Expression nested too deeply");
    EXPECT_FALSE(parser.HasChain());
    std::string brackets = std::string(20000, '(') + "1" + std::string(20000, ')');
    EXPECT_EQ(Eval(parser, brackets), "I:1");  // outer brackets go in one step
}

TEST_F(ExprCore, EmptyTextCompilesToNothing) {
    TTestParser parser;
    parser.Compile("");
    EXPECT_FALSE(parser.HasChain());
    EXPECT_EQ(parser.ResultKind(), vkNone);
}

TEST_F(ExprCore, OverloadsPickTheFittingSignature) {
    TTestParser parser;
    parser.I = 7;
    parser.L = 7;
    parser.F = 7;
    const Case cases[] = {
        {"I / 2", "F:3.5"}, {"L / 2", "F:3.5"}, {"I / L", "F:1"},     {"F / 2", "F:3.5"},
        {"I / 2.0", "F:3.5"}, {"L / 2.0", "F:3.5"}, {"2.0 * L", "F:14"}, {"I = F", "B:T"},
        {"L = I", "B:T"},   {"L < F", "B:F"},   {"STR(I)", "S:7"},    {"STR(F)", "S:7"},
    };
    for (const Case& c : cases) EXPECT_EQ(Eval(parser, c.text), c.expected) << c.text;
}

TEST_F(ExprCore, ConstantsFoldIntoOneNode) {
    TTestParser parser;
    const struct {
        const char* text;
        const char* expected;
        int nodes;
    } cases[] = {
        {"1.5 * 2", "F:3", 1},
        {"'AB' + 'C'", "S:ABC", 1},
        {"UPPER('ab') + SUBSTR('xyz', 2, 2)", "S:AByz", 1},
        {"I + (2 * 3)", "I:6", 1},  // I is read in place, the folded 6 written once
        {"S + 'x' + S", "S:x", 3},  // the string "+" dissolves: no node of its own
        {"X + S", "S:ABCDE", 2},
        {"I > 1 AND 2 > 1", "B:F", 2},
        {"STR(I, 2) + X", "S: 0ABCDE", 2},
        {"SUBSTR(S + 'abc', 2, 1)", "S:b", 3},  // 'abc' shares its buffer with S: it stays
        // A folded text keeps its quotes even when it starts and ends with one.
        {"\"'\" + 'a' + \"'\"", "S:'a'", 1},
        {"\"'\" + \"'\"", "S:''", 1},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Eval(parser, c.text), c.expected) << c.text;
        EXPECT_EQ(parser.ChainLength(), c.nodes) << c.text;
    }
}

TEST_F(ExprCore, FoldedDivisionByZeroFailsTheCompilation) {
    const Case cases[] = {
        {"1 / 0", "error: Division by zero"},
        {"1 / (2 - 2)", "error: Division by zero"},
        {"1.0 / 0", "error: Floating point division by zero"},
    };
    for (const Case& c : cases) {
        TTestParser parser;
        EXPECT_EQ(Eval(parser, c.text), c.expected) << c.text;
        EXPECT_FALSE(parser.HasChain()) << c.text;
    }
    TTestParser parser;
    EXPECT_THROW(parser.Compile("1 / 0"), EZeroDivide);
}

TEST_F(ExprCore, DivisionByZeroAtRunTimeRaises) {
    TTestParser parser;
    parser.Compile("10 / I");
    parser.I = 0;
    EXPECT_THROW(parser.RunChain(), EZeroDivide);
    parser.I = 4;
    parser.RunChain();
    EXPECT_EQ(exprtest::Show(parser.ResultKind(), parser.ResultBuf()), "F:2.5");

    // A real quotient: the smallest integer divided by -1 is no overflow.
    parser.Compile("I / (0 - 1)");
    parser.I = INT32_MIN;
    parser.RunChain();
    EXPECT_EQ(exprtest::Show(parser.ResultKind(), parser.ResultBuf()), "F:2147483648");
    parser.Compile("L / I");
    parser.I = 0;
    EXPECT_THROW(parser.RunChain(), EZeroDivide);
    parser.Compile("F / I");
    EXPECT_THROW(parser.RunChain(), EZeroDivide);
}

TEST_F(ExprCore, TextBufferGrowsInStepsOf32) {
    TTestParser parser;
    parser.Compile("S");
    std::string t28(28, 'a'), t29(29, 'b'), t61(61, 'c'), t60(60, 'd');
    const struct {
        const std::string* text;
        int capacity;
    } runs[] = {{&t28, 32}, {&t29, 64}, {&t28, 64}, {&t60, 64}, {&t61, 96}, {&t29, 96}};
    for (const auto& r : runs) {
        parser.S = r.text->c_str();
        parser.RunChain();
        EXPECT_EQ(std::string(parser.ResultBuf()), *r.text);
        EXPECT_EQ(parser.ResultCapacity(), r.capacity) << r.text->size();
    }
    // A concatenation writes both operands into the one growing buffer.
    parser.Compile("S + X + S");
    parser.S = t61.c_str();
    parser.RunChain();
    EXPECT_EQ(std::string(parser.ResultBuf()), t61 + "ABCDE" + t61);
    parser.S = "z";
    parser.RunChain();
    EXPECT_EQ(std::string(parser.ResultBuf()), "zABCDEz");
    // Deep inside a call: the argument buffer grows as well.
    parser.Compile("UPPER(S + S) + 'x'");
    parser.S = t61.c_str();
    parser.RunChain();
    EXPECT_EQ(std::string(parser.ResultBuf()), std::string(122, 'C') + "x");
}

TEST_F(ExprCore, FixedStringVariableReadsExactlyItsLength) {
    TTestParser parser;
    const char raw[] = "AB\0CDEFG";  // NUL inside, no NUL after five bytes
    parser.X = raw;
    EXPECT_EQ(Eval(parser, "X + '|'"), std::string("S:AB"));  // a text ends at its NUL
    parser.X = "XYZWVUT";
    EXPECT_EQ(Eval(parser, "X + '|'"), "S:XYZWV|");
}

// The word list: sorted without regard to ASCII case, a new word of an
// existing name before the older ones, alternative names found, words
// disposed when the last list drops them.
TEST_F(ExprCore, WordListOrderSharingAndAltNames) {
    auto* a = TFunction::MakeFunction("ABC", "", "I", 1, vkInteger, nullptr);
    auto* b = TFunction::MakeFunction("abc", "", "F", 1, vkInteger, nullptr);
    auto* c = TFunction::MakeFunction("ZED", "AB", "", 0, vkInteger, nullptr);
    {
        TExpressList first;
        first.InsertSorted(a);
        first.InsertSorted(b);
        first.InsertSorted(c);
        ASSERT_EQ(first.Count(), 3);
        EXPECT_EQ(first.At(0), b);
        EXPECT_EQ(first.At(1), a);
        int32_t index = -1;
        EXPECT_TRUE(first.Search("Abc", index));
        EXPECT_EQ(index, 0);
        EXPECT_TRUE(first.Search("ab", index));
        EXPECT_EQ(first.At(index), c);
        EXPECT_FALSE(first.Search("ABCD", index));
        {
            TExpressList second;
            // Item by item, each before its namesakes: the order of first
            // reversed, so a list built by registration hands its words on
            // in registration order.
            second.AddList(first);
            EXPECT_EQ(second.At(0), a);
            EXPECT_EQ(second.At(1), b);
            EXPECT_EQ(a->ListCount, 2);
        }
        EXPECT_EQ(a->ListCount, 1);
        first.Remove(first.IndexOfWord(c));
        EXPECT_FALSE(first.Search("AB", index));
    }
    // a and b were disposed with the last list (ASan reports a leak if not).
}

// Adding a whole list gives the very order (names and alternative names) of
// inserting its words one by one: namesakes in both lists, runs of one name,
// names before, between and after the list's own. A copied list keeps the
// order as it is.
TEST_F(ExprCore, AddListMatchesInsertingOneByOne) {
    struct ListCase {
        const char* name;
        std::vector<const char*> mine;  // "NAME" or "NAME/ALT"
        std::vector<const char*> added;
    };
    const ListCase cases[] = {
        {"IntoEmpty", {}, {"B", "a", "B", "C/CC", "b"}},
        {"NothingAdded", {"A", "B"}, {}},
        {"Namesakes", {"X", "x", "M"}, {"x", "X", "m", "X"}},
        {"Interleaved", {"B", "D", "F/FF"}, {"A", "C/AB", "C", "E", "G", "G"}},
        {"AllAfter", {"A"}, {"Z", "Y/A", "Z"}},
        {"AllBefore", {"Z"}, {"A", "b", "A"}},
    };
    auto make = [](const char* text) {
        const std::string s = text;
        const size_t slash = s.find('/');
        return TFunction::MakeFunction(s.substr(0, slash), slash == std::string::npos ? "" : s.substr(slash + 1),
                                       "I", 1, vkInteger, nullptr);
    };
    auto order = [](const TSortedCollection<TExprWord>& list) {
        std::vector<const TExprWord*> out;
        for (int32_t i = 0; i < list.Count(); ++i) out.push_back(list.At(i));
        return out;
    };
    for (const ListCase& c : cases) {
        SCOPED_TRACE(c.name);
        TExpressList added, oneByOne, merged;
        for (const char* text : c.added) added.InsertSorted(make(text));
        for (const char* text : c.mine) {
            TExprWord* word = make(text);
            oneByOne.InsertSorted(word);
            merged.InsertSorted(word);
        }
        for (int32_t i = 0; i < added.Count(); ++i) oneByOne.InsertSorted(added.At(i));
        merged.AddList(added);
        EXPECT_EQ(order(merged), order(oneByOne));
        EXPECT_EQ(order(merged.AltNames()), order(oneByOne.AltNames()));
        // A copy holds the same words in the same order, in place of its own.
        TExpressList copy;
        copy.InsertSorted(make("OWN/O"));
        copy.CopyList(merged);
        EXPECT_EQ(order(copy), order(merged));
        EXPECT_EQ(order(copy.AltNames()), order(merged.AltNames()));
        for (int32_t i = 0; i < added.Count(); ++i) EXPECT_EQ(added.At(i)->ListCount, 4);
    }
}

// Overloads are tried in registration order; the string words, loaded
// after the common ones, come first.
TEST_F(ExprCore, ParserListHoldsOverloadsInRegistrationOrder) {
    TTestParser parser;
    auto signatures = [&](const char* name) {
        std::string out;
        int32_t index;
        if (!parser.Words().Search(name, index)) return out;
        for (; index < parser.Words().Count() && parser.Words().At(index)->Name == name; ++index)
            out += parser.Words().At(index)->ArgKinds() + " ";
        return out;
    };
    EXPECT_EQ(signatures("+"), "SS FF FI IF II FL IL LF LL LI ");
    EXPECT_EQ(signatures("-"), "FF FI IF II FL IL LF LL LI ");
    EXPECT_EQ(signatures("<"), "SS FF FI II IF LL LF LI FL IL ");
    EXPECT_EQ(signatures("="), "SS FF FI II IF LL LF LI FL IL ");
    EXPECT_EQ(signatures("STR"), "FII III ");
}

TEST_F(ExprCore, SignatureLongerThanSixLetters) {
    try {
        TFunction::MakeFunction("F", "", "IIIIIII", 1, vkInteger, nullptr);
        FAIL() << "no exception";
    } catch (const EParserException& e) {
        EXPECT_STREQ(e.what(), "Too many arguments");
    }
}

}  // namespace
