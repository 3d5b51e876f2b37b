/*
 * Turns the text of a dBase-style expression into a linked chain of nodes and runs that chain to
 * get a value. Compile drives the stages in a fixed order: text to tokens, token checks, operator
 * tree, argument checks, folding of constant parts, and last the flattening of the tree into the
 * chain. The stages share the sorted word list, the pool of constants, the result buffer with its
 * write position, and the chain itself, which folding borrows as scratch space. Nodes belong to
 * the tree until LinkChain takes them over, and to the chain afterwards. Errors in the text are
 * raised as EParserException.
 */
#include "engine/expr/dbf_prscore.h"

#include <cstring>
#include <memory>
#include <vector>

namespace dbf {

namespace {

// The cast matters where char is signed: a byte such as 0xE9 would be negative there and count as
// a blank. Tabs, line breaks and other control characters count as blanks too.
inline bool IsBlank(char c) { return static_cast<unsigned char>(c) <= 32; }
inline bool IsDigit(char c) { return c >= '0' && c <= '9'; }
inline bool IsHexDigit(char c) { return IsDigit(c) || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f'); }
inline bool IsIdentStart(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_'; }
inline bool IsIdentChar(char c) { return IsIdentStart(c) || IsDigit(c); }

// Works on the half-open range [from, to). A range of blanks alone shrinks to nothing and gives an
// empty string.
std::string TrimBlanks(const std::string& s, size_t from, size_t to) {
    while (from < to && IsBlank(s[from])) ++from;
    while (to > from && IsBlank(s[to - 1])) --to;
    return s.substr(from, to - from);
}

[[noreturn]] void RaiseNotInteger(const std::string& text) {
    throw EParserException("'" + text + "' is not a valid integer value");
}

// Deletes a node under construction if building its children raises.
struct NodeGuard {
    EvalNode* node;
    ~NodeGuard();
};

}  // namespace

TCustomExpressionParser::TCustomExpressionParser() {
    // Zero-filled, so a read before the first run finds zero bytes rather than garbage.
    resultBuf_ = new char[32]();
    resultPos_ = resultBuf_;
    resultCap_ = 32;
}

TCustomExpressionParser::~TCustomExpressionParser() {
    // The chain goes first, because its nodes hold references to resultBuf_ and its position.
    DisposeChain();
    delete[] resultBuf_;
}

// ---- word registration ----

TExprWord* TCustomExpressionParser::AddWord(TExprWord* word) {
    // The sorted order puts words of the same name next to each other. CheckNode and BuildTree
    // depend on that when they step from one overload to the next.
    words_.InsertSorted(word);
    return word;
}

void TCustomExpressionParser::ClearWords() {
    while (words_.Count() > 0) words_.Remove(words_.Count() - 1);
}

// The pointer is kept, not the number behind it: a compiled chain reads the variable at this
// address on each run, so it must stay valid as long as the chain is in use.
TExprWord* TCustomExpressionParser::AddIntegerVar(const std::string& name, const int32_t* value) {
    return AddWord(new TIntegerVariable(name, value));
}
TExprWord* TCustomExpressionParser::AddLargeIntVar(const std::string& name, const int64_t* value) {
    return AddWord(new TLargeIntVariable(name, value));
}
TExprWord* TCustomExpressionParser::AddDateTimeVar(const std::string& name, const double* value) {
    return AddWord(new TDateTimeVariable(name, value));
}
TExprWord* TCustomExpressionParser::AddBooleanVar(const std::string& name, const uint8_t* value) {
    return AddWord(new TBooleanVariable(name, value));
}
TExprWord* TCustomExpressionParser::AddFloatVar(const std::string& name, const double* value) {
    return AddWord(new TFloatVariable(name, value));
}
TExprWord* TCustomExpressionParser::AddStringVar(const std::string& name, const char* const* value) {
    // The length -1 marks a string without a fixed length; MakeLeaf passes a length on when it is
    // 0 or more.
    return AddWord(new TStringVariable(name, value, -1));
}
TExprWord* TCustomExpressionParser::AddFixedStringVar(const std::string& name, const char* const* value,
                                                     int32_t length) {
    // A negative length becomes 0, since it would otherwise read as the mark for "no fixed
    // length".
    return AddWord(new TStringVariable(name, value, length < 0 ? 0 : length));
}

// ---- compilation ----

void TCustomExpressionParser::Compile(const std::string& text) {
    // Empty text leaves the previous chain in place. Text made of blanks goes on instead: it gives
    // no tokens, a null root and an empty chain.
    if (text.empty()) return;
    DisposeChain();
    TExprCollection tokens;
    Tokenize(text, tokens);
    CheckTokens(tokens);
    // Up to here the tree has no owner but BuildTree, which frees its own partial work when it
    // raises. From here on Compile owns the root.
    EvalNode* root = BuildTree(tokens, 0, tokens.Count() - 1, 0, 0);
    try {
        CheckNode(root);
        // Takes root by reference and may replace it, for instance when the whole expression is
        // constant. It must follow CheckNode, which settles the overload and with it the routine
        // that folding runs.
        FoldConstants(root);
    } catch (...) {
        // Parts that folding had already moved to the chain were cut out of the tree first, so the
        // two calls free separate nodes.
        DisposeTree(root);
        DisposeChain();
        throw;
    }
    DisposeChain();
    // LinkChain recognises the first writer of a destination by its position being equal to the
    // buffer start, and folding has moved this position.
    resultPos_ = resultBuf_;
    LinkChain(root, &resultBuf_, &resultPos_, &resultCap_);
    // Numbers and booleans never move their write position and are alone
    // in their destination: rewind it once here rather than on every run.
    for (EvalNode* node = chainHead_; node != nullptr; node = node->Next) {
        if (node->Word->Kind() == vkString || !node->ResetTarget) continue;
        *node->Target.PosRef = *node->Target.BufRef;
        node->ResetTarget = 0;
    }
}

void TCustomExpressionParser::Tokenize(const std::string& source, TExprCollection& tokens) {
    std::string text = TrimBlanks(source, 0, source.size());
    int32_t pos = 0;
    const int32_t length = static_cast<int32_t>(text.size());
    while (pos < length) {
        bool literal = false;
        int32_t start = ScanToken(text, pos, literal);
        // ScanToken steps over spaces but not over tabs or other control characters. Those come
        // back as tokens of their own, become empty here and are dropped.
        std::string token = TrimBlanks(text, static_cast<size_t>(start), static_cast<size_t>(pos));
        if (literal) {
            AddLiteral(token, tokens);
        } else if (!token.empty()) {
            int32_t index;
            if (!words_.Search(token, index)) {
                // Gives ResolveName the chance to register the name, hence the second search. If
                // that fails too, the name is unknown.
                ResolveName(token);
                if (!words_.Search(token, index)) throw EParserException("Unknown variable '" + token + "' found.");
            }
            tokens.Add(words_.At(index));
        }
    }
}

// Scans one token from pos; answers its start and leaves pos after it.
int32_t TCustomExpressionParser::ScanToken(const std::string& text, int32_t& pos, bool& literal) const {
    const int32_t length = static_cast<int32_t>(text.size());
    while (pos < length - 1 && text[pos] == ' ') ++pos;
    const int32_t start = pos;
    const char c = text[pos];
    // Reads as a zero character past the end, so the look-ahead tests below need no bounds checks
    // of their own.
    auto at = [&](int32_t i) -> char { return i < length ? text[i] : '\0'; };
    int32_t p = pos + 1;
    literal = false;
    // With no hex digit behind it, the prefix character starts an ordinary word that is looked up
    // by name.
    if (c == HexPrefix) {
        while (p < length && IsHexDigit(text[p])) ++p;
        if (p > pos + 1) {
            literal = true;
        } else {
            while (p < length && IsIdentChar(text[p])) ++p;
        }
    } else if (c == DecimalMark || IsDigit(c)) {
        literal = true;
        p = pos;
        while (p < length && IsDigit(text[p])) ++p;
        if (at(p) == DecimalMark) {
            ++p;
            while (p < length && IsDigit(text[p])) ++p;
        }
        if (at(p) == 'e') {
            ++p;
            if (at(p) == '+' || at(p) == '-') ++p;
            while (p < length && IsDigit(text[p])) ++p;
        }
    } else if (c == '\'' || c == '"') {
        literal = true;
        while (p < length && text[p] != c) ++p;
        if (p < length) ++p;  // the closing quote
    } else if (IsIdentStart(c)) {
        while (p < length && IsIdentChar(text[p])) ++p;
    } else if (c == '<' || c == '>' || c == '=') {
        char n = at(p);
        if (n == '<' || n == '=' || n == '>') ++p;
    } else if (c == '&' || c == '|') {
        if (at(p) == c) ++p;
    } else if (c == ':' || c == '!') {
        if (at(p) == '=') ++p;
    } else if (c == '+' || c == '-') {
        int32_t index;
        // Doubled signs join when such a word is registered. Otherwise a--b gives two separate
        // minus tokens.
        if (at(p) == c && words_.FindKey(std::string(2, c), index)) ++p;
    }
    pos = p;
    return start;
}

void TCustomExpressionParser::AddLiteral(const std::string& text, TExprCollection& tokens) {
    TExprWord* constant;
    if (!text.empty() && text[0] == HexPrefix) {
        uint64_t value = 0;
        for (size_t i = 1; i < text.size(); ++i) {
            char h = text[i];
            int digit = IsDigit(h) ? h - '0' : (h >= 'a' ? h - 'a' + 10 : h - 'A' + 10);
            value = value * 16 + static_cast<uint64_t>(digit);
            // Tested after each digit, so the 64-bit value cannot overflow however long the text
            // is. Eight digits fit: FFFFFFFF passes and becomes -1 in the signed cast below.
            if (value > 0xFFFFFFFFull) RaiseNotInteger(text);
        }
        constant = new TIntegerConstant(static_cast<int32_t>(static_cast<uint32_t>(value)));
    } else if (!text.empty() && (text[0] == '\'' || text[0] == '"')) {
        constant = new TStringConstant(text);
    } else if (text.find(DecimalMark) != std::string::npos) {
        std::string number = text;
        for (char& ch : number)
            if (ch == DecimalMark) ch = '.';
        // The temporary constant parses the text with a point as decimal mark. The one that is
        // kept takes that value but is named by the text as written, so messages show what the
        // user typed.
        auto parsed = std::make_unique<TFloatConstant>(number);
        constant = new TFloatConstant(text, parsed->Value());
    } else {
        int64_t value = 0;
        if (text.empty()) RaiseNotInteger(text);
        for (char ch : text) {
            if (!IsDigit(ch)) RaiseNotInteger(text);
            value = value * 10 + (ch - '0');
            // The sign is a token of its own, so the literal is not negative: 2147483647 is the
            // largest accepted and 2147483648 raises. Testing at each digit keeps the 64-bit value
            // in range.
            if (value > INT32_MAX) RaiseNotInteger(text);
        }
        constant = new TIntegerConstant(static_cast<int32_t>(value));
    }
    constantPool_.Add(constant);
    tokens.Add(constant);
}

void TCustomExpressionParser::CheckTokens(const TExprCollection& tokens) const {
    int32_t open = 0, close = 0;
    for (int32_t i = 0; i < tokens.Count(); ++i) {
        ValueKind k = tokens.At(i)->Kind();
        if (k == vkOpenBracket) ++open;
        if (k == vkCloseBracket) ++close;
    }
    // Compares totals; which bracket closes which is worked out in BuildTree.
    if (open != close) throw EParserException("Unequal brackets");
    for (int32_t i = 0; i < tokens.Count(); ++i) {
        const TExprWord* t = tokens.At(i);
        const TExprWord* next = i + 1 < tokens.Count() ? tokens.At(i + 1) : nullptr;
        const TExprWord* prev = i > 0 ? tokens.At(i - 1) : nullptr;
        if (next != nullptr && t->IsPlainValue() && next->IsPlainValue())
            throw EParserException("Missing operator between '" + t->Name + "' and '" + next->Name + "'");
        // This refuses F() as well. A function without arguments is written as a bare name, which
        // BuildTree turns into a leaf.
        if (t->Kind() == vkOpenBracket && (next == nullptr || next->Kind() == vkCloseBracket))
            throw EParserException("Empty brackets ()");
        if (t->Kind() == vkCloseBracket && next != nullptr && next->Kind() == vkOpenBracket)
            throw EParserException("Missing operator between )(");
        if (t->Kind() == vkCloseBracket && next != nullptr && next->IsPlainValue())
            throw EParserException("Missing operator between ) and constant/variable");
        if (t->Kind() == vkOpenBracket && prev != nullptr && prev->IsPlainValue())
            throw EParserException("Missing operator between constant/variable and (");
    }
}

NodeGuard::~NodeGuard() {
    if (node == nullptr) return;
    for (EvalNode* child : node->Child)
        if (child != nullptr) {
            // The inner guard frees the child's subtree as it goes out of scope, which makes this
            // a recursion over the tree.
            NodeGuard g{child};
        }
    delete node;
}

EvalNode* TCustomExpressionParser::MakeLeaf(TExprWord* word) {
    EvalNode* node = NewNode();
    node->Word = word;
    node->Action = word->Action;
    // A constant or variable has no argument nodes, so the argument slots carry the address of its
    // value and, for a fixed-length string, of its length.
    if (word->IsPlainValue()) {
        node->ArgBuf[0] = const_cast<char*>(static_cast<const char*>(word->ValueRef()));
        if (word->FixedLength() >= 0)
            node->ArgBuf[1] = const_cast<char*>(reinterpret_cast<const char*>(word->FixedLengthRef()));
    }
    return node;
}

// Builds the tree for tokens first to last, both included. An empty range gives nullptr, which
// stands for an omitted argument. nesting counts brackets and calls; treeDepth counts levels of
// the tree, which the later recursive passes walk down, so the limit bounds their stack use too.
EvalNode* TCustomExpressionParser::BuildTree(const TExprCollection& tokens, int32_t first, int32_t last,
                                             int32_t nesting, int32_t treeDepth) {
    if (nesting > MaxNesting || treeDepth > MaxTreeDepth) throw EParserException("Expression nested too deeply");
    auto kindAt = [&](int32_t i) { return tokens.At(i)->Kind(); };
    // Outer brackets that enclose the whole range.
    if (first < last) {
        int32_t opening = 0, closing = 0;
        for (int32_t i = first; i < last && kindAt(i) == vkOpenBracket; ++i) ++opening;
        for (int32_t i = last; i >= first && kindAt(i) == vkCloseBracket; --i) ++closing;
        int32_t k = opening < closing ? opening : closing;
        if (k > 0) {
            // level is the bracket depth while scanning the middle, and its lowest point is the
            // number of pairs that enclose everything. In ((A)+(B)) two open and two close, but
            // the depth falls to 1 before the +, so one pair goes and (A)+(B) is left. In (A)+(B)
            // it falls to 0 and nothing is stripped.
            int32_t level = k, smallest = k;
            for (int32_t i = first + k; level > 0 && i <= last - level; ++i) {
                if (kindAt(i) == vkOpenBracket) ++level;
                if (kindAt(i) == vkCloseBracket) {
                    --level;
                    if (level < smallest) smallest = level;
                }
            }
            if (smallest > 0) {
                first += smallest;
                last -= smallest;
                // Brackets around a part that is parsed further nest one
                // level (any number of them is stripped at once).
                if (first < last && ++nesting > MaxNesting) throw EParserException("Expression nested too deeply");
            }
        }
    }
    if (first > last) return nullptr;
    if (first == last) return MakeLeaf(tokens.At(first));

    // The loosest operator at bracket depth 0 (leftmost of equals).
    int32_t depth = 0, opIndex = -1, opPriority = 0;
    for (int32_t i = first; i <= last; ++i) {
        TExprWord* w = tokens.At(i);
        if (w->Kind() == vkOpenBracket) {
            ++depth;
        } else if (w->Kind() == vkCloseBracket) {
            --depth;
        } else if (depth == 0 && w->IsOperatorWord()) {
            int32_t priority = static_cast<TFunction*>(w)->Priority;
            // A larger number binds more loosely. The loosest operator is applied last and
            // therefore becomes the top of the tree.
            if (opIndex < 0 || priority > opPriority) {
                opIndex = i;
                opPriority = priority;
            }
        }
    }

    NodeGuard guard{nullptr};
    if (opIndex >= 0) {
        // The operators of that priority at depth 0, in order. Arithmetic
        // ones group to the left, as in every dBase: 10 - 4 - 3 is
        // (10 - 4) - 3, each operator taking the tree so far on its left
        // and the next operand on its right. The others (NOT, a prefix;
        // comparisons, AND, OR) group to the right: each takes the operand
        // before it and the rest. Either way the tree is built in one pass,
        // so a long flat chain costs its length, not its square; its
        // operands are no deeper nesting, only a deeper tree.
        std::vector<int32_t> spine;
        int32_t level = 0;
        for (int32_t i = opIndex; i <= last; ++i) {
            TExprWord* w = tokens.At(i);
            if (w->Kind() == vkOpenBracket) {
                ++level;
            } else if (w->Kind() == vkCloseBracket) {
                --level;
            } else if (level == 0 && w->IsOperatorWord() && static_cast<TFunction*>(w)->Priority == opPriority) {
                spine.push_back(i);
            }
        }
        const int32_t count = static_cast<int32_t>(spine.size());
        // A run of count operators makes a tree count levels deep, so the limit is tested before
        // any node of the run is made.
        if (treeDepth + count - 1 > MaxTreeDepth) throw EParserException("Expression nested too deeply");
        if (opPriority <= kPriorityAdd) {
            int32_t start = first;
            for (int32_t k = 0; k < count; ++k) {
                const int32_t at = spine[static_cast<size_t>(k)];
                // The last operator of the run ends up on top. For 10 - 4 - 3 at depth 0, the
                // first minus sits at depth 1 and the second at depth 0.
                const int32_t depth = treeDepth + count - 1 - k;
                EvalNode* node = NewNode();
                node->Word = tokens.At(at);
                node->Action = node->Word->Action;
                // With nothing to the left of the operator, as in -A, the right operand takes slot
                // 0 and the node has one argument. CheckNode then looks for an overload that
                // accepts one.
                int32_t c = 0;
                if (k > 0) {
                    node->Child[c++] = guard.node;
                } else if (at > start) {
                    // The new node hangs on nothing yet, so it needs its own guard while its left
                    // operand is built. Once guard holds it, this one lets go.
                    NodeGuard left{node};
                    node->Child[c++] = BuildTree(tokens, start, at - 1, nesting, depth + 1);
                    left.node = nullptr;
                }
                guard.node = node;
                const int32_t end = k + 1 < count ? spine[static_cast<size_t>(k + 1)] - 1 : last;
                if (at < end) node->Child[c] = BuildTree(tokens, at + 1, end, nesting, depth + 1);
                start = at + 1;
            }
        } else {
            // slot is the place where the next operator node goes. A AND B AND C becomes AND(A,
            // AND(B, C)): the second AND is stored in the first one's right slot. Each node is
            // attached before its operands are built, so guard frees it if one of them raises.
            EvalNode** slot = &guard.node;
            int32_t start = first;
            for (int32_t k = 0; k < count; ++k) {
                const int32_t at = spine[static_cast<size_t>(k)];
                const int32_t depth = treeDepth + k;
                EvalNode* node = NewNode();
                *slot = node;
                node->Word = tokens.At(at);
                node->Action = node->Word->Action;
                int32_t c = 0;
                if (at > start) node->Child[c++] = BuildTree(tokens, start, at - 1, nesting, depth + 1);
                if (k + 1 < count) {
                    slot = &node->Child[c];
                } else if (at < last) {
                    node->Child[c] = BuildTree(tokens, at + 1, last, nesting, depth + 1);
                }
                start = at + 1;
            }
        }
    } else {
        TExprWord* w = tokens.At(first);
        if (!w->IsCallable()) throw EParserException("Operator/function missing");
        guard.node = NewNode();
        guard.node->Word = w;
        guard.node->Action = w->Action;
        if (kindAt(first + 1) != vkOpenBracket) {
            // A bare name has no arguments: a function that needs some has
            // too few; one that needs none would ignore the text after it.
            bool needsArguments = true;
            // Walks the overloads of this name, which stand side by side, to see whether one of
            // them takes no arguments. That decides which message fits.
            const int32_t at = words_.IndexOfWord(w);
            for (int32_t i = at; needsArguments && i >= 0 && i < words_.Count() &&
                                 CompareTextAscii(words_.At(i)->Name, w->Name) == 0;
                 ++i)
                if (words_.At(i)->MinArgs() == 0) needsArguments = false;
            if (needsArguments) throw EParserException("Function or operand has too few arguments");
            throw EParserException("Missing operator after '" + w->Name + "'");
        }
        // Arguments: split at the commas of depth 1 up to the matching ")".
        int32_t argStart = first + 2, argc = 0, close = -1;
        depth = 1;
        for (int32_t i = first + 2; i <= last; ++i) {
            ValueKind k = kindAt(i);
            if (k == vkOpenBracket) ++depth;
            if (k == vkCloseBracket) --depth;
            if ((k == vkSeparator && depth == 1) || depth == 0) {
                // Tested before the store, so an extra argument cannot write past the Child array.
                if (argc == MaxArgCount) throw EParserException("Function or operand has too many arguments");
                guard.node->Child[argc++] = BuildTree(tokens, argStart, i - 1, nesting + 1, treeDepth + 1);
                argStart = i + 1;
            }
            if (depth == 0) {
                close = i;
                break;
            }
        }
        if (close < 0) throw EParserException("Unequal brackets");
        // Text after the call that no operator joins to it would be ignored
        // silently; refuse it instead.
        if (close < last) throw EParserException("Missing operator after '" + w->Name + "(...)'");
    }
    EvalNode* node = guard.node;
    guard.node = nullptr;
    return node;
}

// Picks the overload that fits. Children are settled first, since a child's kind depends on its
// own overload. If the present word does not fit, the next word of the same name is tried, and
// when none is left the error of the last one tried is raised.
void TCustomExpressionParser::CheckNode(EvalNode* node) {
    if (node == nullptr) return;
    // A child is checked once, when a candidate first reaches it: its kind
    // does not depend on the candidate, and checking it again for every
    // candidate would cost each level of a long chain the whole chain below.
    bool checked[MaxArgCount] = {};
    for (;;) {
        TExprWord* w = node->Word;
        const int32_t maxArgs = w->MaxArgs();
        const std::string& kinds = w->ArgKinds();
        const char* error = nullptr;
        int32_t i = 0;
        while (i < maxArgs && node->Child[i] != nullptr && error == nullptr) {
            if (!checked[i]) CheckNode(node->Child[i]);
            checked[i] = true;
            if (node->Child[i]->Word->Kind() != CharToKind(kinds[static_cast<size_t>(i)]))
                error = "Argument type mismatch";
            ++i;
        }
        if (error == nullptr && i < w->MinArgs()) error = "Function or operand has too few arguments";
        // Children the loop did not reach: beyond MaxArgs there are too
        // many; before it they follow an empty argument, as in STR(1,,2).
        // Either way they were not checked and must not be linked.
        for (int32_t j = i; error == nullptr && j < MaxArgCount; ++j)
            if (node->Child[j] != nullptr)
                error = j >= maxArgs ? "Function or operand has too many arguments"
                                     : "Function or operand has too few arguments";
        if (error == nullptr) return;
        int32_t index = words_.IndexOfWord(w);
        if (index >= 0 && index + 1 < words_.Count() &&
            CompareTextAscii(words_.At(index + 1)->Name, w->Name) == 0) {
            node->Word = words_.At(index + 1);
            // Action must change together with Word, or the node would run the routine of the
            // rejected overload.
            node->Action = node->Word->Action;
            continue;
        }
        throw EParserException(error);
    }
}

// True when any word in the subtree can change between runs; such a subtree must be evaluated anew
// each time.
bool TCustomExpressionParser::HasVariable(const EvalNode* node) {
    if (node == nullptr) return false;
    if (node->Word->Varies()) return true;
    for (const EvalNode* child : node->Child)
        if (HasVariable(child)) return true;
    return false;
}

// Replaces the largest constant subtrees by single constants, evaluating them with the normal
// chain. In 2 * 3 + X the whole varies, so it goes down to 2 * 3 and puts a leaf holding 6 there.
void TCustomExpressionParser::FoldConstants(EvalNode*& slot) {
    EvalNode* node = slot;
    if (node == nullptr) return;
    if (HasVariable(node)) {
        for (EvalNode*& child : node->Child)
            if (child != nullptr) FoldConstants(child);
        return;
    }
    if (node->Word->IsPlainValue()) return;
    ValueKind kind = node->Word->Kind();
    // These four kinds have a case below that can make a constant; a subtree of another kind stays
    // as it is.
    if (kind != vkString && kind != vkBoolean && kind != vkFloat && kind != vkInteger) return;
    DisposeChain();
    resultPos_ = resultBuf_;
    slot = nullptr;  // the subtree now belongs to the chain
    LinkChain(node, &resultBuf_, &resultPos_, &resultCap_);
    TExprWord* constant = nullptr;
    try {
        RunChain();
        // The kind comes from the chain's tail and not from node, because LinkChain deletes a node
        // that has no routine, such as a string "+".
        switch (chainTail_ != nullptr ? chainTail_->Word->Kind() : vkNone) {
            case vkString:
                // The text exactly as evaluated: a result that begins and
                // ends with a quote keeps both.
                constant = TStringConstant::FromValue(std::string(resultBuf_));
                break;
            case vkBoolean:
                constant = new TBooleanConstant(resultBuf_[0] ? "TRUE" : "FALSE", resultBuf_[0] != 0);
                break;
            case vkFloat: {
                double d;
                std::memcpy(&d, resultBuf_, 8);
                char name[40];
                // Seventeen significant digits identify a double exactly. The text serves as the
                // name; the value itself is passed beside it.
                std::snprintf(name, sizeof name, "%.17g", d);
                constant = new TFloatConstant(name, d);
                break;
            }
            case vkInteger: {
                int32_t v;
                std::memcpy(&v, resultBuf_, 4);
                constant = new TIntegerConstant(v);
                break;
            }
            default:
                break;
        }
    } catch (...) {
        // Frees the nodes of the failed subtree. The slot is already null, so Compile's
        // DisposeTree does not meet them again.
        DisposeChain();
        throw;
    }
    DisposeChain();
    if (constant != nullptr) {
        constantPool_.Add(constant);
        slot = MakeLeaf(constant);
    }
}

// Takes ownership of the tree and appends it to the chain with arguments before the node that uses
// them, so one forward pass evaluates everything. Each node writes through bufRef, posRef and
// capRef, which name a slot in its parent or the parser's result buffer.
void TCustomExpressionParser::LinkChain(EvalNode* node, char** bufRef, char** posRef, int32_t* capRef) {
    if (node == nullptr) return;
    if (node->Word->Action == nullptr) {
        // No routine (the string "+"): the operands write one after another
        // into the same destination.
        for (EvalNode* child : node->Child)
            if (child != nullptr) LinkChain(child, bufRef, posRef, capRef);
        delete node;
        return;
    }
    // The first writer of a destination rewinds it, later ones append. For the strings A + B, A
    // finds position equal to start and gets 1; the step below moves the position, so B gets 0.
    node->ResetTarget = (*posRef == *bufRef) ? 1 : 0;
    ++*posRef;  // later writers into this destination link as followers
    for (int i = 0; i < MaxArgCount; ++i) {
        EvalNode* child = node->Child[i];
        if (child == nullptr) continue;
        node->ArgKind[i] = child->Word->Kind();
        node->ArgBuf[i] = new char[32]();
        node->ArgPos[i] = node->ArgBuf[i];
        node->ArgCap[i] = 32;
        EvalNode* tailBefore = chainTail_;
        // The word is kept and both tests are made beforehand, because the child itself may be
        // gone after the call.
        const TExprWord* word = child->Word;
        const bool constant = word->IsPlainValue() && !word->Varies();
        const bool numberVariable = word->IsPlainValue() && word->Varies() && word->Kind() != vkString;
        LinkChain(child, &node->ArgBuf[i], &node->ArgPos[i], &node->ArgCap[i]);  // may free a dissolved child
        // A value that alone fills an argument leaves the chain: a constant
        // is written into the buffer once, now; a number variable is read
        // where it lives (its address is stable) instead of being copied.
        if ((constant || numberVariable) && chainTail_ == child && node->ArgPos[i] == node->ArgBuf[i] + 1) {
            if (constant) {
                // Undoes the mark left by linking, since this direct call bypasses the rewind in
                // RunChain.
                node->ArgPos[i] = node->ArgBuf[i];
                child->Action(child);
            } else {
                delete[] node->ArgBuf[i];
                node->ArgBuf[i] = child->ArgBuf[0];
                node->ArgPos[i] = node->ArgBuf[i];
                node->ArgCap[i] = 0;  // not ours
            }
            // The child was the one node added since tailBefore, so restoring the old tail takes
            // it off the chain.
            chainTail_ = tailBefore;
            if (tailBefore != nullptr)
                tailBefore->Next = nullptr;
            else
                chainHead_ = nullptr;
            delete child;
            node->Child[i] = nullptr;
        }
    }
    node->Target = TDynamicType(bufRef, posRef, capRef);
    node->Next = nullptr;
    if (chainTail_ != nullptr)
        chainTail_->Next = node;
    else
        chainHead_ = node;
    chainTail_ = node;
}

void TCustomExpressionParser::RunChain() {
    for (EvalNode* node = chainHead_; node != nullptr; node = node->Next) {
        // Compile clears this flag for numbers and booleans after rewinding them once. The chains
        // that FoldConstants runs skip that step and rely on the rewind here for all kinds.
        if (node->ResetTarget) *node->Target.PosRef = *node->Target.BufRef;
        node->Action(node);
    }
}

// Counts what is executed on each run. Constants and number variables that fill an argument alone
// were taken out, so a call with just such arguments counts as 1.
int32_t TCustomExpressionParser::ChainLength() const {
    int32_t n = 0;
    for (const EvalNode* node = chainHead_; node != nullptr; node = node->Next) ++n;
    return n;
}

ValueKind TCustomExpressionParser::ResultKind() const {
    // The tail runs last and writes the final result. For a joined string it is the last operand,
    // which is a string as well.
    return chainTail_ != nullptr ? chainTail_->Word->Kind() : vkNone;
}

void TCustomExpressionParser::ClearChain() { DisposeChain(); }

// Leaves an empty chain behind, so repeated calls do no harm. Next is read before the node is
// deleted.
void TCustomExpressionParser::DisposeChain() {
    EvalNode* node = chainHead_;
    while (node != nullptr) {
        EvalNode* next = node->Next;
        delete node;
        node = next;
    }
    chainHead_ = chainTail_ = nullptr;
}

// For trees that are not yet linked. Once LinkChain has taken a tree, DisposeChain frees its
// nodes, and calling this on them would delete them twice.
void TCustomExpressionParser::DisposeTree(EvalNode* node) {
    if (node == nullptr) return;
    for (EvalNode* child : node->Child) DisposeTree(child);
    delete node;
}

}  // namespace dbf
