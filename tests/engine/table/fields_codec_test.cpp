// Field definitions and codecs: the letter <-> value type rules, sizes and
// decimals, the text and binary encodings of every letter, null flags and
// blank records. Each case works on a small record built in memory.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "engine/table/dbf_fields.h"
#include "platform/datetime.h"

namespace dbf {
namespace {

// One field at offset 1 of a record, in a collection of the given format.
struct OneField {
    TDbfFieldDefs defs;
    // Refers to the definition held inside this object's own defs. A copied OneField would still
    // point at the first object's definition, so the cases build theirs in place and use them
    // there.
    TDbfFieldDef* field;
    std::vector<uint8_t> record;
    // Only the format is filled in by the constructor. A case that needs another date-time
    // handling changes ctx after construction and before the first Set or Get, since each call
    // passes it along.
    TFieldCodecContext ctx;

    // Size and precision go in twice, around the letter. The first pair is there when the letter
    // picks the value type from it (an N of size 4 becomes ftSmallint, of size 9 ftInteger). The
    // second pair asks for the given width once more after the letter has normalised it.
    OneField(TDbfFormat format, char letter, int32_t size, int32_t precision = 0, bool useFloat = false) {
        defs.SetTableFormat(format);
        defs.SetUseFloatFields(useFloat);
        field = &defs.AddFieldDef();
        field->SetFieldName("F");
        field->SetSize(size);
        field->SetPrecision(precision);
        field->SetNativeFieldType(letter);
        field->SetSize(size);
        field->SetPrecision(precision);
        field->SetOffset(1);
        // Sized from field->Size(), not from the size argument, because the letter may have
        // changed it. The layout is one leading byte, the field, then four guard bytes: an N of
        // width 8 gives 13 bytes. The max keeps a negative size from turning into a huge size_t.
        record.assign(1 + static_cast<size_t>(std::max(field->Size(), 0)) + 4, 'X');
        // Byte 0 of a DBF record is its deletion mark, and a space there means the record is live.
        // This is also why field offsets start at 1.
        record[0] = ' ';
        ctx.format = format;
    }
    // Built with an explicit length, so the zero bytes of binary fields are kept and the string is
    // exactly as long as the field.
    std::string Bytes() const {
        return std::string(reinterpret_cast<const char*>(record.data()) + 1, static_cast<size_t>(field->Size()));
    }
    // Copies just the bytes given, with no padding and no check against the width. Callers pass a
    // string as long as the field: a shorter one leaves old bytes behind it, a longer one runs
    // into the guard.
    void SetBytes(const std::string& bytes) { std::memcpy(record.data() + 1, bytes.data(), bytes.size()); }
    // Only an address reaches the codec, so T must be the memory form of type: int16_t for
    // ftSmallint and ftBoolean, int32_t for ftInteger, int64_t for ftLargeint, double for numbers,
    // dates and currency. A plain literal would deduce the wrong T, hence the int32_t{...} at the
    // call sites.
    template <typename T>
    void Set(TFieldType type, T value) { SetFieldData(ctx, *field, type, record.data(), &value); }
    // Text passes as the character pointer itself. Going through Set would hand over the address
    // of the pointer instead of the characters.
    void SetText(const char* text) { SetFieldData(ctx, *field, ftString, record.data(), text); }
    // A null source asks the codec to store "no value". What that looks like depends on the
    // letter: spaces for text letters, zero bytes for the binary ones tested below.
    void SetNull() { SetFieldData(ctx, *field, field->FieldType(), record.data(), nullptr); }
    // The result tells whether the field holds a value, not whether value was filled: a form too
    // narrow for the letter gives true and leaves value alone. For ftString, T is a char array
    // that needs room for the width plus a terminator.
    template <typename T>
    bool Get(TFieldType type, T& value) const { return GetFieldData(ctx, *field, type, &value, record.data()); }
    // With a null destination GetFieldData only answers whether there is a value and converts
    // nothing.
    bool HasValue() const { return GetFieldData(ctx, *field, field->FieldType(), nullptr, record.data()); }
    // The bytes after the field are never touched.
    bool GuardIntact() const {
        // Looks at the last four bytes of the record, which the constructor filled with 'X'. A
        // codec that writes too far by up to four bytes changes at least one of them, unless it
        // happens to write an 'X'.
        return std::all_of(record.end() - 4, record.end(), [](uint8_t b) { return b == 'X'; });
    }
};

// The loop variable is unsigned so that bytes from 0x80 up give table indexes 0 to 15. With a
// signed char the shift would yield a negative index. The bytes FE FF come out as "FE FF".
std::string Hex(const std::string& bytes) {
    static const char* digits = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : bytes) {
        if (!out.empty()) out += ' ';
        out += digits[c >> 4];
        out += digits[c & 15];
    }
    return out;
}

// The result counts days, so callers add a time as a fraction of a day, 0.5 being noon. The check
// is an EXPECT because an ASSERT cannot be used in a function that returns a value; an impossible
// date fails the test but still returns.
double MakeDate(int y, int m, int d) {
    double v = 0;
    EXPECT_TRUE(platform::TryEncodeDate(y, m, d, v));
    return v;
}

// ---- type letters, value types, sizes ----

TEST(FieldTypeRules, LetterGivesValueTypeAndNormalisedSize) {
    // The first five columns go in, the last three are expected back. The same letter can mean
    // different things by format: B of size 10 is a memo-like ftBlob in dBase IV, while B of size
    // 8 is an ftFloat in FoxPro.
    struct Case {
        TDbfFormat format;
        char letter;
        int32_t size, precision;
        bool useFloat;
        TFieldType type;
        int32_t wantSize, wantPrecision;
    } cases[] = {
        {dfDbase4, 'C', 30, 0, false, ftString, 30, 0},
        {dfDbase4, 'c', 30, 0, false, ftString, 30, 0},  // lower case accepted
        {dfDbase4, 'N', 4, 0, true, ftSmallint, 4, 0},   // small N stays integer
        {dfDbase4, 'N', 9, 0, false, ftInteger, 9, 0},
        {dfDbase4, 'N', 9, 0, true, ftFloat, 9, 0},
        {dfDbase4, 'N', 12, 0, false, ftLargeint, 12, 0},
        {dfDbase4, 'N', 8, 2, false, ftFloat, 8, 2},
        {dfDbase4, 'N', 25, 0, false, ftLargeint, 20, 0},  // clamped to 20
        {dfDbase4, 'F', 5, 9, false, ftFloat, 5, 3},       // decimals <= size - 2
        {dfDbase4, 'D', 3, 0, false, ftDate, 8, 0},
        {dfDbase4, 'L', 4, 0, false, ftBoolean, 1, 0},
        {dfDbase4, 'M', 4, 0, false, ftMemo, 10, 0},
        {dfFoxPro, 'M', 10, 0, false, ftMemo, 4, 0},
        {dfDbase4, 'B', 10, 0, false, ftBlob, 10, 0},
        {dfFoxPro, 'B', 8, 0, false, ftFloat, 8, 0},
        {dfDbase4, 'G', 10, 0, false, ftDBaseOle, 10, 0},
        {dfDbase7, 'I', 9, 3, false, ftInteger, 4, 0},
        {dfDbase7, '+', 9, 0, false, ftAutoInc, 4, 0},
        {dfDbase7, '@', 1, 0, false, ftDateTime, 8, 0},
        {dfDbase7, 'O', 1, 0, false, ftFloat, 8, 0},
        {dfFoxPro, 'T', 1, 0, false, ftDateTime, 8, 0},
        {dfDbase4, 'T', 1, 0, false, ftDateTime, 14, 0},
        {dfFoxPro, 'Y', 3, 0, false, ftBCD, 8, 4},
        {dfFoxPro, '0', 3, 0, false, ftBytes, 3, 0},
        {dfDbase4, 'C', 300, 0, false, ftString, 255, 0},
        {dfFoxPro, 'C', 300, 0, false, ftString, 254, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string("letter ") + c.letter + " size " + std::to_string(c.size));
        TDbfFieldDefs defs;
        defs.SetTableFormat(c.format);
        defs.SetUseFloatFields(c.useFloat);
        TDbfFieldDef& f = defs.AddFieldDef();
        // Size and precision must be set before the letter, since SetNativeFieldType reads them to
        // choose the type and then corrects them. For F with size 5 and 9 decimals the precision
        // becomes 3, which leaves room for one digit and the point.
        f.SetSize(c.size);
        f.SetPrecision(c.precision);
        f.SetNativeFieldType(c.letter);
        EXPECT_EQ(f.FieldType(), c.type);
        EXPECT_EQ(f.Size(), c.wantSize);
        EXPECT_EQ(f.Precision(), c.wantPrecision);
        // Subtracting 32 turns an ASCII lower case letter into its upper case form, 'c' (99) into
        // 'C' (67). The signs '+', '@' and '0' lie below 'a' and are compared unchanged.
        EXPECT_EQ(f.NativeFieldType(), c.letter >= 'a' ? c.letter - 32 : c.letter);
    }
}

// A FoxPro descriptor's G or M field of width 10 (FoxPro 2 tables of other
// programs) keeps its block number as ten digits; width 4 is binary.
TEST(FieldTypeRules, FoxProMemoDescriptorKeepsItsStoredWidth) {
    // block8 is a std::string and not a C string because the binary form of 8 contains three zero
    // bytes, which need an explicit length to survive.
    struct Case {
        char letter;
        uint8_t width;
        std::string block8;  // block number 8 as written
    } cases[] = {
        {'M', 10, "0000000008"},
        {'G', 10, "0000000008"},
        {'M', 4, std::string("\x08\0\0\0", 4)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(1, c.letter) + std::to_string(c.width));
        // A 32-byte field descriptor: the name from byte 0, the letter at byte 11, the width at
        // byte 16. The initialiser leaves the remaining bytes zero.
        uint8_t d[32] = {'N', 'O', 'T', 'E'};
        d[11] = static_cast<uint8_t>(c.letter);
        d[16] = c.width;
        TDbfFieldDefs defs;
        defs.SetTableFormat(dfFoxPro);
        TDbfFieldDef& f = defs.AddFieldDef();
        // A width read from a table is kept as it stands, whereas setting the letter M on a FoxPro
        // definition normalises 10 to 4. Forcing 4 here would shift every later field of an
        // existing record.
        EXPECT_EQ(f.ReadDescriptor(d, dfFoxPro), c.width);
        EXPECT_EQ(f.Size(), c.width);
        f.SetOffset(1);
        std::vector<uint8_t> record(1 + c.width, ' ');
        TFieldCodecContext ctx;
        ctx.format = dfFoxPro;
        const int32_t block = 8;
        // The same ftInteger call writes two encodings, chosen by the stored width: ten digits
        // padded with zeros, or four little-endian bytes. The read below must make the same choice
        // to get 8 back.
        SetFieldData(ctx, f, ftInteger, record.data(), &block);
        EXPECT_EQ(std::string(record.begin() + 1, record.end()), c.block8);
        int32_t got = 0;
        EXPECT_TRUE(GetFieldData(ctx, f, ftInteger, &got, record.data()));
        EXPECT_EQ(got, 8);
    }
}

// An unknown letter does not raise. The letter becomes 0 and the type ftUnknown, so callers that
// read foreign data have to test for that themselves. The definition here belongs to no
// collection.
TEST(FieldTypeRules, UnknownLetterClearsTheLetter) {
    TDbfFieldDef f;
    f.SetNativeFieldType('Q');
    EXPECT_EQ(f.NativeFieldType(), 0);
    EXPECT_EQ(f.FieldType(), ftUnknown);
}

TEST(FieldTypeRules, ValueTypeGivesLetterAndDefaultSize) {
    // This direction does not undo the letter table. Several types share one letter and size, such
    // as ftSmallint and ftWord with N 4, so a type set here can come back as another one once only
    // the letter and size are known.
    struct Case {
        TDbfFormat format;
        TFieldType type;
        char letter;
        int32_t size, precision;
    } cases[] = {
        {dfDbase4, ftString, 'C', 30, 0},     {dfDbase4, ftWideString, 'C', 30, 0},
        {dfDbase4, ftSmallint, 'N', 4, 0},    {dfDbase4, ftWord, 'N', 4, 0},
        {dfDbase4, ftInteger, 'N', 9, 0},     {dfDbase7, ftInteger, 'I', 4, 0},
        {dfDbase4, ftFloat, 'N', 18, 8},      {dfDbase4, ftLargeint, 'N', 18, 0},
        {dfDbase4, ftBoolean, 'L', 1, 0},     {dfFoxPro, ftCurrency, 'Y', 8, 4},
        {dfFoxPro, ftBCD, 'Y', 8, 4},         {dfDbase4, ftDate, 'D', 8, 0},
        {dfDbase4, ftDateTime, 'D', 8, 0},    {dfDbase7, ftDateTime, '@', 8, 0},
        {dfFoxPro, ftDateTime, 'T', 8, 0},    {dfDbase7, ftAutoInc, '+', 4, 0},
        {dfDbase4, ftBlob, 'B', 10, 0},       {dfDbase4, ftMemo, 'M', 10, 0},
        {dfFoxPro, ftMemo, 'M', 4, 0},        {dfDbase4, ftDBaseOle, 'G', 10, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.type) + " in format " + std::to_string(c.format));
        TDbfFieldDefs defs;
        defs.SetTableFormat(c.format);
        TDbfFieldDef& f = defs.AddFieldDef();
        // Nothing but the format and the type is given, so size and precision are the defaults.
        // With ftInteger, dBase IV takes N of width 9 and dBase VII takes the four-byte I.
        f.SetFieldType(c.type);
        EXPECT_EQ(f.NativeFieldType(), c.letter);
        EXPECT_EQ(f.Size(), c.size);
        EXPECT_EQ(f.Precision(), c.precision);
    }
}

