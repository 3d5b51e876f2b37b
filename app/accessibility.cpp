/*
 * Gives screen readers a role, name and description for the main window's widgets. A dynamic
 * property links the two halves: DescribeMainWindow sets it on the command pictures, and the
 * interface object built by the factory reads it to choose between button and graphic. Pictures
 * are named in two passes, the commands by their handlers and then the rest by position, which
 * skips those already named. The boxes follow, each tied to the caption label whose text matches.
 */
#include "app/accessibility.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QHash>
#include <QLabel>
#include <QWidget>

#include "app/command_keys.h"
#include "app/decorations.h"
#include "app/principal.h"

namespace lipidia {

namespace {

constexpr const char* kCommandProperty = "lipidiaCommand";

// A picture: a graphic, or a button whose press action clicks it.
class TAccessibleImage : public QAccessibleWidget {
public:
    // The property is read once, here, and the role then stays with this object. SetCommandPicture
    // must therefore run before Qt first asks for the picture's interface, since Qt keeps that
    // object.
    explicit TAccessibleImage(QWidget* w)
        : QAccessibleWidget(w, w->property(kCommandProperty).toBool() ? QAccessible::Button : QAccessible::Graphic) {}
    QStringList actionNames() const override {
        return role() == QAccessible::Button ? QStringList{pressAction()} : QStringList{};
    }
    void doAction(const QString& action) override {
        // Emitting the picture's own signal runs whatever is connected to clicked. The cast holds
        // because ImageFactory builds this class for TImage only.
        if (role() == QAccessible::Button && action == pressAction())
            emit static_cast<TImage*>(widget())->clicked();
    }
};

QAccessibleInterface* ImageFactory(const QString& className, QObject* object) {
    // Qt tries the object's class name and then those of its base classes, so a class derived from
    // TImage matches too. Null lets Qt go on to its other factories.
    if (className == QLatin1String("lipidia::TImage") && object && object->isWidgetType())
        return new TAccessibleImage(static_cast<QWidget*>(object));
    return nullptr;
}

}  // namespace

void InstallAccessibility() {
    static const bool installed = [] {
        QAccessible::installFactory(&ImageFactory);
        return true;
    }();
    (void)installed;
}

void Announce(QWidget* window, const QString& text) {
    // The events below carry the window and the kind of change, not the text, so the description
    // must be in place before they are sent.
    window->setAccessibleDescription(text);
    QAccessibleEvent changed(window, QAccessible::DescriptionChanged);
    QAccessible::updateAccessibility(&changed);
    QAccessibleEvent alert(window, QAccessible::Alert);
    QAccessible::updateAccessibility(&alert);
}

void SetCommandPicture(QWidget* picture, bool command) { picture->setProperty(kCommandProperty, command); }

void Describe(QWidget* widget, const QString& name, const QString& description) {
    widget->setAccessibleName(name);
    // An empty description leaves an earlier one in place instead of clearing it.
    if (!description.isEmpty()) widget->setAccessibleDescription(description);
}

void DescribeMainWindow(TForm1& f) {
    // The command pictures: the caption, what it does and its key.
    const std::pair<TImage*, void (TForm1::*)()> commands[] = {
        {f.Image33, &TForm1::Image33Click}, {f.Image13, &TForm1::Image13Click}, {f.Image1, &TForm1::Image1Click},
        {f.Image15, &TForm1::Image15Click}, {f.Image16, &TForm1::Image16Click}, {f.Image12, &TForm1::Image12Click},
        {f.Image11, &TForm1::Image11Click}, {f.Image10, &TForm1::Image10Click}, {f.Image5, &TForm1::Image5Click},
        {f.Image4, &TForm1::PopupMenu1Popup}, {f.Image19, &TForm1::Image19Click}, {f.Image17, &TForm1::Image17Click},
        {f.Image18, &TForm1::Image18Click}, {f.Image20, &TForm1::Image20Click}, {f.Image14, &TForm1::Image14Click},
    };
    for (const auto& [picture, handler] : commands) {
        for (const TCommandKey& k : CommandKeys()) {
            // Picture and key are joined by the handler's address, so both tables must name the
            // same method. A picture whose handler has no key entry is not marked as a command and
            // falls to the second pass.
            if (k.Handler != handler) continue;
            SetCommandPicture(picture);
            Describe(picture, QString::fromUtf8(k.Command),
                     QString::fromUtf8(k.Description) + QStringLiteral(" (") + KeyText(k) + QLatin1Char(')'));
        }
    }
    // The other pictures, found by what they show.
    for (TImage* picture : f.findChildren<TImage*>()) {
        if (!picture->accessibleName().isEmpty()) continue;
        const QPoint at = picture->pos();
        // These are exact pixel positions within the parent: a calendar picture moved from y 198
        // to y 199 would match no branch and stay nameless.
        if (at == QPoint(42, 24)) Describe(picture, QStringLiteral("LIPIDIA"), QStringLiteral("Bannière du programme"));
        else if (at == QPoint(598, 14)) Describe(picture, QStringLiteral("Logo de LIPIDIA"));
        else if (at.y() == 198) Describe(picture, QStringLiteral("Calendrier"), QStringLiteral("Date de naissance"));
        else if (at.y() == 222) Describe(picture, QStringLiteral("Calendrier"), QStringLiteral("Date de l'examen"));
        else if (at.y() == 248) Describe(picture, QStringLiteral("Sexe"));
    }
    Describe(f.MailLabel, f.MailLabel->text(), QStringLiteral("Écrire à l'auteur"));

    // The boxes and results by the captions beside them; lab values and
    // results in g/l.
    struct TBox { QWidget* box; const char* caption; const char* description; };
    const char* kSpinHelp = "g/l\u00a0; se change avec les flèches après «\u00a0Modifier\u00a0»";
    const char* kResultHelp = "g/l, calculé à partir des valeurs";
    const char* kRatioHelp = "rapport calculé à partir des valeurs";
    const TBox boxes[] = {
        {f.DBSearchEdit1, "Recherche par nom", nullptr},
        {f.EditNOM, "Nom", nullptr},
        {f.EditPRENOM, "Prénom", nullptr},
        {f.EditNAISSANCE, "Date de naissance", "jour/mois/année"},
        {f.EditEXAMEN, "Date de l'examen", "jour/mois/année"},
        {f.EditSEXE, "Sexe", "Masculin ou Féminin"},
        {f.EditCT, "Cholestérol total", kSpinHelp},
        {f.EditHDL, "Cholestérol HDL", kSpinHelp},
        {f.EditTG, "Triglycérides", kSpinHelp},
        {f.EditAPOA1, "Apolipoprotéines A1", kSpinHelp},
        {f.EditAPOB, "Apolipoprotéines B", kSpinHelp},
        {f.EditVLDL, "Cholestérol VLDL", kResultHelp},
        {f.EditLDL, "Cholestérol LDL", kResultHelp},
        {f.EditCTHDL, "Rapport Cholestérol total/Cholestérol HDL", kRatioHelp},
        {f.EditLDLHDL, "Rapport Cholestérol LDL/Cholestérol HDL", kRatioHelp},
        {f.EditCTTG, "Rapport Cholestérol total/Triglycérides", kRatioHelp},
        {f.EditTGCT, "Rapport Triglycérides/Cholestérol total", kRatioHelp},
        {f.EditAPOBAPOA, "Rapport ApoB/Apo A1", kRatioHelp},
        {f.EditLPA, "Lipoprotéine Lp(a)", kSpinHelp},
        {f.EditPHOSLDL, "Phospholipides LDL", kSpinHelp},
        {f.EditAGL, "Acides gras libres", kSpinHelp},
    };
    // The caption beside a box labels it (a screen reader's labelled-by):
    // a choice box's own name is its value.
    QHash<QString, QLabel*> captions;
    for (QLabel* label : f.findChildren<QLabel*>(Qt::FindDirectChildrenOnly)) captions.insert(label->text(), label);
    // The window's label has a space after the apostrophe, the table's caption has none. This
    // alias lets the date box find its label, so the spaced spelling must stay the same as the
    // label's.
    captions.insert(QStringLiteral("Date de l'examen"), captions.value(QStringLiteral("Date de l' examen")));
    for (const TBox& b : boxes) {
        const QString name = QString::fromUtf8(b.caption);
        const QString description = b.description ? QString::fromUtf8(b.description) : QString();
        Describe(b.box, name, description);
        if (QLabel* caption = captions.value(name)) caption->setBuddy(b.box);
        // A spin field is a container, and its inner box is what takes the focus, so a name on the
        // container alone would leave the focused widget nameless. For "Triglycérides" the right
        // arrow becomes "Augmenter Triglycérides".
        if (auto* spin = qobject_cast<TDBAdvSpinEdit*>(b.box)) {
            Describe(spin->Box(), name, description);
            Describe(spin->UpButton(), QStringLiteral("Augmenter ") + name, QStringLiteral("+ 0,01 g/l"));
            Describe(spin->DownButton(), QStringLiteral("Diminuer ") + name, QStringLiteral("− 0,01 g/l"));
        }
    }
    // The table gives this box no description. TDBSearchEdit::Search puts the same text back once
    // a search no longer fails.
    f.DBSearchEdit1->setAccessibleDescription(kSearchDescription);
    Describe(f.Button1, QStringLiteral("Fin des cases"));
}

}  // namespace lipidia
