// The dataset framework: a record-oriented view of a table with a current
// record, typed field objects, a small state machine and notifications to
// the data sources bound to it. TDbf (dbf.h) plugs the table-specific steps
// into the protocol defined here; the UI binds its controls as data links.
//
// States (temporary ones in brackets; they are entered and left inside one
// call and send no notification):
//
//   INACTIVE -> BROWSE            [Open]
//   BROWSE   -> EDIT              [Edit]          record locked
//   BROWSE   -> INSERT            [Insert, Edit on an empty dataset]
//   EDIT     -> BROWSE            [Post, Cancel, Delete]
//   INSERT   -> BROWSE            [Post, Cancel, Delete (acts as Cancel)]
//   any      -> INACTIVE          [Close]         a pending edit is discarded
//   (any     -> CALCFIELDS -> any) while calculated fields are computed
//   (any     -> FILTER -> any)     while a filter or search reads a record
//
// Every real state change clears the modified mark and sends
// deUpdateState to the data sources.
//
// Record buffer (one per record held in memory):
//
//   OFFSET     SIZE        DESCRIPTION
//   0          4           physical record number, also the bookmark
//   4          1           bookmark flag (TBookmarkFlag)
//   5          4           ordinal position in the current order (RecNo)
//   9          RecordSize  record image as stored, byte 0 the deletion flag
//   9+RS       CalcSize    calculated area: per calculated field one flag
//                          byte (non-zero = value present) and the value
#pragma once

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <memory>
#include <string>
#include <vector>

#include "engine/table/dbf_fields.h"
#include "platform/datetime.h"
#include "platform/exceptions.h"
#include "platform/variant.h"

