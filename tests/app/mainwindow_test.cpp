// The main window driven as a user drives it: the record commands in every
// state of the table, the messages they show, the spin fields, the date
// boxes, the search box, the result boxes, help, the quit question, the tab
// order and the window's snapping.
#include <QApplication>
#include <QContextMenuEvent>
#include <QDate>
#include <QDir>
#include <QAccessible>
#include <QAccessibleActionInterface>
#include <QClipboard>
#include <QInputMethodEvent>
#include <QMimeData>
#include <QLocale>
#include <QMenu>
#include <QPointer>
#include <QProcess>
#include <QRegularExpression>
#include <QScreen>
#include <QStandardPaths>
#include <QToolTip>
#include <QtTest>
#include <memory>

#include "app/command_keys.h"
#include "app/dbcontrols.h"
#include "app/dialogs.h"
#include "app/first_start.h"
#include "app/magnetic.h"
#include "app/principal.h"
#include "app/ansi.h"
#include "app/program.h"
#include "app/settings.h"
#include "platform/paths.h"
#include "engine/dataset/db_dataset.h"
#include "platform/fault_file.h"
#include "ui_helpers.h"

using lipidia::FirstStartQuestion;
using lipidia::TForm1;
using uitest::Record;

namespace {

const QString kToday = QDate::currentDate().toString(QStringLiteral("dd/MM/yyyy"));

const Record kDupont = {"NOM=DUPONT", "PRENOM=Jean", "NAISSANCE=12/03/1955", "EXAMEN=03/10/2012",
                        "CT=2.49", "HDL=0.32", "TG=3.39", "APOA1=0.92", "APOB=0.95", "SEXE=Masculin"};
const Record kMartin = {"NOM=MARTIN", "PRENOM=Anne", "EXAMEN=05/11/2013", "CT=2.10", "HDL=0.60", "TG=1.00"};
const Record kDubois = {"NOM=DUBOIS", "PRENOM=Paul", "EXAMEN=01/02/2014", "CT=1.90"};
// The messages, with the blanks that end them.
const QString kDeleteQuestion = QStringLiteral("Voulez-vous supprimer l' enregistrement en cours ?     ");
// The question naming the examination: « NOM Prénom » du date.
QString DeleteQuestion(const QString& who, const QString& date) {
    return kDeleteQuestion + QString::fromUtf8("\n\nExamen\u00a0: «\u00a0") + who + QString::fromUtf8("\u00a0» du ") + date;
}
const QString kDeleteDone = QStringLiteral("L' enregistrement a bien été supprimé de la base !   ");
const QString kDeleteFailed = QStringLiteral("Il n' est pas possible de supprimer l' enregistrement !");
const QString kQuitQuestion = QStringLiteral("Voulez-vous vraiment quitter le programme ?           ");

// The refused edit and save of DUPONT Jean (French typography: a
// non-breaking space before the colons and the question mark, inside « »).
const QString kRefusedEdit = QString::fromUtf8(
    "La fiche «\u00a0DUPONT Jean\u00a0» ne peut pas être modifiée maintenant\u00a0: un autre poste modifie "
    "cette fiche en ce moment.\n\nMessage du moteur\u00a0: Record locked.");
const QString kRefusedSave = QString::fromUtf8(
    "Les modifications de la fiche «\u00a0DUPONT JeanX\u00a0» n'ont pas été enregistrées\u00a0: l'écriture "
    "dans le registre a échoué (disque plein\u00a0?).\n\nLa fenêtre montre de nouveau ce que contient le "
    "registre.\n\nMessage du moteur\u00a0: Error while writing occurred. (Disk full?)");

// The question when the program is to end with the new record « X » not
// yet saved.
const QString kPendingNewX = QString::fromUtf8(
    "La nouvelle fiche «\u00a0X\u00a0» n'est pas encore enregistrée.\n\nVoulez-vous l'enregistrer avant de quitter "
    "le programme\u00a0?");

const QStringList kThreeStored = {"DUPONT/Jean/03/10/2012/2.49", "MARTIN/Anne/05/11/2013/2.1",
                                  "DUBOIS/Paul/01/02/2014/1.9"};

// Types any text, one key event per character (QTest's keyClicks knows
// ASCII only).
void TypeText(QWidget* w, const QString& text) {
    for (QChar c : text) {
        QKeyEvent press(QEvent::KeyPress, Qt::Key_unknown, Qt::NoModifier, QString(c));
        QApplication::sendEvent(w, &press);
        QKeyEvent release(QEvent::KeyRelease, Qt::Key_unknown, Qt::NoModifier, QString(c));
        QApplication::sendEvent(w, &release);
    }
}

}  // namespace

class TestMainWindow : public QObject {
    Q_OBJECT

private:
    std::unique_ptr<QTemporaryDir> dir_;
    std::unique_ptr<TForm1> form_;

    QString Dir() const { return dir_->path(); }
    TForm1* Open(const QList<Record>& records) {
        if (!uitest::MakeRegister(Dir(), records)) return nullptr;
        return Reopen();
    }
    // The window again on the register as it is in the folder.
    TForm1* Reopen() {
        form_ = std::make_unique<TForm1>();
        form_->show();
        QApplication::setActiveWindow(form_.get());
        if (!QTest::qWaitForWindowActive(form_.get())) return nullptr;
        return form_.get();
    }
    void Click(QWidget* w) { QTest::mouseClick(w, Qt::LeftButton); }
    QStringList Stored() { return uitest::StoredRecords(Dir(), true); }
    dbf::TDataSetState State() const { return form_->Dbf1->State(); }

private slots:
    void initTestCase() {
        QLocale::setDefault(QLocale(QLocale::French, QLocale::France));
        dbf::SetDecimalSeparator(',');
    }
    void init() {
        dir_ = uitest::MakeTempDir();
        QVERIFY(dir_->isValid());
        qputenv("LIPIDIA_DIR", Dir().toLocal8Bit());
    }
    void cleanup() {
        form_.reset();
        dir_.reset();
    }

    // -- the record commands in each state ---------------------------------
    void commandsInEachState_data();
    void commandsInEachState();
    void nouveauTypeValiderWritesTodaysDate();
    void nouveauThenAnnulerAddsNothing();
    void doubleClickRunsACommandOnce_data();
    void doubleClickRunsACommandOnce();
    void validerAndAnnulerTakeTheFocusAway();
    void boxesHaveTheirIconsCaptionsAndButtons();
    void recordLockedByAnotherProgram();
    void recordDeletedByAnotherWorkstation();
    void declinedIndexRefusesEveryChange();
    void failedWritesWhileEditing_data();
    void failedWritesWhileEditing();
    void refusedSaveOfANewRecord();
    void validerAfterArrowsInBrowse();
    void startupFailureEndsTheProgram();
    void firstStartMakesAnEmptyRegister();
    void registerFolderFromTheSettings();

    // -- field controls -----------------------------------------------------
    void spinFieldChangesOnlyTheDisplayInBrowse();
    void spinFieldWritesAtPostWhileEditing();
    void spinFieldKeepsItsRangeAndTakesNoInput();
    void typingAfterAClickIntoAValueBox();
    void dateBoxRefusesAMissingYearDigit();
    void dateBoxWrittenAsShownByValider();
    void todaysDateFillsTheDateBox_data();
    void todaysDateFillsTheDateBox();
    void upperCaseNameAndLengthLimits();
    void textWithoutAKeyPressStartsEditing_data();
    void textWithoutAKeyPressStartsEditing();
    void resultBoxesShowTheCalculatedFields();
    void emptyTableShowsEmptyBoxes();
    void tabOrderSkipsSpinFields();
    void keysForEveryCommand();
    void textBoxesKeepTheirEditingKeys();
    void screenReadersGetNamesAndButtons();
    void screenReadersHearResults();

    // -- search box -----------------------------------------------------------
    void searchMovesToFirstNameNotLess();
    void searchWithoutTheExactPrefix();
    void dateBoxWarnsOfAnImpossibleDate();
    void searchPostsAPendingEditFirst();

    // -- help, quit, moving -----------------------------------------------
    void helpIndexAndContext();
    void rightClickAsksTheQuitQuestion();
    void draggingMovesAndSnaps();
    void placedBeforeItIsShown();
    void helpTypography();
    void quitEndsTheProgram_data();
    void quitEndsTheProgram();
    void windowManagerCloseAsksTheQuitQuestion();
    void qtTextsInFrench();
    void cLocaleIsFrench();
    void snapping_data();
    void snapping();
};

// Each row: the state the table is put in, the command, then what must
// hold afterwards: the table's state, the records in the file ("*" for
// deleted ones), the name shown and the texts of the boxes shown.
void TestMainWindow::commandsInEachState_data() {
    QTest::addColumn<QString>("start");
    QTest::addColumn<QString>("command");
    QTest::addColumn<int>("state");
    QTest::addColumn<QStringList>("stored");
    QTest::addColumn<QString>("shown");
    QTest::addColumn<QStringList>("boxes");

    const QStringList three = kThreeStored;
    QStringList dupontEdited = three;
    dupontEdited[0] = "DUPONT/JeanX/03/10/2012/2.49";
    QStringList dupontDeleted = three;
    dupontDeleted[0] = "*DUPONT/Jean/03/10/2012/2.49";
    QStringList editedDeleted = three;
    editedDeleted[0] = "*DUPONT/JeanX/03/10/2012/2.49";
    const QStringList withNew = three + QStringList{"NOUVEAU//" + kToday + "/"};
    const QStringList newDeleted = three + QStringList{"*NOUVEAU//" + kToday + "/"};
    const QStringList none;
    const QStringList deleted = {DeleteQuestion("DUPONT Jean", "03/10/2012"), kDeleteDone};
    const QStringList editedGone = {DeleteQuestion("DUPONT JeanX", "03/10/2012"), kDeleteDone};
    const QStringList newGone = {DeleteQuestion("NOUVEAU", kToday), kDeleteDone};
    const QStringList refused = {kDeleteQuestion, kDeleteFailed};

    auto row = [](const char* start, const char* command, int state, const QStringList& stored,
                  const char* shown, const QStringList& boxes) {
        QTest::addRow("%s, %s", start, command)
            << QString::fromLatin1(start) << QString::fromLatin1(command) << state << stored
            << QString::fromLatin1(shown) << boxes;
    };
    row("browse", "Nouveau", dbf::dsInsert, three, "", none);
    row("browse", "Modifier", dbf::dsEdit, three, "DUPONT", none);
    row("browse", "Valider", dbf::dsBrowse, three, "DUPONT", none);
    row("browse", "Annuler", dbf::dsBrowse, three, "DUPONT", none);
    row("browse", "Supprimer", dbf::dsBrowse, dupontDeleted, "MARTIN", deleted);
    row("browse", "Suivant", dbf::dsBrowse, three, "MARTIN", none);

    row("empty", "Nouveau", dbf::dsInsert, none, "", none);
    row("empty", "Modifier", dbf::dsInsert, none, "", none);
    row("empty", "Valider", dbf::dsBrowse, none, "", none);
    row("empty", "Annuler", dbf::dsBrowse, none, "", none);
    row("empty", "Supprimer", dbf::dsBrowse, none, "", refused);
    row("empty", "Suivant", dbf::dsBrowse, none, "", none);

    row("edit", "Nouveau", dbf::dsInsert, dupontEdited, "", none);
    row("edit", "Modifier", dbf::dsEdit, three, "DUPONT", none);
    row("edit", "Valider", dbf::dsBrowse, dupontEdited, "DUPONT", none);
    row("edit", "Annuler", dbf::dsBrowse, three, "DUPONT", none);
    row("edit", "Supprimer", dbf::dsBrowse, editedDeleted, "MARTIN", editedGone);
    row("edit", "Suivant", dbf::dsBrowse, dupontEdited, "MARTIN", none);

    row("insert", "Nouveau", dbf::dsInsert, withNew, "", none);
    row("insert", "Modifier", dbf::dsInsert, three, "NOUVEAU", none);
    row("insert", "Valider", dbf::dsBrowse, withNew, "NOUVEAU", none);
    row("insert", "Annuler", dbf::dsBrowse, three, "DUPONT", none);
    row("insert", "Supprimer", dbf::dsBrowse, newDeleted, "DUBOIS", newGone);
    row("insert", "Suivant", dbf::dsBrowse, withNew, "NOUVEAU", none);
}

