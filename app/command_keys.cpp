/*
 * Holds the one table that ties each command's caption, key, handler and spoken description
 * together, and looks it up by key press. The accessibility code searches the same table by
 * handler, so a changed key or caption reaches both uses from here.
 */
#include "app/command_keys.h"

#include <QKeyEvent>
#include <QKeySequence>

#include "app/principal.h"

namespace lipidia {

const std::vector<TCommandKey>& CommandKeys() {
    // Built on the first call and kept afterwards, so the pointers CommandForKey returns into it
    // stay valid as long as the table itself.
    static const std::vector<TCommandKey> keys = {
        {"Nouveau", Qt::CTRL | Qt::Key_N, &TForm1::Image33Click, "Commence une nouvelle fiche"},
        {"Modifier", Qt::CTRL | Qt::Key_M, &TForm1::Image13Click, "Permet de modifier la fiche affichée"},
        {"Valider", Qt::CTRL | Qt::Key_S, &TForm1::Image1Click, "Enregistre la fiche en cours"},
        {"Annuler", Qt::CTRL | Qt::Key_Z, &TForm1::Image15Click, "Abandonne les modifications de la fiche"},
        {"Supprimer", Qt::CTRL | Qt::Key_Delete, &TForm1::Image16Click, "Supprime la fiche affichée"},
        {"Graphique", Qt::CTRL | Qt::Key_G, &TForm1::Image12Click, "Montre l'histogramme de la fiche"},
        {"Imprimer", Qt::CTRL | Qt::Key_P, &TForm1::Image11Click, "Imprime la fiche sur l'imprimante par défaut"},
        {"Aide", Qt::CTRL | Qt::Key_H, &TForm1::Image10Click, "Ouvre le sommaire de l'aide"},
        {"A propos", Qt::CTRL | Qt::Key_I, &TForm1::Image5Click, "Montre la fenêtre A propos"},
        {"Quitter", Qt::CTRL | Qt::Key_Q, &TForm1::PopupMenu1Popup, "Quitte le programme"},
        {"Première fiche", Qt::CTRL | Qt::Key_Home, &TForm1::Image19Click, "Va à la première fiche"},
        {"Fiche précédente", QKeyCombination(Qt::Key_PageUp), &TForm1::Image17Click, "Va à la fiche précédente"},
        {"Fiche suivante", QKeyCombination(Qt::Key_PageDown), &TForm1::Image18Click, "Va à la fiche suivante"},
        {"Dernière fiche", Qt::CTRL | Qt::Key_End, &TForm1::Image20Click, "Va à la dernière fiche"},
        {"Recherche", Qt::CTRL | Qt::Key_F, &TForm1::Image14Click, "Va dans la case de recherche par nom"},
    };
    return keys;
}

const TCommandKey* CommandForKey(const QKeyEvent& event) {
    // Keys on the numeric pad carry an extra modifier; removing it lets Ctrl+Home from the pad
    // match the table. The other modifiers must match exactly: Page Up moves to the previous
    // record, Shift+Page Up finds nothing.
    const QKeyCombination pressed(event.modifiers() & ~Qt::KeypadModifier, Qt::Key(event.key()));
    for (const TCommandKey& k : CommandKeys())
        if (k.Key == pressed) return &k;
    return nullptr;
}

// NativeText gives the key as the platform and Qt's loaded translation write it, so the wording
// can differ from one desktop to another.
QString KeyText(const TCommandKey& key) { return QKeySequence(key.Key).toString(QKeySequence::NativeText); }

}  // namespace lipidia
