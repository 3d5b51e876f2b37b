/*
 * Builds a register table with an external tool, runs the program's windows on it, and reads back
 * what they leave: table bytes, message boxes and printed pages. OpenProgram makes the table and
 * then starts the windows; the folder goes to MakeRegister alone, so a caller has to point the
 * program at it beforehand, as windows_test.cpp does through LIPIDIA_DIR. For a printed sheet,
 * PdfWords gives words in millimetres, WordsOnLine picks out one row and SheetRowFaults holds it
 * against kSheetRows, while SheetPictureFaults samples a rendered page. The checks return lists of
 * faults instead of asserting, and an empty list means that nothing was found.
 */
#include "ui_helpers.h"

#include <QAbstractButton>
#include <QAccessible>
#include <QFile>
#include <QImage>
#include <QApplication>
#include <QProcess>
#include <QPushButton>
#include <QRegularExpression>
#include <QTimer>
#include <QtTest>
#include <algorithm>
#include <cmath>
#include <memory>

#include "app/ansi.h"
#include "app/principal.h"
#include "app/register_file.h"
#include "app/secondary.h"
#include "app/windows/histogramme.h"
#include "app/windows/impression.h"
#include "tests/test_dir.h"
#include "app/windows/propos.h"
#include "engine/dataset/dbf.h"

