/*
 * Keeps one current record in memory and lets typed fields, data sources and data links read, edit
 * and follow it. A field converts between its own type and raw bytes, and passes them through
 * GetFieldData and SetFieldData, which pick the buffer that suits the dataset's state. TDataSet
 * handles opening, moving, editing, posting and closing, and leaves storage to the Internal
 * methods and GetRecord. Changes go out through DataEvent to the attached sources and on to their
 * links. BindFields must run before a field can reach a value: field number 0 means unbound, -1
 * calculated or lookup, above 0 a table field.
 */
#include "engine/dataset/db_dataset.h"

#include <algorithm>
#include <cerrno>
#include <clocale>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace dbf {

const char* const SFieldNotFound = "Champ '%s' non trouvé";
const char* const SFieldTypeMismatch = "Type inadéquat pour le champ '%s', attendu : %s actuel : %s";
const char* const SDataSetReadOnly = "Impossible de modifier un ensemble de données en lecture seule";
const char* const SNotEditing = "L'ensemble de données n'est pas en mode Edition ou Insertion";
const char* const SDataSetEmpty = "Impossible d'effectuer cette opération sur un ensemble de données vide";
const char* const SDataSetClosed = "Impossible d'effectuer cette opération sur un ensemble de données fermé";
const char* const SCircularDataLink = "Liaisons de données circulaires non autorisées";
const char* const SInvalidFloatValue = "'%s' n'est pas une valeur à virgule flottante correcte pour le champ '%s'";

void DatabaseError(const std::string& message) { throw EDatabaseError(message); }

namespace {

// 0 means not chosen yet; DecimalSeparator then takes the C library's and keeps it.
char g_decimalSeparator = 0;

// Folds the letters a to z and nothing else: "nom" equals "NOM", but accented letters must match
// byte for byte.
bool SameName(const std::string& a, const std::string& b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        unsigned char x = static_cast<unsigned char>(a[i]), y = static_cast<unsigned char>(b[i]);
        if (x >= 'a' && x <= 'z') x = static_cast<unsigned char>(x - 32);
        if (y >= 'a' && y <= 'z') y = static_cast<unsigned char>(y - 32);
        if (x != y) return false;
    }
    return true;
}

std::string Trim(const std::string& s) {
    // Strips control characters as well as blanks. The unsigned cast matters where char is signed:
    // bytes from 0x80 up would otherwise be negative and be stripped too.
    size_t b = 0, e = s.size();
    while (b < e && static_cast<unsigned char>(s[b]) <= ' ') ++b;
    while (e > b && static_cast<unsigned char>(s[e - 1]) <= ' ') --e;
    return s.substr(b, e - b);
}

// Locale-neutral number text for the UI: general format, `digits`
// significant digits, the locale's decimal separator.
std::string FloatToText(double v, int digits) {
    // A digit count outside 1 to 18 falls back to 15, which a double can carry without showing
    // rounding noise.
    if (digits < 1 || digits > 18) digits = 15;
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.*G", digits, v);
    std::string s(buf);
    // The C library writes its own locale's point; make it "." first.
    const char* point = std::localeconv()->decimal_point;
    if (point && point[0] && point[0] != '.') std::replace(s.begin(), s.end(), point[0], '.');
    // C formats may produce "E+05"; keep the exponent short ("E5").
    size_t e = s.find('E');
    // The exponent loses its plus sign and leading zeros but keeps a minus: 1E+20 becomes 1E20 and
    // 1E-05 becomes 1E-5. The inner loop stops at one digit, so an exponent is never emptied.
    if (e != std::string::npos) {
        std::string mant = s.substr(0, e), exp = s.substr(e + 1);
        bool neg = !exp.empty() && exp[0] == '-';
        if (!exp.empty() && (exp[0] == '+' || exp[0] == '-')) exp.erase(0, 1);
        while (exp.size() > 1 && exp[0] == '0') exp.erase(0, 1);
        s = mant + "E" + (neg ? "-" : "") + exp;
    }
    char sep = DecimalSeparator();
    if (sep != '.') std::replace(s.begin(), s.end(), '.', sep);
    return s;
}

// Parses a UI number (locale separator; "." is not accepted in its place
// unless it is the separator). False on malformed text.
bool TextToFloat(const std::string& text, double& out) {
    std::string s = Trim(text);
    if (s.empty()) return false;
    char sep = DecimalSeparator();
    // With a comma as separator, "1,5" becomes "1.5" while "1.5" is refused, so a point can't pass
    // silently for the wrong sign.
    for (char& c : s) {
        if (c == sep) c = '.';
        else if (c == '.' && sep != '.') return false;
    }
    // This check comes before strtod because strtod would also take "inf", "nan" and hexadecimal
    // text.
    if (s.find_first_not_of("0123456789+-.eE") != std::string::npos) return false;
    // strtod reads the C library's locale point.
    std::string c = s;
    const char* lconvPoint = std::localeconv()->decimal_point;
    if (lconvPoint && lconvPoint[0] && lconvPoint[0] != '.')
        std::replace(c.begin(), c.end(), '.', lconvPoint[0]);
    const char* begin = c.c_str();
    char* end = nullptr;
    out = std::strtod(begin, &end);
    // The whole text must be consumed: "1.5-" passes the character check but stops strtod at the
    // minus and is refused here.
    if (end == begin || *end != '\0') return false;
    if (!std::isfinite(out)) return false;
    return true;
}

std::string DateToText(TDateTime v, bool withTime) {
    int y, m, d;
    platform::DecodeDate(v, y, m, d);
    char buf[40];
    if (!withTime) {
        std::snprintf(buf, sizeof buf, "%02d/%02d/%04d", d, m, y);
    } else {
        int h, n, s, ms;
        platform::DecodeTime(v, h, n, s, ms);
        std::snprintf(buf, sizeof buf, "%02d/%02d/%04d %02d:%02d:%02d", d, m, y, h, n, s);
    }
    return buf;
}

bool TextToDate(const std::string& text, TDateTime& out) {
    int d = 0, m = 0, y = 0, h = 0, n = 0, s = 0;
    // sscanf returns how many numbers it read. Three make a date at midnight; with four or more,
    // the time parts not given stay 0, so "12/03/2020 14" means 14:00:00.
    int got = std::sscanf(text.c_str(), "%d/%d/%d %d:%d:%d", &d, &m, &y, &h, &n, &s);
    if (got < 3) return false;
    TDateTime date, time = 0;
    if (!platform::TryEncodeDate(y, m, d, date)) return false;
    if (got > 3 && !platform::TryEncodeTime(h, n, s, 0, time)) return false;
    out = platform::CombineDateTime(date, time);
    return true;
}

}  // namespace

