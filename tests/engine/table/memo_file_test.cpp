// Memo files: byte layouts of the three formats, rewriting in place and
// moving to the end, damaged files, the stand-by for a missing file, and
// appends by two sharers.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "engine/table/dbf_common.h"
#include "engine/table/dbf_memo.h"
#include "tests/test_dir.h"

namespace dbf {
namespace {

using Bytes = std::vector<uint8_t>;

class MemoFileTest : public ::testing::Test {
protected:
    void SetUp() override {
        dir_ = testing_dir::MakeFolder("lipidia-memo");
        ASSERT_FALSE(dir_.empty());
        path_ = dir_ + "/t.dbt";
    }
    void TearDown() override { std::system(("rm -rf '" + dir_ + "'").c_str()); }

    // dBase III and IV share one class and differ only by the table format, so the format has to
    // be set before the file is opened.
    static std::unique_ptr<TMemoFile> Make(TDbfFormat format) {
        std::unique_ptr<TMemoFile> memo;
        if (format == dfFoxPro)
            memo = std::make_unique<TFoxProMemoFile>(nullptr);
        else
            memo = std::make_unique<TDbaseMemoFile>(nullptr);
        memo->SetTableFormat(format);
        return memo;
    }

    // The block size is only a request for a new file. Destroying the returned object closes the
    // file, which the tests use by calling reset or by leaving a scope.
    std::unique_ptr<TMemoFile> Create(TDbfFormat format, int32_t blockSize = 512,
                                      TPagedFileMode mode = pmExclusiveCreate) {
        auto memo = Make(format);
        memo->SetFileName(path_);
        memo->SetMode(mode);
        memo->SetRequestedBlockSize(blockSize);
        memo->OpenMemo();
        return memo;
    }

    // Sets no block size, because an existing file brings its own in the header.
    std::unique_ptr<TMemoFile> Open(TDbfFormat format, TPagedFileMode mode = pmExclusiveOpen) {
        auto memo = Make(format);
        memo->SetFileName(path_);
        memo->SetMode(mode);
        memo->OpenMemo();
        return memo;
    }

