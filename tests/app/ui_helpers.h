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

namespace uitest {

// One record as NAME=VALUE assignments.
using Record = QStringList;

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
QList<TWord> PdfWords(const QString& pdf);

QList<SeenBox> WithBoxes(const QStringList& answers, const std::function<void()>& action);
QStringList Texts(const QList<SeenBox>& boxes);

}  // namespace uitest
