// The host's clock: local wall time with hundredths, a monotonic count for
// pauses, and sleeping. Tests install a fixed or stepping clock.
#pragma once

#include <cstdint>

namespace platform::host {

struct WallTime {
  int year = 1980;    // four digits
  int month = 1;      // 1-12
  int day = 1;        // 1-31
  int dayOfWeek = 0;  // 0 Sunday
  int hour = 0, minute = 0, second = 0, hundredths = 0;
};

class Clock {
 public:
  virtual ~Clock() = default;
  virtual WallTime Now() = 0;
  // Milliseconds from an arbitrary start; never goes back.
  virtual int64_t MonotonicMs() = 0;
  virtual void SleepMs(int ms) = 0;
  // Seconds since 1970 UTC, for times a host gives in UTC. A clock that
  // only tells wall time counts it as UTC.
  virtual int64_t UtcSeconds();
};

// Local time of the machine (honours TZ and faketime).
class SystemClock : public Clock {
 public:
  WallTime Now() override;
  int64_t MonotonicMs() override;
  void SleepMs(int ms) override;
  int64_t UtcSeconds() override;
};

// The coarse monotonic clock in milliseconds: a few milliseconds'
// resolution, and cheap enough to read after every text (the paces of the
// line's questions and of the screen mirror).
int64_t CoarseMonotonicMs();

}  // namespace platform::host
