/*
 * Turns raw mouse events on labels into single clicks and builds the transparent texts laid over
 * the window. TImage and TUrlLabel each pass their press, double-click and release events to a
 * TClickTracker of their own, so whether a click happened is decided at the release. Both accept
 * these events, which keeps them from going on to the parent widget.
 */
#include "app/decorations.h"

#include <QDesktopServices>
#include <QMouseEvent>
#include <QUrl>
#include <algorithm>

namespace lipidia {

TImage::TImage(const QPixmap& picture, QWidget* parent) : QLabel(parent) {
    setPixmap(picture);
    setFocusPolicy(Qt::NoFocus);
    setAttribute(Qt::WA_TranslucentBackground);
}

void TClickTracker::Press(const QMouseEvent& event) {
    if (event.button() == Qt::LeftButton) pressed_ = true;
}

// Another button's release leaves pressed_ alone, so a right click made while the left button is
// held does not spoil the left one. A left release clears the flag even outside the widget;
// otherwise a later release could count without a press of its own.
bool TClickTracker::Release(const QMouseEvent& event, const QWidget& widget) {
    if (event.button() != Qt::LeftButton) return false;
    const bool click = pressed_ && widget.rect().contains(event.position().toPoint());
    pressed_ = false;
    return click;
}

void TImage::mousePressEvent(QMouseEvent* event) {
    click_.Press(*event);
    event->accept();
}

void TImage::mouseReleaseEvent(QMouseEvent* event) {
    // Release is called first so that the tracker is reset even when WasDragged then rejects the
    // click. An unset WasDragged counts as not dragged.
    const bool click = click_.Release(*event, *this) && !(WasDragged && WasDragged());
    event->accept();
    if (click) emit clicked();
}

void TImage::mouseDoubleClickEvent(QMouseEvent* event) {
    // The press that makes a double click: its release clicks nothing.
    click_.DoubleClick();
    event->accept();
}

QLabel* MakeLabel(QWidget* parent, const QString& text, int left, int top, int width, int height,
                  int pixelSize, const QColor& colour, bool bold, Qt::Alignment horizontal) {
    auto* label = new QLabel(text, parent);
    QFont font(QStringLiteral("Arial"));
    font.setPixelSize(pixelSize);
    font.setBold(bold);
    label->setFont(font);
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, colour);
    label->setPalette(palette);
    label->setAttribute(Qt::WA_TranslucentBackground);
    label->setAlignment(horizontal | Qt::AlignVCenter);
    // Like an auto-sized label, a left-aligned text is never cut off when
    // this font's metrics run a pixel or two wider than the box.
    if (horizontal == Qt::AlignLeft) width = std::max(width, label->fontMetrics().horizontalAdvance(text) + 1);
    // A left-aligned text that measures 83 pixels in a box of 80 has a width of 84 by now. Other
    // alignments keep the width given, since widening the box would move their text.
    label->setGeometry(left, top, width, height);
    return label;
}

TUrlLabel::TUrlLabel(const QString& address, QWidget* parent) : QLabel(address, parent), address_(address) {
    setCursor(Qt::PointingHandCursor);
    setAttribute(Qt::WA_TranslucentBackground);
    // Gives the label its resting look through the same code that leaving it uses.
    SetHover(false);
}

QString TUrlLabel::Url() const { return QStringLiteral("mailto:") + address_; }

void TUrlLabel::SetHover(bool hover) {
    QFont f = font();
    f.setUnderline(hover);
    setFont(f);
    QPalette palette = this->palette();
    palette.setColor(QPalette::WindowText, hover ? QColor(255, 255, 128) : QColor(255, 255, 232));
    setPalette(palette);
}

void TUrlLabel::enterEvent(QEnterEvent* event) {
    SetHover(true);
    QLabel::enterEvent(event);
}

void TUrlLabel::leaveEvent(QEvent* event) {
    SetHover(false);
    QLabel::leaveEvent(event);
}

void TUrlLabel::mousePressEvent(QMouseEvent* event) {
    click_.Press(*event);
    event->accept();
}

void TUrlLabel::mouseReleaseEvent(QMouseEvent* event) {
    event->accept();
    // The second release of a double click ends here, because DoubleClick cleared the flag, so one
    // mail opens and not two.
    if (!click_.Release(*event, *this)) return;
    emit clicked();
    QDesktopServices::openUrl(QUrl(Url()));
}

void TUrlLabel::mouseDoubleClickEvent(QMouseEvent* event) {
    click_.DoubleClick();
    event->accept();
}

}  // namespace lipidia
