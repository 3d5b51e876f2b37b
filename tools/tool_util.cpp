/*
 * Gives the commands their shared ground: opening tables, turning numbers and dates into text and
 * back, and moving field values between a record buffer and UTF-8 text. Reading goes through
 * FieldText, which picks a text form by the field's type letter. Writing takes two steps:
 * ParseFieldValue checks a NAME=VALUE pair and converts it without touching the record, then
 * StoreFieldValue puts the result into the record buffer and, for memos, into the memo file.
 * Errors in what the user typed are mostly thrown as UsageError; text or numbers the table cannot
 * hold come as runtime or engine errors. The state kept between calls is the sync-writes switch
 * and the set of folders already warned about.
 */
#include "tools/tool_util.h"

#include <cctype>
#include <charconv>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <set>
#include <stdexcept>
#include <string_view>
#include <system_error>

#include "engine/index/dbf_idxfile.h"
#include "engine/table/dbf_str.h"
#include "platform/codepage.h"
#include "platform/file.h"

namespace dbftool {

using namespace dbf;

// ------------------------------------------------------------------ tables

namespace {
// Read once per table, in OpenTableAsFound, so a change affects only tables opened afterwards.
bool g_syncWrites = true;
}  // namespace

bool SyncWrites() { return g_syncWrites; }
void SetSyncWrites(bool value) { g_syncWrites = value; }

void WarnIfOpenFolder(const std::string& folder) {
    static std::set<std::string> warned;
    // The insert runs only for an open folder, so the set holds just the folders warned about, and
    // a second table in the same folder stays silent. Folders are compared as strings: two
    // spellings of one folder count as two.
    if (platform::FolderTrust(folder) != platform::ftOpen || !warned.insert(folder).second) return;
    std::fprintf(stderr,
                 "dbftool: warning: users outside your groups may write in folder \"%s\": they can replace or "
                 "delete the files in it; the files made there are readable by you only\n",
                 folder.c_str());
}

void WarnIfOpenFolderOf(const std::string& file) { WarnIfOpenFolder(platform::FolderOf(file)); }

// Hands over a table only when it is fully open: a throw on the way destroys it through the
// unique_ptr. It does not ask whether the indexes can follow changes; OpenTable adds that check.
std::unique_ptr<TDbfFile> OpenTableAsFound(const std::string& path, TPagedFileMode mode) {
    if (mode != pmReadOnly) WarnIfOpenFolderOf(path);
    auto table = std::make_unique<TDbfFile>();
    table->SetIndexSupport(dbf::DefaultIndexSupport());
    table->SetFileName(path);
    table->SetSyncWrites(g_syncWrites);
    table->SetMode(mode);
    table->SetAutoCreate(false);
    table->SetUseFloatFields(true);
    table->OpenTable();
    // OpenTable can come back without throwing and still have given up, so the flag is turned into
    // an exception here and callers need not test it.
    if (table->AbortOpen()) throw EDbfError(EDbfError::ekInvalidFile, STRING_INVALID_DBF_FILE);
    return table;
}

std::unique_ptr<TDbfFile> OpenTable(const std::string& path, TPagedFileMode mode) {
    auto table = OpenTableAsFound(path, mode);
    // An index that cannot follow changes (its collation cannot be had
    // here) refuses them; nothing is changed, not even a memo.
    if (mode != pmReadOnly) table->CheckChangesAllowed();
    return table;
}


// -------------------------------------------------------------------- text

std::string ToUtf8(int32_t codePage, std::string_view bytes) {
    return platform::CodePageToUtf8(codePage, bytes);
}

std::string FromUtf8(int32_t codePage, std::string_view utf8) {
    return platform::Utf8ToCodePage(codePage, utf8);
}

std::string CsvField(std::string_view text, char separator) {
    // The zero at the end is the terminator, since find_first_of takes the array as a C string; it
    // is not one of the characters searched for.
    const char special[] = {separator, '"', '\r', '\n', '\0'};
    if (text.find_first_of(special) == std::string_view::npos) return std::string(text);
    std::string out = "\"";
    for (char c : text) {
        // A quote inside a quoted field is doubled: a"b comes out as "a""b".
        if (c == '"') out += '"';
        out += c;
    }
    out += '"';
    return out;
}

// An empty list gives a bare line end, the same text as a row with one empty field.
std::string CsvRow(const std::vector<std::string>& fields, char separator) {
    std::string out;
    for (size_t i = 0; i < fields.size(); ++i) {
        if (i > 0) out += separator;
        out += CsvField(fields[i], separator);
    }
    out += "\r\n";
    return out;
}

// A spreadsheet takes a cell that starts with one of these characters as a formula; the apostrophe
// makes it text, so =1+1 becomes '=1+1. It suits text only, as the number -5 would become '-5 too.
// Apply it before CsvField, whose opening quote would otherwise hide the first character from this
// test.
std::string SpreadsheetText(std::string text) {
    if (!text.empty() && std::string_view("=+-@\t\r").find(text.front()) != std::string_view::npos)
        text.insert(text.begin(), '\'');
    return text;
}

// --------------------------------------------------------- numbers, dates

std::string FormatNumber(double value) {
    if (value == 0) return "0";  // also -0
    char buf[64];
    // Fifteen significant digits hide binary rounding: 0.1 + 0.2 prints as 0.3, not
    // 0.30000000000000004. to_chars writes no terminating zero, so the string is built from the
    // end pointer.
    auto res = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::general, 15);
    return std::string(buf, res.ptr);
}

