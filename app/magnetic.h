// Moving the borderless main window by dragging its surface, with the
// top-left corner snapped to the screen's edges and to the edges of the
// task bar (the desktop's panels) when it comes within reach.
#pragma once

#include <QObject>
#include <QPoint>
#include <QSize>

class QWidget;
class QScreen;

namespace lipidia {

// A rectangle by its four edges, right and bottom exclusive (the task bar
// from (0, 1040) to (1920, 1080) lies just below a 1040-pixel desktop).
struct TEdges {
    int Left = 0, Top = 0, Right = 0, Bottom = 0;
    bool IsEmpty() const { return Right <= Left || Bottom <= Top; }
    bool operator==(const TEdges&) const = default;
};

constexpr int kSnapReach = 10;

// The adjusted top-left corner after a move: first against the task bar
// (ignored when empty), then against the screen, whose origin is (0, 0).
QPoint SnapPosition(QPoint topLeft, QSize window, QSize screen, const TEdges& taskBar,
                    int reach = kSnapReach);

// The panel strip of a screen: the part of its geometry outside the
// available area, on the first side where they differ; empty when none.
TEdges TaskBarOf(const QScreen* screen);

// Watches the surface widgets of a top-level window and moves it while the
// left button is held down on them.
class TMagnetic : public QObject {
    Q_OBJECT
public:
    explicit TMagnetic(QWidget* window);
    // Dragging starts on this widget too (it must accept the button press).
    void Watch(QWidget* surface);
    // True when the last press of the left button moved the window.
    bool Dragged() const { return dragged_; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QWidget* window_;
    bool pressed_ = false;
    bool dragged_ = false;
    bool systemMove_ = false;
    QPoint pressGlobal_;
    QPoint startPos_;
    QPoint screenOrigin_;
    QSize screenSize_;
    TEdges taskBar_;
};

}  // namespace lipidia
