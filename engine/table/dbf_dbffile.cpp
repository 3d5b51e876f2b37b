#include "engine/table/dbf_dbffile.h"

#include <algorithm>
#include <exception>
#include <cctype>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstring>

#include "engine/table/dbf_lang.h"
#include "engine/table/dbf_str.h"
#include "engine/table/dbf_switch.h"
#include "platform/codepage.h"
#include "platform/datetime.h"
#include "platform/file.h"
#include "platform/force_together.h"

namespace dbf {

namespace {

constexpr uint8_t kTerminator = 0x0D;
constexpr uint8_t kEndMarker = 0x1A;
constexpr int32_t kMaxFieldCount = 4095;
// Zero bytes a FoxPro header carries after the terminator.
constexpr int32_t kFoxProBacklink = 263;
// Largest HeaderSize and RecordSize the 16-bit header fields can hold.
constexpr int64_t kMaxHeaderField = 65535;
// Field types FoxPro 2 (0x02, 0xF5) lacks.
constexpr const char* kVisualFoxProLetters = "+0OTYIBP";

int32_t BaseHeaderSize(TDbfFormat format) { return format == dfDbase7 ? 68 : 32; }

std::string UpperName(std::string s) {
    for (char& c : s)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return s;
}

// A size for a message (definitions can add up beyond int).
int Shown(int64_t size) { return static_cast<int>(std::min<int64_t>(size, INT_MAX)); }

[[noreturn]] void RaiseInvalidFile() { throw EDbfError(EDbfError::ekInvalidFile, STRING_INVALID_DBF_FILE); }

bool UsesVisualFoxProTypes(const TDbfFieldDefs& defs) {
    for (int32_t i = 0; i < defs.Count(); ++i) {
        const char letter = defs[i].NativeFieldType();
        if (letter != 0 && std::strchr(kVisualFoxProLetters, letter) != nullptr) return true;
    }
    return false;
}

}  // namespace

// ---------------------------------------------------------------------------

TDbfFile::TDbfFile() : fieldDefs_(nullptr) {}

TDbfFile::~TDbfFile() {
    try {
        CloseTable();
    } catch (...) {
        // A destructor must not throw; the storage is released regardless.
    }
    productionIndex_ = nullptr;
    indexNames_.clear();
    indexFiles_.clear();
}

void TDbfFile::SetTableFormat(TDbfFormat format) {
    tableFormat_ = format;
    fieldDefs_.SetTableFormat(format);
}


// ---- opening ----

void TDbfFile::OpenTable() {
    if (Active()) return;
    abortOpen_ = false;
    declinedIndex_.clear();
    declinedIndexFile_.clear();
    unsupportedIndex_.clear();
    // A switch of the table's files cut short (a restore) is carried out
    // before anything is read: the old set or the new one, never a mix.
    if (!IsCreateMode() && Stream() == nullptr && !FileName().empty()) FinishInterruptedSwitch(FileName());
    OpenStorage();
    if (!IsCreateMode()) {
        try {
            ReadTable();
        } catch (...) {
            fieldDefs_.Clear();
            lockField_ = nullptr;
            nullFlagsField_ = nullptr;
            hasAutoInc_ = false;
            throw;
        }
        if (abortOpen_) return;
    }
    for (auto& index : indexFiles_)
        if (!index->IsOpen()) index->Open();
}

void TDbfFile::ReadTable() {
    headerDirty_ = false;
    // The fixed part first: it tells the format and the header size.
    SetHeaderSize(32);
    ReadHeader();  // SetHeaderSize reads only when the size changes
    const uint8_t* h = Header();
    const uint8_t version = h[0];
    switch (version & 7) {
        case 2: case 5: SetTableFormat(dfFoxPro); break;
        case 3: SetTableFormat(h[29] != 0 ? dfDbase4 : dfDbase3); break;
        case 4: SetTableFormat(dfDbase7); break;
        default:
            if (version == 0x30 || version == 0x31) SetTableFormat(dfFoxPro);
            else RaiseInvalidFile();
    }

    const int32_t recordSize = GetLE16(h + 10);
    const int32_t headerSize = GetLE16(h + 8);
    if (recordSize == 0 || headerSize == 0) {
        SetHeaderSize(0);
        SetRecordSize(0);
        abortOpen_ = true;
        return;
    }
    // A header too short for its own fixed part cannot be a table.
    if (headerSize < BaseHeaderSize(tableFormat_)) RaiseInvalidFile();
    // A header claiming more than the file holds (a damaged or foreign
    // size) would make the table look empty, and writing would then land
    // on the records that are really there: such a table is only read.
    if (Mode() != pmReadOnly && !IsMemoryMode(Mode())) {
        const int64_t data = StorageSize() - headerSize;
        if (data < 0 || (data > 1 && data < recordSize)) RaiseInvalidFile();
    }
    SetRecordSize(recordSize);
    SetHeaderSize(headerSize);
    ReadHeader();  // all of it, zero-filled past the end of the file
    uint8_t* header = Header();
    const std::vector<uint8_t> asRead(header, header + HeaderSize());

    const int32_t count = RecordCount();
    if (static_cast<uint32_t>(count) != GetLE32(header + 4)) {
        PutLE32(header + 4, static_cast<uint32_t>(count));
        headerDirty_ = true;
    }

    // Language.
    if (tableFormat_ == dfDbase7) {
        const std::string name = LanguageName();
        fileCodePage_ = CodePageFromLanguageName(name);
        // A name without a recognisable code page (an empty one included,
        // which this engine writes when no driver matches) gives no driver.
        try {
            languageId_ = name.empty() ? 0 : LanguageIdFromName(name);
        } catch (const platform::Exception&) {
            languageId_ = 0;
        }
    } else {
        languageId_ = header[29];
        fileCodePage_ = LanguageIdToCodePage(languageId_);
        // Without a driver byte a .cpg file beside the table may name the
        // code page (GDAL writes one).
        if (languageId_ == 0) fileCodePage_ = CodePageOfCpgFile();
    }
    codePage_ = fileCodePage_ != 0 ? fileCodePage_ : DbfGlobals().DefaultCodePage;

    ReadFieldDefs();

    // The version byte stays as the file has it, memo bit included: other
    // programs set it by their own rules (dbffile's 0x8B tables without a
    // memo field), and some refuse a table whose byte another changed.
    if (HasMemoFields()) OpenMemoFile(false, 0);
    if (tableFormat_ != dfFoxPro) headerDirty_ = true;

    const uint8_t linkAsRead = header[28];
    if (tableFormat_ != dfFoxPro && header[28] != 0) {
        // Opened without index support, the production index stays closed
        // and the records may not change (ChangeRefusal).
        if (indexSupport_ == nullptr) unsupportedIndex_ = CompanionFileName(".mdx", false);
        if (TIndexSupport* support = indexSupport_) {
            // A header write asked for meanwhile (the link dropped) only
            // marks the header: it is written once, below.
            deferHeaderWrite_ = true;
            try {
                support->OpenProductionIndex(*this);
            } catch (...) {
                deferHeaderWrite_ = false;
                throw;
            }
            deferHeaderWrite_ = false;
            if (abortOpen_) return;
        }
    }
    header = Header();

    if (headerDirty_) {
        if (Mode() == pmReadOnly || Mode() == pmNone) {
            // A reader cannot write the header: its corrections stay in
            // memory, and it never waits for the append lock.
        } else if (IsShared()) {
            // Other programs may have appended (count, next autoincrement
            // values) since the header was read: it is read again under the
            // append lock and this open's corrections are made on the fresh
            // copy, so that the rewrite puts nothing back. While another
            // program holds that lock it is appending and rewrites the
            // header itself; the open does not wait for it.
            //
            // A header the open leaves as it was read needs neither the lock
            // nor the second read: nothing is written.
            const uint8_t link = header[28];
            if (HeaderChangedByOpen(asRead) && LockPage(0, false)) {
                ReadHeader();
                header = Header();
                const std::vector<uint8_t> inFile(header, header + HeaderSize());
                if (link != linkAsRead) header[28] = link;
                PutLE32(header + 4, CorrectedCount(GetLE32(header + 4)));
                RewriteHeaderIfChanged(inFile);
                UnlockPage(0);
            }
        } else {
            RewriteHeaderIfChanged(asRead);
        }
    }
    headerDirty_ = false;
}

int32_t TDbfFile::CountedPages(int32_t pages) {
    const uint8_t* header = Header();
    const int32_t recordSize = RecordSize();
    if (header == nullptr || HeaderSize() < 8 || recordSize <= 0 || File() == nullptr) return pages;
    const int64_t claimed = GetLE32(header + 4);
    // From the end back to the header's count, a chunk at a time: only the
    // first byte of each place is looked at.
    const int64_t perChunk = std::max<int64_t>(1, 65536 / recordSize);
    std::vector<uint8_t> chunk;
    int64_t n = pages;
    while (n > claimed) {
        const int64_t span = std::min(perChunk, n - claimed);
        const int64_t first = n - span + 1;
        const int64_t length = span * recordSize;
        chunk.resize(static_cast<size_t>(length));
        if (File()->ReadAt(chunk.data(), length, PageOffset(static_cast<int32_t>(first))) != length) return pages;
        for (int64_t i = span - 1; i >= 0; --i) {
            const uint8_t flag = chunk[static_cast<size_t>(i * recordSize)];
            if (flag == ' ' || flag == '*') return static_cast<int32_t>(first + i);
        }
        n = first - 1;
    }
    return static_cast<int32_t>(n);
}

uint32_t TDbfFile::CorrectedCount(uint32_t headerCount) {
    // The records in the file, unless appends are in progress.
    const uint32_t inFile = static_cast<uint32_t>(RecordCount());
    if (headerCount == inFile || AppendsInProgress(std::min(headerCount, inFile), std::max(headerCount, inFile)))
        return headerCount;
    return inFile;
}

bool TDbfFile::AppendsInProgress(uint32_t low, uint32_t high) {
    // Near the end of the table, any lock of another open: an append that
    // reserved a number below a finished one has yet to raise the count,
    // one of another program may have raised it and yet to write its
    // record. Further down, a lock on a place that holds no record: an
    // append that waited (for page 0, or held up by the system) while more
    // appends than the window passed its number; it raises the count when
    // it goes on, so the records in the file would count its record twice.
    // Records being edited are locked places that hold a record. Locked
    // runs are halved until each lock is found: a few tests per lock held.
    high = std::min<uint32_t>(high, INT32_MAX - 2);
    low = std::min(low, high);
    const uint32_t first = low > static_cast<uint32_t>(kMaxConcurrentAppends) ? low - kMaxConcurrentAppends : 1;
    const uint32_t last = std::min<uint32_t>(high, low + kMaxConcurrentAppends) + 1;
    if (PagesLockedByOther(static_cast<int32_t>(first), static_cast<int32_t>(last))) return true;
    return EmptyPlaceLockedByOther(1, static_cast<int32_t>(first) - 1) ||
           EmptyPlaceLockedByOther(static_cast<int32_t>(last) + 1, static_cast<int32_t>(high));
}

bool TDbfFile::EmptyPlaceLockedByOther(int32_t first, int32_t last) {
    if (first > last || !PagesLockedByOther(first, last)) return false;
    if (first == last) return !PlaceHoldsRecord(first);
    const int32_t middle = first + (last - first) / 2;
    return EmptyPlaceLockedByOther(first, middle) || EmptyPlaceLockedByOther(middle + 1, last);
}

void TDbfFile::ReadFieldDefs() {
    fieldDefs_.Clear();
    fieldDefs_.SetTableFormat(tableFormat_);
    lockField_ = nullptr;
    nullFlagsField_ = nullptr;
    hasAutoInc_ = false;

    const uint8_t* header = Header();
    const int32_t headerSize = HeaderSize();
    const int32_t descSize = TDbfFieldDef::DescriptorSize(tableFormat_);
    const int32_t base = BaseHeaderSize(tableFormat_);
    const int32_t maxCount = (headerSize - base) / descSize;
    int32_t pos = base;
    int32_t offset = 1;
    int32_t nullBits = 0;
    bool terminated = false;
    for (int32_t i = 0; i < maxCount; ++i) {
        TDbfFieldDef& def = fieldDefs_.AddFieldDef();
        const int32_t stored = def.ReadDescriptor(header + pos, tableFormat_);
        if (def.FieldName().empty() || def.NativeFieldType() == 0) RaiseInvalidFile();
        def.SetOffset(offset);
        // The record must hold the field as stored and as the codec sees it.
        if (static_cast<int64_t>(offset) + std::max(stored, def.Size()) > RecordSize()) RaiseInvalidFile();
        if (tableFormat_ == dfFoxPro && (header[pos + 18] & 0x02) != 0) def.SetNullPosition(nullBits++);
        offset += stored;
        pos += descSize;
        if (fieldDefs_.Count() > kMaxFieldCount)
            throw EDbfError(EDbfError::ekInvalidFile, platform::Format(STRING_INVALID_FIELD_COUNT, fieldDefs_.Count()));
        if (pos < headerSize && header[pos] == kTerminator) {
            terminated = true;
            break;
        }
    }
    if (tableFormat_ == dfDbase7 && terminated) ReadFieldProperties(pos + 1);
    FindSystemFields();
}

void TDbfFile::ReadFieldProperties(int32_t blockStart) {
    // Field-properties block (dBase 7), relative to its start:
    //   OFFSET SIZE DESCRIPTION
    //   0      2    number of entries
    //   2      2    offset of the entry array
    //   4      12   not used here
    // Entry (15 bytes): 2-3 field number (1-based), 4 kind (1 required,
    // 2 minimum, 3 maximum, 4 default), 11-12 offset of the value, 13-14
    // length of the value.
    const int64_t headerSize = HeaderSize();
    if (static_cast<int64_t>(blockStart) + 16 >= headerSize) return;
    const uint8_t* block = Header() + blockStart;
    const int64_t room = headerSize - blockStart;
    const int32_t entries = GetLE16(block);
    const int32_t arrayOffset = GetLE16(block + 2);
    for (int32_t i = 0; i < entries; ++i) {
        const int64_t at = arrayOffset + 15LL * i;
        if (at + 15 > room) break;
        const uint8_t* entry = block + at;
        const int32_t fieldNo = GetLE16(entry + 2);
        if (fieldNo == 0 || fieldNo > fieldDefs_.Count()) continue;
        TDbfFieldDef& def = fieldDefs_[fieldNo - 1];
        const uint8_t kind = entry[4];
        if (kind == 1) {
            def.SetRequired(true);
            continue;
        }
        if (kind < 2 || kind > 4 || def.Size() <= 0) continue;
        const int64_t valueOffset = GetLE16(entry + 11);
        int64_t length = GetLE16(entry + 13);
        if (valueOffset >= room) continue;
        length = std::min<int64_t>({length, def.Size(), room - valueOffset});
        uint8_t* dst = kind == 2 ? def.MinValue() : (kind == 3 ? def.MaxValue() : def.DefaultValue());
        std::memcpy(dst, block + valueOffset, static_cast<size_t>(length));
        if (kind == 2) def.SetHasMin(true);
        else if (kind == 3) def.SetHasMax(true);
        else def.SetHasDefault(true);
    }
}

void TDbfFile::FindSystemFields() {
    lockField_ = nullptr;
    nullFlagsField_ = nullptr;
    hasAutoInc_ = false;
    for (int32_t i = 0; i < fieldDefs_.Count(); ++i) {
        TDbfFieldDef& def = fieldDefs_[i];
        const std::string name = UpperName(def.FieldName());
        if (name == "_DBASELOCK") lockField_ = &def;
        else if (name == "_NULLFLAGS" && tableFormat_ == dfFoxPro && def.NativeFieldType() == '0')
            nullFlagsField_ = &def;
        if (def.NativeFieldType() == '+' && tableFormat_ == dfDbase7) hasAutoInc_ = true;
    }
    lockNameLength_ = 0;
    if (lockField_ != nullptr) {
        const int32_t nameLength = static_cast<int32_t>(DbfGlobals().ComputerName.size());
        lockNameLength_ = std::max(0, std::min(lockField_->Size() - 8, nameLength));
    }
}

std::string TDbfFile::CompanionFileName(const std::string& extension, bool create) const {
    // The extension takes the case of the table's own (a peer's T.DBF keeps
    // its memos in T.DBT and its index in T.MDX); an existing file of the
    // other case is used when the preferred one does not exist (file names
    // here are case-sensitive).
    const std::string tableExt = ExtractFileExt(FileName());
    bool upper = false;
    for (unsigned char c : tableExt) {
        if (c >= 'a' && c <= 'z') {
            upper = false;
            break;
        }
        if (c >= 'A' && c <= 'Z') upper = true;
    }
    std::string lowerExt = extension;
    for (char& c : lowerExt) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    const std::string lower = ChangeFileExt(FileName(), lowerExt);
    const std::string upperName = ChangeFileExt(FileName(), UpperAscii(lowerExt));
    const std::string& preferred = upper ? upperName : lower;
    const std::string& other = upper ? lower : upperName;
    if (create || IsMemoryMode(Mode()) || platform::FileExists(preferred) || !platform::FileExists(other))
        return preferred;
    return other;
}

int32_t TDbfFile::CodePageOfCpgFile() const {
    // One line naming the code page: "850", "CP850", "1252", "ANSI 1252",
    // "windows-1252", "IBM850" ... Names without a number (UTF-8) and code
    // pages without a converter here are not used.
    if (IsMemoryMode(Mode())) return 0;
    const std::string name = CompanionFileName(".cpg", false);
    if (!platform::FileExists(name)) return 0;
    char text[64] = {};
    int64_t got = 0;
    try {
        got = platform::GetFileSystem().Open(name, platform::faRead, platform::fsDenyNone, false)->ReadAt(text, sizeof text - 1, 0);
    } catch (const platform::EFOpenError&) {
        return 0;
    }
    std::string upper = UpperName(std::string(text, static_cast<size_t>(std::max<int64_t>(got, 0))));
    size_t at = upper.find_first_not_of(" \t");
    for (const char* prefix : {"WINDOWS-", "ANSI ", "OEM ", "CP", "IBM", "MS"}) {
        const size_t n = std::strlen(prefix);
        if (at != std::string::npos && upper.compare(at, n, prefix) == 0) {
            at += n;
            break;
        }
    }
    if (at == std::string::npos) return 0;
    int32_t codePage = 0;
    size_t digits = 0;
    for (; at < upper.size() && upper[at] >= '0' && upper[at] <= '9' && digits < 6; ++at, ++digits)
        codePage = codePage * 10 + (upper[at] - '0');
    if (digits == 0 || upper.find_first_not_of(" \t\r\n", at) != std::string::npos) return 0;
    return platform::IsCodePageInstalled(codePage) ? codePage : 0;
}

std::string TDbfFile::MemoFileName(bool create) const { return CompanionFileName(MemoFileExtension(), create); }

void TDbfFile::OpenMemoFile(bool create, int32_t blockSize) {
    const std::string name = MemoFileName(create);
    const bool memory = IsMemoryMode(Mode());
    if (!create && !memory && !platform::FileExists(name)) {
        memoFile_ = std::make_unique<TNullMemoFile>(this);
    } else if (tableFormat_ == dfFoxPro) {
        memoFile_ = std::make_unique<TFoxProMemoFile>(this);
    } else {
        memoFile_ = std::make_unique<TDbaseMemoFile>(this);
    }
    memoFile_->SetFileName(name);
    memoFile_->SetMode(Mode());
    memoFile_->SetAutoCreate(create ? AutoCreate() : false);
    memoFile_->SetRequestedBlockSize(create ? blockSize : 0);
    memoFile_->SetTableFormat(MemoFormat());
    memoFile_->SetAppendOnly(syncWrites_);
    memoFile_->OpenMemo();
}

TDbfFormat TDbfFile::MemoFormat() const {
    // The version byte tells the kind of memo file: other programs write
    // dBase III tables (0x83) with a language driver byte, which makes them
    // dBase IV here, and dBase IV ones (0x8B) without. Only a byte that
    // says nothing (memo bit clear) leaves it to the level.
    if (tableFormat_ == dfDbase3 || tableFormat_ == dfDbase4) {
        const uint8_t version = Header()[0];
        if ((version & 0x08) != 0) return dfDbase4;
        if ((version & 0x80) != 0) return dfDbase3;
    }
    return tableFormat_;
}

// ---- creating ----

void TDbfFile::CheckCreateSizes(const TDbfFieldDefs& defs) const {
    // Header bytes 8-11 hold both sizes in 16 bits each: a larger table
    // cannot be described, and is refused before anything is written.
    int64_t headerSize = static_cast<int64_t>(TDbfFieldDef::DescriptorSize(tableFormat_)) * defs.Count() +
                         BaseHeaderSize(tableFormat_) + 1;
    if (tableFormat_ == dfFoxPro) headerSize += kFoxProBacklink;
    if (headerSize > kMaxHeaderField)
        throw EDbfError(EDbfError::ekInvalidDefinition, platform::Format(STRING_HEADER_TOO_LARGE, Shown(headerSize)));
    int64_t recordSize = 1;
    const bool visualFoxPro = UsesVisualFoxProTypes(defs);
    for (int32_t i = 0; i < defs.Count(); ++i) {
        const TDbfFieldDef& def = defs[i];
        // As CreateTable will size it: a date-time kept as text takes 22.
        int64_t size = (storeDateTimeAsText_ && def.FieldType() == ftDateTime) ? 22 : std::max(def.Size(), 0);
        if (tableFormat_ == dfFoxPro && def.IsBlob() && !visualFoxPro) size = 10;  // ten-digit block numbers
        recordSize += size;
    }
    if (recordSize > kMaxHeaderField)
        throw EDbfError(EDbfError::ekInvalidDefinition, platform::Format(STRING_RECORD_TOO_LARGE, Shown(recordSize)));
}

void TDbfFile::CreateTable(const TDbfFieldDefs& defs, int32_t memoBlockSize) {
    CheckCreateSizes(defs);
    SetRecordCount(0);
    if (languageId_ == 0) languageId_ = DbfGlobals().DefaultLanguageId;
    fileCodePage_ = LanguageIdToCodePage(languageId_);
    codePage_ = fileCodePage_ != 0 ? fileCodePage_ : DbfGlobals().DefaultCodePage;

    const int32_t descSize = TDbfFieldDef::DescriptorSize(tableFormat_);
    const int32_t base = BaseHeaderSize(tableFormat_);
    SetHeaderSize(base);
    SetRecordSize(descSize);  // one descriptor per page while they are written
    uint8_t* header = Header();
    std::memset(header, 0, static_cast<size_t>(base));
    if (tableFormat_ == dfDbase7) {
        header[0] = 4;
        std::string name = LanguageNameFromId(fileCodePage_, LanguageIdToLocale(languageId_), false);
        if (name.size() > 31) name.resize(31);
        std::memcpy(header + 32, name.data(), name.size());
    } else {
        header[0] = tableFormat_ == dfFoxPro ? 2 : 3;
        header[29] = tableFormat_ == dfDbase3 ? 0 : languageId_;
    }

    fieldDefs_.Clear();
    fieldDefs_.SetTableFormat(tableFormat_);
    std::vector<uint8_t> descriptor(static_cast<size_t>(descSize));
    int32_t offset = 1;
    // A FoxPro table without Visual FoxPro's types keeps its memo block
    // numbers as ten digits (FoxPro 2, 0xF5): the form every reader of
    // FoxPro tables opens with its memos (LibreOffice reads no memo of a
    // Visual FoxPro table).
    const bool visualFoxPro = UsesVisualFoxProTypes(defs);
    for (int32_t i = 0; i < defs.Count(); ++i) {
        TDbfFieldDef& def = fieldDefs_.Add(defs[i]);
        if (tableFormat_ == dfFoxPro && !visualFoxPro) def.SetTextBlockNumber();
        if (storeDateTimeAsText_ && def.FieldType() == ftDateTime) {
            def.SetFieldType(ftString);
            def.SetSize(22);
        }
        def.SetFieldName(UpperName(def.FieldName()));
        def.SetOffset(offset);
        if (tableFormat_ == dfFoxPro) {
            const char letter = def.NativeFieldType();
            // Visual FoxPro (0x30) has the types FoxPro 2 lacks and the
            // binary memo pointers; readers refuse them under 0x02 or 0xF5.
            const bool binaryPointer = def.IsBlob() && def.Size() == 4;
            if (header[0] == 0x02 &&
                ((letter != 0 && std::strchr(kVisualFoxProLetters, letter) != nullptr) || binaryPointer))
                header[0] = 0x30;
            if (header[0] == 0x30 && letter == '+') header[0] = 0x31;
        }
        def.SetAutoIncValue(0);
        offset += def.Size();
    }
    for (int32_t i = 0; i < fieldDefs_.Count(); ++i) {
        const TDbfFieldDef& def = fieldDefs_[i];
        def.WriteDescriptor(descriptor.data(), tableFormat_);
        // Visual FoxPro marks general and picture fields binary.
        if (header[0] != 0x02 && tableFormat_ == dfFoxPro &&
            (def.NativeFieldType() == 'G' || def.NativeFieldType() == 'P'))
            descriptor[18] |= 0x04;
        WriteRecord(i + 1, descriptor.data());
    }
    const uint8_t terminator = kTerminator;
    WriteAt(&terminator, 1, static_cast<int64_t>(base) + static_cast<int64_t>(descSize) * defs.Count());

    if (tableFormat_ == dfFoxPro && header[0] == 0x02) {
        // FoxPro 2 marks a table without memo fields 0x03, as dBase III:
        // readers refuse 0x02 (FoxBASE).
        if (!HasMemoFields()) header[0] = 0x03;
    }
    if (HasMemoFields()) {
        if (tableFormat_ == dfFoxPro) {
            if (header[0] == 0x02) header[0] = 0xF5;
        } else if (tableFormat_ == dfDbase3) {
            header[0] = 0x83;
        } else if (tableFormat_ == dfDbase4) {
            header[0] = 0x8B;
        } else {
            header[0] = 0x8C;
        }
    }
    PutLE16(header + 10, static_cast<uint16_t>(offset));
    int32_t headerSize = descSize * defs.Count() + base + 1;
    if (tableFormat_ == dfFoxPro) headerSize += kFoxProBacklink;
    PutLE16(header + 8, static_cast<uint16_t>(headerSize));

    TPagedFile::WriteHeader();
    SetRecordSize(GetLE16(header + 10));
    SetHeaderSize(GetLE16(header + 8));
    ReadHeader();  // the descriptors come back from the file
    WriteHeader();

    FindSystemFields();
    if (HasMemoFields() && memoFile_ == nullptr) OpenMemoFile(true, memoBlockSize);
}

// ---- closing ----

void TDbfFile::CloseTable() {
    if (!Active()) return;
    // What close still writes (a deferred count, index pages) is forced
    // like any save.
    SyncChanges();
    for (auto& index : indexFiles_)
        if (index->IsOpen()) index->Close();
    if (memoFile_) {
        memoFile_->CloseMemo();
        memoFile_.reset();
    }
    CloseStorage();
    if (productionIndex_ != nullptr) {
        TIndexFileBase* production = productionIndex_;
        productionIndex_ = nullptr;
        RemoveIndexFile(production);
    }
    beforeImage_.clear();
    beforeImage_.shrink_to_fit();
    blankRecord_.clear();
    blankRecord_.shrink_to_fit();
    appendBuffer_.clear();
    appendBuffer_.shrink_to_fit();
    languageId_ = 0;
}

// ---- header ----

void TDbfFile::StampDate() {
    const platform::TDateTime now = platform::Now();
    const double today = std::floor(now);
    if (today != stampDay_) {
        int year, month, day;
        platform::DecodeDate(now, year, month, day);
        stampBytes_[0] = static_cast<uint8_t>((year - 1900) & 0xFF);
        stampBytes_[1] = static_cast<uint8_t>(month);
        stampBytes_[2] = static_cast<uint8_t>(day);
        stampDay_ = today;
    }
    std::memcpy(Header() + 1, stampBytes_, 3);
}

void TDbfFile::WriteHeader() {
    if (HeaderSize() == 0) return;
    if (deferHeaderWrite_) {
        headerDirty_ = true;
        return;
    }
    WriteHeaderBytes();
    // In a shared file another program may be appending where the marker
    // would go, or have appended there already (EndMarkerPlaceFree).
    const uint32_t count = GetLE32(Header() + 4);
    if (!IsShared() || EndMarkerPlaceFree(count)) WriteEndMarker(count);
}

void TDbfFile::WriteHeaderBytes() {
    StampDate();
    countInMemory_ = false;
    TPagedFile::WriteHeader();
}

bool TDbfFile::HasProductionIndexFlag() const {
    return HeaderSize() > 28 && Header()[28] != 0;
}

void TDbfFile::SetProductionIndexFlag(bool value) {
    if (HeaderSize() > 28) Header()[28] = value ? 1 : 0;
}

std::string TDbfFile::LanguageName() const {
    if (tableFormat_ != dfDbase7 || HeaderSize() < 64) return std::string();
    const char* name = reinterpret_cast<const char*>(Header() + 32);
    return std::string(name, strnlen(name, 32));
}

// ---- records ----

bool TDbfFile::KeepsCountInMemory() const {
    const TPagedFileMode mode = Mode();
    return mode == pmExclusiveOpen || mode == pmExclusiveCreate || IsMemoryMode(mode);
}

// ---- appending ----
//
// An append between programs sharing the table (docs/ARCHITECTURE.md,
// locking protocol):
//   1. tree locks of every index file; distinct keys checked (a refusal
//      leaves nothing reserved and nothing written)
//   2. a record number reserved: its page lock
//   3. dBase 7 autoincrement values taken under page 0
//   4. the record's keys inserted; tree locks released
//   5. under page 0: header count + 1, the end marker where no record
//      lies or is being appended, record n
//   6. record n unlocked
// A failure after step 2 gives the number back (GiveBackRecordNumber).

std::string TDbfFile::UnsupportedIndexRefusal() const {
    return platform::Format(STRING_INDEX_DECLINED, unsupportedIndex_.c_str(), STRING_NO_INDEX_SUPPORT);
}

std::string TDbfFile::ChangeRefusal() const {
    if (!declinedIndex_.empty()) return declinedIndex_;
    if (!unsupportedIndex_.empty()) return UnsupportedIndexRefusal();
    for (const auto& index : indexFiles_) {
        std::string refusal = index->ChangeRefusal();
        if (!refusal.empty()) return refusal;
    }
    return {};
}

void TDbfFile::CheckChangesAllowed() const {
    if (!declinedIndex_.empty()) throw EDbfError(EDbfError::ekNotModifiable, declinedIndex_, declinedIndexFile_);
    if (!unsupportedIndex_.empty())
        throw EDbfError(EDbfError::ekNotModifiable, UnsupportedIndexRefusal(), unsupportedIndex_);
    for (const auto& index : indexFiles_) {
        const std::string refusal = index->ChangeRefusal();
        if (!refusal.empty()) throw EDbfError(EDbfError::ekNotModifiable, refusal, index->FileName());
    }
}

int32_t TDbfFile::InsertRecord(uint8_t* record) {
    CheckChangesAllowed();
    if (indexFiles_.empty() && !hasAutoInc_ && !KeepsCountInMemory()) {
        const int32_t recNo = AppendAtKnownEnd(record);
        if (recNo > 0) return recNo;
    }
    TTreeLocks trees(indexFiles_);
    CheckDistinctKeys(record);
    const int32_t recNo = ReserveRecordNumber();
    try {
        if (hasAutoInc_) TakeAutoIncValues(record);
        InsertIndexKeys(recNo, record);
    } catch (...) {
        GiveBackRecordNumber(recNo, false);
        throw;
    }
    trees.Release();
    if (lockField_ != nullptr) FillLockField(record);
    CommitAppend(recNo, record);
    return recNo;
}

int32_t TDbfFile::AppendAtKnownEnd(uint8_t* record) {
    // Without index files and autoincrement fields nothing happens between
    // choosing the number and counting the record: the file's size is then
    // asked once, under page 0, and decides both. The number tried is the
    // one after the records last seen. It is kept when the file still ends
    // there (as the size asked after its lock would have told), and also
    // when the file has grown past it while its place holds no record:
    // other appends passed it while it was held, and a number given up
    // then would stay a gap. The end marker's place is free of records
    // when it lies past the end (the place's lock is tested first: a
    // program that wrote a record there unlocked it after writing, so its
    // record is in the size). Otherwise (the place holds a record, or the
    // file is shorter) nothing was written: the steps of InsertRecord then
    // choose again.
    const int32_t known = KnownRecordCount();
    if (known >= INT32_MAX - 1) return 0;
    const int32_t recNo = known + 1;
    // A record already there (another program appended it since) is not
    // locked even for a moment: its writer may be starting an edit of it.
    if (PlaceHoldsRecord(recNo) || !LockPage(recNo, false)) return 0;
    if (!LockPage(0, true)) {
        UnlockPage(recNo);
        RaiseFileLocked();
    }
    ReadHeader();
    const uint32_t count = GetLE32(Header() + 4) + 1;
    const int64_t next = static_cast<int64_t>(count) + 1;
    const bool placeLocked = next != recNo && next <= INT32_MAX && PageLockedByOther(static_cast<int32_t>(next));
    const int32_t inFile = RecordCount();
    if (inFile < known || (inFile > known && PlaceHoldsRecord(recNo))) {
        UnlockPage(0);
        UnlockPage(recNo);
        return 0;
    }
    const bool marker = next != recNo && next <= INT32_MAX && !placeLocked &&
                        (PageOffset(static_cast<int32_t>(next)) >= CachedSize() ||
                         !PlaceHoldsRecord(static_cast<int32_t>(next)));
    if (lockField_ != nullptr) FillLockField(record);
    RaiseSharedHeaderCount();
    if (WriteError()) FailAppend(recNo, record, false);
    WriteCountedRecord(recNo, record, count, marker);
    if (WriteError()) FailAppend(recNo, record, true);
    UnlockPages(0, recNo);
    return recNo;
}

TDbfFile::TTreeLocks::TTreeLocks(std::vector<std::unique_ptr<TIndexFileBase>>& files) : files_(files) {
    try {
        for (auto& index : files_) {
            index->LockTree();
            ++held_;
        }
    } catch (...) {
        Release();
        throw;
    }
}

void TDbfFile::TTreeLocks::Release() {
    // In the order taken, backwards.
    while (held_ > 0) files_[--held_]->UnlockTree();
}

void TDbfFile::CheckDistinctKeys(const uint8_t* record) {
    for (auto& index : indexFiles_)
        if (index->HasKeyViolation(record)) index->RaiseKeyViolation();
}

int32_t TDbfFile::ReserveRecordNumber() {
    // The first number after the last record that nobody else is
    // inserting. A number whose lock is free may still have been taken:
    // another program can finish appending it between the count and the
    // lock. Once the lock is held, a place inside the file is taken only
    // when it holds no record yet (a higher number appended by another
    // program can have grown the file over it). Locks on more numbers in a
    // row than programs append at once are another program's range lock
    // over the whole table: tried again until the lock wait limit.
    //
    // The first number tried is the one after the count last seen, and the
    // file's size is asked once its lock is held. The number is kept by the
    // same rule as any other: after the end, or a place without a record
    // (another append may have grown the file over it while it was locked
    // here, having found it locked: left now, nobody would take it and the
    // file would keep a hole). Only a number beyond the place after the end
    // (a count seen before the file was cut) or a place holding a record
    // sends the search back to the size just asked.
    platform::TLockWait wait(kLockRetryMs);
    bool guess = true;
    for (;;) {
        int32_t recNo = guess ? KnownRecordCount() + 1 : RecordCount() + 1;
        // The number after the count last seen is locked only while its
        // place holds no record: a record another program appended since
        // may be about to be edited by it, and even a moment's lock on it
        // would refuse that edit ("Record locked.").
        if (guess && PlaceHoldsRecord(recNo)) {
            guess = false;
            recNo = RecordCount() + 1;
        }
        for (int32_t busy = 0; busy < kMaxConcurrentAppends; ++busy) {
            if (LockPage(recNo, false)) {
                const int32_t count = RecordCount();
                // Past the place after the end, only behind appends in progress.
                const bool after = guess ? recNo == count + 1 : recNo > count;
                if (after || (recNo <= count && !PlaceHoldsRecord(recNo))) return recNo;
                UnlockPage(recNo);
                if (guess) {
                    guess = false;
                    recNo = count + 1;
                    busy = -1;
                    continue;
                }
                busy = 0;  // a finished record, not an append in progress
            } else if (guess) {
                guess = false;
                recNo = RecordCount() + 1;
                busy = -1;
                continue;
            }
            if (recNo == INT32_MAX) throw EDbfError(EDbfError::ekRecordLocked, STRING_RECORD_LOCKED);  // no number left
            ++recNo;
        }
        if (!wait.Pause()) RaiseFileLocked();
    }
}

void TDbfFile::TakeAutoIncValues(uint8_t* record) {
    const bool shared = IsShared();
    if (shared) {
        LockPageOrRaise(0);
        ReadHeader();  // the next values (and the count) as others left them
    }
    uint8_t* header = Header();
    for (int32_t i = 0; i < fieldDefs_.Count(); ++i) {
        TDbfFieldDef& def = fieldDefs_[i];
        if (def.NativeFieldType() != '+') continue;
        const int64_t at = 68 + 48LL * i + 42;
        if (at + 4 > HeaderSize()) continue;
        const uint32_t value = shared ? GetLE32(header + at) : def.AutoIncValue();
        PutBE32(record + def.Offset(), value ^ 0x80000000u);
        def.SetAutoIncValue(value + 1);
        PutLE32(header + at, value + 1);
    }
    WriteHeader();
    // Written at once in every mode: a crash must not hand a value out twice.
    if (!shared) FlushHeader();
    if (shared) UnlockPage(0);
}

void TDbfFile::InsertIndexKeys(int32_t recNo, const uint8_t* record) {
    for (size_t i = 0; i < indexFiles_.size(); ++i) {
        try {
            indexFiles_[i]->InsertRecordKeys(recNo, record);
        } catch (const EDbfError&) {
            // A key refused by a later tag: the earlier entries go again.
            UndoIndexKeys(recNo, record, i + 1);
            throw;
        }
        if (indexFiles_[i]->WriteError()) {
            UndoIndexKeys(recNo, record, i + 1);
            throw WriteFailure(true);
        }
    }
}

void TDbfFile::CommitAppend(int32_t recNo, const uint8_t* record) {
    if (KeepsCountInMemory()) {
        CommitExclusiveAppend(recNo, record);
        UnlockPage(recNo);
        return;
    }
    if (!LockPage(0, true)) {
        // Another program's lock keeps the header out of reach: no append
        // can follow this one meanwhile, so the number is simply freed.
        const bool indexError = UndoIndexKeys(recNo, record, indexFiles_.size());
        UnlockPage(recNo);
        if (indexError) throw WriteFailure(true);
        RaiseFileLocked();
    }
    const uint32_t count = RaiseSharedHeaderCount();
    if (WriteError()) {
        FailAppend(recNo, record, false);
    }
    const bool marker = static_cast<int64_t>(count) + 1 != recNo && EndMarkerPlaceFree(count);
    WriteCountedRecord(recNo, record, count, marker);
    if (WriteError()) {
        FailAppend(recNo, record, true);
    }
    UnlockPages(0, recNo);
}

uint32_t TDbfFile::RaiseSharedHeaderCount() {
    // Every append adds one, as every program sharing the table does: the
    // count then ends equal to the records appended whatever order the
    // programs finish in. Another program may have raised it meanwhile.
    ReadHeader();
    const uint32_t count = GetLE32(Header() + 4) + 1;
    PutLE32(Header() + 4, count);
    // Only the date (bytes 1-3) and the count (4-7) change.
    StampDate();
    countInMemory_ = false;
    WriteHeaderPart(1, 7);
    return count;
}

void TDbfFile::WriteCountedRecord(int32_t recNo, const uint8_t* record, uint32_t count, bool marker) {
    // The end marker goes to the place of record count + 1 when the caller
    // found it free (not this append's own place, nobody writing it, no
    // record there); directly after the record, both go in one write.
    // Written under page 0, so no other append raises the count, and so
    // writes its record, in between.
    if (marker && count == static_cast<uint32_t>(recNo)) {
        WriteRecordAndMarker(recNo, record);
        return;
    }
    if (marker) WriteEndMarker(count);
    WriteRecord(recNo, record);
}

void TDbfFile::WriteRecordAndMarker(int32_t recNo, const uint8_t* record) {
    const size_t recordSize = static_cast<size_t>(RecordSize());
    appendBuffer_.resize(recordSize + 1);
    std::memcpy(appendBuffer_.data(), record, recordSize);
    appendBuffer_.back() = kEndMarker;
    WriteAt(appendBuffer_.data(), static_cast<int32_t>(recordSize + 1), PageOffset(recNo));
}

void TDbfFile::FailAppend(int32_t recNo, const uint8_t* record, bool countRaised) {
    // Page 0 is held.
    const bool indexError = UndoIndexKeys(recNo, record, indexFiles_.size());
    GiveBackHeld(recNo, countRaised);
    UnlockPage(0);
    throw WriteFailure(indexError);
}

void TDbfFile::CommitExclusiveAppend(int32_t recNo, const uint8_t* record) {
    // Nobody else writes the file: neither a lock nor a fresh copy is
    // needed, and the count waits in memory (see the file comment). A
    // header change of another kind goes to the file first.
    if (HeaderModified() && !countInMemory_) FlushHeader();
    uint8_t* header = Header();
    PutLE32(header + 4, std::max(GetLE32(header + 4), static_cast<uint32_t>(recNo)));
    MarkHeaderModified();
    countInMemory_ = true;
    if (!WriteError()) WriteAppendedRecord(recNo, record);
    if (WriteError()) {
        const bool indexError = UndoIndexKeys(recNo, record, indexFiles_.size());
        GiveBackRecordNumber(recNo, true);
        throw WriteFailure(indexError);
    }
}

void TDbfFile::WriteAppendedRecord(int32_t recNo, const uint8_t* record) {
    const int64_t recordSize = RecordSize();
    const int64_t at = PageOffset(recNo);
    const int64_t markerAt = HeaderSize() + static_cast<int64_t>(GetLE32(Header() + 4)) * recordSize;
    if (markerAt != at + recordSize) {
        const uint8_t marker = kEndMarker;
        WriteAt(&marker, 1, markerAt);
        WriteRecord(recNo, record);
        return;
    }
    WriteRecordAndMarker(recNo, record);
}

bool TDbfFile::PlaceHoldsRecord(int32_t recNo) {
    // Written records start with their deletion flag; a place the file grew
    // over holds zeros or another append's end marker.
    // (A zero read past the end of the file says the same as no byte.)
    uint8_t flag = 0;
    if (ReadAtOrZeros(&flag, 1, PageOffset(recNo)) != 1) return false;
    return flag == ' ' || flag == '*';
}

bool TDbfFile::EndMarkerPlaceFree(uint32_t count) {
    // The place of record count + 1 is taken when another open holds its
    // lock (an append there writes its record over it; an editor's record
    // is in the file) or when a record already lies there (an append that
    // finished before this count was raised). Every writer of that place
    // holds its lock while writing, and appends write only after raising
    // the count under page 0, which the caller holds: the answer stays
    // true until page 0 is released.
    if (count >= static_cast<uint32_t>(INT32_MAX)) return false;
    const int32_t next = static_cast<int32_t>(count) + 1;
    return !PageLockedByOther(next) && !PlaceHoldsRecord(next);
}

bool TDbfFile::HeaderChangedByOpen(const std::vector<uint8_t>& inFile) {
    StampDate();
    const uint8_t* header = Header();
    return inFile.size() != static_cast<size_t>(HeaderSize()) || !std::equal(inFile.begin(), inFile.end(), header) ||
           !EndMarkerInPlace();
}

void TDbfFile::RewriteHeaderIfChanged(const std::vector<uint8_t>& inFile) {
    // Only where it changes a byte: a header that the open's corrections
    // and today's date leave as it is, with the end marker already after
    // the count, is not written again (nor, then, forced at close).
    if (HeaderChangedByOpen(inFile)) WriteHeader();
}

bool TDbfFile::EndMarkerInPlace() {
    uint8_t marker = 0;
    const int64_t at = static_cast<int64_t>(HeaderSize()) + static_cast<int64_t>(GetLE32(Header() + 4)) * RecordSize();
    return ReadAt(&marker, 1, at) == 1 && marker == kEndMarker;
}

void TDbfFile::WriteEndMarker(uint32_t count) {
    const uint8_t marker = kEndMarker;
    WriteAt(&marker, 1, static_cast<int64_t>(HeaderSize()) + static_cast<int64_t>(count) * RecordSize());
}

bool TDbfFile::NumberFollowed(int32_t recNo) {
    // Another append holds the next number, or a record lies beyond.
    return PageLockedByOther(recNo + 1) || RecordCount() > recNo || PlaceHoldsRecord(recNo + 1);
}

void TDbfFile::GiveBackRecordNumber(int32_t recNo, bool countRaised) {
    if (KeepsCountInMemory()) {
        // Nobody else writes the file: the place is cut off again and the
        // count goes back to the records in the file.
        ClearWriteError();
        if (RecordCount() >= recNo) SetRecordCount(recNo - 1);
        if (countRaised) PutLE32(Header() + 4, static_cast<uint32_t>(RecordCount()));
        UnlockPage(recNo);
        ClearWriteError();
        return;
    }
    ClearWriteError();
    if (!LockPage(0, true)) {
        // Past repair: the header stays as other programs leave it.
        UnlockPage(recNo);
        return;
    }
    GiveBackHeld(recNo, countRaised);
    UnlockPage(0);
}

void TDbfFile::GiveBackHeld(int32_t recNo, bool countRaised) {
    // Page 0 is held and nothing of the record is in the file. The number
    // is freed first, so that an append choosing now takes it; an append
    // that chose the next one while it was held (or a record already
    // beyond it) would leave a gap: the place is then taken back, if no
    // new append has it, and becomes a deleted blank record, counted.
    ClearWriteError();
    ReadHeader();
    uint32_t count = GetLE32(Header() + 4);
    UnlockPage(recNo);
    if (NumberFollowed(recNo)) {
        if (LockPage(recNo, false)) {
            FillWithDeletedBlank(recNo);
            if (!countRaised) ++count;
            PutLE32(Header() + 4, count);
            WriteHeader();
            UnlockPage(recNo);
        } else if (countRaised) {
            // A new append has the place and raises the count itself.
            PutLE32(Header() + 4, count - 1);
            WriteHeader();
        }
    } else if (countRaised) {
        // Nothing follows: the place (and a marker over it) is cut off.
        if (RecordCount() >= recNo) SetRecordCount(recNo - 1);
        PutLE32(Header() + 4, count - 1);
        WriteHeader();
    }
    ClearWriteError();  // a failure here is past repair; the error is raised already
}

void TDbfFile::FillWithDeletedBlank(int32_t recNo) {
    std::vector<uint8_t> blank(static_cast<size_t>(RecordSize()));
    BlankRecord(blank.data());
    blank[0] = '*';
    // Plain tags hold every record, deleted ones too; distinct tags none.
    try {
        TTreeLocks trees(indexFiles_);
        InsertIndexKeys(recNo, blank.data());
    } catch (const EDbfError&) {
        // Its keys could not all be added; the record is there regardless.
    }
    WriteRecord(recNo, blank.data());
}

bool TDbfFile::UndoIndexKeys(int32_t recNo, const uint8_t* record, size_t count) {
    bool indexError = false;
    for (size_t i = 0; i < count && i < indexFiles_.size(); ++i) {
        // An index that cannot take the keys out again (its pages did not
        // all reach the file) must not hide the error being reported.
        try {
            indexFiles_[i]->DeleteRecordKeys(recNo, record);
        } catch (const EDbfError&) {
            indexError = true;
        }
    }
    for (size_t i = 0; i < indexFiles_.size(); ++i) {
        if (indexFiles_[i]->WriteError()) indexError = true;
        indexFiles_[i]->ClearWriteError();
    }
    ClearWriteError();
    return indexError;
}

void TDbfFile::LockRecordForEdit(int32_t recNo, uint8_t* buffer, bool refuseDeleted) {
    CheckChangesAllowed();
    if (!LockPage(recNo, false)) throw EDbfError(EDbfError::ekRecordLocked, STRING_RECORD_LOCKED);
    // The edit starts from the record as it is in the file now; a refusal
    // leaves the caller's buffer as it was.
    uint8_t* before = BeforeImage();
    const int32_t got = ReadRecord(recNo, before);
    if (got < RecordSize()) std::memset(before + std::max(got, 0), ' ', static_cast<size_t>(RecordSize() - std::max(got, 0)));
    if (refuseDeleted && before[0] == '*') {
        UnlockPage(recNo);
        throw EDbfError(EDbfError::ekRecordDeleted, STRING_RECORD_DELETED);
    }
    std::memcpy(buffer, before, static_cast<size_t>(RecordSize()));
    if (lockField_ != nullptr) {
        FillLockField(buffer);
        WriteRecord(recNo, buffer);
    }
}

bool TDbfFile::RestoreIndexKeys(int32_t recNo, const uint8_t* record, const uint8_t* before, size_t count) {
    bool indexError = false;
    for (size_t i = 0; i < count && i < indexFiles_.size(); ++i) {
        // An index that cannot take the old keys back (another program
        // took one of them meanwhile) must not hide the error being left.
        try {
            indexFiles_[i]->UpdateRecordKeys(recNo, record, before);
        } catch (const EDbfError&) {
            indexError = true;
        }
        if (indexFiles_[i]->WriteError()) indexError = true;
        indexFiles_[i]->ClearWriteError();
    }
    return indexError;
}

void TDbfFile::UpdateRecord(int32_t recNo, const uint8_t* buffer) {
    CheckChangesAllowed();
    const uint8_t* before = BeforeImage();
    // A write failure of an index file leaves its tags moved in full (the
    // failure is only flagged), so moving the keys back on it and on every
    // file before it restores the entries of the record as it stays.
    for (size_t i = 0; i < indexFiles_.size(); ++i) {
        try {
            indexFiles_[i]->UpdateRecordKeys(recNo, before, buffer);
        } catch (const EDbfError&) {
            // A key refused (held by another record in a distinct tag)
            // before this file changed: the files before it move back.
            RestoreIndexKeys(recNo, buffer, before, i);
            throw;
        }
        if (indexFiles_[i]->WriteError()) {
            RestoreIndexKeys(recNo, buffer, before, i + 1);
            indexWriteError_ = true;
            SetWriteError();
            UnlockPage(recNo);
            return;
        }
    }
    // The record write's own outcome, apart from a failure still to report.
    const bool failedBefore = WriteError();
    ClearWriteError();
    WriteRecord(recNo, buffer);
    if (WriteError()) {
        // The record keeps what it held; so do its index entries.
        if (RestoreIndexKeys(recNo, buffer, before, indexFiles_.size())) indexWriteError_ = true;
    }
    if (failedBefore) SetWriteError();
    UnlockPage(recNo);
}

void TDbfFile::NotifyDeleted(int32_t recNo, const uint8_t* buffer) {
    CheckChangesAllowed();
    for (auto& index : indexFiles_) index->DropDistinctKeys(recNo, buffer);
}

void TDbfFile::NotifyRecalled(int32_t recNo, const uint8_t* buffer) {
    CheckChangesAllowed();
    for (auto& index : indexFiles_) index->AddDistinctKeys(recNo, buffer);
}

void TDbfFile::FillLockField(uint8_t* record) {
    if (lockField_ == nullptr) return;
    const int32_t size = lockField_->Size();
    if (size <= 0) return;
    uint8_t* field = record + lockField_->Offset();
    // Built apart, then copied: a field shorter than 8 bytes receives only
    // what fits of the counter and time stamp.
    std::vector<uint8_t> info(static_cast<size_t>(std::max(size, 8)), ' ');
    const uint16_t counter = static_cast<uint16_t>((size >= 2 ? GetLE16(field) : field[0]) + 1);
    PutLE16(info.data(), counter);
    const platform::TDateTime now = platform::Now();
    int year, month, day, hour, minute, second, msec;
    platform::DecodeDate(now, year, month, day);
    platform::DecodeTime(now, hour, minute, second, msec);
    info[2] = static_cast<uint8_t>(hour);
    info[3] = static_cast<uint8_t>(minute);
    info[4] = static_cast<uint8_t>(second);
    info[5] = static_cast<uint8_t>((year - 1900) & 0xFF);
    info[6] = static_cast<uint8_t>(month);
    info[7] = static_cast<uint8_t>(day);
    const std::string& name = DbfGlobals().ComputerName;
    const size_t nameLength = std::min(static_cast<size_t>(lockNameLength_), name.size());
    std::memcpy(info.data() + 8, name.data(), nameLength);
    std::memcpy(field, info.data(), static_cast<size_t>(size));
}

// ---- field values ----

void TDbfFile::BlankRecord(uint8_t* dst) {
    const int32_t size = RecordSize();
    if (size <= 0) return;
    if (blankRecord_.size() != static_cast<size_t>(size)) {
        blankRecord_.assign(static_cast<size_t>(size), ' ');
        BuildBlankRecord(CodecContext(), fieldDefs_, blankRecord_.data(), size);
    }
    std::memcpy(dst, blankRecord_.data(), static_cast<size_t>(size));
}


// ---- fields ----

int32_t TDbfFile::FieldIndex(const std::string& name) const {
    const std::string wanted = UpperName(name);
    for (int32_t i = 0; i < fieldDefs_.Count(); ++i)
        if (UpperName(fieldDefs_[i].FieldName()) == wanted) return i;
    return -1;
}

TDbfFieldDef* TDbfFile::FindField(const std::string& name) {
    const int32_t i = FieldIndex(name);
    return i < 0 ? nullptr : &fieldDefs_[i];
}

bool TDbfFile::HasMemoFields() const {
    for (int32_t i = 0; i < fieldDefs_.Count(); ++i)
        if (fieldDefs_[i].IsBlob()) return true;
    return false;
}

std::string TDbfFile::MemoFileExtension() const { return tableFormat_ == dfFoxPro ? ".fpt" : ".dbt"; }

// ---- indexes ----

size_t TDbfFile::AddIndexFile(std::unique_ptr<TIndexFileBase> file) {
    indexFiles_.push_back(std::move(file));
    return indexFiles_.size() - 1;
}

void TDbfFile::RemoveIndexFile(TIndexFileBase* file) {
    if (file == nullptr) return;
    UnregisterIndexNames(file);
    if (productionIndex_ == file) productionIndex_ = nullptr;
    for (auto it = indexFiles_.begin(); it != indexFiles_.end(); ++it) {
        if (it->get() == file) {
            std::unique_ptr<TIndexFileBase> owned = std::move(*it);
            indexFiles_.erase(it);
            if (owned->IsOpen()) owned->Close();
            return;
        }
    }
}

int32_t TDbfFile::IndexOfName(const std::string& name) const {
    for (size_t i = 0; i < indexNames_.size(); ++i)
        if (SameText(indexNames_[i].Name, name)) return static_cast<int32_t>(i);
    return -1;
}

TIndexFileBase* TDbfFile::IndexFileOfName(const std::string& name) const {
    const int32_t i = IndexOfName(name);
    return i < 0 ? nullptr : indexNames_[static_cast<size_t>(i)].File;
}

size_t TDbfFile::RegisterIndexName(const std::string& name, TIndexFileBase* file) {
    indexNames_.push_back(TIndexName{name, file});
    return indexNames_.size() - 1;
}

void TDbfFile::UnregisterIndexNames(TIndexFileBase* file) {
    indexNames_.erase(std::remove_if(indexNames_.begin(), indexNames_.end(),
                                     [file](const TIndexName& n) { return n.File == file; }),
                      indexNames_.end());
}

uint8_t* TDbfFile::BeforeImage() {
    const size_t size = static_cast<size_t>(std::max(RecordSize(), 1));
    if (beforeImage_.size() != size) beforeImage_.assign(size, ' ');
    return beforeImage_.data();
}

// ---- paged-file overrides ----

void TDbfFile::SetRecordSize(int32_t size) {
    if (size != RecordSize()) {
        beforeImage_.clear();
        blankRecord_.clear();
    }
    TPagedFile::SetRecordSize(size);
}

void TDbfFile::CloseStorage() {
    Flush();
    TPagedFile::CloseStorage();
}

void TDbfFile::Flush() {
    if (!Active()) return;
    if (countInMemory_) {
        // Also when a re-read has written the count already: the date is
        // still the one of an earlier write.
        StampDate();
        MarkHeaderModified();
        countInMemory_ = false;
    }
    FlushHeader();
}

// ---- durable saves ----

void TDbfFile::SetSyncWrites(bool value) {
    syncWrites_ = value;
    if (memoFile_) memoFile_->SetAppendOnly(value);
}

void TDbfFile::SyncMemo() {
    if (syncWrites_ && memoFile_) memoFile_->Sync();
}

void TDbfFile::SyncChanges() {
    // A read-only open has written nothing.
    if (!syncWrites_ || !Active() || Mode() == pmReadOnly) return;
    // Every file's bytes are written first, then the files that wait for the
    // disk are forced together: recovery does not depend on the order of the
    // index and table forces, only on the memo's being forced before the
    // record was written (SaveRecord).
    std::vector<TPagedFile*> files;
    files.reserve(indexFiles_.size() + 2);
    for (auto& index : indexFiles_)
        if (index->IsOpen()) files.push_back(index.get());
    if (memoFile_) files.push_back(memoFile_.get());
    files.push_back(this);
    std::vector<TPagedFile*> waiting;
    std::vector<platform::TFile*> storages;
    for (TPagedFile* file : files) {
        if (platform::TFile* storage = file->PrepareSync()) {
            waiting.push_back(file);
            storages.push_back(storage);
        }
    }
    if (storages.empty()) return;
    std::unique_ptr<bool[]> forced(new bool[storages.size()]);
    platform::FlushTogether(storages.data(), forced.get(), storages.size());
    for (size_t i = 0; i < waiting.size(); ++i) waiting[i]->FinishSync(forced[i]);
}

void TDbfFile::CheckWrites() {
    // An index file's failure is the one reported: its entries may be out
    // of step with the records.
    bool indexFailed = indexWriteError_;
    indexWriteError_ = false;
    for (auto& index : indexFiles_) {
        indexFailed = indexFailed || index->WriteError();
        index->ClearWriteError();
    }
    bool failed = WriteError();
    ClearWriteError();
    if (memoFile_) {
        failed = failed || memoFile_->WriteError();
        memoFile_->ClearWriteError();
    }
    if (indexFailed || failed) throw WriteFailure(indexFailed);
}

void TDbfFile::SyncAndCheck() {
    SyncChanges();
    CheckWrites();
}

int32_t TDbfFile::SaveRecord(int32_t recNo, uint8_t* record, int32_t* placed) {
    int32_t saved = recNo;
    if (placed) *placed = saved;
    // The memo values of an append refused before its record reached the
    // table are taken back: the memo file stays as it was.
    struct TMemoAppends {
        TMemoFile* memo;
        const int32_t& saved;
        const int pending = std::uncaught_exceptions();
        ~TMemoAppends() {
            if (memo == nullptr) return;
            if (saved <= 0 && std::uncaught_exceptions() > pending) {
                try {
                    memo->UndoAppends();
                } catch (...) {
                    // The save's own error is the one to report.
                }
            }
            memo->ForgetAppends();
        }
    } memoAppends{memoFile_.get(), saved};
    // The memo values are on the disk before the record that points at them.
    SyncMemo();
    CheckWrites();
    try {
        if (recNo > 0) {
            UpdateRecord(recNo, record);
            CheckWrites();
        } else {
            saved = InsertRecord(record);
            if (placed) *placed = saved;
        }
        SyncAndCheck();
    } catch (const EDbfWriteError&) {
        // The record was released by its write: the change left open holds
        // it again. An append refused before its record was written left
        // nothing.
        if (saved > 0) LockPage(saved, false);
        throw;
    }
    return saved;
}

void TDbfFile::SwitchToExclusive() {
    TPagedFile::SwitchToExclusive();
    const TPagedFileMode mode = Mode();
    if (IsMemoryMode(mode) || mode == pmExclusiveOpen || mode == pmExclusiveCreate) {
        for (auto& index : indexFiles_)
            if (index->IsOpen()) index->SwitchToExclusive();
        if (memoFile_) memoFile_->SwitchToExclusive();
    }
}

void TDbfFile::ReturnFromExclusive() {
    for (auto& index : indexFiles_)
        if (index->IsOpen()) index->ReturnFromExclusive();
    if (memoFile_) memoFile_->ReturnFromExclusive();
    TPagedFile::ReturnFromExclusive();
}

// ---------------------------------------------------------------------------
// TDbfCursor

TDbfCursor::TDbfCursor(TDbfFile* file) : TVirtualCursor(file), table_(file) {}

int32_t TDbfCursor::OrdinalCount() { return table_->RecordCount(); }

bool TDbfCursor::Next() {
    if (!table_->RecordExists(recNo_)) {
        recNo_ = table_->RecordCount() + 1;
        return false;
    }
    ++recNo_;
    return table_->RecordExists(recNo_);
}

bool TDbfCursor::Prior() {
    recNo_ = std::max(recNo_ - 1, 0);
    return recNo_ > 0;
}

void TDbfCursor::Last() {
    const int32_t count = table_->RecordCount();
    recNo_ = count > 0 ? count + 1 : 0;
}

}  // namespace dbf