bool ParseNumber(std::string_view text, double& value) {
    // from_chars accepts a minus but no plus, so a leading plus is taken off first.
    if (!text.empty() && text.front() == '+') text.remove_prefix(1);
    if (text.empty()) return false;
    auto res = std::from_chars(text.data(), text.data() + text.size(), value, std::chars_format::general);
    // The whole text must be used up, so "12x" and "1 " fail. from_chars also reads "inf" and
    // "nan", which the last test refuses; value may have been overwritten by then, so use it only
    // when the result is true.
    return res.ec == std::errc() && res.ptr == text.data() + text.size() && std::isfinite(value);
}

// Whole decimal numbers only: "1e3" stops at the e and fails, and a number beyond 64 bits is
// reported as out of range instead of wrapping.
bool ParseInteger(std::string_view text, int64_t& value) {
    if (!text.empty() && text.front() == '+') text.remove_prefix(1);
    if (text.empty()) return false;
    auto res = std::from_chars(text.data(), text.data() + text.size(), value);
    return res.ec == std::errc() && res.ptr == text.data() + text.size();
}

std::string FormatDate(platform::TDateTime value) {
    int y, m, d;
    platform::DecodeDate(value, y, m, d);
    char buf[32];
    std::snprintf(buf, sizeof buf, "%04d-%02d-%02d", y, m, d);
    return buf;
}

std::string FormatDateTime(platform::TDateTime value) {
    int h, mi, s, ms;
    platform::DecodeTime(value, h, mi, s, ms);
    char buf[32];
    // The milliseconds are dropped, not rounded into the seconds.
    std::snprintf(buf, sizeof buf, " %02d:%02d:%02d", h, mi, s);
    return FormatDate(value) + buf;
}

namespace {

// Exactly n digits at text[pos].
bool Digits(std::string_view text, size_t pos, size_t n, int& out) {
    // Tested before any character is read, so the loop stays inside the text.
    if (pos + n > text.size()) return false;
    out = 0;
    for (size_t i = pos; i < pos + n; ++i) {
        // isdigit is undefined for negative values, which a plain char beyond ASCII can have;
        // hence the cast.
        if (!std::isdigit(static_cast<unsigned char>(text[i]))) return false;
        out = out * 10 + (text[i] - '0');
    }
    return true;
}

}  // namespace

bool ParseDate(std::string_view text, platform::TDateTime& value) {
    int y, m, d;
    // The length comes first, which makes the two fixed positions valid to read. Only the shape is
    // checked here; whether the day exists is for TryEncodeDate to say.
    if (text.size() != 10 || text[4] != '-' || text[7] != '-') return false;
    if (!Digits(text, 0, 4, y) || !Digits(text, 5, 2, m) || !Digits(text, 8, 2, d)) return false;
    return platform::TryEncodeDate(y, m, d, value);
}

