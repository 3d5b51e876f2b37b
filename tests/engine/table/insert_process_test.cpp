// Inserting and editing against other programs and against failures: two
// processes appending at once, a record number held by another inserter, a
// record locked by another editor, writes that fail at each step of an
// append, and the index files' part of an append, rewrite and deletion.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "engine/table/dbf_str.h"
#include "platform/fault_file.h"
#include "tests/engine/table/dbffile_fixture.h"
#include "tests/engine/table/helpers/test_files.h"
#include "tests/engine/table/helpers/watched_files.h"

namespace dbf {
namespace {

using testing_files::Child;
using testing_files::LE32;
using testing_files::ReadFile;
using testing_files::TempDir;

// A record of the table with fields TAG C(1) and NUM N(5,0) (and whatever
// else it has, left blank).
std::vector<uint8_t> TaggedRecord(TDbfFile& t, char tag, int32_t num) {
    std::vector<uint8_t> rec(static_cast<size_t>(t.RecordSize()));
    t.BlankRecord(rec.data());
    const char text[2] = {tag, 0};
    t.SetFieldValue(*t.FindField("TAG"), ftString, rec.data(), text);
    t.SetFieldValue(*t.FindField("NUM"), ftInteger, rec.data(), &num);
    return rec;
}

class InsertProcessTest : public ::testing::Test {
protected:
    TempDir dir_;
    std::string path_ = dir_.File("t.dbf");

    void MakeTable(TDbfFormat format, std::vector<testfix::FieldInfo> extra = {}, int records = 0) {
        std::vector<testfix::FieldInfo> fields = {{"TAG", ftString, 1, 0}, {"NUM", ftInteger, 5, 0}};
        fields.insert(fields.end(), extra.begin(), extra.end());
        auto t = testfix::CreateTable(path_, format, fields, pmSharedCreate);
        for (int i = 0; i < records; ++i) {
            auto rec = TaggedRecord(*t, 'S', i);
            t->InsertRecord(rec.data());
        }
        t->CloseTable();
    }
};

TEST_F(InsertProcessTest, TwoProcessesAppendingGetDistinctNumbers) {
    constexpr int kEach = 200;
    struct Case {
        TDbfFormat format;
        std::vector<testfix::FieldInfo> extra;
    } cases[] = {
        {dfDbase4, {}},
        {dfDbase7, {{"ID", ftAutoInc, 0, 0}}},  // the autoincrement values too
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("format " + std::to_string(c.format));
        MakeTable(c.format, c.extra);
        Child child([&](const Child::Channel& ch) {
            auto t = testfix::OpenTable(path_, pmSharedOpen);
            ch.Send('r');
            ch.Receive();
            for (int i = 0; i < kEach; ++i) {
                auto rec = TaggedRecord(*t, 'C', i);
                t->InsertRecord(rec.data());
            }
            return 0;
        });
        auto t = testfix::OpenTable(path_, pmSharedOpen);
        ASSERT_EQ(child.Receive(), 'r');
        child.Send('g');
        std::set<int32_t> numbers;
        for (int i = 0; i < kEach; ++i) {
            auto rec = TaggedRecord(*t, 'P', i);
            EXPECT_TRUE(numbers.insert(t->InsertRecord(rec.data())).second);
        }
        ASSERT_EQ(child.Wait(), 0);

        EXPECT_EQ(t->RecordCount(), 2 * kEach);
        const std::string file = ReadFile(path_);
        EXPECT_EQ(LE32(file, 4), 2u * kEach);
        EXPECT_EQ(file.size(), static_cast<size_t>(t->HeaderSize() + 2 * kEach * t->RecordSize() + 1));
        // Every record of both programs is there exactly once.
        std::map<char, std::set<int32_t>> seen;
        std::set<int32_t> ids;
        std::vector<uint8_t> rec(static_cast<size_t>(t->RecordSize()));
        for (int32_t n = 1; n <= 2 * kEach; ++n) {
            ASSERT_EQ(t->ReadRecord(n, rec.data()), t->RecordSize());
            char tag[2];
            int32_t num = -1;
            t->GetFieldValue(*t->FindField("TAG"), ftString, tag, rec.data());
            t->GetFieldValue(*t->FindField("NUM"), ftInteger, &num, rec.data());
            EXPECT_TRUE(seen[tag[0]].insert(num).second) << tag << num;
            if (TDbfFieldDef* id = t->FindField("ID")) {
                int32_t v = -1;
                ASSERT_TRUE(t->GetFieldValue(*id, ftAutoInc, &v, rec.data()));
                ids.insert(v);
            }
        }
        EXPECT_EQ(seen['P'].size(), static_cast<size_t>(kEach));
        EXPECT_EQ(seen['C'].size(), static_cast<size_t>(kEach));
        if (c.format == dfDbase7) {
            ASSERT_EQ(ids.size(), 2u * kEach);
            EXPECT_EQ(*ids.begin(), 0);
            EXPECT_EQ(*ids.rbegin(), 2 * kEach - 1);
            EXPECT_EQ(LE32(file, 68 + 2 * 48 + 42), 2u * kEach);  // next value in the descriptor
        }
    }
}

// Watches the lock bytes an open of the table takes: records each one and,
// once after Arm, runs a test's action right after a record number is
// locked (the number the open is about to append).
class TLockWatch : public testing_files::TWrappingFileSystem {
public:
    TLockWatch() : TWrappingFileSystem(".dbf") {}
    void Arm(std::function<void()> action) { action_ = std::move(action); }
    std::vector<int64_t> Taken;

protected:
    std::unique_ptr<platform::TFile> Wrap(std::unique_ptr<platform::TFile> inner) override {
        return std::make_unique<TFile>(*this, std::move(inner));
    }

private:
    class TFile : public testing_files::TForwardingFile {
    public:
        TFile(TLockWatch& fs, std::unique_ptr<platform::TFile> inner) : TForwardingFile(std::move(inner)), fs_(fs) {}
        platform::TLockResult LockRange(int64_t at, int64_t n) override {
            const platform::TLockResult r = inner_->LockRange(at, n);
            if (r != platform::lrLocked) return r;
            fs_.Taken.push_back(at);
            if (n == 1 && at < kVirtualLockBase && fs_.action_) {
                auto action = std::move(fs_.action_);
                fs_.action_ = nullptr;
                action();
            }
            return r;
        }

