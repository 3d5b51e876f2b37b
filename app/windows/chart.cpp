/*
 * Draws bar charts of a dataset's current record. A series listens to its data source and rebuilds
 * its points at each data event, then tells its chart, which tells the widget to repaint. Painting
 * first works out one frame, with the slots and the value scale shared by all the series, then the
 * geometry of each bar and its mark, and only then draws. Layout uses the same two steps as Paint,
 * so both agree when given the same rectangle and locale.
 */
#include "app/windows/chart.h"

#include <QFontMetricsF>
#include <QLinearGradient>
#include <QPaintEvent>
#include <QPainterPath>
#include <algorithm>
#include <cmath>

#include "app/ansi.h"

namespace lipidia {

// Formats by a pattern in which "0" is a digit always shown, "#" a digit shown when needed, and a
// comma asks for grouping. With "#,##0.###" there is at least one integer digit and zero to three
// decimals, so 1234.5 in an English locale becomes "1,234.500" and then "1,234.5".
QString FormatFloatPattern(const QString& pattern, double value, const QLocale& locale) {
    const qsizetype point = pattern.indexOf(QLatin1Char('.'));
    const QString integer = point < 0 ? pattern : pattern.left(point);
    const QString fraction = point < 0 ? QString() : pattern.mid(point + 1);
    const int minDecimals = static_cast<int>(fraction.count(QLatin1Char('0')));
    const int maxDecimals = minDecimals + static_cast<int>(fraction.count(QLatin1Char('#')));
    const int minIntegers = static_cast<int>(integer.count(QLatin1Char('0')));
    QLocale l = locale;
    l.setNumberOptions(integer.contains(QLatin1Char(',')) ? QLocale::DefaultNumberOptions
                                                            : QLocale::OmitGroupSeparator);
    // Infinity and NaN have no digits to trim or pad.
    if (!std::isfinite(value)) return l.toString(value);

    // Rounded to the most decimals allowed; the zeros beyond the required ones are removed
    // afterwards.
    QString text = l.toString(value, 'f', maxDecimals);
    const QString dot = l.decimalPoint();
    const qsizetype at = text.indexOf(dot);
    if (at >= 0) {
        qsizetype end = text.size();
        const qsizetype keep = at + dot.size() + minDecimals;
        while (end > keep && text.at(end - 1) == QLatin1Char('0')) --end;
        // When no decimal is left the point goes too: 2 gives "2.000", then "2." and finally "2".
        if (end == at + dot.size()) end = at;
        text.truncate(end);
    }
    const QString minus = l.negativeSign();
    bool negative = text.startsWith(minus);
    // The sign is set aside so that padding lands behind it: -5 with the pattern "00" gives "-05",
    // not "0-5".
    if (negative) text.remove(0, minus.size());
    // Integer digits: "#" drops a lone zero, "00" pads.
    qsizetype intEnd = text.indexOf(dot);
    if (intEnd < 0) intEnd = text.size();
    // A pattern with no "0" before the point shows 0.5 as ".5".
    if (minIntegers == 0 && text.left(intEnd) == QLatin1String("0")) {
        text.remove(0, 1);
        intEnd = 0;
    }
    for (qsizetype digits = intEnd; digits < minIntegers; ++digits) text.prepend(QLatin1Char('0'));
    // A value that rounds to zero shows without its sign.
    bool zero = true;
    for (QChar c : text)
        if (c.isDigit() && c != QLatin1Char('0')) zero = false;
    // With three decimals, -0.0004 has only zeros left and is shown as "0".
    if (negative && !zero) text.prepend(minus);
    return text;
}

QString FormatMarkValue(double value, const QLocale& locale) {
    return FormatFloatPattern(QStringLiteral("#,##0.###"), value, locale);
}

// ---------------------------------------------------------------------------
// Series

// Follows the data source: every data change refills the series; closing
// the dataset empties it.
class TBarSeries::TLink : public dbf::TDataLink {
public:
    explicit TLink(TBarSeries& series) : series_(series) {}
    void DataEvent(dbf::TDataEvent event, dbf::TField*) override {
        // The whole series is rebuilt whichever field changed, since calculated values may depend
        // on it.
        switch (event) {
            case dbf::deFieldChange:
            case dbf::deRecordChange:
            case dbf::deDataSetChange:
            case dbf::deDataSetScroll:
            case dbf::deUpdateState:
                series_.Refill();
                break;
            default:
                break;
        }
    }

private:
    TBarSeries& series_;
};

// The link keeps a reference to this series, so the series must stay at one address for its whole
// life.
TBarSeries::TBarSeries() : link_(std::make_unique<TLink>(*this)) {}

// Detached while the members still exist, so an event sent on leaving the source finds a whole
// series.
TBarSeries::~TBarSeries() { link_->SetDataSource(nullptr); }

dbf::TDataSource* TBarSeries::DataSource() const { return link_->DataSource(); }

void TBarSeries::SetDataSource(dbf::TDataSource* source) {
    link_->SetDataSource(source);
    // Refilled here so that the points match the new source whether or not attaching sends an
    // event.
    Refill();
}

void TBarSeries::Clear() {
    points_.clear();
    if (OnChange) OnChange();
}

// Points added by hand last until the next refill, which starts from an empty list.
void TBarSeries::Add(const QString& label, double value, bool null) {
    points_.push_back({label, value, null});
    if (OnChange) OnChange();
}

void TBarSeries::Refill() {
    // An event raised while the fields are being read would lead back here; the flag ends that
    // inner call at once.
    if (refilling_) return;
    refilling_ = true;
    // Lowers the flag on every way out, even an exception from a field, which would otherwise
    // block all later refills.
    struct TGuard {
        bool& flag;
        ~TGuard() { flag = false; }
    } guard{refilling_};
    ++refills_;

    points_.clear();
    dbf::TDataSet* ds = link_->DataSet();
    if (ds && ds->Active()) {
        const QStringList names = valueSource_.split(QLatin1Char(';'), Qt::SkipEmptyParts);
        // The first name decides for all: when its field is missing or empty, every point is null.
        // With "CT;HDL;TG" and no CT, all three slots stay without bars.
        bool nullPoints = true;
        if (!names.isEmpty()) {
            const dbf::TField* first = ds->FindField(ToAnsi(names.first().trimmed()));
            nullPoints = !first || first->IsNull();
        }
        for (const QString& name : names) {
            const QString label = name.trimmed();
            const dbf::TField* f = ds->FindField(ToAnsi(label));
            // An empty value is a null point too: no bar and no "0" mark
            // for a value never measured or a result not computed.
            const bool null = nullPoints || !f || f->IsNull();
            // A null point is still added, so its label and slot keep their place; the 0.0 is not
            // drawn.
            points_.push_back({label, null ? 0.0 : f->AsFloat(), null});
        }
    }
    if (OnChange) OnChange();
}

// The copy has no OnChange; AddSeries sets one when a chart takes it over.
std::unique_ptr<TBarSeries> TBarSeries::Clone() const {
    auto copy = std::make_unique<TBarSeries>();
    copy->valueSource_ = valueSource_;
    copy->colour_ = colour_;
    copy->points_ = points_;
    copy->SetDataSource(DataSource());  // refills from the source
    return copy;
}

// ---------------------------------------------------------------------------
// Chart

TBarChart::TBarChart() = default;
TBarChart::~TBarChart() = default;

TBarSeries& TBarChart::AddSeries(std::unique_ptr<TBarSeries> series) {
    // Replaces any handler the series had. The chart's own OnChange is looked up at each call, so
    // it may be set after the series is added.
    series->OnChange = [this] {
        if (OnChange) OnChange();
    };
    series_.push_back(std::move(series));
    if (OnChange) OnChange();
    // The vector holds pointers, so this reference stays good when more series are added, until
    // RemoveAllSeries.
    return *series_.back();
}

void TBarChart::RemoveAllSeries() {
    series_.clear();
    if (OnChange) OnChange();
}

namespace {

QFont ChartFont(int pixelSize) {
    QFont f(QStringLiteral("Arial"));
    f.setPixelSize(pixelSize);
    return f;
}

// The slots of the bars and the value scale, shared by every series.
struct TFrame {
    QRectF plot;         // front plane of the bars
    double dx = 0, dy = 0;  // 3D offset of the back plane
    double slot = 0;
    // The point count of the longest series.
    int count = 0;
    // vmax must stay above vmin, as Y divides by their difference.
    double vmin = 0, vmax = 1;
    // The horizontal axis: under the plot, and under the marks of the
    // negative bars when there are some, so that no mark covers a label.
    double axis = 0;
    // Screen y grows downwards, hence the subtraction. With a scale of 0 to 4, a height of 200 and
    // the bottom at 300, the value 1 lies at 250.
    double Y(double v) const { return plot.bottom() - (v - vmin) / (vmax - vmin) * plot.height(); }
};

constexpr double kMarkPadding = 2;
constexpr double kTickLength = 4;

QSizeF MarkSize(const QString& text, const QFontMetricsF& fm) {
    return {fm.horizontalAdvance(text) + 2 * kMarkPadding + 2, fm.height() + 2 * kMarkPadding};
}

TFrame MakeFrame(const TBarChart& chart, const QRectF& rect) {
    const TChartLook& look = chart.Look;
    TFrame fr;
    for (const auto& s : chart.Series()) fr.count = std::max(fr.count, static_cast<int>(s->Points().size()));
    bool any = false;
    // Starting from zero keeps zero on the scale, where the bars begin: values 2 and 5 give 0 to
    // 5, and -1 and -3 give -3 to 0.
    double lo = 0, hi = 0;
    for (const auto& s : chart.Series())
        for (const TChartPoint& p : s->Points()) {
            if (p.Null || !std::isfinite(p.Value)) continue;
            any = true;
            lo = std::min(lo, p.Value);
            hi = std::max(hi, p.Value);
        }
    // With no values, or only zeros, the scale becomes 0 to 1, which avoids a division by zero in
    // Y.
    if (!any || hi == lo) hi = lo + 1;
    fr.vmin = lo;
    fr.vmax = hi;

    const QFontMetricsF labels(ChartFont(look.LabelPixelSize));
    const QFontMetricsF marks(ChartFont(look.MarkPixelSize));
    const double labelArea = look.ShowBottomLabels ? labels.height() + kTickLength + 4 : 2;
    const double markArea = look.ShowMarks ? marks.height() + 2 * kMarkPadding + look.MarkDistance : 0;
    const double side = 4;
    const double width = std::max(1.0, rect.width() - 2 * side);
    const int n = std::max(1, fr.count);
    // The back plane lies DepthPercent of a slot behind the front one.
    const double slotGuess = width / (n + 0.35);
    // The depth depends on the slot and the slot on the depth, so a first guess breaks the circle.
    // For a width of 335 and 3 bars the guess is 100; a DepthPercent of 20 gives a depth of 20, dx
    // 11 and dy 9, and the final slot is (335 - 11) / 3 = 108.
    const double depth = look.DepthPercent / 100 * slotGuess;
    fr.dx = depth * 0.55;
    fr.dy = depth * 0.45;
    fr.slot = (width - fr.dx) / n;
    // Leaves room above the tallest bar for its slanted top and its mark.
    const double top = rect.top() + rect.height() * look.TopMarginPercent / 100 + fr.dy + markArea;
    double bottom = rect.bottom() - labelArea;
    if (fr.vmin < 0) bottom -= markArea;  // marks below the negative bars
    // The height is at least 1, even in a rectangle too small for the labels and marks.
    fr.plot = QRectF(rect.left() + side, top, fr.slot * n, std::max(1.0, bottom - top));
    fr.axis = fr.plot.bottom() + (fr.vmin < 0 ? markArea : 0);
    return fr;
}

std::vector<TBarGeometry> SeriesLayout(const TBarChart& chart, const TBarSeries& series, const TFrame& fr,
                                       const QLocale& locale) {
    const TChartLook& look = chart.Look;
    const QFontMetricsF marks(ChartFont(look.MarkPixelSize));
    const QFontMetricsF labels(ChartFont(look.LabelPixelSize));
    std::vector<TBarGeometry> out;
    const double barWidth = fr.slot * look.BarWidthPercent / 100;
    // Null points get an entry too, so that the index here is the same as in Points(); Paint
    // relies on this.
    for (size_t i = 0; i < series.Points().size(); ++i) {
        const TChartPoint& p = series.Points()[i];
        TBarGeometry g;
        // The middle of the slot: with the plot starting at 4 and slots of 108, the second bar is
        // centred on 4 + 1.5 * 108 = 166.
        const double centre = fr.plot.left() + (static_cast<double>(i) + 0.5) * fr.slot;
        g.LabelAt = QPointF(centre, fr.axis + kTickLength + 2 + labels.height() / 2);
        if (!p.Null && std::isfinite(p.Value)) {
            g.Drawn = true;
            const double y0 = fr.Y(0), y1 = fr.Y(p.Value);
            // A negative bar hangs below the zero line, so the two heights are put in order to
            // keep the rectangle upright.
            g.Front = QRectF(QPointF(centre - barWidth / 2, std::min(y0, y1)),
                             QPointF(centre + barWidth / 2, std::max(y0, y1)));
            const QSizeF size = MarkSize(FormatFloatPattern(look.ValueFormat, p.Value, locale), marks);
            const double mx = centre + fr.dx / 2 - size.width() / 2;
            if (p.Value >= 0) {
                // Half of dy up, the middle of the slanted top face; the mark is centred on it
                // with half of dx.
                const double anchor = g.Front.top() - fr.dy / 2;
                g.Mark = QRectF(QPointF(mx, anchor - look.MarkDistance - size.height()), size);
            } else {
                g.Mark = QRectF(QPointF(mx, g.Front.bottom() + look.MarkDistance), size);
            }
        }
        out.push_back(g);
    }
    return out;
}

void PaintBar(QPainter& p, const TChartLook& look, const QRectF& front, double dx, double dy, const QColor& colour) {
    // A vertical gradient of the series colour: light at the top.
    QLinearGradient gradient(0, front.top() - dy, 0, front.bottom());
    // Six tenths of the way to white: a component of 100 becomes 100 + 155 * 6 / 10 = 193.
    const QColor light(colour.red() + (255 - colour.red()) * 6 / 10, colour.green() + (255 - colour.green()) * 6 / 10,
                       colour.blue() + (255 - colour.blue()) * 6 / 10);
    gradient.setColorAt(0, light);
    gradient.setColorAt(1, colour);
    p.setBrush(gradient);
    p.setPen(look.BarOutline ? QPen(Qt::black, 1) : QPen(Qt::NoPen));

    const QPointF a = front.topLeft(), b = front.topRight(), c = front.bottomRight();
    const QPointF back(dx, -dy);
    if (dx > 0 || dy > 0) {
        // Right side and top, in the bar's own colours.
        const QPolygonF right{b, b + back, c + back, c};
        const QPolygonF top{a, b, b + back, a + back};
        if (look.DarkenSides) {
            // The darker brushes are undone afterwards, so that the front face gets the gradient
            // again.
            p.save();
            p.setBrush(colour.darker(130));
            p.drawPolygon(right);
            p.setBrush(colour.darker(110));
            p.drawPolygon(top);
            p.restore();
        } else {
            p.drawPolygon(right);
            p.drawPolygon(top);
        }
    }
    // Drawn last, over the edges it shares with the side and the top.
    p.drawRect(front);
}

}  // namespace

std::vector<TBarGeometry> TBarChart::Layout(const QRectF& rect, const QLocale& locale) const {
    if (series_.empty()) return {};
    // Describes the first series only, though the scale takes in all of them.
    return SeriesLayout(*this, *series_.front(), MakeFrame(*this, rect), locale);
}

void TBarChart::Paint(QPainter& p, const QRectF& rect, const QLocale& locale) const {
    p.save();
    // Intersecting keeps any clip the caller has already set on the painter.
    p.setClipRect(rect, Qt::IntersectClip);
    p.setRenderHint(QPainter::Antialiasing, true);
    p.setRenderHint(QPainter::TextAntialiasing, true);
    p.fillRect(rect, Look.Background);

    // One frame for all the series, so that their bars can be compared on the same scale.
    const TFrame fr = MakeFrame(*this, rect);

    // The horizontal axis along the front of the floor, a tick and a label
    // under each bar. Walls, grid, legend, title and the vertical axis are
    // not drawn.
    if (Look.ShowBottomLabels && fr.count > 0) {
        p.setPen(QPen(Qt::black, 1));
        p.drawLine(QPointF(fr.plot.left(), fr.axis), QPointF(fr.plot.right(), fr.axis));
        p.setFont(ChartFont(Look.LabelPixelSize));
        const QFontMetricsF fm(p.font());
        const TBarSeries* labelled = series_.empty() ? nullptr : series_.front().get();
        for (int i = 0; i < fr.count; ++i) {
            const double x = fr.plot.left() + (i + 0.5) * fr.slot;
            p.drawLine(QPointF(x, fr.axis), QPointF(x, fr.axis + kTickLength));
            // The labels come from the first series; slots that only a longer series fills have a
            // tick and no label.
            if (!labelled || i >= static_cast<int>(labelled->Points().size())) continue;
            const QString text = labelled->Points()[static_cast<size_t>(i)].Label;
            const double w = fm.horizontalAdvance(text) + 2;
            const QRectF box(x - w / 2, fr.axis + kTickLength + 2, w, fm.height());
            p.drawText(box, Qt::AlignCenter, text);
        }
    }

    const QFont markFont = ChartFont(Look.MarkPixelSize);
    for (const auto& s : series_) {
        const std::vector<TBarGeometry> geo = SeriesLayout(*this, *s, fr, locale);
        for (const TBarGeometry& g : geo)
            if (g.Drawn) PaintBar(p, Look, g.Front, fr.dx, fr.dy, s->SeriesColor());
        if (!Look.ShowMarks) continue;
        p.setFont(markFont);
        // A second pass, after all the bars of the series, so that a neighbouring bar does not
        // cover a mark.
        for (size_t i = 0; i < geo.size(); ++i) {
            const TBarGeometry& g = geo[i];
            if (!g.Drawn) continue;
            const double value = s->Points()[i].Value;
            // The connecting line from the bar to its mark.
            const double x = g.Front.center().x() + fr.dx / 2;
            // Starts where the layout measured the mark's distance from: the middle of the top
            // face, or the lower edge of a negative bar.
            const QPointF from(x, value >= 0 ? g.Front.top() - fr.dy / 2 : g.Front.bottom());
            const QPointF to(x, value >= 0 ? g.Mark.bottom() : g.Mark.top());
            p.setPen(QPen(Qt::black, 1));
            p.drawLine(from, to);
            p.setBrush(QColor(255, 255, 225));
            p.drawRect(g.Mark);
            p.drawText(g.Mark, Qt::AlignCenter, FormatFloatPattern(Look.ValueFormat, value, locale));
        }
    }
    p.restore();
}

// ---------------------------------------------------------------------------
// Widget

TDBChart::TDBChart(QWidget* parent) : QWidget(parent) {
    // Qt then skips erasing the background, which is fine because Paint fills the whole rectangle
    // first.
    setAttribute(Qt::WA_OpaquePaintEvent);
    setAccessibleName(QStringLiteral("Histogramme"));
    chart_.OnChange = [this] {
        // update() only asks for a repaint, so several changes in a row are drawn once.
        update();
        setAccessibleDescription(Description());
    };
}

QString TDBChart::Description() const {
    if (chart_.Series().empty()) return {};
    QStringList parts;
    // Reads the first series out as text for assistive tools, for example "CT 2, HDL vide".
    for (const TChartPoint& p : chart_.Series().front()->Points())
        parts << p.Label + QLatin1Char(' ') +
                     (p.Null ? QStringLiteral("vide") : FormatFloatPattern(chart_.Look.ValueFormat, p.Value));
    return parts.join(QStringLiteral(", "));
}

void TDBChart::paintEvent(QPaintEvent*) {
    QPainter p(this);
    chart_.Paint(p, QRectF(rect()));
}

}  // namespace lipidia