void TestMainWindow::commandsInEachState() {
    QFETCH(QString, start);
    QFETCH(QString, command);
    QFETCH(int, state);
    QFETCH(QStringList, stored);
    QFETCH(QString, shown);
    QFETCH(QStringList, boxes);

    TForm1* f = Open(start == "empty" ? QList<Record>{} : QList<Record>{kDupont, kMartin, kDubois});
    QVERIFY(f);
    if (start == "edit") {
        Click(f->Image13);
        QCOMPARE(State(), dbf::dsEdit);
        f->EditPRENOM->setFocus();
        f->EditPRENOM->end(false);
        QTest::keyClicks(f->EditPRENOM, "X");
    } else if (start == "insert") {
        Click(f->Image33);
        QCOMPARE(State(), dbf::dsInsert);
        QTest::keyClicks(f->EditNOM, "NOUVEAU");
    }

    QWidget* picture = command == "Nouveau"     ? f->Image33
                       : command == "Modifier"  ? f->Image13
                       : command == "Valider"   ? f->Image1
                       : command == "Annuler"   ? f->Image15
                       : command == "Supprimer" ? f->Image16
                                                : f->Image18;
    const auto seen = uitest::WithBoxes({"&Oui", "OK"}, [&] { Click(picture); });

    QCOMPARE(uitest::Texts(seen), boxes);
    QCOMPARE(int(State()), state);
    QCOMPARE(f->EditNOM->text(), shown);
    if (state != dbf::dsBrowse) f->Dbf1->Cancel();  // release the record for the reader
    QCOMPARE(Stored(), stored);
}

void TestMainWindow::nouveauTypeValiderWritesTodaysDate() {
    TForm1* f = Open({kDupont, kMartin});
    QVERIFY(f);
    Click(f->Image33);
    QCOMPARE(f->EditEXAMEN->text(), kToday);
    QCOMPARE(QApplication::focusWidget(), f->EditNOM);
    QTest::keyClicks(f->EditNOM, "durand");
    QCOMPARE(f->EditNOM->text(), QStringLiteral("DURAND"));
    Click(f->Image1);
    QCOMPARE(State(), dbf::dsBrowse);
    QCOMPARE(Stored().last(), "DURAND//" + kToday + "/");
    QCOMPARE(f->EditNOM->text(), QStringLiteral("DURAND"));
    QCOMPARE(f->EditEXAMEN->text(), kToday);
}

void TestMainWindow::nouveauThenAnnulerAddsNothing() {
    TForm1* f = Open({kDupont, kMartin, kDubois});
    QVERIFY(f);
    Click(f->Image18);  // MARTIN
    Click(f->Image33);
    QTest::keyClicks(f->EditNOM, "ESSAI");
    Click(f->Image15);
    QCOMPARE(State(), dbf::dsBrowse);
    QCOMPARE(f->EditNOM->text(), QStringLiteral("MARTIN"));
    QCOMPARE(f->EditEXAMEN->text(), QStringLiteral("05/11/2013"));
    QCOMPARE(Stored(), kThreeStored);
}

// A double click on a command picture is one click: the second press of
// a double click runs nothing. Through the window system, as a real double
// click arrives (press, release, press taken as a double click, release).
void TestMainWindow::doubleClickRunsACommandOnce_data() {
    QTest::addColumn<QString>("command");
    QTest::addColumn<QString>("shown");
    QTest::addColumn<QStringList>("stored");
    // Twice Nouveau posted the first new record (it holds today's date).
    QTest::newRow("Nouveau, then Annuler") << "Nouveau" << "DUPONT" << kThreeStored;
    QTest::newRow("next record") << "Suivant" << "MARTIN" << kThreeStored;
    QTest::newRow("last record, then previous") << "Prior" << "MARTIN" << kThreeStored;
}

void TestMainWindow::doubleClickRunsACommandOnce() {
    QFETCH(QString, command);
    QFETCH(QString, shown);
    QFETCH(QStringList, stored);
    TForm1* f = Open({kDupont, kMartin, kDubois});
    QVERIFY(f);
    auto doubleClick = [f](QWidget* picture) {
        QTest::mouseDClick(f->windowHandle(), Qt::LeftButton, {}, picture->mapTo(f, picture->rect().center()));
    };
    if (command == "Nouveau") {
        doubleClick(f->Image33);
        QCOMPARE(State(), dbf::dsInsert);
        Click(f->Image15);  // Annuler
    } else if (command == "Suivant") {
        doubleClick(f->Image18);
    } else {
        Click(f->Image20);  // last: DUBOIS
        doubleClick(f->Image17);
    }
    QCOMPARE(State(), dbf::dsBrowse);
    QCOMPARE(f->EditNOM->text(), shown);
    QCOMPARE(Stored(), stored);
}

void TestMainWindow::validerAndAnnulerTakeTheFocusAway() {
    TForm1* f = Open({kDupont});
    QVERIFY(f);
    // The focus is where it shows: in the search box at start, and there
    // again after Valider and Annuler (no field box keeps the caret). The
    // holder off the visible area passes it on.
    QVERIFY(f->Button1->y() >= f->height());
    const QRect visible = f->rect();
    QCOMPARE(QApplication::focusWidget(), f->DBSearchEdit1);
    QVERIFY(visible.contains(QRect(f->DBSearchEdit1->pos(), f->DBSearchEdit1->size())));
    QCOMPARE(f->DBSearchEdit1->selectedText(), QStringLiteral("DUPONT"));
    for (QWidget* picture : {static_cast<QWidget*>(f->Image1), static_cast<QWidget*>(f->Image15)}) {
        f->EditPRENOM->setFocus();
        QCOMPARE(QApplication::focusWidget(), f->EditPRENOM);
        Click(picture);
        QCOMPARE(QApplication::focusWidget(), f->DBSearchEdit1);
        QCOMPARE(State(), dbf::dsBrowse);
    }
}

void TestMainWindow::boxesHaveTheirIconsCaptionsAndButtons() {
    TForm1* f = Open({kDupont});
    QVERIFY(f);
    // Answering "&Non" to the delete question deletes nothing.
    auto seen = uitest::WithBoxes({"&Non"}, [&] { Click(f->Image16); });
    QCOMPARE(seen.size(), 1);
    QCOMPARE(seen[0].title, QStringLiteral("Confirmation"));
    QCOMPARE(seen[0].icon, QMessageBox::Question);
    QCOMPARE(seen[0].buttons, (QStringList{"&Oui", "&Non"}));
    QCOMPARE(seen[0].defaultButton, QStringLiteral("&Non"));  // deleting is never the default
    QCOMPARE(seen[0].escapeButton, QStringLiteral("&Non"));
    QCOMPARE(Stored().size(), 1);

    seen = uitest::WithBoxes({"&Oui", "OK"}, [&] { Click(f->Image16); });
    QCOMPARE(seen.size(), 2);
    QCOMPARE(seen[1].title, QStringLiteral("LIPIDIA 1.0"));
    QCOMPARE(seen[1].icon, QMessageBox::NoIcon);
    QCOMPARE(seen[1].buttons, QStringList{"OK"});
}

// Another open of the table holds the first record in edit state, as
// another program would.
void TestMainWindow::recordLockedByAnotherProgram() {
    TForm1* f = Open({kDupont, kMartin});
    QVERIFY(f);
    dbf::TDbf other;
    other.SetFilePath((Dir() + "/").toStdString());
    other.SetTableName("lipidia.dbf");
    other.Open();
    other.Edit();

    // Modifier says why the record cannot be edited and stays in browse
    // state.
    auto seen = uitest::WithBoxes({"OK"}, [&] { Click(f->Image13); });
    QCOMPARE(uitest::Texts(seen), QStringList{kRefusedEdit});
    QCOMPARE(seen[0].icon, QMessageBox::Warning);
    QCOMPARE(seen[0].title, QStringLiteral("LIPIDIA 1.0"));
    QCOMPARE(State(), dbf::dsBrowse);
    // A keystroke gets the same explanation and is dropped.
    f->EditPRENOM->setFocus();
    seen = uitest::WithBoxes({"OK"}, [&] { QTest::keyClicks(f->EditPRENOM, "X"); });
    QCOMPARE(uitest::Texts(seen), QStringList{kRefusedEdit});
    QCOMPARE(seen[0].icon, QMessageBox::Warning);
    QCOMPARE(seen[0].title, QStringLiteral("LIPIDIA 1.0"));
    QCOMPARE(f->EditPRENOM->text(), QStringLiteral("Jean"));
    QCOMPARE(State(), dbf::dsBrowse);
    // Supprimer turns the error into its failure message.
    seen = uitest::WithBoxes({"&Oui", "OK"}, [&] { Click(f->Image16); });
    QCOMPARE(uitest::Texts(seen), (QStringList{DeleteQuestion("DUPONT Jean", "03/10/2012"), kDeleteFailed}));
    other.Cancel();
    other.Close();
    if (State() != dbf::dsBrowse) f->Dbf1->Cancel();
    QCOMPARE(uitest::DeletionFlags(Dir()), QStringLiteral("  "));
    // Once released, the record can be edited.
    Click(f->Image13);
    QCOMPARE(State(), dbf::dsEdit);
}

// The other workstation deletes the record shown here: Modifier, and a
// keystroke that would start the edit, say so and write nothing; the window
// then shows the record that followed.
void TestMainWindow::recordDeletedByAnotherWorkstation() {
    TForm1* f = Open({kDupont, kMartin, kDubois});
    QVERIFY(f);
    dbf::TDbf other;
    other.SetFilePath((Dir() + "/").toStdString());
    other.SetTableName("lipidia.dbf");
    other.Open();
    other.Delete();  // DUPONT
    const auto refused = [](const char* name) {
        return QString::fromUtf8("La fiche «\u00a0%1\u00a0» ne peut pas être modifiée maintenant\u00a0: un autre poste "
                                 "a supprimé cette fiche entre-temps.\n\nLa fenêtre montre maintenant la fiche qui la "
                                 "suivait.\n\nMessage du moteur\u00a0: Record deleted by another program.")
            .arg(QString::fromUtf8(name));
    };
    auto seen = uitest::WithBoxes({"OK"}, [&] { Click(f->Image13); });
    QCOMPARE(uitest::Texts(seen), QStringList{refused("DUPONT Jean")});
    QCOMPARE(seen[0].icon, QMessageBox::Warning);
    QCOMPARE(State(), dbf::dsBrowse);
    QCOMPARE(f->EditNOM->text(), QStringLiteral("MARTIN"));

    other.Delete();  // MARTIN, while this window shows it
    f->EditPRENOM->setFocus();
    f->EditPRENOM->end(false);
    seen = uitest::WithBoxes({"OK"}, [&] { QTest::keyClicks(f->EditPRENOM, "X"); });
    QCOMPARE(uitest::Texts(seen), QStringList{refused("MARTIN Anne")});
    QCOMPARE(State(), dbf::dsBrowse);
    QCOMPARE(f->EditNOM->text(), QStringLiteral("DUBOIS"));
    QCOMPARE(f->EditPRENOM->text(), QStringLiteral("Paul"));
    Click(f->Image1);
    other.Close();
    QCOMPARE(Stored(), (QStringList{"*" + kThreeStored[0], "*" + kThreeStored[1], kThreeStored[2]}));
}

