// Every input of the dataset fuzzer's corpus (its seeds, and the inputs
// that once failed it, named regress-*) run through the fuzzer's own code in
// the test program, under the test build's sanitizers.
#define LLVMFuzzerTestOneInput FuzzDatasetOneInput
#define LLVMFuzzerInitialize FuzzDatasetInitialize
#include "fuzz/fuzz_dataset.cpp"
#undef LLVMFuzzerTestOneInput
#undef LLVMFuzzerInitialize

#include <gtest/gtest.h>

#include "tests/reliability/fuzz_inputs.h"

TEST(FuzzInputs, DatasetCorpus) {
    FuzzDatasetInitialize(nullptr, nullptr);
    reltest::RunCorpus("fuzz_dataset", &FuzzDatasetOneInput);
}
