// The printed follow-up sheet of a patient's history, "Suivi lipidique":
// A4 portrait, the patient's identity, the trend chart (drawn by the
// history window's painting routine), the LDL goal when one is chosen and
// the table of the examinations; more examinations than the first page
// holds continue on further pages, each with the table's header again.
// Every page ends with the date of printing, the program's version and the
// page number. Printed like the record sheet: on the default printer
// without a dialog, or into the PDF file LIPIDIA_PRINT_PDF names.
//
//   page 1     title, identity, goal, chart (15, 56, 180 x 85 mm), table
//              header at 147 mm, kFirstPageRows rows of 5 mm
//   page 2...  title, identity, table header at 52 mm, kNextPageRows rows
#pragma once

#include <QDate>
#include <QLocale>
#include <QString>
#include <QStringList>
#include <optional>
#include <vector>

#include "app/history/examinations.h"
#include "app/windows/trend.h"

class QPainter;

namespace lipidia {

// The columns of the history's table, in the window and on the sheet.
QStringList ExaminationHeaders();
// An examination's cells: the date as stored (marked when it reads as no
// date), then CT, HDL, TG, LDL, CT/HDL, LDL/HDL, ApoB/ApoA1 as the main
// window's boxes show them; an empty value is an empty cell.
QStringList ExaminationCells(const TExamination& exam, const QLocale& locale = QLocale());
// A value as the main window's result boxes show it (1,2 for 1.20).
QString BoxNumber(double value, const QLocale& locale = QLocale());

struct TSuiviContent {
    QString Nom, Prenom, Naissance, Sexe;
    std::vector<TExamination> Exams;
    std::optional<double> Goal;
    QDate Printed;
};

class TSuiviSheet {
public:
    static constexpr int kFirstPageRows = 25;
    static constexpr int kNextPageRows = 44;
    static int PageCount(int exams);

    explicit TSuiviSheet(TSuiviContent content);
    const TSuiviContent& Content() const { return content_; }

    // Draws a page (from 0) on a painter of a device of the given
    // resolution, the page's corner at the origin.
    void PaintPage(QPainter& painter, double dotsPerMm, int page) const;
    // Prints every page; false when there is nowhere to print. A device
    // that cannot be opened raises an error.
    bool Print() const;

private:
    TSuiviContent content_;
    TTrendChart chart_;
};

}  // namespace lipidia