// A name index the engine declines (a language byte it does not know)
// cannot follow changes: every command that would change the register
// says so, naming the index, and nothing is written.
void TestMainWindow::declinedIndexRefusesEveryChange() {
    QVERIFY(Open({kDupont, kMartin}));
    form_.reset();  // the program made the index
    {
        QFile mdx(Dir() + "/lipidia.mdx");
        QVERIFY(mdx.open(QIODevice::ReadWrite));
        QVERIFY(mdx.seek(31));
        QVERIFY(mdx.putChar(char(0xFF)));
    }
    QFile dbf(Dir() + "/lipidia.dbf");
    QVERIFY(dbf.open(QIODevice::ReadOnly));
    const QByteArray header = dbf.read(32);
    QCOMPARE(header.size(), 32);
    const QString engine = QStringLiteral("Index file \"%1/lipidia.mdx\" not opened: its language driver (0xFF) "
                                          "differs from the table's (0x%2). The table can not be modified.")
                               .arg(Dir(), QString::number(uint8_t(header[29]), 16).toUpper().rightJustified(2, '0'));
    const QString reason = QString::fromUtf8(
        "l'index des noms («\u00a0lipidia.mdx\u00a0») ne peut pas servir sur ce poste (l'ordre de tri qu'il demande "
        "n'y est pas disponible)\u00a0: pour qu'il reste d'accord avec les fiches, le registre peut être consulté "
        "mais pas modifié. Faites vérifier le poste et le registre par la personne qui s'en occupe.");
    TForm1* f = Reopen();
    QVERIFY(f);
    const QString refusedEdit = QString::fromUtf8("La fiche «\u00a0DUPONT Jean\u00a0» ne peut pas être modifiée "
                                                  "maintenant\u00a0: ") +
                                reason + QString::fromUtf8("\n\nMessage du moteur\u00a0: ") + engine;
    auto seen = uitest::WithBoxes({"OK"}, [&] { Click(f->Image13); });
    QCOMPARE(uitest::Texts(seen), QStringList{refusedEdit});
    QCOMPARE(State(), dbf::dsBrowse);
    // Nouveau says so too, and leaves the record shown as it is.
    seen = uitest::WithBoxes({"OK"}, [&] { Click(f->Image33); });
    QCOMPARE(uitest::Texts(seen),
             QStringList{QString::fromUtf8("Une nouvelle fiche ne peut pas être créée maintenant\u00a0: ") + reason +
                         QString::fromUtf8("\n\nMessage du moteur\u00a0: ") + engine});
    QCOMPARE(State(), dbf::dsBrowse);
    QCOMPARE(f->EditNOM->text(), QStringLiteral("DUPONT"));
    QCOMPARE(f->EditEXAMEN->text(), QStringLiteral("03/10/2012"));
    // A keystroke gets Modifier's explanation; Supprimer gives its failure
    // message.
    f->EditPRENOM->setFocus();
    seen = uitest::WithBoxes({"OK"}, [&] { QTest::keyClicks(f->EditPRENOM, "X"); });
    QCOMPARE(uitest::Texts(seen), QStringList{refusedEdit});
    QCOMPARE(f->EditPRENOM->text(), QStringLiteral("Jean"));
    seen = uitest::WithBoxes({"&Oui", "OK"}, [&] { Click(f->Image16); });
    QCOMPARE(uitest::Texts(seen), (QStringList{DeleteQuestion("DUPONT Jean", "03/10/2012"), kDeleteFailed}));
    if (State() != dbf::dsBrowse) f->Dbf1->Cancel();
    QCOMPARE(Stored(), (QStringList{"DUPONT/Jean/03/10/2012/2.49", "MARTIN/Anne/05/11/2013/2.1"}));
}

// The disk refuses every write while a changed record is pending: each
// command handles the failed post as its failure rules say.
void TestMainWindow::failedWritesWhileEditing_data() {
    QTest::addColumn<QString>("command");
    QTest::addColumn<int>("state");
    QTest::addColumn<QString>("shownFirstName");
    QTest::addColumn<QStringList>("boxes");
    QTest::addColumn<int>("icon");  // of the last box
    // The default error box ends the message with a full stop.
    const QString writeError = QStringLiteral("Error while writing occurred. (Disk full?).");
    // Valider and Nouveau say what was not saved, then show the file's
    // record again.
    QTest::newRow("Valider") << "Valider" << int(dbf::dsBrowse) << "Jean" << QStringList{kRefusedSave}
                             << int(QMessageBox::Warning);
    QTest::newRow("Nouveau") << "Nouveau" << int(dbf::dsBrowse) << "Jean" << QStringList{kRefusedSave}
                             << int(QMessageBox::Warning);
    // The navigation shows the error and stays in edit state.
    QTest::newRow("Suivant") << "Suivant" << int(dbf::dsEdit) << "JeanX" << QStringList{writeError}
                             << int(QMessageBox::Critical);
    // Supprimer shows its failure message; the failed post left edit state.
    QTest::newRow("Supprimer") << "Supprimer" << int(dbf::dsEdit) << "JeanX"
                               << QStringList{DeleteQuestion("DUPONT JeanX", "03/10/2012"), kDeleteFailed}
                               << int(QMessageBox::NoIcon);
}

void TestMainWindow::failedWritesWhileEditing() {
    QFETCH(QString, command);
    QFETCH(int, state);
    QFETCH(QString, shownFirstName);
    QFETCH(QStringList, boxes);
    QFETCH(int, icon);
    platform::TFaultFileSystem disk;
    platform::TScopedFileSystem installed(disk);
    TForm1* f = Open({kDupont, kMartin});
    QVERIFY(f);
    Click(f->Image13);
    f->EditPRENOM->setFocus();
    f->EditPRENOM->end(false);
    QTest::keyClicks(f->EditPRENOM, "X");
    disk.RefuseWrites(true);
    QWidget* picture = command == "Valider"   ? f->Image1
                       : command == "Nouveau" ? f->Image33
                       : command == "Suivant" ? f->Image18
                                              : f->Image16;
    const auto seen = uitest::WithBoxes({"&Oui", "OK"}, [&] { Click(picture); });
    disk.RefuseWrites(false);
    QCOMPARE(uitest::Texts(seen), boxes);
    QCOMPARE(int(seen.last().icon), icon);
    QCOMPARE(int(State()), state);
    QCOMPARE(f->EditNOM->text(), QStringLiteral("DUPONT"));
    QCOMPARE(f->EditPRENOM->text(), shownFirstName);
    if (State() != dbf::dsBrowse) f->Dbf1->Cancel();
    form_.reset();
    QCOMPARE(uitest::StoredRecords(Dir()), (QStringList{kThreeStored[0], kThreeStored[1]}));
}

// A new record that cannot be written is named in the message, and the
// window goes back to the record that was current.
void TestMainWindow::refusedSaveOfANewRecord() {
    platform::TFaultFileSystem disk;
    platform::TScopedFileSystem installed(disk);
    TForm1* f = Open({kDupont});
    QVERIFY(f);
    Click(f->Image33);
    TypeText(f->EditNOM, QStringLiteral("lefèvre"));
    disk.RefuseWrites(true);
    const auto seen = uitest::WithBoxes({"OK"}, [&] { Click(f->Image1); });
    disk.RefuseWrites(false);
    QCOMPARE(uitest::Texts(seen),
             QStringList{QString::fromUtf8("La nouvelle fiche «\u00a0LEFÈVRE\u00a0» n'a pas été enregistrée\u00a0: "
                                           "l'écriture dans le registre a échoué (disque plein\u00a0?) et l'index "
                                           "des noms est peut-être abîmé\u00a0: voyez la page d'aide "
                                           "«\u00a0Sauvegardes et réparation\u00a0».\n\n"
                                           "La fenêtre montre de nouveau ce que contient le registre.\n\n"
                                           "Message du moteur\u00a0: Error while writing occurred; indexes probably "
                                           "corrupted. (Disk full?)")});
    QCOMPARE(State(), dbf::dsBrowse);
    QCOMPARE(f->EditNOM->text(), QStringLiteral("DUPONT"));
    form_.reset();
    QCOMPARE(uitest::StoredRecords(Dir()), QStringList{kThreeStored[0]});
}

// Arrows clicked while the record is not being edited change the screen
// only: Valider says so and shows the stored values again.
void TestMainWindow::validerAfterArrowsInBrowse() {
    TForm1* f = Open({kDupont});
    QVERIFY(f);
    Click(f->EditCT->UpButton());
    QCOMPARE(f->EditCT->Text(), QStringLiteral("2,5"));
    const auto seen = uitest::WithBoxes({"OK"}, [&] { Click(f->Image1); });
    QCOMPARE(seen.size(), 1);
    QVERIFY2(seen[0].text.startsWith(QString::fromUtf8("Les valeurs changées de la fiche «\u00a0DUPONT Jean\u00a0» "
                                                       "n'ont pas été enregistrées\u00a0: la fiche n'était pas en "
                                                       "modification.")),
             qPrintable(seen[0].text));
    QCOMPARE(seen[0].icon, QMessageBox::Warning);
    QCOMPARE(f->EditCT->Text(), QStringLiteral("2,49"));
    QCOMPARE(State(), dbf::dsBrowse);
    // Without a changed value Valider in browse state says nothing.
    QCOMPARE(uitest::WithBoxes({"OK"}, [&] { Click(f->Image1); }).size(), 0);
    QCOMPARE(Stored(), QStringList{kThreeStored[0]});
}

// The program itself, started without its register: it offers to make an
// empty one; "&Non" gives the failure box, then the end of the program, and
// no file made.
void TestMainWindow::startupFailureEndsTheProgram() {
    QProcess probe;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("LIPIDIA_DIR", Dir());
    env.insert("QT_QPA_PLATFORM", "offscreen");
    env.insert("PROBE_ANSWERS", "&Non");
    probe.setProcessEnvironment(env);
    probe.start(QStringLiteral(LIPIDIA_PROBE), QStringList{});
    QVERIFY(probe.waitForFinished(60000));
    const QString out = QString::fromUtf8(probe.readAllStandardOutput());
    QCOMPARE(probe.exitStatus(), QProcess::NormalExit);
    QCOMPARE(probe.exitCode(), 1);
    const QString path = QDir(Dir()).filePath("lipidia.dbf");
    // The failure says in French where the register was looked for, why
    // there, and what to do; the engine's message follows.
    const QString settings = QDir(QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation))
                                 .filePath("Lipidia/lipidia.conf");
    QCOMPARE(out.trimmed(),
             "BOX|Confirmation|" + FirstStartQuestion(Dir() + "/") + "|windows:0\n" +
                 QString::fromUtf8("BOX|Erreur d'application|LIPIDIA ne trouve pas le registre «\u00a0lipidia.dbf\u00a0» "
                                   "et ne peut pas démarrer.\n\nIl l'a cherché dans le dossier\u00a0:\n") +
                 Dir() + QString::fromUtf8("/\n(la variable d'environnement LIPIDIA_DIR).\n\nQue faire\u00a0? Si le "
                                           "registre est sur le serveur, vérifiez que ce poste y est connecté et que le "
                                           "dossier partagé est accessible, puis relancez LIPIDIA. S'il est dans un "
                                           "autre dossier, indiquez ce dossier dans le réglage Dossier de la rubrique "
                                           "[Registre] du fichier ") +
                 settings + QString::fromUtf8(", puis relancez. Pour commencer un registre vide dans ce dossier, "
                                              "relancez LIPIDIA et répondez «\u00a0Oui\u00a0» à sa question.\n\n"
                                              "Message du moteur (Exception)\u00a0: Open: file not found: \"") +
                 path + "\".|windows:0");
    QCOMPARE(QDir(Dir()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), QStringList{});
}

