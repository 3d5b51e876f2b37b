// The register's safekeeping in the program: the check at start (what it
// says, "Oui" repairs, "Non" leaves the register as it is, no repair while
// another program writes) and the backup at quit (the day's folder, the
// number kept from the settings, none while another program writes).
#include <QDir>
#include <QFileInfo>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>
#include <memory>
#include <sys/stat.h>

#include "app/backups.h"
#include "app/settings.h"
#include "app/startup_check.h"
#include "engine/index/dbf_idxfile.h"
#include "engine/table/dbf_dbffile.h"
#include "tests/app/ui_helpers.h"

using namespace lipidia;

namespace {

// Runs dbftool to its end, for at most 30 seconds, and gives its exit code. The tests below expect
// 0 for a register that verifies or takes a change, and 1 for one that fails verify or refuses an
// append. Standard output is copied only when out is given.
int Tool(const QStringList& args, QString* out = nullptr) {
    QProcess p;
    p.start(QStringLiteral(LIPIDIA_DBFTOOL), args);
    p.waitForFinished(30000);
    if (out) *out = QString::fromUtf8(p.readAllStandardOutput());
    return p.exitCode();
}

}  // namespace

class TestSafekeeping : public QObject {
    Q_OBJECT

private:
    // Owns the directory: resetting it deletes the register, its index and any backup in it.
    // table_ is only a path inside and means nothing once dir_ is gone.
    std::unique_ptr<QTemporaryDir> dir_;
    QString table_;

    // A register of three patients with NOMINDEX; damaged: the first
    // record's name changed behind the index's back.
    void Make(bool damaged) {
        QVERIFY(uitest::MakeRegister(dir_->path(), {{"NOM=MARTIN"}, {"NOM=DUBOIS"}, {"NOM=ROUX"}}));
        // The index is made after the records are appended, so it holds three entries, the number
        // the repair messages below must give.
        QCOMPARE(Tool({"index", table_, "NOMINDEX", "NOM"}), 0);
        if (!damaged) return;
        QFile f(table_);
        QVERIFY(f.open(QIODevice::ReadWrite));
        const QByteArray head = f.read(12);
        // Bytes 8 and 9 hold the header's length, low byte first: 0x61 0x01 would give 97 + 256 =
        // 353. The casts keep a byte above 127 from turning negative where char is signed.
        const int headerSize = uint8_t(head[8]) | uint8_t(head[9]) << 8;
        // The extra 1 steps over the record's deletion flag, so the write lands on the first
        // column, which has to be NOM. Six characters cover the six of MARTIN, and the index keeps
        // its entry for the old name.
        f.seek(headerSize + 1);
        f.write("ZOLA  ");
    }
    int Verify() { return Tool({"verify", table_}); }
    // Changes one byte in place: ReadWrite does not truncate an existing file, so the rest of the
    // index stays as dbftool wrote it. Only the first character of byte is written.
    void PatchIndex(qint64 offset, const char* byte) {
        QFile f(dir_->filePath("lipidia.mdx"));
        QVERIFY(f.open(QIODevice::ReadWrite));
        QVERIFY(f.seek(offset));
        QCOMPARE(f.write(byte, 1), qint64(1));
    }
    QByteArray IndexBytes() {
        QFile f(dir_->filePath("lipidia.mdx"));
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }

private slots:
    void init() {
        dir_ = uitest::MakeTempDir();
        QVERIFY(dir_->isValid());
        table_ = dir_->filePath(QStringLiteral("lipidia.dbf"));
        qputenv("XDG_CONFIG_HOME", dir_->filePath(QStringLiteral("config")).toLocal8Bit());
    }
    void cleanup() { dir_.reset(); }

