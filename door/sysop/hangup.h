// Hanging up the caller, and the keystroke left for RemoteAccess.
#pragma once

#include <cstdint>

namespace door {

void HangUp();
void StuffKey(uint8_t character, uint8_t scanCode);

}  // namespace door