TEST(FieldTypeRules, TypeWithoutLetterRaisesWithNameAndHexOrdinal) {
    // The type number in the message is printed in lower case hexadecimal, so ftTime shows as "a"
    // (10) and ftBytes as "c" (12). Types below ten look the same in both bases.
    struct Case {
        TDbfFormat format;
        TFieldType type;
        const char* message;
    } cases[] = {
        {dfDbase4, ftCurrency, "Cannot create field \"PRICE\", VCL field type 7 not supported by DBF."},
        {dfDbase7, ftBCD, "Cannot create field \"PRICE\", VCL field type 8 not supported by DBF."},
        {dfDbase4, ftTime, "Cannot create field \"PRICE\", VCL field type a not supported by DBF."},
        {dfFoxPro, ftBytes, "Cannot create field \"PRICE\", VCL field type c not supported by DBF."},
    };
    for (const Case& c : cases) {
        TDbfFieldDefs defs;
        defs.SetTableFormat(c.format);
        TDbfFieldDef& f = defs.AddFieldDef();
        // The name has to be set before the type, because SetFieldType raises and quotes the name
        // it finds at that moment.
        f.SetFieldName("PRICE");
        // A try block is used rather than EXPECT_THROW because both the message and the state left
        // behind are checked. If nothing is raised, ADD_FAILURE records it and the loop goes on.
        try {
            f.SetFieldType(c.type);
            ADD_FAILURE() << "no error for type " << int(c.type);
        } catch (const EDbfError& e) {
            EXPECT_STREQ(e.what(), c.message);
            // After a refusal the definition has no letter, so it cannot pass for a usable field
            // of some other type.
            EXPECT_EQ(f.NativeFieldType(), 0);
        }
    }
}

