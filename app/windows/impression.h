// The printed sheet: one A4 page with the current record as the main
// window shows it and the record's bar chart. The sheet is a report object,
// never shown on screen; "Imprimer" fills its value labels from the main
// window's boxes and prints it on the default printer, without a dialog.
// When the environment variable LIPIDIA_PRINT_PDF names a file, the page
// goes into that PDF file instead (tests, users without a printer).
//
// Every element sits at a fixed place in millimetres from the top-left
// corner of the detail band, which lies at the page's 10 mm margins:
//
//   0.0 .. 37.6    decorative strip (whole height)
//   46.6 .. 182.3  rules, title, identity rows, chart, value rows, credit
//   48.7           captions (left-aligned)
//   118.5/127.0    identity values (right-aligned, bold)
//   155.0/165.1    numeric values (right-aligned, bold, "0.00")
//   173.6          unit "g/l"
#pragma once

#include <QFont>
#include <QObject>
#include <QRectF>
#include <QString>
#include <memory>
#include <vector>

#include "app/windows/chart.h"

class QPainter;
class QPagedPaintDevice;

namespace lipidia {

class TForm1;
class TGraphicForm;

extern const QString kPrintQuestion;
// The conversion error of a numeric box whose text is not a number.
extern const char* const kNotAFloat;

// A text element of the sheet, in millimetres from the band's corner.
struct TQRLabel {
    enum TKind : uint8_t { qkText, qkRule, qkStrip, qkChart };
    QString Name;
    TKind Kind = qkText;
    QRectF Box;  // mm
    QString Caption;
    QFont Font;
    Qt::Alignment Alignment = Qt::AlignLeft;
    // Sized to its text on one line, around the box's centre when centred.
    bool AutoSize = false;
};

// The text a numeric box gives the sheet: the box's text read as a number
// with the locale's decimal separator, written with the pattern "0.00".
// A text that is not a number raises EConvertError "'%s' n'est pas une
// valeur en virgule flottante correcte".
QString SheetNumber(const QString& boxText, const QLocale& locale = QLocale());

// Gives the sheet's chart the settings of the chart window's chart and a
// copy of each of its series, which refill from their data sources.
void CopyChartToReport(const TBarChart& from, TBarChart& to);

class TQuickReportImage : public QObject {
    Q_OBJECT
public:
    TQuickReportImage();
    ~TQuickReportImage() override;

    // Report settings.
    static constexpr double kPaperWidth = 210.0, kPaperHeight = 297.0;  // A4 portrait, mm
    static constexpr double kMargin = 10.0;
    static constexpr double kBandWidth = 190.0, kBandHeight = 286.3;
    QString ReportTitle() const { return QStringLiteral(" Aperçu avant impression"); }

    // All elements in drawing order; the value labels by name.
    const std::vector<TQRLabel>& Elements() const { return elements_; }
    TQRLabel* Label(const QString& name);
    // The twenty value labels in the order the print command fills them.
    QStringList ValueLabelNames() const;
    QStringList ValueTexts() const;

    // The sheet's chart frame (QRChart1) and its chart.
    TBarChart QRDBChart1;

    // The print command: asks, fills the labels, prints. The main window's
    // chart window gives the chart.
    void PrintCommand(TForm1& form);
    // Fills the value labels in order from the main window's boxes. A lab
    // value gives the record's value (the shown one once the arrows changed
    // it); an empty value or result box gives a blank label. A numeric text
    // that is not a number stops it with EConvertError, after the labels
    // before it were filled.
    void FillLabels(TForm1& form);
    // Runs the report on the default printer (or the PDF file); false when
    // there is nowhere to print.
    bool Print(TGraphicForm* chartWindow);
    // The report engine's data request: copies the chart.
    void QuickRepNeedData(bool& moreData);

    // Draws the page on a painter of a device with the given resolution.
    void PaintPage(QPainter& painter, double dotsPerMm) const;

private:
    void Build();
    void Add(TQRLabel label);
    std::vector<TQRLabel> elements_;
    TGraphicForm* chartWindow_ = nullptr;
};

}  // namespace lipidia
