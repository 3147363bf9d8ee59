// A clock for tests and fuzz targets that stands still until something
// sleeps: SleepMs advances it, so every wait of the door runs at once and
// the same inputs always see the same times. Header-only and free of
// GoogleTest, so the fuzz targets can use it too.
#pragma once

#include <cstdint>

#include "platform/host/clock.h"

namespace zevtest {

class FakeClock : public platform::host::Clock {
 public:
  platform::host::WallTime wall;  // the wall time at monotonic 0
  int64_t nowMs = 0;

  platform::host::WallTime Now() override {
    platform::host::WallTime w = wall;
    int64_t total =
        ((w.hour * 60 + w.minute) * 60 + w.second) * 100 + w.hundredths + nowMs / 10;
    total %= 24 * 3600 * 100;
    w.hundredths = static_cast<int>(total % 100);
    total /= 100;
    w.second = static_cast<int>(total % 60);
    total /= 60;
    w.minute = static_cast<int>(total % 60);
    w.hour = static_cast<int>(total / 60);
    return w;
  }
  int64_t MonotonicMs() override { return nowMs; }
  void SleepMs(int ms) override { nowMs += ms > 0 ? ms : 1; }
  void Advance(int64_t ms) { nowMs += ms; }
  // The wall time at monotonic 0 becomes this time of day; the monotonic
  // count starts again.
  void SetTime(int hour, int minute, int second, int hundredths = 0) {
    wall.hour = hour;
    wall.minute = minute;
    wall.second = second;
    wall.hundredths = hundredths;
    nowMs = 0;
  }
};

}  // namespace zevtest
