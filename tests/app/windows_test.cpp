// The chart window, the printed sheet and the About window, driven through
// the main window as a user drives them: the chart's seven points for the
// record shown, the sheet printed to PDF and read back with poppler's tools,
// the errors that stop a print, and the About window's fading line and links.
#include <QApplication>
#include <QContextMenuEvent>
#include <QDesktopServices>
#include <QElapsedTimer>
#include <QFile>
#include <QFontInfo>
#include <QFontMetrics>
#include <QImage>
#include <QLocale>
#include <QPrinterInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QTextBrowser>
#include <QtTest>
#include <cmath>
#include <memory>
#include <optional>

#include "app/dbcontrols.h"
#include "app/principal.h"
#include "app/secondary.h"
#include "app/windows/chart.h"
#include "app/windows/histogramme.h"
#include "app/windows/impression.h"
#include "app/windows/propos.h"
#include "engine/dataset/db_dataset.h"
#include "ui_helpers.h"

using lipidia::TForm1;
using uitest::Record;
using uitest::TProgram;

namespace {

// The worked example of the lipid calculations, with the other values set.
const Record& kExample = uitest::kWorkedExample;
const Record kSecond = {"NOM=MARTIN", "PRENOM=Anne", "EXAMEN=05/11/2013", "CT=2.10", "HDL=0.60",
                        "TG=1.00",    "APOA1=1.10",  "APOB=0.80"};

Record Without(Record r, const QString& field) {
    r.removeIf([&](const QString& s) { return s.startsWith(field + QLatin1Char('=')); });
    return r;
}
Record With(Record r, const QString& field, const QString& value) {
    r = Without(r, field);
    r << field + QLatin1Char('=') + value;
    return r;
}

// Points as "LABEL=value" ("LABEL=null" for a null point) for comparing.
QStringList PointTexts(const lipidia::TBarSeries& s) {
    QStringList out;
    for (const lipidia::TChartPoint& p : s.Points())
        out << p.Label + QLatin1Char('=') + (p.Null ? QStringLiteral("null") : QString::number(p.Value));
    return out;
}

// Runs a modal action; while it runs, check() is called once the given
// window is shown, then the window gets a right click: a context menu
// event in its middle, or, when a point is given, the mouse's right button
// pressed and released there, on whatever lies under it.
bool WhileModal(QWidget* window, const std::function<void()>& check, const std::function<void()>& action,
                std::optional<QPoint> clickAt = std::nullopt) {
    bool seen = false;
    QTimer timer;
    timer.setInterval(20);
    QObject::connect(&timer, &QTimer::timeout, [&] {
        if (seen || !window->isVisible() || QApplication::activeModalWidget() != window) return;
        seen = true;
        check();
        const QPoint inside = clickAt.value_or(QPoint(window->width() / 2, window->height() / 2));
        QWidget* target = window->childAt(inside) ? window->childAt(inside) : window;
        if (clickAt) {  // through the window system, as a real click comes
            QTest::mouseClick(window->windowHandle(), Qt::RightButton, {}, inside);
            return;
        }
        QContextMenuEvent event(QContextMenuEvent::Mouse, target->mapFrom(window, inside),
                                window->mapToGlobal(inside));
        QApplication::sendEvent(target, &event);
    });
    // A window that the right click did not close is closed after a while,
    // and the run counts as failed.
    bool forced = false;
    QTimer watchdog;
    watchdog.setSingleShot(true);
    QObject::connect(&watchdog, &QTimer::timeout, [&] {
        if (auto* dialog = qobject_cast<QDialog*>(window); dialog && dialog->isVisible()) {
            forced = true;
            dialog->reject();
        }
    });
    timer.start();
    watchdog.start(15000);
    action();
    timer.stop();
    watchdog.stop();
    return seen && !forced;
}

using uitest::Run;

using uitest::PdfWords;
using uitest::TWord;

}  // namespace

// Receives the addresses the desktop is asked to open.
class TUrlCatcher : public QObject {
    Q_OBJECT
public:
    QList<QUrl> urls;
public slots:
    void open(const QUrl& url) { urls << url; }
};

// ===========================================================================
// The chart window and its chart

class TestChartWindow : public QObject {
    Q_OBJECT

private:
    std::unique_ptr<QTemporaryDir> dir_;
    std::unique_ptr<TProgram> program_;

    TProgram* Open(const QList<Record>& records) {
        program_ = uitest::OpenProgram(dir_->path(), records);
        return program_.get();
    }

private slots:
    void initTestCase() {
        QLocale::setDefault(QLocale(QLocale::French, QLocale::France));
        dbf::SetDecimalSeparator(',');
    }
    void init() {
        dir_ = uitest::MakeTempDir();
        QVERIFY(dir_->isValid());
        qputenv("LIPIDIA_DIR", dir_->path().toLocal8Bit());
    }
    void cleanup() {
        program_.reset();
        dir_.reset();
    }

