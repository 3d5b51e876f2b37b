// Expression words and the evaluation node.
//
// Every piece of an expression is a word: constants, variables (whose value
// lives elsewhere and is refreshed by the owner between evaluations),
// brackets and comma, and functions (operators and call-form functions).
// A compiled expression is a singly linked chain of EvalNodes; each node
// runs its word's routine, which reads its arguments from the node's
// argument buffers and writes its result into the destination (Target) it
// was linked to: an argument buffer of its consumer, or the parser's result
// buffer.
//
// Value representation by kind (argument signatures use the letters):
//
//   KIND         LETTER  BYTES
//   vkInteger    I       4, signed 32-bit
//   vkString     S       text followed by a NUL
//   vkBoolean    B       1, 0 or 1
//   vkLargeInt   L       8, signed 64-bit
//   vkFloat      F       8, IEEE double
//   vkDateTime   D       8, IEEE double, days since 30 December 1899
#pragma once

#include <cstdint>
#include <string>

#include "platform/exceptions.h"

namespace dbf {

enum ValueKind : uint8_t {
    vkInteger = 0,
    vkString = 1,
    vkBoolean = 2,
    vkLargeInt = 3,
    vkFloat = 4,
    vkDateTime = 5,
    vkOpenBracket = 6,
    vkCloseBracket = 7,
    vkSeparator = 8,
    vkNone = 9,
};

// I S B L F D -> their kind; any other letter -> vkNone.
ValueKind CharToKind(char letter);

// Syntax and type errors of an expression.
class EParserException : public platform::Exception {
public:
    using platform::Exception::Exception;
    const char* ClassName() const noexcept override { return "EParserException"; }
};

// Raised by "/" when the divisor is zero (integer or floating point).
class EZeroDivide : public platform::Exception {
public:
    using platform::Exception::Exception;
    const char* ClassName() const noexcept override { return "EZeroDivide"; }
};

inline constexpr int MaxArgCount = 6;

struct EvalNode;
using TExprFunc = void (*)(EvalNode* node);

// A destination: refers to an owner's buffer pointer, write position and
// capacity (an argument slot of a node, or a parser's result buffer), so
// that the owner sees any growth. Owns nothing.
class TDynamicType {
public:
    TDynamicType() = default;
    TDynamicType(char** bufRef, char** posRef, int32_t* capRef)
        : BufRef(bufRef), PosRef(posRef), CapRef(capRef) {}

    // Grows the buffer when n more bytes do not fit after the write position.
    void EnsureRoom(int32_t n) {
        int64_t needed = static_cast<int64_t>(*PosRef - *BufRef) + n;
        if (needed > *CapRef) Regrow(needed, false);
    }
    // New buffer of size bytes (rounded up to the next multiple of 32 above
    // size unless exact), keeping the contents and the write offset.
    void Regrow(int64_t size, bool exact);
    // Copies n bytes at the write position, advances it by n and stores a NUL
    // after them (the position stays on the NUL).
    void AppendBytes(const char* source, int32_t n);

    char* Pos() const { return *PosRef; }

    char** BufRef = nullptr;
    char** PosRef = nullptr;
    int32_t* CapRef = nullptr;
};

class TExprWord {
public:
    TExprWord(std::string name, TExprFunc action) : Name(std::move(name)), Action(action) {}
    virtual ~TExprWord() = default;
    TExprWord(const TExprWord&) = delete;
    TExprWord& operator=(const TExprWord&) = delete;

    virtual bool IsOperatorWord() const { return false; }
    virtual int32_t FixedLength() const { return -1; }
    virtual bool Varies() const { return false; }
    virtual ValueKind Kind() const { return vkNone; }
    virtual int32_t MinArgs() const { return 0; }
    virtual int32_t MaxArgs() const { return 0; }
    virtual const std::string& HelpText() const;
    virtual const std::string& ArgKinds() const;
    virtual const std::string& AltName() const;
    virtual const int32_t* FixedLengthRef() const { return nullptr; }
    virtual const void* ValueRef() const { return nullptr; }
    virtual bool IsCallable() const { return false; }

    // A constant or a variable (its routine is one of the value routines).
    bool IsPlainValue() const;

