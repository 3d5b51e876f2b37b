/*
 * Lays out and prints a patient's lipid follow-up on A4 pages: identity and foot on each page,
 * goal and chart on the first, and a table of examinations that runs on over the following ones.
 * Positions are written in millimetres from the paper's corner and multiplied by a device scale,
 * so one painting routine serves any resolution. Printing prepares the page, starts the painter
 * and calls that routine once per page. The page count and the rows taken by a page come from the
 * same two row limits and must stay in step.
 */
#include "app/windows/suivi.h"

#include <QFontMetricsF>
#include <QPageLayout>
#include <QPageSize>
#include <QPainter>
#include <QPrinter>
#include <algorithm>
#include <memory>

#include "app/ansi.h"
#include "app/windows/sheet_printer.h"

namespace lipidia {

namespace {

constexpr double kLeft = 15.0;
constexpr double kRowHeight = 5.0;
constexpr double kDateWidth = 40.0;
// The value columns from the date's right: six of 19 mm, ApoB/ApoA1 wider.
constexpr double kValueLeft = 56.0;
// The columns end where the 180 mm rules do: 56 + 6 * 19 + 25 = 195 = 15 + 180. Widening one
// column means narrowing another.
constexpr double kValueWidths[] = {19, 19, 19, 19, 19, 19, 25};

QFont SuiviFont(double points, bool bold = false) {
    QFont f(QStringLiteral("Arial"));
    f.setPointSizeF(points);
    f.setBold(bold);
    return f;
}

// Two decimals throughout the table ("0,50", not "0,5").
QString Optional(const std::optional<double>& v, const QLocale& locale) {
    // A missing value gives an empty cell, so it cannot be mistaken for a measured 0,00.
    if (!v) return QString();
    QLocale l = locale;
    l.setNumberOptions(QLocale::OmitGroupSeparator);
    return l.toString(*v, 'f', 2);
}

}  // namespace

QStringList ExaminationHeaders() {
    // Columns are matched by position: this order must be the one ExaminationCells returns, with
    // the date first.
    return {QStringLiteral("Date"),   QStringLiteral("CT"),      QStringLiteral("HDL"),     QStringLiteral("TG"),
            QStringLiteral("LDL"),    QStringLiteral("CT/HDL"), QStringLiteral("LDL/HDL"), QStringLiteral("ApoB/ApoA1")};
}

QString BoxNumber(double value, const QLocale& locale) {
    QLocale l = locale;
    l.setNumberOptions(QLocale::OmitGroupSeparator);
    // Up to 15 significant digits without trailing zeros: 0.5 gives "0,5" where the table shows
    // "0,50", and the binary noise of a sum like 0.1 + 0.2 does not appear.
    return l.toString(value, 'g', 15);
}

QStringList ExaminationCells(const TExamination& e, const QLocale& locale) {
    QString date = FromAnsi(e.Examen);
    // Without a recognised date, a text holding no digit, such as "  /  /    ", becomes "(sans
    // date)"; one with digits is kept and marked, so the reader still sees what was entered.
    if (!e.Date)
        date = e.Examen.find_first_of("0123456789") == std::string::npos ? QStringLiteral("(sans date)")
                                                                          : date + QStringLiteral(" (date non reconnue)");
    const TLipidResults& r = e.Computed;
    return {date,
            Optional(e.CT, locale),
            Optional(e.HDL, locale),
            Optional(e.TG, locale),
            Optional(r.LDL, locale),
            Optional(r.CTHDL, locale),
            Optional(r.LDLHDL, locale),
            Optional(r.APOBAPOA1, locale)};
}

int TSuiviSheet::PageCount(int exams) {
    if (exams <= kFirstPageRows) return 1;
    // Division rounded up: one examination beyond the first page gives 1 + 1 = 2 pages, and so
    // does a second page that is exactly full. An empty list still gives one page, through the
    // test above.
    return 1 + (exams - kFirstPageRows + kNextPageRows - 1) / kNextPageRows;
}

TSuiviSheet::TSuiviSheet(TSuiviContent content) : content_(std::move(content)) {
    // Reads the member, because the parameter has already been moved from.
    chart_.SetExaminations(content_.Exams);
    chart_.Goal = content_.Goal;
}

void TSuiviSheet::PaintPage(QPainter& p, double dpmm, int page) const {
    auto mm = [dpmm](double left, double top, double width, double height) {
        return QRectF(left * dpmm, top * dpmm, width * dpmm, height * dpmm);
    };
    auto text = [&](const QRectF& box, const QString& s, const QFont& font, int align) {
        p.setFont(font);
        p.drawText(box, align | Qt::AlignVCenter | Qt::TextSingleLine, s);
    };
    const QLocale locale;
    const int pages = PageCount(static_cast<int>(content_.Exams.size()));
    // Paired with the restore at the end, so the caller's painter comes back with its own pen,
    // font and hints between pages.
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::TextAntialiasing);
    p.setPen(Qt::black);

    // Title and identity, on every page.
    text(mm(kLeft, 10, 120, 10), QStringLiteral("Suivi lipidique"), SuiviFont(20, true), Qt::AlignLeft);
    text(mm(120, 10, 75, 10), QStringLiteral("Surveiller le LDL cholestérol"), SuiviFont(10), Qt::AlignRight);
    p.fillRect(mm(kLeft, 22, 180, 0.5), QColor(128, 0, 0));
    text(mm(kLeft, 25, 180, 6), QStringLiteral("Patient : %1 %2").arg(content_.Nom, content_.Prenom),
         SuiviFont(12, true), Qt::AlignLeft);
    text(mm(kLeft, 31.5, 90, 6), QStringLiteral("Date de naissance : %1").arg(content_.Naissance), SuiviFont(11),
         Qt::AlignLeft);
    text(mm(105, 31.5, 90, 6), QStringLiteral("Sexe : %1").arg(content_.Sexe), SuiviFont(11), Qt::AlignLeft);

