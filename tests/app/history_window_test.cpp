// The patient's history window driven from the main window as a user
// drives it: F2 (after posting a pending edit), what the table and the
// chart show, the LDL goal kept in the settings, a double click back to the
// main window, the help page and its link, and the follow-up sheet printed
// to PDF and read back with pdftotext.
#include <QApplication>
#include <QContextMenuEvent>
#include <QDesktopServices>
#include <QDate>
#include <QFile>
#include <QHeaderView>
#include <QProcess>
#include <QRegularExpression>
#include <QSettings>
#include <QAccessible>
#include <QtTest>
#include <algorithm>
#include <cmath>
#include <functional>
#include <memory>

#include "app/ansi.h"
#include "app/dbcontrols.h"
#include "app/help.h"
#include "app/lipid_calc.h"
#include "app/principal.h"
#include "app/settings.h"
#include "app/windows/historique.h"
#include "app/windows/suivi.h"
#include "app/windows/trend.h"
#include "engine/dataset/db_dataset.h"
#include "ui_helpers.h"

using lipidia::TForm1;
using lipidia::THistoriqueForm;
using uitest::Record;

namespace {

// DUPONT Jean's examinations, not in date order in the file, with a
// homonym, another patient and an examination whose date reads as none.
const QList<Record> kRegister = {
    {"NOM=MARTIN", "PRENOM=Anne", "NAISSANCE=01/02/1960", "EXAMEN=05/11/2013", "CT=2.10", "HDL=0.60", "TG=1.00"},
    {"NOM=DUPONT", "PRENOM=Jean", "NAISSANCE=12/03/1955", "EXAMEN=10/05/2020", "CT=2.48", "HDL=0.51", "TG=1.59",
     "APOA1=1.40", "APOB=1.04", "SEXE=Masculin"},
    {"NOM=DUPONT", "PRENOM=Jean", "NAISSANCE=12/03/1955", "EXAMEN=01/01/2018", "CT=2.46", "HDL=0.47", "TG=1.60",
     "APOA1=1.35", "APOB=1.05", "SEXE=Masculin"},
    {"NOM=DUPONT", "PRENOM=Paul", "NAISSANCE=12/03/1955", "EXAMEN=02/02/2019", "CT=3.00"},
    {"NOM=DUPONT", "PRENOM=Jean", "NAISSANCE=12/03/1955", "EXAMEN=31/02/2021", "CT=2.20", "HDL=0.50", "TG=1.20"},
    {"NOM=Dupont", "PRENOM=jean", "NAISSANCE=12/03/1955", "EXAMEN=28/01/2024", "CT=2.42", "HDL=0.53", "TG=4.10",
     "APOA1=1.40", "APOB=1.07", "SEXE=Masculin"},
};

QString Cell(const QTableWidget* t, int r, int c) { return t->item(r, c) ? t->item(r, c)->text() : QString(); }

QStringList Column(const QTableWidget* t, int c) {
    QStringList out;
    for (int r = 0; r < t->rowCount(); ++r) out << Cell(t, r, c);
    return out;
}

using uitest::Run;

// Runs an action that opens the history window; once it is shown, check()
// runs on it, then it is closed with Escape unless check() closed it.
bool WithHistory(const std::function<void(THistoriqueForm*)>& check, const std::function<void()>& action) {
    bool seen = false;
    QTimer timer;
    timer.setInterval(20);
    QObject::connect(&timer, &QTimer::timeout, [&] {
        auto* w = qobject_cast<THistoriqueForm*>(QApplication::activeModalWidget());
        if (seen || !w || !w->isVisible()) return;
        seen = true;
        check(w);
        if (w->isVisible()) QTest::keyClick(w, Qt::Key_Escape);
    });
    timer.start();
    action();
    timer.stop();
    return seen;
}

}  // namespace

class TestHistoryWindow : public QObject {
    Q_OBJECT

private:
    std::unique_ptr<QTemporaryDir> dir_;
    std::unique_ptr<QTemporaryDir> config_;
    std::unique_ptr<TForm1> form_;