    // The register folder and the lab files' folder are said at start when
    // users outside the user's groups may write in them; a private folder
    // or the user's own group folder is not.
    void foldersOpenToOthersAreSaidAtStart() {
        const QString folder = dir_->path();
        const QString incoming = dir_->filePath(QStringLiteral("entrant"));
        QVERIFY(QDir().mkdir(incoming));
        struct Case {
            mode_t folderMode, incomingMode;
            QStringList said;  // the starts of the boxes' texts
        };
        const QString other = QString::fromUtf8(" peut être modifié par des utilisateurs extérieurs à votre groupe\u00A0: ");
        const Case cases[] = {
            {0700, 0700, {}},
            {02770, 02770, {}},  // the folder's group is the user's own
            {0777, 0700, {QString::fromUtf8("Le dossier du registre «\u00A0") + folder + QString::fromUtf8("\u00A0»") + other}},
            {0700, 0773, {QString::fromUtf8("Le dossier des fichiers du laboratoire «\u00A0") + incoming +
                          QString::fromUtf8("\u00A0»") + other}},
        };
        for (const Case& c : cases) {
            QCOMPARE(::chmod(QFile::encodeName(folder).constData(), c.folderMode), 0);
            QCOMPARE(::chmod(QFile::encodeName(incoming).constData(), c.incomingMode), 0);
            const auto boxes = uitest::WithBoxes(QStringList(c.said.size(), QStringLiteral("OK")),
                                                 [&] { WarnAboutOpenFolders(folder); });
            QCOMPARE(boxes.size(), c.said.size());
            for (qsizetype i = 0; i < boxes.size(); ++i) {
                QVERIFY2(boxes[i].text.startsWith(c.said[i]), qPrintable(boxes[i].text));
                QVERIFY(boxes[i].text.endsWith(
                    QString::fromUtf8("Voyez la page d'aide «\u00A0Partager le registre entre deux postes\u00A0».")));
                QCOMPARE(boxes[i].icon, QMessageBox::Warning);
            }
        }
        QCOMPARE(::chmod(QFile::encodeName(folder).constData(), 0700), 0);
    }

    void soundRegisterShowsNothing() {
        Make(false);
        // With no answers listed, a box that did appear would be recorded and dismissed, so the
        // test would fail on the next line instead of waiting for a click.
        const auto boxes = uitest::WithBoxes({}, [&] { CheckRegisterAtStart(table_, nullptr); });
        QVERIFY(boxes.isEmpty());
    }

    void ouiRepairsAndSaysHowManyEntries() {
        Make(true);
        // Makes sure the damage is one that verify sees, otherwise the 0 expected at the end would
        // prove nothing.
        QCOMPARE(Verify(), 1);
        // Answers are used in the order of the boxes: "&Oui" for the question, "OK" for the
        // result. They must match the button texts exactly, the ampersand included.
        const auto boxes = uitest::WithBoxes({"&Oui", "OK"}, [&] { CheckRegisterAtStart(table_, nullptr); });
        QCOMPARE(boxes.size(), 2);
        QVERIFY2(boxes[0].text.startsWith(QString::fromUtf8("Le registre semble endommagé\u00A0:")),
                 qPrintable(boxes[0].text));
        QVERIFY(boxes[0].text.contains(QStringLiteral("son index des noms ne correspond plus aux fiches")));
        QVERIFY(boxes[0].text.contains(QString::fromUtf8("Voulez-vous le réparer maintenant\u00A0?")));
        QCOMPARE(boxes[0].buttons, (QStringList{"&Oui", "&Non"}));
        QCOMPARE(boxes[0].defaultButton, QStringLiteral("&Oui"));
        QCOMPARE(boxes[0].escapeButton, QStringLiteral("&Non"));
        QCOMPARE(boxes[0].icon, QMessageBox::Warning);
        // Only one name was changed, yet the message counts 3: the number is that of all the
        // entries in the remade index.
        QCOMPARE(boxes[1].text,
                 QString::fromUtf8("Le registre a été réparé\u00A0: 3 entrées de l'index des noms ont été rétablies."));
        QCOMPARE(Verify(), 0);
    }

