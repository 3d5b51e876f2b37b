// dbftool's table commands: info, dump, create, append, set, delete, recall.
//
// info and dump open the table read-only (shared); append, set and delete
// open it shared for writing and take the record and header locks of the
// engine, so several of them may run against one table at once, and
// against the program itself. Each change is on the disk when they report
// it (memo first, then indexes, then the table), unless --no-sync.
#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

#include "engine/index/dbf_idxfile.h"
#include "engine/table/dbf_dbffile.h"
#include "engine/table/dbf_lang.h"
#include "engine/table/dbf_str.h"
#include "platform/file.h"
#include "platform/exceptions.h"
#include "tools/dbftool.h"
#include "tools/tool_util.h"

namespace dbftool {
namespace {

using namespace dbf;

// The length is passed along, so a zero byte inside the text does not cut the output short as a %s
// format would.
void Write(const std::string& text) { std::fwrite(text.data(), 1, text.size(), stdout); }

const char* MemoKind(TMemoFile* memo) {
    if (memo == nullptr) return "none";
    if (dynamic_cast<TNullMemoFile*>(memo) != nullptr) return "missing";
    if (dynamic_cast<TFoxProMemoFile*>(memo) != nullptr) return "FoxPro (.fpt)";
    return "dBase (.dbt)";
}

// Space, control bytes and bytes above 0x7E are shown in hex, so a damaged or binary type letter
// stays visible: 'C' gives "C", a zero byte gives "0x00". The cast keeps a negative char at two
// digits, 0x80 and not 0xFFFFFF80.
std::string LetterText(char letter) {
    if (letter >= 0x21 && letter <= 0x7E) return std::string(1, letter);
    return platform::Format("0x%02X", static_cast<uint8_t>(letter));
}

// The whole report is gathered in out and written at the end, so an error raised on the way leaves
// no half report on stdout.
int RunInfo(const Args& args) {
    if (args.size() != 1) throw UsageError{"expected one TABLE"};
    auto table = OpenTable(args[0], pmReadOnly);
    const uint8_t* header = table->Header();
    std::string out;
    out += "table: " + args[0] + "\n";
    out += platform::Format("format: %s (level %d)\n", FormatName(table->TableFormat()),
                            TableLevel(table->TableFormat()));
    out += platform::Format("version byte: 0x%02X\n", header[0]);
    out += platform::Format("language driver: 0x%02X\n", table->LanguageId());
    if (table->TableFormat() == dfDbase7) out += "language name: " + table->LanguageName() + "\n";
    out += platform::Format("code page: %d\n", table->FileCodePage());
    out += platform::Format("records: %d\n", table->RecordCount());
    out += platform::Format("header size: %d\n", table->HeaderSize());
    out += platform::Format("record size: %d\n", table->RecordSize());
    TMemoFile* memo = table->MemoFile();
    out += std::string("memo file: ") + MemoKind(memo) + "\n";
    // The block length is asked only of a real memo file, not of the null one that MemoKind calls
    // "missing".
    if (memo != nullptr && dynamic_cast<TNullMemoFile*>(memo) == nullptr)
        out += platform::Format("memo block length: %d\n", memo->BlockLength());
    out += std::string("production index: ") + (table->HasProductionIndexFlag() ? "yes" : "no") + "\n";
    const TDbfFieldDefs& defs = table->FieldDefs();
    out += platform::Format("fields: %d\n", defs.Count());
    // The name column is 31 wide, the longest name AddFieldSpec accepts at level 7.
    out += platform::Format("  %-31s %-4s %5s %8s %6s\n", "NAME", "TYPE", "SIZE", "DECIMALS", "OFFSET");
    for (int32_t i = 0; i < defs.Count(); ++i) {
        const TDbfFieldDef& f = defs[i];
        out += platform::Format("  %-31s %-4s %5d %8d %6d\n", ToUtf8(table->CodePage(), f.FieldName()).c_str(),
                                LetterText(f.NativeFieldType()).c_str(), f.Size(), f.Precision(), f.Offset());
    }
    Write(out);
    return 0;
}

// --deleted may stand before or after the table name; the first argument that is not an option is
// the table, and a second one is refused.
int RunDump(const Args& args) {
    std::string path;
    bool withDeleted = false;
    for (const std::string& a : args) {
        if (a == "--deleted")
            withDeleted = true;
        else if (!a.empty() && a[0] == '-')
            throw UsageError{"unknown option \"" + a + "\""};
        else if (path.empty())
            path = a;
        else
            throw UsageError{"expected one TABLE"};
    }
    if (path.empty()) throw UsageError{"expected one TABLE"};
    auto table = OpenTable(path, pmReadOnly);
    const TDbfFieldDefs& defs = table->FieldDefs();

    std::vector<std::string> row;
    // The heading and each row below add this column under the same flag; changing one without the
    // other would shift the values against their names.
    if (withDeleted) row.push_back("_DELETED");
    for (int32_t i = 0; i < defs.Count(); ++i) row.push_back(ToUtf8(table->CodePage(), defs[i].FieldName()));
    std::string out = CsvRow(row);

    std::vector<uint8_t> record(static_cast<size_t>(table->RecordSize()));
    // The count is taken once, so records appended by others while the dump runs are not waited
    // for or chased.
    const int32_t count = table->RecordCount();
    for (int32_t n = 1; n <= count; ++n) {
        // A read shorter than one record ends the loop; the rows gathered up to there are still
        // written below.
        if (table->ReadRecord(n, record.data()) < table->RecordSize()) break;
        // The first byte of a record is its deletion mark, '*' when deleted and a space otherwise;
        // the fields follow it.
        const bool deleted = record[0] == '*';
        if (deleted && !withDeleted) continue;
        row.clear();
        if (withDeleted) row.push_back(deleted ? "*" : "");
        for (int32_t i = 0; i < defs.Count(); ++i) row.push_back(FieldText(*table, defs[i], record.data()));
        out += CsvRow(row);
        // Output leaves in pieces of a little over 64 KB, so memory use does not grow with the
        // table. An error later in the loop therefore comes after part of the CSV is already on
        // stdout.
        if (out.size() > (1u << 16)) {
            Write(out);
            out.clear();
        }
    }
    Write(out);
    return 0;
}

// The type letters each level has.
const char* LevelLetters(TDbfFormat format) {
    // The string is both the set AddFieldSpec searches and the list its error message shows. The
    // empty string after the switch makes any other format refuse each letter.
    switch (format) {
        case dfDbase3: return "CDLMN";
        case dfDbase4: return "CDLMNFBG";
        case dfDbase7: return "CDLMNFBGI+O@";
        case dfFoxPro: return "CDLMNFBGI+OTY0P";
    }
    return "";
}

// NAME:LETTER[:SIZE[:DECIMALS]]
void AddFieldSpec(TDbfFieldDefs& defs, const std::string& text, TDbfFormat format) {
    // Empty parts are kept: "NOM:C:30" gives three parts, "NOM" gives one and is refused for its
    // count, and "NOM::30" gives an empty type, refused by the one-letter test.
    std::vector<std::string> parts;
    size_t start = 0;
    for (;;) {
        size_t colon = text.find(':', start);
        parts.push_back(text.substr(start, colon == std::string::npos ? std::string::npos : colon - start));
        if (colon == std::string::npos) break;
        start = colon + 1;
    }
    // Builds the error without throwing it, so that each caller writes "throw bad(...)" and the
    // message carries the field as it was typed.
    auto bad = [&](const std::string& why) { return UsageError{"field \"" + text + "\": " + why}; };
    if (parts.size() < 2 || parts.size() > 4) throw bad("expected NAME:LETTER[:SIZE[:DECIMALS]]");
    // The name is upper-cased before the duplicate test, so "nom:C:30" and "NOM:C:20" clash.
    const std::string name = UpperAscii(parts[0]);
    const size_t maxName = format == dfDbase7 ? 31 : 10;
    if (name.empty() || name.size() > maxName)
        throw bad(platform::Format("the name must have 1 to %zu characters", maxName));
    // The cast matters: isalnum is undefined for negative values, which accented bytes are where
    // char is signed.
    for (char c : name)
        if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '_')) throw bad("the name must be letters, digits or _");
    for (int32_t i = 0; i < defs.Count(); ++i)
        if (defs[i].FieldName() == name) throw bad("duplicate name");
    if (parts[1].size() != 1) throw bad("the type is one letter");

