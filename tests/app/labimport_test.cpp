// F3 in the main window: the lab's files of the incoming folder imported
// into the register, moved with their notes, and the summary box; the
// incoming folder's setting; the importer's field ranges are the spin
// fields' own.
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QSettings>
#include <QtTest>
#include <memory>

#include "app/labimport.h"
#include "app/principal.h"
#include "app/settings.h"
#include "engine/dataset/db_dataset.h"
#include "hprim/hprim_mapping.h"
#include "ui_helpers.h"

using lipidia::TForm1;

namespace {

// One invented patient's panel, HPRIM Médecins, ISO-8859-1, CRLF.
QByteArray LabFile(const QString& nom, const QString& exam, const QString& results) {
    // Line 1 holds a title here: the sex.
    QString text = QStringLiteral("MME\n") + nom + QStringLiteral("\nMarie\n1 RUE DE L'EXEMPLE\n\n00000 VILLE-FICTIVE\n14/07/1961\n\n2611030042\n") +
                   exam + QStringLiteral("\nLABEX      LABORATOIRE EXEMPLE\nMEDEX      DR EXEMPLE Paul\n\nBilan lipidique prélevé\n****LAB****\n") +
                   results + QStringLiteral("****FIN****\n****FINFICHIER****\n");
    // The pieces, and any result lines a caller passes, use bare line feeds; this one pass makes
    // them CRLF. A result line that already ended in CRLF would come out with two carriage
    // returns.
    text.replace(QStringLiteral("\n"), QStringLiteral("\r\n"));
    // Latin-1 gives one byte per character, so the È of LEFÈVRE leaves as the single byte 0xC8.
    return text.toLatin1();
}

// QVERIFY returns from this function only: if the open fails, the test is marked failed but the
// caller carries on with its next line.
void Write(const QString& path, const QByteArray& bytes) {
    QFile f(path);
    // WriteOnly empties a file that already exists, which lets the mapping test replace its faulty
    // file by calling Write again.
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write(bytes);
}

// The relative paths of what lies under a folder, subfolders included. The iterator promises no
// order, so the list is sorted and can be compared as a whole.
QStringList Tree(const QString& dir) {
    QStringList out;
    // Without the Hidden flag the lock file, whose name begins with a dot, would be missing from
    // the list.
    QDirIterator it(dir, QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext()) out << QDir(dir).relativeFilePath(it.next());
    out.sort();
    return out;
}

}  // namespace

class TestLabImport : public QObject {
    Q_OBJECT

private:
    std::unique_ptr<QTemporaryDir> dir_;
    // Declared after the folder, so that it is destroyed first even without cleanup().
    std::unique_ptr<TForm1> form_;
    QString Dir() const { return dir_->path(); }
    // Makes a register of one record, then the window on it; nullptr if either step fails, so
    // callers wrap it in QVERIFY. The register comes first because the window opens it while being
    // constructed.
    TForm1* Open() {
        if (!uitest::MakeRegister(Dir(), {{"NOM=ZOLA", "PRENOM=Emile", "EXAMEN=01/01/2026", "CT=2.00"}})) return nullptr;
        form_ = std::make_unique<TForm1>();
        form_->show();
        QApplication::setActiveWindow(form_.get());
        if (!QTest::qWaitForWindowActive(form_.get())) return nullptr;
        return form_.get();
    }
    // Sends the key to the name box rather than to the window, so F3 has to work while a text box
    // receives the keys. Returns the boxes that came up.
    QList<uitest::SeenBox> PressF3() {
        return uitest::WithBoxes({QStringLiteral("OK")}, [&] { QTest::keyClick(form_->EditNOM, Qt::Key_F3); });
    }

private slots:
    // Qt Test runs this before each test function. Both variables must be set before Open(), and
    // the private configuration folder keeps the user's own settings file out of the tests.
    void init() {
        dir_ = uitest::MakeTempDir();
        QVERIFY(dir_->isValid());
        qputenv("LIPIDIA_DIR", Dir().toLocal8Bit());
        qputenv("XDG_CONFIG_HOME", QDir(Dir()).filePath(QStringLiteral("config")).toLocal8Bit());
    }
    void cleanup() {
        // The window goes before the folder, whose destructor deletes the files the window works
        // on.
        form_.reset();
        dir_.reset();
    }

    // Sixty refused files: the box shows the counts and the beginning of
    // the list, the rest in its scrolling details, and stays within the
    // screen (the whole list made it twice the screen's height).
    void manyRefusedFilesKeepTheBoxSmall() {
        QVERIFY(Open());
        const QString in = Dir() + QStringLiteral("/entrant");
        QVERIFY(QDir().mkpath(in));
        for (int i = 0; i < 60; ++i)
            Write(in + QStringLiteral("/texte-%1.txt").arg(i, 2, 10, QLatin1Char('0')), "Compte rendu en texte seul.\r\n");
        const QList<uitest::SeenBox> boxes = PressF3();
        QCOMPARE(boxes.size(), 1);
        // Sixty names of twelve characters are already 720 without separators, so a box holding
        // the full list cannot pass this limit.
        QVERIFY2(boxes[0].text.size() < 700, qPrintable(QString::number(boxes[0].text.size())));
        QVERIFY(boxes[0].text.startsWith(QStringLiteral("Aucun examen importé, 60 fichiers rejetés : texte-00.txt")));
        QVERIFY(boxes[0].text.endsWith(QStringLiteral(" … (la suite dans les détails)")));
    }