    // A torn append (its new size reached the disk as zeros, and its count)
    // and a mixed set (the memo file of an older set) are what the start
    // finds: the first is repaired to the records before it, count
    // included; the second is only said, with the advice to restore.
    void tornAppendAndMixedSetAtStart() {
        Make(false);
        QFile f(table_);
        QVERIFY(f.open(QIODevice::ReadWrite));
        const QByteArray before = f.readAll();
        const int recordSize = uint8_t(before[10]) | uint8_t(before[11]) << 8;
        QByteArray torn = before.left(before.size() - 1) + QByteArray(recordSize, '\0') + '\x1A';
        torn[4] = 4;
        f.seek(0);
        f.write(torn);
        f.close();
        const auto boxes = uitest::WithBoxes({"&Oui", "OK"}, [&] { CheckRegisterAtStart(table_, nullptr); });
        QCOMPARE(boxes.size(), 2);
        QVERIFY2(boxes[0].text.contains(QString::fromUtf8("la dernière fiche, qui était en cours d'ajout lors d'une "
                                                          "coupure, est incomplète")),
                 qPrintable(boxes[0].text));
        QVERIFY(f.open(QIODevice::ReadOnly));
        QCOMPARE(f.readAll(), before);
        f.close();
        QVERIFY(uitest::WithBoxes({}, [&] { CheckRegisterAtStart(table_, nullptr); }).isEmpty());

        QCOMPARE(Tool({"set", table_, "3", "MEMOLDL=une note"}), 0);
        QFile memo(dir_->filePath("lipidia.dbt"));
        QVERIFY(memo.resize(512));
        const auto mixed = uitest::WithBoxes({"OK"}, [&] { CheckRegisterAtStart(table_, nullptr); });
        QCOMPARE(mixed.size(), 1);
        QCOMPARE(mixed[0].buttons, (QStringList{"OK"}));
        QVERIFY2(mixed[0].text.contains(QString::fromUtf8("des notes de fiches manquent")), qPrintable(mixed[0].text));
        QVERIFY(mixed[0].text.contains(QString::fromUtf8("Restaurez la dernière sauvegarde du registre.")));
    }

    void nonLeavesTheRegisterAsItIs() {
        Make(true);
        // Read before the check runs, so the comparison at the end shows any byte the check
        // changed.
        const QByteArray index = [&] {
            QFile f(dir_->filePath("lipidia.mdx"));
            f.open(QIODevice::ReadOnly);
            return f.readAll();
        }();
        const auto boxes = uitest::WithBoxes({"&Non"}, [&] { CheckRegisterAtStart(table_, nullptr); });
        QCOMPARE(boxes.size(), 1);
        QFile f(dir_->filePath("lipidia.mdx"));
        QVERIFY(f.open(QIODevice::ReadOnly));
        QCOMPARE(f.readAll(), index);
    }

    void noRepairWhileAnotherProgramWrites() {
        Make(true);
        dbf::TDbfFile other;
        other.SetFileName(table_.toStdString());
        other.SetMode(dbf::pmSharedOpen);
        other.SetIndexSupport(dbf::DefaultIndexSupport());
        other.OpenTable();
        const auto boxes = uitest::WithBoxes({"OK"}, [&] { CheckRegisterAtStart(table_, nullptr); });
        QCOMPARE(boxes.size(), 1);
        QVERIFY(boxes[0].text.contains(QStringLiteral("Un autre programme utilise le registre en ce moment")));
        QCOMPARE(boxes[0].buttons, (QStringList{"OK"}));
        other.CloseTable();
        QCOMPARE(Verify(), 1);
    }

