/*
 * A caught signal becomes a byte in a pipe, whose read end the event loop watches and then drains.
 */
#include "platform/termination.h"

#include <csignal>
#include <fcntl.h>
#include <initializer_list>
#include <unistd.h>

namespace platform {

namespace {

int wakeFds[2] = {-1, -1};

extern "C" void OnTerminationSignal(int) {
    const char byte = 1;
    // A full pipe loses this byte, but its read end is readable already.
    const ssize_t written = ::write(wakeFds[1], &byte, 1);  // async-signal-safe
    (void)written;
}

}  // namespace

int TerminationRequests() {
    if (wakeFds[0] >= 0) return wakeFds[0];
    // Made before the handlers are installed, so none writes to -1.
    if (::pipe2(wakeFds, O_CLOEXEC | O_NONBLOCK) != 0) return -1;
    struct sigaction action = {};
    action.sa_handler = OnTerminationSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (int signal : {SIGTERM, SIGHUP, SIGINT}) sigaction(signal, &action, nullptr);
    return wakeFds[0];
}

void ClearTerminationRequests() {
    char bytes[16];
    // Several waiting signals are drained together; the empty non-blocking pipe gives -1 and ends
    // the loop.
    while (wakeFds[0] >= 0 && ::read(wakeFds[0], bytes, sizeof bytes) > 0) {
    }
}

}  // namespace platform