TEST(FieldTypeRules, DatasetDefinitionKeepsGivenSizeOrTakesDefault) {
    TDbfFieldDefs defs;
    TDbfFieldDef& given = defs.AddFieldDef();
    given.AssignFromDataset("NOM", ftString, 100, 0, true);
    EXPECT_EQ(given.Size(), 100);
    EXPECT_TRUE(given.Required());
    TDbfFieldDef& dflt = defs.AddFieldDef();
    // A size of 0 asks for the type's default, and the precision passed with it is replaced too:
    // ftFloat ends up as 18 with 8 decimals. A size above 0, as in the next definition, keeps both
    // numbers.
    dflt.AssignFromDataset("CT", ftFloat, 0, 0, false);
    EXPECT_EQ(dflt.Size(), 18);
    EXPECT_EQ(dflt.Precision(), 8);
    TDbfFieldDef& sized = defs.AddFieldDef();
    sized.AssignFromDataset("HDL", ftFloat, 6, 2, false);
    EXPECT_EQ(sized.NativeFieldType(), 'N');
    EXPECT_EQ(sized.Size(), 6);
    EXPECT_EQ(sized.Precision(), 2);
}

TEST(FieldTypeRules, CopyTakesEveryFieldWithPropertyBuffers) {
    TDbfFieldDefs defs;
    defs.SetTableFormat(dfDbase7);
    TDbfFieldDef& a = defs.AddFieldDef();
    a.SetFieldName("QTY");
    a.SetFieldType(ftInteger);
    a.SetOffset(7);
    a.SetAutoIncValue(12);
    a.SetRequired(true);
    a.SetNullPosition(3);
    // The default is kept in stored form, not as a number: these are the dBase VII bytes of the
    // integer 5, big-endian with the sign bit flipped. They hold zero bytes, so they are copied
    // and compared by length.
    std::memcpy(a.DefaultValue(), "\x80\x00\x00\x05", 4);
    a.SetHasDefault(true);
    TDbfFieldDef b(a);
    EXPECT_EQ(b.FieldName(), "QTY");
    EXPECT_EQ(b.NativeFieldType(), 'I');
    EXPECT_EQ(b.Offset(), 7);
    EXPECT_EQ(b.AutoIncValue(), 12u);
    EXPECT_TRUE(b.Required());
    EXPECT_EQ(b.NullPosition(), 3);
    ASSERT_TRUE(b.HasDefault());
    EXPECT_EQ(std::memcmp(b.DefaultValue(), "\x80\x00\x00\x05", 4), 0);
    EXPECT_NE(b.DefaultValue(), a.DefaultValue());  // its own buffer
}

// ---- text rules ----

// A text that does not fit (text nullptr) is not written at all: a cut one
// would read back as another number.
TEST(FieldText, IntegerTextPadsPlacesTheSignOrDoesNotFit) {
    // The pad character decides where the sign goes. For -42 in width 5, spaces come before the
    // sign and give "  -42", while zeros come after it and give "-0042". INT64_MIN needs 20
    // characters and is the longest text a 64-bit integer has.
    struct Case {
        int64_t value;
        int32_t width;
        char pad;
        const char* text;
    } cases[] = {
        {42, 5, ' ', "   42"},     {-42, 5, ' ', "  -42"},    {-42, 5, '0', "-0042"},
        {0, 4, ' ', "   0"},       {12, 10, '0', "0000000012"},
        {99999, 5, ' ', "99999"},  {-9999, 5, ' ', "-9999"},  {-9999, 5, '0', "-9999"},
        {7, 1, ' ', "7"},          {2147483647, 10, '0', "2147483647"},  // the largest block number
        {INT64_MIN, 20, ' ', "-9223372036854775808"},
        {100000, 5, ' ', nullptr},  // one digit too many
        {12345, 3, ' ', nullptr},
        {-10000, 5, ' ', nullptr},  // the sign makes it too long
        {-10000, 5, '0', nullptr},
        {-1, 1, ' ', nullptr},
        {INT64_MIN, 19, ' ', nullptr},
        {5, 0, ' ', nullptr},
    };
    for (const Case& c : cases) {
        char buf[32];
        // The 'X' filling makes a write visible. On a refusal the whole width must still be 'X',
        // and the byte after the width must be in both cases, as field text has no terminating
        // zero.
        std::memset(buf, 'X', sizeof buf);
        const bool fits = IntToFieldText(c.value, buf, c.width, c.pad);
        EXPECT_EQ(fits, c.text != nullptr) << c.value << " in " << c.width;
        const std::string expected = c.text ? c.text : std::string(static_cast<size_t>(c.width), 'X');
        EXPECT_EQ(std::string(buf, static_cast<size_t>(c.width)), expected) << c.value;
        EXPECT_EQ(buf[c.width], 'X');
    }
}

TEST(FieldText, NumberTextRoundsAlignsOrIsRefused) {
    // The double is rounded to the declared decimals first, and only then is the length tested.
    // That is why 999.996 in width 6 is tried as "1000.00", seven characters, and stored as
    // "1000.0", while a value whose last decimal is not zero cannot be shortened.
    struct Case {
        double value;
        int32_t width, decimals;
        const char* text;
    } cases[] = {
        {3.14159, 8, 2, "    3.14"},
        {-1234.5, 8, 2, "-1234.50"},
        {2.5, 5, 0, "    2"},            // ties round to even
        {0.0, 6, 2, "  0.00"},
        {1.25, 6, 2, "  1.25"},
        {9.999, 6, 2, " 10.00"},
        {12.345, 5, 2, "12.35"},
        {99.99, 5, 2, "99.99"},
        {-9.99, 5, 2, "-9.99"},
        {0.5, 4, 2, "0.50"},
        // Every digit of the binary value, to the declared decimals.
        {10.0 + 1.0 / 3.0, 20, 17, "10.33333333333333393"},
        {-0.001, 6, 2, "  0.00"},                   // no "-" on a zero text
        // Rounding works on the binary value: 0.125 and 0.375 are exact
        // halves (to even), 1.005 lies just below its half, 0.035 just above.
        {0.125, 6, 2, "  0.12"},
        {-0.375, 6, 2, " -0.38"},
        {1.005, 6, 2, "  1.00"},
        {0.035, 6, 2, "  0.04"},
        {899.994, 6, 2, "899.99"},
        {1e-300, 6, 2, "  0.00"},
        {4.9e-324, 6, 2, "  0.00"},                 // the smallest subnormal
        {123456789012345.0, 20, 2, "  123456789012345.00"},
        {999999999999999999.0, 19, 0, "1000000000000000000"},  // the double's own value
        {-1e18, 20, 0, "-1000000000000000000"},
        // Too long: only zero decimals go (the value stays), then the point.
        {100.0, 5, 2, "100.0"},
        {-10.0, 5, 2, "-10.0"},
        {-0.5, 4, 2, "-0.5"},
        {999.996, 6, 2, "1000.0"},                  // rounds up to "1000.00"
        {-100.0, 4, 2, "-100"},
        // A digit would go: refused, never cut (a decimal lost changes the
        // number as a digit before the point does) nor written with an
        // exponent.
        {12.345, 4, 2, nullptr},                    // "12.35"
        {999.99, 5, 2, nullptr},
        {-12345.678, 8, 3, nullptr},
        {12345.6789, 8, 3, nullptr},
        {12345.6, 6, 2, nullptr},
        {10.0 + 1.0 / 3.0, 20, 18, nullptr},
        {123456.0, 5, 2, nullptr},
        {-12345.0, 5, 0, nullptr},
        {1000.0, 3, 0, nullptr},
        {-1234.5, 5, 2, nullptr},
        {1234567890123.0, 8, 2, nullptr},
        {2.5e20, 20, 2, nullptr},
        {-1e18, 19, 0, nullptr},
        {1e300, 5, 0, nullptr},
        {-1e300, 5, 0, nullptr},
    };
    // Two traces at the limit: 10.333... with 17 decimals takes 2 + 1 + 17 = 20 characters and
    // just fits width 20. With 18 decimals it takes 21 and ends in a digit other than zero, so
    // nothing can be dropped and it is refused.
    for (const Case& c : cases) {
        char buf[32];
        std::memset(buf, 'X', sizeof buf);
        const bool fits = FloatToFieldText(c.value, buf, c.width, c.decimals);
        EXPECT_EQ(fits, c.text != nullptr) << c.value << " in " << c.width << "," << c.decimals;
        const std::string expected = c.text ? c.text : std::string(static_cast<size_t>(c.width), 'X');
        EXPECT_EQ(std::string(buf, static_cast<size_t>(c.width)), expected) << c.value;
        EXPECT_EQ(buf[c.width], 'X');
    }
}

