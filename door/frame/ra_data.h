// RemoteAccess data: the drop file EXITINFO.BBS, CONFIG.RA, the time limit
// from LIMITS.RA and the area and group names.
#pragma once

#include "door/frame/lstring.h"
#include "door/frame/records.h"

namespace door {

void OpenDoorData();
void CloseDoorData();
void WriteExitInfo();
void ReadExitInfo();
// The drop file in the current directory read into, or atomically replaced
// by, an image other than the session's; each returns the DOS error number,
// 0 on success (100 for a file shorter than one record).
int ReadExitInfoFile(ExitInfoRecord* image);
int WriteExitInfoFile(const ExitInfoRecord& image);
// RaDirectory + "\" + name with doubled backslashes made single.
LString RaFilePath(const LString& name);

}  // namespace door
