/*
 * Opens, browses, filters, edits, searches and creates dBase and FoxPro tables as a data set.
 * Records travel from cursor_, which follows either the record order or an index, into GetRecord,
 * which reads them through dbfFile_, fills a header in front of the record bytes, calculates
 * fields and applies the filter. InternalOpen sets up the file, the field and index definitions,
 * the filter and the cursor in that order; InternalClose drops the users of the file before the
 * file itself, since they hold plain pointers to it. A master link narrows the active index to one
 * key, and memo texts wait in a stream per column until InternalPost writes them ahead of the
 * record that refers to them.
 */
#include "engine/dataset/dbf.h"


#include <algorithm>
#include <cctype>
#include <climits>
#include <cstring>

#include "engine/expr/dbf_parser.h"
#include "engine/expr/dbf_prsdef.h"
#include "engine/index/dbf_idxcur.h"
#include "engine/index/dbf_idxfile.h"
#include "engine/table/dbf_dbffile.h"
#include "engine/table/dbf_lang.h"
#include "engine/table/dbf_str.h"
#include "platform/codepage.h"
#include "platform/file.h"
#include "platform/paths.h"

namespace dbf {

namespace {

bool IsSeparator(char c) { return c == '/' || c == '\\'; }

// Cuts blanks and control characters, that is bytes up to and including ' ', from both ends. The
// cast to unsigned keeps bytes above 127 from counting as negative and being cut as well.
std::string TrimText(const std::string& s) {
    size_t b = 0, e = s.size();
    while (b < e && static_cast<unsigned char>(s[b]) <= ' ') ++b;
    while (e > b && static_cast<unsigned char>(s[e - 1]) <= ' ') --e;
    return s.substr(b, e - b);
}

// The folder of the program file, with a trailing '/'.
std::string ProgramFolder() {
    const std::string path = platform::ProgramFile();
    if (path.empty()) return "./";
    size_t slash = path.rfind('/');
    return slash == std::string::npos ? std::string("./") : path.substr(0, slash + 1);
}

// Resolves "." and ".." components of an absolute '/' path.
std::string ExpandPath(const std::string& path) {
    // A ".." at the root is ignored, and empty and "." parts vanish, so "/opt/app/../data" gives
    // "/opt/data/". The result ends in '/' even when the input did not.
    std::vector<std::string> parts;
    size_t i = 0;
    while (i <= path.size()) {
        size_t j = path.find('/', i);
        if (j == std::string::npos) j = path.size();
        std::string part = path.substr(i, j - i);
        if (part == "..") {
            if (!parts.empty()) parts.pop_back();
        } else if (!part.empty() && part != ".") {
            parts.push_back(part);
        }
        i = j + 1;
    }
    std::string out = "/";
    for (const auto& p : parts) out += p + "/";
    return out;
}

// Splits a ';' list into trimmed names and drops the empty ones: "NAME; ;CITY" gives NAME and
// CITY. An empty list gives no names, which SearchScan takes as nothing to find.
std::vector<std::string> SplitFields(const std::string& names) {
    std::vector<std::string> out;
    size_t i = 0;
    while (i <= names.size()) {
        size_t j = names.find(';', i);
        if (j == std::string::npos) j = names.size();
        std::string n = TrimText(names.substr(i, j - i));
        if (!n.empty()) out.push_back(n);
        i = j + 1;
    }
    return out;
}

// Without ignoreCase the bytes must be equal; with it the comparison follows the user's locale, so
// accented letters fold as that locale has them.
bool SameTextCase(const std::string& a, const std::string& b, bool ignoreCase) {
    if (!ignoreCase) return a == b;
    return platform::CompareStringA(platform::GetUserDefaultLCID(), platform::cfIgnoreCase, a.data(), a.size(),
                                    b.data(), b.size()) == 0;
}

// Equality of a field's value with a search value (non-string fields).
bool SameValue(const TVariant& a, const TVariant& b) {
    // Two nulls are equal, while a null and a value are not. Text equals only the same text, never
    // a number; CompareField turns text into a number beforehand where the field is numeric.
    if (a.IsNull() || b.IsNull()) return a.IsNull() && b.IsNull();
    if (a.Type() == platform::varString || b.Type() == platform::varString) {
        if (a.Type() == platform::varString && b.Type() == platform::varString) return a.AsString() == b.AsString();
        return false;
    }
    return a.AsDouble() == b.AsDouble();
}

bool IsNumberField(TFieldType type) {
    switch (type) {
        case ftSmallint: case ftInteger: case ftWord: case ftAutoInc: case ftLargeint:
        case ftFloat: case ftCurrency: case ftBCD:
            return true;
        default:
            return false;
    }
}

}  // namespace

// ---------------------------------------------------------------------------
// TDbfIndexDefs

TDbfIndexDef& TDbfIndexDefs::Add() {
    // The list holds pointers, so the reference handed out stays good while more definitions are
    // added; it ends when Delete removes that definition.
    items_.push_back(std::make_unique<TDbfIndexDef>());
    return *items_.back();
}

TDbfIndexDef& TDbfIndexDefs::Add(const std::string& indexFile, const std::string& sortField, TIndexOptions options) {
    items_.push_back(std::make_unique<TDbfIndexDef>(indexFile, sortField, options));
    return *items_.back();
}

// The index is not checked: it must lie from 0 to Count() - 1. Later definitions move down by one,
// which is why RemoveTemporaryIndexDefs walks backwards.
void TDbfIndexDefs::Delete(int i) { items_.erase(items_.begin() + i); }

// The name must match exactly, case included, unlike the lookup by field below.
TDbfIndexDef* TDbfIndexDefs::GetIndexByName(const std::string& name) {
    for (auto& d : items_)
        if (d->IndexFile() == name) return d.get();
    return nullptr;
}

// Both sides are normalised by TrimUpper before they are compared. An empty field list matches no
// definition, so definitions without a sort field are not picked up by accident.
TDbfIndexDef* TDbfIndexDefs::GetIndexByField(const std::string& fields) {
    std::string want = TrimUpper(fields);
    if (want.empty()) return nullptr;
    for (auto& d : items_)
        if (TrimUpper(d->SortField()) == want) return d.get();
    return nullptr;
}

// ---------------------------------------------------------------------------
// Master link: follows the master dataset's current record.

class TDbf::TDbfMasterLink : public TDataLink {
public:
    explicit TDbfMasterLink(TDbf& detail) : detail_(detail) {}
    TDbfParser& Parser() { return parser_; }
    bool LinkActive() const { return active_; }

    // Acts only when the link goes on or off, comparing the new state with the one kept in
    // active_. Events that leave the state as it was return at once, and a caller that needs a
    // fresh range on an already active link must call MasterChanged itself.
    void Update() {
        bool now = Active() && !detail_.masterFields_.empty();
        if (now == active_) return;
        active_ = now;
        if (active_) {
            // Key values can be computed only from a master that is a TDbf with an open file. With
            // another kind of master the link still counts as active, but MasterChanged then sets
            // no range.
            auto* master = dynamic_cast<TDbf*>(DataSet());
            parser_.SetTableFile(master ? master->DbfFile() : nullptr);
            if (master && master->DbfFile()) parser_.SetExpression(detail_.masterFields_);
            detail_.MasterChanged();
        } else {
            parser_.ClearChain();
            detail_.MasterDisabled();
        }
    }

