/*
 * Builds the French texts for a refused edit, insert or save, and for changes that are still
 * pending. The refusal texts share one pattern: what was not done, a colon, the sentence
 * RefusalReason picks from the engine error's kind, and last the engine's own message from
 * EngineDetail. RecordName prepares the name that the callers pass in, and an empty name selects a
 * wording without one. Nothing is kept between calls; each text depends on its arguments alone.
 */
#include "app/save_messages.h"

#include <QFileInfo>

#include "app/ansi.h"
#include "engine/table/dbf_common.h"

namespace lipidia {

namespace {

const QChar kNbsp(0x00A0);

// "text :" with the non-breaking space of French typography.
QString Colon() { return QString(kNbsp) + QLatin1Char(':'); }

// simplified() turns line breaks and runs of spaces into single spaces, so the engine's message
// stays one paragraph below the blank line.
QString EngineDetail(const std::exception& error) {
    QString text = MessageText(error.what()).simplified();
    return QStringLiteral("\n\nMessage du moteur") + Colon() + QLatin1Char(' ') + text;
}

}  // namespace

QString RefusalReason(const std::exception& error) {
    // The pointer form of dynamic_cast gives null for an exception that is not the engine's, where
    // the reference form would throw. Null is then treated as ekOther and ends in the default
    // sentence, so the other cases may use engine without testing it.
    const auto* engine = dynamic_cast<const dbf::EDbfError*>(&error);
    switch (engine ? engine->Kind() : dbf::EDbfError::ekOther) {
        case dbf::EDbfError::ekRecordLocked:
            return QStringLiteral("un autre poste modifie cette fiche en ce moment.");
        case dbf::EDbfError::ekRecordDeleted:
            return QStringLiteral("un autre poste a supprimé cette fiche entre-temps.");
        case dbf::EDbfError::ekIndexWriteFailed:
            // One arg() call fills all four marks here, because arg() replaces every occurrence of
            // the lowest-numbered marker.
            return QStringLiteral("l'écriture dans le registre a échoué (disque plein%1?) et l'index des noms est "
                                  "peut-être abîmé%1: voyez la page d'aide «%1Sauvegardes et réparation%1».")
                .arg(kNbsp);
        case dbf::EDbfError::ekWriteFailed:
            return QStringLiteral("l'écriture dans le registre a échoué (disque plein%1?).").arg(kNbsp);
        case dbf::EDbfError::ekKeyViolation:
            return QStringLiteral("une autre fiche porte déjà la même clé d'index.");
        // fileName() keeps the last part of the path: "/srv/registre/lipidia.mdx" is shown as
        // "lipidia.mdx". Both values go into a single arg() call, so a "%1" within the file name
        // is not taken for a marker.
        case dbf::EDbfError::ekNotModifiable:
            // An index the engine cannot keep in step here (its collation is
            // not available): the table refuses every change.
            return QStringLiteral("l'index des noms («%1%2%1») ne peut pas servir sur ce poste (l'ordre de tri qu'il "
                                  "demande n'y est pas disponible)%1: pour qu'il reste d'accord avec les fiches, le "
                                  "registre peut être consulté mais pas modifié. Faites vérifier le poste et le "
                                  "registre par la personne qui s'en occupe.")
                .arg(kNbsp, QFileInfo(MessageText(engine->FileName())).fileName());
        case dbf::EDbfError::ekExclusiveRequired:
            return QStringLiteral("un autre programme s'est réservé le registre.");
        // Takes ekOther, exceptions from outside the engine and any kind without its own case, so
        // a new kind still gets a sentence, if a general one.
        default:
            return QStringLiteral("le registre a refusé l'écriture.");
    }
}

// False for an exception that is not an EDbfError, whatever its text says.
bool IsRecordDeleted(const std::exception& error) {
    const auto* engine = dynamic_cast<const dbf::EDbfError*>(&error);
    return engine && engine->Kind() == dbf::EDbfError::ekRecordDeleted;
}

// The outer trimmed() removes the joining space when one part is blank: "NOM" with an empty first
// name gives « NOM » with no gap before the closing mark. When both are blank the result is empty,
// without quotation marks, and the message functions test for exactly that.
QString RecordName(const QString& nom, const QString& prenom) {
    const QString who = (nom.trimmed() + QLatin1Char(' ') + prenom.trimmed()).trimmed();
    if (who.isEmpty()) return {};
    return QStringLiteral("«") + kNbsp + who + kNbsp + QStringLiteral("»");
}

QString RefusedSaveText(bool newRecord, const QString& name, const std::exception& error) {
    // Two choices give four wordings: new or existing record, with or without a name. The name
    // goes in through arg() and the rest is joined with +, so a percent sign in a name or an
    // engine message is not expanded afterwards.
    const QString what = newRecord
                             ? (name.isEmpty() ? QStringLiteral("La nouvelle fiche n'a pas été enregistrée")
                                               : QStringLiteral("La nouvelle fiche %1 n'a pas été enregistrée").arg(name))
                             : (name.isEmpty() ? QStringLiteral("Les modifications de la fiche n'ont pas été enregistrées")
                                               : QStringLiteral("Les modifications de la fiche %1 n'ont pas été "
                                                                "enregistrées")
                                                     .arg(name));
    return what + Colon() + QLatin1Char(' ') + RefusalReason(error) +
           QStringLiteral("\n\nLa fenêtre montre de nouveau ce que contient le registre.") + EngineDetail(error);
}

QString RefusedEditText(const QString& name, const std::exception& error) {
    const QString what = name.isEmpty() ? QStringLiteral("Cette fiche ne peut pas être modifiée maintenant")
                                        : QStringLiteral("La fiche %1 ne peut pas être modifiée maintenant").arg(name);
    // Just a deleted record adds the sentence about the following record; for other refusals this
    // is empty and the reason is followed directly by the engine's message.
    const QString shown =
        IsRecordDeleted(error) ? QStringLiteral("\n\nLa fenêtre montre maintenant la fiche qui la suivait.") : QString();
    return what + Colon() + QLatin1Char(' ') + RefusalReason(error) + shown + EngineDetail(error);
}

QString RefusedInsertText(const std::exception& error) {
    return QStringLiteral("Une nouvelle fiche ne peut pas être créée maintenant") + Colon() + QLatin1Char(' ') +
           RefusalReason(error) + EngineDetail(error);
}

QString PendingAtQuitText(bool newRecord, const QString& name) {
    // The space travels with the name. Without a name the text reads "La nouvelle fiche n'est
    // pas"; with one it reads "La nouvelle fiche « NOM Prénom » n'est pas", so neither form has a
    // doubled or missing space.
    const QString who = name.isEmpty() ? QString() : QLatin1Char(' ') + name;
    const QString what = newRecord ? QStringLiteral("La nouvelle fiche%1 n'est pas encore enregistrée.").arg(who)
                                   : QStringLiteral("Les modifications de la fiche%1 ne sont pas encore "
                                                    "enregistrées.")
                                         .arg(who);
    // The arg() call belongs to this literal and not to the whole sum, so the name already placed
    // in what is not searched for markers. The first value agrees with the sentence before it:
    // "l'enregistrer" for the one new record, "les enregistrer" for the changes.
    return what + QStringLiteral("\n\nVoulez-vous %1 avant de quitter le programme%2?")
                      .arg(newRecord ? QStringLiteral("l'enregistrer") : QStringLiteral("les enregistrer"), kNbsp);
}

QString UnsavedArrowsText(const QString& name) {
    const QString what = name.isEmpty() ? QStringLiteral("Les valeurs changées n'ont pas été enregistrées")
                                        : QStringLiteral("Les valeurs changées de la fiche %1 n'ont pas été "
                                                         "enregistrées")
                                              .arg(name);
    // No exception is involved here, so the reason is a fixed sentence and no engine message
    // follows.
    return what + Colon() + QStringLiteral(" la fiche n'était pas en modification. Choisissez d'abord "
                                           "«%1Modifier%1», puis changez les valeurs et validez.")
                                .arg(kNbsp) +
           QStringLiteral("\n\nLa fenêtre montre de nouveau ce que contient le registre.");
}

}  // namespace lipidia
