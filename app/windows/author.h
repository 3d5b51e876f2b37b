// Who the About window presents: the author's name, profession, the nine
// lines of qualifications shown in turn, and the web and mail addresses.
// The values are neutral placeholders; a practice replaces them here.
// The mail address is the one the main window shows at its bottom.
#pragma once

#include <QString>
#include <QStringList>

#include "app/principal.h"

namespace lipidia::author {

inline QString Name() { return QStringLiteral("Dr Claude Exemple"); }
inline QString Profession() { return QStringLiteral("Médecin biologiste"); }
inline QStringList Qualifications() {
    return {
        QStringLiteral("Docteur en médecine"),
        QStringLiteral("Biologiste médical"),
        QStringLiteral("Ancien interne des hôpitaux"),
        QStringLiteral("Diplôme universitaire de lipidologie"),
        QStringLiteral("Diplôme universitaire de nutrition"),
        QStringLiteral("Prévention des maladies cardiovasculaires"),
        QStringLiteral("Biochimie clinique"),
        QStringLiteral("Informatique médicale"),
        QStringLiteral("Formation médicale continue"),
    };
}
inline QString WebAddress() { return QStringLiteral("https://www.lipidia.example/"); }
inline QString MailAddress() { return kAuthorMail; }

}  // namespace lipidia::author
