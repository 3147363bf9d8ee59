// The door kit's start-up: multitasker, screen addressing, command line,
// remote or local session, the FOSSIL port and the session's first state.
#pragma once

#include <zevdoor/start.h>

#include <string>

#include "door/frame/lstring.h"

namespace door {

// The door kit's banner: the usage screen's first line and status page 7.
inline constexpr const char* kKitBanner =
    "ZEV-DOOR door kit v0.10.1 by the Zevrun team - doors for RemoteAccess";

void DoorStart();
[[noreturn]] void ShowUsage();
void DetectMultitasker();
void StartFossil();

}  // namespace door
