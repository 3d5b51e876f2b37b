// The system's requests to end the program (SIGTERM at shutdown, SIGHUP when
// the session's terminal goes, SIGINT), turned into a descriptor a event
// loop can watch.
#pragma once

namespace platform {

// Installs the handlers once; answers a descriptor that becomes readable
// when one of these signals arrives, -1 when it cannot be set up.
int TerminationRequests();
// Empties the descriptor after it woke (no blocking).
void ClearTerminationRequests();

}  // namespace platform
