// The session log: the file ZEVDOOR_LOG names, shared by every node. The
// kit writes a start line at OpenDoorData and an ending line at
// ExitProgram by itself, and every failure told through ReportToSysop
// goes there too; a door adds lines of its own with LogMessage. Each line
// is one UTF-8 text:
//   2026-12-23T16:30:00 node=2 line=telnet charset=cp437 caller="Joe Caller" message="..."
#pragma once

#include <zevdoor/export.h>
#include <zevdoor/lstring.h>

namespace door {

// Adds a message= line to the session log, and nothing else: the caller
// and the sysop's screen see nothing of it. Without ZEVDOOR_LOG the line
// goes nowhere. A log that cannot be written is told once on the local
// console and the door goes on. A message before OpenDoorData follows the
// session's start line, which it writes first. Ends nothing.
ZEVDOOR_API void LogMessage(const LString& text);

}  // namespace door
