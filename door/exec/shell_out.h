// Running another program from inside a session: the command interpreter
// with the drop file handed over, the door swapped out while it runs.
#pragma once

#include <zevdoor/shell.h>

#include <cstdint>

#include "door/frame/lstring.h"
#include "door/text/expand.h"

namespace door {

// Built-in swap settings: swap on every run (no free block is larger than
// 65535 paragraphs); EMS, else a swap file, never XMS.
inline constexpr uint16_t SwapThreshold = 65535;
inline constexpr uint16_t SwapMethods = 0x15;

// Runs the command interpreter with "/C " and the command line (an empty
// line starts it for interactive use), the door swapped out. Returns the
// program's exit word or a result code of the swap engine (0101h no swap
// space, 0102h stub not placed or a COMSPEC too long for it, 03xxh DOS
// refused the program, 0501h, 0502h swap-out failed).
uint16_t ExecWithSwap(const LString& command);

// The value of a variable in the door's environment block (the segment in
// its PSP at 2Ch), compared case-sensitively; empty when it is not there.
LString EnvLookup(const LString& name);

// The path with a separator at its end: unchanged when empty or when it
// ends with one already ("\" or, on this platform, "/").
LString AddBackslash(const LString& path);

// A value from the drop file or the board's files for a command line, for
// a place the command interpreter reads as `where` says, so the value can
// never run, redirect or expand anything, nor close the quotes it stands
// in, and it holds no code for the expansion's later steps. Bare, every
// special character gets a backslash and blanks stay word separators
// (letters, digits and "-_./,:+%" stay as they are); inside quotes the
// value stays one piece of the quoted text.
LString QuoteForShell(const LString& value, ShellQuoting where);

}  // namespace door
