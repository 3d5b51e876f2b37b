/*
 * Drags a window by filtering the mouse events of the widgets it watches. A left press records the
 * window's position, its screen and the panel strip; each move is then computed from that press,
 * snapped in screen-relative coordinates and shifted back to the desktop. The events still go on
 * to the watched widgets, and Dragged lets them tell a click from a drag.
 */
#include "app/magnetic.h"

#include <QGuiApplication>
#include <QMouseEvent>
#include <QScreen>
#include <QWidget>
#include <QWindow>
#include <cstdlib>

namespace lipidia {

QPoint SnapPosition(QPoint topLeft, QSize window, QSize screen, const TEdges& bar, int reach) {
    int left = topLeft.x(), top = topLeft.y();
    const int w = window.width(), h = window.height();
    if (!bar.IsEmpty()) {
        // The reach is strict: with the bar's bottom at 30 and a reach of 10, a top from 21 to 39
        // snaps to 30.
        if (std::abs(top - bar.Bottom) < reach) top = bar.Bottom;
        else if (std::abs(top + h - bar.Top) < reach) top = bar.Top - h;
        if (std::abs(left - bar.Right) < reach) left = bar.Right;
        else if (std::abs(left + w - bar.Left) < reach) left = bar.Left - w;
    }
    // The screen comes last and wins over the bar. A position beyond an edge also lands on it, so
    // a window that fits stays wholly on the screen.
    if (left < reach) left = 0;
    else if (left > screen.width() - w - reach) left = screen.width() - w;
    if (top < reach) top = 0;
    else if (top > screen.height() - h - reach) top = screen.height() - h;
    return {left, top};
}

TEdges TaskBarOf(const QScreen* screen) {
    if (!screen) return {};
    const QRect g = screen->geometry(), a = screen->availableGeometry();
    // Screen-relative edges, right and bottom exclusive.
    const int gw = g.width(), gh = g.height();
    const int al = a.left() - g.left(), at = a.top() - g.top();
    const int ar = al + a.width(), ab = at + a.height();
    // With panels on several sides only the first match in this order is returned.
    if (ab < gh) return {0, ab, gw, gh};   // bottom panel
    if (at > 0) return {0, 0, gw, at};     // top panel
    if (al > 0) return {0, 0, al, gh};     // left panel
    if (ar < gw) return {ar, 0, gw, gh};   // right panel
    return {};
}

TMagnetic::TMagnetic(QWidget* window) : QObject(window), window_(window) {
    Watch(window);
}

void TMagnetic::Watch(QWidget* surface) { surface->installEventFilter(this); }

bool TMagnetic::eventFilter(QObject* watched, QEvent* event) {
    switch (event->type()) {
    case QEvent::MouseButtonPress: {
        auto* me = static_cast<QMouseEvent*>(event);
        if (me->button() != Qt::LeftButton) break;
        pressed_ = true;
        // Cleared by the next press, not by the release, so a click handler run on release can
        // still read it.
        dragged_ = false;
        pressGlobal_ = me->globalPosition().toPoint();
        startPos_ = window_->pos();
        const QScreen* screen = window_->screen();
        screenOrigin_ = screen ? screen->geometry().topLeft() : QPoint();
        screenSize_ = screen ? screen->geometry().size() : QSize();
        taskBar_ = TaskBarOf(screen);  // taken when the button goes down
        // Window systems that do not let programs place their windows
        // (Wayland) move them themselves.
        systemMove_ = QGuiApplication::platformName() == QLatin1String("wayland") &&
                      window_->windowHandle() && window_->windowHandle()->startSystemMove();
        break;
    }
    case QEvent::MouseMove: {
        auto* me = static_cast<QMouseEvent*>(event);
        if (!pressed_ || systemMove_ || !(me->buttons() & Qt::LeftButton)) break;
        const QPoint delta = me->globalPosition().toPoint() - pressGlobal_;
        if (delta.isNull()) break;
        dragged_ = true;
        // Measured from the press, not from the last move, so slow steps add up and a snapped
        // window comes free.
        const QPoint wanted = startPos_ + delta - screenOrigin_;
        window_->move(SnapPosition(wanted, window_->size(), screenSize_, taskBar_) + screenOrigin_);
        break;
    }
    case QEvent::MouseButtonRelease:
        if (static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton) pressed_ = false;
        break;
    default:
        break;
    }
    return QObject::eventFilter(watched, event);
}

}  // namespace lipidia