    TForm1* Open(const QList<Record>& records) {
        if (!uitest::MakeRegister(dir_->path(), records)) return nullptr;
        form_ = std::make_unique<TForm1>();
        form_->show();
        QApplication::setActiveWindow(form_.get());
        if (!QTest::qWaitForWindowActive(form_.get())) return nullptr;
        return form_.get();
    }
    // F2 as the user presses it, on the focused control.
    void PressF2() {
        QWidget* target = QApplication::focusWidget() ? QApplication::focusWidget() : form_.get();
        QTest::keyClick(target, Qt::Key_F2);
    }

private slots:
    void initTestCase() {
        QLocale::setDefault(QLocale(QLocale::French, QLocale::France));
        dbf::SetDecimalSeparator(',');
        config_ = uitest::MakeTempDir();
        qputenv("XDG_CONFIG_HOME", config_->path().toLocal8Bit());
    }
    void init() {
        dir_ = uitest::MakeTempDir();
        QVERIFY(dir_->isValid());
        qputenv("LIPIDIA_DIR", dir_->path().toLocal8Bit());
        QFile::remove(config_->filePath(QStringLiteral("Lipidia/lipidia.conf")));
    }
    void cleanup() {
        form_.reset();
        dir_.reset();
        qunsetenv("LIPIDIA_PRINT_PDF");
    }

    // F2 on DUPONT Jean's record: his examinations in date order, the one
    // whose date reads as none last and marked, each computed value as the
    // main window shows it; the main window's record does not move.
    void showsThePatientsExaminations() {
        TForm1* f = Open(kRegister);
        QVERIFY(f);
        // What the main window shows for each of his records.
        QMap<int, QStringList> boxes;
        for (int recNo : {2, 3, 5, 6}) {
            f->Dbf1->GotoBookmark(recNo);
            boxes[recNo] = QStringList{f->EditLDL->text(), f->EditCTHDL->text(), f->EditLDLHDL->text(),
                                       f->EditAPOBAPOA->text()};
        }
        f->Dbf1->GotoBookmark(3);
        QCOMPARE(f->EditPRENOM->text(), QStringLiteral("Jean"));
        QStringList title, dates, cts, tgs;
        QList<QStringList> computed;
        QList<int> recNos;
        const bool seen = WithHistory(
            [&](THistoriqueForm* w) {
                title << w->windowTitle();
                dates = Column(w->Table, 0);
                cts = Column(w->Table, 1);
                tgs = Column(w->Table, 3);
                for (int r = 0; r < w->Table->rowCount(); ++r) {
                    computed << QStringList{Cell(w->Table, r, 4), Cell(w->Table, r, 5), Cell(w->Table, r, 6),
                                            Cell(w->Table, r, 7)};
                    recNos << w->Examinations()[size_t(r)].RecNo;
                }
                QCOMPARE(Column(w->Table, 0).size(), 4);
                QCOMPARE(w->Table->horizontalHeaderItem(7)->text(), QStringLiteral("ApoB/ApoA1"));
                QCOMPARE(w->Table->item(3, 0)->font().italic(), true);
            },
            [&] { PressF2(); });
        QVERIFY(seen);
        QCOMPARE(title, QStringList{QStringLiteral("Historique – DUPONT Jean (né(e) le 12/03/1955)")});
        QCOMPARE(dates, (QStringList{"01/01/2018", "10/05/2020", "28/01/2024", "31/02/2021 (date non reconnue)"}));
        QCOMPARE(recNos, (QList<int>{3, 2, 6, 5}));
        // Two decimals throughout.
        QCOMPARE(cts, (QStringList{"2,46", "2,48", "2,42", "2,20"}));
        QCOMPARE(tgs, (QStringList{"1,60", "1,59", "4,10", "1,20"}));
        // The main window's values, to the hundredth.
        auto hundredths = [](const QStringList& texts) {
            QStringList out;
            for (const QString& t : texts) out << (t.isEmpty() ? t : QLocale().toString(QLocale().toDouble(t), 'f', 2));
            return out;
        };
        for (int r = 0; r < recNos.size(); ++r) QCOMPARE(computed[r], hundredths(boxes[recNos[r]]));
        QCOMPARE(computed[0].first(), QStringLiteral("1,67"));  // 2.46 - 0.47 - 0.32
        QCOMPARE(f->Dbf1->Bookmark(), 3);
        QCOMPARE(f->Dbf1->State(), dbf::dsBrowse);
    }

