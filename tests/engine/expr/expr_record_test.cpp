// Record expressions bound to a table: field variables of every kind, raw
// and translated text fields, the single-field shortcut, kinds and lengths
// measured on the blank record, the length limit, the filter settings, and
// the settings that reload or rebind.
#include <gtest/gtest.h>

#include "engine/table/dbf_common.h"
#include "expr_table_util.h"
#include "expr_test_util.h"
#include "platform/datetime.h"

using namespace dbf;
using exprtest::MakeMemoryTable;
using exprtest::RegisterFields;
using exprtest::TRecord;

namespace {

// Gives each test a new in-memory table with the register fields. Tests build their own records
// and pass them to the parser directly, so nothing has to be inserted.
class ExprRecord : public ::testing::Test {
protected:
    void SetUp() override {
        // The translated-text tests expect bytes of code page 1252, such as 0xE9, so the locale is
        // set before anything else.
        exprtest::UseFrenchLocale();
        table = MakeMemoryTable(RegisterFields());
    }

    // Evaluates the current expression and shows it as a kind letter and the value, such as
    // "I:-5". A lone raw text field points into the record and has no terminating zero, so its
    // length must come from ResultLength.
    std::string Value(TDbfParser& parser, const uint8_t* record) {
        const char* v = parser.ValueFromRecord(record);
        if (parser.ResultKind() == vkString && !parser.ExpressionMode())
            return "S:" + std::string(v, static_cast<size_t>(parser.ResultLength()));
        return exprtest::Show(parser.ResultKind(), v);
    }

    // The message of what SetExpression raises ("" when nothing).
    static std::string ErrorOf(TDbfParser& parser, const std::string& text) {
        // Caught as std::exception because refusals come as more than one type, EDbfError and
        // EParserException among them; the tests compare the message alone.
        try {
            parser.SetExpression(text);
        } catch (const std::exception& e) {
            return e.what();
        }
        return "";
    }