// Takes three lengths: 10 for a date alone, 16 for "2024-03-05 14:30" with seconds 0, and 19 with
// ":SS" added. A T may stand in place of the space. On a bad time, value may already hold the
// date, so ignore it when the result is false.
bool ParseDateTime(std::string_view text, platform::TDateTime& value) {
    if (text.size() == 10) return ParseDate(text, value);
    if (text.size() != 16 && text.size() != 19) return false;
    if (!ParseDate(text.substr(0, 10), value) || (text[10] != ' ' && text[10] != 'T') || text[13] != ':')
        return false;
    int h, mi, s = 0;
    if (!Digits(text, 11, 2, h) || !Digits(text, 14, 2, mi)) return false;
    if (text.size() == 19 && (text[16] != ':' || !Digits(text, 17, 2, s))) return false;
    platform::TDateTime time;
    if (!platform::TryEncodeTime(h, mi, s, 0, time)) return false;
    value = platform::CombineDateTime(value, time);
    return true;
}

// --------------------------------------------------------------- arguments

Assignment ParseAssignment(const std::string& arg) {
    // Splits at the first equals sign, so a value may contain more of them: NOTE=a=b gives the
    // name NOTE and the value a=b. NOTE= is valid and gives an empty value, while =x has no name
    // and is refused.
    size_t eq = arg.find('=');
    if (eq == std::string::npos || eq == 0) throw UsageError{"expected NAME=VALUE, got \"" + arg + "\""};
    return Assignment{arg.substr(0, eq), arg.substr(eq + 1)};
}

int32_t ParseRecNo(const std::string& arg) {
    int64_t n;
    // Parsed in 64 bits first, so 3000000000 fails the range test instead of wrapping to a
    // negative record number.
    if (!ParseInteger(arg, n) || n < 1 || n > INT32_MAX)
        throw UsageError{"bad record number \"" + arg + "\""};
    return static_cast<int32_t>(n);
}

// ------------------------------------------------------------ field values

namespace {

std::string Hex(const uint8_t* bytes, int32_t n) {
    static const char digits[] = "0123456789ABCDEF";
    std::string out;
    for (int32_t i = 0; i < n; ++i) {
        out += digits[bytes[i] >> 4];
        out += digits[bytes[i] & 15];
    }
    return out;
}

// Text for a table whose code page has no converter here would be stored
// as UTF-8 bytes under the name of another code page; only ASCII, which
// every code page of a table spells alike, can be stored there.
std::string TableText(TDbfFile& table, const TDbfFieldDef& field, const std::string& utf8) {
    const int32_t codePage = table.CodePage();
    if (!platform::IsCodePageInstalled(codePage)) {
        for (char c : utf8)
            if (static_cast<unsigned char>(c) >= 0x80)
                throw std::runtime_error(platform::Format(
                    "dbftool: the code page %d of the table is not available here; %s can hold only ASCII text",
                    codePage, field.FieldName().c_str()));
        return utf8;
    }
    std::string bytes = FromUtf8(codePage, utf8);
    // A character the code page lacks would be stored as "?": refused,
    // naming it and the field.
    if (ToUtf8(codePage, bytes) != utf8) {
        // The text as a whole did not survive the round trip; now each character is tried alone to
        // find the one to name in the message.
        for (size_t i = 0; i < utf8.size();) {
            size_t n = 1;
            const auto lead = static_cast<unsigned char>(utf8[i]);
            // The lead byte gives the length of the UTF-8 sequence: 0xC3 starts two bytes, 0xE2
            // three, 0xF0 four. n is at least 1, so the loop always moves on, and substr stops at
            // the end of a cut-off sequence.
            if (lead >= 0xC0) n = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : 2;
            const std::string one = utf8.substr(i, n);
            if (ToUtf8(codePage, FromUtf8(codePage, one)) != one)
                throw std::runtime_error(platform::Format(
                    "dbftool: the code page %d of the table has no character \"%s\"; %s cannot hold this text",
                    codePage, one.c_str(), field.FieldName().c_str()));
            i += n;
        }
        // Reached when each character converts alone but the text as a whole does not.
        throw std::runtime_error(platform::Format("dbftool: the code page %d of the table cannot hold this text in %s",
                                                  codePage, field.FieldName().c_str()));
    }
    return bytes;
}

// B is a memo except in FoxPro tables, where it is a number. FieldText and ParseFieldValue ask
// this before their switch, so their case 'B' sees FoxPro fields only.
bool IsMemoLetter(const TDbfFieldDef& field, TDbfFormat format) {
    char c = field.NativeFieldType();
    return c == 'M' || c == 'G' || c == 'P' || (c == 'B' && format != dfFoxPro);
}

}  // namespace