    // Reads the file through a separate stream. Tests in exclusive mode call it after the memo is
    // closed, as only shared mode is expected to have the header on disk at once.
    Bytes FileBytes() const {
        std::ifstream in(path_, std::ios::binary);
        return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    // Replaces the whole file, so no memo object may have it open at that moment.
    void WriteFile(const Bytes& bytes) const {
        std::ofstream out(path_, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    }

    std::string dir_;
    std::string path_;
};

// Does not check its range: from + n must lie within the bytes, which is why tests assert the file
// size before slicing.
Bytes Slice(const Bytes& b, size_t from, size_t n) {
    return Bytes(b.begin() + static_cast<long>(from), b.begin() + static_cast<long>(from + n));
}
Bytes Repeat(uint8_t value, size_t n) { return Bytes(n, value); }
Bytes Cat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}
Bytes Of(const std::string& s) { return Bytes(s.begin(), s.end()); }
// Letters repeat every 26 bytes and 512 is not a multiple of 26, so a shifted, lost or swapped
// block shows up in a comparison. A different seed tells a new value from the old one.
std::string Pattern(size_t n, char seed = 'a') {
    std::string s(n, ' ');
    for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>(seed + i % 26);
    return s;
}

// A dBase IV value starts with an 8-byte block header whose length includes those 8 bytes. Ten
// characters give 18, and 512 - 18 = 494 spaces fill the block.
TEST_F(MemoFileTest, DbaseIvNewFileAndFirstValue) {
    int32_t block = 0;
    {
        auto memo = Create(dfDbase4);
        memo->WriteMemo(block, 0, std::string("0123456789"));
        EXPECT_EQ(memo->NextFreeBlock(), 2);
    }
    EXPECT_EQ(block, 1);
    Bytes file = FileBytes();
    ASSERT_EQ(file.size(), 1024u);
    EXPECT_EQ(GetLE32(&file[0]), 2u);  // next free block after the store
    EXPECT_EQ(GetLE16(&file[20]), 512u);
    EXPECT_EQ(Slice(file, 4, 16), Repeat(0, 16));
    EXPECT_EQ(Slice(file, 512, 512),
              Cat({{0xFF, 0xFF, 0x08, 0x00, 18, 0, 0, 0}, Of("0123456789"), Repeat(' ', 494)}));

    auto memo = Open(dfDbase4);
    EXPECT_EQ(memo->BlockLength(), 512);
    // Starting from other text proves that the read replaces the string and does not append to it.
    std::string value = "stale";
    memo->ReadMemo(1, value);
    EXPECT_EQ(value, "0123456789");
}

// The header alone is written on creation: next free block 1 at offset 0 and the block length at
// offset 20, both little-endian.
TEST_F(MemoFileTest, NewFileHeaderBeforeAnyValue) {
    Create(dfDbase4).reset();
    Bytes file = FileBytes();
    ASSERT_EQ(file.size(), 512u);
    Bytes expected(512, 0);
    expected[0] = 1;
    PutLE16(&expected[20], 512);
    EXPECT_EQ(file, expected);
}

TEST_F(MemoFileTest, DbaseIvShrinkRewritesInPlaceAndKeepsTail) {
    auto memo = Create(dfDbase4);
    int32_t block = 0;
    const std::string big = Pattern(600);
    // 600 bytes and the 8-byte header make 608, which takes blocks 1 and 2, so the next free block
    // is 3.
    memo->WriteMemo(block, 0, big);
    ASSERT_EQ(block, 1);
    EXPECT_EQ(memo->NextFreeBlock(), 3);
    memo->CloseMemo();
    const Bytes before = FileBytes();
    ASSERT_EQ(before.size(), 512u * 3);

    memo = Open(dfDbase4);
    // The caller passes the old length, and from it the memo file works out how many blocks the
    // value may reuse in place.
    memo->WriteMemo(block, 600, big);  // same length: same blocks
    EXPECT_EQ(block, 1);
    EXPECT_EQ(memo->NextFreeBlock(), 3);
    const std::string small = Pattern(500, 'A');
    // 500 + 8 = 508 needs only one block. The value stays in block 1, and the block it no longer
    // needs is not given back, so the next free block remains 3.
    memo->WriteMemo(block, 600, small);
    EXPECT_EQ(block, 1);
    EXPECT_EQ(memo->NextFreeBlock(), 3);
    std::string back;
    memo->ReadMemo(block, back);
    EXPECT_EQ(back, small);
    memo->CloseMemo();

    const Bytes after = FileBytes();
    ASSERT_EQ(after.size(), before.size());
    EXPECT_EQ(GetLE32(&after[516]), 508u);
    EXPECT_EQ(Slice(after, 520, 500), Of(small));
    // The value ends at 512 + 508 = 1020, and spaces fill the block up to 1024.
    EXPECT_EQ(Slice(after, 1020, 4), Repeat(' ', 4));
    EXPECT_EQ(Slice(after, 1024, 512), Slice(before, 1024, 512));  // second block untouched
}

TEST_F(MemoFileTest, ValueNeedingMoreBlocksThanItsOldLengthMoves) {
    // 510 bytes count as one block by length, but take two with the header.
    auto memo = Create(dfDbase4);
    int32_t block = 0;
    const std::string value = Pattern(510);
    memo->WriteMemo(block, 0, value);
    EXPECT_EQ(block, 1);
    EXPECT_EQ(memo->NextFreeBlock(), 3);
    // The same value moves from block 1 to 3. The old length of 510 counts as one block, but 510 +
    // 8 = 518 needs two. Counting without the header can only underestimate the old space, so a
    // rewrite in place does not run into a neighbour's block.
    memo->WriteMemo(block, 510, value);
    EXPECT_EQ(block, 3);
    EXPECT_EQ(memo->NextFreeBlock(), 5);
    std::string back;
    memo->ReadMemo(3, back);
    EXPECT_EQ(back, value);
    memo->ReadMemo(1, back);  // the old copy stays readable
    EXPECT_EQ(back, value);
}

// dBase III values have no block header and end with two 0x1A bytes. 510 + 2 fills one block
// exactly, while 511 + 2 = 513 spills the second terminator into another block, which is why the
// second value takes blocks 2 and 3.
TEST_F(MemoFileTest, DbaseIiiTerminators) {
    auto memo = Create(dfDbase3);
    int32_t a = 0, b = 0;
    memo->WriteMemo(a, 0, Pattern(510));
    memo->WriteMemo(b, 0, Pattern(511, 'A'));
    EXPECT_EQ(a, 1);
    EXPECT_EQ(b, 2);
    EXPECT_EQ(memo->NextFreeBlock(), 4);
    std::string back;
    memo->ReadMemo(a, back);
    EXPECT_EQ(back, Pattern(510));
    memo->ReadMemo(b, back);
    EXPECT_EQ(back, Pattern(511, 'A'));
    memo->CloseMemo();

    Bytes file = FileBytes();
    ASSERT_EQ(file.size(), 512u * 4);
    EXPECT_EQ(file[16], 3);
    EXPECT_EQ(Slice(file, 512, 512), Cat({Of(Pattern(510)), {0x1A, 0x1A}}));
    EXPECT_EQ(Slice(file, 1024, 512), Cat({Of(Pattern(511, 'A')), {0x1A}}));
    EXPECT_EQ(Slice(file, 1536, 512), Cat({{0x1A}, Repeat(' ', 511)}));
}

// A 0x1A in the last byte of a block cannot be judged alone, so the reader has to look at the
// first byte of the next block. Here that is the second terminator: the value ends at 511 bytes
// and the text after it is not returned.
TEST_F(MemoFileTest, DbaseIiiTerminatorSplitAcrossBlocksDropsLastByte) {
    // Written by hand: block 1 is full text ending with one 0x1A, block 2
    // starts with the second.
    Bytes file(512, 0);
    file[0] = 3;
    Bytes block1 = Cat({Of(Pattern(511)), {0x1A}});
    Bytes block2 = Cat({{0x1A}, Of(Pattern(100, 'A')), {0x1A, 0x1A}});
    block2.resize(512, ' ');
    WriteFile(Cat({file, block1, block2}));
    auto memo = Open(dfDbase3);
    std::string back;
    memo->ReadMemo(1, back);
    EXPECT_EQ(back, Pattern(511));
}

// Counterpart of the split terminator: the next block starts with a letter, so the 0x1A belongs to
// the value. The result is 511 + 1 + 4 = 516 bytes, ending at the pair in block 2.
TEST_F(MemoFileTest, DbaseIiiTerminatorAsLastByteFollowedByTextIsData) {
    Bytes file(512, 0);
    Bytes block1 = Cat({Of(Pattern(511)), {0x1A}});
    Bytes block2 = Cat({Of("more"), {0x1A, 0x1A}});
    block2.resize(512, ' ');
    WriteFile(Cat({file, block1, block2}));
    auto memo = Open(dfDbase3);
    std::string back;
    memo->ReadMemo(1, back);
    EXPECT_EQ(back, Pattern(511) + "\x1A" + "more");
}

TEST_F(MemoFileTest, DbaseIiiSingleTerminatorInsideTextIsData) {
    // A lone 0x1A followed by text is not the end: only 1A 1A or 1A 00 is,
    // further on in the same block; the next block (another value) is not
    // read.
    Bytes file(512, 0);
    Bytes block = Cat({Of("ab"), {0x1A}, Of("cd"), {0x1A, 0x1A}});
    block.resize(512, ' ');
    Bytes next = Cat({Of("next value"), {0x1A, 0x1A}});
    next.resize(512, ' ');
    WriteFile(Cat({file, block, next}));
    auto memo = Open(dfDbase3);
    std::string back;
    memo->ReadMemo(1, back);
    EXPECT_EQ(back, "ab\x1A" "cd");
    memo->ReadMemo(2, back);
    EXPECT_EQ(back, "next value");
}

// FoxPro numbers are big-endian, and the stored length leaves out the 8-byte block header, unlike
// dBase IV. The first value is 3 bytes long because its accented letter takes two, so 64 - 8 - 3 =
// 53 spaces follow.
TEST_F(MemoFileTest, FoxProLayoutWithSmallBlocks) {
    int32_t a = 0, b = 0;
    {
        auto memo = Create(dfFoxPro, 64);
        EXPECT_EQ(memo->BlockLength(), 64);
        memo->WriteMemo(a, 0, std::string("Hé"));  // bytes as given
        memo->WriteMemo(b, 0, Pattern(100));
    }
    EXPECT_EQ(a, 8);  // 512 / 64: the header fills blocks 0-7
    EXPECT_EQ(b, 9);
    Bytes file = FileBytes();
    // The second value needs 108 bytes, which is two blocks of 64, numbers 9 and 10. The file
    // therefore ends at block 11, the next free one.
    ASSERT_EQ(file.size(), 64u * 11);
    EXPECT_EQ(GetBE32(&file[0]), 11u);
    EXPECT_EQ(GetBE16(&file[6]), 64u);
    EXPECT_EQ(Slice(file, 512, 64), Cat({{0, 0, 0, 1, 0, 0, 0, 3}, Of("Hé"), Repeat(' ', 53)}));
    EXPECT_EQ(Slice(file, 576, 8), Bytes({0, 0, 0, 1, 0, 0, 0, 100}));
    EXPECT_EQ(Slice(file, 584, 100), Of(Pattern(100)));
    EXPECT_EQ(Slice(file, 684, 20), Repeat(' ', 20));

    auto memo = Open(dfFoxPro);
    std::string back;
    memo->ReadMemo(9, back);
    EXPECT_EQ(back, Pattern(100));
}

// Opening repairs the header of a FoxPro file: the missing length is written to disk as well as
// used. A dBase IV file with length 0 is treated differently and keeps its 0.
TEST_F(MemoFileTest, FoxProFileWithoutBlockLengthGets512) {
    WriteFile(Bytes(512, 0));
    {
        auto memo = Open(dfFoxPro);
        EXPECT_EQ(memo->BlockLength(), 512);
        EXPECT_EQ(memo->RecordSize(), 512);
    }
    // The temporary vector lives until the end of the whole expression, so the pointer into it is
    // valid only within this statement.
    EXPECT_EQ(GetBE16(&FileBytes()[6]), 512u);
}

// 1500 + 8 = 1508 takes two blocks of 1024, so the next free block is 3. The second open is not
// told a size and must take 1024 from the header, otherwise block 1 would be looked up at the
// wrong offset.
TEST_F(MemoFileTest, ExistingFileKeepsItsBlockLength) {
    int32_t block = 0;
    {
        auto memo = Create(dfDbase4, 1024);
        memo->WriteMemo(block, 0, Pattern(1500));
    }
    EXPECT_EQ(block, 1);
    auto memo = Open(dfDbase4);
    EXPECT_EQ(memo->BlockLength(), 1024);
    EXPECT_EQ(memo->NextFreeBlock(), 3);
    std::string back;
    memo->ReadMemo(1, back);
    EXPECT_EQ(back, Pattern(1500));
}

// Block 0 in a record means no memo. The old block and its length are ignored, and the file stays
// at its 512-byte header.
TEST_F(MemoFileTest, EmptyValueClearsTheBlockNumberAndWritesNothing) {
    auto memo = Create(dfDbase4);
    int32_t block = 7;
    memo->WriteMemo(block, 20, std::string());
    EXPECT_EQ(block, 0);
    memo->CloseMemo();
    EXPECT_EQ(FileBytes().size(), 512u);
}

// By its old length alone the value would fit in place, but block 0 is the header itself. A record
// that contradicts itself this way is treated as having no block.
TEST_F(MemoFileTest, BlockZeroWithOldLengthIsAppendedNotWrittenOverTheHeader) {
    auto memo = Create(dfDbase4);
    int32_t block = 0;
    memo->WriteMemo(block, 100, std::string("abc"));
    EXPECT_EQ(block, 1);
    memo->CloseMemo();
    Bytes file = FileBytes();
    EXPECT_EQ(GetLE32(&file[0]), 2u);
    EXPECT_EQ(GetLE16(&file[20]), 512u);
}

TEST_F(MemoFileTest, BlockInsideTheHeaderIsAppendedNotRewrittenInPlace) {
    // FoxPro blocks of 64 bytes: blocks 1 to 7 lie inside the header.
    Create(dfFoxPro, 64).reset();
    // Kept to show that the header survives: a rewrite of block 2 would land at offset 128. The
    // comparison below starts at offset 8, past the next free block and the block length.
    const Bytes header = FileBytes();
    auto memo = Open(dfFoxPro);
    int32_t block = 2;  // a damaged record
    memo->WriteMemo(block, 50, std::string("abc"));
    EXPECT_EQ(block, 8);
    memo->CloseMemo();
    Bytes file = FileBytes();
    ASSERT_EQ(file.size(), 512u + 64);
    EXPECT_EQ(Slice(file, 8, 504), Slice(header, 8, 504));
    EXPECT_EQ(GetBE32(&file[0]), 9u);
}

// The first value of a file goes to the first block wholly after the
// 512-byte header, whatever the block length or the header's next free
// block say; a block that began inside the header lost its first bytes to
// the header write that follows the value.
TEST_F(MemoFileTest, AppendNeverStartsInsideTheHeader) {
    struct Case {
        const char* name;
        TDbfFormat format;
        int32_t blockLength;
        int32_t nextFree;  // written over the new header; -1 keeps it
        int32_t expectedBlock;
    };
    // The expected block is 512 divided by the block length, rounded up: 6 for 100, 3 for 200 and
    // 8 for 64. A stored number below that, negative ones included, is raised to it.
    const Case cases[] = {
        {"DbaseIvBlocksOf100", dfDbase4, 100, -1, 6},        // 500 + 100 would cross 512
        {"FoxProBlocksOf200", dfFoxPro, 200, -1, 3},
        {"DbaseIvNextFreeZero", dfDbase4, 64, 0, 8},
        {"DbaseIvNextFreeOne", dfDbase4, 64, 1, 8},
        {"FoxProNextFreeInsideHeader", dfFoxPro, 64, 3, 8},
        {"DbaseIvNextFreeNegative", dfDbase4, 64, -7, 8},
        {"BlocksOf512NextFreeZero", dfDbase4, 512, 0, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Create(c.format, c.blockLength).reset();
        if (c.nextFree != -1) {
            Bytes file = FileBytes();
            if (c.format == dfFoxPro)
                PutBE32(&file[0], static_cast<uint32_t>(c.nextFree));
            else
                PutLE32(&file[0], static_cast<uint32_t>(c.nextFree));
            WriteFile(file);
        }
        // 150 bytes with a block header run over more than one of the smaller blocks, so a wrong
        // start or length would damage the text read back.
        const std::string value = Pattern(150);
        int32_t block = 0;
        {
            auto memo = Open(c.format);
            memo->WriteMemo(block, 0, value);
        }
        EXPECT_EQ(block, c.expectedBlock);
        // Reopening takes everything from disk, after the header write that follows the value. The
        // next free block is only bounded from below because the number of blocks used varies with
        // their length.
        auto memo = Open(c.format, pmReadOnly);
        EXPECT_GE(memo->NextFreeBlock(), c.expectedBlock + 1);
        std::string back;
        memo->ReadMemo(block, back);
        EXPECT_EQ(back, value);
    }
}

// A next free block past the end of the file (a damaged header) places the
// value at the first block at or after the end, not after a hole as long as
// the number says; so does a number inside the file.
TEST_F(MemoFileTest, AppendPastTheEndStartsAtTheEnd) {
    struct Case {
        const char* name;
        TDbfFormat format;
        int32_t blockLength;
        size_t extraBytes;  // appended after the first value (a file ending inside a block)
        int32_t nextFree;
        int32_t expectedBlock;
    };
    const Case cases[] = {
        {"DbaseIvFarPastTheEnd", dfDbase4, 512, 0, 60932, 2},
        {"DbaseIiiFarPastTheEnd", dfDbase3, 512, 0, 1000, 2},
        {"FoxProFarPastTheEnd", dfFoxPro, 64, 0, 1 << 20, 11},
        {"DbaseIvOneBlockPastTheEnd", dfDbase4, 512, 0, 3, 2},
        {"FileEndingInsideABlock", dfDbase4, 512, 100, 500, 3},
        {"AtTheEndKept", dfDbase4, 512, 0, 2, 2},
        {"InsideTheFileGoesToTheEnd", dfDbase4, 512, 1024, 2, 4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        int32_t first = 0;
        Create(c.format, c.blockLength)->WriteMemo(first, 0, Pattern(150));
        Bytes file = Cat({FileBytes(), Repeat('z', c.extraBytes)});
        if (c.format == dfFoxPro)
            PutBE32(&file[0], static_cast<uint32_t>(c.nextFree));
        else
            PutLE32(&file[0], static_cast<uint32_t>(c.nextFree));
        WriteFile(file);
        const std::string value = Pattern(150, 'A');
        int32_t block = 0;
        Open(c.format)->WriteMemo(block, 0, value);
        EXPECT_EQ(block, c.expectedBlock);
        EXPECT_LE(FileBytes().size(), std::max(file.size(), size_t(c.expectedBlock + 3) * size_t(c.blockLength)));
        auto memo = Open(c.format, pmReadOnly);
        EXPECT_EQ(memo->NextFreeBlock(), c.expectedBlock + (c.format == dfFoxPro ? 3 : 1));
        std::string back;
        memo->ReadMemo(block, back);
        EXPECT_EQ(back, value);
        memo->ReadMemo(first, back);
        EXPECT_EQ(back, Pattern(150));
    }
}

// A header naming a block that other values still use: dBase IV's chain of
// freed runs (its first run: [next free][blocks in the run]), or a damaged
// number. A new value never lands on blocks inside the file: every byte of
// the file but the header's number stays, and the value goes to the end.
TEST_F(MemoFileTest, AppendNeverWritesOverBlocksInsideTheFile) {
    struct Case {
        const char* name;
        TDbfFormat format;
        int32_t blockLength;
        int32_t nextFree;
        bool freeRun;  // block 1 is a freed run of one block pointing at the end
    };
    const Case cases[] = {
        {"DbaseIvFreeChain", dfDbase4, 512, 1, true},
        {"DbaseIvFreeChainSmallBlocks", dfDbase4, 64, 8, true},
        {"DbaseIvNumberOnAValue", dfDbase4, 512, 2, false},
        {"DbaseIiiNumberOnAValue", dfDbase3, 512, 2, false},
        {"FoxProNumberOnAValue", dfFoxPro, 64, 9, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Values B and C after a first one, then the header's number moved.
        int32_t a = 0, b = 0, cBlock = 0;
        {
            auto memo = Create(c.format, c.blockLength);
            memo->WriteMemo(a, 0, Pattern(300, 'a'));
            memo->WriteMemo(b, 0, Pattern(700, 'b'));
            memo->WriteMemo(cBlock, 0, Pattern(200, 'c'));
        }
        Bytes file = FileBytes();
        const int32_t endBlock = static_cast<int32_t>((file.size() + c.blockLength - 1) / c.blockLength);
        if (c.freeRun) {
            // Value A freed: its first block starts the run.
            const size_t at = static_cast<size_t>(a) * static_cast<size_t>(c.blockLength);
            PutLE32(&file[at], static_cast<uint32_t>(endBlock));
            PutLE32(&file[at + 4], static_cast<uint32_t>(b - a));
        }
        if (c.format == dfFoxPro)
            PutBE32(&file[0], static_cast<uint32_t>(c.nextFree));
        else
            PutLE32(&file[0], static_cast<uint32_t>(c.nextFree));
        WriteFile(file);

        const std::string value = Pattern(1500, 'A');
        int32_t block = 0;
        Open(c.format)->WriteMemo(block, 0, value);
        EXPECT_EQ(block, endBlock);
        const Bytes after = FileBytes();
        ASSERT_GE(after.size(), file.size());
        EXPECT_EQ(Slice(after, 4, file.size() - 4), Slice(file, 4, file.size() - 4));
        auto memo = Open(c.format, pmReadOnly);
        const int32_t needed = (1500 + (c.format == dfDbase3 ? 2 : 8) + c.blockLength - 1) / c.blockLength;
        EXPECT_EQ(memo->NextFreeBlock(), endBlock + needed);
        std::string back;
        memo->ReadMemo(block, back);
        EXPECT_EQ(back, value);
        memo->ReadMemo(b, back);
        EXPECT_EQ(back, Pattern(700, 'b'));
        memo->ReadMemo(cBlock, back);
        EXPECT_EQ(back, Pattern(200, 'c'));
    }
}

// Damaged or unusual files: each read gives a defined value, never a crash
// or a read outside the buffers.
struct DamagedCase {
    const char* name;
    TDbfFormat format;
    Bytes file;
    int32_t block;
    std::string expected;
};
// GoogleTest finds this through the argument's namespace and prints the name instead of a dump of
// the whole file.
void PrintTo(const DamagedCase& c, std::ostream* os) { *os << c.name; }

Bytes DbaseHeader(uint16_t blockLength, uint32_t nextFree = 1) {
    Bytes h(512, 0);
    PutLE32(&h[0], nextFree);
    PutLE16(&h[20], blockLength);
    return h;
}
Bytes FoxHeader(uint16_t blockLength) {
    Bytes h(512, 0);
    PutBE32(&h[0], 2);
    PutBE16(&h[6], blockLength);
    return h;
}
// The stored length is given apart from the data so that a case can make them disagree. An honest
// value is the data plus 8, so 13 for hello. No padding is added, as some cases need the file to
// end right after the data.
Bytes DbaseFirst(uint32_t storedLength, const std::string& data) {
    Bytes b = {0xFF, 0xFF, 0x08, 0x00, 0, 0, 0, 0};
    PutLE32(&b[4], storedLength);
    Bytes out = Cat({b, Of(data)});
    return out;
}
// Fills up with spaces to n bytes; a longer input would be cut to n.
Bytes Padded(Bytes b, size_t n) {
    b.resize(n, ' ');
    return b;
}

// Joins the temporary directory and helpers of the fixture with GetParam, so each case runs on a
// file of its own.
class MemoDamagedTest : public MemoFileTest, public ::testing::WithParamInterface<DamagedCase> {};

TEST_P(MemoDamagedTest, ReadsDefinedValue) {
    const DamagedCase& c = GetParam();
    WriteFile(c.file);
    auto memo = Open(c.format, pmReadOnly);
    // Cases that expect an empty value would pass without any read if the string began empty.
    std::string value = "stale";
    memo->ReadMemo(c.block, value);
    EXPECT_EQ(value, c.expected);
}

// Cases where a number in the file would lead a read astray. A stored length of 3 would become
// negative once the 8 bytes of block header are taken off, and a block length of 4 cannot hold
// that header at all. Block 0x7FFFFFFF times 512 does not fit in 32 bits. The huge lengths are cut
// to what the file has: 504 bytes after a dBase header, 56 after a FoxPro one.
std::vector<DamagedCase> DamagedCases() {
    const Bytes good = Cat({DbaseHeader(512, 2), Padded(DbaseFirst(13, "hello"), 512)});
    return {
        {"BlockZero", dfDbase4, good, 0, ""},
        {"NegativeBlock", dfDbase4, good, -5, ""},
        {"BlockBeyondEnd", dfDbase4, good, 9, ""},
        {"HugeBlockNumber", dfDbase4, good, 0x7FFFFFFF, ""},
        {"BlockLengthZero", dfDbase4, Cat({DbaseHeader(0), Padded(DbaseFirst(13, "hello"), 512)}), 1, "hello"},
        {"BlockLengthBelowBlockHeader", dfDbase4, Cat({DbaseHeader(4), Padded(DbaseFirst(13, "hello"), 512)}), 1,
         ""},
        {"StoredLengthBelowEight", dfDbase4, Cat({DbaseHeader(512), Padded(DbaseFirst(3, "hello"), 512)}), 1, ""},
        // The length says 1000 bytes but the file ends inside the first block.
        {"TruncatedInFirstBlock", dfDbase4, Cat({DbaseHeader(512), DbaseFirst(1008, "hello")}), 1, "hello"},
        // The length runs past the end of the file: the bytes that are there.
        {"TruncatedAfterFirstBlock", dfDbase4,
         Cat({DbaseHeader(512), DbaseFirst(8 + 2000, Pattern(504)), Of("tail")}), 1, Pattern(504) + "tail"},
        {"HugeStoredLength", dfDbase4, Cat({DbaseHeader(512), Padded(DbaseFirst(0xFFFFFFFF, "x"), 512)}), 1,
         "x" + std::string(503, ' ')},
        {"FoxProHugeLength", dfFoxPro,
         Cat({FoxHeader(64), Padded(Cat({{0, 0, 0, 1, 0x7F, 0xFF, 0xFF, 0xFF}, Of("abc")}), 64)}), 8,
         "abc" + std::string(53, ' ')},
        {"FoxProBlockInsideHeader", dfFoxPro, Cat({FoxHeader(64), Padded(Of("zz"), 64)}), 1, ""},
        // A dBase IV block without its mark is read up to the terminator.
        {"DbaseIvWithoutMark", dfDbase4, Cat({DbaseHeader(512), Padded(Cat({Of("plain"), {0x1A, 0x1A}}), 512)}), 1,
         "plain"},
        // dBase III text cut off by the end of the file, no terminator.
        {"DbaseIiiNoTerminatorAtEnd", dfDbase3, Cat({Bytes(512, 0), Of("cut off")}), 1, "cut off"},
    };
}

// The case name becomes part of the test name, so it must be unique and made of letters and digits
// only.
INSTANTIATE_TEST_SUITE_P(Cases, MemoDamagedTest, ::testing::ValuesIn(DamagedCases()),
                         [](const ::testing::TestParamInfo<DamagedCase>& info) { return info.param.name; });

// python3-dbf leaves the block length of its dBase III memo files 0; other
// programs read those tables as dBase IV: the blocks are 512 bytes.
TEST_F(MemoFileTest, BlockLengthZeroMeans512) {
    WriteFile(DbaseHeader(0));
    auto memo = Open(dfDbase4);
    EXPECT_EQ(memo->BlockLength(), 512);
    // With an old length of 0 the number 4 is not reused: the value is appended and the number
    // replaced by 1.
    int32_t block = 4;
    memo->WriteMemo(block, 0, std::string("kept"));
    EXPECT_EQ(block, 1);
    std::string back;
    memo->ReadMemo(block, back);
    EXPECT_EQ(back, "kept");
    memo->CloseMemo();
    // The next free block moves on; the length stays 0.
    EXPECT_EQ(FileBytes(), Cat({DbaseHeader(0, 2), Padded(DbaseFirst(12, "kept"), 512)}));
}

// The stand-by opens without a file on disk, so a table whose memo file is missing can still be
// read. Block length and header size are 0, so code that divides by them must not be reached with
// this class.
TEST_F(MemoFileTest, NullMemoFileReadsEmptyAndStoresNothing) {
    TNullMemoFile memo(nullptr);
    memo.SetFileName(path_);
    memo.SetMode(pmSharedOpen);
    memo.SetTableFormat(dfDbase4);
    memo.OpenMemo();
    EXPECT_TRUE(memo.IsOpen());
    EXPECT_EQ(memo.BlockLength(), 0);
    EXPECT_EQ(memo.HeaderSize(), 0);
    std::string value = "stale";
    memo.ReadMemo(1, value);
    EXPECT_EQ(value, "");
    // The refused write leaves the number at 3, so the record keeps its reference to a memo that
    // may turn up again. Only the empty value sets it to 0.
    int32_t block = 3;
    EXPECT_THROW(memo.WriteMemo(block, 0, std::string("text")), EDbfError);  // refused, not dropped
    EXPECT_EQ(block, 3);
    memo.WriteMemo(block, 0, std::string());  // an empty value needs no block
    EXPECT_EQ(block, 0);
    EXPECT_TRUE(memo.LockPage(0, false));
    memo.CloseMemo();
    EXPECT_FALSE(memo.IsOpen());
    EXPECT_FALSE(std::ifstream(path_).good());  // no file was made
}

// A failed write to a read-only file raises no exception, unlike the stand-by. Callers have to
// look at WriteError to learn that the text was not stored.
TEST_F(MemoFileTest, WriteOnReadOnlyFileSetsWriteError) {
    Create(dfDbase4).reset();
    auto memo = Open(dfDbase4, pmReadOnly);
    int32_t block = 0;
    EXPECT_NO_THROW(memo->WriteMemo(block, 0, std::string("text")));
    EXPECT_TRUE(memo->WriteError());
}

// Both objects open the file while its next free block is 1. Each append must read the header
// again under the lock, or b would write over the two blocks a has just taken, and a would then
// reuse block 3.
TEST_F(MemoFileTest, TwoSharersAppendToDifferentBlocks) {
    Create(dfDbase4, 512, pmSharedCreate).reset();
    auto a = Open(dfDbase4, pmSharedOpen);
    auto b = Open(dfDbase4, pmSharedOpen);
    int32_t ba = 0, bb = 0, ba2 = 0;
    a->WriteMemo(ba, 0, Pattern(700));  // two blocks
    b->WriteMemo(bb, 0, std::string("from b"));
    a->WriteMemo(ba2, 0, std::string("a again"));
    EXPECT_EQ(ba, 1);
    EXPECT_EQ(bb, 3);
    EXPECT_EQ(ba2, 4);
    std::string back;
    b->ReadMemo(ba, back);
    EXPECT_EQ(back, Pattern(700));
    a->ReadMemo(bb, back);
    EXPECT_EQ(back, "from b");
    EXPECT_EQ(GetLE32(&FileBytes()[0]), 5u);  // written at once in shared mode
}

TEST_F(MemoFileTest, AppendAfterSwitchToExclusiveSeesOtherProgramsValues) {
    Create(dfDbase4, 512, pmSharedCreate).reset();
    auto a = Open(dfDbase4, pmSharedOpen);
    int32_t first = 0, other = 0, after = 0;
    a->WriteMemo(first, 0, std::string("a1"));
    {
        auto b = Open(dfDbase4, pmSharedOpen);
        b->WriteMemo(other, 0, std::string("from b"));
    }
    a->SwitchToExclusive();
    ASSERT_EQ(a->Mode(), pmExclusiveOpen);
    // After its own append a knows 2 as the next free block, but b has used it since. The answer 3
    // shows that the switch does not leave a with the old number.
    a->WriteMemo(after, 0, std::string("a2"));
    a->ReturnFromExclusive();
    EXPECT_EQ(a->Mode(), pmSharedOpen);
    EXPECT_EQ(first, 1);
    EXPECT_EQ(other, 2);
    EXPECT_EQ(after, 3);
    std::string back;
    a->ReadMemo(other, back);
    EXPECT_EQ(back, "from b");
    a->CloseMemo();
    EXPECT_EQ(GetLE32(&FileBytes()[0]), 4u);
}

TEST_F(MemoFileTest, SharedAppendWaitsForTheHeaderBlockLock) {
    Create(dfDbase4, 512, pmSharedCreate).reset();
    auto holder = Open(dfDbase4, pmSharedOpen);
    auto writer = Open(dfDbase4, pmSharedOpen);
    // Block 0 stands for the header, and holding its lock keeps others from appending. With false
    // as second argument a refused lock is reported at once, even between two objects in one
    // process.
    ASSERT_TRUE(holder->LockPage(0, false));
    EXPECT_FALSE(writer->LockPage(0, false));

    std::atomic<bool> done{false};
    int32_t block = 0;
    // The write runs in a thread because it is expected to wait for the lock. The captured locals
    // outlive the thread, which is joined before the test returns, and block is read only after
    // that.
    std::thread t([&] {
        writer->WriteMemo(block, 0, std::string("waited"));
        done = true;
    });
    // Gives a write that ignored the lock time to finish. A thread that starts late cannot make
    // the check fail, since done is then still false.
    std::this_thread::sleep_for(std::chrono::milliseconds(80));
    EXPECT_FALSE(done.load());
    holder->UnlockPage(0);
    t.join();
    EXPECT_TRUE(done.load());
    EXPECT_EQ(block, 1);
    // A lock left behind by the writer would block every later append, so the holder takes it once
    // more to prove it is free.
    EXPECT_TRUE(holder->LockPage(0, false));  // the writer released it
    holder->UnlockPage(0);
}

}  // namespace
}  // namespace dbf