    // Under an English or C locale the register's dates are still read day
    // first: 10/05/2020 is in May, 28/01/2024 a date.
    void datesReadDayFirstInEveryLocale_data() {
        QTest::addColumn<QLocale>("locale");
        QTest::newRow("en_US") << QLocale(QLocale::English, QLocale::UnitedStates);
        QTest::newRow("C") << QLocale::c();
    }
    void datesReadDayFirstInEveryLocale() {
        QFETCH(QLocale, locale);
        TForm1* f = Open(kRegister);
        QVERIFY(f);
        f->Dbf1->GotoBookmark(3);
        QLocale::setDefault(locale);
        QStringList dates;
        std::vector<std::optional<lipidia::TCalendarDate>> parsed;
        const bool seen = WithHistory(
            [&](THistoriqueForm* w) {
                dates = Column(w->Table, 0);
                for (const lipidia::TExamination& e : w->Examinations()) parsed.push_back(e.Date);
            },
            [&] { PressF2(); });
        QLocale::setDefault(QLocale(QLocale::French, QLocale::France));
        QVERIFY(seen);
        QCOMPARE(dates, (QStringList{"01/01/2018", "10/05/2020", "28/01/2024", "31/02/2021 (date non reconnue)"}));
        QCOMPARE(parsed.size(), size_t(4));
        QVERIFY(parsed[1] && parsed[1]->Month == 5 && parsed[1]->Day == 10);
    }

    // In edit state the pending change is posted first, so the history
    // shows what is on file.
    void f2PostsAPendingEditFirst() {
        TForm1* f = Open(kRegister);
        QVERIFY(f);
        f->Dbf1->GotoBookmark(2);
        QTest::mouseClick(f->Image13, Qt::LeftButton);  // Modifier
        QCOMPARE(f->Dbf1->State(), dbf::dsEdit);
        for (int i = 0; i < 3; ++i) f->EditCT->Step(1);  // 2,48 -> 2,51
        QString ct;
        QVERIFY(WithHistory([&](THistoriqueForm* w) { ct = Cell(w->Table, 1, 1); }, [&] { PressF2(); }));
        QCOMPARE(ct, QStringLiteral("2,51"));
        QCOMPARE(f->Dbf1->State(), dbf::dsBrowse);
        QVERIFY(uitest::StoredRecords(dir_->path()).contains(QStringLiteral("DUPONT/Jean/10/05/2020/2.51")));
    }

    // Nothing opens on an empty register or a record without a name.
    void nothingToShow_data() {
        QTest::addColumn<QList<Record>>("records");
        QTest::addColumn<QString>("message");
        QTest::newRow("empty register") << QList<Record>{} << lipidia::kHistoryEmptyRegister;
        QTest::newRow("no name") << QList<Record>{{"PRENOM=Jean", "EXAMEN=01/01/2020"}} << lipidia::kHistoryNoName;
    }
    void nothingToShow() {
        QFETCH(QList<Record>, records);
        QFETCH(QString, message);
        QVERIFY(Open(records));
        bool opened = false;
        const auto boxes = uitest::WithBoxes({QStringLiteral("OK")}, [&] {
            QTimer::singleShot(0, [&] { opened = qobject_cast<THistoriqueForm*>(QApplication::activeModalWidget()); });
            PressF2();
        });
        QCOMPARE(uitest::Texts(boxes), QStringList{message});
        QCOMPARE(boxes.first().title, QStringLiteral("LIPIDIA 1.0"));
        QVERIFY(!opened);
    }

    // A double click on a row closes the window and makes that examination
    // the main window's current record.
    void doubleClickGoesToTheRecord() {
        TForm1* f = Open(kRegister);
        QVERIFY(f);
        f->Dbf1->GotoBookmark(2);
        bool closed = false;
        QVERIFY(WithHistory(
            [&](THistoriqueForm* w) {
                const QRect cell = w->Table->visualRect(w->Table->model()->index(2, 1));
                QWidget* viewport = w->Table->viewport();
                QTest::mouseClick(viewport, Qt::LeftButton, {}, cell.center());
                QTest::mouseDClick(viewport, Qt::LeftButton, {}, cell.center());
                closed = !w->isVisible();
            },
            [&] { PressF2(); }));
        QVERIFY(closed);
        QCOMPARE(f->Dbf1->Bookmark(), 6);  // 28/01/2024
        QCOMPARE(f->EditEXAMEN->text(), QStringLiteral("28/01/2024"));
        QCOMPARE(f->EditNOM->text(), QStringLiteral("DUPONT"));  // shown upper case
    }

