// Signals from the board or the system: SIGHUP and SIGTERM count as a lost
// carrier, SIGINT as well; SIGPIPE never ends the door.
#pragma once

namespace platform::host {

void InstallSignalHandlers();
// True once SIGHUP, SIGTERM or SIGINT has arrived.
bool HangupSignalled();
// Number of the signal that arrived, 0 if none.
int SignalNumber();

}  // namespace platform::host
