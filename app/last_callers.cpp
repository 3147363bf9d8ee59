#include "app/last_callers.h"

#include "app/lastcall.h"
#include "app/list_pages.h"
#include "app/settings.h"
#include "door/frame/output.h"
#include "door/frame/ra_data.h"
#include "door/frame/session.h"
#include "door/frame/start.h"
#include "door/frame/text_helpers.h"
#include "platform/pc/pc.h"

namespace app {

using door::operator""_cp;

namespace {

// The RemoteAccess directory, from the environment variable "RA".
LString RaDirectory() {
  return LString(platform::pc::ThePc().Env("RA"));
}

// LASTCALL.BBS in the RemoteAccess directory, whether or not the directory
// was given with a trailing separator. On this PC "/" separates as well,
// so "/" followed by the "\" of the name counts as a doubled separator.
LString LastCallPath() {
  LString path = RaDirectory() + "\\LASTCALL.BBS";
  path = door::ReplaceAll(path, "\\\\", "\\");
  return door::ReplaceAll(path, "/\\", "/");
}

}  // namespace

void RunLastCallers() {
  door::Session.StatusTitle1 = "ZEVRUN │"_cp;
  door::Session.StatusTitle2 = " LAST CALLERS │"_cp;
  door::OpenDoorData();
  door::ClearScreen();
  ReadSettings();

  // Open for the whole run; the door only reads it, so a read-only file
  // is fine.
  static LastCallFile lastCalls;
  OpenLastCallFile(LastCallPath(), &lastCalls);
  CountCallers(&lastCalls);

  // The fourth argument names the background: lastcall gives LASTCALL1.ANS.
  BackgroundFile = door::UpperText(door::ParamStr(4)) + "1" + ".ANS";
  ShowList(&lastCalls);

  // Only a file without any record gets here.
  CloseLastCallFile(&lastCalls);
  door::ExitProgram(0);
}

}  // namespace app