    int64_t size = 0, decimals = 0;
    // Size and decimals stay 0 when left out; the number of parts, not the value 0, tells the code
    // below whether they were given.
    if (parts.size() >= 3 && (!ParseInteger(parts[2], size) || size < 1 || size > 65535)) throw bad("bad size");
    if (parts.size() == 4 && (!ParseInteger(parts[3], decimals) || decimals < 0 || decimals > 255))
        throw bad("bad decimals");

    // Either case is accepted. strchr also finds the terminating zero of the list, hence the
    // separate test for 0. For example "O" is found in the level 7 letters but not in "CDLMNFBG"
    // of level 4, so it is refused there.
    const char wanted = static_cast<char>(std::toupper(static_cast<unsigned char>(parts[1][0])));
    if (std::strchr(LevelLetters(format), wanted) == nullptr || wanted == 0)
        throw bad(platform::Format("level %d has no type %c (it has %s)", TableLevel(format), parts[1][0],
                                   LevelLetters(format)));
    // The definition joins the list first and is then read back, since its setters may settle on
    // something other than what was asked. The duplicate test above has to run before this, or the
    // field could meet itself.
    TDbfFieldDef& def = defs.AddFieldDef();
    def.SetFieldName(name);
    def.SetNativeFieldType(parts[1][0]);
    if (def.NativeFieldType() == 0 || def.FieldType() == ftUnknown) {
        defs.Clear();
        throw bad("unknown type letter");
    }
    const char letter = def.NativeFieldType();
    // These three types need a size from the user; the others may keep the size their definition
    // already has.
    if ((letter == 'C' || letter == 'N' || letter == 'F') && parts.size() < 3) throw bad("a size is needed");
    if (parts.size() >= 3) def.SetSize(static_cast<int32_t>(size));
    if (parts.size() == 4) def.SetPrecision(static_cast<int32_t>(decimals));
    // A size or decimal count the type cannot take is refused, not changed.
    if ((parts.size() >= 3 && def.Size() != size) || (parts.size() == 4 && def.Precision() != decimals)) {
        // The text is made before Clear(), because def refers to an element of the list that
        // Clear() empties.
        const std::string made = platform::Format("%d:%d", def.Size(), def.Precision());
        defs.Clear();
        throw bad("type " + std::string(1, letter) + " cannot have this size here (it would be " + made + ")");
    }
}

