#include "app/backups.h"

#include <QFileInfo>
#include <QRegularExpression>
#include <algorithm>
#include <cstdio>

#include "app/settings.h"
#include "engine/dataset/dbf_backup.h"
#include "platform/file.h"

namespace lipidia {

namespace {

void Note(const QString& text) { std::fprintf(stderr, "lipidia: %s\n", text.toLocal8Bit().constData()); }

// Removes the oldest day folders beyond keep.
void Prune(const QString& root, int keep) {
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
        days.pop_front();
    }
}

}  // namespace

QString BackupAtQuit(const QString& table, const QDate& day) {
    const QFileInfo info(table);
    if (!platform::FileExists(info.absoluteFilePath().toStdString())) return {};
    bool ok = false;
    int keep = LipidiaSettings()->value(QString::fromLatin1(kBackupCountKey), kDefaultBackupCount).toInt(&ok);
    if (!ok || keep < 0) keep = kDefaultBackupCount;
    if (keep == 0) return {};
    const QString root = info.absolutePath() + QStringLiteral("/sauvegardes");
    const QString folder = root + QLatin1Char('/') + day.toString(QStringLiteral("yyyy-MM-dd"));
    try {
        const dbf::TBackupResult r = dbf::BackupTable(info.absoluteFilePath().toStdString(), folder.toStdString());
        for (const std::string& fault : r.Faults)
            Note(QStringLiteral("la sauvegarde %1 : %2").arg(folder, QString::fromStdString(fault)));
    } catch (const platform::EFOpenError& e) {
        if (e.Reason() == platform::EFOpenError::frSharing)
            Note(QStringLiteral("pas de sauvegarde : un autre programme utilise le registre"));
        else
            Note(QStringLiteral("pas de sauvegarde : %1").arg(QString::fromLocal8Bit(e.what())));
        return {};
    } catch (const std::exception& e) {
        Note(QStringLiteral("la sauvegarde a échoué : %1").arg(QString::fromLocal8Bit(e.what())));
        return {};
    }
    Prune(root, keep);
    return folder;
}

}  // namespace lipidia