    // The window fits the screen's room (1024 x 600 screens; here the
    // offscreen screen), at least 640 x 480.
    void fitsTheScreen() {
        TForm1* f = Open(kRegister);
        QVERIFY(f);
        f->Dbf1->GotoBookmark(2);
        QSize size;
        QVERIFY(WithHistory([&](THistoriqueForm* w) { size = w->size(); }, [&] { PressF2(); }));
        const QRect room = f->screen()->availableGeometry();
        QVERIFY2(size.width() <= room.width() && size.height() <= room.height(),
                 qPrintable(QString("%1x%2 on %3x%4").arg(size.width()).arg(size.height()).arg(room.width()).arg(room.height())));
        QVERIFY(size.width() >= 640 && size.height() >= 480);
    }

    // By the keyboard: Tab leaves the table for the goal and the buttons,
    // each announced by its caption; Enter on a row goes to that
    // examination as a double click does.
    void keyboardOnly() {
        TForm1* f = Open(kRegister);
        QVERIFY(f);
        f->Dbf1->GotoBookmark(2);
        QStringList order;
        QString trendName, trendDescription;
        bool closed = false;
        QVERIFY(WithHistory(
            [&](THistoriqueForm* w) {
                QApplication::setActiveWindow(w);
                QVERIFY(QTest::qWaitForWindowActive(w));
                w->Table->setFocus();
                for (int i = 0; i < 4; ++i) {
                    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
                    QWidget* focus = QApplication::focusWidget();
                    order << (focus == w->Table ? QStringLiteral("table") : uitest::SpokenLabel(focus));
                }
                // The trend chart is named, and its description gives the values.
                QAccessibleInterface* chart = QAccessible::queryAccessibleInterface(w->Chart);
                trendName = chart->text(QAccessible::Name);
                trendDescription = chart->text(QAccessible::Description);
                w->Table->setFocus();
                w->Table->setCurrentCell(0, 0);
                QTest::keyClick(w->Table, Qt::Key_Down);
                QTest::keyClick(w->Table, Qt::Key_Down);
                QTest::keyClick(w->Table, Qt::Key_Return);
                closed = !w->isVisible();
            },
            [&] { PressF2(); }));
        QCOMPARE(order, (QStringList{"Objectif LDL :", "Imprimer", "Fermer", "table"}));
        QVERIFY(closed);
        QCOMPARE(f->Dbf1->Bookmark(), 6);  // the third row: 28/01/2024
        QCOMPARE(trendName, QString::fromUtf8("Évolution des valeurs"));
        QVERIFY2(trendDescription.startsWith(QString::fromUtf8("01/01/2018\u00a0: CT 2,46 g/l, HDL 0,47 g/l")),
                 qPrintable(trendDescription));
    }

