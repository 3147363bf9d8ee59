// The session: what the command line said, the caller's record from the
// drop file (dropfile.h), and what the door tells the sysop's displays it
// is doing. The record's accessors give the record's values from
// OpenDoorData to CloseDoorData, and empty texts and 0 outside it; a field
// the board's drop file does not have reads empty or 0 too.
#pragma once

#include <zevdoor/export.h>
#include <zevdoor/lstring.h>

#include <cstdint>

namespace door {

// From the command line: the node (-1 when none was given), the port (0 in
// a local session), the speed (0 in a local session), and whether it is a
// local session (nothing goes to or comes from a line).
ZEVDOOR_API int NodeNumber();
ZEVDOOR_API int PortNumber();
ZEVDOOR_API int32_t BaudRate();
ZEVDOOR_API bool LocalSession();

// The drop file is loaded.
ZEVDOOR_API bool DoorDataLoaded();

// The caller: full name, first name (up to the first blank), the rest of
// the name, handle, location.
ZEVDOOR_API LString CallerName();
ZEVDOOR_API LString CallerFirstName();
ZEVDOOR_API LString CallerLastName();
ZEVDOOR_API LString CallerHandle();
ZEVDOOR_API LString CallerLocation();
// The caller's security level, calls to the board, the screen length in
// lines, and the minutes a day the caller is allowed (watch.h has the time
// left).
ZEVDOOR_API uint16_t CallerSecurity();
ZEVDOOR_API int32_t CallerCalls();
ZEVDOOR_API uint16_t CallerScreenLength();
ZEVDOOR_API uint16_t CallerTimeLimit();
// The sysop's comment on the caller.
ZEVDOOR_API LString CallerComment();
// The names of the caller's file and message areas and their groups;
// empty when the board has none.
ZEVDOOR_API LString FileAreaName();
ZEVDOOR_API LString MessageAreaName();
ZEVDOOR_API LString FileGroupName();
ZEVDOOR_API LString MessageGroupName();

// The fields a door may set in the caller's record: they are in the drop
// file at the next WriteExitInfo or CloseDoorData, and the status bar shows
// them at its next drawing. Nothing happens while no drop file is loaded.
ZEVDOOR_API void SetCallerSecurity(uint16_t level);
ZEVDOOR_API void SetCallerComment(const LString& comment);
// Minutes more (positive) or less for the caller in this session; the time
// left changes at once, and the watch ends the session when none is left.
ZEVDOOR_API void AddCallerMinutes(int minutes);

// Says what the door does now ("page 2", "totals"), for the node's state
// record the sysop's overview shows: at once, or, without atOnce, at the
// watch's next look (for pages shown quickly one after another). Returns
// what it said before, to put back when the door is done.
ZEVDOOR_API LString SetDoing(const LString& what, bool atOnce = true);

}  // namespace door
