// The session watch: the caller's time limit, inactivity and the carrier.
// It runs by itself inside every output and key call (output.h, keys.h):
// about once a second it redraws the status bar, shows a node message that
// has come (sysop.h), ends a session whose time is up (kTimeUp, after a
// notice to the caller) or whose caller has been idle for the board's
// inactivity time (kInactivity), and updates the node's state record. A
// caller who hangs up ends the session with kCarrierLost, a signal from the
// board with kSignal. A door only calls it itself in a long computation.
#pragma once

#include <zevdoor/export.h>

#include <cstdint>

namespace door {

// The caller's time left, in minutes and in seconds (negative once over);
// the time limit of the drop file less the time of this session.
ZEVDOOR_API int32_t TimeLeftMinutes();
ZEVDOOR_API int32_t TimeLeftSeconds();
// One step of the watch (the full check at every 25th call). Endings: see
// above.
ZEVDOOR_API void WatchTick();
// True while the caller is there (always in a local session); a carrier
// that is gone ends the session (kCarrierLost) and does not return.
ZEVDOOR_API bool CarrierCheck();

}  // namespace door
