// Helpers of the expression tests: the Western settings, a parser over the
// word library with variables of its own, and the value of a run as text.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "engine/expr/dbf_parser.h"
#include "engine/expr/dbf_prscore.h"
#include "platform/codepage.h"

namespace exprtest {

// Western settings: ANSI 1252, OEM 850, French collation.
inline void UseFrenchLocale() {
    platform::SetSystemCodePages(1252, 850);
    platform::SetUserDefaultLCID(0x040C);
    dbf::RefreshExpressionLocale();
}

// Tests run under the Western settings.
class TFrenchLocaleTest : public ::testing::Test {
protected:
    void SetUp() override { UseFrenchLocale(); }
};

// An expression and its value as Eval shows it.
struct Case {
    const char* text;
    const char* expected;
};

// The library's words with the case and wildcard settings of a record
// parser, no ResolveName (unknown names fail in the core), and a few
// variables: I (int), L (int64), F (double), D (date-time), B (bool),
// S (text read to its NUL), X (text of fixed length 5).
class TTestParser : public dbf::TCustomExpressionParser {
public:
    explicit TTestParser(bool ignoreCase = true, bool wildcard = false) : ignoreCase_(ignoreCase), wildcard_(wildcard) {
        InitWords();
        AddIntegerVar("I", &I);
        AddLargeIntVar("L", &L);
        AddFloatVar("F", &F);
        AddDateTimeVar("D", &D);
        AddBooleanVar("B", &B);
        AddStringVar("S", &S);
        AddFixedStringVar("X", &X, 5);
    }
    ~TTestParser() override { ClearChain(); }

    void LoadWords() override {
        const dbf::TDbfWordLists& lists = dbf::DbfWordLists();
        Words().AddList(lists.CommonWords);
        if (ignoreCase_) {
            Words().AddList(lists.NoCaseOrderWords);
            Words().AddList(wildcard_ ? lists.NoCaseWildcardEquals : lists.NoCaseExactEquals);
        } else {
            Words().AddList(lists.CaseOrderWords);
            Words().AddList(wildcard_ ? lists.CaseWildcardEquals : lists.CaseExactEquals);
        }
    }

    int32_t I = 0;
    int64_t L = 0;
    double F = 0;
    double D = 0;
    uint8_t B = 0;
    const char* S = "";
    const char* X = "ABCDE";

private:
    bool ignoreCase_;
    bool wildcard_;
};

// The result of the last run, with a kind prefix: "I:42", "L:5", "F:3.5",
// "D:45000", "B:T", "S:text".
inline std::string Show(dbf::ValueKind kind, const char* r) {
    char buf[64];
    switch (kind) {
        case dbf::vkInteger: {
            int32_t v;
            std::memcpy(&v, r, 4);
            return "I:" + std::to_string(v);
        }
        case dbf::vkLargeInt: {
            int64_t v;
            std::memcpy(&v, r, 8);
            return "L:" + std::to_string(v);
        }
        case dbf::vkFloat:
        case dbf::vkDateTime: {
            double v;
            std::memcpy(&v, r, 8);
            std::snprintf(buf, sizeof buf, "%.17g", v);
            return std::string(kind == dbf::vkFloat ? "F:" : "D:") + buf;
        }
        case dbf::vkBoolean:
            return r[0] ? "B:T" : "B:F";
        case dbf::vkString:
            return "S:" + std::string(r);
        default:
            return "none";
    }
}

// Compiles and runs text; the value as Show gives it, or "error: MESSAGE".
inline std::string Eval(dbf::TCustomExpressionParser& parser, const std::string& text) {
    try {
        parser.Compile(text);
        parser.RunChain();
        return Show(parser.ResultKind(), parser.ResultBuf());
    } catch (const std::exception& e) {
        return std::string("error: ") + e.what();
    }
}

}  // namespace exprtest
