// The trend chart of a patient's history: CT, HDL, TG and LDL in g/l over a
// true time axis (examination dates spaced in proportion, year and month
// ticks), one colour and marker per value with a legend, and the LDL goal
// as a dashed line with the LDL points above it ringed. One painting
// routine draws it in the history window and on the printed follow-up
// sheet; positions are logical pixels of the painter's transform, so a
// scaled painter draws the same chart at any size.
#pragma once

#include <QColor>
#include <QDate>
#include <QLocale>
#include <QPainter>
#include <QRectF>
#include <QString>
#include <QWidget>
#include <optional>
#include <vector>

#include "app/history/examinations.h"

namespace lipidia {

// The LDL goals offered, in g/l.
inline constexpr double kLdlGoals[] = {1.90, 1.60, 1.30, 1.00, 0.70, 0.55};

enum TTrendMarker : uint8_t { tmCircle, tmSquare, tmTriangle, tmDiamond };

struct TTrendSeries {
    QString Name;
    QColor Colour;
    TTrendMarker Marker;
    std::vector<std::optional<double>> Values;  // one per charted date
};

// Where the chart puts things in the rect given.
struct TTrendLayout {
    QRectF Plot;
    // Per series, per charted examination: the point, or nullopt for an
    // empty value.
    std::vector<std::vector<std::optional<QPointF>>> Points;
    std::optional<double> GoalY;
    // The goal's label: above or below the line, at the right or the left,
    // where it meets the fewest points and lines; painted last, on white.
    std::optional<QRectF> GoalLabel;
    std::vector<int> AboveGoal;      // the LDL points above the goal, ringed
    std::vector<double> YearTicks;   // x of each 1 January shown
    std::vector<double> MonthTicks;  // x of each first of a month shown
    std::vector<double> ValueTicks;  // the values of the horizontal grid
};

class TTrendChart {
public:
    TTrendChart();

    // Charts the examinations with a date (the others have no place on a
    // time axis); Examination(i) is the index in exams of charted point i.
    void SetExaminations(const std::vector<TExamination>& exams);
    int Count() const { return static_cast<int>(dates_.size()); }
    int Examination(int point) const { return examIndex_.at(static_cast<size_t>(point)); }
    const std::vector<TTrendSeries>& Series() const { return series_; }
    const std::vector<QDate>& Dates() const { return dates_; }

    std::optional<double> Goal;
    int FontPixelSize = 11;

    TTrendLayout Layout(const QRectF& rect) const;
    void Paint(QPainter& painter, const QRectF& rect, const QLocale& locale = QLocale()) const;

    // The point nearest to a position, within a distance.
    struct THit {
        int Series = -1;
        int Point = -1;
    };
    std::optional<THit> HitTest(const QRectF& rect, const QPointF& at, double reach = 7) const;

private:
    std::vector<QDate> dates_;
    std::vector<int> examIndex_;
    std::vector<TTrendSeries> series_;
};

// The chart as a widget: the value under the mouse as a tool tip, and a
// click on a point reported.
class TTrendWidget : public QWidget {
    Q_OBJECT
public:
    explicit TTrendWidget(QWidget* parent = nullptr);
    // The values as a screen reader says them, examination by examination
    // ("10/05/2020 : CT 2,48 g/l, HDL 0,51 g/l, ..."); also the widget's
    // accessible description once UpdateDescription has run.
    QString Description() const;
    void UpdateDescription();
    TTrendChart& Chart() { return chart_; }
    const TTrendChart& Chart() const { return chart_; }
    // The text shown for a point ("LDL 1,49 g/l le 03/10/2012").
    QString PointText(const TTrendChart::THit& hit) const;

signals:
    // The examination (index given to SetExaminations) of the point clicked.
    void examinationClicked(int examination);

protected:
    void paintEvent(QPaintEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;

private:
    TTrendChart chart_;
};

}  // namespace lipidia
