// The session watch: time limit, inactivity, carrier; and the time
// arithmetic the door shares.
#pragma once

#include <zevdoor/watch.h>

#include <cstdint>

namespace door {

int32_t SecondsOfDay();
// Seconds from an earlier SecondsOfDay value to now. A session is far
// shorter than a day, so a clock that went back past midnight counts on
// from the day before instead of going negative.
int32_t SecondsSince(int32_t then);
// Milliseconds until the watch's next deadline: the DOS clock's next
// whole second, when the status bar's clock and the idle count move on and
// a limit may run out. An idle wait sleeps until then.
int MsToNextWatch();
// Makes the next WatchTick do its full check (a wait slept to a deadline).
void WatchDue();

}  // namespace door