// Typed digits are stored as typed, whatever their number (a double holds
// 15 to 17), rounded half away from zero to the field's decimals, or
// refused; currency keeps all four decimals; and the stored digits come
// back exactly.
TEST(FieldText, DecimalTextIsStoredExactlyOrRefused) {
    // Rounding differs from the double path on purpose of these rows: typed "0.125" becomes 0.13,
    // half away from zero, where the double 0.125 becomes 0.12. Shortening works alike in both, so
    // "1234.50" fits width 6 as "1234.5" and "1234.56" is refused.
    struct Case {
        const char* typed;
        int32_t width, decimals;
        const char* text;  // nullptr: refused
    } cases[] = {
        {"-999999999999999999", 19, 0, "-999999999999999999"},
        {"1234567890123456789", 19, 0, "1234567890123456789"},
        {"99.99", 5, 2, "99.99"},
        {"+1.5", 6, 2, "  1.50"},
        {".5", 4, 2, "0.50"},
        {"7.", 3, 0, "  7"},
        {"0.125", 6, 2, "  0.13"},
        {"-0.125", 6, 2, " -0.13"},
        {"-0.001", 6, 2, "  0.00"},
        {"9.995", 5, 2, "10.00"},
        {"000012.5", 5, 1, " 12.5"},
        {"12345678901234567.891", 21, 3, "12345678901234567.891"},
        {"999.99", 5, 2, nullptr},
        {"12345.6789", 8, 3, nullptr},
        {"1000", 3, 0, nullptr},
        {"99.995", 5, 2, "100.0"},                  // rounds to 100.00
        {"1234.50", 6, 2, "1234.5"},
        {"1234.56", 6, 2, nullptr},
        {"1e3", 6, 0, nullptr},                     // no plain decimal: the caller's double path
        {"1,5", 6, 2, nullptr},
        {"-", 6, 2, nullptr},
        {"", 6, 2, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.typed);
        char buf[32];
        std::memset(buf, 'X', sizeof buf);
        EXPECT_EQ(DecimalToFieldText(c.typed, buf, c.width, c.decimals), c.text != nullptr);
        EXPECT_EQ(std::string(buf, static_cast<size_t>(c.width)),
                  c.text ? c.text : std::string(static_cast<size_t>(c.width), 'X'));
    }

    // Units are ten-thousandths held in 64 bits, so "0.57" is 5700. A fifth decimal is rounded
    // half away from zero: -12.00005 gives -120001. The range is that of int64_t, one step longer
    // on the negative side, hence .5808 passes with a minus and fails without.
    struct Units {
        const char* typed;
        bool fits;
        int64_t units;
        const char* shown;
    } units[] = {
        {"92233720368547.5807", true, 922337203685475807LL, "92233720368547.5807"},
        {"922337203685477.5807", true, INT64_MAX, "922337203685477.5807"},
        {"-922337203685477.5808", true, INT64_MIN, "-922337203685477.5808"},
        {"922337203685477.5808", false, 0, nullptr},
        {"0.57", true, 5700, "0.57"},
        {"-12.00005", true, -120001, "-12.0001"},
        {"12.34", true, 123400, "12.34"},
        {"1e3", false, 0, nullptr},
    };
    for (const Units& u : units) {
        SCOPED_TRACE(u.typed);
        int64_t got = 0;
        EXPECT_EQ(DecimalToCurrencyUnits(u.typed, got), u.fits);
        // After a refusal got is not looked at; the rule tested here is only that the result is
        // false.
        if (u.fits) {
            EXPECT_EQ(got, u.units);
            EXPECT_EQ(CurrencyText(got), u.shown);
        }
    }

    // The stored text is brought to one plain form: outer spaces, a plus sign and closing zero
    // decimals go, a missing zero before the point is added, and "-0.00" loses its sign. An empty
    // result means there is no plain decimal, either because the field is blank or because it has
    // an exponent.
    struct Shown {
        const char* stored;
        const char* shown;
    } shown[] = {
        {"  12.50", "12.5"}, {"-0.00", "0"}, {"  100", "100"}, {" +7.0", "7"}, {"  .5", "0.5"},
        {"-999999999999999999", "-999999999999999999"}, {"1.5E3", ""}, {"  ", ""},
    };
    for (const Shown& v : shown) EXPECT_EQ(ExactDecimalText(v.stored), v.shown) << v.stored;
}

TEST(FieldText, ParsingAcceptsOnlyWholeNumbers) {
    struct Case {
        const char* text;
        bool parses;
        double value;
    } cases[] = {
        {"12.5", true, 12.5}, {"-3", true, -3},   {"+4.", true, 4},   {".5", true, 0.5},
        {"1e3", true, 1000},  {"2.5E-1", true, 0.25},
        {"abc", false, 0},    {"12,5", false, 0}, {"1e", false, 0},   {"", false, 0},
        {"inf", false, 0},    {"1 2", false, 0},  {"-", false, 0},
    };
    for (const Case& c : cases) {
        double v = -99;
        // The length is passed because the bytes of a field have no terminator. The whole length
        // has to be a number: "1 2" and "1e" fail although they begin with one.
        EXPECT_EQ(ParseFieldFloat(c.text, std::strlen(c.text), v), c.parses) << c.text;
        if (c.parses) {
            EXPECT_DOUBLE_EQ(v, c.value) << c.text;
        }
    }
    // Short decimals come out as the nearest double, bit for bit.
    struct Exact {
        const char* text;
        double value;
    } exact[] = {
        {"2.675", 2.675},
        {"0.3", 0.3},
        {"-1.23", -1.23},
        {"123456789012345", 123456789012345.0},
        {"0.000000000000001", 1e-15},
        {"9007199254740993", 9007199254740992.0},  // 2^53 + 1: to even
        {"1.7976931348623157e308", 1.7976931348623157e308},
    };
    // Compared with EXPECT_EQ, since EXPECT_DOUBLE_EQ would let a result pass that is a few units
    // off in the last place. Such an error would be enough to make a stored number differ from the
    // same number in the program.
    for (const Exact& c : exact) {
        double v = 0;
        ASSERT_TRUE(ParseFieldFloat(c.text, std::strlen(c.text), v)) << c.text;
        EXPECT_EQ(v, c.value) << c.text;
    }
    int64_t i;
    EXPECT_TRUE(ParseFieldInt("-42", 3, i));
    EXPECT_EQ(i, -42);
    EXPECT_FALSE(ParseFieldInt("4.2", 3, i));
    // Twenty nines are beyond 9223372036854775807, the largest int64_t. The parser reports that
    // instead of wrapping round to some other integer.
    EXPECT_FALSE(ParseFieldInt("99999999999999999999", 20, i));  // beyond 64 bits
}

// ---- text letters ----