    // A name index made for another collation (here a language byte the
    // engine does not know) keeps the register from being changed: the
    // check says so and "Oui" makes it again for the register's, after
    // which the register verifies and takes changes.
    void declinedIndexIsRebuiltOnOui() {
        Make(false);
        PatchIndex(31, "\xFF");
        // The refused append adds no record, so the register still has three when the index is
        // made again, as the message below says.
        QCOMPARE(Tool({"append", table_, "NOM=NOUVEAU"}), 1);
        const auto boxes = uitest::WithBoxes({"&Oui", "OK"}, [&] { CheckRegisterAtStart(table_, nullptr); });
        QCOMPARE(boxes.size(), 2);
        QCOMPARE(boxes[0].text,
                 QString::fromUtf8("Le registre semble endommagé\u00A0:\n– son index des noms a été fait pour un "
                                   "autre ordre de tri (par un programme réglé pour une autre langue, ou il est "
                                   "abîmé)\u00A0: tant qu'il est là, le registre ne peut pas être modifié.\n\n"
                                   "Voulez-vous le réparer maintenant\u00A0? Les fiches enregistrées sont "
                                   "conservées\u00A0: l'index est reconstruit à partir d'elles."));
        QCOMPARE(boxes[0].buttons, (QStringList{"&Oui", "&Non"}));
        QCOMPARE(boxes[1].text,
                 QString::fromUtf8("Le registre a été réparé\u00A0: 3 entrées de l'index des noms ont été rétablies."));
        QCOMPARE(Verify(), 0);
        QCOMPARE(Tool({"append", table_, "NOM=NOUVEAU"}), 0);
        // A last check after the append must stay silent, which shows that the new record went
        // into the remade index as well.
        QVERIFY(uitest::WithBoxes({}, [&] { CheckRegisterAtStart(table_, nullptr); }).isEmpty());
    }

    // A declined name index whose tags cannot be read cannot be made again:
    // the check says so, with the engine's line, offers no repair and
    // leaves the index as it is.
    void declinedIndexThatCannotBeRebuiltIsOnlySaid() {
        Make(false);
        PatchIndex(31, "\xFF");
        PatchIndex(28, "\xC8");  // 200 tags, far beyond 47
        // Taken after both patches: the index must stay as damaged as it is now.
        const QByteArray index = IndexBytes();
        const auto boxes = uitest::WithBoxes({"OK"}, [&] { CheckRegisterAtStart(table_, nullptr); });
        QCOMPARE(boxes.size(), 1);
        QCOMPARE(boxes[0].buttons, (QStringList{"OK"}));
        QCOMPARE(boxes[0].text,
                 QString::fromUtf8("Le registre semble endommagé\u00A0:\n– son index des noms ne peut pas servir "
                                   "sur ce poste et ne peut pas y être refait\u00A0: tant qu'il est là, le registre "
                                   "ne peut pas être modifié.\n\nLe registre peut être consulté mais pas modifié. "
                                   "Faites vérifier le poste et le registre par la personne qui s'en occupe.\n\n"
                                   "Voyez la page d'aide «\u00A0Sauvegardes et réparation\u00A0».\n\nMessage du "
                                   "moteur\u00A0: Index file \"") +
                     dir_->filePath("lipidia.mdx") +
                     QStringLiteral("\" can not be rebuilt here: its tags can not be read (Invalid DBF file.)."));
        QCOMPARE(IndexBytes(), index);
    }

    void backupAtQuitKeepsTheLastDays() {
        Make(false);
        const QString root = dir_->filePath(QStringLiteral("sauvegardes"));
        // Default: 10 kept.
        for (int d = 1; d <= 12; ++d) QVERIFY(!BackupAtQuit(table_, QDate(2026, 12, d)).Folder.isEmpty());
        QCOMPARE(QDir(root).entryList(QDir::Dirs | QDir::NoDotAndDotDot).size(), 10);
        QCOMPARE(QDir(root).entryList(QDir::Dirs | QDir::NoDotAndDotDot).first(), QStringLiteral("2026-12-03"));
        QString out;
        QCOMPARE(Tool({"dump", root + "/2026-12-12/lipidia.dbf"}, &out), 0);
        QVERIFY(out.contains(QStringLiteral("DUBOIS")));
        QCOMPARE(Tool({"verify", root + "/2026-12-12/lipidia.dbf"}), 0);

        {
            auto s = LipidiaSettings();
            s->setValue(QString::fromLatin1(kBackupCountKey), 2);
        }
        QVERIFY(!BackupAtQuit(table_, QDate(2026, 12, 13)).Folder.isEmpty());
        QCOMPARE(QDir(root).entryList(QDir::Dirs | QDir::NoDotAndDotDot),
                 (QStringList{"2026-12-12", "2026-12-13"}));
        {
            auto s = LipidiaSettings();
            s->setValue(QString::fromLatin1(kBackupCountKey), 0);
        }
        QVERIFY(BackupAtQuit(table_, QDate(2026, 12, 14)).Folder.isEmpty());
        QVERIFY(!QDir(root + "/2026-12-14").exists());
    }