// Every argument is checked before the disk is touched. A level or langId of -1 means not given; 0
// would not do for langId, since 0x00 is a valid value.
int RunCreate(const Args& args) {
    std::string path;
    int level = -1;
    int64_t langId = -1;
    std::vector<std::string> specs;
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        if (a == "--level" || a == "--langid") {
            if (i + 1 >= args.size()) throw UsageError{a + " needs a value"};
            const std::string& v = args[++i];
            if (a == "--level") {
                int64_t l;
                if (!ParseInteger(v, l) || (l != 3 && l != 4 && l != 7 && l != 25))
                    throw UsageError{"--level must be 3, 4, 7 or 25"};
                level = static_cast<int>(l);
            } else {
                // The 0x prefix is required: "0x1B" leaves "1B", read as 27, while "1B" or a bare
                // "0x" leaves nothing and is refused. end is set only when hex is not empty, so
                // the test below must look at hex first.
                std::string hex = v.size() > 2 && (v[1] == 'x' || v[1] == 'X') && v[0] == '0' ? v.substr(2) : "";
                char* end = nullptr;
                long id = hex.empty() ? -1 : std::strtol(hex.c_str(), &end, 16);
                if (hex.empty() || *end != '\0' || id < 0 || id > 255)
                    throw UsageError{"--langid must be 0x00 to 0xFF"};
                langId = id;
            }
        } else if (!a.empty() && a[0] == '-') {
            throw UsageError{"unknown option \"" + a + "\""};
        } else if (path.empty()) {
            path = a;
        } else {
            specs.push_back(a);
        }
    }
    if (path.empty()) throw UsageError{"expected TABLE"};
    if (level < 0) throw UsageError{"--level is required"};
    if (specs.empty()) throw UsageError{"expected at least one FIELD"};
    if (specs.size() > 4095) throw UsageError{"at most 4095 fields"};
    // Only 3, 4, 7 and 25 get this far, so the last branch means 25.
    const TDbfFormat format = level == 3 ? dfDbase3 : level == 4 ? dfDbase4 : level == 7 ? dfDbase7 : dfFoxPro;

    TDbfFieldDefs defs;
    // The same format and float setting are given to the table below, so that the definitions and
    // the file agree.
    defs.SetTableFormat(format);
    defs.SetUseFloatFields(true);
    for (const std::string& s : specs) AddFieldSpec(defs, s, format);
    // Starts at 1 for the deletion mark: a C field of 30 and an N field of 8 make a record of 39
    // bytes.
    int64_t recordSize = 1;
    for (int32_t i = 0; i < defs.Count(); ++i) recordSize += defs[i].Size();
    if (recordSize > 65535) throw UsageError{"the record would be longer than 65535 bytes"};

    // This test must stay ahead of the list of files to remove: path is on that list, and a table
    // that was there before would be deleted on failure.
    if (platform::FileExists(path)) {
        std::fprintf(stderr, "dbftool create: \"%s\" already exists\n", path.c_str());
        return 1;
    }
    // A refused table leaves no file behind (it would block the retry).
    std::vector<std::string> made{path};
    // Only memo names not yet on the disk are listed, so a memo file that was there before
    // survives a failed create. Both spellings are tried for file systems that tell case apart;
    // where they do not, the second is already gone when its turn comes and the existence test
    // skips it.
    for (const char* ext : {".dbt", ".DBT", ".fpt", ".FPT"})
        if (!platform::FileExists(ChangeFileExt(path, ext))) made.push_back(ChangeFileExt(path, ext));
    TDbfFile table;
    try {
        table.SetIndexSupport(dbf::DefaultIndexSupport());
        table.SetFileName(path);
        table.SetTableFormat(format);
        table.SetUseFloatFields(true);
        if (langId >= 0) table.SetLanguageId(static_cast<uint8_t>(langId));
        table.SetMode(pmExclusiveCreate);
        table.SetAutoCreate(true);
        table.OpenTable();
        table.CreateTable(defs, 512);
        // Syncing and closing belong inside the try, so a write error that shows up only here also
        // removes the new files.
        table.SyncAndCheck();
        table.CloseTable();
    } catch (...) {
        // The table is closed before its files are deleted. A second error while closing is
        // swallowed in its own handler, so the bare throw at the end still raises the first one.
        try {
            table.CloseTable();
        } catch (...) {
            // The first error is the one reported.
        }
        for (const std::string& file : made)
            if (platform::FileExists(file)) platform::DeleteFile(file);
        throw;
    }
    return 0;
}

