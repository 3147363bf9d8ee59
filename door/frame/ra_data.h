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
// Both keep the layout the session read the file in: a QuickBBS file is
// read back and patched in its own bytes, and a host's text file is never
// written (what the session changed is told; a read gives the session's
// record).
int ReadExitInfoFile(ExitInfoRecord* image);
int WriteExitInfoFile(const ExitInfoRecord& image);
// Why the last of those calls failed with error: the file system's words
// when it gave any, else the DOS error's meaning.
LString DropFileFailure(int error);
// Tells the sysop that the drop file could not be read back: which file,
// why, and what that means for the session's record.
void ReportNotRead(const LString& why, const LString& consequence);
// The session's record is RemoteAccess's own EXITINFO.BBS (or none has
// been read yet): the file is the record, and outside programs and the
// user editor work on it.
bool DropIsRemoteAccess();

}  // namespace door