    void DataEvent(TDataEvent event, TField* field) override {
        switch (event) {
            case deUpdateState:
                Update();
                break;
            case deDataSetChange: case deDataSetScroll: case deRecordChange:
                // While the master is in dsSetKey its buffer holds search values and not a record,
                // so no range is taken from it. The active_ test comes first, so DataSet() is used
                // only on a live link.
                if (active_ && DataSet()->State() != dsSetKey) detail_.MasterChanged();
                else Update();
                break;
            case deFieldChange:
                if (active_ && DataSet()->State() != dsSetKey) detail_.MasterChanged();
                break;
            default: break;
        }
    }

private:
    TDbf& detail_;
    TDbfParser parser_{nullptr};
    bool active_ = false;
};

// ---------------------------------------------------------------------------
// TDbfBlobStream

TDbfBlobStream::TDbfBlobStream(TDbf& dbf, TField& field) : dbf_(&dbf), field_(&field) {}

void TDbfBlobStream::Release() { dbf_->ReleaseBlobStream(*this); }

// ---------------------------------------------------------------------------
// TDbf

TDbf::TDbf() : masterLink_(std::make_unique<TDbfMasterLink>(*this)) {
    // Changes to the field definitions count as the program's own and set storeDefs_, except while
    // BuildFieldDefs fills the list from the table and holds rebuildingDefs_ up.
    FieldDefs().OnChange = [this] {
        if (!rebuildingDefs_) storeDefs_ = true;
    };
}

TDbf::~TDbf() {
    // An exception must not leave a destructor, so a close that fails is swallowed here.
    try {
        if (Active()) {
            // Closing while being destroyed: no BeforeClose.
            BeforeClose = nullptr;
            Close();
        }
    } catch (...) {
    }
    // Detached while the object is still whole, so that the data source no longer has a link to a
    // dataset that is going away.
    masterLink_->SetDataSource(nullptr);
}

const char* TDbf::Version() { return "Lipidia dBase engine 1.0"; }

// ---- paths ----

void TDbf::SetFilePath(const std::string& value) {
    filePath_ = value;
    if (!filePath_.empty() && !IsSeparator(filePath_.back())) {
        // The separator added follows the style already in the path: "C:\data" gets a '\', while
        // "data", "/srv/data" and mixed paths get a '/'.
        bool windows = filePath_.find('\\') != std::string::npos && filePath_.find('/') == std::string::npos;
        filePath_ += windows ? '\\' : '/';
    }
}

// Gives the folder as an absolute '/' path with a trailing '/'. Drive and "//" paths go through
// MapPath, paths from the root stay as they are, and the rest are relative to the program's
// folder, not to the working directory. With the program in /opt/app, "..\data\" becomes
// "/opt/data/".
std::string TDbf::FilePathFull() const {
    const std::string& p = filePath_;
    bool drive = p.size() >= 2 && std::isalpha(static_cast<unsigned char>(p[0])) && p[1] == ':';
    // Tested before the single leading '/', which a path starting with two separators would also
    // satisfy.
    bool unc = p.size() >= 2 && IsSeparator(p[0]) && IsSeparator(p[1]);
    std::string full;
    if (drive || unc) {
        full = platform::MapPath(p);
    } else if (!p.empty() && p[0] == '/') {
        full = p;
    } else {
        std::string rel = p;
        std::replace(rel.begin(), rel.end(), '\\', '/');
        full = ExpandPath(ProgramFolder() + rel);
    }
    std::replace(full.begin(), full.end(), '\\', '/');
    if (full.empty() || full.back() != '/') full += '/';
    return full;
}

// A name with a folder in it replaces FilePath too; a bare name leaves the folder as it was.
void TDbf::SetTableName(const std::string& value) {
    size_t sep = value.find_last_of("/\\");
    if (sep != std::string::npos) {
        SetFilePath(value.substr(0, sep + 1));
        tableName_ = value.substr(sep + 1);
    } else {
        tableName_ = value;
    }
}

std::string TDbf::PhysicalTableName() const { return FilePathFull() + tableName_; }

void TDbf::SetTableLevel(int value) {
    // Other values are ignored without an error and the present level stays.
    if (value == 3 || value == 4 || value == 7 || value == 25) tableLevel_ = value;
}

// A name with an extension is an index file and gets the table's folder, unless it starts with
// '/'. A name without one is taken as a tag and stays bare: "people.ndx" becomes folder plus
// "people.ndx", "LASTNAME" stays "LASTNAME". An empty name stays empty, which means record order.
std::string TDbf::IndexNameFor(const std::string& name) const {
    std::string n = TrimText(name);
    if (n.empty()) return n;
    if (!ExtractFileExt(n).empty() && n[0] != '/') return FilePathFull() + n;
    return n;
}

// The order of the tests is the precedence: a memory table ignores both flags, and read-only wins
// over exclusive.
TPagedFileMode TDbf::ChooseMode() const {
    if (storage_ == stoMemory) return pmMemoryOpen;
    if (readOnly_) return pmReadOnly;
    if (exclusive_) return pmExclusiveOpen;
    return pmSharedOpen;
}

void TDbf::SetShowDeleted(bool v) {
    if (showDeleted_ == v) return;
    showDeleted_ = v;
    if (Active()) Refresh();
}

// ---- open and close ----

void TDbf::InternalOpen() {
    // Any file object still held is let go first, since the table may be created anew under the
    // same path just below.
    dbfFile_.reset();

    // Auto-create.
    bool missing = storage_ == stoFile ? !platform::FileExists(PhysicalTableName()) : userStream_ == nullptr;
    // A memory table without a stream is created whatever openMode_ says. A missing file is
    // created only under omAutoCreate or omTemporary; otherwise OpenTable meets the missing file.
    bool create = storage_ == stoFile ? missing && (openMode_ == omAutoCreate || openMode_ == omTemporary) : missing;
    if (create) {
        bool doCreate = true;
        if (BeforeAutoCreate) BeforeAutoCreate(*this, doCreate);
        if (!doCreate) throw EAbort();
        // Creation works with a file object of its own and closes it again, so the table is opened
        // below in the same way whether it was just created or not.
        CreateTableEx(nullptr);
    }

    auto file = std::make_unique<TDbfFile>();
    if (storage_ == stoMemory) {
        file->SetStream(userStream_);
    } else {
        file->SetFileName(PhysicalTableName());
    }
    file->SetIndexSupport(DefaultIndexSupport());
    file->SetMode(ChooseMode());
    file->SetAutoCreate(false);
    file->SetUseFloatFields(useFloatFields_);
    file->SetDateTimeHandling(dateTimeHandling_);
    file->SetSyncWrites(syncWrites_ && storage_ == stoFile);
    file->OnLocaleError = OnLocaleError;
    file->OnIndexMissing = OnIndexMissing;
    dbfFile_ = std::move(file);
    dbfFile_->OpenTable();
    if (dbfFile_->AbortOpen()) throw EAbort();

    // The level now follows the file found, replacing what the program had set. A later
    // CreateTable thus makes a table of the same format unless the level is set again.
    switch (dbfFile_->TableFormat()) {
        case dfDbase3: tableLevel_ = 3; break;
        case dfDbase4: tableLevel_ = 4; break;
        case dfDbase7: tableLevel_ = 7; break;
        case dfFoxPro: tableLevel_ = 25; break;
    }
    languageId_ = dbfFile_->LanguageId();

    BuildFieldDefs();
    // Tags of the production index are offered as index definitions, unless the program already
    // has one by that name. They are marked temporary so that RemoveTemporaryIndexDefs takes them
    // out at close and the next table does not inherit them.
    if (auto* prod = dynamic_cast<TIndexFile*>(dbfFile_->ProductionIndex())) {
        for (const std::string& tag : prod->TagNames()) {
            if (indexDefs_.GetIndexByName(tag)) continue;
            TDbfIndexDef def;
            prod->DescribeTag(tag, def);
            def.SetTemporary(true);
            TDbfIndexDef& added = indexDefs_.Add();
            added.Assign(def);
            added.SetTemporary(true);
        }
    }

    CreateFields();
    BindFields(true);

    blobStreams_.clear();
    // One slot for each table column, found by FieldNo() - 1. The slots start empty, and
    // CreateBlobStream fills one when its memo is first asked for.
    blobStreams_.resize(static_cast<size_t>(dbfFile_->FieldDefs().Count()));
    otherStreams_.clear();
    otherStreams_.resize(blobStreams_.size());

    ChooseTranslationMode();

    // Comes before ApplyIndexName, which can only select an index that is already open in the
    // table.
    OpenIndexDefs();
    try {
        // A filter text that does not fit this table is dropped and the table opens without it. On
        // an open table SetFilter and SetFilterOptions refuse such a text and pass the error on.
        CompileFilter();
    } catch (const EDbfError&) {
        filter_.clear();
        filterParser_.reset();
    } catch (const EParserException&) {
        filter_.clear();
        filterParser_.reset();
    }
    // Creates the cursor, which the master range and all record reads below depend on. A missing
    // index still raises an error from here.
    ApplyIndexName();
    editingRecNo_ = -1;
    // Update does nothing when the link's state has not changed, so a link that was already active
    // needs its range set directly.
    if (masterLink_->LinkActive()) MasterChanged();
    else masterLink_->Update();
}

void TDbf::BuildFieldDefs() {
    TFieldDefs& defs = FieldDefs();
    // Holds the flag up for the length of the function and lowers it on an exception too; left up,
    // later changes by the program would no longer set storeDefs_.
    struct TRebuilding {
        bool& flag;
        explicit TRebuilding(bool& f) : flag(f) { flag = true; }
        ~TRebuilding() { flag = false; }
    } rebuilding(rebuildingDefs_);
    defs.Clear();
    const TDbfFieldDefs& tdefs = dbfFile_->FieldDefs();
    for (int32_t i = 0; i < tdefs.Count(); ++i) {
        const TDbfFieldDef& t = tdefs[i];
        std::string name = t.FieldName();
        // Repeated names get a number counted from 2 on the original name: NAME, NAME2, NAME3. The
        // number is raised until the name is free, which also steps over a real column called
        // NAME2.
        for (int n = 2; defs.IndexOf(name) >= 0; ++n) name = t.FieldName() + std::to_string(n);
        TFieldDef& d = defs.Add(name, t.FieldType());
        switch (t.FieldType()) {
            case ftString: case ftBCD: case ftBytes: case ftFixedChar: case ftWideString:
                d.Size = t.Size();
                break;
            default: break;
        }
        if (t.FieldType() == ftFloat) d.Precision = t.Precision();
        d.Required = t.Required();
        if (t.FieldType() == ftAutoInc) d.ReadOnly = true;
        // Compared by address, so a column with the same name is not mistaken for one of these.
        // They are hidden and not left out, because FieldDefOf maps a field's number straight to
        // the table's column position.
        if (&t == dbfFile_->LockField() || &t == dbfFile_->NullFlagsField()) d.Hidden = true;
    }
}

// Decides how text passes between table and program. The ANSI page needs no conversion and is
// tested first, so it wins where ANSI and OEM pages are the same. A page that is not installed
// gives tmNoneAvailable, under which CanModify refuses changes.
void TDbf::ChooseTranslationMode() {
    auto classify = [this]() {
        int32_t cp = dbfFile_->CodePage();
        if (cp == platform::GetACP()) return tmNoneNeeded;
        if (cp == platform::GetOEMCP()) return tmSimple;
        if (cp > 0 && platform::IsCodePageInstalled(cp)) return tmAdvanced;
        return tmNoneAvailable;
    };
    translationMode_ = classify();
    if (translationMode_ == tmNoneAvailable) {
        // The handler answers through action: 1 treats the text as OEM, 2 as ANSI, 3 as the
        // default code page. With 3 the page is classified again and may still be unavailable,
        // without a second warning. Any other value, 0 included, keeps the table read-only.
        int action = 0;
        if (OnLanguageWarning) OnLanguageWarning(*this, action);
        switch (action) {
            case 1:
                dbfFile_->SetCodePage(platform::GetOEMCP());
                translationMode_ = tmSimple;
                break;
            case 2:
                dbfFile_->SetCodePage(platform::GetACP());
                translationMode_ = tmNoneNeeded;
                break;
            case 3:
                dbfFile_->SetCodePage(DbfGlobals().DefaultCodePage);
                translationMode_ = classify();
                break;
            default: break;
        }
    }
    // Taken after the handler's choice, so it holds the code page in force, which may differ from
    // the one the file declares.
    tableCodePage_ = dbfFile_->CodePage();
}

void TDbf::OpenIndexDefs() {
    // The last argument tells OpenIndex not to create the index; CreateTableEx passes true there.
    for (int i = 0; i < indexDefs_.Count(); ++i) {
        const TDbfIndexDef& d = indexDefs_[i];
        OpenIndex(*dbfFile_, IndexNameFor(d.IndexFile()), d.SortField(), d.Options(), false);
    }
}

// Compiles filter_ into filterParser_, or drops the parser when the text is empty. On failure the
// parser is gone and the exception passes on, so a caller that wants the old filter to stay must
// set it aside first, as SetFilter does.
void TDbf::CompileFilter() {
    if (!dbfFile_) return;
    if (filter_.empty()) {
        filterParser_.reset();
        return;
    }
    if (!filterParser_) {
        filterParser_ = std::make_unique<TDbfParser>(dbfFile_.get());
        filterParser_->SetRawStrings(false);
    }
    filterParser_->SetWildcardEquals(!filterOptions_.Contains(foNoPartialCompare));
    filterParser_->SetIgnoreCase(filterOptions_.Contains(foCaseInsensitive));
    try {
        filterParser_->SetExpression(filter_);
        // A text of separators only ("," or "(,)") compiles to nothing; its
        // verdict would be whatever the result buffer held before.
        if (filterParser_->ResultKind() == vkNone) throw EParserException("Filter has no value: " + filter_);
    } catch (...) {
        filterParser_.reset();
        throw;
    }
}

void TDbf::RemoveTemporaryIndexDefs() {
    // Runs from the end because Delete shifts the later entries down. Only temporary definitions
    // without an extension go, which are tags; a temporary definition that names an index file
    // stays.
    for (int i = indexDefs_.Count() - 1; i >= 0; --i) {
        const TDbfIndexDef& d = indexDefs_[i];
        if (d.Temporary() && ExtractFileExt(d.IndexFile()).empty()) indexDefs_.Delete(i);
    }
}

void TDbf::InternalClose() {
    // The parts that refer to the table file go first: streams, field bindings, filter parser and
    // cursor. indexFile_ is only borrowed and is set to null. By the time the master link is
    // updated there is no cursor, so MasterChanged would return at once.
    RemoveTemporaryIndexDefs();
    blobStreams_.clear();
    otherStreams_.clear();
    BindFields(false);
    DestroyDefaultFields();
    filterParser_.reset();
    cursor_.reset();
    indexFile_ = nullptr;
    editingRecNo_ = -1;
    masterLink_->Update();
    if (dbfFile_) {
        // Moved out before the close, so the dataset already counts as having no file while
        // CloseTable runs, and the object is freed even when that throws.
        std::unique_ptr<TDbfFile> f = std::move(dbfFile_);
        f->CloseTable();
    }
}

int TDbf::RecordSize() const { return dbfFile_ ? dbfFile_->RecordSize() : 0; }

// ---- index selection ----

void TDbf::ApplyIndexName() {
    // Builds the cursor for indexName_ and keeps the current record across the change of order. An
    // unknown name falls back to record order and clears indexName_; the error is raised only at
    // the very end, when cursor and buffers agree again. Without an open file the name just waits
    // for InternalOpen.
    if (!dbfFile_) return;
    std::string wanted = TrimText(indexName_);
    std::string name = IndexNameFor(wanted);
    TIndexFile* index = name.empty() ? nullptr : FindIndexFile(*dbfFile_, name);

    int32_t recNo = 1;
    if (cursor_) {
        // The record on show is preferred to the cursor's, which may have read ahead of it.
        // PhysicalRecNo gives 0 for a new record, and then the cursor's own place is kept.
        int32_t phys = PhysicalRecNo();
        recNo = phys > 0 ? phys : cursor_->CurrentRecNo();
    }
    cursor_.reset();
    // A master range belongs to the order it was set on: it goes with it
    // (MasterChanged sets it again on the new order).
    if (indexFile_) indexFile_->CancelKeyRange();
    if (index) {
        // The index file was found by its full name, but the tag is selected by the plain trimmed
        // one.
        index->SelectTagByName(wanted);
        cursor_ = std::make_unique<TIndexCursor>(index);
        indexFile_ = index;
        // Needs cursor_ and indexFile_ already set, or it would return without a range. It may
        // move to the first record, so the old record is looked up after it.
        if (masterLink_->LinkActive()) MasterChanged();
    } else {
        cursor_ = std::make_unique<TDbfCursor>(dbfFile_.get());
        indexFile_ = nullptr;
        indexName_.clear();
    }
    if (recNo > 0) cursor_->GotoRecNo(recNo);
    if (State() == dsBrowse) Resync();
    if (!name.empty() && !index)
        throw EDbfError(EDbfError::ekNotFound, platform::Format(STRING_INDEX_NOT_EXIST, name.c_str()));
}

void TDbf::SetIndexName(const std::string& value) {
    if (Active()) CheckBrowseMode();
    indexName_ = value;
    ApplyIndexName();
}

std::string TDbf::IndexFieldNames() {
    // Empty when no definition carries the present index name, record order included.
    TDbfIndexDef* d = indexDefs_.GetIndexByName(indexName_);
    return d ? d->SortField() : std::string();
}

void TDbf::SetIndexFieldNames(const std::string& value) {
    // Fields without a matching definition lead to an empty index name and so to record order, not
    // to an error.
    TDbfIndexDef* d = indexDefs_.GetIndexByField(value);
    SetIndexName(d ? d->IndexFile() : std::string());
}

// ---- filter ----

void TDbf::SetFilter(const std::string& value) {
    // Without a table there are no fields to compile against: the text is stored as it is and
    // InternalOpen compiles it.
    if (!dbfFile_) {
        filter_ = value;
        return;
    }
    if (Active()) CheckBrowseMode();
    // A text that does not compile is refused: the filter in force stays.
    const std::string old = filter_;
    // Moved away and not copied: CompileFilter then builds a new parser, and the old one stays
    // untouched for the way back.
    std::unique_ptr<TDbfParser> kept = std::move(filterParser_);
    filter_ = value;
    try {
        CompileFilter();
    } catch (...) {
        filter_ = old;
        filterParser_ = std::move(kept);
        throw;
    }
    if (Active() && filtered_) Refresh();
}

void TDbf::SetFiltered(bool value) {
    if (filtered_ == value) return;
    if (Active()) CheckBrowseMode();
    filtered_ = value;
    if (Active()) Refresh();
}

void TDbf::SetFilterOptions(TFilterOptions v) {
    // The options are built into the compiled filter, so changing them means compiling again. As
    // in SetFilter, old options and old parser return together when that fails.
    const TFilterOptions old = filterOptions_;
    filterOptions_ = v;
    if (dbfFile_ && !filter_.empty()) {
        std::unique_ptr<TDbfParser> kept = std::move(filterParser_);
        try {
            CompileFilter();
        } catch (...) {
            filterOptions_ = old;
            filterParser_ = std::move(kept);
            throw;
        }
        if (Active() && filtered_) Refresh();
    }
}

// Judges one record in the dsFilter state, where field values are read from the given buffer
// instead of the active record. The expression goes first, and OnFilterRecord is asked only about
// records that passed it. The former state comes back on an exception too, or the dataset would be
// stuck in dsFilter.
bool TDbf::FilterAccepts(uint8_t* buffer) {
    TDataSetState old = SetTempState(dsFilter);
    SetFilterBuffer(buffer);
    bool accept = true;
    try {
        if (filterParser_ && !filterParser_->Text().empty()) {
            // The parser gets the bare record, past the header. The first byte of its result is
            // the verdict, and no result at all rejects the record.
            const char* v = filterParser_->ValueFromRecord(buffer + kRecordOffset);
            accept = v && v[0] != 0;
        }
        if (accept && OnFilterRecord) OnFilterRecord(*this, accept);
    } catch (...) {
        RestoreState(old);
        throw;
    }
    RestoreState(old);
    return accept;
}

// ---- master link ----

void TDbf::SetMasterSource(TDataSource* source) {
    // Checked before anything is stored, so a refused source leaves the present link in place.
    if (source && source->IsLinkedTo(this)) DatabaseError(SCircularDataLink);
    masterSource_ = source;
    masterLink_->SetDataSource(source);
    if (Active()) masterLink_->Update();
}

void TDbf::SetMasterFields(const std::string& value) {
    masterFields_ = value;
    // With a live link and new fields the state does not change, so Update would do nothing: the
    // expression is replaced and the range set here. In the other cases Update sees the link go on
    // or off.
    if (masterLink_->LinkActive() && !value.empty()) {
        masterLink_->Parser().ClearChain();
        masterLink_->Parser().SetExpression(value);
        MasterChanged();
    } else if (Active() || masterLink_->LinkActive()) {
        // No fields end the link like no source does: the range is lifted.
        masterLink_->Update();
    }
}

// Turns the master's current record into an index key and sets it as both ends of the range, so
// only details with that key are visible. Without an active index, a master expression or a TDbf
// master no range is set and the index stays as it was. Nothing happens during calculation or
// filtering, where moving the cursor would upset the read under way.
void TDbf::MasterChanged() {
    // Also called while opening (not yet active): the range is then set
    // before the first record is read.
    if (!dbfFile_ || !cursor_ || State() == dsCalcFields || State() == dsFilter) return;
    if (Active()) CheckBrowseMode();
    TDbfParser& p = masterLink_->Parser();
    auto* master = dynamic_cast<TDbf*>(masterLink_->DataSet());
    if (!indexFile_ || p.Text().empty() || !master) return;
    const uint8_t* rec = master->ActiveBuffer();
    if (!rec) return;
    const char* value = p.ValueFromRecord(rec + kRecordOffset);
    const int32_t keyLength = std::min<int32_t>(indexFile_->KeyLength(), kMaxKeyLength);
    uint8_t key[kKeyBufferSize] = {};
    if (p.ResultKind() == vkString) {
        // The master's text, cut or filled with blanks to the key length.
        int32_t n = 0;
        // An expression's text ends at its zero byte, while a plain field's has the fixed length
        // given by ResultLength. With a key length of 10, the text "AB" becomes AB and eight
        // blanks.
        if (p.ExpressionMode()) n = static_cast<int32_t>(std::strlen(value));
        else n = p.ResultLength();
        n = std::min(n, keyLength);
        std::memset(key, ' ', static_cast<size_t>(keyLength));
        std::memcpy(key, value, static_cast<size_t>(n));
    } else if (indexFile_->KeyType() == 'C') {
        // A numeric master value against a character index: the result is read by its kind,
        // written as text and padded with blanks like any text key. The default branch takes the
        // remaining kinds as 32-bit integers.
        TVariant number;
        switch (p.ResultKind()) {
            case vkFloat: case vkDateTime: number = TVariant(*reinterpret_cast<const double*>(value)); break;
            case vkLargeInt: number = TVariant(*reinterpret_cast<const int64_t*>(value)); break;
            default: number = TVariant(*reinterpret_cast<const int32_t*>(value)); break;
        }
        std::string text = VariantToKeyText(number);
        std::memset(key, ' ', static_cast<size_t>(keyLength));
        std::memcpy(key, text.data(), std::min(text.size(), static_cast<size_t>(keyLength)));
    } else {
        // The encoder answers its own buffer; both bounds share one copy.
        const uint8_t* k = indexFile_->EncodeNumericKey(value, static_cast<int>(p.ResultKind()));
        std::memcpy(key, k, static_cast<size_t>(keyLength));
    }
    indexFile_->SetKeyRange(key, key);
    // The old position may lie outside the new range. While opening, this is left out because the
    // first read comes later.
    if (Active()) First();
}

void TDbf::MasterDisabled() {
    if (!Active() || !indexFile_) return;
    indexFile_->CancelKeyRange();
    Refresh();
}

// ---- reading records ----

TGetResult TDbf::GetRecord(uint8_t* buffer, TGetMode mode) {
    if (!cursor_) return grError;
    for (;;) {
        if (mode == gmNext) {
            if (!cursor_->Next()) return grEOF;
        } else if (mode == gmPrior) {
            if (!cursor_->Prior()) return grBOF;
        }
        int32_t recNo = cursor_->CurrentRecNo();
        // Stops an index entry that names a record the table does not have from being read.
        if (recNo <= 0 || !dbfFile_->RecordExists(recNo)) return grError;
        dbfFile_->ReadRecord(recNo, buffer + kRecordOffset);
        // The first byte of a record is its deletion mark, and '*' means deleted.
        bool accepted = showDeleted_ || buffer[kRecordOffset] != '*';
        if (accepted) {
            TRecordHeader::SetRecNo(buffer, recNo);
            TRecordHeader::SetFlag(buffer, bfCurrent);
            TRecordHeader::SetOrdinal(buffer, cursor_->OrdinalPosition());
            // Comes before the filter, which may use calculated fields, and after the header,
            // whose record number and ordinal InternalSetToRecord later uses to bring the cursor
            // back.
            CalculateFields(buffer);
            // FindRecord raises searching_ to apply the filter even though filtered_ is off.
            if (filtered_ || searching_) accepted = FilterAccepts(buffer);
        }
        if (accepted) return grOK;
        if (mode == gmCurrent) return grError;
    }
}

// Leaves the cursor ahead of the first record, not on it: callers such as SearchScan go on with
// gmNext, which would otherwise skip that record. InternalLast is its mirror image for gmPrior.
void TDbf::InternalFirst() { cursor_->First(); }
void TDbf::InternalLast() { cursor_->Last(); }

void TDbf::InternalSetToRecord(const uint8_t* buffer) {
    if (!cursor_ || !buffer) return;
    if (TRecordHeader::Flag(buffer) == bfInserted) {
        // The record that was current when the insert began.
        int32_t bookmark = TRecordHeader::RecNo(buffer);
        if (bookmark > 0) cursor_->GotoRecNo(bookmark);
        return;
    }
    cursor_->GotoOrdinal(TRecordHeader::Ordinal(buffer));
}

void TDbf::InternalGotoBookmark(int32_t bookmark) {
    // A bookmark that names no record leaves the current record, in every
    // order.
    if (bookmark < 1 || !dbfFile_->RecordExists(bookmark)) {
        InternalSetToRecord(ActiveBuffer());
        return;
    }
    cursor_->GotoRecNo(bookmark);
}

int32_t TDbf::CursorOrdinal() const { return cursor_ ? cursor_->OrdinalPosition() : 0; }
void TDbf::GotoOrdinal(int32_t n) {
    if (cursor_) cursor_->GotoOrdinal(n);
}

int32_t TDbf::RecNo() const { return TDataSet::RecNo(); }

void TDbf::SetRecNo(int32_t value) {
    CheckBrowseMode();
    // Positions outside the order go to its ends, in every order.
    value = std::clamp(value, 0, std::max(RecordCount(), 0));
    // A move to the present position fires no scroll events and rebuilds no buffers.
    if (value == RecNo()) return;
    Fire(BeforeScroll);
    cursor_->GotoOrdinal(value);
    Resync();
    Fire(AfterScroll);
}

// This is the cursor's count. The filter works later, in GetRecord, so records it hides are still
// counted.
int32_t TDbf::RecordCount() const { return cursor_ ? cursor_->OrdinalCount() : 0; }

// Gives 0 when the buffer stands for no stored record. During an insert the header does hold a
// number, but it is that of the record current before, so it must not be reported as the new
// record's.
int32_t TDbf::PhysicalRecNo() const {
    const uint8_t* b = ActiveBuffer();
    if (!b || TRecordHeader::Flag(b) == bfInserted || TRecordHeader::Flag(b) == bfBOF) return 0;
    return TRecordHeader::RecNo(b);
}

bool TDbf::CanModify() const {
    // An index that cannot be kept in step (declined, or read-only for its
    // collation) would fall out of step with every change.
    return !readOnly_ && translationMode_ != tmNoneAvailable && !(dbfFile_ && !dbfFile_->ChangeRefusal().empty());
}

void TDbf::RaiseCannotModify() const {
    // When neither the flag nor the code page is the cause, the table file may know a more exact
    // reason and raise it. If it does not, the general error follows.
    if (!readOnly_ && translationMode_ != tmNoneAvailable && dbfFile_) dbfFile_->CheckChangesAllowed();
    TDataSet::RaiseCannotModify();
}

// ---- field values ----

const TDbfFieldDef& TDbf::FieldDefOf(const TField& field) const {
    // Field numbers start at 1 and table columns at 0. There is no range check here, so fields
    // without a table column must be kept out by the caller.
    return dbfFile_->FieldDefs()[field.FieldNo() - 1];
}

// Returns whether the field has a value; with a null dest that is all it does. Fields without a
// column in the table give false. For text, dest must have room for field.Size() + 1 bytes.
bool TDbf::GetDataFieldValue(const TField& field, const uint8_t* buffer, void* dest) const {
    if (!dbfFile_ || field.FieldNo() < 1 || field.FieldNo() > dbfFile_->FieldDefs().Count()) return false;
    const TDbfFieldDef& def = FieldDefOf(field);
    const uint8_t* rec = buffer + kRecordOffset;
    if (field.DataType() == ftString && dest) {
        textBuf_.assign(static_cast<size_t>(def.Size()) + 1, '\0');
        bool has = dbfFile_->GetFieldValue(def, ftString, textBuf_.data(), rec);
        char* out = static_cast<char*>(dest);
        // Clears the whole target first: strncpy adds no zero byte to text that fills the field,
        // so the one set here ends it.
        std::memset(out, 0, static_cast<size_t>(field.Size()) + 1);
        if (has) {
            convBuf_.assign(textBuf_.size(), '\0');
            const_cast<TDbf*>(this)->Translate(textBuf_.data(), convBuf_.data(), false);
            std::strncpy(out, convBuf_.data(), static_cast<size_t>(field.Size()));
        }
        return has;
    }
    TFieldType type = field.DataType();
    // A memo column stores the block number of its text, so what is delivered here is that number;
    // the text itself comes through CreateBlobStream.
    if (type == ftMemo || type == ftBlob || type == ftDBaseOle) type = ftInteger;
    if (!dest) return dbfFile_->GetFieldValue(def, type, nullptr, rec);
    return dbfFile_->GetFieldValue(def, type, dest, rec);
}

void TDbf::SetDataFieldValue(TField& field, uint8_t* buffer, const void* value) {
    const TDbfFieldDef& def = FieldDefOf(field);
    uint8_t* rec = buffer + kRecordOffset;
    // A null value skips the conversion and goes to SetFieldValue below as null.
    if (field.DataType() == ftString && value) {
        // Cut to the field's size, then into the table's code page.
        const size_t size = static_cast<size_t>(std::max(def.Size(), 0));
        std::vector<char> src(size + 1, '\0');
        std::strncpy(src.data(), static_cast<const char*>(value), size);
        std::vector<char> dst(size + 1, '\0');
        Translate(src.data(), dst.data(), true);
        dst[size] = '\0';
        dbfFile_->SetFieldValue(def, ftString, rec, dst.data());
        return;
    }
    dbfFile_->SetFieldValue(def, field.DataType(), rec, value);
}

// A handler replaces the conversion entirely and returns the length, or -1 to have it measured.
// The built-in way writes at most as many bytes as the source has, so dest needs strlen(src) + 1
// bytes.
int TDbf::Translate(const char* src, char* dest, bool toTable) {
    if (OnTranslate) {
        int r = OnTranslate(*this, src, dest, toTable);
        return r == -1 ? static_cast<int>(std::strlen(dest)) : r;
    }
    int len = static_cast<int>(std::strlen(src));
    // Without a converter for the table's code page (the table is then read
    // only) its text is shown as stored rather than not at all.
    if (translationMode_ == tmNoneNeeded || translationMode_ == tmNoneAvailable || !dbfFile_) {
        // memmove because the two buffers may overlap; the extra byte carries the closing zero.
        if (src != dest) std::memmove(dest, src, static_cast<size_t>(len) + 1);
        return len;
    }
    int32_t ansi = platform::GetACP();
    int32_t table = dbfFile_->CodePage();
    // Converted apart and then copied: text of a double-byte code page
    // converts to fewer bytes, and in place the rest of the source would
    // stay behind the result.
    translateBuf_.assign(static_cast<size_t>(len) + 1, '\0');
    TranslateText(toTable ? ansi : table, toTable ? table : ansi, src, -1, translateBuf_.data());
    const size_t n = strnlen(translateBuf_.data(), static_cast<size_t>(len));
    std::memcpy(dest, translateBuf_.data(), n);
    dest[n] = '\0';
    return static_cast<int>(n);
}

// ---- editing ----

void TDbf::InternalInitRecord(uint8_t* buffer) { dbfFile_->BlankRecord(buffer + kRecordOffset); }

void TDbf::InternalEdit() {
    // The record shown is the one edited: its number comes from the buffer
    // (an index cursor's ordinal position is only an estimate).
    int32_t recNo = PhysicalRecNo();
    if (recNo <= 0) recNo = cursor_->CurrentRecNo();
    else if (cursor_->CurrentRecNo() != recNo) cursor_->GotoRecNo(recNo);
    // Unsaved memo text of an earlier change is forgotten, so memos of this record are read from
    // the file.
    ResetBlobStreams();
    // A record shown live that another program deleted since is not
    // edited: a change saved into it would be lost from sight.
    const bool shownLive = ActiveBuffer()[kRecordOffset] != '*';
    dbfFile_->LockRecordForEdit(recNo, ActiveBuffer() + kRecordOffset, shownLive);
    // Set only once the lock is held: after a failed lock InternalCancel finds nothing to unlock.
    editingRecNo_ = recNo;
}

void TDbf::SetSyncWrites(bool v) {
    syncWrites_ = v;
    if (dbfFile_) dbfFile_->SetSyncWrites(v && storage_ == stoFile);
}

// Writes the memos first, because the record stores their block numbers, then saves the record.
// The state taken beforehand lets a refused append be posted again without losing memo text.
void TDbf::InternalPost() {
    // The memo values of an append refused before its record reached the
    // table are taken back by the save: posting again writes them again.
    struct TWritten {
        TDbfBlobStream* stream;
        int32_t blockNo, readSize;
    };
    std::vector<TWritten> written;
    // Taken before WriteBlobStreams, which clears the dirty marks and replaces block numbers and
    // sizes.
    for (auto& sp : blobStreams_)
        if (sp && sp->dirty_) written.push_back({sp.get(), sp->blockNo_, sp->readSize_});
    WriteBlobStreams();
    uint8_t* rec = ActiveBuffer() + kRecordOffset;
    const bool inserting = State() == dsInsert;
    // Stays 0 until the record has reached the table; that is how the handler below tells a
    // refused append from one that failed after it was written.
    int32_t placed = 0;
    try {
        // Record number 0 asks for an append.
        dbfFile_->SaveRecord(inserting ? 0 : editingRecNo_, rec, &placed);
    } catch (...) {
        if (inserting && placed == 0) {
            for (const TWritten& w : written) {
                w.stream->dirty_ = true;
                w.stream->blockNo_ = w.blockNo;
                w.stream->readSize_ = w.readSize;
                // A block number of -1 marks a stream with nothing read, and 0 one without a memo.
                // Neither may reach the record, so both clear the field.
                int32_t block = w.blockNo > 0 ? w.blockNo : 0;
                dbfFile_->SetFieldValue(FieldDefOf(*w.stream->field_), ftInteger, rec, block > 0 ? &block : nullptr);
            }
        }
        // A failed save leaves the change open, its record locked: an
        // append whose record is in the table becomes an edit of it, so
        // that posting again rewrites and forces that record instead of
        // appending another.
        if (inserting && placed > 0) {
            cursor_->GotoRecNo(placed);
            editingRecNo_ = placed;
            SetState(dsEdit);
        }
        throw;
    }
    // The record's place in the order may have moved with its key, out of
    // a master range too: the cursor goes to it.
    cursor_->GotoRecNo(placed);
    editingRecNo_ = -1;
}

void TDbf::InternalCancel() {
    ResetBlobStreams();
    // A plain insert holds no record lock, so there editingRecNo_ is -1 and only the streams are
    // reset.
    if (editingRecNo_ > 0) {
        dbfFile_->UnlockPage(editingRecNo_);
        editingRecNo_ = -1;
    }
}

void TDbf::InternalDelete() {
    // Also while editing: the record is locked (again, by this program) and
    // read back, so neither unsaved field values nor an unsaved memo stream
    // outlive the deletion.
    InternalEdit();
    SetState(dsEdit);
    uint8_t* rec = ActiveBuffer() + kRecordOffset;
    // Deleting only marks the record: it stays in the file and can still be shown through
    // ShowDeleted.
    rec[0] = '*';
    dbfFile_->NotifyDeleted(editingRecNo_, rec);
    // A failed save leaves the edit open, the record locked.
    dbfFile_->SaveRecord(editingRecNo_, rec);
    editingRecNo_ = -1;
}

// ---- memo streams ----

TBlobStream* TDbf::CreateBlobStream(TField& field, TBlobStreamMode mode) {
    CheckActive();
    if (mode != bmRead && State() != dsEdit && State() != dsInsert) DatabaseError(SNotEditing);
    if (field.FieldNo() < 1 || static_cast<size_t>(field.FieldNo()) > blobStreams_.size())
        DatabaseError(platform::Format(SFieldNotFound, field.FieldName().c_str()));
    const uint8_t* buf = CurrentBuffer();
    // The memo of another record than the active one (looked up, filtered,
    // calculated) is read into a stream of its own, read afresh each time:
    // the column's stream, which may hold unsaved text, is left alone.
    const bool other = buf != ActiveBuffer();
    if (other && mode != bmRead) DatabaseError(SNotEditing);
    auto& slot = (other ? otherStreams_ : blobStreams_)[static_cast<size_t>(field.FieldNo() - 1)];
    if (!slot) slot = std::make_unique<TDbfBlobStream>(*this, field);
    TDbfBlobStream& s = *slot;
    s.refCount_++;
    // No block matches -1, so the memo is read again below.
    if (other) s.blockNo_ = -1;

    int32_t block = 0;
    bool has = buf && dbfFile_->GetFieldValue(FieldDefOf(field), ftInteger, &block, buf + kRecordOffset);
    if (has && s.dirty_ && mode != bmWrite) {
        // Unsaved text is never replaced by the stored memo.
    } else if (has) {
        // Writing starts empty and does not load the old text. The block number is still taken
        // over further down, so that the save knows which memo it replaces.
        if (mode == bmWrite) {
            s.data_.clear();
            s.readSize_ = 0;
        } else if (block != s.blockNo_) {
            s.data_.clear();
            if (TMemoFile* memo = dbfFile_->MemoFile()) memo->ReadMemo(block, s.data_);
            // Taken before the conversion: WriteMemo is later told the size the memo has in the
            // file, not that of the converted text.
            s.readSize_ = static_cast<int32_t>(s.data_.size());
            if (auto* bf = dynamic_cast<TBlobField*>(&field); !bf || bf->Transliterate()) TranslateMemo(s.data_, false);
        }
        s.blockNo_ = block;
    } else if (!s.dirty_ || mode == bmWrite) {
        // A record without a memo gives an empty stream, but unsaved text is kept unless it is to
        // be overwritten. Block 0 later makes the save ask for a new block.
        s.data_.clear();
        s.readSize_ = 0;
        s.blockNo_ = 0;
    }
    s.mode_ = mode;
    // Opening for writing is already a change, even when nothing is written: releasing the stream
    // at once stores an empty memo.
    if (mode != bmRead) s.dirty_ = true;
    s.pos_ = 0;
    return &s;
}

void TDbf::ReleaseBlobStream(TDbfBlobStream& s) {
    // A writer's use ends at the end of what it wrote: cut there now, so a
    // reader opening the stream later (which rewinds it) cannot shorten the
    // value that Post stores.
    if (s.dirty_ && s.mode_ != bmRead) s.SetSize(s.pos_);
    // The count does not fall below 1 here, so 2 means the last user is leaving. Only then is the
    // change announced, and not during calculation or filtering, where the events would disturb
    // the read in progress.
    if (s.refCount_ == 2 && s.dirty_) {
        TDataSetState st = State();
        if (st != dsCalcFields && st != dsFilter && st != dsNewValue) {
            if (st == dsEdit || st == dsInsert) SetModified(true);
            DataEvent(deFieldChange, s.field_);
        }
    }
    if (s.refCount_ > 1) s.refCount_--;
}

void TDbf::ResetBlobStreams() {
    // The objects stay alive, as callers may still hold them. Only their contents lose standing:
    // nothing is left to save, and -1 forces a read at the next opening.
    for (auto& s : blobStreams_) {
        if (!s) continue;
        s->dirty_ = false;
        s->blockNo_ = -1;
    }
}

void TDbf::TranslateMemo(std::string& data, bool toTable) {
    if (data.empty()) return;
    // A handler is asked even when the code pages agree, since it may change the text in its own
    // way.
    if (!OnTranslate && translationMode_ == tmNoneNeeded) return;
    // Pieces of at most 512 bytes, each followed by a zero byte while it is
    // converted. Text of a double-byte code page converts to fewer bytes:
    // each piece contributes what its conversion wrote, then (from a zero
    // byte inside it on) its remaining bytes as they are.
    char piece[513];
    char converted[513];
    std::string out;
    out.reserve(data.size());
    for (size_t at = 0; at < data.size(); at += 512) {
        size_t n = std::min<size_t>(512, data.size() - at);
        std::memcpy(piece, data.data() + at, n);
        piece[n] = '\0';
        std::memset(converted, 0, sizeof converted);
        Translate(piece, converted, toTable);
        // Conversion stops at a zero byte. In the piece "ab", zero, "cd" text is 2, so the
        // converted "ab" is followed by the zero and "cd" unchanged.
        const size_t text = std::strlen(piece);
        out.append(converted, strnlen(converted, 512));
        out.append(piece + text, n - text);
    }
    data.swap(out);
}

// Stores the changed memos and puts their block numbers into the active record. InternalPost calls
// it before saving, so the numbers go to disk with the record.
void TDbf::WriteBlobStreams() {
    uint8_t* buf = ActiveBuffer();
    for (auto& sp : blobStreams_) {
        if (!sp || !sp->dirty_) continue;
        TDbfBlobStream& s = *sp;
        // A writer still holding the stream has left its position at the end
        // of the new contents; after a reader the writer's cut stands.
        if (s.mode_ != bmRead) s.SetSize(s.pos_);
        // The stream keeps the program's text; the file gets the table's.
        std::string stored = s.data_;
        if (auto* bf = dynamic_cast<TBlobField*>(s.field_); !bf || bf->Transliterate()) TranslateMemo(stored, true);
        // 0 stands for a memo without a place in the file yet; after WriteMemo block names the one
        // the record is to refer to.
        int32_t block = s.blockNo_ > 0 ? s.blockNo_ : 0;
        TMemoFile* memo = dbfFile_->MemoFile();
        if (memo) {
            memo->WriteMemo(block, s.readSize_, stored);
            // Leaves before the dirty mark is cleared, so this memo is written again at the next
            // post.
            if (memo->WriteError()) {
                memo->ClearWriteError();
                throw WriteFailure(false);
            }
        } else {
            block = 0;
        }
        const TDbfFieldDef& def = FieldDefOf(*s.field_);
        dbfFile_->SetFieldValue(def, ftInteger, buf + kRecordOffset, block > 0 ? &block : nullptr);
        s.blockNo_ = block;
        // The size in the table's code page, which is what the next WriteMemo must be told;
        // s.data_ may have another length.
        s.readSize_ = static_cast<int32_t>(stored.size());
        s.dirty_ = false;
    }
}

// ---- searches ----

bool TDbf::SearchIndex(TIndexFile& index, const TVariant& keyValue, TLocateOptions options) {
    auto* cur = static_cast<TIndexCursor*>(cursor_.get());
    uint8_t key[kKeyBufferSize + 8] = {};
    cur->VariantToKey(keyValue, key);
    bool partial = options.Contains(loPartialKey);
    if (!index.SeekKey(key, partial ? smFromKey : smExact)) return false;
    uint8_t* temp = TempBuffer();
    if (GetRecord(temp, gmCurrent) == grOK) return true;
    // The first hit may be deleted or filtered out while a later record with the same key is not.
    // The next accepted record can lie beyond the key, so it is compared again.
    if (GetRecord(temp, gmNext) != grOK) return false;
    int cmp = index.CompareWithCurrent(key);
    return partial ? cmp <= 0 : cmp == 0;
}

bool TDbf::CompareField(TField& field, const TVariant& value, TLocateOptions options, bool last) {
    // A null search value counts as empty text, and a number is compared as the text an index key
    // would have. Partial matching applies to the last field only: "Smi" finds "Smith" there, but
    // in an earlier field the whole text must agree.
    if (field.DataType() == ftString) {
        std::string text = field.AsString();
        std::string want = value.IsNull() ? std::string() : value.Type() == platform::varString
                                                                ? value.AsString()
                                                                : VariantToKeyText(value);
        bool ci = options.Contains(loCaseInsensitive);
        if (SameTextCase(text, want, ci)) return true;
        if (options.Contains(loPartialKey) && last && want.size() < text.size())
            return want.empty() || SameTextCase(text.substr(0, want.size()), want, ci);
        return false;
    }
    if (value.Type() == platform::varString && IsNumberField(field.DataType())) {
        // A number given as text is read as the index way reads it; a text
        // that is no number matches no record.
        double want = 0;
        if (!TextToKeyNumber(value.AsString(), want)) return false;
        return !field.IsNull() && field.AsFloat() == want;
    }
    return SameValue(field.Value(), value);
}

// Compares record by record when no index serves. The number of values must match the number of
// fields; for a single field a plain value or an array of one will do. A mismatch finds nothing
// and raises no error.
bool TDbf::SearchScan(const std::string& keyFields, const TVariant& keyValues, TLocateOptions options) {
    std::vector<std::string> names = SplitFields(keyFields);
    if (names.empty()) return false;
    std::vector<TField*> fields;
    for (const auto& n : names) fields.push_back(&FieldByName(n));
    std::vector<TVariant> values;
    if (fields.size() == 1) {
        if (keyValues.IsArray()) {
            if (keyValues.Items().size() != 1) return false;
            values.push_back(keyValues.Items()[0]);
        } else {
            values.push_back(keyValues);
        }
    } else {
        if (!keyValues.IsArray() || keyValues.Items().size() != fields.size()) return false;
        values = keyValues.Items();
    }

    // Candidates are read as browsing reads them (deleted records, the
    // calculated fields, the filter), then compared in the filter state.
    uint8_t* temp = TempBuffer();
    bool found = false;
    cursor_->First();
    while (!found && GetRecord(temp, gmNext) == grOK) {
        // In this state the fields deliver the candidate in temp instead of the active record. It
        // is set for each comparison and not around the loop, because GetRecord needs the normal
        // state.
        TDataSetState old = SetTempState(dsFilter);
        SetFilterBuffer(temp);
        try {
            found = true;
            for (size_t i = 0; i < fields.size() && found; ++i)
                found = CompareField(*fields[i], values[i], options, i + 1 == fields.size());
        } catch (...) {
            RestoreState(old);
            throw;
        }
        RestoreState(old);
    }
    return found;
}

// Tries the active index, then another open index defined on these fields, then a scan. Index
// searches take a single value, so several values go to the scan. The second way restores cursor,
// tag and range and reports its hit through locatedRecNo_; the other two leave the cursor on the
// hit.
bool TDbf::LocateRecord(const std::string& keyFields, const TVariant& keyValues, TLocateOptions options) {
    TVariant single = keyValues.IsArray() && keyValues.Items().size() == 1 ? keyValues.Items()[0] : keyValues;
    // The active index, when its expression is exactly the key fields.
    locatedThrough_.clear();
    // The key expression must equal the field list letter for letter. A difference in case leads
    // on to the definitions below, which ignore it.
    if (indexFile_ && indexFile_->KeyExpressionText() == keyFields && !single.IsArray()) {
        locatedThrough_ = indexFile_->SelectedTagName();
        return SearchIndex(*indexFile_, single, options);
    }

    // An index definition on these fields, open in the table.
    if (TDbfIndexDef* def = indexDefs_.GetIndexByField(keyFields); def && !single.IsArray()) {
        if (TIndexFile* index = FindIndexFile(*dbfFile_, IndexNameFor(def->IndexFile()))) {
            std::string saved = index->SelectedTagName();
            // The master range of the active tag is no range of another tag
            // of the same file: lifted for the search, set again after it.
            const bool lifted = index == indexFile_ && index->RangeActive;
            uint8_t low[kKeyBufferSize], high[kKeyBufferSize];
            if (lifted) {
                std::memcpy(low, index->RangeLow, sizeof low);
                std::memcpy(high, index->RangeHigh, sizeof high);
                index->CancelKeyRange();
            }
            locatedThrough_ = def->IndexFile();
            index->SelectTagByName(def->IndexFile());
            std::unique_ptr<TVirtualCursor> temp = std::make_unique<TIndexCursor>(index);
            // GetRecord reads through cursor_, so the search needs its own cursor in that place
            // while it runs.
            std::swap(cursor_, temp);
            // The order matters: the range belongs to the earlier tag, so that tag has to be
            // selected before the range is set again.
            auto restore = [&] {
                std::swap(cursor_, temp);
                if (!saved.empty()) index->SelectTagByName(saved);
                if (lifted) index->SetKeyRange(low, high);
            };
            bool found = false;
            try {
                found = SearchIndex(*index, single, options);
            } catch (...) {
                restore();
                throw;
            }
            // Read before restore, which selects the former tag and with it another position in
            // the index.
            if (found) locatedRecNo_ = index->CurrentLeaf() ? index->CurrentLeaf()->CurrentRecNo() : -1;
            restore();
            return found;
        }
    }
    return SearchScan(keyFields, keyValues, options);
}

// Moves to the first match or stays where it was. BeforeScroll fires in either case, since the
// search moves the cursor; AfterScroll fires only when a record was found.
bool TDbf::Locate(const std::string& keyFields, const TVariant& keyValues, TLocateOptions options) {
    if (!cursor_) return false;
    CheckBrowseMode();
    Fire(BeforeScroll);
    int32_t position = cursor_->OrdinalPosition();
    locatedRecNo_ = -1;
    bool found = false;
    try {
        found = LocateRecord(keyFields, keyValues, options);
    } catch (...) {
        cursor_->GotoOrdinal(position);
        throw;
    }
    if (found) {
        // Set only when another index found the record: the cursor in use has not moved then and
        // is sent there by record number.
        if (locatedRecNo_ > 0) cursor_->GotoRecNo(locatedRecNo_);
        ResyncBuffers();
        DataEvent(deDataSetChange);
        Fire(AfterScroll);
    } else {
        cursor_->GotoOrdinal(position);
    }
    return found;
}

// Finds a record and returns values from it without moving: the cursor position is put back on
// success, failure and exception. One result field gives a plain value, several give an array, and
// no match gives null.
TVariant TDbf::Lookup(const std::string& keyFields, const TVariant& keyValues, const std::string& resultFields) {
    if (!cursor_ || keyValues.IsNull()) return TVariant::Null();
    int32_t position = cursor_->OrdinalPosition();
    TVariant result = TVariant::Null();
    try {
        locatedRecNo_ = -1;
        if (LocateRecord(keyFields, keyValues, TLocateOptions{})) {
            uint8_t* temp = TempBuffer();
            CalculateFields(temp);
            TDataSetState old = SetTempState(dsFilter);
            SetFilterBuffer(temp);
            try {
                std::vector<std::string> keys = SplitFields(keyFields);
                // The hit is checked again on the full field values, because an index compares
                // keys, which can be shorter than the text they come from.
                bool same = true;
                for (size_t i = 0; i < keys.size() && same; ++i) {
                    const TVariant& want =
                        keys.size() == 1 && !keyValues.IsArray() ? keyValues : keyValues.Items().at(i);
                    same = CompareField(FieldByName(keys[i]), want, TLocateOptions{}, false);
                }
                if (same) {
                    std::vector<std::string> out = SplitFields(resultFields);
                    if (out.size() == 1) {
                        result = FieldByName(out[0]).Value();
                    } else {
                        std::vector<TVariant> items;
                        for (const auto& n : out) items.push_back(FieldByName(n).Value());
                        result = TVariant::Array(std::move(items));
                    }
                }
            } catch (...) {
                RestoreState(old);
                throw;
            }
            RestoreState(old);
        }
    } catch (...) {
        cursor_->GotoOrdinal(position);
        throw;
    }
    cursor_->GotoOrdinal(position);
    return result;
}

// Finds the next or previous record that passes the filter, also while filtering is off. With
// restart the search begins at the end of the order it moves away from. When nothing is found the
// cursor returns and AfterScroll does not fire.
bool TDbf::FindRecord(bool restart, bool goForward) {
    CheckBrowseMode();
    Fire(BeforeScroll);
    // The cursor may stand on another record than the one shown, so it is moved there first and
    // the search goes on from what the user sees.
    if (ActiveBuffer()) InternalSetToRecord(ActiveBuffer());
    int32_t remembered = CursorOrdinal();
    searching_ = true;
    TGetResult r = grError;
    try {
        if (goForward) {
            if (restart) cursor_->First();
            r = GetRecord(WorkBuffer(), gmNext);
        } else {
            if (restart) cursor_->Last();
            r = GetRecord(WorkBuffer(), gmPrior);
        }
    } catch (...) {
        // Lowered on the way out by exception too, or ordinary browsing would go on being
        // filtered.
        searching_ = false;
        GotoOrdinal(remembered);
        throw;
    }
    searching_ = false;
    if (r == grOK) {
        ResyncBuffers();
        DataEvent(deDataSetChange);
        Fire(AfterScroll);
        return true;
    }
    GotoOrdinal(remembered);
    return false;
}

// ---- creating a table ----

void TDbf::LockSearchAppend() {
    TDbfFile* file = dbfFile_.get();
    // Without an open, shared table no other program has to be kept out, so there is nothing to
    // lock. UnlockSearchAppend makes the same tests, which keeps the two calls paired.
    if (file == nullptr || !file->Active() || !file->IsShared()) return;
    if (!file->LockRange(kSearchAppendLockByte, 1, true))
        throw EDbfError(EDbfError::ekFileLocked, platform::Format(STRING_FILE_LOCKED, file->FileName().c_str()));
}

void TDbf::UnlockSearchAppend() {
    TDbfFile* file = dbfFile_.get();
    if (file == nullptr || !file->Active() || !file->IsShared()) return;
    file->UnlockRange(kSearchAppendLockByte, 1);
}

void TDbf::CreateTable() { CreateTableEx(nullptr); }

void TDbf::CreateTableEx(const TDbfFieldDefs* defs) {
    if (Active()) DatabaseError("Impossible d'effectuer cette opération sur un ensemble de données ouvert");
    // Levels other than 3, 7 and 25 give dBase IV.
    TDbfFormat format = tableLevel_ == 3 ? dfDbase3 : tableLevel_ == 7 ? dfDbase7 : tableLevel_ == 25 ? dfFoxPro : dfDbase4;

    TDbfFieldDefs built;
    built.SetTableFormat(format);
    built.SetUseFloatFields(useFloatFields_);
    // Without given definitions the columns come from FieldDefs, and if that is empty, from the
    // field objects of the dataset.
    if (!defs) {
        if (FieldDefs().Count() > 0) {
            for (int i = 0; i < FieldDefs().Count(); ++i) {
                const TFieldDef& d = FieldDefs()[i];
                built.AddFieldDef().AssignFromDataset(d.Name, d.DataType, d.Size, d.Precision, d.Required);
            }
        } else {
            for (int i = 0; i < FieldCount(); ++i) {
                TField& f = Fields(i);
                // Calculated and lookup fields have no column in the table.
                if (f.FieldKind() != fkData) continue;
                int precision = 0;
                built.AddFieldDef().AssignFromDataset(f.FieldName(), f.DataType(), f.Size(), precision, false);
            }
        }
        defs = &built;
    }

    std::string path = PhysicalTableName();
    auto file = std::make_unique<TDbfFile>();
    if (storage_ == stoMemory) {
        // A stream set by the program is used as it is. Otherwise one is made here and owned by
        // the dataset, and InternalOpen later finds the table through the same userStream_.
        if (!userStream_) {
            ownStream_ = std::make_unique<platform::TMemoryStream>();
            userStream_ = ownStream_.get();
        }
        file->SetStream(userStream_);
        file->SetMode(pmMemoryCreate);
    } else {
        file->SetFileName(path);
        file->SetMode(pmExclusiveCreate);
    }
    file->SetIndexSupport(DefaultIndexSupport());
    file->SetAutoCreate(true);
    file->SetTableFormat(format);
    file->SetUseFloatFields(useFloatFields_);
    file->SetDateTimeHandling(dateTimeHandling_);
    file->OnLocaleError = OnLocaleError;
    file->OnIndexMissing = OnIndexMissing;

    // Files of the table that this call brings into being; removed again
    // when the creation fails half-way.
    std::vector<std::string> made;
    if (storage_ == stoFile) {
        // The memo extensions are listed in both cases because file names may be case-sensitive.
        // Files that exist already stay off the list, so a failed creation does not delete them.
        for (const std::string& ext : {std::string(), std::string(".dbt"), std::string(".fpt"), std::string(".DBT"),
                                       std::string(".FPT"), std::string(".mdx")}) {
            std::string p = ext.empty() ? path : ChangeFileExt(path, ext);
            if (!platform::FileExists(p)) made.push_back(p);
        }
    }
    try {
        file->OpenTable();
        file->CreateTable(*defs, 512);
        // Runs while the new table is still open, with the flag that tells OpenIndex to create
        // each index.
        for (int i = 0; i < indexDefs_.Count(); ++i) {
            const TDbfIndexDef& d = indexDefs_[i];
            OpenIndex(*file, IndexNameFor(d.IndexFile()), d.SortField(), d.Options(), true);
        }
        file->CloseTable();
    } catch (...) {
        // A second error while closing is dropped, so that the caller sees the one that stopped
        // the creation.
        try {
            file->CloseTable();
        } catch (...) {
        }
        // Frees the file object before its files are deleted, since some systems refuse to delete
        // an open file.
        file.reset();
        if (storage_ == stoFile) {
            if (std::find(made.begin(), made.end(), path) != made.end()) platform::DeleteFile(path);
            for (const auto& p : made)
                if (p != path && platform::FileExists(p)) platform::DeleteFile(p);
        }
        throw;
    }
}

}  // namespace dbf
