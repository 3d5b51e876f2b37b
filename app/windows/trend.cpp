/*
 * Turns dated examinations into a line chart and lets a widget answer the mouse over it. The scale
 * is worked out afresh from the data and the rectangle on each call, and the layout built on it
 * gives pixel positions to both painting and hit testing. Nothing is cached between calls, so a
 * point is found where it was drawn only if both are given the same rectangle. The charted dates,
 * examination indexes and series values are parallel arrays filled together, and a point number
 * means the same place in all of them.
 */
#include "app/windows/trend.h"

#include <QFontMetricsF>
#include <QMouseEvent>
#include <QPainterPath>
#include <QToolTip>
#include <algorithm>
#include <cmath>

namespace lipidia {

namespace {

// The size is in pixels, not points, so text measured here without a painter keeps its proportions
// when a scaled painter draws the same chart for print.
QFont TrendFont(int pixelSize, bool bold = false) {
    QFont f(QStringLiteral("Arial"));
    f.setPixelSize(pixelSize);
    f.setBold(bold);
    return f;
}

QString Grams(double v, const QLocale& locale);

QString GoalText(double goal, const QLocale& locale) {
    return QStringLiteral("Objectif LDL %1 g/l").arg(Grams(goal, locale));
}

// Whether the segment a-b crosses the box (its ends sampled finely enough
// for a label a few pixels high).
bool SegmentMeets(const QPointF& a, const QPointF& b, const QRectF& box) {
    // Samples lie less than 4 pixels apart: a segment of 50 pixels is cut into 25 steps. The
    // minimum of one step avoids a division by zero when both ends coincide.
    const double length = std::hypot(b.x() - a.x(), b.y() - a.y());
    const int steps = std::max(1, static_cast<int>(length / 2));
    for (int i = 0; i <= steps; ++i) {
        const double t = static_cast<double>(i) / steps;
        if (box.contains(QPointF(a.x() + (b.x() - a.x()) * t, a.y() + (b.y() - a.y()) * t))) return true;
    }
    return false;
}

// Two fixed decimals in the locale's notation, without thousands separators. The options are set
// on a copy because the caller's locale is const.
QString Grams(double v, const QLocale& locale) {
    QLocale l = locale;
    l.setNumberOptions(QLocale::OmitGroupSeparator);
    return l.toString(v, 'f', 2);
}

// In logical pixels. With 4 added it is the radius of the ring round a high LDL point, and Layout
// keeps the same 7.5 pixels clear around the goal's label.
constexpr double kMarkerRadius = 3.5;
const QColor kGoalColour(160, 0, 0);

// The scale of both axes for a rect.
struct TFrame {
    QRectF plot;
    double day0 = 0, day1 = 1;  // Julian days at the plot's left and right
    double v0 = 0, v1 = 1, step = 0.5;
    // Both mappings divide by the length of their axis, so day1 must exceed day0 and v1 must
    // exceed v0; MakeFrame sees to it.
    double X(const QDate& d) const { return plot.left() + (double(d.toJulianDay()) - day0) / (day1 - day0) * plot.width(); }
    // Painter y grows downwards, hence the subtraction: with the bottom at 200, a height of 180
    // and a scale of 0 to 3, the value 1.5 falls at 110.
    double Y(double v) const { return plot.bottom() - (v - v0) / (v1 - v0) * plot.height(); }
};

// A grid step of 1, 2 or 5 times a power of ten giving at most 8 lines.
double NiceStep(double span) {
    const double raw = span / 8;
    const double p = std::pow(10.0, std::floor(std::log10(raw)));
    for (double m : {1.0, 2.0, 2.5, 5.0, 10.0})
        if (m * p >= raw) return m * p;
    return 10 * p;
}

// Pure function of the chart and the rectangle: Paint and Layout each call it and must get the
// same frame, or the grid would not match the points.
TFrame MakeFrame(const TTrendChart& chart, const QRectF& rect) {
    TFrame fr;
    const QFontMetricsF fm(TrendFont(chart.FontPixelSize));
    // Zero is on the value axis whatever the data, and the axis reaches at least 0.5 even with no
    // values, so the span handed to NiceStep is positive. A negative value extends the axis
    // downwards.
    double lo = 0, hi = 0.5;
    for (const TTrendSeries& s : chart.Series())
        for (const auto& v : s.Values)
            if (v && std::isfinite(*v)) {
                lo = std::min(lo, *v);
                hi = std::max(hi, *v);
            }
    // The goal counts as a value, so its line stays inside the plot even when it lies above every
    // examination.
    if (chart.Goal) hi = std::max(hi, *chart.Goal);
    // The 5 % gives headroom above the highest value, then both ends are moved out to whole steps.
    // With 2.48 as the highest, 2.604 gives a step of 0.5 and an axis from 0 to 3.
    fr.step = NiceStep(hi * 1.05 - lo);
    fr.v0 = std::floor(lo / fr.step) * fr.step;
    fr.v1 = std::ceil(hi * 1.05 / fr.step) * fr.step;
    if (fr.v1 <= fr.v0) fr.v1 = fr.v0 + fr.step;

    // The ends are read from the first and last dates, not searched for, so the examinations must
    // come in ascending order of date.
    if (!chart.Dates().empty()) {
        fr.day0 = double(chart.Dates().front().toJulianDay());
        fr.day1 = double(chart.Dates().back().toJulianDay());
    }
    // This also covers a single date, whose span of zero would make X divide by zero.
    if (fr.day1 - fr.day0 < 60) {  // one date, or a few close ones: two months around them
        const double mid = (fr.day0 + fr.day1) / 2;
        fr.day0 = mid - 30;
        fr.day1 = mid + 30;
    } else {
        // A margin of 4 % on each side keeps the end markers off the plot's edges: 1000 days get
        // 40 more before and after.
        const double pad = (fr.day1 - fr.day0) * 0.04;
        fr.day0 -= pad;
        fr.day1 += pad;
    }

    // Room around the plot: the legend above, the value labels at the left, and two rows of text
    // below, months then years. The plot never gets smaller than one pixel, so a tiny rectangle
    // cannot give it a negative size.
    const double legend = fm.height() + 10;
    const double left = fm.horizontalAdvance(QStringLiteral("00,00")) + 12;
    const double bottom = 2 * fm.height() + 10;
    fr.plot = QRectF(rect.left() + left, rect.top() + legend, std::max(1.0, rect.width() - left - 14),
                     std::max(1.0, rect.height() - legend - bottom));
    return fr;
}

// Draws with the pen and brush the caller has set. The triangle and the diamond reach a little
// beyond r, the circle and the square exactly to it.
void PaintMarker(QPainter& p, TTrendMarker marker, const QPointF& c, double r) {
    switch (marker) {
        case tmCircle: p.drawEllipse(c, r, r); break;
        case tmSquare: p.drawRect(QRectF(c.x() - r, c.y() - r, 2 * r, 2 * r)); break;
        case tmTriangle:
            p.drawPolygon(QPolygonF{QPointF(c.x(), c.y() - r * 1.2), QPointF(c.x() + r * 1.1, c.y() + r * 0.8),
                                    QPointF(c.x() - r * 1.1, c.y() + r * 0.8)});
            break;
        case tmDiamond:
            p.drawPolygon(QPolygonF{QPointF(c.x(), c.y() - r * 1.3), QPointF(c.x() + r * 1.3, c.y()),
                                    QPointF(c.x(), c.y() + r * 1.3), QPointF(c.x() - r * 1.3, c.y())});
            break;
    }
}

}  // namespace

// The order is relied on by position: SetExaminations fills the series by number, and Layout and
// Paint take number 3 for LDL.
TTrendChart::TTrendChart() {
    series_ = {
        {QStringLiteral("CT"), QColor(176, 0, 0), tmCircle, {}},
        {QStringLiteral("HDL"), QColor(0, 128, 64), tmSquare, {}},
        {QStringLiteral("TG"), QColor(224, 120, 0), tmTriangle, {}},
        {QStringLiteral("LDL"), QColor(0, 70, 170), tmDiamond, {}},
    };
}

// Replaces the data but keeps the names, colours and the goal. Every dated examination adds one
// entry to each array, so they stay aligned. If the second of three examinations has no date,
// examIndex_ becomes 0, 2 and charted point 1 leads back to examination 2.
void TTrendChart::SetExaminations(const std::vector<TExamination>& exams) {
    dates_.clear();
    examIndex_.clear();
    for (TTrendSeries& s : series_) s.Values.clear();
    for (size_t i = 0; i < exams.size(); ++i) {
        const TExamination& e = exams[i];
        if (!e.Date) continue;
        dates_.push_back(QDate(e.Date->Year, e.Date->Month, e.Date->Day));
        examIndex_.push_back(static_cast<int>(i));
        series_[0].Values.push_back(e.CT);
        series_[1].Values.push_back(e.HDL);
        series_[2].Values.push_back(e.TG);
        series_[3].Values.push_back(e.Computed.LDL);
    }
}

TTrendLayout TTrendChart::Layout(const QRectF& rect) const {
    const TFrame fr = MakeFrame(*this, rect);
    TTrendLayout out;
    out.Plot = fr.plot;
    for (const TTrendSeries& s : series_) {
        std::vector<std::optional<QPointF>> points;
        for (size_t i = 0; i < s.Values.size(); ++i) {
            // An empty or non-finite value keeps its place as nullopt, so that a point's number
            // still matches its date.
            if (s.Values[i] && std::isfinite(*s.Values[i]))
                points.emplace_back(QPointF(fr.X(dates_[i]), fr.Y(*s.Values[i])));
            else
                points.emplace_back(std::nullopt);
        }
        out.Points.push_back(std::move(points));
    }
    if (Goal) {
        out.GoalY = fr.Y(*Goal);
        // The comparison is strict: a value equal to the goal is not marked. The numbers stored
        // are those of charted points, not of examinations.
        const TTrendSeries& ldl = series_[3];
        for (size_t i = 0; i < ldl.Values.size(); ++i)
            if (ldl.Values[i] && *ldl.Values[i] > *Goal) out.AboveGoal.push_back(static_cast<int>(i));
        // The label's place: of the four beside the line's ends, the one
        // whose box meets the fewest markers and segments of the series.
        const QFontMetricsF fm(TrendFont(FontPixelSize));
        const double w = fm.horizontalAdvance(GoalText(*Goal, QLocale())) + 6, h = fm.height();
        const double y = *out.GoalY;
        const QRectF places[] = {{fr.plot.right() - w, y - h - 1, w, h}, {fr.plot.right() - w, y + 2, w, h},
                                 {fr.plot.left() + 2, y - h - 1, w, h}, {fr.plot.left() + 2, y + 2, w, h}};
        int best = -1, bestHits = 0;
        for (int k = 0; k < 4; ++k) {
            // The box tested for markers is widened by a ring's radius, so a marker centred just
            // outside the label still counts as touching it.
            const QRectF box = places[k].adjusted(-kMarkerRadius - 4, -kMarkerRadius - 4, kMarkerRadius + 4, kMarkerRadius + 4);
            int hits = 0;
            for (const auto& points : out.Points) {
                std::optional<QPointF> previous;
                for (const auto& pt : points) {
                    if (!pt) continue;
                    // A marker under the label weighs as much as four segments: a place with one
                    // marker and its two segments scores 6 and loses to one crossed by three
                    // segments, which scores 3.
                    if (box.contains(*pt)) hits += 4;
                    if (previous && SegmentMeets(*previous, *pt, places[k])) ++hits;
                    // Kept across empty values, because Paint also joins the points on either side
                    // of a gap.
                    previous = pt;
                }
            }
            // The penalty rules out a place outside the plot or over the legend unless the others
            // are as bad. On equal scores the earlier place wins, so the right end above the line
            // is preferred.
            if (!places[k].intersects(fr.plot) || places[k].top() < fr.plot.top()) hits += 100;
            if (best < 0 || hits < bestHits) {
                best = k;
                bestHits = hits;
            }
        }
        out.GoalLabel = places[best];
    }
    // Rounded inwards to whole days, so that no tick falls outside the axis. The loop starts at
    // the first of that month, which may lie before the axis and is then skipped.
    const QDate first = QDate::fromJulianDay(static_cast<qint64>(std::ceil(fr.day0)));
    const QDate last = QDate::fromJulianDay(static_cast<qint64>(std::floor(fr.day1)));
    for (QDate m(first.year(), first.month(), 1); m <= last; m = m.addMonths(1)) {
        if (m < first) continue;
        (m.month() == 1 ? out.YearTicks : out.MonthTicks).push_back(fr.X(m));
    }
    // The small tolerance keeps the top line when repeated additions drift slightly past v1.
    // Rounding to three decimals removes the drift from the values, so that Paint can recognise
    // the zero line by an exact comparison.
    for (double v = fr.v0; v <= fr.v1 + fr.step / 1000; v += fr.step) out.ValueTicks.push_back(std::round(v * 1000) / 1000);
    return out;
}

void TTrendChart::Paint(QPainter& p, const QRectF& rect, const QLocale& locale) const {
    const TFrame fr = MakeFrame(*this, rect);
    const TTrendLayout lay = Layout(rect);
    const QFont font = TrendFont(FontPixelSize);
    const QFontMetricsF fm(font);
    p.save();
    p.setClipRect(rect, Qt::IntersectClip);
    p.setRenderHint(QPainter::Antialiasing, true);
    p.setRenderHint(QPainter::TextAntialiasing, true);
    // The widget declares itself opaque, so Qt does not clear it first: this fill is what erases
    // the previous drawing.
    p.fillRect(rect, Qt::white);
    p.setFont(font);

    // Horizontal grid and the values, "g/l" above them.
    for (double v : lay.ValueTicks) {
        const double y = fr.Y(v);
        p.setPen(QPen(v == 0 ? QColor(120, 120, 120) : QColor(225, 225, 225), 1));
        p.drawLine(QPointF(fr.plot.left(), y), QPointF(fr.plot.right(), y));
        p.setPen(Qt::black);
        p.drawText(QRectF(rect.left(), y - fm.height() / 2, fr.plot.left() - rect.left() - 6, fm.height()),
                   Qt::AlignRight | Qt::AlignVCenter, locale.toString(v, 'g', 4));
    }
    p.drawText(QRectF(rect.left() + 2, rect.top() + 2, fr.plot.left() - rect.left(), fm.height()),
               Qt::AlignLeft | Qt::AlignVCenter, QStringLiteral("g/l"));

    // The time axis: a long tick and the year at each 1 January, short
    // ticks at the months, their names when there is room.
    p.setPen(QPen(Qt::black, 1));
    p.drawLine(fr.plot.bottomLeft(), fr.plot.bottomRight());
    p.drawLine(fr.plot.topLeft(), fr.plot.bottomLeft());
    // Average pixels per month, at 30.44 days each: 600 pixels for 365 days give about 50. It
    // decides whether month ticks and then month names fit.
    const double monthWidth = fr.plot.width() / ((fr.day1 - fr.day0) / 30.44);
    const double y0 = fr.plot.bottom();
    if (monthWidth >= 3)
        for (double x : lay.MonthTicks) p.drawLine(QPointF(x, y0), QPointF(x, y0 + 3));
    const bool monthNames = monthWidth >= fm.horizontalAdvance(QStringLiteral("sept.")) + 6;
    const QDate first = QDate::fromJulianDay(static_cast<qint64>(std::ceil(fr.day0)));
    const QDate last = QDate::fromJulianDay(static_cast<qint64>(std::floor(fr.day1)));
    // Walks the same months as Layout again, because the names need the dates and the layout keeps
    // only their positions.
    for (QDate m(first.year(), first.month(), 1); m <= last; m = m.addMonths(1)) {
        if (m < first) continue;
        const double x = fr.X(m);
        if (m.month() == 1) {
            p.drawLine(QPointF(x, y0), QPointF(x, y0 + 7));
            const double w = fm.horizontalAdvance(QString::number(m.year())) + 4;
            p.drawText(QRectF(x - w / 2, y0 + fm.height() + 6, w, fm.height()), Qt::AlignCenter,
                       QString::number(m.year()));
        }
        if (monthNames) {
            const QString name = locale.monthName(m.month(), QLocale::ShortFormat);
            const double w = fm.horizontalAdvance(name) + 4;
            p.drawText(QRectF(x + 1, y0 + 4, w, fm.height()), Qt::AlignLeft | Qt::AlignVCenter, name);
        }
    }
    // With no 1 January on the axis all its days belong to the same year, so the year of the first
    // day holds for the whole width.
    if (lay.YearTicks.empty() && !dates_.empty()) {  // within one year: name it once
        const QString year = QString::number(first.year());
        p.drawText(QRectF(fr.plot.left(), y0 + fm.height() + 6, fr.plot.width(), fm.height()), Qt::AlignCenter, year);
    }

    // The goal, dashed, with its value.
    if (lay.GoalY) {
        p.setPen(QPen(kGoalColour, 1.5, Qt::DashLine));
        p.drawLine(QPointF(fr.plot.left(), *lay.GoalY), QPointF(fr.plot.right(), *lay.GoalY));
    }

    // The lines, then the markers over them; LDL points above the goal
    // get a ring.
    for (size_t s = 0; s < series_.size(); ++s) {
        const TTrendSeries& series = series_[s];
        QPainterPath path;
        bool started = false;
        for (const auto& pt : lay.Points[s]) {
            // An empty value does not break the line: its neighbours are joined directly. A lone
            // point gives a path with no line, and only its marker shows.
            if (!pt) continue;
            if (!started) path.moveTo(*pt);
            else path.lineTo(*pt);
            started = true;
        }
        p.setPen(QPen(series.Colour, 2));
        // Without this the path would be filled with the brush left by the previous series'
        // markers.
        p.setBrush(Qt::NoBrush);
        p.drawPath(path);
        p.setBrush(series.Colour);
        p.setPen(QPen(Qt::white, 1));
        for (size_t i = 0; i < lay.Points[s].size(); ++i) {
            const auto& pt = lay.Points[s][i];
            if (!pt) continue;
            PaintMarker(p, series.Marker, *pt, kMarkerRadius);
            if (s == 3 && std::find(lay.AboveGoal.begin(), lay.AboveGoal.end(), static_cast<int>(i)) !=
                              lay.AboveGoal.end()) {
                p.save();
                p.setBrush(Qt::NoBrush);
                p.setPen(QPen(kGoalColour, 1.6));
                p.drawEllipse(*pt, kMarkerRadius + 4, kMarkerRadius + 4);
                p.restore();
            }
        }
    }

    // The goal's label over everything, on white: never crossed by a line
    // nor hidden by a marker.
    if (lay.GoalLabel) {
        p.setPen(QPen(kGoalColour, 1));
        p.setBrush(Qt::white);
        p.drawRect(*lay.GoalLabel);
        // Reading the goal here is sound because Layout sets GoalLabel only when there is a goal.
        p.drawText(*lay.GoalLabel, Qt::AlignCenter, GoalText(*Goal, locale));
    }

    // The legend, along the top.
    double x = fr.plot.left() + 30;
    const double ly = rect.top() + 4 + fm.height() / 2;
    for (const TTrendSeries& s : series_) {
        p.setPen(QPen(s.Colour, 2));
        p.drawLine(QPointF(x, ly), QPointF(x + 22, ly));
        p.setBrush(s.Colour);
        p.setPen(QPen(Qt::white, 1));
        PaintMarker(p, s.Marker, QPointF(x + 11, ly), kMarkerRadius);
        p.setPen(Qt::black);
        const double w = fm.horizontalAdvance(s.Name) + 4;
        p.drawText(QRectF(x + 26, ly - fm.height() / 2, w, fm.height()), Qt::AlignLeft | Qt::AlignVCenter, s.Name);
        x += 26 + w + 18;
    }
    p.restore();
}

// The search radius shrinks to the best distance found so far. On a tie the later point wins,
// which is the one painted on top where markers of different series coincide.
std::optional<TTrendChart::THit> TTrendChart::HitTest(const QRectF& rect, const QPointF& at, double reach) const {
    const TTrendLayout lay = Layout(rect);
    std::optional<THit> best;
    double bestDistance = reach;
    for (size_t s = 0; s < lay.Points.size(); ++s)
        for (size_t i = 0; i < lay.Points[s].size(); ++i) {
            if (!lay.Points[s][i]) continue;
            const QPointF d = *lay.Points[s][i] - at;
            const double distance = std::hypot(d.x(), d.y());
            if (distance <= bestDistance) {
                bestDistance = distance;
                best = THit{static_cast<int>(s), static_cast<int>(i)};
            }
        }
    return best;
}

// ---------------------------------------------------------------------------
// Widget

TTrendWidget::TTrendWidget(QWidget* parent) : QWidget(parent) {
    // Without tracking, Qt reports moves only while a button is held, and the tool tips would not
    // follow a plain hover.
    setMouseTracking(true);
    setAttribute(Qt::WA_OpaquePaintEvent);
    setAccessibleName(QStringLiteral("Évolution des valeurs"));
}

// Empty values are spoken as "vide" instead of being left out, so each examination names the same
// series in the same order.
QString TTrendWidget::Description() const {
    QStringList exams;
    for (size_t i = 0; i < chart_.Dates().size(); ++i) {
        QStringList values;
        for (const TTrendSeries& s : chart_.Series()) {
            if (i >= s.Values.size()) continue;
            const auto& v = s.Values[i];
            values << s.Name + QLatin1Char(' ') + (v ? Grams(*v, QLocale()) + QStringLiteral(" g/l") : QStringLiteral("vide"));
        }
        exams << chart_.Dates()[i].toString(QStringLiteral("dd/MM/yyyy")) + QStringLiteral("\u00a0: ") +
                     values.join(QStringLiteral(", "));
    }
    return exams.join(QStringLiteral("\u00a0; "));
}

// Not called from here when the data change: whoever alters the chart through Chart() calls it
// afterwards, and asks for the repaint too.
void TTrendWidget::UpdateDescription() { setAccessibleDescription(Description()); }

// The hit must come from the data now charted; an index out of range, such as the default -1,
// makes at() throw. The three texts are put in by one arg call, so a percent sign in one is not
// taken for a place marker.
QString TTrendWidget::PointText(const TTrendChart::THit& hit) const {
    const TTrendSeries& s = chart_.Series().at(static_cast<size_t>(hit.Series));
    const auto& v = s.Values.at(static_cast<size_t>(hit.Point));
    const QDate date = chart_.Dates().at(static_cast<size_t>(hit.Point));
    return QStringLiteral("%1 %2 g/l le %3")
        .arg(s.Name, v ? Grams(*v, QLocale()) : QString(), date.toString(QStringLiteral("dd/MM/yyyy")));
}

void TTrendWidget::paintEvent(QPaintEvent*) {
    QPainter p(this);
    chart_.Paint(p, QRectF(rect()));
}

void TTrendWidget::mouseMoveEvent(QMouseEvent* event) {
    // The whole widget's rectangle, as in paintEvent; another one would shift the sensitive spots
    // away from the markers drawn.
    const auto hit = chart_.HitTest(QRectF(rect()), event->position());
    if (hit) QToolTip::showText(event->globalPosition().toPoint(), PointText(*hit), this);
    else QToolTip::hideText();
    QWidget::mouseMoveEvent(event);
}

void TTrendWidget::mousePressEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton) {
        if (const auto hit = chart_.HitTest(QRectF(rect()), event->position())) {
            // The charted point is turned back into the caller's index, since undated examinations
            // make the two differ.
            emit examinationClicked(chart_.Examination(hit->Point));
            event->accept();
            return;
        }
    }
    // Other buttons and clicks beside the points get QWidget's default handling.
    QWidget::mousePressEvent(event);
}

}  // namespace lipidia
