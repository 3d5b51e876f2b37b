/*
 * Gives expression words their names, kinds and routines, and moves their values into destination
 * buffers. A word's constructor picks the routine that a node later runs, and that routine reads
 * its operands through the node's ArgBuf entries. Results go through Target, which holds
 * references to a buffer, its write position and its capacity, so growing the buffer updates the
 * owner's own pointers. Numbers and booleans overwrite the start of the buffer, while texts are
 * appended and move the position on.
 */
#include "engine/expr/dbf_prsdef.h"

#include <cassert>
#include <charconv>
#include <cstdio>
#include <cstring>

namespace dbf {

namespace {
const std::string kEmpty;
}  // namespace

// Only these capital letters match; anything else, lower case included, yields vkNone instead of
// raising.
ValueKind CharToKind(char letter) {
    switch (letter) {
        case 'I': return vkInteger;
        case 'S': return vkString;
        case 'B': return vkBoolean;
        case 'L': return vkLargeInt;
        case 'F': return vkFloat;
        case 'D': return vkDateTime;
        default: return vkNone;
    }
}

// ---- TDynamicType ----

void TDynamicType::Regrow(int64_t size, bool exact) {
    // Rounds up to a multiple of 32 that is strictly larger than the request: 31 becomes 32, but
    // 32 becomes 64.
    if (!exact) size = (size / 32) * 32 + 32;
    // The size is still 64-bit here, so it is checked before the narrowing cast to the 32-bit
    // capacity.
    if (size > INT32_MAX) throw EParserException("Expression result too large");
    char* oldBuf = *BufRef;
    // The position must be saved as an offset while the old buffer exists, since the pointer
    // itself is useless after the move.
    int64_t offset = *PosRef - oldBuf;
    int32_t oldCap = *CapRef;
    char* fresh = new char[static_cast<size_t>(size)];
    int64_t keep = oldCap < size ? oldCap : size;
    if (oldBuf != nullptr && keep > 0) std::memcpy(fresh, oldBuf, static_cast<size_t>(keep));
    // Freed only after the new allocation and the copy, so a failing new leaves the old buffer and
    // its references intact.
    delete[] oldBuf;
    *BufRef = fresh;
    *CapRef = static_cast<int32_t>(size);
    *PosRef = fresh + (offset < size ? offset : size);
}

// The position ends on the terminator, so the next append overwrites it: "ab" then "cd" gives
// "abcd". The source must not lie in the destination buffer, which growth may free.
void TDynamicType::AppendBytes(const char* source, int32_t n) {
    if (n < 0) n = 0;
    EnsureRoom(n + 4);
    if (n > 0) std::memcpy(*PosRef, source, static_cast<size_t>(n));
    *PosRef += n;
    **PosRef = '\0';
}

// ---- words ----

const std::string& TExprWord::HelpText() const { return kEmpty; }
const std::string& TExprWord::ArgKinds() const { return kEmpty; }
const std::string& TExprWord::AltName() const { return kEmpty; }

// Decided by the routine, not the class, so constants count as well: they share these routines
// with the variables.
bool TExprWord::IsPlainValue() const {
    return Action == FuncFloatVariable || Action == FuncLargeIntVariable || Action == FuncDateTimeVariable ||
           Action == FuncIntegerVariable || Action == FuncBooleanVariable || Action == FuncStrConstant ||
           Action == FuncStrVariable || Action == FuncFixedStrVariable;
}

TFloatConstant::TFloatConstant(const std::string& text) : TConstant(text, vkFloat, FuncFloatVariable) {
    if (text.empty()) return;
    const char* first = text.data();
    const char* last = first + text.size();
    auto [ptr, ec] = std::from_chars(first, last, value_, std::chars_format::general);
    // The whole text must be consumed: "1.5x" stops at the x and is refused, as is an out-of-range
    // "1e999".
    if (ec != std::errc() || ptr != last)
        throw EParserException("'" + text + "' is not a valid floating point value");
}

TFloatConstant::TFloatConstant(const std::string& name, double value)
    : TConstant(name, vkFloat, FuncFloatVariable), value_(value) {}

TStringConstant::TStringConstant(const std::string& text) : TConstant(text, vkString, FuncStrConstant) {
    // Matching outer quotes are stripped, so 'abc' gives abc. A lone quote character matches
    // itself and gives an empty text, which is why the size is tested before substr.
    if (!text.empty() && (text[0] == '\'' || text[0] == '"') && text.back() == text[0])
        value_ = text.size() >= 2 ? text.substr(1, text.size() - 2) : std::string();
    else
        value_ = text;
}

// The word's name is the quoted form, while value_ holds the bare text. The caller receives a
// newly allocated object.
TStringConstant* TStringConstant::FromValue(const std::string& value) {
    auto* c = new TStringConstant("'" + value + "'");
    c->value_ = value;
    return c;
}

TIntegerConstant::TIntegerConstant(int32_t value)
    : TConstant(std::to_string(value), vkInteger, FuncIntegerVariable), value_(value) {}

TBooleanConstant::TBooleanConstant(const std::string& name, bool value)
    : TConstant(name, vkBoolean, FuncBooleanVariable), value_(value ? 1 : 0) {}

TFloatVariable::TFloatVariable(std::string name, const double* value)
    : TVariable(std::move(name), vkFloat, FuncFloatVariable, value) {}
TIntegerVariable::TIntegerVariable(std::string name, const int32_t* value)
    : TVariable(std::move(name), vkInteger, FuncIntegerVariable, value) {}
TLargeIntVariable::TLargeIntVariable(std::string name, const int64_t* value)
    : TVariable(std::move(name), vkLargeInt, FuncLargeIntVariable, value) {}
TDateTimeVariable::TDateTimeVariable(std::string name, const double* value)
    : TVariable(std::move(name), vkDateTime, FuncDateTimeVariable, value) {}
TBooleanVariable::TBooleanVariable(std::string name, const uint8_t* value)
    : TVariable(std::move(name), vkBoolean, FuncBooleanVariable, value) {}
// A negative length selects the zero-terminated routine and is stored as -1; zero is a real fixed
// length and yields an empty text.
TStringVariable::TStringVariable(std::string name, const char* const* value, int32_t fixedLength)
    : TVariable(std::move(name), vkString, fixedLength >= 0 ? FuncFixedStrVariable : FuncStrVariable, value),
      fixedLength_(fixedLength < 0 ? -1 : fixedLength) {}

TFunction::TFunction(const std::string& name, TExprFunc action, const std::string& argKinds)
    : TExprWord(name, action), argKinds_(argKinds) {
    // One letter stands for one argument, and a node has only MaxArgCount argument slots.
    if (argKinds.size() > static_cast<size_t>(MaxArgCount)) throw EParserException("Too many arguments");
    maxArgs_ = static_cast<int32_t>(argKinds.size());
}

TFunction* TFunction::MakeOperator(const std::string& name, const std::string& argKinds, int32_t priority,
                                   TExprFunc action, ValueKind resultKind) {
    auto* f = new TFunction(name, action, argKinds);
    f->OperatorFlag = 1;
    f->Priority = priority;
    // Operators have no optional operands: "FF" sets both minimum and maximum to 2.
    f->minArgs_ = f->maxArgs_;
    f->ResultKind = resultKind;
    return f;
}

TFunction* TFunction::MakeFunction(const std::string& name, const std::string& altName,
                                   const std::string& argKinds, int32_t minArgs, ValueKind resultKind,
                                   TExprFunc action, const std::string& helpText) {
    auto* f = new TFunction(name, action, argKinds);
    f->OperatorFlag = 0;
    f->Priority = 0;
    // A minimum below the number of kind letters makes trailing arguments optional: "SII" with 2
    // declares two or three.
    f->minArgs_ = minArgs;
    f->ResultKind = resultKind;
    f->altName_ = altName;
    f->helpText_ = helpText;
    return f;
}

// ---- nodes ----

EvalNode::~EvalNode() {
    // A positive capacity marks a buffer the node owns; other entries may point at storage
    // belonging to someone else and must not be freed.
    for (int i = 0; i < MaxArgCount; ++i)
        if (ArgCap[i] > 0) delete[] ArgBuf[i];
}

// ---- value routines ----
// Numbers and booleans are written at the write position, which does not
// move; texts are appended.

namespace {
// A number or boolean is the only value written into its destination
// (only texts share one), so it is written at the buffer's start, and every
// buffer has room for 8 bytes.
inline void PutBytes(EvalNode* node, const void* src, int32_t n) {
    assert(node->Target.Pos() == *node->Target.BufRef && *node->Target.CapRef >= 8);
    std::memcpy(node->Target.Pos(), src, static_cast<size_t>(n));
}
}  // namespace

void FuncFloatVariable(EvalNode* node) { PutBytes(node, node->ArgBuf[0], 8); }
void FuncLargeIntVariable(EvalNode* node) { PutBytes(node, node->ArgBuf[0], 8); }
void FuncDateTimeVariable(EvalNode* node) { PutBytes(node, node->ArgBuf[0], 8); }
// Just the first 4 bytes are replaced, so the result must be read according to its kind, not as a
// full 8 bytes.
void FuncIntegerVariable(EvalNode* node) { PutBytes(node, node->ArgBuf[0], 4); }
void FuncBooleanVariable(EvalNode* node) { PutBytes(node, node->ArgBuf[0], 1); }

void FuncStrConstant(EvalNode* node) {
    const char* text = node->ArgBuf[0];
    node->Target.AppendBytes(text, static_cast<int32_t>(std::strlen(text)));
}

void FuncStrVariable(EvalNode* node) {
    // ArgBuf[0] leads to the host's pointer, not to the characters, so a pointer changed between
    // runs is picked up.
    const char* text = *reinterpret_cast<const char* const*>(node->ArgBuf[0]);
    if (text == nullptr) text = "";
    node->Target.AppendBytes(text, static_cast<int32_t>(std::strlen(text)));
}

void FuncFixedStrVariable(EvalNode* node) {
    const char* text = *reinterpret_cast<const char* const*>(node->ArgBuf[0]);
    // The length comes from the second slot and no terminator is searched for, so the host's
    // buffer must hold at least that many bytes.
    int32_t length = *reinterpret_cast<const int32_t*>(node->ArgBuf[1]);
    // With length 0 nothing is copied from the null pointer, yet AppendBytes still terminates the
    // text.
    if (text == nullptr) length = 0;
    node->Target.AppendBytes(text, length);
}

}  // namespace dbf