    void sevenPoints_data() {
        QTest::addColumn<QList<Record>>("records");
        QTest::addColumn<QStringList>("points");
        QTest::addColumn<QStringList>("marks");
        QTest::newRow("all values") << QList<Record>{kExample}
                                    << QStringList{"CT=2.49", "HDL=0.32", "TG=3.39", "APOA1=0.92",
                                                   "APOB=0.95", "VLDL=0.68", "LDL=1.49"}
                                    << QStringList{"2,49", "0,32", "3,39", "0,92", "0,95", "0,68", "1,49"};
        // A measured 0 is a bar of height 0 with its mark; the VLDL and LDL
        // that cannot be computed are empty: no bar, no mark.
        QTest::newRow("TG 0") << QList<Record>{With(kExample, "TG", "0")}
                              << QStringList{"CT=2.49", "HDL=0.32", "TG=0", "APOA1=0.92", "APOB=0.95", "VLDL=null",
                                             "LDL=null"}
                              << QStringList{"2,49", "0,32", "0", "0,92", "0,95"};
        QTest::newRow("APOB empty") << QList<Record>{Without(kExample, "APOB")}
                                    << QStringList{"CT=2.49", "HDL=0.32", "TG=3.39", "APOA1=0.92", "APOB=null",
                                                   "VLDL=0.68", "LDL=1.49"}
                                    << QStringList{"2,49", "0,32", "3,39", "0,92", "0,68", "1,49"};
        // A null CT makes every point a null point: no bar, no mark.
        QTest::newRow("CT empty") << QList<Record>{Without(kExample, "CT")}
                                  << QStringList{"CT=null", "HDL=null", "TG=null", "APOA1=null", "APOB=null",
                                                 "VLDL=null", "LDL=null"}
                                  << QStringList{};
        QTest::newRow("empty table") << QList<Record>{}
                                     << QStringList{"CT=null", "HDL=null", "TG=null", "APOA1=null", "APOB=null",
                                                    "VLDL=null", "LDL=null"}
                                     << QStringList{};
    }
    void sevenPoints() {
        QFETCH(QList<Record>, records);
        QFETCH(QStringList, points);
        QFETCH(QStringList, marks);
        TProgram* p = Open(records);
        QVERIFY(p);
        const lipidia::TBarSeries& s = *p->Chart()->BarSeries2;
        QCOMPARE(PointTexts(s), points);
        // A screen reader hears the values, "vide" for a null point.
        QStringList heard = points;
        for (QString& h : heard)
            h.replace(QLatin1Char('='), QLatin1Char(' '))
                .replace(QLatin1Char('.'), QLatin1Char(','))
                .replace(QStringLiteral("null"), QStringLiteral("vide"));
        QCOMPARE(p->Chart()->DBChart1->accessibleDescription(), heard.join(QStringLiteral(", ")));
        QCOMPARE(p->Chart()->DBChart1->accessibleName(), QStringLiteral("Histogramme"));

        // What the painter draws: a bar and a mark for each non-null point,
        // the labels always, in order.
        const lipidia::TBarChart& chart = p->Chart()->DBChart1->Chart();
        const QRectF area(0, 0, 617, 305);
        const auto geometry = chart.Layout(area);
        QCOMPARE(geometry.size(), size_t(7));
        QStringList drawnMarks;
        for (size_t i = 0; i < geometry.size(); ++i) {
            const lipidia::TBarGeometry& g = geometry[i];
            if (i > 0) QVERIFY(g.LabelAt.x() > geometry[i - 1].LabelAt.x());
            if (!g.Drawn) continue;
            drawnMarks << lipidia::FormatFloatPattern(chart.Look.ValueFormat, s.Points()[i].Value);
            // The mark stands 20 pixels or more above its bar, below the
            // 5 percent top margin.
            QVERIFY(g.Front.top() - g.Mark.bottom() >= 20 - 1e-9);
            QVERIFY(g.Mark.top() >= area.height() * 0.05 - 1e-9);
            QVERIFY(g.Front.bottom() <= g.LabelAt.y());
        }
        QCOMPARE(drawnMarks, marks);

        // The picture: orange only where bars are drawn.
        QImage image(617, 305, QImage::Format_RGB32);
        image.fill(Qt::black);
        {
            QPainter painter(&image);
            chart.Paint(painter, area);
        }
        int orange = 0;
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x) {
                const QColor c = image.pixelColor(x, y);
                if (c.red() > 240 && c.green() > 100 && c.green() < 200 && c.blue() < 90) ++orange;
            }
        if (marks.isEmpty()) QCOMPARE(orange, 0);
        else QVERIFY2(orange > 2000, qPrintable(QString::number(orange)));
        // The first bar: the series colour at its foot, lighter towards its
        // top, and no dark outline along its sides (its foot stands on the
        // axis line).
        if (!marks.isEmpty()) {
            const QRect front = geometry[0].Front.toAlignedRect();
            const int x = front.center().x();
            QVERIFY(image.pixelColor(x, front.bottom() - 1) == QColor(255, 128, 0) ||
                    std::abs(image.pixelColor(x, front.bottom() - 1).green() - 128) <= 3);
            QVERIFY(image.pixelColor(x, front.top() + 2).green() > image.pixelColor(x, front.bottom() - 2).green() + 40);
            for (const QPoint edge : {QPoint(front.left(), front.center().y()), QPoint(front.right(), front.center().y())})
                QVERIFY2(image.pixelColor(edge).lightness() > 110, qPrintable(image.pixelColor(edge).name()));
        }
        QCOMPARE(image.pixelColor(1, 1), QColor(Qt::white));  // the chart's white background
    }

    // A negative LDL (CT 1.00, HDL 0.90, TG 2.00 gives -0.30) hangs below
    // the zero line with its mark under it: no mark, and no line from a bar
    // to its mark, covers an axis label.
    void negativeBarKeepsTheLabelsClear() {
        TProgram* p = Open({{"NOM=NEGATIF", "EXAMEN=01/01/2020", "CT=1.00", "HDL=0.90", "TG=2.00", "APOA1=1",
                             "APOB=1"}});
        QVERIFY(p);
        const lipidia::TBarChart& chart = p->Chart()->DBChart1->Chart();
        QCOMPARE(PointTexts(*p->Chart()->BarSeries2).at(6), QStringLiteral("LDL=-0.3"));
        QFont font(QStringLiteral("Arial"));
        font.setPixelSize(chart.Look.LabelPixelSize);
        const QFontMetricsF fm(font);
        for (const QRectF area : {QRectF(0, 0, 617, 305), QRectF(0, 0, 457, 313)}) {
            const auto geometry = chart.Layout(area);
            QCOMPARE(geometry.size(), size_t(7));
            QVERIFY(geometry[6].Drawn);
            QVERIFY(geometry[6].Mark.top() >= geometry[6].Front.bottom() + 20 - 1e-9);  // under its bar
            for (size_t i = 0; i < geometry.size(); ++i) {
                const QString label = p->Chart()->BarSeries2->Points()[i].Label;
                const double w = fm.horizontalAdvance(label);
                const QRectF box(geometry[i].LabelAt - QPointF(w / 2, fm.height() / 2), QSizeF(w, fm.height()));
                QVERIFY(area.contains(box));
                for (const lipidia::TBarGeometry& g : geometry) {
                    if (!g.Drawn) continue;
                    const QRectF line = QRectF(QPointF(g.Mark.center().x(), g.Front.bottom()),
                                               QPointF(g.Mark.center().x() + 0.5, g.Mark.top()));
                    QVERIFY2(!g.Mark.intersects(box) && !g.Front.intersects(box), qPrintable(label));
                    if (g.Mark.top() > g.Front.bottom()) QVERIFY2(!line.intersects(box), qPrintable(label));
                }
            }
        }
    }

    // The chart follows the current record while hidden, and "Graphique"
    // then shows that record, over the main window, until a right click.
    void followsTheRecordWhileHidden() {
        TProgram* p = Open({kExample, kSecond});
        QVERIFY(p);
        lipidia::TGraphicForm* chart = p->Chart();
        QVERIFY(!chart->isVisible());
        p->form->Image18Click();  // next record
        QCOMPARE(PointTexts(*chart->BarSeries2),
                 (QStringList{"CT=2.1", "HDL=0.6", "TG=1", "APOA1=1.1", "APOB=0.8", "VLDL=0.2", "LDL=1.3"}));

        p->form->move(37, 21);
        const int recNo = p->form->Dbf1->RecNo();
        QStringList shown;
        QPoint at;
        QRegion region;
        bool stillOpen = false;
        const bool seen = WhileModal(
            chart,
            [&] {
                shown = PointTexts(*chart->BarSeries2);
                at = chart->pos();
                region = chart->mask();
                stillOpen = chart->isVisible();
            },
            [&] { QTest::mouseClick(p->form->Image12, Qt::LeftButton); });
        QVERIFY(seen);
        QVERIFY(stillOpen);
        QVERIFY(!chart->isVisible());  // the right click closed it
        QCOMPARE(shown.first(), QStringLiteral("CT=2.1"));
        QCOMPARE(at, p->form->mapToGlobal(QPoint(0, 0)) + QPoint(24, 124));
        QCOMPARE(chart->size(), QSize(656, 337));
        // The rounded region: the corners are cut, the middle is inside.
        QVERIFY(region.contains(QPoint(328, 168)));
        QVERIFY(!region.contains(QPoint(2, 2)));
        QVERIFY(!region.contains(QPoint(653, 334)));
        QVERIFY(region.contains(QPoint(328, 2)));
        QCOMPARE(p->form->Dbf1->RecNo(), recNo);  // showing moved nothing
    }

    // Escape, pressed as the keyboard gives it, closes the chart window,
    // the About window and the help window.
    void escapeClosesTheSecondaryWindows() {
        TProgram* p = Open({kExample});
        QVERIFY(p);
        bool chartFocused = false;
        QString chartDescription;
        for (QDialog* window : {static_cast<QDialog*>(p->Chart()), static_cast<QDialog*>(p->About())}) {
            bool seen = false;
            QTimer timer;
            timer.setInterval(20);
            QObject::connect(&timer, &QTimer::timeout, [&] {
                if (seen || QApplication::activeModalWidget() != window) return;
                seen = true;
                QApplication::setActiveWindow(window);
                if (window == p->Chart()) {
                    // The chart has the focus and the window's description
                    // gives its values, for a screen reader to read at once.
                    chartFocused = QApplication::focusWidget() == p->Chart()->DBChart1 ||
                                   p->Chart()->focusWidget() == p->Chart()->DBChart1;
                    chartDescription = window->accessibleDescription();
                }
                QTest::keyClick(window->windowHandle(), Qt::Key_Escape);
            });
            QTimer watchdog;  // a window that Escape left open fails the test
            watchdog.setSingleShot(true);
            QObject::connect(&watchdog, &QTimer::timeout, window, &QDialog::reject);
            timer.start();
            watchdog.start(5000);
            QTest::keyClick(p->form.get(), window == p->Chart() ? Qt::Key_G : Qt::Key_I, Qt::ControlModifier);
            const bool forced = !watchdog.isActive();
            QVERIFY(seen);
            QVERIFY2(!forced, qPrintable(window->objectName() + " stayed open"));
            QVERIFY(!window->isVisible());
        }
        QVERIFY(chartFocused);
        QVERIFY2(chartDescription.startsWith(QStringLiteral("CT 2,49, HDL 0,32")), qPrintable(chartDescription));
        QTest::keyClick(p->form.get(), Qt::Key_H, Qt::ControlModifier);  // the help's contents
        QTextBrowser* help = p->form->HHComp1.Browser();
        QVERIFY(help && help->window()->isVisible());
        QApplication::setActiveWindow(help->window());
        QVERIFY(QTest::qWaitForWindowActive(help->window()));
        QTest::keyClick(help->window()->windowHandle(), Qt::Key_Escape);
        QVERIFY(!help->window()->isVisible());
        p->form->HHComp1.CloseAll();
    }

    // Under a dark theme the help's pages stay readable: their text against
    // their background has a contrast of at least 4.5:1.
    void helpReadableInADarkTheme() {
        TProgram* p = Open({kExample});
        QVERIFY(p);
        const QPalette saved = QApplication::palette();
        QPalette dark;
        dark.setColor(QPalette::Window, QColor(40, 40, 40));
        dark.setColor(QPalette::Base, QColor(30, 30, 30));
        dark.setColor(QPalette::Text, QColor(230, 230, 230));
        dark.setColor(QPalette::WindowText, QColor(230, 230, 230));
        QApplication::setPalette(dark);
        p->form->HHComp1.ShowIndex(lipidia::kHelpFile);
        QTextBrowser* help = p->form->HHComp1.Browser();
        QVERIFY(help);
        const QColor background = help->palette().color(QPalette::Base);
        const QColor text(0x20, 0x20, 0x20);  // the pages' own text colour
        QApplication::setPalette(saved);
        p->form->HHComp1.CloseAll();
        auto luminance = [](const QColor& c) {
            auto channel = [](double v) { return v <= 0.03928 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4); };
            return 0.2126 * channel(c.redF()) + 0.7152 * channel(c.greenF()) + 0.0722 * channel(c.blueF());
        };
        const double l1 = luminance(background), l2 = luminance(text);
        const double contrast = (std::max(l1, l2) + 0.05) / (std::min(l1, l2) + 0.05);
        QVERIFY2(contrast >= 4.5, qPrintable(QString::number(contrast)));
    }

    // A right click closes the window wherever it falls: on the chart, on
    // the white panel around it.
    void rightClickAnywhereCloses_data() {
        QTest::addColumn<QPoint>("at");
        QTest::newRow("chart") << QPoint(328, 168);
        QTest::newRow("chart's labels") << QPoint(330, 310);
        QTest::newRow("panel, left") << QPoint(10, 168);
        QTest::newRow("panel, bottom") << QPoint(328, 330);
        QTest::newRow("panel, top") << QPoint(328, 8);
    }
    void rightClickAnywhereCloses() {
        QFETCH(QPoint, at);
        TProgram* p = Open({kExample});
        QVERIFY(p);
        lipidia::TGraphicForm* chart = p->Chart();
        const bool seen = WhileModal(
            chart, [] {}, [&] { QTest::mouseClick(p->form->Image12, Qt::LeftButton); }, at);
        QVERIFY(seen);
        QVERIFY(!chart->isVisible());
    }

    // Editing: the chart follows the fields as they receive values, and a
    // closed table empties it.
    void followsEditsAndClosing() {
        TProgram* p = Open({kExample});
        QVERIFY(p);
        const lipidia::TBarSeries& s = *p->Chart()->BarSeries2;
        p->form->Image13Click();  // Modifier
        for (int i = 0; i < 3; ++i) p->form->EditCT->Step(1);
        p->form->Image1Click();  // Valider
        QCOMPARE(PointTexts(s).first(), QStringLiteral("CT=2.52"));
        QCOMPARE(PointTexts(s).at(6), QStringLiteral("LDL=1.52"));

        p->form->Dbf1->Close();
        QVERIFY(s.Points().empty());
        p->form->Dbf1->Open();
        QCOMPARE(PointTexts(s).first(), QStringLiteral("CT=2.52"));
    }

    // The marks' format "#,##0.###" and a few other patterns; "_" in the
    // French column stands for the locale's group separator.
    void markFormat_data() {
        QTest::addColumn<QString>("pattern");
        QTest::addColumn<double>("value");
        QTest::addColumn<QString>("french");
        QTest::addColumn<QString>("english");
        const QString marks = QStringLiteral("#,##0.###");
        QTest::newRow("two decimals") << marks << 2.49 << "2,49" << "2.49";
        QTest::newRow("zero") << marks << 0.0 << "0" << "0";
        QTest::newRow("whole") << marks << 3.0 << "3" << "3";
        QTest::newRow("three decimals kept") << marks << 1.234 << "1,234" << "1.234";
        QTest::newRow("fourth decimal rounds") << marks << 1.2346 << "1,235" << "1.235";
        QTest::newRow("below a thousandth") << marks << 0.0004 << "0" << "0";
        QTest::newRow("negative") << marks << -0.5 << "-0,5" << "-0.5";
        QTest::newRow("negative rounding to zero") << marks << -0.0001 << "0" << "0";
        QTest::newRow("thousands grouped") << marks << 1234.5 << "1_234,5" << "1,234.5";
        QTest::newRow("millions grouped") << marks << 1234567.0 << "1_234_567" << "1,234,567";
        QTest::newRow("fixed decimals") << "0.00" << 2.5 << "2,50" << "2.50";
        QTest::newRow("no grouping") << "0.00" << 1234.5 << "1234,50" << "1234.50";
        QTest::newRow("optional integer digit") << "#.##" << 0.5 << ",5" << ".5";
        QTest::newRow("padded integer") << "000" << 7.0 << "007" << "007";
        QTest::newRow("grouped whole") << "#,##0" << 1234567.8 << "1_234_568" << "1,234,568";
    }
    void markFormat() {
        QFETCH(QString, pattern);
        QFETCH(double, value);
        QFETCH(QString, french);
        QFETCH(QString, english);
        const QLocale fr(QLocale::French, QLocale::France);
        const QLocale en(QLocale::English, QLocale::UnitedStates);
        french.replace(QLatin1Char('_'), fr.groupSeparator());
        QCOMPARE(lipidia::FormatFloatPattern(pattern, value, fr), french);
        QCOMPARE(lipidia::FormatFloatPattern(pattern, value, en), english);
        if (pattern == QLatin1String("#,##0.###")) QCOMPARE(lipidia::FormatMarkValue(value, fr), french);
    }
};