    // The chart: points at x in proportion to the dates, y falling as the
    // value rises; the goal's dashed line, the LDL points above it ringed;
    // a click on a point selects its row; the goal is the patient's own.
    void chartAndGoal() {
        TForm1* f = Open(kRegister);
        QVERIFY(f);
        f->Dbf1->GotoBookmark(3);
        QVERIFY(WithHistory(
            [&](THistoriqueForm* w) {
                const lipidia::TTrendChart& chart = w->Chart->Chart();
                QCOMPARE(chart.Count(), 3);  // the examination without a date has no place
                const QRectF area(0, 0, 700, 300);
                const lipidia::TTrendLayout lay = chart.Layout(area);
                const QList<QDate> dates = {QDate(2018, 1, 1), QDate(2020, 5, 10), QDate(2024, 1, 28)};
                for (size_t s = 0; s < 4; ++s) {
                    const auto& pts = lay.Points[s];
                    QCOMPARE(pts.size(), size_t(3));
                    const double span = pts[2]->x() - pts[0]->x();
                    QVERIFY(span > 300);
                    const double days = dates[0].daysTo(dates[2]);
                    QVERIFY(std::abs((pts[1]->x() - pts[0]->x()) / span - dates[0].daysTo(dates[1]) / days) < 1e-9);
                    QVERIFY(lay.Plot.contains(*pts[0]) && lay.Plot.contains(*pts[2]));
                }
                // CT above LDL above HDL (smaller y is higher).
                QVERIFY(lay.Points[0][0]->y() < lay.Points[3][0]->y());
                QVERIFY(lay.Points[3][0]->y() < lay.Points[1][0]->y());
                // 2018 to 2024: a tick at each 1 January, the first one on
                // the first examination's day.
                QCOMPARE(lay.YearTicks.size(), size_t(7));
                QVERIFY(std::abs(lay.YearTicks.front() - lay.Points[0][0]->x()) < 1e-9);
                QVERIFY(!lay.GoalY);

                // 1,30 g/l: the line lies between the values it separates.
                w->GoalBox->setCurrentIndex(3);
                QCOMPARE(w->GoalBox->currentText(), QStringLiteral("1,30 g/l"));
                const lipidia::TTrendLayout goal = chart.Layout(area);
                QVERIFY(goal.GoalY);
                QVERIFY(*goal.GoalY > goal.Points[3][0]->y() && *goal.GoalY < goal.Points[1][0]->y());
                // Its label clear of the data: no marker under it, no
                // line through it, inside the plot; at 1,00 g/l the last LDL
                // (1,01) sits where the label used to go, above the line's
                // right end.
                for (int index : {3, 4}) {
                    w->GoalBox->setCurrentIndex(index);
                    const lipidia::TTrendLayout at = chart.Layout(area);
                    QVERIFY(at.GoalLabel);
                    QVERIFY(at.Plot.contains(*at.GoalLabel));
                    for (const auto& points : at.Points)
                        for (size_t i = 0; i < points.size(); ++i) {
                            if (!points[i]) continue;
                            QVERIFY(!at.GoalLabel->adjusted(-4, -4, 4, 4).contains(*points[i]));
                            if (i + 1 < points.size() && points[i + 1])
                                for (int k = 0; k <= 100; ++k)
                                    QVERIFY(!at.GoalLabel->contains(*points[i] +
                                                                    (*points[i + 1] - *points[i]) * (k / 100.0)));
                        }
                }
                w->GoalBox->setCurrentIndex(3);
                // LDL 1,67, 1,65 and 1,01 g/l.
                QCOMPARE(goal.AboveGoal, (std::vector<int>{0, 1}));
                QCOMPARE(Cell(w->Table, 2, 4), QStringLiteral("1,01"));  // TG above 3.5: the Apo-B formula

                // A click on the last LDL point selects its row.
                const lipidia::TTrendLayout shown = chart.Layout(QRectF(w->Chart->rect()));
                QTest::mouseClick(w->Chart, Qt::LeftButton, {}, shown.Points[3][2]->toPoint());
                QCOMPARE(w->Table->currentRow(), 2);
                QVERIFY(w->isVisible());
            },
            [&] { PressF2(); }));
        // The patient's goal, in the register folder's goals table.
        const lipidia::TPatient dupont{lipidia::ToAnsi(QStringLiteral("DUPONT")), lipidia::ToAnsi(QStringLiteral("Jean")),
                                       lipidia::ToAnsi(QStringLiteral("12/03/1955"))};
        QCOMPARE(lipidia::TLdlGoals(dir_->path().toStdString()).Get(dupont), std::optional<double>(1.30));
        // His next history starts with it, from any of his records (the
        // name's case aside); another patient's does not.
        auto goalShown = [&](int32_t recNo) {
            f->Dbf1->GotoBookmark(recNo);
            QString kept;
            const bool seen =
                WithHistory([&](THistoriqueForm* w) { kept = w->GoalBox->currentText(); }, [&] { PressF2(); });
            return seen ? kept : QStringLiteral("(no window)");
        };
        QCOMPARE(goalShown(3), QStringLiteral("1,30 g/l"));
        QCOMPARE(goalShown(6), QStringLiteral("1,30 g/l"));
        QCOMPARE(goalShown(1), QStringLiteral("aucun"));
        QCOMPARE(goalShown(4), QStringLiteral("aucun"));  // DUPONT Paul
    }

