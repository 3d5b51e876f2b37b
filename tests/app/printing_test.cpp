// The printed sheet on a real printer: "Imprimer" sends it to the default
// printer, here the PDF queue of a private CUPS server (scripts/
// print_server.sh, started by scripts/test.sh, named by LIPIDIA_TEST_CUPS),
// and the PDF the queue writes is read back with poppler's tools: every
// caption and value where the file written directly (LIPIDIA_PRINT_PDF)
// puts it, and where the sheet's layout says. Without any printer the
// command prints nothing.
#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QLocale>
#include <QMap>
#include <QPrinterInfo>
#include <QRegularExpression>
#include <QtTest>
#include <cmath>
#include <memory>

#include "app/lipid_calc.h"
#include "app/principal.h"
#include "app/windows/suivi.h"
#include "app/windows/impression.h"
#include "engine/dataset/db_dataset.h"
#include "ui_helpers.h"

using uitest::Record;
using uitest::Run;
using uitest::TProgram;
using uitest::TWord;

namespace {

// The folder of the print server the tests print to (scripts/
// print_server.sh), or empty when none was named.
QString ServerFolder() { return qEnvironmentVariable("LIPIDIA_TEST_CUPS"); }

// The PDF files the queue has written.
QStringList QueueOutput() {
    const QDir out(ServerFolder() + QStringLiteral("/out"));
    QStringList files;
    for (const QString& name : out.entryList({QStringLiteral("*.pdf")}, QDir::Files, QDir::Name))
        files << out.filePath(name);
    return files;
}

// Waits until the queue has no job left and has written a file beyond the
// ones given; returns the new file, or nothing after 60 s.
QString AwaitQueueOutput(const QStringList& before) {
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < 60000) {
        const bool idle = Run(QStringLiteral("lpstat"), {QStringLiteral("-o")}).trimmed().isEmpty();
        for (const QString& f : QueueOutput())
            if (idle && !before.contains(f)) return f;
        QTest::qWait(100);
    }
    return {};
}

// The words of the page but the product's name on the decorative strip
// (0.0 to 37.6 mm from the band's corner), which the queue draws as part of
// the strip's picture.
QList<TWord> WordsBesideTheStrip(const QString& pdf) {
    QList<TWord> words;
    for (const TWord& w : uitest::PdfWords(pdf))
        if (w.mm.left() > 10 + 37.6) words << w;
    return words;
}

// Where the words the queue printed are not those of the direct PDF at
// their places, one line per fault. Word for word: the same texts, each
// within 0.2 mm across. Up and down a word's box spans its font's ascent
// and descent, which the queue's PDF states otherwise than the direct one:
// all the words of one font (one box height in each file) move by one same
// amount, less than a fifth of their height; a word or a row placed
// elsewhere breaks ranks.
QStringList PlacementFaults(const QList<TWord>& printed, const QList<TWord>& expected) {
    QStringList faults;
    if (printed.size() != expected.size())
        faults << QStringLiteral("%1 words printed, %2 expected").arg(printed.size()).arg(expected.size());
    struct TShift {
        QString text;
        double top, bottom, height;
    };
    QMap<QPair<int, int>, QList<TShift>> fonts;
    QList<TWord> left = printed;
    auto mm = [](double at) { return QString::number(at - 10, 'f', 2); };  // from the band's corner
    for (const TWord& e : expected) {
        qsizetype best = -1;
        double distance = 1e9;
        for (qsizetype i = 0; i < left.size(); ++i) {
            if (left[i].text != e.text) continue;
            const double d = std::hypot(left[i].mm.center().x() - e.mm.center().x(),
                                        left[i].mm.center().y() - e.mm.center().y());
            if (d < distance) {
                distance = d;
                best = i;
            }
        }
        if (best < 0) {
            faults << QStringLiteral("\"%1\" is missing").arg(e.text);
            continue;
        }
        const TWord w = left.takeAt(best);
        if (std::abs(w.mm.left() - e.mm.left()) >= 0.2 || std::abs(w.mm.right() - e.mm.right()) >= 0.2)
            faults << QStringLiteral("\"%1\" from %2 to %3 mm instead of %4 to %5 mm")
                          .arg(e.text, mm(w.mm.left()), mm(w.mm.right()), mm(e.mm.left()), mm(e.mm.right()));
        fonts[{qRound(e.mm.height() * 20), qRound(w.mm.height() * 20)}]
            << TShift{e.text, w.mm.top() - e.mm.top(), w.mm.bottom() - e.mm.bottom(), e.mm.height()};
    }
    for (const QList<TShift>& font : fonts)
        for (const TShift& s : font)
            if (std::abs(s.top - font.first().top) >= 0.05 || std::abs(s.bottom - font.first().bottom) >= 0.05 ||
                std::abs(s.top) >= s.height / 5 || std::abs(s.bottom) >= s.height / 5)
                faults << QStringLiteral("\"%1\" moved by %2 mm at its top and %3 mm at its bottom, \"%4\" by %5 "
                                         "and %6 mm")
                              .arg(s.text)
                              .arg(s.top, 0, 'f', 2)
                              .arg(s.bottom, 0, 'f', 2)
                              .arg(font.first().text)
                              .arg(font.first().top, 0, 'f', 2)
                              .arg(font.first().bottom, 0, 'f', 2);
    return faults;
}

}  // namespace