// "&Oui" to the first start's question: an empty register with its index,
// private to its owner, and the program starts on it.
void TestMainWindow::firstStartMakesAnEmptyRegister() {
    const QString folder = Dir() + "/nouveau";  // not there yet
    QProcess probe;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("LIPIDIA_DIR", folder);
    env.insert("QT_QPA_PLATFORM", "offscreen");
    env.insert("PROBE_ANSWERS", "&Oui");
    env.insert("PROBE_INSERT_AND_QUIT", "1");  // then a new record and the quit question
    probe.setProcessEnvironment(env);
    probe.start(QStringLiteral(LIPIDIA_PROBE), QStringList{});
    QVERIFY(probe.waitForFinished(60000));
    QCOMPARE(probe.exitCode(), 0);
    QCOMPARE(QString::fromUtf8(probe.readAllStandardOutput()).trimmed(),
             "BOX|Confirmation|" + FirstStartQuestion(folder + "/") + "|windows:0\nBOX|Confirmation|" + kPendingNewX +
                 "|windows:1");
    QCOMPARE(QDir(folder).entryList(QDir::Files, QDir::Name),
             (QStringList{"lipidia.dbf", "lipidia.dbt", "lipidia.mdx"}));
    for (const QString& name : QDir(folder).entryList(QDir::Files))
        QCOMPARE(QFile(folder + "/" + name).permissions() & ~(QFile::ReadUser | QFile::WriteUser),
                 QFileDevice::Permissions(QFile::ReadOwner | QFile::WriteOwner));
    QCOMPARE(QFileInfo(folder).permissions() & (QFile::ReadGroup | QFile::ReadOther), QFileDevice::Permissions());
    QCOMPARE(uitest::StoredRecords(folder), QStringList{"X//" + kToday + "/"});  // saved at the quit, by default
    QProcess tags;
    tags.start(QStringLiteral(LIPIDIA_DBFTOOL), {"tags", folder + "/lipidia.dbf"});
    QVERIFY(tags.waitForFinished(30000));
    QVERIFY2(QString::fromUtf8(tags.readAllStandardOutput()).contains("NOMINDEX"), "the index has its tag");
}

// The register folder: LIPIDIA_DIR, else the settings file's
// Registre/Dossier (under XDG_CONFIG_HOME), else ~/Lipidia.
void TestMainWindow::registerFolderFromTheSettings() {
    const QByteArray savedConfig = qgetenv("XDG_CONFIG_HOME");
    qputenv("XDG_CONFIG_HOME", QDir(Dir()).filePath("config").toLocal8Bit());
    QCOMPARE(lipidia::LipidiaSettings()->fileName(), Dir() + "/config/Lipidia/lipidia.conf");
    lipidia::LipidiaSettings()->setValue(lipidia::kRegisterFolderKey, Dir() + "/cabinet/");
    QCOMPARE(lipidia::ApplyRegisterFolder(), Dir() + "/");  // LIPIDIA_DIR first
    qunsetenv("LIPIDIA_DIR");
    QCOMPARE(lipidia::ApplyRegisterFolder(), Dir() + "/cabinet/");
    QVERIFY(QDir().mkpath(Dir() + "/cabinet"));
    QVERIFY(uitest::MakeRegister(Dir() + "/cabinet", {kDupont}));
    {
        TForm1 f;  // opens "C:\Lipidia\lipidia.dbf" in the configured folder
        QCOMPARE(f.EditNOM->text(), QStringLiteral("DUPONT"));
    }
    lipidia::LipidiaSettings()->setValue(lipidia::kRegisterFolderKey, "~/registre");
    QCOMPARE(lipidia::ApplyRegisterFolder(), QDir::homePath() + "/registre/");
    lipidia::LipidiaSettings()->remove(lipidia::kRegisterFolderKey);
    QCOMPARE(lipidia::ApplyRegisterFolder(), QDir::homePath() + "/Lipidia/");
    qputenv("XDG_CONFIG_HOME", savedConfig);
    if (savedConfig.isEmpty()) qunsetenv("XDG_CONFIG_HOME");
    platform::SetConfiguredLipidiaDir({});
}

// Every command and move has its key, whatever box has the focus; F2 and
// F3 stay free.
void TestMainWindow::keysForEveryCommand() {
    TForm1* f = Open({kDupont, kMartin, kDubois});
    QVERIFY(f);
    std::vector<void (TForm1::*)()> handlers;
    for (const lipidia::TCommandKey& k : lipidia::CommandKeys()) {
        QVERIFY(std::find(handlers.begin(), handlers.end(), k.Handler) == handlers.end());
        handlers.push_back(k.Handler);
        QVERIFY(k.Key != QKeyCombination(Qt::Key_F1) && k.Key.key() != Qt::Key_F2 && k.Key.key() != Qt::Key_F3);
    }
    QCOMPARE(handlers.size(), size_t(15));
    auto press = [&](QWidget* focus, QKeyCombination key, const QStringList& answers = {}) {
        focus->setFocus();
        return uitest::Texts(
            uitest::WithBoxes(answers, [&] { QTest::keyClick(focus, key.key(), key.keyboardModifiers()); }));
    };
    // Moves, from a text box and from the focus holder.
    QCOMPARE(press(f->EditNOM, QKeyCombination(Qt::Key_PageDown)), QStringList{});
    QCOMPARE(f->Dbf1->RecNo(), 2);
    press(f->Button1, Qt::CTRL | Qt::Key_End);
    QCOMPARE(f->Dbf1->RecNo(), 3);
    press(f->EditPRENOM, QKeyCombination(Qt::Key_PageUp));
    QCOMPARE(f->Dbf1->RecNo(), 2);
    press(f->EditNOM, Qt::CTRL | Qt::Key_Home);
    QCOMPARE(f->Dbf1->RecNo(), 1);
    press(f->EditNOM, Qt::CTRL | Qt::Key_F);
    QCOMPARE(QApplication::focusWidget(), f->DBSearchEdit1);
    // Modifier, a change, Annuler from outside the text boxes: the
    // record's text comes back.
    press(f->Button1, Qt::CTRL | Qt::Key_M);
    QCOMPARE(State(), dbf::dsEdit);
    QTest::keyClicks(f->EditPRENOM, "XY");
    press(f->EditCTHDL, Qt::CTRL | Qt::Key_Z);
    QCOMPARE(State(), dbf::dsBrowse);
    QCOMPARE(f->EditPRENOM->text(), QStringLiteral("Jean"));
    // Modifier, a change, Valider.
    press(f->Button1, Qt::CTRL | Qt::Key_M);
    f->EditPRENOM->setFocus();
    f->EditPRENOM->end(false);
    QTest::keyClicks(f->EditPRENOM, "X");
    press(f->EditPRENOM, Qt::CTRL | Qt::Key_S);
    QCOMPARE(State(), dbf::dsBrowse);
    QCOMPARE(Stored().value(0), QStringLiteral("DUPONT/JeanX/03/10/2012/2.49"));
    // Nouveau, then Annuler.
    press(f->EditNOM, Qt::CTRL | Qt::Key_N);
    QCOMPARE(State(), dbf::dsInsert);
    press(f->DBSearchEdit1, Qt::CTRL | Qt::Key_Z);
    QCOMPARE(State(), dbf::dsBrowse);
    // The commands that ask first.
    QCOMPARE(press(f->EditCTHDL, Qt::CTRL | Qt::Key_Delete, {"&Non"}),
             QStringList{DeleteQuestion("DUPONT JeanX", "03/10/2012")});
    QCOMPARE(press(f->Button1, Qt::CTRL | Qt::Key_Q, {"&Non"}), QStringList{kQuitQuestion});
    QVERIFY(f->isVisible());
    // Print, chart, About, help and the search box.
    int printed = 0;
    f->PrintCommand = [&] { ++printed; };
    press(f->EditNOM, Qt::CTRL | Qt::Key_P);
    QCOMPARE(printed, 1);
    QDialog chart, about;
    int shown = 0;
    for (QDialog* d : {&chart, &about})
        QObject::connect(d, &QDialog::finished, [&] { ++shown; });
    f->GraphicForm = &chart;
    f->AboutForm = &about;
    QTimer::singleShot(0, &chart, &QDialog::accept);
    press(f->EditNOM, Qt::CTRL | Qt::Key_G);
    QTimer::singleShot(0, &about, &QDialog::accept);
    press(f->EditNOM, Qt::CTRL | Qt::Key_I);
    QCOMPARE(shown, 2);
    press(f->EditNOM, Qt::CTRL | Qt::Key_H);
    QCOMPARE(f->HHComp1.LastCommand(), lipidia::THHComp::hcIndex);
    f->HHComp1.CloseAll();
    f->GraphicForm = nullptr;
    f->AboutForm = nullptr;
}

// Inside a text box of the record the box keeps its editing keys: Ctrl+Z
// undoes the typing and Ctrl+Suppr deletes a word, without a question and
// with the edit still open. The delete question names the examination and
// "&Non" is its default.
void TestMainWindow::textBoxesKeepTheirEditingKeys() {
    TForm1* f = Open({kDupont, kMartin});
    QVERIFY(f);
    QTest::mouseClick(f->EditPRENOM, Qt::LeftButton);
    f->EditPRENOM->end(false);
    auto seen = uitest::WithBoxes({}, [&] {
        QTest::keyClicks(f->EditPRENOM, "XY");
        QTest::keyClick(f->EditPRENOM, Qt::Key_Z, Qt::ControlModifier);
    });
    QCOMPARE(seen.size(), 0);
    QCOMPARE(State(), dbf::dsEdit);
    QVERIFY2(f->EditPRENOM->text().startsWith("Jean") && f->EditPRENOM->text() != "JeanXY",
             qPrintable(f->EditPRENOM->text()));
    f->EditPRENOM->home(false);
    seen = uitest::WithBoxes({}, [&] { QTest::keyClick(f->EditPRENOM, Qt::Key_Delete, Qt::ControlModifier); });
    QCOMPARE(seen.size(), 0);
    QVERIFY2(!f->EditPRENOM->text().startsWith("Jean"), qPrintable(f->EditPRENOM->text()));
    QCOMPARE(State(), dbf::dsEdit);
    // Outside the text boxes, Ctrl+Suppr asks; Enter answers the default.
    seen = uitest::WithBoxes({}, [&] { QTest::keyClick(f->EditCTHDL, Qt::Key_Delete, Qt::ControlModifier); });
    QCOMPARE(seen.size(), 1);
    QCOMPARE(seen[0].defaultButton, QStringLiteral("&Non"));
    QVERIFY2(seen[0].text.startsWith(kDeleteQuestion + QString::fromUtf8("\n\nExamen\u00a0: «\u00a0DUPONT")),
             qPrintable(seen[0].text));
    QVERIFY2(seen[0].text.endsWith(QString::fromUtf8("\u00a0» du 03/10/2012")), qPrintable(seen[0].text));
    f->Dbf1->Cancel();
    QCOMPARE(uitest::DeletionFlags(Dir()), QStringLiteral("  "));
}