char DecimalSeparator() {
    // The C library is asked once. A later change of locale goes unnoticed until
    // SetDecimalSeparator gives a new character, or 0 to ask again.
    if (g_decimalSeparator == 0) {
        const char* p = std::localeconv()->decimal_point;
        g_decimalSeparator = (p && p[0]) ? p[0] : '.';
    }
    return g_decimalSeparator;
}

void SetDecimalSeparator(char separator) { g_decimalSeparator = separator; }

const char* FieldTypeName(TFieldType type) {
    switch (type) {
        case ftUnknown: return "Unknown";
        case ftString: return "String";
        case ftSmallint: return "Smallint";
        case ftInteger: return "Integer";
        case ftWord: return "Word";
        case ftBoolean: return "Boolean";
        case ftFloat: return "Float";
        case ftCurrency: return "Currency";
        case ftBCD: return "BCD";
        case ftDate: return "Date";
        case ftTime: return "Time";
        case ftDateTime: return "DateTime";
        case ftBytes: return "Bytes";
        case ftAutoInc: return "AutoInc";
        case ftBlob: return "Blob";
        case ftMemo: return "Memo";
        case ftDBaseOle: return "DBaseOle";
        case ftFixedChar: return "FixedChar";
        case ftWideString: return "WideString";
        case ftLargeint: return "Largeint";
        default: return "Unknown";
    }
}

int32_t TRecordHeader::RecNo(const uint8_t* buf) {
    int32_t v;
    // Copied bytewise because the offset in a raw buffer needn't be aligned for an int32_t.
    std::memcpy(&v, buf + kRecNoOffset, 4);
    return v;
}
void TRecordHeader::SetRecNo(uint8_t* buf, int32_t n) { std::memcpy(buf + kRecNoOffset, &n, 4); }
int32_t TRecordHeader::Ordinal(const uint8_t* buf) {
    int32_t v;
    std::memcpy(&v, buf + kOrdinalOffset, 4);
    return v;
}
void TRecordHeader::SetOrdinal(uint8_t* buf, int32_t n) { std::memcpy(buf + kOrdinalOffset, &n, 4); }

// ---------------------------------------------------------------------------
// TFieldDefs

TFieldDef& TFieldDefs::Add(const std::string& name, TFieldType type, int size, bool required) {
    TFieldDef d;
    d.Name = name;
    d.DataType = type;
    d.Size = size;
    d.Required = required;
    // Numbers start at 1, since BindFields copies them into fields, where 0 and -1 have meanings
    // of their own.
    d.FieldNo = Count() + 1;
    items_.push_back(d);
    Changed();
    return items_.back();
}

int TFieldDefs::IndexOf(const std::string& name) const {
    // Where names repeat, the first definition wins.
    for (size_t i = 0; i < items_.size(); ++i)
        if (SameName(items_[i].Name, name)) return static_cast<int>(i);
    return -1;
}

const TFieldDef* TFieldDefs::Find(const std::string& name) const {
    int i = IndexOf(name);
    return i < 0 ? nullptr : &items_[i];
}

// ---------------------------------------------------------------------------
// TField

TField::TField(TFieldType type, const std::string& name, TFieldKind kind)
    : name_(name), type_(type), kind_(kind) {}

TField::~TField() = default;

// The number of bytes a value takes in the buffers passed to GetData and SetData. Strings count
// their closing zero, so size 10 gives 11. Types without a fixed form, such as memos, give 0.
int TField::DataSize() const {
    switch (type_) {
        case ftString: case ftFixedChar: case ftWideString: return size_ + 1;
        case ftSmallint: case ftWord: case ftBoolean: return 2;
        case ftInteger: case ftAutoInc: return 4;
        case ftFloat: case ftCurrency: case ftDate: case ftTime: case ftDateTime: case ftLargeint:
        case ftBCD: return 8;
        default: return 0;
    }
}

bool TField::GetData(void* buffer) const {
    // A field without a dataset reads as null, whereas writing to it raises an error.
    if (!dataSet_) return false;
    return dataSet_->GetFieldData(*this, buffer);
}

void TField::SetData(const void* buffer) {
    if (!dataSet_) DatabaseError(platform::Format(SFieldNotFound, name_.c_str()));
    dataSet_->SetFieldData(*this, buffer);
}

// A null buffer asks GetFieldData whether there is a value without copying it; in SetData the same
// null pointer stores a null.
bool TField::IsNull() const { return !GetData(nullptr); }
void TField::Clear() { SetData(nullptr); }

void TField::ConversionError(const char* typeName) const {
    DatabaseError(platform::Format("Impossible d'accéder au champ '%s' en tant que type %s", name_.c_str(), typeName));
}

// The base accessors refuse their conversion, and a subclass overrides those it supports.
// ConversionError must not return, because these getters have no value to give back.
double TField::AsFloat() const { ConversionError("Float"); }
int32_t TField::AsInteger() const { ConversionError("Integer"); }
bool TField::AsBoolean() const { ConversionError("Boolean"); }
TDateTime TField::AsDateTime() const { ConversionError("DateTime"); }
std::string TField::AsString() const { ConversionError("String"); }
TVariant TField::Value() const { return IsNull() ? TVariant::Null() : TVariant(AsString()); }
void TField::SetAsFloat(double) { ConversionError("Float"); }
void TField::SetAsInteger(int32_t) { ConversionError("Integer"); }
void TField::SetAsBoolean(bool) { ConversionError("Boolean"); }
void TField::SetAsDateTime(TDateTime) { ConversionError("DateTime"); }
void TField::SetAsString(const std::string&) { ConversionError("String"); }

void TField::SetValue(const TVariant& v) {
    switch (v.Type()) {
        case platform::varEmpty: case platform::varNull: Clear(); break;
        case platform::varBoolean: SetAsBoolean(v.AsBoolean()); break;
        case platform::varInteger: SetAsInteger(static_cast<int32_t>(v.AsInt64())); break;
        // A 64-bit value travels as a double, which is exact up to 2^53 in magnitude.
        case platform::varInt64: SetAsFloat(static_cast<double>(v.AsInt64())); break;
        case platform::varDouble: SetAsFloat(v.AsDouble()); break;
        case platform::varDate: SetAsDateTime(v.AsDouble()); break;
        case platform::varString: SetAsString(v.AsString()); break;
        default: ConversionError("Variant");
    }
}

// ---- TStringField ----

TStringField::TStringField(const std::string& name, int size, TFieldKind kind) : TField(ftString, name, kind) {
    SetSize(size);
}

std::string TStringField::AsString() const {
    // One byte more than the size, for the closing zero. It is set again after the read, so the
    // text ends even when the value fills the whole buffer.
    std::vector<char> buf(static_cast<size_t>(std::max(Size(), 0)) + 1, '\0');
    if (!GetData(buf.data())) return std::string();
    buf.back() = '\0';
    return std::string(buf.data());
}

TVariant TStringField::Value() const { return IsNull() ? TVariant::Null() : TVariant(AsString()); }

