#include "door/input/watch.h"

#include "door/frame/fossil_ops.h"
#include "door/frame/node_state.h"
#include "door/frame/output.h"
#include "door/frame/pc_ops.h"
#include "door/frame/ra_data.h"
#include "door/frame/session.h"
#include "door/frame/start.h"
#include "door/frame/text_helpers.h"
#include "door/input/status_bar.h"
#include "door/sysop/hangup.h"
#include "door/sysop/node_message.h"
#include "platform/host/signals.h"
#include "platform/pc/pc.h"

namespace door {

namespace {

constexpr int32_t kSecondsPerDay = 24 * 3600;
// WatchTick does its full check on every this many calls.
constexpr int32_t kTicksPerCheck = 25;
// Light red on black: texts that announce an ending to the caller.
constexpr int32_t kEndingForeground = 12;
constexpr int32_t kEndingBackground = 0;

// The caller's limit in minutes: the drop file's own limit when LIMITS.RA
// gives a different one for the caller's level, else that limit less the
// minutes the board deducted.
int32_t LimitMinutes() {
  if (!Session.ExitInfo) return 0;
  const ExitInfoRecord& info = *Session.ExitInfo;
  if (Session.TimeLimitDiffers) return info.TimeLimit();
  return static_cast<int32_t>(info.TimeLimit()) - info.DeductedTime();
}

int32_t ElapsedSeconds() {
  return SecondsSince(Session.SessionStart);
}

// Both sides' buffers emptied before an ending speaks; the calls are made
// in a local session too, where the driver has no line to empty.
void PurgeLine() {
  FossilPurgeInput();
  FossilPurgeOutput();
}

[[noreturn]] void TimeUp() {
  Session.WatchEnabled = false;
  FossilEndingBegins();
  PurgeLine();
  CursorTo(23, 1);
  SendColouredLine(kEndingBackground, kEndingForeground, LString());
  SendColouredLine(kEndingBackground, kEndingForeground, "Time Up for today Call back tomorow");
  NoteEnding(SessionEnding::kTimeUp);
  HangUp();
  ExitProgram(0);
}

[[noreturn]] void Inactive() {
  Session.WatchEnabled = false;
  FossilEndingBegins();
  PurgeLine();
  LocalWindow(1, 1, 80, 25);
  ClearScreen();
  SendColouredLine(kEndingBackground, kEndingForeground, "WAKE UP!");
  NoteEnding(SessionEnding::kInactivity);
  HangUp();
  Session.WatchEnabled = true;
  ExitProgram(0);
}

// The report for the sysop when the caller's carrier is gone, on the
// local console only; then the drop file goes back to the board.
[[noreturn]] void CarrierLost() {
  NoteEnding(platform::host::HangupSignalled() ? SessionEnding::kSignal
                                               : SessionEnding::kCarrierLost);
  LocalWindow(1, 1, 80, 25);
  LocalTextAttr(15);
  LocalClear();
  LocalWriteLine("■ Error Carrier Lost"_cp);
  LocalWriteLine("■ Port "_cp + IntToText(Session.Port));
  LocalWriteLine("■ Speed "_cp + IntToText(Session.BaudRate));
  LocalWriteLine("■ Node "_cp + IntToText(Session.Node));
  LocalWriteLine("■ Local "_cp + (Session.LocalMode ? "TRUE" : "FALSE"));
  LString command = "■ Commandline : "_cp + ParamStr(0);
  for (int i = 1; i <= 5; ++i) command += " " + ParamStr(i);
  LocalWriteLine(command);
  Delay(1000);
  if (Session.DoorDataLoaded) CloseDoorData();
  ExitProgram(0);
}

// The board hung up (SIGHUP) or wants the door to stop (SIGTERM, SIGINT,
// also the sysop's Ctrl-C): the ending of a lost carrier, with its report
// and the drop file handed back, in a local session as well.
[[noreturn]] void EndOnSignal() {
  NoteEnding(SessionEnding::kSignal);
  Session.WatchEnabled = false;
  CarrierLost();
}

}  // namespace

int32_t SecondsOfDay() {
  platform::pc::DosTime t = platform::pc::ThePc().GetTime();
  return t.hour * 3600 + t.minute * 60 + t.second;
}

int32_t SecondsSince(int32_t then) {
  int32_t d = SecondsOfDay() - then;
  if (d < 0) d += kSecondsPerDay;
  return d;
}

int32_t TimeLeftMinutes() {
  return LimitMinutes() - ElapsedSeconds() / 60;
}

int32_t TimeLeftSeconds() {
  return LimitMinutes() * 60 - ElapsedSeconds();
}

void WatchTick() {
  // A signal is looked at on every call: the door may be waiting for a
  // key with nothing to send, and the board expects it to go promptly.
  if (Session.WatchEnabled && platform::host::HangupSignalled()) EndOnSignal();

  ++Session.TickCount;
  if (Session.TickCount < kTicksPerCheck) return;
  Session.TickCount = 0;
  if (!Session.WatchEnabled || !Session.DoorDataLoaded) return;
  if (!Session.ExitInfo || !Session.RaConfig) return;

  if (TimeLeftSeconds() <= 0) TimeUp();

  DrawStatusPage(Session.ExitInfo->StatusPage());
  ShowNodeMessage();
  // The node message may have ended the session's data; nothing to watch.
  if (!Session.DoorDataLoaded || !Session.RaConfig) return;
  Session.IdleSeconds = SecondsSince(Session.LastActivity);
  if (Session.IdleSeconds >= static_cast<int32_t>(Session.RaConfig->InactivityTimeout()))
    Inactive();
  PublishNodeState();
}

int MsToNextWatch() {
  platform::pc::DosTime t = platform::pc::ThePc().GetTime();
  return (100 - t.hundredths) * 10;
}

void WatchDue() {
  if (Session.TickCount < kTicksPerCheck - 1) Session.TickCount = kTicksPerCheck - 1;
}

bool CarrierCheck() {
  if (Session.LocalMode) return true;
  if (FossilCarrier()) return true;
  CarrierLost();
}

}  // namespace door
