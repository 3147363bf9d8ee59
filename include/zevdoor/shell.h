// Running another program from inside a session.
#pragma once

#include <zevdoor/export.h>
#include <zevdoor/lstring.h>

namespace door {

// Runs a command line through the command interpreter, or the interpreter
// itself for the sysop when the line is empty. The line is expanded first
// (codes.h), every value of the caller's quoted so that it can run nothing;
// the door is swapped out of memory while the program runs, the drop file
// is handed over before and read back after (the program may change the
// caller's record), the current directory is put back and the caller's
// line started again. A program that cannot be run is told to the sysop.
// Endings: a caller who hangs up during the program (kCarrierLost, after
// it); a door that cannot take its memory back (kSwapInFailed, exit code
// 255); a drop file the program removed, or a caller's line that cannot be
// started again (kStartUpError); a signal (kSignal).
ZEVDOOR_API void ShellOut(const LString& command);

}  // namespace door
