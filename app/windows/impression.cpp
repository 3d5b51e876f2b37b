/*
 * Builds a one-page A4 sheet as a flat list of elements placed in millimetres, fills its value
 * labels from the main window's boxes and paints it on a printer. The row table drives the
 * building of captions, values and units as well as the filling and reading back of values, so its
 * order and names tie these steps together. The print command goes from confirmation to FillLabels
 * to Print, which has the chart copied and then calls PaintPage. Labels keep their texts between
 * calls, so they must be filled before Print, which draws whatever they hold.
 */
#include "app/windows/impression.h"

#include <QFontMetricsF>
#include <QLinearGradient>
#include <QPageLayout>
#include <QPageSize>
#include <QPainter>
#include <QPrinter>
#include <charconv>
#include <cmath>

#include "app/lipid_calc.h"
#include "app/principal.h"
#include "app/windows/histogramme.h"
#include "app/windows/sheet_printer.h"
#include "platform/exceptions.h"

namespace lipidia {

const QString kPrintQuestion = QStringLiteral("Imprimer le contenu de la fiche en cours ?         ");
// The "%s" receives the box's text as UTF-8, untrimmed, so the message quotes what the user sees
// in the box.
const char* const kNotAFloat = "'%s' n'est pas une valeur en virgule flottante correcte";

namespace {

// The size is in points, so the text keeps its physical size on paper whatever the printer's
// resolution.
QFont SheetFont(double points, bool bold = false) {
    QFont f(QStringLiteral("Arial"));
    f.setPointSizeF(points);
    f.setBold(bold);
    return f;
}

// Millimetres from the band's corner, like every position in the row table. PaintPage alone adds
// the page margin and converts to dots.
constexpr double kCaptionLeft = 48.7;
constexpr double kUnitLeft = 173.6, kUnitWidth = 6.6;
constexpr double kCaptionHeight = 5.0, kValueHeight = 5.3;

// Where a value label takes its text from in the main window.
enum TSource : uint8_t { srText, srDate, srChoice, srSpin, srResult };

// One line of the sheet: a caption, a value label and, when unit is set, a "g/l" label. The label
// name must be unique, because FillLabels finds its target by that name and writes to it without a
// check. The field selects the box: for numeric rows it must equal the field name the box is bound
// to, and for a choice row it is not read.
struct TRow {
    double top;
    const char* caption;
    double captionWidth;
    const char* label;
    double valueLeft, valueWidth;
    bool unit;
    TSource source;
    const char* field;
};

// In the order the print command fills them.
const TRow kRows[] = {
    {31.5, "Nom", 53.2, "QRLabel2", 118.5, 61.6, false, srText, "NOM"},
    {37.8, "Prénom", 53.2, "QRLabel3", 118.5, 61.6, false, srText, "PRENOM"},
    {44.2, "Date de naissance", 53.2, "QRLabel4", 127.0, 53.2, false, srDate, "NAISSANCE"},
    {50.5, "Date de l' examen", 53.2, "QRLabel5", 127.0, 53.2, false, srDate, "EXAMEN"},
    {56.9, "Sexe", 53.2, "QRLabel25", 127.0, 53.2, false, srChoice, "SEXE"},
    {147.9, "Cholestérol total", 53.2, "QRLabel6", 155.0, 17.2, true, srSpin, "CT"},
    {154.3, "Cholestérol HDL", 53.2, "QRLabel7", 155.0, 17.2, true, srSpin, "HDL"},
    {160.6, "Triglycérides", 53.2, "QRLabel8", 155.0, 17.2, true, srSpin, "TG"},
    {167.0, "Apolipoprotéines A1", 53.2, "QRLabel18", 155.0, 17.2, true, srSpin, "APOA1"},
    {173.3, "Apolipoprotéines B", 53.2, "QRLabel33", 155.0, 17.2, true, srSpin, "APOB"},
    {179.7, "Cholestérol VLDL", 53.2, "QRLabel10", 155.0, 17.2, true, srResult, "VLDL"},
    {186.0, "Cholestérol LDL", 53.2, "QRLabel12", 155.0, 17.2, true, srResult, "LDL"},
    {194.5, "Rapport Cholestérol total/Cholestérol HDL", 80.7, "QRLabel43", 165.1, 15.1, false, srResult, "CTHDL"},
    {200.8, "Rapport Cholestérol LDL/Cholestérol HDL", 80.7, "QRLabel44", 165.1, 15.1, false, srResult, "LDLHDL"},
    {207.2, "Rapport Cholestérol total/Triglycérides", 80.7, "QRLabel45", 165.1, 15.1, false, srResult, "CTTG"},
    {213.5, "Rapport Triglycérides/Cholestérol total", 80.7, "QRLabel46", 165.1, 15.1, false, srResult, "TGCT"},
    {219.9, "Rapport ApoB/Apo A1", 53.2, "QRLabel47", 165.1, 15.1, false, srResult, "APOBAPOA1"},
    {228.3, "Lipoprotéine Lp(a)", 53.2, "QRLabel51", 155.0, 17.2, true, srSpin, "LPA"},
    {234.7, "Phospholipides LDL", 53.2, "QRLabel52", 155.0, 17.2, true, srSpin, "PHOSLDL"},
    {241.0, "Acides gras libres", 53.2, "QRLabel53", 155.0, 17.2, true, srSpin, "AGL"},
};

// The main window's box of a field, as text.
QString BoxText(TForm1& form, const TRow& row) {
    // Picks the box by the row's source kind first and by its field second. Nothing is parsed
    // here; numeric texts go on to SheetNumber in FillLabels.
    const QString field = QString::fromLatin1(row.field);
    switch (row.source) {
        case srText:
            return (field == QLatin1String("NOM") ? form.EditNOM : form.EditPRENOM)->text();
        case srDate:
            return (field == QLatin1String("NAISSANCE") ? form.EditNAISSANCE : form.EditEXAMEN)->FieldText();
        case srChoice:
            return form.EditSEXE->currentText();
        case srSpin: {
            TDBAdvSpinEdit* spins[] = {form.EditCT, form.EditHDL, form.EditTG, form.EditAPOA1,
                                       form.EditAPOB, form.EditLPA, form.EditPHOSLDL, form.EditAGL};
            // The box is found by the field it is bound to, not by its position in the array, so
            // the array's order is free. A new numeric row needs its box listed here or among the
            // result boxes below.
            for (TDBAdvSpinEdit* s : spins)
                if (s->DataLink().FieldName() == row.field) return s->ValueText();
            break;
        }
        case srResult: {
            TDBFloatEdit* boxes[] = {form.EditVLDL, form.EditLDL, form.EditCTHDL, form.EditLDLHDL,
                                     form.EditCTTG, form.EditTGCT, form.EditAPOBAPOA};
            for (TDBFloatEdit* b : boxes)
                if (b->DataLink().FieldName() == row.field) return b->text();
            break;
        }
    }
    // Reached when no listed box is bound to the row's field. FillLabels turns this empty text
    // into a blank label.
    return {};
}

}  // namespace

namespace {

// A number the locale accepted, read again in extended precision, so that
// a half as written ("1,005") rounds away from zero although the nearest
// double lies below it; the double itself when the text has another form.
long double ExtendedValue(const QString& text, const QLocale& l, double value) {
    // Brings the text into the one form std::from_chars reads, which ignores the locale: with a
    // decimal comma "1,005" becomes "1.005". A plus sign is removed because from_chars does not
    // accept a leading one.
    QString c = text;
    c.replace(l.decimalPoint(), QStringLiteral("."));
    c.replace(l.exponential(), QStringLiteral("e"), Qt::CaseInsensitive);
    c.replace(l.negativeSign(), QStringLiteral("-"));
    c.replace(l.positiveSign(), QString());
    // A character outside Latin-1 turns into a substitute that cannot be part of a number, so the
    // parse stops there and the double is returned.
    const QByteArray bytes = c.toLatin1();
    long double x = 0;
    const auto [end, error] = std::from_chars(bytes.constData(), bytes.constData() + bytes.size(), x);
    // The parse must use up the whole text. A number read from only the first part would silently
    // drop the rest, so the locale's own reading wins in that case.
    if (error != std::errc() || end != bytes.constData() + bytes.size() || bytes.isEmpty()) return value;
    return x;
}

}  // namespace

QString SheetNumber(const QString& boxText, const QLocale& locale) {
    QLocale l = locale;
    // On input, a text with group separators is refused, so such a separator is never mistaken for
    // part of the number; on output none is written. ExtendedValue relies on this, as it replaces
    // only the decimal point, exponent and signs.
    l.setNumberOptions(QLocale::RejectGroupSeparator | QLocale::OmitGroupSeparator);
    bool ok = false;
    const QString text = boxText.trimmed();
    const double v = l.toDouble(text, &ok);
    std::optional<double> rounded;
    // The rounded value stays unset for a text that is not a number and for an infinite or NaN
    // value, so these share the single throw below.
    if (ok && std::isfinite(v)) rounded = RoundTwoDecimals(ExtendedValue(text, l, v));
    if (!rounded) throw platform::EConvertError(platform::Format(kNotAFloat, boxText.toUtf8().constData()));
    const double x = *rounded == 0 ? 0.0 : *rounded;  // no "-0,00"
    // Two decimals with the locale's separator: with a decimal comma, "1,5" comes out as "1,50".
    return l.toString(x, 'f', 2);
}

void CopyChartToReport(const TBarChart& from, TBarChart& to) {
    // The old series go first, so repeated calls replace the series instead of adding to them.
    // Print relies on this, since it requests the data twice. The clones leave the source chart
    // its own series.
    to.RemoveAllSeries();
    to.Look = from.Look;
    for (const auto& s : from.Series()) to.AddSeries(s->Clone());
}

TQuickReportImage::TQuickReportImage() {
    setObjectName(QStringLiteral("QuickReportImage"));
    Build();
    // The design-time series of the sheet's chart; the copy replaces it.
    QRDBChart1.AddSeries(std::make_unique<TBarSeries>());
}

TQuickReportImage::~TQuickReportImage() = default;

void TQuickReportImage::Add(TQRLabel label) { elements_.push_back(std::move(label)); }

void TQuickReportImage::Build() {
    // The order of the Add calls is the drawing order. Text boxes are painted on a white ground,
    // so a later element covers an earlier one where they overlap.
    const QFont text = SheetFont(12);
    Add({QStringLiteral("QRImage1"), TQRLabel::qkStrip, QRectF(0.0, 0.0, 37.6, 285.5), {}, text, Qt::AlignCenter});
    Add({QStringLiteral("QRShape1"), TQRLabel::qkRule, QRectF(46.6, 8.5, 135.7, 0.5), {}, text, Qt::AlignLeft});
    // Sized to its text, so only the centre of the box matters: 62.2 + 104.2 / 2 = 114.3 mm, close
    // to the middle of the two rules.
    Add({QStringLiteral("QRLabel1"), TQRLabel::qkText, QRectF(62.2, 10.6, 104.2, 9.8),
         QStringLiteral("Surveiller le LDL cholestérol"), SheetFont(24), Qt::AlignHCenter, true});
    Add({QStringLiteral("QRShape2"), TQRLabel::qkRule, QRectF(46.6, 21.7, 135.7, 0.5), {}, text, Qt::AlignLeft});
    // The frame fills the gap between the row "Sexe", which ends at 56.9 + 5.3 = 62.2 mm, and the
    // first lab row at 147.9 mm; the chart ends at 63.5 + 82.8 = 146.3 mm.
    Add({QStringLiteral("QRChart1"), TQRLabel::qkChart, QRectF(55.0, 63.5, 120.9, 82.8), {}, text, Qt::AlignLeft});
    Add({QStringLiteral("QRLabelCredit"), TQRLabel::qkText, QRectF(46.6, 264.1, 135.7, 5.0), kAuthorCredit, text,
         Qt::AlignHCenter});
    Add({QStringLiteral("QRLabelVersion"), TQRLabel::qkText, QRectF(46.6, 269.9, 135.7, 5.0),
         QStringLiteral("LIPIDIA version 1.0"), text, Qt::AlignHCenter});

    // Numbers the rows from 1, so the caption and unit of a row share a number: "Cholestérol
    // total", the sixth row, gets QRCaption6 and QRUnit6. Rows without a unit leave a gap in the
    // unit numbers.
    int n = 0;
    for (const TRow& r : kRows) {
        ++n;
        Add({QStringLiteral("QRCaption%1").arg(n), TQRLabel::qkText,
             QRectF(kCaptionLeft, r.top, r.captionWidth, kCaptionHeight), QString::fromUtf8(r.caption), text,
             Qt::AlignLeft});
        // Starts empty until FillLabels writes to it. The widths in the table line up the right
        // edges: a ratio ends at 165.1 + 15.1 = 180.2 mm, just where the units end.
        Add({QString::fromLatin1(r.label), TQRLabel::qkText, QRectF(r.valueLeft, r.top, r.valueWidth, kValueHeight),
             {}, SheetFont(12, true), Qt::AlignRight});
        if (r.unit)
            Add({QStringLiteral("QRUnit%1").arg(n), TQRLabel::qkText,
                 QRectF(kUnitLeft, r.top, kUnitWidth, kValueHeight), QStringLiteral("g/l"), text, Qt::AlignRight});
    }
}

TQRLabel* TQuickReportImage::Label(const QString& name) {
    // The pointer leads into the vector of elements, so it stays valid only as long as nothing is
    // added. Build does all the adding, from the constructor. An unknown name gives nullptr.
    for (TQRLabel& e : elements_)
        if (e.Name == name) return &e;
    return nullptr;
}

QStringList TQuickReportImage::ValueLabelNames() const {
    QStringList names;
    for (const TRow& r : kRows) names << QString::fromLatin1(r.label);
    return names;
}

QStringList TQuickReportImage::ValueTexts() const {
    QStringList texts;
    // Follows the row table rather than the drawing order, so the texts match ValueLabelNames
    // index by index.
    for (const QString& name : ValueLabelNames())
        for (const TQRLabel& e : elements_)
            if (e.Name == name) texts << e.Caption;
    return texts;
}

void TQuickReportImage::FillLabels(TForm1& form) {
    for (const TRow& r : kRows) {
        const QString box = BoxText(form, r);
        const bool numeric = r.source == srSpin || r.source == srResult;
        // A reference to the label's own text. SheetNumber runs before the assignment, so when it
        // throws, this label keeps its former text.
        QString& caption = Label(QString::fromLatin1(r.label))->Caption;
        // A value never measured, or a result that cannot be computed, is
        // left blank.
        if (!numeric) caption = box;
        else caption = box.trimmed().isEmpty() ? QString() : SheetNumber(box);
    }
}

void TQuickReportImage::PrintCommand(TForm1& form) {
    if (!form.AskConfirmation(kPrintQuestion)) return;
    // Runs before the printer is opened, so a box that is not a number raises its error without
    // starting a print job.
    FillLabels(form);
    // The cast gives nullptr when there is no chart window of this class; the sheet then keeps the
    // chart it already has.
    Print(qobject_cast<TGraphicForm*>(form.GraphicForm));
}

void TQuickReportImage::QuickRepNeedData(bool& moreData) {
    // Copies afresh at each request, so the sheet shows the chart window's current settings and
    // series. The flag is left as it is; Print decides when the data ends.
    if (chartWindow_) CopyChartToReport(chartWindow_->DBChart1->Chart(), QRDBChart1);
}

bool TQuickReportImage::Print(TGraphicForm* chartWindow) {
    const std::unique_ptr<QPrinter> printer = SheetPrinter(ReportTitle());
    if (!printer) return false;  // no printer: nothing printed, nothing said
    printer->setPageSize(QPageSize(QPageSize::A4));
    printer->setPageOrientation(QPageLayout::Portrait);
    // Puts the painter's origin at the corner of the paper. PaintPage adds the 10 mm margin
    // itself, so without full page the margin would count twice.
    printer->setFullPage(true);
    printer->setPageMargins(QMarginsF(kMargin, kMargin, kMargin, kMargin), QPageLayout::Millimeter);
    printer->setCopyCount(1);
    printer->setDuplex(QPrinter::DuplexNone);
    printer->setPaperSource(QPrinter::Auto);

    // Lent to QuickRepNeedData for the length of this run and cleared at the end, so no pointer to
    // the window is kept between prints.
    chartWindow_ = chartWindow;
    QPainter painter;
    BeginSheet(painter, *printer);
    // The resolution is in dots per inch: at 600 dpi this gives about 23.62 dots per millimetre.
    const double dotsPerMm = printer->resolution() / 25.4;
    // No dataset: the engine starts with more data, prints the band once,
    // then asks again with none.
    bool moreData = true;
    // Must come before PaintPage, which draws the sheet's own chart and never looks at the chart
    // window.
    QuickRepNeedData(moreData);
    if (moreData) {
        PaintPage(painter, dotsPerMm);
        moreData = false;
        QuickRepNeedData(moreData);
    }
    // Finishes the page and the print job while the printer object still exists.
    painter.end();
    chartWindow_ = nullptr;
    return true;
}

void TQuickReportImage::PaintPage(QPainter& p, double dpmm) const {
    // Millimetres in the band to dots on the page: at 600 dpi the captions' left edge lies at (10
    // + 48.7) * 23.62, about dot 1387.
    auto device = [dpmm](const QRectF& mm) {
        return QRectF((kMargin + mm.left()) * dpmm, (kMargin + mm.top()) * dpmm, mm.width() * dpmm,
                      mm.height() * dpmm);
    };
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::TextAntialiasing);
    p.fillRect(device(QRectF(0, 0, kBandWidth, kBandHeight)), Qt::white);
    for (const TQRLabel& e : elements_) {
        const QRectF box = device(e.Box);
        switch (e.Kind) {
            case TQRLabel::qkRule:
                p.fillRect(box, Qt::black);
                break;
            case TQRLabel::qkStrip: {
                // Red in the middle, fading to white at both ends, the
                // product's name written upwards.
                QLinearGradient g(box.topLeft(), box.bottomLeft());
                g.setColorAt(0.0, Qt::white);
                g.setColorAt(0.5, QColor(176, 0, 0));
                g.setColorAt(1.0, Qt::white);
                p.fillRect(box, g);
                p.save();
                // With the origin at the strip's centre, the quarter turn makes the text read from
                // bottom to top.
                p.translate(box.center());
                p.rotate(-90);
                QFont f = SheetFont(54, true);
                p.setFont(f);
                p.setPen(Qt::white);
                // Width and height change places because the axes are turned: the strip of 37.6 by
                // 285.5 mm becomes a rectangle 285.5 wide and 37.6 high around the origin.
                const QRectF turned(-box.height() / 2, -box.width() / 2, box.height(), box.width());
                p.drawText(turned, Qt::AlignCenter, QStringLiteral("LIPIDIA"));
                p.restore();
                break;
            }
            case TQRLabel::qkChart: {
                // The chart as on screen (96 pixels per inch), scaled into
                // its frame.
                constexpr double kScreenPixelsPerMm = 96.0 / 25.4;
                p.save();
                p.translate(box.topLeft());
                // The chart is laid out in screen pixels and enlarged as a whole, which keeps its
                // proportions. The frame of 120.9 mm is about 457 pixels wide, and at 600 dpi the
                // scale is 600 / 96 = 6.25.
                p.scale(dpmm / kScreenPixelsPerMm, dpmm / kScreenPixelsPerMm);
                QRDBChart1.Paint(p, QRectF(0, 0, e.Box.width() * kScreenPixelsPerMm,
                                           e.Box.height() * kScreenPixelsPerMm));
                p.restore();
                break;
            }
            case TQRLabel::qkText: {
                p.setFont(e.Font);
                p.setPen(Qt::black);
                if (e.AutoSize) {
                    // Measured for the painter's device, because metrics for the screen would give
                    // a width in the wrong unit. The two extra dots leave room for rounding.
                    const QFontMetricsF fm(e.Font, p.device());
                    const double w = fm.horizontalAdvance(e.Caption) + 2, h = fm.height();
                    double left = box.left();
                    if (e.Alignment & Qt::AlignHCenter) left = box.center().x() - w / 2;
                    else if (e.Alignment & Qt::AlignRight) left = box.right() - w;
                    const QRectF fitted(left, box.top(), w, h);
                    p.fillRect(fitted, Qt::white);
                    p.drawText(fitted, static_cast<int>(Qt::AlignCenter | Qt::TextSingleLine), e.Caption);
                    break;
                }
                // A fixed-size box: what does not fit is cut off.
                p.fillRect(box, Qt::white);
                p.save();
                // The save and restore around the clip confine it to this element; otherwise the
                // later ones would be cut to this box. A long value wraps, and the lines below the
                // box disappear.
                p.setClipRect(box, Qt::IntersectClip);
                p.drawText(box, static_cast<int>(e.Alignment | Qt::AlignTop | Qt::TextWordWrap), e.Caption);
                p.restore();
                break;
            }
        }
    }
    p.restore();
}

}  // namespace lipidia