std::string FieldText(TDbfFile& table, const TDbfFieldDef& field, const uint8_t* record) {
    const TDbfFormat format = table.TableFormat();
    // Null flags (FoxPro) and blank fields first; with null flags a field
    // that is not null may still be blank, which each case below tells.
    if (!table.GetFieldValue(field, field.FieldType(), nullptr, record)) return "";
    if (IsMemoLetter(field, format)) {
        int32_t block = 0;
        // A memo field's value in the record is a block number; zero or less means there is no
        // memo.
        if (!table.GetFieldValue(field, ftInteger, &block, record) || block <= 0) return "";
        TMemoFile* memo = table.MemoFile();
        // Reading without a memo file gives empty text, whereas StoreFieldValue throws rather than
        // lose text it was given.
        if (memo == nullptr) return "";
        std::string data;
        memo->ReadMemo(block, data);
        return ToUtf8(table.CodePage(), data);
    }
    switch (field.NativeFieldType()) {
        case 'C': case static_cast<char>(0x91): {
            // One byte more than the field, for the terminating zero; the resize then cuts the
            // string at the first zero.
            std::string text(static_cast<size_t>(field.Size()) + 1, '\0');
            table.GetFieldValue(field, ftString, text.data(), record);
            text.resize(std::strlen(text.c_str()));
            return ToUtf8(table.CodePage(), text);
        }
        case 'N': case 'F': {
            double v = 0;
            // This read tells a blank field from a number; v itself is used only when the stored
            // text is not a plain decimal.
            if (!table.GetFieldValue(field, ftFloat, &v, record)) return "";
            // The stored digits, all of them; a text that is no plain
            // decimal (another program's exponent) as the number it reads as.
            const std::string exact = ExactDecimalText(
                std::string_view(reinterpret_cast<const char*>(record) + field.Offset(), static_cast<size_t>(field.Size())));
            return exact.empty() ? FormatNumber(v) : exact;
        }
        case 'O': case 'B': {
            double v = 0;
            if (!table.GetFieldValue(field, ftFloat, &v, record)) return "";
            // Also turns -0 into "0", as FormatNumber does.
            if (v == 0) return "0";
            char buf[64];
            const auto res = std::to_chars(buf, buf + sizeof buf, v);  // the shortest text that reads back as v
            return std::string(buf, res.ptr);
        }
        case 'Y': {
            // Eight bytes are read straight from the record below, so a shorter field must stop
            // here. The integer does not pass through a double, which cannot hold every whole
            // number above 9007199254740992.
            if (field.Size() < 8) return "";
            return CurrencyText(static_cast<int64_t>(GetLE64(record + field.Offset())));
        }
        case 'I': case '+': {
            int32_t v = 0;
            if (!table.GetFieldValue(field, ftInteger, &v, record)) return "";
            return std::to_string(v);
        }
        case 'D': {
            double v = 0;
            if (!table.GetFieldValue(field, ftDate, &v, record)) return "";
            return FormatDate(v);
        }
        case 'T': case '@': {
            double v = 0;
            if (!table.GetFieldValue(field, ftDateTime, &v, record)) return "";
            return FormatDateTime(v);
        }
        case 'L': {
            int16_t v = 0;
            if (!table.GetFieldValue(field, ftBoolean, &v, record)) return "";
            return v ? "T" : "F";
        }
        default:  // 0 (_NULLFLAGS and other raw bytes)
            return Hex(record + field.Offset(), field.Size());
    }
}

