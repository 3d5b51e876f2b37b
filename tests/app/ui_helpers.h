// Helpers of the main window's tests: a register made with dbftool in a
// fresh folder, a reader that sees what the table file holds, and an
// answerer for the modal boxes a command opens.
#pragma once

#include <QMessageBox>
#include <QRectF>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <functional>
#include <memory>

class QDialog;
class QObject;
namespace lipidia {
class TForm1;
class TGraphicForm;
class TAboutForm;
class TQuickReportImage;
}  // namespace lipidia

namespace uitest {

// A fresh folder under testing_dir::Root() (the tests' files follow
// LIPIDIA_TEST_DIR), removed with the object.
std::unique_ptr<QTemporaryDir> MakeTempDir();

// One record as NAME=VALUE assignments.
using Record = QStringList;

// The worked example of the lipid calculations, with every other value
// set, and the twenty texts the printed sheet gives it in a French locale.
extern const Record kWorkedExample;
extern const QStringList kWorkedExampleSheet;

// Creates "lipidia.dbf" (the register's columns) with these records in
// the folder; fails the test on error.
bool MakeRegister(const QString& dir, const QList<Record>& records);

// The live records of the register as "NOM/PRENOM/EXAMEN/CT", in file
// order, read by a second, read-only open of the table; with deleted
// records too when asked (flagged with a leading "*").
QStringList StoredRecords(const QString& dir, bool withDeleted = false);

// The deletion flag of every record in file order (" " or "*"), read from
// the table file's bytes.
QString DeletionFlags(const QString& dir);

struct SeenBox {
    QString title;
    QString text;
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    QStringList buttons;
    QString defaultButton;
    QString escapeButton;
};

// Runs an action and answers the modal boxes it opens, in order, by
// clicking the button with the given text; a box beyond the answers is
// closed with its escape button. Returns what the boxes showed.
// A word of a PDF's text (pdftotext -bbox) and its box in millimetres from
// the page's top-left corner.
struct TWord {
    QString text;
    QRectF mm;
};
// The words of one page (from 1) when a page is given, else of every page.
QList<TWord> PdfWords(const QString& pdf, int page = 0);

// The printed sheet's twenty rows, in the order the print fills them: the
// row's top from the band's corner, its caption, the right edge of its
// value's box, whether the unit "g/l" follows. The band's corner is at the
// page's 10 mm margins.
struct TSheetRow {
    double top;
    const char* caption;
    double valueRight;
    bool unit;
};
extern const TSheetRow kSheetRows[20];

// The words whose top lies on the line at this top of the band (within
// 1 mm), left to right.
QList<TWord> WordsOnLine(const QList<TWord>& words, double top);

// What does not hold of the sheet's rows on the page, one line per fault:
// each row reads as its caption, its value (one of the twenty given, in
// row order) and its unit, the caption at 48.7 mm, the value against its
// box's right edge and the unit against 173.6 + 6.6 mm, each within 0.5 mm.
QStringList SheetRowFaults(const QList<TWord>& words, const QStringList& values);

// What does not hold of the sheet's page as a picture (at 150 dpi, made
// with pdftoppm under this stem), one line per fault: the two rules black
// from 46.6 mm on, the strip red in its middle and white at its ends,
// orange bars in the chart's frame and none beside it.
QStringList SheetPictureFaults(const QString& pdf, const QString& stem);

// A program's output, or nothing when it did not finish within 30 s.
QString Run(const QString& program, const QStringList& args);

// The program's four objects, made and released in the program's order.
struct TProgram {
    std::unique_ptr<QObject> report;
    std::unique_ptr<lipidia::TForm1> form;
    std::unique_ptr<QDialog> about, chart;

    bool Start();
    ~TProgram();
    lipidia::TGraphicForm* Chart() const;
    lipidia::TAboutForm* About() const;
    lipidia::TQuickReportImage* Sheet() const;
};

// The program started on a register of these records made in the folder;
// null when either failed.
std::unique_ptr<TProgram> OpenProgram(const QString& dir, const QList<Record>& records);

// What a screen reader announces a control by: the text of the label it
// is labelled by (QLabel buddies give that relation), else its accessible
// name.
QString SpokenLabel(QWidget* widget);

QList<SeenBox> WithBoxes(const QStringList& answers, const std::function<void()>& action);
QStringList Texts(const QList<SeenBox>& boxes);

}  // namespace uitest