// ===========================================================================
// The printed sheet

class TestPrintedSheet : public QObject {
    Q_OBJECT

private:
    std::unique_ptr<QTemporaryDir> dir_;
    std::unique_ptr<TProgram> program_;
    QString pdf_;

    TProgram* Open(const QList<Record>& records) {
        program_ = uitest::OpenProgram(dir_->path(), records);
        return program_.get();
    }
    // "Imprimer" as clicked, answering the boxes it opens.
    QList<uitest::SeenBox> ClickPrint(const QStringList& answers) {
        return uitest::WithBoxes(answers, [&] { QTest::mouseClick(program_->form->Image11, Qt::LeftButton); });
    }

private slots:
    void initTestCase() {
        QLocale::setDefault(QLocale(QLocale::French, QLocale::France));
        dbf::SetDecimalSeparator(',');
    }
    void init() {
        dir_ = uitest::MakeTempDir();
        QVERIFY(dir_->isValid());
        qputenv("LIPIDIA_DIR", dir_->path().toLocal8Bit());
        pdf_ = dir_->filePath(QStringLiteral("sheet.pdf"));
        qputenv("LIPIDIA_PRINT_PDF", pdf_.toLocal8Bit());
    }
    void cleanup() {
        program_.reset();
        dir_.reset();
        qunsetenv("LIPIDIA_PRINT_PDF");
    }

