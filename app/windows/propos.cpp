/*
 * Builds and runs a fixed-size, frameless modal dialog with pictures, labels, a cross-fading text
 * line and two clickable addresses. The fading line keeps its state in a small step counter: a
 * timer tick advances the counter, rearms the timer with the delay it returns and asks for a
 * repaint, which mixes two lines according to the counter's level. The link labels feed their
 * mouse events to a click tracker and open their address when it reports a click. The dialog
 * paints its own gradient and border, cuts its outline to match with a mask, and ends through one
 * reject for right click and Escape.
 */
#include "app/windows/propos.h"

#include <QContextMenuEvent>
#include <QDesktopServices>
#include <QFontInfo>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QRegion>
#include <QUrl>

#include "app/decorations.h"
#include "app/pictures.h"
#include "app/principal.h"
#include "app/windows/author.h"

namespace lipidia {

// ---------------------------------------------------------------------------
// Fading line

int TFadeSequence::Step() {
    if (count_ < 2) return HoldMs;  // nothing to change to
    // A full change takes 25 calls: 24 return 30 ms while the level climbs from 4 to 96, and the
    // last one returns 1250 ms. One line therefore lasts 720 + 1250 = 1970 ms from the start of
    // one fade to the next.
    if (level_ == 0) {
        level_ = StepPercent;
        return StepMs;
    }
    level_ += StepPercent;
    if (level_ < 100) return StepMs;
    // Level 100 of the old pair looks the same as level 0 of the new current line, so moving on
    // and resetting together shows no jump. Next() wraps, so the last line leads back to index 0.
    current_ = Next();
    level_ = 0;
    return HoldMs;
}

TTextFader::TTextFader(const QStringList& lines, QWidget* parent)
    : QWidget(parent), lines_(lines), sequence_(static_cast<int>(lines.size())) {
    setAttribute(Qt::WA_TranslucentBackground);
    // "MS Sans Serif" is a Windows face; this system would fall back to a
    // wider one. It is drawn with the face Arial resolves to, of the same
    // metrics, as the other texts are.
    static const bool mapped = [] {
        QFont arial(QStringLiteral("Arial"));
        // The substitution table is shared by the whole process, so the static initialiser fills
        // it once, for the first fader built. It has to be in place before the font below is used.
        QFont::insertSubstitution(QStringLiteral("MS Sans Serif"), QFontInfo(arial).family());
        return true;
    }();
    (void)mapped;
    QFont f(QStringLiteral("MS Sans Serif"));
    f.setPixelSize(11);
    setFont(f);
    // The delays alternate between 30 and 1250 ms, so the timer fires once and Tick rearms it with
    // the next delay.
    timer_.setSingleShot(true);
    timer_.setTimerType(Qt::PreciseTimer);  // coarse timers fire up to 5 percent early
    connect(&timer_, &QTimer::timeout, this, &TTextFader::Tick);
    timer_.start(sequence_.FirstDelay());
}

void TTextFader::Tick() {
    timer_.start(sequence_.Step());
    update();
}

void TTextFader::paintEvent(QPaintEvent*) {
    // With no lines both indexes are 0, which lines_ could not supply.
    if (lines_.isEmpty()) return;
    QPainter p(this);
    p.setFont(font());
    auto draw = [&](int line, int percent) {
        if (percent <= 0) return;
        QColor c(Qt::white);
        c.setAlphaF(percent / 100.0);
        p.setPen(c);
        p.drawText(rect(), Qt::AlignCenter, lines_.at(line));
    };
    // The two opacities add up to 100: at level 40 the current line is drawn at 60 percent and the
    // next at 40. A single line stays at level 0, so it is drawn once, fully opaque.
    draw(sequence_.Current(), 100 - sequence_.Level());
    if (sequence_.Fading()) draw(sequence_.Next(), sequence_.Level());
}

// ---------------------------------------------------------------------------
// Link label

TAsUrlLabel::TAsUrlLabel(const QString& text, const QString& url, QWidget* parent)
    : QLabel(text, parent), url_(url) {
    setCursor(Qt::PointingHandCursor);
    setAttribute(Qt::WA_TranslucentBackground);
    QFont f(QStringLiteral("Arial"));
    f.setPixelSize(16);
    setFont(f);
    // Sets the initial white, non-underlined look through the same path as leaving the label.
    SetHover(false);
}

void TAsUrlLabel::SetHover(bool hover) {
    hovered_ = hover;
    QFont f = font();
    f.setUnderline(hover);
    setFont(f);
    QPalette palette = this->palette();
    palette.setColor(QPalette::WindowText, hover ? QColor(255, 255, 128) : QColor(Qt::white));
    setPalette(palette);
}

void TAsUrlLabel::enterEvent(QEnterEvent* event) {
    SetHover(true);
    QLabel::enterEvent(event);
}

void TAsUrlLabel::leaveEvent(QEvent* event) {
    SetHover(false);
    QLabel::leaveEvent(event);
}

void TAsUrlLabel::mousePressEvent(QMouseEvent* event) {
    click_.Press(*event);
    event->accept();
}

void TAsUrlLabel::mouseReleaseEvent(QMouseEvent* event) {
    // Accepted whatever the tracker answers, so the release does not travel on to the dialog
    // behind the label.
    event->accept();
    if (click_.Release(*event, *this)) QDesktopServices::openUrl(QUrl(url_));
}

void TAsUrlLabel::mouseDoubleClickEvent(QMouseEvent* event) {
    // Qt sends press, release, double click, release; the tracker is told of the third event
    // because another release still follows it.
    click_.DoubleClick();
    event->accept();
}

// ---------------------------------------------------------------------------
// Window

namespace {
constexpr int kWidth = 404;
constexpr int kHeight = 239;
}  // namespace

TAboutForm::TAboutForm(TForm1& mainForm, QWidget* parent)
    : QDialog(parent ? parent : &mainForm, Qt::Dialog | Qt::FramelessWindowHint) {
    setWindowTitle(QStringLiteral(" A propos"));
    setFixedSize(kWidth, kHeight);
    setModal(true);
    QPalette pal = palette();
    pal.setColor(QPalette::Window, QColor(160, 80, 80));
    setPalette(pal);

    auto* logo = new QLabel(this);
    logo->setPixmap(MakePicture(picLogo));
    logo->setAttribute(Qt::WA_TranslucentBackground);
    logo->setGeometry(166, 14, 69, 69);
    auto* banner = new QLabel(this);
    // The aspect ratio is given up so that the picture fills exactly the 275 by 42 box set below.
    banner->setPixmap(MakePicture(picBanner).scaled(275, 42, Qt::IgnoreAspectRatio, Qt::SmoothTransformation));
    banner->setAttribute(Qt::WA_TranslucentBackground);
    banner->setGeometry(65, 27, 275, 42);

    const QColor white(Qt::white);
    MakeLabel(this, QStringLiteral("Logiciel développé par le"), 55, 88, 289, 22, 16, white, true, Qt::AlignHCenter);
    LabelName = MakeLabel(this, author::Name(), 55, 108, 289, 22, 21, white, false, Qt::AlignHCenter);
    LabelProfession = MakeLabel(this, author::Profession(), 55, 132, 289, 22, 16, white, false, Qt::AlignHCenter);

    TextFader1 = new TTextFader(author::Qualifications(), this);
    TextFader1->setGeometry(8, 152, 377, 25);

    QLabel* web = MakeLabel(this, QStringLiteral("Site Web :"), 58, 176, 80, 18, 16, white, true);
    web->adjustSize();
    WebLabel = new TAsUrlLabel(author::WebAddress(), author::WebAddress(), this);
    WebLabel->setGeometry(141, 176, 206, 18);
    QLabel* mail = MakeLabel(this, QStringLiteral("E mail :"), 72, 198, 60, 18, 16, white, true);
    mail->adjustSize();
    MailLabel = new TAsUrlLabel(author::MailAddress(), QStringLiteral("mailto:") + author::MailAddress(), this);
    MailLabel->setGeometry(133, 198, 200, 18);
}

void TAboutForm::FormActivate() {
    QPainterPath path;
    // With the 404 by 239 window the rectangle runs from (1, 1) to (404, 239). The mask also
    // removes the cut corners from the area that receives the mouse.
    path.addRoundedRect(QRectF(1, 1, width() - 1, height() - 1), 29, 27);
    setMask(QRegion(path.toFillPolygon().toPolygon()));
}

void TAboutForm::PopupMenu1Popup() { reject(); }

bool TAboutForm::event(QEvent* event) {
    if (event->type() == QEvent::WindowActivate) FormActivate();
    return QDialog::event(event);
}

void TAboutForm::showEvent(QShowEvent* event) {
    FormActivate();
    QDialog::showEvent(event);
}

void TAboutForm::contextMenuEvent(QContextMenuEvent* event) {
    event->accept();
    PopupMenu1Popup();
}

void TAboutForm::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.fillRect(rect(), QColor(160, 80, 80));
    // 256 vertical bands from RGB(255, 121, 121) to RGB(117, 0, 0).
    const int r0 = 255, g0 = 121, b0 = 121, r1 = 117, g1 = 0, b1 = 0;
    const int w = width(), h = height();
    for (int i = 0; i < 256; ++i) {
        // Neighbouring bands share an edge computed by the same formula, so rounding leaves
        // neither gap nor overlap. At width 404, band 0 covers 0 to 1, band 1 covers 1 to 3, and
        // band 255 ends at 404.
        const int x0 = i * w / 256, x1 = (i + 1) * w / 256;
        p.fillRect(x0, 0, x1 - x0, h,
                   QColor(r0 + i * (r1 - r0) / 255, g0 + i * (g1 - g0) / 255, b0 + i * (b1 - b0) / 255));
    }
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(Qt::white, 3));
    p.setBrush(Qt::NoBrush);
    // The 3-pixel pen reaches 1.5 pixels to either side of the path, so the border's outer edge
    // runs from 1 to 404 and from 1 to 239, the same limits as the mask in FormActivate. Changing
    // one of the two rectangles means changing the other.
    p.drawRoundedRect(QRectF(2.5, 2.5, w - 4, h - 4), 27, 25);
}

void TAboutForm::keyPressEvent(QKeyEvent* event) {
    // Escape closes the window as the right click does.
    if (event->key() == Qt::Key_Escape && event->modifiers() == Qt::NoModifier) {
        event->accept();
        PopupMenu1Popup();
        return;
    }
    QDialog::keyPressEvent(event);
}

}  // namespace lipidia
