// Small text and screen routines the whole door shares.
#pragma once

#include <cstdint>

#include "door/frame/lstring.h"

namespace door {

// "a"-"z" to capitals; every other byte (CP437 letters included) unchanged.
LString UpperText(const LString& text);
// Vowels and "j" in lower case, every other letter (Y too) in capitals.
LString StyleCase(const LString& text);
// Every occurrence of search (compared after upper-casing both) replaced,
// including one formed where a replacement meets its neighbours; when the
// replacement itself holds the search text, the search goes on behind it,
// so the call always ends.
LString ReplaceAll(const LString& text, const LString& search, const LString& replacement);
// Decimal (or "$" hexadecimal) text to a 32-bit number; 0 when the text is
// not a number.
int32_t TextToInt(const LString& text);
// The same for the len characters at text.
int32_t TextToInt(const uint8_t* text, int len);
LString IntToText(int32_t value);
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
LString ShownPath(LString path);
// Straight into the text screen of the active page, never outside the
// 80 x 25 cells, without moving the cursor.
void WriteAt(int16_t column, int16_t row, int16_t foreground, int16_t background,
             const LString& text);
void WriteCharsAt(int16_t column, int16_t row, const LString& text);

}  // namespace door
