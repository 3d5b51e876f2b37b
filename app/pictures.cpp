/*
 * Paints the program's pictures with QPainter on transparent pixmaps. MakePicture takes the size
 * from PictureSize and sends the picture to the banner, logo, small decoration or command routine.
 * The command symbols are drawn on a grid of 32 units without scaling, while the decorations (18
 * units) and the logo (69 units) are scaled to the size they are given. Pen and brush stay set
 * from one drawing step to the next, so the order of calls inside a symbol matters.
 */
#include "app/pictures.h"

#include <QFont>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QRadialGradient>

namespace lipidia {

namespace {

const QColor kCream(255, 255, 232);
const QColor kDarkRed(128, 0, 0);
const QColor kDeepRed(96, 0, 0);
const QColor kGold(255, 214, 102);

// A soft round plate behind every command symbol, so the symbols read on
// the red gradient.
void DrawPlate(QPainter& p) {
    // The light centre lies above and left of the plate's own centre (16, 16), so the plate looks
    // lit from the upper left.
    QRadialGradient g(QPointF(12, 10), 20);
    g.setColorAt(0, QColor(255, 255, 255));
    g.setColorAt(1, QColor(255, 214, 214));
    p.setPen(QPen(kDeepRed, 1.2));
    p.setBrush(g);
    // The margin of one unit leaves room for the half of the pen that falls outside the ellipse.
    p.drawEllipse(QRectF(1, 1, 30, 30));
}

QPen SymbolPen(const QColor& c, qreal w = 2.4) {
    return QPen(c, w, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
}

void DrawDocument(QPainter& p) {
    QPainterPath page;
    // The upper right corner is cut from (19, 6) to (24, 11); the two lines drawn afterwards make
    // the fold.
    page.moveTo(9, 6); page.lineTo(19, 6); page.lineTo(24, 11);
    page.lineTo(24, 26); page.lineTo(9, 26); page.closeSubpath();
    p.setPen(QPen(kDeepRed, 1.4));
    p.setBrush(Qt::white);
    p.drawPath(page);
    p.drawLine(QPointF(19, 6), QPointF(19, 11));
    p.drawLine(QPointF(19, 11), QPointF(24, 11));
}

// Triangle pointing left (dir -1) or right (dir 1) centred on x.
void DrawTriangle(QPainter& p, qreal x, int dir) {
    QPolygonF t;
    // dir mirrors the offsets: around x = 16, dir 1 puts the tip at 21 and the base at 11, dir -1
    // the reverse. The caller sets pen and brush.
    t << QPointF(x - 5 * dir, 9) << QPointF(x + 5 * dir, 16) << QPointF(x - 5 * dir, 23);
    p.drawPolygon(t);
}

void DrawCommand(QPainter& p, TPicture picture) {
    DrawPlate(p);
    switch (picture) {
    case picNew:
        DrawDocument(p);
        p.setPen(SymbolPen(QColor(0, 128, 0), 2.6));
        p.drawLine(QPointF(16.5, 13), QPointF(16.5, 22));
        p.drawLine(QPointF(12, 17.5), QPointF(21, 17.5));
        break;
    case picEdit: {
        DrawDocument(p);
        // The pencil is drawn lying along the x axis with its tip at -11; the turn of -45 degrees
        // brings the tip to the lower left. save and restore keep the turned axes from later
        // drawing.
        p.save();
        p.translate(17, 17);
        p.rotate(-45);
        p.setPen(QPen(kDeepRed, 1));
        p.setBrush(kGold);
        p.drawRect(QRectF(-8, -2, 13, 4));
        p.setBrush(kDeepRed);
        QPolygonF tip;
        tip << QPointF(-8, -2) << QPointF(-11, 0) << QPointF(-8, 2);
        p.drawPolygon(tip);
        p.restore();
        break;
    }
    case picSave:
        p.setPen(SymbolPen(QColor(0, 140, 0), 4));
        p.drawPolyline(QPolygonF() << QPointF(8, 16.5) << QPointF(14, 22.5) << QPointF(24, 10));
        break;
    case picCancel:
        p.setPen(SymbolPen(QColor(200, 0, 0), 4));
        p.drawLine(QPointF(10, 10), QPointF(22, 22));
        p.drawLine(QPointF(22, 10), QPointF(10, 22));
        break;
    case picDelete: {
        p.setPen(QPen(kDeepRed, 1.4));
        p.setBrush(QColor(230, 230, 230));
        p.drawRect(QRectF(10.5, 11, 11, 14));
        p.drawRect(QRectF(8.5, 8, 15, 3));
        p.drawRect(QRectF(13.5, 6, 5, 2));
        for (qreal x : {13.5, 16.0, 18.5}) p.drawLine(QPointF(x, 13), QPointF(x, 23));
        break;
    }
    case picChart: {
        p.setPen(QPen(kDeepRed, 1.2));
        const qreal heights[] = {8, 14, 11, 17};
        for (int i = 0; i < 4; ++i) {
            p.setBrush(QColor(255, 128, 0));
            // The bars stand on y = 24: the first, 8 high, starts at 16. A step of 4.5 and a width
            // of 3.5 leave a gap of 1.
            p.drawRect(QRectF(8 + i * 4.5, 24 - heights[i], 3.5, heights[i]));
        }
        p.drawLine(QPointF(7, 24.5), QPointF(26, 24.5));
        break;
    }
    case picPrint:
        p.setPen(QPen(kDeepRed, 1.4));
        p.setBrush(Qt::white);
        // Painted from back to front: the blank sheet, the body over its lower edge, then the
        // printed sheet over the body.
        p.drawRect(QRectF(11, 6.5, 10, 7));
        p.setBrush(QColor(110, 110, 110));
        p.drawRoundedRect(QRectF(7, 13, 18, 8), 2, 2);
        p.setBrush(Qt::white);
        p.drawRect(QRectF(11, 18, 10, 7));
        p.drawLine(QPointF(13, 21), QPointF(19, 21));
        break;
    case picHelp:
    case picAbout: {
        QFont f("Arial");
        // A size in pixels keeps the letter in proportion to the plate whatever the screen's
        // resolution.
        f.setPixelSize(21);
        f.setBold(true);
        if (picture == picAbout) f.setItalic(true);
        p.setFont(f);
        p.setPen(picture == picHelp ? QColor(0, 70, 170) : kDeepRed);
        p.drawText(QRectF(0, 0, 32, 32), Qt::AlignCenter, picture == picHelp ? "?" : "i");
        break;
    }
    case picQuit:
        p.setPen(SymbolPen(kDeepRed, 3));
        // Qt counts arcs in sixteenths of a degree, counterclockwise from three o'clock. Starting
        // at 120 and sweeping 300 ends at 60, which leaves a gap at the top for the upright
        // stroke.
        p.drawArc(QRectF(8.5, 9, 15, 15), 120 * 16, 300 * 16);
        p.drawLine(QPointF(16, 6.5), QPointF(16, 15));
        break;
    case picFirst:
    case picLast:
    case picPrior:
    case picNext: {
        const int dir = (picture == picNext || picture == picLast) ? 1 : -1;
        p.setPen(QPen(kDeepRed, 1));
        p.setBrush(kDarkRed);
        const bool bar = picture == picFirst || picture == picLast;
        // Beside a bar the triangle moves away from it: for the last record its centre is 13 and
        // its tip 18, just short of the bar at 19.
        DrawTriangle(p, bar ? 15 - 2 * dir : 16, dir);
        if (bar) p.drawRect(QRectF(dir > 0 ? 19 : 10, 9, 3, 14));
        break;
    }
    default:
        break;
    }
}

void DrawBanner(QPainter& p, const QSize& s) {
    QLinearGradient g(0, 0, 0, s.height());
    g.setColorAt(0, QColor(255, 246, 232));
    g.setColorAt(1, QColor(255, 196, 176));
    p.setPen(QPen(kDeepRed, 2));
    p.setBrush(g);
    // The frame follows the given size, but the drop and the texts below have fixed places meant
    // for the 345 x 53 banner.
    p.drawRoundedRect(QRectF(1, 1, s.width() - 2, s.height() - 2), 14, 14);

    // A drop of blood with the lipid fraction as a golden band.
    QPainterPath drop;
    drop.moveTo(30, 7);
    drop.cubicTo(36, 18, 44, 26, 44, 34);
    drop.cubicTo(44, 42, 37, 47, 30, 47);
    drop.cubicTo(23, 47, 16, 42, 16, 34);
    drop.cubicTo(16, 26, 24, 18, 30, 7);
    p.setPen(QPen(kDeepRed, 1.5));
    p.setBrush(QColor(190, 0, 0));
    p.drawPath(drop);
    p.save();
    // The band is wider than the drop, so the clip trims it to the outline; restore lifts the clip
    // before the title is written.
    p.setClipPath(drop);
    p.fillRect(QRectF(10, 30, 40, 6), kGold);
    p.restore();

    QFont title("Arial");
    title.setPixelSize(34);
    title.setBold(true);
    p.setFont(title);
    p.setPen(kDarkRed);
    p.drawText(QRectF(56, 2, 190, 49), Qt::AlignVCenter | Qt::AlignLeft, "LIPIDIA");
    QFont sub("Arial");
    sub.setPixelSize(12);
    sub.setItalic(true);
    p.setFont(sub);
    p.setPen(kDeepRed);
    p.drawText(QRectF(212, 6, 126, 41), Qt::AlignVCenter | Qt::AlignRight | Qt::TextWordWrap,
               "Registre des\nbilans lipidiques");
}

void DrawLogo(QPainter& p, const QSize& s) {
    const qreal k = s.width() / 69.0;
    // From here on the coordinates are in 69 units, so ProgramIcon can ask for any side with the
    // same drawing.
    p.scale(k, s.height() / 69.0);
    QRadialGradient g(QPointF(26, 24), 44);
    g.setColorAt(0, QColor(255, 250, 240));
    g.setColorAt(1, QColor(255, 170, 150));
    p.setPen(QPen(Qt::white, 3));
    p.setBrush(g);
    p.drawEllipse(QRectF(2.5, 2.5, 64, 64));
    // A test tube, half filled.
    p.save();
    // The transforms reach the points in reverse order: the tube is turned by 25 degrees, shrunk
    // to 0.8, then moved to (36, 29).
    p.translate(36, 29);
    p.scale(0.8, 0.8);
    p.rotate(25);
    QPainterPath tube;
    tube.moveTo(-7, -24); tube.lineTo(-7, 16);
    // The arc goes from the left wall at (-7, 16) through the bottom to the right wall at (7, 16).
    tube.arcTo(QRectF(-7, 9, 14, 14), 180, 180);
    tube.lineTo(7, -24);
    p.setPen(QPen(kDeepRed, 2.2));
    p.setBrush(Qt::white);
    p.drawPath(tube);
    // The fills start at -8, outside the glass, and the clip cuts them at its walls.
    p.setClipPath(tube);
    p.fillRect(QRectF(-8, -2, 16, 30), QColor(190, 0, 0));
    p.fillRect(QRectF(-8, -6, 16, 4), kGold);
    p.restore();
    QFont f("Arial");
    f.setPixelSize(11);
    f.setBold(true);
    p.setFont(f);
    p.setPen(kDarkRed);
    p.drawText(QRectF(0, 50, 69, 13), Qt::AlignCenter, "LDL");
}

void DrawSmall(QPainter& p, TPicture picture, const QSize& s) {
    // picSex, 20 pixels wide, is thus drawn about 1.11 times larger than its coordinates.
    p.scale(s.width() / 18.0, s.height() / 18.0);
    switch (picture) {
    case picSearch:
        p.setPen(SymbolPen(Qt::white, 2));
        p.setBrush(QColor(255, 255, 183));
        p.drawEllipse(QRectF(2, 2, 9, 9));
        p.setPen(SymbolPen(Qt::white, 3));
        p.drawLine(QPointF(10, 10), QPointF(15.5, 15.5));
        break;
    case picCalendar:
        p.setPen(QPen(Qt::white, 1.2));
        p.setBrush(Qt::white);
        p.drawRect(QRectF(2, 3.5, 14, 12.5));
        p.fillRect(QRectF(2, 3.5, 14, 3.5), QColor(190, 0, 0));
        p.setPen(Qt::NoPen);
        p.setBrush(kDarkRed);
        // The last column starts at 3.5 + 3 * 3.2 = 13.1 and ends at 14.9, inside the sheet's edge
        // at 16.
        for (int r = 0; r < 3; ++r)
            for (int c = 0; c < 4; ++c) p.drawRect(QRectF(3.5 + c * 3.2, 8.2 + r * 2.6, 1.8, 1.6));
        break;
    case picSex: {
        p.setPen(SymbolPen(Qt::white, 1.6));
        p.setBrush(Qt::NoBrush);
        p.drawEllipse(QRectF(1.5, 5, 7, 7));                     // female
        p.drawLine(QPointF(5, 12), QPointF(5, 16.5));
        p.drawLine(QPointF(3, 14.5), QPointF(7, 14.5));
        p.drawEllipse(QRectF(8.5, 6, 6.5, 6.5));                 // male
        p.drawLine(QPointF(14, 7), QPointF(16.5, 2.5));
        p.drawLine(QPointF(13.5, 2.5), QPointF(16.5, 2.5));
        p.drawLine(QPointF(16.5, 2.5), QPointF(16.5, 5.5));
        break;
    }
    default:
        break;
    }
}

}  // namespace

// The default is the size of a command picture. A new picture of another kind needs a case here
// and one in MakePicture.
QSize PictureSize(TPicture picture) {
    switch (picture) {
    case picBanner: return {345, 53};
    case picLogo: return {69, 69};
    case picSearch:
    case picCalendar: return {18, 18};
    case picSex: return {20, 20};
    default: return {32, 32};
    }
}

QPixmap MakePicture(TPicture picture) {
    const QSize size = PictureSize(picture);
    QPixmap pixmap(size);
    // A new QPixmap has undefined content, so it must be cleared before the shapes are painted
    // over it.
    pixmap.fill(Qt::transparent);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::TextAntialiasing);
    switch (picture) {
    case picBanner: DrawBanner(p, size); break;
    case picLogo: DrawLogo(p, size); break;
    case picSearch:
    case picCalendar:
    case picSex: DrawSmall(p, picture, size); break;
    default: DrawCommand(p, picture); break;
    }
    return pixmap;
}

QIcon ProgramIcon() {
    QIcon icon;
    // Each size is drawn afresh instead of being scaled from one picture, which keeps the small
    // ones sharp.
    for (int side : {16, 32, 48, 64, 128}) {
        QPixmap pixmap(side, side);
        pixmap.fill(Qt::transparent);
        QPainter p(&pixmap);
        p.setRenderHint(QPainter::Antialiasing);
        DrawLogo(p, QSize(side, side));
        // Painting must be finished before the pixmap is shared with the icon.
        p.end();
        icon.addPixmap(pixmap);
    }
    return icon;
}

}  // namespace lipidia
