// RemoteAccess data: the drop file EXITINFO.BBS, CONFIG.RA, the time limit
// from LIMITS.RA and the area and group names.
#pragma once

#include "door/frame/lstring.h"
#include "door/frame/records.h"

namespace door {

void OpenDoorData();
void CloseDoorData();
// Writes the session's image back; a failure is told (the caller's
// changes were not saved) and the door goes on.
void WriteExitInfo();
// The write before an outside activity (a program, the user editor):
// true when the file now holds the session's image. A failure is told,
// and the session's record then stays the one that counts: the caller
// must not read the file back.
bool HandOverExitInfo();
// Reads the drop file into the session's image. At the start (before the
// door data is loaded) the drop file is the first of the fixed order
// (door/dropfile/drop_file.h); another host's file that cannot be used ends
// the program with its problem, and RemoteAccess's EXITINFO.BBS, or none,
// with "not found". Afterwards only a file that is gone does, and a file
// that cannot be read is told while the session keeps its record; a
// host's text file is not read again.
void ReadExitInfo();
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
// The session's record is RemoteAccess's own EXITINFO.BBS (or none has
// been read yet): the file is the record, and outside programs and the
// user editor work on it.
bool DropIsRemoteAccess();
// RaDirectory + "\" + name with doubled backslashes made single.
LString RaFilePath(const LString& name);

}  // namespace door
