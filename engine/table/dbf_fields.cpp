#include "engine/table/dbf_fields.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "engine/table/dbf_str.h"
#include "platform/codepage.h"
#include "platform/datetime.h"

namespace dbf {

namespace {

constexpr double kMSecsPerDay = 86400000.0;
// Julian day number of 1 January 0001 minus one (T fields count Julian days).
constexpr int64_t kJulianDelta = 1721425;
// Date-time values the calendar can represent (1 January 0001 to the end
// of 31 December 9999); anything else is written as an empty field.
constexpr double kMinDateTime = -693593.0;
constexpr double kMaxDateTime = 2958466.0;

bool DateTimeInRange(double v) { return std::isfinite(v) && v >= kMinDateTime && v < kMaxDateTime; }

char UpperLetter(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

int32_t Clamp(int32_t v, int32_t lo, int32_t hi) { return v < lo ? lo : (v > hi ? hi : v); }

// Letters whose values are stored as binary numbers rather than text, by
// letter: 1 always, 2 in FoxPro tables (B), 3 at width 4 (G, M and P:
// FoxPro memo block numbers). A table rather than a switch: the codecs ask for
// every field of every record.
constexpr auto kBinaryLetters = [] {
    struct Table {
        uint8_t kind[256] = {};
    } t;
    for (char c : {'+', 'I', 'O', '@', 'T', 'Y'}) t.kind[static_cast<uint8_t>(c)] = 1;
    t.kind[static_cast<uint8_t>('B')] = 2;
    t.kind[static_cast<uint8_t>('G')] = 3;
    t.kind[static_cast<uint8_t>('M')] = 3;
    t.kind[static_cast<uint8_t>('P')] = 3;
    return t;
}();

bool IsBinaryField(const TDbfFieldDef& f, TDbfFormat format) {
    switch (kBinaryLetters.kind[static_cast<uint8_t>(f.NativeFieldType())]) {
        case 0: return false;
        case 1: return true;
        case 2: return format == dfFoxPro;
        default: return f.Size() == 4;
    }
}

// Bytes of the in-memory form of a requested value type, as binary letters
// deliver or take it (0: no binary form). A binary letter moves its value
// only through a form at least as wide as its own, so a caller's buffer for
// the requested type is never overrun.
size_t BinaryFormSize(TFieldType type) {
    switch (type) {
        case ftSmallint: case ftWord: case ftBoolean: return 2;
        case ftInteger: case ftAutoInc: return 4;
        case ftLargeint: case ftFloat: case ftCurrency: case ftBCD: case ftDate: case ftTime: case ftDateTime:
            return 8;
        default: return 0;
    }
}

// Width of the value a binary letter delivers or takes.
size_t BinaryValueSize(char letter) {
    switch (letter) {
        case '+': case 'I': case 'G': case 'M': case 'P': return 4;
        default: return 8;  // O, @, T, Y, B
    }
}

bool AllZero(const uint8_t* p, size_t n) {
    for (size_t i = 0; i < n; ++i)
        if (p[i] != 0) return false;
    return true;
}

// Null bit of the field in the _NULLFLAGS field; the bit must lie inside it.
bool NullBitAddress(const TFieldCodecContext& ctx, const TDbfFieldDef& field, int32_t& byte, uint8_t& mask) {
    if (ctx.nullFlags == nullptr || field.NullPosition() < 0) return false;
    int32_t p = field.NullPosition();
    if (p / 8 >= ctx.nullFlags->Size()) return false;
    byte = ctx.nullFlags->Offset() + p / 8;
    mask = static_cast<uint8_t>(1u << (p % 8));
    return true;
}

void TrimText(const char*& begin, const char*& end, bool leading) {
    // Text fields are mostly padding: 32 and then 8 spaces at a time first.
    constexpr uint64_t kSpaces = 0x2020202020202020ULL;
    while (end - begin >= 32) {
        uint64_t w[4];
        std::memcpy(w, end - 32, 32);
        if (((w[0] ^ kSpaces) | (w[1] ^ kSpaces) | (w[2] ^ kSpaces) | (w[3] ^ kSpaces)) != 0) break;
        end -= 32;
    }
    while (end - begin >= 8) {
        uint64_t word;
        std::memcpy(&word, end - 8, 8);
        if (word != kSpaces) break;
        end -= 8;
    }
    while (end > begin && end[-1] == ' ') --end;
    if (leading)
        while (begin < end && *begin == ' ') ++begin;
}

// Texts other programs store for "no value": "?" in a logical field
// (python3-dbf, Perl XBase), a number field filled with "*" and a date of
// eight zeros (GDAL).
bool IsNoValueMarker(char letter, const char* begin, const char* end) {
    while (begin < end && *begin == ' ') ++begin;
    if (begin == end) return false;
    auto only = [&](char c) {
        for (const char* p = begin; p < end; ++p)
            if (*p != c) return false;
        return true;
    };
    switch (*begin) {
        case '?': return letter == 'L' && end - begin == 1;
        case '*': return (letter == 'N' || letter == 'F') && only('*');
        case '0': return letter == 'D' && end - begin == 8 && only('0');
        // Zero bytes (other programs' empty dates and numbers).
        case '\0':
            for (const char* p = begin; p < end; ++p)
                if (*p != '\0' && *p != ' ') return false;
            return letter == 'D' || letter == 'N' || letter == 'F';
        default: return false;
    }
}

// A part of a text date: the decimal number in [pos, pos + len) of the
// trimmed text, 1 when it does not parse, missing when the text is shorter.
int DatePart(const char* text, size_t length, size_t pos, size_t len, int missing = 1) {
    if (pos + len > length) return missing;
    int64_t v;
    if (!ParseFieldInt(text + pos, len, v)) return 1;
    return static_cast<int>(v);  // at most 4 digits: always in range
}

// Whether a text date's parts (read as GetOtherTextData reads them) make a
// date.
bool IsTextDate(const char* begin, const char* end) {
    const size_t length = static_cast<size_t>(end - begin);
    double ignored;
    return platform::TryEncodeDate(DatePart(begin, length, 0, 4), DatePart(begin, length, 4, 2),
                                   DatePart(begin, length, 6, 2), ignored);
}

// A day number (1 January 0001 = 1) and the milliseconds of that day as a
// date-time value. Before 30 December 1899 the value is negative and its
// fraction still counts forward from midnight: 1899-12-28 06:00 is -2.25.
double DayAndTimeToDateTime(int64_t day, int64_t msecs) {
    return platform::CombineDateTime(static_cast<double>(day - platform::kDateDelta),
                                     static_cast<double>(msecs) / kMSecsPerDay);
}

double MillisecondsToDateTime(double msecs) {
    double ms = std::round(msecs);
    double day = std::floor(ms / kMSecsPerDay);
    // No calendar date: a value this far out (or not a number) is only
    // scaled, without the whole-day split, which needs an integer day.
    if (!std::isfinite(day) || std::fabs(day) > 1e9) return ms / kMSecsPerDay - double(platform::kDateDelta);
    double time = ms - day * kMSecsPerDay;
    return DayAndTimeToDateTime(static_cast<int64_t>(day), static_cast<int64_t>(time));
}

// Day number (1 January 0001 = 1) and milliseconds of the day.
void SplitDateTime(double value, int64_t& day, int64_t& msecs) {
    platform::TTimeStamp ts = platform::DateTimeToTimeStamp(value);
    day = ts.Date;
    msecs = ts.Time;
}

constexpr uint64_t kPow10[] = {1ULL,
                               10ULL,
                               100ULL,
                               1000ULL,
                               10000ULL,
                               100000ULL,
                               1000000ULL,
                               10000000ULL,
                               100000000ULL,
                               1000000000ULL,
                               10000000000ULL,
                               100000000000ULL,
                               1000000000000ULL,
                               10000000000000ULL,
                               100000000000000ULL,
                               1000000000000000ULL,
                               10000000000000000ULL,
                               100000000000000000ULL};

// The number text of the common case, without FormatFloat's general
// machinery: a finite value whose integer part leaves room for all its
// decimals within the precision, so the text is the value rounded to
// `decimals` places. The rounding is done exactly on the binary value
// (mantissa * 10^decimals / 2^k in 128 bits, ties to even), which is what
// the general path's fixed formatting gives. Answers false when the value
// is not such a case; otherwise units is the value in units of the last
// decimal (below 10^17).
bool FixedUnits(double value, int32_t width, int32_t decimals, uint64_t& units) {
    const int p = Clamp(width, 2, 18);
    // Decimal digits the integer part may have: the rounded value must stay
    // below 10^room. Values close to that bound take the general path.
    const int room = p - 1 - decimals;
    if (room < 1 || !std::isfinite(value)) return false;
    const double a = std::fabs(value);
    if (!(a < 9.0 * static_cast<double>(kPow10[room - 1]))) return false;

    uint64_t bits;
    std::memcpy(&bits, &a, 8);
    const int exponentBits = static_cast<int>(bits >> 52);
    uint64_t mantissa = bits & ((1ULL << 52) - 1);
    int e2;
    if (exponentBits == 0) {
        e2 = -1074;
    } else {
        mantissa |= 1ULL << 52;
        e2 = exponentBits - 1075;
    }
    if (e2 >= 0) {
        units = (mantissa << e2) * kPow10[decimals];
        return true;
    }
    const int k = -e2;
    const unsigned __int128 scaled = static_cast<unsigned __int128>(mantissa) * kPow10[decimals];
    if (k >= 108) {
        units = 0;  // scaled < 2^107: below half a unit
        return true;
    }
    units = static_cast<uint64_t>(scaled >> k);
    const unsigned __int128 rest = scaled - (static_cast<unsigned __int128>(units) << k);
    const unsigned __int128 half = static_cast<unsigned __int128>(1) << (k - 1);
    if (rest > half || (rest == half && (units & 1) != 0)) ++units;
    return true;
}

constexpr char kDigitPairs[] =
    "00010203040506070809101112131415161718192021222324252627282930313233343536373839"
    "40414243444546474849505152535455565758596061626364656667686970717273747576777879"
    "8081828384858687888990919293949596979899";

// Number text of units with `decimals` digits after the point (at least
// one digit before it), written so that it ends at end; answers its start.
char* PutUnits(uint64_t units, int32_t decimals, bool negative, char* end) {
    char* p = end;
    int written = 0;
    const bool nonZero = units != 0;
    // Two digits at a time while they all fall on one side of the point.
    while (units >= 100 && (decimals - written >= 2 || written >= decimals)) {
        const unsigned pair = static_cast<unsigned>(units % 100) * 2;
        units /= 100;
        *--p = kDigitPairs[pair + 1];
        *--p = kDigitPairs[pair];
        written += 2;
        if (written == decimals) *--p = '.';
    }
    do {
        *--p = static_cast<char>('0' + units % 10);
        units /= 10;
        if (++written == decimals) *--p = '.';
    } while (units != 0 || written <= decimals);
    if (negative && nonZero) *--p = '-';
    return p;
}

// The stored numbers of the common case, in one pass: [sign] digits [.
// digits], at most 15 digits in all, no exponent. The digits as an integer
// and the power of ten are then both exact doubles, and their quotient is
// correctly rounded, as the general conversion gives it. False for any
// other text, which the general parse decides.
inline bool ParseShortDecimal(const char* p, const char* end, double& value) {
    bool negative = false;
    if (p < end && (*p == '+' || *p == '-')) negative = *p++ == '-';
    uint64_t digits = 0;
    int count = 0;
    const char* point = nullptr;
    for (; p < end; ++p) {
        const unsigned d = static_cast<unsigned>(static_cast<unsigned char>(*p)) - '0';
        if (d <= 9) {
            digits = digits * 10 + d;
            ++count;
        } else if (*p == '.' && point == nullptr) {
            point = p;
        } else {
            return false;
        }
    }
    if (count == 0 || count > 15) return false;
    double v = static_cast<double>(digits);
    if (point != nullptr && end - point > 1) v /= static_cast<double>(kPow10[end - point - 1]);
    value = negative ? -v : v;
    return true;
}

// An amount in ten-thousandths, cut toward zero; false when it is not a
// number or lies beyond what the 8 bytes can hold (+-922337203685477.5807).
// The cut works on the shortest decimal text of x, the amount as it was
// given: the binary product x * 10000 falls just short of a whole number
// for many amounts (0.57 * 10000 = 5699.99...), and cutting it would store
// 0.5699.
bool CurrencyUnits(double x, int64_t& out) {
    if (!std::isfinite(x) || std::fabs(x) >= 1e15) return false;
    char buf[400];  // the fixed text of the smallest subnormal fits
    const auto res = std::to_chars(buf, buf + sizeof buf, x, std::chars_format::fixed);
    if (res.ec != std::errc()) return false;
    const char* p = buf;
    const bool negative = *p == '-';
    if (negative) ++p;
    // Below 10^15 the whole part has at most 15 digits: with four decimals
    // the amount stays below 2^63 here, and is checked against it after.
    __int128 units = 0;
    for (; p < res.ptr && *p != '.'; ++p) units = units * 10 + (*p - '0');
    if (p < res.ptr) ++p;  // the point
    for (int k = 0; k < 4; ++k) units = units * 10 + (p < res.ptr ? *p++ - '0' : 0);
    if (units > static_cast<__int128>(INT64_MAX)) return false;
    out = negative ? -static_cast<int64_t>(units) : static_cast<int64_t>(units);
    return true;
}

}  // namespace

// ---------------------------------------------------------------------------
// TDbfFieldDef

TDbfFieldDef::TDbfFieldDef(TDbfFieldDefs* collection) : collection_(collection) {}

TDbfFieldDef::TDbfFieldDef(const TDbfFieldDef& other) : collection_(other.collection_) { *this = other; }

TDbfFieldDef& TDbfFieldDef::operator=(const TDbfFieldDef& other) {
    if (this == &other) return *this;
    fieldName_ = other.fieldName_;
    fieldType_ = other.fieldType_;
    nativeFieldType_ = other.nativeFieldType_;
    values_ = other.values_;
    size_ = other.size_;
    precision_ = other.precision_;
    hasDefault_ = other.hasDefault_;
    hasMin_ = other.hasMin_;
    hasMax_ = other.hasMax_;
    offset_ = other.offset_;
    autoIncValue_ = other.autoIncValue_;
    required_ = other.required_;
    nullPosition_ = other.nullPosition_;
    return *this;
}

TDbfFormat TDbfFieldDef::TableFormat() const { return collection_ ? collection_->TableFormat() : dfDbase4; }

bool TDbfFieldDef::UseFloatFields() const { return collection_ ? collection_->UseFloatFields() : false; }

uint8_t* TDbfFieldDef::PropertyBuffer(int which) {
    if (size_ <= 0) return nullptr;
    size_t need = 3 * static_cast<size_t>(size_);
    if (values_.size() != need) values_.assign(need, 0);
    return values_.data() + static_cast<size_t>(which) * static_cast<size_t>(size_);
}

bool TDbfFieldDef::IsBlob() const {
    // A FoxPro B field is a double kept in the record.
    if (nativeFieldType_ == 'B') return TableFormat() != dfFoxPro;
    return nativeFieldType_ == 'G' || nativeFieldType_ == 'M' || nativeFieldType_ == 'P';
}

TFieldType TDbfFieldDef::NativeToValueType() const {
    switch (static_cast<uint8_t>(nativeFieldType_)) {
        case '+': return ftAutoInc;
        case '0': return ftBytes;
        case '@': case 'T': return ftDateTime;
        case 'B': return TableFormat() == dfFoxPro ? ftFloat : ftBlob;
        case 'C': case 0x91: return ftString;
        case 'D': return ftDate;
        case 'F': case 'N':
            if (precision_ != 0) return ftFloat;
            if (size_ <= 4) return ftSmallint;
            if (UseFloatFields()) return ftFloat;
            if (size_ <= 9) return ftInteger;
            return ftLargeint;
        case 'O': return ftFloat;
        case 'G': return ftDBaseOle;
        case 'I': return ftInteger;
        case 'L': return ftBoolean;
        case 'M': return ftMemo;
        case 'P': return TableFormat() == dfFoxPro ? ftBlob : ftUnknown;  // FoxPro picture: binary memo
        case 'Y': return ftBCD;  // currency is handled as decimal
        default: return ftUnknown;
    }
}

char TDbfFieldDef::ValueToNativeType() const {
    const TDbfFormat format = TableFormat();
    switch (fieldType_) {
        case ftString: case ftFixedChar: case ftWideString: return 'C';
        case ftSmallint: case ftWord: case ftFloat: case ftLargeint: return 'N';
        case ftInteger: return format == dfDbase7 ? 'I' : 'N';
        case ftBoolean: return 'L';
        case ftCurrency: case ftBCD: return format == dfFoxPro ? 'Y' : 0;
        case ftDate: return 'D';
        case ftDateTime: return format == dfDbase7 ? '@' : (format == dfFoxPro ? 'T' : 'D');
        case ftAutoInc: return '+';
        case ftBlob: return 'B';
        case ftMemo: return 'M';
        case ftDBaseOle: return 'G';
        default: return 0;
    }
}

void TDbfFieldDef::DefaultSizeFor() {
    switch (fieldType_) {
        case ftString: case ftFixedChar: case ftWideString: size_ = 30; precision_ = 0; break;
        case ftInteger: case ftAutoInc: size_ = TableFormat() == dfDbase7 ? 4 : 9; precision_ = 0; break;
        case ftSmallint: case ftWord: size_ = 4; precision_ = 0; break;
        case ftFloat: size_ = 18; precision_ = 8; break;
        case ftCurrency: case ftBCD: size_ = 8; precision_ = 4; break;
        case ftLargeint: size_ = 18; precision_ = 0; break;
        default: break;
    }
}

void TDbfFieldDef::NormalizeSize() {
    const bool fox = TableFormat() == dfFoxPro;
    const int32_t oldSize = size_;
    switch (static_cast<uint8_t>(nativeFieldType_)) {
        case '+': case 'I': size_ = 4; precision_ = 0; break;
        // A FoxPro B field is a double: 8 bytes (G and M hold 4-byte block
        // numbers there, unless read from a descriptor of width 10).
        case 'B': size_ = fox ? 8 : 10; precision_ = 0; break;
        case 'G': case 'M': case 'P': size_ = fox ? 4 : 10; precision_ = 0; break;
        // FoxPro's character fields hold at most 254 bytes: readers of its
        // tables take byte 17 of a wider one's descriptor as decimals.
        case 'C': size_ = Clamp(size_, 0, fox ? 254 : 255); precision_ = 0; break;
        case 'F': case 'N':
            size_ = Clamp(size_, 1, 20);
            precision_ = Clamp(precision_, 0, std::max(0, size_ - 2));
            break;
        case 'L': size_ = 1; precision_ = 0; break;
        case 'T': size_ = fox ? 8 : 14; precision_ = 0; break;
        case '@': case 'O': case 'D': size_ = 8; precision_ = 0; break;
        case 'Y': size_ = 8; precision_ = 4; break;
        default: break;
    }
    if (size_ != oldSize && !values_.empty()) {
        // Keep what fits of the three property values.
        std::vector<uint8_t> old = std::move(values_);
        values_.assign(3 * static_cast<size_t>(std::max(size_, 0)), 0);
        size_t keep = static_cast<size_t>(std::min(std::max(oldSize, 0), std::max(size_, 0)));
        for (size_t i = 0; i < 3; ++i)
            std::memcpy(values_.data() + i * static_cast<size_t>(size_),
                        old.data() + i * static_cast<size_t>(oldSize), keep);
    }
}

void TDbfFieldDef::SetNativeFieldType(char letter) {
    nativeFieldType_ = UpperLetter(letter);
    fieldType_ = NativeToValueType();
    if (fieldType_ == ftUnknown) nativeFieldType_ = 0;
    NormalizeSize();
}

void TDbfFieldDef::SetFieldType(TFieldType type) {
    fieldType_ = type;
    nativeFieldType_ = ValueToNativeType();
    if (nativeFieldType_ == 0)
        throw EDbfError(EDbfError::ekInvalidDefinition,
                        platform::Format(STRING_INVALID_FIELD_TYPE, fieldName_.c_str(), static_cast<unsigned>(type)));
    DefaultSizeFor();
    NormalizeSize();
}

void TDbfFieldDef::SetSize(int32_t size) {
    if (size != size_ && !values_.empty()) {
        // NormalizeSize re-allocates the property buffers from the old size.
        int32_t old = size_;
        size_ = size;
        std::vector<uint8_t> prev = std::move(values_);
        values_.assign(3 * static_cast<size_t>(std::max(size_, 0)), 0);
        size_t keep = static_cast<size_t>(std::min(std::max(old, 0), std::max(size_, 0)));
        for (size_t i = 0; i < 3 && keep; ++i)
            std::memcpy(values_.data() + i * static_cast<size_t>(size_),
                        prev.data() + i * static_cast<size_t>(old), keep);
    } else {
        size_ = size;
    }
    NormalizeSize();
}

void TDbfFieldDef::SetPrecision(int32_t precision) {
    precision_ = precision;
    NormalizeSize();
}

void TDbfFieldDef::AssignFromDataset(const std::string& name, TFieldType type, int32_t size,
                                     int32_t precision, bool required) {
    fieldName_ = name;
    required_ = required;
    SetFieldType(type);
    if (size > 0) {
        SetSize(size);
        SetPrecision(precision);
    }
}

int32_t TDbfFieldDef::DescriptorSize(TDbfFormat format) { return format == dfDbase7 ? 48 : 32; }

int32_t TDbfFieldDef::ReadDescriptor(const uint8_t* d, TDbfFormat format) {
    const size_t nameLength = format == dfDbase7 ? 32 : 11;
    size_t n = 0;
    while (n < nameLength && d[n] != 0) ++n;
    std::string name(reinterpret_cast<const char*>(d), n);
    for (char& c : name) c = UpperLetter(c);
    fieldName_ = name;

    uint8_t letter, sizeByte, decByte;
    if (format == dfDbase7) {
        letter = d[32];
        sizeByte = d[33];
        decByte = d[34];
        autoIncValue_ = GetLE32(d + 42);
    } else {
        letter = d[11];
        sizeByte = d[16];
        decByte = d[17];
        autoIncValue_ = 0;
    }
    // Size and decimals first, the letter last, so that the letter's rules
    // apply to the stored width.
    nativeFieldType_ = 0;
    int32_t stored;
    if (UpperLetter(static_cast<char>(letter)) == 'C') {
        stored = sizeByte + 256 * decByte;
        size_ = stored;
        precision_ = 0;
    } else {
        stored = sizeByte;
        size_ = sizeByte;
        precision_ = decByte;
    }
    SetNativeFieldType(static_cast<char>(letter));
    // FoxPro 2 tables of other programs keep G and M block numbers as ten
    // digits, as dBase does; those fields stay text. Only 4-wide ones are
    // binary (and a new FoxPro field is made 4 wide).
    if (format == dfFoxPro && stored == 10 &&
        (nativeFieldType_ == 'G' || nativeFieldType_ == 'M' || nativeFieldType_ == 'P'))
        size_ = 10;
    // Text and numbers keep the width other programs give them (GDAL's
    // N(24,15), Clipper's C(300) as size + 256 x decimals): a narrower Size
    // would read a cut value and leave the old tail behind on writing.
    if (nativeFieldType_ == 'C' && stored > 0) size_ = stored;
    if ((nativeFieldType_ == 'N' || nativeFieldType_ == 'F') && stored >= 1) {
        size_ = stored;
        precision_ = Clamp(decByte, 0, std::max(0, stored - 2));
    }
    return stored;
}

void TDbfFieldDef::WriteDescriptor(uint8_t* d, TDbfFormat format) const {
    std::memset(d, 0, static_cast<size_t>(DescriptorSize(format)));
    const size_t maxName = format == dfDbase7 ? 31 : 10;
    std::string name = fieldName_.substr(0, std::min(maxName, fieldName_.size()));
    for (char& c : name) c = UpperLetter(c);
    std::memcpy(d, name.data(), name.size());
    const bool isChar = nativeFieldType_ == 'C';
    if (format == dfDbase7) {
        d[32] = static_cast<uint8_t>(nativeFieldType_);
        d[33] = static_cast<uint8_t>(size_ & 0xFF);
        d[34] = static_cast<uint8_t>(precision_);
        PutLE32(d + 42, autoIncValue_);
    } else {
        d[11] = static_cast<uint8_t>(nativeFieldType_);
        if (format == dfFoxPro) PutLE32(d + 12, static_cast<uint32_t>(offset_));
        d[16] = static_cast<uint8_t>(size_ & 0xFF);
        d[17] = static_cast<uint8_t>((isChar && format == dfFoxPro) ? (size_ >> 8) : precision_);
        if (format == dfFoxPro && nullPosition_ >= 0) d[18] = 0x02;
    }
}

// ---------------------------------------------------------------------------
// TDbfFieldDefs

TDbfFieldDef& TDbfFieldDefs::AddFieldDef() {
    items_.push_back(std::make_unique<TDbfFieldDef>(this));
    return *items_.back();
}

TDbfFieldDef& TDbfFieldDefs::Add(const TDbfFieldDef& def) {
    TDbfFieldDef& item = AddFieldDef();
    item = def;
    return item;
}

void TDbfFieldDefs::Assign(const TDbfFieldDefs& other) {
    if (this == &other) return;
    tableFormat_ = other.tableFormat_;
    useFloatFields_ = other.useFloatFields_;
    items_.clear();
    for (const auto& item : other.items_) Add(*item);
}

// ---------------------------------------------------------------------------
// Text rules

bool IntToFieldText(int64_t value, char* dst, int32_t width, char pad) {
    const bool negative = value < 0;
    uint64_t a = negative ? (0 - static_cast<uint64_t>(value)) : static_cast<uint64_t>(value);
    char digits[20];
    int32_t count = 0;
    do {
        digits[count++] = static_cast<char>('0' + a % 10);
        a /= 10;
    } while (a != 0);
    if (count + (negative ? 1 : 0) > width) return false;
    std::memset(dst, pad, static_cast<size_t>(width));
    for (int32_t k = 0; k < count; ++k) dst[width - 1 - k] = digits[k];
    if (negative) dst[pad == '0' ? 0 : width - count - 1] = '-';
    return true;
}

namespace {

// A number text longer than the field keeps its value only by dropping
// trailing zero decimals (and then the point): 1234.50 is stored 1234.5 in
// N(6,2). Answers the length that fits, 0 when a digit would be lost.
size_t FittedLength(const char* text, size_t length, size_t width) {
    const void* point = std::memchr(text, '.', length);
    if (length <= width) return length;
    if (point == nullptr) return 0;
    const size_t pointAt = static_cast<size_t>(static_cast<const char*>(point) - text);
    while (length > width && length > pointAt + 1 && text[length - 1] == '0') --length;
    if (length == pointAt + 1) --length;  // no decimal left: the point goes too
    return length <= width ? length : 0;
}

}  // namespace

bool FloatToFieldText(double value, char* dst, int32_t width, int32_t decimals) {
    if (decimals < 0) decimals = 0;
    if (width <= 0 || !std::isfinite(value)) return false;
    char buf[400];  // the fixed text of the largest double with 20 decimals fits
    const char* text;
    size_t length;
    uint64_t units;
    if (FixedUnits(value, width, decimals, units)) {
        char* start = PutUnits(units, decimals, value < 0, buf + sizeof buf);
        text = start;
        length = static_cast<size_t>(buf + sizeof buf - start);
    } else {
        const auto res = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::fixed, decimals);
        if (res.ec != std::errc()) return false;
        text = buf;
        length = static_cast<size_t>(res.ptr - buf);
        // A negative value rounded to zero is written without its sign.
        if (buf[0] == '-' && std::find_if(buf, res.ptr, [](char c) { return c >= '1' && c <= '9'; }) == res.ptr) {
            ++text;
            --length;
        }
    }
    // Digits that do not fit are refused: cutting a decimal off changes the
    // number as much as cutting a digit before the point.
    const size_t w = static_cast<size_t>(width);
    length = FittedLength(text, length, w);
    if (length == 0) return false;
    std::memset(dst, ' ', w - length);
    std::memcpy(dst + (w - length), text, length);
    return true;
}

namespace {

// [+-]digits[.digits] with at least one digit: the sign, the digits before
// the point and those after it.
bool SplitDecimal(std::string_view text, bool& negative, std::string_view& whole, std::string_view& fraction) {
    negative = false;
    if (!text.empty() && (text[0] == '+' || text[0] == '-')) {
        negative = text[0] == '-';
        text.remove_prefix(1);
    }
    const size_t point = text.find('.');
    whole = text.substr(0, point);
    fraction = point == std::string_view::npos ? std::string_view() : text.substr(point + 1);
    if (whole.empty() && fraction.empty()) return false;
    for (std::string_view part : {whole, fraction})
        for (char c : part)
            if (c < '0' || c > '9') return false;
    return true;
}

// The digits of whole.fraction rounded half away from zero to `decimals`
// decimals, without the point: leading zeros dropped (one digit at least).
std::string RoundedDigits(std::string_view whole, std::string_view fraction, int32_t decimals) {
    std::string digits(whole);
    for (int32_t i = 0; i < decimals; ++i)
        digits += static_cast<size_t>(i) < fraction.size() ? fraction[static_cast<size_t>(i)] : '0';
    if (fraction.size() > static_cast<size_t>(decimals) && fraction[static_cast<size_t>(decimals)] >= '5') {
        size_t i = digits.size();
        while (i > 0 && digits[i - 1] == '9') digits[--i] = '0';
        if (i == 0) digits.insert(0, 1, '1');
        else ++digits[i - 1];
    }
    const size_t keep = static_cast<size_t>(decimals) + 1;
    if (digits.size() < keep) digits.insert(0, keep - digits.size(), '0');
    const size_t first = digits.find_first_not_of('0');
    if (first == std::string::npos) return std::string(keep, '0');
    digits.erase(0, std::min(first, digits.size() - keep));
    return digits;
}

}  // namespace

bool DecimalToFieldText(std::string_view text, char* dst, int32_t width, int32_t decimals) {
    if (decimals < 0) decimals = 0;
    bool negative;
    std::string_view whole, fraction;
    if (width <= 0 || !SplitDecimal(text, negative, whole, fraction)) return false;
    std::string digits = RoundedDigits(whole, fraction, decimals);
    if (decimals > 0) digits.insert(digits.size() - static_cast<size_t>(decimals), 1, '.');
    if (negative && digits.find_first_of("123456789") != std::string::npos) digits.insert(0, 1, '-');
    const size_t w = static_cast<size_t>(width);
    const size_t length = FittedLength(digits.data(), digits.size(), w);
    if (length == 0) return false;
    std::memset(dst, ' ', w - length);
    std::memcpy(dst + (w - length), digits.data(), length);
    return true;
}

bool DecimalToCurrencyUnits(std::string_view text, int64_t& units) {
    bool negative;
    std::string_view whole, fraction;
    if (!SplitDecimal(text, negative, whole, fraction)) return false;
    const std::string digits = RoundedDigits(whole, fraction, 4);
    if (digits.size() > 19) return false;
    unsigned __int128 value = 0;
    for (char c : digits) value = value * 10 + static_cast<unsigned>(c - '0');
    const unsigned __int128 limit = negative ? static_cast<unsigned __int128>(INT64_MAX) + 1 : INT64_MAX;
    if (value > limit) return false;
    units = negative ? static_cast<int64_t>(0 - static_cast<uint64_t>(value)) : static_cast<int64_t>(value);
    return true;
}

std::string ExactDecimalText(std::string_view stored) {
    while (!stored.empty() && stored.front() == ' ') stored.remove_prefix(1);
    while (!stored.empty() && stored.back() == ' ') stored.remove_suffix(1);
    bool negative;
    std::string_view whole, fraction;
    if (!SplitDecimal(stored, negative, whole, fraction)) return std::string();
    while (!whole.empty() && whole.front() == '0') whole.remove_prefix(1);
    while (!fraction.empty() && fraction.back() == '0') fraction.remove_suffix(1);
    // Built left to right: the sign first (never on zero), then the digits.
    std::string out;
    if (negative && !(whole.empty() && fraction.empty())) out += '-';
    if (whole.empty()) out += '0';
    else out.append(whole);
    if (!fraction.empty()) {
        out += '.';
        out.append(fraction);
    }
    return out;
}

std::string CurrencyText(int64_t units) {
    const bool negative = units < 0;
    const uint64_t a = negative ? 0 - static_cast<uint64_t>(units) : static_cast<uint64_t>(units);
    std::string out = std::to_string(a / 10000);
    std::string fraction = std::to_string(a % 10000);
    fraction.insert(0, 4 - fraction.size(), '0');
    while (!fraction.empty() && fraction.back() == '0') fraction.pop_back();
    if (!fraction.empty()) out += "." + fraction;
    if (negative) out.insert(0, 1, '-');
    return out;
}

bool ParseFieldInt(const char* text, size_t length, int64_t& value) {
    const char* p = text;
    const char* end = text + length;
    bool negative = false;
    if (p < end && (*p == '+' || *p == '-')) negative = *p++ == '-';
    if (p == end) return false;
    uint64_t acc = 0;
    const uint64_t limit = negative ? 9223372036854775808ULL : 9223372036854775807ULL;
    for (; p < end; ++p) {
        if (*p < '0' || *p > '9') return false;
        uint64_t digit = static_cast<uint64_t>(*p - '0');
        if (acc > (limit - digit) / 10) return false;
        acc = acc * 10 + digit;
    }
    value = negative ? static_cast<int64_t>(0 - acc) : static_cast<int64_t>(acc);
    return true;
}

bool ParseFieldFloat(const char* text, size_t length, double& value) {
    if (ParseShortDecimal(text, text + length, value)) return true;
    const char* p = text;
    const char* end = text + length;
    bool negative = false;
    if (p < end && (*p == '+' || *p == '-')) negative = *p++ == '-';
    // [digits][.digits][(e|E)[sign]digits], with at least one mantissa digit.
    const char* start = p;
    size_t mantissaDigits = 0;
    while (p < end && *p >= '0' && *p <= '9') { ++p; ++mantissaDigits; }
    if (p < end && *p == '.') {
        ++p;
        while (p < end && *p >= '0' && *p <= '9') { ++p; ++mantissaDigits; }
    }
    if (mantissaDigits == 0) return false;
    if (p < end && (*p == 'e' || *p == 'E')) {
        ++p;
        if (p < end && (*p == '+' || *p == '-')) ++p;
        const char* expStart = p;
        while (p < end && *p >= '0' && *p <= '9') ++p;
        if (p == expStart) return false;
    }
    if (p != end) return false;
    // The grammar was checked above; from_chars (no leading sign, no
    // locale) converts with correct rounding.
    double v = 0;
    auto res = std::from_chars(start, end, v, std::chars_format::general);
    if (res.ec != std::errc() || res.ptr != end) return false;
    value = negative ? -v : v;
    return true;
}

// ---------------------------------------------------------------------------
// Codecs

namespace {
// GetFieldData of the binary letters, and of the rarer text forms.
bool GetBinaryFieldData(const TFieldCodecContext& ctx, const TDbfFieldDef& field, TFieldType type, void* dst,
                        const uint8_t* record);
void GetOtherTextData(const TDbfFieldDef& field, TFieldType type, void* dst, const char* begin, size_t length);
}  // namespace

bool GetFieldData(const TFieldCodecContext& ctx, const TDbfFieldDef& field, TFieldType type, void* dst,
                  const uint8_t* record) {
    if (record == nullptr) return false;
    int32_t nullByte;
    uint8_t nullMask;
    if (dst == nullptr && NullBitAddress(ctx, field, nullByte, nullMask))
        return (record[nullByte] & nullMask) == 0;

    const uint8_t* src = record + field.Offset();
    const int32_t size = field.Size();
    if (IsBinaryField(field, ctx.format)) return GetBinaryFieldData(ctx, field, type, dst, record);

    // Text.
    const char* begin = reinterpret_cast<const char*>(src);
    const char* end = begin + std::max(size, 0);
    TrimText(begin, end, type != ftString);
    if (IsNoValueMarker(field.NativeFieldType(), begin, end)) end = begin;
    // A date that is no date (20231345, letters) is no value, as the peers
    // read it, rather than 30 December 1899.
    if (field.NativeFieldType() == 'D' && begin < end && !IsTextDate(begin, end)) end = begin;
    const bool hasValue = begin < end;
    if (dst == nullptr) return hasValue;
    const size_t length = static_cast<size_t>(end - begin);
    switch (type) {
        case ftString: {
            char* out = static_cast<char*>(dst);
            std::memcpy(out, begin, length);
            out[length] = 0;
            break;
        }
        case ftFloat: case ftCurrency: {
            double v;
            if (!ParseShortDecimal(begin, end, v) && !ParseFieldFloat(begin, length, v)) v = 0;
            std::memcpy(dst, &v, 8);
            break;
        }
        default:
            GetOtherTextData(field, type, dst, begin, length);
            break;
    }
    return hasValue;
}

namespace {

bool GetBinaryFieldData(const TFieldCodecContext& ctx, const TDbfFieldDef& field, TFieldType type, void* dst,
                        const uint8_t* record) {
    const uint8_t* src = record + field.Offset();
    {
        if (dst != nullptr && BinaryFormSize(type) < BinaryValueSize(field.NativeFieldType())) {
            // The requested form cannot hold the value: only the answer.
            TFieldCodecContext plain = ctx;
            plain.nullFlags = nullptr;
            return GetFieldData(plain, field, type, nullptr, record);
        }
        switch (field.NativeFieldType()) {
            case '+': case 'I': {
                if (ctx.format == dfFoxPro) {
                    if (dst) { int32_t v = GetLE32s(src); std::memcpy(dst, &v, 4); }
                    return true;
                }
                if (AllZero(src, 4)) return false;
                if (dst) {
                    int32_t v = static_cast<int32_t>(GetBE32(src) ^ 0x80000000u);
                    std::memcpy(dst, &v, 4);
                }
                return true;
            }
            case 'O': {
                if (AllZero(src, 8)) return false;
                if (dst) {
                    uint64_t bits = GetBE64(src);
                    double d;
                    if (static_cast<int64_t>(bits) >= 0) {
                        bits = ~bits;
                        std::memcpy(&d, &bits, 8);
                    } else {
                        std::memcpy(&d, &bits, 8);
                        d = -d;
                    }
                    std::memcpy(dst, &d, 8);
                }
                return true;
            }
            case '@': {
                if (AllZero(src, 4) || AllZero(src + 4, 4)) return false;
                if (dst) {
                    uint64_t bits = GetBE64(src);
                    double d;
                    std::memcpy(&d, &bits, 8);
                    if (ctx.dateTimeHandling == dtBDETimeStamp) d = MillisecondsToDateTime(d);
                    std::memcpy(dst, &d, 8);
                }
                return true;
            }
            case 'T': {
                // Eight blanks are dbffile's empty value, as zeros are FoxPro's.
                if (AllZero(src, 8) || std::memcmp(src, "        ", 8) == 0) return false;
                if (dst) {
                    const int64_t day = static_cast<int64_t>(GetLE32s(src)) - kJulianDelta;
                    const double d = DayAndTimeToDateTime(day, GetLE32s(src + 4));
                    std::memcpy(dst, &d, 8);
                }
                return true;
            }
            case 'Y': {
                if (!dst) return true;
                if (type == ftCurrency) {
                    double d = static_cast<double>(static_cast<int64_t>(GetLE64(src))) / 10000.0;
                    std::memcpy(dst, &d, 8);
                } else if (type == ftBCD) {
                    std::memcpy(dst, src, 8);
                }
                return true;
            }
            case 'B':  // FoxPro double
                if (dst) std::memcpy(dst, src, 8);
                return true;
            default: {  // G or M of width 4: block number
                int32_t v = GetLE32s(src);
                if (v == 0) return false;
                if (dst) std::memcpy(dst, &v, 4);
                return true;
            }
        }
    }

    return false;  // not reached: every binary letter answers above
}

// The text forms other than ftString and ftFloat (the codec's common ones).
void GetOtherTextData(const TDbfFieldDef& field, TFieldType type, void* dst, const char* begin, size_t length) {
    switch (type) {
        case ftSmallint: {
            int64_t v;
            if (!ParseFieldInt(begin, length, v) || v < INT16_MIN || v > INT16_MAX) v = 0;
            int16_t s = static_cast<int16_t>(v);
            std::memcpy(dst, &s, 2);
            break;
        }
        case ftInteger: {
            int64_t v;
            if (!ParseFieldInt(begin, length, v) || v < INT32_MIN || v > INT32_MAX) v = 0;
            int32_t s = static_cast<int32_t>(v);
            std::memcpy(dst, &s, 4);
            break;
        }
        case ftLargeint: {
            int64_t v;
            if (!ParseFieldInt(begin, length, v)) v = 0;
            std::memcpy(dst, &v, 8);
            break;
        }
        case ftBoolean: {
            // Y/y (yes) is true as T/t is: other programs write it.
            const char c = length > 0 ? *begin : ' ';
            int16_t b = c == 'T' || c == 't' || c == 'Y' || c == 'y' ? 1 : 0;
            std::memcpy(dst, &b, 2);
            break;
        }
        case ftDate: case ftDateTime: {
            double v = 0;
            int y = DatePart(begin, length, 0, 4);
            int m = DatePart(begin, length, 4, 2);
            int d = DatePart(begin, length, 6, 2);
            if (!platform::TryEncodeDate(y, m, d, v)) v = 0;
            if (type == ftDateTime && field.FieldType() == ftDateTime && v != 0) {
                // A date without its time (a D field is 8 wide) is midnight.
                double t = 0;
                int hh = DatePart(begin, length, 8, 2, 0);
                int mi = DatePart(begin, length, 10, 2, 0);
                int ss = DatePart(begin, length, 12, 2, 0);
                if (platform::TryEncodeTime(hh, mi, ss, 0, t)) v = platform::CombineDateTime(v, t);
                else v = 0;
            }
            std::memcpy(dst, &v, 8);
            break;
        }
        default:
            break;
    }
}

}  // namespace

namespace {
// The shortest text giving v back; fixed unless v is huge (the shortest
// form alone writes 100000 as "1e+05").
std::string ShortestText(double v) {
    if (std::isnan(v)) return "NaN";
    if (std::isinf(v)) return v > 0 ? "Inf" : "-Inf";
    char shown[400];
    const auto res = std::fabs(v) < 1e15 ? std::to_chars(shown, shown + sizeof shown, v, std::chars_format::fixed)
                                         : std::to_chars(shown, shown + sizeof shown, v);
    return std::string(shown, res.ptr);
}

// The longest start of s[0, n) that ends on a whole character.
size_t WholeCharacters(int32_t codePage, const char* s, size_t n) {
    size_t at = 0;
    while (at < n) {
        const size_t next = at + static_cast<size_t>(platform::CharacterLength(codePage, static_cast<uint8_t>(s[at])));
        if (next > n) break;
        at = next;
    }
    return at;
}

// A number whose digits before the point would be lost is refused: the cut
// text reads back as another number (123456 in N(5,2) as 12345).
[[noreturn]] void RaiseDoesNotFit(const TDbfFieldDef& field, const std::string& value) {
    throw EDbfError(EDbfError::ekValueDoesNotFit,
                    platform::Format(STRING_VALUE_DOES_NOT_FIT, value.c_str(), field.FieldName().c_str(), field.Size(),
                                     field.Precision()));
}

void StoreInteger(const TDbfFieldDef& field, int64_t v, char* text, int32_t size, char pad) {
    if (!IntToFieldText(v, text, size, pad)) RaiseDoesNotFit(field, std::to_string(v));
}

// The field's bytes, the null flag aside. Raises before writing anything.
void PutFieldBytes(const TFieldCodecContext& ctx, const TDbfFieldDef& field, TFieldType type, uint8_t* record,
                   const void* src) {
    uint8_t* out = record + field.Offset();
    const int32_t size = std::max(field.Size(), 0);
    if (IsBinaryField(field, ctx.format)) {
        // A value given in a form narrower than the letter's is not read.
        if (src != nullptr && BinaryFormSize(type) < BinaryValueSize(field.NativeFieldType())) return;
        switch (field.NativeFieldType()) {
            case '+': case 'I': {
                if (src == nullptr) { std::memset(out, 0, 4); return; }
                int32_t v;
                std::memcpy(&v, src, 4);
                if (ctx.format == dfFoxPro) {
                    PutLE32(out, static_cast<uint32_t>(v));
                    return;
                }
                // With its top bit inverted the smallest integer is four
                // zero bytes, which read as no value.
                if (v == INT32_MIN) RaiseDoesNotFit(field, std::to_string(v));
                PutBE32(out, static_cast<uint32_t>(v) ^ 0x80000000u);
                return;
            }
            case 'O': {
                if (src == nullptr) { std::memset(out, 0, 8); return; }
                double x;
                std::memcpy(&x, src, 8);
                uint64_t bits;
                if (x >= 0 || std::isnan(x)) {
                    double neg = -std::fabs(x);  // sign bit set, 0.0 included
                    std::memcpy(&bits, &neg, 8);
                } else {
                    std::memcpy(&bits, &x, 8);
                    bits = ~bits;
                }
                PutBE64(out, bits);
                return;
            }
            case '@': {
                double x;
                if (src == nullptr || (std::memcpy(&x, src, 8), !DateTimeInRange(x))) {
                    std::memset(out, 0, 8);
                    return;
                }
                if (ctx.dateTimeHandling == dtBDETimeStamp) {
                    int64_t day, ms;
                    SplitDateTime(x, day, ms);
                    x = static_cast<double>(day) * kMSecsPerDay + static_cast<double>(ms);
                }
                uint64_t bits;
                std::memcpy(&bits, &x, 8);
                PutBE64(out, bits);
                return;
            }
            case 'T': {
                double x;
                if (src == nullptr || (std::memcpy(&x, src, 8), !DateTimeInRange(x))) {
                    std::memset(out, 0, 8);
                    return;
                }
                int64_t day, ms;
                SplitDateTime(x, day, ms);
                PutLE32(out, static_cast<uint32_t>(day + kJulianDelta));
                PutLE32(out + 4, static_cast<uint32_t>(ms));
                return;
            }
            case 'Y': {
                if (src == nullptr) { std::memset(out, 0, 8); return; }
                if (type == ftCurrency) {
                    double x;
                    std::memcpy(&x, src, 8);
                    int64_t units;
                    if (!CurrencyUnits(x, units)) RaiseDoesNotFit(field, ShortestText(x));
                    PutLE64(out, static_cast<uint64_t>(units));
                } else if (type == ftBCD) {
                    std::memcpy(out, src, 8);
                }
                return;
            }
            case 'B':
                if (src == nullptr) std::memset(out, 0, 8);
                else std::memcpy(out, src, 8);
                return;
            default: {  // G or M of width 4
                int32_t v = 0;
                if (src != nullptr) std::memcpy(&v, src, 4);
                PutLE32(out, static_cast<uint32_t>(v));
                return;
            }
        }
    }

    // Text.
    if (src == nullptr) {
        std::memset(out, ' ', static_cast<size_t>(size));
        return;
    }
    char* text = reinterpret_cast<char*>(out);
    switch (type) {
        case ftString: {
            const char* s = static_cast<const char*>(src);
            size_t n = strnlen(s, static_cast<size_t>(size));
            // A text cut to the field ends on a whole character.
            if (n == static_cast<size_t>(size) && s[n] != 0) n = WholeCharacters(ctx.codePage, s, n);
            std::memcpy(text, s, n);
            std::memset(text + n, ' ', static_cast<size_t>(size) - n);
            break;
        }
        case ftSmallint: {
            int16_t v;
            std::memcpy(&v, src, 2);
            StoreInteger(field, v, text, size, ' ');
            break;
        }
        case ftInteger: {
            int32_t v;
            std::memcpy(&v, src, 4);
            StoreInteger(field, v, text, size, field.IsBlob() ? '0' : ' ');
            break;
        }
        case ftLargeint: {
            int64_t v;
            std::memcpy(&v, src, 8);
            StoreInteger(field, v, text, size, ' ');
            break;
        }
        case ftBoolean: {
            int16_t v;
            std::memcpy(&v, src, 2);
            if (size > 0) text[0] = v != 0 ? 'T' : 'F';
            break;
        }
        case ftFloat: case ftCurrency: {
            double v;
            std::memcpy(&v, src, 8);
            // No number text reads back as NaN or an infinity.
            if (!std::isfinite(v) || !FloatToFieldText(v, text, size, field.Precision()))
                RaiseDoesNotFit(field, ShortestText(v));
            break;
        }
        case ftDate: case ftDateTime: {
            double v;
            std::memcpy(&v, src, 8);
            if (!DateTimeInRange(v)) {
                std::memset(text, ' ', static_cast<size_t>(size));
                break;
            }
            char buf[14];
            int y, m, d;
            platform::DecodeDate(v, y, m, d);
            IntToFieldText(y, buf, 4, '0');
            IntToFieldText(m, buf + 4, 2, '0');
            IntToFieldText(d, buf + 6, 2, '0');
            size_t n = 8;
            if (type == ftDateTime) {
                int hh, mi, ss, ms;
                platform::DecodeTime(v, hh, mi, ss, ms);
                IntToFieldText(hh, buf + 8, 2, '0');
                IntToFieldText(mi, buf + 10, 2, '0');
                IntToFieldText(ss, buf + 12, 2, '0');
                n = 14;
            }
            // A field narrower than the text keeps its beginning; a wider
            // one is padded with spaces.
            size_t keep = std::min(n, static_cast<size_t>(size));
            std::memcpy(text, buf, keep);
            std::memset(text + keep, ' ', static_cast<size_t>(size) - keep);
            break;
        }
        default:
            break;
    }
}

}  // namespace

void SetFieldData(const TFieldCodecContext& ctx, const TDbfFieldDef& field, TFieldType type, uint8_t* record,
                  const void* src) {
    if (record == nullptr) return;
    PutFieldBytes(ctx, field, type, record, src);
    int32_t nullByte;
    uint8_t nullMask;
    if (NullBitAddress(ctx, field, nullByte, nullMask)) {
        if (src == nullptr) record[nullByte] = static_cast<uint8_t>(record[nullByte] | nullMask);
        else record[nullByte] = static_cast<uint8_t>(record[nullByte] & ~nullMask);
    }
}

void BuildBlankRecord(const TFieldCodecContext& ctx, const TDbfFieldDefs& defs, uint8_t* dst,
                      int32_t recordSize) {
    if (recordSize <= 0) return;
    std::memset(dst, ' ', static_cast<size_t>(recordSize));
    for (int32_t i = 0; i < defs.Count(); ++i) {
        const TDbfFieldDef& f = defs[i];
        const int32_t size = std::max(f.Size(), 0);
        switch (f.NativeFieldType()) {
            case '+': case '0': case '@': case 'I': case 'O': case 'Y':
                std::memset(dst + f.Offset(), 0, static_cast<size_t>(size));
                break;
            case 'G': case 'M': case 'P':
                if (size == 4) std::memset(dst + f.Offset(), 0, 4);
                break;
            // Binary values without an all-space form: spaces would read as
            // a date far past the year 9999 and as a tiny double. Zeros are
            // what an empty value is written as (and what FoxPro writes).
            case 'T':
                std::memset(dst + f.Offset(), 0, static_cast<size_t>(std::min(size, 8)));
                break;
            case 'B':
                if (ctx.format == dfFoxPro) std::memset(dst + f.Offset(), 0, static_cast<size_t>(std::min(size, 8)));
                break;
            default:
                break;
        }
    }
    for (int32_t i = 0; i < defs.Count(); ++i) {
        const TDbfFieldDef& f = defs[i];
        if (!f.HasDefault() || f.DefaultValue() == nullptr) continue;
        std::memcpy(dst + f.Offset(), f.DefaultValue(), static_cast<size_t>(std::max(f.Size(), 0)));
        int32_t byte;
        uint8_t mask;
        if (NullBitAddress(ctx, f, byte, mask)) dst[byte] = static_cast<uint8_t>(dst[byte] & ~mask);
    }
}

}  // namespace dbf