namespace dbf {

using platform::EDatabaseError;
using platform::TDateTime;
using platform::TVariant;

// Small set of a plain enumeration (members below 32).
template <typename E>
class TSet {
public:
    constexpr TSet() = default;
    constexpr TSet(std::initializer_list<E> items) {
        for (E e : items) bits_ |= Bit(e);
    }
    constexpr bool Contains(E e) const { return (bits_ & Bit(e)) != 0; }
    constexpr TSet& Include(E e) { bits_ |= Bit(e); return *this; }
    constexpr TSet& Exclude(E e) { bits_ &= ~Bit(e); return *this; }
    constexpr bool Empty() const { return bits_ == 0; }
    constexpr bool operator==(const TSet&) const = default;

private:
    static constexpr uint32_t Bit(E e) { return uint32_t{1} << static_cast<unsigned>(e); }
    uint32_t bits_ = 0;
};

enum TDataSetState : uint8_t {
    dsInactive, dsBrowse, dsEdit, dsInsert, dsSetKey, dsCalcFields, dsFilter, dsNewValue
};

enum TFieldKind : uint8_t { fkData, fkCalculated, fkLookup, fkInternalCalc, fkAggregate };

// The seven notifications sent to data sources and their data links.
enum TDataEvent : uint8_t {
    deFieldChange,       // one field of the active record received a value
    deRecordChange,      // editing began
    deDataSetChange,     // the buffers were re-read
    deDataSetScroll,     // the current record moved by one
    deUpdateRecord,      // controls write their pending values now
    deUpdateState,       // the state changed
    deCheckBrowseMode,   // before post, cancel, delete or a move while editing
};

enum TBookmarkFlag : uint8_t { bfCurrent, bfBOF, bfEOF, bfInserted };
enum TGetMode : uint8_t { gmCurrent, gmNext, gmPrior };
enum TGetResult : uint8_t { grOK, grBOF, grEOF, grError };
enum TDataAction : uint8_t { daFail, daAbort, daRetry };
enum TLocateOption : uint8_t { loCaseInsensitive, loPartialKey };
using TLocateOptions = TSet<TLocateOption>;
enum TFilterOption : uint8_t { foCaseInsensitive, foNoPartialCompare };
using TFilterOptions = TSet<TFilterOption>;
enum TBlobStreamMode : uint8_t { bmRead, bmWrite, bmReadWrite };

// The silent abort: stops an operation without any message.
class EAbort : public platform::Exception {
public:
    EAbort() : platform::Exception("Operation aborted") {}
    const char* ClassName() const noexcept override { return "EAbort"; }
};

// Messages of the dataset protocol, as the program shows them.
extern const char* const SFieldNotFound;      // "Champ '%s' non trouvé"
extern const char* const SFieldTypeMismatch;  // "Type inadéquat pour le champ '%s', ..."
extern const char* const SDataSetReadOnly;
extern const char* const SNotEditing;
extern const char* const SDataSetEmpty;
extern const char* const SDataSetClosed;
extern const char* const SCircularDataLink;
extern const char* const SInvalidFloatValue;

[[noreturn]] void DatabaseError(const std::string& message);

// Number formatting of the user interface: the decimal separator of the
// user's locale (taken from the C library's locale on first use).
char DecimalSeparator();
void SetDecimalSeparator(char separator);

// Name of a value type as shown in the type mismatch message ("Float").
const char* FieldTypeName(TFieldType type);

// Record buffer header (see the drawing at the top).
constexpr int kRecNoOffset = 0;
constexpr int kFlagOffset = 4;
constexpr int kOrdinalOffset = 5;
constexpr int kRecordOffset = 9;

struct TRecordHeader {
    static int32_t RecNo(const uint8_t* buf);
    static void SetRecNo(uint8_t* buf, int32_t n);
    static TBookmarkFlag Flag(const uint8_t* buf) { return static_cast<TBookmarkFlag>(buf[kFlagOffset]); }
    static void SetFlag(uint8_t* buf, TBookmarkFlag f) { buf[kFlagOffset] = f; }
    static int32_t Ordinal(const uint8_t* buf);
    static void SetOrdinal(uint8_t* buf, int32_t n);
};

class TDataSet;
class TDataSource;

// ---------------------------------------------------------------------------
// Field definitions of a dataset: one per table column.

struct TFieldDef {
    std::string Name;
    TFieldType DataType = ftUnknown;
    int Size = 0;
    int Precision = 0;
    bool Required = false;
    bool ReadOnly = false;
    bool Hidden = false;
    int FieldNo = 0;  // 1-based column
};

class TFieldDefs {
public:
    void Clear() {
        items_.clear();
        Changed();
    }
    TFieldDef& Add(const std::string& name, TFieldType type, int size = 0, bool required = false);
    int Count() const { return static_cast<int>(items_.size()); }
    TFieldDef& operator[](int i) { return items_.at(i); }
    const TFieldDef& operator[](int i) const { return items_.at(i); }
    // Case-insensitive (ASCII) lookup; nullptr when absent.
    const TFieldDef* Find(const std::string& name) const;
    int IndexOf(const std::string& name) const;
    // Called after Add and Clear.
    std::function<void()> OnChange;

private:
    void Changed() {
        if (OnChange) OnChange();
    }
    std::vector<TFieldDef> items_;
};

// ---------------------------------------------------------------------------
// Field objects.

class TField {
public:
    TField(TFieldType type, const std::string& name, TFieldKind kind);
    virtual ~TField();
    TField(const TField&) = delete;
    TField& operator=(const TField&) = delete;

    const std::string& FieldName() const { return name_; }
    TFieldKind FieldKind() const { return kind_; }
    TFieldType DataType() const { return type_; }
    bool Calculated() const { return kind_ == fkCalculated || kind_ == fkInternalCalc; }
    int Size() const { return size_; }
    void SetSize(int size) { size_ = size; }
    // Column position (1-based) of a data field; -1 for calculated fields.
    int FieldNo() const { return fieldNo_; }
    // Offset of a calculated field in the calculated area.
    int Offset() const { return offset_; }
    bool ReadOnly() const { return readOnly_; }
    void SetReadOnly(bool v) { readOnly_ = v; }
    bool Visible() const { return visible_; }
    void SetVisible(bool v) { visible_ = v; }
    TDataSet* DataSet() const { return dataSet_; }
    // Size of the value in a buffer (the codec's form): strings Size + 1.
    virtual int DataSize() const;

