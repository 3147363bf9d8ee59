// The door kit's start-up: multitasker, screen addressing, command line,
// remote or local session, the FOSSIL port and the session's first state.
#pragma once

#include <string>

#include "door/frame/lstring.h"

namespace door {

void DoorStart();
[[noreturn]] void ShowUsage();
void DetectMultitasker();
void StartFossil();
// Command-line argument i (1-based) as DOS gives it, cut at 255; empty
// when missing. ParamStr(0) is the program's own path.
LString ParamStr(int i);
int ParamCount();

}  // namespace door
