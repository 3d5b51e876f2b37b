/*
 * Binds the field names of a record expression to variables and evaluates the expression against a
 * record buffer. SetExpression first looks for a field whose name is the whole text; failing that
 * it compiles the text, and ResolveName then makes one variable per field name and registers the
 * address of its value with the expression core. ValueFromRecord loads the variables from the
 * record before the chain runs, because the chain reads those addresses and not the record. Words
 * and variables must therefore go together: ClearChain takes the words out of the list before it
 * frees the variables they point into.
 */
#include "engine/expr/dbf_parser.h"

#include <cstring>

#include "engine/table/dbf_common.h"
#include "engine/table/dbf_dbffile.h"
#include "engine/table/dbf_fields.h"
#include "engine/table/dbf_str.h"
#include "platform/codepage.h"

namespace dbf {

namespace {

// Decimal text of at most 15 digits with an optional sign and point: the
// digits as an integer divided by a power of ten is then exact on both
// sides, so the one division is the correctly rounded value. False for any
// other text (the general parser reads it).
inline bool ParseShortDecimal(const char* b, const char* e, double& value) {
    // Indexed by the count of decimals, which cannot exceed the 15 digits accepted below, so the
    // 16 entries cover each case.
    static const double kPowers[] = {1e0, 1e1, 1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                                     1e8, 1e9, 1e10, 1e11, 1e12, 1e13, 1e14, 1e15};
    bool negative = false;
    // A sign is accepted in first place only; one met later falls to the refusal in the loop.
    if (b < e && (*b == '-' || *b == '+')) negative = *b++ == '-';
    uint64_t mantissa = 0;
    int digits = 0, decimals = 0;
    bool point = false;
    for (; b < e; ++b) {
        const char c = *b;
        if (c >= '0' && c <= '9') {
            // Leading zeros count as digits too, so a long zero-filled number goes to the general
            // parser although its value is small.
            if (++digits > 15) return false;
            mantissa = mantissa * 10 + static_cast<uint64_t>(c - '0');
            decimals += point ? 1 : 0;
        } else if (c == '.' && !point) {
            point = true;
        } else {
            return false;
        }
    }
    // Refuses a text without a digit, such as "-" or ".".
    if (digits == 0) return false;
    // "-12.50" arrives here as mantissa 1250 with 2 decimals: 1250 / 100 is 12.5, and the sign is
    // put back after the division.
    const double v = static_cast<double>(mantissa) / kPowers[decimals];
    value = negative ? -v : v;
    return true;
}

// Code pages in which a character can take two bytes. A map of 256 single bytes cannot translate
// them, so TAnsiStringFieldVar sends them through ConvertCodePage.
bool IsDoubleByteCodePage(int32_t codePage) {
    return codePage == 932 || codePage == 936 || codePage == 949 || codePage == 950 || codePage == 1361;
}

// ---- field variables ----

class TStringFieldVar : public TFieldVar {
public:
    using TFieldVar::TFieldVar;
    // The address of the pointer, not of the text: Load may point Text somewhere else for each
    // record, and a word registered with this address still finds the current text.
    const void* ValueRef() const override { return &Text; }
    ValueKind Kind() const override { return vkString; }
    const char* Text = nullptr;
};

// Points into the caller's record: Size bytes, untranslated, not copied.
class TRawStringFieldVar : public TStringFieldVar {
public:
    using TStringFieldVar::TStringFieldVar;
    // The text lies inside the caller's record, so it is good for as long as that buffer stays in
    // place and unchanged.
    void Load(const uint8_t* record) override {
        Text = record != nullptr ? reinterpret_cast<const char*>(record) + FieldDef->Offset() : nullptr;
    }
};

// Own copy without trailing spaces, translated from the table's code page
// to the ANSI code page.
class TAnsiStringFieldVar : public TStringFieldVar {
public:
    // The buffer gets its full size here, one byte more than the field for the closing NUL, and is
    // not resized later, so Text can be set once. The code pages are read once as well: a change
    // of the ANSI code page reaches this variable only when the field is bound again.
    TAnsiStringFieldVar(const TDbfFieldDef* fieldDef, TDbfFile* tableFile)
        : TStringFieldVar(fieldDef, tableFile), buffer_(static_cast<size_t>(fieldDef->Size()) + 1, '\0') {
        Text = buffer_.data();
        from_ = tableFile->CodePage();
        to_ = platform::GetACP();
        if (from_ != to_ && from_ > 0 && !IsDoubleByteCodePage(from_) && !IsDoubleByteCodePage(to_)) {
            // Single-byte pages translate byte for byte: do it by table.
            char all[256];
            for (int i = 0; i < 256; ++i) all[i] = static_cast<char>(i);
            TranslateText(from_, to_, all, 256, reinterpret_cast<char*>(map_));
            mapped_ = true;
        }
    }
    void Load(const uint8_t* record) override {
        char* text = buffer_.data();
        int32_t size = FieldDef->Size();
        if (record == nullptr) {
            text[0] = '\0';
            return;
        }
        // Only the bytes before the trailing spaces are copied; the spaces
        // are skipped eight at a time.
        const uint8_t* src = record + FieldDef->Offset();
        // memcpy reads the eight bytes whatever their alignment. A field of 20 bytes holding "ABC"
        // drops from 20 to 12 to 4 here, and the byte loop after it takes the last blank.
        uint64_t word;
        while (size >= 8 && (std::memcpy(&word, src + size - 8, 8), word == 0x2020202020202020ull)) size -= 8;
        while (size > 0 && src[size - 1] == ' ') --size;
        std::memcpy(text, src, static_cast<size_t>(size));
        text[size] = '\0';
        // Without a known source code page, or with equal pages, the bytes are kept as they are.
        if (size == 0 || from_ == to_ || from_ <= 0) return;
        if (mapped_) {
            for (int32_t i = 0; i < size; ++i) text[i] = static_cast<char>(map_[static_cast<uint8_t>(text[i])]);
        } else if (platform::ConvertCodePage(from_, to_, std::string_view(text, static_cast<size_t>(size)),
                                             converted_)) {
            // A translation can be longer than its source; what exceeds the field's size is cut,
            // as the buffer has no room for it. When the conversion fails, the untranslated copy
            // stays in the buffer.
            size_t n = converted_.size() < static_cast<size_t>(size) ? converted_.size() : static_cast<size_t>(size);
            std::memcpy(text, converted_.data(), n);
            text[n] = '\0';
        }
    }

private:
    std::vector<char> buffer_;
    int32_t from_ = 0;
    int32_t to_ = 0;
    bool mapped_ = false;
    uint8_t map_[256] = {};
    std::string converted_;
};

// Character-coded numbers (types N and F) are parsed straight from the record; a float field of
// another native type goes through the table's GetFieldValue.
class TFloatFieldVar : public TFieldVar {
public:
    TFloatFieldVar(const TDbfFieldDef* fieldDef, TDbfFile* tableFile)
        : TFieldVar(fieldDef, tableFile),
          numberText_(fieldDef->NativeFieldType() == 'N' || fieldDef->NativeFieldType() == 'F') {}
    const void* ValueRef() const override { return &value_; }
    ValueKind Kind() const override { return vkFloat; }
    void Load(const uint8_t* record) override {
        value_ = 0.0;
        if (numberText_ && record != nullptr) {
            // Number text, read as the field reader reads it: surrounding
            // spaces dropped, "." as the point, 0 when empty or unreadable.
            const char* b = reinterpret_cast<const char*>(record) + FieldDef->Offset();
            const char* e = b + FieldDef->Size();
            while (b < e && *b == ' ') ++b;
            while (e > b && e[-1] == ' ') --e;
            // value_ was set to 0 at the start, so a blank field reads as zero.
            if (b == e) return;
            // The quick reader takes the usual short numbers; what it refuses, such as 16 digits
            // or an exponent, is offered to the general one.
            if (!ParseShortDecimal(b, e, value_) && !ParseFieldFloat(b, static_cast<size_t>(e - b), value_))
                value_ = 0.0;
            return;
        }
        if (!TableFile->GetFieldValue(*FieldDef, FieldDef->FieldType(), &value_, record)) value_ = 0.0;
    }

private:
    bool numberText_;
    double value_ = 0.0;
};

// Holds the 16-bit and 32-bit integer kinds as one int32_t, the width AddIntegerVar is given an
// address of.
class TIntegerFieldVar : public TFieldVar {
public:
    using TFieldVar::TFieldVar;
    const void* ValueRef() const override { return &value_; }
    ValueKind Kind() const override { return vkInteger; }
    void Load(const uint8_t* record) override {
        value_ = 0;
        TFieldType type = FieldDef->FieldType();
        if (type == ftSmallint || type == ftWord) {
            // The 16-bit form, sign-extended (an N field of width 1 to 4 may
            // hold a negative number).
            int16_t small = 0;
            // The bits FFFF give 65535 for ftWord and -1 for ftSmallint.
            if (TableFile->GetFieldValue(*FieldDef, ftSmallint, &small, record))
                value_ = type == ftWord ? static_cast<uint16_t>(small) : small;
        } else if (!TableFile->GetFieldValue(*FieldDef, type, &value_, record)) {
            value_ = 0;
        }
    }

private:
    int32_t value_ = 0;
};

// Stands apart from TIntegerFieldVar because its word reads eight bytes at the address, where that
// one offers four.
class TLargeIntFieldVar : public TFieldVar {
public:
    using TFieldVar::TFieldVar;
    const void* ValueRef() const override { return &value_; }
    ValueKind Kind() const override { return vkLargeInt; }
    void Load(const uint8_t* record) override {
        value_ = 0;
        if (!TableFile->GetFieldValue(*FieldDef, FieldDef->FieldType(), &value_, record)) value_ = 0;
    }

private:
    int64_t value_ = 0;
};

// Serves ftDate and ftDateTime fields alike: both are asked for as ftDateTime, so the value is one
// double in either case.
class TDateTimeFieldVar : public TFieldVar {
public:
    using TFieldVar::TFieldVar;
    const void* ValueRef() const override { return &value_; }
    ValueKind Kind() const override { return vkDateTime; }
    void Load(const uint8_t* record) override {
        value_ = 0.0;
        if (!TableFile->GetFieldValue(*FieldDef, ftDateTime, &value_, record)) value_ = 0.0;
    }

private:
    double value_ = 0.0;
};

// Keeps one byte of exactly 0 or 1. The logic words read a single byte, and NOT flips its lowest
// bit, so any other true value would come out of NOT still true. A value that cannot be read
// counts as false.
class TBooleanFieldVar : public TFieldVar {
public:
    using TFieldVar::TFieldVar;
    const void* ValueRef() const override { return &value_; }
    ValueKind Kind() const override { return vkBoolean; }
    void Load(const uint8_t* record) override {
        int16_t flag = 0;
        value_ = TableFile->GetFieldValue(*FieldDef, ftBoolean, &flag, record) && flag != 0 ? 1 : 0;
    }

private:
    uint8_t value_ = 0;
};

// The message must hold one %s, which takes the field's name.
[[noreturn]] void RaiseField(const char* message, const std::string& name) {
    throw EDbfError(EDbfError::ekInvalidDefinition, platform::Format(message, name.c_str()));
}

}  // namespace

// Keeps the pointers without owning them: the field definition and the table must outlive the
// variable. SetTableFile clears the variables before it changes table for that reason.
TFieldVar::TFieldVar(const TDbfFieldDef* fieldDef, TDbfFile* tableFile)
    : FieldDef(fieldDef), TableFile(tableFile), FieldName(fieldDef->FieldName()) {}

// ---- TDbfParser ----

TDbfParser::TDbfParser(TDbfFile* tableFile) : tableFile_(tableFile) {
    ignoreCase_ = true;
    rawStrings_ = true;
    wildcardEquals_ = false;
    InitWords();
}

// In a destructor this call reaches the class's own ClearChain, which needs fieldVars_ and the
// word list still alive.
TDbfParser::~TDbfParser() { ClearChain(); }

// Replaces the word list by a copy of the shared one for the current case and wildcard setting,
// then compiles the kept text again, since a compiled chain belongs to the words it was built
// from.
void TDbfParser::LoadWords() {
    // Saved first because ClearChain empties text_.
    std::string kept = text_;
    ClearChain();
    ClearWords();
    RefreshExpressionLocale();
    Words().CopyList(DbfWordLists().Loaded(ignoreCase_, wildcardEquals_));
    if (!kept.empty()) SetExpression(kept);
}

// Only the name asked for is upper-cased, so "nom" finds a field stored as "NOM". If two fields
// carry the same name, the first one is taken.
const TDbfFieldDef* TDbfParser::FindField(const std::string& name) const {
    if (tableFile_ == nullptr) return nullptr;
    std::string upper = platform::AnsiUpperCase(name);
    const TDbfFieldDefs& defs = tableFile_->FieldDefs();
    for (int32_t i = 0; i < defs.Count(); ++i)
        if (defs[i].FieldName() == upper) return &defs[i];
    return nullptr;
}

// Makes the variable for one field, registers its word and keeps it in fieldVars_. The field must
// lie within the record after the first byte, which holds the deletion mark; the sum is taken in
// 64 bits so that a large offset cannot wrap past the check.
void TDbfParser::ResolveName(const std::string& name) {
    const TDbfFieldDef* field = FindField(name);
    if (field == nullptr) RaiseField(STRING_INDEX_BASED_ON_UNKNOWN_FIELD, name);
    // The table layer lays fields out inside the record; a variable must
    // never read past it.
    if (field->Offset() < 1 || field->Size() < 0 ||
        static_cast<int64_t>(field->Offset()) + field->Size() > tableFile_->RecordSize())
        RaiseField(STRING_INDEX_BASED_ON_INVALID_FIELD, name);
    std::unique_ptr<TFieldVar> var;
    TExprWord* word = nullptr;
    switch (field->FieldType()) {
        case ftString:
        case ftFixedChar:
        case ftWideString: {
            std::unique_ptr<TStringFieldVar> s;
            // The two kinds need different words: raw text has no closing NUL, so its word is
            // given the field's size, while the translated copy ends with a NUL and goes without.
            if (rawStrings_)
                s = std::make_unique<TRawStringFieldVar>(field, tableFile_);
            else
                s = std::make_unique<TAnsiStringFieldVar>(field, tableFile_);
            // Taken before s is moved into var. The move hands over ownership and leaves the
            // object where it is on the heap, so the registered address stays good.
            const char* const* text = &s->Text;
            word = rawStrings_ ? AddFixedStringVar(name, text, field->Size()) : AddStringVar(name, text);
            var = std::move(s);
            break;
        }
        case ftSmallint:
        case ftInteger:
        case ftWord:
        case ftAutoInc:
            var = std::make_unique<TIntegerFieldVar>(field, tableFile_);
            word = AddIntegerVar(name, static_cast<const int32_t*>(var->ValueRef()));
            break;
        case ftBoolean:
            var = std::make_unique<TBooleanFieldVar>(field, tableFile_);
            word = AddBooleanVar(name, static_cast<const uint8_t*>(var->ValueRef()));
            break;
        case ftFloat:
            var = std::make_unique<TFloatFieldVar>(field, tableFile_);
            word = AddFloatVar(name, static_cast<const double*>(var->ValueRef()));
            break;
        case ftDate:
        case ftDateTime:
            var = std::make_unique<TDateTimeFieldVar>(field, tableFile_);
            word = AddDateTimeVar(name, static_cast<const double*>(var->ValueRef()));
            break;
        case ftLargeint:
            var = std::make_unique<TLargeIntFieldVar>(field, tableFile_);
            word = AddLargeIntVar(name, static_cast<const int64_t*>(var->ValueRef()));
            break;
        default:
            RaiseField(STRING_INDEX_BASED_ON_INVALID_FIELD, name);
    }
    // Remembered so that ClearChain can find this word in the list again.
    var->Variable = word;
    fieldVars_.push_back(std::move(var));
}

// A lone field has no compiled chain to ask, so its kind comes from the variable.
ValueKind TDbfParser::ResultKind() const {
    return expressionMode_ ? TCustomExpressionParser::ResultKind() : fieldKind_;
}

// The order matters: first the chain that uses the words, then the words, then the variables whose
// values the words point to. The operators and functions stay in the list.
void TDbfParser::ClearChain() {
    TCustomExpressionParser::ClearChain();
    for (auto& var : fieldVars_) {
        int32_t index = Words().IndexOfWord(var->Variable);
        if (index >= 0) Words().Remove(index);
    }
    fieldVars_.clear();
    fieldKind_ = vkNone;
    text_.clear();
}

// Binds the text, then sets the length of its value: the field's size for a lone text field, a
// fixed width for numbers, dates and booleans, and a measured length for a computed text. The
// length is checked last, so a lone text field wider than 100 bytes is refused as well.
void TDbfParser::SetExpression(const std::string& text) {
    std::string source = text;  // text may be our own Text
    ClearChain();
    try {
        const TDbfFieldDef* field = FindField(source);
        // The whole text must be the name: "NOM" is read directly, whereas "NOM+PRENOM" is
        // compiled.
        expressionMode_ = field == nullptr;
        if (!expressionMode_) {
            ResolveName(source);
            fieldKind_ = fieldVars_.front()->Kind();
            if (fieldKind_ == vkString) resultLength_ = field->Size();
        } else {
            Compile(source);
            // The kind alone does not tell how long a computed text is, so the expression is run
            // once on a blank record, or on no record when there is no table to lay one out.
            if (ResultKind() == vkString) {
                const char* value;
                if (tableFile_ != nullptr && tableFile_->RecordSize() > 0) {
                    std::vector<uint8_t> blank(static_cast<size_t>(tableFile_->RecordSize()));
                    tableFile_->BlankRecord(blank.data());
                    value = ValueFromRecord(blank.data());
                } else {
                    value = ValueFromRecord(nullptr);
                }
                resultLength_ = static_cast<int32_t>(std::strlen(value));
            }
        }
        switch (ResultKind()) {
            case vkInteger: resultLength_ = 4; break;
            case vkBoolean: resultLength_ = 1; break;
            case vkFloat:
            case vkDateTime:
            case vkLargeInt: resultLength_ = 8; break;
            case vkString: break;
            default: resultLength_ = 0; break;
        }
        if (resultLength_ > 100)
            throw EDbfError(EDbfError::ekInvalidDefinition,
                            platform::Format(STRING_INDEX_EXPRESSION_TOO_LONG, source.c_str(), resultLength_));
    } catch (...) {
        text_.clear();
        throw;
    }
    // Set last, so Text names an expression that was bound and passed the length check.
    text_ = source;
}

// Loads the variables in the order they were bound, then runs the chain or hands out the lone
// field. Numbers come back as the address of their raw bytes, to be read with the width that
// ResultKind implies.
const char* TDbfParser::ValueFromRecord(const uint8_t* record) {
    for (auto& var : fieldVars_) var->Load(record);
    if (expressionMode_) {
        RunChain();
        return ResultBuf();
    }
    // Nothing is bound, as after ClearChain on a lone field.
    if (fieldVars_.empty()) return ResultBuf();
    const void* ref = fieldVars_.front()->ValueRef();
    // For a text, ValueRef is the address of the pointer, hence one more step to reach the
    // characters.
    if (fieldKind_ == vkString) return *static_cast<const char* const*>(ref);
    return static_cast<const char*>(ref);
}

// The words are kept but the expression is lost: the caller must set it again for the new table.
void TDbfParser::SetTableFile(TDbfFile* tableFile) {
    if (tableFile == tableFile_) return;
    ClearChain();
    tableFile_ = tableFile;
}

void TDbfParser::SetIgnoreCase(bool value) {
    if (value == ignoreCase_) return;
    ignoreCase_ = value;
    LoadWords();
}

void TDbfParser::SetWildcardEquals(bool value) {
    if (value == wildcardEquals_) return;
    wildcardEquals_ = value;
    LoadWords();
}

// The choice between raw and translated text affects the field variables and not the operators, so
// the expression is bound again without reloading the words.
void TDbfParser::SetRawStrings(bool value) {
    if (value == rawStrings_) return;
    rawStrings_ = value;
    if (!text_.empty()) SetExpression(std::string(text_));
}

}  // namespace dbf
