#include "platform/pc/ansi_console.h"

// Placeholder driver: writes printable bytes at the cursor; the full
// interpreter replaces it.
namespace platform::pc {

AnsiConsole::AnsiConsole(Memory& mem) : mem_(mem) {}

void AnsiConsole::Reset() { state_ = 0; }

void AnsiConsole::Write(uint8_t ch) {
  int col = mem_.Peek(kBiosData + kBdaCursorPos), row = mem_.Peek(kBiosData + kBdaCursorPos + 1);
  if (ch == '\r') {
    col = 0;
  } else if (ch == '\n') {
    if (row < kRows - 1) ++row;
  } else {
    uint8_t* cell = mem_.Screen() + (row * kColumns + col) * 2;
    cell[0] = ch;
    cell[1] = attribute_;
    if (++col >= kColumns) {
      col = 0;
      if (row < kRows - 1) ++row;
    }
  }
  mem_.Poke(kBiosData + kBdaCursorPos, static_cast<uint8_t>(col));
  mem_.Poke(kBiosData + kBdaCursorPos + 1, static_cast<uint8_t>(row));
}

}  // namespace platform::pc
