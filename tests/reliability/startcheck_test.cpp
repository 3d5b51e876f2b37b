// The start-up check and its repair on damaged registers: what the check
// finds (and that a sound register shows nothing), what the repair
// removes, and that the repair never runs while another program writes to
// the register.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <functional>
#include <string>

#include "engine/index/dbf_idxfile.h"
#include "engine/index/dbf_tablecheck.h"
#include "engine/table/dbf_common.h"
#include "platform/file.h"
#include "tests/reliability/rel_fixture.h"

namespace {

using namespace reltest;

class StartCheck : public ::testing::Test {
protected:
    void SetUp() override {
        path = dir.File("reg.dbf");
        CreateRegister(path);
        auto t = OpenRegister(path, dbf::pmSharedOpen);
        for (int i = 0; i < 30; ++i)
            AppendRecord(*t, {"NOM" + std::to_string(i % 7), "ID" + std::to_string(i), double(i), "note"});
        t->CloseTable();
    }
    void Append(const std::string& file, const std::string& bytes) {
        std::ofstream(file, std::ios::binary | std::ios::app) << bytes;
    }
    // Overwrites bytes at offset.
    void Patch(const std::string& file, long offset, const std::string& bytes) {
        FILE* f = std::fopen(file.c_str(), "r+b");
        ASSERT_NE(f, nullptr);
        std::fseek(f, offset, SEEK_SET);
        std::fwrite(bytes.data(), 1, bytes.size(), f);
        std::fclose(f);
    }
    std::string Mdx() const { return dir.File("reg.mdx"); }
    TempDir dir;
    std::string path;
};

TEST_F(StartCheck, SoundRegisterShowsNothingAtBothDepths) {
    for (int32_t limit : {0, 1000}) {
        const dbf::TTableCheck c = dbf::CheckTable(path, limit);
        EXPECT_TRUE(c.Ok()) << limit;
        EXPECT_TRUE(c.HasIndex);
        EXPECT_EQ(c.Records, 30);
        EXPECT_EQ(c.FullVerify, limit >= 30);
    }
}

TEST_F(StartCheck, TornAppendIsCutOffAndTheTableWritableAgain) {
    // The end marker is replaced by the first half of a record.
    const std::string bytes = ReadFile(path);
    ASSERT_EQ(bytes.back(), '\x1A');
    const size_t recordSize = uint8_t(bytes[10]) | size_t(uint8_t(bytes[11])) << 8;
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes.substr(0, bytes.size() - 1);
    Append(path, " " + std::string(recordSize / 2, 'X'));
    dbf::TTableCheck c = dbf::CheckTable(path, 1000);
    EXPECT_TRUE(c.PartialRecord);
    EXPECT_TRUE(c.Repairable());
    EXPECT_EQ(dbf::RepairTable(path), 30);
    EXPECT_EQ(ReadFile(path), bytes);
    EXPECT_TRUE(dbf::CheckTable(path, 1000).Ok());
}

TEST_F(StartCheck, IndexOutOfStepIsFoundByTheFullCheckAndRebuilt) {
    // A record whose key changed behind the index's back.
    {
        auto t = OpenRegister(path, dbf::pmExclusiveOpen, nullptr);
        std::vector<uint8_t> rec(size_t(t->RecordSize()));
        t->ReadRecord(5, rec.data());
        Fill(*t, rec.data(), {"ZZZ", "ID4", 4, ""});
        t->WriteRecord(5, rec.data());
        t->CloseTable();
    }
    EXPECT_TRUE(dbf::CheckTable(path, 0).Ok()) << "the bounded check only walks the ends";
    const dbf::TTableCheck c = dbf::CheckTable(path, 1000);
    ASSERT_TRUE(c.IndexDamaged());
    EXPECT_TRUE(c.TableFaults.empty());
    EXPECT_EQ(dbf::RepairTable(path), 30);
    EXPECT_TRUE(dbf::CheckTable(path, 1000).Ok());
}

TEST_F(StartCheck, CountBeyondTheRecordsIsATableFault) {
    Patch(path, 4, std::string("\x28\x00\x00\x00", 4));  // 40 records claimed
    const dbf::TTableCheck c = dbf::CheckTable(path, 1000);
    ASSERT_EQ(c.TableFaults.size(), 1u);
    EXPECT_NE(c.TableFaults[0].find("header count 40"), std::string::npos) << c.TableFaults[0];
    EXPECT_FALSE(c.Repairable());
}

TEST_F(StartCheck, UnreadableIndexIsAnIndexFaultNotATableOne) {
    Patch(Mdx(), dbf::mdxhdr::kTagCount, std::string("\xC8", 1));  // 200 tags, far beyond 47
    const dbf::TTableCheck c = dbf::CheckTable(path, 1000);
    EXPECT_TRUE(c.IndexDamaged());
    EXPECT_TRUE(c.TableFaults.empty());
    EXPECT_EQ(c.Records, 30);
}

// What a cut append leaves at the end of the table (a record whose bytes
// never reached the disk, a count that did or did not, a temporary of an
// interrupted switch): the check names it, the repair gives back the file
// as it was before the append, count included, and the check is then
// quiet.
TEST_F(StartCheck, WhatACutAppendLeavesIsRepairedToTheFileBeforeIt) {
    const std::string before = ReadFile(path);
    const size_t recordSize = uint8_t(before[10]) | size_t(uint8_t(before[11])) << 8;
    std::string record;
    {
        auto t = OpenRegister(path, dbf::pmReadOnly);
        record.resize(recordSize);
        t->ReadRecord(7, record.data());
    }
    const std::string zeros(recordSize, '\0');
    const std::string body = before.substr(0, before.size() - 1);  // without the end marker
    auto count = [](const std::string& bytes, uint32_t n) {
        std::string b = bytes;
        for (int i = 0; i < 4; ++i) b[size_t(4 + i)] = char(n >> (8 * i));
        return b;
    };
    const struct {
        const char* what;
        std::string bytes;  // the table after the cut
        bool torn, countOff, stray;  // what the check finds
    } cases[] = {
        {"only the new size reached the disk, and the count", count(body, 31) + zeros + "\x1A", true, true, false},
        {"only the new size reached the disk", body + zeros + "\x1A", true, false, false},
        {"only the last sector of the record", count(body, 31) + zeros.substr(0, 50) + record.substr(50), true, true,
         false},
        {"only the first sector of the record", body + record.substr(0, 50) + zeros.substr(50), true, false, false},
        {"the count and not the record", count(before, 31), false, true, false},
        {"the record and not the count", count(body, 29).substr(0, body.size()) + "\x1A", false, true, false},
        {"a temporary of the memo file", before, false, false, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::ofstream(path, std::ios::binary | std::ios::trunc) << c.bytes;
        if (c.stray) std::ofstream(path.substr(0, path.size() - 4) + ".dbt.tmp") << "half a copy";
        const dbf::TTableCheck found = dbf::CheckTable(path, 1000);
        EXPECT_EQ(found.TornRecords, c.torn ? 1 : 0);
        EXPECT_EQ(found.CountOff, c.countOff);
        EXPECT_EQ(found.StrayFiles.size(), c.stray ? 1u : 0u);
        EXPECT_FALSE(found.NeedsRestore());
        EXPECT_EQ(found.Records, 30);
        ASSERT_TRUE(found.Repairable());
        dbf::RepairTable(path);
        EXPECT_EQ(ReadFile(path), before);
        EXPECT_FALSE(platform::FileExists(path.substr(0, path.size() - 4) + ".dbt.tmp"));
        const dbf::TTableCheck after = dbf::CheckTable(path, 1000);
        EXPECT_TRUE(after.Ok()) << (after.TableFaults.empty() ? "" : after.TableFaults[0]);
    }
}

// A record another program is appending (its lock held) is not torn, and
// its count not off: the check leaves it alone.
TEST_F(StartCheck, AnAppendInFlightIsNotTorn) {
    const std::string before = ReadFile(path);
    const size_t recordSize = uint8_t(before[10]) | size_t(uint8_t(before[11])) << 8;
    std::ofstream(path, std::ios::binary | std::ios::trunc)
        << before.substr(0, before.size() - 1) << std::string(recordSize, '\0') << "\x1A";
    auto other = OpenRegister(path, dbf::pmSharedOpen);
    ASSERT_TRUE(other->LockPage(31, false));
    const dbf::TTableCheck c = dbf::CheckTable(path, 1000);
    EXPECT_EQ(c.TornRecords, 0);
    EXPECT_FALSE(c.CountOff);
    other->UnlockPage(31);
    other->CloseTable();
    EXPECT_EQ(dbf::CheckTable(path, 1000).TornRecords, 1);
}

// An append held up by the system while more appends than programs make at
// once passed its number: its lock far below the end still tells an append
// in flight, not a wrong count. A record lock there (an edit) does not.
TEST_F(StartCheck, AnAppendOvertakenByManyOthersIsNotACountFault) {
    auto slow = OpenRegister(path, dbf::pmSharedOpen);
    ASSERT_TRUE(slow->LockPage(31, false));
    {
        auto t = OpenRegister(path, dbf::pmSharedOpen);
        for (int i = 0; i < 2 * dbf::kMaxConcurrentAppends; ++i)
            ASSERT_EQ(AppendRecord(*t, {"LATER", "L" + std::to_string(i), 1, ""}), 32 + i);
        t->CloseTable();
    }
    EXPECT_FALSE(dbf::CheckTable(path, 0).CountOff);
    slow->UnlockPage(31);
    ASSERT_TRUE(slow->LockPage(5, false));
    EXPECT_TRUE(dbf::CheckTable(path, 0).CountOff);
    slow->CloseTable();
}

// Memo pointers of a mixed or cut set: past the memo file's end, a value
// cut short by it, two records naming one block. Only a backup mends them:
// the check says so, and the repair changes none of it.
TEST_F(StartCheck, MemoPointersOfAMixedOrCutSetAreFound) {
    const std::string dbt = dir.File("reg.dbt"), table = ReadFile(path), memo = ReadFile(dbt);
    auto block = [&](int32_t recNo) {
        auto t = OpenRegister(path, dbf::pmReadOnly);
        std::vector<uint8_t> rec(size_t(t->RecordSize()));
        t->ReadRecord(recNo, rec.data());
        int32_t b = 0;
        t->GetFieldValue(*t->FindField("NOTE"), dbf::ftInteger, &b, rec.data());
        return b;
    };
    const int32_t last = block(30), third = block(3);
    ASSERT_GT(last, third);
    long noteOffset = 0;
    {
        auto t = OpenRegister(path, dbf::pmReadOnly);
        noteOffset = t->HeaderSize() + 4 * t->RecordSize() + t->FindField("NOTE")->Offset();  // record 5
    }
    const struct {
        const char* what;
        std::function<void()> damage;
        const char* fault;
    } cases[] = {
        {"a memo file of an older set", [&] { std::ofstream(dbt, std::ios::binary | std::ios::trunc) << memo.substr(0, 512 * size_t(third + 1)); },
         "points past the end of the memo file"},
        {"a memo file cut inside the last value", [&] { std::ofstream(dbt, std::ios::binary | std::ios::trunc) << memo.substr(0, 512 * size_t(last) + 6); },
         "is cut short by the end of the memo file"},
        {"two records naming one block", [&] { Patch(path, noteOffset, platform::Format("%010d", third)); },
         "records 3 and 5 name the same memo block"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::ofstream(path, std::ios::binary | std::ios::trunc) << table;
        std::ofstream(dbt, std::ios::binary | std::ios::trunc) << memo;
        c.damage();
        const dbf::TTableCheck found = dbf::CheckTable(path, 1000);
        EXPECT_TRUE(found.MemoDamaged);
        EXPECT_TRUE(found.NeedsRestore());
        EXPECT_FALSE(found.Repairable());
        bool named = false;
        for (const std::string& f : found.TableFaults) named = named || f.find(c.fault) != std::string::npos;
        EXPECT_TRUE(named) << (found.TableFaults.empty() ? "no fault" : found.TableFaults[0]);
        // The bounded check compares first blocks only: it still sees
        // pointers past the end and shared first blocks.
        if (std::string(c.what) != "a memo file cut inside the last value") {
            EXPECT_TRUE(dbf::CheckTable(path, 0).MemoDamaged);
        }
    }
}

TEST_F(StartCheck, RepairIsRefusedWhileAnotherProgramWrites) {
    auto other = OpenRegister(path, dbf::pmSharedOpen);
    const std::string before = ReadFile(Mdx());
    try {
        dbf::RepairTable(path);
        ADD_FAILURE() << "repaired under another program";
    } catch (const platform::EFOpenError& e) {
        EXPECT_EQ(e.Reason(), platform::EFOpenError::frSharing);
    }
    EXPECT_EQ(ReadFile(Mdx()), before);
    other->CloseTable();
    EXPECT_EQ(dbf::RepairTable(path), 30);
}

}  // namespace

namespace {

using namespace reltest;

// The tags of the declined-index tests: every option a tag can carry.
struct TTagCase {
    const char* name;
    const char* expression;
    dbf::TIndexOptions options;
};
const TTagCase kTags[] = {
    {"NOMINDEX", "NOM", {dbf::ixExpression}},
    {"BYVAL", "VAL", {dbf::ixDescending}},
    {"IDENT", "IDENT", {dbf::ixPrimary}},
    {"NOMID", "UPPER(NOM)+IDENT", {dbf::ixExpression, dbf::ixUnique}},
};

// The register of the start-up check tests with the four tags above.
void MakeTaggedRegister(const std::string& path) {
    CreateRegister(path);
    auto t = OpenRegister(path, dbf::pmExclusiveOpen);
    for (int i = 0; i < 30; ++i)
        AppendRecord(*t, {"NOM" + std::to_string(i % 7), "ID" + std::to_string(i), double(i % 5), "note"});
    for (const TTagCase& tag : kTags)
        if (std::string(tag.name) != "NOMINDEX") dbf::OpenIndex(*t, tag.name, tag.expression, tag.options, true);
    t->CloseTable();
}

// Writes the record's fields behind the index's back.
void ChangeBehindTheIndex(const std::string& path, int32_t recNo, const TRecordValues& values) {
    auto t = OpenRegister(path, dbf::pmExclusiveOpen, nullptr);
    std::vector<uint8_t> rec(size_t(t->RecordSize()));
    t->ReadRecord(recNo, rec.data());
    Fill(*t, rec.data(), values);
    t->WriteRecord(recNo, rec.data());
    t->CloseTable();
}

void PatchBytes(const std::string& file, long offset, const std::string& bytes) {
    std::fstream io(file, std::ios::in | std::ios::out | std::ios::binary);
    io.seekp(offset);
    io.write(bytes.data(), std::streamsize(bytes.size()));
}

// The index a fresh start gives: the table's files copied alone into
// another folder and the four tags made there anew.
std::string FreshIndexBytes(const std::string& table, const TempDir& elsewhere) {
    const std::string copy = elsewhere.File(dbf::ExtractFileName(table));
    std::ofstream(copy, std::ios::binary) << ReadFile(table);
    std::ofstream(dbf::ChangeFileExt(copy, ".dbt"), std::ios::binary) << ReadFile(dbf::ChangeFileExt(table, ".dbt"));
    auto t = OpenRegister(copy, dbf::pmExclusiveOpen);  // the missing index's link is cleared
    for (const TTagCase& tag : kTags) dbf::OpenIndex(*t, tag.name, tag.expression, tag.options, true);
    t->CloseTable();
    return ReadFile(dbf::ChangeFileExt(copy, ".mdx"));
}

// The creation and update dates of an MDX header left out.
std::string WithoutDates(std::string mdx) {
    if (mdx.size() >= 47) {
        mdx.replace(1, 3, 3, '\0');
        mdx.replace(44, 3, 3, '\0');
    }
    return mdx;
}

// A production index the engine declines for its collation is damage the
// repair mends: the check names it, the repair (never while another
// program has the table open) makes it again with the table's language
// driver and the same tags, byte for byte as a fresh index, and the table
// takes changes again.
TEST(StartCheckDeclined, IndexOfAnotherLanguageIsRebuiltAsAFreshOne) {
    const struct {
        const char* what;
        uint8_t fileLanguage;
        const char* reason;  // %02X: the table's language driver
    } cases[] = {
        {"unknown language driver", 0xFF, "its language driver (0xFF) differs from the table's (0x%02X)"},
        {"another language driver", 0x1B, "its language driver (0x1B) differs from the table's (0x%02X)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir, elsewhere;
        const std::string path = dir.File("reg.dbf"), mdx = dir.File("reg.mdx");
        MakeTaggedRegister(path);
        // Keys the declined file holds that no fresh index would: one record
        // changed behind its back.
        ChangeBehindTheIndex(path, 5, {"AAA", "ID4", 4, ""});
        PatchBytes(mdx, dbf::mdxhdr::kLanguageId, std::string(1, char(c.fileLanguage)));
        const uint8_t tableLanguage = uint8_t(ReadFile(path)[29]);
        ASSERT_NE(tableLanguage, c.fileLanguage);
        const std::string declined = ReadFile(mdx);

        const dbf::TTableCheck check = dbf::CheckTable(path, 1000);
        EXPECT_TRUE(check.IndexDeclined);
        EXPECT_TRUE(check.HasIndex);
        EXPECT_FALSE(check.IndexDamaged());
        EXPECT_TRUE(check.Repairable());
        EXPECT_TRUE(check.DeclinedObstacle.empty()) << check.DeclinedObstacle;
        EXPECT_TRUE(check.TableFaults.empty());
        EXPECT_EQ(check.IndexFaults,
                  std::vector<std::string>{"index: Index file \"" + mdx + "\" not opened: " +
                                           platform::Format(c.reason, tableLanguage) +
                                           ". The table can not be modified."});

        {
            auto other = OpenRegister(path, dbf::pmSharedOpen);
            EXPECT_THROW(dbf::RepairTable(path), platform::EFOpenError);
            other->CloseTable();
        }
        EXPECT_TRUE(ReadFile(mdx) == declined) << "changed while another program had the table";

        const std::string table = ReadFile(path);
        EXPECT_EQ(dbf::RepairTable(path), 4 * 30);
        EXPECT_TRUE(ReadFile(path) == table) << "the table was changed";
        EXPECT_FALSE(platform::FileExists(dir.File("reg~.mdx")));
        const std::string rebuilt = ReadFile(mdx);
        EXPECT_EQ(uint8_t(rebuilt[dbf::mdxhdr::kLanguageId]), tableLanguage);
        EXPECT_TRUE(WithoutDates(rebuilt) == WithoutDates(FreshIndexBytes(path, elsewhere)))
            << "not the index a fresh start makes";
        const dbf::TTableCheck after = dbf::CheckTable(path, 1000);
        EXPECT_TRUE(after.Ok()) << (after.IndexFaults.empty() ? "" : after.IndexFaults.front());
        EXPECT_TRUE(after.FullVerify);

        auto t = OpenRegister(path, dbf::pmSharedOpen);
        EXPECT_EQ(t->ChangeRefusal(), "");
        AppendRecord(*t, {"NOUVEAU", "ID30", 1, "note"});
        t->CloseTable();
        EXPECT_TRUE(dbf::CheckTable(path, 1000).Ok());
    }
}

// A declined index that cannot be rebuilt here: its tags cannot be read,
// or the table's own language driver gives no collation on this machine,
// or its keys do not fit its tags under the table's collation (a distinct
// key held twice). The check says why (not as damage the repair mends, in
// the first two), and the repair leaves every file as it was.
TEST(StartCheckDeclined, IndexThatCannotBeRebuiltIsLeftAsItWas) {
    const struct {
        const char* what;
        std::function<void(const std::string& table, const std::string& mdx)> damage;
        const char* obstacle;  // "" when the check offers the repair
        const char* repairError;
    } cases[] = {
        {"tag table beyond its header",
         [](const std::string&, const std::string& mdx) {
             PatchBytes(mdx, dbf::mdxhdr::kLanguageId, "\xFF");
             PatchBytes(mdx, dbf::mdxhdr::kTagCount, "\xC8");  // 200 tags, far beyond 47
         },
         "its tags can not be read (Invalid DBF file.)", nullptr},
        {"key expression of no field",
         [](const std::string&, const std::string& mdx) {
             PatchBytes(mdx, dbf::mdxhdr::kLanguageId, "\xFF");
             const std::string bytes = ReadFile(mdx);
             const size_t at = bytes.find("UPPER(NOM)+IDENT");
             ASSERT_NE(at, std::string::npos);
             PatchBytes(mdx, long(at), "UPPER(NOX)+IDENT");
         },
         "its tags can not be read (Index based on unknown field \"NOX\".)", nullptr},
        {"table's own collation not installed",
         [](const std::string& table, const std::string& mdx) {
             // Driver 0x7A names the locale 0x21004, which has no collator here.
             ASSERT_FALSE(dbf::TLCIDList::Instance().Contains(0x21004));
             PatchBytes(table, 29, "\x7A");
             PatchBytes(mdx, dbf::mdxhdr::kLanguageId, "\x7A");
         },
         "the table's own language driver gives no collation here (no collation installed for its locale "
         "(0x21004))",
         nullptr},
        {"distinct key held twice",
         [](const std::string& table, const std::string& mdx) {
             ChangeBehindTheIndex(table, 7, {"NOM6", "ID0", 6, ""});  // record 1's identity
             PatchBytes(mdx, dbf::mdxhdr::kLanguageId, "\xFF");
         },
         "", "Key violation"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        const std::string path = dir.File("reg.dbf"), mdx = dir.File("reg.mdx");
        MakeTaggedRegister(path);
        c.damage(path, mdx);
        if (HasFatalFailure()) return;
        const std::string table = ReadFile(path), memo = ReadFile(dir.File("reg.dbt")), index = ReadFile(mdx);
        const dbf::TTableCheck check = dbf::CheckTable(path, 1000);
        EXPECT_TRUE(check.IndexDeclined);
        EXPECT_FALSE(check.IndexDamaged());
        EXPECT_TRUE(check.TableFaults.empty());
        std::string error;
        try {
            dbf::RepairTable(path);
            ADD_FAILURE() << "repaired";
        } catch (const dbf::EDbfError& e) {
            error = e.what();
        }
        if (*c.obstacle != '\0') {
            EXPECT_FALSE(check.Repairable());
            EXPECT_EQ(check.DeclinedObstacle, c.obstacle);
            ASSERT_EQ(check.IndexFaults.size(), 2u);
            const std::string refusal =
                "Index file \"" + mdx + "\" can not be rebuilt here: " + check.DeclinedObstacle + ".";
            EXPECT_EQ(check.IndexFaults[1], "index: " + refusal);
            EXPECT_EQ(error, refusal);
        } else {
            EXPECT_TRUE(check.Repairable());
            EXPECT_EQ(error.rfind(c.repairError, 0), 0u) << error;
        }
        EXPECT_TRUE(ReadFile(path) == table && ReadFile(dir.File("reg.dbt")) == memo && ReadFile(mdx) == index)
            << "a file was changed";
        EXPECT_FALSE(platform::FileExists(dir.File("reg~.mdx")));
        EXPECT_TRUE(dbf::CheckTable(path, 1000).IndexDeclined);
    }
}

}  // namespace