double TStringField::AsFloat() const {
    double v = 0;
    std::string s = AsString();
    // Null and empty text both read as 0; other text must be a well-formed number or it raises.
    if (s.empty()) return 0;
    if (!TextToFloat(s, v)) DatabaseError(platform::Format(SInvalidFloatValue, s.c_str(), FieldName().c_str()));
    return v;
}
// More lenient than AsFloat: strtol stops at the first character it can't use, so "12ab" gives 12
// and text without digits gives 0.
int32_t TStringField::AsInteger() const { return static_cast<int32_t>(std::strtol(AsString().c_str(), nullptr, 10)); }
bool TStringField::AsBoolean() const {
    std::string s = AsString();
    return !s.empty() && (s[0] == 'T' || s[0] == 't' || s[0] == 'Y' || s[0] == 'y');
}

void TStringField::SetAsString(const std::string& v) {
    // Cut to the field's size; the dataset converts the text for the table.
    std::string s = v.substr(0, static_cast<size_t>(std::max(0, Size())));
    SetData(s.c_str());
}
// Uses the same decimal separator as TextToFloat, so AsFloat can read the text back while the
// separator stays the same.
void TStringField::SetAsFloat(double v) { SetAsString(FloatToText(v, 15)); }
void TStringField::SetAsInteger(int32_t v) { SetAsString(std::to_string(v)); }
void TStringField::SetAsBoolean(bool v) { SetAsString(v ? "T" : "F"); }

// ---- TFloatField ----

TFloatField::TFloatField(const std::string& name, TFieldKind kind, TFieldType type) : TField(type, name, kind) {}

double TFloatField::AsFloat() const {
    double v = 0;
    return GetData(&v) ? v : 0.0;
}
// Rounds to the nearest integer with halves away from zero: 2.5 gives 3 and -2.5 gives -3. Null
// gives 0.
int32_t TFloatField::AsInteger() const { return static_cast<int32_t>(std::llround(AsFloat())); }
std::string TFloatField::AsString() const {
    double v = 0;
    if (!GetData(&v)) return std::string();
    return FloatToText(v, precision_);
}
TVariant TFloatField::Value() const {
    double v = 0;
    return GetData(&v) ? TVariant(v) : TVariant::Null();
}
void TFloatField::SetAsFloat(double v) { SetData(&v); }
void TFloatField::SetAsInteger(int32_t v) { SetAsFloat(static_cast<double>(v)); }
void TFloatField::SetAsString(const std::string& v) {
    // Blank text stores a null, not 0.
    if (Trim(v).empty()) {
        Clear();
        return;
    }
    double d = 0;
    if (!TextToFloat(v, d)) DatabaseError(platform::Format(SInvalidFloatValue, v.c_str(), FieldName().c_str()));
    SetAsFloat(d);
}

// ---- TIntegerField ----

TIntegerField::TIntegerField(const std::string& name, TFieldKind kind, TFieldType type) : TField(type, name, kind) {}

int TIntegerField::DataSize() const { return TField::DataSize(); }

int64_t TIntegerField::AsLargeInt() const {
    // The variable's width must match DataSize for the type, since the dataset copies that many
    // bytes into it or out of it.
    switch (DataType()) {
        case ftSmallint: case ftWord: {
            int16_t v = 0;
            if (!GetData(&v)) return 0;
            // A Word shares the signed 16-bit read, so 40000 arrives as -25536 and the cast to
            // unsigned turns it back into 40000.
            return DataType() == ftWord ? static_cast<uint16_t>(v) : v;
        }
        case ftLargeint: {
            int64_t v = 0;
            return GetData(&v) ? v : 0;
        }
        default: {
            int32_t v = 0;
            return GetData(&v) ? v : 0;
        }
    }
}
double TIntegerField::AsFloat() const { return static_cast<double>(AsLargeInt()); }
int32_t TIntegerField::AsInteger() const { return static_cast<int32_t>(AsLargeInt()); }
std::string TIntegerField::AsString() const { return IsNull() ? std::string() : std::to_string(AsLargeInt()); }
TVariant TIntegerField::Value() const {
    if (IsNull()) return TVariant::Null();
    // Largeint alone needs a 64-bit variant; the other integer types fit in 32 bits, apart from
    // the sign handling AsLargeInt has already done.
    if (DataType() == ftLargeint) return TVariant(AsLargeInt());
    return TVariant(static_cast<int32_t>(AsLargeInt()));
}
void TIntegerField::SetAsLargeInt(int64_t v) {
    // Narrows to the field's stored width before SetData, mirroring the widths that AsLargeInt
    // reads.
    switch (DataType()) {
        case ftSmallint: case ftWord: {
            int16_t s = static_cast<int16_t>(v);
            SetData(&s);
            break;
        }
        case ftLargeint: SetData(&v); break;
        default: {
            int32_t i = static_cast<int32_t>(v);
            SetData(&i);
        }
    }
}
void TIntegerField::SetAsFloat(double v) { SetAsLargeInt(static_cast<int64_t>(std::llround(v))); }
void TIntegerField::SetAsInteger(int32_t v) { SetAsLargeInt(v); }
void TIntegerField::SetAsString(const std::string& v) {
    std::string s = Trim(v);
    if (s.empty()) {
        Clear();
        return;
    }
    char* end = nullptr;
    long long n = std::strtoll(s.c_str(), &end, 10);
    // Anything left after the digits is an error: "12a" raises where a string field's AsInteger
    // would answer 12.
    if (*end != '\0')
        DatabaseError(platform::Format("'%s' n'est pas une valeur entière correcte pour le champ '%s'", s.c_str(),
                                       FieldName().c_str()));
    SetAsLargeInt(n);
}

// ---- TBooleanField ----

TBooleanField::TBooleanField(const std::string& name, TFieldKind kind) : TField(ftBoolean, name, kind) {}

bool TBooleanField::AsBoolean() const {
    // Booleans are stored in 16 bits, as DataSize says, and any value other than 0 reads as true.
    int16_t v = 0;
    return GetData(&v) && v != 0;
}
std::string TBooleanField::AsString() const {
    if (IsNull()) return std::string();
    return AsBoolean() ? "True" : "False";
}
TVariant TBooleanField::Value() const { return IsNull() ? TVariant::Null() : TVariant(AsBoolean()); }
void TBooleanField::SetAsBoolean(bool v) {
    int16_t b = v ? 1 : 0;
    SetData(&b);
}
void TBooleanField::SetAsString(const std::string& v) {
    std::string s = Trim(v);
    if (s.empty()) {
        Clear();
        return;
    }
    char c = s[0];
    // Only the first character counts. Other text, "0" or "oui" for instance, stores False and
    // raises no error.
    SetAsBoolean(c == 'T' || c == 't' || c == 'Y' || c == 'y' || c == '1');
}

// ---- TDateTimeField ----

