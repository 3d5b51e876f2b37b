// The register in a folder other users may write: links they plant where our
// files go, and races they win between our looking and our writing (won
// here at the chosen call through the fault storage's hook), never make us
// write, cut or create anything where the link points.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <functional>
#include <string>

#include "app/register_file.h"
#include "engine/dataset/dbf_backup.h"
#include "engine/index/dbf_idxfile.h"
#include "engine/index/dbf_tablecheck.h"
#include "engine/table/dbf_common.h"
#include "platform/fault_file.h"
#include "platform/file.h"
#include "tests/reliability/rel_fixture.h"

namespace {

using namespace reltest;

class SharedFolder : public ::testing::Test {
protected:
    void SetUp() override {
        victim = elsewhere.File("notes.txt");
        std::ofstream(victim, std::ios::binary) << "the victim's notes";
    }
    bool VictimUntouched() { return ReadFile(victim) == "the victim's notes"; }
    // Before every open in folder of a name that is not there yet and is
    // none of keep, another user plants a link to the victim's file there.
    void PlantLinksBeforeOpens(const std::string& folder, const std::vector<std::string>& keep) {
        faults.BeforeCall = [this, folder, keep](platform::TFaultCall call, const std::string& path) {
            if (call != platform::fcOpen || platform::FolderOf(path) != folder) return;
            for (const std::string& k : keep)
                if (platform::NameOf(path) == k) return;
            if (platform::KindOf(path) != platform::fkMissing) return;
            ASSERT_EQ(::symlink(victim.c_str(), path.c_str()), 0) << path;
            ++planted;
        };
    }
    TempDir dir, elsewhere;
    std::string victim;
    platform::TFaultFileSystem faults;
    int planted = 0;
};

// A temporary is made under a name nobody can know ahead, exclusively: a
// link planted just before it is made, under the name an earlier version
// used ("X.tmp", "reg~.mdx"), gets nothing written through it.
TEST_F(SharedFolder, TemporariesAreNeverWrittenThroughAPlantedLink) {
    const std::string path = dir.File("reg.dbf");
    const std::vector<std::string> finals = {"reg.dbf", "reg.dbt", "reg.mdx"};
    const struct {
        const char* what;
        std::string folder;  // where the files end
        std::string raced;   // where the new names are opened
        std::function<void()> prepare, run;
    } cases[] = {
        {"restore", dir.Path(), dir.Path(), [] {}, [&] { dbf::RestoreTable(dir.File("sauvegardes"), path); }},
        {"index rebuild", dir.Path(), dir.Path(),
         [&] {
             // A production index of another language driver: declined, and
             // rebuilt by the repair.
             std::fstream io(dir.File("reg.mdx"), std::ios::in | std::ios::out | std::ios::binary);
             io.seekp(dbf::mdxhdr::kLanguageId);
             io.put(char(0xFF));
             io.close();
             ASSERT_TRUE(dbf::CheckTable(path, 1000).IndexDeclined);
         },
         [&] { EXPECT_EQ(dbf::RepairTable(path), 3); }},
    };
    CreateRegister(path);
    {
        auto t = OpenRegister(path, dbf::pmSharedOpen);
        for (int i = 0; i < 3; ++i) AppendRecord(*t, {"NOM" + std::to_string(i), "ID" + std::to_string(i), 1, "memo"});
        t->CloseTable();
    }
    ASSERT_TRUE(dbf::BackupTable(path, dir.File("sauvegardes")).Faults.empty());
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        c.prepare();
        planted = 0;
        PlantLinksBeforeOpens(c.raced, finals);
        {
            platform::TScopedFileSystem installed(faults);
            c.run();
        }
        faults.BeforeCall = nullptr;
        EXPECT_GT(planted, 0) << "no open of a new name to race";
        EXPECT_TRUE(VictimUntouched()) << ReadFile(victim).substr(0, 40);
        for (const std::string& name : finals)
            EXPECT_EQ(platform::KindOf(platform::JoinPath(c.folder, name)), platform::fkFile) << name;
        EXPECT_TRUE(dbf::CheckTable(platform::JoinPath(c.folder, "reg.dbf"), 1000).Ok());
        // The planted links are left as they are; only our files were made.
        for (const platform::TFolderEntry& e : platform::ListFolder(c.folder)) {
            if (e.Kind != platform::fkFile || e.Name == dbf::kBackupManifest) continue;
            EXPECT_TRUE(std::find(finals.begin(), finals.end(), e.Name) != finals.end()) << "left: " << e.Name;
        }
    }
}

// A backup makes its files in a folder of its own, made anew: a link
// planted there at any name, the manifest's included, refuses the backup,
// and nothing is written through it; the next backup, unhindered, makes
// the set.
TEST_F(SharedFolder, ABackupRefusesALinkPlantedInItsNewFolder) {
    const std::string path = dir.File("reg.dbf"), dest = dir.File("sauvegardes");
    CreateRegister(path);
    {
        auto t = OpenRegister(path, dbf::pmSharedOpen);
        AppendRecord(*t, {"NOM", "ID", 1, "memo"});
        t->CloseTable();
    }
    for (const char* name : {"reg.dbf", "reg.dbt", "reg.mdx", dbf::kBackupManifest}) {
        SCOPED_TRACE(name);
        planted = 0;
        faults.BeforeCall = [&](platform::TFaultCall call, const std::string& p) {
            if (call == platform::fcOpen && p == dest + ".partial/" + name && planted++ == 0) {
                ASSERT_EQ(::symlink(victim.c_str(), p.c_str()), 0);
            }
        };
        {
            platform::TScopedFileSystem installed(faults);
            EXPECT_THROW(dbf::BackupTable(path, dest), platform::EFOpenError);
        }
        faults.BeforeCall = nullptr;
        EXPECT_EQ(planted, 1);
        EXPECT_TRUE(VictimUntouched());
        EXPECT_EQ(platform::KindOf(dest), platform::fkMissing);
        EXPECT_EQ(platform::KindOf(dest + ".partial"), platform::fkMissing);
    }
    EXPECT_TRUE(dbf::BackupTable(path, dest).Faults.empty());
    EXPECT_TRUE(VictimUntouched());
}

