// The layout of the main window and of the About window, one row per
// element: its place and size, its font, its colour, its alignment and its
// cursor, found among the real widgets of the program's windows. Every
// label, picture and link of a window is in the table, so a stray or
// missing one shows too.
#include <QApplication>
#include <QFontInfo>
#include <QFontMetrics>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QtTest>
#include <memory>

#include "app/dbcontrols.h"
#include "app/decorations.h"
#include "app/principal.h"
#include "app/secondary.h"
#include "app/windows/propos.h"
#include "ui_helpers.h"

using lipidia::TForm1;

namespace {

// The kind of a row decides how Find() looks for the element and which checks elements() makes.
// The two picture kinds are found and checked alike.
enum TKind { kLabel, kLink, kPicture, kControl, kFader, kPlainPicture };

const QColor kWhite(Qt::white);
// Cream is a text colour; the yellow below it is the background of the search box and of the VLDL
// and LDL boxes.
const QColor kCream(255, 255, 232);
const QColor kYellow(255, 255, 183);

// The face a family resolves to on this system.
QString FaceOf(const QFont& font) { return QFontInfo(font).family(); }

}  // namespace

// Needed to use the enum as a column of test data. The macro specialises a Qt template, so it has
// to stand outside the unnamed namespace and before the first use.
Q_DECLARE_METATYPE(TKind)

class TestLayout : public QObject {
    Q_OBJECT

private:
    std::unique_ptr<QTemporaryDir> dir_;
    std::unique_ptr<TForm1> form_;
    // Made from the main window, and therefore released before it.
    std::unique_ptr<QDialog> about_;

    // Any name other than "main" gives the About window. The cast gives both branches one pointer
    // type.
    QWidget* Window(const QString& name) const {
        return name == QLatin1String("main") ? static_cast<QWidget*>(form_.get()) : about_.get();
    }
    // The label, link, picture or control of a row; nullptr when missing.
    static QWidget* Find(QWidget* window, TKind kind, const QString& key, const QPoint& at) {
        switch (kind) {
            // A control is found by its object name wherever it sits, so a misplaced one is still
            // found and fails later on its position.
            case kControl: return window->findChild<QWidget*>(key);
            // The fading line is found by its type alone; its row has an empty key.
            case kFader: return window->findChild<lipidia::TTextFader*>();
            default: break;
        }
        // Direct children only, so that labels inside a composite control are not taken for
        // elements of the window.
        for (QLabel* l : window->findChildren<QLabel*>(QString(), Qt::FindDirectChildrenOnly)) {
            // A picture is either the program's own image class or a plain label holding a pixmap.
            const bool image = qobject_cast<lipidia::TImage*>(l) || !l->pixmap().isNull();
            const bool link = qobject_cast<lipidia::TUrlLabel*>(l) || qobject_cast<lipidia::TAsUrlLabel*>(l);
            // The classes exclude one another: a row for plain text matches neither a picture nor
            // a link, even at the same place.
            const bool wanted = kind == kPicture || kind == kPlainPicture ? image : kind == kLink ? link : !image && !link;
            // The position must match exactly, which tells the ten "g/l" labels apart. A label
            // that has moved is thus reported as not found. Pictures have no text to compare, so
            // the place alone decides.
            if (wanted && l->pos() == at && (kind == kPicture || kind == kPlainPicture || l->text() == key)) return l;
        }
        return nullptr;
    }

private slots:
    // Runs once: the rows only read the two windows, so they can share them.
    void initTestCase() {
        QLocale::setDefault(QLocale(QLocale::French, QLocale::France));
        dir_ = uitest::MakeTempDir();
        QVERIFY(dir_->isValid());
        // Set before the main window is constructed, since the constructor opens the register in
        // this folder.
        qputenv("LIPIDIA_DIR", dir_->path().toLocal8Bit());
        QVERIFY(uitest::MakeRegister(dir_->path(), {{"NOM=DUPONT", "CT=2.49"}}));
        form_ = std::make_unique<TForm1>();
        const lipidia::TSecondaryFactories& f = lipidia::SecondaryFactories();
        // The factory is a pointer that may be unset; this stops the setup before it is called.
        QVERIFY(f.CreateAbout);
        about_.reset(f.CreateAbout(*form_));
        form_->show();
        QVERIFY(QTest::qWaitForWindowExposed(form_.get()));
    }
    void cleanupTestCase() {
        // The reverse of the order of creation; the folder goes last because the main window has
        // its register open there.
        about_.reset();
        form_.reset();
        dir_.reset();
    }