TDateTimeField::TDateTimeField(const std::string& name, TFieldKind kind, TFieldType type)
    : TField(type, name, kind) {}

TDateTime TDateTimeField::AsDateTime() const {
    double v = 0;
    return GetData(&v) ? v : 0.0;
}
double TDateTimeField::AsFloat() const { return AsDateTime(); }
std::string TDateTimeField::AsString() const {
    double v = 0;
    if (!GetData(&v)) return std::string();
    // Only DateTime fields show the time part.
    return DateToText(v, DataType() == ftDateTime);
}
TVariant TDateTimeField::Value() const {
    double v = 0;
    return GetData(&v) ? TVariant::FromDate(v) : TVariant::Null();
}
void TDateTimeField::SetAsDateTime(TDateTime v) { SetData(&v); }
void TDateTimeField::SetAsFloat(double v) { SetAsDateTime(v); }
void TDateTimeField::SetAsString(const std::string& v) {
    if (Trim(v).empty()) {
        Clear();
        return;
    }
    TDateTime d = 0;
    if (!TextToDate(Trim(v), d))
        DatabaseError(platform::Format("'%s' n'est pas une date correcte", v.c_str()));
    SetAsDateTime(d);
}

// ---- TBlobField ----

TBlobField::TBlobField(const std::string& name, TFieldType type, TFieldKind kind) : TField(type, name, kind) {}

std::string TBlobField::AsString() const {
    TDataSet* ds = DataSet();
    if (!ds) return std::string();
    // Blob values bypass GetData because they have no fixed size; the stream supplies the text and
    // must be released after use.
    TBlobStream* s = ds->CreateBlobStream(const_cast<TBlobField&>(*this), bmRead);
    std::string text = s->Data();
    s->Release();
    return text;
}

TVariant TBlobField::Value() const { return IsNull() ? TVariant::Null() : TVariant(AsString()); }

void TBlobField::SetAsString(const std::string& v) {
    TDataSet* ds = DataSet();
    if (!ds) DatabaseError(platform::Format(SFieldNotFound, FieldName().c_str()));
    TBlobStream* s = ds->CreateBlobStream(*this, bmWrite);
    // Write overwrites without shortening, so the old content is dropped first; otherwise a
    // shorter text would keep the tail of the previous one.
    s->SetSize(0);
    s->Write(v);
    s->Release();
}

// Several types share one class. String kinds all become a TStringField, whose own type is
// ftString, while the other classes with several types keep the one asked for. A type with no
// class gives null, which CreateFields skips.
std::unique_ptr<TField> CreateFieldForType(TFieldType type, const std::string& name, int size, TFieldKind kind) {
    switch (type) {
        case ftString: case ftFixedChar: case ftWideString:
            return std::make_unique<TStringField>(name, size, kind);
        case ftFloat: case ftCurrency: case ftBCD:
            return std::make_unique<TFloatField>(name, kind, type);
        case ftSmallint: case ftInteger: case ftWord: case ftAutoInc: case ftLargeint:
            return std::make_unique<TIntegerField>(name, kind, type);
        case ftBoolean: return std::make_unique<TBooleanField>(name, kind);
        case ftDate: case ftDateTime: case ftTime: return std::make_unique<TDateTimeField>(name, kind, type);
        case ftMemo: case ftBlob: case ftDBaseOle: case ftBytes:
            return std::make_unique<TBlobField>(name, type, kind);
        default: return nullptr;
    }
}

// ---------------------------------------------------------------------------
// TBlobStream

void TBlobStream::SetSize(size_t n) {
    data_.resize(n);
    // Keeps the position within the data after a cut.
    if (pos_ > n) pos_ = n;
}

size_t TBlobStream::Read(void* dst, size_t n) {
    // A position at or past the end leaves nothing to read, and a request for more than remains is
    // cut. The result tells how many bytes were copied.
    size_t avail = pos_ < data_.size() ? data_.size() - pos_ : 0;
    n = std::min(n, avail);
    if (n) std::memcpy(dst, data_.data() + pos_, n);
    pos_ += n;
    return n;
}

void TBlobStream::Write(const void* src, size_t n) {
    // Grows the data only when needed: with 5 bytes and the position at 3, writing 4 bytes gives a
    // size of 7 and leaves the position there.
    if (pos_ + n > data_.size()) data_.resize(pos_ + n);
    if (n) std::memcpy(&data_[pos_], src, n);
    pos_ += n;
}

std::string TBlobStream::ReadAll() {
    std::string out = pos_ < data_.size() ? data_.substr(pos_) : std::string();
    pos_ = data_.size();
    return out;
}

// ---------------------------------------------------------------------------
// Data links and sources

TDataLink::~TDataLink() { SetDataSource(nullptr); }

void TDataLink::SetDataSource(TDataSource* source) {
    // Setting the same source again does nothing, so a link isn't entered twice in the source's
    // list.
    if (source_ == source) return;
    if (source_) source_->RemoveLink(this);
    source_ = source;
    if (source_) source_->AddLink(this);
}

TDataSet* TDataLink::DataSet() const { return source_ ? source_->DataSet() : nullptr; }

bool TDataLink::Active() const {
    TDataSet* ds = DataSet();
    // Needs a source, an open dataset and an enabled source; Enabled is asked last because ds is
    // non-null only when source_ is.
    return ds && ds->Active() && source_->Enabled();
}

bool TDataLink::Edit() {
    if (!source_) return false;
    source_->Edit();
    TDataSet* ds = DataSet();
    // Judges by the state reached, not by the request: with automatic editing off, a browsing
    // dataset stays in browse and the answer is false.
    return ds && (ds->State() == dsEdit || ds->State() == dsInsert);
}

void TDataLink::DataEvent(TDataEvent event, TField* field) {
    switch (event) {
        case deFieldChange: RecordChanged(field); break;
        case deRecordChange: RecordChanged(nullptr); break;
        case deDataSetChange: DataSetChanged(); break;
        case deDataSetScroll: DataSetScrolled(); break;
        case deUpdateRecord: UpdateData(); break;
        case deUpdateState: EditingChanged(); break;
        case deCheckBrowseMode: CheckBrowseMode(); break;
    }
}

TDataSource::TDataSource(TDataSet* dataSet) { SetDataSet(dataSet); }

TDataSource::~TDataSource() {
    // Leaves the dataset first, while the links can still hear of it; then their pointers are
    // cleared directly, since RemoveLink would change the list being walked.
    SetDataSet(nullptr);
    for (TDataLink* l : links_) l->source_ = nullptr;
}

void TDataSource::SetDataSet(TDataSet* dataSet) {
    if (dataSet_ == dataSet) return;
    if (dataSet_) {
        auto& v = dataSet_->sources_;
        v.erase(std::remove(v.begin(), v.end(), this), v.end());
    }
    dataSet_ = dataSet;
    if (dataSet_) dataSet_->sources_.push_back(this);
    // The list of the dataset is updated before the links are told, so they already see the new
    // dataset. State goes first, then data.
    Notify(deUpdateState, nullptr);
    Notify(deDataSetChange, nullptr);
}

