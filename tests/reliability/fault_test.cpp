// Write faults: every write of an append, of a posted edit, of a memo and of
// an index creation fails in turn (the k-th write through the file
// interface, for every k until the operation needs no more), then a real
// full disk. Each failure is reported (EDbfWriteError with its message, or
// the write-error flags where the operation only records them), the header
// count stays as it was after a failed append, no index entry is left for
// a record that was not written, and the files reopen cleanly.
#include <gtest/gtest.h>
#include <sys/mount.h>

#include <filesystem>
#include <functional>

#include "engine/table/dbf_str.h"
#include "platform/fault_file.h"
#include "tests/reliability/rel_fixture.h"

namespace reltest {
namespace {

namespace fs = std::filesystem;

const std::string kPlainError = dbf::STRING_WRITE_ERROR;
const std::string kIndexError = dbf::STRING_WRITE_INDEX_ERROR;

// What an operation under a fault did.
struct TOutcome {
    bool Raised = false;
    std::string Message;
    bool Flagged = false;       // the table's or the memo file's write-error flag
    bool IndexFlagged = false;  // an index file's
};

bool IndexWriteError(dbf::TDbfFile& t) {
    bool any = false;
    for (auto& f : t.IndexFiles()) any = any || f->WriteError();
    return any;
}

TRecordValues Patient(int i) {
    return {"PATIENT " + std::to_string(i), "P" + std::to_string(i), i + 0.5, ""};
}

// Record numbers of the NOMINDEX walk.
std::vector<int32_t> Walk(dbf::TDbfFile& t) {
    std::vector<int32_t> out;
    dbf::TIndexFile* f = NomIndex(t);
    if (!f) return out;
    dbf::TIndexCursor c(f);
    c.First();
    while (c.Next()) out.push_back(c.CurrentRecNo());
    return out;
}

std::string FirstFaults(const dbf::TIndexVerifyResult& r) {
    std::string s;
    for (size_t i = 0; i < r.Faults.size() && i < 5; ++i) s += r.Faults[i] + "\n";
    return s;
}

class WriteFaults : public ::testing::Test {
protected:
    void SetUp() override {
        CreateRegister(path_);
        auto t = OpenRegister(path_, dbf::pmSharedOpen);
        for (int i = 1; i <= 3; ++i) AppendRecord(*t, Patient(i));
        // Record 1 has a memo.
        std::vector<uint8_t> rec(size_t(t->RecordSize()));
        t->LockRecordForEdit(1, rec.data());
        int32_t block = 0;
        t->MemoFile()->WriteMemo(block, 0, memo_);
        t->SetFieldValue(*t->FindField("NOTE"), dbf::ftInteger, rec.data(), &block);
        t->UpdateRecord(1, rec.data());
        t->CloseTable();
        fs::create_directory(pristine_);
        for (const char* ext : {".dbf", ".mdx", ".dbt"}) fs::copy_file(Name(dir_.Path(), ext), Name(pristine_, ext));
    }

    static std::string Name(const std::string& folder, const char* ext) {
        return folder + "/lipidia" + ext;
    }

    void Restore() {
        for (const char* ext : {".dbf", ".mdx", ".dbt"})
            fs::copy_file(Name(pristine_, ext), Name(dir_.Path(), ext), fs::copy_options::overwrite_existing);
    }

    // Runs op on the register opened in mode with the k-th write failing,
    // for k = 1, 2, ... until op completes with every write done; check
    // sees each outcome (failed: a write was refused) with the files
    // reopened. Answers the number of writes op makes.
    int ForEveryWrite(dbf::TPagedFileMode mode, const std::function<void(dbf::TDbfFile&)>& op,
                      const std::function<void(bool failed, const TOutcome&)>& check) {
        for (int k = 1; k < 500; ++k) {
            SCOPED_TRACE("write " + std::to_string(k) + " fails");
            Restore();
            platform::TFaultFileSystem fault;
            TOutcome out;
            bool failed = false;
            {
                platform::TScopedFileSystem scoped(fault);
                auto t = OpenRegister(path_, mode);
                fault.Reset();
                fault.FailWrite(k);
                try {
                    op(*t);
                } catch (const dbf::EDbfWriteError& e) {
                    out.Raised = true;
                    out.Message = e.what();
                }
                failed = fault.FailedWrites() > 0;
                out.Flagged = t->WriteError() || (t->MemoFile() && t->MemoFile()->WriteError());
                out.IndexFlagged = IndexWriteError(*t);
                fault.FailWrite(0);
                t->CloseTable();
            }
            check(failed, out);
            if (!failed) return k - 1;
            if (HasFailure()) return -1;
        }
        ADD_FAILURE() << "the operation never completed";
        return -1;
    }

