// Byte-order and path helpers of the engine.
#include "engine/table/dbf_common.h"

#include <gtest/gtest.h>

#include <cstring>

using namespace dbf;

namespace {

TEST(ByteOrderTest, LayoutsOfBothOrders) {
    uint8_t b[8];
    PutLE32(b, 0x01020304);
    EXPECT_EQ(std::memcmp(b, "\x04\x03\x02\x01", 4), 0);
    PutBE32(b, 0x01020304);
    EXPECT_EQ(std::memcmp(b, "\x01\x02\x03\x04", 4), 0);
    // The bytes are still 01 02 03 04 from the big-endian write, so reading them low byte first
    // turns the value round.
    EXPECT_EQ(GetLE32(b), 0x04030201u);
    EXPECT_EQ(GetBE16(b + 2), 0x0304);
    // 0xFFFE is 65534 unsigned and 65534 - 65536 = -2 when read as signed.
    PutLE16(b, 0xFFFE);
    EXPECT_EQ(GetLE16s(b), -2);
    PutBE64(b, 0x0102030405060708ULL);
    EXPECT_EQ(GetLE64(b), 0x0807060504030201ULL);
    PutLEDouble(b, 2.5);
    // 2.5 is 0x4004000000000000 as a double, so the two non-zero bytes come last. The explicit
    // length of 8 carries the comparison past the zero bytes.
    EXPECT_EQ(std::memcmp(b, "\x00\x00\x00\x00\x00\x00\x04\x40", 8), 0);
    EXPECT_EQ(GetLEDouble(b), 2.5);
    const uint8_t high[4] = {0xFF, 0xFF, 0xFF, 0xFF};
    EXPECT_EQ(GetBE32s(high), -1);
    EXPECT_EQ(GetLE32s(high), -1);
}

TEST(PathTest, PartsOfFileNames) {
    struct {
        const char* Path;
        const char* Ext;
        const char* Name;
        const char* Dir;
        const char* AsMdx;
    } cases[] = {
        {"/data/lipidia.dbf", ".dbf", "lipidia.dbf", "/data/", "/data/lipidia.mdx"},
        {"lipidia", "", "lipidia", "", "lipidia.mdx"},
        {"/data.v2/lipidia", "", "lipidia", "/data.v2/", "/data.v2/lipidia.mdx"},
        {"C:\\Lipidia\\LIPIDIA.DBF", ".DBF", "LIPIDIA.DBF", "C:\\Lipidia\\", "C:\\Lipidia\\LIPIDIA.mdx"},
        {"a.b.c", ".c", "a.b.c", "", "a.b.mdx"},
    };
    // The cases fix three rules: a dot in a directory name starts no extension, a backslash
    // separates directories as a slash does, and only the last dot of the name counts.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Path);
        EXPECT_EQ(ExtractFileExt(c.Path), c.Ext);
        EXPECT_EQ(ExtractFileName(c.Path), c.Name);
        EXPECT_EQ(ExtractFilePath(c.Path), c.Dir);
        EXPECT_EQ(ChangeFileExt(c.Path, ".mdx"), c.AsMdx);
    }
    EXPECT_TRUE(SameText("NomIndex", "NOMINDEX"));
    EXPECT_FALSE(SameText("NOM", "NOMS"));
    // Only ASCII letters change; the byte 0xE9 stays as it is.
    EXPECT_EQ(UpperAscii("nom\xE9"), "NOM\xE9");
}

}  // namespace
