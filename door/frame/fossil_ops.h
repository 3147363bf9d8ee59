// The door's FOSSIL operations: one per driver function, each on the
// session's port (the driver's port number is FossilPort - 1).
#pragma once

#include <cstdint>

namespace door {

bool FossilStart();
// Hands count bytes to the driver; returns when every byte is accepted.
void FossilWriteBlock(uint16_t count, const uint8_t* buffer);
void FossilSetDtr(bool raise);
bool FossilCarrier();
bool FossilCharReady();
uint8_t FossilReadChar();
void FossilSendChar(uint8_t b);
void FossilPurgeOutput();
void FossilPurgeInput();

}  // namespace door
