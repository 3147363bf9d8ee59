// Small text routines on LString (lstring.h).
#pragma once

#include <zevdoor/export.h>
#include <zevdoor/lstring.h>

#include <cstdint>

namespace door {

// "a"-"z" to capitals; every other byte (CP437 letters included) unchanged.
ZEVDOOR_API LString UpperText(const LString& text);
// Vowels and "j" in lower case, every other letter (Y too) in capitals:
// "LasT CaLLeRS".
ZEVDOOR_API LString StyleCase(const LString& text);
// Every occurrence of search (compared after upper-casing both) replaced,
// including one formed where a replacement meets its neighbours; when the
// replacement itself holds the search text, the search goes on behind it,
// so the call always ends.
ZEVDOOR_API LString ReplaceAll(const LString& text, const LString& search,
                               const LString& replacement);
// Decimal (or "$" hexadecimal) text to a 32-bit number; 0 when the text is
// not a number.
ZEVDOOR_API int32_t TextToInt(const LString& text);
// The same for the len characters at text.
ZEVDOOR_API int32_t TextToInt(const uint8_t* text, int len);
// The number in decimal ("-12").
ZEVDOOR_API LString IntToText(int32_t value);
// The text followed by blanks, cut to exactly n characters.
ZEVDOOR_API LString PadCut(const LString& text, int n);
// A path as a message shows it: one kind of separator throughout (a host
// path's "/", or a DOS path's "\" when it has a drive), control bytes as ^X.
ZEVDOOR_API LString ShownPath(LString path);

}  // namespace door
