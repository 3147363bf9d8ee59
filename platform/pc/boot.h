// Starting the emulated PC from what the process was given.
#pragma once

#include "platform/host/program_home.h"
#include "platform/pc/pc.h"

namespace platform::pc {

// Builds the PC the door runs on and installs it: the sysop's terminal
// when standard output is one, the screen mirror and the key file that
// ZEVDOOR_SCREEN and ZEVDOOR_KEYS name, the clock, expanded memory when
// ZEVDOOR_EMS_KB asks for it, and the DOS arena with the program's path,
// arguments and environment. A mirror or key file that cannot be used is
// reported once (on the local console and standard error) and the door
// goes on without it. Signal handlers are installed first.
// The program's path is the running executable, symbolic links resolved;
// with `names`, an installed program's settings and shipped files are
// found under its prefix (FindProgramHome).
Pc& BootPc(int argc, char** argv, const host::InstalledNames& names = {});

}  // namespace platform::pc
