// Index files: the multiple-index file (MDX, up to 47 tags) and the
// single-index file (NDX, one key), their B-tree pages, keys and collation,
// tags, and the upkeep of keys on every record change.
//
// All integers are little-endian. A block is 512 bytes. Page numbers count
// blocks (MDX) or 512-byte pages (NDX) from the start of the file, header
// included, so no tree page has number 0; a page number 0 in an entry means
// "no page". Page p lies at byte p * 512.
//
//            MDX                          NDX
//   header   2048 bytes (blocks 0..3)     512 bytes (page 0) = tag header
//   page     1024 bytes (2 blocks)        512 bytes
//   page hdr 8 bytes                      4 bytes
//   entry hdr 4 bytes (record or child)   8 bytes (child, record)
//
// MDX file header (2048 bytes):
//   OFFSET SIZE DESCRIPTION
//   0      1    variant: 3 = dBase 7, anything else (2 written) = dBase IV
//   1      3    creation date: year - 1900, month, day
//   4      16   file name without folder and extension, NUL-padded, <= 15
//   20     2    blocks per page (2)
//   22     2    page length (1024)
//   24     1    1
//   25     1    tag-table slots, head slot included (48)
//   26     1    length of one tag-table slot (32)
//   27     1    0
//   28     2    tags in use, 0..47
//   30     1    0
//   31     1    language driver id of the table
//   32     4    next free block: the number the next new page receives
//   36     8    0 (no free-page list)
//   44     3    update date: year - 1900, month, day
//   47     465  0
//   512    32   head slot of the tag table; only byte 529 is written (1)
//   512+L*(i+1) L  tag-table entry of tag i, L = slot length (offset 26)
//
// Tag-table entry, dBase IV (TMdx4Tag) / dBase 7 (TMdx7Tag):
//   OFFSET     SIZE     DESCRIPTION
//   0 / 0      4        block of the tag's header page
//   4 / 4      11 / 33  tag name, upper case, NUL-terminated (10 / 32 chars)
//   15 / 37    1        key format: 0x00 with ixExpression, else 0x10
//   16..18 / 38..40  3  links 1..3 (0, never read)
//   19 / 41    1        2
//   20 / 42    1        key type letter: 'C' or 'N'
//
// Tag header (an MDX tag's own page; the NDX file header):
//   OFFSET SIZE DESCRIPTION
//   0      4    root page
//   4      4    NDX: pages in the file (number of the next new page);
//               MDX: counter set to 4 at reset, + 2 per page allocated
//   8      1    flags: 0x08 descending, 0x10 character key, 0x40 unique,
//               0x20 distinct (written 0x60)
//   9      1    key type: 'C', 'N' (also read: 'F', 'D')
//   10     2    MDX 0, NDX 0x5800
//   12     2    key length
//   14     2    keys per page (capacity of a leaf)
//   16     2    1 for 'D' keys and, in NDX, for numeric keys; else 0
//   18     2    entry length
//   20     2    2
//   22     1    0
//   23     1    uniqueness marker: 0 plain, 1 unique, 0x21 distinct
//   24     220  key expression, upper case, NUL-terminated (<= 219 chars)
//   244    2    0, 0
//   246    1    1
//   248    8    0
//
// MDX tree page (1024 bytes, TMdxPage):     NDX tree page (512, TNdxPage):
//   OFFSET  SIZE DESCRIPTION                  OFFSET  SIZE DESCRIPTION
//   0       4    entry count n                0       4    entry count n
//   4       4    unused                       4+i*E   E    entry i
//   8+i*E   E    entry i
//   MDX entry: record number (leaf) or child page (inner), then the key.
//   NDX entry: child page (0 in a leaf), record number (0 inner), the key.
//
// Entry length E = key length + entry header, rounded up to a multiple of
// 4; keys per page = (page length - page header) / E. An inner page holds
// n keyed entries, the key of entry i being the greatest key below its
// child, and one more entry n carrying only the rightmost child. An MDX
// page is inner when n < keys per page and the first 4 bytes of entry n are
// not 0; an NDX page when the child of entry 0 is not 0.
//
// The path of a tag: one page view per level, root first, each view owning
// the one below; an inner view's position selects the child the view below
// holds. There is no page cache:
//
//   Roots[i] -> LowerPage -> ... -> Leaves[i]   (positions = walk state)
//
// Lock order while a tree changes (shared files only): parent page, then
// the page, then (GrowRoot) the tag header page; page 0 (file header)
// around AllocatePage and ResetTag.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <exception>
#include <memory>
#include <string>
#include <vector>

