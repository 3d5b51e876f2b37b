#include "app/principal.h"

#include <QApplication>
#include <QCloseEvent>
#include <QContextMenuEvent>
#include <QDate>
#include <QDir>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QLocale>
#include <QPainter>
#include <QPainterPath>
#include <QRegularExpression>
#include <QRegion>
#include <QScreen>
#include <cstdio>

#include "app/accessibility.h"
#include "app/ansi.h"
#include "app/command_keys.h"
#include "app/dialogs.h"
#include "app/labimport.h"
#include "app/lipid_calc.h"
#include "app/register_file.h"
#include "app/save_messages.h"
#include "app/secondary.h"
#include "app/today.h"

namespace lipidia {

const QString kQuitQuestion = QStringLiteral("Voulez-vous vraiment quitter le programme ?           ");
const QString kDeleteQuestion = QStringLiteral("Voulez-vous supprimer l' enregistrement en cours ?     ");
const QString kDeleteDone = QStringLiteral("L' enregistrement a bien été supprimé de la base !   ");
const QString kDeleteFailed = QStringLiteral("Il n' est pas possible de supprimer l' enregistrement !");

const QString kHelpFile = QStringLiteral("lipidia.chm");
const QString kAuthorCredit = QStringLiteral("Conception et réalisation : l'équipe Lipidia");
const QString kAuthorMail = QStringLiteral("contact@lipidia.example");

TSecondaryFactories& SecondaryFactories() {
    // Created on the first call, so code that fills it in does not depend on the order in which
    // global objects are built.
    static TSecondaryFactories factories;
    return factories;
}

namespace {

// The places given in BuildSurface and BuildControls are absolute pixels meant for this size;
// changing it means laying them out again.
constexpr int kWidth = 704;
constexpr int kHeight = 529;
const QColor kLabelColour(Qt::white);
const QColor kTitleColour(255, 255, 232);
const QColor kResultYellow(255, 255, 183);

void SetBackground(QWidget* w, const QColor& colour) {
    QPalette p = w->palette();
    p.setColor(QPalette::Base, colour);
    // The text colour is set along with the background, or a dark desktop theme could leave light
    // text on a light box.
    p.setColor(QPalette::Text, Qt::black);
    w->setPalette(p);
}

}  // namespace

QString ShortDateText(const QDate& date) {
    // The locale's order and separator; day and month on two digits and
    // the year on four, as the date boxes' mask holds them.
    QString format = DateLocale().dateFormat(QLocale::ShortFormat);
    QString out;
    // A run of the same letter is handled as a whole, so "d" and "dd" both become "dd". The format
    // "d/M/yy" turns into "dd/MM/yyyy", and 3 October 2012 is written 03/10/2012.
    for (int i = 0; i < format.size();) {
        const QChar c = format.at(i);
        int run = 1;
        while (i + run < format.size() && format.at(i + run) == c) ++run;
        if (c == QLatin1Char('d')) out += QStringLiteral("dd");
        else if (c == QLatin1Char('M')) out += QStringLiteral("MM");
        else if (c == QLatin1Char('y')) out += QStringLiteral("yyyy");
        else out += QString(run, c);
        i += run;
    }
    return date.toString(out);
}

QPoint CentredOver(const QWidget& owner, const QSize& size) {
    const QRect g = owner.geometry();
    // For an owner at x = 100 and 704 wide, a dialog 300 wide goes to 100 + 202 = 302. The result
    // is not held within the screen.
    return {g.x() + (g.width() - size.width()) / 2, g.y() + (g.height() - size.height()) / 2};
}

TForm1::TForm1(QWidget* parent) : QWidget(parent, Qt::Window | Qt::FramelessWindowHint) {
    setWindowTitle(QString::fromLatin1(kAppTitle));
    setWindowIcon(ProgramIcon());
    setFixedSize(kWidth, kHeight);
    QPalette p = palette();
    p.setColor(QPalette::Window, QColor(128, 0, 0));
    setPalette(p);
    setAutoFillBackground(false);
    setAttribute(Qt::WA_OpaquePaintEvent);

    Magnetic1 = new TMagnetic(this);
    HHComp1.SetHelpFile(kHelpFile);
    HHComp1.OnCommandLink = [this](const QString& command) {
        if (command == QLatin1String("historique") && !QApplication::activeModalWidget()) ShowHistory();
    };
    BuildSurface();
    BuildControls();
    FormCreate();
    InstallAccessibility();
    DescribeMainWindow(*this);
    BuildDataset();  // opens the table: may fail the program's start
    qApp->installEventFilter(this);
    // Centred on the screen before it is first shown: a window manager
    // places a window when it maps it, and a move in the show event came
    // too late for it (the window then believed it was at (0, 0)).
    if (const QScreen* s = QGuiApplication::primaryScreen()) {
        const QRect g = s->geometry();
        move(g.left() + (g.width() - width()) / 2, g.top() + (g.height() - height()) / 2);
    }
}

TForm1::~TForm1() {
    // Done first, so that no event reaches a window that is being taken apart.
    qApp->removeEventFilter(this);
    HHComp1.CloseAll();
    // Closing discards a pending edit or insert and releases the files.
    if (Dbf1) {
        // An exception must not leave a destructor, so a failed close is dropped here.
        try {
            Dbf1->Close();
        } catch (const std::exception&) {
        }
    }
    // Released by hand while the dataset it was built on still exists.
    DataSource1.reset();
}

void TForm1::FormCreate() {
    // The rounded region from (2, 2) to the client size, corners 125 x 125.
    QPainterPath path;
    path.addRoundedRect(QRectF(2, 2, kWidth - 2, kHeight - 2), 62.5, 62.5);
    // A mask consists of whole pixels, hence the integer polygon. The white frame of paintEvent
    // runs along this outline, so the two must change together.
    setMask(QRegion(path.toFillPolygon().toPolygon()));
}

void TForm1::BuildDataset() {
    // The path, the index, the fields, the calculation handler and the bindings are all in place
    // before Open, so the first record shown already has its computed values.
    Dbf1 = std::make_unique<dbf::TDbf>();
    dbf::TDbf& t = *Dbf1;
    t.SetFilePath("C:\\Lipidia\\");
    t.SetTableName("lipidia.dbf");
    t.SetTableLevel(4);
    t.SetUseFloatFields(true);
    t.IndexDefs().Add("NOMINDEX", "NOM", dbf::TIndexOptions{dbf::ixExpression});
    DeclareRegisterFields(t);
    t.OnCalcFields = [this](dbf::TDataSet& ds) { Dbf1CalcFields(ds); };
    DataSource1 = std::make_unique<dbf::TDataSource>(&t);

    auto bind = [this](TFieldDataLink& link, const char* field) {
        // The field name goes in first, so the link knows its field when the source is attached.
        link.SetFieldName(field);
        link.SetDataSource(DataSource1.get());
    };
    // The search box and EditNOM share the field NOM.
    bind(DBSearchEdit1->DataLink(), "NOM");
    bind(EditNOM->DataLink(), "NOM");
    bind(EditPRENOM->DataLink(), "PRENOM");
    bind(EditNAISSANCE->DataLink(), "NAISSANCE");
    bind(EditEXAMEN->DataLink(), "EXAMEN");
    bind(EditSEXE->DataLink(), "SEXE");
    bind(EditCT->DataLink(), "CT");
    bind(EditHDL->DataLink(), "HDL");
    bind(EditTG->DataLink(), "TG");
    bind(EditAPOA1->DataLink(), "APOA1");
    bind(EditAPOB->DataLink(), "APOB");
    bind(EditVLDL->DataLink(), "VLDL");
    bind(EditLDL->DataLink(), "LDL");
    bind(EditCTHDL->DataLink(), "CTHDL");
    bind(EditLDLHDL->DataLink(), "LDLHDL");
    bind(EditCTTG->DataLink(), "CTTG");
    bind(EditTGCT->DataLink(), "TGCT");
    // The box and its field differ in name here: the field ends in 1.
    bind(EditAPOBAPOA->DataLink(), "APOBAPOA1");
    bind(EditLPA->DataLink(), "LPA");
    bind(EditPHOSLDL->DataLink(), "PHOSLDL");
    bind(EditAGL->DataLink(), "AGL");

    t.Open();
}

void TForm1::Dbf1CalcFields(dbf::TDataSet& ds) {
    auto in = [&](const char* name) { return ds.FieldByName(name).AsFloat(); };
    // The values are matched by position with TLipidInputs (CT, HDL, TG, APOA1, APOB). Swapping
    // two of them would still compile and give wrong ratios.
    const TLipidResults r = ComputeLipids({in("CT"), in("HDL"), in("TG"), in("APOA1"), in("APOB")});
    auto out = [&](const char* name, const std::optional<double>& v) {
        // A result that was not reached is left unwritten; writing 0 would make it look like a
        // computed value.
        if (v) ds.FieldByName(name).SetAsFloat(*v);
    };
    out("VLDL", r.VLDL);
    out("LDL", r.LDL);
    out("CTHDL", r.CTHDL);
    out("LDLHDL", r.LDLHDL);
    out("CTTG", r.CTTG);
    out("TGCT", r.TGCT);
    out("APOBAPOA1", r.APOBAPOA1);
}

TImage* TForm1::AddCommand(TPicture picture, int left, int top, bool hand, void (TForm1::*handler)()) {
    auto* image = new TImage(MakePicture(picture), this);
    const QSize size = PictureSize(picture);
    image->setGeometry(left, top, size.width(), size.height());
    if (hand) image->setCursor(Qt::PointingHandCursor);
    // A drag may begin and end on a picture, so the image is given the means to tell that from a
    // click.
    image->WasDragged = [this] { return Magnetic1->Dragged(); };
    Magnetic1->Watch(image);
    // The handler runs inside Guarded, as it does when eventFilter starts it from a command key.
    connect(image, &TImage::clicked, this, [this, handler] { Guarded([&] { (this->*handler)(); }); });
    return image;
}

void TForm1::BuildSurface() {
    // A decoration has no click handler, but it is watched so that the window can be dragged by it
    // too.
    auto decoration = [this](TPicture picture, int left, int top) {
        auto* image = new TImage(MakePicture(picture), this);
        const QSize size = PictureSize(picture);
        image->setGeometry(left, top, size.width(), size.height());
        Magnetic1->Watch(image);
        return image;
    };
    decoration(picBanner, 42, 24);
    decoration(picLogo, 598, 14);
    decoration(picCalendar, 199, 198);
    decoration(picCalendar, 199, 222);
    decoration(picSex, 199, 248);

    MakeLabel(this, QStringLiteral("Surveiller le LDL cholestérol "), 42, 84, 303, 25, 24, kTitleColour);
    MakeLabel(this, kAuthorCredit, 96, 466, 513, 25, 19, kTitleColour, false, Qt::AlignHCenter);
    MailLabel = new TUrlLabel(kAuthorMail, this);
    QFont mailFont(QStringLiteral("Arial"));
    mailFont.setPixelSize(19);
    MailLabel->setFont(mailFont);
    MailLabel->setAlignment(Qt::AlignCenter);
    MailLabel->setGeometry(237, 488, 229, 25);

    // The tops must agree with the rows of BuildControls: 150 belongs to EditNOM, 278 on the left
    // to EditCT and on the right to EditLPA.
    struct Caption { const char* text; int left, top, width; bool bold; };
    static const Caption captions[] = {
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
    for (const Caption& c : captions)
        MakeLabel(this, QString::fromUtf8(c.text), c.left, c.top, c.width, 20, 11, kLabelColour, c.bold);
    // These are the left rows from EditCT down to EditLDL; the next loop covers the three measured
    // values on the right. The ratios have no unit.
    for (int top : {278, 303, 328, 353, 378, 403, 428})
        MakeLabel(this, QStringLiteral("g/l"), 183, top, 33, 20, 11, kLabelColour, false, Qt::AlignRight);
    for (int top : {278, 303, 328})
        MakeLabel(this, QStringLiteral("g/l"), 525, top, 33, 20, 11, kLabelColour, false, Qt::AlignRight);

    Image33 = AddCommand(picNew, 414, 88, true, &TForm1::Image33Click);
    Image13 = AddCommand(picEdit, 460, 88, true, &TForm1::Image13Click);
    Image1 = AddCommand(picSave, 508, 88, true, &TForm1::Image1Click);
    Image15 = AddCommand(picCancel, 556, 88, true, &TForm1::Image15Click);
    Image16 = AddCommand(picDelete, 604, 88, true, &TForm1::Image16Click);
    Image12 = AddCommand(picChart, 414, 368, true, &TForm1::Image12Click);
    Image11 = AddCommand(picPrint, 460, 368, true, &TForm1::Image11Click);
    Image10 = AddCommand(picHelp, 508, 368, true, &TForm1::Image10Click);
    Image5 = AddCommand(picAbout, 556, 368, true, &TForm1::Image5Click);
    // This picture shares its handler with the right click in contextMenuEvent.
    Image4 = AddCommand(picQuit, 604, 368, true, &TForm1::PopupMenu1Popup);
    // The record arrows and the search picture keep the ordinary cursor, hence false.
    Image19 = AddCommand(picFirst, 448, 417, false, &TForm1::Image19Click);
    Image17 = AddCommand(picPrior, 488, 417, false, &TForm1::Image17Click);
    Image18 = AddCommand(picNext, 528, 417, false, &TForm1::Image18Click);
    Image20 = AddCommand(picLast, 568, 417, false, &TForm1::Image20Click);
    Image14 = AddCommand(picSearch, 199, 126, false, &TForm1::Image14Click);

    const char* upper[] = {"Nouveau", "Modifier", "Valider", "Annuler", "Supprimer"};
    const int upperLeft[] = {401, 448, 495, 544, 592};
    const char* lower[] = {"Graphique", "Imprimer", "Aide", "A propos", "Quitter"};
    const int lowerLeft[] = {401, 449, 496, 544, 592};
    // Each caption is centred under its picture: the first is 32 wide at 414, centre 430, and its
    // caption is 57 wide at 401, centre 429.5.
    for (int i = 0; i < 5; ++i) {
        MakeLabel(this, QString::fromUtf8(upper[i]), upperLeft[i], 120, 57, 18, 11, kLabelColour, false,
                  Qt::AlignHCenter);
        MakeLabel(this, QString::fromUtf8(lower[i]), lowerLeft[i], 400, 55, 18, 11, kLabelColour, false,
                  Qt::AlignHCenter);
    }
}

void TForm1::BuildControls() {
    constexpr int kLeft = 231, kRight = 573, kW = 106, kH = 21, kSpinH = 22;
    auto place = [](QWidget* w, int left, int top, int height, const char* name) {
        w->setGeometry(left, top, kW, height);
        w->setObjectName(QString::fromLatin1(name));
        QFont f(QStringLiteral("Arial"));
        f.setPixelSize(11);
        w->setFont(f);
    };
    DBSearchEdit1 = new TDBSearchEdit(this);
    place(DBSearchEdit1, kLeft, 126, kH, "DBSearchEdit1");
    SetBackground(DBSearchEdit1, kResultYellow);

    EditNOM = new TDBEdit(this);
    place(EditNOM, kLeft, 150, kH, "EditNOM");
    EditNOM->SetUpperCase();
    EditNOM->setMaxLength(100);
    EditPRENOM = new TDBEdit(this);
    place(EditPRENOM, kLeft, 174, kH, "EditPRENOM");
    EditPRENOM->setMaxLength(150);
    EditNAISSANCE = new TDBMaskEdit(this);
    place(EditNAISSANCE, kLeft, 198, kH, "EditNAISSANCE");
    EditEXAMEN = new TDBMaskEdit(this);
    place(EditEXAMEN, kLeft, 222, kH, "EditEXAMEN");
    EditSEXE = new TDBComboBox(this);
    place(EditSEXE, kLeft, 248, kH, "EditSEXE");
    EditSEXE->addItems({QStringLiteral("Masculin"), QStringLiteral("Féminin")});
    EditSEXE->lineEdit()->setMaxLength(50);
    for (QWidget* w : std::initializer_list<QWidget*>{EditNOM, EditPRENOM, EditNAISSANCE, EditEXAMEN, EditSEXE})
        SetBackground(w, Qt::white);

    struct Spin { TDBAdvSpinEdit** control; const char* name; int left, top; double min, max; };
    const Spin spins[] = {
        {&EditCT, "EditCT", kLeft, 278, 0.1, 14.9},
        {&EditHDL, "EditHDL", kLeft, 303, 0.1, 14.9},
        {&EditTG, "EditTG", kLeft, 328, 0.1, 50.5},
        {&EditAPOA1, "EditAPOA1", kLeft, 353, 0.1, 14.9},
        {&EditAPOB, "EditAPOB", kLeft, 378, 0.1, 14.9},
        {&EditLPA, "EditLPA", kRight, 278, 0.1, 14.9},
        {&EditPHOSLDL, "EditPHOSLDL", kRight, 303, 0.1, 14.9},
        {&EditAGL, "EditAGL", kRight, 328, 0.01, 14.9},
    };
    for (const Spin& s : spins) {
        auto* spin = new TDBAdvSpinEdit(this);
        place(spin, s.left, s.top, kSpinH, s.name);
        spin->SetRange(s.min, s.max);
        SetBackground(spin->Box(), Qt::white);
        *s.control = spin;
    }

    struct Result { TDBFloatEdit** control; const char* name; int left, top; QColor colour; };
    const Result results[] = {
        {&EditVLDL, "EditVLDL", kLeft, 403, kResultYellow},
        {&EditLDL, "EditLDL", kLeft, 428, kResultYellow},
        {&EditCTHDL, "EditCTHDL", kRight, 150, Qt::white},
        {&EditLDLHDL, "EditLDLHDL", kRight, 174, Qt::white},
        {&EditCTTG, "EditCTTG", kRight, 198, Qt::white},
        {&EditTGCT, "EditTGCT", kRight, 222, Qt::white},
        {&EditAPOBAPOA, "EditAPOBAPOA", kRight, 248, Qt::white},
    };
    for (const Result& r : results) {
        auto* box = new TDBFloatEdit(this);
        place(box, r.left, r.top, kH, r.name);
        SetBackground(box, r.colour);
        *r.control = box;
    }
    EditLDL->SetTwoDecimalsOnExit(true);

    for (TTextBinding* b : {&EditNOM->DataLink(), &EditPRENOM->DataLink(), &EditNAISSANCE->DataLink(),
                            &EditEXAMEN->DataLink(), &EditSEXE->DataLink()})
        b->OnEditRefused = [this](const std::exception& e) { RefuseEdit(e); };

    Button1 = new QPushButton(QStringLiteral("Button1"), this);
    Button1->setObjectName(QStringLiteral("Button1"));
    Button1->setGeometry(96, 796, 27, 25);

    const QList<QWidget*> order = TabOrder();
    for (int i = 0; i + 1 < order.size(); ++i) setTabOrder(order[i], order[i + 1]);
}

QList<QWidget*> TForm1::TabOrder() const {
    return {EditNOM, EditPRENOM, EditSEXE, EditCTHDL, EditLDLHDL, EditCTTG, EditTGCT,
            EditAPOBAPOA, EditNAISSANCE, EditLDL, EditEXAMEN, DBSearchEdit1, EditVLDL, Button1};
}

void TForm1::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.fillRect(rect(), QColor(128, 0, 0));
    // 256 vertical bands from RGB(117, 0, 0) to RGB(255, 121, 121).
    const int r0 = 117, g0 = 0, b0 = 0, r1 = 255, g1 = 121, b1 = 121;
    const int w = width(), h = height();
    for (int i = 0; i < 256; ++i) {
        // Both edges are computed from i, because 704 / 256 = 2.75 is not a whole number. The
        // bands come out 2 or 3 pixels wide, meet without gaps, and the last one ends exactly at
        // w.
        const int x0 = i * w / 256, x1 = (i + 1) * w / 256;
        // Dividing by 255 makes the last band reach the end colour: 117 + 255 * 138 / 255 = 255.
        const QColor c(r0 + i * (r1 - r0) / 255, g0 + i * (g1 - g0) / 255, b0 + i * (b1 - b0) / 255);
        p.fillRect(x0, 0, x1 - x0, h, c);
    }
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(Qt::white, 3));
    p.setBrush(Qt::NoBrush);
    // A pen 3 wide centred on 3.5 covers 2 to 5, and on the far side it ends at w, so the frame
    // lies just inside the mask set by FormCreate.
    p.drawRoundedRect(QRectF(3.5, 3.5, w - 5, h - 5), 60, 60);
}

