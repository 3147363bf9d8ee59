#include "door/sysop/hotkeys.h"

#include <cstdint>

#include "door/frame/pc_ops.h"
#include "door/frame/session.h"
#include "door/input/keys.h"
#include "door/input/status_bar.h"
#include "door/input/watch.h"
#include "door/sysop/hangup.h"

namespace door {

namespace {

// Key codes of the hot keys: 256 + the keyboard BIOS scan code.
constexpr int32_t kF1 = 256 + 59;
constexpr int32_t kF10 = 256 + 68;
constexpr int32_t kAltH = 256 + 35;
constexpr int32_t kPgUp = 256 + 73;
constexpr int32_t kPgDn = 256 + 81;

constexpr int kMinutesStep = 5;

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

// The sysop's hang-up: the whole local screen cleared, nothing sent to the
// caller.
void SysopHangUp() {
  LocalWindow(1, 1, 80, 25);
  LocalClear();
  NoteEnding(SessionEnding::kSysopHangUp);
  HangUp();
}

// Carries out the hot key of an extended key code. The chat, shell,
// editor, line-noise, lock-out, security, upload and ALT-F commands are
// returned to the caller without an action of their own.
void RunHotKey(int32_t code) {
  if (code >= kF1 && code <= kF10) {
    DrawStatusPage(code - kF1 + 1);
    return;
  }
  switch (code) {
    case kPgUp:
      ChangeTime(kMinutesStep);
      break;
    case kPgDn:
      ChangeTime(-kMinutesStep);
      break;
    case kAltH:
      SysopHangUp();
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

}  // namespace

int32_t SysopKeys() {
  uint8_t b = TakeLocalByte();
  // An extended key: its scan code follows. The scan code is read as a
  // plain byte, so a run of zero bytes from the keyboard cannot nest
  // without end.
  int32_t code = b;
  if (b == 0) {
    code = 256 + TakeLocalByte();
    Session.LastActivity = SecondsOfDay();
  }
  if (Session.DoorDataLoaded && code > 256) RunHotKey(code);
  // The time spent in a hot key does not count as inactivity.
  Session.LastActivity = SecondsOfDay();
  return code;
}

}  // namespace door
