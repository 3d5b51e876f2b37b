// dbftool commands of the expression language:
//
//   eval TABLE EXPR [RECNO]
//       Evaluates EXPR as an index key does (ignoring case, raw strings,
//       exact "="): prints "kind: K" and "length: N", then "RECNO: VALUE"
//       for every record (deleted ones included, as an index holds them) or
//       for the one given. Text is printed in UTF-8.
//   filter TABLE EXPR [--ignore-case] [--no-partial]
//       Prints the numbers of the live records that EXPR accepts, with the
//       settings of the dataset's filter: translated strings, "*" patterns
//       in "=" unless --no-partial, case-sensitive unless --ignore-case.
//
// EXPR is UTF-8 on the command line; it is converted to the code page its
// strings are compared in (the table's for eval, the ANSI page for filter).
#include <cstdio>
#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

#include "engine/expr/dbf_parser.h"
#include "engine/table/dbf_dbffile.h"
#include "platform/codepage.h"
#include "platform/datetime.h"
#include "platform/exceptions.h"
#include "tools/dbftool.h"
#include "tools/tool_util.h"

namespace dbftool {
namespace {

const char* KindName(dbf::ValueKind kind) {
    switch (kind) {
        case dbf::vkInteger: return "integer";
        case dbf::vkString: return "string";
        case dbf::vkBoolean: return "boolean";
        case dbf::vkLargeInt: return "largeint";
        case dbf::vkFloat: return "float";
        case dbf::vkDateTime: return "datetime";
        default: return "none";
    }
}

std::string ValueText(const dbf::TDbfParser& parser, const char* value, int32_t codePage) {
    switch (parser.ResultKind()) {
        case dbf::vkInteger: {
            int32_t v;
            std::memcpy(&v, value, 4);
            return std::to_string(v);
        }
        case dbf::vkLargeInt: {
            int64_t v;
            std::memcpy(&v, value, 8);
            return std::to_string(v);
        }
        case dbf::vkFloat: {
            double v;
            std::memcpy(&v, value, 8);
            return FormatNumber(v);
        }
        case dbf::vkDateTime: {
            double v;
            std::memcpy(&v, value, 8);
            if (!(v > -693594.0 && v < 2958466.0)) return FormatNumber(v);
            return v == static_cast<double>(static_cast<int64_t>(v)) ? FormatDate(v) : FormatDateTime(v);
        }
        case dbf::vkBoolean:
            return value[0] ? "T" : "F";
        case dbf::vkString:
            // A single raw field is not NUL-terminated: its bytes are the value.
            if (!parser.ExpressionMode())
                return ToUtf8(codePage, std::string_view(value, static_cast<size_t>(parser.ResultLength())));
            return ToUtf8(codePage, value);
        default:
            return "";
    }
}

void Write(const std::string& text) { std::fwrite(text.data(), 1, text.size(), stdout); }

int RunEval(const Args& args) {
    if (args.size() < 2 || args.size() > 3) throw UsageError{"expected TABLE EXPR [RECNO]"};
    int32_t only = args.size() == 3 ? ParseRecNo(args[2]) : 0;
    auto table = OpenTable(args[0], dbf::pmReadOnly);
    dbf::TDbfParser parser(table.get());
    parser.SetExpression(FromUtf8(table->CodePage(), args[1]));
    std::string out = platform::Format("kind: %s\nlength: %d\n", KindName(parser.ResultKind()), parser.ResultLength());
    const int32_t count = table->RecordCount();
    if (only > count)
        throw std::runtime_error(
            platform::Format("dbftool: record %d does not exist (the table has %d records)", only, count));
    std::vector<uint8_t> record(static_cast<size_t>(table->RecordSize()));
    try {
        for (int32_t n = only ? only : 1; n <= (only ? only : count); ++n) {
            if (table->ReadRecord(n, record.data()) < table->RecordSize()) break;
            const char* value = parser.ValueFromRecord(record.data());
            out += std::to_string(n) + ": " + ValueText(parser, value, table->CodePage()) + "\n";
            if (out.size() > (1u << 16)) {
                Write(out);
                out.clear();
            }
        }
    } catch (...) {
        // What was computed before the failing record is shown, then the error.
        Write(out);
        std::fflush(stdout);
        throw;
    }
    Write(out);
    return 0;
}

int RunFilter(const Args& args) {
    std::vector<std::string> positional;
    bool ignoreCase = false, partial = true;
    for (const std::string& a : args) {
        if (a == "--ignore-case")
            ignoreCase = true;
        else if (a == "--no-partial")
            partial = false;
        else if (a.size() > 2 && a.compare(0, 2, "--") == 0)
            throw UsageError{"unknown option \"" + a + "\""};
        else
            positional.push_back(a);
    }
    if (positional.size() != 2) throw UsageError{"expected TABLE EXPR"};
    auto table = OpenTable(positional[0], dbf::pmReadOnly);
    dbf::TDbfParser parser(table.get());
    parser.SetRawStrings(false);
    parser.SetWildcardEquals(partial);
    parser.SetIgnoreCase(ignoreCase);
    parser.SetExpression(FromUtf8(platform::GetACP(), positional[1]));
    std::string out;
    std::vector<uint8_t> record(static_cast<size_t>(table->RecordSize()));
    const int32_t count = table->RecordCount();
    for (int32_t n = 1; n <= count; ++n) {
        if (table->ReadRecord(n, record.data()) < table->RecordSize()) break;
        if (record[0] == '*') continue;
        if (parser.ValueFromRecord(record.data())[0] != 0) out += std::to_string(n) + "\n";
        if (out.size() > (1u << 16)) {
            Write(out);
            out.clear();
        }
    }
    Write(out);
    return 0;
}

DbfToolCommand evalCommand("eval", "eval TABLE EXPR [RECNO]", &RunEval);
DbfToolCommand filterCommand("filter", "filter TABLE EXPR [--ignore-case] [--no-partial]", &RunFilter);

}  // namespace
}  // namespace dbftool
