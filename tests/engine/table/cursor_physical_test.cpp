// The physical cursor: moves over an empty table, over records, at both
// ends, and over records another program appends while the cursor walks.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/engine/table/dbffile_fixture.h"
#include "tests/engine/table/helpers/test_files.h"

namespace dbf {
namespace {

using testing_files::Child;
using testing_files::TempDir;

class PhysicalCursorTest : public ::testing::Test {
protected:
    TempDir dir_;
    std::string path_ = dir_.File("t.dbf");

    std::unique_ptr<TDbfFile> Table(int records, TPagedFileMode mode = pmSharedCreate) {
        auto t = testfix::CreateTable(path_, dfDbase4, {{"NOM", ftString, 4, 0}}, mode);
        for (int i = 0; i < records; ++i) Append(*t);
        return t;
    }
    static void Append(TDbfFile& t) {
        std::vector<uint8_t> rec(static_cast<size_t>(t.RecordSize()));
        t.BlankRecord(rec.data());
        t.InsertRecord(rec.data());
    }
};

TEST_F(PhysicalCursorTest, EmptyTable) {
    auto t = Table(0);
    TDbfCursor c(t.get());
    c.First();
    EXPECT_FALSE(c.Next());
    EXPECT_EQ(c.CurrentRecNo(), 1);  // after the last: count + 1
    EXPECT_FALSE(c.Prior());
    EXPECT_EQ(c.CurrentRecNo(), 0);
    c.Last();
    EXPECT_EQ(c.CurrentRecNo(), 0);
    EXPECT_EQ(c.OrdinalCount(), 0);
}

TEST_F(PhysicalCursorTest, WalksBothWaysAndStopsAtTheEnds) {
    auto t = Table(3);
    TDbfCursor c(t.get());
    EXPECT_EQ(c.OrdinalCount(), 3);
    // Each step: the move, its answer, the position afterwards.
    struct Step {
        char move;  // N next, P prior, F first, L last, G goto 2
        bool answer;
        int32_t position;
    } steps[] = {
        {'F', false, 0}, {'N', true, 1}, {'N', true, 2}, {'N', true, 3}, {'N', false, 4},
        {'N', false, 4},  // beyond the end it stays after the last
        {'P', true, 3},  {'L', false, 4}, {'P', true, 3}, {'G', false, 2}, {'P', true, 1},
        {'P', false, 0}, {'P', false, 0},  // never below 0
    };
    for (const Step& s : steps) {
        bool answer = false;
        switch (s.move) {
            case 'N': answer = c.Next(); break;
            case 'P': answer = c.Prior(); break;
            case 'F': c.First(); break;
            case 'L': c.Last(); break;
            case 'G': c.GotoRecNo(2); break;
        }
        if (s.move == 'N' || s.move == 'P') {
            EXPECT_EQ(answer, s.answer) << s.move << " to " << s.position;
        }
        EXPECT_EQ(c.CurrentRecNo(), s.position) << s.move;
        EXPECT_EQ(c.OrdinalPosition(), s.position);
    }
    // A position far beyond the table: Next puts it right after the last.
    c.GotoOrdinal(99);
    EXPECT_FALSE(c.Next());
    EXPECT_EQ(c.CurrentRecNo(), 4);
}

TEST_F(PhysicalCursorTest, SeesRecordsAnotherProgramAppends) {
    auto t = Table(2);
    TDbfCursor c(t.get());
    c.GotoRecNo(2);
    Child child([&](const Child::Channel& ch) {
        auto other = testfix::OpenTable(path_, pmSharedOpen);
        for (int i = 0; i < 3; ++i) Append(*other);
        ch.Send('a');
        return 0;
    });
    ASSERT_EQ(child.Receive(), 'a');
    EXPECT_EQ(child.Wait(), 0);
    EXPECT_TRUE(c.Next());
    EXPECT_EQ(c.CurrentRecNo(), 3);
    EXPECT_EQ(c.OrdinalCount(), 5);
    c.Last();
    EXPECT_EQ(c.CurrentRecNo(), 6);
}

}  // namespace
}  // namespace dbf
