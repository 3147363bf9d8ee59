#include "door/sysop/hotkeys.h"

#include <cstdint>

#include "door/editor/user_editor.h"
#include "door/frame/output.h"
#include "door/frame/pc_ops.h"
#include "door/frame/ra_data.h"
#include "door/frame/session.h"
#include "door/frame/text_helpers.h"
#include "door/input/keys.h"
#include "door/input/status_bar.h"
#include "door/input/watch.h"
#include "door/sysop/dialogs.h"
#include "door/sysop/hangup.h"
#include "platform/pc/pc.h"
#include "door/exec/shell_out.h"

namespace door {

namespace {

// Key codes of the hot keys: 256 + the keyboard BIOS scan code.
constexpr int32_t kF1 = 256 + 59;
constexpr int32_t kF10 = 256 + 68;
constexpr int32_t kAltF1 = 256 + 104;
constexpr int32_t kAltF10 = 256 + 113;
constexpr int32_t kAltC = 256 + 46;
constexpr int32_t kAltJ = 256 + 36;
constexpr int32_t kAltE = 256 + 18;
constexpr int32_t kAltG = 256 + 34;
constexpr int32_t kAltL = 256 + 38;
constexpr int32_t kAltH = 256 + 35;
constexpr int32_t kAltS = 256 + 31;
constexpr int32_t kAltU = 256 + 22;
constexpr int32_t kPgUp = 256 + 73;
constexpr int32_t kPgDn = 256 + 81;

constexpr int kMinutesStep = 5;

// Light red on black: what the caller is told of a sysop action.
constexpr int32_t kNoticeForeground = 12;
constexpr int32_t kNoticeBackground = 0;

// Line noise: at most this many characters, each one of 0-254.
constexpr int kNoiseMaxLength = 60;
constexpr uint32_t kNoiseCodes = 255;
constexpr uint8_t kBell = 7;

void Notice(const LString& text) {
  SendColouredLine(kNoticeBackground, kNoticeForeground, text);
}

// Five minutes more (+5) or less (-5) for the caller, on whichever field
// the time left is counted from. The fields stop at their ends instead of
// wrapping round: five minutes less must never become a day's worth more.
void ChangeTime(int minutes) {
  if (!Session.ExitInfo) return;
  ExitInfoRecord& info = *Session.ExitInfo;
  if (Session.TimeLimitDiffers) {
    int32_t limit = static_cast<int32_t>(info.TimeLimit()) + minutes;
    if (limit < 0) limit = 0;
    if (limit > 0xFFFF) limit = 0xFFFF;
    info.SetTimeLimit(static_cast<uint16_t>(limit));
  } else {
    int32_t deducted = static_cast<int32_t>(info.DeductedTime()) - minutes;
    if (deducted < INT16_MIN) deducted = INT16_MIN;
    if (deducted > INT16_MAX) deducted = INT16_MAX;
    info.SetDeductedTime(static_cast<int16_t>(deducted));
  }
  DrawStatusPage(2);
}

// ALT-F1 .. ALT-F10: the board's command k, when there is one.
void SysopCommand(int k) {
  if (!Session.RaConfig) return;
  LString command = Session.RaConfig->SysopKeyCommand(k);
  if (!command.empty()) ShellOut(command);
}

// ALT-C: the board's chat program. An empty command line is not refused:
// the command interpreter then runs for the sysop.
void Chat() {
  if (!Session.RaConfig) return;
  ShellOut(Session.RaConfig->ChatCommand());
}

void DosShell() {
  LocalWindow(1, 1, 80, 25);
  ClearScreen();
  LocalClear();  // the status bar too: the shell has the whole screen
  Notice("SYSOP HAS SHELLED TO DOS !!!");
  ShellOut(LString());
  SetCursorPos(1, 1);
}

// ALT-E: the caller is told, then the sysop edits the session's record.
void EditUser() {
  LocalWindow(1, 1, 80, 23);
  ClearScreen();
  Notice("SYSOP IS EDITING YOUR ASS !!!");
  EditSessionRecord();
  SetCursorPos(1, 1);
}

// A small generator of its own, seeded from the clock at each use, as
// line noise needs nothing better.
uint32_t NextRandom(uint32_t& state) {
  state = state * 1103515245u + 12345u;
  return state >> 8;
}

// ALT-G: 1-60 random characters to the caller, without BEL. They go out
// as they are: codes in the noise are not expanded, so the caller gets no
// more than 60 characters and no colour or clear-screen sequence the door
// made of them.
void LineNoise() {
  platform::pc::DosTime t = platform::pc::ThePc().GetTime();
  uint32_t state =
      static_cast<uint32_t>(((t.hour * 60 + t.minute) * 60 + t.second) * 100 + t.hundredths) ^
      static_cast<uint32_t>(platform::pc::ThePc().Clock().MonotonicMs());
  int length = 1 + static_cast<int>(NextRandom(state) % kNoiseMaxLength);
  LString noise;
  for (int i = 0; i < length; ++i) noise += static_cast<uint8_t>(NextRandom(state) % kNoiseCodes);
  noise = ReplaceAll(noise, LString::Char(kBell), LString());
  bool codes = Session.CodesEnabled;
  Session.CodesEnabled = false;
  SendText(noise);
  Session.CodesEnabled = codes;
}

// After the sysop's hang-up in a remote session: a line that has gone
// ends the session now, with the carrier-lost ending the next text would
// bring, instead of after the inactivity time of a door waiting for keys.
// A modem that kept the line lets the session go on.
void EndIfLineGone() {
  CarrierCheck();
}

// ALT-L: the caller is told, the security level 0 is in the drop file
// before the line drops.
void LockOut() {
  LocalWindow(1, 1, 80, 25);
  ClearScreen();
  Notice("USER LOCK OUT !!!");
  Notice("DON'T EVER COME BACK!!!!");
  if (Session.ExitInfo) Session.ExitInfo->SetSecurity(0);
  WriteExitInfo();
  NoteEnding(SessionEnding::kLockOut);
  HangUp();
  EndIfLineGone();
}

// ALT-H: the whole local screen cleared, nothing sent to the caller.
void SysopHangUp() {
  LocalWindow(1, 1, 80, 25);
  LocalClear();
  NoteEnding(SessionEnding::kSysopHangUp);
  HangUp();
  EndIfLineGone();
}

// Carries out the hot key of an extended key code; other codes do nothing.
void RunHotKey(int32_t code) {
  if (code >= kF1 && code <= kF10) {
    DrawStatusPage(code - kF1 + 1);
    return;
  }
  if (code >= kAltF1 && code <= kAltF10) {
    SysopCommand(code - kAltF1 + 1);
    return;
  }
  switch (code) {
    case kAltC:
      Chat();
      break;
    case kAltJ:
      DosShell();
      break;
    case kAltE:
      EditUser();
      break;
    case kAltG:
      LineNoise();
      break;
    case kAltL:
      LockOut();
      break;
    case kAltH:
      SysopHangUp();
      break;
    case kAltS:
      SecurityDialog();
      break;
    case kAltU:
      UploadDialog();
      break;
    case kPgUp:
      ChangeTime(kMinutesStep);
      break;
    case kPgDn:
      ChangeTime(-kMinutesStep);
      break;
    default:
      break;
  }
}

// Waits for one local key byte and takes it; the time spent waiting
// counts as activity only from the key on.
uint8_t TakeLocalByte() {
  Session.LastActivity = SecondsOfDay();
  WaitForLocalKey();
  return ReadKeyRaw();
}

// The scan code after an extended key's 0. The keyboard hands over both
// bytes together, so it is normally waiting and is taken at once: no
// watch runs in between that could give it to a node message's prompt.
uint8_t TakeScanCode() {
  if (DosKeyWaiting()) return ReadKeyRaw();
  return TakeLocalByte();
}

}  // namespace

int32_t SysopKeys() {
  uint8_t b = TakeLocalByte();
  // An extended key: its scan code follows. The scan code is read as a
  // plain byte and never starts a key of its own, so a run of zero bytes
  // from the keyboard cannot nest without end, and a 0 scan code followed
  // by a letter cannot turn into a hot key.
  int32_t code = b;
  if (b == 0) {
    code = 256 + TakeScanCode();
    Session.LastActivity = SecondsOfDay();
  }
  if (Session.DoorDataLoaded && code > 256) RunHotKey(code);
  // The time spent in a hot key does not count as inactivity.
  Session.LastActivity = SecondsOfDay();
  return code;
}

}  // namespace door
