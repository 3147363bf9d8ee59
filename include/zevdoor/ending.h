// How a session ends. Every ending of the kit is done in place by the call
// that meets it: the call does not return, the caller's terminal is left in
// its defaults, the session log gets its ending line and the process ends
// with the exit code. The header comment of each call names the endings it
// can cause; a door ends itself with NoteEnding and ExitProgram.
#pragma once

#include <zevdoor/export.h>
#include <zevdoor/lstring.h>

#include <cstdint>

namespace door {

// How a session ended, as the session log and the node's state record say
// it ("normal end", "time up", ...).
enum class SessionEnding : uint8_t {
  kNone,          // nothing noted yet: the log says "ended"
  kNormal,        // the door finished
  kUsage,         // the usage screen was shown (no port or speed given)
  kTimeUp,        // the caller's time ran out
  kInactivity,    // no key for the board's inactivity time
  kCarrierLost,   // the caller hung up (or the line went)
  kSignal,        // the board or the system ended the door (SIGHUP, SIGTERM, SIGINT)
  kSysopHangUp,   // the sysop hung up (ALT-H)
  kLockOut,       // the sysop locked the caller out (ALT-L)
  kStartUpError,  // the door could not start (a missing file, a bad line)
  kRunTimeError,  // a file operation failed with no handling of its own
  kSwapInFailed,  // the door could not take its memory back after a program
};

// Notes how the session is ending, with the text of an error for the log.
// The first ending noted stands: a hang-up that finds the carrier gone stays
// the ending that hung up. Ends nothing by itself.
ZEVDOOR_API void NoteEnding(SessionEnding ending, const LString& text = LString());

// Ends the program in place with the exit code: the caller's terminal left
// in its defaults, the session log's ending line (the ending noted, or
// "ended"), the node's last state record, the local screen shown, the
// sysop's terminal restored. Does not return. A door that keeps the drop
// file's changes calls CloseDoorData (dropfile.h) first.
[[noreturn]] ZEVDOOR_API void ExitProgram(int code);

}  // namespace door
