// Every input of the index fuzzer's corpus (its seeds and the inputs that
// once crashed or hung it, named regress-*) run through the fuzzer's own
// code in the test program, under the test build's sanitizers.
#define LLVMFuzzerTestOneInput FuzzIndexOneInput
#define LLVMFuzzerInitialize FuzzIndexInitialize
#include "fuzz/fuzz_index.cpp"
#undef LLVMFuzzerTestOneInput
#undef LLVMFuzzerInitialize

#include <gtest/gtest.h>

#include "tests/reliability/fuzz_inputs.h"

TEST(FuzzInputs, IndexCorpus) {
    FuzzIndexInitialize(nullptr, nullptr);
    const int regressions = reltest::RunCorpus("fuzz_index", &FuzzIndexOneInput);
    EXPECT_GE(regressions, 3);
}