// Parses every assignment before anything is locked or written. Memo values
// come last: a number refused by its field then leaves the memo file as it
// was.
std::vector<FieldValue> ParseValues(TDbfFile& table, const Args& args, size_t first) {
    // first is where the assignments begin: 1 for append, 2 for set, which has a record number
    // before them.
    std::vector<FieldValue> values;
    for (size_t i = first; i < args.size(); ++i) values.push_back(ParseFieldValue(table, ParseAssignment(args[i])));
    // Values for other fields move ahead of memo values and each group keeps its order: with NOTE
    // a memo field, "NOTE=x CT=2 NOM=A" is stored as CT, NOM, NOTE.
    std::stable_partition(values.begin(), values.end(), [](const FieldValue& v) { return v.Type != ftMemo; });
    return values;
}

int RunAppend(const Args& args) {
    if (args.empty()) throw UsageError{"expected TABLE NAME=VALUE..."};
    auto table = OpenTable(args[0], pmSharedOpen);
    std::vector<FieldValue> values = ParseValues(*table, args, 1);
    std::vector<uint8_t> record(static_cast<size_t>(table->RecordSize()));
    // Blanking comes before the values, so fields not named on the command line are left blank
    // rather than filled with zero bytes.
    table->BlankRecord(record.data());
    for (const FieldValue& v : values) StoreFieldValue(*table, v, record.data());
    // Record number 0 asks for a new record; SaveRecord returns the number it was given, printed
    // only once the save has succeeded.
    const int32_t recNo = table->SaveRecord(0, record.data());
    std::printf("%d\n", recNo);
    table->CloseTable();
    return 0;
}