    // The worked example in a comma locale: one A4 page with every caption,
    // value and unit at its place, and the chart in its frame.
    void printsTheWorkedExample() {
        TProgram* p = Open({kExample});
        QVERIFY(p);
        const QList<uitest::SeenBox> boxes = ClickPrint({QStringLiteral("&Oui")});
        QCOMPARE(uitest::Texts(boxes), QStringList{lipidia::kPrintQuestion});
        QCOMPARE(boxes.first().title, QStringLiteral("Confirmation"));
        QVERIFY(QFile::exists(pdf_));

        const QStringList& values = uitest::kWorkedExampleSheet;
        QCOMPARE(p->Sheet()->ValueTexts(), values);

        const QString info = Run(QStringLiteral("pdfinfo"), {pdf_});
        QVERIFY2(info.contains(QRegularExpression(QStringLiteral("Pages:\\s+1\\n"))), qPrintable(info));
        QVERIFY2(info.contains(QRegularExpression(QStringLiteral("Page size:\\s+595(\\.\\d+)? x 842"))), qPrintable(info));
        // The job's title, with its leading blank (pdfinfo puts values at
        // column 17).
        const QString jobTitle = info.split(QLatin1Char('\n')).filter(QStringLiteral("Title:")).value(0);
        QCOMPARE(jobTitle.mid(17), QStringLiteral(" Aperçu avant impression"));

        // Each row: caption at 48.7 mm, value right-aligned to its box, the
        // unit right-aligned at 173.6 + 6.6 mm; the band starts at the 10 mm
        // margins.
        const QList<TWord> words = PdfWords(pdf_);
        QVERIFY(!words.isEmpty());
        const QStringList faults = uitest::SheetRowFaults(words, values);
        QVERIFY2(faults.isEmpty(), qPrintable(faults.join(QLatin1Char('\n'))));
        auto lineAt = [&](double top) { return uitest::WordsOnLine(words, top); };
        // Every text is Arial 12 points but the title's 24: a word's box is
        // as high as its font's size times the font's line factor.
        constexpr double kPointsPerMm = 72 / 25.4;
        const double textHeight = lineAt(uitest::kSheetRows[0].top).value(0).mm.height();
        QVERIFY2(textHeight * kPointsPerMm > 12 * 1.05 && textHeight * kPointsPerMm < 12 * 1.2,
                 qPrintable(QString::number(textHeight * kPointsPerMm)));
        auto sameHeight = [&](const QList<TWord>& line, double height) {
            for (const TWord& w : line)
                if (std::abs(w.mm.height() - height) > 0.05) return false;
            return !line.isEmpty();
        };
        for (const uitest::TSheetRow& r : uitest::kSheetRows) QVERIFY2(sameHeight(lineAt(r.top), textHeight), r.caption);

        // The title centred over the rules, and the chart's labels in the
        // chart's frame (55.0, 63.5, 120.9 x 82.8).
        const QList<TWord> title = lineAt(10.6);
        QVERIFY(!title.isEmpty());
        QStringList titleText;
        for (const TWord& w : title) titleText << w.text;
        QCOMPARE(titleText.join(QLatin1Char(' ')), QStringLiteral("Surveiller le LDL cholestérol"));
        const double centre = (title.first().mm.left() + title.last().mm.right()) / 2;
        QVERIFY2(std::abs(centre - (10 + 62.2 + 104.2 / 2)) < 1.0, qPrintable(QString::number(centre)));
        QVERIFY(sameHeight(title, 2 * textHeight));
        // The credit and version lines centred under the rows.
        for (double top : {264.1, 269.9}) {
            const QList<TWord> line = lineAt(top);
            QVERIFY2(sameHeight(line, textHeight), qPrintable(QString::number(top)));
            const double middle = (line.first().mm.left() + line.last().mm.right()) / 2;
            QVERIFY2(std::abs(middle - (10 + 46.6 + 135.7 / 2)) < 1.0, qPrintable(QString::number(middle)));
        }
        const QRectF frame(10 + 55.0, 10 + 63.5, 120.9, 82.8);
        QStringList chartLabels;
        for (const TWord& w : words)
            if (frame.contains(w.mm) && QStringList{"CT", "HDL", "TG", "APOA1", "APOB", "VLDL", "LDL"}.contains(w.text))
                chartLabels << w.text;
        QCOMPARE(chartLabels, (QStringList{"CT", "HDL", "TG", "APOA1", "APOB", "VLDL", "LDL"}));
        QStringList marks;
        for (const TWord& w : words)
            if (frame.contains(w.mm) && w.text.contains(QLatin1Char(','))) marks << w.text;
        QCOMPARE(marks.size(), 7);
        QVERIFY(marks.contains(QStringLiteral("2,49")) && marks.contains(QStringLiteral("1,49")));

        // The page as a picture: the rules, the strip, the chart's bars.
        const QStringList pictureFaults = uitest::SheetPictureFaults(pdf_, dir_->filePath(QStringLiteral("page")));
        QVERIFY2(pictureFaults.isEmpty(), qPrintable(pictureFaults.join(QLatin1Char('\n'))));
    }