    // The windows themselves: client size and the colour under the
    // background.
    void windows() {
        QCOMPARE(form_->size(), QSize(704, 529));
        QCOMPARE(form_->palette().color(QPalette::Window), QColor(128, 0, 0));
        QCOMPARE(about_->size(), QSize(404, 239));
        QCOMPARE(about_->palette().color(QPalette::Window), QColor(160, 80, 80));
        // Every label, picture and link is a row of the table below.
        QCOMPARE(form_->findChildren<QLabel*>(QString(), Qt::FindDirectChildrenOnly).size(), 20 + 10 + 10 + 2 + 1 + 20);
        // The main window's sum above is 20 captions, 10 units, 10 command names, the title and
        // the credit, 1 link and 20 pictures. Here it is 2 pictures, 3 centred lines, 2 captions
        // and 2 links; the fading line is not counted. A new label needs both a row below and a
        // change of these numbers.
        QCOMPARE(about_->findChildren<QLabel*>(QString(), Qt::FindDirectChildrenOnly).size(), 2 + 3 + 2 + 2);
    }

    // The rows stream their values in the order of these columns, and elements() fetches them by
    // these names, so a change here has to be made in all three places.
    void elements_data() {
        QTest::addColumn<QString>("window");
        QTest::addColumn<TKind>("kind");
        QTest::addColumn<QString>("key");       // text, or control name
        QTest::addColumn<QRect>("box");         // an empty size: not checked
        QTest::addColumn<int>("pixels");        // font size; 0: no font
        QTest::addColumn<bool>("bold");
        QTest::addColumn<QColor>("colour");     // text, or a box's background
        QTest::addColumn<int>("align");         // horizontal; 0: not checked
        QTest::addColumn<int>("cursor");        // -1: not checked

        const int left = Qt::AlignLeft, right = Qt::AlignRight, centre = Qt::AlignHCenter;
        const int hand = Qt::PointingHandCursor, arrow = Qt::ArrowCursor;
        // The position is part of the row's name because texts repeat: "g/l" alone would name ten
        // rows alike.
        auto label = [](const char* window, const QString& text, QRect box, int pixels, bool bold,
                        const QColor& colour, int align) {
            QTest::addRow("%s: %s at %d,%d", window, qPrintable(text), box.left(), box.top())
                << QString::fromLatin1(window) << kLabel << text << box << pixels << bold << colour << align << -1;
        };
        // The zero font size and the invalid colour switch off the font and colour checks, which
        // mean nothing for a picture.
        auto picture = [](const char* window, QRect box, int cursor, TKind kind = kPicture) {
            QTest::addRow("%s: picture at %d,%d", window, box.left(), box.top())
                << QString::fromLatin1(window) << kind << QString() << box << 0 << false << QColor() << 0 << cursor;
        };
        // Here the colour is the background of the box, not its text; font, alignment and cursor
        // are left unchecked.
        auto control = [](const char* name, QRect box, const QColor& background) {
            QTest::addRow("main: %s", name) << QStringLiteral("main") << kControl << QString::fromLatin1(name) << box
                                            << 0 << false << background << 0 << -1;
        };

        // -- the main window ------------------------------------------------
        label("main", QStringLiteral("Surveiller le LDL cholestérol "), {42, 84, 303, 25}, 24, false, kCream, left);
        label("main", lipidia::kAuthorCredit, {96, 466, 513, 25}, 19, false, kCream, centre);
        // Written out because the helper makes plain labels only, and a link also needs the hand
        // cursor checked.
        QTest::addRow("main: mail link") << QStringLiteral("main") << kLink << lipidia::kAuthorMail
                                         << QRect(237, 488, 229, 25) << 19 << false << kCream << int(centre) << hand;
        struct Caption { const char* text; int left, top, width; bool bold; };
        const Caption captions[] = {
            {"Nom", 26, 150, 63, false},
            {"Prénom", 26, 174, 99, false},
            {"Date de naissance", 26, 198, 99, false},
            {"Date de l' examen", 26, 222, 99, false},
            {"Sexe", 26, 248, 93, false},
            {"Cholestérol total", 26, 278, 107, true},
            {"Cholestérol HDL", 26, 303, 99, true},
            {"Triglycérides", 26, 328, 87, true},
            {"Apolipoprotéines A1", 26, 353, 147, true},
            {"Apolipoprotéines B", 26, 378, 147, true},
            {"Cholestérol VLDL", 26, 403, 111, true},
            {"Cholestérol LDL", 26, 428, 103, true},
            {"Rapport Cholestérol total/Cholestérol HDL", 366, 150, 201, false},
            {"Rapport Cholestérol LDL/Cholestérol HDL", 366, 174, 201, false},
            {"Rapport Cholestérol total/Triglycérides", 366, 198, 201, false},
            {"Rapport Triglycérides/Cholestérol total", 366, 222, 201, false},
            {"Rapport ApoB/Apo A1", 366, 248, 137, false},
            {"Lipoprotéine Lp(a)", 366, 278, 123, true},
            {"Phospholipides LDL", 366, 303, 123, true},
            {"Acides gras libres", 366, 328, 121, true},
        };
        // The captions share their height, font size, colour and alignment, so the table holds
        // only what differs.
        for (const Caption& c : captions)
            label("main", QString::fromUtf8(c.text), {c.left, c.top, c.width, 20}, 11, c.bold, kWhite, left);
        // One unit beside each bold caption of the left column, at the same heights; the next line
        // does the three of the right column.
        for (int top : {278, 303, 328, 353, 378, 403, 428})
            label("main", QStringLiteral("g/l"), {183, top, 33, 20}, 11, false, kWhite, right);
        for (int top : {278, 303, 328}) label("main", QStringLiteral("g/l"), {525, top, 33, 20}, 11, false, kWhite, right);
        const char* upper[] = {"Nouveau", "Modifier", "Valider", "Annuler", "Supprimer"};
        const char* lower[] = {"Graphique", "Imprimer", "Aide", "A propos", "Quitter"};
        // The two rows of names are not quite aligned: the second and third names of the lower row
        // start one pixel further right. The pictures of both rows share their columns.
        const int upperLeft[] = {401, 448, 495, 544, 592}, lowerLeft[] = {401, 449, 496, 544, 592};
        const int upperPicture[] = {414, 460, 508, 556, 604};
        for (int i = 0; i < 5; ++i) {
            // Each name is centred under its picture to within a pixel: the first runs from 401
            // for 57 pixels, middle 429.5, and its picture from 414 for 32, middle 430.
            // Neighbouring names overlap, as the first ends at 458 and the second starts at 448.
            label("main", QString::fromUtf8(upper[i]), {upperLeft[i], 120, 57, 18}, 11, false, kWhite, centre);
            label("main", QString::fromUtf8(lower[i]), {lowerLeft[i], 400, 55, 18}, 11, false, kWhite, centre);
            picture("main", {upperPicture[i], 88, 32, 32}, hand);
            picture("main", {upperPicture[i], 368, 32, 32}, hand);
        }
        // The navigation pictures, 40 pixels apart, keep the ordinary arrow, unlike the command
        // pictures above.
        for (int x : {448, 488, 528, 568}) picture("main", {x, 417, 32, 32}, arrow);
        picture("main", {199, 126, 18, 18}, arrow);  // go to the search box
        picture("main", {42, 24, 345, 53}, -1);      // banner
        picture("main", {598, 14, 69, 69}, -1);      // logo
        picture("main", {199, 198, 18, 18}, -1);
        picture("main", {199, 222, 18, 18}, -1);
        picture("main", {199, 248, 20, 20}, -1);

        control("DBSearchEdit1", {231, 126, 106, 21}, kYellow);
        control("EditNOM", {231, 150, 106, 21}, kWhite);
        control("EditPRENOM", {231, 174, 106, 21}, kWhite);
        control("EditNAISSANCE", {231, 198, 106, 21}, kWhite);
        control("EditEXAMEN", {231, 222, 106, 21}, kWhite);
        control("EditSEXE", {231, 248, 106, 21}, kWhite);
        // The spin fields are 22 pixels high and the other boxes 21.
        control("EditCT", {231, 278, 106, 22}, kWhite);
        control("EditHDL", {231, 303, 106, 22}, kWhite);
        control("EditTG", {231, 328, 106, 22}, kWhite);
        control("EditAPOA1", {231, 353, 106, 22}, kWhite);
        control("EditAPOB", {231, 378, 106, 22}, kWhite);
        control("EditVLDL", {231, 403, 106, 21}, kYellow);
        control("EditLDL", {231, 428, 106, 21}, kYellow);
        control("EditCTHDL", {573, 150, 106, 21}, kWhite);
        control("EditLDLHDL", {573, 174, 106, 21}, kWhite);
        control("EditCTTG", {573, 198, 106, 21}, kWhite);
        control("EditTGCT", {573, 222, 106, 21}, kWhite);
        control("EditAPOBAPOA", {573, 248, 106, 21}, kWhite);
        control("EditLPA", {573, 278, 106, 22}, kWhite);
        control("EditPHOSLDL", {573, 303, 106, 22}, kWhite);
        control("EditAGL", {573, 328, 106, 22}, kWhite);
        // The focus holder lies below the visible area on purpose: its top is 796 in a window 529
        // high. The invalid colour leaves its background unchecked.
        control("Button1", {96, 796, 27, 25}, QColor());

        // -- the About window -------------------------------------------------
        picture("about", {166, 14, 69, 69}, -1, kPlainPicture);  // logo
        // The banner overlaps the logo: it covers heights 27 to 69, the logo 14 to 83.
        picture("about", {65, 27, 275, 42}, -1, kPlainPicture);  // banner over it
        label("about", QStringLiteral("Logiciel développé par le"), {55, 88, 289, 22}, 16, true, kWhite, centre);
        label("about", QStringLiteral("Dr Claude Exemple"), {55, 108, 289, 22}, 21, false, kWhite, centre);
        label("about", QStringLiteral("Médecin biologiste"), {55, 132, 289, 22}, 16, false, kWhite, centre);
        QTest::addRow("about: fading line") << QStringLiteral("about") << kFader << QString()
                                            << QRect(8, 152, 377, 25) << 11 << false << QColor() << 0 << -1;
        // The empty size and the zero alignment leave the place, font, colour and vertical
        // centring to be checked, so the width may follow the text.
        label("about", QStringLiteral("Site Web :"), {58, 176, 0, 0}, 16, true, kWhite, 0);
        label("about", QStringLiteral("E mail :"), {72, 198, 0, 0}, 16, true, kWhite, 0);
        QTest::addRow("about: web link") << QStringLiteral("about") << kLink << QStringLiteral("https://www.lipidia.example/")
                                         << QRect(141, 176, 206, 18) << 16 << false << kWhite << 0 << hand;
        QTest::addRow("about: mail link") << QStringLiteral("about") << kLink << lipidia::kAuthorMail
                                          << QRect(133, 198, 200, 18) << 16 << false << kWhite << 0 << hand;
    }

