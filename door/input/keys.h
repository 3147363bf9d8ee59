// Keys from both sides merged into one stream, and the polling pause.
#pragma once

#include <cstdint>

namespace door {

bool LocalKeyReady();
bool RemoteCharReady();
uint8_t RemoteRead();
// Returns after hundredths/100 seconds, or earlier when a key or byte is
// waiting on either side (it is not taken).
void Wait(int32_t hundredths);
void ReleaseTimeSlice();
int32_t GetKey();

}  // namespace door