    void f3ImportsTheIncomingFolder() {
        QVERIFY(Open());
        const QString in = Dir() + QStringLiteral("/entrant");
        QVERIFY(QDir().mkpath(in));
        const QString panel = QStringLiteral("RES|CHOLESTEROL TOTAL|CT|N|2.31|g/l||||F\nRES|CHOLESTEROL HDL|HDL|N|0.58|g/l||||F\n");
        Write(in + "/1.hpr", LabFile(QStringLiteral("DURAND"), QStringLiteral("03/11/2026"), panel));
        // Another name and another date than 1.hpr, so it counts as a second examination.
        Write(in + "/2.hpr", LabFile(QStringLiteral("LEFÈVRE"), QStringLiteral("04/11/2026"), panel));
        Write(in + "/3.hpr", LabFile(QStringLiteral("DURAND"), QStringLiteral("03/11/2026"), panel));  // again
        // It has no ****LAB**** line, which is the reason the box and the note must give.
        Write(in + "/4.txt", "Compte rendu en texte seul.\r\n");
        const QList<uitest::SeenBox> boxes = PressF3();
        QCOMPARE(boxes.size(), 1);
        QCOMPARE(boxes[0].title, QStringLiteral("LIPIDIA 1.0"));
        // Files 1 and 2 are imported, 3 repeats 1 and is the duplicate, and 4 is the refused one.
        QCOMPARE(boxes[0].text, QStringLiteral("2 examens importés, 1 doublon, 1 fichier rejeté : 4.txt (aucun bloc "
                                               "****LAB**** : compte rendu en texte seul, les valeurs ne sont pas lues "
                                               "dans le texte)."));
        QCOMPARE(boxes[0].icon, QMessageBox::Warning);
        // The duplicate goes to "traités" with a report like the imported files; only the refused
        // file goes to "rejetés", with its reason beside it. The lock file stays after the import.
        QCOMPARE(Tree(in), (QStringList{".lipidia-import.lock", "rejetés", "rejetés/4.txt", "rejetés/4.txt.motif.txt", "traités",
                                        "traités/1.hpr", "traités/1.hpr.compte-rendu.txt", "traités/2.hpr",
                                        "traités/2.hpr.compte-rendu.txt", "traités/3.hpr",
                                        "traités/3.hpr.compte-rendu.txt"}));
        // Imported records follow the existing one in file order, and the duplicate adds no third.
        // The parts are name, first name, examination date and total cholesterol, so 2.00 reads
        // back as 2.
        QCOMPARE(uitest::StoredRecords(Dir()), (QStringList{"ZOLA/Emile/01/01/2026/2", "DURAND/Marie/03/11/2026/2.31",
                                                            "LEFÈVRE/Marie/04/11/2026/2.31"}));
        // The window's table sees them as another program's appends.
        form_->Image20Click();
        QCOMPARE(form_->EditNOM->text(), QStringLiteral("LEFÈVRE"));
        // Comes from the title MME on the first line of the lab file.
        QCOMPARE(form_->EditSEXE->currentText(), QStringLiteral("Féminin"));
        // Nothing left: the box says so.
        const QList<uitest::SeenBox> again = PressF3();
        // The folder still holds the lock file and the two subfolders from the first import, and
        // these do not count as files to import.
        QCOMPARE(uitest::Texts(again), QStringList{QStringLiteral("Aucun fichier du laboratoire à importer : le dossier "
                                                                  "« %1 » est vide.")
                                                       .arg(in)});
    }

