#include "door/input/keys.h"

#include <algorithm>

#include "door/frame/fossil_ops.h"
#include "door/frame/pc_ops.h"
#include "door/frame/session.h"
#include "door/input/watch.h"
#include "door/sysop/hotkeys.h"
#include "platform/host/signals.h"
#include "platform/pc/pc.h"

namespace door {

namespace {

// Hundredths of a second in a day: the DOS clock starts again from 0 here.
constexpr int32_t kHundredthsPerDay = 24 * 360000;

// The time the rest of a caller's NUL-plus-scan-code or ANSI sequence is
// given to arrive.
constexpr int32_t kSequenceGap = 5;

// One tick of the PC's timer: the time slice a caller gives up.
constexpr int kTickMs = platform::pc::Pc::kTickMs;
// The longest a pause sleeps at a stretch, so that the watch still runs
// several times a second while it lasts.
constexpr int kLongestSleepMs = 40;
// The longest a key wait sleeps at a stretch. It sleeps until the watch's
// next deadline, but wakes at least this often to ask a modem line for
// its carrier, which no poll reports.
constexpr int kLongestKeySleepMs = 500;

// The side a wait is for.
enum class Side { kBoth, kLocal, kRemote };

int32_t HundredthsOfDay() {
  platform::pc::DosTime t = platform::pc::ThePc().GetTime();
  return t.hour * 360000 + t.minute * 6000 + t.second * 100 + t.hundredths;
}

// The caller's cursor keys as an ANSI terminal sends them after ESC "[",
// mapped to the codes of the PC's own cursor keys.
int32_t CursorKeyCode(int32_t c) {
  switch (c) {
    case 'A':
      return 256 + 72;
    case 'B':
      return 256 + 80;
    case 'C':
      return 256 + 77;
    case 'D':
      return 256 + 75;
    default:
      return c;
  }
}

// Blocks for at most ms, or until what the side waits for arrives (the
// lines are watched for a hang-up in any case).
void GiveUpTime(int64_t ms, Side side);

}  // namespace

bool LocalKeyReady() {
  bool waiting = DosKeyWaiting();
  if (waiting) Session.LastActivity = SecondsOfDay();
  WatchTick();
  return waiting;
}

bool RemoteCharReady() {
  if (Session.LocalMode) {
    WatchTick();
    return false;
  }
  // The caller sees everything sent so far before the door looks for an
  // answer.
  FossilFlushOutput();
  bool waiting = FossilCharReady();
  if (waiting) Session.LastActivity = SecondsOfDay();
  WatchTick();
  return waiting;
}

namespace {

// Whether the side has a key or byte waiting; the line is asked first.
bool Waiting(Side side) {
  switch (side) {
    case Side::kLocal:
      return LocalKeyReady();
    case Side::kRemote:
      return RemoteCharReady();
    case Side::kBoth:
      break;
  }
  return RemoteCharReady() || LocalKeyReady();
}

// Blocks until the side has a key or byte waiting (it is not taken). The
// watch runs on every poll, and between its deadlines the wait sleeps.
// The line is watched throughout: a caller who hangs up ends the session
// here, with the carrier-lost ending that the next text would bring.
void KeyWait(Side side) {
  platform::pc::Pc& pc = platform::pc::ThePc();
  for (;;) {
    if (Waiting(side)) {
      pc.Present(false);
      return;
    }
    if (!Session.LocalMode) CarrierCheck();
    int32_t second = SecondsOfDay();
    GiveUpTime(std::min(MsToNextWatch(), kLongestKeySleepMs), side);
    // A new second: the status bar's clock and the idle count move on,
    // and a limit may have run out.
    if (SecondsOfDay() != second) WatchDue();
  }
}

}  // namespace

uint8_t RemoteRead() {
  KeyWait(Side::kRemote);
  Session.LastActivity = SecondsOfDay();
  return FossilReadChar();
}

void Wait(int32_t hundredths) {
  int32_t start = HundredthsOfDay();
  int32_t first = HundredthsOfDay() - start;
  if (first < 0) first += kHundredthsPerDay;  // the two reads straddled midnight
  // Each pass asks both sides once: the wait ends when the time is up or
  // something is waiting, and only a pass that finds neither gives up the
  // time slice.
  for (;;) {
    int32_t elapsed = HundredthsOfDay() - start;
    // The clock went back (midnight): end the wait rather than count a day.
    if (first > elapsed) elapsed = hundredths;
    if (elapsed >= hundredths || Waiting(Side::kBoth)) {
      platform::pc::ThePc().Present(false);
      return;
    }
    GiveUpTime(std::min<int64_t>((int64_t{hundredths} - elapsed) * 10, kLongestSleepMs),
               Side::kBoth);
  }
}

void ReleaseTimeSlice() {
  GiveUpTime(kTickMs, Side::kBoth);
}

void ReleaseTimeSliceForLocalKey() {
  GiveUpTime(kTickMs, Side::kLocal);
}

void WaitForLocalKey() {
  KeyWait(Side::kLocal);
}

void WaitForSysopKey() {
  while (!DosKeyWaiting()) {
    if (platform::host::HangupSignalled()) {
      Session.WatchEnabled = true;
      WatchTick();
    }
    GiveUpTime(kLongestKeySleepMs, Side::kLocal);
  }
}

namespace {

void GiveUpTime(int64_t ms, Side side) {
  // On this PC every kind of multitasker is served the same way: the PC
  // gives the slice back to the host, blocking on what the wait is for
  // until it arrives or the time has passed.
  using platform::pc::WakeOn;
  WakeOn on = side == Side::kLocal    ? WakeOn::kKeyboard
              : side == Side::kRemote ? WakeOn::kLine
                                      : WakeOn::kAny;
  platform::pc::Pc& pc = platform::pc::ThePc();
  int64_t before = pc.Clock().MonotonicMs();
  pc.ReleaseTimeSlice(static_cast<int>(ms), on);
  if (Session.LocalMode || pc.Clock().MonotonicMs() != before) return;
  // Back at once. A line whose caller has gone may stay readable for ever
  // (end of file on a socket); with the carrier gone there is nothing on
  // the line to wait for, so the tick is spent asleep instead.
  if (!FossilCarrier()) Delay(kTickMs);
}

}  // namespace

int32_t GetKey() {
  KeyWait(Side::kBoth);
  // A local key goes first, also when a caller's byte waits beside it.
  if (LocalKeyReady()) return SysopKeys();

  int32_t c = RemoteRead();
  if (c == 0) {
    Wait(kSequenceGap);
    if (RemoteCharReady()) c = 256 + RemoteRead();
  }
  if (c == 27) {
    Wait(kSequenceGap);
    if (RemoteCharReady()) c = RemoteRead();  // the ESC itself is dropped
  }
  if (c == '[') {
    Wait(kSequenceGap);
    if (RemoteCharReady()) c = CursorKeyCode(RemoteRead());
  }
  return c;
}

}  // namespace door
