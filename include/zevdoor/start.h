// Starting a door: the emulated PC the kit runs on is built from the
// process (the sysop's terminal, the caller's line, the environment, the
// clock), then the kit's start-up reads the command line and opens the
// caller's line.
//
// The command line a board gives a door: /Pn the port (0: a local session),
// /Nn the node, /Bn the speed (0: a local session), /H or /? the usage
// screen; later arguments are the door's own (ParamStr).
#pragma once

#include <zevdoor/export.h>
#include <zevdoor/lstring.h>

namespace door {

// Where an installed door finds its files. With a program name, a door
// installed under PREFIX/bin reads its settings from /etc/NAME (the prefix
// /usr) or PREFIX/etc/NAME, and its shipped files from PREFIX/share/NAME,
// unless settingsFile lies beside the executable (a copy of its own).
// Without one, everything is in the executable's directory.
struct DoorNames {
  const char* program = nullptr;       // e.g. "zevlc"
  const char* settingsFile = nullptr;  // e.g. "zevlc.cfg"
};

// Boots the PC for the door and runs the kit's start-up: the command line,
// the usage screen when there is no port or speed, the caller's line in a
// remote session. Call it once, first. Endings: the usage screen
// (SessionEnding::kUsage, exit code 0); a caller's line that cannot be
// started (kStartUpError); a signal (kSignal).
ZEVDOOR_API void DoorStart(int argc, char** argv, const DoorNames& names = {});

// DoorStart, then run(); when run returns, the session ends normally
// (NoteEnding(kNormal), ExitProgram(0)). The whole of a door's main:
//   int main(int argc, char** argv) { door::DoorMain(argc, argv, {}, Run); }
[[noreturn]] ZEVDOOR_API void DoorMain(int argc, char** argv, const DoorNames& names,
                                       void (*run)());

// Command-line argument i (1-based) as DOS gives it, cut at 255 characters;
// empty when missing. ParamStr(0) is the program's own path.
ZEVDOOR_API LString ParamStr(int i);
// The number of arguments after the program's path.
ZEVDOOR_API int ParamCount();

// The door's own directory, ending with a separator: where its settings
// are (the executable's directory, or the settings directory of an
// installed door).
ZEVDOOR_API LString ProgramDirectory();
// Where the files shipped with an installed door lie, ending with a
// separator; empty when they lie in ProgramDirectory().
ZEVDOOR_API LString SharedDirectory();

}  // namespace door