    // A link where F3 would write (planted by another user of a shared
    // folder) stops it with a box naming the link; nothing is imported or
    // moved, and what the link points to is left as it was.
    void f3RefusesLinksWhereItWrites() {
        QVERIFY(Open());
        const QString in = Dir() + QStringLiteral("/entrant"), elsewhere = Dir() + QStringLiteral("/ailleurs");
        const QString panel = QStringLiteral("RES|CHOLESTEROL TOTAL|CT|N|2.31|g/l||||F\n");
        QVERIFY(QDir().mkpath(elsewhere));
        Write(elsewhere + "/1.hpr", LabFile(QStringLiteral("DURAND"), QStringLiteral("03/11/2026"), panel));
        // QFile::link takes the target first: the incoming folder's path becomes a link to the
        // other folder.
        QVERIFY(QFile::link(elsewhere, in));
        QCOMPARE(uitest::Texts(PressF3()),
                 QStringList{QStringLiteral("Le dossier des fichiers du laboratoire « %1 » est un lien symbolique : "
                                            "l'import ne suit pas les liens. Supprimez ce lien ou remplacez-le par un "
                                            "dossier.")
                                 .arg(in)});
        // Not even a lock file may appear behind the link, so the refusal has to come before the
        // first write.
        QCOMPARE(Tree(elsewhere), QStringList{QStringLiteral("1.hpr")});

        // This removes the link, not its target. It must come before mkpath, which succeeds on an
        // existing path and would leave the link in place.
        QVERIFY(QFile::remove(in));
        QVERIFY(QDir().mkpath(in));
        Write(in + "/2.hpr", LabFile(QStringLiteral("MARTIN"), QStringLiteral("04/11/2026"), panel));
        // Now the incoming folder is real and only the place for finished files is a link.
        QVERIFY(QFile::link(elsewhere, in + QStringLiteral("/traités")));
        QCOMPARE(uitest::Texts(PressF3()),
                 QStringList{QStringLiteral("Le dossier « %1/traités » est un lien symbolique : l'import ne suit pas "
                                            "les liens. Supprimez ce lien ou remplacez-le par un dossier.")
                                 .arg(in)});
        QCOMPARE(Tree(elsewhere), QStringList{QStringLiteral("1.hpr")});
        // The file is importable, yet it stays: the link is found before a record is added.
        QVERIFY(QFile::exists(in + "/2.hpr"));
        QCOMPARE(uitest::StoredRecords(Dir()), QStringList{QStringLiteral("ZOLA/Emile/01/01/2026/2")});
    }

    void incomingFolderAndMappingFileFromTheSettings() {
        QVERIFY(Open());
        {
            // The inner block matters: QSettings writes its file when destroyed, so the value is
            // on disk before the next call reads it.
            QSettings s(QDir(Dir()).filePath(QStringLiteral("config/Lipidia/lipidia.conf")), QSettings::IniFormat);
            s.setValue(QString::fromLatin1(lipidia::kIncomingFolderKey), QStringLiteral("labo"));
        }
        // A relative folder in the settings is taken from the register folder.
        QCOMPARE(lipidia::IncomingFolder(Dir()), Dir() + QStringLiteral("/labo"));
        QVERIFY(QDir().mkpath(Dir() + "/labo"));
        Write(Dir() + "/labo/a.hpr", LabFile(QStringLiteral("MARTIN"), QStringLiteral("05/11/2026"),
                                             QStringLiteral("RES|Examen maison|X1|N|2.5|g/l||||F\n")));
        // A mapping file with a fault stops the import before anything.
        Write(Dir() + "/" + lipidia::kMappingFileName, "LABEX | X1 | CT\n");
        // The second column lacks its "code=" prefix.
        QCOMPARE(uitest::Texts(PressF3()),
                 QStringList{QStringLiteral("Le fichier de correspondances « %1/correspondances-hprim.txt » est "
                                            "incorrect, ligne 1 : la deuxième colonne doit commencer par « code= » ou "
                                            "« libellé= ». Aucun fichier n'a été importé.")
                                 .arg(Dir())});
        QVERIFY(QFile::exists(Dir() + "/labo/a.hpr"));
        Write(Dir() + "/" + lipidia::kMappingFileName, "LABEX | code=X1 | CT\n");
        // The same window succeeds once the file is corrected, so the mapping is read again at
        // each F3 and needs no restart.
        QCOMPARE(uitest::Texts(PressF3()), QStringList{QStringLiteral("1 examen importé.")});
        QVERIFY(QFile::exists(Dir() + "/labo/traités/a.hpr"));
        // The value of X1 has landed in total cholesterol, as the mapping line says.
        QCOMPARE(uitest::StoredRecords(Dir()).last(), QStringLiteral("MARTIN/Marie/05/11/2026/2.5"));
    }

    void importRangesAreTheSpinFieldsRanges() {
        QVERIFY(Open());
        // The order must follow the numbering of TRegisterField, because the loop uses one index
        // for both. A new register field needs its spin field here at the same place.
        const lipidia::TDBAdvSpinEdit* spins[] = {form_->EditCT,   form_->EditHDL, form_->EditTG,
                                                  form_->EditAPOA1, form_->EditAPOB, form_->EditLPA,
                                                  form_->EditPHOSLDL, form_->EditAGL};
        for (int f = 0; f < hprim::rfCount; ++f) {
            const hprim::TFieldInfo& info = hprim::FieldInfo(static_cast<hprim::TRegisterField>(f));
            // The limits are compared as whole hundredths. Rounding is needed because a product
            // such as 0.29 * 100 falls just under 29 in a double and would be cut to 28.
            QCOMPARE(qRound64(spins[f]->MinValue() * 100), info.MinHundredths);
            QCOMPARE(qRound64(spins[f]->MaxValue() * 100), info.MaxHundredths);
        }
    }
};

QTEST_MAIN(TestLabImport)
#include "labimport_test.moc"