    // The sheet's chart is the chart window's chart for the record current
    // at the print, though that window was never shown.
    void chartCopiedFromTheChartWindow() {
        TProgram* p = Open({kExample, kSecond});
        QVERIFY(p);
        lipidia::TQuickReportImage* sheet = p->Sheet();
        QCOMPARE(sheet->QRDBChart1.Series().size(), size_t(1));
        QVERIFY(sheet->QRDBChart1.Series().front()->Points().empty());  // the design-time series

        p->form->Image20Click();  // last record
        QCOMPARE(uitest::Texts(ClickPrint({QStringLiteral("&Oui")})), QStringList{lipidia::kPrintQuestion});
        QVERIFY(!p->chart->isVisible());
        QCOMPARE(sheet->QRDBChart1.Series().size(), size_t(1));
        const lipidia::TBarSeries& copy = *sheet->QRDBChart1.Series().front();
        QCOMPARE(PointTexts(copy), PointTexts(*p->Chart()->BarSeries2));
        QCOMPARE(PointTexts(copy).first(), QStringLiteral("CT=2.1"));
        QCOMPARE(copy.SeriesColor(), QColor(255, 128, 0));
        QCOMPARE(copy.ValueSource(), QString::fromLatin1(lipidia::kChartValueSource));
        QCOMPARE(sheet->QRDBChart1.Look.DepthPercent, 35.0);
        QCOMPARE(sheet->QRDBChart1.Look.TopMarginPercent, 5.0);
        QCOMPARE(sheet->QRDBChart1.Look.ValueFormat, QStringLiteral("#,##0.###"));

        // A second print copies again: still one series, of the new record.
        p->form->Image19Click();
        QCOMPARE(uitest::Texts(ClickPrint({QStringLiteral("&Oui")})), QStringList{lipidia::kPrintQuestion});
        QCOMPARE(sheet->QRDBChart1.Series().size(), size_t(1));
        QCOMPARE(PointTexts(*sheet->QRDBChart1.Series().front()).first(), QStringLiteral("CT=2.49"));

        // Drawn at the same size, the two charts are the same picture.
        auto picture = [](const lipidia::TBarChart& chart) {
            QImage image(617, 305, QImage::Format_RGB32);
            image.fill(Qt::black);
            QPainter painter(&image);
            chart.Paint(painter, QRectF(0, 0, 617, 305));
            painter.end();
            return image;
        };
        const QImage shown = picture(p->Chart()->DBChart1->Chart());
        QCOMPARE(picture(sheet->QRDBChart1), shown);
        p->form->Image18Click();  // both follow the record
        QVERIFY(picture(p->Chart()->DBChart1->Chart()) != shown);
        QCOMPARE(picture(sheet->QRDBChart1), picture(p->Chart()->DBChart1->Chart()));
    }

