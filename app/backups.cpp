/*
 * Copies the register into a dated folder beside it, records the outcome, thins out old copies and
 * words a failure for the user. BackupAtQuit returns its result for ShowQuitBackupFailure and also
 * stores it through Remember, which is where RemindFailedBackup finds it in a later run. Folder
 * and Failure can both be filled: a copy whose check found faults exists on disk but counts as
 * failed.
 */
#include "app/backups.h"

#include <QFileInfo>
#include <QRegularExpression>
#include <algorithm>
#include <cstdio>

#include "app/ansi.h"
#include "app/dialogs.h"
#include "app/settings.h"
#include "engine/dataset/dbf_backup.h"
#include "platform/file.h"

namespace lipidia {

namespace {

const QChar kNbsp(0x00A0);

void Note(const QString& text) { std::fprintf(stderr, "lipidia: %s\n", text.toLocal8Bit().constData()); }

// Removes the oldest day folders beyond keep.
void Prune(const QString& root, int keep) {
    // Only names shaped like a day are candidates, so other folders kept here stay. With the year
    // first and fixed widths, sorting as text is sorting by date.
    static const QRegularExpression day(QStringLiteral("^\\d{4}-\\d{2}-\\d{2}$"));
    // Links count as day folders, and are never gone through.
    QStringList days;
    for (const platform::TFolderEntry& e : platform::ListFolder(root.toStdString()))
        if ((e.Kind == platform::fkFolder || e.Kind == platform::fkLink) && day.match(QString::fromStdString(e.Name)).hasMatch())
            days.push_back(QString::fromStdString(e.Name));
    std::sort(days.begin(), days.end());
    while (days.size() > keep) {
        if (!platform::RemoveTree((root + QLatin1Char('/') + days.front()).toStdString()))
            Note(QStringLiteral("la sauvegarde %1 n'a pas pu être effacée").arg(days.front()));
        // Dropped from the list even when the removal failed, so that the loop moves on and ends.
        // With keep 2, the days 2024-01-30, 2024-01-31 and 2024-02-01 lose only the first.
        days.pop_front();
    }
}

QString DayText(const QString& isoDay) {
    const QDate d = QDate::fromString(isoDay, Qt::ISODate);
    // 2024-03-05 becomes 05/03/2024; text that is not a date is shown as stored.
    return d.isValid() ? d.toString(QStringLiteral("dd/MM/yyyy")) : isoDay;
}

// Remembers the outcome: a failure until the next success.
void Remember(const TQuitBackup& backup, const QDate& day) {
    auto s = LipidiaSettings();
    const QString iso = day.toString(Qt::ISODate);
    if (backup.Failure.isEmpty()) {
        s->remove(QString::fromLatin1(kFailedBackupDayKey));
        s->remove(QString::fromLatin1(kFailedBackupReasonKey));
        s->setValue(QString::fromLatin1(kLastBackupDayKey), iso);
    } else {
        // The day of the last success is left alone here, so LastMade() can still name it beside
        // the failure.
        s->setValue(QString::fromLatin1(kFailedBackupDayKey), iso);
        s->setValue(QString::fromLatin1(kFailedBackupReasonKey), backup.Failure);
    }
}

QString LastMade() {
    const QString last = LipidiaSettings()->value(QString::fromLatin1(kLastBackupDayKey)).toString();
    return last.isEmpty() ? QStringLiteral("Aucune sauvegarde du registre n'a été faite en quittant LIPIDIA sur ce "
                                           "poste.")
                          : QStringLiteral("La dernière sauvegarde faite en quittant LIPIDIA sur ce poste date du "
                                           "%1.")
                                .arg(DayText(last));
}

const char* kHelpHint = "Voyez la page d'aide « Sauvegardes et réparation ».";

QString HelpHint() {
    return QString::fromUtf8(kHelpHint)
        .replace(QStringLiteral("« "), QStringLiteral("«") + kNbsp)
        .replace(QStringLiteral(" »"), QString(kNbsp) + QStringLiteral("»"));
}

}  // namespace

TQuitBackup BackupAtQuit(const QString& table, const QDate& day) {
    TQuitBackup backup;
    const QFileInfo info(table);
    // This return and the one for a count of 0 skip Remember(), so a failure recorded earlier
    // stays recorded.
    if (!platform::FileExists(info.absoluteFilePath().toStdString())) return backup;
    bool ok = false;
    int keep = LipidiaSettings()->value(QString::fromLatin1(kBackupCountKey), kDefaultBackupCount).toInt(&ok);
    // A stored 0 turns backups off, while -3 or abc falls back to 10.
    if (!ok || keep < 0) keep = kDefaultBackupCount;
    if (keep == 0) return backup;
    const QString root = info.absolutePath() + QStringLiteral("/sauvegardes");
    // The format must match the pattern in Prune(), or old folders would pile up. A register in
    // /data on 5 March 2024 goes to /data/sauvegardes/2024-03-05.
    const QString folder = root + QLatin1Char('/') + day.toString(QStringLiteral("yyyy-MM-dd"));
    // The backups' folder is the practice's own: a link there could send
    // the copy anywhere, and pruning through it delete anything.
    if (platform::KindOf(root.toStdString()) == platform::fkLink) {
        backup.Failure = QStringLiteral("le dossier des sauvegardes (%1) est un lien vers un autre endroit%2: "
                                        "LIPIDIA n'écrit pas au travers d'un lien.")
                             .arg(root)
                             .arg(kNbsp);
        Note(QStringLiteral("pas de sauvegarde : %1").arg(backup.Failure));
        Remember(backup, day);
        return backup;
    }
    try {
        const dbf::TBackupResult r = dbf::BackupTable(info.absoluteFilePath().toStdString(), folder.toStdString());
        // Every fault goes to stderr, but the message for the user quotes only the first.
        for (const std::string& fault : r.Faults)
            Note(QStringLiteral("la sauvegarde %1 : %2").arg(folder, QString::fromStdString(fault)));
        // Set only once BackupTable() has returned. An exception leaves it empty, and the pruning
        // below is then skipped, so a failed copy does not cost an older one.
        backup.Folder = folder;
        if (!r.Faults.empty())
            backup.Failure = QStringLiteral("la copie a été faite, mais sa vérification a trouvé des défauts%1: le "
                                            "registre lui-même est sans doute endommagé (%2).")
                                 .arg(kNbsp)
                                 .arg(MessageText(r.Faults.front()));
    } catch (const platform::EFOpenError& e) {
        if (e.Reason() == platform::EFOpenError::frSharing)
            backup.Failure = QStringLiteral("un autre programme modifiait le registre.");
        else
            backup.Failure = MessageText(e.what());
    } catch (const std::exception& e) {
        backup.Failure = QStringLiteral("la copie a échoué (%1).").arg(MessageText(e.what()));
    }
    if (!backup.Failure.isEmpty()) Note(QStringLiteral("pas de sauvegarde : %1").arg(backup.Failure));
    Remember(backup, day);
    if (!backup.Folder.isEmpty()) Prune(root, keep);
    return backup;
}

void ShowQuitBackupFailure(const TQuitBackup& backup) {
    if (backup.Failure.isEmpty()) return;
    // The first call fills %1, the second fills %2 to %4 in a single pass, so a percent sign and
    // digit inside the reason, as in a folder's path, are not taken for a marker.
    ShowWarning(QStringLiteral("La sauvegarde du registre n'a pas pu être faite%1: %2\n\n%3\n\n%4")
                    .arg(kNbsp)
                    .arg(backup.Failure, LastMade(), HelpHint()));
}

void RemindFailedBackup() {
    auto s = LipidiaSettings();
    const QString day = s->value(QString::fromLatin1(kFailedBackupDayKey)).toString();
    if (day.isEmpty()) return;
    const QString reason = s->value(QString::fromLatin1(kFailedBackupReasonKey)).toString();
    // The settings are let go before LastMade() opens them again itself.
    s.reset();
    ShowWarning(QStringLiteral("Rappel%1: la sauvegarde du registre faite en quittant LIPIDIA le %2 a échoué%1: "
                               "%3\n\n%4\n\n%5")
                    .arg(kNbsp)
                    .arg(DayText(day), reason, LastMade(), HelpHint()));
}

}  // namespace lipidia
