// Control codes and @macros@ in outgoing text.
#pragma once

#include "door/frame/lstring.h"

namespace door {

LString ExpandCodes(const LString& text);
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
// A text that came from what a caller typed (a name or location from
// LASTCALL.BBS, a field of the drop file, an area name) with ESC and the
// control bytes that terminals act on left out, so that it can neither
// move the cursor, clear, ask the terminal to answer nor change its modes.
// Glyph bytes stay, and so does the @X colour code. A Ctrl-K "[" colour
// code stays when keepCtrlKCodes is set: for a text that the expansion
// still turns, where the pair becomes a colour sequence.
LString CallerText(const LString& text, bool keepCtrlKCodes);
// A decimal text of up to two digits padded to two with leading zeros.
LString TwoDigits(const LString& digits);

}  // namespace door
