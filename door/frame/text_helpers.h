// Small text and screen routines the whole door shares.
#pragma once

#include <zevdoor/text.h>

#include <cstdint>

#include "door/frame/lstring.h"

namespace door {

// The characters of IntToText(value) put at out, which has room for
// kMaxDecimal of them; gives how many.
constexpr int kMaxDecimal = 11;
int PutDecimal(int32_t value, uint8_t* out);
// A path with every doubled separator made single, repeatedly, so a
// directory given with or without a trailing separator gives the same
// path. "/" separates as well as "\" on this platform, so "\/", "/\" and
// "//" count as pairs too.
LString SingleSeparators(LString path);
// A path as a message shows it: one kind of separator throughout. A path
// that holds a "/" (a host directory from "RA" or the current directory),
// or starts at the root, shows every "\" as "/", as the host names it; a
// DOS path with a drive ("C:\RA\X") stays as it is. Control bytes show
// as ^X.
// Straight into the text screen of the active page, never outside the
// 80 x 25 cells, without moving the cursor.
void WriteAt(int16_t column, int16_t row, int16_t foreground, int16_t background,
             const LString& text);
void WriteCharsAt(int16_t column, int16_t row, const LString& text);

}  // namespace door