class TestRealPrinting : public QObject {
    Q_OBJECT

private:
    std::unique_ptr<QTemporaryDir> dir_;
    std::unique_ptr<TProgram> program_;

    TProgram* Open(const QList<Record>& records) {
        program_ = uitest::OpenProgram(dir_->path(), records);
        return program_.get();
    }
    QList<uitest::SeenBox> ClickPrint() {
        return uitest::WithBoxes({QStringLiteral("&Oui")},
                                 [&] { QTest::mouseClick(program_->form->Image11, Qt::LeftButton); });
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
        qunsetenv("LIPIDIA_PRINT_PDF");
    }
    void cleanup() {
        program_.reset();
        dir_.reset();
        qunsetenv("LIPIDIA_PRINT_PDF");
    }

    // The worked example printed on the default printer: one A4 page from
    // the queue, each word where the file written directly has it and each
    // row where the sheet's layout puts it; the page's picture with its
    // strip, rules and chart.
    void printsOnTheDefaultPrinter() {
        if (ServerFolder().isEmpty()) QSKIP("no print server named (scripts/test.sh starts one)");
        QVERIFY2(QFile::exists(ServerFolder() + QStringLiteral("/cups.sock")), qPrintable(ServerFolder()));
        const QPrinterInfo printer = QPrinterInfo::defaultPrinter();
        QVERIFY2(!printer.isNull(), "the print server has no default printer");
        QCOMPARE(printer.printerName(), QStringLiteral("PDF"));

        TProgram* p = Open({uitest::kWorkedExample});
        QVERIFY(p);
        const QStringList before = QueueOutput();
        QCOMPARE(uitest::Texts(ClickPrint()), QStringList{lipidia::kPrintQuestion});
        const QString queued = AwaitQueueOutput(before);
        QVERIFY2(!queued.isEmpty(), "the queue wrote no file");
        // cups-pdf names the file after the job's title, " Aperçu avant
        // impression": blanks become underscores, the bytes of the "ç" in
        // UTF-8 octal escapes.
        QVERIFY2(QFileInfo(queued).fileName().startsWith(QStringLiteral("Aper_303_247u_avant_impression")),
                 qPrintable(queued));

        const QString direct = dir_->filePath(QStringLiteral("direct.pdf"));
        qputenv("LIPIDIA_PRINT_PDF", direct.toLocal8Bit());
        QCOMPARE(uitest::Texts(ClickPrint()), QStringList{lipidia::kPrintQuestion});
        QCOMPARE(p->Sheet()->ValueTexts(), uitest::kWorkedExampleSheet);

        for (const QString& pdf : {queued, direct}) {
            const QString info = Run(QStringLiteral("pdfinfo"), {pdf});
            QVERIFY2(info.contains(QRegularExpression(QStringLiteral("Pages:\\s+1\\n"))), qPrintable(info));
            QVERIFY2(info.contains(QRegularExpression(QStringLiteral("Page size:\\s+595(\\.\\d+)? x 842"))),
                     qPrintable(info));
        }

        const QList<TWord> printed = WordsBesideTheStrip(queued), expected = WordsBesideTheStrip(direct);
        const QStringList faults = uitest::SheetRowFaults(printed, uitest::kWorkedExampleSheet);
        QVERIFY2(faults.isEmpty(), qPrintable(faults.join(QLatin1Char('\n'))));
        QVERIFY(expected.size() > 90);
        const QStringList wordFaults = PlacementFaults(printed, expected);
        QVERIFY2(wordFaults.isEmpty(), qPrintable(wordFaults.join(QLatin1Char('\n'))));

        // The page's picture: the strip, the rules, the chart's bars.
        const QStringList pictureFaults = uitest::SheetPictureFaults(queued, dir_->filePath(QStringLiteral("page")));
        QVERIFY2(pictureFaults.isEmpty(), qPrintable(pictureFaults.join(QLatin1Char('\n'))));
    }