#include "engine/index/dbf_idxdef.h"
#include "engine/table/dbf_common.h"
#include "engine/table/dbf_idxbase.h"
#include "platform/codepage.h"

namespace dbf {

class TDbfFile;
class TDbfParser;
class TIndexFile;

// Fixed sizes of both formats.
constexpr int32_t kMdxHeaderSize = 2048;
constexpr int32_t kMdxPageSize = 1024;
constexpr int32_t kNdxHeaderSize = 512;
constexpr int32_t kNdxPageSize = 512;
constexpr int32_t kIndexBlockSize = 512;
constexpr int32_t kMaxTags = 47;
constexpr int32_t kMaxKeyLength = 100;
constexpr int32_t kKeyBufferSize = kMaxKeyLength + 1;
constexpr int32_t kMdxNumericKeyLength = 12;
constexpr int32_t kNdxNumericKeyLength = 8;
// Date keys (MDX tags of type 'D', NDX keys of date expressions): the
// Julian day number as an 8-byte double, as dBase stores them.
constexpr int32_t kDateKeyLength = 8;
constexpr double kJulianDayOf18991230 = 2415019.0;
// The key type of a tag header: its letter ('C', 'N', 'F', 'D'); for an NDX
// header whose bytes 8-11 are not ours (no 0x5800 at 10), 'N' or 'C' from
// the numeric flag.
char TagKeyType(const uint8_t* header, bool mdx);
constexpr int32_t kMaxExpressionLength = 220;
// The tree lock of a shared index file: one byte above every page's bytes
// (pages lie below 2^40), held while a record's keys change, so that two
// programs never change the same tree from pages read before the other's
// change, and while a cursor moves, so that it never reads a tree halfway
// through a change.
constexpr int64_t kIndexWriteLockOffset = int64_t(1) << 47;
// Held by a change that found the tree lock taken, while it waits: a walk
// holding the lock across its moves then lets it in.
constexpr int64_t kIndexWriterWaitingOffset = kIndexWriteLockOffset + 1;
// Moves of a held walk between two chances for a change.
constexpr int32_t kMovesPerHold = 256;
// No sane tree is deeper; a longer path means a cycle of child pointers.
constexpr int32_t kMaxTreeDepth = 32;

// Tag header fields (offsets within a tag header).
namespace taghdr {
constexpr int kRootPage = 0;
constexpr int kPageCount = 4;
constexpr int kFlags = 8;
constexpr int kKeyType = 9;
constexpr int kNdxMarker = 10;
constexpr int kKeyLength = 12;
constexpr int kKeysPerPage = 14;
constexpr int kNumericMarker = 16;
constexpr int kEntryLength = 18;
constexpr int kUniqueMarker = 23;
constexpr int kExpression = 24;
}  // namespace taghdr

// Tag header flag bits.
constexpr uint8_t kFlagDescending = 0x08;
constexpr uint8_t kFlagCharacter = 0x10;
constexpr uint8_t kFlagDistinct = 0x20;
constexpr uint8_t kFlagUnique = 0x40;

// MDX file header fields.
namespace mdxhdr {
constexpr int kVariant = 0;
constexpr int kCreated = 1;
constexpr int kName = 4;
constexpr int kBlocksPerPage = 20;
constexpr int kPageLength = 22;
constexpr int kSlotCount = 25;
constexpr int kSlotLength = 26;
constexpr int kTagCount = 28;
constexpr int kLanguageId = 31;
constexpr int kNextFreeBlock = 32;
constexpr int kUpdated = 44;
constexpr int kTagTable = 512;
}  // namespace mdxhdr

// UniqueMode of a tag.
enum TIndexUniqueMode : uint8_t { umPlain = 0, umUnique = 1, umDistinct = 2 };
// The order a tag header gives: from its flags (byte 8) in an MDX and in an
// NDX of ours (0x5800 at 10); another program's NDX ascends, its
// uniqueness from byte 23 (bytes 8-11 may be its key count).
void TagOrder(const uint8_t* header, bool mdx, bool& descending, TIndexUniqueMode& unique);

// UserRecNo markers.
constexpr int32_t kAnyRecord = -2;
constexpr int32_t kInsertPosition = -3;

// ---------------------------------------------------------------------------
// Tag-table accessors: read and write one entry of the in-memory MDX header
// in place.
class TIndexTag {
public:
    virtual ~TIndexTag() = default;
    void Point(uint8_t* entry) { tag_ = entry; }
    uint8_t* Entry() const { return tag_; }

