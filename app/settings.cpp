#include "app/settings.h"

#include <QDir>
#include <QStandardPaths>

#include "platform/paths.h"

namespace lipidia {

std::unique_ptr<QSettings> LipidiaSettings() {
    // The path is worked out on every call, so that a changed
    // XDG_CONFIG_HOME (tests) or QStandardPaths' test mode is followed.
    const QString config = QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation);
    return std::make_unique<QSettings>(config + QStringLiteral("/Lipidia/lipidia.conf"), QSettings::IniFormat);
}

QString ConfiguredRegisterFolder() {
    QString folder = LipidiaSettings()->value(QString::fromLatin1(kRegisterFolderKey)).toString().trimmed();
    if (folder == QLatin1String("~")) folder = QDir::homePath();
    else if (folder.startsWith(QLatin1String("~/"))) folder = QDir::homePath() + folder.mid(1);
    if (folder.isEmpty()) return {};
    return QDir::cleanPath(QDir(folder).absolutePath());
}

QString ApplyRegisterFolder() {
    platform::SetConfiguredLipidiaDir(ConfiguredRegisterFolder().toStdString());
    return QString::fromStdString(platform::LipidiaDir());
}

}  // namespace lipidia
