// RemoteAccess data: the drop file EXITINFO.BBS, CONFIG.RA, the time limit
// from LIMITS.RA and the area and group names.
#pragma once

#include <zevdoor/dropfile.h>

#include "door/frame/lstring.h"
#include "door/frame/records.h"

namespace door {

// The write before an outside activity (a program, the user editor):
// true when the file now holds the session's image. A failure is told,
// and the session's record then stays the one that counts: the caller
// must not read the file back.
bool HandOverExitInfo();
// The drop file in the current directory read into, or atomically replaced
// by, an image other than the session's; each returns the DOS error number,
// 0 on success (100 for a file shorter than one record). A failed read
// leaves the image as it was.
int ReadExitInfoFile(ExitInfoRecord* image);
int WriteExitInfoFile(const ExitInfoRecord& image);

}  // namespace door