    int32_t HeaderPage() const { return int32_t(GetLE32(tag_)); }
    virtual std::string TagName() const = 0;
    virtual uint8_t KeyFormat() const = 0;
    virtual uint8_t Link1() const = 0;
    virtual uint8_t Link2() const = 0;
    virtual uint8_t Link3() const = 0;
    virtual uint8_t Reserved() const = 0;
    virtual char TagKeyType() const = 0;
    void SetHeaderPage(int32_t page) { PutLE32(tag_, uint32_t(page)); }
    virtual void SetTagName(const std::string& name) = 0;
    virtual void SetKeyFormat(uint8_t v) = 0;
    virtual void SetLink1(uint8_t v) = 0;
    virtual void SetLink2(uint8_t v) = 0;
    virtual void SetLink3(uint8_t v) = 0;
    virtual void SetReserved(uint8_t v) = 0;
    virtual void SetTagKeyType(char v) = 0;
    // Bytes of the entry this layout reads or writes.
    virtual int32_t LayoutSize() const = 0;

protected:
    uint8_t* tag_ = nullptr;
};

// The two tag-table layouts differ only in the length of the name field:
// name at 4 (NameLength bytes, zero-terminated), then the byte fields.
template <int NameLength>
class TMdxTagLayout : public TIndexTag {
public:
    static constexpr int kBase = 4 + NameLength;  // first byte field
    std::string TagName() const override {
        const char* p = reinterpret_cast<const char*>(tag_ + 4);
        size_t n = 0;
        while (n < NameLength && p[n] != 0) ++n;
        return std::string(p, n);
    }
    void SetTagName(const std::string& name) override {
        std::memset(tag_ + 4, 0, NameLength);
        std::memcpy(tag_ + 4, name.data(), std::min<size_t>(name.size(), NameLength - 1));
    }
    uint8_t KeyFormat() const override { return tag_[kBase]; }
    uint8_t Link1() const override { return tag_[kBase + 1]; }
    uint8_t Link2() const override { return tag_[kBase + 2]; }
    uint8_t Link3() const override { return tag_[kBase + 3]; }
    uint8_t Reserved() const override { return tag_[kBase + 4]; }
    char TagKeyType() const override { return char(tag_[kBase + 5]); }
    void SetKeyFormat(uint8_t v) override { tag_[kBase] = v; }
    void SetLink1(uint8_t v) override { tag_[kBase + 1] = v; }
    void SetLink2(uint8_t v) override { tag_[kBase + 2] = v; }
    void SetLink3(uint8_t v) override { tag_[kBase + 3] = v; }
    void SetReserved(uint8_t v) override { tag_[kBase + 4] = v; }
    void SetTagKeyType(char v) override { tag_[kBase + 5] = uint8_t(v); }
    int32_t LayoutSize() const override { return kBase + 6; }
};

// dBase IV layout: name 11 bytes, byte fields from 15, 21 bytes in all.
class TMdx4Tag : public TMdxTagLayout<11> {};
// dBase 7 layout: name 33 bytes, byte fields from 37, 43 bytes in all.
class TMdx7Tag : public TMdxTagLayout<33> {};

// ---------------------------------------------------------------------------
// One page view of a tag's path.
//
// Invariants: without a range LowBracket is 0 and HighBracket is
// EntryCount() - 1 on a leaf, EntryCount() on an inner page (the rightmost
// pointer counts as visible). Entry points into Buffer or at one of the
// owner's two sentinels. Weight is 1 on a leaf and weight below x keys per
// page above it.
class TIndexPage {
public:
    explicit TIndexPage(TIndexFile* owner);
    TIndexPage(const TIndexPage&) = delete;
    TIndexPage& operator=(const TIndexPage&) = delete;
    // REQUIRES: LockCount == 0. Writes a modified image.
    virtual ~TIndexPage();

    // Page format operations.
    virtual uint8_t* EntryAt(int32_t i) = 0;
    virtual int32_t ChildPageNo() const = 0;
    virtual uint8_t* KeyData() const = 0;
    virtual int32_t EntryCount() const = 0;
    virtual uint8_t* KeyAt(int32_t i) = 0;
    virtual int32_t RecNo() const = 0;
    virtual bool IsInner() const = 0;
    virtual void IncEntryCount() = 0;
    virtual void SetEntryCount(int32_t n) = 0;
    virtual void SetRecNoAndChild(int32_t recNo, int32_t child) = 0;
    virtual void SetRecNoAndChildAt(int32_t i, int32_t recNo, int32_t child) = 0;
    // A new empty view of the same class.
    virtual std::unique_ptr<TIndexPage> NewView() const = 0;