TDataSetState TDataSource::State() const { return dataSet_ ? dataSet_->State() : dsInactive; }

void TDataSource::Edit() {
    if (autoEdit_ && dataSet_ && dataSet_->State() == dsBrowse) dataSet_->Edit();
}

bool TDataSource::IsLinkedTo(const TDataSet* dataSet) const { return dataSet_ != nullptr && dataSet_ == dataSet; }

void TDataSource::AddLink(TDataLink* link) { links_.push_back(link); }

void TDataSource::RemoveLink(TDataLink* link) { links_.erase(std::remove(links_.begin(), links_.end(), link), links_.end()); }

void TDataSource::Notify(TDataEvent event, TField* field) {
    // A disabled source drops the event rather than keeping it for later.
    if (!enabled_) return;
    // A link may detach itself while handling; walk a copy.
    std::vector<TDataLink*> links = links_;
    for (TDataLink* l : links)
        if (std::find(links_.begin(), links_.end(), l) != links_.end()) l->DataEvent(event, field);
    switch (event) {
        case deUpdateState:
            if (OnStateChange) OnStateChange(*this);
            break;
        case deFieldChange: case deRecordChange: case deDataSetChange: case deDataSetScroll:
            // The handler gets a field only when a single field changed; null means that the
            // record as a whole may differ.
            if (OnDataChange) OnDataChange(*this, event == deFieldChange ? field : nullptr);
            break;
        case deUpdateRecord:
            if (OnUpdateData) OnUpdateData(*this);
            break;
        default: break;
    }
}

// ---------------------------------------------------------------------------
// TDataSet

TDataSet::TDataSet() = default;

TDataSet::~TDataSet() {
    // Clears the back pointers so that sources outliving the dataset don't reach for it.
    for (TDataSource* s : sources_) s->dataSet_ = nullptr;
    sources_.clear();
    for (auto& f : fields_) f->dataSet_ = nullptr;
}

void TDataSet::CheckActive() const {
    if (state_ == dsInactive) DatabaseError(SDataSetClosed);
}

void TDataSet::RaiseCannotModify() const { DatabaseError(SDataSetReadOnly); }

void TDataSet::CheckCanModify() const {
    if (!CanModify()) RaiseCannotModify();
}

void TDataSet::DataEvent(TDataEvent event, TField* field) {
    // A handler may attach or detach sources. The copy keeps the loop valid, and the lookup skips
    // a source that has left meanwhile.
    std::vector<TDataSource*> sources = sources_;
    for (TDataSource* s : sources)
        if (std::find(sources_.begin(), sources_.end(), s) != sources_.end()) s->Notify(event, field);
}

void TDataSet::SetState(TDataSetState value) {
    // A real change of state also resets modified_, so an edit begins unmodified and Post or
    // Cancel leaves it unmodified.
    if (state_ == value) return;
    state_ = value;
    modified_ = false;
    DataEvent(deUpdateState);
}

// Switches without events and without touching modified_, for short computations that controls
// must not notice. The caller has to restore the state returned.
TDataSetState TDataSet::SetTempState(TDataSetState value) {
    TDataSetState old = state_;
    state_ = value;
    return old;
}

void TDataSet::SetActive(bool value) {
    if (value == Active()) return;
    if (value) DoOpen();
    else DoClose();
}

void TDataSet::DoOpen() {
    Fire(BeforeOpen);
    try {
        // Opening comes before the allocation, so BufferSize is asked once the table is open.
        InternalOpen();
        AllocateBuffers();
        bof_ = true;
        eof_ = false;
        SetState(dsBrowse);
        ClearBuffers();
        InternalFirst();
        // Reads the first record. gmNext leaves bof_ set, so the dataset starts at its beginning;
        // if no record is found, both ends are set.
        ReadActive(gmNext);
    } catch (...) {
        // Any failure leaves the dataset closed.
        state_ = dsInactive;
        try {
            bufferCount_ = 0;
            FreeBuffers();
            InternalClose();
        } catch (...) {
        }
        modified_ = false;
        DataEvent(deUpdateState);
        throw;
    }
    DataEvent(deDataSetChange);
    Fire(AfterOpen);
}

void TDataSet::DoClose() {
    DoBeforeClose();
    // The state goes first: from here CurrentBuffer answers null, so no field reads a buffer that
    // is about to be freed.
    SetState(dsInactive);
    bufferCount_ = 0;
    bof_ = eof_ = true;
    FreeBuffers();
    InternalClose();
    DataEvent(deDataSetChange);
    Fire(AfterClose);
}

void TDataSet::AllocateBuffers() {
    // BufferSize has to cover kRecordOffset, the record and the calculated area behind it, since
    // ClearCalcFields writes there.
    size_t n = static_cast<size_t>(BufferSize());
    active_.assign(n, 0);
    spare_.assign(n, 0);
    temp_.assign(n, 0);
    work_.assign(n, 0);
    bufferCount_ = 0;
}

void TDataSet::FreeBuffers() {
    active_.clear();
    spare_.clear();
    temp_.clear();
    work_.clear();
    calcBuffer_ = nullptr;
    filterBuffer_ = nullptr;
}

// Forgets the active record but keeps the memory; bufferCount_ is 0 or 1 and says whether active_
// holds a record.
void TDataSet::ClearBuffers() { bufferCount_ = 0; }

void TDataSet::CopyToActive(const uint8_t* src) {
    std::memcpy(active_.data(), src, active_.size());
    bufferCount_ = 1;
}

void TDataSet::ClearCalcFields(uint8_t* buffer) {
    // Zeroing also clears the flag byte in front of each value, which makes these fields null.
    if (calcFieldsSize_ > 0) std::memset(buffer + kRecordOffset + RecordSize(), 0, static_cast<size_t>(calcFieldsSize_));
}

void TDataSet::CalculateFields(uint8_t* buffer) {
    if (!HasCalcFields()) return;
    // While this state lasts, fields read and write through calcBuffer_, so the buffer given can
    // be one that isn't active yet.
    TDataSetState old = SetTempState(dsCalcFields);
    uint8_t* oldCalc = calcBuffer_;
    calcBuffer_ = buffer;
    try {
        // Cleared first so that a field which gets no result ends up null instead of keeping an
        // old one.
        ClearCalcFields(buffer);
        // Lookups run before the handler, which can therefore use their results.
        CalculateLookupFields();
        if (OnCalcFields) OnCalcFields(*this);
    } catch (...) {
        calcBuffer_ = oldCalc;
        RestoreState(old);
        throw;
    }
    calcBuffer_ = oldCalc;
    RestoreState(old);
}