// What a screen reader is told after a save and after a move: the
// window's description says the result (an alert event of the window
// carries it to the reader).
void TestMainWindow::screenReadersHearResults() {
    TForm1* f = Open({kDupont, kMartin});
    QVERIFY(f);
    auto told = [f] { return QAccessible::queryAccessibleInterface(f)->text(QAccessible::Description); };
    QTest::keyClick(f->EditCTHDL, Qt::Key_M, Qt::ControlModifier);
    f->EditPRENOM->setFocus();
    f->EditPRENOM->end(false);
    QTest::keyClicks(f->EditPRENOM, "X");
    QTest::keyClick(f->EditPRENOM, Qt::Key_S, Qt::ControlModifier);
    QCOMPARE(told(), QString::fromUtf8("Fiche «\u00a0DUPONT JeanX\u00a0» enregistrée"));
    QTest::keyClick(f->DBSearchEdit1, Qt::Key_PageDown);
    QCOMPARE(told(), QString::fromUtf8("Fiche 2 sur 2\u00a0: «\u00a0MARTIN Anne\u00a0», examen du 05/11/2013"));
}

// Screen readers: each picture has a name, the command pictures are
// buttons a reader can press, each box and result is named by its caption.
void TestMainWindow::screenReadersGetNamesAndButtons() {
    TForm1* f = Open({kDupont});
    QVERIFY(f);
    int buttons = 0;
    for (lipidia::TImage* picture : f->findChildren<lipidia::TImage*>()) {
        QVERIFY2(!picture->accessibleName().isEmpty(),
                 qPrintable(QString("picture at %1,%2").arg(picture->x()).arg(picture->y())));
        QAccessibleInterface* a = QAccessible::queryAccessibleInterface(picture);
        QVERIFY(a);
        QCOMPARE(a->text(QAccessible::Name), picture->accessibleName());
        if (a->role() == QAccessible::Button) {
            ++buttons;
            QVERIFY(a->actionInterface());
            QVERIFY(!picture->accessibleDescription().isEmpty());
        } else {
            QCOMPARE(a->role(), QAccessible::Graphic);
        }
    }
    QCOMPARE(buttons, 15);
    QCOMPARE(f->Image33->accessibleName(), QStringLiteral("Nouveau"));
    QVERIFY2(f->Image33->accessibleDescription().contains(QStringLiteral("Ctrl+N")),
             qPrintable(f->Image33->accessibleDescription()));
    // A reader's press is a click.
    QAccessible::queryAccessibleInterface(f->Image33)->actionInterface()->doAction(
        QAccessibleActionInterface::pressAction());
    QCOMPARE(State(), dbf::dsInsert);
    f->Image15Click();

    const QList<std::pair<QWidget*, QString>> named = {
        {f->EditNOM, "Nom"}, {f->EditNAISSANCE, "Date de naissance"}, {f->EditCT, "Cholestérol total"},
        {f->EditCT->Box(), "Cholestérol total"}, {f->EditCT->UpButton(), "Augmenter Cholestérol total"},
        {f->EditLDL, "Cholestérol LDL"}, {f->EditAPOBAPOA, "Rapport ApoB/Apo A1"},
        {f->DBSearchEdit1, "Recherche par nom"},
    };
    for (const auto& [w, name] : named) QCOMPARE(w->accessibleName(), name);
    // What a reader announces: the caption that labels the box (a choice
    // box's own name is its value).
    QCOMPARE(uitest::SpokenLabel(f->EditSEXE), QStringLiteral("Sexe"));
    QCOMPARE(uitest::SpokenLabel(f->EditEXAMEN), QStringLiteral("Date de l' examen"));
    for (QWidget* w : f->TabOrder())
        if (w != f->Button1 && w != f->DBSearchEdit1)
            QVERIFY2(!QAccessible::queryAccessibleInterface(w)->relations(QAccessible::Label).isEmpty(),
                     qPrintable(w->objectName()));
    for (QWidget* w : f->TabOrder()) QVERIFY2(!w->accessibleName().isEmpty(), qPrintable(w->objectName()));
    for (lipidia::TDBAdvSpinEdit* s : f->findChildren<lipidia::TDBAdvSpinEdit*>()) {
        QVERIFY2(!s->accessibleName().isEmpty(), qPrintable(s->objectName()));
        QVERIFY(!s->DownButton()->accessibleName().isEmpty());
    }
    // The values reach the reader as the boxes' texts.
    QCOMPARE(QAccessible::queryAccessibleInterface(f->EditLDL)->text(QAccessible::Value), QStringLiteral("1,49"));
}

// -- spin fields -------------------------------------------------------------

void TestMainWindow::spinFieldChangesOnlyTheDisplayInBrowse() {
    TForm1* f = Open({kDupont, kMartin});
    QVERIFY(f);
    QCOMPARE(f->EditCT->Text(), QStringLiteral("2,49"));
    for (int i = 0; i < 3; ++i) Click(f->EditCT->UpButton());
    QCOMPARE(f->EditCT->Text(), QStringLiteral("2,52"));
    QCOMPARE(State(), dbf::dsBrowse);
    QCOMPARE(QApplication::focusWidget(), f->EditCT->Box());  // the field clicked
    QCOMPARE(f->Dbf1->FieldByName("CT").AsFloat(), 2.49);
    // Modifier shows the stored value again; so does a move.
    Click(f->Image13);
    QCOMPARE(f->EditCT->Text(), QStringLiteral("2,49"));
    Click(f->Image15);
    Click(f->EditHDL->DownButton());
    QCOMPARE(f->EditHDL->Text(), QStringLiteral("0,31"));
    Click(f->Image18);
    Click(f->Image17);
    QCOMPARE(f->EditHDL->Text(), QStringLiteral("0,32"));
    QCOMPARE(Stored()[0], QStringLiteral("DUPONT/Jean/03/10/2012/2.49"));
}

void TestMainWindow::spinFieldWritesAtPostWhileEditing() {
    TForm1* f = Open({kDupont});
    QVERIFY(f);
    Click(f->Image13);
    for (int i = 0; i < 3; ++i) Click(f->EditCT->UpButton());
    Click(f->EditTG->DownButton());
    // The results follow only once the values reach the fields at the post.
    QCOMPARE(f->EditVLDL->text(), QStringLiteral("0,68"));
    Click(f->Image1);
    QCOMPARE(State(), dbf::dsBrowse);
    QCOMPARE(Stored()[0], QStringLiteral("DUPONT/Jean/03/10/2012/2.52"));
    QCOMPARE(f->Dbf1->FieldByName("TG").AsFloat(), 3.38);
    QCOMPARE(f->EditCT->Text(), QStringLiteral("2,52"));
    QCOMPARE(f->EditTGCT->text(), QStringLiteral("1,34"));  // 3.38 / 2.52
}

void TestMainWindow::spinFieldKeepsItsRangeAndTakesNoInput() {
    TForm1* f = Open({{"NOM=VIDE"}, {"NOM=HAUT", "TG=60", "CT=0.05"}});
    QVERIFY(f);
    // A null field shows the minimum; the lowering arrow stays there.
    QCOMPARE(f->EditCT->Text(), QStringLiteral("0,1"));
    QCOMPARE(f->EditAGL->Text(), QStringLiteral("0,01"));
    Click(f->EditCT->DownButton());
    QCOMPARE(f->EditCT->Text(), QStringLiteral("0,1"));
    Click(f->EditCT->UpButton());
    QCOMPARE(f->EditCT->Text(), QStringLiteral("0,11"));
    Click(f->Image18);
    QCOMPARE(f->EditTG->Text(), QStringLiteral("50,5"));
    QCOMPARE(f->EditCT->Text(), QStringLiteral("0,1"));
    Click(f->EditTG->UpButton());
    QCOMPARE(f->EditTG->Text(), QStringLiteral("50,5"));
    // Tab never stops in the field (only a click gives its box the focus);
    // typing is refused.
    QCOMPARE(f->EditTG->Box()->focusPolicy(), Qt::ClickFocus);
    for (QWidget* w : {static_cast<QWidget*>(f->EditTG->UpButton()), static_cast<QWidget*>(f->EditTG)})
        QCOMPARE(w->focusPolicy(), Qt::NoFocus);
    QTest::keyClicks(f->EditTG->Box(), "7");
    QTest::keyClick(f->EditTG->Box(), Qt::Key_Delete);
    QCOMPARE(f->EditTG->Text(), QStringLiteral("50,5"));
    QCOMPARE(State(), dbf::dsBrowse);
    QVERIFY(f->EditTG->UpButton()->autoRepeat());
    QCOMPARE(f->EditTG->UpButton()->autoRepeatDelay(), 400);
    QCOMPARE(f->EditTG->UpButton()->autoRepeatInterval(), 100);
}

// A click into a value box, or on its arrows, and digits typed then: they
// never reach the box that had the focus before.
void TestMainWindow::typingAfterAClickIntoAValueBox() {
    TForm1* f = Open({kDupont});
    QVERIFY(f);
    Click(f->Image13);
    for (QWidget* target : {static_cast<QWidget*>(f->EditCT->Box()), static_cast<QWidget*>(f->EditHDL->UpButton())}) {
        QTest::mouseClick(f->EditSEXE->lineEdit(), Qt::LeftButton);
        QVERIFY(f->EditSEXE->hasFocus());
        QTest::mouseClick(target, Qt::LeftButton);
        QTest::keyClicks(QApplication::focusWidget(), "2,46");
        QCOMPARE(f->EditSEXE->currentText(), QStringLiteral("Masculin"));
    }
    QCOMPARE(f->EditCT->Text(), QStringLiteral("2,49"));
    QCOMPARE(f->EditHDL->Text(), QStringLiteral("0,33"));  // the one click on its arrow
    Click(f->Image1);
    form_.reset();
    QCOMPARE(uitest::StoredRecords(Dir()), QStringList{kThreeStored[0]});
    dbf::TDbf t;
    t.SetFilePath((Dir() + "/").toStdString());
    t.SetTableName("lipidia.dbf");
    t.Open();
    QCOMPARE(QString::fromStdString(t.FieldByName("SEXE").AsString()), QStringLiteral("Masculin"));
    QCOMPARE(t.FieldByName("HDL").AsFloat(), 0.33);
}

// -- date boxes --------------------------------------------------------------

void TestMainWindow::dateBoxRefusesAMissingYearDigit() {
    TForm1* f = Open({kDupont});
    QVERIFY(f);
    auto* box = f->EditNAISSANCE;
    QCOMPARE(box->text(), QStringLiteral("12/03/1955"));
    box->setFocus(Qt::MouseFocusReason);
    box->setCursorPosition(0);
    QTest::keyClicks(box, "0102");  // day and month; the year keeps 1955
    QCOMPARE(State(), dbf::dsEdit);  // the first keystroke started editing
    QCOMPARE(box->text(), QStringLiteral("01/02/1955"));
    box->setCursorPosition(10);
    for (int i = 0; i < 3; ++i) QTest::keyClick(box, Qt::Key_Backspace);
    QCOMPARE(box->displayText(), QStringLiteral("01/02/1___"));

    const auto seen = uitest::WithBoxes({"OK"}, [&] {
        QTest::keyClick(box, Qt::Key_Tab);
        QTRY_VERIFY_WITH_TIMEOUT(QApplication::activeModalWidget() == nullptr && f->focusWidget() == box, 5000);
    });
    QCOMPARE(seen.size(), 1);
    QCOMPARE(seen[0].title, QStringLiteral("LIPIDIA 1.0"));
    QCOMPARE(seen[0].icon, QMessageBox::Critical);
    QCOMPARE(seen[0].text,
             QStringLiteral("Valeur d'entrée incorrecte. Utiliser Echap pour abandonner les modifications."));
    QApplication::setActiveWindow(f);
    QVERIFY(QTest::qWaitForWindowActive(f));
    QVERIFY(box->hasFocus());

    // Escape gives back the text the box had when it got the focus.
    QTest::keyClick(box, Qt::Key_Escape);
    QCOMPARE(box->text(), QStringLiteral("12/03/1955"));
    box->setCursorPosition(6);
    QTest::keyClicks(box, "1960");
    QTest::keyClick(box, Qt::Key_Tab);
    QTest::qWait(50);
    QVERIFY(!box->hasFocus());
    QCOMPARE(QApplication::activeModalWidget(), nullptr);
    Click(f->Image1);
    QCOMPARE(f->Dbf1->FieldByName("NAISSANCE").AsString(), std::string("12/03/1960"));
}

