// The bar chart of the current record: a series of labelled points filled
// from the fields its value source names, and one painting routine used by
// the chart window and the printed sheet alike.
//
//   TBarSeries     the points, refilled from a data source's current record
//   TChartLook     what is drawn and how (margins, 3D depth, marks, axes)
//   TBarChart      a look and its series; Paint() draws them into a rect
//                  given in logical pixels (the caller scales the painter)
//   TDBChart       the chart as a widget
//
// Refilling (TBarSeries::Refill) from the current record:
//   1. empty the series;
//   2. a null first field (CT) makes every new point a null point (no bar,
//      no mark); otherwise every point takes the series colour;
//   3. one point per field name, in order: label = the name, value = the
//      field as a float, x = the position; a null field is a null point
//      (value 0), so an empty value shows neither a bar nor a "0" mark.
#pragma once

#include <QColor>
#include <QLocale>
#include <QPainter>
#include <QRectF>
#include <QString>
#include <QStringList>
#include <QWidget>
#include <functional>
#include <memory>
#include <vector>

#include "engine/dataset/db_dataset.h"

namespace lipidia {

// The value list of the record's chart.
inline constexpr const char* kChartValueSource = "CT;HDL;TG;APOA1;APOB;VLDL;LDL";

struct TChartPoint {
    QString Label;
    double Value = 0;
    bool Null = false;  // drawn without bar and mark
};

// A number written with a format pattern of '0' (a digit always shown),
// '#' (a digit shown when needed), ',' in the integer part (thousands
// grouped) and '.' (the decimal point), with the locale's separators. For
// example "#,##0.###": at least one integer digit, up to three decimals
// without trailing zeros, thousands grouped.
QString FormatFloatPattern(const QString& pattern, double value, const QLocale& locale = QLocale());
// The marks' value format "#,##0.###".
QString FormatMarkValue(double value, const QLocale& locale = QLocale());

class TBarSeries {
public:
    TBarSeries();
    ~TBarSeries();
    TBarSeries(const TBarSeries&) = delete;
    TBarSeries& operator=(const TBarSeries&) = delete;

    // The field names to chart, separated by ";".
    QString ValueSource() const { return valueSource_; }
    void SetValueSource(const QString& names) { valueSource_ = names; }
    QColor SeriesColor() const { return colour_; }
    void SetSeriesColor(const QColor& c) { colour_ = c; }

    // The source whose current record fills the series; the series follows
    // its notifications (nullptr detaches).
    dbf::TDataSource* DataSource() const;
    void SetDataSource(dbf::TDataSource* source);

    const std::vector<TChartPoint>& Points() const { return points_; }
    void Clear();
    void Add(const QString& label, double value, bool null = false);
    // Refills from the source's current record; empties the series while
    // the dataset is closed.
    void Refill();
    // Number of refills since creation (a refill in progress is not
    // started again).
    int RefillCount() const { return refills_; }

    // Called after every change of the points (the chart repaints).
    std::function<void()> OnChange;

    // A copy with the same settings and data source, filled from it.
    std::unique_ptr<TBarSeries> Clone() const;

private:
    class TLink;
    QString valueSource_ = QString::fromLatin1(kChartValueSource);
    QColor colour_{255, 128, 0};
    std::vector<TChartPoint> points_;
    std::unique_ptr<TLink> link_;
    bool refilling_ = false;
    int refills_ = 0;
};

// The chart's settings. The defaults are the record chart's. The chart has
// no walls (the back wall is transparent), no vertical axis, grid, legend
// or title, and does not zoom or pan: none of these is ever drawn.
struct TChartLook {
    QColor Background = Qt::white;
    double TopMarginPercent = 5;   // of the chart's height
    double DepthPercent = 35;      // 3D depth, of a bar's slot width
    double BarWidthPercent = 70;   // of a slot
    bool BarOutline = false;
    bool DarkenSides = false;      // shade the bars' top and side faces
    QString ValueFormat = QStringLiteral("#,##0.###");  // of the marks
    double MarkDistance = 20;      // pixels between bar top and mark
    bool ShowMarks = true;
    bool ShowBottomLabels = true;
    int LabelPixelSize = 11;
    int MarkPixelSize = 11;
};

// Geometry of one drawn point, in the rect given to Paint().
struct TBarGeometry {
    QRectF Front;       // the bar's front face (empty height for 0)
    QRectF Mark;        // the mark's box; empty for a null point
    QPointF LabelAt;    // centre of the axis label
    bool Drawn = false;
};

class TBarChart {
public:
    TBarChart();
    ~TBarChart();
    TBarChart(const TBarChart&) = delete;
    TBarChart& operator=(const TBarChart&) = delete;

    TChartLook Look;

    // The chart owns its series, drawn in order.
    const std::vector<std::unique_ptr<TBarSeries>>& Series() const { return series_; }
    TBarSeries& AddSeries(std::unique_ptr<TBarSeries> series);
    void RemoveAllSeries();

    // Draws the chart into rect (logical pixels of the painter's current
    // transform); fonts are in the same units, so a scaled painter draws
    // the same chart at any size.
    void Paint(QPainter& painter, const QRectF& rect, const QLocale& locale = QLocale()) const;
    // Where Paint() puts the first series' bars and marks in rect.
    std::vector<TBarGeometry> Layout(const QRectF& rect, const QLocale& locale = QLocale()) const;

    std::function<void()> OnChange;

private:
    std::vector<std::unique_ptr<TBarSeries>> series_;
};

// The chart as a widget (the chart window's DBChart1).
class TDBChart : public QWidget {
    Q_OBJECT
public:
    explicit TDBChart(QWidget* parent = nullptr);
    TBarChart& Chart() { return chart_; }
    const TBarChart& Chart() const { return chart_; }
    // The values as a screen reader says them ("CT 2,49, ..., LDL vide"),
    // also the widget's accessible description.
    QString Description() const;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    TBarChart chart_;
};

}  // namespace lipidia
