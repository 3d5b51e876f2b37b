// Reads through the shared mapping: another open's writes are seen at once,
// growth is followed, a file cut under a reader never crashes it (the
// reader then sees what the file holds), and the pread path answers the
// same bytes.
#include "platform/mapped_reads.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "platform/file.h"
#include "tests/engine/table/helpers/test_files.h"

using namespace platform;
using testing_files::TempDir;

namespace {

std::string Pattern(size_t n, char seed) {
    std::string s(n, '\0');
    for (size_t i = 0; i < n; ++i) s[i] = char(seed + char(i % 61));
    return s;
}

// Another program's descriptor of the same file.
struct TOther {
    int fd;
    explicit TOther(const std::string& path) : fd(::open(path.c_str(), O_RDWR)) {}
    ~TOther() { ::close(fd); }
    void Write(const std::string& bytes, off_t at) const {
        ASSERT_EQ(::pwrite(fd, bytes.data(), bytes.size(), at), ssize_t(bytes.size()));
    }
    void Cut(off_t size) const { ASSERT_EQ(::ftruncate(fd, size), 0); }
};

std::string ReadAt(TFile& f, int64_t length, int64_t offset) {
    std::string out(size_t(length), '\0');
    const int64_t n = f.ReadAt(out.data(), length, offset);
    out.resize(n > 0 ? size_t(n) : 0);
    return out;
}

// Reads enough for the descriptor to read through its mapping from now on
// (the first reads are preads).
void Warm(TFile& f) {
    for (int i = 0; i < kReadsBeforeMapping; ++i) ReadAt(f, 1, 0);
}

class MappedReadsTest : public ::testing::TestWithParam<TMappedReadsMode> {
protected:
    void SetUp() override { SetMappedReadsMode(GetParam()); }
    void TearDown() override { SetMappedReadsMode(mrAuto); }
};

TEST_P(MappedReadsTest, AnotherProgramsWritesCutsAndGrowthAreSeen) {
    TempDir dir;
    const std::string path = dir.File("t.dbf");
    const std::string first = Pattern(256 * 1024, 'A');
    testing_files::WriteFile(path, first);
    std::unique_ptr<TFile> reader = PosixFileSystem().Open(path, faRead, fsDenyNone, false);
    TOther other(path);
    Warm(*reader);
    EXPECT_EQ(ReadAt(*reader, 100, 200000), first.substr(200000, 100));

    // Changed bytes inside the size the reader knows, no size asked.
    other.Write("changed", 200010);
    EXPECT_EQ(ReadAt(*reader, 7, 200010), "changed");

    // Cut under the reader: the pages past the new end are gone.
    other.Cut(100);
    EXPECT_EQ(ReadAt(*reader, 100, 200000), "");
    EXPECT_EQ(ReadAt(*reader, 200, 0), first.substr(0, 100));
    EXPECT_EQ(ReadAt(*reader, 100, 150000), "");

    // Grown again, beyond the first size, by the other program.
    const std::string second = Pattern(600 * 1024, 'a');
    other.Write(second, 0);
    EXPECT_EQ(ReadAt(*reader, 100, 200000), second.substr(200000, 100));
    EXPECT_EQ(ReadAt(*reader, 100, 590 * 1024), second.substr(590 * 1024, 100));
    EXPECT_EQ(ReadAt(*reader, 4096, 600 * 1024 - 50), second.substr(600 * 1024 - 50));
    EXPECT_EQ(reader->Size(), int64_t(second.size()));
}

// The reader's own writes and cuts, through the same open.
TEST_P(MappedReadsTest, OwnWritesAndCuts) {
    TempDir dir;
    const std::string path = dir.File("t.dbf");
    testing_files::WriteFile(path, Pattern(10000, 'A'));
    std::unique_ptr<TFile> f = PosixFileSystem().Open(path, faReadWrite, fsDenyNone, false);
    Warm(*f);
    EXPECT_EQ(ReadAt(*f, 10, 9995), Pattern(10000, 'A').substr(9995));
    const std::string tail = Pattern(3 * 1024 * 1024, 'b');
    ASSERT_EQ(f->WriteAt(tail.data(), int64_t(tail.size()), 10000), int64_t(tail.size()));
    EXPECT_EQ(ReadAt(*f, 1000, 10000 + 2 * 1024 * 1024), tail.substr(2 * 1024 * 1024, 1000));
    ASSERT_TRUE(f->Truncate(5000));
    EXPECT_EQ(ReadAt(*f, 1000, 10000), "");
    EXPECT_EQ(ReadAt(*f, 10, 4995), Pattern(10000, 'A').substr(4995, 5));
}

// Reads for checks that take a zero byte for no byte: past the end of the
// file they answer zeros or nothing, never another byte; what another
// program appends is seen.
TEST_P(MappedReadsTest, ReadsOrZerosPastTheEnd) {
    TempDir dir;
    const std::string path = dir.File("t.dbf");
    testing_files::WriteFile(path, Pattern(5000, 'A'));
    std::unique_ptr<TFile> f = PosixFileSystem().Open(path, faRead, fsDenyNone, false);
    TOther other(path);
    Warm(*f);
    EXPECT_EQ(ReadAt(*f, 10, 0), Pattern(5000, 'A').substr(0, 10));
    for (int64_t at : {int64_t(5000), int64_t(6000), int64_t(9000), int64_t(1) << 20}) {
        char b = 'x';
        const int64_t n = f->ReadAtOrZeros(&b, 1, at);
        EXPECT_TRUE(n == 0 || (n == 1 && b == 0)) << at << ": " << n << " " << int(b);
    }
    other.Write("Z", 6000);
    other.Write("Y", 9000);
    for (int64_t at : {int64_t(6000), int64_t(9000)}) {
        char b = 0;
        ASSERT_EQ(f->ReadAtOrZeros(&b, 1, at), 1) << at;
        EXPECT_EQ(b, at == 6000 ? 'Z' : 'Y');
    }
}

INSTANTIATE_TEST_SUITE_P(Paths, MappedReadsTest, ::testing::Values(mrAuto, mrNever),
                         [](const ::testing::TestParamInfo<TMappedReadsMode>& i) {
                             return std::string(i.param == mrAuto ? "Mapped" : "Pread");
                         });

// The decision: a local file system maps, the pread mode never does.
TEST(MappedReads, DecidedByTheFileSystem) {
    TempDir dir;
    const std::string path = dir.File("t");
    testing_files::WriteFile(path, "x");
    const int fd = ::open(path.c_str(), O_RDONLY);
    ASSERT_GE(fd, 0);
    {
        // The first reads are preads; the mapping is made after them.
        TMappedReads m(fd);
        EXPECT_EQ(m.Enabled(), IsLocalFileSystem(fd));
        char c = 0;
        for (int i = 0; i < kReadsBeforeMapping; ++i) EXPECT_EQ(m.Read(&c, 1, 0), -1) << i;
        EXPECT_FALSE(m.Mapped());
        EXPECT_EQ(m.Read(&c, 1, 0), m.Enabled() ? 1 : -1);
        EXPECT_EQ(m.Mapped(), m.Enabled());
    }
    SetMappedReadsMode(mrNever);
    {
        TMappedReads m(fd);
        EXPECT_FALSE(m.Enabled());
    }
    SetMappedReadsMode(mrAuto);
    ::close(fd);
    // /proc is no file system of files: its reads stay system calls.
    const int proc = ::open("/proc/self/stat", O_RDONLY);
    ASSERT_GE(proc, 0);
    EXPECT_FALSE(IsLocalFileSystem(proc));
    ::close(proc);
}

// A SIGBUS that is not a cut under a copy of ours still reaches the
// handler installed before: a program's own faults are not swallowed.
TEST(MappedReads, OtherFaultsStillKillTheProgram) {
    TempDir dir;
    const std::string path = dir.File("t");
    testing_files::WriteFile(path, Pattern(64 * 1024, 'A'));
    std::unique_ptr<TFile> reader = PosixFileSystem().Open(path, faRead, fsDenyNone, false);
    Warm(*reader);
    ASSERT_EQ(ReadAt(*reader, 10, 0).size(), 10u);  // mapped: the guard is installed
    EXPECT_DEATH(
        {
            const int fd = ::open(path.c_str(), O_RDWR);
            void* p = ::mmap(nullptr, 64 * 1024, PROT_READ, MAP_SHARED, fd, 0);
            if (::ftruncate(fd, 0) != 0) std::abort();
            volatile char c = static_cast<const char*>(p)[32 * 1024];
            (void)c;
        },
        "");
}

}  // namespace
