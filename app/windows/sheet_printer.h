// Where the printed sheets go: the default printer, without a dialog, or
// the PDF file that LIPIDIA_PRINT_PDF names (scripts, tests, users without
// a printer). Both sheets, the record's and the follow-up, print through
// these two routines; each sets its own page.
#pragma once

#include <QString>
#include <memory>

class QPainter;
class QPrinter;

namespace lipidia {

// The printer for a sheet titled so (the job's title): the PDF file when
// LIPIDIA_PRINT_PDF names one, else the default printer; in high
// resolution and in colour. Null when there is no default printer: the
// sheet is then not printed, and nothing is said.
std::unique_ptr<QPrinter> SheetPrinter(const QString& title);

// Starts painting on the printer. Raises platform::Exception "Impression
// impossible : " with the printer's name (or the PDF file's) when it
// cannot start.
void BeginSheet(QPainter& painter, QPrinter& printer);

}  // namespace lipidia
