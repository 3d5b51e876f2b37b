// Field definitions and the field codecs.
//
// A TDbfFieldDef describes one column: its name, the type letter stored in
// the file (NativeFieldType), the value type the program works with
// (FieldType), its width and decimals and its place in the record. Setting
// a property applies the rules that tie these together at once:
//
//   SetNativeFieldType  upper-cases a-z, derives FieldType, normalises size
//   SetFieldType        derives the letter (may raise), default size, normalise
//   SetSize/Precision   normalise
//
// The codecs (GetFieldData/SetFieldData/BuildBlankRecord) read and write one
// field's bytes inside a record buffer. Text stays in the table's code page;
// converting it is the caller's business.
//
// Binary encodings inside a record (everything else is text, space padded):
//
//   LETTER         SIZE DESCRIPTION
//   +, I (FoxPro)  4    signed 32-bit, little-endian
//   +, I (others)  4    signed 32-bit with the top bit inverted, big-endian
//                       (so the byte strings sort like the numbers); all
//                       zero = no value
//   O              8    double, x >= 0 stored as -x, x < 0 with all bits
//                       inverted, big-endian; all zero = no value
//   @              8    double, big-endian: milliseconds since 1-1-0001 as
//                       day 1 (dtBDETimeStamp) or the date-time value itself
//   T              8    Julian day (LE 32) then milliseconds of the day (LE 32)
//   Y              8    signed 64-bit little-endian, amount * 10000
//   B (FoxPro)     8    double, little-endian
//   G, M (size 4)  4    memo block number, little-endian (FoxPro)
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "engine/table/dbf_common.h"

namespace dbf {

// The dataset framework's value types, with their ordinal numbers (the
// number appears in the "not supported" message).
enum TFieldType : uint8_t {
    ftUnknown = 0,
    ftString = 1,
    ftSmallint = 2,
    ftInteger = 3,
    ftWord = 4,
    ftBoolean = 5,
    ftFloat = 6,
    ftCurrency = 7,
    ftBCD = 8,
    ftDate = 9,
    ftTime = 10,
    ftDateTime = 11,
    ftBytes = 12,
    ftVarBytes = 13,
    ftAutoInc = 14,
    ftBlob = 15,
    ftMemo = 16,
    ftGraphic = 17,
    ftFmtMemo = 18,
    ftParadoxOle = 19,
    ftDBaseOle = 20,
    ftTypedBinary = 21,
    ftCursor = 22,
    ftFixedChar = 23,
    ftWideString = 24,
    ftLargeint = 25,
};

// How @ fields hold their value.
enum TDateTimeHandling : uint8_t {
    dtDateTime = 0,      // the date-time value itself
    dtBDETimeStamp = 1,  // milliseconds since 1 January 0001 (day 1)
};

class TDbfFieldDefs;

class TDbfFieldDef {
public:
    // collection may be nullptr (then dfDbase4 without UseFloatFields rules).
    explicit TDbfFieldDef(TDbfFieldDefs* collection = nullptr);
    // Copies every field, value buffers included; the collection stays.
    TDbfFieldDef(const TDbfFieldDef& other);
    TDbfFieldDef& operator=(const TDbfFieldDef& other);
    void Assign(const TDbfFieldDef& other) { *this = other; }

    const std::string& FieldName() const { return fieldName_; }
    void SetFieldName(const std::string& name) { fieldName_ = name; }

    TFieldType FieldType() const { return fieldType_; }
    // Derives the letter; raises EDbfError "Cannot create field ..." when the
    // format has none (NativeFieldType is then 0). Size and Precision get the
    // type's default and are normalised.
    void SetFieldType(TFieldType type);

    char NativeFieldType() const { return nativeFieldType_; }
    // Upper-cases a-z, derives FieldType (ftUnknown and letter 0 for an
    // unknown letter), normalises Size and Precision.
    void SetNativeFieldType(char letter);

    int32_t Size() const { return size_; }
    void SetSize(int32_t size);
    int32_t Precision() const { return precision_; }
    void SetPrecision(int32_t precision);

