/*
 * Chooses and configures the printer for a sheet in SheetPrinter, then starts the painter on it in
 * BeginSheet; the caller sets the page between the two calls.
 */
#include "app/windows/sheet_printer.h"

#include <QPainter>
#include <QPrinter>
#include <QPrinterInfo>

#include "platform/exceptions.h"

namespace lipidia {

std::unique_ptr<QPrinter> SheetPrinter(const QString& title) {
    const QString pdf = qEnvironmentVariable("LIPIDIA_PRINT_PDF");
    std::unique_ptr<QPrinter> printer;
    if (!pdf.isEmpty()) {
        printer = std::make_unique<QPrinter>(QPrinter::HighResolution);
        printer->setOutputFormat(QPrinter::PdfFormat);
        printer->setOutputFileName(pdf);
    } else {
        const QPrinterInfo info = QPrinterInfo::defaultPrinter();
        // Only reached without a PDF name, so a machine without a printer can still write the
        // file.
        if (info.isNull()) return nullptr;
        printer = std::make_unique<QPrinter>(info, QPrinter::HighResolution);
    }
    printer->setDocName(title);
    printer->setColorMode(QPrinter::Color);
    return printer;
}

void BeginSheet(QPainter& painter, QPrinter& printer) {
    if (painter.begin(&printer)) return;
    // A PDF output is named by its file, since no printer stands behind it.
    const QString name = printer.outputFormat() == QPrinter::PdfFormat ? printer.outputFileName() : printer.printerName();
    throw platform::Exception(("Impression impossible : " + name).toUtf8().toStdString());
}

}  // namespace lipidia