namespace uitest {

// QTemporaryDir replaces the XXXXXX with a unique suffix. A folder that could not be made still
// gives a non-null object, so callers check isValid().
std::unique_ptr<QTemporaryDir> MakeTempDir() {
    return std::make_unique<QTemporaryDir>(QString::fromStdString(testing_dir::Root() + "/lipidia-XXXXXX"));
}

const Record kWorkedExample = {"NOM=DUPONT",   "PRENOM=Jean", "NAISSANCE=12/03/1955", "EXAMEN=03/10/2012",
                               "CT=2.49",      "HDL=0.32",    "TG=3.39",              "APOA1=0.92",
                               "APOB=0.95",    "LPA=0.5",     "PHOSLDL=1.2",          "AGL=0.3",
                               "SEXE=Masculin"};
// Same order as kSheetRows: five identity texts, then fifteen numbers. The computed ones follow
// from the record, for example VLDL 3.39 / 5 = 0.678, shown as 0,68, and total over HDL
// cholesterol 2.49 / 0.32 = 7.78.
const QStringList kWorkedExampleSheet = {"DUPONT", "Jean", "12/03/1955", "03/10/2012", "Masculin", "2,49", "0,32",
                                         "3,39",   "0,92", "0,95",       "0,68",       "1,49",     "7,78", "4,66",
                                         "0,73",   "1,36", "1,03",       "0,50",       "1,20",     "0,30"};

// Runs one dbftool process to create the table and one more per record, in list order. It stops at
// the first failure, which leaves a partly filled table; an empty list gives a table without
// records.
bool MakeRegister(const QString& dir, const QList<Record>& records) {
    const QString table = dir + QStringLiteral("/lipidia.dbf");
    auto run = [](const QStringList& args) {
        QProcess p;
        p.start(QStringLiteral(LIPIDIA_DBFTOOL), args);
        // waitForFinished is also false when the tool could not be started, so a wrong path ends
        // up here as well as a timeout.
        if (!p.waitForFinished(30000) || p.exitCode() != 0) {
            qWarning() << "dbftool" << args << p.readAllStandardError();
            return false;
        }
        return true;
    };
    QStringList create = {QStringLiteral("create"), table, QStringLiteral("--level"), QStringLiteral("4")};
    for (const lipidia::TRegisterColumn& c : lipidia::RegisterColumns())
        create << QStringLiteral("%1:%2:%3:%4")
                      .arg(QLatin1String(c.Name), QString(QLatin1Char(c.Letter)))
                      .arg(c.Size)
                      .arg(c.Decimals);
    if (!run(create)) return false;
    for (const Record& r : records)
        if (!run(QStringList{QStringLiteral("append"), table} + r)) return false;
    return true;
}

// Scales the PDF's points to millimetres by 25.4 / 72, so an A4 height of 842 points becomes about
// 297 mm. With page 0 the words of all pages share one list and nothing tells which page a word
// came from.
QList<TWord> PdfWords(const QString& pdf, int page) {
    QStringList args = {QStringLiteral("-bbox")};
    if (page > 0) args << QStringLiteral("-f") << QString::number(page) << QStringLiteral("-l") << QString::number(page);
    QProcess p;
    p.start(QStringLiteral("pdftotext"), args << pdf << QStringLiteral("-"));
    if (!p.waitForFinished(30000)) return {};
    const QString html = QString::fromUtf8(p.readAllStandardOutput());
    static const QRegularExpression re(QString::fromLatin1(
        R"re(<word xMin="([\d.]+)" yMin="([\d.]+)" xMax="([\d.]+)" yMax="([\d.]+)">([^<]*)</word>)re"));
    QList<TWord> words;
    constexpr double kMmPerPoint = 25.4 / 72;
    for (auto it = re.globalMatch(html); it.hasNext();) {
        const auto m = it.next();
        QString text = m.captured(5);
        // "&amp;" has to be decoded last: done first, a literal "&amp;apos;" would turn into
        // "&apos;" and then wrongly into an apostrophe.
        text.replace(QStringLiteral("&apos;"), QStringLiteral("'")).replace(QStringLiteral("&amp;"), QStringLiteral("&"));
        words << TWord{text, QRectF(QPointF(m.captured(1).toDouble(), m.captured(2).toDouble()) * kMmPerPoint,
                                    QPointF(m.captured(3).toDouble(), m.captured(4).toDouble()) * kMmPerPoint)};
    }
    return words;
}

// The index ties each row to the value at the same position in the lists given to SheetRowFaults,
// which relies on the count of 20. Rows with a unit end their value at 172.2 to leave room for
// "g/l" on the right.
const TSheetRow kSheetRows[20] = {
    {31.5, "Nom", 180.1, false},
    {37.8, "Prénom", 180.1, false},
    {44.2, "Date de naissance", 180.2, false},
    {50.5, "Date de l' examen", 180.2, false},
    {56.9, "Sexe", 180.2, false},
    {147.9, "Cholestérol total", 172.2, true},
    {154.3, "Cholestérol HDL", 172.2, true},
    {160.6, "Triglycérides", 172.2, true},
    {167.0, "Apolipoprotéines A1", 172.2, true},
    {173.3, "Apolipoprotéines B", 172.2, true},
    {179.7, "Cholestérol VLDL", 172.2, true},
    {186.0, "Cholestérol LDL", 172.2, true},
    {194.5, "Rapport Cholestérol total/Cholestérol HDL", 180.2, false},
    {200.8, "Rapport Cholestérol LDL/Cholestérol HDL", 180.2, false},
    {207.2, "Rapport Cholestérol total/Triglycérides", 180.2, false},
    {213.5, "Rapport Triglycérides/Cholestérol total", 180.2, false},
    {219.9, "Rapport ApoB/Apo A1", 180.2, false},
    {228.3, "Lipoprotéine Lp(a)", 172.2, true},
    {234.7, "Phospholipides LDL", 172.2, true},
    {241.0, "Acides gras libres", 172.2, true},
};

QList<TWord> WordsOnLine(const QList<TWord>& words, double top) {
    QList<TWord> line;
    for (const TWord& w : words)
        if (std::abs(w.mm.top() - (10 + top)) < 1.0) line << w;
    std::sort(line.begin(), line.end(), [](const TWord& a, const TWord& b) { return a.mm.left() < b.mm.left(); });
    return line;
}

// Compares each row's text first and measures positions only where the text is right. Every value
// must be non-empty: a blank one would put two spaces in a row into the expected text, which the
// joined words cannot match.
QStringList SheetRowFaults(const QList<TWord>& words, const QStringList& values) {
    QStringList faults;
    if (values.size() != 20) return {QStringLiteral("%1 values given for 20 rows").arg(values.size())};
    auto off = [](double at, double expected) { return std::abs(at - (10 + expected)) >= 0.5; };
    for (int i = 0; i < 20; ++i) {
        const TSheetRow& r = kSheetRows[i];
        const QString caption = QString::fromUtf8(r.caption);
        const QList<TWord> line = WordsOnLine(words, r.top);
        QStringList texts;
        for (const TWord& w : line) texts << w.text;
        const QString expected = caption + QLatin1Char(' ') + values[i] + (r.unit ? QStringLiteral(" g/l") : QString());
        if (texts.join(QLatin1Char(' ')) != expected) {
            faults << QStringLiteral("row at %1: \"%2\" instead of \"%3\"").arg(r.top).arg(texts.join(QLatin1Char(' ')), expected);
            // The positions below index into the line, which is valid only once its text has
            // matched; a missing row would have no first word.
            continue;
        }
        // The caption's word count is the index of the value's first word: "Cholestérol LDL" holds
        // one space, so its value is word 2, counting from 0.
        const int valueIndex = static_cast<int>(caption.count(QLatin1Char(' '))) + 1;
        auto at = [](double mm) { return QString::number(mm - 10, 'f', 2); };
        if (off(line.first().mm.left(), 48.7))
            faults << QStringLiteral("%1: caption at %2 mm").arg(caption, at(line.first().mm.left()));
        if (off(line.at(valueIndex).mm.right(), r.valueRight))
            faults << QStringLiteral("%1: value ends at %2 mm").arg(caption, at(line.at(valueIndex).mm.right()));
        if (r.unit && off(line.last().mm.right(), 173.6 + 6.6))
            faults << QStringLiteral("%1: unit ends at %2 mm").arg(caption, at(line.last().mm.right()));
    }
    return faults;
}

// Renders the page and probes single points and grids of points, with tolerant colour limits
// because edges are smoothed.
QStringList SheetPictureFaults(const QString& pdf, const QString& stem) {
    // -singlefile makes the output name exactly the stem plus ".png", with no page number added.
    // Run's result is dropped; a failed conversion shows as a picture that does not load.
    Run(QStringLiteral("pdftoppm"), {QStringLiteral("-png"), QStringLiteral("-r"), QStringLiteral("150"),
                                    QStringLiteral("-singlefile"), pdf, stem});
    const QImage page(stem + QStringLiteral(".png"));
    if (page.isNull()) return {QStringLiteral("no picture of %1").arg(pdf)};
    auto at = [&](double xmm, double ymm) {  // from the band's corner
        // Millimetres from the band's corner become pixels at 150 dpi: x = 100 gives (10 + 100) *
        // 150 / 25.4, about pixel 650. The resolution must stay equal to the one passed to
        // pdftoppm.
        return page.pixelColor(qRound((10 + xmm) * 150 / 25.4), qRound((10 + ymm) * 150 / 25.4));
    };
    QStringList faults;
    for (double top : {8.5, 21.7}) {
        if (at(100, top + 0.25).lightness() >= 60) faults << QStringLiteral("no rule at %1 mm").arg(top);
        if (at(100, top - 0.5).lightness() <= 240) faults << QStringLiteral("the rule at %1 mm is too high").arg(top);
        if (at(44.0, top + 0.25).lightness() <= 240)  // the rule starts at 46.6
            faults << QStringLiteral("the rule at %1 mm starts too far left").arg(top);
    }
    // Halfway between the two end samples at 1 and 284.5 mm.
    const QColor middle = at(18.8, 142.75);
    if (middle.red() <= 150 || middle.green() >= 60)
        faults << QStringLiteral("the strip's middle is %1").arg(middle.name());
    if (at(3, 1).lightness() <= 230 || at(3, 284.5).lightness() <= 230)
        faults << QStringLiteral("the strip's ends are not white");
    int orange = 0;
    // Samples the frame (55.0, 63.5, 120.9 x 82.8) every 0.5 mm. Each sample stands for 0.25 mm²,
    // so the limit of 1000 asks for roughly 250 mm² of bars.
    for (double y = 63.5; y < 146.3; y += 0.5)
        for (double x = 55.0; x < 175.9; x += 0.5) {
            const QColor c = at(x, y);
            if (c.red() > 240 && c.green() > 100 && c.green() < 200 && c.blue() < 90) ++orange;
        }
    if (orange <= 1000) faults << QStringLiteral("%1 orange points in the chart's frame").arg(orange);
    int outside = 0;  // nothing orange beside the frame
    for (double y = 63.5; y < 146.3; y += 0.5)
        for (double x : {50.0, 52.0, 178.0, 181.0})
            if (at(x, y).green() < 200) ++outside;
    if (outside != 0) faults << QStringLiteral("%1 coloured points beside the chart's frame").arg(outside);
    return faults;
}

// The exit code is not looked at: a program that ends with an error still returns whatever it
// wrote to standard output.
QString Run(const QString& program, const QStringList& args) {
    QProcess p;
    p.start(program, args);
    if (!p.waitForFinished(30000)) return {};
    return QString::fromUtf8(p.readAllStandardOutput());
}

bool TProgram::Start() {
    lipidia::TSecondaryFactories& f = lipidia::SecondaryFactories();
    // Checked before anything is created, so a missing factory leaves all four members null.
    if (!f.CreateReport || !f.AttachReport || !f.CreateAbout || !f.CreateChart) return false;
    report = f.CreateReport();
    form = std::make_unique<lipidia::TForm1>();
    f.AttachReport(*report, *form);
    about.reset(f.CreateAbout(*form));
    chart.reset(f.CreateChart(*form));
    // The form gets plain pointers; the dialogs stay owned by this struct.
    form->AboutForm = about.get();
    form->GraphicForm = chart.get();
    form->show();
    QApplication::setActiveWindow(form.get());
    // Tests send keys and clicks to the form, so a window that does not become active in time
    // counts as a failed start.
    return QTest::qWaitForWindowActive(form.get());
}

// Releases the dialogs before the form they were created with, and the form before the report
// attached to it. It also works after a Start that stopped early, since resetting a null pointer
// does nothing. It is defined here because the header only forward-declares TForm1, and unique_ptr
// cannot delete an incomplete type.
TProgram::~TProgram() {
    chart.reset();
    about.reset();
    form.reset();
    report.reset();
}

std::unique_ptr<TProgram> OpenProgram(const QString& dir, const QList<Record>& records) {
    if (!MakeRegister(dir, records)) return nullptr;
    auto program = std::make_unique<TProgram>();
    if (!program->Start()) return nullptr;
    return program;
}

lipidia::TGraphicForm* TProgram::Chart() const { return qobject_cast<lipidia::TGraphicForm*>(chart.get()); }
lipidia::TAboutForm* TProgram::About() const { return qobject_cast<lipidia::TAboutForm*>(about.get()); }
lipidia::TQuickReportImage* TProgram::Sheet() const {
    return qobject_cast<lipidia::TQuickReportImage*>(report.get());
}

// Reads the dBASE header directly: record count at byte 4, header size at 8, record size at 10,
// all little-endian. With a header of 100 bytes and records of 50, the flag of record 2 (from 0)
// is byte 200. An unreadable file gives the same empty string as an empty table; "?" marks a
// record past the file's end.
QString DeletionFlags(const QString& dir) {
    QFile f(dir + QStringLiteral("/lipidia.dbf"));
    if (!f.open(QIODevice::ReadOnly)) return {};
    const QByteArray head = f.read(12);
    if (head.size() < 12) return {};
    // Going through quint8 keeps bytes of 0x80 and above from being sign-extended where char is
    // signed.
    auto u32 = [&](int o) { return quint32(quint8(head[o])) | quint32(quint8(head[o + 1])) << 8 |
                                   quint32(quint8(head[o + 2])) << 16 | quint32(quint8(head[o + 3])) << 24; };
    auto u16 = [&](int o) { return quint32(quint8(head[o])) | quint32(quint8(head[o + 1])) << 8; };
    const quint32 count = u32(4), headerSize = u16(8), recordSize = u16(10);
    QString flags;
    for (quint32 i = 0; i < count && recordSize > 0; ++i) {
        f.seek(headerSize + qint64(i) * recordSize);
        const QByteArray b = f.read(1);
        flags += b.isEmpty() ? QLatin1Char('?') : QLatin1Char(b[0]);
    }
    return flags;
}

QStringList StoredRecords(const QString& dir, bool withDeleted) {
    const QString flags = withDeleted ? DeletionFlags(dir) : QString();
    dbf::TDbf t;
    t.SetFilePath((dir + QStringLiteral("/")).toStdString());
    t.SetTableName("lipidia.dbf");
    t.SetReadOnly(true);
    t.SetShowDeleted(withDeleted);
    t.Open();
    QStringList out;
    for (t.First(); !t.IsEmpty() && !t.Eof(); t.Next()) {
        QString line = lipidia::FromAnsi(t.FieldByName("NOM").AsString()) + QLatin1Char('/') +
                       lipidia::FromAnsi(t.FieldByName("PRENOM").AsString()) + QLatin1Char('/') +
                       lipidia::FromAnsi(t.FieldByName("EXAMEN").AsString()) + QLatin1Char('/') +
                       (t.FieldByName("CT").IsNull() ? QString()
                                                     : QString::number(t.FieldByName("CT").AsFloat()));
        // The number of lines so far is the record's index in the flags. That holds because the
        // flags are read only when deleted records are shown, so no record is skipped.
        const qsizetype i = out.size();
        if (withDeleted && i < flags.size() && flags.at(i) == QLatin1Char('*'))
            line.prepend(QLatin1Char('*'));
        out << line;
    }
    t.Close();
    return out;
}

// The action blocks inside a box's own event loop, and the timer keeps firing there to record and
// answer the box. Answers must match button texts exactly, mnemonic included, as in "&Oui". Modal
// widgets other than a QMessageBox are left alone.
QList<SeenBox> WithBoxes(const QStringList& answers, const std::function<void()>& action) {
    QList<SeenBox> seen;
    QTimer timer;
    timer.setInterval(10);
    QObject::connect(&timer, &QTimer::timeout, [&] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        // The property marks a box already answered, since the timer can fire again before the
        // queued click has closed it.
        if (!box || box->property("uitest_seen").toBool()) return;
        box->setProperty("uitest_seen", true);
        SeenBox s;
        s.title = box->windowTitle();
        s.text = box->text();
        s.icon = box->icon();
        for (QAbstractButton* b : box->buttons()) s.buttons << b->text();
        if (box->defaultButton()) s.defaultButton = box->defaultButton()->text();
        if (box->escapeButton()) s.escapeButton = box->escapeButton()->text();
        const int i = static_cast<int>(seen.size());
        seen << s;
        QAbstractButton* target = nullptr;
        if (i < answers.size())
            for (QAbstractButton* b : box->buttons())
                if (b->text() == answers[i]) target = b;
        // Reached both when the answers have run out and when no button bears the wanted text.
        if (!target) target = box->escapeButton();
        // Queued, so the click runs from the event loop after this handler has returned, and a
        // further box it opens can be handled by a new timer tick.
        if (target) QMetaObject::invokeMethod(target, "click", Qt::QueuedConnection);
        else QMetaObject::invokeMethod(box, "reject", Qt::QueuedConnection);
    });
    timer.start();
    action();
    timer.stop();
    return seen;
}

QString SpokenLabel(QWidget* widget) {
    QAccessibleInterface* a = QAccessible::queryAccessibleInterface(widget);
    if (!a) return {};
    const auto labels = a->relations(QAccessible::Label);
    // Each relation pairs an interface with its relation type; the first label found wins over the
    // widget's own name.
    if (!labels.isEmpty() && labels.first().first) return labels.first().first->text(QAccessible::Name);
    return a->text(QAccessible::Name);
}

QStringList Texts(const QList<SeenBox>& boxes) {
    QStringList out;
    for (const SeenBox& b : boxes) out << b.text;
    return out;
}

}  // namespace uitest