void TForm1::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    if (!firstShow_) return;
    firstShow_ = false;
    // The search box, with the name shown selected: the focus is where it
    // can be seen, and typing finds a patient without changing a record.
    DBSearchEdit1->setFocus(Qt::OtherFocusReason);
}

// Accepting the press is what TMagnetic::Watch asks of a surface from which dragging starts.
void TForm1::mousePressEvent(QMouseEvent* event) { event->accept(); }

void TForm1::contextMenuEvent(QContextMenuEvent* event) {
    event->accept();
    Guarded([this] { PopupMenu1Popup(); });
}

bool TForm1::eventFilter(QObject* watched, QEvent* event) {
    // The focus holder lies outside the window: whoever gives it the focus
    // (Valider, Annuler, Tab from the last box) sees the focus pass on to a
    // box that shows it: the next stop for Tab, the one before for
    // Shift+Tab, else the search box.
    if (watched == Button1 && event->type() == QEvent::FocusIn) {
        const Qt::FocusReason reason = static_cast<QFocusEvent*>(event)->reason();
        if (reason == Qt::TabFocusReason) EditNOM->setFocus(Qt::TabFocusReason);
        else if (reason == Qt::BacktabFocusReason) EditVLDL->setFocus(Qt::BacktabFocusReason);
        else if (reason != Qt::ActiveWindowFocusReason && reason != Qt::PopupFocusReason)
            DBSearchEdit1->setFocus(Qt::OtherFocusReason);
        return false;
    }
    // The window previews F1 (help) and F3 (the lab's files) for every
    // control in it.
    if (event->type() == QEvent::KeyPress) {
        auto* ke = static_cast<QKeyEvent*>(event);
        auto* w = qobject_cast<QWidget*>(watched);
        if (ke->key() == Qt::Key_F1 && ke->modifiers() == Qt::NoModifier && w && w->window() == this &&
            !QApplication::activeModalWidget()) {
            // Every control's help context is 0: the main window's page, from
            // the help file in the program's folder.
            HHComp1.ShowContext(QDir(QCoreApplication::applicationDirPath()).filePath(kHelpFile), 0);
            return true;
        }
        // F2: the history of the current record's patient.
        if (ke->key() == Qt::Key_F2 && ke->modifiers() == Qt::NoModifier && w && w->window() == this &&
            !QApplication::activeModalWidget()) {
            ShowHistory();
            return true;
        }
        if (ke->key() == Qt::Key_F4 && ke->modifiers() == Qt::NoModifier && w && w->window() == this &&
            !QApplication::activeModalWidget()) {
            ShowTypedResults();
            return true;
        }
        if (ke->key() == Qt::Key_F3 && ke->modifiers() == Qt::NoModifier && w && w->window() == this &&
            !QApplication::activeModalWidget()) {
            Guarded([this] { ImportLabFiles(this, QString::fromStdString(Dbf1->PhysicalTableName())); });
            return true;
        }
        // The commands' keys (app/command_keys.cpp), whatever box has the
        // focus; inside a box of the record the box keeps its own editing
        // keys (Ctrl+Z undoes the typing, Ctrl+Suppr deletes a word).
        const TCommandKey* c = CommandForKey(*ke);
        if (c && IsRecordTextBox(w) && IsTextEditingKey(*ke)) c = nullptr;
        if (c && w && w->window() == this && !QApplication::activeModalWidget()) {
            if (!ke->isAutoRepeat()) Guarded([&] { (this->*c->Handler)(); });
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}

bool TForm1::AskConfirmation(const QString& message) { return lipidia::AskConfirmation(this, message); }

bool TForm1::IsRecordTextBox(const QWidget* w) const {
    return w && (w == EditNOM || w == EditPRENOM || w == EditNAISSANCE || w == EditEXAMEN || w == EditSEXE ||
                 w == EditSEXE->lineEdit());
}

bool TForm1::IsTextEditingKey(const QKeyEvent& e) {
    for (QKeySequence::StandardKey k : {QKeySequence::Undo, QKeySequence::Redo, QKeySequence::DeleteEndOfWord,
                                        QKeySequence::DeleteStartOfWord, QKeySequence::Cut, QKeySequence::Copy,
                                        QKeySequence::Paste, QKeySequence::SelectAll})
        if (e.matches(k)) return true;
    return false;
}

void TForm1::OpenIfClosed() {
    if (!Dbf1->Active()) Dbf1->Open();
}

namespace {
// Returns the table to browse state after a failed command, silently.
void CancelQuietly(dbf::TDbf& t) {
    // Cancel may fail as well. This runs in the handling of another error, and a second exception
    // would keep the warning about the first from being shown.
    try {
        t.Cancel();
    } catch (...) {
    }
}
bool Editing(const dbf::TDbf& t) { return t.State() == dbf::dsEdit || t.State() == dbf::dsInsert; }
}  // namespace

QString TForm1::CurrentRecordName() const {
    // An empty table normally has no record to name, but while the first one is being entered its
    // fields do hold values, so editing overrides the empty test.
    if (!Dbf1->Active() || (Dbf1->IsEmpty() && !Editing(*Dbf1))) return {};
    return RecordName(FromAnsi(Dbf1->FieldByName("NOM").AsString()), FromAnsi(Dbf1->FieldByName("PRENOM").AsString()));
}

void TForm1::RefuseSave(const std::exception& error) {
    // State and name are read before the cancel, which ends the insert and drops the typed values.
    const bool newRecord = Dbf1->State() == dbf::dsInsert;
    const QString name = CurrentRecordName();  // the values that were to be saved
    CancelQuietly(*Dbf1);
    ShowWarning(RefusedSaveText(newRecord, name, error));
}

void TForm1::Image33Click() {
    OpenIfClosed();
    // The pending record is saved (or dropped when unchanged) first; a save
    // that fails is said, and no new record is started.
    if (Editing(*Dbf1)) {
        try {
            Dbf1->CheckBrowseMode();
        } catch (const std::exception& e) {
            RefuseSave(e);
            return;
        }
    }
    // A refused insert (a register that may not be changed here) is said;
    // today's date is not put into the record still shown.
    try {
        Dbf1->Insert();
    } catch (const std::exception& e) {
        CancelQuietly(*Dbf1);
        ShowWarning(RefusedInsertText(e));
        return;
    }
    EditNOM->setFocus(Qt::OtherFocusReason);
    EditEXAMEN->SetTextChanged(ShortDateText(Today()));
}

void TForm1::RefuseEdit(const std::exception& error) {
    CancelQuietly(*Dbf1);
    const QString name = CurrentRecordName();
    if (IsRecordDeleted(error)) Guarded([this] { Dbf1->Refresh(); });
    ShowWarning(RefusedEditText(name, error));
}

void TForm1::Image13Click() {
    OpenIfClosed();
    try {
        Dbf1->Edit();
    } catch (const std::exception& e) {
        RefuseEdit(e);
    }
}

void TForm1::Image1Click() {
    OpenIfClosed();
    if (Editing(*Dbf1)) {
        try {
            Dbf1->Post();
            const QString name = CurrentRecordName();
            Announce(this, name.isEmpty() ? QStringLiteral("Fiche enregistrée")
                                          : QStringLiteral("Fiche %1 enregistrée").arg(name));
        } catch (const std::exception& e) {
            RefuseSave(e);
        }
    } else {
        // Arrows clicked outside edit state change the screen only: say so
        // rather than let the values look saved.
        bool changed = false;
        for (TDBAdvSpinEdit* s : {EditCT, EditHDL, EditTG, EditAPOA1, EditAPOB, EditLPA, EditPHOSLDL, EditAGL}) {
            if (!s->DataLink().IsModified()) continue;
            s->DataLink().Reset();
            changed = true;
        }
        if (changed) ShowWarning(UnsavedArrowsText(CurrentRecordName()));
    }
    Button1->setFocus(Qt::OtherFocusReason);
}

void TForm1::Image15Click() {
    OpenIfClosed();
    Dbf1->Cancel();
    Button1->setFocus(Qt::OtherFocusReason);
}

void TForm1::Image16Click() {
    // The question names the examination, and "&Non" is its default: Enter
    // pressed by habit deletes nothing.
    QString question = kDeleteQuestion;
    const QString name = RecordName(EditNOM->text(), EditPRENOM->text());
    const QString date = EditEXAMEN->FieldText().trimmed();
    if (!name.isEmpty() || date.contains(QRegularExpression(QStringLiteral("\\d"))))
        question += QStringLiteral("\n\nExamen%1: %2").arg(QChar(0x00A0)).arg(
            (name.isEmpty() ? QStringLiteral("sans nom") : name) +
            (date.contains(QRegularExpression(QStringLiteral("\\d"))) ? QStringLiteral(" du ") + date : QString()));
    if (!AskYesNo(this, QMessageBox::Question, QStringLiteral("Confirmation"), question, false)) return;
    bool done = false;
    try {
        OpenIfClosed();
        if (Editing(*Dbf1)) Dbf1->Post();
        Dbf1->Delete();
        done = true;
    } catch (...) {
    }
    ShowMessage(done ? kDeleteDone : kDeleteFailed);
}

void TForm1::Image12Click() {
    // With no form supplied the command does nothing; printing and the about box follow the same
    // rule.
    if (GraphicForm) GraphicForm->exec();
}

void TForm1::Image11Click() {
    if (PrintCommand) PrintCommand();
}

void TForm1::Image10Click() { HHComp1.ShowIndex(kHelpFile); }

void TForm1::Image5Click() {
    if (!AboutForm) return;
    // Placed anew each time, because the main window may have been dragged since the last call.
    AboutForm->move(CentredOver(*this, AboutForm->size()));
    AboutForm->exec();
}

void TForm1::PopupMenu1Popup() {
    if (MayQuit()) Terminate();
}

bool TForm1::HasPendingChanges() const {
    if (!Dbf1 || !Dbf1->Active() || !Editing(*Dbf1)) return false;
    if (Dbf1->Modified()) return true;
    for (TDBEdit* box : {EditNOM, EditPRENOM, static_cast<TDBEdit*>(EditNAISSANCE), static_cast<TDBEdit*>(EditEXAMEN)})
        if (box->DataLink().IsModified()) return true;
    if (EditSEXE->DataLink().IsModified()) return true;
    for (TDBAdvSpinEdit* s : {EditCT, EditHDL, EditTG, EditAPOA1, EditAPOB, EditLPA, EditPHOSLDL, EditAGL})
        if (s->DataLink().IsModified()) return true;
    return false;
}

bool TForm1::MayQuit() {
    if (!HasPendingChanges()) return AskConfirmation(kQuitQuestion);
    const bool newRecord = Dbf1->State() == dbf::dsInsert;
    // The name as typed: the boxes reach the fields only at the save.
    const QString name = RecordName(EditNOM->text(), EditPRENOM->text());
    switch (AskSavePending(this, PendingAtQuitText(newRecord, name))) {
    case paSave:
        try {
            Dbf1->Post();
        } catch (const std::exception& e) {
            RefuseSave(e);  // said; the program stays
            return false;
        }
        return true;
    case paDiscard:
        CancelQuietly(*Dbf1);
        return true;
    case paCancel:
        break;
    }
    return false;
}

void TForm1::Terminate() {
    // Qt closes every window before it quits; this one must not ask again.
    terminating_ = true;
    QCoreApplication::quit();
}

void TForm1::closeEvent(QCloseEvent* event) {
    if (!terminating_ && !MayQuit()) {
        event->ignore();
        return;
    }
    event->accept();
    if (!terminating_) Terminate();  // also with a help window still open
}

bool TForm1::SessionEnding(bool mayAsk) {
    if (mayAsk) return MayQuit();
    if (!Dbf1->Active() || !Editing(*Dbf1)) return true;
    try {
        Dbf1->CheckBrowseMode();
    } catch (const std::exception& e) {
        // No one to tell on the screen: the session's log has it.
        std::fprintf(stderr, "lipidia: la fiche en cours n'a pas pu être enregistrée : %s\n",
                     MessageText(e.what()).toLocal8Bit().constData());
        CancelQuietly(*Dbf1);
    }
    return true;
}

void TForm1::Image19Click() {
    Dbf1->First();
    AnnounceRecord();
}
void TForm1::Image17Click() {
    Dbf1->Prior();
    AnnounceRecord();
}
void TForm1::Image18Click() {
    Dbf1->Next();
    AnnounceRecord();
}
void TForm1::Image20Click() {
    Dbf1->Last();
    AnnounceRecord();
}

void TForm1::AnnounceRecord() {
    if (!Dbf1->Active() || Dbf1->IsEmpty()) {
        Announce(this, QStringLiteral("Le registre est vide"));
        return;
    }
    const QString name = CurrentRecordName();
    const QString date = EditEXAMEN->FieldText().trimmed();
    QString text = QStringLiteral("Fiche %1 sur %2").arg(Dbf1->RecNo()).arg(Dbf1->RecordCount());
    if (!name.isEmpty()) text += QStringLiteral("%1: %2").arg(QChar(0x00A0), name);
    if (date.contains(QRegularExpression(QStringLiteral("\\d")))) text += QStringLiteral(", examen du ") + date;
    Announce(this, text);
}
void TForm1::ShowHistory() {
    if (const auto& show = SecondaryFactories().ShowHistory) Guarded([&] { show(*this); });
}

void TForm1::ShowTypedResults() {
    if (const auto& show = SecondaryFactories().ShowTypedResults) Guarded([&] { show(*this); });
}

TForm1::TLabSave TForm1::SaveLabValues(const std::vector<std::pair<std::string, double>>& values) {
    OpenIfClosed();
    if (!Editing(*Dbf1)) {
        try {
            Dbf1->Edit();
        } catch (const std::exception& e) {
            RefuseEdit(e);
            return lsNotEditable;
        }
    }
    try {
        // A field set here shows in its spin field at once, and an arrow's
        // pending change of it is forgotten.
        for (const auto& [name, value] : values) Dbf1->FieldByName(name).SetAsFloat(value);
        Dbf1->Post();
    } catch (const std::exception& e) {
        RefuseSave(e);
        return lsNotSaved;
    }
    return lsSaved;
}

// The picture only leads to the search box; it starts no search of its own.
void TForm1::Image14Click() { DBSearchEdit1->setFocus(Qt::OtherFocusReason); }

}  // namespace lipidia
