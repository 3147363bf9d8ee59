// The session watch: time limit, inactivity, carrier; and the time
// arithmetic the door shares.
#pragma once

#include <cstdint>

namespace door {

int32_t SecondsOfDay();
// Seconds from an earlier SecondsOfDay value to now. A session is far
// shorter than a day, so a clock that went back past midnight counts on
// from the day before instead of going negative.
int32_t SecondsSince(int32_t then);
int32_t TimeLeftMinutes();
int32_t TimeLeftSeconds();
void WatchTick();
bool CarrierCheck();

}  // namespace door
