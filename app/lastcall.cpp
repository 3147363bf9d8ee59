#include "app/lastcall.h"

#include <zevdoor/sysop.h>

namespace app {

namespace {

constexpr int32_t kMinutesPerDay = 1440;

// The value of one or two decimal digits, -1 for anything else.
int32_t SmallNumber(const LString& digits) {
  if (digits.empty() || digits.size() > 2) return -1;
  int32_t n = 0;
  for (int i = 0; i < digits.size(); ++i) {
    if (digits[i] < '0' || digits[i] > '9') return -1;
    n = n * 10 + (digits[i] - '0');
  }
  return n;
}

// Minutes since midnight of a time written HH:MM (RemoteAccess's form) or
// H:MM; -1 when the text is no such time of day.
int32_t MinuteOfDay(const LString& time) {
  int colon = time.Pos(':');
  if (colon == 0 || time.size() != colon + 2) return -1;
  int32_t hours = SmallNumber(time.Left(colon - 1));
  int32_t minutes = SmallNumber(time.Copy(colon + 1, 2));
  if (hours < 0 || hours > 23 || minutes < 0 || minutes > 59) return -1;
  return hours * 60 + minutes;
}

// 32-bit sums wrap instead of overflowing.
int32_t WrappingAdd(int32_t a, int32_t b) {
  return static_cast<int32_t>(static_cast<uint32_t>(a) + static_cast<uint32_t>(b));
}

}  // namespace

void AddSession(const LString& logOn, const LString& logOff) {
  CallerCount = WrappingAdd(CallerCount, 1);
  int32_t start = MinuteOfDay(logOn);
  int32_t end = MinuteOfDay(logOff);
  // A call whose times cannot be read is counted, with no minutes.
  if (start < 0 || end < 0) return;
  // A logoff before the logon went past midnight.
  int32_t minutes = start > end ? (kMinutesPerDay - start) + end : end - start;
  MinutesUsed = WrappingAdd(MinutesUsed, minutes);
}

void CountCallers(LastCallFile* file) {
  door::LocalTextAttr(15);
  CallerCount = 0;
  MinutesUsed = 0;
  LastCallRecord record;
  while (!LastCallFileAtEnd(*file)) {
    ReadLastCall(file, &record);
    if (record.Baud() != 0) AddSession(record.LogOn(), record.LogOff());
  }
  RewindLastCallFile(file);
}

}  // namespace app
