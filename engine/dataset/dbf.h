// TDbf: the dataset over one dBase table. It follows the protocol of
// TDataSet (db_dataset.h) and supplies the table steps: opening and closing
// the table file with its memo and index files, reading records through a
// cursor (physical order, or a tag's order when IndexName is set), record
// locks for edit and delete, code-page translation of text, calculated
// fields, searches (Locate, Lookup, FindRecord), memo streams, the index
// definitions opened with the table, the master link and the filter.
//
// Typical use (the program's register):
//
//   TDbf dbf;
//   dbf.SetFilePath("C:\\Lipidia\\");
//   dbf.SetTableName("lipidia.dbf");
//   dbf.IndexDefs().Add("NOMINDEX", "NOM", {ixExpression});
//   dbf.OnCalcFields = [](TDataSet& ds) { ... };
//   dbf.Open();
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engine/dataset/db_dataset.h"
#include "engine/index/dbf_idxdef.h"
#include "engine/table/dbf_fields.h"
#include "engine/table/dbf_pgfile.h"

namespace platform {
class TMemoryStream;
}

namespace dbf {

class TDbfFile;
class TDbfParser;
class TIndexFile;
class TVirtualCursor;
class TDbf;

enum TDbfOpenMode : uint8_t { omNormal = 0, omAutoCreate = 1, omTemporary = 2 };
enum TDbfStorage : uint8_t { stoMemory = 0, stoFile = 1 };

// How text is converted between the table's code page and the program's.
enum TDbfTranslationMode : uint8_t {
    tmNoneAvailable,  // the table's code page is unknown here: read-only
    tmNoneNeeded,     // the table uses the ANSI code page
    tmSimple,         // the table uses the OEM code page
    tmAdvanced,       // another installed code page
};

// The dataset's index definitions.
class TDbfIndexDefs {
public:
    int Count() const { return static_cast<int>(items_.size()); }
    TDbfIndexDef& operator[](int i) { return *items_.at(static_cast<size_t>(i)); }
    const TDbfIndexDef& operator[](int i) const { return *items_.at(static_cast<size_t>(i)); }
    TDbfIndexDef& Add();
    TDbfIndexDef& Add(const std::string& indexFile, const std::string& sortField, TIndexOptions options);
    void Delete(int i);
    void Clear() { items_.clear(); }
    // The first item whose IndexFile equals the name exactly; nullptr.
    TDbfIndexDef* GetIndexByName(const std::string& name);
    // The first item whose SortField, trimmed and upper-cased, equals the
    // text trimmed and upper-cased; an empty text finds nothing.
    TDbfIndexDef* GetIndexByField(const std::string& fields);

private:
    std::vector<std::unique_ptr<TDbfIndexDef>> items_;
};

// A column's memo stream. The dataset keeps one per column and hands it
// out with an added reference; Release ends one use.
class TDbfBlobStream : public TBlobStream {
public:
    TDbfBlobStream(TDbf& dbf, TField& field);
    void Release() override;

    TField& MemoField() const { return *field_; }
    int32_t BlockNo() const { return blockNo_; }
    int32_t ReadSize() const { return readSize_; }
    TBlobStreamMode Mode() const { return mode_; }
    bool Dirty() const { return dirty_; }
    int RefCount() const { return refCount_; }

private:
    friend class TDbf;
    TDbf* dbf_;
    TField* field_;
    int32_t blockNo_ = 0;
    int32_t readSize_ = 0;
    TBlobStreamMode mode_ = bmRead;
    bool dirty_ = false;
    int refCount_ = 1;
};

class TDbf : public TDataSet {
public:
    using TBeforeAutoCreateEvent = std::function<void(TDbf&, bool& doCreate)>;
    using TLanguageWarningEvent = std::function<void(TDbf&, int& action)>;
    using TIndexMissingEvent = std::function<void(bool& deleteLink)>;
    // Answers the length written, or -1 for the length of dest's text.
    using TTranslateEvent = std::function<int(TDbf&, const char* src, char* dest, bool toOem)>;
    using TCopyDateTimeAsStringEvent = std::function<void(TDbf&, TDateTime, std::string&)>;
    using TCompareRecordEvent = std::function<void(TDbf&, int& result)>;

    TDbf();
    ~TDbf() override;