    // A value never measured prints blank, and so does a result that cannot
    // be computed: the record prints all the same, every other text at its
    // place. A value stepped with the arrows while editing prints as shown.
    void unmeasuredValuesPrintBlank_data() {
        QTest::addColumn<Record>("record");
        QTest::addColumn<bool>("afterAPrint");  // of the worked example
        QTest::addColumn<bool>("stepTG");       // Modifier, then TG's raising arrow
        QTest::addColumn<QStringList>("numbers");
        // CT HDL TG APOA1 APOB VLDL LDL CTHDL LDLHDL CTTG TGCT APOBAPOA1 LPA PHOSLDL AGL
        QTest::newRow("TG empty") << Without(kExample, "TG") << false << false
                                  << QStringList{"2,49", "0,32", "", "0,92", "0,95", "", "", "", "", "", "", "",
                                                 "0,50", "1,20", "0,30"};
        QTest::newRow("APOA1 empty") << Without(kExample, "APOA1") << false << false
                                     << QStringList{"2,49", "0,32", "3,39", "", "0,95", "0,68", "1,49", "7,78",
                                                    "4,66", "0,73", "1,36", "", "0,50", "1,20", "0,30"};
        QTest::newRow("Lp(a) and AGL empty") << Without(Without(kExample, "LPA"), "AGL") << false << false
                                             << QStringList{"2,49", "0,32", "3,39", "0,92", "0,95", "0,68", "1,49",
                                                            "7,78", "4,66", "0,73", "1,36", "1,03", "", "1,20", ""};
        QTest::newRow("TG empty after a print")
            << With(Without(kExample, "TG"), "NOM", "MARTIN") << true << false
            << QStringList{"2,49", "0,32", "", "0,92", "0,95", "", "", "", "", "", "", "", "0,50", "1,20", "0,30"};
        QTest::newRow("TG stepped while editing")
            << Without(kExample, "TG") << false << true
            << QStringList{"2,49", "0,32", "0,11", "0,92", "0,95", "", "", "", "", "", "", "", "0,50", "1,20",
                           "0,30"};
    }
    void unmeasuredValuesPrintBlank() {
        QFETCH(Record, record);
        QFETCH(bool, afterAPrint);
        QFETCH(bool, stepTG);
        QFETCH(QStringList, numbers);
        TProgram* p = Open(afterAPrint ? QList<Record>{kExample, record} : QList<Record>{record});
        QVERIFY(p);
        if (afterAPrint) {
            QCOMPARE(uitest::Texts(ClickPrint({QStringLiteral("&Oui")})), QStringList{lipidia::kPrintQuestion});
            QVERIFY(QFile::remove(pdf_));
            p->form->Image18Click();  // next record
        }
        if (stepTG) {
            p->form->Image13Click();
            QTest::mouseClick(p->form->EditTG->UpButton(), Qt::LeftButton);
        }
        QCOMPARE(uitest::Texts(ClickPrint({QStringLiteral("&Oui")})), QStringList{lipidia::kPrintQuestion});
        const QStringList texts = p->Sheet()->ValueTexts();
        QCOMPARE(texts.mid(5), numbers);
        QVERIFY(QFile::exists(pdf_));

        // On the page a blank value leaves its caption and unit alone.
        const QList<TWord> words = PdfWords(pdf_);
        const QStringList names = p->Sheet()->ValueLabelNames();
        for (int i = 5; i < names.size(); ++i) {
            const lipidia::TQRLabel* value = p->Sheet()->Label(names[i]);
            QStringList inBox;
            for (const TWord& w : words)
                if (QRectF(value->Box).translated(10, 10).adjusted(-0.5, -0.5, 0.5, 0.5).contains(w.mm))
                    inBox << w.text;
            QCOMPARE(inBox.join(QLatin1Char(' ')), numbers[i - 5]);
        }
        QStringList page;
        for (const TWord& w : words) page << w.text;
        QVERIFY(page.contains(QStringLiteral("Triglycérides")));
        QCOMPARE(page.count(QStringLiteral("g/l")), 10);
    }

    // Every record of the demo register prints: each numeric value is
    // blank exactly where its field is empty.
    void everyDemoRecordPrints() {
        QVERIFY(QProcess::execute(QStringLiteral(LIPIDIA_DBFTOOL), {QStringLiteral("demo"), dir_->path()}) == 0);
        program_ = std::make_unique<TProgram>();
        QVERIFY(program_->Start());
        TForm1& f = *program_->form;
        lipidia::TQuickReportImage& sheet = *program_->Sheet();
        const QStringList fields = {"CT", "HDL", "TG", "APOA1", "APOB", "VLDL", "LDL", "CTHDL",
                                    "LDLHDL", "CTTG", "TGCT", "APOBAPOA1", "LPA", "PHOSLDL", "AGL"};
        int records = 0, blanks = 0;
        for (f.Image19Click(); !f.Dbf1->Eof(); f.Dbf1->Next()) {
            ++records;
            sheet.FillLabels(f);  // would raise the conversion error
            const QStringList texts = sheet.ValueTexts().mid(5);
            for (int i = 0; i < fields.size(); ++i) {
                const dbf::TField& field = f.Dbf1->FieldByName(fields[i].toStdString());
                QVERIFY2(texts[i].isEmpty() == field.IsNull(),
                         qPrintable(QStringLiteral("record %1, %2: '%3'").arg(f.Dbf1->RecNo()).arg(fields[i], texts[i])));
                if (!field.IsNull()) QCOMPARE(texts[i], lipidia::SheetNumber(QLocale().toString(field.AsFloat(), 'g', 15)));
                blanks += texts[i].isEmpty();
            }
        }
        QCOMPARE(records, 42);
        QVERIFY(blanks > 0);
    }

    // "&Non" prints nothing and leaves the labels of the last print.
    void noLeavesTheLabels() {
        TProgram* p = Open({kExample, kSecond});
        QVERIFY(p);
        ClickPrint({QStringLiteral("&Oui")});
        const QStringList printed = p->Sheet()->ValueTexts();
        QCOMPARE(printed.first(), QStringLiteral("DUPONT"));
        QVERIFY(QFile::remove(pdf_));

        p->form->Image18Click();  // MARTIN
        QCOMPARE(uitest::Texts(ClickPrint({QStringLiteral("&Non")})), QStringList{lipidia::kPrintQuestion});
        QCOMPARE(p->Sheet()->ValueTexts(), printed);
        QVERIFY(!QFile::exists(pdf_));
    }

    // A PDF file that cannot be written is an error, not a silent success.
    void unwritablePdfIsAnError() {
        const QString bad = dir_->filePath(QStringLiteral("missing/folder/sheet.pdf"));
        qputenv("LIPIDIA_PRINT_PDF", bad.toLocal8Bit());
        TProgram* p = Open({kExample});
        QVERIFY(p);
        const QList<uitest::SeenBox> boxes = ClickPrint({QStringLiteral("&Oui")});
        QCOMPARE(uitest::Texts(boxes),
                 (QStringList{lipidia::kPrintQuestion, QStringLiteral("Impression impossible : %1.").arg(bad)}));
        QCOMPARE(boxes.at(1).icon, QMessageBox::Critical);
        QVERIFY(!QFile::exists(bad));
    }

    // Without a printer and without a PDF file named, nothing is printed
    // and nothing is said.
    void noPrinterPrintsNothing() {
        if (!QPrinterInfo::availablePrinters().isEmpty()) QSKIP("this machine has a printer");
        qunsetenv("LIPIDIA_PRINT_PDF");
        TProgram* p = Open({kExample});
        QVERIFY(p);
        QVERIFY(!p->Sheet()->Print(p->Chart()));
        QCOMPARE(uitest::Texts(ClickPrint({QStringLiteral("&Oui")})), QStringList{lipidia::kPrintQuestion});
        QCOMPARE(p->Sheet()->ValueTexts().at(5), QStringLiteral("2,49"));
    }