    private:
        TLockWatch& fs_;
    };
    std::function<void()> action_;
};

// Two shared opens of a table of two records, the first one watched; run
// for both ways of appending: a table alone, and one whose autoincrement
// values are taken between the number and the count.
class TwoOpensTest : public InsertProcessTest {
protected:
    TLockWatch watch_;
    std::unique_ptr<TDbfFile> ours_, other_;

    template <class Check>
    void ForBothWaysOfAppending(Check check) {
        struct Case {
            TDbfFormat format;
            std::vector<testfix::FieldInfo> extra;
        } cases[] = {
            {dfDbase4, {}},
            {dfDbase7, {{"ID", ftAutoInc, 0, 0}}},
        };
        for (const Case& c : cases) {
            SCOPED_TRACE("format " + std::to_string(c.format));
            MakeTable(c.format, c.extra, 2);
            {
                platform::TScopedFileSystem scoped(watch_);
                ours_ = testfix::OpenTable(path_, pmSharedOpen);
            }
            other_ = testfix::OpenTable(path_, pmSharedOpen);
            watch_.Taken.clear();
            check();
            ours_->CloseTable();
            other_->CloseTable();
        }
    }

    int32_t Append(TDbfFile& t, char tag) {
        auto rec = TaggedRecord(t, tag, 1);
        return t.InsertRecord(rec.data());
    }
};

TEST_F(TwoOpensTest, ANumberLockedBeforeAnotherAppendOvertakesItIsStillTaken) {
    // This open locks the number after the count it last saw; before it goes
    // on, another open finds that number locked and appends the next one.
    // The number locked first still has no record and nobody else can take
    // it: left behind, it stays a hole that the header does not count and
    // that hides the last record from programs reading by the count.
    ForBothWaysOfAppending([&] {
        int32_t otherNo = 0;
        watch_.Arm([&] { otherNo = Append(*other_, 'O'); });
        const int32_t oursNo = Append(*ours_, 'F');
        ASSERT_EQ(otherNo, 4);  // the other open found 3 locked
        EXPECT_EQ(oursNo, 3);

        const std::string file = ReadFile(path_);
        EXPECT_EQ(LE32(file, 4), 4u);
        EXPECT_EQ(file.size(), static_cast<size_t>(ours_->HeaderSize() + 4 * ours_->RecordSize() + 1));
        std::vector<uint8_t> stored(static_cast<size_t>(ours_->RecordSize()));
        std::string tags;
        for (int32_t n = 1; n <= 4; ++n) {
            ASSERT_EQ(ours_->ReadRecord(n, stored.data()), ours_->RecordSize());
            char tag[2] = {};
            ours_->GetFieldValue(*ours_->FindField("TAG"), ftString, tag, stored.data());
            tags += tag[0];
        }
        EXPECT_EQ(tags, "SSFO");
    });
}

TEST_F(TwoOpensTest, AnOpenWhileAnAppendIsOvertakenByManyOthersKeepsTheCount) {
    // This open holds number 3 for its append while another open appends
    // more records than programs append at once (this program was held up
    // by the system), and a third open corrects the header meanwhile. The
    // number far below the end is an append in progress all the same: an
    // open that counted the file's records would have the count raised once
    // more when this append goes on, one above the records.
    ForBothWaysOfAppending([&] {
        constexpr int32_t kOvertaking = 2 * kMaxConcurrentAppends;
        watch_.Arm([&] {
            for (int i = 0; i < kOvertaking; ++i) Append(*other_, 'O');
            testfix::OpenTable(path_, pmSharedOpen)->CloseTable();
        });
        EXPECT_EQ(Append(*ours_, 'F'), 3);
        const int32_t records = 3 + kOvertaking;
        const std::string file = ReadFile(path_);
        EXPECT_EQ(LE32(file, 4), static_cast<uint32_t>(records));
        EXPECT_EQ(file.size(), static_cast<size_t>(ours_->HeaderSize() + records * ours_->RecordSize() + 1));
        EXPECT_EQ(file.back(), '\x1A');
    });
}

TEST_F(InsertProcessTest, AnOpenCorrectsACountLeftLowUnlessAnAppendIsInProgress) {
    // A count one below the 100 records in the file (a program stopped
    // between its record and its count), while another open holds a lock:
    // an edit of a record anywhere lets the open correct it, a number held
    // near the end or on an empty place further down is an append in
    // progress and keeps it.
    struct Case {
        const char* name;
        int32_t locked;       // 0: nothing held
        bool emptyPlace;      // the locked place holds no record
        uint32_t countAfter;
    } cases[] = {
        {"nothing held", 0, false, 100},
        {"an edit far below the end", 5, false, 100},
        {"a number near the end", 101, true, 99},
        {"an empty place far below the end", 5, true, 99},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MakeTable(dfDbase4, {}, 100);
        std::string file = ReadFile(path_);
        const uint32_t headerSize = uint32_t(uint8_t(file[8])) | uint32_t(uint8_t(file[9])) << 8;
        const uint32_t recordSize = uint32_t(uint8_t(file[10])) | uint32_t(uint8_t(file[11])) << 8;
        auto holder = testfix::OpenTable(path_, pmSharedOpen);
        uint8_t count[4];
        PutLE32(count, 99);
        holder->WriteAt(count, 4, 4);
        if (c.emptyPlace && c.locked <= 100) {
            const std::vector<uint8_t> zeros(recordSize, 0);
            holder->WriteAt(zeros.data(), static_cast<int32_t>(recordSize), headerSize + (c.locked - 1) * recordSize);
        }
        ASSERT_FALSE(holder->WriteError());
        if (c.locked > 0) {
            ASSERT_TRUE(holder->LockPage(c.locked, false));
        }
        testfix::OpenTable(path_, pmSharedOpen)->CloseTable();
        file = ReadFile(path_);
        EXPECT_EQ(LE32(file, 4), c.countAfter);
        holder->CloseTable();
    }
}

TEST_F(TwoOpensTest, AnAppendLeavesTheLockOfARecordAnotherProgramAppendedAlone) {
    // This open last saw 2 records; another program has appended the third
    // since and may start editing it at any moment. Appending here must not
    // lock record 3, even for a moment: that other program's edit would be
    // refused ("Record locked.") for no reason.
    ForBothWaysOfAppending([&] {
        ASSERT_EQ(Append(*other_, 'O'), 3);
        EXPECT_EQ(Append(*ours_, 'U'), 4);
        const std::vector<int64_t>& taken = watch_.Taken;
        EXPECT_EQ(std::count(taken.begin(), taken.end(), kVirtualLockBase - 3), 0);
        EXPECT_EQ(std::count(taken.begin(), taken.end(), kVirtualLockBase - 4), 1);
    });
}

TEST_F(InsertProcessTest, OpeningWhileAnotherAppendsKeepsTheCount) {
    // Every open rewrites the header; it must not put back a count or a next
    // autoincrement value that another program has raised meanwhile.
    constexpr int kRecords = 2000;
    for (bool autoInc : {false, true}) {
        SCOPED_TRACE(autoInc ? "dBase 7 with autoincrement" : "dBase IV");
        if (autoInc) MakeTable(dfDbase7, {{"ID", ftAutoInc, 0, 0}});
        else MakeTable(dfDbase4);
        Child child([&](const Child::Channel& ch) {
            auto t = testfix::OpenTable(path_, pmSharedOpen);
            ch.Send('r');
            ch.Receive();
            for (int i = 0; i < kRecords; ++i) {
                auto rec = TaggedRecord(*t, 'C', i);
                t->InsertRecord(rec.data());
            }
            return 0;
        });
        ASSERT_EQ(child.Receive(), 'r');
        child.Send('g');
        int opens = 0;
        while (testfix::OpenTable(path_, pmSharedOpen)->RecordCount() < kRecords) ++opens;
        ASSERT_EQ(child.Wait(), 0);
        EXPECT_GT(opens, 0);
        const std::string file = ReadFile(path_);
        EXPECT_EQ(LE32(file, 4), static_cast<uint32_t>(kRecords));
        EXPECT_EQ(file.back(), '\x1A');
        if (autoInc) {
            auto t = testfix::OpenTable(path_, pmSharedOpen);
            std::set<int32_t> ids;
            std::vector<uint8_t> rec(static_cast<size_t>(t->RecordSize()));
            for (int32_t n = 1; n <= kRecords; ++n) {
                t->ReadRecord(n, rec.data());
                int32_t v = -1;
                t->GetFieldValue(*t->FindField("ID"), ftAutoInc, &v, rec.data());
                ids.insert(v);
            }
            EXPECT_EQ(ids.size(), static_cast<size_t>(kRecords));
            EXPECT_EQ(LE32(file, 68 + 2 * 48 + 42), static_cast<uint32_t>(kRecords));
        }
    }
}

TEST_F(InsertProcessTest, AppendsFinishingOutOfOrderKeepEveryRecordAndEndWithTheMarker) {
    // Another program holds number 3 (an append in progress) while this one
    // appends 4; the other then finishes as every program does: count + 1
    // under page 0, then its record.
    MakeTable(dfDbase4, {}, 2);
    Child child([&](const Child::Channel& ch) {
        auto t = testfix::OpenTable(path_, pmSharedOpen);
        if (!t->LockPage(3, false)) return 1;
        ch.Send('L');
        ch.Receive();
        auto rec = TaggedRecord(*t, 'C', 3);
        if (!t->LockPage(0, true)) return 2;
        t->ReadHeader();
        PutLE32(t->Header() + 4, GetLE32(t->Header() + 4) + 1);
        t->WriteHeader();
        t->UnlockPage(0);
        t->WriteRecord(3, rec.data());
        t->UnlockPage(3);
        return t->WriteError() ? 3 : 0;
    });
    ASSERT_EQ(child.Receive(), 'L');
    auto t = testfix::OpenTable(path_, pmSharedOpen);
    auto rec = TaggedRecord(*t, 'P', 4);
    EXPECT_EQ(t->InsertRecord(rec.data()), 4);
    // One append counted; no marker over the place of 3, which is taken.
    std::string file = ReadFile(path_);
    EXPECT_EQ(LE32(file, 4), 3u);
    EXPECT_EQ(file.size(), static_cast<size_t>(t->HeaderSize() + 4 * t->RecordSize()));
    child.Send('f');
    EXPECT_EQ(child.Wait(), 0);
    file = ReadFile(path_);
    EXPECT_EQ(LE32(file, 4), 4u);
    EXPECT_EQ(t->RecordCount(), 4);
    EXPECT_EQ(file.size(), static_cast<size_t>(t->HeaderSize() + 4 * t->RecordSize() + 1));
    EXPECT_EQ(file.back(), '\x1A');
    for (int32_t n = 3; n <= 4; ++n) {
        std::vector<uint8_t> got(static_cast<size_t>(t->RecordSize()));
        ASSERT_EQ(t->ReadRecord(n, got.data()), t->RecordSize());
        int32_t num = -1;
        t->GetFieldValue(*t->FindField("NUM"), ftInteger, &num, got.data());
        EXPECT_EQ(got[0], ' ') << n;
        EXPECT_EQ(num, n);
    }
}

TEST_F(InsertProcessTest, RecordLockedByAnotherProgramFailsAtOnce) {
    MakeTable(dfDbase4, {}, 1);
    Child child([&](const Child::Channel& ch) {
        auto t = testfix::OpenTable(path_, pmSharedOpen);
        std::vector<uint8_t> rec(static_cast<size_t>(t->RecordSize()));
        t->LockRecordForEdit(1, rec.data());
        ch.Send('L');
        ch.Receive();
        int32_t num = 4242;
        t->SetFieldValue(*t->FindField("NUM"), ftInteger, rec.data(), &num);
        t->UpdateRecord(1, rec.data());
        ch.Send('U');
        ch.Receive();
        return 0;
    });
    ASSERT_EQ(child.Receive(), 'L');
    auto t = testfix::OpenTable(path_, pmSharedOpen);
    std::vector<uint8_t> rec(static_cast<size_t>(t->RecordSize()));
    const auto start = std::chrono::steady_clock::now();
    try {
        t->LockRecordForEdit(1, rec.data());
        ADD_FAILURE() << "locked a record another program holds";
    } catch (const EDbfError& e) {
        EXPECT_STREQ(e.what(), "Record locked.");
    }
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(500));

