// TIndexFile: opening, creating and closing index files, the tag table and
// tag headers, page allocation and the tree operations that span pages
// (descending, growing the root, resetting a tag), and the index-file work
// of the table file (production index, OpenIndex, RegenerateIndex).
#include "engine/index/dbf_idxfile.h"

#include <algorithm>
#include <cassert>
#include <cstring>

#include "engine/expr/dbf_parser.h"
#include "engine/table/dbf_dbffile.h"
#include "engine/table/dbf_lang.h"
#include "engine/table/dbf_str.h"
#include "platform/codepage.h"
#include "platform/datetime.h"

namespace dbf {

namespace {

[[noreturn]] void RaiseCorrupt() { throw EDbfError(EDbfError::ekIndexDamaged, STRING_INVALID_DBF_FILE); }

// Tag-table slot length and slot count written into new files. The
// dBase 7 entry uses 43 bytes, so its slots are 48 bytes long (32 slots
// fill the 1536 bytes of the table) to keep the entries apart.
constexpr int32_t kMdx4SlotLength = 32;
constexpr int32_t kMdx7SlotLength = 48;

// Writes three bytes: the year less 1900, the month and the day. A date in 2024 gives a first byte
// of 124; the mask makes the year wrap to 0 in 2156, so a reader has to add 1900 back within that
// span.
void PutDate(uint8_t* p) {
    int y, m, d;
    platform::DecodeDate(platform::Date(), y, m, d);
    p[0] = uint8_t((y - 1900) & 0xFF);
    p[1] = uint8_t(m);
    p[2] = uint8_t(d);
}

std::string NameUpper(const std::string& name) { return platform::AnsiUpperCase(name); }

}  // namespace

// Reads the expression text held in a tag header. It ends at the first zero byte or at
// kMaxExpressionLength, so a field without a terminator cannot lead the scan into the bytes behind
// it. The text comes back as stored, neither trimmed nor upper-cased.
std::string TagExpression(const uint8_t* header) {
    const char* p = reinterpret_cast<const char*>(header + taghdr::kExpression);
    size_t n = 0;
    while (n < size_t(kMaxExpressionLength) && p[n] != 0) ++n;
    return std::string(p, n);
}

// ---- construction -----------------------------------------------------------

TIndexFile::TIndexFile(TDbfFile* table) : table_(table) {
    SelectTag(-1);
}

// Close flushes changed headers and pages and may therefore throw; an exception leaving a
// destructor would end the program.
TIndexFile::~TIndexFile() {
    try {
        Close();
    } catch (...) {
        // A destructor cannot report; write failures are in WriteError.
    }
}

// The stored count is cut to kMaxTags because callers use the result as a bound for the per-slot
// arrays. CheckTagTable reads the raw count instead, so that a count too large is refused and not
// silently shortened.
int32_t TIndexFile::TagCount() const {
    if (!IsMdx()) return 1;
    const uint8_t* h = Header();
    if (!h) return 0;
    return std::min<int32_t>(GetLE16(h + mdxhdr::kTagCount), kMaxTags);
}

uint8_t* TIndexFile::MdxHeader() { return Header(); }

// Slot i counts from tagTableOffset_, which lies one slot length past the start of the tag table,
// so the first slot of the table holds no tag. With 32-byte slots, tag 2 starts 32 + 64 = 96 bytes
// into the table. The index is not checked here; callers keep it inside the header.
uint8_t* TIndexFile::TagEntryAt(int32_t i) {
    return Header() + tagTableOffset_ + size_t(i) * size_t(tagSlotLength_);
}

std::unique_ptr<TIndexPage> TIndexFile::NewRootView() const {
    TIndexFile* self = const_cast<TIndexFile*>(this);
    if (IsMdx()) return std::make_unique<TMdxPage>(self);
    return std::make_unique<TNdxPage>(self);
}

// Keeps the cached leaf in step when a view in some tree gains or loses views below it. It climbs
// to the root, looks for the slot that owns that root and stores the root's new Bottom(). A root
// that no slot owns, such as one GrowRoot is still setting up, changes nothing.
void TIndexFile::PathChanged(TIndexPage* view) {
    TIndexPage* root = view;
    while (root->UpperPage) root = root->UpperPage;
    for (int32_t i = 0; i < kMaxTags; ++i) {
        if (roots_[size_t(i)].get() == root) {
            leaves_[size_t(i)] = root->Bottom();
            if (currentRoot_ == root) currentLeaf_ = leaves_[size_t(i)];
            return;
        }
    }
}

// ---- geometry ---------------------------------------------------------------

TIndexFile::TGeometry TIndexFile::FixedGeometry(uint8_t* header) const {
    // Returns a geometry the page code can work with and, when the stored one is unusable, writes
    // the corrected numbers into the header in memory. Nothing goes to the file here. Open must
    // have set the entry header, page header and page sizes first, since the whole calculation
    // rests on them.
    int32_t keyLength = GetLE16(header + taghdr::kKeyLength);
    int32_t keysPerPage = GetLE16(header + taghdr::kKeysPerPage);
    int32_t entryLength = GetLE16(header + taghdr::kEntryLength);
    // Numeric and date keys are compared as whole packed decimals or
    // doubles: their length is fixed by the format, whatever is stored.
    // Date keys are doubles in both formats (dBase IV's MDX 'D' tags).
    const char type = TagKeyType(header, IsMdx());
    const bool numeric = type != 'C';
    const int32_t numericLength =
        type == 'D' ? kDateKeyLength : IsMdx() ? kMdxNumericKeyLength : kNdxNumericKeyLength;
    // A corrected length makes the stored entry length and count meaningless as well. The zero
    // count fails the keysPerPage >= 3 test below, which forces both to be computed again.
    if (numeric && keyLength != numericLength) {
        keyLength = numericLength;
        keysPerPage = 0;  // computed again below
    }
    // The stored geometry is used when its entries fit the page and hold the
    // key; otherwise (and for keys beyond 100 bytes, which no key buffer
    // holds) it is computed again from the key length.
    const bool fits = keyLength <= kMaxKeyLength && keysPerPage >= 3 &&
                      entryLength >= keyLength + entryHeaderSize_ &&
                      int64_t(keysPerPage) * entryLength + pageHeaderSize_ <= pageLength_;
    if (!fits) {
        keyLength = std::min(keyLength, kMaxKeyLength);
        // Key plus entry header, rounded up to a multiple of four. A 10-byte key in an MDX file
        // (4-byte entry header) gives 17 / 4 * 4 = 16; in an NDX file (8-byte entry header) it
        // gives 21 / 4 * 4 = 20. AddTag and RedescribeKeys use the same formula and have to stay
        // in step with this one.
        entryLength = (keyLength + entryHeaderSize_ + 3) / 4 * 4;
        keysPerPage = (pageLength_ - pageHeaderSize_) / entryLength;
        PutLE16(header + taghdr::kKeyLength, uint16_t(keyLength));
        PutLE16(header + taghdr::kKeysPerPage, uint16_t(keysPerPage));
        PutLE16(header + taghdr::kEntryLength, uint16_t(entryLength));
    }
    return {keyLength, entryLength, keysPerPage};
}

// ---- opening ------------------------------------------------------------------

namespace {

// Identifiers outside 1 to 255 are turned away before the tables are indexed. A zero code page
// marks an identifier without a language driver, so its locale entry is not used.
uint32_t LocaleOfLanguageId(int32_t languageId) {
    if (languageId <= 0 || languageId > 255) return UnknownLocale;
    if (LanguageCodePages[languageId] == 0) return UnknownLocale;
    return LanguageLocales[languageId];
}

}  // namespace

uint32_t TIndexFile::LocaleOfLanguage(int32_t languageId) const { return LocaleOfLanguageId(languageId); }

// Returns an empty string when the table's language can be collated, otherwise the message to
// show. A table that names no language passes at once, and byte order needs no installed
// collation. The unknown locale is tested first, as it has no number worth reporting.
std::string TableCollationProblem(const TDbfFile& table) {
    const int32_t id = table.LanguageId();
    if (id == 0) return {};
    const uint32_t locale = LocaleOfLanguageId(id);
    if (locale == UnknownLocale) return platform::Format(STRING_LOCALE_UNKNOWN, id);
    if (locale != BinaryCollation && !TLCIDList::Instance().Contains(locale))
        return platform::Format(STRING_LOCALE_NOT_INSTALLED, unsigned(locale));
    return {};
}

int32_t TIndexFile::TableLanguageId() const { return table_ ? table_->LanguageId() : 0; }

// Opens the storage, fixes the page layout from the file extension, then either lays out an empty
// file or checks the collation and loads the tags. A second call while open does nothing. The file
// also counts as open when its collation was declined, so callers have to ask DontOpen() before
// they use it.
void TIndexFile::Open() {
    if (isOpen_) return;
    SetPagesAfterHeader(false);
    SetVirtualLocking(false);
    OpenStorage();
    updatable_ = false;
    UserKey = nullptr;
    UserRecNo = -1;
    // -1 stands for no header lock held. Zero cannot serve for that, since page 0 is the file
    // header and a lock on it is exactly what AllocatePage tests for.
    LockedHeaderPage = -1;
    currentHeaderPage_ = 0;
    dontOpen_ = false;
    readOnlyLocale_ = false;
    localeProblem_.clear();
    violationPending_ = false;

    const bool creating = IsCreateMode();
    // The extension alone, in either case, chooses the layout: .MDX means a file of many tags,
    // anything else a file with one tag whose header is the file header itself.
    if (UpperAscii(ExtractFileExt(FileName())) == ".MDX") {
        entryHeaderSize_ = 4;
        pageHeaderSize_ = 8;
        headerLength_ = kMdxHeaderSize;
        pageLength_ = kMdxPageSize;
        SetHeaderSize(kMdxHeaderSize);
        SetRecordSize(kMdxPageSize);
        // Pages are numbered in blocks, while one tree page is read and written as a record of
        // kMdxPageSize bytes. Page numbers therefore go up in steps of two (see AllocatePage), and
        // bounds tests have to add PagesPerRecord().
        SetPageSize(kIndexBlockSize);
        if (creating) {
            const TDbfFormat format = table_ ? table_->TableFormat() : dfDbase4;
            version_ = format == dfDbase7 ? 6 : format == dfFoxPro ? 5 : 3;
        } else {
            // ClearFile stores variant 3 for version 6 and 2 for the others. A file made as
            // version 5 is thus opened again as version 3, which uses the same tag accessor.
            version_ = Header()[mdxhdr::kVariant] == 3 ? 6 : 3;
        }
        if (version_ == 6) {
            // Two accessors are kept so that one can stay on the entry of the selected tag while
            // the other moves from slot to slot. WriteTagHeader moves workAccessor_, so code that
            // holds it on a slot must not write another tag's header in between.
            selectAccessor_ = std::make_unique<TMdx7Tag>();
            workAccessor_ = std::make_unique<TMdx7Tag>();
        } else {
            selectAccessor_ = std::make_unique<TMdx4Tag>();
            workAccessor_ = std::make_unique<TMdx4Tag>();
        }
        // The buffers exist for the whole time the file is open, used or not. SelectTag and
        // WriteTagHeader take an empty buffer as the sign of a closed file.
        for (auto& h : tagHeaders_) h.assign(size_t(pageLength_), 0);
        currentTagHeader_ = tagHeaders_[0].data();
    } else {
        version_ = 2;
        entryHeaderSize_ = 8;
        pageHeaderSize_ = 4;
        headerLength_ = kNdxHeaderSize;
        pageLength_ = kNdxPageSize;
        SetHeaderSize(kNdxHeaderSize);
        SetRecordSize(kNdxPageSize);
        // ApplyGeometry and TagExpression read this header a few lines further on; zeros give them
        // an empty expression and a geometry that is computed afresh.
        if (creating) std::memset(Header(), 0, size_t(kNdxHeaderSize));
        parsers_[0] = std::make_unique<TDbfParser>(table_);
        roots_[0] = NewRootView();
        leaves_[0] = roots_[0].get();
        currentTagHeader_ = Header();
        currentParser_ = parsers_[0].get();
        currentRoot_ = roots_[0].get();
        currentLeaf_ = leaves_[0];
        selectedTag_ = 0;
        ApplyGeometry(currentTagHeader_);
        const std::string expression = TagExpression(currentTagHeader_);
        if (!expression.empty()) currentParser_->SetExpression(expression);
        SetCollation(BinaryCollation);
    }
    if (creating) {
        // The zeroed header has a tag count of 0, so ClearFile picks the slot length of the format
        // and has no tags to lay out. For an NDX file the geometry written above is wiped too;
        // ClearFile brings it back through ActivateSlot.
        std::memset(Header(), 0, size_t(headerLength_));
        ClearFile();
    } else {
        // The collation comes first because it can decline the file, and then no tag header or
        // page is read.
        CheckCollation();
        if (!dontOpen_) LoadTags();
    }
    // A file keeps following its table from the moment it is open, whether
    // or not a tag gets selected (an NDX file has its one tag selected).
    if (!IsMdx() && !dontOpen_) SelectTag(0);
    updatable_ = !readOnlyLocale_;
    SetUpdateMode(false);
    isOpen_ = true;
}

// Compares the table's language (t) with the one stored in the file (f) and sets the collation.
// With t = 0 the file decides, and 0 in both means byte order. With t = 3, a file holding 0 or 3
// follows the table, while a file holding 87 is a mismatch. NDX files name no language and use
// byte order.
void TIndexFile::CheckCollation() {
    TLocaleError problem = LocaleNone;
    int32_t t = 0, f = 0;
    if (IsMdx()) {
        t = TableLanguageId();
        f = Header()[mdxhdr::kLanguageId];
        if (t == 0) {
            SetCollation(f == 0 ? BinaryCollation : LocaleOfLanguage(f));
        } else if (f == 0 || f == t) {
            SetCollation(LocaleOfLanguage(t));
        } else {
            problem = LocaleMismatch;
        }
        if (collationLocale_ == UnknownLocale && problem == LocaleNone) problem = LocaleUnknown;
    } else {
        SetCollation(BinaryCollation);
    }
    if (collationLocale_ != BinaryCollation && !TLCIDList::Instance().Contains(collationLocale_)) {
        problem = LocaleNotInstalled;
    }
    if (problem == LocaleNone) return;
    switch (problem) {
        case LocaleUnknown: localeProblem_ = platform::Format(STRING_LOCALE_UNKNOWN, t != 0 ? t : f); break;
        case LocaleMismatch: localeProblem_ = platform::Format(STRING_LOCALE_MISMATCH, f, t); break;
        default: localeProblem_ = platform::Format(STRING_LOCALE_NOT_INSTALLED, unsigned(collationLocale_)); break;
    }
    // Without a handler this default stands, so a file with a collation problem is declined. A
    // handler gets both values by reference and may replace either of them.
    TLocaleSolution solution = SolutionDontOpen;
    if (localeErrorHandler_) localeErrorHandler_(problem, solution);
    if (solution == SolutionDontOpen) {
        dontOpen_ = true;
    } else if (solution == SolutionReadOnly) {
        readOnlyLocale_ = true;
    } else {
        // Any value but 0 and 1 is itself the locale to collate with. The problem text is cleared
        // as the file is then opened for changes like one without a problem.
        SetCollation(solution);
        localeProblem_.clear();
    }
}

// Empty when the collation allows changes, otherwise the text that explains the refusal. It looks
// at the read-only choice made in CheckCollation and at no other reason a change might fail, such
// as the file mode.
std::string TIndexFile::ChangeRefusal() const {
    if (!readOnlyLocale_) return {};
    return platform::Format(STRING_INDEX_READ_ONLY, FileName().c_str(), localeProblem_.c_str());
}

void TIndexFile::CheckTagTable() {
    const uint8_t* h = Header();
    const int32_t count = GetLE16(h + mdxhdr::kTagCount);
    if (count > kMaxTags) RaiseCorrupt();
    if (count == 0) return;
    // The slot length comes from the file. Zero would place every tag entry at the same address,
    // and MaxTags divides by it.
    if (tagSlotLength_ <= 0) RaiseCorrupt();
    // Only the fields of the last entry have to lie inside the header; the unused rest of its slot
    // may run past the end. RemoveTag relies on the same rule and limits its moves accordingly.
    // Wide arithmetic keeps large stored values from overflowing.
    const int64_t end = int64_t(tagTableOffset_) + int64_t(count - 1) * tagSlotLength_ + selectAccessor_->LayoutSize();
    if (end > kMdxHeaderSize) RaiseCorrupt();
}

void TIndexFile::ResetAllTags() {
    for (int32_t i = 0; i < kMaxTags; ++i) {
        if (!roots_[size_t(i)]) continue;
        // Changed pages go to the file before their views are cleared, otherwise a reload would
        // lose them.
        roots_[size_t(i)]->WriteChain();
        roots_[size_t(i)]->Clear();
        leaves_[size_t(i)] = roots_[size_t(i)].get();
    }
    if (currentRoot_) currentLeaf_ = currentRoot_;
}

// Points the current header, parser, views and geometry at slot i, but leaves selectedTag_, the
// accessors and the comparators as they were. It suits steps that need a tag's geometry for a
// moment; whoever wants to work on the tag's keys calls SelectTag.
void TIndexFile::ActivateSlot(int32_t i) {
    currentTagHeader_ = IsMdx() ? tagHeaders_[size_t(i)].data() : Header();
    currentParser_ = parsers_[size_t(i)].get();
    currentRoot_ = roots_[size_t(i)].get();
    currentLeaf_ = leaves_[size_t(i)];
    ApplyGeometry(currentTagHeader_);
}

// Reads the header again and rebuilds the in-memory state of each tag from the file. Parsers and
// root views that exist are reused. For an MDX file the loop moves the current pointers along, so
// the earlier selection is put back at the end; on first opening that is -1, which selects
// nothing.
void TIndexFile::LoadTags() {
    ReadHeader();
    if (IsMdx()) {
        ResetAllTags();
        tagSlotLength_ = Header()[mdxhdr::kSlotLength];
        tagTableOffset_ = mdxhdr::kTagTable + tagSlotLength_;
        CheckTagTable();
        const int32_t count = TagCount();
        const int32_t saved = selectedTag_;
        const int32_t blocks = RecordCount();
        for (int32_t i = 0; i < count; ++i) {
            workAccessor_->Point(TagEntryAt(i));
            const int32_t page = workAccessor_->HeaderPage();
            // The header page must be a whole page inside the file, past
            // the file header.
            if (page < FirstPageNo() || int64_t(page) + PagesPerRecord() > blocks) RaiseCorrupt();
            std::vector<uint8_t>& h = tagHeaders_[size_t(i)];
            std::fill(h.begin(), h.end(), uint8_t(0));
            ReadRecord(page, h.data());
            tagHeaderDirty_[size_t(i)] = false;
            if (!parsers_[size_t(i)]) parsers_[size_t(i)] = std::make_unique<TDbfParser>(table_);
            if (!roots_[size_t(i)]) roots_[size_t(i)] = NewRootView();
            leaves_[size_t(i)] = roots_[size_t(i)].get();
            // The geometry of this tag must be current before its root page is loaded, because the
            // page views take entry and key sizes from it.
            ActivateSlot(i);
            TIndexPage* root = roots_[size_t(i)].get();
            LoadRoot(root, int32_t(GetLE32(h.data() + taghdr::kRootPage)));
            leaves_[size_t(i)] = root->Bottom();
            const std::string expression = TagExpression(h.data());
            if (!expression.empty()) parsers_[size_t(i)]->SetExpression(expression);
        }
        SelectTag(saved);
    } else {
        TIndexPage* root = roots_[0].get();
        root->Clear();
        leaves_[0] = root;
        ActivateSlot(0);
        LoadRoot(root, int32_t(GetLE32(Header() + taghdr::kRootPage)));
        leaves_[0] = root->Bottom();
        currentLeaf_ = leaves_[0];
        // The NDX path does not go through SelectTag here, so the comparison functions have to be
        // chosen explicitly.
        ChooseComparators();
    }
}

void TIndexFile::LoadRoot(TIndexPage* root, int32_t page) {
    // A damaged tree does not keep the file from opening: its views show
    // nothing, the damage is reported when the tag is used, and the tag
    // can be made again from the table (RegenerateIndex).
    try {
        root->LoadPage(page);
        root->GotoFirstEntry();
    } catch (const EDbfError&) {
    }
}

// Empties the whole file but keeps its tags: the headers stay in memory, the free-block pointer
// goes back to just behind the file header, and each tag gets a new header page and an empty root.
// The keys are gone afterwards; RegenerateIndex fills them in again.
void TIndexFile::ClearFile() {
    Flush();
    if (IsMdx()) {
        uint8_t* h = Header();
        const int32_t count = TagCount();
        const int32_t slotLength = version_ == 6 ? kMdx7SlotLength : kMdx4SlotLength;
        // An existing file keeps the slot length its entries are laid out in.
        const int32_t keepSlot = (count > 0 && h[mdxhdr::kSlotLength] != 0) ? h[mdxhdr::kSlotLength] : slotLength;
        h[mdxhdr::kVariant] = version_ == 6 ? 3 : 2;
        PutDate(h + mdxhdr::kCreated);
        std::string name = headerName_.empty() ? ExtractFileName(FileName()) : headerName_;
        const std::string ext = ExtractFileExt(name);
        if (!ext.empty()) {
            const size_t at = name.find(ext);
            if (at != std::string::npos) name.resize(at);
        }
        if (name.size() > 15) name.resize(15);
        // The field is cleared first so that a name shorter than 15 bytes is followed by zeros and
        // leaves nothing of an older, longer name.
        std::memset(h + mdxhdr::kName, 0, 15);
        std::memcpy(h + mdxhdr::kName, name.data(), name.size());
        PutLE16(h + mdxhdr::kBlocksPerPage, 2);
        PutLE16(h + mdxhdr::kPageLength, uint16_t(kMdxPageSize));
        h[24] = 1;
        // The 1536 bytes of the tag table give 1536 / 48 = 32 slots for dBase 7 entries and 1536 /
        // 32 = 48 for the shorter ones. The number includes the unused first slot, so MaxTags, not
        // this field, tells how many tags can be added.
        h[mdxhdr::kSlotCount] = uint8_t((kMdxHeaderSize - mdxhdr::kTagTable) / keepSlot);
        h[mdxhdr::kSlotLength] = uint8_t(keepSlot);
        h[30] = 0;
        h[mdxhdr::kLanguageId] = uint8_t(TableLanguageId());
        // Has to be set before the first AllocatePage below, which hands out pages starting from
        // this number. From here on the old pages count as free.
        PutLE32(h + mdxhdr::kNextFreeBlock, uint32_t(headerLength_ / kIndexBlockSize));
        PutDate(h + mdxhdr::kUpdated);
        h[529] = 1;
        tagSlotLength_ = keepSlot;
        tagTableOffset_ = mdxhdr::kTagTable + keepSlot;
        const int32_t lang = TableLanguageId();
        SetCollation(lang == 0 ? BinaryCollation : LocaleOfLanguage(lang));

        const int32_t saved = selectedTag_;
        // Header pages of all tags are handed out before any root page. With the first free block
        // at N, three tags get headers at N, N + 2 and N + 4, and the tree pages follow. SelectTag
        // comes first in each round because AllocatePage also counts the page in the current tag
        // header.
        for (int32_t i = 0; i < count; ++i) {
            SelectTag(i);
            const int32_t page = AllocatePage();
            selectAccessor_->SetHeaderPage(page);
            currentHeaderPage_ = page;
            // Must follow SetHeaderPage: WriteTagHeader takes the page number from the tag entry,
            // which still named the old page before.
            WriteTagHeader(i);
        }
        WriteFileHeader();
        for (int32_t i = 0; i < count; ++i) {
            if (!roots_[size_t(i)]) continue;
            SelectTag(i);
            ResetTag();
        }
        SelectTag(saved);
        // The file now ends at the next free block, so the pages of the old trees no longer belong
        // to it.
        SetRecordCount(int32_t(GetLE32(Header() + mdxhdr::kNextFreeBlock)));
    } else {
        ActivateSlot(0);
        ResetTag();
        SetRecordCount(int32_t(GetLE32(Header() + taghdr::kPageCount)));
    }
}

void TIndexFile::Close() {
    if (!isOpen_) return;
    // Flushing needs the views, header buffers and accessors, so it comes before they are released
    // and before the storage is closed.
    Flush();
    currentParser_ = nullptr;
    currentRoot_ = nullptr;
    currentLeaf_ = nullptr;
    currentTagHeader_ = nullptr;
    for (int32_t i = 0; i < kMaxTags; ++i) {
        roots_[size_t(i)].reset();
        leaves_[size_t(i)] = nullptr;
        parsers_[size_t(i)].reset();
        tagHeaders_[size_t(i)].clear();
        tagHeaders_[size_t(i)].shrink_to_fit();
        tagHeaderDirty_[size_t(i)] = false;
    }
    selectAccessor_.reset();
    workAccessor_.reset();
    CloseStorage();
    selectedTag_ = -1;
    selectedTagName_.clear();
    isOpen_ = false;
}

// ---- selecting and describing -------------------------------------------------

void TIndexFile::SelectTag(int32_t i) {
    // Makes slot i the current tag, with its geometry and comparators; a negative number leaves
    // nothing selected and the current pointers null. A slot number beyond the arrays is ignored.
    // i is not compared with TagCount(), so callers pass a slot that holds a tag.
    if (i >= kMaxTags) return;
    if (i < 0) {
        selectedTagName_.clear();
        currentTagHeader_ = nullptr;
        currentParser_ = nullptr;
        currentRoot_ = nullptr;
        currentLeaf_ = nullptr;
    } else {
        if (IsMdx() && tagHeaders_[size_t(i)].empty()) return;  // closed
        ActivateSlot(i);
        if (IsMdx()) {
            selectAccessor_->Point(TagEntryAt(i));
            selectedTagName_ = selectAccessor_->TagName();
            currentHeaderPage_ = selectAccessor_->HeaderPage();
        }
        ChooseComparators();
    }
    selectedTag_ = i;
    updatable_ = !readOnlyLocale_;
}

void TIndexFile::SelectTagByName(const std::string& name) {
    if (!IsMdx()) {
        SelectTag(0);
        return;
    }
    // A name that no tag carries leaves the current selection as it is. Callers that must know
    // whether the tag exists ask IndexOfTag or look at SelectedTag().
    const int32_t i = IndexOfTag(name);
    if (i >= 0) SelectTag(i);
}

// Finds the slot of a tag, ignoring case in the program's ANSI code page, or returns -1, also for
// NDX and closed files. It reads the table through an accessor of its own, so neither
// selectAccessor_ nor workAccessor_ moves. If two tags share a name, the lower slot wins.
int32_t TIndexFile::IndexOfTag(const std::string& name) const {
    if (!IsMdx() || !Header() || !selectAccessor_) return -1;
    const std::string wanted = NameUpper(name);
    TIndexFile* self = const_cast<TIndexFile*>(this);
    const int32_t count = TagCount();
    std::unique_ptr<TIndexTag> probe;
    if (version_ == 6) {
        probe = std::make_unique<TMdx7Tag>();
    } else {
        probe = std::make_unique<TMdx4Tag>();
    }
    for (int32_t i = 0; i < count; ++i) {
        probe->Point(self->TagEntryAt(i));
        if (NameUpper(probe->TagName()) == wanted) return i;
    }
    return -1;
}

std::vector<std::string> TIndexFile::TagNames() const {
    std::vector<std::string> names;
    if (!IsMdx() || !Header() || !selectAccessor_) return names;
    TIndexFile* self = const_cast<TIndexFile*>(this);
    std::unique_ptr<TIndexTag> probe;
    if (version_ == 6) {
        probe = std::make_unique<TMdx7Tag>();
    } else {
        probe = std::make_unique<TMdx4Tag>();
    }
    for (int32_t i = 0; i < TagCount(); ++i) {
        probe->Point(self->TagEntryAt(i));
        names.push_back(probe->TagName());
    }
    return names;
}

// Selects the tag to read its expression and order, then selects the former tag again by name. The
// unique modes map back to the options AddTag takes: umUnique to ixUnique and umDistinct to
// ixPrimary, one or the other. The definition is marked as temporary.
void TIndexFile::DescribeTag(const std::string& name, TDbfIndexDef& def) {
    const std::string saved = selectedTagName_;
    SelectTagByName(name);
    def.SetIndexFile(name);
    TIndexOptions options{ixExpression};
    if (currentTagHeader_) {
        def.SetSortField(TagExpression(currentTagHeader_));
        if (descending_) options.Include(ixDescending);
        if (uniqueMode_ == umUnique) options.Include(ixUnique);
        if (uniqueMode_ == umDistinct) options.Include(ixPrimary);
    }
    def.SetOptions(options);
    def.SetTemporary(true);
    SelectTagByName(saved);
}

std::string TIndexFile::KeyExpressionText() const {
    return currentParser_ ? currentParser_->ExpressionText() : std::string();
}

// With fewer than two tags there is nothing besides the selected tag to update, so the mode is
// true whatever was asked. The result depends on the tag count at the time of the call, which is
// why AddTag calls this after raising the count.
void TIndexFile::SetUpdateMode(bool selectedOnly) {
    if (!IsMdx() || TagCount() < 2) {
        updateMode_ = true;
    } else {
        updateMode_ = selectedOnly;
    }
}

// ---- adding and removing tags -------------------------------------------------

char TagKeyTypeOf(const TDbfParser& parser) {
    // Maps the result of an expression to the key type stored in the tag: C for text, N for the
    // three number kinds. Anything else throws, and AddTag makes this call before it touches the
    // file.
    switch (parser.ResultKind()) {
        case vkString: return 'C';
        case vkInteger:
        case vkLargeInt:
        case vkFloat: return 'N';
        default: throw EDbfError(EDbfError::ekInvalidDefinition, STRING_INVALID_INDEX_TYPE);
    }
}

int32_t TIndexFile::MaxTags() const {
    if (!IsMdx() || tagSlotLength_ <= 0) return kMaxTags;
    // Every entry, read or written through the file's layout, lies whole
    // inside the header: 43-byte dBase 7 entries in 32-byte slots leave the
    // last slot unused.
    const int32_t room = kMdxHeaderSize - tagTableOffset_ - selectAccessor_->LayoutSize();
    // Without this test a small negative value would divide to 0 and the + 1 below would promise
    // room for one tag.
    if (room < 0) return 0;
    return std::min<int32_t>(kMaxTags, room / tagSlotLength_ + 1);
}

// Adds an empty tag in the first unused slot (or describes the one tag of an NDX file) and leaves
// it selected. No keys are entered here; OpenIndex calls RegenerateIndex next. The table must be
// open exclusively.
void TIndexFile::AddTag(const std::string& expression, const std::string& name, TIndexOptions options) {
    if (table_) table_->RequireExclusive();

    char keyType;
    int32_t keyLength;
    {
        // The expression is tried in a parser of its own before anything is changed, so a faulty
        // expression or an unsuitable result type throws while the file is still as it was.
        TDbfParser probe(table_);
        probe.SetExpression(expression);
        keyType = TagKeyTypeOf(probe);
        keyLength = keyType == 'C' ? probe.ResultLength() : IsMdx() ? kMdxNumericKeyLength : kNdxNumericKeyLength;
    }

    if (IsMdx()) {
        const int32_t c = TagCount();
        if (c >= MaxTags()) throw EDbfError(EDbfError::ekInvalidDefinition, STRING_TOO_MANY_INDEXES);
        const size_t s = size_t(c);
        if (!parsers_[s]) parsers_[s] = std::make_unique<TDbfParser>(table_);
        if (!roots_[s]) {
            roots_[s] = NewRootView();
        } else {
            // RemoveTag leaves the parser and view of a removed tag in the slot behind the last
            // one, where they are picked up again; the view may still hold pages of the removed
            // tree.
            roots_[s]->Clear();
        }
        leaves_[s] = roots_[s].get();
        ActivateSlot(c);
        std::string tagName;
        for (char ch : name) tagName.push_back((ch >= 'a' && ch <= 'z') ? char(ch - 'a' + 'A') : ch);
        workAccessor_->Point(TagEntryAt(c));
        // Page 0 tells WriteTagHeader that this tag has no header page yet. In a shared file
        // AllocatePage below writes the tag header, and a leftover number in the slot would send
        // that write to a page of something else.
        workAccessor_->SetHeaderPage(0);
        workAccessor_->SetTagName(tagName);
        workAccessor_->SetKeyFormat(options.Contains(ixExpression) ? 0x00 : 0x10);
        workAccessor_->SetLink1(0);
        workAccessor_->SetLink2(0);
        workAccessor_->SetLink3(0);
        workAccessor_->SetReserved(2);
        workAccessor_->SetTagKeyType(keyType);
        WriteFileHeader();
        // Set before AllocatePage, because WriteHeader writes or marks the header of the selected
        // tag; the counter raised there belongs to the new one.
        selectedTag_ = c;
        selectedTagName_ = name;
        selectAccessor_->Point(TagEntryAt(c));
        currentHeaderPage_ = AllocatePage();
        workAccessor_->SetHeaderPage(currentHeaderPage_);
        // The count goes up once the entry has its name, type and header page, so the headers
        // written before this point do not announce a half-made tag.
        PutLE16(Header() + mdxhdr::kTagCount, uint16_t(c + 1));
        SetUpdateMode(false);
        WriteFileHeader();
    }

    // Gives the tag an empty root page and stores its number and the page counter in the tag
    // header. The lines below fill in the other fields and leave those two alone, so the header
    // written at the end is complete.
    ResetTag();
    currentParser_->SetExpression(expression);
    updatable_ = !readOnlyLocale_;

    uint8_t* h = currentTagHeader_;
    uint8_t flags = 0;
    if (options.Contains(ixDescending)) flags |= kFlagDescending;
    if (keyType == 'C') flags |= kFlagCharacter;
    if (options.Contains(ixPrimary)) {
        // A distinct tag carries both flags, a unique tag only kFlagUnique. Code that wants to
        // tell them apart has to test kFlagDistinct first.
        flags |= kFlagDistinct | kFlagUnique;
    } else if (options.Contains(ixUnique)) {
        flags |= kFlagUnique;
    }
    h[taghdr::kFlags] = flags;
    h[taghdr::kKeyType] = uint8_t(keyType);
    PutLE16(h + taghdr::kNdxMarker, IsMdx() ? 0 : 0x5800);
    PutLE16(h + taghdr::kKeyLength, uint16_t(keyLength));
    const int32_t entryLength = (keyLength + entryHeaderSize_ + 3) / 4 * 4;
    PutLE16(h + taghdr::kKeysPerPage, uint16_t((pageLength_ - pageHeaderSize_) / entryLength));
    PutLE16(h + taghdr::kEntryLength, uint16_t(entryLength));
    PutLE16(h + taghdr::kNumericMarker, (!IsMdx() && keyType == 'N') ? 1 : 0);
    PutLE16(h + 20, 2);
    h[22] = 0;
    h[taghdr::kUniqueMarker] = options.Contains(ixPrimary) ? 0x21 : options.Contains(ixUnique) ? 1 : 0;
    std::memset(h + taghdr::kExpression, 0, size_t(kMaxExpressionLength));
    // At most kMaxExpressionLength - 1 bytes go into the cleared field, so a zero follows the text
    // and TagExpression finds its end.
    std::memcpy(h + taghdr::kExpression, expression.data(),
                std::min<size_t>(expression.size(), size_t(kMaxExpressionLength - 1)));
    h[244] = 0;
    h[245] = 0;
    h[246] = 1;
    std::memset(h + 248, 0, 8);
    ApplyGeometry(h);
    WriteHeader();
    ChooseComparators();
    // A zero behind the last key byte ends the buffer for code that reads it as text. It needs the
    // geometry applied above, since the key length decides its place.
    KeyBuffer[geometry_.keyLength] = 0;
}

// Restores the key length of a character tag whose header says 0, by working it out from the
// stored expression. True means the header was changed and written; false means there was nothing
// to do. It throws when the expression cannot tell the length, so that RegenerateIndex stops
// before it empties the tag.
bool TIndexFile::RedescribeKeys() {
    uint8_t* h = currentTagHeader_;
    if (h == nullptr || TagKeyType(h, IsMdx()) != 'C' || GetLE16(h + taghdr::kKeyLength) != 0) return false;
    const std::string expression = TagExpression(h);
    // -1 stays when the expression parses but gives something other than text. It is then refused
    // below, unlike 0, which is a valid answer.
    int32_t keyLength = -1;
    try {
        TDbfParser probe(table_);
        probe.SetExpression(expression);
        if (TagKeyTypeOf(probe) == 'C') keyLength = probe.ResultLength();
    } catch (const std::exception& e) {
        throw EDbfError(EDbfError::ekIndexDamaged,
                        platform::Format(STRING_TAG_KEYS_UNKNOWN, selectedTagName_.c_str(), e.what()));
    }
    if (keyLength == 0) return false;  // an expression of empty keys: the header agrees
    if (keyLength < 0 || keyLength > kMaxKeyLength)
        throw EDbfError(EDbfError::ekIndexDamaged,
                        platform::Format(STRING_TAG_KEYS_UNKNOWN, selectedTagName_.c_str(),
                                         ("expression \"" + expression + "\"").c_str()));
    const int32_t entryLength = (keyLength + entryHeaderSize_ + 3) / 4 * 4;
    PutLE16(h + taghdr::kKeyLength, uint16_t(keyLength));
    PutLE16(h + taghdr::kKeysPerPage, uint16_t((pageLength_ - pageHeaderSize_) / entryLength));
    PutLE16(h + taghdr::kEntryLength, uint16_t(entryLength));
    ApplyGeometry(h);
    WriteHeader();
    ChooseComparators();
    KeyBuffer[geometry_.keyLength] = 0;
    return true;
}

// Removes a tag and closes the gap in its slot. For an NDX file, which is a single tag, the file
// itself is closed and deleted. An unknown name does nothing. The pages of a removed MDX tag are
// not given back: the next free block stays where it is.
void TIndexFile::RemoveTag(const std::string& name) {
    if (table_) table_->RequireExclusive();
    if (!IsMdx()) {
        const std::string file = FileName();
        Close();
        platform::DeleteFile(file);
        return;
    }
    const int32_t i = IndexOfTag(name);
    if (i < 0) return;
    const int32_t count = TagCount();
    if (i < count - 1) {
        // A slot longer than its entry may run past the end of the header
        // (the file's slot length is only known to hold each entry's
        // fields): nothing beyond the header is moved or cleared.
        const auto inHeader = [&](int32_t slot, int64_t length) {
            const int64_t left = int64_t(kMdxHeaderSize) - (int64_t(tagTableOffset_) + int64_t(slot) * tagSlotLength_);
            return size_t(std::max<int64_t>(0, std::min(length, left)));
        };
        // With four tags and i = 1, entries 2 and 3 move to slots 1 and 2 and slot 3 is cleared.
        // Source and target overlap, hence memmove.
        std::memmove(TagEntryAt(i), TagEntryAt(i + 1), inHeader(i + 1, int64_t(count - 1 - i) * tagSlotLength_));
        std::memset(TagEntryAt(count - 1), 0, inHeader(count - 1, tagSlotLength_));
        // The in-memory parts make the same move as the entries. Swapping step by step takes the
        // removed tag's parser, views and header buffer to the last slot, where AddTag finds them.
        // Entry and buffer must keep the same slot number, since WriteTagHeader takes the page
        // from one and the data from the other.
        for (int32_t k = i; k < count - 1; ++k) {
            const size_t a = size_t(k), b = size_t(k + 1);
            std::swap(parsers_[a], parsers_[b]);
            std::swap(roots_[a], roots_[b]);
            std::swap(leaves_[a], leaves_[b]);
            std::swap(tagHeaders_[a], tagHeaders_[b]);
            tagHeaderDirty_[a] = true;
        }
        tagHeaderDirty_[size_t(count - 1)] = false;
    }
    PutLE16(Header() + mdxhdr::kTagCount, uint16_t(count - 1));
    WriteFileHeader();
    // The selection follows its tag into the slot it moved to; when the
    // selected tag itself goes nothing stays selected, so that no key of a
    // later change goes into the removed tree.
    if (selectedTag_ == i) {
        SelectTag(-1);
    } else if (selectedTag_ > i) {
        SelectTag(selectedTag_ - 1);
    }
}

// ---- B-tree operations across pages -------------------------------------------

int32_t TIndexFile::AllocatePage() {
    // Reserves the next page number and stores the raised counter; the page itself is not written.
    // An MDX file takes the number from the file header, so with 20 as next free block it returns
    // 20 and stores 22. An NDX file takes it from the page counter in its one header and goes up
    // by 1.
    bool locked = false;
    // A value of 0 means a caller such as ResetTag already holds the lock on page 0. Locking again
    // is skipped, and so is the unlock, which would end the caller's lock too early.
    if (LockedHeaderPage != 0) {
        LockPage(0, true);
        locked = true;
        // Another program may have taken pages since the header was last read. Reading it under
        // the lock keeps two programs from getting the same page.
        if (IsShared()) ReadHeader();
    }
    int32_t page;
    if (IsMdx()) {
        uint8_t* h = Header();
        page = int32_t(GetLE32(h + mdxhdr::kNextFreeBlock));
        // Rejects numbers inside the file header and those where adding 2 would overflow. The lock
        // is given back before the throw, because nobody further up knows of it.
        if (page < FirstPageNo() || page > INT32_MAX - 2) {
            if (locked) UnlockPage(0);
            RaiseCorrupt();
        }
        PutLE32(h + mdxhdr::kNextFreeBlock, uint32_t(page + 2));
        WriteFileHeader();
    } else {
        page = int32_t(GetLE32(currentTagHeader_ + taghdr::kPageCount));
        if (page < FirstPageNo() || page > INT32_MAX - 1) {
            if (locked) UnlockPage(0);
            RaiseCorrupt();
        }
    }
    // For an MDX tag this is a count of its own blocks. For an NDX file it is the very field the
    // page number came from, so this step is what moves the next allocation on.
    if (currentTagHeader_) {
        uint8_t* counter = currentTagHeader_ + taghdr::kPageCount;
        PutLE32(counter, GetLE32(counter) + uint32_t(IsMdx() ? 2 : 1));
        WriteHeader();
    }
    if (locked) UnlockPage(0);
    return page;
}

// Takes the tag header and root page from the file again, so that a root moved or grown by another
// program is found. The geometry is applied before the root is loaded. Unlike LoadRoot it lets
// errors for a damaged tree through.
void TIndexFile::ReloadRoot() {
    if (!currentRoot_ || selectedTag_ < 0) return;
    if (IsMdx()) {
        if (currentHeaderPage_ < FirstPageNo()) RaiseCorrupt();
        ReadRecord(currentHeaderPage_, currentTagHeader_);
    } else {
        ReadHeader();
    }
    ApplyGeometry(currentTagHeader_);
    ChooseComparators();
    currentRoot_->LoadPage(int32_t(GetLE32(currentTagHeader_ + taghdr::kRootPage)));
    currentLeaf_ = currentRoot_->Bottom();
    leaves_[size_t(selectedTag_)] = currentLeaf_;
}

// Walks from the root to the leaf for the current key and returns the result of the last page
// search. Inserting splits full pages on the way. Needs a selected tag, and leaves currentLeaf_ on
// the leaf reached.
int32_t TIndexFile::Descend(bool forInsert) {
    if (forInsert || UserRecNo <= 0) stagnantCrossings_ = 0;  // a new search
    if (IsShared()) ReloadRoot();
    // In unique and distinct tags the key alone decides. In plain tags equal keys are told apart
    // by record: an insert looks for the place of the new entry, a search for the entry of
    // UserRecNo.
    const int32_t mode = uniqueMode_ != umPlain ? kAnyRecord : forInsert ? kInsertPosition : UserRecNo;
    TIndexPage* view = currentRoot_;
    int32_t r = 1;
    int64_t guard = 0;
    while (view) {
        if (++guard > (int64_t(1) << 26)) RaiseCorrupt();  // a damaged tree
        // An inner view whose page turned out damaged shows nothing; the
        // views below it hold pages it no longer points to.
        if (view->Outside && view->LowerPage) RaiseCorrupt();
        r = view->SearchPage(mode);
        const bool leaf = !view->LowerPage;
        if (leaf && r > 0 && mode > 0) {
            // The record may lie beyond this leaf among equal keys.
            TIndexPage* up = view->UpperPage;
            while (up && up->EntryNo >= up->HighBracket) up = up->UpperPage;
            if (!up) break;
            up->SetPosition(up->EntryNo + 1);
            TIndexPage* below = up->LowerPage.get();
            below->GotoFirstEntry();
            view = below->LowerPage ? below->LowerPage.get() : below;
            continue;
        }
        if (forInsert) {
            // Split full pages on the way down: a split then always finds
            // a free slot in the parent.
            const int32_t kpp = geometry_.keysPerPage;
            // An inner page is split one entry earlier than a leaf: with 10 keys per page, at 9
            // entries against 10.
            if (view->EntryCount() >= (leaf ? kpp : kpp - 1)) view->Split();
        }
        if (leaf) break;
        view = view->LowerPage.get();
    }
    // Splits and steps to the right may have changed the path, so the leaf is taken from the
    // current root and not from the last view visited.
    currentLeaf_ = currentRoot_->Bottom();
    leaves_[size_t(selectedTag_)] = currentLeaf_;
    return r;
}

// Puts a new root above the present one, which makes the tree one level deeper. The new page
// starts with the old root as its single child. The header lock taken here is still held on
// return; ReleaseHeaderLock ends it.
void TIndexFile::GrowRoot() {
    std::unique_ptr<TIndexPage> fresh = NewRootView();
    fresh->AllocateNewPage();
    fresh->Lock();
    const int32_t headerPage = IsMdx() ? currentHeaderPage_ : 0;
    LockPage(headerPage, true);
    LockedHeaderPage = headerPage;
    PutLE32(currentTagHeader_ + taghdr::kRootPage, uint32_t(fresh->PageNo));
    // Each view owns the one below it, and the slot owns the root. The old root is moved out of
    // the slot first so that it can become the child of the new one without being destroyed.
    std::unique_ptr<TIndexPage> old = std::move(roots_[size_t(selectedTag_)]);
    TIndexPage* oldView = old.get();
    fresh->SetEntryCount(0);
    fresh->LowerPage = std::move(old);
    fresh->EntryNo = 0;
    fresh->Entry = fresh->EntryAt(0);
    fresh->LowBracket = 0;
    fresh->HighBracket = 0;
    // Entry 0 is filled while the entry count is 0 and both brackets are 0: the page points to one
    // child but counts no key.
    fresh->SetEntry(0, oldView->KeyAt(0), oldView->PageNo);
    oldView->SetUpperPage(fresh.get());
    // The new root reaches the file before the header names it: another
    // program that reads the header at this moment finds the old tree
    // below a sound root, never an unwritten page.
    fresh->Write();
    fresh->Modified = true;
    roots_[size_t(selectedTag_)] = std::move(fresh);
    currentRoot_ = roots_[size_t(selectedTag_)].get();
    if (IsMdx()) {
        WriteTagHeader(selectedTag_);
    } else {
        WriteFileHeader();
    }
}

// Ends the lock that GrowRoot leaves in place. Page 0 is a real lock for NDX files, so the test is
// against -1. Calling it with no lock held does nothing.
void TIndexFile::ReleaseHeaderLock() {
    if (LockedHeaderPage != -1) {
        UnlockPage(LockedHeaderPage);
        LockedHeaderPage = -1;
    }
}

// Gives the selected tag a new empty root and drops its old tree. Only the views are cleared; in
// an MDX file the old pages stay allocated, since the next free block is not moved back. Without a
// selected tag it does nothing.
void TIndexFile::ResetTag() {
    if (!currentRoot_ || !currentTagHeader_) return;
    Flush();
    const int32_t saved = LockedHeaderPage;
    bool locked = false;
    if (LockedHeaderPage != 0) {
        LockPage(0, true);
        // Tells AllocatePage that page 0 is locked already. The former value comes back on both
        // ways out, the normal one and the throw, or later allocations would skip their lock.
        LockedHeaderPage = 0;
        locked = true;
        if (IsShared()) ReadHeader();
    }
    // For an NDX file AllocatePage hands out this number next, so the new tree begins right behind
    // the header. It must follow ReadHeader, which would overwrite it.
    PutLE32(currentTagHeader_ + taghdr::kPageCount, uint32_t(headerLength_ / kIndexBlockSize));
    currentRoot_->Clear();
    try {
        currentRoot_->AllocateNewPage();
    } catch (...) {
        if (locked) UnlockPage(0);
        LockedHeaderPage = saved;
        throw;
    }
    PutLE32(currentTagHeader_ + taghdr::kRootPage, uint32_t(currentRoot_->PageNo));
    currentLeaf_ = currentRoot_;
    if (selectedTag_ >= 0) leaves_[size_t(selectedTag_)] = currentRoot_;
    WriteHeader();
    currentRoot_->Modified = true;
    currentRoot_->Write();
    if (locked) UnlockPage(0);
    LockedHeaderPage = saved;
}

// ---- writing ------------------------------------------------------------------

void TIndexFile::WriteHeader() {
    // Saves the header of the selected tag, which for an NDX file is the file header. In a shared
    // MDX file it is written at once so that others see it; in an exclusive one it is only marked,
    // and Flush writes it later. The MDX file header needs WriteFileHeader.
    if (!IsMdx()) {
        WriteFileHeader();
        return;
    }
    if (selectedTag_ < 0) return;
    if (IsShared()) {
        WriteTagHeader(selectedTag_);
    } else {
        tagHeaderDirty_[size_t(selectedTag_)] = true;
    }
}

// Writes slot i's header to the page named in its tag entry and leaves workAccessor_ on that
// entry. The mark is cleared even when no page is allocated yet, so AddTag has to write the header
// again once the page is known.
void TIndexFile::WriteTagHeader(int32_t i) {
    if (!IsMdx() || i < 0 || i >= kMaxTags || tagHeaders_[size_t(i)].empty()) return;
    workAccessor_->Point(TagEntryAt(i));
    const int32_t page = workAccessor_->HeaderPage();
    // Never into the file header (a tag whose page is not allocated yet).
    if (page >= FirstPageNo()) WriteRecord(page, tagHeaders_[size_t(i)].data());
    tagHeaderDirty_[size_t(i)] = false;
}

// The qualified call is needed: a plain WriteHeader() would run the one of TIndexFile, which
// handles the tag header and itself calls this method for NDX files.
void TIndexFile::WriteFileHeader() { TPagedFile::WriteHeader(); }

void TIndexFile::Flush() {
    if (!Active()) return;
    if (IsMdx()) {
        for (int32_t i = 0; i < kMaxTags; ++i) {
            if (tagHeaderDirty_[size_t(i)]) WriteTagHeader(i);
            if (roots_[size_t(i)]) roots_[size_t(i)]->WriteChain();
        }
    } else if (roots_[0]) {
        roots_[0]->WriteChain();
    }
    FlushHeader();
}

// Steps one position before the first entry, so that a move forward arrives at the first key. Both
// this and PositionAfterLast start a new walk and therefore reset the count of stagnant crossings.
void TIndexFile::PositionBeforeFirst() {
    stagnantCrossings_ = 0;
    if (!currentRoot_) return;
    currentRoot_->GotoFirstEntry();
    currentLeaf_ = currentRoot_->Bottom();
    currentLeaf_->SetPosition(currentLeaf_->EntryNo - 1);
}

void TIndexFile::PositionAfterLast() {
    stagnantCrossings_ = 0;
    if (!currentRoot_) return;
    currentRoot_->GotoLastEntry();
    currentLeaf_ = currentRoot_->Bottom();
    currentLeaf_->SetPosition(currentLeaf_->EntryNo + 2);
}

// ---- index definitions and locales ------------------------------------------------

std::string TrimUpper(const std::string& text) {
    // The casts matter: where char is signed, letters above 0x7F would be negative, compare as
    // less than a blank and be cut off. Text of nothing but blanks becomes empty.
    size_t a = 0, b = text.size();
    while (a < b && uint8_t(text[a]) <= 0x20) ++a;
    while (b > a && uint8_t(text[b - 1]) <= 0x20) --b;
    return platform::AnsiUpperCase(std::string_view(text).substr(a, b - a));
}

TDbfIndexDef::TDbfIndexDef(const std::string& indexFile, const std::string& sortField, TIndexOptions options)
    : indexFile_(TrimUpper(indexFile)), sortField_(TrimUpper(sortField)), options_(options) {}

void TDbfIndexDef::SetIndexFile(const std::string& name) { indexFile_ = TrimUpper(name); }
void TDbfIndexDef::SetSortField(const std::string& expression) { sortField_ = TrimUpper(expression); }

// temporary_ is left alone, so a copy of a definition made by DescribeTag does not become
// temporary itself. The strings are trimmed and upper-cased already.
void TDbfIndexDef::Assign(const TDbfIndexDef& source) {
    indexFile_ = source.indexFile_;
    sortField_ = source.sortField_;
    options_ = source.options_;
}

TLCIDList::TLCIDList() {
    // Sorting is what makes the binary search in Contains valid. The list is made once per run, so
    // a collation installed later is not seen until the program starts again.
    items_ = platform::SupportedLocales();
    std::sort(items_.begin(), items_.end());
}

const TLCIDList& TLCIDList::Instance() {
    static const TLCIDList list;
    return list;
}

bool TLCIDList::Contains(uint32_t lcid) const { return std::binary_search(items_.begin(), items_.end(), lcid); }

}  // namespace dbf

