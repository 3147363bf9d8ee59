// The session watch: time limit, inactivity, carrier; and the time
// arithmetic the door shares.
#pragma once

#include <cstdint>

namespace door {

int32_t SecondsOfDay();
int32_t TimeLeftMinutes();
int32_t TimeLeftSeconds();
void WatchTick();
bool CarrierCheck();

}  // namespace door
