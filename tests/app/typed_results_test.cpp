// The typed-results window (F4) driven by the keyboard: the eight values
// typed in g/l or mmol/l, checked against the spin fields' ranges and
// saved into the current record through the main window's dataset, with
// the register read back by another open, as another workstation reads it.
#include <QAccessible>
#include <QApplication>
#include <QLocale>
#include <QProcess>
#include <QtTest>
#include <functional>
#include <memory>

#include "app/principal.h"
#include "app/windows/saisie.h"
#include "engine/dataset/db_dataset.h"
#include "engine/dataset/dbf.h"
#include "ui_helpers.h"

using lipidia::TForm1;
using lipidia::TSaisieForm;
using uitest::Record;

namespace {

const Record kDupont = {"NOM=DUPONT", "PRENOM=Jean", "EXAMEN=03/10/2012", "CT=2.49", "HDL=0.32", "TG=3.39",
                        "APOA1=0.92", "APOB=0.95", "SEXE=Masculin"};
const Record kMartin = {"NOM=MARTIN", "PRENOM=Anne", "EXAMEN=05/11/2013", "CT=2.10"};

const char* const kFields[] = {"CT", "HDL", "TG", "APOA1", "APOB", "LPA", "PHOSLDL", "AGL"};

}  // namespace

class TestTypedResults : public QObject {
    Q_OBJECT

private:
    std::unique_ptr<QTemporaryDir> dir_;
    std::unique_ptr<TForm1> form_;

    TForm1* Open(const QList<Record>& records) {
        if (!uitest::MakeRegister(dir_->path(), records)) return nullptr;
        form_ = std::make_unique<TForm1>();
        form_->show();
        QApplication::setActiveWindow(form_.get());
        if (!QTest::qWaitForWindowActive(form_.get())) return nullptr;
        return form_.get();
    }
    // The eight values of a record as the file holds them ("" for none),
    // read by another open.
    QStringList StoredValues(int recNo) {
        dbf::TDbf t;
        t.SetFilePath((dir_->path() + "/").toStdString());
        t.SetTableName("lipidia.dbf");
        t.SetReadOnly(true);
        t.Open();
        t.SetRecNo(recNo);
        QStringList out;
        for (const char* name : kFields) {
            const dbf::TField& f = t.FieldByName(name);
            out << (f.IsNull() ? QString() : QString::number(f.AsFloat(), 'f', 2));
        }
        return out;
    }
    // F4 in the main window, then the steps inside the window; whether the
    // window was open for them and whether it was still open after them.
    struct TOutcome {
        bool opened = false;
        bool stillOpen = false;
    };
    TOutcome InWindow(QWidget* focus, const std::function<void(TSaisieForm&)>& steps) {
        TOutcome out;
        QTimer::singleShot(0, [&] {
            auto* w = qobject_cast<TSaisieForm*>(QApplication::activeModalWidget());
            if (!w) return;
            QApplication::setActiveWindow(w);  // the offscreen platform activates no window itself
            if (!QTest::qWaitForWindowActive(w)) return;
            out.opened = true;
            steps(*w);
            out.stillOpen = w->isVisible();
            if (out.stillOpen) QTest::keyClick(w, Qt::Key_Escape);
        });
        focus->setFocus();
        QTest::keyClick(focus, Qt::Key_F4);
        return out;
    }
    static void Type(QLineEdit* box, const char* text) {
        box->setFocus();
        box->selectAll();
        if (*text) QTest::keyClicks(box, text);
        else QTest::keyClick(box, Qt::Key_Delete);
    }

private slots:
    void initTestCase() {
        QLocale::setDefault(QLocale(QLocale::French, QLocale::France));
        dbf::SetDecimalSeparator(',');
    }
    void init() {
        dir_ = std::make_unique<QTemporaryDir>();
        QVERIFY(dir_->isValid());
        qputenv("LIPIDIA_DIR", dir_->path().toLocal8Bit());
    }
    void cleanup() {
        form_.reset();
        dir_.reset();
    }

