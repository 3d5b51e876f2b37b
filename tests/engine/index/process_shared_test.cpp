// A shared table with its production index used by several programs at
// once: two processes appending keep the index consistent, and a cursor of
// one open follows what another open adds, before and around its position.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <algorithm>
#include <set>

#include "tests/engine/index/cursor_fixture.h"

using namespace idxtest;
using dbf::TIndexCursor;

namespace {

std::string NameOf(char who, int i) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "%c%04d", who, i);
    return buf;
}

// Appends count records named after the process, waiting for a byte on the
// start pipe so that both run at the same time. Answers the exit status.
int Appender(const std::string& path, char who, int count, int startFd) {
    char go;
    if (read(startFd, &go, 1) != 1) return 3;
    try {
        auto t = OpenTable(path, dbf::pmSharedOpen);
        for (int i = 0; i < count; ++i) Append(*t, NameOf(who, i), i);
        t->CloseTable();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "appender %c: %s\n", who, e.what());
        return 1;
    }
    return 0;
}

TEST(ProcessShared, TwoAppendersKeepTheIndexConsistent) {
    constexpr int kCount = 250;
    TempDir dir;
    const std::string path = dir.File("lipidia.dbf");
    {
        auto t = CreateTable(path, NameValueFields());
        Append(*t, "M0000", 0);
        dbf::OpenIndex(*t, "NOMINDEX", "NOM", {dbf::ixExpression}, true);
        t->CloseTable();
    }
    int start[2];
    ASSERT_EQ(pipe(start), 0);
    std::vector<pid_t> children;
    for (char who : {'A', 'Z'}) {
        const pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            close(start[1]);
            _exit(Appender(path, who, kCount, start[0]));
        }
        children.push_back(pid);
    }
    close(start[0]);
    const char go[2] = {'g', 'g'};
    ASSERT_EQ(write(start[1], go, 2), 2);
    close(start[1]);
    for (pid_t pid : children) {
        int status = 0;
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
    }

    auto t = OpenTable(path, dbf::pmSharedOpen);
    EXPECT_EQ(t->RecordCount(), 1 + 2 * kCount);
    dbf::TIndexFile* f = Select(*t, "NOMINDEX");
    ASSERT_NE(f, nullptr);
    const dbf::TIndexVerifyResult r = dbf::VerifyIndexFile(*f);
    EXPECT_TRUE(r.Ok()) << Faults(r);
    EXPECT_EQ(r.EntriesChecked, 1 + 2 * kCount);
    // The walk gives every name once, in order: A..., M0000, Z...
    TIndexCursor c(f);
    std::vector<std::string> names;
    std::set<int32_t> recs;
    std::vector<uint8_t> rec(size_t(t->RecordSize()));
    c.First();
    while (c.Next()) {
        recs.insert(c.CurrentRecNo());
        ASSERT_EQ(t->ReadRecord(c.CurrentRecNo(), rec.data()), t->RecordSize());
        names.emplace_back(reinterpret_cast<char*>(rec.data()) + 1, 5);
    }
    EXPECT_EQ(recs.size(), size_t(1 + 2 * kCount));
    EXPECT_TRUE(std::is_sorted(names.begin(), names.end()));
    EXPECT_EQ(names.size(), size_t(1 + 2 * kCount));
    if (names.size() == size_t(1 + 2 * kCount)) {
        EXPECT_EQ(names.front(), "A0000");
        EXPECT_EQ(names[kCount], "M0000");
        EXPECT_EQ(names.back(), NameOf('Z', kCount - 1));
    }
}

// Two opens of one shared table in this process (their locks conflict as
// two programs' would): the reader's cursor sees the writer's records.
TEST(ProcessShared, CursorFollowsAnotherOpen) {
    TempDir dir;
    const std::string path = dir.File("lipidia.dbf");
    {
        auto t = CreateTable(path, NameValueFields());
        for (const char* n : {"BERNARD", "DURAND", "MARTIN"}) Append(*t, n, 0);  // 1..3
        dbf::OpenIndex(*t, "NOMINDEX", "NOM", {dbf::ixExpression}, true);
        t->CloseTable();
    }
    auto reader = OpenTable(path, dbf::pmSharedOpen);
    auto writer = OpenTable(path, dbf::pmSharedOpen);
    dbf::TIndexFile* f = Select(*reader, "NOMINDEX");
    ASSERT_NE(f, nullptr);
    TIndexCursor c(f);
    c.First();
    ASSERT_TRUE(c.Next());
    ASSERT_TRUE(c.Next());
    ASSERT_EQ(c.CurrentRecNo(), 2);  // DURAND

    // Names before and after the reader's position, enough to split pages.
    const char* added[] = {"ANDRE", "BLANC", "CARON", "DAVID", "ETIENNE", "FAURE", "GIRARD", "HENRY",
                           "ABEL",  "COLIN", "DENIS", "ZOLA"};
    for (const char* n : added) Append(*writer, n, 0);  // 4..15
    // Stepping on from DURAND goes to the next name, not back over the
    // names that arrived before it.
    ASSERT_TRUE(c.Next());
    EXPECT_EQ(c.CurrentRecNo(), 8);  // ETIENNE
    ASSERT_TRUE(c.Prior());
    EXPECT_EQ(c.CurrentRecNo(), 2);  // DURAND
    ASSERT_TRUE(c.Prior());
    EXPECT_EQ(c.CurrentRecNo(), 14);  // DENIS
    EXPECT_EQ(Walk(*f), (std::vector<int32_t>{12, 4, 1, 5, 6, 13, 7, 14, 2, 8, 9, 10, 11, 3, 15}));

    // A rewrite by the other open moves the record in the reader's walk.
    Rewrite(*writer, 15, "AARON", 0);
    std::vector<int32_t> w = Walk(*f);
    ASSERT_FALSE(w.empty());
    EXPECT_EQ(w.front(), 15);
    EXPECT_EQ(w.size(), 15u);
    // And a seek finds what the other open wrote.
    EXPECT_TRUE(f->SeekKey(CharKey(*f, "AARON").data(), dbf::smExact));
    EXPECT_EQ(c.CurrentRecNo(), 15);
}

}  // namespace
