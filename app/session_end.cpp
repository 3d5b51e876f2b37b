#include "app/session_end.h"

#include <QApplication>
#include <QSessionManager>
#include <QSocketNotifier>
#include <csignal>
#include <fcntl.h>
#include <unistd.h>

#include "app/principal.h"

namespace lipidia {

namespace {

int wakeFds[2] = {-1, -1};
bool sessionEnded = false;

extern "C" void OnTerminationSignal(int) {
    const char byte = 1;
    const ssize_t written = ::write(wakeFds[1], &byte, 1);  // async-signal-safe
    (void)written;
}

}  // namespace

bool SessionEnded() { return sessionEnded; }

void WatchSessionEnd(TForm1& form) {
    QObject::connect(qApp, &QGuiApplication::commitDataRequest, &form, [&form](QSessionManager& manager) {
        const bool mayAsk = manager.allowsInteraction();
        const bool ends = form.SessionEnding(mayAsk);
        if (mayAsk) manager.release();
        if (!ends) manager.cancel();
        sessionEnded = sessionEnded || ends;
    });

    if (wakeFds[0] < 0 && ::pipe2(wakeFds, O_CLOEXEC | O_NONBLOCK) != 0) return;
    auto* notifier = new QSocketNotifier(wakeFds[0], QSocketNotifier::Read, &form);
    QObject::connect(notifier, &QSocketNotifier::activated, &form, [&form] {
        char bytes[16];
        while (::read(wakeFds[0], bytes, sizeof bytes) > 0) {
        }
        // Nobody may be at the screen: save what is pending, then end.
        sessionEnded = true;
        form.SessionEnding(false);
        form.Terminate();
    });
    struct sigaction action = {};
    action.sa_handler = OnTerminationSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (int signal : {SIGTERM, SIGHUP, SIGINT}) sigaction(signal, &action, nullptr);
}

}  // namespace lipidia