TEST(FieldCodecText, NumericFieldWritesAndReads) {
    OneField f(dfDbase4, 'N', 8, 2, true);
    f.Set(ftFloat, 3.14159);
    EXPECT_EQ(f.Bytes(), "    3.14");
    f.Set(ftFloat, -1234.5);
    EXPECT_EQ(f.Bytes(), "-1234.50");
    EXPECT_TRUE(f.GuardIntact());

    // hasValue and value are separate because a blank field and an unreadable one differ: blank
    // gives false, "abc" gives true with 0.
    struct Read {
        const char* bytes;
        bool hasValue;
        double value;
    } reads[] = {
        {"  12.5  ", true, 12.5},
        {"abc     ", true, 0},  // does not parse: 0, but the field has a value
        {"        ", false, 0},
        {"-0.50   ", true, -0.5},
    };
    for (const Read& r : reads) {
        f.SetBytes(r.bytes);
        // Starts at -99, which none of the rows expects, so a Get that reports a value without
        // writing one is caught.
        double v = -99;
        EXPECT_EQ(f.Get(ftFloat, v), r.hasValue) << r.bytes;
        if (r.hasValue) {
            EXPECT_DOUBLE_EQ(v, r.value) << r.bytes;
        }
        EXPECT_EQ(f.HasValue(), r.hasValue);
    }
}

TEST(FieldCodecText, IntegersInNarrowAndMemoFields) {
    OneField n(dfDbase4, 'N', 3, 0);
    n.Set(ftInteger, int32_t{345});
    EXPECT_EQ(n.Bytes(), "345");
    n.Set(ftSmallint, int16_t{-7});
    EXPECT_EQ(n.Bytes(), " -7");
    int16_t s = 0;
    EXPECT_TRUE(n.Get(ftSmallint, s));
    EXPECT_EQ(s, -7);

    OneField m(dfDbase4, 'M', 10);
    m.Set(ftInteger, int32_t{12});
    EXPECT_EQ(m.Bytes(), "0000000012");
    int32_t block = 0;
    // A block number padded with spaces instead of zeros reads the same, so memo fields filled in
    // that way remain usable.
    m.SetBytes("        12");
    EXPECT_TRUE(m.Get(ftInteger, block));
    EXPECT_EQ(block, 12);
    // A memo field without a value becomes ten spaces and not ten zeros.
    m.SetNull();
    EXPECT_EQ(m.Bytes(), "          ");
    EXPECT_FALSE(m.HasValue());

    OneField big(dfDbase4, 'N', 20, 0);
    big.Set(ftLargeint, int64_t{-1234567890123LL});
    int64_t back = 0;
    EXPECT_TRUE(big.Get(ftLargeint, back));
    EXPECT_EQ(back, -1234567890123LL);
}

// Every integer and number form refuses a value whose text is longer than
// its field: EDbfError naming value and field, the record as it was, the
// null flag included.
TEST(FieldCodecText, NumberThatDoesNotFitIsRefusedBeforeAnythingIsWritten) {
    // Each row uses one of the two value columns, picked by its type. NaN is printed without a
    // sign, whatever sign bit the double carries, which the -nan row checks.
    struct Case {
        char letter;
        int32_t size, precision;
        TFieldType type;
        int64_t integer;  // the value for the integer forms
        double number;    // for ftFloat and ftCurrency
        const char* message;
    } cases[] = {
        {'N', 5, 2, ftFloat, 0, 123456.0, "Value 123456 does not fit in field \"AMOUNT\" (width 5, 2 decimals)."},
        {'N', 4, 2, ftFloat, 0, 12345.6, "Value 12345.6 does not fit in field \"AMOUNT\" (width 4, 2 decimals)."},
        {'F', 5, 1, ftCurrency, 0, -10000.0, "Value -10000 does not fit in field \"AMOUNT\" (width 5, 1 decimals)."},
        // No text reads back as NaN or an infinity; no currency holds 10^15.
        {'N', 8, 2, ftFloat, 0, std::nan(""), "Value NaN does not fit in field \"AMOUNT\" (width 8, 2 decimals)."},
        {'N', 8, 2, ftFloat, 0, -HUGE_VAL, "Value -Inf does not fit in field \"AMOUNT\" (width 8, 2 decimals)."},
        {'Y', 8, 4, ftCurrency, 0, 1e15, "Value 1e+15 does not fit in field \"AMOUNT\" (width 8, 4 decimals)."},
        {'Y', 8, 4, ftCurrency, 0, -std::nan(""),
         "Value NaN does not fit in field \"AMOUNT\" (width 8, 4 decimals)."},
        {'N', 6, 0, ftFloat, 0, 1.2345e25, "Value 1.2345e+25 does not fit in field \"AMOUNT\" (width 6, 0 decimals)."},
        {'N', 3, 0, ftSmallint, 1000, 0, "Value 1000 does not fit in field \"AMOUNT\" (width 3, 0 decimals)."},
        {'N', 3, 0, ftSmallint, -100, 0, "Value -100 does not fit in field \"AMOUNT\" (width 3, 0 decimals)."},
        {'N', 9, 0, ftInteger, 1234567890, 0,
         "Value 1234567890 does not fit in field \"AMOUNT\" (width 9, 0 decimals)."},
        {'N', 10, 0, ftInteger, -1234567890, 0,
         "Value -1234567890 does not fit in field \"AMOUNT\" (width 10, 0 decimals)."},
        {'N', 18, 0, ftLargeint, -123456789012345678LL, 0,
         "Value -123456789012345678 does not fit in field \"AMOUNT\" (width 18, 0 decimals)."},
        {'C', 4, 0, ftInteger, 12345, 0, "Value 12345 does not fit in field \"AMOUNT\" (width 4, 0 decimals)."},
    };
    for (const Case& c : cases) {
        // _NULLFLAGS at offset 1, the field after it with its null bit set.
        TDbfFieldDefs defs;
        defs.SetTableFormat(dfFoxPro);
        TDbfFieldDef& flags = defs.AddFieldDef();
        flags.SetFieldName("_NULLFLAGS");
        flags.SetSize(1);
        flags.SetNativeFieldType('0');
        flags.SetOffset(1);
        // The reference flags is used through ctx after this second AddFieldDef, so adding a
        // definition must leave references to earlier ones valid.
        TDbfFieldDef& f = defs.AddFieldDef();
        f.SetFieldName("AMOUNT");
        f.SetSize(c.size);
        f.SetPrecision(c.precision);
        f.SetNativeFieldType(c.letter);
        // Set again after the letter, so the width and decimals named in the expected message are
        // the ones in the row.
        f.SetSize(c.size);
        f.SetPrecision(c.precision);
        f.SetOffset(2);
        f.SetNullPosition(0);
        TFieldCodecContext ctx;
        ctx.format = dfFoxPro;
        ctx.nullFlags = &flags;
        std::vector<uint8_t> rec(2 + static_cast<size_t>(c.size) + 2, 'X');
        rec[0] = ' ';
        // Bit 0 is the null bit of AMOUNT, because its null position is 0. Storing a value would
        // clear it, so finding it still set shows that the length was tested before the flag was
        // touched.
        rec[1] = 0x01;
        const std::vector<uint8_t> before = rec;
        int16_t small = static_cast<int16_t>(c.integer);
        int32_t medium = static_cast<int32_t>(c.integer);
        int64_t large = c.integer;
        // src must point at an object of the exact size the form expects. The number is the
        // default for ftFloat and ftCurrency, and the integer types switch to the copy of their
        // own width; the narrowed copies that do not match the row's type go unused.
        const void* src = &c.number;
        if (c.type == ftSmallint) src = &small;
        else if (c.type == ftInteger) src = &medium;
        else if (c.type == ftLargeint) src = &large;
        try {
            SetFieldData(ctx, f, c.type, rec.data(), src);
            ADD_FAILURE() << "stored: " << c.message;
        } catch (const EDbfError& e) {
            EXPECT_STREQ(e.what(), c.message);
        }
        // Compares the whole record: the leading byte, the flags, the field and the two bytes
        // behind it. A partly written number would show up here even though the error was raised.
        EXPECT_EQ(rec, before) << c.message;
    }

    // The same fields take the largest values that fit, byte for byte.
    OneField n(dfDbase4, 'N', 5, 2);
    n.Set(ftFloat, 99.99);
    EXPECT_EQ(n.Bytes(), "99.99");
    n.Set(ftFloat, -9.99);
    EXPECT_EQ(n.Bytes(), "-9.99");
    OneField i(dfDbase4, 'N', 10, 0);
    // With its sign this is exactly ten characters, the full width. One more digit, as in the
    // -1234567890 row above, is refused.
    i.Set(ftInteger, int32_t{-999999999});
    EXPECT_EQ(i.Bytes(), "-999999999");
    i.Set(ftInteger, int32_t{2147483647});
    EXPECT_EQ(i.Bytes(), "2147483647");
    OneField m(dfDbase3, 'M', 10);
    // The largest int32_t has ten digits, so each non-negative block number fits a memo field of
    // width 10.
    m.Set(ftInteger, int32_t{2147483647});
    EXPECT_EQ(m.Bytes(), "2147483647");
    EXPECT_TRUE(m.GuardIntact());
}