    // The backup at quit is patients' data as the register is: its folders
    // and copies are the owner's only, or the group's too in a folder the
    // practice's group writes to, whatever the umask.
    void backupAtQuitIsPrivate_data() {
        QTest::addColumn<int>("registerFolder");
        QTest::addColumn<int>("umask");
        QTest::addColumn<int>("folders");
        QTest::addColumn<int>("files");
        QTest::newRow("private folder") << 0700 << 022 << 0700 << 0600;
        QTest::newRow("private folder, open umask") << 0755 << 0 << 0700 << 0600;
        QTest::newRow("group folder") << 02770 << 022 << 0770 << 0660;
        QTest::newRow("group folder, strict umask") << 02770 << 077 << 0770 << 0660;
    }
    void backupAtQuitIsPrivate() {
        QFETCH(int, registerFolder);
        QFETCH(int, umask);
        QFETCH(int, folders);
        QFETCH(int, files);
        Make(false);
        QVERIFY(::chmod(QFile::encodeName(dir_->path()).constData(), static_cast<mode_t>(registerFolder)) == 0);
        const mode_t saved = ::umask(static_cast<mode_t>(umask));
        const QString folder = BackupAtQuit(table_, QDate(2026, 12, 21)).Folder;
        ::umask(saved);
        QCOMPARE(folder, dir_->filePath(QStringLiteral("sauvegardes/2026-12-21")));
        auto mode = [](const QString& path) {
            struct stat st;
            return ::stat(QFile::encodeName(path).constData(), &st) == 0 ? int(st.st_mode & 0777) : -1;
        };
        QCOMPARE(mode(dir_->filePath(QStringLiteral("sauvegardes"))), folders);
        QCOMPARE(mode(folder), folders);
        for (const char* name : {"lipidia.dbf", "lipidia.dbt", "lipidia.mdx"})
            QCOMPARE(mode(folder + QLatin1Char('/') + QLatin1String(name)), files);
    }

    void backupWhileAnotherProgramWrites() {
        Make(false);
        dbf::TDbfFile other;
        other.SetFileName(table_.toStdString());
        other.SetMode(dbf::pmSharedOpen);
        other.SetIndexSupport(dbf::DefaultIndexSupport());
        other.OpenTable();
        const TQuitBackup made = BackupAtQuit(table_, QDate(2026, 12, 21));
        QVERIFY2(made.Failure.isEmpty(), qPrintable(made.Failure));
        QCOMPARE(Tool({"verify", dir_->filePath("sauvegardes/2026-12-21/lipidia.dbf")}), 0);
    }