    // A lookup field (fkLookup) takes, each time the calculated fields are
    // computed, LookupDataSet's Lookup(LookupKeyFields, values of this
    // dataset's KeyFields, LookupResultField); names are ';'-separated.
    TDataSet* LookupDataSet() const { return lookupDataSet_; }
    void SetLookupDataSet(TDataSet* v) { lookupDataSet_ = v; }
    const std::string& KeyFields() const { return keyFields_; }
    void SetKeyFields(const std::string& v) { keyFields_ = v; }
    const std::string& LookupKeyFields() const { return lookupKeyFields_; }
    void SetLookupKeyFields(const std::string& v) { lookupKeyFields_ = v; }
    const std::string& LookupResultField() const { return lookupResultField_; }
    void SetLookupResultField(const std::string& v) { lookupResultField_ = v; }

    bool IsNull() const;
    virtual double AsFloat() const;
    virtual int32_t AsInteger() const;
    virtual bool AsBoolean() const;
    virtual TDateTime AsDateTime() const;
    virtual std::string AsString() const;
    virtual TVariant Value() const;

    virtual void SetAsFloat(double v);
    virtual void SetAsInteger(int32_t v);
    virtual void SetAsBoolean(bool v);
    virtual void SetAsDateTime(TDateTime v);
    virtual void SetAsString(const std::string& v);
    virtual void SetValue(const TVariant& v);
    void Clear();

    // Raw access in the codec's value form; GetData answers false for null.
    bool GetData(void* buffer) const;
    void SetData(const void* buffer);

protected:
    [[noreturn]] void ConversionError(const char* typeName) const;

private:
    friend class TDataSet;
    std::string name_;
    TFieldType type_;
    TFieldKind kind_;
    int size_ = 0;
    int fieldNo_ = 0;
    int offset_ = 0;
    bool readOnly_ = false;
    bool visible_ = true;
    TDataSet* dataSet_ = nullptr;
    TDataSet* lookupDataSet_ = nullptr;
    std::string keyFields_, lookupKeyFields_, lookupResultField_;
};

class TStringField : public TField {
public:
    explicit TStringField(const std::string& name, int size = 20, TFieldKind kind = fkData);
    double AsFloat() const override;
    int32_t AsInteger() const override;
    bool AsBoolean() const override;
    std::string AsString() const override;
    TVariant Value() const override;
    void SetAsFloat(double v) override;
    void SetAsInteger(int32_t v) override;
    void SetAsBoolean(bool v) override;
    void SetAsString(const std::string& v) override;
};

class TFloatField : public TField {
public:
    explicit TFloatField(const std::string& name, TFieldKind kind = fkData, TFieldType type = ftFloat);
    // Significant digits of the text form (15 by default).
    int Precision() const { return precision_; }
    void SetPrecision(int p) { precision_ = p; }
    double AsFloat() const override;
    int32_t AsInteger() const override;
    std::string AsString() const override;
    TVariant Value() const override;
    void SetAsFloat(double v) override;
    void SetAsInteger(int32_t v) override;
    void SetAsString(const std::string& v) override;

private:
    int precision_ = 15;
};

// ftSmallint, ftInteger, ftWord, ftAutoInc and ftLargeint.
class TIntegerField : public TField {
public:
    explicit TIntegerField(const std::string& name, TFieldKind kind = fkData, TFieldType type = ftInteger);
    int DataSize() const override;
    int64_t AsLargeInt() const;
    double AsFloat() const override;
    int32_t AsInteger() const override;
    std::string AsString() const override;
    TVariant Value() const override;
    void SetAsLargeInt(int64_t v);
    void SetAsFloat(double v) override;
    void SetAsInteger(int32_t v) override;
    void SetAsString(const std::string& v) override;
};

class TBooleanField : public TField {
public:
    explicit TBooleanField(const std::string& name, TFieldKind kind = fkData);
    bool AsBoolean() const override;
    std::string AsString() const override;
    TVariant Value() const override;
    void SetAsBoolean(bool v) override;
    void SetAsString(const std::string& v) override;
};

// ftDate and ftDateTime; text form dd/mm/yyyy[ hh:nn:ss].
class TDateTimeField : public TField {
public:
    explicit TDateTimeField(const std::string& name, TFieldKind kind = fkData, TFieldType type = ftDate);
    TDateTime AsDateTime() const override;
    double AsFloat() const override;
    std::string AsString() const override;
    TVariant Value() const override;
    void SetAsDateTime(TDateTime v) override;
    void SetAsFloat(double v) override;
    void SetAsString(const std::string& v) override;
};

// Memo and binary columns: the value goes through the dataset's blob stream.
class TBlobField : public TField {
public:
    explicit TBlobField(const std::string& name, TFieldType type = ftMemo, TFieldKind kind = fkData);
    int DataSize() const override { return 0; }
    // Memo text is converted between the table's and the program's code page.
    bool Transliterate() const { return transliterate_; }
    void SetTransliterate(bool v) { transliterate_ = v; }
    std::string AsString() const override;
    TVariant Value() const override;
    void SetAsString(const std::string& v) override;

private:
    bool transliterate_ = true;
};
using TMemoField = TBlobField;

// Creates the field class for a value type (nullptr when none fits).
std::unique_ptr<TField> CreateFieldForType(TFieldType type, const std::string& name, int size,
                                           TFieldKind kind = fkData);

// ---------------------------------------------------------------------------
// Blob stream: a growable byte buffer with a position. The dataset hands one
// out per column; callers release it with Release() when done.

class TBlobStream {
public:
    virtual ~TBlobStream() = default;
    std::string& Data() { return data_; }
    const std::string& Data() const { return data_; }
    size_t Size() const { return data_.size(); }
    size_t Position() const { return pos_; }
    void SetPosition(size_t p) { pos_ = p; }
    void SetSize(size_t n);
    size_t Read(void* dst, size_t n);
    void Write(const void* src, size_t n);
    void Write(const std::string& s) { Write(s.data(), s.size()); }
    std::string ReadAll();
    // Ends one use of the stream.
    virtual void Release() = 0;

protected:
    std::string data_;
    size_t pos_ = 0;
};

// ---------------------------------------------------------------------------
// Data links and data sources.

class TDataLink {
public:
    TDataLink() = default;
    virtual ~TDataLink();
    TDataLink(const TDataLink&) = delete;
    TDataLink& operator=(const TDataLink&) = delete;