// A backup holds the other programs' writers off while it copies: an
// append tried between the copies of two of the set's files waits for it
// and, past the lock wait limit, is refused; the set stays whole. Readers
// read on.
TEST_F(SharedFolder, ABackupHoldsWritersOffWhileItCopies) {
    const std::string path = dir.File("reg.dbf"), dest = dir.File("bk");
    CreateRegister(path);
    auto other = OpenRegister(path, dbf::pmSharedOpen);
    for (int i = 0; i < 5; ++i) AppendRecord(*other, {"NOM" + std::to_string(i), "ID", 1, "memo"});
    const int limit = platform::LockWaitLimit();
    platform::SetLockWaitLimit(100);
    int tried = 0;
    bool refused = false;
    faults.BeforeCall = [&](platform::TFaultCall call, const std::string& p) {
        if (call != platform::fcOpen || p != dest + ".partial/reg.mdx" || tried++ > 0) return;
        try {
            AppendRecord(*other, {"LATER", "ID", 2, "a memo written during the copy"});
        } catch (const dbf::EDbfError& e) {
            refused = e.Kind() == dbf::EDbfError::ekFileLocked;
        }
        auto reader = OpenRegister(path, dbf::pmReadOnly);
        EXPECT_EQ(reader->RecordCount(), 5);
    };
    {
        platform::TScopedFileSystem installed(faults);
        const dbf::TBackupResult r = dbf::BackupTable(path, dest);
        EXPECT_TRUE(r.Faults.empty()) << r.Faults.front();
        EXPECT_EQ(r.Records, 5);
    }
    faults.BeforeCall = nullptr;
    platform::SetLockWaitLimit(limit);
    EXPECT_GE(tried, 1);
    EXPECT_TRUE(refused);
    EXPECT_TRUE(dbf::CheckTable(dest + "/reg.dbf", 1000).Ok());
    other->CloseTable();
}

// Another user plants a link by one of the register's names while the
// first start or dbftool init makes it: the creation is refused, nothing is
// made where the link points, and no register half made is left.
TEST_F(SharedFolder, RegisterCreationRefusesALinkPlantedMeanwhile) {
    const std::string folder = dir.File("cabinet");
    faults.BeforeCall = [&](platform::TFaultCall call, const std::string& path) {
        if (call == platform::fcOpen && path == folder + "/lipidia.dbf" && planted++ == 0) {
            ASSERT_EQ(::symlink(victim.c_str(), (folder + "/lipidia.mdx").c_str()), 0);
        }
    };
    platform::TScopedFileSystem installed(faults);
    try {
        lipidia::CreateRegister(folder);
        ADD_FAILURE() << "made with a link among its files";
    } catch (const dbf::EDbfError& e) {
        EXPECT_EQ(std::string(e.what()),
                  "\"" + folder + "/lipidia.mdx\" is a symbolic link; the register is not made through it");
    }
    EXPECT_TRUE(VictimUntouched());
    EXPECT_EQ(platform::KindOf(folder + "/lipidia.dbf"), platform::fkMissing);
    EXPECT_EQ(platform::KindOf(folder + "/lipidia.dbt"), platform::fkMissing);
    EXPECT_EQ(platform::KindOf(folder + "/lipidia.mdx"), platform::fkLink);
}

// A link where a register file should be refuses the register's opening for
// changes with a message that says so; the linked file is never written.
TEST_F(SharedFolder, ALinkAmongTheRegistersFilesIsRefused) {
    const struct {
        const char* name;
        bool dangling;  // the link points nowhere
    } cases[] = {{"reg.dbt", false}, {"reg.mdx", false}, {"reg.dbf", false}, {"reg.dbf", true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.name) + (c.dangling ? ", dangling" : ""));
        TempDir here;
        const std::string path = here.File("reg.dbf");
        CreateRegister(path);
        const std::string linked = here.File(c.name);
        ASSERT_EQ(::unlink(linked.c_str()), 0);
        ASSERT_EQ(::symlink(c.dangling ? elsewhere.File("nothing").c_str() : victim.c_str(), linked.c_str()), 0);
        try {
            OpenRegister(path, dbf::pmSharedOpen);
            ADD_FAILURE() << "opened for changes through the link";
        } catch (const platform::EFOpenError& e) {
            EXPECT_EQ(std::string(e.what()),
                      "Cannot open file \"" + linked + "\". The name is a symbolic link, which is not followed");
        }
        EXPECT_TRUE(VictimUntouched());
        EXPECT_FALSE(platform::FileExists(elsewhere.File("nothing")));
    }
}

}  // namespace