    void Clear();
    // Reads page n (see the rules in dbf_idxfile_pages.cpp). A page outside
    // the file is shown empty; a count beyond the page or a page already on
    // the path above raises "Invalid DBF file.".
    void LoadPage(int32_t n);
    void Write();
    void WriteChain();
    void Lock();
    void Unlock();
    void SetPosition(int32_t i);
    // mode: kInsertPosition, kAnyRecord or a record number (see Descend).
    int32_t SearchPage(int32_t mode);
    void InsertEntry(int32_t recNo, const uint8_t* key, int32_t child);
    void SetEntry(int32_t recNo, const uint8_t* key, int32_t child);
    void DeleteEntry();
    void Split();
    bool StepForward();
    bool StepBack();
    void GotoFirstEntry();
    void GotoLastEntry();
    void AllocateNewPage();
    // Record number of the current entry, -1 outside the brackets.
    int32_t CurrentRecNo() const;
    void SetLowPage(int32_t n);
    void SetHighPage(int32_t n);
    // Attaches this view below parent (weights recomputed).
    void SetUpperPage(TIndexPage* parent);
    void RecomputeBrackets();
    // The bottom view of the path below (or this view).
    TIndexPage* Bottom();
    bool IsBeforeFirst() const;
    bool IsAfterLast() const;

    TIndexFile* Owner;
    std::unique_ptr<TIndexPage> LowerPage;
    TIndexPage* UpperPage = nullptr;
    std::vector<uint8_t> Buffer;
    uint8_t* Entry = nullptr;
    int32_t EntryNo = -1;
    int32_t LockCount = 0;
    bool Modified = false;
    int32_t PageNo = -1;
    int32_t Weight = 1;
    int32_t LowIndex = 0;
    int32_t LowBracket = 0;
    int32_t LowPage = 0;
    int32_t HighIndex = 0;
    int32_t HighBracket = -1;
    int32_t HighPage = 0;

    // Set by LoadPage for a page number outside the file (or inside its
    // header): the view shows an empty page and is never written.
    bool Outside = false;

protected:
    void UpdateWeight();
    void CheckWritable() const;
    // The leaf moves to the next (previous) leaf through its parent.
    bool CrossLeaf(bool forward);
};

class TMdxPage : public TIndexPage {
public:
    using TIndexPage::TIndexPage;
    uint8_t* EntryAt(int32_t i) override;
    int32_t ChildPageNo() const override;
    uint8_t* KeyData() const override;
    int32_t EntryCount() const override;
    uint8_t* KeyAt(int32_t i) override;
    int32_t RecNo() const override;
    bool IsInner() const override;
    void IncEntryCount() override;
    void SetEntryCount(int32_t n) override;
    void SetRecNoAndChild(int32_t recNo, int32_t child) override;
    void SetRecNoAndChildAt(int32_t i, int32_t recNo, int32_t child) override;
    std::unique_ptr<TIndexPage> NewView() const override;
};

class TNdxPage : public TIndexPage {
public:
    using TIndexPage::TIndexPage;
    uint8_t* EntryAt(int32_t i) override;
    int32_t ChildPageNo() const override;
    uint8_t* KeyData() const override;
    int32_t EntryCount() const override;
    uint8_t* KeyAt(int32_t i) override;
    int32_t RecNo() const override;
    bool IsInner() const override;
    void IncEntryCount() override;
    void SetEntryCount(int32_t n) override;
    void SetRecNoAndChild(int32_t recNo, int32_t child) override;
    void SetRecNoAndChildAt(int32_t i, int32_t recNo, int32_t child) override;
    std::unique_ptr<TIndexPage> NewView() const override;
};

// ---------------------------------------------------------------------------
// Key encoding (pure functions, tested on their own).

// The 12-byte packed decimal key of an integer or a double.
void EncodePackedInt(int64_t value, uint8_t out[12]);
void EncodePackedFloat(double value, uint8_t out[12]);
int ComparePacked(const uint8_t* a, const uint8_t* b);
int CompareDouble(const uint8_t* a, const uint8_t* b);

// ---------------------------------------------------------------------------
class TIndexFile : public TIndexFileBase {
public:
    // Geometry of one tag, from its header.
    struct TGeometry {
        int32_t keyLength;
        int32_t entryLength;
        int32_t keysPerPage;
    };

    explicit TIndexFile(TDbfFile* table);
    ~TIndexFile() override;

