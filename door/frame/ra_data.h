// RemoteAccess data: the drop file EXITINFO.BBS, CONFIG.RA, the time limit
// from LIMITS.RA and the area and group names.
#pragma once

#include "door/frame/lstring.h"

namespace door {

void OpenDoorData();
void CloseDoorData();
void WriteExitInfo();
void ReadExitInfo();
// RaDirectory + "\" + name with doubled backslashes made single.
LString RaFilePath(const LString& name);

}  // namespace door