// ---- index-file work of the table file ----------------------------------------

namespace dbf {

namespace {

// Index file mode for a table mode (create: the index is being made).
TPagedFileMode IndexModeFor(TPagedFileMode tableMode, bool create) {
    // A memory table gets a newly made memory index in both of its modes. Exclusive and shared
    // tables pass their way of sharing on, and create decides between making and opening. The
    // remaining modes give a read-only index, even when create is set.
    switch (tableMode) {
        case pmMemoryCreate:
        case pmMemoryOpen:
            return pmMemoryCreate;
        case pmExclusiveCreate:
        case pmExclusiveOpen:
            return create ? pmExclusiveCreate : pmExclusiveOpen;
        case pmSharedCreate:
        case pmSharedOpen:
            return create ? pmSharedCreate : pmSharedOpen;
        default:
            return pmReadOnly;
    }
}

class TIndexSupportImpl : public TIndexSupport {
public:
    void OpenProductionIndex(TDbfFile& table) override {
        if (table.TableFormat() == dfFoxPro || !table.HasProductionIndexFlag()) return;
        const std::string name = ProductionIndexName(table);
        if (platform::FileExists(name)) {
            std::unique_ptr<TIndexFile> index = NewIndexFile(table, name, table.Mode(), false);
            index->Open();
            // The index is destroyed on return and the table opens without it. The name and the
            // reason stay with the table for later messages.
            if (index->DontOpen()) {
                table.SetDeclinedIndex(
                    name, platform::Format(STRING_INDEX_DECLINED, name.c_str(), index->LocaleProblem().c_str()));
                return;
            }
            // Taken before the move, since the table owns the index afterwards and index is empty.
            TIndexFile* file = index.get();
            file->SetIsProduction(true);
            table.AddIndexFile(std::move(index));
            table.SetProductionIndex(file);
            for (const std::string& tag : file->TagNames()) table.RegisterIndexName(tag, file);
            return;
        }
        // Unless the handler objects, the table header stops naming an index file and the table
        // opens without one. If the handler clears the value, the header stays and opening is
        // given up.
        bool deleteLink = true;
        if (table.OnIndexMissing) table.OnIndexMissing(deleteLink);
        if (deleteLink) {
            table.SetProductionIndexFlag(false);
            table.WriteHeader();
        } else {
            table.SetAbortOpen(true);
        }
    }
};

}  // namespace

TIndexSupport* DefaultIndexSupport() {
    static TIndexSupportImpl support;
    return &support;
}

std::string ProductionIndexName(const TDbfFile& table) { return table.CompanionFileName(".mdx", false); }

// Prepares an index object but does not open it. The locale handler and file mode have to be in
// place before Open, which asks the one in CheckCollation and tests the other to decide whether to
// create.
std::unique_ptr<TIndexFile> NewIndexFile(TDbfFile& table, const std::string& fileName, TPagedFileMode mode,
                                         bool autoCreate) {
    auto index = std::make_unique<TIndexFile>(&table);
    index->SetFileName(fileName);
    index->SetMode(mode);
    index->SetAutoCreate(autoCreate);
    index->SetTableCodePage(table.CodePage());
    index->SetLocaleErrorHandler(table.OnLocaleError);
    return index;
}

TIndexFile* FindIndexFile(TDbfFile& table, const std::string& name) {
    return dynamic_cast<TIndexFile*>(table.IndexFileOfName(name));
}

// Fills one tag, or all of them when tagName is empty, from the table's records. Selection and
// update mode are put back at the end. In an exclusive file a tag that refuses its keys is removed
// and the others are finished before the error is thrown; in a shared file the first error stops
// the work.
void RegenerateIndex(TDbfFile& table, TIndexFile& index, const std::string& tagName) {
    const std::string savedName = index.SelectedTagName();
    const bool savedMode = index.UpdateMode();
    auto restore = [&] {
        // Removing the tag of an NDX file closes the index, and there is nothing left to flush or
        // select.
        if (!index.IsOpen()) return;
        index.Flush();
        index.SetUpdateMode(savedMode);
        index.SelectTagByName(savedName);
    };
    // A tag that cannot tell its keys would be rebuilt empty: its header
    // gets them from its expression first (or the rebuild is refused).
    if (tagName.empty()) {
        for (int32_t i = 0; i < index.TagCount(); ++i) {
            index.SelectTag(i);
            index.RedescribeKeys();
        }
    } else {
        index.SelectTagByName(tagName);
        index.RedescribeKeys();
    }
    if (tagName.empty()) {
        if (!index.IsMdx()) index.SelectTag(0);
        index.ClearFile();
        index.SetUpdateMode(false);
    } else {
        index.SelectTagByName(tagName);
        if (index.IsShared()) index.ResetTag();
        index.SetUpdateMode(true);
    }
    if (!index.IsShared()) {
        // Nobody else changes the file: every tag is built at once from the
        // sorted keys. A tag that refuses its keys goes; the others are
        // filled completely; the first refusal is reported.
        std::vector<int32_t> tags;
        if (tagName.empty()) {
            for (int32_t i = 0; i < index.TagCount(); ++i) tags.push_back(i);
        } else if (index.SelectedTag() >= 0) {
            tags.push_back(index.SelectedTag());
        }
        // Names are collected before any removal, because RemoveTag shifts the later tags down. If
        // slots 0 and 2 fail, the tag from slot 2 is at 1 once the first is gone; its name still
        // finds it.
        std::vector<std::string> names;
        for (int32_t t : tags) {
            index.SelectTag(t);
            names.push_back(index.SelectedTagName());
        }
        const std::vector<std::exception_ptr> errors = index.BuildTags(table, tags);
        std::exception_ptr first;
        for (size_t i = 0; i < errors.size(); ++i) {
            if (!errors[i]) continue;
            if (!first) first = errors[i];
            try {
                index.RemoveTag(names[i]);
            } catch (...) {
                // The refusal is the error to report.
            }
        }
        restore();
        if (first) std::rethrow_exception(first);
        return;
    }
    try {
        const int32_t count = table.RecordCount();
        for (int32_t n = 1; n <= count; ++n) {
            uint8_t* buffer = table.BeforeImage();
            // A short read means the table ends earlier than its record count says, and the
            // rebuild stops with the records read so far.
            if (table.ReadRecord(n, buffer) < table.RecordSize()) break;
            index.InsertRecordKeys(n, buffer);
        }
    } catch (const EDbfError&) {
        // The tag selected when the insert failed is taken as the one that refused its key. Its
        // name is fetched before RemoveTag changes the selection.
        const std::string failed = index.SelectedTagName();
        try {
            index.RemoveTag(failed);
        } catch (...) {
            // The original error is the one to report.
        }
        restore();
        throw;
    }
    restore();
}

// Finds or opens the index file for name, registers the name and, where the tag is missing or to
// be made anew, adds and fills it. A name with an extension is a file of its own; one without is a
// tag in the production index, which is made if the table has none. Each way out goes through
// returnShared.
void OpenIndex(TDbfFile& table, const std::string& name, const std::string& expression, TIndexOptions options,
               bool create) {
    // Remembers whether this call changed the table's mode. A table that was exclusive from the
    // start is then left exclusive.
    bool switched = false;
    auto switchExclusive = [&] {
        if (!switched && table.IsShared()) {
            table.SwitchToExclusive();
            switched = true;
        }
    };
    auto returnShared = [&] {
        if (switched) table.ReturnFromExclusive();
        switched = false;
    };

    const bool readOnly = table.Mode() == pmReadOnly;
    TIndexFile* f = FindIndexFile(table, name);
    TIndexFile* production = dynamic_cast<TIndexFile*>(table.ProductionIndex());
    if (f && f == production && create && !readOnly) {
        // The tag is made anew; removing it needs sole access, like adding.
        switchExclusive();
        try {
            f->RemoveTag(name);
        } catch (...) {
            returnShared();
            throw;
        }
        f = nullptr;
    }

    TIndexFile* added = nullptr;         // index file added by this call
    bool addedIsProduction = false;
    int32_t registered = -1;             // name registration made by this call
    if (!f && !name.empty()) {
        std::string fileName;
        bool isProduction = false;
        if (!ExtractFileExt(name).empty()) {
            fileName = name;
        } else if (production) {
            f = production;
        } else {
            fileName = ProductionIndexName(table);
            isProduction = true;
        }
        if (!fileName.empty()) {
            // A read-only table writes nothing: a missing index file is
            // skipped, not made.
            if (readOnly && !platform::FileExists(fileName)) {
                returnShared();
                return;
            }
            std::unique_ptr<TIndexFile> index = NewIndexFile(table, fileName, IndexModeFor(table.Mode(), create),
                                                             !readOnly && (create || !expression.empty()));
            try {
                index->Open();
            } catch (...) {
                returnShared();
                throw;
            }
            if (index->DontOpen()) {
                returnShared();
                return;
            }
            if (index->IsCreateMode() && expression.empty()) {
                // Nothing to make: the empty file just created goes again.
                index->Close();
                platform::DeleteFile(fileName);
                returnShared();
                return;
            }
            // From here on create tells whether the index file was really just made, not what the
            // caller asked for. A file that was found and opened skips the creation, unless the
            // tag turns out to be missing from the production index below.
            create = index->IsCreateMode();
            f = index.get();
            added = f;
            table.AddIndexFile(std::move(index));
            if (isProduction) {
                f->SetIsProduction(true);
                table.SetProductionIndex(f);
                addedIsProduction = true;
            }
        }
        // The position is kept for undo. A name that was known before leaves registered at -1, so
        // undo does not remove a registration this call did not make.
        if (f && table.IndexOfName(name) < 0) registered = int32_t(table.RegisterIndexName(name, f));
    }
    if (!f) {
        returnShared();
        return;
    }
    // An open production index may lack this tag; the call then turns into adding it.
    if (!create && f == table.ProductionIndex()) create = f->IndexOfTag(name) < 0;
    // What this call registered goes again when no tag comes of it.
    auto undo = [&](bool deleteAdded) {
        if (registered >= 0 && size_t(registered) < table.IndexNames().size()) {
            table.IndexNames().erase(table.IndexNames().begin() + registered);
        }
        if (added) {
            // Copied first, because RemoveIndexFile takes the index away from the table that owns
            // it and added must not be used after that.
            const std::string fileName = added->FileName();
            if (addedIsProduction) table.SetProductionIndex(nullptr);
            table.RemoveIndexFile(added);
            if (deleteAdded) platform::DeleteFile(fileName);
        }
    };
    if (create && readOnly) {
        // A missing tag of a read-only table is skipped like a missing file.
        undo(false);
        returnShared();
        return;
    }
    if (!create) {
        returnShared();
        return;
    }
    try {
        switchExclusive();
        // The tag stores the upper-case form, the same form TDbfIndexDef keeps, so expressions
        // compare equal whatever case the caller typed.
        const std::string upper = platform::AnsiUpperCase(expression);
        f->AddTag(upper, name, options);
        RegenerateIndex(table, *f, name);
        // The table header names the production index only after the tag has been filled. If
        // building fails, the flag is not set by this call.
        if (f->IsMdx() && f == table.ProductionIndex()) {
            table.SetProductionIndexFlag(true);
            table.WriteHeader();
        }
    } catch (...) {
        // undo needs the sole access taken above to drop the file and registration, so it runs
        // before the table goes back to shared mode.
        undo(true);
        returnShared();
        throw;
    }
    returnShared();
}

}  // namespace dbf