    // "!" marks the conversion error.
    void sheetNumbers_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("french");
        QTest::addColumn<QString>("english");
        QTest::newRow("two decimals") << "2,49" << "2,49" << "!";
        QTest::newRow("point") << "2.49" << "!" << "2.49";
        QTest::newRow("one decimal") << "0,1" << "0,10" << "!";
        QTest::newRow("whole") << "12" << "12,00" << "12.00";
        QTest::newRow("half away from zero") << "0,125" << "0,13" << "!";
        QTest::newRow("negative half") << "-0.125" << "!" << "-0.13";
        // Halves as written: 1.005 and 2.675 lie just below as doubles.
        QTest::newRow("written half") << "1,005" << "1,01" << "!";
        QTest::newRow("written half, point") << "2.675" << "!" << "2.68";
        QTest::newRow("negative written half") << "-1,005" << "-1,01" << "!";
        QTest::newRow("many digits") << "4,65625" << "4,66" << "!";
        QTest::newRow("blanks around") << " 3,5 " << "3,50" << "!";
        QTest::newRow("rounds to zero") << "-0,001" << "0,00" << "!";
        QTest::newRow("empty") << "" << "!" << "!";
        QTest::newRow("letters") << "abc" << "!" << "!";
        QTest::newRow("grouped") << "1 234,5" << "!" << "!";
    }
    void sheetNumbers() {
        QFETCH(QString, text);
        QFETCH(QString, french);
        QFETCH(QString, english);
        const std::pair<QLocale, QString> cases[] = {
            {QLocale(QLocale::French, QLocale::France), french},
            {QLocale(QLocale::English, QLocale::UnitedStates), english},
        };
        for (const auto& [locale, expected] : cases) {
            if (expected != QLatin1String("!")) {
                QCOMPARE(lipidia::SheetNumber(text, locale), expected);
                continue;
            }
            try {
                lipidia::SheetNumber(text, locale);
                QFAIL(qPrintable(QStringLiteral("no error for '%1' in %2").arg(text, locale.name())));
            } catch (const platform::EConvertError& e) {
                QCOMPARE(QString::fromUtf8(e.what()),
                         QStringLiteral("'%1' n'est pas une valeur en virgule flottante correcte").arg(text));
            }
        }
    }
};

// ===========================================================================
// The About window

class TestAboutWindow : public QObject {
    Q_OBJECT

private:
    std::unique_ptr<QTemporaryDir> dir_;
    std::unique_ptr<TProgram> program_;

private slots:
    void init() {
        dir_ = uitest::MakeTempDir();
        QVERIFY(dir_->isValid());
        qputenv("LIPIDIA_DIR", dir_->path().toLocal8Bit());
    }
    void cleanup() {
        program_.reset();
        dir_.reset();
    }

    // Each row: the number of steps taken, then the line shown, the level of
    // the change to the next line, and the delay before the next step.
    void fadeSteps_data() {
        QTest::addColumn<int>("steps");
        QTest::addColumn<int>("line");
        QTest::addColumn<int>("level");
        QTest::addColumn<int>("delay");
        QTest::newRow("created: first line held") << 0 << 0 << 0 << 1250;
        QTest::newRow("first fade step") << 1 << 0 << 4 << 30;
        QTest::newRow("second fade step") << 2 << 0 << 8 << 30;
        QTest::newRow("half way") << 13 << 0 << 52 << 30;
        QTest::newRow("last fade step") << 24 << 0 << 96 << 30;
        QTest::newRow("second line held") << 25 << 1 << 0 << 1250;
        QTest::newRow("fading to the third") << 26 << 1 << 4 << 30;
        QTest::newRow("ninth line held") << 8 * 25 << 8 << 0 << 1250;
        QTest::newRow("fading from the ninth") << 8 * 25 + 1 << 8 << 4 << 30;
        QTest::newRow("first line again") << 9 * 25 << 0 << 0 << 1250;
        QTest::newRow("second round") << 10 * 25 << 1 << 0 << 1250;
    }
    void fadeSteps() {
        QFETCH(int, steps);
        QFETCH(int, line);
        QFETCH(int, level);
        QFETCH(int, delay);
        lipidia::TFadeSequence s(9);
        int next = s.FirstDelay();
        int elapsed = 0;
        for (int i = 0; i < steps; ++i) {
            elapsed += next;
            next = s.Step();
        }
        QCOMPARE(s.Current(), line);
        QCOMPARE(s.Level(), level);
        QCOMPARE(next, delay);
        QCOMPARE(s.Next(), (line + 1) % 9);
        // Every line is held 1250 ms; its fade takes 25 steps, the first at
        // the end of the hold and the others 30 ms apart.
        const int whole = steps / 25, part = steps % 25;
        QCOMPARE(elapsed, whole * (1250 + 24 * 30) + (part > 0 ? 1250 + (part - 1) * 30 : 0));
    }

    // The fader on its real timer: the first line held from creation, the
    // fade in 30 ms steps, then the second line held.
    void faderRunsOnItsTimer() {
        QWidget parent;
        QElapsedTimer clock;  // started first: it never runs behind the fader's timer
        clock.start();
        lipidia::TTextFader fader({QStringLiteral("un"), QStringLiteral("deux"), QStringLiteral("trois")}, &parent);
        QVERIFY(fader.Timer().isActive());
        QCOMPARE(fader.Timer().interval(), 1250);
        QCOMPARE(fader.Sequence().Current(), 0);
        QTRY_VERIFY_WITH_TIMEOUT(fader.Sequence().Fading(), 5000);
        QVERIFY2(clock.elapsed() >= 1250, qPrintable(QString::number(clock.elapsed())));
        QCOMPARE(fader.Timer().interval(), 30);
        QTRY_VERIFY_WITH_TIMEOUT(fader.Sequence().Current() == 1 && !fader.Sequence().Fading(), 5000);
        QVERIFY2(clock.elapsed() >= 1250 + 24 * 30, qPrintable(QString::number(clock.elapsed())));
        QCOMPARE(fader.Timer().interval(), 1250);
    }

    // The fading line's "MS Sans Serif" is drawn with the face Arial
    // resolves to (metric-compatible), not a wider fallback.
    void faderFontIsArialsFace() {
        QWidget parent;
        lipidia::TTextFader fader({QStringLiteral("un")}, &parent);
        QCOMPARE(fader.font().family(), QStringLiteral("MS Sans Serif"));
        QCOMPARE(fader.font().pixelSize(), 11);
        QFont arial(QStringLiteral("Arial"));
        arial.setPixelSize(11);
        QCOMPARE(QFontInfo(fader.font()).family(), QFontInfo(arial).family());
        QCOMPARE(QFontMetrics(fader.font()).horizontalAdvance(QStringLiteral("Biologiste médical")),
                 QFontMetrics(arial).horizontalAdvance(QStringLiteral("Biologiste médical")));
    }