    // -- Opening and tags ---------------------------------------------------
    void Open() override;
    void Close() override;
    bool IsOpen() const override { return isOpen_; }
    void LoadTags();
    void ClearFile();
    void ResetAllTags();
    void SelectTag(int32_t i);
    void SelectTagByName(const std::string& name);
    int32_t IndexOfTag(const std::string& name) const;
    uint8_t* TagEntryAt(int32_t i);
    std::vector<std::string> TagNames() const;  // MDX tag names in tag order; NDX none
    void DescribeTag(const std::string& name, TDbfIndexDef& def);
    std::string KeyExpressionText() const;
    int32_t TableLanguageId() const;
    // REQUIRES: the table is open exclusively.
    void AddTag(const std::string& expression, const std::string& name, TIndexOptions options);
    void RemoveTag(const std::string& name);
    void SetUpdateMode(bool selectedOnly);
    // A character tag whose header gives key length 0 while its expression
    // makes longer keys (damage: a rebuild would leave it empty) gets the
    // length its expression makes, and the entry geometry that goes with it.
    // Raises EDbfError ekIndexDamaged (STRING_TAG_KEYS_UNKNOWN) when the
    // expression cannot be evaluated on the table. True when the header
    // changed. REQUIRES: a tag selected; the file open to write.
    bool RedescribeKeys();

    // -- B-tree operations --------------------------------------------------
    int32_t AllocatePage();
    // Searches UserKey (prepared by the caller) from the root, splitting
    // full pages on the way down when inserting. 0: the leaf position holds
    // the key; < 0 the key there is greater; > 0 the walk ran past the end.
    int32_t Descend(bool forInsert);
    void GrowRoot();
    void ReleaseHeaderLock();
    void ReloadRoot();
    void ResetTag();
    void Flush() override;
    // The selected tag's header: written at once in a shared MDX file, else
    // marked dirty for Flush; NDX: the file header.
    void WriteHeader() override;
    void WriteTagHeader(int32_t i);
    void WriteFileHeader();
    // Whole path before the first / after the last visible entry.
    void PositionBeforeFirst();
    void PositionAfterLast();
    // A walk begins from the current position (see TIndexPage::CrossLeaf).
    void StartWalk() { stagnantCrossings_ = 0; }

    // -- Bulk build (dbf_idxbulk.cpp) ---------------------------------------
    // Fills the given tags of a file opened exclusively (or in memory) from
    // every record of the table, each tree written bottom-up from the sorted
    // keys. Answers, per tag, the error that refused it (a distinct key
    // repeated, an expression failing on a record); null for a tag that was
    // built. A refused tag is left as it was.
    std::vector<std::exception_ptr> BuildTags(TDbfFile& table, const std::vector<int32_t>& tags);

    // -- Keys ---------------------------------------------------------------
    const uint8_t* KeyFromRecord(const uint8_t* record);
    // value: the parser's result; kind: its ValueKind (as an int).
    const uint8_t* EncodeNumericKey(const void* value, int kind);
    int CompareKeys(const uint8_t* a, const uint8_t* b);
    // UserKey against an entry key, descending applied.
    int CompareUserKey(const uint8_t* entryKey);
    void TranslateKey(const uint8_t* source, uint8_t* destination);
    int32_t KeyLength() const;
    char KeyType() const;
    void ChooseComparators();
    void SetCollation(uint32_t locale);
    [[noreturn]] void RaiseKeyViolation() override;

    // -- Record key maintenance ---------------------------------------------
    void InsertRecordKeys(int32_t recNo, const uint8_t* record) override;
    bool HasKeyViolation(const uint8_t* record) override;
    void DeleteRecordKeys(int32_t recNo, const uint8_t* record) override;
    void DropDistinctKeys(int32_t recNo, const uint8_t* record) override;
    void AddDistinctKeys(int32_t recNo, const uint8_t* record) override;
    void UpdateRecordKeys(int32_t recNo, const uint8_t* oldRecord, const uint8_t* newRecord) override;
    void InsertTagKey(const uint8_t* record);
    void InsertUserKey();
    void DeleteTagKey(const uint8_t* record);
    void DeleteUserKey();
    void UpdateTagKey(const uint8_t* oldRecord, const uint8_t* newRecord);

    // -- Cursor and ranges (implemented with the index cursor, dbf_idxcur.cpp)
    void First();
    void Last();
    bool Next();
    bool Prior();
    void Refresh(bool keepPosition);
    void RefreshKeepPosition();
    void GotoRecord(int32_t recNo);
    bool SeekKey(const uint8_t* key, int mode);
    int32_t LocateKey(int32_t recNo, const uint8_t* key);
    int CompareWithCurrent(const uint8_t* key);
    int32_t OrdinalPosition();
    int32_t OrdinalCount();
    void GotoOrdinal(int32_t n);
    void SetKeyRange(const uint8_t* low, const uint8_t* high);
    void ApplyRange(bool keepPosition);
    void MarkLowBracket();
    void MarkHighBracket();
    void ClearBrackets();
    void CancelKeyRange();

