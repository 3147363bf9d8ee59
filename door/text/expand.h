// Control codes and @macros@ in outgoing text.
#pragma once

#include <zevdoor/codes.h>

#include "door/frame/lstring.h"

namespace door {

// As ExpandCodes, for the output path: false when the text holds nothing
// a step would change (it comes back as it is, and *out is not touched);
// true when *out holds the expansion, which may still equal the text.
bool ExpandCodesInto(const LString& text, LString* out);

// Expands a command line for the command interpreter: as ExpandCodes, but
// every value inserted (from the drop file, the board's area files or the
// environment) passes through `quote` on its way in, told whether the
// command interpreter reads that place bare, inside single quotes or
// inside double quotes (as the text before it, values included, leaves
// its quoting).
enum class ShellQuoting { kBare, kSingle, kDouble };
using InsertedValueQuote = LString (*)(const LString& value, ShellQuoting where);
// The report tells whether any value went in and whether a value made the
// line longer than a text holds, so that its end was lost.
struct CommandLineReport {
  bool valueInserted = false;
  bool cut = false;
};
LString ExpandCommandLine(const LString& text, InsertedValueQuote quote,
                          CommandLineReport* report = nullptr);
// A decimal text of up to two digits padded to two with leading zeros.
LString TwoDigits(const LString& digits);

}  // namespace door