    std::string Name;
    TExprFunc Action;
    int32_t ListCount = 0;  // how many word lists hold the word
};

class TConstant : public TExprWord {
public:
    TConstant(std::string name, ValueKind kind, TExprFunc action)
        : TExprWord(std::move(name), action), kind_(kind) {}
    ValueKind Kind() const override { return kind_; }

private:
    ValueKind kind_;
};

class TFloatConstant : public TConstant {
public:
    // From literal text ("." as the point, optional exponent; an empty text
    // gives 0); raises EParserException when the text is no number.
    explicit TFloatConstant(const std::string& text);
    TFloatConstant(const std::string& name, double value);
    const void* ValueRef() const override { return &value_; }
    double Value() const { return value_; }

private:
    double value_ = 0;
};

class TStringConstant : public TConstant {
public:
    // Holds text without its first and last character when it begins with a
    // quote and ends with that same quote; otherwise text whole.
    explicit TStringConstant(const std::string& text);
    // Holds value exactly (named by it in quotes).
    static TStringConstant* FromValue(const std::string& value);
    const void* ValueRef() const override { return value_.c_str(); }
    const std::string& Value() const { return value_; }

private:
    std::string value_;
};

class TIntegerConstant : public TConstant {
public:
    explicit TIntegerConstant(int32_t value);
    const void* ValueRef() const override { return &value_; }
    int32_t Value() const { return value_; }

private:
    int32_t value_;
};

class TBooleanConstant : public TConstant {
public:
    TBooleanConstant(const std::string& name, bool value);
    const void* ValueRef() const override { return &value_; }
    uint8_t Value() const { return value_; }

private:
    uint8_t value_;
};

class TVariable : public TExprWord {
public:
    TVariable(std::string name, ValueKind kind, TExprFunc action, const void* value)
        : TExprWord(std::move(name), action), kind_(kind), value_(value) {}
    bool Varies() const override { return true; }
    ValueKind Kind() const override { return kind_; }
    const void* ValueRef() const override { return value_; }

private:
    ValueKind kind_;
    const void* value_;
};

class TFloatVariable : public TVariable {
public:
    TFloatVariable(std::string name, const double* value);
};
class TIntegerVariable : public TVariable {
public:
    TIntegerVariable(std::string name, const int32_t* value);
};
class TLargeIntVariable : public TVariable {
public:
    TLargeIntVariable(std::string name, const int64_t* value);
};
class TDateTimeVariable : public TVariable {
public:
    TDateTimeVariable(std::string name, const double* value);
};
class TBooleanVariable : public TVariable {
public:
    TBooleanVariable(std::string name, const uint8_t* value);
};

// value: address of a text pointer. fixedLength -1: the text is read up to
// its NUL; 0 or more: exactly that many bytes are read. A null text pointer
// reads as the empty text.
class TStringVariable : public TVariable {
public:
    TStringVariable(std::string name, const char* const* value, int32_t fixedLength);
    int32_t FixedLength() const override { return fixedLength_; }
    const int32_t* FixedLengthRef() const override { return &fixedLength_; }

private:
    int32_t fixedLength_;
};

class TLeftBracket : public TExprWord {
public:
    TLeftBracket() : TExprWord("(", nullptr) {}
    ValueKind Kind() const override { return vkOpenBracket; }
};

class TRightBracket : public TExprWord {
public:
    TRightBracket() : TExprWord(")", nullptr) {}
    ValueKind Kind() const override { return vkCloseBracket; }
};

class TComma : public TExprWord {
public:
    TComma() : TExprWord(",", nullptr) {}
    ValueKind Kind() const override { return vkSeparator; }
};

// Operator priorities of arithmetic, as in every dBase: * and / bind tighter
// than + and -; arithmetic operators of one priority group to the left.
constexpr int32_t kPriorityMultiply = 30;  // * /
constexpr int32_t kPriorityAdd = 40;       // + - (and the + of texts)

// Operators and call-form functions.
class TFunction : public TExprWord {
public:
    // Operator: MinArgs = MaxArgs = length of argKinds. Raises
    // EParserException "Too many arguments" beyond MaxArgCount letters.
    static TFunction* MakeOperator(const std::string& name, const std::string& argKinds, int32_t priority,
                                   TExprFunc action, ValueKind resultKind);
    static TFunction* MakeFunction(const std::string& name, const std::string& altName,
                                   const std::string& argKinds, int32_t minArgs, ValueKind resultKind,
                                   TExprFunc action, const std::string& helpText = std::string());

    bool IsOperatorWord() const override { return OperatorFlag != 0; }
    ValueKind Kind() const override { return ResultKind; }
    int32_t MinArgs() const override { return minArgs_; }
    int32_t MaxArgs() const override { return maxArgs_; }
    const std::string& HelpText() const override { return helpText_; }
    const std::string& ArgKinds() const override { return argKinds_; }
    const std::string& AltName() const override { return altName_; }
    bool IsCallable() const override { return true; }

    uint8_t OperatorFlag = 0;
    // Larger binds looser: kPriorityMultiply, kPriorityAdd, comparisons 80,
    // NOT 85, AND 90, OR 100.
    int32_t Priority = 0;
    ValueKind ResultKind = vkNone;

private:
    TFunction(const std::string& name, TExprFunc action, const std::string& argKinds);

    int32_t minArgs_ = 0;
    int32_t maxArgs_ = 0;
    std::string helpText_;
    std::string argKinds_;
    std::string altName_;
};

// One node of the parse tree and, once linked, of the evaluation chain.
// In a leaf, ArgBuf[0] is the address of the word's value and ArgBuf[1] that
// of its fixed length (fixed-length string variables). Argument buffers with
// ArgCap > 0 belong to the node.
struct EvalNode {
    EvalNode() {
        for (auto& k : ArgKind) k = vkNone;
    }
    ~EvalNode();
    EvalNode(const EvalNode&) = delete;
    EvalNode& operator=(const EvalNode&) = delete;

    TExprFunc Action = nullptr;
    EvalNode* Next = nullptr;
    TDynamicType Target;
    TExprWord* Word = nullptr;
    uint8_t ResetTarget = 0;
    char* ArgBuf[MaxArgCount] = {};
    char* ArgPos[MaxArgCount] = {};
    int32_t ArgCap[MaxArgCount] = {};
    ValueKind ArgKind[MaxArgCount];
    EvalNode* Child[MaxArgCount] = {};
};

// Value routines of constants and variables.
void FuncFloatVariable(EvalNode* node);
void FuncLargeIntVariable(EvalNode* node);
void FuncDateTimeVariable(EvalNode* node);
void FuncIntegerVariable(EvalNode* node);
void FuncBooleanVariable(EvalNode* node);
void FuncStrConstant(EvalNode* node);
void FuncStrVariable(EvalNode* node);
void FuncFixedStrVariable(EvalNode* node);

}  // namespace dbf
