// Evaluation allocates nothing once compiled, except when a text outgrows
// its buffer. This test program counts every operator new.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <new>

#include "expr_table_util.h"
#include "expr_test_util.h"

namespace {
// Counts heap allocations for the whole test program by replacing the global operators new and
// delete. The tests compile an expression, run it once so that its buffers reach their size, then
// compare the counter before and after many more runs. Google Test allocates as well, so a
// measured stretch holds nothing but evaluations, and the checks come after it.
std::atomic<long> g_allocations{0};
}  // namespace

void* operator new(std::size_t size) {
    ++g_allocations;
    // malloc(0) may return null, which would look like a failure here, so an empty request takes
    // one byte.
    void* p = std::malloc(size == 0 ? 1 : size);
    if (p == nullptr) throw std::bad_alloc();
    return p;
}
// Memory from the operators above comes from malloc, so each form of delete has to release it with
// free.
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void* operator new[](std::size_t size) {
    ++g_allocations;
    void* p = std::malloc(size == 0 ? 1 : size);
    if (p == nullptr) throw std::bad_alloc();
    return p;
}
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }

using namespace dbf;
using exprtest::MakeMemoryTable;
using exprtest::RegisterFields;
using exprtest::TRecord;

namespace {

TEST(ExprAllocation, ThousandEvaluationsAllocateNothing) {
    exprtest::UseFrenchLocale();
    auto table = MakeMemoryTable(RegisterFields(), 0x0E);  // 850: the text fields translate
    double exam = 45000.0;
    std::vector<TRecord> records;
    const char* names[] = {"DUPONT", "\x82LISE", "Martin", "DU SOLEIL"};
    // The values spread the four records over both outcomes of the expression. COMPTEUR starts at
    // 2 to the power 30 and doubles, so from the second record on it no longer fits a signed
    // 32-bit integer; the shift needs 1LL for that.
    for (int i = 0; i < 4; ++i) {
        records.emplace_back(*table)
            .Text("NOM", names[i])
            .Text("PRENOM", "Jean")
            .Date("EXAMEN", exam + i)
            .Float("CT", 1.5 + i)
            .Float("TG", 0.75 * i)
            .Int("AGE", 40 - 30 * i)
            .Int("VISITES", i)
            .Large("COMPTEUR", 1LL << (30 + i))
            .Bool("ACTIF", i % 2 == 0);
    }
    const char* expression =
        "UPPER(SUBSTR(NOM, 1, 3)) + STR(CT, 8, 2) + DTOS(EXAMEN) + STR(AGE, 4) + LOWER(PRENOM) <> PRENOM "
        "AND (NOM = 'DUP*' OR NOM = '*LIS*' OR NOM < '\xE9z' OR NOM >= 'n') "
        "AND (CT * 2 > TG / 3 OR COMPTEUR + 1 > VISITES) OR NOT ACTIF AND STR(CT) = '2'";
    for (bool raw : {false, true}) {
        TDbfParser parser(table.get());
        parser.SetRawStrings(raw);
        parser.SetWildcardEquals(true);
        parser.SetExpression(expression);
        ASSERT_EQ(parser.ResultKind(), vkBoolean);
        int accepted = 0;
        // One run over each record lets the text buffers grow before counting starts.
        for (const TRecord& r : records) parser.ValueFromRecord(r.Data());  // first runs
        long before = g_allocations.load();
        for (int i = 0; i < 1000; ++i) accepted += parser.ValueFromRecord(records[i % 4].Data())[0];
        EXPECT_EQ(g_allocations.load() - before, 0) << "raw " << raw;
        // A total strictly between 0 and 1000 proves that the expression really depends on the
        // record.
        EXPECT_GT(accepted, 0);
        EXPECT_LT(accepted, 1000);
    }
}

TEST(ExprAllocation, OnlyAGrowingTextAllocates) {
    exprtest::UseFrenchLocale();
    exprtest::TTestParser parser;
    parser.Compile("UPPER(S) + X");
    std::string shortText(10, 'a'), longText(200, 'b');
    parser.S = shortText.c_str();
    parser.RunChain();
    long before = g_allocations.load();
    parser.S = longText.c_str();
    parser.RunChain();
    long grown = g_allocations.load() - before;
    // The result goes from 15 characters, 10 from S and 5 from X, to 205, so a buffer has to grow.
    EXPECT_GT(grown, 0);
    before = g_allocations.load();
    for (int i = 0; i < 1000; ++i) {
        // Both choices are std::string variables, so the conditional yields the variable itself. A
        // temporary copy would allocate and leave S pointing at freed text.
        parser.S = (i % 2 ? shortText : longText).c_str();
        parser.RunChain();
    }
    EXPECT_EQ(g_allocations.load() - before, 0);
    // The last pass, i = 999, uses the short text. The buffer keeps its size, yet nothing of the
    // longer text may show after the result.
    EXPECT_EQ(std::string(parser.ResultBuf()), std::string(10, 'A') + "ABCDE");
}

}  // namespace
