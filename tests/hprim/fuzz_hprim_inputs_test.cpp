// Every input of the HPRIM fuzzer's corpus run through the fuzzer's own code
// in the test program, under the test build's sanitizers.
#define LLVMFuzzerTestOneInput FuzzHprimOneInput
#include "fuzz/fuzz_hprim.cpp"
#undef LLVMFuzzerTestOneInput

#include <gtest/gtest.h>

#include "tests/reliability/fuzz_inputs.h"

TEST(FuzzInputs, HprimCorpus) { reltest::RunCorpus("fuzz_hprim", &FuzzHprimOneInput); }