namespace {
std::vector<std::string> SplitNames(const std::string& names) {
    std::vector<std::string> out;
    size_t i = 0;
    while (i <= names.size()) {
        size_t j = names.find(';', i);
        if (j == std::string::npos) j = names.size();
        // Empty pieces are dropped: "A; ;B" gives A and B.
        std::string n = Trim(names.substr(i, j - i));
        if (!n.empty()) out.push_back(n);
        i = j + 1;
    }
    return out;
}
}  // namespace

void TDataSet::CalculateLookupFields() {
    // A lookup dataset whose own lookups lead back here would never end:
    // while ours are being computed, a nested computation leaves them null.
    if (computingLookups_) return;
    computingLookups_ = true;
    try {
        for (auto& f : fields_) {
            // A lookup into a closed dataset is skipped and the field stays null.
            if (f->kind_ != fkLookup || !f->lookupDataSet_ || !f->lookupDataSet_->Active()) continue;
            std::vector<std::string> keys = SplitNames(f->keyFields_);
            if (keys.empty()) continue;
            std::vector<TVariant> values;
            bool complete = true;
            for (const auto& k : keys) {
                TVariant v = FieldByName(k).Value();
                // One null key is enough to skip the lookup, as the record can't be identified.
                if (v.IsNull()) complete = false;
                values.push_back(v);
            }
            if (!complete) continue;
            // A single key is passed as a plain value, several as an array in the order of the key
            // names.
            TVariant keyValues = values.size() == 1 ? values[0] : TVariant::Array(std::move(values));
            TVariant result = f->lookupDataSet_->Lookup(f->lookupKeyFields_, keyValues, f->lookupResultField_);
            if (!result.IsNull()) f->SetValue(result);
        }
    } catch (...) {
        computingLookups_ = false;
        throw;
    }
    computingLookups_ = false;
}

// Chooses the record that fields work on. Calculation and filtering have buffers of their own, so
// a candidate record can be examined without disturbing the active one. Null means there is no
// record.
uint8_t* TDataSet::CurrentBuffer() const {
    switch (state_) {
        case dsCalcFields: return calcBuffer_;
        case dsFilter: return filterBuffer_;
        case dsInactive: return nullptr;
        default:
            // Recalculation during an edit keeps the edit state, so the flag rather than the state
            // selects the buffer.
            if (recalculating_ && calcBuffer_) return calcBuffer_;
            return bufferCount_ > 0 ? active_.data() : nullptr;
    }
}

// A record being inserted counts, even if the table holds no other.
bool TDataSet::IsEmpty() const { return state_ != dsInsert && bufferCount_ == 0; }

int32_t TDataSet::RecNo() const {
    if (bufferCount_ == 0) return 0;
    // This is the ordinal in the record header; the header's own record number is what Bookmark
    // returns. Both give 0 without a record.
    return TRecordHeader::Ordinal(active_.data());
}

void TDataSet::SetRecNo(int32_t) {}

int32_t TDataSet::Bookmark() const {
    if (bufferCount_ == 0) return 0;
    return TRecordHeader::RecNo(active_.data());
}

// Reads the record in the given direction into the spare buffer and makes
// it the active one when accepted.
void TDataSet::ReadActive(TGetMode mode) {
    TGetResult r = GetRecord(spare_.data(), mode);
    if (r == grOK) {
        CopyToActive(spare_.data());
        // Reading forward leaves bof_ as it was and reading backward leaves eof_, so the caller
        // decides about the end it came from.
        if (mode != gmPrior) eof_ = false;
        if (mode != gmNext) bof_ = false;
    } else {
        bufferCount_ = 0;
        bof_ = eof_ = true;
    }
}

void TDataSet::First() {
    CheckBrowseMode();
    Fire(BeforeScroll);
    ClearBuffers();
    InternalFirst();
    ReadActive(gmNext);
    // Set after the read, because the first record counts as the beginning although a record is
    // active.
    bof_ = true;
    DataEvent(deDataSetChange);
    Fire(AfterScroll);
}

void TDataSet::Last() {
    CheckBrowseMode();
    Fire(BeforeScroll);
    ClearBuffers();
    InternalLast();
    ReadActive(gmPrior);
    // Likewise, the last record counts as the end although it is active.
    eof_ = true;
    DataEvent(deDataSetChange);
    Fire(AfterScroll);
}

void TDataSet::Next() {
    CheckBrowseMode();
    Fire(BeforeScroll);
    if (bufferCount_ > 0) {
        // Puts the storage cursor back on the active record, because a failed read or other work
        // may have left it elsewhere and gmNext steps from there.
        InternalSetToRecord(active_.data());
        if (GetRecord(spare_.data(), gmNext) == grOK) {
            CopyToActive(spare_.data());
            bof_ = eof_ = false;
        } else {
            // The active record stays when there is no next one. With a single record, Next sets
            // eof_ and the fields still show that record.
            eof_ = true;
        }
    } else {
        eof_ = true;
    }
    DataEvent(deDataSetScroll);
    Fire(AfterScroll);
}

void TDataSet::Prior() {
    CheckBrowseMode();
    Fire(BeforeScroll);
    if (bufferCount_ > 0) {
        InternalSetToRecord(active_.data());
        if (GetRecord(spare_.data(), gmPrior) == grOK) {
            CopyToActive(spare_.data());
            bof_ = eof_ = false;
        } else {
            // As in Next, the record stays and just the flag tells that the beginning was met.
            bof_ = true;
        }
    } else {
        bof_ = true;
    }
    DataEvent(deDataSetScroll);
    Fire(AfterScroll);
}

void TDataSet::ResyncBuffers() {
    // The current position; if not acceptable the next; if none the prior.
    if (GetRecord(spare_.data(), gmCurrent) == grOK) {
        CopyToActive(spare_.data());
        bof_ = eof_ = false;
        return;
    }
    if (GetRecord(spare_.data(), gmNext) == grOK) {
        CopyToActive(spare_.data());
        bof_ = eof_ = false;
        return;
    }
    if (GetRecord(spare_.data(), gmPrior) == grOK) {
        CopyToActive(spare_.data());
        // Nothing was found at or after the position, so falling back to an earlier record means
        // standing at the end.
        bof_ = false;
        eof_ = true;
        return;
    }
    bufferCount_ = 0;
    bof_ = eof_ = true;
}

void TDataSet::Resync() {
    CheckActive();
    ResyncBuffers();
    DataEvent(deDataSetChange);
}

void TDataSet::Refresh() {
    CheckBrowseMode();
    // Returns to the active record so that Resync rereads it from storage; without one, it starts
    // from the beginning.
    if (bufferCount_ > 0) InternalSetToRecord(active_.data());
    else InternalFirst();
    Resync();
}

