// Helpers shared by dbftool's commands: opening tables, reading and
// writing field values as text, UTF-8 conversion and CSV.
//
// Text on the command line and on stdout is UTF-8; text in a table is in
// the table's code page (TDbfFile::CodePage). Numbers use "." whatever the
// locale; dates are YYYY-MM-DD, date-times YYYY-MM-DD HH:MM:SS.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "engine/table/dbf_dbffile.h"
#include "platform/datetime.h"
#include "tools/dbftool.h"

namespace dbftool {

// ---- tables ----
// Opens an existing table (with its memo file and production index) in the
// given mode. Raises the engine's errors; a table whose open was abandoned
// (header or record size 0) raises EDbfError "Invalid DBF file.".
// Outside pmReadOnly a table whose index cannot follow changes (a
// production index declined for its collation) raises the table's
// refusal (TDbfFile::ChangeRefusal).
std::unique_ptr<dbf::TDbfFile> OpenTable(const std::string& path, dbf::TPagedFileMode mode);
// OpenTable without that refusal, for the commands that mend the index.
std::unique_ptr<dbf::TDbfFile> OpenTableAsFound(const std::string& path, dbf::TPagedFileMode mode);

// Says on stderr, once per folder, that a folder where dbftool writes is
// open to users outside the user's groups (platform::FolderTrust): they
// may replace or delete its files, and the files made there stay private.
void WarnIfOpenFolder(const std::string& folder);
// The same for the folder that holds a file.
void WarnIfOpenFolderOf(const std::string& file);

// Whether the tables OpenTable opens force each change to the disk (on
// unless dbftool runs with --no-sync).
bool SyncWrites();
void SetSyncWrites(bool value);

// ---- text ----
std::string ToUtf8(int32_t codePage, std::string_view bytes);
std::string FromUtf8(int32_t codePage, std::string_view utf8);

// One CSV field as RFC 4180 writes it: quoted (with doubled quotes) when it
// holds the separator, a quote, CR or LF.
std::string CsvField(std::string_view text, char separator = ',');
// Fields joined by the separator, ended by CRLF.
std::string CsvRow(const std::vector<std::string>& fields, char separator = ',');
// A text cell that a spreadsheet keeps as text: one starting with "=", "+",
// "-", "@", a tab or a CR would be read as a formula (a patient's name can
// then run a command or open a link), so it gets a "'" before it. For text
// cells only: numbers, negative ones too, stay as they are.
std::string SpreadsheetText(std::string text);

// ---- numbers and dates ----
// Shortest text with "." and at most 15 significant digits ("2.35", "-1",
// "1e+20").
std::string FormatNumber(double value);
// The whole text as a decimal number with "." (optional sign, exponent).
bool ParseNumber(std::string_view text, double& value);
bool ParseInteger(std::string_view text, int64_t& value);
std::string FormatDate(platform::TDateTime value);
std::string FormatDateTime(platform::TDateTime value);
// YYYY-MM-DD (a real calendar date); with time, optionally " HH:MM[:SS]".
bool ParseDate(std::string_view text, platform::TDateTime& value);
bool ParseDateTime(std::string_view text, platform::TDateTime& value);

// ---- arguments ----
struct Assignment {
    std::string Name;
    std::string Value;  // UTF-8, empty means "no value"
};
// NAME=VALUE; raises UsageError when there is no "=" or no name.
Assignment ParseAssignment(const std::string& arg);
// A record number >= 1; raises UsageError otherwise.
int32_t ParseRecNo(const std::string& arg);

// ---- field values ----
// The value of field in record as dump shows it (UTF-8; "" when empty);
// memo fields read their text from the memo file.
std::string FieldText(dbf::TDbfFile& table, const dbf::TDbfFieldDef& field, const uint8_t* record);

// A field value parsed from its command-line text, ready to be stored.
struct FieldValue {
    const dbf::TDbfFieldDef* Field = nullptr;
    bool Null = true;
    dbf::TFieldType Type = dbf::ftUnknown;
    std::string Text;        // ftString (N and F: the field's text) and memo contents, in the table's code page
    double Number = 0;       // ftFloat, ftDate, ftDateTime
    int64_t Units = 0;       // ftBCD: currency in ten-thousandths
    int32_t Integer = 0;     // ftInteger
    int16_t Boolean = 0;     // ftBoolean
};
// Finds the field and parses the value for its type; raises UsageError for
// an unknown field or a value that does not fit the type.
FieldValue ParseFieldValue(dbf::TDbfFile& table, const Assignment& assignment);
// Stores value into record; memo contents are written to the memo file
// first (replacing the value the record pointed to).
void StoreFieldValue(dbf::TDbfFile& table, const FieldValue& value, uint8_t* record);

// The demo register (dbftool demo): creates the dBase IV table tablePath
// ("lipidia.dbf") with its memo file and fills it. REQUIRES: no such table.
void WriteDemoRegister(const std::string& tablePath);

// Name of a table format ("dBase IV") and its TableLevel.
const char* FormatName(dbf::TDbfFormat format);
int TableLevel(dbf::TDbfFormat format);

}  // namespace dbftool
