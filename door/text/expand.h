// Control codes and @macros@ in outgoing text.
#pragma once

#include "door/frame/lstring.h"

namespace door {

LString ExpandCodes(const LString& text);

// Expands a command line for the command interpreter: as ExpandCodes, but
// every value inserted (from the drop file, the board's area files or the
// environment) passes through `quote` on its way in.
using InsertedValueQuote = LString (*)(const LString& value);
LString ExpandCommandLine(const LString& text, InsertedValueQuote quote);
// A decimal text of up to two digits padded to two with leading zeros.
LString TwoDigits(const LString& digits);

}  // namespace door
