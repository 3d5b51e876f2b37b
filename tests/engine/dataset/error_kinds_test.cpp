// Each kind of engine error is set where the engine raises it, with the
// message it has always had: callers decide by the kind, people read the
// message.
#include <functional>
#include <memory>

#include "engine/index/dbf_idxfile.h"
#include "engine/table/dbf_memo.h"
#include "engine/table/dbf_newtable.h"
#include "engine/table/dbf_str.h"
#include "platform/fault_file.h"
#include "platform/file.h"
#include "tests/engine/dataset/dataset_fixture.h"

using namespace dbf;
using namespace dbftest;

namespace {

// The outcome of one action, flattened so that a test can compare it field by field. Check engine
// first: kind is ekOther both for a foreign exception and for no exception at all, so on its own
// it does not prove that the engine raised anything.
struct TRaised {
    bool engine = false;  // an EDbfError was raised
    EDbfError::TKind kind = EDbfError::ekOther;
    std::string message;
    std::string fileName;
};

// Turns whatever the action does into a value, so nothing escapes to the test. A failed ASSERT
// inside an action only returns from that lambda; unless something was raised before it, the
// outcome here is "(nothing raised)".
TRaised RaisedBy(const std::function<void()>& action) {
    try {
        action();
    } catch (const EDbfError& e) {
        return {true, e.Kind(), e.what(), e.FileName()};
    } catch (const std::exception& e) {
        return {false, EDbfError::ekOther, e.what(), {}};
    }
    return {false, EDbfError::ekOther, "(nothing raised)", {}};
}

// Mode, index support and float handling are set before OpenTable. Some cases expect OpenTable
// itself to raise; the unique_ptr then frees the table object while the exception passes through.
std::unique_ptr<TDbfFile> OpenFile(const std::string& path, TPagedFileMode mode) {
    auto t = std::make_unique<TDbfFile>();
    t->SetIndexSupport(DefaultIndexSupport());
    t->SetFileName(path);
    t->SetMode(mode);
    t->SetUseFloatFields(true);
    t->SetIndexSupport(dbf::DefaultIndexSupport());
    t->OpenTable();
    return t;
}

// The record is blanked first so that the fields other than NOM hold blanks, not the zero bytes of
// a new vector. Callers may pass *OpenFile(...) directly: the temporary owner lives until the end
// of the full statement, so the table stays open during the insert.
void AppendName(TDbfFile& t, const std::string& name) {
    std::vector<uint8_t> rec(size_t(t.RecordSize()));
    t.BlankRecord(rec.data());
    t.SetFieldValue(t.FieldIndex("NOM"), ftString, rec.data(), name.c_str());
    t.InsertRecord(rec.data());
}

// Opens exclusively because adding a tag to a shared index is refused, as a case below checks. The
// table is closed again before returning, so the caller can reopen it in another mode.
void AddTag(const std::string& path, const std::string& name, const std::string& expression, TIndexOptions options) {
    auto t = OpenFile(path, pmExclusiveOpen);
    OpenIndex(*t, name, expression, options, true);
    t->CloseTable();
}

// Overwrites one byte at a zero-based offset. Mode "r+b" keeps the rest of the file, where "wb"
// would empty it.
void PatchByte(const std::string& path, long offset, uint8_t value) {
    std::FILE* f = std::fopen(path.c_str(), "r+b");
    ASSERT_NE(f, nullptr) << path;
    std::fseek(f, offset, SEEK_SET);
    std::fputc(value, f);
    std::fclose(f);
}

// Holds a changed lock wait for one scope and puts the old one back in the destructor, so a test
// that leaves early through an ASSERT does not pass its short wait on to later tests.
class LockWaitLimit {
public:
    // The initializer reads the old limit before the body replaces it; reading it afterwards would
    // save the new value.
    explicit LockWaitLimit(int ms) : previous_(platform::LockWaitLimit()) { platform::SetLockWaitLimit(ms); }
    ~LockWaitLimit() { platform::SetLockWaitLimit(previous_); }

private:
    int previous_;
};

TEST(ErrorKinds, EachRaiseSiteSetsItsKindAndKeepsItsMessage) {
    struct Case {
        const char* what;
        bool withIndex;  // the register gets NOMINDEX first
        EDbfError::TKind kind;
        // The message expected (its beginning when prefix), and the file
        // named, from the register's folder.
        std::function<std::string(const TTempDir&)> message;
        // Set where the message goes on with text the case does not spell out, such as the record
        // after "Record=".
        bool prefix;
        const char* fileName;
        std::function<void(const TTempDir&)> raise;
    };
    // Wraps a fixed text as a message function that ignores the folder. The lambda keeps only the
    // pointer, so the text must outlive the table of cases, as a literal does.
    auto exact = [](const char* text) { return [text](const TTempDir&) { return std::string(text); }; };
    const std::string table = "lipidia.dbf";
    // In the locking cases the holder and the waiter run in the same thread, so the lock cannot be
    // released during the wait. Each wait runs to its limit, and a short one keeps the test quick.
    const LockWaitLimit shortWaits(30);
    const Case cases[] = {
        {"a distinct key held by another record", false, EDbfError::ekKeyViolation,
         exact("Key violation. (Key already present in file).\r\nIndex: NOMD\r\nRecord="), true, "",
         [&](const TTempDir& dir) {
             // The register already holds a DUPONT, so the tag builds without trouble and the
             // append below brings the second equal key.
             AddTag(dir.File(table), "NOMD", "NOM", TIndexOptions{ixPrimary});
             AppendName(*OpenFile(dir.File(table), pmSharedOpen), "DUPONT");
         }},
        {"an edit of a record another open edits", false, EDbfError::ekRecordLocked, exact(STRING_RECORD_LOCKED),
         false, "",
         [&](const TTempDir& dir) {
             auto a = OpenFile(dir.File(table), pmSharedOpen);
             auto b = OpenFile(dir.File(table), pmSharedOpen);
             std::vector<uint8_t> rec(size_t(a->RecordSize()));
             // The first open keeps its lock on record 1 because a is still alive when b asks for
             // the same record on the next line.
             a->LockRecordForEdit(1, rec.data());
             b->LockRecordForEdit(1, rec.data());
         }},
        {"an append while another open holds the header", false, EDbfError::ekFileLocked,
         [&](const TTempDir& dir) { return platform::Format(STRING_FILE_LOCKED, dir.File(table).c_str()); }, false,
         "lipidia.dbf",
         [&](const TTempDir& dir) {
             auto a = OpenFile(dir.File(table), pmSharedOpen);
             auto b = OpenFile(dir.File(table), pmSharedOpen);
             ASSERT_TRUE(a->LockPage(0, true));
             AppendName(*b, "NOUVEAU");
         }},
        {"an append while another open holds the index's tree", true, EDbfError::ekFileLocked,
         [&](const TTempDir& dir) { return platform::Format(STRING_FILE_LOCKED, dir.File("lipidia.mdx").c_str()); },
         false, "lipidia.mdx",
         [&](const TTempDir& dir) {
             auto a = OpenFile(dir.File(table), pmSharedOpen);
             auto b = OpenFile(dir.File(table), pmSharedOpen);
             // Here the tree is locked and not the table header, so the error must name
             // lipidia.mdx where the case above names lipidia.dbf.
             a->IndexFiles().front()->LockTree();
             AppendName(*b, "NOUVEAU");
         }},
        {"a tag added to a shared index", true, EDbfError::ekExclusiveRequired, exact(STRING_NEED_EXCLUSIVE_ACCESS),
         false, "",
         [&](const TTempDir& dir) {
             auto t = OpenFile(dir.File(table), pmSharedOpen);
             FindIndexFile(*t, "NOMINDEX")->AddTag("PRENOM", "PRENOM", {});
         }},
        {"an append to a table whose index is declined", true, EDbfError::ekNotModifiable,
         [&](const TTempDir& dir) {
             return platform::Format(STRING_INDEX_DECLINED, dir.File("lipidia.mdx").c_str(),
                                     "its language driver (0xFF) differs from the table's (0x58)");
         },
         false, "lipidia.mdx",
         [&](const TTempDir& dir) {
             PatchByte(dir.File("lipidia.mdx"), 31, 0xFF);
             AppendName(*OpenFile(dir.File(table), pmSharedOpen), "NOUVEAU");
         }},
        {"the dataset's edit of a table whose index is declined", true, EDbfError::ekNotModifiable,
         [&](const TTempDir& dir) {
             return platform::Format(STRING_INDEX_DECLINED, dir.File("lipidia.mdx").c_str(),
                                     "its language driver (0xFF) differs from the table's (0x58)");
         },
         false, "lipidia.mdx",
         [&](const TTempDir& dir) {
             PatchByte(dir.File("lipidia.mdx"), 31, 0xFF);
             TDbf d;
             SetupRegister(d, dir, false);
             d.Open();
             d.Edit();
         }},
        {"an append whose record write fails", false, EDbfError::ekWriteFailed, exact(STRING_WRITE_ERROR), false, "",
         [&](const TTempDir& dir) {
             // Declaration order matters: the table is destroyed first, while the fault file
             // system is still in place, then the scope, then the file system it refers to. Writes
             // are refused only after the open, so the failure belongs to the append.
             platform::TFaultFileSystem fs;
             platform::TScopedFileSystem scope(fs);
             auto t = OpenFile(dir.File(table), pmSharedOpen);
             fs.RefuseWrites(true);
             AppendName(*t, "NOUVEAU");
         }},
        {"an append whose index page write fails", true, EDbfError::ekIndexWriteFailed,
         exact(STRING_WRITE_INDEX_ERROR), false, "",
         [&](const TTempDir& dir) {
             platform::TFaultFileSystem fs;
             platform::TScopedFileSystem scope(fs);
             auto t = OpenFile(dir.File(table), pmSharedOpen);
             // The expected kind is the index one, so the failing write has to be an index page
             // and not the record. Changing the order of writes in an append could change the kind
             // seen here.
             fs.FailWrite(1);
             AppendName(*t, "NOUVEAU");
         }},
        {"a table header too short for its format", false, EDbfError::ekInvalidFile, exact(STRING_INVALID_DBF_FILE),
         false, "",
         [&](const TTempDir& dir) {
             // The header size is a little-endian word at bytes 8 and 9, so both are set: 16 + 0 *
             // 256 = 16, less than the 32 bytes of the fixed part of a dBase header. A high byte
             // left at 3 would give 784.
             PatchByte(dir.File(table), 8, 16);  // header size 16
             PatchByte(dir.File(table), 9, 0);
             OpenFile(dir.File(table), pmReadOnly);
         }},
        {"an index file claiming 48 tags", true, EDbfError::ekIndexDamaged, exact(STRING_INVALID_DBF_FILE), false, "",
         [&](const TTempDir& dir) {
             // The message equals that of the short table header above; the kind alone tells a
             // damaged index from an invalid table.
             PatchByte(dir.File("lipidia.mdx"), 28, 48);
             OpenFile(dir.File(table), pmReadOnly);
         }},
        {"the dataset ordered by an index it lacks", false, EDbfError::ekNotFound,
         exact("Index \"NOPE\" does not exist."), false, "",
         [&](const TTempDir& dir) {
             TDbf d;
             SetupRegister(d, dir, false);
             d.Open();
             d.SetIndexName("NOPE");
         }},
        {"a memo value without its memo file", false, EDbfError::ekMemoMissing, exact(STRING_MEMO_NOT_STORED), false,
         "",
         [&](const TTempDir& dir) {
             std::remove(dir.File("lipidia.dbt").c_str());
             auto t = OpenFile(dir.File(table), pmSharedOpen);
             int32_t block = 0;
             t->MemoFile()->WriteMemo(block, 0, std::string("note"));
         }},
        {"a table whose records would pass 65535 bytes", false, EDbfError::ekInvalidDefinition,
         exact("Cannot create table: record size 66041 exceeds the maximum of 65535 bytes."), false, "",
         [&](const TTempDir& dir) {
             std::vector<std::string> names;
             // All names are stored before any column is built, because the columns take c_str()
             // pointers. Growing the vector later could move the strings and leave those pointers
             // dangling. The size is 260 * 254 = 66040 bytes plus 1 for the deletion flag, 66041
             // in all.
             for (int i = 0; i < 260; ++i) names.push_back("F" + std::to_string(i));
             std::vector<TColumnDef> columns;
             for (const std::string& name : names) columns.push_back({name.c_str(), 'C', 254, 0});
             TDbfFile t;
             CreateNewTable(t, dir.File("wide.dbf"), columns);
         }},
        {"an index on a memo field", false, EDbfError::ekInvalidDefinition,
         exact("Field \"MEMOLDL\" is an invalid field type to base index on."), false, "",
         [&](const TTempDir& dir) { AddTag(dir.File(table), "MEMO", "MEMOLDL", {}); }},
        {"a number too wide for its field", false, EDbfError::ekValueDoesNotFit,
         exact("Value 1234567 does not fit in field \"CT\" (width 6, 2 decimals)."), false, "",
         [&](const TTempDir& dir) {
             auto t = OpenFile(dir.File(table), pmSharedOpen);
             std::vector<uint8_t> rec(size_t(t->RecordSize()));
             // Must be a double: SetFieldValue receives only an address, and ftFloat says what
             // lies there.
             const double value = 1234567;
             t->SetFieldValue(t->FieldIndex("CT"), ftFloat, rec.data(), &value);
         }},
    };
    for (const Case& c : cases) {
        // A new folder for each case, so patched bytes, removed files and added tags do not reach
        // the next one.
        TTempDir dir;
        MakeRegister(dir.File(table), {{"MARTIN", "Anne"}, {"DUPONT", "Jean"}});
        if (c.withIndex) AddTag(dir.File(table), "NOMINDEX", "NOM", TIndexOptions{ixExpression});
        const TRaised raised = RaisedBy([&] { c.raise(dir); });
        // Stops the whole test, since the kind and file name below mean nothing without an engine
        // error.
        ASSERT_TRUE(raised.engine) << c.what << ": " << raised.message;
        EXPECT_EQ(raised.kind, c.kind) << c.what << ": " << raised.message;
        const std::string expected = c.message(dir);
        if (c.prefix)
            EXPECT_EQ(raised.message.substr(0, expected.size()), expected) << c.what;
        else
            EXPECT_EQ(raised.message, expected) << c.what;
        // Only the last part of the path is compared, as the folder differs for each case; an
        // empty name means the error names no file.
        EXPECT_EQ(raised.fileName.empty() ? "" : ExtractFileName(raised.fileName), c.fileName) << c.what;
    }
}

}  // namespace
