// Starting the emulated PC from what the process was given.
#pragma once

#include "platform/pc/pc.h"

namespace platform::pc {

// Builds the PC the door runs on and installs it: the sysop's terminal
// when standard output is one, the screen mirror and the key file that
// ZEVDOOR_SCREEN and ZEVDOOR_KEYS name, the clock, expanded memory when
// ZEVDOOR_EMS_KB asks for it, and the DOS arena with the program's path,
// arguments and environment. A mirror or key file that cannot be used is
// reported once (on the local console and standard error) and the door
// goes on without it. Signal handlers are installed first.
Pc& BootPc(int argc, char** argv);

}  // namespace platform::pc
