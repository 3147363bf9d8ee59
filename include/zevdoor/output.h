// Output to both sides at once: the caller's line and the sysop's screen
// (rows 1-23; rows 24 and 25 are the status bar's). Every text goes
// through the code expansion first (codes.h): colour codes, the clear
// screen, star codes and @macros@.
//
// Colours are the PC's: foreground 0-15, background 0-7 (their names are
// in door::colour); the caller gets them as ANSI sequences.
//
// Endings: every call here runs the session watch (watch.h) before it
// sends, and checks the carrier after; so each can end the session with
// kTimeUp, kInactivity or kCarrierLost, or with kSignal when the board
// stopped the door. None returns an error: a caller who is gone ends the
// door in place.
#pragma once

#include <zevdoor/export.h>
#include <zevdoor/lstring.h>

#include <cstdint>

namespace door {

// The PC's sixteen colours: door::colour::kYellow.
namespace colour {
inline constexpr int32_t kBlack = 0;
inline constexpr int32_t kBlue = 1;
inline constexpr int32_t kGreen = 2;
inline constexpr int32_t kCyan = 3;
inline constexpr int32_t kRed = 4;
inline constexpr int32_t kMagenta = 5;
inline constexpr int32_t kBrown = 6;
inline constexpr int32_t kLightGrey = 7;
inline constexpr int32_t kDarkGrey = 8;
inline constexpr int32_t kLightBlue = 9;
inline constexpr int32_t kLightGreen = 10;
inline constexpr int32_t kLightCyan = 11;
inline constexpr int32_t kLightRed = 12;
inline constexpr int32_t kLightMagenta = 13;
inline constexpr int32_t kYellow = 14;
inline constexpr int32_t kWhite = 15;
}  // namespace colour

// Sends a text to both sides, expanded (codes.h). A text that holds the
// clear screen (ESC "[2J", or the code that stands for it) clears both
// screens before the rest of it is shown.
ZEVDOOR_API void SendText(const LString& text);
// The text in a colour pair: the colour's sequence goes first unless the
// last coloured text left that pair. Background 0-7, foreground 0-15; a
// pair outside them uses the low 7 bits of 16 * background + foreground.
ZEVDOOR_API void SendColoured(int32_t background, int32_t foreground, const LString& text);
// SendColoured with CR LF after the text.
ZEVDOOR_API void SendColouredLine(int32_t background, int32_t foreground, const LString& text);
// Clears both screens (the status bar stays) and puts the cursor home.
ZEVDOOR_API void ClearScreen();
// Moves the cursor on both sides to row and column (1-based; a value below
// 1 goes out as 1).
ZEVDOOR_API void CursorTo(int16_t row, int16_t column);

}  // namespace door