    // The backup at quit never goes through a link: a companion file or
    // the backups' folder linked elsewhere refuses it (the linked file is
    // not copied, no empty day folder is left), and pruning never deletes
    // what a linked day folder points to.
    void backupAtQuitNeverGoesThroughLinks() {
        Make(false);
        QTemporaryDir victim;
        QFile secret(victim.filePath("secret.txt"));
        QVERIFY(secret.open(QIODevice::WriteOnly));
        secret.write("the victim's secret");
        secret.close();
        const QString day = dir_->filePath(QStringLiteral("sauvegardes/2026-12-21"));
        const QString mdx = dir_->filePath(QStringLiteral("lipidia.mdx"));
        QVERIFY(QFile::rename(mdx, mdx + QStringLiteral(".kept")));
        QVERIFY(QFile::link(secret.fileName(), mdx));
        const TQuitBackup linkedFile = BackupAtQuit(table_, QDate(2026, 12, 21));
        QVERIFY(linkedFile.Failure.contains(QStringLiteral("symbolic link")));
        QVERIFY(!QFileInfo::exists(day));
        QVERIFY(QFile::remove(mdx));
        QVERIFY(QFile::rename(mdx + QStringLiteral(".kept"), mdx));

        QVERIFY(QDir().rmpath(dir_->filePath(QStringLiteral("sauvegardes"))) ||
                !QFileInfo::exists(dir_->filePath(QStringLiteral("sauvegardes"))));
        QVERIFY(QFile::link(victim.path(), dir_->filePath(QStringLiteral("sauvegardes"))));
        const TQuitBackup linkedFolder = BackupAtQuit(table_, QDate(2026, 12, 21));
        QVERIFY2(linkedFolder.Failure.contains(QStringLiteral("est un lien")), qPrintable(linkedFolder.Failure));
        QCOMPARE(QDir(victim.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), QStringList{"secret.txt"});
        QVERIFY(QFile::remove(dir_->filePath(QStringLiteral("sauvegardes"))));

        // Pruning: the oldest "day" is a link to the victim's folder.
        QVERIFY(QDir().mkpath(dir_->filePath(QStringLiteral("sauvegardes"))));
        QVERIFY(QFile::link(victim.path(), dir_->filePath(QStringLiteral("sauvegardes/2000-01-01"))));
        {
            auto s = LipidiaSettings();
            s->setValue(QString::fromLatin1(kBackupCountKey), 1);
        }
        QVERIFY(BackupAtQuit(table_, QDate(2026, 12, 21)).Failure.isEmpty());
        QVERIFY(QFile::exists(secret.fileName()));
        QCOMPARE(Tool({"verify", day + QStringLiteral("/lipidia.dbf")}), 0);
    }

    // A backup at quit that fails is said at once, in French, and every
    // start recalls it until a backup is made again.
    void failedBackupIsShownAndRecalled() {
        Make(false);
        QVERIFY(BackupAtQuit(table_, QDate(2026, 12, 20)).Failure.isEmpty());
        // A file where the day's folder should be: the copy cannot be put there.
        QVERIFY(QFile(dir_->filePath("sauvegardes/2026-12-21")).open(QIODevice::WriteOnly));
        const TQuitBackup failed = BackupAtQuit(table_, QDate(2026, 12, 21));
        QVERIFY(!failed.Failure.isEmpty());
        const auto shown = uitest::WithBoxes({"OK"}, [&] { ShowQuitBackupFailure(failed); });
        QCOMPARE(shown.size(), 1);
        QVERIFY2(shown[0].text.startsWith(QString::fromUtf8("La sauvegarde du registre n'a pas pu être faite\u00A0: ")),
                 qPrintable(shown[0].text));
        QVERIFY(shown[0].text.contains(QString::fromUtf8("date du 20/12/2026.")));
        for (int start = 0; start < 2; ++start) {
            const auto reminded = uitest::WithBoxes({"OK"}, [&] { RemindFailedBackup(); });
            QCOMPARE(reminded.size(), 1);
            QVERIFY2(reminded[0].text.startsWith(QString::fromUtf8(
                         "Rappel\u00A0: la sauvegarde du registre faite en quittant LIPIDIA le 21/12/2026 a échoué")),
                     qPrintable(reminded[0].text));
        }
        QVERIFY(QFile::remove(dir_->filePath("sauvegardes/2026-12-21")));
        const TQuitBackup made = BackupAtQuit(table_, QDate(2026, 12, 21));
        QVERIFY(made.Failure.isEmpty());
        QVERIFY(uitest::WithBoxes({}, [&] { ShowQuitBackupFailure(made); }).isEmpty());
        QVERIFY(uitest::WithBoxes({}, [&] { RemindFailedBackup(); }).isEmpty());
    }
};

// Supplies a main with the application object the message boxes need. The .moc include after it is
// required because the Q_OBJECT class is defined in a source file.
QTEST_MAIN(TestSafekeeping)
#include "safekeeping_test.moc"
