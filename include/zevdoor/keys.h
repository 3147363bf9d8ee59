// Keys from both sides, merged into one stream: the sysop's keyboard and
// the caller's line. A key is its character (0-255), or 256 + the PC's
// scan code for an extended key (the cursor keys, F1-F10, ALT-letters).
// A caller's cursor keys (ESC "[" A-D) come as the PC's cursor keys.
//
// Endings: a wait runs the session watch (watch.h), so it can end with
// kTimeUp, kInactivity, kCarrierLost or kSignal; a sysop's hot key taken on
// the way (sysop.h) can end it with kSysopHangUp or kLockOut.
#pragma once

#include <zevdoor/export.h>

#include <cstdint>

namespace door {

// Extended key codes.
inline constexpr int32_t kKeyUp = 256 + 72;
inline constexpr int32_t kKeyDown = 256 + 80;
inline constexpr int32_t kKeyLeft = 256 + 75;
inline constexpr int32_t kKeyRight = 256 + 77;
inline constexpr int32_t kKeyPageUp = 256 + 73;
inline constexpr int32_t kKeyPageDown = 256 + 81;
inline constexpr int32_t kKeyHome = 256 + 71;
inline constexpr int32_t kKeyEnd = 256 + 79;
// F1 .. F10 are kKeyF1 + 0 .. 9.
inline constexpr int32_t kKeyF1 = 256 + 59;
// ALT-F1 .. ALT-F10 are kKeyAltF1 + 0 .. 9.
inline constexpr int32_t kKeyAltF1 = 256 + 104;

// Waits for a key from either side and takes it. A local key goes first;
// a local extended key is the sysop's (its hot key is carried out first,
// sysop.h) and is then returned like any other. Endings: see above.
ZEVDOOR_API int32_t GetKey();
// Returns after hundredths/100 seconds, or earlier when a key waits on
// either side (it is not taken). The watch runs meanwhile. Endings: see
// above.
ZEVDOOR_API void Wait(int32_t hundredths);
// A local key waits (it is not taken).
ZEVDOOR_API bool LocalKeyReady();
// A caller's byte waits (it is not taken); also sends the caller what the
// line still holds. Ends nothing but a session whose carrier is gone
// (kCarrierLost).
ZEVDOOR_API bool RemoteCharReady();

}  // namespace door
