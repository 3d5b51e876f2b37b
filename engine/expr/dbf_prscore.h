// The expression compiler and evaluator.
//
// Compile(text) runs, in this order:
//   Tokenize       text -> token list of words (constants join ConstantPool)
//   CheckTokens    bracket balance, adjacent values, empty brackets
//   BuildTree      outer brackets, loosest operator (largest Priority, the
//                  leftmost of equals, so equal priorities group to the
//                  right), function calls with their arguments
//   CheckNode      argument kinds and counts, switching to the next word of
//                  the same name (overloads) until one fits
//   FoldConstants  subtrees without variables are evaluated once and become
//                  a constant
//   LinkChain      post-order chain; every node writes straight into its
//                  consumer's argument buffer; the string "+" (no routine)
//                  dissolves so both operands write into one buffer; a
//                  constant that alone fills an argument buffer is written
//                  there once, a number variable is read in place, and
//                  neither stays in the chain
// RunChain then calls one routine per node and allocates nothing unless a
// text outgrows its buffer (growth in steps of 32 bytes).
#pragma once

#include <cstdint>
#include <string>

#include "engine/expr/dbf_prsdef.h"
#include "engine/expr/dbf_prssupp.h"

namespace dbf {

class TCustomExpressionParser {
public:
    TCustomExpressionParser();
    virtual ~TCustomExpressionParser();
    TCustomExpressionParser(const TCustomExpressionParser&) = delete;
    TCustomExpressionParser& operator=(const TCustomExpressionParser&) = delete;

    // Raises EParserException on a syntax or type error (no chain is kept);
    // errors raised while folding constants pass out as they are. An empty
    // text does nothing.
    void Compile(const std::string& text);
    // Evaluates the chain; the value is then at ResultBuf() (which may move
    // when a text grows: read it after each run).
    void RunChain();
    const char* ResultBuf() const { return resultBuf_; }

    virtual EvalNode* NewNode() { return new EvalNode(); }
    virtual void LoadWords() {}
    // Called for an identifier that is not in Words; may register it.
    virtual void ResolveName(const std::string& name) {}
    virtual std::string ExpressionText() const { return std::string(); }
    // vkNone when nothing is compiled, else the kind of the chain's last word.
    virtual ValueKind ResultKind() const;
    virtual void ClearChain();

    TExprWord* AddIntegerVar(const std::string& name, const int32_t* value);
    TExprWord* AddLargeIntVar(const std::string& name, const int64_t* value);
    TExprWord* AddDateTimeVar(const std::string& name, const double* value);
    TExprWord* AddBooleanVar(const std::string& name, const uint8_t* value);
    TExprWord* AddFloatVar(const std::string& name, const double* value);
    TExprWord* AddStringVar(const std::string& name, const char* const* value);
    TExprWord* AddFixedStringVar(const std::string& name, const char* const* value, int32_t length);

    TExpressList& Words() { return words_; }
    const TExpressList& Words() const { return words_; }
    bool HasChain() const { return chainHead_ != nullptr; }
    // Nodes in the chain (a folded constant is one node).
    int32_t ChainLength() const;
    int32_t ResultCapacity() const { return resultCap_; }

    // Brackets and calls nest at most MaxNesting deep, and the tree (a
    // chain of operators makes one level per operand) is at most
    // MaxTreeDepth deep: the later stages recurse over the tree, and a text
    // of any length must not exhaust the stack.
    static constexpr int32_t MaxNesting = 512;
    static constexpr int32_t MaxTreeDepth = 4096;

    char HexPrefix = '$';
    char DecimalMark = '.';

protected:
    // Subclass constructors call this after their settings are in place
    // (the base constructor cannot reach the subclass's LoadWords).
    void InitWords() { LoadWords(); }
    // Drops every word of the parser's list.
    void ClearWords();
    TExprWord* AddWord(TExprWord* word);

private:
    void Tokenize(const std::string& text, TExprCollection& tokens);
    int32_t ScanToken(const std::string& text, int32_t& pos, bool& literal) const;
    void AddLiteral(const std::string& text, TExprCollection& tokens);
    void CheckTokens(const TExprCollection& tokens) const;
    // nesting: brackets and calls around the range; treeDepth: levels of
    // the tree above it.
    EvalNode* BuildTree(const TExprCollection& tokens, int32_t first, int32_t last, int32_t nesting,
                        int32_t treeDepth);
    EvalNode* MakeLeaf(TExprWord* word);
    void CheckNode(EvalNode* node);
    void FoldConstants(EvalNode*& slot);
    void LinkChain(EvalNode* node, char** bufRef, char** posRef, int32_t* capRef);
    static bool HasVariable(const EvalNode* node);
    static void DisposeTree(EvalNode* node);
    void DisposeChain();

    TOCollection<TExprWord> constantPool_;
    EvalNode* chainHead_ = nullptr;
    EvalNode* chainTail_ = nullptr;
    char* resultBuf_ = nullptr;
    char* resultPos_ = nullptr;
    int32_t resultCap_ = 0;
    TExpressList words_;
};

}  // namespace dbf