    TDataSource* DataSource() const { return source_; }
    void SetDataSource(TDataSource* source);
    TDataSet* DataSet() const;
    bool Active() const;
    // Asks the dataset to edit (when the source allows it); true in edit or
    // insert state afterwards.
    bool Edit();

    // Entry point of every notification; the default dispatches to the
    // handlers below.
    virtual void DataEvent(TDataEvent event, TField* field);

protected:
    virtual void RecordChanged(TField* field) {}      // field == nullptr: whole record
    virtual void DataSetChanged() { RecordChanged(nullptr); }
    virtual void DataSetScrolled() { DataSetChanged(); }
    virtual void UpdateData() {}
    virtual void EditingChanged() {}
    virtual void CheckBrowseMode() {}

private:
    friend class TDataSource;
    TDataSource* source_ = nullptr;
};

class TDataSource {
public:
    explicit TDataSource(TDataSet* dataSet = nullptr);
    ~TDataSource();
    TDataSource(const TDataSource&) = delete;
    TDataSource& operator=(const TDataSource&) = delete;

    TDataSet* DataSet() const { return dataSet_; }
    void SetDataSet(TDataSet* dataSet);
    TDataSetState State() const;
    bool Enabled() const { return enabled_; }
    void SetEnabled(bool v) { enabled_ = v; }
    // A control's first keystroke may put the dataset into edit state.
    bool AutoEdit() const { return autoEdit_; }
    void SetAutoEdit(bool v) { autoEdit_ = v; }
    void Edit();
    bool IsLinkedTo(const TDataSet* dataSet) const;

    std::function<void(TDataSource&)> OnStateChange;
    std::function<void(TDataSource&, TField*)> OnDataChange;
    std::function<void(TDataSource&)> OnUpdateData;

private:
    friend class TDataSet;
    friend class TDataLink;
    void Notify(TDataEvent event, TField* field);
    void AddLink(TDataLink* link);
    void RemoveLink(TDataLink* link);