    // One examination only: the table and a single point, no line.
    void oneExamination() {
        TForm1* f = Open({kRegister[0]});
        QVERIFY(f);
        QVERIFY(WithHistory(
            [&](THistoriqueForm* w) {
                QCOMPARE(w->Table->rowCount(), 1);
                const lipidia::TTrendChart& chart = w->Chart->Chart();
                QCOMPARE(chart.Count(), 1);
                const QRectF area(0, 0, 600, 300);
                const lipidia::TTrendLayout lay = chart.Layout(area);
                QVERIFY(std::abs(lay.Points[0][0]->x() - lay.Plot.center().x()) < 1);
                // Painted: the CT marker's red, and no red beyond it.
                QImage image(600, 300, QImage::Format_RGB32);
                image.fill(Qt::white);
                {
                    QPainter p(&image);
                    chart.Paint(p, area);
                }
                int far = 0;
                for (int y = int(lay.Plot.top()); y < int(lay.Plot.bottom()); ++y)
                    for (int x = int(lay.Plot.left()); x < int(lay.Plot.right()); ++x) {
                        const QColor c = image.pixelColor(x, y);
                        if (c.red() > 150 && c.green() < 40 && c.blue() < 40 &&
                            std::abs(x - lay.Points[0][0]->x()) > 8)
                            ++far;
                    }
                QCOMPARE(far, 0);
            },
            [&] { PressF2(); }));
    }

    // A right click closes the window, on the table as on the chart; the
    // point under the mouse is told as a tool tip's text.
    void rightClickClosesAndHoverTells() {
        TForm1* f = Open(kRegister);
        QVERIFY(f);
        f->Dbf1->GotoBookmark(3);
        for (const char* where : {"table", "chart"}) {
            bool closed = false;
            QString told;
            QVERIFY(WithHistory(
                [&](THistoriqueForm* w) {
                    const lipidia::TTrendLayout lay = w->Chart->Chart().Layout(QRectF(w->Chart->rect()));
                    told = w->Chart->PointText(*w->Chart->Chart().HitTest(QRectF(w->Chart->rect()), *lay.Points[3][0]));
                    QWidget* target = QByteArray(where) == "table" ? w->Table->viewport() : static_cast<QWidget*>(w->Chart);
                    const QPoint at(target->width() / 2, target->height() / 2);
                    QContextMenuEvent event(QContextMenuEvent::Mouse, at, target->mapToGlobal(at));
                    QApplication::sendEvent(target, &event);
                    closed = !w->isVisible();
                },
                [&] { PressF2(); }));
            QVERIFY2(closed, where);
            QCOMPARE(told, QStringLiteral("LDL 1,67 g/l le 01/01/2018"));
        }
        QCOMPARE(f->Dbf1->Bookmark(), 3);
    }

    // F1 in the window shows its help page; the page's link opens it.
    void helpPageAndItsLink() {
        TForm1* f = Open(kRegister);
        QVERIFY(f);
        QVERIFY(WithHistory(
            [&](THistoriqueForm* w) {
                QTest::keyClick(w, Qt::Key_F1);
                QVERIFY(w->isVisible());
            },
            [&] { PressF2(); }));
        QCOMPARE(f->HHComp1.LastContext(), lipidia::kHistoryHelpContext);
        QVERIFY(f->HHComp1.Browser()->source().toString().endsWith(QStringLiteral("historique.html")));
        QVERIFY(f->HHComp1.Browser()->toHtml().contains(QStringLiteral("lipidia:historique")));
        // The index links the page.
        f->HHComp1.ShowIndex(lipidia::kHelpFile);
        QVERIFY(f->HHComp1.Browser()->toHtml().contains(QStringLiteral("historique.html")));
        QString title;
        QVERIFY(WithHistory([&](THistoriqueForm* w) { title = w->windowTitle(); },
                            [&] { QDesktopServices::openUrl(QUrl(QStringLiteral("lipidia:historique"))); }));
        QVERIFY(title.startsWith(QStringLiteral("Historique – MARTIN Anne")));
    }

