// A damaged production index: pages that form a cycle, child pages outside
// the file, a count beyond the page, a root inside the file header. Walks
// and seeks end (with "Invalid DBF file." or fewer entries) in exclusive
// and shared opens, dbftool verify reports the damage and dbftool reindex
// repairs it.
#include <gtest/gtest.h>

#include <fstream>

#include "engine/table/dbf_common.h"
#include "tests/reliability/rel_fixture.h"

namespace reltest {
namespace {

constexpr int kRecords = 300;  // a root over several leaves

// Where the tree of NOMINDEX lies in the file.
struct TTreeShape {
    int32_t RootPage = 0;      // in 512-byte blocks
    int64_t TagHeaderAt = 0;   // file offset of the tag header
    int32_t EntryLength = 0;
    int32_t FirstChild = 0;    // child of the root's first entry
};

TTreeShape Shape(const std::string& path) {
    auto t = OpenRegister(path, dbf::pmExclusiveOpen);
    dbf::TIndexFile* f = NomIndex(*t);
    TTreeShape s;
    if (!f) return s;
    dbf::TIndexCursor c(f);
    c.First();
    c.Next();
    dbf::TIndexPage* root = f->CurrentRoot();
    s.RootPage = root->PageNo;
    s.EntryLength = f->Geometry().entryLength;
    s.FirstChild = root->IsInner() ? int32_t(dbf::GetLE32(root->EntryAt(0))) : 0;
    s.TagHeaderAt = int64_t(dbf::GetLE32(f->TagEntryAt(0))) * dbf::kIndexBlockSize;
    return s;
}

void PutLE32At(const std::string& path, int64_t offset, uint32_t value) {
    std::fstream f(path, std::ios::in | std::ios::out | std::ios::binary);
    uint8_t b[4];
    dbf::PutLE32(b, value);
    f.seekp(offset);
    f.write(reinterpret_cast<const char*>(b), 4);
}

struct TDamage {
    const char* name;
    // Offset and new value of one 32-bit field, from the tree's shape.
    int64_t (*where)(const TTreeShape&);
    uint32_t (*value)(const TTreeShape&);
};

const TDamage kDamages[] = {
    {"root's first child is the root itself", [](const TTreeShape& s) { return int64_t(s.RootPage) * 512 + 8; },
     [](const TTreeShape& s) { return uint32_t(s.RootPage); }},
    {"leaf's entry count beyond its page", [](const TTreeShape& s) { return int64_t(s.FirstChild) * 512; },
     [](const TTreeShape&) { return 0x7FFFFFFFu; }},
    {"root's first child far outside the file", [](const TTreeShape& s) { return int64_t(s.RootPage) * 512 + 8; },
     [](const TTreeShape&) { return 0x40000000u; }},
    {"root's count beyond its page", [](const TTreeShape& s) { return int64_t(s.RootPage) * 512; },
     [](const TTreeShape&) { return 5000u; }},
    {"root inside the file header", [](const TTreeShape& s) { return s.TagHeaderAt; },
     [](const TTreeShape&) { return 1u; }},
};

void PrintTo(const TDamage& damage, std::ostream* os) { *os << damage.name; }

class DamagedIndex : public ::testing::TestWithParam<TDamage> {};

// Walks forward and backward and seeks: answers the entries of the longest
// walk. An EDbfError is a clean end.
int64_t Explore(const std::string& path, dbf::TPagedFileMode mode) {
    int64_t longest = 0;
    try {
        auto t = OpenRegister(path, mode);
        dbf::TIndexFile* f = NomIndex(*t);
        if (!f) return 0;
        dbf::TIndexCursor c(f);
        for (bool forward : {true, false}) {
            int64_t n = 0;
            try {
                forward ? c.First() : c.Last();
                while ((forward ? c.Next() : c.Prior()) && n <= 4 * kRecords) ++n;
            } catch (const dbf::EDbfError&) {
            }
            longest = std::max(longest, n);
        }
        std::vector<uint8_t> key(dbf::kKeyBufferSize, ' ');
        std::memcpy(key.data(), "M", 1);
        try {
            f->SeekKey(key.data(), dbf::smFromKey);
        } catch (const dbf::EDbfError&) {
        }
    } catch (const dbf::EDbfError&) {
    }
    return longest;
}

TEST_P(DamagedIndex, WalksEndVerifyFindsReindexRepairs) {
    const TDamage& damage = GetParam();
    TempDir dir;
    const std::string path = dir.File("lipidia.dbf");
    CreateRegister(path);
    {
        auto t = OpenRegister(path, dbf::pmExclusiveOpen);
        for (int i = 0; i < kRecords; ++i)
            AppendRecord(*t, {"NOM " + std::to_string(i * 7919 % 1000), "I" + std::to_string(i), 0, ""});
        t->CloseTable();
    }
    const TTreeShape shape = Shape(path);
    ASSERT_GT(shape.FirstChild, 0) << "the tree has one level only";
    PutLE32At(dir.File("lipidia.mdx"), damage.where(shape), damage.value(shape));

    for (dbf::TPagedFileMode mode : {dbf::pmExclusiveOpen, dbf::pmReadOnly}) {
        // A walk of a damaged tree may show fewer entries, or repeat some,
        // but it ends.
        EXPECT_LE(Explore(path, mode), 4 * kRecords) << "mode " << int(mode);
    }
    const TToolResult verify = RunDbftool({"verify", path});
    EXPECT_EQ(verify.ExitCode, 1) << verify.Output;
    const TToolResult reindex = RunDbftool({"reindex", path});
    ASSERT_EQ(reindex.ExitCode, 0) << reindex.Output;
    const TToolResult again = RunDbftool({"verify", path});
    EXPECT_EQ(again.ExitCode, 0) << again.Output;
    EXPECT_EQ(Explore(path, dbf::pmReadOnly), kRecords);
}

INSTANTIATE_TEST_SUITE_P(Damages, DamagedIndex, ::testing::ValuesIn(kDamages),
                         [](const ::testing::TestParamInfo<TDamage>& info) {
                             std::string n;
                             for (const char* p = info.param.name; *p; ++p)
                                 if (std::isalnum(static_cast<unsigned char>(*p))) n += *p;
                             return n;
                         });

}  // namespace
}  // namespace reltest