void TestMainWindow::dateBoxWrittenAsShownByValider() {
    TForm1* f = Open({kDupont, {"NOM=BLANCS", "NAISSANCE= 3/ 1/1950"}});
    QVERIFY(f);
    Click(f->Image18);  // blanks stored in a date show as blank marks
    QCOMPARE(f->EditNAISSANCE->displayText(), QStringLiteral("_3/_1/1950"));
    QVERIFY(f->EditNAISSANCE->IsComplete());
    Click(f->Image17);
    auto* box = f->EditEXAMEN;
    box->setFocus(Qt::MouseFocusReason);
    box->selectAll();
    QTest::keyClick(box, Qt::Key_Delete);
    QTest::keyClicks(box, "0504");
    QCOMPARE(box->displayText(), QStringLiteral("05/04/____"));
    // The picture takes no focus: no refusal, blanks are written; the focus
    // then moves to the holder without a refusal either, the text being saved.
    const auto seen = uitest::WithBoxes({"OK"}, [&] {
        Click(f->Image1);
        QTest::qWait(50);
    });
    QCOMPARE(uitest::Texts(seen), QStringList{});
    QCOMPARE(QApplication::focusWidget(), f->DBSearchEdit1);
    QCOMPARE(State(), dbf::dsBrowse);
    // The blanks are in the file; the field reads the text without trailing blanks.
    QCOMPARE(f->Dbf1->FieldByName("EXAMEN").AsString(), std::string("05/04/"));
    QCOMPARE(box->displayText(), QStringLiteral("05/04/____"));
}

// "Nouveau" puts today's date into the date box in the locale's order and
// separator, always with the two-digit day and month and the four-digit
// year the mask holds; the C locale counts as French.
void TestMainWindow::todaysDateFillsTheDateBox_data() {
    QTest::addColumn<QLocale>("locale");
    QTest::addColumn<QString>("text");
    QTest::newRow("fr_FR") << QLocale(QLocale::French, QLocale::France) << "07/03/2026";
    QTest::newRow("en_US") << QLocale(QLocale::English, QLocale::UnitedStates) << "03/07/2026";
    QTest::newRow("C") << QLocale::c() << "07/03/2026";
    QTest::newRow("de_DE") << QLocale(QLocale::German, QLocale::Germany) << "07.03.2026";
}

void TestMainWindow::todaysDateFillsTheDateBox() {
    QFETCH(QLocale, locale);
    QFETCH(QString, text);
    QLocale::setDefault(locale);
    const QString today = lipidia::ShortDateText(QDate(2026, 3, 7));
    lipidia::TDBMaskEdit box;
    box.SetTextChanged(today);
    QLocale::setDefault(QLocale(QLocale::French, QLocale::France));
    QCOMPARE(today, text);
    QVERIFY(box.IsComplete());
    QCOMPARE(box.FieldText(), text);
}

void TestMainWindow::upperCaseNameAndLengthLimits() {
    TForm1* f = Open({kDupont});
    QVERIFY(f);
    f->EditNOM->setFocus();
    f->EditNOM->selectAll();
    TypeText(f->EditNOM, QStringLiteral("lévêque"));
    QCOMPARE(f->EditNOM->text(), QStringLiteral("LÉVÊQUE"));
    QCOMPARE(f->EditNOM->maxLength(), 100);
    QCOMPARE(f->EditPRENOM->maxLength(), 150);
    QTest::keyClick(f->EditNOM, Qt::Key_Tab);  // leaving while editing writes the field
    QCOMPARE(f->Dbf1->FieldByName("NOM").AsString(), std::string("L\xC9V\xCAQUE"));  // ANSI bytes
    Click(f->Image1);
    QCOMPARE(Stored()[0].section('/', 0, 0), QStringLiteral("LÉVÊQUE"));
    // The sex box: free text, the two items, no completion.
    QCOMPARE(f->EditSEXE->count(), 2);
    QCOMPARE(f->EditSEXE->itemText(1), QStringLiteral("Féminin"));
    QVERIFY(f->EditSEXE->completer() == nullptr);
    f->EditSEXE->setFocus();
    f->EditSEXE->lineEdit()->selectAll();
    QTest::keyClicks(QApplication::focusWidget(), "F");
    QCOMPARE(f->EditSEXE->currentText(), QStringLiteral("F"));
    QCOMPARE(State(), dbf::dsEdit);
    Click(f->Image1);
    QCOMPARE(f->Dbf1->FieldByName("SEXE").AsString(), std::string("F"));
    // Choosing an item with the keyboard starts editing too.
    f->EditSEXE->setFocus();
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Down);
    QCOMPARE(State(), dbf::dsEdit);
    const QString chosen = f->EditSEXE->currentText();
    QVERIFY(chosen == "Masculin" || chosen == QStringLiteral("Féminin"));
    Click(f->Image1);
    QCOMPARE(lipidia::FromAnsi(f->Dbf1->FieldByName("SEXE").AsString()), chosen);
}

// Text can reach a box without a key press: a character made with a dead
// key (ê on a French keyboard) or an input method arrives as a commit, and
// text can be dropped on it. Either must start editing like a keystroke,
// or the text is lost at "Valider".
void TestMainWindow::textWithoutAKeyPressStartsEditing_data() {
    QTest::addColumn<QString>("box");
    QTest::addColumn<QString>("field");
    QTest::addColumn<QString>("way");
    QTest::addColumn<QString>("stored");
    QTest::newRow("first name, composed") << "EditPRENOM" << "PRENOM" << "compose" << QStringLiteral("Jeanê");
    QTest::newRow("name, composed") << "EditNOM" << "NOM" << "compose" << QStringLiteral("DUPONTÊ");
    QTest::newRow("sex, composed") << "EditSEXE" << "SEXE" << "compose" << QStringLiteral("Masculinê");
    QTest::newRow("first name, dropped") << "EditPRENOM" << "PRENOM" << "drop" << QStringLiteral("Jeanê");
    QTest::newRow("name, dropped") << "EditNOM" << "NOM" << "drop" << QStringLiteral("DUPONTÊ");
    QTest::newRow("first name, middle button") << "EditPRENOM" << "PRENOM" << "middle" << QStringLiteral("Jeanê");
}

