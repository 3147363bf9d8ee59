// The sysop status bar: ten pages on local rows 24 and 25.
#pragma once

#include "door/frame/lstring.h"

namespace door {

// Draws page n (1-10); other values draw nothing.
void DrawStatusPage(int n);
// The text followed by blanks, cut to exactly n characters.
LString PadCut(const LString& text, int n);

}  // namespace door
