// Every input of the table fuzzer's corpus run through the fuzzer's own code
// in the test program, under the test build's sanitizers.
#define LLVMFuzzerTestOneInput FuzzTableOneInput
#define LLVMFuzzerInitialize FuzzTableInitialize
#include "fuzz/fuzz_table.cpp"
#undef LLVMFuzzerTestOneInput
#undef LLVMFuzzerInitialize

#include <gtest/gtest.h>

#include "tests/reliability/fuzz_inputs.h"

TEST(FuzzInputs, TableCorpus) {
    FuzzTableInitialize(nullptr, nullptr);
    reltest::RunCorpus("fuzz_table", &FuzzTableOneInput);
}