// Locks record recNo, lets change() alter the buffer and saves it
// (TDbfFile::SaveRecord); the lock is released on any failure.
template <typename Change>
void EditRecord(TDbfFile& table, int32_t recNo, Change change) {
    // Only the upper bound is tested here; the callers pass numbers that went through ParseRecNo.
    if (recNo > table.RecordCount())
        throw std::runtime_error(platform::Format("dbftool: record %d does not exist (the table has %d records)",
                                                  recNo, table.RecordCount()));
    std::vector<uint8_t> record(static_cast<size_t>(table.RecordSize()));
    // The buffer is filled under the lock, so change() works on the current contents and fields it
    // does not touch keep their values. The call stands outside the try because there is no lock
    // to give back when it fails.
    table.LockRecordForEdit(recNo, record.data());
    try {
        change(record.data());
        table.SaveRecord(recNo, record.data());
    } catch (...) {
        table.UnlockPage(recNo);
        throw;
    }
}

int RunSet(const Args& args) {
    if (args.size() < 2) throw UsageError{"expected TABLE RECNO NAME=VALUE..."};
    int32_t recNo = ParseRecNo(args[1]);
    auto table = OpenTable(args[0], pmSharedOpen);
    // Parsed before EditRecord takes the lock, so a bad assignment ends the command without
    // holding the record.
    std::vector<FieldValue> values = ParseValues(*table, args, 2);
    EditRecord(*table, recNo, [&](uint8_t* record) {
        for (const FieldValue& v : values) StoreFieldValue(*table, v, record);
    });
    table->CloseTable();
    return 0;
}

int RunDelete(const Args& args) {
    if (args.size() != 2) throw UsageError{"expected TABLE RECNO"};
    int32_t recNo = ParseRecNo(args[1]);
    auto table = OpenTable(args[0], pmSharedOpen);
    EditRecord(*table, recNo, [&](uint8_t* record) {
        // The mark is set before the notification, which is handed the buffer as it will be saved.
        // The field data stays in the record, which is what lets recall bring it back.
        record[0] = '*';
        table->NotifyDeleted(recNo, record);
    });
    table->CloseTable();
    return 0;
}

// Takes the deletion mark off a record (the others' undelete); a record
// not marked deleted is left as it is.
int RunRecall(const Args& args) {
    if (args.size() != 2) throw UsageError{"expected TABLE RECNO"};
    int32_t recNo = ParseRecNo(args[1]);
    auto table = OpenTable(args[0], pmSharedOpen);
    EditRecord(*table, recNo, [&](uint8_t* record) {
        // Leaves only the lambda: EditRecord still saves the unchanged buffer, and the recall
        // notification is skipped because nothing was recalled.
        if (record[0] != '*') return;
        record[0] = ' ';
        table->NotifyRecalled(recNo, record);
    });
    table->CloseTable();
    return 0;
}

// Nothing here refers to these objects again; their construction at program start hands over each
// command's name, usage text and function. A new command needs its own object, and its usage text
// has to be kept in step with the argument checks by hand.
DbfToolCommand regInfo("info", "info TABLE", &RunInfo);
DbfToolCommand regDump("dump", "dump TABLE [--deleted]", &RunDump);
DbfToolCommand regCreate("create", "create TABLE --level 3|4|7|25 [--langid 0xNN] NAME:LETTER[:SIZE[:DECIMALS]]...",
                         &RunCreate);
DbfToolCommand regAppend("append", "append TABLE NAME=VALUE...", &RunAppend);
DbfToolCommand regSet("set", "set TABLE RECNO NAME=VALUE...", &RunSet);
DbfToolCommand regDelete("delete", "delete TABLE RECNO", &RunDelete);
DbfToolCommand regRecall("recall", "recall TABLE RECNO", &RunRecall);

}  // namespace
}  // namespace dbftool