    // The follow-up sheet takes the same way: two pages from the queue, each
    // word where the direct PDF has it.
    void printsTheFollowUpSheetOnTheDefaultPrinter() {
        if (ServerFolder().isEmpty()) QSKIP("no print server named (scripts/test.sh starts one)");
        QVERIFY(!QPrinterInfo::defaultPrinter().isNull());
        lipidia::TSuiviContent content;
        content.Nom = QStringLiteral("LEROY");
        content.Prenom = QStringLiteral("Marc");
        content.Naissance = QStringLiteral("02/03/1950");
        content.Sexe = QStringLiteral("Masculin");
        content.Goal = 1.6;
        content.Printed = QDate(2026, 12, 21);
        const int exams = lipidia::TSuiviSheet::kFirstPageRows + 5;
        for (int i = 0; i < exams; ++i) {
            lipidia::TExamination e;
            e.RecNo = i + 1;
            const QDate d = QDate(2000, 1, 15).addDays(i * 45);
            e.Examen = d.toString(QStringLiteral("dd/MM/yyyy")).toStdString();
            e.Date = lipidia::TCalendarDate{d.year(), d.month(), d.day()};
            e.CT = 2 + i / 100.0;
            e.HDL = 0.5;
            e.TG = 1.0;
            e.APOA1 = 1.2;
            e.APOB = 0.9;
            e.Computed = lipidia::ComputeLipids({*e.CT, *e.HDL, *e.TG, *e.APOA1, *e.APOB});
            content.Exams.push_back(e);
        }
        const lipidia::TSuiviSheet sheet(content);

        const QStringList before = QueueOutput();
        QVERIFY(sheet.Print());
        const QString queued = AwaitQueueOutput(before);
        QVERIFY2(!queued.isEmpty(), "the queue wrote no file");
        QVERIFY2(QFileInfo(queued).fileName().startsWith(QStringLiteral("Suivi_lipidique")), qPrintable(queued));
        const QString direct = dir_->filePath(QStringLiteral("suivi.pdf"));
        qputenv("LIPIDIA_PRINT_PDF", direct.toLocal8Bit());
        QVERIFY(sheet.Print());

        for (const QString& pdf : {queued, direct}) {
            const QString info = Run(QStringLiteral("pdfinfo"), {pdf});
            QVERIFY2(info.contains(QRegularExpression(QStringLiteral("Pages:\\s+2\\n"))), qPrintable(info));
            QVERIFY2(info.contains(QRegularExpression(QStringLiteral("Page size:\\s+595(\\.\\d+)? x 842"))),
                     qPrintable(info));
        }
        for (int page = 1; page <= 2; ++page) {
            const QList<TWord> expected = uitest::PdfWords(direct, page);
            QVERIFY(expected.size() > 50);
            const QStringList faults = PlacementFaults(uitest::PdfWords(queued, page), expected);
            QVERIFY2(faults.isEmpty(), qPrintable(QStringLiteral("page %1:\n").arg(page) + faults.join(QLatin1Char('\n'))));
        }
    }

    // No default printer (here: no print server at all): the question, then
    // nothing printed and nothing said; the labels are filled all the same.
    void noDefaultPrinter() {
        QVERIFY2(!ServerFolder().isEmpty() && !QFile::exists(ServerFolder() + QStringLiteral("/cups.sock")),
                 "this case runs with LIPIDIA_TEST_CUPS naming a folder without a print server");
        QVERIFY(QPrinterInfo::defaultPrinter().isNull());
        TProgram* p = Open({uitest::kWorkedExample});
        QVERIFY(p);
        QVERIFY(!p->Sheet()->Print(p->Chart()));
        QCOMPARE(uitest::Texts(ClickPrint()), QStringList{lipidia::kPrintQuestion});
        QCOMPARE(p->Sheet()->ValueTexts(), uitest::kWorkedExampleSheet);
    }
};

int main(int argc, char** argv) {
    // libcups reads where its server is once, at its first call: name the
    // tests' server before anything prints. Its client settings are the
    // server's own (empty), not the machine's.
    const QByteArray server = qgetenv("LIPIDIA_TEST_CUPS");
    if (!server.isEmpty()) {
        qputenv("CUPS_SERVER", server + "/cups.sock");
        qputenv("CUPS_SERVERROOT", server + "/client");
    }
    QApplication app(argc, argv);
    TestRealPrinting t;
    return QTest::qExec(&t, argc, argv);
}

#include "printing_test.moc"
