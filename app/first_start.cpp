/*
 * Returns normally whether a register was found, made, refused or could not be made, so only
 * opening it afterwards shows the outcome.
 */
#include "app/first_start.h"

#include "app/ansi.h"
#include "app/dialogs.h"
#include "app/register_file.h"

namespace lipidia {

QString FirstStartQuestion(const QString& folder) {
    const QChar nbsp(0x00A0);
    // One arg fills both "%1" places. The folder goes in last, so a "%1" in its name is not
    // replaced by a later arg.
    return QStringLiteral("Le dossier du registre ne contient pas encore de registre%1:\n%2\n\n"
                          "Créer un registre vide dans ce dossier%1?")
        .arg(nbsp)
        .arg(folder);
}

void OfferFirstRegister(const QString& folder) {
    const std::string dir = folder.toStdString();
    if (!ExistingRegisterFile(dir).empty()) return;
    if (!AskConfirmation(nullptr, FirstStartQuestion(folder))) return;
    try {
        CreateRegister(dir);
    } catch (const std::exception& e) {
        ShowWarning(QStringLiteral("Le registre n'a pas pu être créé%1: %2")
                        .arg(QChar(0x00A0))
                        .arg(MessageText(e.what())));
    }
}

}  // namespace lipidia
