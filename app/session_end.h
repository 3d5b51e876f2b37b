// The end of the user's session: the session manager's request (logout,
// shutdown) and the termination signals (SIGTERM, SIGHUP, SIGINT) that end
// a program without one. Either way the main window's SessionEnding rules
// apply, so a pending change is never dropped unsaid.
#pragma once

namespace lipidia {

class TForm1;

// Watches for the session's end for the main window, for as long as the
// application runs. The signal handlers only wake the event loop; the
// window's work runs there.
void WatchSessionEnd(TForm1& form);

// True once the session's end (or a termination signal) ended the
// program: nobody may be at the screen to answer a box any more.
bool SessionEnded();

}  // namespace lipidia