    // -- State (read by the cursor, the dataset and the tests) ---------------
    int32_t Version() const { return version_; }
    bool IsMdx() const { return version_ != 2; }
    int32_t SelectedTag() const { return selectedTag_; }
    const std::string& SelectedTagName() const { return selectedTagName_; }
    int32_t TagCount() const;
    uint8_t* CurrentTagHeader() { return currentTagHeader_; }
    uint8_t* TagHeader(int32_t i) { return tagHeaders_[size_t(i)].data(); }
    TIndexPage* CurrentRoot() { return currentRoot_; }
    TIndexPage* CurrentLeaf() { return currentLeaf_; }
    TDbfParser* CurrentParser() { return currentParser_; }
    TDbfFile* TableFile() { return table_; }
    TGeometry Geometry() const { return geometry_; }
    int32_t EntryHeaderSize() const { return entryHeaderSize_; }
    int32_t PageHeaderSize() const { return pageHeaderSize_; }
    int32_t PageLength() const { return pageLength_; }
    uint8_t* BeforeFirst() { return beforeFirst_.data(); }
    uint8_t* AfterLast() { return afterLast_.data(); }
    bool Descending() const { return descending_; }
    TIndexUniqueMode UniqueMode() const { return uniqueMode_; }
    bool UpdateMode() const { return updateMode_; }
    bool Updatable() const { return updatable_; }
    bool DontOpen() const { return dontOpen_; }
    bool ReadOnlyLocale() const { return readOnlyLocale_; }
    // Why the collation could not be had (a STRING_LOCALE_ text), or empty.
    const std::string& LocaleProblem() const { return localeProblem_; }
    // STRING_INDEX_READ_ONLY while ReadOnlyLocale.
    std::string ChangeRefusal() const override;
    uint32_t CollationLocale() const { return collationLocale_; }
    int32_t CollationCodePage() const { return collationCodePage_; }
    int32_t TableCodePage() const { return tableCodePage_; }
    void SetTableCodePage(int32_t cp) {
        tableCodePage_ = cp;
        BuildTranslation();
    }
    void SetLocaleErrorHandler(TDbfLocaleErrorEvent handler) { localeErrorHandler_ = std::move(handler); }
    // The file name (folder left out) the MDX header records when the file
    // is made; the file's own name unless set. A file built under a
    // temporary name records the name it is going to have.
    void SetHeaderName(const std::string& name) { headerName_ = name; }
    // Set by the table's production index registration.
    bool IsProduction() const { return isProduction_; }
    void SetIsProduction(bool v) { isProduction_ = v; }

    // Holds the tree lock of a shared file (the byte at kIndexWriteLockOffset)
    // for its life; nests; does nothing in other modes. Every change of a
    // record's keys holds it for writing, excluding every other holder;
    // every cursor operation, search and range holds it for reading, so
    // that readers walk at the same time but never meet a tree in the
    // middle of another program's change (a page split but its parent not
    // yet written, say). Raises EDbfError STRING_FILE_LOCKED when another
    // program's lock keeps it out past the lock wait limit.
    enum TTreeLockKind : uint8_t { tlRead, tlWrite };
    class TTreeLock {
    public:
        TTreeLock(TIndexFile* f, TTreeLockKind kind);
        ~TTreeLock();
        TTreeLock(const TTreeLock&) = delete;
        TTreeLock& operator=(const TTreeLock&) = delete;

    private:
        TIndexFile* f_;
    };
    void LockTree() override { AcquireTree(tlWrite); }
    void UnlockTree() override { ReleaseTree(); }

    // A walk's hold of the tree lock, shared, across many cursor moves:
    // taking the lock for every move costs two system calls that do not
    // run in parallel between programs (the kernel serialises the locks of
    // one file), so readers walking at once would not scale. The hold gives
    // the lock up every kMovesPerHold moves, waiting a moment when a change
    // is pending, so that a change waits at most that long.
    class TReadHold {
    public:
        explicit TReadHold(TIndexFile* f);
        ~TReadHold();
        TReadHold(const TReadHold&) = delete;
        TReadHold& operator=(const TReadHold&) = delete;

    private:
        TIndexFile* f_;
    };