    TDataSet* dataSet_ = nullptr;
    std::vector<TDataLink*> links_;
    bool enabled_ = true;
    bool autoEdit_ = true;
};

// ---------------------------------------------------------------------------
// The dataset.

class TDataSet {
public:
    using TDataSetNotifyEvent = std::function<void(TDataSet&)>;
    using TDataSetErrorEvent = std::function<void(TDataSet&, EDatabaseError&, TDataAction&)>;
    using TFilterRecordEvent = std::function<void(TDataSet&, bool&)>;

    TDataSet();
    virtual ~TDataSet();
    TDataSet(const TDataSet&) = delete;
    TDataSet& operator=(const TDataSet&) = delete;

    // Opening and closing.
    bool Active() const { return state_ != dsInactive; }
    void SetActive(bool value);
    void Open() { SetActive(true); }
    void Close() { SetActive(false); }
    TDataSetState State() const { return state_; }

    // Navigation.
    void First();
    void Last();
    void Next();
    void Prior();
    void MoveFirst() { First(); }
    void MoveLast() { Last(); }
    void MoveNext() { Next(); }
    void MovePrior() { Prior(); }
    bool Bof() const { return bof_; }
    bool Eof() const { return eof_; }
    bool IsEmpty() const;
    virtual int32_t RecNo() const;
    virtual void SetRecNo(int32_t value);
    virtual int32_t RecordCount() const { return 0; }
    // The 4-byte bookmark of the current record: its physical number.
    int32_t Bookmark() const;
    void GotoBookmark(int32_t bookmark);
    void Resync();
    void Refresh();

    // Editing.
    void Insert();
    void Append() { Insert(); }
    void Edit();
    void Post();
    void Cancel();
    void Delete();
    void CheckBrowseMode();
    bool Modified() const { return modified_; }
    virtual bool CanModify() const { return true; }
    // Raises the refusal of a change while CanModify is false (the
    // read-only message unless the dataset knows better).
    [[noreturn]] virtual void RaiseCannotModify() const;

    // Fields.
    int FieldCount() const { return static_cast<int>(fields_.size()); }
    TField& Fields(int i) const { return *fields_.at(i); }
    TField* FindField(const std::string& name) const;
    TField& FieldByName(const std::string& name) const;
    // Persistent fields: declared before open and kept across closes; the
    // dataset takes ownership.
    template <typename F, typename... A>
    F& AddField(A&&... args) {
        auto f = std::make_unique<F>(std::forward<A>(args)...);
        F& ref = *f;
        AddFieldObject(std::move(f));
        return ref;
    }
    void AddFieldObject(std::unique_ptr<TField> field);
    TFieldDefs& FieldDefs() { return fieldDefs_; }
    const TFieldDefs& FieldDefs() const { return fieldDefs_; }
    bool DefaultFields() const { return defaultFields_; }
    int CalcFieldsSize() const { return calcFieldsSize_; }

    // Raw field value access used by TField (codec value forms).
    virtual bool GetFieldData(const TField& field, void* buffer) const;
    virtual void SetFieldData(TField& field, const void* buffer);
    // Memo streams, provided by the concrete dataset.
    virtual TBlobStream* CreateBlobStream(TField& field, TBlobStreamMode mode);

    // Filtering (applied by the concrete dataset while reading records).
    bool Filtered() const { return filtered_; }
    virtual void SetFiltered(bool value);

    // Search entry points, provided by the concrete dataset.
    virtual bool Locate(const std::string& keyFields, const TVariant& keyValues, TLocateOptions options);
    virtual TVariant Lookup(const std::string& keyFields, const TVariant& keyValues,
                            const std::string& resultFields);

