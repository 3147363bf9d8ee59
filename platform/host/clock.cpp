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

int64_t Clock::UtcSeconds() {
  const WallTime w = Now();
  // Days from 1970-01-01 to the date (the proleptic Gregorian calendar).
  const int64_t y = w.year - (w.month <= 2 ? 1 : 0);
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const int64_t yoe = y - era * 400;
  const int64_t doy = (153 * (w.month + (w.month > 2 ? -3 : 9)) + 2) / 5 + w.day - 1;
  const int64_t days = era * 146097 + yoe * 365 + yoe / 4 - yoe / 100 + doy - 719468;
  return days * 86400 + w.hour * 3600 + w.minute * 60 + w.second;
}

int64_t SystemClock::UtcSeconds() {
  return static_cast<int64_t>(time(nullptr));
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
