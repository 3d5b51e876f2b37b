// Index definitions, index options and the locale list of the index layer.
//
// TDbfIndexDef is one item of a dataset's index definitions: the tag (or
// index file) name, its key expression and its options. TLCIDList holds the
// Windows locale identifiers of every collation this machine supports; an
// index whose collation locale is not in it cannot be kept in order.
#pragma once

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <string>
#include <vector>

namespace dbf {

enum TIndexOption : uint8_t {
    ixPrimary,          // distinct: a key may be held by one live record only
    ixUnique,           // only the first record with a key gets an entry
    ixDescending,
    ixCaseInsensitive,  // accepted and ignored
    ixExpression,
    ixNonMaintained,    // accepted and ignored
};

// A set of TIndexOption.
class TIndexOptions {
public:
    TIndexOptions() = default;
    TIndexOptions(std::initializer_list<TIndexOption> options) {
        for (TIndexOption o : options) Include(o);
    }
    bool Contains(TIndexOption o) const { return (bits_ >> o) & 1u; }
    TIndexOptions& Include(TIndexOption o) { bits_ = static_cast<uint8_t>(bits_ | (1u << o)); return *this; }
    TIndexOptions& Exclude(TIndexOption o) { bits_ = static_cast<uint8_t>(bits_ & ~(1u << o)); return *this; }
    bool Empty() const { return bits_ == 0; }
    uint8_t Bits() const { return bits_; }
    bool operator==(const TIndexOptions&) const = default;

private:
    uint8_t bits_ = 0;
};

class TDbfIndexDef {
public:
    TDbfIndexDef() = default;
    TDbfIndexDef(const std::string& indexFile, const std::string& sortField, TIndexOptions options);

    // Tag name, or the name of an index file when it has an extension;
    // stored trimmed and upper-cased.
    const std::string& IndexFile() const { return indexFile_; }
    void SetIndexFile(const std::string& name);
    // Key expression; stored trimmed and upper-cased.
    const std::string& SortField() const { return sortField_; }
    void SetSortField(const std::string& expression);
    TIndexOptions Options() const { return options_; }
    void SetOptions(TIndexOptions options) { options_ = options; }
    // True when the definition was made from an existing tag (DescribeTag).
    bool Temporary() const { return temporary_; }
    void SetTemporary(bool temporary) { temporary_ = temporary; }

    // Copies IndexFile, SortField and Options.
    void Assign(const TDbfIndexDef& source);

private:
    std::string indexFile_;
    std::string sortField_;
    TIndexOptions options_;
    bool temporary_ = false;
};

// Trimmed (blanks and control characters at both ends) and upper-cased in
// the program's ANSI code page.
std::string TrimUpper(const std::string& text);

// The collations this machine supports, as Windows locale identifiers.
class TLCIDList {
public:
    // The list filled from the platform's collations on first use.
    static const TLCIDList& Instance();
    bool Contains(uint32_t lcid) const;
    const std::vector<uint32_t>& Items() const { return items_; }

private:
    TLCIDList();
    std::vector<uint32_t> items_;  // sorted
};

enum TLocaleError : uint8_t {
    LocaleNone = 0,
    LocaleUnknown = 1,       // the language driver has no locale
    LocaleMismatch = 2,      // index and table name different language drivers
    LocaleNotInstalled = 3,  // no collation for the locale on this machine
};

// SolutionDontOpen or SolutionReadOnly, or any other value: the locale
// identifier to collate with.
using TLocaleSolution = uint32_t;
constexpr TLocaleSolution SolutionDontOpen = 0;
constexpr TLocaleSolution SolutionReadOnly = 1;

// Asked when an index's collation is unusable; may change both values.
using TDbfLocaleErrorEvent = std::function<void(TLocaleError& error, TLocaleSolution& solution)>;

// Locale identifiers with a meaning of their own.
constexpr uint32_t BinaryCollation = 0x0A03;  // byte order
constexpr uint32_t UnknownLocale = 0x10000;   // the language driver names none

}  // namespace dbf
