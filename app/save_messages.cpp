#include "app/save_messages.h"

#include <QFileInfo>
#include <cstring>

#include "app/ansi.h"
#include "engine/table/dbf_str.h"

namespace lipidia {

namespace {

const QChar kNbsp(0x00A0);

// "text :" with the non-breaking space of French typography.
QString Colon() { return QString(kNbsp) + QLatin1Char(':'); }

QString EngineDetail(const std::exception& error) {
    QString text = MessageText(error.what()).simplified();
    return QStringLiteral("\n\nMessage du moteur") + Colon() + QLatin1Char(' ') + text;
}

bool StartsWith(const char* text, const char* prefix) { return std::strncmp(text, prefix, std::strlen(prefix)) == 0; }

bool EndsWith(const char* text, const char* suffix) {
    const size_t n = std::strlen(text), m = std::strlen(suffix);
    return n >= m && std::strcmp(text + n - m, suffix) == 0;
}

// The name of the file an engine message quotes first ("lipidia.mdx").
QString QuotedFileName(const char* what) {
    const QString text = MessageText(what);
    const qsizetype open = text.indexOf(QLatin1Char('"'));
    const qsizetype close = open < 0 ? -1 : text.indexOf(QLatin1Char('"'), open + 1);
    if (close < 0) return {};
    return QFileInfo(text.mid(open + 1, close - open - 1)).fileName();
}

}  // namespace

QString RefusalReason(const std::exception& error) {
    const char* what = error.what();
    if (std::strcmp(what, dbf::STRING_RECORD_LOCKED) == 0)
        return QStringLiteral("un autre poste modifie cette fiche en ce moment.");
    if (IsRecordDeleted(error)) return QStringLiteral("un autre poste a supprimé cette fiche entre-temps.");
    if (std::strcmp(what, dbf::STRING_WRITE_INDEX_ERROR) == 0)
        return QStringLiteral("l'écriture dans le registre a échoué (disque plein%1?) et l'index des noms est "
                              "peut-être abîmé%1: voyez la page d'aide «%1Sauvegardes et réparation%1».")
            .arg(kNbsp);
    if (StartsWith(what, "Error while writing occurred"))
        return QStringLiteral("l'écriture dans le registre a échoué (disque plein%1?).").arg(kNbsp);
    if (StartsWith(what, "Key violation"))
        return QStringLiteral("une autre fiche porte déjà la même clé d'index.");
    // An index the engine cannot keep in step here (its collation is not
    // available): the table refuses every change.
    if (StartsWith(what, "Index file \"") && EndsWith(what, "The table can not be modified."))
        return QStringLiteral("l'index des noms («%1%2%1») ne peut pas servir sur ce poste (l'ordre de tri qu'il "
                              "demande n'y est pas disponible)%1: pour qu'il reste d'accord avec les fiches, le "
                              "registre peut être consulté mais pas modifié. Faites vérifier le poste et le registre "
                              "par la personne qui s'en occupe.")
            .arg(kNbsp, QuotedFileName(what));
    if (std::strcmp(what, dbf::STRING_NEED_EXCLUSIVE_ACCESS) == 0)
        return QStringLiteral("un autre programme s'est réservé le registre.");
    return QStringLiteral("le registre a refusé l'écriture.");
}

bool IsRecordDeleted(const std::exception& error) {
    return std::strcmp(error.what(), dbf::STRING_RECORD_DELETED) == 0;
}

QString RecordName(const QString& nom, const QString& prenom) {
    const QString who = (nom.trimmed() + QLatin1Char(' ') + prenom.trimmed()).trimmed();
    if (who.isEmpty()) return {};
    return QStringLiteral("«") + kNbsp + who + kNbsp + QStringLiteral("»");
}

QString RefusedSaveText(bool newRecord, const QString& name, const std::exception& error) {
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
    const QString shown =
        IsRecordDeleted(error) ? QStringLiteral("\n\nLa fenêtre montre maintenant la fiche qui la suivait.") : QString();
    return what + Colon() + QLatin1Char(' ') + RefusalReason(error) + shown + EngineDetail(error);
}

QString RefusedInsertText(const std::exception& error) {
    return QStringLiteral("Une nouvelle fiche ne peut pas être créée maintenant") + Colon() + QLatin1Char(' ') +
           RefusalReason(error) + EngineDetail(error);
}

QString PendingAtQuitText(bool newRecord, const QString& name) {
    const QString who = name.isEmpty() ? QString() : QLatin1Char(' ') + name;
    const QString what = newRecord ? QStringLiteral("La nouvelle fiche%1 n'est pas encore enregistrée.").arg(who)
                                   : QStringLiteral("Les modifications de la fiche%1 ne sont pas encore "
                                                    "enregistrées.")
                                         .arg(who);
    return what + QStringLiteral("\n\nVoulez-vous %1 avant de quitter le programme%2?")
                      .arg(newRecord ? QStringLiteral("l'enregistrer") : QStringLiteral("les enregistrer"), kNbsp);
}

QString UnsavedArrowsText(const QString& name) {
    const QString what = name.isEmpty() ? QStringLiteral("Les valeurs changées n'ont pas été enregistrées")
                                        : QStringLiteral("Les valeurs changées de la fiche %1 n'ont pas été "
                                                         "enregistrées")
                                              .arg(name);
    return what + Colon() + QStringLiteral(" la fiche n'était pas en modification. Choisissez d'abord "
                                           "«%1Modifier%1», puis changez les valeurs et validez.")
                                .arg(kNbsp) +
           QStringLiteral("\n\nLa fenêtre montre de nouveau ce que contient le registre.");
}

}  // namespace lipidia