    // Runs once per row; an unset value in the row (empty size, 0, invalid colour or -1) skips its
    // check.
    void elements() {
        QFETCH(QString, window);
        QFETCH(TKind, kind);
        QFETCH(QString, key);
        QFETCH(QRect, box);
        QFETCH(int, pixels);
        QFETCH(bool, bold);
        QFETCH(QColor, colour);
        QFETCH(int, align);
        QFETCH(int, cursor);
        QWidget* w = Find(Window(window), kind, key, box.topLeft());
        // Ends the row here, before the missing widget is used below.
        QVERIFY2(w, "not found");
        // Labels, links and pictures were already found by this position; the check matters for
        // controls and the fading line.
        QCOMPARE(w->pos(), box.topLeft());
        // Null for a widget that is no QLabel, hence the test before the label checks at the end.
        auto* label = qobject_cast<QLabel*>(w);
        if (!box.size().isEmpty()) {
            QCOMPARE(w->height(), box.height());
            // A left-aligned label may be wider than its box, as an
            // auto-sized one is, so that its text is never cut off.
            if (kind == kLabel && align == Qt::AlignLeft) {
                QVERIFY(w->width() >= box.width());
                // The whole text must fit on one line in the font actually used, whatever width
                // that font has on this system.
                QVERIFY(label->fontMetrics().horizontalAdvance(label->text()) <= w->width());
            } else {
                QCOMPARE(w->width(), box.width());
            }
        }
        if (pixels > 0) {
            const QFont f = w->font();
            const QString family = kind == kFader ? QStringLiteral("MS Sans Serif") : QStringLiteral("Arial");
            // This is the family the widget asks for; the next check is the face the system
            // supplies. The fading line asks for another family than the rest, yet both must end
            // up with the same face.
            QCOMPARE(f.family(), family);
            QCOMPARE(FaceOf(f), FaceOf(QFont(QStringLiteral("Arial"))));
            // A font sized in points reports -1 here, so the size has to be set in pixels.
            QCOMPARE(f.pixelSize(), pixels);
            QCOMPARE(f.bold(), bold);
        }
        if (colour.isValid()) {
            if (kind == kControl) {
                // A spin field's background is its box's.
                auto* spin = qobject_cast<lipidia::TDBAdvSpinEdit*>(w);
                // The field itself is only a frame around its box and arrows. This name hides the
                // row's rectangle within the block.
                QWidget* box = spin ? spin->Box() : w;
                QCOMPARE(box->palette().color(QPalette::Base), colour);
            } else {
                // QLabel draws its text in this palette role.
                QCOMPARE(w->palette().color(QPalette::WindowText), colour);
            }
        }
        if (label && kind != kPicture && kind != kPlainPicture) {
            QVERIFY(label->alignment() & Qt::AlignVCenter);
            // The mask drops the vertical flag checked just above, leaving only the horizontal one
            // to compare.
            if (align != 0) QCOMPARE(int(label->alignment() & Qt::AlignHorizontal_Mask), align);
            // The background has to show through, which also matters where neighbouring labels
            // overlap.
            QVERIFY(label->testAttribute(Qt::WA_TranslucentBackground));
        }
        // A widget with no cursor of its own reports its parent's, so an arrow row also passes
        // when nothing was set on the picture.
        if (cursor >= 0) QCOMPARE(int(w->cursor().shape()), cursor);
    }
};

// Makes the QApplication the widgets need, then runs the slots. The generated file included after
// it is required because the class is declared in a source file.
QTEST_MAIN(TestLayout)
#include "layout_test.moc"
