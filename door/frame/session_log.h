// The session log (ZEVDOOR_LOG): one line when the session starts and one
// when it ends, in a file all nodes may share. Each line is UTF-8 text:
//   2026-12-23T16:25:05 node=2 line=telnet charset=auto:utf8 caller="Joe Caller" start
//   2026-12-23T16:40:10 node=2 line=telnet charset=auto:utf8 caller="Joe Caller" end="time up"
//   exit=0 minutes=15
#pragma once

#include <string>

#include <zevdoor/log.h>

#include "door/frame/lstring.h"

namespace door {

// Gives the PC the session log as its sysop log: a failure the sysop is
// told of during the session, and every sysop line kept off a standard
// stream that is the caller's connection, becomes a line
//   2026-12-23T16:30:00 node=2 line=telnet charset=cp437 caller="Joe Caller" message="..."
// (such a line goes to the system log when ZEVDOOR_LOG is unset). Run
// first by DoorStart.
void InstallSysopLog();
// Writes the start line, once a session; the caller's name comes from the
// drop file when it is loaded.
void LogSessionStart();
// Writes the ending line (and the start line first when the session ended
// before it was written). Run by ExitProgram.
void LogSessionEnd(int code);

// The lines as they are written, without the line end.
std::string SessionStartLine();
std::string SessionEndLine(int code);

// How the session ended, as the log and the node's state record say it
// ("time up", "carrier lost", ...); "ended" while no ending is noted.
std::string SessionEndingName();
// The caller's line kind: "local", "fd", "telnet", "listen", "device", or
// "-" while the session has no port.
std::string SessionLineKind();

// The caller's character set as the sysop reads it: "UTF-8" or "CP437",
// with " auto" when the door asked the caller's terminal; empty in a local
// session or while the caller's line is not open.
LString CallerCharsetText();

}  // namespace door
