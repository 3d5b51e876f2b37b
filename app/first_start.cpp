/*
 * Offers to create an empty register in a folder that holds none, and words the French texts for
 * that question and for a start that fails without a register. OfferFirstRegister has to run
 * before the register is opened, and it returns normally whatever the outcome, so the opening that
 * follows decides whether the start succeeds.
 */
#include "app/first_start.h"

#include "app/ansi.h"
#include "app/dialogs.h"
#include "app/register_file.h"
#include "app/settings.h"

namespace lipidia {

QString FirstStartQuestion(const QString& folder) {
    const QChar nbsp(0x00A0);
    // The first arg puts the no-break space at both %1 places and leaves %2 for the folder.
    return QStringLiteral("Le dossier du registre ne contient pas encore de registre%1:\n%2\n\n"
                          "Créer un registre vide dans ce dossier%1?")
        .arg(nbsp)
        .arg(folder);
}

void OfferFirstRegister(const QString& folder) {
    const std::string dir = folder.toStdString();
    if (!ExistingRegisterFile(dir).empty()) return;
    if (!AskConfirmation(nullptr, FirstStartQuestion(folder))) return;
    // A failure ends here as a warning; the caller goes on just as after "&Non".
    try {
        CreateRegister(dir);
    } catch (const std::exception& e) {
        ShowWarning(QStringLiteral("Le registre n'a pas pu être créé%1: %2")
                        .arg(QChar(0x00A0))
                        .arg(MessageText(e.what())));
    }
}

QString MissingRegisterText(const QString& folder) {
    const QChar nbsp(0x00A0);
    // The first source that applies is named: with LIPIDIA_DIR set, the settings file is not
    // mentioned here even if it holds a folder.
    const QString why = qEnvironmentVariableIsSet("LIPIDIA_DIR")
                            ? QStringLiteral("la variable d'environnement LIPIDIA_DIR")
                        : !ConfiguredRegisterFolder().isEmpty()
                            ? QStringLiteral("le réglage Dossier de la rubrique [Registre] du fichier %1")
                                  .arg(LipidiaSettings()->fileName())
                            : QStringLiteral("le dossier par défaut, aucun dossier n'étant réglé");
    // %1 is filled first, everywhere it occurs; the second call then fills %2 to %4 in one pass,
    // so a percent sequence in a path is not replaced.
    return QStringLiteral("LIPIDIA ne trouve pas le registre «%1lipidia.dbf%1» et ne peut pas démarrer.\n\n"
                          "Il l'a cherché dans le dossier%1:\n%2\n(%3).\n\n"
                          "Que faire%1? Si le registre est sur le serveur, vérifiez que ce poste y est connecté et "
                          "que le dossier partagé est accessible, puis relancez LIPIDIA. S'il est dans un autre "
                          "dossier, indiquez ce dossier dans le réglage Dossier de la rubrique [Registre] du fichier "
                          "%4, puis relancez. Pour commencer un registre vide dans ce dossier, relancez LIPIDIA et "
                          "répondez «%1Oui%1» à sa question.")
        .arg(nbsp)
        .arg(folder, why, LipidiaSettings()->fileName());
}

}  // namespace lipidia
