/*
 * Shows the built-in help pages in one separate window, made at the first request and reused until
 * CloseAll deletes it. ShowIndex and ShowContext record the request, then pass a page name to
 * Show. A "lipidia:" link in a page goes from the browser to QDesktopServices, which calls
 * OpenCommandLink, and from there to OnCommandLink.
 */
#include "app/help.h"

#include <QDesktopServices>
#include <QShortcut>
#include <QTextBrowser>
#include <QUrl>
#include <QVBoxLayout>
#include <QWidget>

#include "app/pictures.h"

namespace lipidia {

THHComp::THHComp(QObject* owner) : QObject(owner) {
    // The slot is found by its name at run time, so renaming it or moving it out of the slots
    // section still compiles but breaks the links. The handler serves the whole process: a second
    // THHComp would take the scheme over.
    QDesktopServices::setUrlHandler(QStringLiteral("lipidia"), this, "OpenCommandLink");
}

THHComp::~THHComp() {
    // Unregistered first, so that no link can reach an object being destroyed.
    QDesktopServices::unsetUrlHandler(QStringLiteral("lipidia"));
    CloseAll();
}

void THHComp::OpenCommandLink(const QUrl& url) {
    if (OnCommandLink) OnCommandLink(url.path());
}

QString THHComp::PageForContext(int context) {
    switch (context) {
    case 0: return QStringLiteral("fenetre.html");
    case kHistoryHelpContext: return QStringLiteral("historique.html");
    case kTypedResultsHelpContext: return QStringLiteral("saisie.html");
    default: return QStringLiteral("index.html");
    }
}

void THHComp::ShowIndex(const QString& file) {
    lastCommand_ = hcIndex;
    lastFile_ = file;
    // Context 0 is a real page, so -1 marks a request without a context.
    lastContext_ = -1;
    Show(QStringLiteral("index.html"));
}

void THHComp::ShowContext(const QString& file, int context) {
    lastCommand_ = hcContext;
    lastFile_ = file;
    lastContext_ = context;
    Show(PageForContext(context));
}

void THHComp::Show(const QString& page) {
    // browser_ is a QPointer: it turns null when CloseAll deletes the window that owns the
    // browser, and the next request then builds a new one.
    if (!browser_) {
        // A top-level window of its own, not tied to the main window's
        // modal boxes; it lives until CloseAll.
        auto* window = new QWidget(nullptr, Qt::Window);
        // Closing only hides the window, so the show() below can bring it back.
        window->setAttribute(Qt::WA_DeleteOnClose, false);
        window->setWindowTitle(QStringLiteral("Aide de LIPIDIA"));
        window->setWindowIcon(ProgramIcon());
        window->resize(640, 560);
        auto* layout = new QVBoxLayout(window);
        layout->setContentsMargins(0, 0, 0, 0);
        browser_ = new QTextBrowser(window);
        browser_->setOpenExternalLinks(true);
        browser_->setSearchPaths({QStringLiteral(":/help")});
        // The pages are written dark on light: their own colours whatever
        // the theme (a dark theme's background under them left them
        // unreadable).
        QPalette pages = browser_->palette();
        pages.setColor(QPalette::Base, Qt::white);
        pages.setColor(QPalette::Text, Qt::black);
        pages.setColor(QPalette::Link, QColor(0, 0, 160));
        pages.setColor(QPalette::LinkVisited, QColor(85, 26, 139));
        browser_->setPalette(pages);
        layout->addWidget(browser_);
        // Escape closes the help window.
        auto* close = new QShortcut(QKeySequence(Qt::Key_Escape), window);
        connect(close, &QShortcut::activated, window, &QWidget::close);
        windows_.emplace_back(window);
    }
    browser_->setSource(QUrl(QStringLiteral("qrc:/help/") + page));
    QWidget* window = browser_->window();
    window->show();
    // Needed when the window is already open behind another one, where show() changes nothing.
    window->raise();
    window->activateWindow();
}

int THHComp::OpenWindows() const {
    int n = 0;
    // A window closed by the user stays in the list, hidden, and is not counted.
    for (const auto& w : windows_)
        if (w && w->isVisible()) ++n;
    return n;
}

void THHComp::CloseAll() {
    for (auto& w : windows_)
        if (w) delete w.data();
    windows_.clear();
}

}  // namespace lipidia