TEST(FieldCodecText, CharacterFieldKeepsLeadingSpaces) {
    OneField f(dfDbase4, 'C', 10);
    f.SetText("ABC");
    EXPECT_EQ(f.Bytes(), "ABC       ");
    // Ten characters for the field and one for the terminator that Get adds. Trailing spaces are
    // dropped on reading, so "ABC       " comes back as "ABC", while leading ones belong to the
    // text.
    char out[11];
    EXPECT_TRUE(f.Get(ftString, out));
    EXPECT_STREQ(out, "ABC");
    f.SetText("  XY");
    EXPECT_TRUE(f.Get(ftString, out));
    EXPECT_STREQ(out, "  XY");
    f.SetText("ABCDEFGHIJKLMNOP");  // cut to the width
    EXPECT_EQ(f.Bytes(), "ABCDEFGHIJ");
    EXPECT_TRUE(f.GuardIntact());
    // An empty text is stored as spaces only, which is the same as no value. A character field
    // without a null flag cannot tell the two apart.
    f.SetText("");
    EXPECT_FALSE(f.HasValue());
    // Shows that Get writes an empty string even when it returns false, so a caller that ignores
    // the result does not see the text of an earlier call.
    out[0] = 'Z';
    EXPECT_FALSE(f.Get(ftString, out));
    EXPECT_STREQ(out, "");
}

TEST(FieldCodecText, LogicalField) {
    OneField f(dfDbase4, 'L', 1);
    struct Case {
        const char* bytes;
        bool hasValue;
        int16_t value;
    } cases[] = {{"T", true, 1}, {"t", true, 1}, {"Y", true, 1}, {"y", true, 1},
                 {"F", true, 0}, {"N", true, 0}, {"n", true, 0}, {" ", false, 0}};
    for (const Case& c : cases) {
        f.SetBytes(c.bytes);
        // 7 is neither 0 nor 1, so a result that was not written cannot pass as one of the two.
        int16_t v = 7;
        EXPECT_EQ(f.Get(ftBoolean, v), c.hasValue) << c.bytes;
        if (c.hasValue) {
            EXPECT_EQ(v, c.value) << c.bytes;
        }
    }
    // A source other than zero counts as true and is stored as "T", so 5 would read back as 1.
    f.Set(ftBoolean, int16_t{5});
    EXPECT_EQ(f.Bytes(), "T");
    f.Set(ftBoolean, int16_t{0});
    EXPECT_EQ(f.Bytes(), "F");
}

TEST(FieldCodecText, DateField) {
    OneField f(dfDbase4, 'D', 8);
    f.Set(ftDate, MakeDate(2023, 11, 5));
    EXPECT_EQ(f.Bytes(), "20231105");
    // Outer spaces go before the text is split into year, month and day: "  2023  " yields the
    // year 2023 and not "  20". After that a missing part is filled in, but a part that is present
    // and impossible makes the whole field count as empty.
    struct Case {
        const char* bytes;
        bool hasValue;
        double value;
    } cases[] = {
        {"20231105", true, MakeDate(2023, 11, 5)},
        {"20231305", false, 0},  // month 13: no date, no value (not 30 December 1899)
        {"20230229", false, 0},
        {"2023-105", false, 0},  // month -1 parses, and is impossible
        {"        ", false, 0},
        {"  2023  ", true, MakeDate(2023, 1, 1)},  // too short: missing parts count as 1
        {"0001010 ", true, MakeDate(1, 1, 1)},      // the day is missing: it counts as 1
    };
    for (const Case& c : cases) {
        f.SetBytes(c.bytes);
        double v = -1;
        EXPECT_EQ(f.Get(ftDate, v), c.hasValue) << c.bytes;
        if (c.hasValue) {
            EXPECT_DOUBLE_EQ(v, c.value) << c.bytes;
        }
    }
}

TEST(FieldCodecText, DateTimeAsTextStaysInsideTheField) {
    // 13:04:05 as a fraction of a day, on a leap day. The text form has 14 digits, so a C field of
    // 16 gets two spaces after it and a D field of 8 has room for the date alone.
    const double when = MakeDate(2024, 2, 29) + (13 * 3600 + 4 * 60 + 5) / 86400.0;
    OneField wide(dfDbase4, 'C', 16);
    wide.Set(ftDateTime, when);
    EXPECT_EQ(wide.Bytes(), "20240229130405  ");
    OneField narrow(dfDbase4, 'D', 8);
    narrow.Set(ftDateTime, when);
    EXPECT_EQ(narrow.Bytes(), "20240229");
    // The six time digits would land in the guard bytes if the codec wrote the full 14 characters
    // into this field.
    EXPECT_TRUE(narrow.GuardIntact());
    // Read back through a field whose own type is ftString: the date part.
    double v = 0;
    EXPECT_TRUE(wide.Get(ftDateTime, v));
    EXPECT_DOUBLE_EQ(v, MakeDate(2024, 2, 29));
    // A date-time field kept in a D field (dBase IV has no time letter) holds
    // no time: it reads back at midnight, not at 01:01:01.
    narrow.field->SetFieldType(ftDateTime);
    // Asserts, because the read below only means something if the type change kept the D letter
    // and the width of 8 that the record bytes were written with.
    ASSERT_EQ(narrow.field->NativeFieldType(), 'D');
    ASSERT_EQ(narrow.field->Size(), 8);
    v = 0;
    EXPECT_TRUE(narrow.Get(ftDateTime, v));
    EXPECT_DOUBLE_EQ(v, MakeDate(2024, 2, 29));
}

// ---- binary letters ----