    // Parsers receive the bare pointer, so the fixture keeps the table alive for the test.
    // ParserWithoutTableThenBound frees it early, after binding the parser to another table.
    std::unique_ptr<TDbfFile> table;
};

// The field name is found whatever its case, while Text() keeps the spelling that was given. With
// nothing compiled there is no chain.
TEST_F(ExprRecord, SingleRawFieldIsHandedOutInPlace) {
    TDbfParser parser(table.get());
    TRecord rec(*table);
    rec.Text("NOM", "DUPONT");
    for (const char* text : {"NOM", "nom", "Nom"}) {
        parser.SetExpression(text);
        EXPECT_FALSE(parser.ExpressionMode()) << text;
        EXPECT_FALSE(parser.HasChain()) << text;
        EXPECT_EQ(parser.ResultKind(), vkString);
        EXPECT_EQ(parser.ResultLength(), 100);
        EXPECT_EQ(parser.Text(), text);
        const char* v = parser.ValueFromRecord(rec.Data());
        // The result is an address inside the record buffer, so it is good only as long as that
        // buffer is.
        EXPECT_EQ(reinterpret_cast<const uint8_t*>(v), rec.At("NOM"));  // no copy
        EXPECT_EQ(std::string(v, 100), "DUPONT" + std::string(94, ' '));
    }
}

// Text lengths come from the fields and arguments: SUBSTR of 10 plus SUBSTR of 5 gives 15, and
// STR(CT, 10, 3) gives its width, 10. The other kinds have the size of their binary value. Only a
// text that is exactly a field name escapes expression mode.
TEST_F(ExprRecord, KindsAndLengths) {
    const struct {
        const char* text;
        ValueKind kind;
        int32_t length;
        bool expressionMode;
    } cases[] = {
        {"UPPER(NOM)", vkString, 100, true},
        {" NOM", vkString, 100, true},  // not a field name: compiled
        {"SUBSTR(NOM, 1, 10) + SUBSTR(nom, 1, 5)", vkString, 15, true},
        {"CT", vkFloat, 8, false},
        {"CT > 2", vkBoolean, 1, true},
        {"CT * 2", vkFloat, 8, true},
        {"EXAMEN", vkDateTime, 8, false},
        {"DTOS(EXAMEN)", vkString, 8, true},
        {"AGE", vkInteger, 4, false},
        {"VISITES + 1", vkInteger, 4, true},
        {"ACTIF", vkBoolean, 1, false},
        {"STR(CT, 10, 3)", vkString, 10, true},
        {"'x'", vkString, 1, true},
    };
    for (const auto& c : cases) {
        // A new parser for each case, so no length or kind can be left over from the one before.
        TDbfParser parser(table.get());
        parser.SetExpression(c.text);
        EXPECT_EQ(parser.ResultKind(), c.kind) << c.text;
        EXPECT_EQ(parser.ResultLength(), c.length) << c.text;
        EXPECT_EQ(parser.ExpressionMode(), c.expressionMode) << c.text;
    }
}

// A 64-bit integer result is 8 bytes long, whatever the expression before
// it measured (even one refused as too long).
TEST_F(ExprRecord, LargeIntLengthIsEight) {
    // One parser serves all rounds on purpose: a length left from the previous expression (8, 100
    // or the refused 300) would show up in the next result.
    TDbfParser parser(table.get());
    EXPECT_EQ(table->FindField("COMPTEUR")->FieldType(), ftLargeint);
    for (const char* before : {"CT", "UPPER(NOM)", "NOM + NOM + NOM"}) {
        try {
            // NOM + NOM + NOM throws for its length; the throw is expected and only the state it
            // leaves behind matters here.
            parser.SetExpression(before);
        } catch (const EDbfError&) {
        }
        parser.SetExpression("COMPTEUR * 2");
        EXPECT_EQ(parser.ResultKind(), vkLargeInt) << before;
        EXPECT_EQ(parser.ResultLength(), 8) << before;
    }
}

// The number in a too-long message is the measured length: 100 + 150 = 250 for NOM + PRENOM, and
// 101 with one more character. Exponents are not part of a constant, so in 1.5E3 the rest, E3, is
// looked up as a field.
TEST_F(ExprRecord, Errors) {
    const struct {
        const char* text;
        const char* message;
    } cases[] = {
        {"NOM + PRENOM", "Index result for \"NOM + PRENOM\" too long, >100 characters (250)."},
        {"NOM + 'x'", "Index result for \"NOM + 'x'\" too long, >100 characters (101)."},
        {"PRENOM", "Index result for \"PRENOM\" too long, >100 characters (150)."},
        {"FOO", "Index based on unknown field \"FOO\"."},
        {"UPPER(foo)", "Index based on unknown field \"foo\"."},
        {"CT > 1.5E3", "Index based on unknown field \"E3\"."},
        {"MEMOLDL", "Field \"MEMOLDL\" is an invalid field type to base index on."},
        {"UPPER(memoldl)", "Field \"memoldl\" is an invalid field type to base index on."},
        {"NOM + 1", "Argument type mismatch"},
        {"1 / 0 > CT", "Division by zero"},        // folding
        {"STR(CT / 0)", "Floating point division by zero"},  // measuring on the blank record
        {"CT CT", "Missing operator between 'CT' and 'CT'"},
    };
    for (const auto& c : cases) {
        TDbfParser parser(table.get());
        EXPECT_EQ(ErrorOf(parser, c.text), c.message) << c.text;
        // A refused expression leaves no text behind, so Text() cannot name something that was not
        // accepted.
        EXPECT_EQ(parser.Text(), "") << c.text;
    }
    // One parser goes through three failures in a row. The length is checked after compiling, so
    // that error leaves a chain; the unknown field and the syntax error that follow must leave
    // none.
    TDbfParser parser(table.get());
    EXPECT_THROW(parser.SetExpression("NOM + PRENOM"), EDbfError);
    EXPECT_TRUE(parser.HasChain());  // the too-long error keeps the chain
    EXPECT_THROW(parser.SetExpression("FOO"), EDbfError);
    EXPECT_FALSE(parser.HasChain());
    EXPECT_THROW(parser.SetExpression("NOM +"), EParserException);
    EXPECT_FALSE(parser.HasChain());
}

// Each expression is compiled once and then run on a filled and a blank record, which shows that
// the variables follow the record passed in. Blank numbers read as 0, blank logicals as false and
// a blank date as day 0, 1899-12-30.
TEST_F(ExprRecord, FieldVariablesOfEveryKind) {
    TDbfParser parser(table.get());
    double exam;
    ASSERT_TRUE(platform::TryEncodeDate(2024, 2, 29, exam));
    TRecord rec(*table);
    // Set through the field types, so the values pass through the table's own text format before
    // the parser reads them back.
    rec.Text("NOM", "Dupont").Text("PRENOM", "Jean").Date("EXAMEN", exam).Float("CT", 2.35).Float("TG", 3.5);
    rec.Int("AGE", -5).Int("VISITES", 123456).Large("COMPTEUR", 123456789012LL).Bool("ACTIF", true);
    TRecord blank(*table);
    const struct {
        const char* text;
        const char* value;
        const char* blankValue;
    } cases[] = {
        {"CT", "F:2.3500000000000001", "F:0"},
        {"CT > 2 AND TG <= 3.5", "B:T", "B:F"},
        {"DTOS(EXAMEN)", "S:20240229", "S:18991230"},
        {"AGE", "I:-5", "I:0"},  // sign-extended from the 16-bit field
        {"AGE * 2", "I:-10", "I:0"},
        {"VISITES + 1", "I:123457", "I:1"},
        {"COMPTEUR + 1", "L:123456789013", "L:1"},
        {"ACTIF", "B:T", "B:F"},
        {"NOT ACTIF", "B:F", "B:T"},
        {"UPPER(SUBSTR(NOM, 1, 6)) + '/' + SUBSTR(PRENOM, 1, 4)", "S:DUPONT/Jean", "S:      /    "},
        {"STR(CT, 6, 2) + STR(AGE, 4)", "S:  2.35  -5", "S:  0.00   0"},
        {"SUBSTR(NOM, 1, 3) = 'dup'", "B:T", "B:F"},  // default: ignoring case
    };
    for (const auto& c : cases) {
        parser.SetExpression(c.text);
        EXPECT_EQ(Value(parser, rec.Data()), c.value) << c.text;
        EXPECT_EQ(Value(parser, blank.Data()), c.blankValue) << c.text;
    }
}

// Binary field types of dBase 7 and FoxPro tables reach their variables.
TEST_F(ExprRecord, BinaryFieldTypes) {
    // Builds a table in memory in the given format and returns it by pointer, so its address stays
    // the same for the parser bound to it.
    auto makeTable = [](TDbfFormat format, std::vector<exprtest::TFieldShape> fields) {
        auto t = std::make_unique<TDbfFile>();
        CreateNewTable(*t, "binary.dbf", fields, {.Format = format, .LanguageId = 0x57, .Mode = pmMemoryCreate});
        return t;
    };
    double when;
    ASSERT_TRUE(platform::TryEncodeDate(2023, 11, 5, when));
    // A date-time is a count of days with the time as fraction, hence the expected 45235.5; DTOS
    // uses the day alone.
    when += 0.5;  // noon
    int32_t n = -7, autoInc = 12;
    double d = 2.25;

    auto d7 = makeTable(dfDbase7, {{"N", 'I', 4, 0}, {"O", 'O', 8, 0}, {"TS", '@', 8, 0}, {"A", '+', 4, 0}});
    std::vector<uint8_t> rec(static_cast<size_t>(d7->RecordSize()));
    d7->BlankRecord(rec.data());
    // The type argument tells SetFieldValue what the pointer refers to, so it has to agree with
    // the C++ variable: int32_t for ftInteger and ftAutoInc, double for ftFloat and ftDateTime.
    d7->SetFieldValue(*d7->FindField("N"), ftInteger, rec.data(), &n);
    d7->SetFieldValue(*d7->FindField("O"), ftFloat, rec.data(), &d);
    d7->SetFieldValue(*d7->FindField("TS"), ftDateTime, rec.data(), &when);
    d7->SetFieldValue(*d7->FindField("A"), ftAutoInc, rec.data(), &autoInc);
    const struct {
        const char* text;
        const char* value;
    } cases7[] = {{"N * 2", "I:-14"},        {"O * 2", "F:4.5"}, {"DTOS(TS)", "S:20231105"},
                  {"TS", "D:45235.5"},      {"A + N", "I:5"},   {"N < 0 AND O > 2", "B:T"}};
    TDbfParser p7(d7.get());
    // With N = -7, A = 12 and O = 2.25, A + N gives 5 and O * 2 gives 4.5.
    for (const auto& c : cases7) {
        p7.SetExpression(c.text);
        EXPECT_EQ(Value(p7, rec.data()), c.value) << c.text;
    }
    std::vector<uint8_t> blank(rec.size());
    d7->BlankRecord(blank.data());
    p7.SetExpression("N + 1");  // four zero bytes: no value, 0
    EXPECT_EQ(Value(p7, blank.data()), "I:1");

    auto fox = makeTable(dfFoxPro, {{"T", 'T', 8, 0}, {"B", 'B', 8, 0}, {"Y", 'Y', 8, 4}});
    std::vector<uint8_t> frec(static_cast<size_t>(fox->RecordSize()));
    fox->BlankRecord(frec.data());
    fox->SetFieldValue(*fox->FindField("T"), ftDateTime, frec.data(), &when);
    fox->SetFieldValue(*fox->FindField("B"), ftFloat, frec.data(), &d);
    TDbfParser pf(fox.get());
    // The 8 characters of the date are followed by " 2.25", padded on the left to the width of 5.
    pf.SetExpression("DTOS(T) + STR(B, 5, 2)");
    EXPECT_EQ(Value(pf, frec.data()), "S:20231105 2.25");
    // A table may hold such a field; it is refused only when an expression names it.
    EXPECT_EQ(ErrorOf(pf, "Y"), "Field \"Y\" is an invalid field type to base index on.");
}

// Number fields read as the field reader reads them, whatever their text.
TEST_F(ExprRecord, NumberFieldTextAsTheFieldReaderReadsIt) {
    // Blanks around a number are ignored, but the rest must be a number as a whole: "1.2.3", "1,5"
    // and "- 1.5" give 0, not the part that could be read. Overflow, as in 1e999, gives 0 too.
    const struct {
        const char* text;  // 8 bytes
        double value;
    } cases[] = {
        {"  2.35  ", 2.35}, {"     abc", 0},   {"  -1.5e2", -150}, {"        ", 0}, {"   1e999", 0},
        {"      +3", 3},    {"      .5", 0.5}, {"      5.", 5},     {"     1,5", 0}, {"  - 1.5 ", 0},
        {"1.5E+1  ", 15},   {"     inf", 0},   {"     0x1", 0},    {"   -0.00", 0},  {"0.1     ", 0.1},
        {"12345.67", 12345.67}, {"99999999", 99999999}, {"   1.2.3", 0}, {"       -", 0}, {"      -.", 0},
        {"    +.25", 0.25}, {"  0.3000", 0.3},
    };
    TDbfParser parser(table.get());
    // Multiplying by 1.0 leaves the value as it is but forces a compiled expression, so the field
    // is read through its variable and not by the single-field shortcut.
    parser.SetExpression("CT * 1.0");
    // Long digit strings take the general path: the same correctly rounded value.
    auto wide = MakeMemoryTable({{"V", 'N', 20, 2}});
    TDbfParser wideParser(wide.get());
    wideParser.SetExpression("V + 0.0");
    for (const char* text : {"  1234567890123456.5", "0.1000000000000000055", "   123456789012345.6", " -9007199254740993.0"}) {
        TRecord rec(*wide);
        // V is the first field, so its text starts after the one-byte deletion flag. The bytes are
        // copied in directly because writing a number would format them anew.
        std::memcpy(rec.Data() + 1, text, 20);
        double viaCodec = -1, value;
        ASSERT_TRUE(wide->GetFieldValue(*wide->FindField("V"), ftFloat, &viaCodec, rec.Data()));
        std::memcpy(&value, wideParser.ValueFromRecord(rec.Data()), 8);
        EXPECT_EQ(value, viaCodec) << text;
        // strtod serves as a second reference for the rounding. -9007199254740993.0 lies halfway
        // between two doubles and becomes -9007199254740992.
        EXPECT_EQ(value, std::strtod(text, nullptr)) << text;
    }
    const TDbfFieldDef& ct = *table->FindField("CT");
    for (const auto& c : cases) {
        TRecord rec(*table);
        std::memcpy(rec.Data() + ct.Offset(), c.text, 8);
        double viaCodec = -1;
        // The field reader returns false when there is no value; in an expression the same field
        // counts as 0.
        if (!table->GetFieldValue(ct, ftFloat, &viaCodec, rec.Data())) viaCodec = 0;
        double value;
        std::memcpy(&value, parser.ValueFromRecord(rec.Data()), 8);
        // Compared with the listed number and with the field reader, so the two readers cannot
        // drift away from the expectation together.
        EXPECT_EQ(value, c.value) << c.text;
        EXPECT_EQ(value, viaCodec) << c.text;
    }
}

TEST_F(ExprRecord, TranslatedStringsDropTrailingBlanksAndConvert) {
    // A table in code page 850: e acute is 0x82 there, 0xE9 in 1252.
    auto oem = MakeMemoryTable(RegisterFields(), 0x0E);
    ASSERT_EQ(oem->CodePage(), 850);
    TRecord rec(*oem);
    rec.Text("NOM", "\x82t\x82  ");
    TDbfParser parser(oem.get());
    parser.SetExpression("NOM");
    EXPECT_EQ(std::string(parser.ValueFromRecord(rec.Data()), 5), "\x82t\x82  ");  // raw
    // Changing the setting reloads the current expression, so the text stays and no new
    // SetExpression call is needed.
    parser.SetRawStrings(false);
    EXPECT_EQ(parser.Text(), "NOM");
    EXPECT_EQ(parser.ResultLength(), 100);
    EXPECT_STREQ(parser.ValueFromRecord(rec.Data()), "\xE9t\xE9");
    parser.SetExpression("UPPER(SUBSTR(NOM, 1, 3)) + '|'");
    // The length is measured on a blank record, where the translated NOM is empty, so only the '|'
    // counts. The actual value is longer, 4 characters, so a translated result must be read up to
    // its zero byte and not by ResultLength.
    EXPECT_EQ(parser.ResultLength(), 1);  // blank fields contribute nothing
    EXPECT_STREQ(parser.ValueFromRecord(rec.Data()), "\xC9T\xC9|");
    parser.SetRawStrings(true);
    // Raw fields keep their width: 3 from SUBSTR plus 1 for '|'.
    EXPECT_EQ(parser.ResultLength(), 4);
    // Without translation UPPER sees 0x82 as a 1252 character, which has no capital form; only the
    // plain t changes.
    EXPECT_STREQ(parser.ValueFromRecord(rec.Data()), "\x82T\x82|");  // untranslated
}

TEST_F(ExprRecord, TranslatedStringsKeepInnerAndLeadingBlanks) {
    TDbfParser parser(table.get());
    parser.SetRawStrings(false);
    parser.SetExpression("NOM + '|'");
    // The lengths lie on both sides of 8 and 16 and close to the full field width of 100, with the
    // empty field as the lower end.
    for (int length : {0, 1, 7, 8, 9, 16, 17, 91, 92, 99, 100}) {
        for (const char* fill : {"x", " y", "z         "}) {
            std::string text;
            while (static_cast<int>(text.size()) < length) text += fill;
            text.resize(static_cast<size_t>(length));
            // Ends the text with a letter, since the cut may fall on a blank and trailing blanks
            // would rightly be dropped. Length 7 with the "z" filling becomes "z", five blanks and
            // "e".
            if (!text.empty()) text.back() = 'e';
            TRecord rec(*table);
            rec.Text("NOM", text);
            EXPECT_EQ(std::string(parser.ValueFromRecord(rec.Data())), text + "|") << length << fill;
        }
    }
}

// The dataset's filter: translated strings, wildcards unless "no partial
// compare", case-sensitive unless "case insensitive".
TEST_F(ExprRecord, FilterWildcardSettings) {
    // DUP shows that the star also matches nothing, and ADUP that the pattern must fit from the
    // start of the field.
    const char* names[] = {"DUPONT", "dupont", "DUBOIS", "DUP*", "DUP", "ADUP", "Dupuis"};
    std::vector<TRecord> records;
    for (const char* n : names) records.emplace_back(*table).Text("NOM", n);
    const struct {
        bool ignoreCase;
        bool partial;
        const char* accepted;
    } cases[] = {
        {false, true, "DUPONT DUP* DUP "},
        {true, true, "DUPONT dupont DUP* DUP Dupuis "},
        {false, false, "DUP* "},
        {true, false, "DUP* "},
    };
    for (const auto& c : cases) {
        TDbfParser parser(table.get());
        // All settings are made before the expression here; SettingsReloadAndRecompile changes
        // them afterwards.
        parser.SetRawStrings(false);
        parser.SetWildcardEquals(c.partial);
        parser.SetIgnoreCase(c.ignoreCase);
        parser.SetExpression("NOM = 'DUP*'");
        std::string accepted;
        // A boolean result is one byte, and any value other than 0 accepts the record.
        for (size_t i = 0; i < records.size(); ++i)
            if (parser.ValueFromRecord(records[i].Data())[0] != 0) accepted += std::string(names[i]) + " ";
        EXPECT_EQ(accepted, c.accepted) << c.ignoreCase << c.partial;
    }
}

// Each setter must take effect on the expression already loaded. The same record is evaluated
// after every change, so a setter that left the old compiled form in place would repeat the
// previous answer.
TEST_F(ExprRecord, SettingsReloadAndRecompile) {
    TRecord rec(*table);
    rec.Text("NOM", "DUPONT");
    TDbfParser parser(table.get());
    parser.SetRawStrings(false);
    parser.SetExpression("NOM = 'dupont'");
    EXPECT_EQ(Value(parser, rec.Data()), "B:T");
    parser.SetIgnoreCase(false);
    EXPECT_EQ(parser.Text(), "NOM = 'dupont'");
    EXPECT_EQ(Value(parser, rec.Data()), "B:F");
    // Wildcards are off by default, so the star is compared as a character and DUPONT does not
    // match.
    parser.SetExpression("NOM = 'DUP*'");
    EXPECT_EQ(Value(parser, rec.Data()), "B:F");
    parser.SetWildcardEquals(true);
    EXPECT_EQ(Value(parser, rec.Data()), "B:T");
    parser.SetRawStrings(true);  // raw: 100 bytes, still starting with DUP
    EXPECT_EQ(Value(parser, rec.Data()), "B:T");
    parser.SetWildcardEquals(false);
    EXPECT_EQ(Value(parser, rec.Data()), "B:F");
}

TEST_F(ExprRecord, ClearChainDropsFieldWords) {
    TDbfParser parser(table.get());
    // Refused because 100 + 150 exceeds the limit, but only after both field names were looked up.
    EXPECT_THROW(parser.SetExpression("UPPER(NOM) + PRENOM"), EDbfError);
    parser.SetExpression("SUBSTR(NOM, 1, 3)");
    int32_t index;
    EXPECT_TRUE(parser.Words().Search("NOM", index));
    int32_t words = parser.Words().Count();
    parser.ClearChain();
    EXPECT_FALSE(parser.Words().Search("NOM", index));
    // Exactly one word goes, NOM. PRENOM from the refused expression was therefore already gone
    // when the second one was loaded.
    EXPECT_EQ(parser.Words().Count(), words - 1);
    EXPECT_EQ(parser.Text(), "");
    // ClearChain resets the kind but not the length, so ResultLength means nothing until the next
    // expression is set.
    EXPECT_EQ(parser.ResultLength(), 3);  // left as it was
    EXPECT_EQ(parser.ResultKind(), vkNone);
    EXPECT_FALSE(parser.HasChain());
}

// Constants need no table, so they compile on an unbound parser, while a field name fails as
// unknown.
TEST_F(ExprRecord, ParserWithoutTableThenBound) {
    TDbfParser parser;
    EXPECT_EQ(ErrorOf(parser, "NOM"), "Index based on unknown field \"NOM\".");
    parser.SetExpression("'AB' + 'C'");
    EXPECT_EQ(parser.ResultLength(), 3);
    parser.SetTableFile(table.get());
    parser.SetExpression("NOM");
    EXPECT_EQ(parser.ResultLength(), 100);
    // Another table: the fields of the first are let go.
    auto other = MakeMemoryTable({{"CODE", 'C', 5, 0}});
    parser.SetTableFile(other.get());
    EXPECT_EQ(parser.Text(), "");
    // The first table is destroyed while the parser lives on; a field variable still pointing to
    // it would be used after its end by the next calls.
    table.reset();
    parser.SetExpression("CODE + 'x'");
    TRecord rec(*other);
    rec.Text("CODE", "AB");
    // Raw text is in force by default, so CODE keeps its 5 characters and the x comes sixth.
    EXPECT_STREQ(parser.ValueFromRecord(rec.Data()), "AB   x");
}

}  // namespace
