// Backup and restore on the power-cut storage: every file and folder they
// make, rename, delete and force goes through the installed file system, so
// the storage sees (and a test can cut) all of it, and nothing reaches the
// machine's disk.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "engine/dataset/dbf_backup.h"
#include "platform/file.h"
#include "platform/powercut_file.h"
#include "tests/reliability/rel_fixture.h"

namespace {

using namespace reltest;

TEST(StorageSeam, BackupAndRestoreRunOnThePowerCutStorage) {
    platform::TPowerCutFileSystem fs;
    platform::TScopedFileSystem installed(fs);
    const std::string table = "/pc/reg.dbf", day = "/pc/sauvegardes/2026-12-21";
    CreateRegister(table);
    {
        auto t = OpenRegister(table, dbf::pmSharedOpen);
        for (int i = 0; i < 3; ++i) AppendRecord(*t, {"NOM" + std::to_string(i), "ID" + std::to_string(i), 1, "memo"});
        t->CloseTable();
    }
    const platform::TPowerCutFileSystem::TImage saved = fs.Current();

    const dbf::TBackupResult backup = dbf::BackupTable(table, day);
    EXPECT_EQ(backup.Records, 3);
    EXPECT_TRUE(backup.Faults.empty());
    platform::TPowerCutFileSystem::TImage now = fs.Current();
    for (const char* name : {"reg.dbf", "reg.dbt", "reg.mdx"})
        EXPECT_TRUE(now.at(day + "/" + name) == saved.at("/pc/" + std::string(name))) << name;
    // The folders made and forced in their holders; the set written into
    // DEST.partial, its folder forced, then renamed into place and the
    // holder forced.
    const std::vector<std::string>& log = fs.FolderLog();
    auto at = [&](const std::string& entry) { return std::find(log.begin(), log.end(), entry); };
    const auto made = at("mkdir /pc/sauvegardes"), partial = at("mkdir " + day + ".partial");
    ASSERT_NE(made, log.end());
    ASSERT_NE(partial, log.end());
    const auto holderSynced = std::find(made, log.end(), "sync /pc");
    EXPECT_NE(holderSynced, log.end());
    const auto setSynced = at("sync " + day + ".partial"), renamed = at("rename " + day + ".partial " + day);
    ASSERT_NE(setSynced, log.end());
    ASSERT_NE(renamed, log.end());
    EXPECT_LT(setSynced, renamed);
    EXPECT_NE(std::find(renamed, log.end(), "sync /pc/sauvegardes"), log.end());

    // The register changed after the backup comes back as it was.
    {
        auto t = OpenRegister(table, dbf::pmSharedOpen);
        AppendRecord(*t, {"APRES", "ID9", 2, "later"});
        t->CloseTable();
    }
    EXPECT_EQ(dbf::RestoreTable(day, table).Records, 3);
    now = fs.Current();
    for (const char* name : {"reg.dbf", "reg.dbt", "reg.mdx"})
        EXPECT_TRUE(now.at("/pc/" + std::string(name)) == saved.at("/pc/" + std::string(name))) << name;
    for (const auto& [path, bytes] : now) {
        const std::string folder = platform::FolderOf(path);
        EXPECT_TRUE(folder == "/pc" || folder == day || folder.starts_with("/pc/sauvegardes/avant-restauration-"))
            << "left: " << path;
    }
}

}  // namespace