    // Once the other program has written it, the edit starts from its values.
    child.Send('u');
    ASSERT_EQ(child.Receive(), 'U');
    t->LockRecordForEdit(1, rec.data());
    int32_t num = 0;
    t->GetFieldValue(*t->FindField("NUM"), ftInteger, &num, rec.data());
    EXPECT_EQ(num, 4242);
    t->UnlockPage(1);
    child.Send('q');
    EXPECT_EQ(child.Wait(), 0);
}

TEST_F(InsertProcessTest, FailedWriteLeavesTheTableAsItWas) {
    // Writes of a shared append: header (1), record and end marker (2).
    struct Case {
        const char* what;
        int failWrite;  // 0: every write refused
    } cases[] = {{"disk refuses all", 0}, {"header", 1}, {"record and end marker", 2}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        MakeTable(dfDbase4, {}, 2);
        const std::string before = ReadFile(path_);
        platform::TFaultFileSystem fs;
        platform::TScopedFileSystem scope(fs);
        auto t = testfix::OpenTable(path_, pmSharedOpen);
        const std::string opened = ReadFile(path_);  // the open stamps the date
        auto rec = TaggedRecord(*t, 'P', 1);
        if (c.failWrite == 0) fs.RefuseWrites(true);
        else fs.FailWrite(c.failWrite);
        try {
            t->InsertRecord(rec.data());
            ADD_FAILURE() << "no error";
        } catch (const EDbfWriteError& e) {
            EXPECT_STREQ(e.what(), "Error while writing occurred. (Disk full?)");
        }
        fs.RefuseWrites(false);
        fs.FailWrite(0);
        EXPECT_FALSE(t->WriteError());
        EXPECT_EQ(t->RecordCount(), 2);
        const std::string after = ReadFile(path_);
        EXPECT_EQ(LE32(after, 4), 2u);
        EXPECT_EQ(after.size(), before.size());
        EXPECT_EQ(after.back(), '\x1A');
        EXPECT_EQ(after.substr(4), opened.substr(4));
        // The next append works and takes the number.
        EXPECT_EQ(t->InsertRecord(rec.data()), 3);
        EXPECT_EQ(LE32(ReadFile(path_), 4), 3u);
    }
}

// ---- index files around appends and rewrites ----

class FakeIndex : public TIndexFileBase {
public:
    FakeIndex(std::string name, std::vector<std::string>& log) : name_(std::move(name)), log_(log) {}
    bool violation = false;
    bool failInsert = false;
    bool failDelete = false;
    char failUpdateTo = 0;    // the update to a record whose byte 1 is this fails
    char refuseUpdateTo = 0;  // ... or is refused as a key violation