    // The window's boxes start with the record's values, are named by the
    // main window's captions for screen readers, and Tab goes through them
    // in the main window's order from the first value.
    void namesAndFocusOrder() {
        TForm1* f = Open({kDupont});
        QVERIFY(f);
        QStringList values, names, order;
        const TOutcome o = InWindow(f->EditNOM, [&](TSaisieForm& w) {
            QCOMPARE(w.windowTitle(), QStringLiteral("Saisie des résultats"));
            for (QLineEdit* box : w.Values) {
                values << box->text();
                names << uitest::SpokenLabel(box);
            }
            for (int i = 0; i < 12; ++i) {
                QWidget* focus = QApplication::focusWidget();
                order << uitest::SpokenLabel(focus);
                QTest::keyClick(focus, Qt::Key_Tab);
            }
        });
        QVERIFY(o.opened);
        QCOMPARE(values, (QStringList{"2,49", "0,32", "3,39", "0,92", "0,95", "", "", ""}));
        const QStringList captions = {"Cholestérol total",  "Cholestérol HDL",    "Triglycérides",
                                      "Apolipoprotéines A1", "Apolipoprotéines B", "Lipoprotéine Lp(a)",
                                      "Phospholipides LDL", "Acides gras libres"};
        QCOMPARE(names, captions);
        const QStringList after = {"Valider", "Annuler", "Unité des cholestérols et triglycérides", "Cholestérol total"};
        QCOMPARE(order, captions + after);
    }

    // Typed values, Enter: saved into the current record as an edit is
    // (the record released afterwards), shown by the main window with its
    // results; an empty box keeps its value.
    void typedValuesAreSaved_data() {
        QTest::addColumn<QString>("unit");
        QTest::addColumn<QStringList>("typed");
        QTest::addColumn<QStringList>("stored");
        QTest::addColumn<QString>("shownLDL");
        // 1,005 rounds half away from zero as the import does.
        QTest::newRow("g/l") << "g/l" << QStringList{"2,46", "0.5", "1,005", "", "1,1", "0,3", "0,2", "0,05"}
                             << QStringList{"2.46", "0.50", "1.01", "0.92", "1.10", "0.30", "0.20", "0.05"}
                             << "1,76";
        // Cholesterols x 0.3867, triglycerides x 0.8857; the others in g/l.
        QTest::newRow("mmol/l") << "mmol/l" << QStringList{"6,44", "0,83", "3,83", "", "", "", "", ""}
                                << QStringList{"2.49", "0.32", "3.36", "0.92", "0.95", "", "", ""} << "1,5";
    }
    void typedValuesAreSaved() {
        QFETCH(QString, unit);
        QFETCH(QStringList, typed);
        QFETCH(QStringList, stored);
        QFETCH(QString, shownLDL);
        TForm1* f = Open({kDupont, kMartin});
        QVERIFY(f);
        const TOutcome o = InWindow(f->Button1, [&](TSaisieForm& w) {
            if (unit == "mmol/l") {
                w.UnitBox->setFocus();
                QTest::keyClick(w.UnitBox, Qt::Key_Down);
                QCOMPARE(w.UnitBox->currentText(), unit);
                QCOMPARE(w.Units[0]->text(), unit);
                QCOMPARE(w.Units[3]->text(), QStringLiteral("g/l"));
            }
            for (int i = 0; i < typed.size(); ++i)
                if (!typed[i].isEmpty()) Type(w.Values[i], typed[i].toLatin1().constData());
            QTest::keyClick(w.Values[7], Qt::Key_Return);
        });
        QVERIFY(o.opened);
        QVERIFY(!o.stillOpen);
        QCOMPARE(f->Dbf1->State(), dbf::dsBrowse);
        QCOMPARE(StoredValues(1), stored);
        QCOMPARE(f->EditLDL->text(), shownLDL);
        QCOMPARE(f->EditCT->Text(), QLocale().toString(stored[0].toDouble()));
        // Released: another workstation may edit the record now.
        dbf::TDbf other;
        other.SetFilePath((dir_->path() + "/").toStdString());
        other.SetTableName("lipidia.dbf");
        other.Open();
        other.Edit();
        other.Cancel();
        // The name index still agrees with the records.
        QProcess verify;
        verify.start(QStringLiteral(LIPIDIA_DBFTOOL), {"verify", dir_->path() + "/lipidia.dbf"});
        QVERIFY(verify.waitForFinished(30000));
        QCOMPARE(verify.exitCode(), 0);
    }

