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
// Sends what the driver holds for the caller, without waiting for a line
// that does not drain (function 08h on this driver). A key poll calls it,
// so the caller sees everything before the door looks for an answer.
void FossilFlushOutput();
// An ending has begun: from now on no write waits for the line longer
// than a few seconds in all; bytes that cannot go out are dropped.
void FossilEndingBegins();
// An ending's notice reaches the caller before the line is emptied or
// dropped: what was sent goes out, and a device sends its own queue too,
// within the ending's bound (FossilEndingBegins); what a line that does
// not drain still holds then is dropped.
void FossilDrainOutput();
// The caller's terminal left in its defaults: the attributes reset and the
// line ended (ESC "[0m", then CR LF unless the door's last bytes were a CR
// LF already), the last bytes before the line is dropped.
// Lowering DTR and the program's end (ExitProgram) send them; only once for
// each stretch of output, and within the ending's bound on a line that
// does not drain. The fade or notice before them is not touched.
void FossilLeaveTerminal();

}  // namespace door