    // The key being searched, inserted or removed, and its record number
    // (or kAnyRecord / kInsertPosition).
    const uint8_t* UserKey = nullptr;
    int32_t UserRecNo = -1;
    bool RangeActive = false;
    uint8_t KeyBuffer[kKeyBufferSize] = {};
    uint8_t RangeLow[kKeyBufferSize] = {};
    uint8_t RangeHigh[kKeyBufferSize] = {};
    // Page whose lock is held across a split: -1 none, 0 the file header.
    int32_t LockedHeaderPage = -1;

private:
    friend class TIndexPage;
    // The path of a root changed depth: its leaf is found again.
    void PathChanged(TIndexPage* root);
    int32_t FirstPageNo() const { return headerLength_ / kIndexBlockSize; }
    // RecordCount as last asked for by a page load (asked now when never).
    int32_t SeenRecordCount() { return seenRecordCount_ >= 0 ? seenRecordCount_ : RefreshRecordCount(); }
    int32_t RefreshRecordCount() { return seenRecordCount_ = RecordCount(); }
    void ApplyGeometry(uint8_t* header) { geometry_ = FixedGeometry(header); }
    // The geometry of a tag header, corrected in the header when its stored
    // values cannot be used.
    TGeometry FixedGeometry(uint8_t* header) const;
    // Bulk build: one entry of the sorted keys.
    struct TBulkEntry {
        const uint8_t* Key;
        int32_t RecNo;
    };
    // Sorts the entries of the selected tag, keeps a unique tag's first
    // record of each key and raises a distinct tag's key violation.
    void SortBulkEntries(std::vector<TBulkEntry>& entries);
    // Writes the selected tag's tree of the sorted entries.
    void WriteBulkTree(const std::vector<TBulkEntry>& entries);
    // Marks the blocks (NDX: pages) below used.size() held by the file
    // header, the tag headers and every tag's tree but `except`'s; false
    // when a tree cannot be walked soundly (damage), whose pages may then
    // lie anywhere.
    bool MarkUsedPages(int32_t except, std::vector<bool>& used);
    bool MarkTreePages(int32_t tag, std::vector<bool>& used);
    void SetRootOf(int32_t slot, std::unique_ptr<TIndexPage> root);
    std::unique_ptr<TIndexPage> NewRootView() const;
    void CheckCollation();
    uint32_t LocaleOfLanguage(int32_t languageId) const;
    // UserKey as the key-violation message shows it.
    std::string UserKeyText() const;
    bool IsRecordDeleted(const uint8_t* record) const { return record[0] == '*'; }
    template <class F> void VisitTags(F&& step);
    void AcquireTree(TTreeLockKind kind);
    void ReleaseTree();
    // A held walk gives the tree lock up for a moment.
    void YieldTree();
    int CompareCharacter(const uint8_t* a, const uint8_t* b, bool translateA);
    uint8_t* MdxHeader();
    void CheckTagTable();
    // Makes slot i's header, parser, root and leaf current (no accessor,
    // name or comparators): the tree operations of that tag can run.
    void ActivateSlot(int32_t i);
    // Loads a tag's root at open and goes to its first entries.
    void LoadRoot(TIndexPage* root, int32_t page);
    // Tags the tag table can hold with its slot length.
    int32_t MaxTags() const;