void TestMainWindow::textWithoutAKeyPressStartsEditing() {
    QFETCH(QString, box);
    QFETCH(QString, field);
    QFETCH(QString, way);
    QFETCH(QString, stored);
    if (way == "middle" && !QGuiApplication::clipboard()->supportsSelection())
        QSKIP("no selection to paste on this platform");
    TForm1* f = Open({kDupont, kMartin});
    QVERIFY(f);
    auto* w = f->findChild<QWidget*>(box);
    QVERIFY(w);
    w->setFocus();
    QLineEdit* edit = qobject_cast<QLineEdit*>(w);
    if (!edit) edit = static_cast<QComboBox*>(w)->lineEdit();
    edit->end(false);
    if (way == "middle") {
        QGuiApplication::clipboard()->setText(QStringLiteral("ê"), QClipboard::Selection);
        QTest::mouseClick(edit, Qt::MiddleButton, {}, QPoint(edit->width() - 4, edit->height() / 2));
    } else if (way == "drop") {
        QMimeData mime;
        mime.setText(QStringLiteral("ê"));
        const QPoint at(edit->width() - 4, edit->height() / 2);  // after the text
        QDragEnterEvent enter(at, Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(edit, &enter);
        QDragMoveEvent move(at, Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(edit, &move);
        QDropEvent drop(at, Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(edit, &drop);
    } else {
        QInputMethodEvent compose(QString(), {});
        compose.setCommitString(QStringLiteral("ê"));
        QApplication::sendEvent(QApplication::focusWidget(), &compose);
    }
    QCOMPARE(State(), dbf::dsEdit);
    Click(f->Image1);
    QCOMPARE(State(), dbf::dsBrowse);
    QCOMPARE(lipidia::FromAnsi(f->Dbf1->FieldByName(field.toStdString()).AsString()), stored);
}

void TestMainWindow::resultBoxesShowTheCalculatedFields() {
    TForm1* f = Open({kDupont, {"NOM=ROND", "CT=2.00", "HDL=0.40", "TG=2.00"}, {"NOM=SANS", "CT=2.00"}});
    QVERIFY(f);
    QCOMPARE(f->EditVLDL->text(), QStringLiteral("0,68"));
    QCOMPARE(f->EditLDL->text(), QStringLiteral("1,49"));
    QCOMPARE(f->EditCTHDL->text(), QStringLiteral("7,78"));
    QCOMPARE(f->EditLDLHDL->text(), QStringLiteral("4,66"));
    QCOMPARE(f->EditCTTG->text(), QStringLiteral("0,73"));
    QCOMPARE(f->EditTGCT->text(), QStringLiteral("1,36"));
    QCOMPARE(f->EditAPOBAPOA->text(), QStringLiteral("1,03"));
    Click(f->Image18);
    QCOMPARE(f->EditLDL->text(), QStringLiteral("1,2"));  // general format
    QCOMPARE(f->EditAPOBAPOA->text(), QString());
    // Reached by Tab only; leaving the LDL box shows two decimals.
    QCOMPARE(f->EditLDL->focusPolicy(), Qt::TabFocus);
    QVERIFY(f->EditLDL->isReadOnly());
    f->EditLDL->setFocus(Qt::TabFocusReason);
    f->Button1->setFocus(Qt::TabFocusReason);
    QCOMPARE(f->EditLDL->text(), QStringLiteral("1,20"));
    Click(f->Image18);  // no triglycerides: nothing computed
    for (QLineEdit* box : {static_cast<QLineEdit*>(f->EditVLDL), static_cast<QLineEdit*>(f->EditLDL),
                           static_cast<QLineEdit*>(f->EditCTHDL)})
        QCOMPARE(box->text(), QString());
}

void TestMainWindow::emptyTableShowsEmptyBoxes() {
    TForm1* f = Open({});
    QVERIFY(f);
    QCOMPARE(f->EditNOM->text(), QString());
    QCOMPARE(f->DBSearchEdit1->text(), QString());
    QCOMPARE(f->EditNAISSANCE->displayText(), QStringLiteral("__/__/____"));
    QCOMPARE(f->EditEXAMEN->displayText(), QStringLiteral("__/__/____"));
    QCOMPARE(f->EditSEXE->currentText(), QString());
    QCOMPARE(f->EditCT->Text(), QStringLiteral("0,1"));
    QCOMPARE(f->EditTG->Text(), QStringLiteral("0,1"));
    QCOMPARE(f->EditAGL->Text(), QStringLiteral("0,01"));
    QCOMPARE(f->EditLDL->text(), QString());
    QCOMPARE(f->EditAPOBAPOA->text(), QString());
    // Typing into a text box of an empty table starts a new record.
    f->EditPRENOM->setFocus();
    TypeText(f->EditPRENOM, QStringLiteral("Zoé"));
    QCOMPARE(State(), dbf::dsInsert);
    Click(f->Image1);
    QCOMPARE(Stored(), QStringList{"/Zoé//"});
}

void TestMainWindow::tabOrderSkipsSpinFields() {
    TForm1* f = Open({kDupont});
    QVERIFY(f);
    f->EditNOM->setFocus(Qt::TabFocusReason);
    QStringList visited{QApplication::focusWidget()->objectName()};
    for (int i = 0; i < 13; ++i) {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        QWidget* w = QApplication::focusWidget();
        while (w && w->objectName().isEmpty()) w = w->parentWidget();  // the combo's own edit
        visited << (w ? w->objectName() : QString());
    }
    // The off-screen holder, the chain's last stop, passes the focus on to
    // the first box: the focus never hides there.
    QCOMPARE(visited, (QStringList{"EditNOM", "EditPRENOM", "EditSEXE", "EditCTHDL", "EditLDLHDL", "EditCTTG",
                                   "EditTGCT", "EditAPOBAPOA", "EditNAISSANCE", "EditLDL", "EditEXAMEN",
                                   "DBSearchEdit1", "EditVLDL", "EditNOM"}));
    QTest::keyClick(f->EditNOM, Qt::Key_Backtab, Qt::ShiftModifier);
    QCOMPARE(QApplication::focusWidget(), f->EditVLDL);
    // A click into a result box does not take the focus.
    Click(f->EditCTHDL);
    QCOMPARE(QApplication::focusWidget(), f->EditVLDL);
}

// -- search box --------------------------------------------------------------

void TestMainWindow::searchMovesToFirstNameNotLess() {
    TForm1* f = Open({kMartin, kDupont, kDubois});
    QVERIFY(f);
    auto* search = f->DBSearchEdit1;
    // Unfocused: the current name, all selected, from the start and after
    // a modal box has given the window back.
    QCOMPARE(search->text(), QStringLiteral("MARTIN"));
    QCOMPARE(search->selectedText(), QStringLiteral("MARTIN"));
    uitest::WithBoxes({"&Non"}, [&] { Click(f->Image16); });
    QApplication::setActiveWindow(f);
    QVERIFY(QTest::qWaitForWindowActive(f));
    QTest::qWait(20);
    QCOMPARE(search->selectedText(), QStringLiteral("MARTIN"));
    // So the first letter typed after the search picture replaces the name.
    Click(f->Image14);
    QVERIFY(search->hasFocus());
    QTest::keyClicks(search, "du");
    QCOMPARE(search->text(), QStringLiteral("DU"));
    QCOMPARE(f->EditNOM->text(), QStringLiteral("DUBOIS"));
    QTest::keyClicks(search, "p");
    QCOMPARE(f->EditNOM->text(), QStringLiteral("DUPONT"));
    QCOMPARE(search->text(), QStringLiteral("DUP"));  // focused: keeps the typed text
    search->selectAll();
    QTest::keyClicks(search, "ZZZ");
    QCOMPARE(f->EditNOM->text(), QStringLiteral("DUPONT"));  // nothing after it
    search->selectAll();
    QTest::keyClick(search, Qt::Key_Backspace);  // the empty key: the first name
    QCOMPARE(f->EditNOM->text(), QStringLiteral("DUBOIS"));
    // The navigation then goes on in file order from the found record.
    Click(f->Image17);
    QCOMPARE(f->EditNOM->text(), QStringLiteral("DUPONT"));
    QCOMPARE(State(), dbf::dsBrowse);
    f->EditNOM->setFocus();
    Click(f->Image17);
    QCOMPARE(search->text(), QStringLiteral("MARTIN"));
    QCOMPARE(search->selectedText(), QStringLiteral("MARTIN"));
}

void TestMainWindow::searchWithoutTheExactPrefix() {
    TForm1* f = Open({kMartin, kDupont});
    QVERIFY(f);
    f->DBSearchEdit1->setFocus();
    f->DBSearchEdit1->clear();
    QTest::keyClicks(f->DBSearchEdit1, "DU");
    QCOMPARE(f->EditNOM->text(), QStringLiteral("DUPONT"));
    // DUQ: no name begins so; the box says so and the record shown stays
    // (the next name in order, MARTIN, is another patient).
    QVERIFY(!f->DBSearchEdit1->NotFound());
    QTest::keyClicks(f->DBSearchEdit1, "Q");
    QCOMPARE(f->EditNOM->text(), QStringLiteral("DUPONT"));
    QVERIFY(f->DBSearchEdit1->NotFound());
    QCOMPARE(QToolTip::text(), QStringLiteral("aucun patient de ce nom"));
    QCOMPARE(QAccessible::queryAccessibleInterface(f->DBSearchEdit1)->text(QAccessible::Description),
             QStringLiteral("aucun patient de ce nom"));
    // Back to a name that exists: found, and the message goes.
    f->DBSearchEdit1->selectAll();
    QTest::keyClicks(f->DBSearchEdit1, "M");
    QCOMPARE(f->EditNOM->text(), QStringLiteral("MARTIN"));
    QVERIFY(!f->DBSearchEdit1->NotFound());
}

// A complete examination date that is no date of the calendar is kept as
// typed, and leaving the box says so.
void TestMainWindow::dateBoxWarnsOfAnImpossibleDate() {
    TForm1* f = Open({kDupont});
    QVERIFY(f);
    auto* box = f->EditEXAMEN;
    QTest::mouseClick(box, Qt::LeftButton);
    box->setCursorPosition(0);
    QTest::keyClicks(box, "45132027");
    QCOMPARE(box->text(), QStringLiteral("45/13/2027"));
    const auto seen = uitest::WithBoxes({"OK"}, [&] {
        QTest::keyClick(box, Qt::Key_Tab);
        QTest::qWait(50);
    });
    QCOMPARE(seen.size(), 1);
    QCOMPARE(seen[0].icon, QMessageBox::Warning);
    QVERIFY2(seen[0].text.startsWith(QString::fromUtf8("La date «\u00a045/13/2027\u00a0» n'est pas une date du "
                                                       "calendrier")),
             qPrintable(seen[0].text));
    Click(f->Image1);
    QCOMPARE(Stored(), QStringList{"DUPONT/Jean/45/13/2027/2.49"});
    // A real date says nothing.
    QTest::mouseClick(box, Qt::LeftButton);
    box->setCursorPosition(0);
    QTest::keyClicks(box, "29022028");
    QCOMPARE(uitest::WithBoxes({"OK"}, [&] {
                 QTest::keyClick(box, Qt::Key_Tab);
                 QTest::qWait(50);
             }).size(),
             0);
    Click(f->Image15);
}

void TestMainWindow::searchPostsAPendingEditFirst() {
    TForm1* f = Open({kDupont, kMartin, kDubois});
    QVERIFY(f);
    Click(f->Image13);
    f->EditPRENOM->setFocus();
    f->EditPRENOM->end(false);
    QTest::keyClicks(f->EditPRENOM, "X");
    f->DBSearchEdit1->setFocus();
    f->DBSearchEdit1->clear();
    QTest::keyClicks(f->DBSearchEdit1, "M");
    QCOMPARE(State(), dbf::dsBrowse);
    QCOMPARE(f->EditNOM->text(), QStringLiteral("MARTIN"));
    QCOMPARE(Stored()[0], QStringLiteral("DUPONT/JeanX/03/10/2012/2.49"));
}

// -- help, quit, moving ----------------------------------------------------------

void TestMainWindow::helpIndexAndContext() {
    TForm1* f = Open({kDupont});
    QVERIFY(f);
    f->EditNOM->setFocus();
    QTest::keyClick(f->EditNOM, Qt::Key_F1, Qt::ShiftModifier);
    QTest::keyClick(f->EditNOM, Qt::Key_F1, Qt::ControlModifier);
    QCOMPARE(f->HHComp1.LastCommand(), lipidia::THHComp::hcNone);
    QTest::keyClick(f->EditNOM, Qt::Key_F1);
    QCOMPARE(f->HHComp1.LastCommand(), lipidia::THHComp::hcContext);
    QCOMPARE(f->HHComp1.LastContext(), 0);
    QCOMPARE(f->HHComp1.LastFile(), QDir(QCoreApplication::applicationDirPath()).filePath("lipidia.chm"));
    QVERIFY(f->HHComp1.Browser()->source().toString().endsWith("fenetre.html"));
    QVERIFY(f->HHComp1.Browser()->toPlainText().contains("fenêtre principale"));
    QCOMPARE(f->EditNOM->text(), QStringLiteral("DUPONT"));  // the key was consumed

    Click(f->Image10);
    QCOMPARE(f->HHComp1.LastCommand(), lipidia::THHComp::hcIndex);
    QCOMPARE(f->HHComp1.LastFile(), QStringLiteral("lipidia.chm"));
    QVERIFY(f->HHComp1.Browser()->source().toString().endsWith("index.html"));
    QCOMPARE(f->HHComp1.OpenWindows(), 1);
    QPointer<QWidget> window = f->HHComp1.Browser()->window();
    form_.reset();  // the end of the program closes the help windows
    QVERIFY(window.isNull());
}

void TestMainWindow::rightClickAsksTheQuitQuestion() {
    TForm1* f = Open({kDupont});
    QVERIFY(f);
    Click(f->Image13);
    const QPoint background(360, 455);
    QCOMPARE(f->childAt(background), nullptr);
    const auto seen = uitest::WithBoxes({"&Non"}, [&] {
        QContextMenuEvent event(QContextMenuEvent::Mouse, background, f->mapToGlobal(background));
        QApplication::sendEvent(f, &event);
    });
    QCOMPARE(uitest::Texts(seen), QStringList{kQuitQuestion});
    QCOMPARE(seen[0].title, QStringLiteral("Confirmation"));
    QCOMPARE(State(), dbf::dsEdit);  // the pending edit stays
    // The Quitter picture asks the same.
    const auto again = uitest::WithBoxes({"&Non"}, [&] { Click(f->Image4); });
    QCOMPARE(uitest::Texts(again), QStringList{kQuitQuestion});
    QVERIFY(f->isVisible());
}

// The program itself with a new record typed and not yet saved, ended by
// a right click, the window closed by the window manager, Ctrl+Q or a
// termination signal: each way but the signal asks whether to save the
// record first; its default, "&Enregistrer", saves it, "&Ne pas
// enregistrer" lets it go. The signal saves it without asking.
void TestMainWindow::quitEndsTheProgram_data() {
    QTest::addColumn<QString>("how");
    QTest::addColumn<QString>("answer");
    QTest::addColumn<QString>("boxes");
    QTest::addColumn<QStringList>("stored");
    const QString dupont = QStringLiteral("DUPONT/Jean/03/10/2012/2.49");
    const QString saved = "X//" + kToday + "/";
    const QString question = "BOX|Confirmation|" + kPendingNewX + "|windows:1";
    QTest::newRow("right click, default") << "1" << "" << question << QStringList{dupont, saved};
    QTest::newRow("window closed, default") << "close" << "" << question << QStringList{dupont, saved};
    QTest::newRow("Ctrl+Q, default") << "ctrlq" << "" << question << QStringList{dupont, saved};
    QTest::newRow("window closed, not saved") << "close" << "&Ne pas enregistrer" << question << QStringList{dupont};
    QTest::newRow("Ctrl+Q, not saved") << "ctrlq" << "&Ne pas enregistrer" << question << QStringList{dupont};
    QTest::newRow("SIGTERM") << "term" << "" << QString() << QStringList{dupont, saved};
}

void TestMainWindow::quitEndsTheProgram() {
    QFETCH(QString, how);
    QFETCH(QString, answer);
    QFETCH(QString, boxes);
    QFETCH(QStringList, stored);
    QVERIFY(uitest::MakeRegister(Dir(), {kDupont}));
    QProcess probe;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("LIPIDIA_DIR", Dir());
    env.insert("QT_QPA_PLATFORM", "offscreen");
    env.insert("PROBE_INSERT_AND_QUIT", how);
    env.insert("PROBE_ANSWERS", answer);
    probe.setProcessEnvironment(env);
    probe.start(QStringLiteral(LIPIDIA_PROBE), QStringList{});
    QVERIFY(probe.waitForFinished(60000));
    QCOMPARE(probe.exitStatus(), QProcess::NormalExit);
    QCOMPARE(probe.exitCode(), 0);
    QCOMPARE(QString::fromUtf8(probe.readAllStandardOutput()).trimmed(), boxes);
    QCOMPARE(uitest::StoredRecords(Dir()), stored);
}

// Closing the window from the window manager asks the quit question;
// "&Non" keeps the window and the pending edit. So does the session
// manager's request when it lets the program ask.
void TestMainWindow::windowManagerCloseAsksTheQuitQuestion() {
    TForm1* f = Open({kDupont});
    QVERIFY(f);
    Click(f->Image13);
    f->EditPRENOM->setFocus();
    f->EditPRENOM->end(false);
    QTest::keyClicks(f->EditPRENOM, "X");
    // A change is pending: the question is whether to save it, and
    // "Annuler" keeps the window and the edit.
    const QString pending = QString::fromUtf8(
        "Les modifications de la fiche «\u00a0DUPONT JeanX\u00a0» ne sont pas encore enregistrées.\n\n"
        "Voulez-vous les enregistrer avant de quitter le programme\u00a0?");
    bool closed = true;
    auto seen = uitest::WithBoxes({"Annuler"}, [&] { closed = f->close(); });
    QCOMPARE(uitest::Texts(seen), QStringList{pending});
    QCOMPARE(seen[0].title, QStringLiteral("Confirmation"));
    QCOMPARE(seen[0].icon, QMessageBox::Question);
    QStringList buttons = seen[0].buttons;
    buttons.sort();
    QCOMPARE(buttons, (QStringList{"&Enregistrer", "&Ne pas enregistrer", "Annuler"}));
    QCOMPARE(seen[0].defaultButton, QStringLiteral("&Enregistrer"));
    QCOMPARE(seen[0].escapeButton, QStringLiteral("Annuler"));
    QVERIFY(!closed);
    QVERIFY(f->isVisible());
    QCOMPARE(State(), dbf::dsEdit);
    QCOMPARE(f->EditPRENOM->text(), QStringLiteral("JeanX"));
    // So does Ctrl+Q.
    seen = uitest::WithBoxes({"Annuler"}, [&] { QTest::keyClick(f->EditPRENOM, Qt::Key_Q, Qt::ControlModifier); });
    QCOMPARE(uitest::Texts(seen), QStringList{pending});
    QCOMPARE(State(), dbf::dsEdit);

    bool ends = true;
    seen = uitest::WithBoxes({"Annuler"}, [&] { ends = f->SessionEnding(true); });
    QCOMPARE(uitest::Texts(seen), QStringList{pending});
    QVERIFY(!ends);
    QCOMPARE(State(), dbf::dsEdit);
    // Without a screen to ask on, the pending change is saved.
    seen = uitest::WithBoxes({}, [&] { ends = f->SessionEnding(false); });
    QCOMPARE(seen.size(), 0);
    QVERIFY(ends);
    QCOMPARE(State(), dbf::dsBrowse);
    QCOMPARE(Stored(), QStringList{"DUPONT/JeanX/03/10/2012/2.49"});
    // Nothing pending: the quit question as it is.
    seen = uitest::WithBoxes({"&Non"}, [&] { closed = f->close(); });
    QCOMPARE(uitest::Texts(seen), QStringList{kQuitQuestion});
    QVERIFY(!closed);
}

// The C locale (a fresh machine's) is French: numbers with a comma, French
// month names, dates day first, in the program and in its engine.
void TestMainWindow::cLocaleIsFrench() {
    QLocale::setDefault(QLocale::c());
    dbf::SetDecimalSeparator('.');
    lipidia::SetupLocale(*qApp);
    const QLocale locale;
    const char separator = dbf::DecimalSeparator();
    QLocale::setDefault(QLocale(QLocale::French, QLocale::France));
    dbf::SetDecimalSeparator(',');
    QCOMPARE(locale.toString(2.46), QStringLiteral("2,46"));
    QCOMPARE(locale.monthName(1), QStringLiteral("janvier"));
    QCOMPARE(separator, ',');
    QCOMPARE(lipidia::DateLocale().language(), QLocale::French);

    // The program itself under LC_ALL=C: Nouveau's date is day first.
    QVERIFY(uitest::MakeRegister(Dir(), {kDupont}));
    QProcess probe;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    for (const char* name : {"LANG", "LANGUAGE", "LC_CTYPE", "LC_COLLATE", "LC_NUMERIC", "LC_TIME", "LC_MESSAGES"})
        env.remove(name);
    env.insert("LC_ALL", "C");
    env.insert("LIPIDIA_DIR", Dir());
    env.insert("QT_QPA_PLATFORM", "offscreen");
    env.insert("PROBE_INSERT_AND_QUIT", "1");  // a new record X, then the quit: saved by default
    probe.setProcessEnvironment(env);
    probe.start(QStringLiteral(LIPIDIA_PROBE), QStringList{});
    QVERIFY(probe.waitForFinished(60000));
    QCOMPARE(probe.exitCode(), 0);
    QCOMPARE(uitest::StoredRecords(Dir()), (QStringList{kThreeStored[0], "X//" + kToday + "/"}));
}

// Qt's own texts in French: the standard edit menu of the boxes.
void TestMainWindow::qtTextsInFrench() {
    lipidia::SetupLocale(*qApp);
    QLineEdit edit;
    std::unique_ptr<QMenu> menu(edit.createStandardContextMenu());
    QStringList texts;
    for (QAction* a : menu->actions())
        if (!a->isSeparator()) texts << a->text().section('\t', 0, 0);
    QVERIFY2(texts.contains(QStringLiteral("Co&ller")) || texts.contains(QStringLiteral("&Coller")),
             qPrintable(texts.join('|')));
}

// The help's French typography: a narrow no-break space, never an ordinary
// or a wide one, before ":" ";" "!" "?" in the pages' text.
void TestMainWindow::helpTypography() {
    const QStringList pages = QDir(QStringLiteral(":/help")).entryList({QStringLiteral("*.html")});
    QVERIFY(pages.size() >= 10);
    const QRegularExpression tag(QStringLiteral("<[^>]*>"));
    const QRegularExpression wrong(QStringLiteral("(?: |&nbsp;|\u00a0)[:;!?](?=\\s|$)"));
    QStringList faults;
    for (const QString& page : pages) {
        QFile file(QStringLiteral(":/help/") + page);
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QStringList texts = QString::fromUtf8(file.readAll()).split(tag);
        for (const QString& text : texts)
            for (auto m = wrong.globalMatch(text); m.hasNext();) faults << page + ": " + text.mid(qMax(0, int(m.next().capturedStart()) - 20), 30);
    }
    QVERIFY2(faults.isEmpty(), qPrintable(faults.join('\n')));
}

// The window is centred on the screen before it is first shown, so that a
// window manager maps it there.
void TestMainWindow::placedBeforeItIsShown() {
    QVERIFY(uitest::MakeRegister(Dir(), {kDupont}));
    TForm1 f;
    QVERIFY(!f.isVisible());
    const QRect screen = QGuiApplication::primaryScreen()->geometry();
    QCOMPARE(f.pos(), screen.topLeft() + QPoint((screen.width() - f.width()) / 2, (screen.height() - f.height()) / 2));
}

// Dragging the surface (here a label, which hands the press to the window)
// moves the window; within 10 pixels of the screen's left edge it sits at 0.
void TestMainWindow::draggingMovesAndSnaps() {
    TForm1* f = Open({kDupont});
    QVERIFY(f);
    const QSize screen = f->screen()->geometry().size();
    QVERIFY(screen.width() >= 800 && screen.height() >= 600);  // room to move freely
    f->move(40, 30);
    QWidget* label = f->childAt(30, 160);  // "Nom"
    QVERIFY(qobject_cast<QLabel*>(label));
    // Moves are given from the press point on the screen (the widget moves
    // with the window).
    auto drag = [](QWidget* w, QPoint at, const QList<QPoint>& deltas) {
        const QPoint pressed = w->mapToGlobal(at);
        QTest::mousePress(w, Qt::LeftButton, {}, at);
        for (const QPoint& d : deltas) QTest::mouseMove(w, w->mapFromGlobal(pressed + d));
        QTest::mouseRelease(w, Qt::LeftButton, {}, w->mapFromGlobal(pressed + deltas.last()));
    };
    drag(label, QPoint(5, 5), {QPoint(-20, 10)});
    QCOMPARE(f->pos(), QPoint(20, 40));
    drag(label, QPoint(5, 5), {QPoint(-5, 0), QPoint(-15, 0)});
    QCOMPARE(f->pos(), QPoint(0, 40));
    // A picture dragged is no click.
    drag(f->Image13, QPoint(16, 16), {QPoint(60, 0)});
    QCOMPARE(State(), dbf::dsBrowse);
    QCOMPARE(f->pos(), QPoint(60, 40));
}

void TestMainWindow::snapping_data() {
    QTest::addColumn<QPoint>("wanted");
    QTest::addColumn<QRect>("taskBar");  // left, top, width, height; empty: none
    QTest::addColumn<QPoint>("snapped");
    const QRect none;
    // Screen 1920 x 1080, window 704 x 529: right stop 1216, bottom stop 551.
    QTest::newRow("free") << QPoint(300, 200) << none << QPoint(300, 200);
    QTest::newRow("left within reach") << QPoint(9, 200) << none << QPoint(0, 200);
    QTest::newRow("left at reach") << QPoint(10, 200) << none << QPoint(10, 200);
    QTest::newRow("left off screen") << QPoint(-40, 200) << none << QPoint(0, 200);
    QTest::newRow("top-left corner") << QPoint(3, 7) << none << QPoint(0, 0);
    QTest::newRow("right within reach") << QPoint(1207, 200) << none << QPoint(1216, 200);
    QTest::newRow("right at reach") << QPoint(1206, 200) << none << QPoint(1206, 200);
    QTest::newRow("right off screen") << QPoint(1300, 200) << none << QPoint(1216, 200);
    QTest::newRow("bottom within reach") << QPoint(300, 545) << none << QPoint(300, 551);
    QTest::newRow("bottom at reach") << QPoint(300, 541) << none << QPoint(300, 541);
    const QRect bottomBar(0, 1040, 1920, 40), topBar(0, 0, 1920, 30);
    const QRect leftBar(0, 0, 60, 1080), rightBar(1860, 0, 60, 1080);
    QTest::newRow("bottom on the task bar") << QPoint(300, 505) << bottomBar << QPoint(300, 511);
    QTest::newRow("bottom below the task bar top") << QPoint(300, 519) << bottomBar << QPoint(300, 511);
    QTest::newRow("bottom far from the task bar") << QPoint(300, 500) << bottomBar << QPoint(300, 500);
    QTest::newRow("top under the top bar") << QPoint(300, 38) << topBar << QPoint(300, 30);
    QTest::newRow("top on the top bar") << QPoint(300, 22) << topBar << QPoint(300, 30);
    QTest::newRow("left beside the left bar") << QPoint(65, 200) << leftBar << QPoint(60, 200);
    QTest::newRow("right against the right bar") << QPoint(1150, 200) << rightBar << QPoint(1156, 200);
}

void TestMainWindow::snapping() {
    QFETCH(QPoint, wanted);
    QFETCH(QRect, taskBar);
    QFETCH(QPoint, snapped);
    lipidia::TEdges bar;
    if (!taskBar.isNull())
        bar = {taskBar.left(), taskBar.top(), taskBar.left() + taskBar.width(), taskBar.top() + taskBar.height()};
    QCOMPARE(lipidia::SnapPosition(wanted, QSize(704, 529), QSize(1920, 1080), bar), snapped);
}

QTEST_MAIN(TestMainWindow)
#include "mainwindow_test.moc"