    double tableTop = 46;
    // These are the first page's rows; the branch for later pages replaces both. With no
    // examination the count is 0 and the table is just its header.
    int first = 0, count = std::min<int>(kFirstPageRows, static_cast<int>(content_.Exams.size()));
    if (page == 0) {
        const QString goal = content_.Goal
                                 ? QStringLiteral("Objectif LDL : %1 g/l").arg(locale.toString(*content_.Goal, 'f', 2))
                                 : QStringLiteral("Objectif LDL : aucun");
        text(mm(kLeft, 38, 90, 6), goal, SuiviFont(11), Qt::AlignLeft);
        text(mm(105, 38, 90, 6), QStringLiteral("Examens : %1").arg(content_.Exams.size()), SuiviFont(11),
             Qt::AlignLeft);
        // The chart as on screen (96 pixels per inch), scaled into its box.
        constexpr double kScreenPixelsPerMm = 96.0 / 25.4;
        const QRectF box = mm(kLeft, 48, 180, 90);
        p.save();
        p.translate(box.topLeft());
        // At 600 dots per inch the factor is 600 / 96 = 6.25. The translation comes first because
        // the box's corner is already in device units and must not be scaled, and the inner save
        // and restore keep the scale off the table.
        p.scale(dpmm / kScreenPixelsPerMm, dpmm / kScreenPixelsPerMm);
        chart_.Paint(p, QRectF(0, 0, 180 * kScreenPixelsPerMm, 90 * kScreenPixelsPerMm), locale);
        p.restore();
        // Rows start 6 mm below this, at 151, and the foot rule is at 280, which leaves room for
        // 25 rows of 5 mm. On later pages they start at 52, which leaves room for 45. The row
        // limits must stay within these figures.
        tableTop = 145;
    } else {
        // Pages count from 0: page 1 starts right after the first page's rows, page 2 a further
        // kNextPageRows on. The page must be below PageCount, or the count here would be negative.
        first = kFirstPageRows + (page - 1) * kNextPageRows;
        count = std::min<int>(kNextPageRows, static_cast<int>(content_.Exams.size()) - first);
        text(mm(kLeft, 38, 90, 6), QStringLiteral("Examens (suite)"), SuiviFont(11), Qt::AlignLeft);
    }

    // The table: its header, then one row per examination.
    const QStringList headers = ExaminationHeaders();
    auto row = [&](double top, const QStringList& cells, const QFont& font) {
        text(mm(kLeft, top, kDateWidth, kRowHeight), cells.at(0), font, Qt::AlignLeft);
        double left = kValueLeft;
        // The bound of 7 keeps the index inside kValueWidths even if a longer list of cells is
        // passed.
        for (int c = 1; c < cells.size() && c <= 7; ++c) {
            const double width = kValueWidths[c - 1];
            // One millimetre is held back so that right-aligned numbers do not touch the next
            // column.
            text(mm(left, top, width - 1, kRowHeight), cells.at(c), font, Qt::AlignRight);
            left += width;
        }
    };
    row(tableTop, headers, SuiviFont(9, true));
    p.fillRect(mm(kLeft, tableTop + kRowHeight + 0.3, 180, 0.3), Qt::black);
    const QFont cell = SuiviFont(10);
    for (int i = 0; i < count; ++i) {
        const double top = tableTop + kRowHeight + 1 + i * kRowHeight;
        // The tint of every second row is painted before its text, which it would otherwise cover.
        if (i % 2 == 1) p.fillRect(mm(kLeft, top, 180, kRowHeight), QColor(246, 236, 236));
        row(top, ExaminationCells(content_.Exams[static_cast<size_t>(first + i)], locale), cell);
    }

    // The foot of the page.
    const QFont foot = SuiviFont(9);
    p.fillRect(mm(kLeft, 280, 180, 0.3), QColor(128, 0, 0));
    text(mm(kLeft, 281, 60, 5), QStringLiteral("Imprimé le %1").arg(content_.Printed.toString(QStringLiteral("dd/MM/yyyy"))),
         foot, Qt::AlignLeft);
    text(mm(75, 281, 60, 5), QStringLiteral("LIPIDIA version 1.0"), foot, Qt::AlignHCenter);
    text(mm(135, 281, 60, 5), QStringLiteral("Page %1/%2").arg(page + 1).arg(pages), foot, Qt::AlignRight);
    p.restore();
}

bool TSuiviSheet::Print() const {
    const std::unique_ptr<QPrinter> printer = SheetPrinter(QStringLiteral("Suivi lipidique"));
    if (!printer) return false;
    printer->setPageLayout(QPageLayout(QPageSize(QPageSize::A4), QPageLayout::Portrait, QMarginsF()));
    // With full page and no margins the origin is the paper's corner, which the millimetre
    // positions in PaintPage count from. The layout is set before painting starts so that the
    // first page has it too.
    printer->setFullPage(true);
    // Declared after the printer, so it is destroyed first, even when BeginSheet raises an
    // exception.
    QPainter painter;
    BeginSheet(painter, *printer);
    const double dpmm = printer->resolution() / 25.4;
    const int pages = PageCount(static_cast<int>(content_.Exams.size()));
    for (int page = 0; page < pages; ++page) {
        // Called between pages only; a call after the last one would add a blank sheet.
        if (page > 0) printer->newPage();
        PaintPage(painter, dpmm, page);
    }
    painter.end();
    return true;
}

}  // namespace lipidia
