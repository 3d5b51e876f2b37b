#include "app/windows/histogramme.h"

#include <QContextMenuEvent>
#include <QKeyEvent>
#include <QPainter>
#include <QPainterPath>
#include <QRegion>

#include "app/principal.h"

namespace lipidia {

namespace {

constexpr int kWidth = 656;
constexpr int kHeight = 337;

// The rounded rectangle from (1, 1) to (width, height) with corner
// ellipses of the given size, as a window region.
QRegion RoundRegion(int width, int height, double ellipseWidth, double ellipseHeight) {
    // addRoundedRect takes radii, so the ellipse sizes are halved: 58 by 54 gives corners of 29 by
    // 27.
    QPainterPath path;
    path.addRoundedRect(QRectF(1, 1, width - 1, height - 1), ellipseWidth / 2, ellipseHeight / 2);
    return QRegion(path.toFillPolygon().toPolygon());
}

}  // namespace

TRoundPanel::TRoundPanel(QWidget* parent, double cornerWidth, double cornerHeight)
    : QWidget(parent), cornerWidth_(cornerWidth), cornerHeight_(cornerHeight) {}

void TRoundPanel::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    // The mask is computed from rect(), so it must be rebuilt at each new size or the old shape
    // would clip the panel.
    QPainterPath path;
    path.addRoundedRect(QRectF(rect()), cornerWidth_ / 2, cornerHeight_ / 2);
    setMask(QRegion(path.toFillPolygon().toPolygon()));
}

void TRoundPanel::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(Qt::white);
    p.drawRoundedRect(QRectF(rect()), cornerWidth_ / 2, cornerHeight_ / 2);
}

TGraphicForm::TGraphicForm(TForm1& mainForm, QWidget* parent)
    : QDialog(parent ? parent : &mainForm, Qt::Dialog | Qt::FramelessWindowHint), mainForm_(mainForm) {
    setWindowTitle(QStringLiteral(" Histogramme"));
    setFixedSize(kWidth, kHeight);
    setModal(true);

    Panel1 = new TRoundPanel(this, 32, 32);
    // Two pixels wider and one taller than the window, which clips the excess.
    Panel1->setGeometry(0, 0, 658, 338);

    DBChart1 = new TDBChart(Panel1);
    DBChart1->setObjectName(QStringLiteral("DBChart1"));
    DBChart1->setGeometry(24, 16, 617, 305);

    DataSource1 = std::make_unique<dbf::TDataSource>(mainForm_.Dbf1.get());
    auto series = std::make_unique<TBarSeries>();
    series->SetValueSource(QString::fromLatin1(kChartValueSource));
    series->SetSeriesColor(QColor(255, 128, 0));
    // The chart takes ownership; BarSeries2 is a borrowed pointer, valid until RemoveAllSeries().
    BarSeries2 = &DBChart1->Chart().AddSeries(std::move(series));
    BarSeries2->SetDataSource(DataSource1.get());
}

// Members are destroyed before QWidget deletes its children, so DataSource1 would go while the
// chart's series still pointed to it.
TGraphicForm::~TGraphicForm() {
    // The series lets go of the source before the source goes.
    DBChart1->Chart().RemoveAllSeries();
    BarSeries2 = nullptr;
}

void TGraphicForm::FormActivate() {
    setMask(RoundRegion(width(), height(), 58, 54));
    move(mainForm_.mapToGlobal(QPoint(0, 0)) + QPoint(24, 124));
}

void TGraphicForm::PopupMenu1Popup() { reject(); }

bool TGraphicForm::event(QEvent* event) {
    if (event->type() == QEvent::WindowActivate) FormActivate();
    return QDialog::event(event);
}

void TGraphicForm::showEvent(QShowEvent* event) {
    // Placed before it appears, and again at every activation.
    FormActivate();
    QDialog::showEvent(event);
    // A screen reader reads the values as the window opens: the chart has
    // the focus, and the window's description is the chart's.
    setAccessibleDescription(DBChart1->Description());
    DBChart1->setFocusPolicy(Qt::StrongFocus);
    DBChart1->setFocus(Qt::OtherFocusReason);
}

void TGraphicForm::contextMenuEvent(QContextMenuEvent* event) {
    event->accept();
    PopupMenu1Popup();
}

void TGraphicForm::keyPressEvent(QKeyEvent* event) {
    // Escape closes the window as the right click does.
    if (event->key() == Qt::Key_Escape && event->modifiers() == Qt::NoModifier) {
        event->accept();
        PopupMenu1Popup();
        return;
    }
    QDialog::keyPressEvent(event);
}

}  // namespace lipidia