    // -- published properties ------------------------------------------------
    const std::string& FilePath() const { return filePath_; }
    void SetFilePath(const std::string& value);
    // The absolute folder used, with its trailing separator.
    std::string FilePathFull() const;
    const std::string& TableName() const { return tableName_; }
    void SetTableName(const std::string& value);
    // FilePathFull() + TableName().
    std::string PhysicalTableName() const;
    int TableLevel() const { return tableLevel_; }
    void SetTableLevel(int value);
    bool UseFloatFields() const { return useFloatFields_; }
    void SetUseFloatFields(bool v) { useFloatFields_ = v; }
    TDbfIndexDefs& IndexDefs() { return indexDefs_; }
    TDbfIndexDefs& Indexes() { return indexDefs_; }
    const std::string& IndexName() const { return indexName_; }
    void SetIndexName(const std::string& value);
    std::string IndexFieldNames();
    void SetIndexFieldNames(const std::string& value);
    TDbfOpenMode OpenMode() const { return openMode_; }
    void SetOpenMode(TDbfOpenMode v) { openMode_ = v; }
    bool ReadOnly() const { return readOnly_; }
    void SetReadOnly(bool v) { readOnly_ = v; }
    bool Exclusive() const { return exclusive_; }
    void SetExclusive(bool v) { exclusive_ = v; }
    // On (the default): a post or a delete returns only once every byte of
    // the change is on the disk (see TDbfFile::SyncWrites). Taken at open;
    // memory tables never force.
    bool SyncWrites() const { return syncWrites_; }
    void SetSyncWrites(bool v);
    bool ShowDeleted() const { return showDeleted_; }
    void SetShowDeleted(bool v);
    TDbfStorage Storage() const { return storage_; }
    void SetStorage(TDbfStorage v) { storage_ = v; }
    // The memory stream of stoMemory storage (nullptr: one is made at open).
    platform::TMemoryStream* UserStream() const { return userStream_; }
    void SetUserStream(platform::TMemoryStream* s) { userStream_ = s; }
    // Set when the field definitions are changed (Add, Clear) other than
    // by the open, which rebuilds them from the table.
    bool StoreDefs() const { return storeDefs_; }
    void SetStoreDefs(bool v) { storeDefs_ = v; }
    TDateTimeHandling DateTimeHandling() const { return dateTimeHandling_; }
    void SetDateTimeHandling(TDateTimeHandling v) { dateTimeHandling_ = v; }
    TDataSource* MasterSource() const { return masterSource_; }
    void SetMasterSource(TDataSource* source);
    const std::string& MasterFields() const { return masterFields_; }
    void SetMasterFields(const std::string& value);
    static const char* Version();
    const std::string& Filter() const { return filter_; }
    void SetFilter(const std::string& value);
    void SetFiltered(bool value) override;
    TFilterOptions FilterOptions() const { return filterOptions_; }
    void SetFilterOptions(TFilterOptions v);

    // -- events --------------------------------------------------------------
    TBeforeAutoCreateEvent BeforeAutoCreate;
    TLanguageWarningEvent OnLanguageWarning;
    TDbfLocaleErrorEvent OnLocaleError;
    TIndexMissingEvent OnIndexMissing;
    TTranslateEvent OnTranslate;
    TCopyDateTimeAsStringEvent OnCopyDateTimeAsString;
    TCompareRecordEvent OnCompareRecord;

    // -- dataset operations ----------------------------------------------------
    int32_t RecNo() const override;
    void SetRecNo(int32_t value) override;
    int32_t RecordCount() const override;
    // Physical number of the current record (0 when none).
    int32_t PhysicalRecNo() const;
    bool CanModify() const override;
    // The table's refusal (an index that cannot be kept in step, EDbfError
    // ekNotModifiable) when it is what stops changes.
    [[noreturn]] void RaiseCannotModify() const override;
    TDbfTranslationMode TranslationMode() const { return translationMode_; }
    int LanguageId() const { return languageId_; }

    // Converts a zero-terminated text between the program's code page and
    // the table's (toTable true: into the table's); dest may be src.
    // Answers the length of the result.
    int Translate(const char* src, char* dest, bool toTable);

    bool Locate(const std::string& keyFields, const TVariant& keyValues, TLocateOptions options) override;
    TVariant Lookup(const std::string& keyFields, const TVariant& keyValues,
                    const std::string& resultFields) override;
    // Tag or index file the last Locate searched through ("" for a scan).
    const std::string& LocatedThrough() const { return locatedThrough_; }
    bool FindRecord(bool restart, bool goForward);
    bool FindFirst() { return FindRecord(true, true); }
    bool FindLast() { return FindRecord(true, false); }
    bool FindNext() { return FindRecord(false, true); }
    bool FindPrior() { return FindRecord(false, false); }

    TBlobStream* CreateBlobStream(TField& field, TBlobStreamMode mode) override;

    // Creates the table from the given definitions (nullptr: from FieldDefs,
    // or from the declared fields when FieldDefs is empty) with the indexes
    // of IndexDefs. The dataset must be closed.
    void CreateTable();
    void CreateTableEx(const TDbfFieldDefs* defs);

