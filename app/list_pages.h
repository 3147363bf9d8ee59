// The list pages: each page is the background with one row per caller and
// the bottom line, then a key wait; after the last page come the totals
// and the two fading closing lines.
#pragma once

#include <zevdoor/lstring.h>

#include <cstdint>

#include "app/lastcall.h"

namespace app {

// The ANSI screen drawn behind every page.
inline LString BackgroundFile;
// The screen row of the next list entry.
inline int16_t CurrentRow = 0;

// The foregrounds each closing line fades through: in to white, out to black.
inline constexpr int32_t CloseFade[7] = {8, 7, 15, 15, 7, 8, 0};

// Draws every page; returns only when the file holds no record at all.
void ShowList(LastCallFile* file);
// The bottom line of a full or last page; after the last page the summary
// follows, otherwise a key wait and a fresh page.
void EndOfPage(LastCallFile* file);
// The totals, the wait for Enter and the closing lines; ends the program.
[[noreturn]] void ShowSummary();

}  // namespace app
