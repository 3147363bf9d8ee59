#include "app/last_callers.h"

#include <zevdoor/dropfile.h>
#include <zevdoor/ending.h>
#include <zevdoor/output.h>
#include <zevdoor/start.h>
#include <zevdoor/sysop.h>
#include <zevdoor/text.h>

#include "app/lastcall.h"
#include "app/list_pages.h"
#include "app/settings.h"

namespace app {

using door::operator""_cp;

void RunLastCallers() {
  door::SetStatusTitles("ZEVRUN │"_cp, " LAST CALLERS │"_cp);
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
