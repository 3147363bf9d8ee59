// Keys from both sides merged into one stream, and the polling pause.
#pragma once

#include <zevdoor/keys.h>

#include <cstdint>

namespace door {

// Waits on the line alone for a caller's byte and takes it.
uint8_t RemoteRead();
void ReleaseTimeSlice();
// Gives up one time slice as a wait for a local key does: only a local key
// cuts it short, and bytes waiting on the line do not.
void ReleaseTimeSliceForLocalKey();
// Blocks, with the watch running, until a local key is waiting (it is not
// taken). Caller bytes that arrive meanwhile stay queued for later and do
// not wake it; a caller who hangs up ends the session with the
// carrier-lost ending.
void WaitForLocalKey();
// Blocks until a local key is waiting (it is not taken), for a window that
// holds the session while the sysop types in it (the dialogs, the user
// editor). Nothing else runs meanwhile: no watch, and a caller who hangs up
// ends nothing here, so what the sysop types is finished first and the
// carrier-lost ending comes at the next carrier check. A signal from the
// board still ends the door at once. Each pass blocks in the PC's idle wait
// on the keyboard alone, so caller bytes waiting unread do not make it spin.
void WaitForSysopKey();

}  // namespace door
