// The drop file: the caller's record the board leaves in the node's
// directory (the current directory) for the door, and the board's own
// files the kit reads with it. The calls do not depend on the board: the
// kit finds the drop file and reads it into the session's one record
// (session.h), and writes it back, when at all, in the layout it came in.
#pragma once

#include <zevdoor/export.h>
#include <zevdoor/lstring.h>

namespace door {

// Loads the drop file and the board's settings, draws the status bar and
// writes the session log's start line; from here the caller's record
// (session.h), the codes of the record (codes.h), the hot keys and the
// watch's limits are there. A second call writes the record back first and
// starts afresh. Endings: a drop file or board settings that are missing or
// cannot be read (kStartUpError, exit code 0, after a line for the sysop
// naming the file and where it was looked for); a caller's line that cannot
// be started (kStartUpError).
ZEVDOOR_API void OpenDoorData();
// Writes the caller's record back (WriteExitInfo) and lets it go: the
// record's accessors then give nothing. Call it before ExitProgram to keep
// what the session changed. Ends nothing.
ZEVDOOR_API void CloseDoorData();
// Reads the drop file again into the session's record, e.g. after a
// program the door ran changed it. Before OpenDoorData any failure ends the
// door (kStartUpError); afterwards only a file that is gone does, and one
// that cannot be read is told to the sysop while the session keeps its
// record.
ZEVDOOR_API void ReadExitInfo();
// Writes the session's record to the drop file, replacing it as a whole
// (never half written). A failure is told to the sysop (the caller's
// changes were not saved) and the door goes on. Ends nothing.
ZEVDOOR_API void WriteExitInfo();

// The path of a file in the board's system directory (the environment's
// RA), e.g. RaFilePath("LASTCALL.BBS"), with or without a separator at the
// end of RA.
ZEVDOOR_API LString RaFilePath(const LString& name);

}  // namespace door
