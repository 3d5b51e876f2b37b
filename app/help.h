// The help component of the main window: shows the program's own French
// help pages in a help window of its own. A help file is named as
// "lipidia.chm", bare or with the program's folder; both name the pages
// built into the program.
#pragma once

#include <QObject>
#include <QPointer>
#include <QString>
#include <vector>

#include <QTextBrowser>
#include <QUrl>
#include <functional>
class QWidget;

namespace lipidia {

// The help context of the patient's history window.
inline constexpr int kHistoryHelpContext = 14;
// The help context of the typed-results window.
inline constexpr int kTypedResultsHelpContext = 15;

class THHComp : public QObject {
    Q_OBJECT
public:
    enum TCommand : uint8_t { hcNone, hcIndex, hcContext };

    explicit THHComp(QObject* owner = nullptr);
    ~THHComp() override;

    const QString& HelpFile() const { return helpFile_; }
    void SetHelpFile(const QString& file) { helpFile_ = file; }

    // The index (table of contents) of a help file.
    void ShowIndex(const QString& file);
    // The page of a help context of a help file.
    void ShowContext(const QString& file, int context);
    // Closes every help window this component opened.
    void CloseAll();

    // The last request, as the help engine received it.
    TCommand LastCommand() const { return lastCommand_; }
    const QString& LastFile() const { return lastFile_; }
    int LastContext() const { return lastContext_; }
    // The help windows still open.
    int OpenWindows() const;
    QTextBrowser* Browser() const { return browser_; }

    // The page shown for a help context (context 0 is the main window).
    static QString PageForContext(int context);

    // Links of the pages that run a command of the program
    // ("lipidia:historique"): the name after "lipidia:" is handed here.
    std::function<void(const QString& command)> OnCommandLink;

public slots:
    void OpenCommandLink(const QUrl& url);

private:
    void Show(const QString& page);
    QString helpFile_;
    std::vector<QPointer<QWidget>> windows_;
    QPointer<QTextBrowser> browser_;
    TCommand lastCommand_ = hcNone;
    QString lastFile_;
    int lastContext_ = -1;
};

}  // namespace lipidia