// Converts and checks only, so a command can parse all its assignments before it changes a record.
// The result points to the field definition found in this table, so store it while the table is
// still open.
FieldValue ParseFieldValue(TDbfFile& table, const Assignment& assignment) {
    FieldValue out;
    out.Field = table.FindField(assignment.Name);
    // A name typed with letters beyond ASCII (PRÉNOM) is spelled in the
    // table's code page there.
    if (out.Field == nullptr && platform::IsCodePageInstalled(table.CodePage()))
        out.Field = table.FindField(FromUtf8(table.CodePage(), assignment.Name));
    if (out.Field == nullptr) throw UsageError{"no field \"" + assignment.Name + "\" in the table"};
    const TDbfFieldDef& field = *out.Field;
    const std::string& text = assignment.Value;
    auto bad = [&](const char* what) {
        return UsageError{"bad " + std::string(what) + " for " + field.FieldName() + ": \"" + text + "\""};
    };
    // Comes before the test for empty text: an emptied memo must still carry the type ftMemo, so
    // that StoreFieldValue takes its memo branch.
    if (IsMemoLetter(field, table.TableFormat())) {
        out.Type = ftMemo;
        out.Null = text.empty();
        out.Text = TableText(table, field, text);
        return out;
    }
    if (text.empty()) return out;  // no value
    out.Null = false;
    switch (field.NativeFieldType()) {
        case 'C': case static_cast<char>(0x91):
            out.Type = ftString;
            out.Text = TableText(table, field, text);
            // StoreFieldValue passes the text as a C string, so a zero byte would cut it short.
            if (out.Text.find('\0') != std::string::npos) throw bad("text");
            break;
        case 'N': case 'F': {
            // The digits as typed, not through a double: all of them are
            // stored (or the value refused), up to the field's width.
            if (field.IsBlob() || field.Size() <= 0) throw UsageError{"field " + field.FieldName() + " cannot be set from text"};
            // Text with a space also takes this path, where ParseNumber refuses it: from_chars
            // skips no blanks and the whole text must be used up.
            if (ExactDecimalText(text).empty() || text.find(' ') != std::string::npos) {
                // An exponent form: as the number it is (the engine refuses
                // what does not fit).
                out.Type = ftFloat;
                if (!ParseNumber(text, out.Number)) throw bad("number");
                break;
            }
            std::string stored(static_cast<size_t>(field.Size()), ' ');
            if (!DecimalToFieldText(text, stored.data(), field.Size(), field.Precision()))
                throw EDbfError(EDbfError::ekValueDoesNotFit, platform::Format(STRING_VALUE_DOES_NOT_FIT, text.c_str(), field.FieldName().c_str(),
                                                 field.Size(), field.Precision()));
            // Already laid out to the field's full width, so it is stored as text and keeps digits
            // a double would lose.
            out.Type = ftString;
            out.Text = stored;
            break;
        }
        case 'O': case 'B':
            out.Type = ftFloat;
            if (!ParseNumber(text, out.Number)) throw bad("number");
            break;
        case 'Y':
            // The type also selects the member StoreFieldValue reads: Units for ftBCD, Number for
            // ftCurrency. Change one only with the other.
            out.Type = ftBCD;
            if (ExactDecimalText(text).empty() || text.find(' ') != std::string::npos) {
                // An exponent form: as the number it is.
                out.Type = ftCurrency;
                if (!ParseNumber(text, out.Number)) throw bad("number");
                break;
            }
            if (!DecimalToCurrencyUnits(text, out.Units))
                throw EDbfError(EDbfError::ekValueDoesNotFit, platform::Format(STRING_VALUE_DOES_NOT_FIT, text.c_str(), field.FieldName().c_str(),
                                                 field.Size(), field.Precision()));
            break;
        case 'I': case '+': {
            int64_t v;
            // Read as 64 bits and then limited, so 2147483648 is refused instead of wrapping to
            // -2147483648.
            if (!ParseInteger(text, v) || v < INT32_MIN || v > INT32_MAX) throw bad("integer");
            out.Type = ftInteger;
            out.Integer = static_cast<int32_t>(v);
            break;
        }
        case 'D':
            out.Type = ftDate;
            if (!ParseDate(text, out.Number)) throw bad("date (YYYY-MM-DD)");
            break;
        case 'T': case '@':
            out.Type = ftDateTime;
            if (!ParseDateTime(text, out.Number)) throw bad("date-time (YYYY-MM-DD HH:MM:SS)");
            break;
        case 'L': {
            out.Type = ftBoolean;
            // Case does not matter, but only these six words count: "y" is true, while "yes" is
            // refused.
            std::string u = UpperAscii(text);
            if (u == "T" || u == "Y" || u == "TRUE")
                out.Boolean = 1;
            else if (u == "F" || u == "N" || u == "FALSE")
                out.Boolean = 0;
            else
                throw bad("logical (T or F)");
            break;
        }
        // The hex that FieldText shows for such fields is not accepted back.
        default:
            throw UsageError{"field " + field.FieldName() + " cannot be set from text"};
    }
    return out;
}

