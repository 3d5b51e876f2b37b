/*
 * Routes the session manager's request and the termination signals to the main window's
 * SessionEnding, and records in one flag that the program is ending.
 */
#include "app/session_end.h"

#include <QApplication>
#include <QSessionManager>
#include <QSocketNotifier>

#include "app/principal.h"
#include "platform/termination.h"

namespace lipidia {

namespace {

bool sessionEnded = false;

}  // namespace

bool SessionEnded() { return sessionEnded; }

void WatchSessionEnd(TForm1& form) {
    QObject::connect(qApp, &QGuiApplication::commitDataRequest, &form, [&form](QSessionManager& manager) {
        const bool mayAsk = manager.allowsInteraction();
        const bool ends = form.SessionEnding(mayAsk);
        // allowsInteraction() obtained the right to show boxes; it is given back once the window
        // has finished asking.
        if (mayAsk) manager.release();
        if (!ends) manager.cancel();
        // Once true, the flag stays true, even if a later request is cancelled.
        sessionEnded = sessionEnded || ends;
    });

    const int requests = platform::TerminationRequests();
    // With no descriptor to watch, the session manager's request alone remains connected.
    if (requests < 0) return;
    auto* notifier = new QSocketNotifier(requests, QSocketNotifier::Read, &form);
    QObject::connect(notifier, &QSocketNotifier::activated, &form, [&form] {
        // The notifier fires for as long as there is something to read, so the request is cleared
        // first.
        platform::ClearTerminationRequests();
        // Nobody may be at the screen: save what is pending, then end.
        sessionEnded = true;
        form.SessionEnding(false);
        form.Terminate();
    });
}

}  // namespace lipidia