    void oneLineNeverFades() {
        lipidia::TFadeSequence s(1);
        for (int i = 0; i < 5; ++i) QCOMPARE(s.Step(), 1250);
        QCOMPARE(s.Current(), 0);
        QVERIFY(!s.Fading());
    }

    // A right click closes the window wherever it falls, the link labels
    // and the fading line included.
    void rightClickAnywhereCloses_data() {
        QTest::addColumn<QPoint>("at");
        QTest::newRow("banner") << QPoint(200, 45);
        QTest::newRow("author's name") << QPoint(200, 118);
        QTest::newRow("fading line") << QPoint(200, 164);
        QTest::newRow("web caption") << QPoint(80, 185);
        QTest::newRow("web link") << QPoint(200, 185);
        QTest::newRow("mail link") << QPoint(180, 206);
        QTest::newRow("background") << QPoint(20, 120);
    }
    void rightClickAnywhereCloses() {
        QFETCH(QPoint, at);
        QVERIFY(uitest::MakeRegister(dir_->path(), {kExample}));
        program_ = std::make_unique<TProgram>();
        QVERIFY(program_->Start());
        lipidia::TAboutForm* about = program_->About();
        const bool seen = WhileModal(
            about, [] {}, [&] { QTest::mouseClick(program_->form->Image5, Qt::LeftButton); }, at);
        QVERIFY(seen);
        QVERIFY(!about->isVisible());
    }

    // A double click on a link opens it once (the second press of a double
    // click opens nothing): the main window's mail link and the About
    // window's two links, through the window system as a real double click
    // arrives.
    void doubleClickOpensALinkOnce() {
        QVERIFY(uitest::MakeRegister(dir_->path(), {kExample}));
        program_ = std::make_unique<TProgram>();
        QVERIFY(program_->Start());
        lipidia::TForm1* form = program_->form.get();
        lipidia::TAboutForm* about = program_->About();
        auto doubleClick = [](QWidget* window, QWidget* link) {
            QTest::mouseDClick(window->windowHandle(), Qt::LeftButton, {}, link->mapTo(window, link->rect().center()));
        };
        TUrlCatcher catcher;
        QDesktopServices::setUrlHandler(QStringLiteral("mailto"), &catcher, "open");
        QDesktopServices::setUrlHandler(QStringLiteral("https"), &catcher, "open");
        doubleClick(form, form->MailLabel);
        const bool seen = WhileModal(
            about,
            [&] {
                doubleClick(about, about->WebLabel);
                doubleClick(about, about->MailLabel);
            },
            [&] { QTest::mouseClick(form->Image5, Qt::LeftButton); });
        QDesktopServices::unsetUrlHandler(QStringLiteral("mailto"));
        QDesktopServices::unsetUrlHandler(QStringLiteral("https"));
        QVERIFY(seen);
        QCOMPARE(catcher.urls, (QList<QUrl>{QUrl(form->MailLabel->Url()), QUrl(about->WebLabel->Url()),
                                            QUrl(about->MailLabel->Url())}));
    }

    // The window: its fader runs from creation on with the real timer, the
    // links open through the desktop, "A propos" centres it over the main
    // window and a right click closes it.
    void window() {
        QVERIFY(uitest::MakeRegister(dir_->path(), {kExample}));
        program_ = std::make_unique<TProgram>();
        QVERIFY(program_->Start());
        lipidia::TAboutForm* about = program_->About();
        QVERIFY(about && !about->isVisible());
        QCOMPARE(about->size(), QSize(404, 239));
        QCOMPARE(about->TextFader1->Lines().size(), 9);
        QCOMPARE(about->TextFader1->geometry(), QRect(8, 152, 377, 25));

        QVERIFY(about->TextFader1->Timer().isActive());  // running while hidden
        // The links: hand cursor, hover look, opened through the desktop.
        TUrlCatcher catcher;
        QDesktopServices::setUrlHandler(QStringLiteral("mailto"), &catcher, "open");
        QDesktopServices::setUrlHandler(QStringLiteral("https"), &catcher, "open");
        QList<QUrl> opened;
        QStringList hover;
        const bool seen = WhileModal(
            about,
            [&] {
                for (lipidia::TAsUrlLabel* link : {about->WebLabel, about->MailLabel}) {
                    QCOMPARE(link->cursor().shape(), Qt::PointingHandCursor);
                    QEnterEvent enter(QPointF(2, 2), QPointF(2, 2), link->mapToGlobal(QPointF(2, 2)));
                    QApplication::sendEvent(link, &enter);
                    hover << QStringLiteral("%1 %2").arg(link->font().underline()).arg(
                        link->palette().color(QPalette::WindowText).name());
                    QEvent leave(QEvent::Leave);
                    QApplication::sendEvent(link, &leave);
                    hover << QStringLiteral("%1 %2").arg(link->font().underline()).arg(
                        link->palette().color(QPalette::WindowText).name());
                    QTest::mouseClick(link, Qt::LeftButton, {}, QPoint(3, 3));
                }
                opened = catcher.urls;
                // Centred: (704 - 404) / 2 and (529 - 239) / 2 from the
                // main window's corner.
                QCOMPARE(about->pos(), program_->form->pos() + QPoint(150, 145));
                const QRegion region = about->mask();
                QVERIFY(region.contains(QPoint(202, 120)) && !region.contains(QPoint(2, 2)));
            },
            [&] { QTest::mouseClick(program_->form->Image5, Qt::LeftButton); });
        QDesktopServices::unsetUrlHandler(QStringLiteral("mailto"));
        QDesktopServices::unsetUrlHandler(QStringLiteral("https"));
        QVERIFY(seen);
        QVERIFY(!about->isVisible());
        QCOMPARE(hover, (QStringList{"1 #ffff80", "0 #ffffff", "1 #ffff80", "0 #ffffff"}));
        QCOMPARE(opened, (QList<QUrl>{QUrl(about->WebLabel->text()),
                                      QUrl(QStringLiteral("mailto:") + about->MailLabel->text())}));
    }
};

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    int failed = 0;
    {
        TestChartWindow t;
        failed += QTest::qExec(&t, argc, argv);
    }
    {
        TestPrintedSheet t;
        failed += QTest::qExec(&t, argc, argv);
    }
    {
        TestAboutWindow t;
        failed += QTest::qExec(&t, argc, argv);
    }
    return failed == 0 ? 0 : 1;
}

#include "windows_test.moc"