TEST(FieldCodecBinary, Dbase7IntegerBytes) {
    OneField f(dfDbase7, 'I', 4);
    // The bytes are big-endian with the sign bit flipped: -1 is FF FF FF FF and becomes 7F FF FF
    // FF. Comparing the bytes from left to right then gives numeric order, negatives before
    // positives.
    struct Case {
        int32_t value;
        const char* hex;
    } cases[] = {{0, "80 00 00 00"}, {-1, "7F FF FF FF"}, {1, "80 00 00 01"}, {INT32_MIN + 1, "00 00 00 01"},
                 {INT32_MAX, "FF FF FF FF"}};
    for (const Case& c : cases) {
        f.Set(ftInteger, c.value);
        EXPECT_EQ(Hex(f.Bytes()), c.hex) << c.value;
    }
    // The smallest integer would be four zero bytes, "no value": refused.
    EXPECT_THROW(f.Set(ftInteger, INT32_MIN), EDbfError);
    // These are still the bytes of INT32_MAX from the last row, so the refused value changed
    // nothing.
    EXPECT_EQ(Hex(f.Bytes()), "FF FF FF FF");
    f.SetBytes(std::string(4, '\0'));
    int32_t v = 5;
    EXPECT_FALSE(f.Get(ftInteger, v));
    f.Set(ftInteger, int32_t{-123456});
    EXPECT_TRUE(f.Get(ftInteger, v));
    EXPECT_EQ(v, -123456);
    f.SetNull();
    EXPECT_EQ(Hex(f.Bytes()), "00 00 00 00");

    // FoxPro stores the plain two's complement value with the low byte first. There is no pattern
    // left to mean "no value", so four zero bytes are the number 0 here, not a blank.
    OneField fox(dfFoxPro, 'I', 4);
    fox.Set(ftInteger, int32_t{-2});
    EXPECT_EQ(Hex(fox.Bytes()), "FE FF FF FF");
    fox.SetBytes(std::string(4, '\0'));
    EXPECT_TRUE(fox.Get(ftInteger, v));  // FoxPro integers always have a value
    EXPECT_EQ(v, 0);
}

TEST(FieldCodecBinary, Dbase7DoubleSortsLikeTheNumbers) {
    OneField f(dfDbase7, 'O', 8);
    f.Set(ftFloat, 0.0);
    // Zero has its first byte set to 80, which keeps it apart from eight zero bytes, the blank
    // form of this letter.
    EXPECT_EQ(Hex(f.Bytes()), "80 00 00 00 00 00 00 00");
    double v = -1;
    EXPECT_TRUE(f.Get(ftFloat, v));
    EXPECT_EQ(v, 0.0);

    // Must stay in ascending order, since the check after the loop compares the order of the
    // stored bytes with the order of this list.
    const double values[] = {-1e300, -2.5, -1.0, -1e-300, 0.0, 1e-300, 0.5, 1.0, 3.0, 1e300};
    std::vector<std::string> stored;
    for (double x : values) {
        f.Set(ftFloat, x);
        stored.push_back(f.Bytes());
        double back = 0;
        EXPECT_TRUE(f.Get(ftFloat, back));
        EXPECT_EQ(back, x);
    }
    // std::string compares its characters as unsigned bytes, which is the order wanted. Plain IEEE
    // bytes would fail: negatives have the sign bit set and would sort after the positives, and
    // backwards among themselves.
    EXPECT_TRUE(std::is_sorted(stored.begin(), stored.end())) << "byte strings out of numeric order";
    f.SetNull();
    EXPECT_FALSE(f.HasValue());
}

TEST(FieldCodecBinary, TimestampsRoundTrip) {
    const double when = MakeDate(2023, 11, 5) + (8 * 3600 + 30 * 60) / 86400.0;
    struct Case {
        TDbfFormat format;
        char letter;
        TDateTimeHandling handling;
    } cases[] = {{dfDbase7, '@', dtBDETimeStamp}, {dfDbase7, '@', dtDateTime}, {dfFoxPro, 'T', dtBDETimeStamp}};
    for (const Case& c : cases) {
        OneField f(c.format, c.letter, 8);
        // Has to be set before both the write and the read. The handling decides how the number in
        // the field is understood, and mixing two of them would give another date.
        f.ctx.dateTimeHandling = c.handling;
        f.Set(ftDateTime, when);
        double back = 0;
        EXPECT_TRUE(f.Get(ftDateTime, back)) << c.letter;
        // The tolerance of 1e-8 days is a little under one millisecond. Exact equality cannot be
        // asked for, as a day fraction such as 08:30 passes through milliseconds and back.
        EXPECT_NEAR(back, when, 1e-8) << c.letter;
        f.SetNull();
        EXPECT_FALSE(f.HasValue()) << c.letter;
        EXPECT_TRUE(f.GuardIntact());
    }
    // T: the Julian day then the milliseconds, little-endian.
    OneField t(dfFoxPro, 'T', 8);
    // Noon is 0.5 days, or 43200000 ms, which is 02932E00 in hexadecimal; the day 2451545 is
    // 00256859. Each is written with the low byte first.
    t.Set(ftDateTime, MakeDate(2000, 1, 1) + 0.5);
    EXPECT_EQ(Hex(t.Bytes()), "59 68 25 00 00 2E 93 02");  // 2451545, 43200000
    // @ with BDE handling: milliseconds since 1 January 0001 as day 1.
    OneField at(dfDbase7, '@', 8);
    at.Set(ftDateTime, MakeDate(1, 1, 1));
    uint64_t bits = 0;
    // Puts the big-endian bytes back together, first byte highest, and reads them as a double. The
    // bits are plain IEEE here: the sign bit is not flipped as it is for the O letter. Day 1 at
    // midnight gives 1 * 86400000.
    for (unsigned char b : at.Bytes()) bits = bits << 8 | b;
    double ms;
    std::memcpy(&ms, &bits, 8);
    EXPECT_EQ(ms, 86400000.0);
}

TEST(FieldCodecBinary, CurrencyAndFoxProDoubleAndBlockNumbers) {
    OneField y(dfFoxPro, 'Y', 8);
    // Four decimals are kept, so 1.23456 is 12345 units, or 3039 in hexadecimal, stored with the
    // low byte first.
    y.Set(ftCurrency, 1.23456);
    EXPECT_EQ(Hex(y.Bytes()), "39 30 00 00 00 00 00 00");  // 12345, truncated
    y.Set(ftCurrency, -2.5);
    double c = 0;
    EXPECT_TRUE(y.Get(ftCurrency, c));
    EXPECT_DOUBLE_EQ(c, -2.5);
    uint8_t raw[8] = {};
    // The ftBCD form hands over the eight stored bytes as they are, without converting them to a
    // number, so the destination must have room for eight.
    EXPECT_TRUE(y.Get(ftBCD, raw));
    EXPECT_EQ(std::memcmp(raw, y.record.data() + 1, 8), 0);

    OneField b(dfFoxPro, 'B', 8);
    b.Set(ftFloat, 6.25);
    double d = 0;
    EXPECT_TRUE(b.Get(ftFloat, d));
    EXPECT_EQ(d, 6.25);
    EXPECT_TRUE(b.GuardIntact());

    // A form narrower than the letter's value is neither filled nor read:
    // the memo stream asks every B, G and M field for an ftInteger.
    struct {
        int32_t value = 0x5A5A5A5A;
        int32_t guard = 0x5A5A5A5A;
    } narrow;
    // True means the field has a value, although none was delivered. Writing the eight-byte double
    // here would run over value into guard, which is why both are checked.
    EXPECT_TRUE(b.Get(ftInteger, narrow.value));
    EXPECT_EQ(narrow.value, 0x5A5A5A5A);
    EXPECT_EQ(narrow.guard, 0x5A5A5A5A);
    OneField i(dfDbase7, 'I', 4);
    i.Set(ftInteger, int32_t{9});
    i.Set(ftSmallint, int16_t{3});
    int32_t nine = 0;
    EXPECT_TRUE(i.Get(ftInteger, nine));
    EXPECT_EQ(nine, 9);

    OneField m(dfFoxPro, 'M', 4);
    m.Set(ftInteger, int32_t{513});
    EXPECT_EQ(Hex(m.Bytes()), "01 02 00 00");
    int32_t block = 0;
    EXPECT_TRUE(m.Get(ftInteger, block));
    EXPECT_EQ(block, 513);
    // Block 0 stands for "no memo", so storing 0 and storing null are the same to a reader of the
    // field.
    m.Set(ftInteger, int32_t{0});
    EXPECT_FALSE(m.HasValue());
    OneField g(dfFoxPro, 'G', 4);
    g.Set(ftInteger, int32_t{7});
    EXPECT_EQ(Hex(g.Bytes()), "07 00 00 00");
}

