// Record expressions: the expression parser bound to one table file.
//
// TDbfParser turns the field names of an expression into variables fed from
// a record buffer, reports the kind and byte length of the value, and
// evaluates the expression against any record buffer of the table:
//
//   TDbfParser parser(&table);           // ignore case, raw strings, exact "="
//   parser.SetExpression("UPPER(NOM)");  // raises on error
//   parser.ResultKind();                 // vkString
//   parser.ResultLength();               // 100 (measured on the blank record)
//   const char* v = parser.ValueFromRecord(record);
//
// A text that is exactly one field name is not compiled: ValueFromRecord
// then hands out the field's value directly (for a raw character field the
// ResultLength bytes inside the caller's record, not NUL-terminated).
//
// The operators and functions come from seven program-wide word lists built
// on first use (see DbfWordLists): CommonWords, then the string order words
// and the string "=" words of a case and wildcard setting, joined once per
// setting into the list a parser of that setting copies as it is.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/expr/dbf_prscore.h"

namespace dbf {

class TDbfFile;
class TDbfFieldDef;

// The program-wide word lists, in their order of creation.
struct TDbfWordLists {
    TDbfWordLists();
    ~TDbfWordLists();
    TDbfWordLists(const TDbfWordLists&) = delete;
    TDbfWordLists& operator=(const TDbfWordLists&) = delete;

    TExpressList CommonWords;           // brackets, arithmetic, comparisons, logic, functions
    TExpressList NoCaseOrderWords;      // < > <= >= <> on two strings, ignoring case
    TExpressList NoCaseExactEquals;     // = on two strings, ignoring case
    TExpressList NoCaseWildcardEquals;  // = with "*" patterns, ignoring case
    TExpressList CaseOrderWords;
    TExpressList CaseExactEquals;
    TExpressList CaseWildcardEquals;

    // The words of a parser: CommonWords, then the order and "=" words of
    // its setting.
    const TExpressList& Loaded(bool ignoreCase, bool wildcardEquals) const {
        return loaded_[ignoreCase ? 1 : 0][wildcardEquals ? 1 : 0];
    }

private:
    TExpressList loaded_[2][2];
};
const TDbfWordLists& DbfWordLists();

// Takes the user's default locale and the ANSI code page afresh for string
// comparison and case mapping (a parser does this whenever it loads its
// words; tests that switch the locale call it).
void RefreshExpressionLocale();

// One field of the table bound to one variable word.
class TFieldVar {
public:
    TFieldVar(const TDbfFieldDef* fieldDef, TDbfFile* tableFile);
    virtual ~TFieldVar() = default;
    TFieldVar(const TFieldVar&) = delete;
    TFieldVar& operator=(const TFieldVar&) = delete;

    virtual const void* ValueRef() const = 0;
    virtual ValueKind Kind() const = 0;
    virtual void Load(const uint8_t* record) = 0;

    const TDbfFieldDef* FieldDef;
    TDbfFile* TableFile;
    std::string FieldName;
    TExprWord* Variable = nullptr;
};

class TDbfParser : public TCustomExpressionParser {
public:
    // tableFile may be nullptr and set later (SetTableFile).
    explicit TDbfParser(TDbfFile* tableFile = nullptr);
    ~TDbfParser() override;

    void LoadWords() override;
    // Binds a field name: "Index based on unknown field "%s"." when the table
    // has none of that name, "Field "%s" is an invalid field type to base
    // index on." for memo, binary, currency ... fields (EDbfError).
    void ResolveName(const std::string& name) override;
    std::string ExpressionText() const override { return text_; }
    ValueKind ResultKind() const override;
    // Clears the chain and the field variables; Text becomes empty.
    void ClearChain() override;

    // Binds and compiles. Raises EParserException (syntax, types), EDbfError
    // (fields, "Index result for "%s" too long, >100 characters (%d).") or
    // the arithmetic errors of constant folding. After an error Text is empty.
    virtual void SetExpression(const std::string& text);
    // Address of the value computed from record (RecordSize bytes of this
    // table); valid until the next call, SetExpression or ClearChain.
    virtual const char* ValueFromRecord(const uint8_t* record);

    TDbfFile* TableFile() const { return tableFile_; }
    // A different table drops the fields bound to the old one (ClearChain).
    void SetTableFile(TDbfFile* tableFile);
    const std::string& Text() const { return text_; }
    int32_t ResultLength() const { return resultLength_; }
    bool ExpressionMode() const { return expressionMode_; }

    bool IgnoreCase() const { return ignoreCase_; }
    bool RawStrings() const { return rawStrings_; }
    bool WildcardEquals() const { return wildcardEquals_; }
    // Changing either reloads the words and recompiles Text.
    void SetIgnoreCase(bool value);
    void SetWildcardEquals(bool value);
    // Changing it rebinds the fields and recompiles Text.
    void SetRawStrings(bool value);

private:
    // The field of that name (upper-cased, exact), or nullptr.
    const TDbfFieldDef* FindField(const std::string& name) const;

    TDbfFile* tableFile_;
    std::vector<std::unique_ptr<TFieldVar>> fieldVars_;
    int32_t resultLength_ = 0;
    bool expressionMode_ = false;
    ValueKind fieldKind_ = vkNone;
    bool ignoreCase_ = true;
    bool rawStrings_ = true;
    bool wildcardEquals_ = false;
    std::string text_;
};

}  // namespace dbf