    void InsertRecordKeys(int32_t recNo, const uint8_t*) override {
        Log("insert " + std::to_string(recNo));
        if (failInsert) Fail();
    }
    bool HasKeyViolation(const uint8_t*) override {
        Log("check");
        return violation;
    }
    [[noreturn]] void RaiseKeyViolation() override {
        throw EDbfError(EDbfError::ekKeyViolation, platform::Format(STRING_KEY_VIOLATION, name_.c_str(), 1, "K"));
    }
    void DeleteRecordKeys(int32_t recNo, const uint8_t*) override {
        Log("delete " + std::to_string(recNo));
        if (failDelete) Fail();
    }
    void DropDistinctKeys(int32_t recNo, const uint8_t* record) override {
        Log("drop " + std::to_string(recNo) + " " + static_cast<char>(record[0]));
    }
    void UpdateRecordKeys(int32_t recNo, const uint8_t* oldRecord, const uint8_t* newRecord) override {
        Log("update " + std::to_string(recNo) + " " + std::string(reinterpret_cast<const char*>(oldRecord) + 1, 1) +
            "->" + std::string(reinterpret_cast<const char*>(newRecord) + 1, 1));
        if (failUpdateTo != 0 && newRecord[1] == failUpdateTo) Fail();
        if (refuseUpdateTo != 0 && newRecord[1] == refuseUpdateTo) RaiseKeyViolation();
    }
    void Open() override { open_ = true; }
    void Close() override { open_ = false; }
    bool IsOpen() const override { return open_; }

private:
    void Log(const std::string& s) { log_.push_back(name_ + ":" + s); }
    void Fail() {
        const uint8_t b = 0;
        WriteAt(&b, 1, 0);  // no storage: the write transfers nothing
    }
    std::string name_;
    std::vector<std::string>& log_;
    bool open_ = false;
};

// Closes a table at the end of a scope (before the file system its files
// were opened through).
struct TCloseFirst {
    TDbfFile& table;
    ~TCloseFirst() { table.CloseTable(); }
};

class InsertIndexTest : public InsertProcessTest {
protected:
    std::vector<std::string> log_;
    std::unique_ptr<TDbfFile> table_;
    FakeIndex* index_[3] = {};

