/*
 * Examines the register at startup and tells the user, in French, what is wrong and what can be
 * done. CheckRegisterAtStart runs the engine's table check, prints the raw faults to stderr and
 * has WhatIsWrong turn the result into a list. It then advises a restore, explains that the
 * register can only be consulted, asks for other programs to be closed, or offers the repair and
 * reports how it went. WarnAboutOpenFolders works apart from this and looks at folder permissions
 * alone.
 */
#include "app/startup_check.h"

#include <QFile>
#include <QFileInfo>
#include <QMessageBox>
#include <cstdio>
#include <string_view>

#include "app/ansi.h"
#include "app/dialogs.h"
#include "app/labimport.h"
#include "engine/index/dbf_tablecheck.h"
#include "platform/file.h"

namespace lipidia {

namespace {

const QChar kNbsp(0x00A0);

// French typography: a non-breaking space before ":", ";", "?" and inside
// the quotation marks.
QString Fr(const char* text) {
    // Literals are written with ordinary spaces and converted here: " :" becomes a no-break space
    // and a colon. Only a space that is present is replaced; none is added. Call it before arg(),
    // as the callers do, so that an inserted path keeps its own spaces unchanged.
    QString s = QString::fromUtf8(text);
    for (const char* mark : {":", ";", "?", "\xC2\xBB"}) {
        const QString m = QString::fromUtf8(mark);
        s.replace(QLatin1Char(' ') + m, QString(kNbsp) + m);
    }
    return s.replace(QString::fromUtf8("\xC2\xAB "), QString::fromUtf8("\xC2\xAB") + kNbsp);
}

// True when another program has the register open to write (the repair
// needs it to itself).
bool InUse(const std::string& table) {
    // Tries to open the table for writing while denying writing to others. Only a sharing conflict
    // means in use; a missing right or another open failure gives false, which leaves it to the
    // repair to meet that error. The answer holds for this moment only.
    try {
        platform::GetFileSystem().Open(table, platform::faReadWrite, platform::fsDenyWrite, false);
        return false;
    } catch (const platform::EFOpenError& e) {
        return e.Reason() == platform::EFOpenError::frSharing;
    }
}


// A declined name index that cannot be made again on this computer.
bool IndexNotRebuildable(const dbf::TTableCheck& check) {
    return check.IndexDeclined && !check.DeclinedObstacle.empty();
}

QString WhatIsWrong(const dbf::TTableCheck& check) {
    // Each line added below must end in " ;", because the end of the function cuts two characters
    // and puts a full stop. If no line applies, the cut takes the " :" of this heading instead,
    // and the text is still a whole sentence: "Le registre semble endommagé."
    QString text = Fr("Le registre semble endommagé :");
    if (check.IndexDamaged()) text += Fr("\n– son index des noms ne correspond plus aux fiches ;");
    if (check.IndexDeclined && !IndexNotRebuildable(check))
        text += Fr("\n– son index des noms a été fait pour un autre ordre de tri (par un programme réglé pour une "
                   "autre langue, ou il est abîmé) : tant qu'il est là, le registre ne peut pas être modifié ;");
    if (IndexNotRebuildable(check))
        text += Fr("\n– son index des noms ne peut pas servir sur ce poste et ne peut pas y être refait : tant "
                   "qu'il est là, le registre ne peut pas être modifié ;");
    // Both signs of an interrupted append share one line, so the user does not read the same
    // trouble twice.
    if (check.PartialRecord || check.TornRecords > 0)
        text += Fr("\n– la dernière fiche, qui était en cours d'ajout lors d'une coupure, est incomplète ;");
    if (check.CountOff) text += Fr("\n– le nombre de fiches inscrit en tête du registre est faux ;");
    if (!check.StrayFiles.empty())
        text += Fr("\n– un fichier temporaire d'une restauration ou d'une réparation interrompue est resté à côté "
                   "du registre ;");
    if (check.RecordsLost) text += Fr("\n– des fiches manquent à la fin du fichier ;");
    if (check.MemoDamaged)
        text += Fr("\n– des notes de fiches manquent ou sont mêlées à celles d'autres fiches (le fichier des notes "
                   "ne va pas avec le registre) ;");
    text.chop(2);  // the last " ;" (its space a no-break one)
    return text + QLatin1Char('.');
}

bool AskRepair(QWidget* owner, const QString& text) {
    return AskYesNo(owner, QMessageBox::Warning, QString::fromLatin1(kAppTitle), text);
}

// A fault line of the check without its "index: " label.
QString EngineLine(std::string_view fault) {
    // "index: bad key" becomes "bad key", and a line without the label passes unchanged. substr()
    // stops at the end of a shorter line, so short or empty faults do no harm.
    constexpr std::string_view label = "index: ";
    if (fault.substr(0, label.size()) == label) fault.remove_prefix(label.size());
    return MessageText(fault);
}

// Holds ordinary spaces, so pass it through Fr() wherever it is shown.
const char* kHelpHint = "\n\nVoyez la page d'aide « Sauvegardes et réparation ».";

}  // namespace

void WarnAboutOpenFolders(const QString& registerFolder) {
    const struct {
        QString folder;
        const char* what;
    } folders[] = {
        {QFileInfo(registerFolder).absoluteFilePath(), "Le dossier du registre"},
        {IncomingFolder(registerFolder), "Le dossier des fichiers du laboratoire"},
    };
    for (const auto& f : folders) {
        // encodeName() gives the path in the bytes the file system uses. Results other than ftOpen
        // are passed over in silence, and each open folder gets its own box, so two can follow one
        // another.
        if (platform::FolderTrust(QFile::encodeName(f.folder).toStdString()) != platform::ftOpen) continue;
        ShowWarning(Fr(f.what) + Fr(" « %1 » peut être modifié par des utilisateurs extérieurs à votre groupe : ils "
                                    "pourraient y remplacer ou effacer des fichiers. Les fichiers que LIPIDIA y crée ne "
                                    "sont lisibles que par vous. Faites corriger les droits de ce dossier par la "
                                    "personne qui s'occupe du poste.")
                                    .arg(f.folder) +
                    Fr("\n\nVoyez la page d'aide « Partager le registre entre deux postes »."));
    }
}

void CheckRegisterAtStart(const QString& table, QWidget* owner) {
    const std::string path = QFileInfo(table).absoluteFilePath().toStdString();
    // A register that does not exist yet is not a damaged one, so there is nothing to report.
    if (!platform::FileExists(path)) return;
    dbf::TTableCheck check;
    try {
        check = dbf::CheckTable(path, kFullCheckRecords);
    } catch (const std::exception&) {
        return;  // the table itself cannot be opened: the open that follows says why
    }
    if (check.Ok()) return;
    // The engine's wording goes to stderr before any box opens, so it is there whatever the user
    // answers.
    for (const std::string& fault : check.TableFaults) std::fprintf(stderr, "lipidia: %s\n", fault.c_str());
    for (const std::string& fault : check.IndexFaults) std::fprintf(stderr, "lipidia: %s\n", fault.c_str());
    const QString wrong = WhatIsWrong(check);
    // NeedsRestore() is tested beside Repairable() so that a register needing its backup is never
    // offered the repair, even if its index could be rebuilt. Within the branch the restore advice
    // also comes first when both conditions hold.
    if (!check.Repairable() || check.NeedsRestore()) {
        if (check.NeedsRestore())
            ShowWarning(wrong + Fr("\n\nRestaurez la dernière sauvegarde du registre.") + Fr(kHelpHint));
        else
            ShowWarning(wrong +
                        Fr("\n\nLe registre peut être consulté mais pas modifié. Faites vérifier le poste et le "
                           "registre par la personne qui s'en occupe.") +
                        Fr(kHelpHint) + Fr("\n\nMessage du moteur : ") + EngineLine(check.IndexFaults.back()));
        return;
    }
    // Asked before the question, so that the user is not offered a repair that another program's
    // use of the register would block.
    if (InUse(path)) {
        ShowWarning(wrong +
                    Fr("\n\nUn autre programme utilise le registre en ce moment : il ne peut pas être réparé "
                       "maintenant. Fermez les autres programmes qui l'utilisent, puis relancez LIPIDIA.") +
                    Fr(kHelpHint));
        return;
    }
    if (!AskRepair(owner, wrong + Fr("\n\nVoulez-vous le réparer maintenant ? Les fiches enregistrées sont "
                                     "conservées : l'index est reconstruit à partir d'elles.")))
        return;
    try {
        const int64_t entries = dbf::RepairTable(path);
        ShowMessage(Fr("Le registre a été réparé : %1 entrées de l'index des noms ont été rétablies.")
                        .arg(static_cast<qlonglong>(entries)));
    } catch (const platform::EFOpenError& e) {
        // The register can be opened elsewhere while the question is on the screen, after InUse
        // has answered false. That case gets the same advice as above, to close the other
        // programs, instead of the general failure message.
        if (e.Reason() != platform::EFOpenError::frSharing) throw;
        ShowWarning(Fr("Un autre programme a ouvert le registre entre-temps : il n'a pas été réparé. Fermez les "
                       "autres programmes qui l'utilisent, puis relancez LIPIDIA."));
    } catch (const std::exception& e) {
        ShowWarning(Fr("La réparation du registre a échoué : ") + MessageText(e.what()) + Fr(kHelpHint));
    }
}

}  // namespace lipidia
