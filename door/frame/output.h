// The one output path to both sides: the caller's line and the local
// screen, with colours, cursor moves and the clear screen.
#pragma once

#include <cstdint>

#include "door/frame/lstring.h"

namespace door {

// The ANSI sequence of each of the 128 colour pairs, 16 x background +
// foreground; every entry is 10 characters.
extern const LString AnsiColourTable[128];
// The table entry for a pair; an index outside 0-127 uses its low 7 bits.
const LString& AnsiColour(int32_t background, int32_t foreground);

void SendText(const LString& text);
void SendColoured(int32_t background, int32_t foreground, const LString& text);
void SendColouredLine(int32_t background, int32_t foreground, const LString& text);
void ClearScreen();
void CursorTo(int16_t row, int16_t column);

}  // namespace door
