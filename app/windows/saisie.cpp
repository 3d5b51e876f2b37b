/*
 * Lets the user type a record's measured values in a modal dialog and passes the filled ones to
 * the main window in a single call. Captions, boxes, unit labels and starting texts are parallel
 * arrays indexed by TRegisterField, which ties a row to its spin field. The constructor copies the
 * spin fields' texts, a unit change clears the boxes still showing them, and validation converts
 * and checks the boxes before anything is handed over. The opener is put into the secondary
 * factories by a registration object at the end.
 */
#include "app/windows/saisie.h"

#include <QCoreApplication>
#include <QDir>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QPainter>
#include <QVBoxLayout>
#include <cmath>

#include "app/accessibility.h"
#include "app/dbcontrols.h"
#include "app/dialogs.h"
#include "app/help.h"
#include "app/principal.h"
#include "app/save_messages.h"
#include "app/secondary.h"

namespace lipidia {

namespace {

using hprim::TRegisterField;

const QColor kCream(255, 255, 232);
// Keeps the French quotation marks and the colon on the same line as the word they belong to.
const QChar kNbsp(0x00A0);

// The main window's spin field of a value.
TDBAdvSpinEdit* SpinOf(TForm1& f, TRegisterField field) {
    // The field's value is the index, so this list must keep the order of TRegisterField, as must
    // the one in Caption.
    TDBAdvSpinEdit* const spins[hprim::rfCount] = {f.EditCT,   f.EditHDL, f.EditTG,      f.EditAPOA1,
                                                   f.EditAPOB, f.EditLPA, f.EditPHOSLDL, f.EditAGL};
    return spins[field];
}

QString Grams(int64_t hundredths) {
    QLocale locale;
    // Amounts are formatted from whole hundredths: 246 gives "2,46" in a French locale, and 123456
    // gives "1234,56" with no separator between the thousands.
    locale.setNumberOptions(QLocale::OmitGroupSeparator);
    return locale.toString(static_cast<double>(hundredths) / 100.0, 'f', 2);
}

QLabel* CreamLabel(QWidget* parent, const QString& text, bool bold = false) {
    auto* l = new QLabel(text, parent);
    QFont font(QStringLiteral("Arial"));
    font.setPixelSize(13);
    font.setBold(bold);
    l->setFont(font);
    QPalette pal = l->palette();
    pal.setColor(QPalette::WindowText, kCream);
    l->setPalette(pal);
    return l;
}

}  // namespace

QString TSaisieForm::Caption(TRegisterField field) {
    static const char* const captions[hprim::rfCount] = {
        "Cholestérol total",  "Cholestérol HDL",    "Triglycérides",      "Apolipoprotéines A1",
        "Apolipoprotéines B", "Lipoprotéine Lp(a)", "Phospholipides LDL", "Acides gras libres",
    };
    return QString::fromUtf8(captions[field]);
}

TSaisieForm::TSaisieForm(TForm1& mainForm) : QDialog(&mainForm), mainForm_(mainForm) {
    setObjectName(QStringLiteral("SaisieForm"));
    setModal(true);
    setWindowTitle(QStringLiteral("Saisie des résultats"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(18, 14, 18, 14);
    const QString who = RecordName(mainForm.EditNOM->text(), mainForm.EditPRENOM->text());
    QLabel* title = CreamLabel(this, who.isEmpty() ? windowTitle() : windowTitle() + QStringLiteral(" – ") + who, true);
    layout->addWidget(title);
    layout->addWidget(CreamLabel(this, QStringLiteral("Une case vide laisse la valeur enregistrée telle quelle.")));

    auto* grid = new QGridLayout;
    grid->setHorizontalSpacing(10);
    QLabel* unitCaption = CreamLabel(this, QStringLiteral("Unité des cholestérols et triglycérides"));
    UnitBox = new QComboBox(this);
    UnitBox->setObjectName(QStringLiteral("UnitBox"));
    // Molar tests for index 1, so mmol/l must stay the second item.
    UnitBox->addItems({QStringLiteral("g/l"), QStringLiteral("mmol/l")});
    unitCaption->setBuddy(UnitBox);
    Describe(UnitBox, unitCaption->text(), QStringLiteral("g/l ou mmol/l, converties en g/l comme à l'import"));
    grid->addWidget(unitCaption, 0, 0);
    grid->addWidget(UnitBox, 0, 1);

    for (int i = 0; i < hprim::rfCount; ++i) {
        const auto field = static_cast<TRegisterField>(i);
        TDBAdvSpinEdit* spin = SpinOf(mainForm, field);
        QLabel* caption = CreamLabel(this, Caption(field), true);
        auto* box = new QLineEdit(this);
        box->setObjectName(QStringLiteral("Value") + QString::fromLatin1(hprim::FieldInfo(field).Name));
        box->setMaxLength(12);
        // Kept to recognise later, by comparing texts, a box the user has not changed.
        shown_[i] = spin->ValueText();
        box->setText(shown_[i]);
        caption->setBuddy(box);
        Units[i] = CreamLabel(this, QStringLiteral("g/l"));
        Describe(box, Caption(field),
                 QStringLiteral("de %1 à %2 g/l").arg(QLocale().toString(spin->MinValue(), 'f', 2),
                                                     QLocale().toString(spin->MaxValue(), 'f', 2)));
        // Row 0 of the grid holds the unit choice, so field i goes to row i + 1.
        grid->addWidget(caption, i + 1, 0);
        grid->addWidget(box, i + 1, 1);
        grid->addWidget(Units[i], i + 1, 2);
        Values[i] = box;
    }
    layout->addLayout(grid);

    auto* buttons = new QHBoxLayout;
    ValiderButton = new QPushButton(QStringLiteral("Valider"), this);
    AnnulerButton = new QPushButton(QStringLiteral("Annuler"), this);
    ValiderButton->setDefault(true);
    // A focused button with auto default would take Enter for itself; without it, Enter still goes
    // to Valider when the focus is on Annuler.
    AnnulerButton->setAutoDefault(false);
    buttons->addStretch(1);
    buttons->addWidget(ValiderButton);
    buttons->addWidget(AnnulerButton);
    layout->addLayout(buttons);

    // Tab: the unit, the eight values in the main window's order, then the
    // buttons.
    QWidget* previous = UnitBox;
    for (QLineEdit* box : Values) {
        setTabOrder(previous, box);
        previous = box;
    }
    setTabOrder(previous, ValiderButton);
    setTabOrder(ValiderButton, AnnulerButton);

    connect(UnitBox, &QComboBox::currentIndexChanged, this, [this] {
        // The boxes still showing the stored g/l value are emptied when the
        // unit changes (they keep the stored value): read in mmol/l, that
        // value would be another.
        for (int i = 0; i < hprim::rfCount; ++i) {
            const auto field = static_cast<TRegisterField>(i);
            // The other five values are read in g/l whatever the unit chosen, so their boxes and
            // labels stay as they are.
            if (field != hprim::rfCT && field != hprim::rfHDL && field != hprim::rfTG) continue;
            if (Values[i]->text() == shown_[i]) Values[i]->clear();
            // The starting text serves for the first unit change only. After it, a number the user
            // has typed is kept through further changes and is read in the unit then selected:
            // "5,2" typed under mmol/l stays "5,2" when g/l is chosen again.
            shown_[i].clear();
            Units[i]->setText(UnitBox->currentText());
            Values[i]->setAccessibleDescription(Molar(field) ? QStringLiteral("en mmol/l, convertie en g/l")
                                                             : QStringLiteral("en g/l"));
        }
    });
    connect(ValiderButton, &QPushButton::clicked, this, [this] { Guarded([this] { Validate(); }); });
    connect(AnnulerButton, &QPushButton::clicked, this, &QDialog::reject);
    adjustSize();
}

void TSaisieForm::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    // The first value, all selected: typing replaces it.
    Values[0]->setFocus(Qt::OtherFocusReason);
    Values[0]->selectAll();
}

bool TSaisieForm::Molar(TRegisterField field) const {
    return UnitBox->currentIndex() == 1 && (field == hprim::rfCT || field == hprim::rfHDL || field == hprim::rfTG);
}

void TSaisieForm::Validate() {
    // Values are collected here first and handed over after the loop, so an error in the last box
    // leaves the earlier ones unwritten too.
    std::vector<std::pair<std::string, double>> values;
    for (int i = 0; i < hprim::rfCount; ++i) {
        const auto field = static_cast<TRegisterField>(i);
        const QString text = Values[i]->text().trimmed();
        // Blanks alone count as empty. The field is left out of the list rather than sent as zero,
        // which is how the stored value is kept.
        if (text.isEmpty()) continue;
        const QString unit = Molar(field) ? QStringLiteral("mmol/l") : QStringLiteral("g/l");
        const hprim::TConvertedValue v =
            hprim::ConvertValueText(field, text.toStdString(), unit.toStdString());
        TDBAdvSpinEdit* spin = SpinOf(mainForm_, field);
        // The range is compared in whole hundredths, both ends included. Rounding matters because
        // a product such as 0.29 * 100 falls just under 29 in binary and would be cut to 28.
        const int64_t low = std::llround(spin->MinValue() * 100), high = std::llround(spin->MaxValue() * 100);
        QString problem;
        if (!v.Stored) {
            // The first arg fills each %1 with the no-break space; the second call then replaces
            // %2 and %3 in one pass, so a percent sign typed by the user is not taken for a
            // placeholder.
            problem = QStringLiteral("«%1%2%1»%1: «%1%3%1» n'est pas un nombre (par exemple 2,46).")
                          .arg(kNbsp)
                          .arg(Caption(field), text);
        } else if (v.Hundredths < low || v.Hundredths > high) {
            // The range is stated in g/l, so a value typed in mmol/l is shown with its conversion;
            // otherwise the user could not see why it falls outside.
            const QString typed = Molar(field) ? QStringLiteral("%1 mmol/l, soit %2 g/l").arg(text, Grams(v.Hundredths))
                                               : QStringLiteral("%1 g/l").arg(Grams(v.Hundredths));
            problem = QStringLiteral("«%1%2%1»%1: %3 n'est pas dans la plage de la case (de %4 à %5 g/l).")
                          .arg(kNbsp)
                          .arg(Caption(field), typed, Grams(low), Grams(high));
        }
        if (!problem.isEmpty()) {
            ShowWarning(problem + QStringLiteral("\n\nRien n'a été enregistré."));
            Values[i]->setFocus(Qt::OtherFocusReason);
            Values[i]->selectAll();
            return;
        }
        // What is sent is the converted value rounded to hundredths, the same number that was
        // checked, and not the text as typed.
        values.emplace_back(hprim::FieldInfo(field).Name, static_cast<double>(v.Hundredths) / 100.0);
    }
    // The dialog closes on two of the outcomes, so accept() does not by itself mean that the
    // record was saved.
    switch (mainForm_.SaveLabValues(values)) {
    case TForm1::lsSaved:
    case TForm1::lsNotEditable:
        accept();
        break;
    case TForm1::lsNotSaved:
        break;  // the values stay in the window, to try again or give up
    }
}

void TSaisieForm::paintEvent(QPaintEvent*) {
    // The main window's gradient: 256 bands from RGB(117, 0, 0) to
    // RGB(255, 121, 121).
    QPainter p(this);
    const int w = width(), h = height();
    for (int i = 0; i < 256; ++i) {
        const int x0 = i * w / 256, x1 = (i + 1) * w / 256;
        // The products are divided last to keep the integer steps even: band 128 gives 117 + 69 =
        // 186 for red and 60 for green and blue, and band 255 reaches the end colour exactly.
        p.fillRect(x0, 0, x1 - x0, h, QColor(117 + i * 138 / 255, i * 121 / 255, i * 121 / 255));
    }
}

void TSaisieForm::keyPressEvent(QKeyEvent* event) {
    if (event->modifiers() == Qt::NoModifier && event->key() == Qt::Key_F1) {
        // The help file is looked for beside the executable, so the current directory does not
        // matter.
        mainForm_.HHComp1.ShowContext(QDir(QCoreApplication::applicationDirPath()).filePath(kHelpFile),
                                      kTypedResultsHelpContext);
        event->accept();
        return;
    }
    QDialog::keyPressEvent(event);  // Enter: Valider; Escape: Annuler
}

void OpenTypedResults(TForm1& form) {
    // The dataset is opened before the dialog is built, because the constructor copies the name
    // and the values from the main window's fields once and does not refresh them.
    if (!form.Dbf1->Active()) form.Dbf1->Open();
    TSaisieForm window(form);
    // The size is already final here, since the constructor ends with adjustSize(). exec() then
    // blocks until the dialog closes, which lets it live on the stack.
    window.move(CentredOver(form, window.size()));
    window.exec();
}

namespace {

// Sets the typed-results entry alone and leaves the other factories as they were.
void Fill(TSecondaryFactories& f) { f.ShowTypedResults = [](TForm1& form) { OpenTypedResults(form); }; }

const TRegisterSecondary reg(&Fill);

}  // namespace

}  // namespace lipidia
