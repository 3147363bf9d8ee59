#include "door/input/keys.h"

#include <algorithm>

#include "door/frame/fossil_ops.h"
#include "door/frame/pc_ops.h"
#include "door/frame/session.h"
#include "door/input/watch.h"
#include "door/sysop/hotkeys.h"
#include "platform/pc/pc.h"

namespace door {

namespace {

// Hundredths of a second in a day: the DOS clock starts again from 0 here.
constexpr int32_t kHundredthsPerDay = 24 * 360000;

// Steps of the polling loops, and the time the rest of a caller's
// NUL-plus-scan-code or ANSI sequence is given to arrive.
constexpr int32_t kPollStep = 4;
constexpr int32_t kSequenceGap = 5;

// One tick of the PC's timer: the pause that stands in for a time slice
// when the line cannot be waited on.
constexpr int kTickMs = platform::pc::Pc::kTickMs;
// The longest a pause sleeps at a stretch. A wait knows how long it may
// sleep, so it blocks for the rest of its time rather than one tick: a
// door waiting for a key wakes 25 times a second instead of 100, which
// is what keeps an idle door well under half a percent of a core, while
// the watch still runs several times a second.
constexpr int kLongestSleepMs = kPollStep * 10;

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

// Blocks for at most ms, or until a key or a byte arrives.
void GiveUpTime(int64_t ms);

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
  bool waiting = FossilCharReady();
  if (waiting) Session.LastActivity = SecondsOfDay();
  WatchTick();
  return waiting;
}

namespace {
// A caller's byte or a local key is waiting; the line is asked first.
bool AnythingWaiting() {
  return RemoteCharReady() || LocalKeyReady();
}
}  // namespace

uint8_t RemoteRead() {
  do {
    Wait(kPollStep);
  } while (!RemoteCharReady());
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
    if (elapsed >= hundredths || AnythingWaiting()) return;
    GiveUpTime(std::min<int64_t>((int64_t{hundredths} - elapsed) * 10, kLongestSleepMs));
  }
}

void ReleaseTimeSlice() { GiveUpTime(kTickMs); }

void WaitForLocalKey() {
  while (!LocalKeyReady()) Wait(kPollStep);
}

namespace {

void GiveUpTime(int64_t ms) {
  // On this PC every kind of multitasker is served the same way: the PC
  // gives the slice back to the host, blocking until a key or a byte
  // arrives or the time has passed.
  platform::pc::Pc& pc = platform::pc::ThePc();
  int64_t before = pc.Clock().MonotonicMs();
  pc.ReleaseTimeSlice(static_cast<int>(ms));
  if (Session.LocalMode || pc.Clock().MonotonicMs() != before) return;
  // Back at once. A line whose caller has gone may stay readable for ever
  // (end of file on a socket), which would make every wait spin until the
  // next text ends the session; with the carrier gone there is nothing on
  // the line to wait for, so the tick is spent asleep instead.
  if (!FossilCarrier()) Delay(kTickMs);
}

}  // namespace

int32_t GetKey() {
  do {
    Wait(kPollStep);
  } while (!AnythingWaiting());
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