    TempDir dir_;
    std::string path_ = dir_.File("lipidia.dbf");
    std::string pristine_ = dir_.File("pristine");
    std::string memo_ = std::string(700, 'm') + " fin";
};

TEST_F(WriteFaults, Append) {
    const int writes = ForEveryWrite(
        dbf::pmSharedOpen, [](dbf::TDbfFile& t) { AppendRecord(t, Patient(4)); },
        [&](bool failed, const TOutcome& out) {
            const TFileFigures figures = Figures(path_);
            auto t = OpenRegister(path_, dbf::pmExclusiveOpen);
            const dbf::TIndexVerifyResult r = dbf::VerifyIndexFile(*NomIndex(*t));
            const std::vector<int32_t> walk = Walk(*t);
            if (!failed) {
                EXPECT_FALSE(out.Raised) << out.Message;
                EXPECT_EQ(figures.HeaderCount, 4);
                EXPECT_EQ(walk.size(), 4u);
                EXPECT_TRUE(r.Ok()) << FirstFaults(r);
                return;
            }
            EXPECT_TRUE(out.Raised) << "a failed write went unreported";
            EXPECT_TRUE(out.Message == kPlainError || out.Message == kIndexError) << out.Message;
            EXPECT_EQ(figures.HeaderCount, 3);
            EXPECT_EQ(figures.SizeCount, 3);
            EXPECT_EQ(t->RecordCount(), 3);
            EXPECT_EQ(std::count(walk.begin(), walk.end(), 4), 0) << "an index entry for the unwritten record";
            // Only the message about the indexes may leave them damaged.
            if (out.Message != kIndexError) {
                EXPECT_TRUE(r.Ok()) << FirstFaults(r);
            }
        });
    EXPECT_GT(writes, 2);
}

TEST_F(WriteFaults, PostOfAnEdit) {
    const TRecordValues changed{"ZOLA", "P2", 9.75, ""};
    const int writes = ForEveryWrite(
        dbf::pmSharedOpen, [&](dbf::TDbfFile& t) { EditRecord(t, 2, changed); },
        [&](bool failed, const TOutcome& out) {
            auto t = OpenRegister(path_, dbf::pmExclusiveOpen);
            std::vector<uint8_t> rec(size_t(t->RecordSize()));
            ASSERT_EQ(t->ReadRecord(2, rec.data()), t->RecordSize());
            EXPECT_TRUE(Intact(*t, rec.data()));
            const TRecordValues v = Values(*t, rec.data());
            EXPECT_EQ(Figures(path_).HeaderCount, 3);
            // The posted edit only records a failure, in the table's flag
            // that the dataset checks after it. Unreported, the edit must
            // have reached the files whole (a page write retried).
            if (!failed || !out.Flagged) {
                EXPECT_EQ(v.Nom, changed.Nom) << "an unreported failure lost the edit";
            } else {
                EXPECT_TRUE(v.Nom == changed.Nom || v.Nom == Patient(2).Nom) << v.Nom;
            }
            // The index holds the record under the name the record holds.
            const dbf::TIndexVerifyResult r = dbf::VerifyIndexFile(*NomIndex(*t));
            EXPECT_TRUE(r.Ok()) << "record holds '" << v.Nom << "'\n" << FirstFaults(r);
        });
    EXPECT_GE(writes, 1);
}

// A write that failed once and then went through on a retry leaves nothing
// to report, but nothing of it may linger either: the next append on the
// same open must succeed unless the refused write is one of its own.
TEST_F(WriteFaults, EditThenAppend) {
    const TRecordValues changed{"ZOLA", "P2", 9.75, ""};
    // The writes of the edit alone, counted on a run without faults.
    int editWrites = 0;
    {
        Restore();
        platform::TFaultFileSystem counter;
        platform::TScopedFileSystem scoped(counter);
        auto t = OpenRegister(path_, dbf::pmSharedOpen);
        counter.Reset();
        EditRecord(*t, 2, changed);
        editWrites = counter.Writes();
        t->CloseTable();
    }
    ASSERT_GT(editWrites, 0);
    int k = 0;
    ForEveryWrite(
        dbf::pmSharedOpen,
        [&](dbf::TDbfFile& t) {
            EditRecord(t, 2, changed);
            if (t.WriteError()) return;  // reported: the caller cancels
            AppendRecord(t, Patient(4));
        },
        [&](bool failed, const TOutcome& out) {
            ++k;  // the write refused in this run
            auto t = OpenRegister(path_, dbf::pmExclusiveOpen);
            const dbf::TIndexVerifyResult r = dbf::VerifyIndexFile(*NomIndex(*t));
            EXPECT_TRUE(r.Ok()) << FirstFaults(r);
            if (out.Flagged) return;
            if (failed && k > editWrites) {
                // The append's own write was refused: reported, nothing added.
                EXPECT_TRUE(out.Message == kPlainError || out.Message == kIndexError) << out.Message;
                EXPECT_EQ(t->RecordCount(), 3);
                return;
            }
            EXPECT_FALSE(out.Raised) << "the append failed after the edit reported success: " << out.Message
                                     << (failed ? " (a write of the edit failed once)" : "");
            EXPECT_EQ(t->RecordCount(), 4);
        });
}

TEST_F(WriteFaults, MemoWrite) {
    const std::string longer = std::string(1500, 'n') + " fin";
    int32_t written = 0;
    const int writes = ForEveryWrite(
        dbf::pmSharedOpen,
        [&](dbf::TDbfFile& t) {
            written = 0;
            t.MemoFile()->WriteMemo(written, 0, longer);
        },
        [&](bool failed, const TOutcome& out) {
            EXPECT_EQ(out.Flagged, failed);
            auto t = OpenRegister(path_, dbf::pmSharedOpen);
            // Record 1's memo is untouched.
            std::vector<uint8_t> rec(size_t(t->RecordSize()));
            ASSERT_EQ(t->ReadRecord(1, rec.data()), t->RecordSize());
            int32_t block = 0;
            ASSERT_TRUE(t->GetFieldValue(*t->FindField("NOTE"), dbf::ftInteger, &block, rec.data()));
            std::string data;
            t->MemoFile()->ReadMemo(block, data);
            EXPECT_EQ(data, memo_);
            if (!failed) {
                t->MemoFile()->ReadMemo(written, data);
                EXPECT_EQ(data, longer);
            }
            // The next memo goes to free blocks: it reads back and spares
            // record 1's.
            int32_t next = 0;
            t->MemoFile()->WriteMemo(next, 0, std::string("suivant"));
            EXPECT_FALSE(t->MemoFile()->WriteError());
            EXPECT_NE(next, block);
            t->MemoFile()->ReadMemo(next, data);
            EXPECT_EQ(data, "suivant");
            t->MemoFile()->ReadMemo(block, data);
            EXPECT_EQ(data, memo_);
        });
    EXPECT_GE(writes, 2);
}

TEST_F(WriteFaults, IndexCreation) {
    const int writes = ForEveryWrite(
        dbf::pmExclusiveOpen,
        [](dbf::TDbfFile& t) {
            dbf::OpenIndex(t, "VALTAG", "VAL", dbf::TIndexOptions{}, true);
        },
        [&](bool failed, const TOutcome& out) {
            EXPECT_TRUE(!failed || out.Raised || out.Flagged || out.IndexFlagged) << "a failed write went unreported";
            // The files open again; the tags check clean at once or after a
            // reindex.
            std::unique_ptr<dbf::TDbfFile> t;
            ASSERT_NO_THROW(t = OpenRegister(path_, dbf::pmExclusiveOpen));
            dbf::TIndexFile* f = NomIndex(*t);
            ASSERT_NE(f, nullptr);
            dbf::TIndexVerifyResult r = dbf::VerifyIndexFile(*f);
            if (!failed) {
                EXPECT_GE(f->IndexOfTag("VALTAG"), 0) << "the new tag is missing after a complete creation";
                EXPECT_TRUE(r.Ok()) << FirstFaults(r);
            }
            if (!r.Ok()) {
                dbf::RegenerateIndex(*t, *f, "");
                r = dbf::VerifyIndexFile(*f);
                EXPECT_TRUE(r.Ok()) << "after reindex:\n" << FirstFaults(r);
            }
        });
    EXPECT_GT(writes, 2);
}

// A real full disk: a small tmpfs (needs root; skipped otherwise). Appends
// with memos until the disk refuses; the failing append is reported and
// leaves count and index as they were, and the files reopen.
TEST(FullDisk, AppendsUntilTheDiskIsFull) {
    TempDir dir;
    const std::string mount = dir.File("disk");
    fs::create_directory(mount);
    if (::geteuid() != 0 || ::mount("tmpfs", mount.c_str(), "tmpfs", 0, "size=192k") != 0)
        GTEST_SKIP() << "mounting a small tmpfs needs root (mount: " << std::strerror(errno) << ")";
    struct TUnmount {
        std::string path;
        ~TUnmount() { ::umount2(path.c_str(), MNT_DETACH); }
    } unmount{mount};
    const std::string path = mount + "/lipidia.dbf";
    CreateRegister(path);
    int32_t written = 0;
    std::string message;
    {
        auto t = OpenRegister(path, dbf::pmSharedOpen);
        const std::string memo(3000, 'x');
        for (int i = 1; i < 100000 && message.empty(); ++i) {
            std::vector<uint8_t> rec(size_t(t->RecordSize()));
            t->BlankRecord(rec.data());
            Fill(*t, rec.data(), Patient(i));
            int32_t block = 0;
            t->MemoFile()->WriteMemo(block, 0, memo);
            if (t->MemoFile()->WriteError()) {
                // The memo did not fit: the record goes without it.
                t->MemoFile()->ClearWriteError();
                block = 0;
            }
            t->SetFieldValue(*t->FindField("NOTE"), dbf::ftInteger, rec.data(), &block);
            try {
                written = t->InsertRecord(rec.data());
            } catch (const dbf::EDbfWriteError& e) {
                message = e.what();
            }
        }
        t->CloseTable();
    }
    ASSERT_FALSE(message.empty()) << "the disk never filled";
    EXPECT_TRUE(message == kPlainError || message == kIndexError) << message;
    std::printf("full disk: %d records appended before \"%s\"\n", written, message.c_str());
    const TFileFigures figures = Figures(path);
    EXPECT_EQ(figures.HeaderCount, written);
    EXPECT_EQ(figures.SizeCount, written);
    auto t = OpenRegister(path, dbf::pmExclusiveOpen);
    EXPECT_EQ(t->RecordCount(), written);
    const std::vector<int32_t> walk = Walk(*t);
    EXPECT_EQ(std::count(walk.begin(), walk.end(), written + 1), 0);
    const dbf::TIndexVerifyResult r = dbf::VerifyIndexFile(*NomIndex(*t));
    if (message != kIndexError) {
        EXPECT_TRUE(r.Ok()) << FirstFaults(r);
    }
    std::vector<uint8_t> rec(size_t(t->RecordSize()));
    for (int32_t n = 1; n <= written; ++n) {
        ASSERT_EQ(t->ReadRecord(n, rec.data()), t->RecordSize());
        EXPECT_EQ(Values(*t, rec.data()).Ident, Patient(n).Ident);
    }
}

}  // namespace
}  // namespace reltest
