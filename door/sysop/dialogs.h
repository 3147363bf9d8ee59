// The two sysop dialogs on the local screen, and their one-line entry.
#pragma once

#include <cstdint>

#include "door/frame/lstring.h"

namespace door {

// ALT-U: asks for a file name in a window and sends the file to the
// caller with the board's upload command.
void UploadDialog();
// ALT-S: asks for the caller's new security level and whether to reset
// the caller's time.
void SecurityDialog();
// A one-line entry at (column, row) of at most maxLength characters,
// starting from initial; cells freed by a deletion show fill. Enter takes
// the text, Esc gives initial back.
LString EditLine(int16_t column, int16_t row, int maxLength, const LString& initial, uint8_t fill);

}  // namespace door
