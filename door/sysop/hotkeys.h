// The sysop's hot keys: the one place where a local key is read.
#pragma once

#include <cstdint>

namespace door {

// Waits for a local key, carries out the hot key it stands for, and
// returns its code (256 + scan code for an extended key).
int32_t SysopKeys();

}  // namespace door