    // A value outside its field's range or not a number: a French message,
    // the focus back on the box, nothing written; Escape then closes.
    void wrongValuesAreRefused_data() {
        QTest::addColumn<int>("box");
        QTest::addColumn<QString>("unit");
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("message");
        const QString nothing = QStringLiteral("\n\nRien n'a été enregistré.");
        QTest::newRow("above") << 2 << "g/l" << "50,51"
                               << QString::fromUtf8("«\u00a0Triglycérides\u00a0»\u00a0: 50,51 g/l n'est pas dans la "
                                                    "plage de la case (de 0,10 à 50,50 g/l).") + nothing;
        QTest::newRow("below") << 7 << "g/l" << "0,001"
                               << QString::fromUtf8("«\u00a0Acides gras libres\u00a0»\u00a0: 0,00 g/l n'est pas dans "
                                                    "la plage de la case (de 0,01 à 14,90 g/l).") + nothing;
        QTest::newRow("mmol/l above") << 0 << "mmol/l" << "40"
                                      << QString::fromUtf8("«\u00a0Cholestérol total\u00a0»\u00a0: 40 mmol/l, soit "
                                                           "15,47 g/l n'est pas dans la plage de la case (de 0,10 à "
                                                           "14,90 g/l).") + nothing;
        QTest::newRow("text") << 1 << "g/l" << "2,4,6"
                              << QString::fromUtf8("«\u00a0Cholestérol HDL\u00a0»\u00a0: «\u00a02,4,6\u00a0» n'est pas "
                                                   "un nombre (par exemple 2,46).") + nothing;
    }
    void wrongValuesAreRefused() {
        QFETCH(int, box);
        QFETCH(QString, unit);
        QFETCH(QString, typed);
        QFETCH(QString, message);
        TForm1* f = Open({kDupont});
        QVERIFY(f);
        const QStringList before = StoredValues(1);
        QList<uitest::SeenBox> seen;
        bool focusBack = false;
        const TOutcome o = InWindow(f->EditNOM, [&](TSaisieForm& w) {
            if (unit == "mmol/l") w.UnitBox->setCurrentIndex(1);
            Type(w.Values[4], "1,20");  // a good value before the wrong one is not saved either
            Type(w.Values[box], typed.toLatin1().constData());
            seen = uitest::WithBoxes({"OK"}, [&] { QTest::keyClick(w.Values[box], Qt::Key_Return); });
            focusBack = w.focusWidget() == w.Values[box];
        });
        QVERIFY(o.opened);
        QVERIFY(o.stillOpen);
        QCOMPARE(uitest::Texts(seen), QStringList{message});
        QCOMPARE(seen.value(0).icon, QMessageBox::Warning);
        QVERIFY(focusBack);
        QCOMPARE(f->Dbf1->State(), dbf::dsBrowse);
        QCOMPARE(StoredValues(1), before);
    }

    // Another workstation edits the record: Valider says so as Modifier
    // does and writes nothing. On a new record the values go into it.
    void lockedRecordAndNewRecord() {
        TForm1* f = Open({kDupont});
        QVERIFY(f);
        dbf::TDbf other;
        other.SetFilePath((dir_->path() + "/").toStdString());
        other.SetTableName("lipidia.dbf");
        other.Open();
        other.Edit();
        QList<uitest::SeenBox> seen;
        TOutcome o = InWindow(f->EditNOM, [&](TSaisieForm& w) {
            Type(w.Values[0], "3");
            seen = uitest::WithBoxes({"OK"}, [&] { QTest::keyClick(w.Values[0], Qt::Key_Return); });
        });
        QVERIFY(o.opened);
        QVERIFY(!o.stillOpen);
        QCOMPARE(uitest::Texts(seen),
                 QStringList{QString::fromUtf8("La fiche «\u00a0DUPONT Jean\u00a0» ne peut pas être modifiée "
                                               "maintenant\u00a0: un autre poste modifie cette fiche en ce moment."
                                               "\n\nMessage du moteur\u00a0: Record locked.")});
        other.Cancel();
        other.Close();
        QCOMPARE(StoredValues(1).value(0), QStringLiteral("2.49"));

        QTest::keyClick(f->EditNOM, Qt::Key_N, Qt::ControlModifier);  // Nouveau
        QTest::keyClicks(f->EditNOM, "durand");
        o = InWindow(f->EditNOM, [&](TSaisieForm& w) {
            QCOMPARE(w.Values[0]->text(), QString());
            Type(w.Values[0], "1,8");
            QTest::keyClick(w.Values[0], Qt::Key_Return);
        });
        QVERIFY(o.opened);
        QCOMPARE(f->Dbf1->State(), dbf::dsBrowse);
        QCOMPARE(uitest::StoredRecords(dir_->path()).value(1),
                 "DURAND//" + QDate::currentDate().toString("dd/MM/yyyy") + "/1.8");
    }
};

QTEST_MAIN(TestTypedResults)
#include "typed_results_test.moc"