    int32_t Offset() const { return offset_; }
    void SetOffset(int32_t offset) { offset_ = offset; }
    uint32_t AutoIncValue() const { return autoIncValue_; }
    void SetAutoIncValue(uint32_t value) { autoIncValue_ = value; }
    bool Required() const { return required_; }
    void SetRequired(bool value) { required_ = value; }
    // Bit number in _NULLFLAGS, -1 when the field has none.
    int32_t NullPosition() const { return nullPosition_; }
    void SetNullPosition(int32_t value) { nullPosition_ = value; }

    // dBase 7 field properties: Size bytes each, allocated on first use.
    bool HasDefault() const { return hasDefault_; }
    bool HasMin() const { return hasMin_; }
    bool HasMax() const { return hasMax_; }
    void SetHasDefault(bool v) { hasDefault_ = v; }
    void SetHasMin(bool v) { hasMin_ = v; }
    void SetHasMax(bool v) { hasMax_ = v; }
    uint8_t* DefaultValue() { return PropertyBuffer(0); }
    uint8_t* MinValue() { return PropertyBuffer(1); }
    uint8_t* MaxValue() { return PropertyBuffer(2); }
    const uint8_t* DefaultValue() const { return values_.empty() ? nullptr : values_.data(); }

    // B (outside FoxPro), G, M and P: the value lives in the memo file.
    bool IsBlob() const;
    // FoxPro 2 form of a memo field: its block number as ten digits (the
    // width 10 that normalisation would make 4).
    void SetTextBlockNumber() {
        if (IsBlob()) size_ = 10;
    }

    // Takes over a dataset field definition: size 0 (or less) takes the
    // type's default, any other size is kept (and normalised).
    void AssignFromDataset(const std::string& name, TFieldType type, int32_t size, int32_t precision,
                           bool required);

    TDbfFormat TableFormat() const;
    bool UseFloatFields() const;

    // ---- descriptors ----
    // Size of one descriptor of the format (48 for dBase 7, else 32).
    static int32_t DescriptorSize(TDbfFormat format);
    // Fills the definition from a descriptor (DescriptorSize bytes); Size and
    // Precision are set before the letter, so the letter's normalisation
    // applies to the stored width. Answers the stored width, which is what
    // the record layout follows.
    int32_t ReadDescriptor(const uint8_t* descriptor, TDbfFormat format);
    // Writes the descriptor (DescriptorSize bytes, zeroed first).
    void WriteDescriptor(uint8_t* descriptor, TDbfFormat format) const;

private:
    uint8_t* PropertyBuffer(int which);
    TFieldType NativeToValueType() const;
    char ValueToNativeType() const;  // 0 when none
    void DefaultSizeFor();
    void NormalizeSize();

    TDbfFieldDefs* collection_;
    std::string fieldName_;
    TFieldType fieldType_ = ftUnknown;
    char nativeFieldType_ = 0;
    std::vector<uint8_t> values_;  // default, min, max: 3 * Size bytes
    int32_t size_ = 0;
    int32_t precision_ = 0;
    bool hasDefault_ = false;
    bool hasMin_ = false;
    bool hasMax_ = false;
    int32_t offset_ = 0;
    uint32_t autoIncValue_ = 0;
    bool required_ = false;
    int32_t nullPosition_ = -1;
};

// The ordered definitions of one table.
class TDbfFieldDefs {
public:
    explicit TDbfFieldDefs(void* owner = nullptr) : owner_(owner) {}
    TDbfFieldDefs(const TDbfFieldDefs&) = delete;
    TDbfFieldDefs& operator=(const TDbfFieldDefs&) = delete;

    void* Owner() const { return owner_; }
    TDbfFormat TableFormat() const { return tableFormat_; }
    void SetTableFormat(TDbfFormat format) { tableFormat_ = format; }
    bool UseFloatFields() const { return useFloatFields_; }
    void SetUseFloatFields(bool value) { useFloatFields_ = value; }

