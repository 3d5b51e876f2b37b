// TVariant: the dynamically typed value that crosses the dataset's search
// interfaces (Locate, Lookup, key ranges). Text is kept as bytes in the
// program's ANSI code page, exactly as the engine handles it.
#pragma once

#include <cstdint>
#include <string>
#include <variant>
#include <vector>

#include "platform/datetime.h"

namespace platform {

enum TVarType : uint8_t {
    varEmpty,     // unassigned
    varNull,      // SQL-style null
    varBoolean,
    varInteger,   // 32-bit
    varInt64,
    varDouble,
    varDate,      // TDateTime
    varString,    // bytes
    varArray,     // array of variants (multi-field keys)
};

class TVariant {
public:
    TVariant() = default;
    static TVariant Null() { TVariant v; v.type_ = varNull; return v; }
    TVariant(bool b) : type_(varBoolean), int_(b ? 1 : 0) {}
    TVariant(int32_t i) : type_(varInteger), int_(i) {}
    TVariant(int64_t i) : type_(varInt64), int_(i) {}
    TVariant(double d) : type_(varDouble), dbl_(d) {}
    TVariant(const char* s) : type_(varString), str_(s) {}
    TVariant(std::string s) : type_(varString), str_(std::move(s)) {}
    static TVariant FromDate(TDateTime d) { TVariant v(d); v.type_ = varDate; return v; }
    static TVariant Array(std::vector<TVariant> items) {
        TVariant v; v.type_ = varArray; v.items_ = std::move(items); return v;
    }

    TVarType Type() const { return type_; }
    bool IsNull() const { return type_ == varNull || type_ == varEmpty; }
    bool IsArray() const { return type_ == varArray; }

    bool AsBoolean() const { return type_ == varDouble || type_ == varDate ? dbl_ != 0 : int_ != 0; }
    int64_t AsInt64() const { return type_ == varDouble || type_ == varDate ? static_cast<int64_t>(dbl_) : int_; }
    double AsDouble() const { return type_ == varDouble || type_ == varDate ? dbl_ : static_cast<double>(int_); }
    const std::string& AsString() const { return str_; }
    const std::vector<TVariant>& Items() const { return items_; }

private:
    TVarType type_ = varEmpty;
    int64_t int_ = 0;
    double dbl_ = 0;
    std::string str_;
    std::vector<TVariant> items_;
};

}  // namespace platform
