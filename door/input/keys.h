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
// Blocks, with the watch running, until a local key is waiting (it is not
// taken). Caller bytes that arrive meanwhile stay queued for later.
void WaitForLocalKey();
int32_t GetKey();

}  // namespace door