    // Generic events.
    TDataSetNotifyEvent BeforeOpen, AfterOpen, BeforeClose, AfterClose;
    TDataSetNotifyEvent BeforeInsert, AfterInsert, BeforeEdit, AfterEdit;
    TDataSetNotifyEvent BeforePost, AfterPost, BeforeCancel, AfterCancel;
    TDataSetNotifyEvent BeforeDelete, AfterDelete, BeforeScroll, AfterScroll;
    TDataSetNotifyEvent OnCalcFields, OnNewRecord;
    TFilterRecordEvent OnFilterRecord;
    TDataSetErrorEvent OnPostError, OnEditError, OnDeleteError;

protected:
    // Table-specific steps.
    virtual void InternalOpen() = 0;
    virtual void InternalClose() = 0;
    virtual bool IsCursorOpen() const = 0;
    virtual int RecordSize() const = 0;  // bytes of the record image
    virtual TGetResult GetRecord(uint8_t* buffer, TGetMode mode) = 0;
    virtual void InternalFirst() = 0;
    virtual void InternalLast() = 0;
    // Brings the cursor to the record held in the buffer.
    virtual void InternalSetToRecord(const uint8_t* buffer) = 0;
    virtual void InternalGotoBookmark(int32_t bookmark) = 0;
    virtual void InternalInitRecord(uint8_t* buffer) = 0;
    virtual void InternalEdit() = 0;
    virtual void InternalPost() = 0;
    virtual void InternalCancel() = 0;
    virtual void InternalDelete() = 0;
    virtual void InternalHandleException() {}
    // Value of a data field in the given buffer.
    virtual bool GetDataFieldValue(const TField& field, const uint8_t* buffer, void* dest) const = 0;
    virtual void SetDataFieldValue(TField& field, uint8_t* buffer, const void* value) = 0;
    virtual void DoBeforeClose() { Fire(BeforeClose); }

    // Field creation and binding around InternalOpen/InternalClose.
    void CreateFields();
    void BindFields(bool binding);
    void DestroyDefaultFields();

    // Buffers.
    uint8_t* ActiveBuffer() const { return bufferCount_ > 0 ? active_.data() : nullptr; }
    uint8_t* TempBuffer() { return temp_.data(); }
    uint8_t* SpareBuffer() { return spare_.data(); }
    uint8_t* WorkBuffer() { return work_.data(); }
    // The buffer fields read from in the current state (nullptr: all null).
    uint8_t* CurrentBuffer() const;
    int BufferSize() const { return kRecordOffset + RecordSize() + calcFieldsSize_; }
    void AllocateBuffers();
    void FreeBuffers();
    void ClearBuffers();
    void ClearCalcFields(uint8_t* buffer);
    // The buffer that fields read from in the filter state.
    void SetFilterBuffer(uint8_t* buffer) { filterBuffer_ = buffer; }
    void CalculateFields(uint8_t* buffer);
    // Fills the lookup fields of the buffer being calculated.
    void CalculateLookupFields();
    // Resync without the notification and AfterScroll handling of callers.
    void ResyncBuffers();

    void SetState(TDataSetState value);
    TDataSetState SetTempState(TDataSetState value);
    void RestoreState(TDataSetState old) { state_ = old; }
    void DataEvent(TDataEvent event, TField* field = nullptr);
    void CheckActive() const;
    void CheckCanModify() const;
    void SetModified(bool v) { modified_ = v; }
    void Fire(const TDataSetNotifyEvent& e) { if (e) e(*this); }
    void DoFieldWritten(TField& field);
    bool HasCalcFields() const { return calcFieldsSize_ > 0; }
    // Raises the table step failure through the error event; true = retry.
    bool HandleError(const TDataSetErrorEvent& handler, EDatabaseError& e);

    void SetBofEof(bool bof, bool eof) { bof_ = bof; eof_ = eof; }
    int BufferCount() const { return bufferCount_; }
    void SetBufferCount(int n) { bufferCount_ = n; }
    void CopyToActive(const uint8_t* src);

    bool filtered_ = false;

private:
    friend class TDataSource;
    void DoOpen();
    void DoClose();
    void ReadActive(TGetMode mode);

    TDataSetState state_ = dsInactive;
    bool modified_ = false;
    bool bof_ = true;
    bool eof_ = true;
    bool defaultFields_ = false;
    bool recalculating_ = false;
    bool computingLookups_ = false;  // a lookup of ours may come back here
    int bufferCount_ = 0;
    int calcFieldsSize_ = 0;
    mutable std::vector<uint8_t> active_;
    std::vector<uint8_t> spare_, temp_, work_;
    uint8_t* calcBuffer_ = nullptr;
    uint8_t* filterBuffer_ = nullptr;
    std::vector<std::unique_ptr<TField>> fields_;
    TFieldDefs fieldDefs_;
    std::vector<TDataSource*> sources_;
};

}  // namespace dbf
