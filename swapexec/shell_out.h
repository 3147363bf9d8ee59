// Running another program from inside a session.
#pragma once

#include "door/frame/lstring.h"

namespace door {

// Runs a command line (expanded for the session) through the command
// interpreter, or the interpreter itself when the line is empty, with the
// drop file handed over before and read back after.
void ShellOut(const LString& command);

}  // namespace door
