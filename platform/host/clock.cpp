/*
 * Reads the system's wall and monotonic clocks and sleeps, keeping no state between calls.
 */
#include "platform/host/clock.h"

#include <sys/time.h>
#include <time.h>

namespace platform::host {

WallTime SystemClock::Now() {
  timeval tv{};
  gettimeofday(&tv, nullptr);
  time_t secs = tv.tv_sec;
  tm local{};
  localtime_r(&secs, &local);
  WallTime w;
  w.year = local.tm_year + 1900;
  w.month = local.tm_mon + 1;
  w.day = local.tm_mday;
  w.dayOfWeek = local.tm_wday;
  w.hour = local.tm_hour;
  w.minute = local.tm_min;
  // A leap second can give 60 here; it is held at 59.
  w.second = local.tm_sec > 59 ? 59 : local.tm_sec;
  // Taken from the same reading as the seconds, so the two agree; 999999 microseconds give 99.
  w.hundredths = static_cast<int>(tv.tv_usec / 10000);
  return w;
}

int64_t SystemClock::MonotonicMs() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

int64_t CoarseMonotonicMs() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC_COARSE, &ts);
  return static_cast<int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

void SystemClock::SleepMs(int ms) {
  if (ms <= 0) return;
  timespec ts{ms / 1000, (ms % 1000) * 1000000L};
  // A signal ends nanosleep early and leaves the unslept rest in ts, so the loop sleeps only that.
  while (nanosleep(&ts, &ts) != 0) {
  }
}

}  // namespace platform::host