void TDataSet::GotoBookmark(int32_t bookmark) {
    CheckBrowseMode();
    // 0 and INT32_MAX stand for the two ends and aren't looked up as record numbers. Bookmark also
    // gives 0 for an empty dataset, so going back to it leads to First.
    if (bookmark == 0) {
        First();
        return;
    }
    if (bookmark == INT32_MAX) {
        Last();
        return;
    }
    Fire(BeforeScroll);
    // The resync may settle on a neighbour if the record isn't acceptable.
    if (Bookmark() != bookmark || bufferCount_ == 0) InternalGotoBookmark(bookmark);
    ResyncBuffers();
    DataEvent(deDataSetChange);
    Fire(AfterScroll);
}

void TDataSet::CheckBrowseMode() {
    CheckActive();
    DataEvent(deCheckBrowseMode);
    if (state_ == dsEdit || state_ == dsInsert) {
        // Links write their pending input now, which may set modified_; testing it earlier would
        // cancel an edit whose text hadn't reached the record. After that, changes are posted and
        // an untouched edit is dropped.
        DataEvent(deUpdateRecord);
        if (modified_) Post();
        else Cancel();
    }
}

// True asks the caller to try again. False, which is also the result without a handler, makes it
// rethrow the original error, while an abort leaves through EAbort.
bool TDataSet::HandleError(const TDataSetErrorEvent& handler, EDatabaseError& e) {
    TDataAction action = daFail;
    if (handler) handler(*this, e, action);
    if (action == daAbort) throw EAbort();
    return action == daRetry;
}

void TDataSet::Insert() {
    CheckBrowseMode();
    CheckCanModify();
    Fire(BeforeInsert);
    Fire(BeforeScroll);
    bool wasEmpty = bufferCount_ == 0;
    // Saved before the buffer is wiped.
    int32_t current = wasEmpty ? 0 : TRecordHeader::RecNo(active_.data());
    uint8_t* buf = active_.data();
    std::memset(buf, 0, active_.size());
    InternalInitRecord(buf);
    ClearCalcFields(buf);
    TRecordHeader::SetFlag(buf, bfInserted);
    if (wasEmpty) {
        TRecordHeader::SetFlag(buf, bfBOF);
    } else {
        // The new record borrows the number of the record it was started from, which gives Cancel
        // a position to return to.
        TRecordHeader::SetRecNo(buf, current);
    }
    bufferCount_ = 1;
    SetState(dsInsert);
    try {
        // Runs in the insert state, so the handler can fill fields with starting values. If it
        // throws, the insertion is cancelled before the error goes on.
        if (OnNewRecord) OnNewRecord(*this);
    } catch (...) {
        Cancel();
        throw;
    }
    DataEvent(deDataSetChange);
    Fire(AfterInsert);
    Fire(AfterScroll);
}

void TDataSet::Edit() {
    if (state_ == dsEdit || state_ == dsInsert) return;
    CheckActive();
    // With nothing to edit, a new record is started instead.
    if (bufferCount_ == 0) {
        Insert();
        return;
    }
    CheckBrowseMode();
    CheckCanModify();
    Fire(BeforeEdit);
    // Positioning is part of the attempt, so a retry sets the cursor again. The loop ends by
    // success or by an exception.
    for (;;) {
        try {
            InternalSetToRecord(active_.data());
            InternalEdit();
            break;
        } catch (EDatabaseError& e) {
            if (!HandleError(OnEditError, e)) throw;
        }
    }
    // Done before the state changes, so the links see fresh results when the edit is announced.
    CalculateFields(active_.data());
    SetState(dsEdit);
    DataEvent(deRecordChange);
    Fire(AfterEdit);
}

void TDataSet::Post() {
    // Sent before the state check so that input still held by links is in the record when it is
    // stored.
    DataEvent(deUpdateRecord);
    if (state_ != dsEdit && state_ != dsInsert && state_ != dsSetKey) DatabaseError(SNotEditing);
    // Setting a key stores no record; posting just returns to browse.
    if (state_ == dsSetKey) {
        SetState(dsBrowse);
        return;
    }
    DataEvent(deCheckBrowseMode);
    Fire(BeforePost);
    for (;;) {
        try {
            InternalPost();
            break;
        } catch (EDatabaseError& e) {
            if (!HandleError(OnPostError, e)) throw;
        }
    }
    // Reached only after a successful post. A failed one leaves the state and modified_ alone, so
    // the values remain for correction.
    SetState(dsBrowse);
    // Rereads the stored record; if it is no longer acceptable, a neighbour becomes active.
    ResyncBuffers();
    DataEvent(deDataSetChange);
    Fire(AfterPost);
}

void TDataSet::Cancel() {
    if (state_ != dsEdit && state_ != dsInsert) return;
    // Remembered because the state changes before the last event needs it.
    bool inserting = state_ == dsInsert;
    DataEvent(deCheckBrowseMode);
    Fire(BeforeCancel);
    if (inserting) Fire(BeforeScroll);
    InternalSetToRecord(active_.data());
    InternalCancel();
    SetState(dsBrowse);
    ResyncBuffers();
    DataEvent(deDataSetChange);
    Fire(AfterCancel);
    if (inserting) Fire(AfterScroll);
}

void TDataSet::Delete() {
    CheckActive();
    // Deleting a record that isn't stored yet means giving it up.
    if (state_ == dsInsert || state_ == dsSetKey) {
        Cancel();
        return;
    }
    // A dataset that may not be modified deletes nothing either.
    CheckCanModify();
    if (bufferCount_ == 0) DatabaseError(SDataSetEmpty);
    DataEvent(deCheckBrowseMode);
    Fire(BeforeDelete);
    Fire(BeforeScroll);
    for (;;) {
        try {
            InternalSetToRecord(active_.data());
            InternalDelete();
            break;
        } catch (EDatabaseError& e) {
            if (!HandleError(OnDeleteError, e)) throw;
        }
    }
    SetState(dsBrowse);
    // The cursor still stands where the record was, so the next acceptable record takes its place,
    // or the prior one if none follows.
    ResyncBuffers();
    DataEvent(deDataSetChange);
    Fire(AfterDelete);
    Fire(AfterScroll);
}

void TDataSet::SetFiltered(bool value) { filtered_ = value; }

bool TDataSet::Locate(const std::string&, const TVariant&, TLocateOptions) { return false; }

// Without an override, lookups find nothing and lookup fields stay null.
TVariant TDataSet::Lookup(const std::string&, const TVariant&, const std::string&) { return TVariant::Null(); }

TBlobStream* TDataSet::CreateBlobStream(TField& field, TBlobStreamMode) {
    DatabaseError(platform::Format(SFieldNotFound, field.FieldName().c_str()));
}

// ---- fields ----

void TDataSet::AddFieldObject(std::unique_ptr<TField> field) {
    // The link must be set here, since a field reaches its data through it.
    field->dataSet_ = this;
    fields_.push_back(std::move(field));
}