    // The open table file (nullptr when closed).
    TDbfFile* DbfFile() const { return dbfFile_.get(); }
    TVirtualCursor* Cursor() const { return cursor_.get(); }
    // The index file of the active index (nullptr in physical order).
    TIndexFile* IndexFile() const { return indexFile_; }

    // The search-then-append lock: a program that looks for a record and
    // appends it when it is missing (a lab result not yet in the register)
    // holds this lock from its search until its append is written, so that
    // no other open doing the same can search in between. One byte of the
    // table file (kSearchAppendLockByte, see the lock table in
    // docs/ARCHITECTURE.md), waited for at most the lock wait limit; refused
    // with EDbfError "File locked by another program: ...". Exclusive and
    // memory opens take nothing (nobody else can append).
    void LockSearchAppend();
    void UnlockSearchAppend();

protected:
    void InternalOpen() override;
    void InternalClose() override;
    bool IsCursorOpen() const override { return cursor_ != nullptr; }
    int RecordSize() const override;
    TGetResult GetRecord(uint8_t* buffer, TGetMode mode) override;
    void InternalFirst() override;
    void InternalLast() override;
    void InternalSetToRecord(const uint8_t* buffer) override;
    void InternalGotoBookmark(int32_t bookmark) override;
    void InternalInitRecord(uint8_t* buffer) override;
    void InternalEdit() override;
    void InternalPost() override;
    void InternalCancel() override;
    void InternalDelete() override;
    bool GetDataFieldValue(const TField& field, const uint8_t* buffer, void* dest) const override;
    void SetDataFieldValue(TField& field, uint8_t* buffer, const void* value) override;

private:
    friend class TDbfBlobStream;
    class TDbfMasterLink;

    std::string IndexNameFor(const std::string& name) const;
    TPagedFileMode ChooseMode() const;
    void AutoCreate();
    void BuildFieldDefs();
    void ChooseTranslationMode();
    void OpenIndexDefs();
    void CompileFilter();
    void ApplyIndexName();
    void RemoveTemporaryIndexDefs();
    bool AcceptRecord(uint8_t* buffer);
    bool FilterAccepts(uint8_t* buffer);
    void ResetBlobStreams();
    void WriteBlobStreams();
    void ReleaseBlobStream(TDbfBlobStream& s);
    void TranslateMemo(std::string& data, bool toTable);
    bool LocateRecord(const std::string& keyFields, const TVariant& keyValues, TLocateOptions options);
    bool SearchIndex(TIndexFile& index, const TVariant& keyValue, TLocateOptions options);
    bool SearchScan(const std::string& keyFields, const TVariant& keyValues, TLocateOptions options);
    bool CompareField(TField& field, const TVariant& value, TLocateOptions options, bool last);
    void MasterChanged();
    void MasterDisabled();
    const TDbfFieldDef& FieldDefOf(const TField& field) const;
    int32_t CursorOrdinal() const;
    void GotoOrdinal(int32_t n);

    std::string filePath_;
    std::string tableName_;
    int tableLevel_ = 4;
    bool useFloatFields_ = true;
    TDbfIndexDefs indexDefs_;
    std::string indexName_;
    TDbfOpenMode openMode_ = omNormal;
    bool readOnly_ = false;
    bool exclusive_ = false;
    bool syncWrites_ = true;
    bool showDeleted_ = false;
    TDbfStorage storage_ = stoFile;
    platform::TMemoryStream* userStream_ = nullptr;
    std::unique_ptr<platform::TMemoryStream> ownStream_;
    bool storeDefs_ = false;
    bool rebuildingDefs_ = false;
    TDateTimeHandling dateTimeHandling_ = dtBDETimeStamp;
    TDataSource* masterSource_ = nullptr;
    std::string masterFields_;
    std::string filter_;
    TFilterOptions filterOptions_;

    std::unique_ptr<TDbfFile> dbfFile_;
    std::unique_ptr<TVirtualCursor> cursor_;
    TIndexFile* indexFile_ = nullptr;
    int32_t editingRecNo_ = -1;
    int32_t locatedRecNo_ = -1;
    std::string locatedThrough_;
    bool searching_ = false;
    std::vector<std::unique_ptr<TDbfBlobStream>> blobStreams_;
    // Streams of memos read from other buffers than the active one.
    std::vector<std::unique_ptr<TDbfBlobStream>> otherStreams_;
    std::unique_ptr<TDbfParser> filterParser_;
    std::unique_ptr<TDbfMasterLink> masterLink_;
    int languageId_ = 0;
    int32_t tableCodePage_ = 0;
    TDbfTranslationMode translationMode_ = tmNoneNeeded;
    mutable std::vector<char> textBuf_, convBuf_;  // field text, reused
    std::vector<char> translateBuf_;               // Translate's result, reused
};

}  // namespace dbf