    int32_t Count() const { return static_cast<int32_t>(items_.size()); }
    TDbfFieldDef& Items(int32_t i) { return *items_.at(static_cast<size_t>(i)); }
    const TDbfFieldDef& Items(int32_t i) const { return *items_.at(static_cast<size_t>(i)); }
    TDbfFieldDef& operator[](int32_t i) { return Items(i); }
    const TDbfFieldDef& operator[](int32_t i) const { return Items(i); }
    // Appends a new, empty definition belonging to this collection.
    TDbfFieldDef& AddFieldDef();
    // Appends a copy of def (with this collection's rules).
    TDbfFieldDef& Add(const TDbfFieldDef& def);
    void Clear() { items_.clear(); }
    // Copies format, UseFloatFields and every definition.
    void Assign(const TDbfFieldDefs& other);

private:
    void* owner_;
    TDbfFormat tableFormat_ = dfDbase4;
    bool useFloatFields_ = false;
    std::vector<std::unique_ptr<TDbfFieldDef>> items_;
};

// ---- codecs ----

// What the codec needs to know of the table.
struct TFieldCodecContext {
    TDbfFormat format = dfDbase4;
    TDateTimeHandling dateTimeHandling = dtBDETimeStamp;
    const TDbfFieldDef* nullFlags = nullptr;  // the _NULLFLAGS field, if any
    int32_t codePage = 0;                     // of the text: a cut keeps whole characters
};

// Reads field from record. True when the field holds a value. dst may be
// nullptr (only the answer is computed); record nullptr answers false.
// REQUIRES: record holds RecordSize bytes with the field inside them; dst
// holds the form delivered for the field's letter (Size + 1 bytes for text
// as ftString, 8 bytes for any binary 8-byte letter, 4 for +, I and block
// numbers, 2 for ftSmallint/ftBoolean, 8 for ftLargeint/ftFloat/ftDate).
bool GetFieldData(const TFieldCodecContext& ctx, const TDbfFieldDef& field, TFieldType type, void* dst,
                  const uint8_t* record);
// Writes src (nullptr = empty/null) into the field's bytes of record. Text
// (ftString) is read up to its zero byte and cut to the field on a whole
// character. A value the field cannot hold raises EDbfError "Value ... does
// not fit ..." with record left as it was: a number whose sign or digits
// before the point do not fit a text field (decimals that do not fit are
// cut), NaN or an infinity in a text number or a currency field, an amount
// beyond the currency range, the smallest 32-bit integer in a dBase I or +
// field (its bytes would read as no value).
void SetFieldData(const TFieldCodecContext& ctx, const TDbfFieldDef& field, TFieldType type, uint8_t* record,
                  const void* src);
// The table's blank record: spaces, zero bytes in binary fields, dBase 7
// defaults.
void BuildBlankRecord(const TFieldCodecContext& ctx, const TDbfFieldDefs& defs, uint8_t* dst,
                      int32_t recordSize);

// ---- text rules (exposed for the expression layer and tests) ----
// Integer text: the digits, a "-" left of them for a negative value (the
// leftmost position with pad '0'), pad on the left. Writes exactly width
// bytes; when the digits and the sign do not fit in width, writes nothing
// and answers false.
bool IntToFieldText(int64_t value, char* dst, int32_t width, char pad);
// Number text: the value rounded to decimals digits after "." (ties to
// even on the binary value), fixed-point, right-aligned. Writes exactly
// width bytes. A text longer than width loses only trailing zero decimals
// (-100.00 is -100.0 in N(6,2)); one that would lose a digit is never cut
// nor written with an exponent: nothing is written and the answer is false.
bool FloatToFieldText(double value, char* dst, int32_t width, int32_t decimals);
// The same from a decimal text ([+-]digits[.digits], no exponent), exact
// whatever its number of digits: rounded half away from zero to decimals
// digits. False, nothing written, when text is not such a number or does
// not fit.
bool DecimalToFieldText(std::string_view text, char* dst, int32_t width, int32_t decimals);
// A decimal text as currency units (ten-thousandths), exact, rounded half
// away from zero past the fourth decimal; false when it is not such a
// number or lies beyond +-922337203685477.5807.
bool DecimalToCurrencyUnits(std::string_view text, int64_t& units);
// The shortest decimal text of a stored number text (spaces, a "+", leading
// zeros and trailing decimal zeros dropped: "  12.50" is "12.5", "-0.00" is
// "0"); empty when the text is not a plain decimal number.
std::string ExactDecimalText(std::string_view stored);
// Currency units as their shortest decimal text (12.3400 is "12.34").
std::string CurrencyText(int64_t units);
// Parse the whole of text (no surrounding spaces) as a number; false when it
// does not parse.
bool ParseFieldFloat(const char* text, size_t length, double& value);
bool ParseFieldInt(const char* text, size_t length, int64_t& value);

}  // namespace dbf
