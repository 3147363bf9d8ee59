// Field formats of the caller's record.
#pragma once

#include <cstdint>

#include "door/frame/lstring.h"

namespace door {

// Eight characters for one flag byte: "X" where bit n-1 is set, "-" where
// it is clear; the leftmost character is bit 0.
LString FlagString(uint8_t flags);

}  // namespace door
