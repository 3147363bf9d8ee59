#include "door/frame/start.h"

#include "door/frame/fossil_ops.h"
#include "door/frame/node_state.h"
#include "door/frame/pc_ops.h"
#include "door/frame/ra_data.h"
#include "door/frame/session.h"
#include "door/frame/session_log.h"
#include "door/frame/text_helpers.h"
#include "door/input/keys.h"
#include "door/input/watch.h"
#include "platform/host/cp437.h"
#include "platform/host/signals.h"
#include "platform/pc/pc.h"

namespace door {

namespace {

// Byte stride of a display page as the door addresses pages.
constexpr uint16_t kPageStride = 4256;

// The option texts, in the order each argument is tested for them.
constexpr const char* kOptions[] = {"/B", "/P", "/N", "-B", "-P", "-N", "/H", "-H", "/?", "-?"};

// Reads one argument's options into the session; help ends the program.
void ReadArgument(const LString& arg) {
  LString upper = UpperText(arg);
  for (const char* option : kOptions) {
    LString opt(option);
    if (upper.Pos(opt) == 0) continue;
    switch (opt[1]) {
      case 'H':
      case '?':
        ShowUsage();
      case 'B':
        Session.BaudRate = TextToInt(ReplaceAll(arg, opt, LString()));
        break;
      case 'P':
        Session.Port = static_cast<int16_t>(TextToInt(ReplaceAll(arg, opt, LString())));
        break;
      case 'N':
        Session.Node = static_cast<int16_t>(TextToInt(ReplaceAll(arg, opt, LString())));
        break;
    }
  }
}

// The program's own path up to and including its last separator. On this
// platform "/" separates as well as "\".
LString DirectoryOf(const LString& path) {
  LString dir = path;
  while (!dir.empty() && dir[dir.size() - 1] != '\\' && dir[dir.size() - 1] != '/')
    dir.Resize(dir.size() - 1);
  return dir;
}

}  // namespace

LString ParamStr(int i) {
  auto& pc = platform::pc::ThePc();
  if (i == 0) return LString(pc.programPath);
  if (i < 1 || i > static_cast<int>(pc.args.size())) return LString();
  return LString(pc.args[static_cast<size_t>(i - 1)]);
}

int ParamCount() {
  return static_cast<int>(platform::pc::ThePc().args.size());
}

// Nothing on this platform answers the multitasker tests.
void DetectMultitasker() {
  Session.Multitasker = 0;
}

void DoorStart() {
  DetectMultitasker();
  Session.VideoSegment = 0xB800;
  Session.ActivePage = GetActivePage();
  Session.PageOffset = static_cast<uint16_t>(Session.ActivePage * kPageStride);

  Session.DoorDataLoaded = false;
  Session.BaudRate = -1;
  Session.FossilPort = -1;
  Session.Node = -1;
  Session.Port = -1;
  Session.LocalMode = false;

  for (int i = 1; i <= ParamCount(); ++i) ReadArgument(ParamStr(i));
  if (Session.BaudRate == -1) ShowUsage();
  if (Session.Port == -1) ShowUsage();
  if (Session.BaudRate == 0 || Session.Port == 0) Session.LocalMode = true;

  Session.IdleSeconds = 0;
  Session.LastActivity = SecondsOfDay();
  Session.SessionStart = SecondsOfDay();

  Session.FossilPort = Session.Port;
  // The lines for the sysop that came before (a key source or a mirror
  // that cannot be used) reach the log now, under the node and the line
  // of the command line.
  InstallSysopLog();
  PublishWaitingForCaller();
  StartFossil();
  CarrierCheck();

  Session.CodesEnabled = true;
  // An installed door keeps its settings apart from its program file
  // (the PC found them at boot); a door in a directory of its own has
  // them beside it.
  const auto& pc = platform::pc::ThePc();
  Session.ProgramDir = pc.settingsDir.empty() ? DirectoryOf(ParamStr(0)) : LString(pc.settingsDir);
  Session.SharedDir = LString(pc.sharedDir);
  Session.WatchEnabled = true;
  Session.AppStatusText1 = LString();
  Session.AppStatusText2 = LString();
  Session.AppStatusText3 = LString();
  Session.TimeLimitDiffers = false;
  Session.LastForeground = -1;
  Session.LastBackground = -1;
  Session.TickCount = 0;
}

void StartFossil() {
  if (Session.LocalMode) return;
  if (FossilStart()) return;
  // Say why the line did not open (a bad ZEVDOOR_PORT<n> value, a missing
  // device) before the driver's own message.
  const std::string why = platform::host::VisibleControls(platform::pc::ThePc().Int14().lastError);
  if (!why.empty()) LocalWriteLine("■ "_cp + LString(why));
  // A board that stopped the door while its line waited for a caller
  // (listen:) gets that one line: no driver message, no pause, and no
  // lost-carrier report for a caller who never came.
  if (platform::host::HangupSignalled()) {
    NoteEnding(SessionEnding::kSignal);
    if (Session.DoorDataLoaded) CloseDoorData();
    ExitProgram(0);
  }
  LocalWriteLine("■ Error initing fossil"_cp);
  NoteEnding(SessionEnding::kStartUpError, "Error initing fossil "_cp + LString(why));
  // The pause is the failure's own: a signal during it does not add a
  // second ending.
  Session.WatchEnabled = false;
  Wait(150);
  if (Session.DoorDataLoaded) CloseDoorData();
  ExitProgram(0);
}

void ShowUsage() {
  InstallSysopLog();
  NoteEnding(SessionEnding::kUsage);
  LocalTextAttr(15);
  LocalClear();
  LocalWriteLine(kKitBanner);
  LocalWriteLine("General commandline parameters are : /Px  Port Number");
  LocalWriteLine("                                     /Nx  Node Number");
  LocalWriteLine("                                     /Bx  Baud Rate");
  LocalWriteLine("");
  LocalWriteLine("RA Example     \"C:\\RA\\MYPROG\\MYPROG.EXE /P*P /N*N /B*B\"");
  LocalWriteLine("Manual example \"C:\\RA\\MYPROG\\MYPROG.EXE /P0 /N2 /B0\"");
  LocalWriteLine("");
  LocalWriteLine("");
  LocalWriteLine("This door is freeware: use it and pass it on freely, unchanged,");
  LocalWriteLine("at your own risk; it comes without any warranty.");
  LocalWriteLine("");
  LocalWriteLine("Questions, bugs and ideas are welcome: leave a message for the");
  LocalWriteLine("Zevrun team on the board where you found this door.");
  LocalWriteLine("");
  if (Session.DoorDataLoaded) CloseDoorData();
  ExitProgram(0);
}

}  // namespace door
