// Control codes and @macros@ in outgoing text.
#pragma once

#include "door/frame/lstring.h"

namespace door {

LString ExpandCodes(const LString& text);
// A decimal text of up to two digits padded to two with leading zeros.
LString TwoDigits(const LString& digits);

}  // namespace door
