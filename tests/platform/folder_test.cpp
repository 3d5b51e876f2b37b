// Folders through the file system: what a name is, listing, links met as
// links and never gone through (a folder shared with other users may hold
// links they planted), temporaries, renames that do not overwrite; the
// fault storage's refusals, its hook before a call and its settable clock;
// the power-cut storage's folders.
#include "platform/file.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <ctime>
#include <set>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/datetime.h"
#include "platform/fault_file.h"
#include "platform/powercut_file.h"
#include "tests/engine/table/helpers/test_files.h"

using namespace platform;
using testing_files::ReadFile;
using testing_files::TempDir;

namespace {

void Write(const std::string& path, const std::string& bytes) {
    auto f = PosixFileSystem().Open(path, faReadWrite, fsDenyNone, true);
    ASSERT_EQ(f->WriteAt(bytes.data(), static_cast<int64_t>(bytes.size()), 0), static_cast<int64_t>(bytes.size()));
}

bool Exists(const std::string& path) {
    struct stat st;
    return ::lstat(path.c_str(), &st) == 0;
}

unsigned ModeOf(const std::string& path) {
    struct stat st;
    return ::lstat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

// A shared folder holding a file, a folder, a link to a file outside, a
// link to a folder outside and a dangling link; the outside ("victim")
// holds a file and a folder with a file.
class FolderTest : public testing::Test {
protected:
    void SetUp() override {
        shared_ = dir_.File("shared");
        victim_ = dir_.File("victim");
        ASSERT_EQ(::mkdir(shared_.c_str(), 0700), 0);
        ASSERT_EQ(::mkdir(victim_.c_str(), 0700), 0);
        ASSERT_EQ(::mkdir((victim_ + "/precious").c_str(), 0700), 0);
        Write(victim_ + "/notes.txt", "victim's notes");
        Write(victim_ + "/precious/keep.txt", "keep");
        Write(shared_ + "/file", "ours");
        ASSERT_EQ(::mkdir((shared_ + "/folder").c_str(), 0700), 0);
        ASSERT_EQ(::symlink((victim_ + "/notes.txt").c_str(), (shared_ + "/to-file").c_str()), 0);
        ASSERT_EQ(::symlink((victim_ + "/precious").c_str(), (shared_ + "/to-folder").c_str()), 0);
        ASSERT_EQ(::symlink((victim_ + "/new.txt").c_str(), (shared_ + "/dangling").c_str()), 0);
    }
    // The victim's files are as they were, and nothing was added there.
    void ExpectVictimUntouched() {
        EXPECT_EQ(ReadFile(victim_ + "/notes.txt"), "victim's notes");
        EXPECT_EQ(ReadFile(victim_ + "/precious/keep.txt"), "keep");
        EXPECT_FALSE(Exists(victim_ + "/new.txt"));
        EXPECT_FALSE(Exists(victim_ + "/new"));
    }
    TempDir dir_;
    std::string shared_, victim_;
};

TEST_F(FolderTest, NamesAreAskedWithoutFollowingLinks) {
    auto folder = PosixFileSystem().OpenFolder(shared_);
    const std::vector<std::pair<std::string, TFileKind>> kinds = {
        {"file", fkFile},       {"folder", fkFolder},   {"to-file", fkLink},
        {"to-folder", fkLink},  {"dangling", fkLink},   {"missing", fkMissing},
    };
    for (const auto& [name, kind] : kinds) {
        EXPECT_EQ(folder->Kind(name), kind) << name;
        EXPECT_EQ(KindOf(shared_ + "/" + name), kind) << name;
    }
    std::vector<TFolderEntry> listed = folder->List();
    std::sort(listed.begin(), listed.end(), [](const auto& a, const auto& b) { return a.Name < b.Name; });
    ASSERT_EQ(listed.size(), 5u);
    std::vector<std::pair<std::string, TFileKind>> got;
    for (const TFolderEntry& e : listed) got.emplace_back(e.Name, e.Kind);
    std::vector<std::pair<std::string, TFileKind>> want(kinds.begin(), kinds.end() - 1);
    std::sort(want.begin(), want.end());
    EXPECT_EQ(got, want);

    std::string target;
    EXPECT_TRUE(folder->ReadLink("dangling", target));
    EXPECT_EQ(target, victim_ + "/new.txt");
    EXPECT_FALSE(folder->ReadLink("file", target));
    EXPECT_TRUE(ReadLink(shared_ + "/to-folder", target));
    EXPECT_EQ(target, victim_ + "/precious");
    EXPECT_EQ(KindOf("/"), fkFolder);
    EXPECT_EQ(KindOf(dir_.File("nowhere/file")), fkMissing);
}

// Every call that makes, opens, renames or deletes a name of the folder
// meets a planted link as a link.
TEST_F(FolderTest, NothingIsReachedThroughAPlantedLink) {
    auto folder = PosixFileSystem().OpenFolder(shared_);
    auto openRefused = [&](const std::string& name, TCreation creation, EFOpenError::TReason reason) {
        SCOPED_TRACE(name + " creation " + std::to_string(creation));
        try {
            folder->OpenFile(name, faReadWrite, fsDenyNone, creation);
            ADD_FAILURE() << "opened through the link";
        } catch (const EFOpenError& e) {
            EXPECT_EQ(e.Reason(), reason) << e.what();
        }
    };
    openRefused("to-file", ocOpenExisting, EFOpenError::frLink);
    openRefused("to-file", ocCreateOrCut, EFOpenError::frLink);
    openRefused("to-file", ocOpenOrCreate, EFOpenError::frLink);
    openRefused("dangling", ocCreateNew, EFOpenError::frExists);
    openRefused("dangling", ocCreateOrCut, EFOpenError::frLink);
    try {
        folder->OpenFolder("to-folder");
        ADD_FAILURE() << "opened a linked folder";
    } catch (const EFOpenError& e) {
        EXPECT_EQ(e.Reason(), EFOpenError::frLink) << e.what();
    }
    EXPECT_FALSE(folder->MakeFolder("dangling"));
    EXPECT_FALSE(folder->RemoveTree("to-folder"));  // a link is no tree
    EXPECT_FALSE(folder->Rename("file", *folder, "to-file", false));
    EXPECT_FALSE(folder->Rename("file", *folder, "dangling", false));
    ExpectVictimUntouched();
    EXPECT_EQ(folder->Kind("to-file"), fkLink);

    // Opening by path for writing or making meets the link as a link too;
    // reading goes through it (a path the user gave).
    for (const std::string name : {"to-file", "dangling"}) {
        for (const bool create : {false, true}) {
            SCOPED_TRACE(name + (create ? " made" : " written"));
            try {
                PosixFileSystem().Open(shared_ + "/" + name, faReadWrite, fsDenyNone, create);
                ADD_FAILURE() << "opened through the link";
            } catch (const EFOpenError& e) {
                EXPECT_EQ(e.Reason(), EFOpenError::frLink) << e.what();
                EXPECT_NE(std::string(e.what()).find("symbolic link"), std::string::npos) << e.what();
            }
        }
    }
    char c = 0;
    EXPECT_EQ(PosixFileSystem().Open(shared_ + "/to-file", faRead, fsDenyNone, false)->ReadAt(&c, 1, 0), 1);
    EXPECT_EQ(c, 'v');
    ExpectVictimUntouched();

    // Deleting a link deletes the link; a tree with links inside is
    // deleted without going into them.
    EXPECT_TRUE(folder->Delete("to-file"));
    ASSERT_EQ(::symlink((victim_ + "/precious").c_str(), (shared_ + "/folder/inner-link").c_str()), 0);
    ASSERT_EQ(::mkdir((shared_ + "/folder/deeper").c_str(), 0700), 0);
    Write(shared_ + "/folder/deeper/x", "x");
    ASSERT_EQ(::symlink((victim_ + "/notes.txt").c_str(), (shared_ + "/folder/deeper/file-link").c_str()), 0);
    EXPECT_TRUE(folder->RemoveTree("folder"));
    EXPECT_FALSE(Exists(shared_ + "/folder"));
    EXPECT_FALSE(Exists(shared_ + "/to-file"));
    ExpectVictimUntouched();
    EXPECT_EQ(ReadFile(shared_ + "/file"), "ours");
}

TEST_F(FolderTest, RenamesReplaceOnlyWhenAsked) {
    auto folder = PosixFileSystem().OpenFolder(shared_);
    auto sub = folder->OpenFolder("folder");
    Write(shared_ + "/folder/taken", "taken");
    EXPECT_FALSE(folder->Rename("file", *sub, "taken", false));
    EXPECT_EQ(ReadFile(shared_ + "/folder/taken"), "taken");
    EXPECT_EQ(ReadFile(shared_ + "/file"), "ours");
    EXPECT_TRUE(folder->Rename("file", *sub, "free", false));
    EXPECT_EQ(ReadFile(shared_ + "/folder/free"), "ours");
    EXPECT_TRUE(sub->Rename("free", *sub, "taken", true));
    EXPECT_EQ(ReadFile(shared_ + "/folder/taken"), "ours");
    EXPECT_FALSE(Exists(shared_ + "/file"));
    EXPECT_TRUE(folder->Sync());
}

// A temporary's name cannot be guessed ahead, so nobody can plant a link
// there; it is made new, private, in the folder.
TEST_F(FolderTest, TemporariesGetUnguessableNewNames) {
    const mode_t savedMask = ::umask(022);
    auto folder = PosixFileSystem().OpenFolder(shared_);
    std::set<std::string> names;
    for (int i = 0; i < 20; ++i) {
        std::string name;
        auto file = folder->CreateTemporary("lipidia~", ".mdx", name);
        ASSERT_EQ(name.rfind("lipidia~", 0), 0u) << name;
        ASSERT_GE(name.size(), std::string("lipidia~.mdx").size() + 12) << name;
        EXPECT_EQ(name.substr(name.size() - 4), ".mdx");
        EXPECT_EQ(file->Size(), 0);
        EXPECT_EQ(file->WriteAt("k", 1, 0), 1);
        EXPECT_EQ(ModeOf(shared_ + "/" + name), 0600u);
        names.insert(name);
    }
    EXPECT_EQ(names.size(), 20u);
    ::umask(savedMask);
}

TEST_F(FolderTest, FaultStorageActsBeforeACallAndRefusesFolderChanges) {
    TFaultFileSystem faults;
    // Another user wins the race: a link appears just before our exclusive
    // create of the name; the create is refused and nothing is written
    // through it.
    std::vector<std::pair<TFaultCall, std::string>> calls;
    faults.BeforeCall = [&](TFaultCall call, const std::string& path) {
        calls.emplace_back(call, path);
        if (call == fcOpen && path == shared_ + "/report.txt") {
            ASSERT_EQ(::symlink((victim_ + "/new.txt").c_str(), path.c_str()), 0);
        }
    };
    auto folder = faults.OpenFolder(shared_);
    try {
        folder->OpenFile("report.txt", faReadWrite, fsDenyNone, ocCreateNew);
        ADD_FAILURE() << "created through the planted link";
    } catch (const EFOpenError& e) {
        EXPECT_EQ(e.Reason(), EFOpenError::frExists) << e.what();
    }
    ExpectVictimUntouched();
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[0], std::make_pair(fcOpenFolder, shared_));
    EXPECT_EQ(calls[1], std::make_pair(fcOpen, shared_ + "/report.txt"));

    // Refused folder changes change nothing.
    faults.BeforeCall = nullptr;
    faults.RefuseFolderChanges(true);
    EXPECT_FALSE(folder->MakeFolder("made"));
    EXPECT_FALSE(folder->Rename("file", *folder, "renamed"));
    EXPECT_FALSE(folder->Delete("file"));
    EXPECT_FALSE(folder->RemoveTree("folder"));
    EXPECT_FALSE(folder->Sync());
    EXPECT_FALSE(faults.DeleteFile(shared_ + "/file"));
    {
        TScopedFileSystem installed(faults);
        EXPECT_FALSE(MakeFolders(shared_ + "/a/b"));
        EXPECT_FALSE(SyncDirectory(shared_));
    }
    EXPECT_FALSE(Exists(shared_ + "/made"));
    EXPECT_FALSE(Exists(shared_ + "/a"));
    EXPECT_EQ(ReadFile(shared_ + "/file"), "ours");
    EXPECT_TRUE(Exists(shared_ + "/folder"));
    faults.RefuseFolderChanges(false);

    // Files opened in a folder carry the storage's write faults.
    faults.RefuseWrites(true);
    auto file = folder->OpenFile("file", faReadWrite, fsDenyNone, ocOpenExisting);
    EXPECT_EQ(file->WriteAt("x", 1, 0), 0);
    EXPECT_EQ(ReadFile(shared_ + "/file"), "ours");
}

// The fault storage's clock stands still until moved; sleeping moves it
// and returns at once; the date and time of day follow it.
TEST(FaultClockTest, TheClockIsSettableAndSleepsDoNotWait) {
    std::tm local{};
    local.tm_year = 2031 - 1900;
    local.tm_mon = 1;
    local.tm_mday = 3;
    local.tm_hour = 10;
    local.tm_min = 20;
    local.tm_sec = 30;
    local.tm_isdst = -1;
    const int64_t at = static_cast<int64_t>(std::mktime(&local)) * 1000000 + 250000;

    TFaultFileSystem faults;
    faults.SetClock(at);
    TScopedFileSystem installed(faults);
    auto expectNow = [](int h, int m, int s, int ms) {
        int year, month, day, hour, minute, second, msec;
        DecodeDate(Now(), year, month, day);
        DecodeTime(Now(), hour, minute, second, msec);
        EXPECT_EQ(year * 10000 + month * 100 + day, 20310203);
        EXPECT_EQ(((hour * 60 + minute) * 60 + second) * 1000 + msec, ((h * 60 + m) * 60 + s) * 1000 + ms);
    };
    expectNow(10, 20, 30, 250);
    EXPECT_EQ(WallClockMicros(), at);
    const int64_t monotonic = MonotonicMicros();
    EXPECT_EQ(MonotonicMicros(), monotonic);  // stands still
    Sleep(3600 * 1000);                        // an hour, at once
    Sleep(1500);
    expectNow(11, 20, 31, 750);
    EXPECT_EQ(MonotonicMicros() - monotonic, int64_t{3601500} * 1000);
    EXPECT_EQ(faults.SleptMs(), 3601500);
    faults.AdvanceClock(int64_t{86400} * 1000000);
    int year, month, day;
    DecodeDate(Date(), year, month, day);
    EXPECT_EQ(day, 4);

    faults.ReleaseClock();
    const int64_t real = WallClockMicros();
    EXPECT_GT(real, int64_t{1700000000} * 1000000);  // the machine's clock again
}

// The power-cut storage's folders: made, listed, renamed with what they
// hold, deleted; each change and force in its log, in order.
TEST(PowerCutFolderTest, FoldersAreKeptAndTheirChangesLogged) {
    TPowerCutFileSystem fs;
    fs.Open("/pc/lipidia.dbf", faReadWrite, fsDenyNone, true);
    auto root = fs.OpenFolder("/pc/");
    EXPECT_EQ(root->Kind("lipidia.dbf"), fkFile);
    EXPECT_EQ(root->Kind("sauvegardes"), fkMissing);
    ASSERT_TRUE(root->MakeFolder("sauvegardes"));
    EXPECT_FALSE(root->MakeFolder("sauvegardes"));
    auto backups = root->OpenFolder("sauvegardes");
    ASSERT_TRUE(backups->MakeFolder("2026-12-21"));
    auto day = backups->OpenFolder("2026-12-21");
    day->OpenFile("lipidia.dbf", faReadWrite, fsDenyNone, ocCreateNew)->WriteAt("copy", 4, 0);
    EXPECT_THROW(day->OpenFile("lipidia.dbf", faReadWrite, fsDenyNone, ocCreateNew), EFOpenError);
    EXPECT_TRUE(day->Sync());

    std::vector<std::string> names;
    for (const TFolderEntry& e : root->List()) names.push_back(e.Name + (e.Kind == fkFolder ? "/" : ""));
    EXPECT_EQ(names, (std::vector<std::string>{"lipidia.dbf", "sauvegardes/"}));
    EXPECT_TRUE(backups->Rename("2026-12-21", *backups, "2026-12-22", false));
    EXPECT_TRUE(fs.FileExists("/pc/sauvegardes/2026-12-22/lipidia.dbf"));
    EXPECT_FALSE(fs.FileExists("/pc/sauvegardes/2026-12-21/lipidia.dbf"));
    EXPECT_FALSE(backups->DeleteFolder("2026-12-22"));  // not empty
    EXPECT_TRUE(backups->RemoveTree("2026-12-22"));
    EXPECT_TRUE(backups->List().empty());
    EXPECT_EQ(fs.FolderLog(),
              (std::vector<std::string>{"create /pc/lipidia.dbf", "mkdir /pc/sauvegardes",
                                        "mkdir /pc/sauvegardes/2026-12-21",
                                        "create /pc/sauvegardes/2026-12-21/lipidia.dbf",
                                        "sync /pc/sauvegardes/2026-12-21",
                                        "rename /pc/sauvegardes/2026-12-21 /pc/sauvegardes/2026-12-22",
                                        "delete /pc/sauvegardes/2026-12-22/lipidia.dbf",
                                        "rmdir /pc/sauvegardes/2026-12-22"}));
    {
        TScopedFileSystem installed(fs);
        EXPECT_TRUE(MakeFolders("/pc/entrant/traités"));
        EXPECT_EQ(KindOf("/pc/entrant/traités"), fkFolder);
        EXPECT_TRUE(SyncDirectory("/pc/entrant"));
    }
}

TEST(PathNamesTest, FolderAndName) {
    const struct {
        const char *Path, *Folder, *Name;
    } cases[] = {
        {"a/b/c", "a/b", "c"}, {"c", ".", "c"},   {"/c", "/", "c"},     {"/", "/", ""},
        {"a/b/", "a", "b"},    {"a//b", "a", "b"}, {"/pc/x.dbf", "/pc", "x.dbf"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(FolderOf(c.Path), c.Folder) << c.Path;
        EXPECT_EQ(NameOf(c.Path), c.Name) << c.Path;
    }
    EXPECT_EQ(JoinPath(".", "x"), "x");
    EXPECT_EQ(JoinPath("/", "x"), "/x");
    EXPECT_EQ(JoinPath("/pc/", "x"), "/pc/x");
    EXPECT_EQ(JoinPath("/pc", "x"), "/pc/x");
}

}  // namespace
