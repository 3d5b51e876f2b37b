#include "app/labimport.h"

#include <QApplication>
#include <QDate>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMessageBox>

#include "app/dialogs.h"
#include "app/settings.h"
#include "app/today.h"
#include "hprim/hprim_import.h"
#include "platform/file.h"

namespace lipidia {

namespace {

// The hprim code takes paths as std::string, so the name is encoded as the platform's file
// functions expect it.
std::string Local(const QString& path) { return QFile::encodeName(path).toStdString(); }

// The most of a summary the box itself shows (about ten lines).
constexpr qsizetype kSummaryShownChars = 600;

// The box of the summary: no icon when every file was read, the warning
// icon when one was refused; the report lines behind "details", a
// scrolling area. A summary too long for the box (many files refused)
// shows its beginning and goes whole into the details, so that the box
// stays within the screen and its OK button within reach.
void ShowSummary(QWidget* owner, const QString& summary, const QString& details, bool rejected) {
    QString text = summary, more = details;
    if (summary.size() > kSummaryShownChars) {
        qsizetype cut = summary.lastIndexOf(QLatin1Char(' '), kSummaryShownChars - 40);
        if (cut <= 0) cut = kSummaryShownChars - 40;
        text = summary.left(cut) + QStringLiteral(" … (la suite dans les détails)");
        more = summary + QStringLiteral("\n\n") + details;
    }
    QMessageBox box(rejected ? QMessageBox::Warning : QMessageBox::NoIcon, QString::fromLatin1(kAppTitle), text,
                    QMessageBox::Ok, owner);
    if (!more.isEmpty()) box.setDetailedText(more);
    box.exec();
}

}  // namespace

QString IncomingFolder(const QString& registerFolder) {
    QString folder = LipidiaSettings()->value(QString::fromLatin1(kIncomingFolderKey)).toString().trimmed();
    // Only "~" alone or a leading "~/" is expanded: with the home /home/u, "~/labo" gives
    // /home/u/labo, while "~labo" stays a relative name.
    if (folder == QLatin1String("~")) folder = QDir::homePath();
    else if (folder.startsWith(QLatin1String("~/"))) folder = QDir::homePath() + folder.mid(1);
    if (folder.isEmpty()) folder = QStringLiteral("entrant");
    // An absolute folder passes through unchanged; "../labo" taken from /data/reg becomes
    // /data/labo.
    return QDir::cleanPath(QDir(registerFolder).absoluteFilePath(folder));
}

void ImportLabFiles(QWidget* owner, const QString& tablePath) {
    const QString registerFolder = QFileInfo(tablePath).absolutePath();
    const QString folder = IncomingFolder(registerFolder);
    if (const std::string refusal = hprim::IncomingFolderRefusal(Local(folder)); !refusal.empty()) {
        ShowWarning(QString::fromStdString(refusal) + QLatin1Char('.'));
        return;
    }
    if (!platform::MakeFolders(Local(folder))) {
        ShowWarning(QStringLiteral("Le dossier des fichiers du laboratoire « %1 » ne peut pas être créé.").arg(folder));
        return;
    }
    bool any = false;
    for (const platform::TFolderEntry& e : platform::ListFolder(Local(folder)))
        any = any || (e.Kind == platform::fkFile && !e.Name.empty() && e.Name[0] != '.');
    if (!any) {
        ShowSummary(owner,
                    QStringLiteral("Aucun fichier du laboratoire à importer : le dossier « %1 » est vide.").arg(folder),
                    {}, false);
        return;
    }

    hprim::TMapping mapping;
    const QString mappingPath = QDir(registerFolder).filePath(QString::fromLatin1(kMappingFileName));
    if (platform::KindOf(Local(mappingPath)) != platform::fkMissing) {
        std::string text;
        try {
            text = platform::ReadWholeFile(Local(mappingPath));
        } catch (const platform::EFOpenError&) {
            ShowWarning(QStringLiteral("Le fichier de correspondances « %1 » ne peut pas être lu. Aucun fichier n'a "
                                       "été importé.")
                            .arg(mappingPath));
            return;
        }
        try {
            mapping = hprim::TMapping::WithFile(text);
        } catch (const hprim::TMappingError& e) {
            ShowWarning(QStringLiteral("Le fichier de correspondances « %1 » est incorrect, ligne %2 : %3. Aucun "
                                       "fichier n'a été importé.")
                            .arg(mappingPath)
                            .arg(e.Line)
                            .arg(QString::fromStdString(e.Message)));
            return;
        }
    }

    const QDate today = Today();
    std::vector<hprim::TFileReport> reports;
    std::string stopped;
    QApplication::setOverrideCursor(Qt::WaitCursor);
    try {
        hprim::TRegisterImport import(Local(tablePath), std::move(mapping),
                                      hprim::TImportOptions{false, {today.year(), today.month(), today.day()}});
        reports = hprim::ImportFolder(import, Local(folder));
        stopped = import.Stopped();
    } catch (...) {
        QApplication::restoreOverrideCursor();
        throw;
    }
    QApplication::restoreOverrideCursor();

    QString details;
    bool rejected = false;
    for (const hprim::TFileReport& r : reports) {
        rejected = rejected || r.Rejected();
        details += QString::fromStdString(r.Name) + QStringLiteral(" :\n");
        if (!r.Rejection.empty()) details += QStringLiteral("  fichier rejeté, ") + QString::fromStdString(r.Rejection) + "\n";
        for (const hprim::TMessageReport& m : r.Messages) details += QStringLiteral("  ") + QString::fromStdString(m.Line) + "\n";
        if (!r.MoveFailure.empty()) details += QStringLiteral("  ") + QString::fromStdString(r.MoveFailure) + "\n";
        if (!r.NoteFailure.empty()) details += QStringLiteral("  ") + QString::fromStdString(r.NoteFailure) + "\n";
    }
    ShowSummary(owner, QString::fromStdString(hprim::SummaryText(reports, false, stopped)), details,
                rejected || !stopped.empty());
}

}  // namespace lipidia
