#include "app/last_callers.h"

#include "app/lastcall.h"
#include "app/list_pages.h"
#include "app/settings.h"
#include "door/frame/output.h"
#include "door/frame/ra_data.h"
#include "door/frame/session.h"
#include "door/frame/start.h"
#include "door/frame/text_helpers.h"

namespace app {

using door::operator""_cp;

void RunLastCallers() {
  door::Session.StatusTitle1 = "ZEVRUN │"_cp;
  door::Session.StatusTitle2 = " LAST CALLERS │"_cp;
  door::OpenDoorData();
  door::ClearScreen();
  ReadSettings();

  // Open for the whole run; the door only reads it, so a read-only file
  // is fine.
  static LastCallFile lastCalls;
  // LASTCALL.BBS in the RemoteAccess directory, whether or not "RA" ends
  // with a separator.
  OpenLastCallFile(door::RaFilePath("LASTCALL.BBS"), &lastCalls);
  CountCallers(&lastCalls);

  // The fourth argument names the background: lastcall gives LASTCALL1.ANS.
  BackgroundFile = door::UpperText(door::ParamStr(4)) + "1" + ".ANS";
  ShowList(&lastCalls);

  // Only a file without any record gets here.
  CloseLastCallFile(&lastCalls);
  door::NoteEnding(door::SessionEnding::kNormal);
  door::ExitProgram(0);
}

}  // namespace app
