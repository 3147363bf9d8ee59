// ZEV-DOOR, the door kit: everything a door includes. A door for a BBS is
// a program the board starts for one caller; the kit gives it the caller's
// line and the sysop's screen at once, the drop file with the caller's
// record, keys from both sides, the time limit and the sysop's status bar
// and hot keys, and ends the session in place whenever it must.
//
// The smallest door:
//
//   #include <zevdoor/zevdoor.h>
//
//   void Run() {
//     door::OpenDoorData();
//     door::ClearScreen();
//     door::SendColouredLine(door::colour::kBlack, door::colour::kYellow,
//                            "Hello, " + door::CallerName());
//     door::GetKey();
//     door::CloseDoorData();
//   }
//
//   int main(int argc, char** argv) { door::DoorMain(argc, argv, {}, Run); }
//
// built with  c++ -std=c++20 hello.cpp $(pkg-config --cflags --libs zevdoor)
// and started by the board as  hello /P*P /N*N /B*B  (or /P0 /B0 locally).
//
// The headers: lstring.h (the text type), start.h (start-up and the
// command line), output.h (sending), codes.h (colour codes and macros),
// keys.h, watch.h (time left), session.h (the caller's record), dropfile.h,
// log.h (the session log),
// sysop.h (status bar, hot keys, node messages, local console), shell.h
// (running programs), files.h, text.h, record_image.h, ending.h
// (NoteEnding, ExitProgram), version.h.
//
// Conventions: texts are LString (CP437, at most 255 characters, longer
// joins cut); no call throws or returns an error for the session's sake:
// an ending (time up, carrier lost, ...) is done in place by the call that
// meets it, and each header says which calls can end the session. The kit
// keeps one session a process and is not thread-safe. The session log
// (the file ZEVDOOR_LOG names) gets a start line at OpenDoorData and an
// ending line at ExitProgram by itself.
#pragma once

#include <zevdoor/codes.h>
#include <zevdoor/dropfile.h>
#include <zevdoor/ending.h>
#include <zevdoor/export.h>
#include <zevdoor/files.h>
#include <zevdoor/keys.h>
#include <zevdoor/log.h>
#include <zevdoor/lstring.h>
#include <zevdoor/output.h>
#include <zevdoor/record_image.h>
#include <zevdoor/session.h>
#include <zevdoor/shell.h>
#include <zevdoor/start.h>
#include <zevdoor/sysop.h>
#include <zevdoor/text.h>
#include <zevdoor/version.h>
#include <zevdoor/watch.h>

namespace door {

// The version of the library the door runs with, "MAJOR.MINOR.PATCH"
// (ZEVDOOR_VERSION is the one it was compiled against).
ZEVDOOR_API const char* KitVersion();
// The same as MAJOR * 10000 + MINOR * 100 + PATCH.
ZEVDOOR_API int KitVersionNumber();

}  // namespace door