// Changes only the caller's record buffer, except for memos, whose text goes to the memo file at
// once. Writing the record to the table is left to the caller.
void StoreFieldValue(TDbfFile& table, const FieldValue& value, uint8_t* record) {
    const TDbfFieldDef& field = *value.Field;
    if (value.Type == ftMemo) {
        TMemoFile* memo = table.MemoFile();
        // Refused before anything is changed. Empty text may pass, since there is nothing to lose.
        if (!value.Text.empty() && (memo == nullptr || dynamic_cast<TNullMemoFile*>(memo) != nullptr))
            throw std::runtime_error("dbftool: the memo file of the table is missing; " + field.FieldName() +
                                     " cannot be stored");
        int32_t block = 0;
        int32_t oldLength = 0;
        // The old memo is read just for its length, which WriteMemo takes together with its block.
        if (table.GetFieldValue(field, ftInteger, &block, record) && block > 0 && memo != nullptr) {
            std::string old;
            memo->ReadMemo(block, old);
            oldLength = static_cast<int32_t>(old.size());
        } else {
            // The failed test may have left a negative or otherwise unusable number in block; 0
            // stands for no earlier memo.
            block = 0;
        }
        if (memo != nullptr) memo->WriteMemo(block, oldLength, value.Text);
        // An emptied memo leaves no block number in the record: with block 0 the next call gets a
        // null source.
        if (value.Text.empty()) block = 0;
        table.SetFieldValue(field, ftInteger, record, block > 0 ? &block : nullptr);
        return;
    }
    if (value.Null) {
        table.SetFieldValue(field, field.FieldType(), record, nullptr);
        return;
    }
    // SetFieldValue gets an untyped pointer and knows the data only by value.Type, so each type
    // must be paired with the member ParseFieldValue filled. The date, date-time, float and
    // currency types share Number through the default.
    const void* src = nullptr;
    switch (value.Type) {
        case ftString: src = value.Text.c_str(); break;
        case ftInteger: src = &value.Integer; break;
        case ftBoolean: src = &value.Boolean; break;
        case ftBCD: src = &value.Units; break;
        default: src = &value.Number; break;
    }
    table.SetFieldValue(field, value.Type, record, src);
}

const char* FormatName(TDbfFormat format) {
    switch (format) {
        case dfDbase3: return "dBase III";
        case dfDbase4: return "dBase IV";
        case dfDbase7: return "dBase 7";
        case dfFoxPro: return "FoxPro";
    }
    return "unknown";
}

// A format added to TDbfFormat needs a case here and in FormatName; without one they give 0 and
// "unknown".
int TableLevel(TDbfFormat format) {
    switch (format) {
        case dfDbase3: return 3;
        case dfDbase4: return 4;
        case dfDbase7: return 7;
        case dfFoxPro: return 25;
    }
    return 0;
}

}  // namespace dbftool
