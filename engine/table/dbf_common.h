// Shared definitions of the engine: its error classes, the table formats,
// byte-order helpers, path helpers and the text translation between code
// pages.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <utility>

#include "platform/exceptions.h"

namespace dbf {

// The engine's own errors. The message is for people and keeps the
// engine's exact words; callers that act on an error decide by its kind.
class EDbfError : public platform::EDatabaseError {
public:
    enum TKind : uint8_t {
        ekOther,              // nothing a caller tells apart (an index not rebuilt here, ...)
        ekKeyViolation,       // a distinct tag already holds the record's key
        ekRecordLocked,       // another open edits the record ("Record locked.")
        ekRecordDeleted,      // the record shown live was deleted by another open since
        ekFileLocked,         // another program's lock outlasted the lock wait limit
        ekExclusiveRequired,  // the operation needs the file opened exclusively
        ekNotModifiable,      // the records may not change: an index cannot follow them
        ekWriteFailed,        // a write or a force failed (disk full?)
        ekIndexWriteFailed,   // the same, in an index file: it may be out of step
        ekInvalidFile,        // a table whose bytes cannot be used
        ekIndexDamaged,       // an index file whose header or tree cannot be used
        ekNotFound,           // no such index, tag or backup
        ekMemoMissing,        // a memo value and no memo file to hold it
        ekInvalidDefinition,  // fields, a table layout or an index key refused
        ekValueDoesNotFit,    // a value too wide for its field
    };
    // fileName: the file the error is about, when a caller needs it (the
    // index file a refusal names), else empty.
    EDbfError(TKind kind, const std::string& message, std::string fileName = {})
        : platform::EDatabaseError(message), kind_(kind), fileName_(std::move(fileName)) {}
    const char* ClassName() const noexcept override { return "EDbfError"; }
    TKind Kind() const { return kind_; }
    const std::string& FileName() const { return fileName_; }

private:
    TKind kind_;
    std::string fileName_;
};

// A write that failed (raised by the table layer from the sticky WriteError),
// of kind ekWriteFailed or ekIndexWriteFailed.
class EDbfWriteError : public EDbfError {
public:
    using EDbfError::EDbfError;
    const char* ClassName() const noexcept override { return "EDbfWriteError"; }
};

// The engine's write failure: "...indexes probably corrupted..." of kind
// ekIndexWriteFailed when an index file's write failed, else the plain one.
EDbfWriteError WriteFailure(bool indexFailed);

// Table formats, with their internal numbers; the dataset's TableLevel
// names them 3, 4, 7 and 25.
enum TDbfFormat : uint8_t {
    dfDbase3 = 2,  // TableLevel 3
    dfDbase4 = 3,  // TableLevel 4
    dfDbase7 = 6,  // TableLevel 7
    dfFoxPro = 5,  // TableLevel 25
};

// ---- byte order ----
// Every helper reads or writes exactly the named width at p, which must
// hold that many bytes.
inline uint16_t GetLE16(const void* p) {
    const uint8_t* b = static_cast<const uint8_t*>(p);
    return static_cast<uint16_t>(b[0] | (b[1] << 8));
}
inline uint32_t GetLE32(const void* p) {
    const uint8_t* b = static_cast<const uint8_t*>(p);
    return static_cast<uint32_t>(b[0]) | (static_cast<uint32_t>(b[1]) << 8) |
           (static_cast<uint32_t>(b[2]) << 16) | (static_cast<uint32_t>(b[3]) << 24);
}
inline uint64_t GetLE64(const void* p) {
    const uint8_t* b = static_cast<const uint8_t*>(p);
    return static_cast<uint64_t>(GetLE32(b)) | (static_cast<uint64_t>(GetLE32(b + 4)) << 32);
}
inline uint16_t GetBE16(const void* p) {
    const uint8_t* b = static_cast<const uint8_t*>(p);
    return static_cast<uint16_t>((b[0] << 8) | b[1]);
}
inline uint32_t GetBE32(const void* p) {
    const uint8_t* b = static_cast<const uint8_t*>(p);
    return (static_cast<uint32_t>(b[0]) << 24) | (static_cast<uint32_t>(b[1]) << 16) |
           (static_cast<uint32_t>(b[2]) << 8) | static_cast<uint32_t>(b[3]);
}
inline uint64_t GetBE64(const void* p) {
    const uint8_t* b = static_cast<const uint8_t*>(p);
    return (static_cast<uint64_t>(GetBE32(b)) << 32) | static_cast<uint64_t>(GetBE32(b + 4));
}
inline void PutLE16(void* p, uint16_t v) {
    uint8_t* b = static_cast<uint8_t*>(p);
    b[0] = static_cast<uint8_t>(v);
    b[1] = static_cast<uint8_t>(v >> 8);
}
inline void PutLE32(void* p, uint32_t v) {
    uint8_t* b = static_cast<uint8_t*>(p);
    for (int i = 0; i < 4; ++i) b[i] = static_cast<uint8_t>(v >> (8 * i));
}
inline void PutLE64(void* p, uint64_t v) {
    uint8_t* b = static_cast<uint8_t*>(p);
    for (int i = 0; i < 8; ++i) b[i] = static_cast<uint8_t>(v >> (8 * i));
}
inline void PutBE16(void* p, uint16_t v) {
    uint8_t* b = static_cast<uint8_t*>(p);
    b[0] = static_cast<uint8_t>(v >> 8);
    b[1] = static_cast<uint8_t>(v);
}
inline void PutBE32(void* p, uint32_t v) {
    uint8_t* b = static_cast<uint8_t*>(p);
    for (int i = 0; i < 4; ++i) b[i] = static_cast<uint8_t>(v >> (8 * (3 - i)));
}
inline void PutBE64(void* p, uint64_t v) {
    uint8_t* b = static_cast<uint8_t*>(p);
    for (int i = 0; i < 8; ++i) b[i] = static_cast<uint8_t>(v >> (8 * (7 - i)));
}
inline int16_t GetLE16s(const void* p) { return static_cast<int16_t>(GetLE16(p)); }
inline int32_t GetLE32s(const void* p) { return static_cast<int32_t>(GetLE32(p)); }
inline int32_t GetBE32s(const void* p) { return static_cast<int32_t>(GetBE32(p)); }
// Doubles stored little-endian (IEEE 754 binary64).
inline double GetLEDouble(const void* p) {
    uint64_t bits = GetLE64(p);
    double d;
    std::memcpy(&d, &bits, sizeof d);
    return d;
}
inline void PutLEDouble(void* p, double d) {
    uint64_t bits;
    std::memcpy(&bits, &d, sizeof bits);
    PutLE64(p, bits);
}

// ---- paths (forward slashes; a backslash is also taken as a separator) ----
// "dir/name.ext" -> ".ext" (with the dot; "" when none).
std::string ExtractFileExt(const std::string& path);
// "dir/name.ext" -> "name.ext".
std::string ExtractFileName(const std::string& path);
// "dir/name.ext" -> "dir/" (with the separator; "" when none).
std::string ExtractFilePath(const std::string& path);
// Replaces (or adds) the extension; ext includes the dot.
std::string ChangeFileExt(const std::string& path, const std::string& ext);
// Case-insensitive (ASCII) equality of two names.
bool SameText(const std::string& a, const std::string& b);
std::string UpperAscii(std::string s);

// ---- text translation between code pages ----
// Converts length bytes (-1: up to the source's zero byte) from code page
// `from` to code page `to` into dest, which must hold at least that many
// bytes; the OEM/ANSI pair uses the system's OEM conversion, equal pages
// copy (unless source and dest are the same buffer). Characters a page
// cannot hold become '?'. At most length bytes are written; when the
// result is shorter (double-byte pages) the rest of dest is left as it was.
// Texts of any length are converted whole. Answers the input length.
int32_t TranslateText(int32_t from, int32_t to, const char* src, int32_t length, char* dest);

}  // namespace dbf