    // "Imprimer": the follow-up sheet in PDF, every date and value in
    // order; past 25 examinations a second page repeats the header.
    void printsTheFollowUpSheet_data() {
        QTest::addColumn<int>("count");
        QTest::addColumn<int>("pages");
        QTest::newRow("4 examinations") << 4 << 1;
        QTest::newRow("25 examinations") << 25 << 1;
        QTest::newRow("26 examinations") << 26 << 2;
        QTest::newRow("70 examinations") << 70 << 3;
    }
    void printsTheFollowUpSheet() {
        QFETCH(int, count);
        QFETCH(int, pages);
        QList<Record> records;
        for (int i = 0; i < count; ++i) {
            const QDate d = QDate(2000, 1, 15).addDays(i * 45);
            records << Record{"NOM=LEROY", "PRENOM=Marc", "NAISSANCE=02/03/1950", "SEXE=Masculin",
                              "EXAMEN=" + d.toString(QStringLiteral("dd/MM/yyyy")),
                              QStringLiteral("CT=%1").arg(2 + i / 100.0, 0, 'f', 2), "HDL=0.50", "TG=1.00",
                              "APOA1=1.20", "APOB=0.90"};
        }
        std::reverse(records.begin(), records.end());  // the file's order is not the date order
        TForm1* f = Open(records);
        QVERIFY(f);
        const QString pdf = dir_->filePath(QStringLiteral("suivi.pdf"));
        qputenv("LIPIDIA_PRINT_PDF", pdf.toLocal8Bit());
        QVERIFY(WithHistory(
            [&](THistoriqueForm* w) {
                // The newest examination is in view as the window opens.
                const QRect last = w->Table->visualItemRect(w->Table->item(count - 1, 0));
                QVERIFY2(w->Table->viewport()->rect().contains(last), qPrintable(QString::number(last.y())));
                w->GoalBox->setCurrentIndex(2);  // 1,60 g/l
                QTest::mouseClick(w->PrintButton, Qt::LeftButton);
            },
            [&] { PressF2(); }));
        QVERIFY(QFile::exists(pdf));
        const QString info = Run(QStringLiteral("pdfinfo"), {pdf});
        QVERIFY2(info.contains(QRegularExpression(QStringLiteral("Pages:\\s+%1\\n").arg(pages))), qPrintable(info));
        QVERIFY(info.contains(QRegularExpression(QStringLiteral("Page size:\\s+595(\\.\\d+)? x 842"))));

        const QString text = Run(QStringLiteral("pdftotext"), {QStringLiteral("-layout"), pdf, QStringLiteral("-")});
        const QStringList pageTexts = text.split(QLatin1Char('\f'), Qt::SkipEmptyParts);
        QCOMPARE(pageTexts.size(), pages);
        const QString today = QDate::currentDate().toString(QStringLiteral("dd/MM/yyyy"));
        for (int p = 0; p < pages; ++p) {
            const QString& page = pageTexts[p];
            QVERIFY(page.contains(QStringLiteral("Suivi lipidique")));
            QVERIFY(page.contains(QStringLiteral("Patient : LEROY Marc")));
            QVERIFY(page.contains(QRegularExpression(QStringLiteral("Date\\s+CT\\s+HDL\\s+TG\\s+LDL\\s+CT/HDL\\s+"
                                                                    "LDL/HDL\\s+ApoB/ApoA1"))));
            QVERIFY(page.contains(QStringLiteral("Imprimé le ") + today));
            QVERIFY(page.contains(QStringLiteral("LIPIDIA version 1.0")));
            QVERIFY(page.contains(QStringLiteral("Page %1/%2").arg(p + 1).arg(pages)));
        }
        QVERIFY(pageTexts[0].contains(QStringLiteral("Objectif LDL : 1,60 g/l")));
        QVERIFY(pageTexts[0].contains(QStringLiteral("Sexe : Masculin")));
        QVERIFY(pageTexts[0].contains(QStringLiteral("Date de naissance : 02/03/1950")));
        // Every examination's row, in date order, with its values.
        qsizetype at = 0;
        for (int i = 0; i < count; ++i) {
            const lipidia::TLipidResults r = lipidia::ComputeLipids({2 + i / 100.0, 0.5, 1.0, 1.2, 0.9});
            const QLocale l;
            const QString row = QStringLiteral("%1\\s+%2\\s+0,50\\s+1,00\\s+%3\\s+%4\\s+%5\\s+0,75")
                                    .arg(QDate(2000, 1, 15).addDays(i * 45).toString(QStringLiteral("dd/MM/yyyy")),
                                         l.toString(2 + i / 100.0, 'f', 2), l.toString(*r.LDL, 'f', 2),
                                         l.toString(*r.CTHDL, 'f', 2), l.toString(*r.LDLHDL, 'f', 2));
            const QRegularExpressionMatch m = QRegularExpression(row).match(text, at);
            QVERIFY2(m.hasMatch(), qPrintable(QStringLiteral("row %1: %2").arg(i).arg(row)));
            at = m.capturedEnd();
            const int page = i < 25 ? 0 : 1 + (i - 25) / 44;
            QVERIFY(pageTexts[page].contains(QRegularExpression(row)));
        }
    }
};

QTEST_MAIN(TestHistoryWindow)
#include "history_window_test.moc"
