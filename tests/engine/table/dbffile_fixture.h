// Small helpers of the table file tests: field lists, tables created and
// opened through TDbfFile, and raw DBF images built byte by byte for the
// cases where the layout itself is under test.
#pragma once

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "engine/table/dbf_dbffile.h"
#include "platform/datetime.h"

namespace dbf::testfix {

// The tests fill this by position, as in {"CT", ftFloat, 5, 2}, so the order of the members
// matters. Types such as memo and date-time are given size 0.
struct FieldInfo {
    const char* name;
    TFieldType type;
    int32_t size;
    int32_t precision;
};

inline void FillDefs(TDbfFieldDefs& defs, TDbfFormat format, const std::vector<FieldInfo>& fieldList) {
    defs.SetTableFormat(format);
    for (const FieldInfo& s : fieldList) defs.AddFieldDef().AssignFromDataset(s.name, s.type, s.size, s.precision, false);
}

// Returns the table still open. The name, mode, format and language are set before OpenTable, and
// the fields follow in the separate CreateTable call.
inline std::unique_ptr<TDbfFile> CreateTable(const std::string& path, TDbfFormat format,
                                             const std::vector<FieldInfo>& fieldList,
                                             TPagedFileMode mode = pmExclusiveCreate, uint8_t languageId = 0x57) {
    auto table = std::make_unique<TDbfFile>();
    table->SetFileName(path);
    table->SetMode(mode);
    table->SetTableFormat(format);
    table->SetLanguageId(languageId);
    table->OpenTable();
    TDbfFieldDefs defs;
    FillDefs(defs, format, fieldList);
    table->CreateTable(defs, 512);
    return table;
}

inline std::unique_ptr<TDbfFile> OpenTable(const std::string& path, TPagedFileMode mode = pmExclusiveOpen,
                                           bool useFloat = true, TIndexSupport* indexSupport = nullptr) {
    auto table = std::make_unique<TDbfFile>();
    table->SetIndexSupport(indexSupport);
    table->SetFileName(path);
    table->SetMode(mode);
    table->SetUseFloatFields(useFloat);
    table->OpenTable();
    return table;
}

// Today's date as header bytes 1-3.
inline std::string TodayBytes() {
    int y, m, d;
    platform::DecodeDate(platform::Now(), y, m, d);
    // The year is stored as an offset from 1900 in one byte: 2024 gives 124.
    return std::string{static_cast<char>((y - 1900) & 0xFF), static_cast<char>(m), static_cast<char>(d)};
}

// A raw descriptor for RawTable.
struct RawField {
    std::string name;
    char letter;
    uint8_t size;
    uint8_t decimals;
    uint8_t flags = 0;
};

// Raw table image: header, descriptors, optional terminator, records.
struct RawTable {
    // The defaults give a consistent image. Setting headerCount, headerSize or recordSize to 0 or
    // more writes that number even where it contradicts the content, which is how a damaged header
    // is made.
    uint8_t version = 0x03;
    uint8_t language = 0x57;
    uint8_t mdxFlag = 0;
    bool dbase7 = false;
    bool terminator = true;
    std::vector<RawField> fields;
    int32_t headerCount = -1;       // -1: the number of records
    int32_t headerSize = -1;        // -1: computed
    int32_t recordSize = -1;        // -1: computed
    std::vector<std::string> records;  // each RecordSize bytes
    bool endMarker = true;
    std::string extraHeader;        // bytes after the terminator (in HeaderSize)
    bool padHeader = true;          // false: the file may end before HeaderSize

    int32_t ComputedRecordSize() const {
        // Starts at 1 for the deletion mark in front of the fields.
        int32_t rs = 1;
        // A character field keeps the high byte of its length in decimals: size 44 with decimals 1
        // is 44 + 256 = 300 bytes. Other types use size alone.
        for (const RawField& f : fields) rs += f.letter == 'C' ? f.size + 256 * f.decimals : f.size;
        return rs;
    }
    std::string Build() const {
        const size_t base = dbase7 ? 68 : 32;
        const size_t desc = dbase7 ? 48 : 32;
        std::string out(base, '\0');
        for (const RawField& f : fields) {
            std::string d(desc, '\0');
            // A longer name is cut at the slot, 32 bytes for dBase 7 and 11 otherwise. A name that
            // fills the slot has no zero byte after it.
            std::memcpy(&d[0], f.name.data(), std::min(f.name.size(), dbase7 ? size_t{32} : size_t{11}));
            if (dbase7) {
                d[32] = f.letter;
                d[33] = static_cast<char>(f.size);
                d[34] = static_cast<char>(f.decimals);
            } else {
                d[11] = f.letter;
                d[16] = static_cast<char>(f.size);
                d[17] = static_cast<char>(f.decimals);
                d[18] = static_cast<char>(f.flags);
            }
            out += d;
        }
        if (terminator) out += '\x0D';
        out += extraHeader;
        // Measured here, after the terminator and the extra bytes but before any padding: one
        // field in the older layout gives 32 + 32 + 1 = 65.
        const int32_t hs = headerSize >= 0 ? headerSize : static_cast<int32_t>(out.size());
        const int32_t rs = recordSize >= 0 ? recordSize : ComputedRecordSize();
        const int32_t count = headerCount >= 0 ? headerCount : static_cast<int32_t>(records.size());
        out[0] = static_cast<char>(version);
        out[1] = 99;  // an old date: 1999-01-01
        out[2] = 1;
        out[3] = 1;
        // Low byte first: a count of 258 becomes 02 01 00 00.
        for (int i = 0; i < 4; ++i) out[4 + i] = static_cast<char>((count >> (8 * i)) & 0xFF);
        out[8] = static_cast<char>(hs & 0xFF);
        out[9] = static_cast<char>(hs >> 8);
        out[10] = static_cast<char>(rs & 0xFF);
        out[11] = static_cast<char>(rs >> 8);
        out[28] = static_cast<char>(mdxFlag);
        if (!dbase7) out[29] = static_cast<char>(language);
        // Padding only lengthens. A header size smaller than what is already built cuts nothing,
        // so the records then start after the place the header names.
        if (padHeader && static_cast<int32_t>(out.size()) < hs) out.resize(static_cast<size_t>(hs), '\0');
        // Records go in as given, without a length check, so a short or long one shifts those
        // after it.
        for (const std::string& r : records) out += r;
        if (endMarker) out += '\x1A';
        return out;
    }
};

}  // namespace dbf::testfix