TField* TDataSet::FindField(const std::string& name) const {
    for (const auto& f : fields_)
        if (SameName(f->FieldName(), name)) return f.get();
    return nullptr;
}

TField& TDataSet::FieldByName(const std::string& name) const {
    TField* f = FindField(name);
    if (!f) DatabaseError(platform::Format(SFieldNotFound, name.c_str()));
    return *f;
}

void TDataSet::CreateFields() {
    // Fields added beforehand win: none are generated beside them, and the flag keeps
    // DestroyDefaultFields from deleting them.
    defaultFields_ = fields_.empty();
    if (!defaultFields_) return;
    for (int i = 0; i < fieldDefs_.Count(); ++i) {
        const TFieldDef& d = fieldDefs_[i];
        if (d.Hidden) continue;
        auto f = CreateFieldForType(d.DataType, d.Name, d.Size);
        if (!f) continue;
        f->SetReadOnly(d.ReadOnly);
        AddFieldObject(std::move(f));
    }
}

namespace {
// Base types for the binding check: fields of a kind read the same form.
TFieldType BaseType(TFieldType t) {
    // Lets a String field bind to a FixedChar column, or an Integer field to an AutoInc one. Memo
    // and Blob remain different types.
    switch (t) {
        case ftFixedChar: case ftWideString: return ftString;
        case ftAutoInc: return ftInteger;
        case ftCurrency: return ftFloat;
        case ftDBaseOle: case ftBlob: return ftBlob;
        default: return t;
    }
}
}  // namespace

void TDataSet::BindFields(bool binding) {
    calcFieldsSize_ = 0;
    for (auto& f : fields_) {
        // Unbinding sets the number back to 0, which makes reads return null and writes fail.
        if (!binding) {
            f->fieldNo_ = 0;
            f->offset_ = 0;
            continue;
        }
        if (f->Calculated() || f->kind_ == fkLookup) {
            f->fieldNo_ = -1;
            // Calculated values lie one after another, each with a flag byte in front. A Float
            // followed by an Integer gets offsets 0 and 9, and the area is 9 + 5 = 14 bytes long.
            f->offset_ = calcFieldsSize_;
            calcFieldsSize_ += f->DataSize() + 1;
            continue;
        }
        const TFieldDef* d = fieldDefs_.Find(f->FieldName());
        if (!d) DatabaseError(platform::Format(SFieldNotFound, f->FieldName().c_str()));
        if (BaseType(d->DataType) != BaseType(f->DataType()))
            DatabaseError(platform::Format(SFieldTypeMismatch, f->FieldName().c_str(), FieldTypeName(f->DataType()),
                                           FieldTypeName(d->DataType)));
        f->fieldNo_ = d->FieldNo;
        // Adds the restriction but never lifts it, so a field made read-only by its owner stays
        // so.
        if (d->ReadOnly) f->readOnly_ = true;
        // Strings take the column's size even if they had their own, so the buffers that AsString
        // prepares fit the stored text.
        if (f->size_ == 0 || BaseType(d->DataType) == ftString) f->size_ = d->Size;
    }
}

void TDataSet::DestroyDefaultFields() {
    if (defaultFields_) fields_.clear();
    defaultFields_ = false;
}

// False means null, no record or an unbound field; the buffer is then left untouched when the
// field is calculated or unbound. A null buffer just tests for a value.
bool TDataSet::GetFieldData(const TField& field, void* buffer) const {
    uint8_t* rec = CurrentBuffer();
    if (!rec) return false;
    if (field.FieldNo() > 0) return GetDataFieldValue(field, rec, buffer);
    if (field.FieldNo() == -1) {
        const uint8_t* p = rec + kRecordOffset + RecordSize() + field.Offset();
        // The flag byte tells whether a value is there, so a stored 0 differs from null.
        if (p[0] == 0) return false;
        if (buffer) std::memcpy(buffer, p + 1, static_cast<size_t>(field.DataSize()));
        return true;
    }
    return false;
}

void TDataSet::SetFieldData(TField& field, const void* buffer) {
    CheckActive();
    if (field.FieldNo() == -1) {
        // During a calculation the result must land in the record being computed, which needn't be
        // the active one.
        uint8_t* rec = (state_ == dsCalcFields || recalculating_) ? calcBuffer_ : CurrentBuffer();
        if (!rec) DatabaseError(SNotEditing);
        uint8_t* p = rec + kRecordOffset + RecordSize() + field.Offset();
        size_t n = static_cast<size_t>(field.DataSize());
        if (buffer) {
            p[0] = 1;
            if (field.DataType() == ftString) {
                // Strings: zero-terminated, cut to the field's size.
                std::memset(p + 1, 0, n);
                std::strncpy(reinterpret_cast<char*>(p + 1), static_cast<const char*>(buffer), n - 1);
            } else {
                std::memcpy(p + 1, buffer, n);
            }
        } else {
            // Clears the flag together with the value, n + 1 bytes in total, so nothing of the old
            // value remains.
            std::memset(p, 0, n + 1);
        }
        // Quiet while calculating or filtering, when the record may not be the one shown.
        if (state_ != dsCalcFields && state_ != dsFilter && state_ != dsNewValue) DataEvent(deFieldChange, &field);
        return;
    }
    if (field.FieldNo() <= 0) DatabaseError(platform::Format(SFieldNotFound, field.FieldName().c_str()));
    if (state_ != dsEdit && state_ != dsInsert && state_ != dsSetKey && state_ != dsNewValue &&
        state_ != dsCalcFields && state_ != dsFilter)
        DatabaseError(SNotEditing);
    // dsNewValue may write read-only fields too.
    if (field.ReadOnly() && state_ != dsNewValue) DatabaseError(SDataSetReadOnly);
    uint8_t* rec = CurrentBuffer();
    if (!rec) DatabaseError(SNotEditing);
    SetDataFieldValue(field, rec, buffer);
    DoFieldWritten(field);
}

void TDataSet::DoFieldWritten(TField& field) {
    if (state_ == dsCalcFields || state_ == dsFilter || state_ == dsNewValue) return;
    // This is what makes CheckBrowseMode post instead of cancel. Calculated fields don't come
    // through here, so setting one alone doesn't count as a change.
    modified_ = true;
    // Automatic recalculation: the results follow every value written.
    if (HasCalcFields() && !recalculating_ && bufferCount_ > 0) {
        recalculating_ = true;
        uint8_t* oldCalc = calcBuffer_;
        calcBuffer_ = active_.data();
        try {
            ClearCalcFields(active_.data());
            CalculateLookupFields();
            if (OnCalcFields) OnCalcFields(*this);
        } catch (...) {
            calcBuffer_ = oldCalc;
            recalculating_ = false;
            throw;
        }
        calcBuffer_ = oldCalc;
        recalculating_ = false;
    }
    // Sent after the recalculation, so listeners see the new value and its results together.
    DataEvent(deFieldChange, &field);
}

}  // namespace dbf
