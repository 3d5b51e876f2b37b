// Small widgets of the main window's surface: pictures that react to a
// click, transparent labels, and the mail link label.
#pragma once

#include <QLabel>
#include <QPixmap>
#include <functional>

class QMouseEvent;

namespace lipidia {

// A left click as the platform counts one: pressed and released inside the
// widget; the second press of a double click starts none. The widget hands
// it its press, double-click and release events.
class TClickTracker {
public:
    void Press(const QMouseEvent& event);
    void DoubleClick() { pressed_ = false; }
    // True when this release ends a click inside widget.
    bool Release(const QMouseEvent& event, const QWidget& widget);

private:
    bool pressed_ = false;
};

// A picture that reacts to a single left click (released inside it).
// The second press of a double click is no click. It never takes the
// focus, so a box being edited keeps its text.
class TImage : public QLabel {
    Q_OBJECT
public:
    TImage(const QPixmap& picture, QWidget* parent);
    // Asked on release; a click that moved the window is no click.
    std::function<bool()> WasDragged;

signals:
    void clicked();

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;

private:
    TClickTracker click_;
};

// An Arial label, transparent, text vertically centred in its box.
QLabel* MakeLabel(QWidget* parent, const QString& text, int left, int top, int width, int height,
                  int pixelSize, const QColor& colour, bool bold = false,
                  Qt::Alignment horizontal = Qt::AlignLeft);

// The author's mail address: hand cursor, underlined and lighter while
// hovered, a click opens a new mail to the address (a double click one).
class TUrlLabel : public QLabel {
    Q_OBJECT
public:
    TUrlLabel(const QString& address, QWidget* parent);
    QString Url() const;

signals:
    void clicked();

protected:
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;

private:
    void SetHover(bool hover);
    QString address_;
    TClickTracker click_;
};

}  // namespace lipidia
