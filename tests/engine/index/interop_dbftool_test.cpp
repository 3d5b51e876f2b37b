// dbftool's index commands run as a program: building, listing, walking and
// searching tags, and verify on sound and damaged index files (it reports
// every fault, never loops, never crashes), then reindex repairing them.
#include <gtest/gtest.h>
#include <fcntl.h>

#include <cstdio>
#include <algorithm>
#include <fstream>
#include <functional>
#include <iterator>

#include "tests/engine/index/cursor_fixture.h"
#include "tests/engine/table/helpers/test_files.h"

using namespace idxtest;

namespace {

struct RunResult {
    int code = -1;
    std::string out;
};

// Runs dbftool with a time limit; stdout and stderr are captured together.
RunResult RunTool(const std::string& args) {
    const auto r = testing_files::RunCommand("timeout 60 " + std::string(LIPIDIA_DBFTOOL) + " " + args + " 2>&1");
    return {r.ExitCode, r.Output};
}

std::string Q(const std::string& s) { return "'" + s + "'"; }

// 30 names over a root and four leaves of NOMINDEX (9 keys per page).
void MakeRegister(const std::string& path) {
    auto t = CreateTable(path, NameValueFields());
    for (int i = 0; i < 30; ++i) {
        char name[16];
        std::snprintf(name, sizeof name, "NOM%02d", (i * 7) % 30);
        Append(*t, name, i);
    }
    dbf::OpenIndex(*t, "NOMINDEX", "NOM", {dbf::ixExpression}, true);
    t->CloseTable();
}

class FileBytes {
public:
    explicit FileBytes(const std::string& path) : fd_(open(path.c_str(), O_RDWR)) {}
    ~FileBytes() { close(fd_); }
    uint32_t Get32(int64_t at) {
        uint8_t b[4] = {};
        EXPECT_EQ(pread(fd_, b, 4, at), 4);
        return dbf::GetLE32(b);
    }
    void Put32(int64_t at, uint32_t v) {
        uint8_t b[4];
        dbf::PutLE32(b, v);
        EXPECT_EQ(pwrite(fd_, b, 4, at), 4);
    }
    void Swap(int64_t a, int64_t b, size_t n) {
        std::vector<uint8_t> x(n), y(n);
        EXPECT_EQ(pread(fd_, x.data(), n, a), ssize_t(n));
        EXPECT_EQ(pread(fd_, y.data(), n, b), ssize_t(n));
        EXPECT_EQ(pwrite(fd_, y.data(), n, a), ssize_t(n));
        EXPECT_EQ(pwrite(fd_, x.data(), n, b), ssize_t(n));
    }
    void PutByte(int64_t at, uint8_t v) { EXPECT_EQ(pwrite(fd_, &v, 1, at), 1); }

private:
    int fd_;
};

// Byte offsets inside lipidia-like MDX files with one tag.
struct MdxMap {
    int64_t tagHeader;  // offset of the tag header
    int64_t root;       // offset of the root page
    int64_t Entry(int64_t page, int i) const { return page + 8 + int64_t(i) * 104; }
};
MdxMap Map(FileBytes& f) {
    MdxMap m;
    m.tagHeader = int64_t(f.Get32(544)) * 512;
    m.root = int64_t(f.Get32(m.tagHeader)) * 512;
    return m;
}
int64_t Child(FileBytes& f, const MdxMap& m, int i) { return int64_t(f.Get32(m.Entry(m.root, i))) * 512; }

TEST(DbftoolIndex, BuildListWalkSeek) {
    TempDir dir;
    const std::string t = dir.File("reg.dbf");
    MakeRegister(t);
    RunResult r = RunTool("tags " + Q(t));
    EXPECT_EQ(r.code, 0) << r.out;
    EXPECT_NE(r.out.find("NOMINDEX     C     100 plain"), std::string::npos) << r.out;

    r = RunTool("walk " + Q(t) + " NOMINDEX --range NOM10 NOM12");
    EXPECT_EQ(r.code, 0) << r.out;
    // Record i + 1 holds NOM(7i mod 30): NOM10 is record 11, NOM11 24, NOM12 7.
    EXPECT_EQ(r.out, "11\tNOM10\n24\tNOM11\n7\tNOM12\n");

    r = RunTool("seek " + Q(t) + " NOMINDEX NOM11");
    EXPECT_EQ(r.code, 0);
    EXPECT_EQ(r.out, "24\tNOM11\n");
    r = RunTool("seek " + Q(t) + " NOMINDEX NOM1 --partial");
    EXPECT_EQ(r.code, 0);
    EXPECT_EQ(std::count(r.out.begin(), r.out.end(), '\n'), 10) << r.out;
    r = RunTool("seek " + Q(t) + " NOMINDEX NOM1");
    EXPECT_EQ(r.code, 1);
    EXPECT_EQ(r.out, "not found\n");
    r = RunTool("seek " + Q(t) + " NOTATAG NOM1");
    EXPECT_EQ(r.code, 1);
    EXPECT_EQ(r.out, "Index \"NOTATAG\" does not exist.\n");

    // Descending numeric NDX beside the table, and a distinct tag refused.
    r = RunTool("index " + Q(t) + " val.ndx VAL --descending");
    EXPECT_EQ(r.code, 0) << r.out;
    r = RunTool("walk " + Q(t) + " val.ndx --range 29 27");
    EXPECT_EQ(r.out, "30\t29\n29\t28\n28\t27\n");
    Append(*OpenTable(t, dbf::pmExclusiveOpen), "NOM05", 99);
    r = RunTool("index " + Q(t) + " NOMX NOM --distinct");
    EXPECT_EQ(r.code, 1);
    EXPECT_EQ(r.out.rfind("Key violation. (Key already present in file).\r\nIndex: NOMX\r\nRecord=", 0), 0u) << r.out;
    r = RunTool("tags " + Q(t));
    EXPECT_EQ(r.out.find("NOMX"), std::string::npos) << "the refused tag stays removed\n" << r.out;

    r = RunTool("index " + Q(t) + " NOMU NOM --unique --distinct");
    EXPECT_EQ(r.code, 2);
}

// The demo register comes with its production index, kept in step by the
// table commands.
TEST(DbftoolIndex, DemoRegisterHasNomIndex) {
    TempDir dir;
    ASSERT_EQ(RunTool("demo " + Q(dir.File("reg"))).code, 0);
    const std::string t = dir.File("reg/lipidia.dbf");
    RunResult r = RunTool("tags " + Q(t));
    EXPECT_NE(r.out.find("NOMINDEX     C     100 plain"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("  NOM\n"), std::string::npos) << r.out;
    r = RunTool("verify " + Q(t));
    EXPECT_EQ(r.code, 0) << r.out;
    EXPECT_EQ(r.out, "ok: 1 tag, 42 entries\n");
    ASSERT_EQ(RunTool("append " + Q(t) + " NOM=AAAA").code, 0);
    ASSERT_EQ(RunTool("set " + Q(t) + " 1 NOM=ZZZZ").code, 0);
    ASSERT_EQ(RunTool("delete " + Q(t) + " 2").code, 0);
    r = RunTool("verify " + Q(t));
    EXPECT_EQ(r.code, 0) << r.out;
    r = RunTool("walk " + Q(t) + " NOMINDEX");
    EXPECT_EQ(r.out.rfind("43\tAAAA\n", 0), 0u) << r.out;
    EXPECT_NE(r.out.find("\n1\tZZZZ\n"), std::string::npos) << r.out;
}

TEST(DbftoolVerify, ReportsEveryKindOfDamage) {
    struct Case {
        const char* what;
        std::function<void(FileBytes&, const MdxMap&)> damage;
        const char* report;
    } cases[] = {
        {"root outside the file", [](FileBytes& f, const MdxMap& m) { f.Put32(m.tagHeader, 99999); },
         "root page 99999 lies outside the file"},
        {"child pointing at the root",
         [](FileBytes& f, const MdxMap& m) { f.Put32(m.Entry(m.root, 1), uint32_t(m.root / 512)); },
         "is reached twice"},
        {"child outside the file", [](FileBytes& f, const MdxMap& m) { f.Put32(m.Entry(m.root, 2), 77777); },
         "child page 77777 lies outside the file"},
        {"count beyond the page",
         [](FileBytes& f, const MdxMap& m) { f.Put32(Child(f, m, 1), 500); }, "entry count 500 is beyond"},
        {"keys swapped in a leaf",
         [](FileBytes& f, const MdxMap& m) {
             const int64_t leaf = Child(f, m, 1);
             f.Swap(m.Entry(leaf, 0) + 4, m.Entry(leaf, 1) + 4, 100);
         },
         "in the tag's order"},
        {"record number beyond the table",
         [](FileBytes& f, const MdxMap& m) { f.Put32(m.Entry(Child(f, m, 2), 0), 9999); },
         "names record 9999; the table has 30 records"},
        {"parent key changed",
         [](FileBytes& f, const MdxMap& m) { f.PutByte(m.Entry(m.root, 0) + 4, 'Z'); },
         "differs from the greatest key"},
        {"key dropped from a leaf",
         [](FileBytes& f, const MdxMap& m) { f.Put32(Child(f, m, 1), f.Get32(Child(f, m, 1)) - 1); },
         "is missing"},
        {"next free block inside the header", [](FileBytes& f, const MdxMap&) { f.Put32(32, 2); },
         "next free block 2 lies inside the file header"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        const std::string t = dir.File("reg.dbf");
        MakeRegister(t);
        RunResult r = RunTool("verify " + Q(t));
        ASSERT_EQ(r.code, 0) << r.out;
        EXPECT_EQ(r.out, "ok: 1 tag, 30 entries\n");
        {
            FileBytes f(dir.File("reg.mdx"));
            c.damage(f, Map(f));
        }
        r = RunTool("verify " + Q(t));
        EXPECT_EQ(r.code, 1) << r.out;
        EXPECT_NE(r.out.find(c.report), std::string::npos) << r.out;
        EXPECT_NE(r.out.find(" in 1 tag\n"), std::string::npos) << r.out;
        // Walking the damaged tag ends too (with an error or a short walk).
        r = RunTool("walk " + Q(t) + " NOMINDEX");
        EXPECT_NE(r.code, -1) << "walk did not end";
        // Rebuilding from the records repairs every one of them.
        r = RunTool("reindex " + Q(t));
        EXPECT_EQ(r.code, 0) << r.out;
        r = RunTool("verify " + Q(t));
        EXPECT_EQ(r.code, 0) << r.out;
    }
}

// A key made greater than the equal key after it: a walk of a shared file
// that found its place again by key would be led back over the entries
// already shown, for ever; it goes on from where it stood and shows every
// entry once.
TEST(DbftoolVerify, WalkOverKeysOutOfOrderEnds) {
    TempDir dir;
    ASSERT_EQ(RunTool("demo " + Q(dir.File("reg"))).code, 0);
    const std::string t = dir.File("reg/lipidia.dbf");
    bool damaged = false;
    {
        FileBytes f(dir.File("reg/lipidia.mdx"));
        const MdxMap m = Map(f);
        ASSERT_LE(f.Get32(m.root), 8u);
        for (uint32_t i = 0; i <= f.Get32(m.root) && !damaged; ++i) {
            const int64_t leaf = Child(f, m, int(i));
            const uint32_t n = f.Get32(leaf);
            for (uint32_t j = 0; j + 1 < n && !damaged; ++j) {
                std::string a(100, ' '), b(100, ' ');
                for (int k = 0; k < 100; ++k) {
                    a[size_t(k)] = char(f.Get32(m.Entry(leaf, int(j)) + 4 + k) & 0xFF);
                    b[size_t(k)] = char(f.Get32(m.Entry(leaf, int(j + 1)) + 4 + k) & 0xFF);
                }
                if (a == b) {
                    f.PutByte(m.Entry(leaf, int(j)) + 4 + 99, 0xF9);
                    damaged = true;
                }
            }
        }
    }
    ASSERT_TRUE(damaged) << "the demo register has repeated names";
    RunResult r = RunTool("verify " + Q(t));
    EXPECT_EQ(r.code, 1);
    EXPECT_NE(r.out.find("in the tag's order"), std::string::npos) << r.out;
    r = RunTool("walk " + Q(t) + " NOMINDEX");
    EXPECT_EQ(r.code, 0) << r.out;
    EXPECT_EQ(std::count(r.out.begin(), r.out.end(), '\n'), 42) << r.out;
}

TEST(DbftoolVerify, NdxRootOutsideTheFile) {
    TempDir dir;
    const std::string t = dir.File("reg.dbf");
    MakeRegister(t);
    ASSERT_EQ(RunTool("index " + Q(t) + " nom.ndx NOM").code, 0);
    EXPECT_EQ(RunTool("verify " + Q(t) + " nom.ndx").out, "ok: 2 tags, 60 entries\n");
    {
        FileBytes f(dir.File("nom.ndx"));
        f.Put32(0, 4242);
    }
    const RunResult r = RunTool("verify " + Q(t) + " nom.ndx");
    EXPECT_EQ(r.code, 1);
    EXPECT_NE(r.out.find("nom.ndx: root page 4242 lies outside the file"), std::string::npos) << r.out;
}

}  // namespace

namespace {

// The demo register keeps its text in code page 850 and compares its keys
// in the collation's own page: a typed name with an accent is found.
TEST(DbftoolSeek, AccentedKeyOfTheDemoRegister) {
    TempDir dir;
    RunResult r = RunTool("demo " + Q(dir.Path()));
    ASSERT_EQ(r.code, 0) << r.out;
    const std::string t = dir.File("lipidia.dbf");
    r = RunTool("seek " + Q(t) + " NOMINDEX " + Q("B\xC3\x89RANGER"));
    EXPECT_EQ(r.code, 0) << r.out;
    EXPECT_NE(r.out.find("\tB\xC3\x89RANGER"), std::string::npos) << r.out;
    r = RunTool("walk " + Q(t) + " NOMINDEX --range " + Q("B\xC3\x89RANGER") + " " + Q("B\xC3\x89RANGER"));
    EXPECT_EQ(r.code, 0) << r.out;
    EXPECT_NE(r.out.find("\tB\xC3\x89RANGER"), std::string::npos) << r.out;
}

}  // namespace

namespace {

// A production index the engine declines (a language byte it does not
// know) makes verify fail instead of passing the table as one without
// index, and every command that would change the table refuses with the
// same message, changing nothing.
TEST(DbftoolVerify, DeclinedProductionIndexFailsAndRefusesChanges) {
    TempDir dir;
    ASSERT_EQ(RunTool("demo " + Q(dir.Path())).code, 0);
    {
        FileBytes mdx(dir.File("lipidia.mdx"));
        const uint32_t word = mdx.Get32(28);
        mdx.Put32(28, (word & 0x00FFFFFFu) | 0xFF000000u);  // byte 31
    }
    const std::string table = dir.File("lipidia.dbf");
    auto bytes = [&](const char* name) {
        std::ifstream in(dir.File(name), std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    };
    // The driver the demo gave the table (the locale's default).
    const std::string refusal =
        platform::Format("Index file \"%s\" not opened: its language driver (0xFF) differs from the table's (0x%02X). "
                         "The table can not be modified.\n",
                         dir.File("lipidia.mdx").c_str(), uint8_t(bytes("lipidia.dbf").at(29)));
    const std::string dbf = bytes("lipidia.dbf"), dbt = bytes("lipidia.dbt"), mdx = bytes("lipidia.mdx");
    const struct {
        std::string args;
        std::string out;
    } cases[] = {
        {"verify " + Q(table), table + ": " + refusal},
        {"append " + Q(table) + " NOM=NOUVEAU MEMOLDL=note", refusal},
        {"set " + Q(table) + " 1 NOM=AUTRE MEMOLDL=note", refusal},
        {"delete " + Q(table) + " 1", refusal},
    };
    for (const auto& c : cases) {
        const RunResult r = RunTool(c.args);
        EXPECT_EQ(r.code, 1) << c.args;
        EXPECT_EQ(r.out, c.out) << c.args;
    }
    EXPECT_TRUE(bytes("lipidia.dbf") == dbf && bytes("lipidia.dbt") == dbt && bytes("lipidia.mdx") == mdx)
        << "a file was written";
}

}  // namespace

namespace {

std::string Bytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// reindex makes a declined production index again with the table's
// language driver and the tags the declined file describes: the file then
// verifies, the table takes changes, and tags and walks are those of a
// fresh index made on a copy of the table. When the declined file cannot be
// rebuilt here (its tags cannot be read, the table's own collation is not
// installed), reindex says why and changes nothing.
TEST(DbftoolReindex, DeclinedProductionIndexIsMadeAgainOrLeftWithTheReason) {
    const struct {
        const char* what;
        uint32_t tagCountAndLanguage;  // MDX bytes 28..31
        int tableLanguage;             // -1: as made
        const char* out;               // %s: the index file, %02X: the table's driver
    } cases[] = {
        {"unknown language driver", 0xFF000002u, -1,
         "rebuilt lipidia.mdx with the table's language driver (0x%02X): 2 tags (NOMINDEX, DATES), 84 entries\n"},
        {"another language driver", 0x1B000002u, -1,
         "rebuilt lipidia.mdx with the table's language driver (0x%02X): 2 tags (NOMINDEX, DATES), 84 entries\n"},
        {"tags that cannot be read", 0xFF0000C8u, -1,
         "Index file \"%s\" can not be rebuilt here: its tags can not be read (Invalid DBF file.).\n"},
        {"table's collation not installed", 0x7A000002u, 0x7A,
         "Index file \"%s\" can not be rebuilt here: the table's own language driver gives no collation here (no "
         "collation installed for its locale (0x21004)).\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir, fresh;
        const std::string table = dir.File("lipidia.dbf"), mdx = dir.File("lipidia.mdx");
        ASSERT_EQ(RunTool("demo " + Q(dir.Path())).code, 0);
        ASSERT_EQ(RunTool("index " + Q(table) + " DATES EXAMEN --descending").code, 0);
        // The same tags made on a copy of the table alone.
        const std::string copy = fresh.File("lipidia.dbf");
        std::ofstream(copy, std::ios::binary) << Bytes(table);
        std::ofstream(fresh.File("lipidia.dbt"), std::ios::binary) << Bytes(dir.File("lipidia.dbt"));
        ASSERT_EQ(RunTool("index " + Q(copy) + " NOMINDEX NOM").code, 0);
        ASSERT_EQ(RunTool("index " + Q(copy) + " DATES EXAMEN --descending").code, 0);
        // The driver the demo gave the table (the locale's default).
        const uint8_t language = uint8_t(Bytes(table).at(29));
        {
            FileBytes m(mdx);
            ASSERT_EQ(m.Get32(28), uint32_t(language) << 24 | 2u);
            m.Put32(28, c.tagCountAndLanguage);
            if (c.tableLanguage >= 0) FileBytes(table).PutByte(29, uint8_t(c.tableLanguage));
        }
        const std::string dbf = Bytes(table), dbt = Bytes(dir.File("lipidia.dbt")), declined = Bytes(mdx);
        const RunResult r = RunTool("reindex " + Q(table));
        const std::string out = c.tableLanguage >= 0 || std::string(c.out).find("%s") != std::string::npos
                                    ? platform::Format(c.out, mdx.c_str())
                                    : platform::Format(c.out, language);
        EXPECT_EQ(r.out, out);
        EXPECT_FALSE(platform::FileExists(dir.File("lipidia~.mdx")));
        EXPECT_TRUE(Bytes(table) == dbf && Bytes(dir.File("lipidia.dbt")) == dbt) << "the table was changed";
        if (r.code != 0) {
            EXPECT_EQ(r.code, 1);
            EXPECT_TRUE(Bytes(mdx) == declined) << "the declined file was changed";
            continue;
        }
        EXPECT_EQ(uint8_t(Bytes(mdx)[31]), language);
        EXPECT_EQ(RunTool("verify " + Q(table)).out, "ok: 2 tags, 84 entries\n");
        for (const char* command : {"tags %s", "walk %s NOMINDEX", "walk %s DATES"}) {
            const RunResult ours = RunTool(platform::Format(command, Q(table).c_str()));
            const RunResult theirs = RunTool(platform::Format(command, Q(copy).c_str()));
            EXPECT_EQ(ours.code, 0) << command;
            EXPECT_EQ(ours.out, theirs.out) << command;
        }
        EXPECT_EQ(RunTool("append " + Q(table) + " NOM=NOUVEAU MEMOLDL=note").code, 0);
        EXPECT_EQ(RunTool("verify " + Q(table)).out, "ok: 2 tags, 86 entries\n");
    }
}

}  // namespace