    void SetUp() override {
        MakeTable(dfDbase4, {}, 2);
        table_ = std::make_unique<TDbfFile>();
        const char* names[] = {"A", "B", "C"};
        for (int i = 0; i < 3; ++i) {
            auto f = std::make_unique<FakeIndex>(names[i], log_);
            index_[i] = f.get();
            table_->AddIndexFile(std::move(f));
        }
        table_->SetFileName(path_);
        table_->SetMode(pmSharedOpen);
        table_->OpenTable();  // opens the listed index files
        for (FakeIndex* f : index_) EXPECT_TRUE(f->IsOpen());
    }
    int32_t FileCount() { return static_cast<int32_t>(LE32(ReadFile(path_), 4)); }
};

TEST_F(InsertIndexTest, KeyViolationStopsTheAppendBeforeAnyWrite) {
    index_[1]->violation = true;
    auto rec = TaggedRecord(*table_, 'P', 1);
    try {
        table_->InsertRecord(rec.data());
        ADD_FAILURE() << "no key violation";
    } catch (const EDbfError& e) {
        EXPECT_EQ(std::string(e.what()), "Key violation. (Key already present in file).\r\nIndex: B\r\nRecord=1 Key='K'.");
    }
    EXPECT_EQ(log_, (std::vector<std::string>{"A:check", "B:check"}));
    EXPECT_EQ(FileCount(), 2);
    EXPECT_EQ(table_->RecordCount(), 2);
    // The record number is free again for another program.
    auto other = testfix::OpenTable(path_, pmSharedOpen);
    EXPECT_TRUE(other->LockPage(3, false));
}

TEST_F(InsertIndexTest, IndexWriteFailureTakesTheKeysOutAgain) {
    index_[1]->failInsert = true;
    auto rec = TaggedRecord(*table_, 'P', 1);
    try {
        table_->InsertRecord(rec.data());
        ADD_FAILURE() << "no error";
    } catch (const EDbfWriteError& e) {
        EXPECT_STREQ(e.what(), "Error while writing occurred; indexes probably corrupted. (Disk full?)");
    }
    EXPECT_EQ(log_, (std::vector<std::string>{"A:check", "B:check", "C:check", "A:insert 3", "B:insert 3",
                                              "A:delete 3", "B:delete 3"}));
    for (FakeIndex* f : index_) EXPECT_FALSE(f->WriteError());
    EXPECT_FALSE(table_->WriteError());
    EXPECT_EQ(FileCount(), 2);
    EXPECT_EQ(table_->RecordCount(), 2);
}

TEST_F(InsertIndexTest, TableWriteFailureTakesEveryKeyOut) {
    platform::TFaultFileSystem fs;
    platform::TScopedFileSystem scope(fs);
    // The table's files come from fs: closed before it goes.
    const TCloseFirst closeFirst{*table_};
    // Reopen through the faulty file system.
    table_->CloseTable();
    table_->OpenTable();
    for (bool indexAlsoFails : {false, true}) {
        log_.clear();
        index_[2]->failDelete = indexAlsoFails;
        fs.FailWrite(2);  // the record itself
        auto rec = TaggedRecord(*table_, 'P', 1);
        try {
            table_->InsertRecord(rec.data());
            ADD_FAILURE() << "no error";
        } catch (const EDbfWriteError& e) {
            EXPECT_STREQ(e.what(), indexAlsoFails
                                       ? "Error while writing occurred; indexes probably corrupted. (Disk full?)"
                                       : "Error while writing occurred. (Disk full?)");
        }
        EXPECT_EQ(std::vector<std::string>(log_.end() - 3, log_.end()),
                  (std::vector<std::string>{"A:delete 3", "B:delete 3", "C:delete 3"}));
        EXPECT_EQ(FileCount(), 2);
    }
}

TEST_F(InsertIndexTest, FailedRewriteMovesTheKeysBack) {
    platform::TFaultFileSystem fs;
    platform::TScopedFileSystem scope(fs);
    // The table's files come from fs: closed before it goes.
    const TCloseFirst closeFirst{*table_};
    table_->CloseTable();
    table_->OpenTable();
    struct Case {
        const char* what;
        int failingIndex;     // -1: none
        char failUpdateTo;    // of that index
        bool recordFails;
        std::vector<std::string> log;
        bool indexError;
    } cases[] = {
        {"second index fails", 1, 'Z', false,
         {"A:update 1 S->Z", "B:update 1 S->Z", "A:update 1 Z->S", "B:update 1 Z->S"}, true},
        {"record fails", -1, 0, true,
         {"A:update 1 S->Z", "B:update 1 S->Z", "C:update 1 S->Z", "A:update 1 Z->S", "B:update 1 Z->S",
          "C:update 1 Z->S"},
         false},
        {"record fails, then an index moving back", 2, 'S', true,
         {"A:update 1 S->Z", "B:update 1 S->Z", "C:update 1 S->Z", "A:update 1 Z->S", "B:update 1 Z->S",
          "C:update 1 Z->S"},
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        for (FakeIndex* f : index_) f->failUpdateTo = 0;
        if (c.failingIndex >= 0) index_[c.failingIndex]->failUpdateTo = c.failUpdateTo;
        std::vector<uint8_t> rec(static_cast<size_t>(table_->RecordSize()));
        table_->LockRecordForEdit(1, rec.data());
        ASSERT_EQ(rec[1], 'S');
        rec[1] = 'Z';
        log_.clear();
        fs.Reset();
        if (c.recordFails) fs.FailWrite(1);  // the fake indexes write nothing
        table_->UpdateRecord(1, rec.data());
        fs.FailWrite(0);
        EXPECT_EQ(log_, c.log);
        EXPECT_TRUE(table_->WriteError()) << "the failure is left for the caller";
        EXPECT_EQ(table_->IndexWriteError(), c.indexError);
        for (FakeIndex* f : index_) EXPECT_FALSE(f->WriteError());
        table_->ClearWriteError();
        table_->ClearIndexWriteError();
        // The record keeps what it held, and it is unlocked.
        auto other = testfix::OpenTable(path_, pmSharedOpen);
        std::vector<uint8_t> stored(rec.size());
        ASSERT_EQ(other->ReadRecord(1, stored.data()), other->RecordSize());
        EXPECT_EQ(stored[1], 'S');
        EXPECT_TRUE(other->LockPage(1, false));
    }
}

TEST_F(InsertIndexTest, RefusedRewriteMovesTheEarlierKeysBack) {
    index_[1]->refuseUpdateTo = 'Z';
    std::vector<uint8_t> rec(static_cast<size_t>(table_->RecordSize()));
    table_->LockRecordForEdit(1, rec.data());
    rec[1] = 'Z';
    try {
        table_->UpdateRecord(1, rec.data());
        ADD_FAILURE() << "no key violation";
    } catch (const EDbfError& e) {
        EXPECT_EQ(std::string(e.what()), "Key violation. (Key already present in file).\r\nIndex: B\r\nRecord=1 Key='K'.");
    }
    EXPECT_EQ(log_, (std::vector<std::string>{"A:update 1 S->Z", "B:update 1 S->Z", "A:update 1 Z->S"}));
    EXPECT_FALSE(table_->WriteError());
    auto other = testfix::OpenTable(path_, pmSharedOpen);
    std::vector<uint8_t> stored(rec.size());
    ASSERT_EQ(other->ReadRecord(1, stored.data()), other->RecordSize());
    EXPECT_EQ(stored[1], 'S');
    EXPECT_FALSE(other->LockPage(1, false)) << "the edit stays open, its record locked";
}

TEST_F(InsertIndexTest, RewriteAndDeletionReachEveryIndex) {
    std::vector<uint8_t> rec(static_cast<size_t>(table_->RecordSize()));
    table_->LockRecordForEdit(1, rec.data());
    rec[1] = 'Z';
    table_->UpdateRecord(1, rec.data());
    table_->LockRecordForEdit(2, rec.data());
    rec[0] = '*';
    table_->NotifyDeleted(2, rec.data());
    table_->UpdateRecord(2, rec.data());
    EXPECT_EQ(log_, (std::vector<std::string>{"A:update 1 S->Z", "B:update 1 S->Z", "C:update 1 S->Z", "A:drop 2 *",
                                              "B:drop 2 *", "C:drop 2 *", "A:update 2 S->S", "B:update 2 S->S",
                                              "C:update 2 S->S"}));
    // Both records were unlocked by their rewrite.
    auto other = testfix::OpenTable(path_, pmSharedOpen);
    EXPECT_TRUE(other->LockPage(1, false));
    EXPECT_TRUE(other->LockPage(2, false));
    table_->CloseTable();
    for (FakeIndex* f : index_) EXPECT_FALSE(f->IsOpen());
    EXPECT_EQ(table_->IndexFiles().size(), 3u);  // listed files stay, closed
}

}  // namespace
}  // namespace dbf
