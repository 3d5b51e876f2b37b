// The chart window: a borderless window over the middle of the main
// window that shows the bar chart of the current record. It has its own
// data source on the main window's table, so its chart follows the current
// record even while the window is hidden. "Graphique" shows it modally; a
// right click closes it.
#pragma once

#include <QDialog>
#include <memory>

#include "app/windows/chart.h"
#include "engine/dataset/db_dataset.h"

namespace lipidia {

class TForm1;

// The white panel with rounded corners that fills the window.
class TRoundPanel : public QWidget {
    Q_OBJECT
public:
    TRoundPanel(QWidget* parent, double cornerWidth, double cornerHeight);

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    double cornerWidth_, cornerHeight_;
};

class TGraphicForm : public QDialog {
    Q_OBJECT
public:
    // The main window gives the table; its position places the window.
    explicit TGraphicForm(TForm1& mainForm, QWidget* parent = nullptr);
    ~TGraphicForm() override;

    std::unique_ptr<dbf::TDataSource> DataSource1;
    TRoundPanel* Panel1;
    TDBChart* DBChart1;
    TBarSeries* BarSeries2;

    // Each activation: the rounded region and the place over the main window.
    void FormActivate();
    // The context menu's opening handler: closes the window.
    void PopupMenu1Popup();

protected:
    bool event(QEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;
    // Escape closes the window, as the right click does.
    void keyPressEvent(QKeyEvent* event) override;

private:
    TForm1& mainForm_;
};

}  // namespace lipidia
