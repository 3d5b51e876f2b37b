// Runs the committed corpus of a fuzzer through its entry point.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/engine/table/helpers/test_files.h"

namespace reltest {

// Feeds every file of fuzz/corpus/<name>/ to fuzzOne, which must come back
// (a crash, a sanitizer report or an endless walk stops the test program).
// Answers how many of them are regression inputs (regress-*).
inline int RunCorpus(const std::string& name, int (*fuzzOne)(const uint8_t*, size_t)) {
    const std::filesystem::path dir = std::filesystem::path(LIPIDIA_SOURCE_DIR) / "fuzz" / "corpus" / name;
    int files = 0, regressions = 0;
    for (const auto& entry : std::filesystem::directory_iterator(dir)) {
        const std::string bytes = testing_files::ReadFile(entry.path().string());
        SCOPED_TRACE(entry.path().filename().string());
        EXPECT_EQ(fuzzOne(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()), 0);
        ++files;
        if (entry.path().filename().string().rfind("regress-", 0) == 0) ++regressions;
    }
    EXPECT_GT(files, 0) << "no corpus in " << dir;
    return regressions;
}

}  // namespace reltest