// A currency amount is cut to four decimals as it was written, not as its
// binary product with 10000 comes out (0.57 * 10000 is 5699.99...).
TEST(FieldCodecBinary, CurrencyCutsTheAmountAsWritten) {
    struct Case {
        double amount;
        int64_t units;
    } cases[] = {
        {1.23456, 12345},     {-1.23456, -12345},  {0.57, 5700},   {-0.57, -5700},
        {4.35, 43500},        {0.00009, 0},        {-0.0, 0},      {123456.7891, 1234567891},
        {899999999999.9999, 8999999999999999},
        // Up to the end of the 8-byte range (doubles there are 1/8 apart).
        {9.2e14, 9200000000000000000LL},           {922337203685477.5, 9223372036854775000LL},
        {-922337203685477.5, -9223372036854775000LL},
    };
    // One field serves both loops below, so the bytes left by the last row of the table are what
    // the refusals are compared with. A row added at the end has to go with a change to that
    // value.
    OneField y(dfFoxPro, 'Y', 8);
    for (const Case& c : cases) {
        y.Set(ftCurrency, c.amount);
        int64_t stored;
        // Reads the field in the byte order of the host, which gives the right number only where
        // that order is little-endian like the field's.
        std::memcpy(&stored, y.record.data() + 1, 8);
        EXPECT_EQ(stored, c.units) << c.amount;
        EXPECT_TRUE(y.GuardIntact());
    }
    // Beyond it the amount is refused and the field keeps its bytes.
    for (double beyond : {922337203685477.625, 1e15, -1e18}) {
        // The first amount is the next double after 922337203685477.5. Times 10000 it would be
        // 9223372036854776250, above the int64_t limit of 9223372036854775807.
        EXPECT_THROW(y.Set(ftCurrency, beyond), EDbfError) << beyond;
        int64_t stored;
        std::memcpy(&stored, y.record.data() + 1, 8);
        // The value stored by the last accepted row, still in place after each refusal.
        EXPECT_EQ(stored, -9223372036854775000LL);
    }
}

// ---- null flags and blank records ----

TEST(FieldCodecNulls, NullFlagBitFollowsTheValue) {
    TDbfFieldDefs defs;
    defs.SetTableFormat(dfFoxPro);
    TDbfFieldDef& name = defs.AddFieldDef();
    name.SetNativeFieldType('C');
    name.SetSize(5);
    name.SetOffset(1);
    // Null position 9 means byte 9 / 8 = 1 of the flags field and bit 9 % 8 = 1 in it. The flags
    // start at offset 6, so this is rec[7] with the mask 0x02.
    name.SetNullPosition(9);
    TDbfFieldDef& flags = defs.AddFieldDef();
    flags.SetFieldName("_NULLFLAGS");
    flags.SetSize(2);
    flags.SetNativeFieldType('0');
    // Follows the five characters of the name field, which cover bytes 1 to 5. Two flag bytes end
    // the record at 8.
    flags.SetOffset(6);
    TFieldCodecContext ctx;
    ctx.format = dfFoxPro;
    ctx.nullFlags = &flags;
    std::vector<uint8_t> rec(8, 0);
    BuildBlankRecord(ctx, defs, rec.data(), 8);
    // The flags of a blank record must be zero. Filled with spaces like a text field they would
    // hold 0x20, and bit 5 of each byte would mark some field as null.
    EXPECT_EQ(rec[6], 0);
    EXPECT_EQ(rec[7], 0);

    SetFieldData(ctx, name, ftString, rec.data(), nullptr);
    EXPECT_EQ(rec[7], 0x02);  // bit 1 of the second byte
    EXPECT_EQ(rec[6], 0);
    EXPECT_FALSE(GetFieldData(ctx, name, ftString, nullptr, rec.data()));
    // Storing a value clears the bit again. If it stayed set, the field would go on reading as
    // null whatever its bytes say.
    SetFieldData(ctx, name, ftString, rec.data(), "AB");
    EXPECT_EQ(rec[7], 0);
    EXPECT_TRUE(GetFieldData(ctx, name, ftString, nullptr, rec.data()));

    // A bit number beyond the flags field is ignored, not written outside.
    name.SetNullPosition(40);
    SetFieldData(ctx, name, ftString, rec.data(), nullptr);
    EXPECT_EQ(rec[6], 0);
    EXPECT_EQ(rec[7], 0);
}

TEST(FieldCodecNulls, BlankRecordZeroesBinaryFieldsAndAppliesDefaults) {
    TDbfFieldDefs defs;
    defs.SetTableFormat(dfDbase7);
    const char letters[] = {'C', 'I', 'O', '@', 'N', '+', 'D'};
    int32_t offset = 1;
    for (char l : letters) {
        TDbfFieldDef& f = defs.AddFieldDef();
        f.SetSize(3);
        f.SetNativeFieldType(l);
        f.SetOffset(offset);
        // The offset moves on by the size after the letter has corrected it. Adding the requested
        // 3 would make the fields overlap.
        offset += f.Size();
    }
    TDbfFieldDef& c = defs[0];
    // Defaults are copied into the record as raw field bytes, so they must be given in stored form
    // and fill the width; here that is three characters for a C of 3.
    std::memcpy(c.DefaultValue(), "abc", 3);
    c.SetHasDefault(true);
    // Filled with 'X', so a byte that BuildBlankRecord leaves out shows up in the comparison of
    // the whole record.
    std::vector<uint8_t> rec(static_cast<size_t>(offset), 'X');
    TFieldCodecContext ctx;
    ctx.format = dfDbase7;
    BuildBlankRecord(ctx, defs, rec.data(), offset);
    std::string expect = " abc";
    // In the order of letters: I, O and @ as zero bytes, N as three spaces, + as four zero bytes,
    // D as eight spaces. The + field stays zero as well; no counter value is put in here.
    expect += std::string(4, '\0') + std::string(8, '\0') + std::string(8, '\0') + "   " + std::string(4, '\0') +
              std::string(8, ' ');
    EXPECT_EQ(std::string(rec.begin(), rec.end()), expect);
}

// A new FoxPro record holds no date-time and the double 0: T and B fields
// start as zero bytes like the other binary letters, not as spaces.
TEST(FieldCodecNulls, BlankFoxProRecordHoldsNoDateTime) {
    TDbfFieldDefs defs;
    defs.SetTableFormat(dfFoxPro);
    const char letters[] = {'T', 'B', 'C'};
    int32_t offset = 1;
    for (char l : letters) {
        TDbfFieldDef& f = defs.AddFieldDef();
        f.SetSize(2);
        f.SetNativeFieldType(l);
        f.SetOffset(offset);
        offset += f.Size();
    }
    std::vector<uint8_t> rec(static_cast<size_t>(offset), 'X');
    TFieldCodecContext ctx;
    ctx.format = dfFoxPro;
    BuildBlankRecord(ctx, defs, rec.data(), offset);
    // T and B are eight bytes each whatever size was asked for, which gives the 16 zeros, and the
    // C field keeps its two spaces.
    EXPECT_EQ(std::string(rec.begin(), rec.end()), " " + std::string(16, '\0') + "  ");
    double when = -1;
    // The same zero bytes mean different things by letter: for T they are no value, for B they are
    // the number 0, which counts as a value. A caller cannot judge emptiness from the bytes alone.
    EXPECT_FALSE(GetFieldData(ctx, defs[0], ftDateTime, &when, rec.data()));
    double amount = -1;
    EXPECT_TRUE(GetFieldData(ctx, defs[1], ftFloat, &amount, rec.data()));
    EXPECT_EQ(amount, 0.0);
}

}  // namespace
}  // namespace dbf