    TDbfFile* table_;
    bool isOpen_ = false;
    bool isProduction_ = false;
    int32_t version_ = 3;
    int32_t entryHeaderSize_ = 4;
    int32_t pageHeaderSize_ = 8;
    int32_t pageLength_ = kMdxPageSize;
    int32_t headerLength_ = kMdxHeaderSize;
    int32_t tagSlotLength_ = 32;
    int32_t tagTableOffset_ = 544;
    int32_t currentHeaderPage_ = 0;
    int32_t selectedTag_ = -1;
    std::string selectedTagName_;
    std::array<std::unique_ptr<TDbfParser>, kMaxTags> parsers_;
    std::array<std::vector<uint8_t>, kMaxTags> tagHeaders_;
    std::array<bool, kMaxTags> tagHeaderDirty_{};
    std::array<std::unique_ptr<TIndexPage>, kMaxTags> roots_;
    std::array<TIndexPage*, kMaxTags> leaves_{};
    uint8_t* currentTagHeader_ = nullptr;
    TDbfParser* currentParser_ = nullptr;
    TIndexPage* currentRoot_ = nullptr;
    TIndexPage* currentLeaf_ = nullptr;
    std::unique_ptr<TIndexTag> selectAccessor_;
    std::unique_ptr<TIndexTag> workAccessor_;
    TGeometry geometry_{0, 0, 0};
    bool descending_ = false;
    TIndexUniqueMode uniqueMode_ = umPlain;
    bool distinctOnly_ = false;
    bool updatable_ = false;
    bool updateMode_ = true;
    bool dontOpen_ = false;
    bool readOnlyLocale_ = false;
    std::string localeProblem_;
    std::string headerName_;
    uint32_t collationLocale_ = BinaryCollation;
    int32_t collationCodePage_ = 0;
    int32_t tableCodePage_ = 0;
    TDbfLocaleErrorEvent localeErrorHandler_;
    std::array<uint8_t, 128> beforeFirst_{};
    std::array<uint8_t, 128> afterLast_{};
    uint8_t numericKeyBuffer_[kMdxNumericKeyLength] = {};
    uint8_t doubleKeyBuffer_[kNdxNumericKeyLength] = {};
    uint8_t recordKey_[kKeyBufferSize] = {};    // the key last computed from a record
    uint8_t translated_[kKeyBufferSize] = {};   // collation copy of a record key
    uint8_t translateA_[kKeyBufferSize] = {};   // scratch of the comparison
    uint8_t translateB_[kKeyBufferSize] = {};
    int32_t treeLockDepth_ = 0;
    bool treeLockWrite_ = false;  // the tree lock held is exclusive
    int32_t readHolds_ = 0;       // TReadHold objects alive
    int32_t heldMoves_ = 0;       // moves since the hold last gave the lock up
    int32_t seenRecordCount_ = -1;
    // Leaf crossings of walks since the key last moved on (see CrossLeaf).
    int64_t stagnantCrossings_ = 0;
    bool lastCrossForward_ = true;
    // The violation HasKeyViolation found, for RaiseKeyViolation.
    bool violationPending_ = false;
    std::string violationName_;
    int32_t violationRecNo_ = -1;
    std::string violationKey_;
    std::unique_ptr<platform::TCollation> collator_;
    // Table code page -> collation code page, byte by byte (single-byte
    // pages only; empty when no translation or a double-byte page).
    std::vector<uint8_t> translationTable_;
    void BuildTranslation();
    // Character keys compared in a locale (single-byte pages): an entry key
    // byte decodes straight to the UTF-16 unit of its collation-page
    // translation, and the user key (already in the collation page) is
    // decoded once and kept while its bytes stay the same.
    std::array<char16_t, 256> entryWide_{};
    const char16_t* collationWide_ = nullptr;  // collation page byte -> UTF-16
    bool wideReady_ = false;
    bool entryAsciiPlain_ = false;      // entryWide_ keeps bytes below 0x80
    bool collationAsciiPlain_ = false;  // the same for collationWide_
    // Primary ranks (TCollation::PrimaryRanks) of entry key bytes and of
    // collation-page bytes; 0 for a character that is not simple.
    std::array<uint16_t, 256> entryRank_{};
    const uint16_t* collationRank_ = nullptr;
    // TCollation::RankFlags of the same bytes.
    std::array<uint8_t, 256> entryRankFlags_{};
    const uint8_t* collationRankFlags_ = nullptr;
    int32_t userWideLength_ = -1;       // -1: no user key decoded
    uint8_t userWideBytes_[kKeyBufferSize] = {};
    char16_t userWide_[kKeyBufferSize] = {};
    void BuildWide();
    int CompareWide(const uint8_t* a, const uint8_t* b, bool translateA, int32_t len);
};

// The key expression a tag header holds (up to its NUL).
std::string TagExpression(const uint8_t* header);

// The key type of a tag on the parser's expression: 'C' for a string, 'N'
// for a number; raises EDbfError "Invalid index type: ..." otherwise.
char TagKeyTypeOf(const TDbfParser& parser);

// Why an index file made now for the table could not be used here (its
// language driver names no collation, or one not installed: a
// STRING_LOCALE_ text), or empty.
std::string TableCollationProblem(const TDbfFile& table);

// Table-file operations of the index layer.

// The production index file beside the table, in the case of the table's
// extension (T.DBF has T.MDX), or an existing one of the other case.
std::string ProductionIndexName(const TDbfFile& table);
// The index layer's support for opening tables: OpenTable opens the
// production index (or handles its absence through OnIndexMissing) and
// keeps it in step with every record change. Hand it to each TDbfFile
// that opens a table of this engine (TDbfFile::SetIndexSupport).
TIndexSupport* DefaultIndexSupport();
// An index file object for the table (not opened), with the table's code
// page and locale-error handler.
std::unique_ptr<TIndexFile> NewIndexFile(TDbfFile& table, const std::string& fileName, TPagedFileMode mode,
                                         bool autoCreate);

// Opens or creates the index or tag `name` of the table (see the rules in
// dbf_idxfile.cpp); the table switches to exclusive access while a tag is
// created and filled, and back.
void OpenIndex(TDbfFile& table, const std::string& name, const std::string& expression,
               TIndexOptions options, bool create);
// Fills a tag (or, with an empty name, every tag) from all records.
void RegenerateIndex(TDbfFile& table, TIndexFile& index, const std::string& tagName);
// The index file registered under a name, or nullptr.
TIndexFile* FindIndexFile(TDbfFile& table, const std::string& name);

}  // namespace dbf
