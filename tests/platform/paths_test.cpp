/*
 * Checks how a fixed Windows folder is mapped to a folder chosen at run time, and which source of
 * that choice wins. The tests change the process environment between calls and expect the next
 * call to follow, so a folder remembered from an earlier call would fail. The fixture puts the
 * environment back after each test.
 */
#include "platform/paths.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>

namespace {

class PathsTest : public ::testing::Test {
protected:
    void SetUp() override {
        for (const char* n : {"LIPIDIA_DIR", "HOME"}) {
            const char* v = std::getenv(n);
            saved_.emplace_back(n, v ? std::optional<std::string>(v) : std::nullopt);
        }
    }
    void TearDown() override {
        for (auto& [n, v] : saved_) v ? setenv(n, v->c_str(), 1) : unsetenv(n);
    }
    // An empty optional marks a variable that was unset, so TearDown removes it instead of setting
    // it to an empty text.
    std::vector<std::pair<const char*, std::optional<std::string>>> saved_;
};

TEST_F(PathsTest, FixedFolderFollowsTheEnvironment) {
    unsetenv("LIPIDIA_DIR");
    setenv("HOME", "/home/doc", 1);
    EXPECT_EQ(platform::MapPath("C:\\Lipidia\\"), "/home/doc/Lipidia/");
    // The folder matches in any case, and the result takes the spelling of the target folder.
    EXPECT_EQ(platform::MapPath("c:\\LIPIDIA\\lipidia.dbf"), "/home/doc/Lipidia/lipidia.dbf");
    setenv("LIPIDIA_DIR", "/data/lip", 1);
    EXPECT_EQ(platform::MapPath("C:\\Lipidia\\lipidia.dbf"), "/data/lip/lipidia.dbf");
    EXPECT_EQ(platform::LipidiaDir(), "/data/lip/");
    // Other paths only lose the drive and their backslashes.
    EXPECT_EQ(platform::MapPath("C:\\LipidiaOld\\a.dbf"), "/LipidiaOld/a.dbf");
    EXPECT_EQ(platform::MapPath("sub\\a.dbf"), "sub/a.dbf");
}

// The folder of the program's settings comes between LIPIDIA_DIR and the
// home folder.
TEST_F(PathsTest, ConfiguredFolderBetweenEnvironmentAndHome) {
    setenv("HOME", "/home/doc", 1);
    setenv("LIPIDIA_DIR", "/data/lip", 1);
    // SetUp and TearDown cover only the two variables, so this setting lasts until the next call
    // that changes it.
    platform::SetConfiguredLipidiaDir("/srv/cabinet");
    EXPECT_EQ(platform::LipidiaDir(), "/data/lip/");
    unsetenv("LIPIDIA_DIR");
    EXPECT_EQ(platform::MapPath("C:\\Lipidia\\lipidia.dbf"), "/srv/cabinet/lipidia.dbf");
    platform::SetConfiguredLipidiaDir("");
    EXPECT_EQ(platform::LipidiaDir(), "/home/doc/Lipidia/");
}

}  // namespace
