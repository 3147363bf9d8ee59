/*
 * Writes text into the emulated PC's screen memory inside a window, two bytes a cell: character,
 * then attribute. The cursor lives in the BIOS data area, counted from 0 there and from 1 here, so
 * Put picks up a position that other code has set.
 */
#include "platform/pc/local_console.h"

#include <algorithm>

namespace platform::pc {

namespace {
int CursorColumn(Memory& m) { return m.Peek(kBiosData + kBdaCursorPos) + 1; }
int CursorRow(Memory& m) { return m.Peek(kBiosData + kBdaCursorPos + 1) + 1; }
void SetCursor(Memory& m, int column, int row) {
  m.Poke(kBiosData + kBdaCursorPos, static_cast<uint8_t>(column - 1));
  m.Poke(kBiosData + kBdaCursorPos + 1, static_cast<uint8_t>(row - 1));
}
}  // namespace

void LocalConsole::SetWindow(int left, int top, int right, int bottom) {
  // The left and top edges are settled first because they bound the others: left 10 with right 5
  // gives a window one column wide, at 10.
  left_ = std::clamp(left, 1, kColumns);
  right_ = std::clamp(right, left_, kColumns);
  top_ = std::clamp(top, 1, kRows);
  bottom_ = std::clamp(bottom, top_, kRows);
  SetCursor(mem_, left_, top_);
}

void LocalConsole::Clear() {
  uint8_t* screen = mem_.Screen();
  for (int row = top_; row <= bottom_; ++row)
    for (int col = left_; col <= right_; ++col) {
      uint8_t* cell = screen + ((row - 1) * kColumns + (col - 1)) * 2;
      cell[0] = ' ';
      cell[1] = attribute_;
    }
  SetCursor(mem_, left_, top_);
}

void LocalConsole::GotoXY(int column, int row) {
  int c = left_ + column - 1, r = top_ + row - 1;
  // A position outside the window is ignored and the cursor stays where it was.
  if (c < left_ || c > right_ || r < top_ || r > bottom_) return;
  SetCursor(mem_, c, r);
}

void LocalConsole::ScrollUp() {
  uint8_t* screen = mem_.Screen();
  // Rows count from 1, so row * kColumns is the start of the row below: at row 5 the source is row
  // 6. Going downwards, each row is read before it is overwritten.
  for (int row = top_; row < bottom_; ++row)
    std::copy_n(screen + (row * kColumns + left_ - 1) * 2, (right_ - left_ + 1) * 2,
                screen + ((row - 1) * kColumns + left_ - 1) * 2);
  for (int col = left_; col <= right_; ++col) {
    uint8_t* cell = screen + ((bottom_ - 1) * kColumns + col - 1) * 2;
    cell[0] = ' ';
    cell[1] = attribute_;
  }
}

void LocalConsole::Put(uint8_t ch) {
  // The cursor may stand outside the window, so it is pulled to the nearest edge before anything
  // is drawn.
  int col = std::clamp(CursorColumn(mem_), left_, right_);
  int row = std::clamp(CursorRow(mem_), top_, bottom_);
  auto newline = [&] {
    if (row == bottom_)
      ScrollUp();
    else
      ++row;
  };
  switch (ch) {
    case 7:  // bell: nothing to draw
      break;
    case 8:
      if (col > left_) --col;
      break;
    case 10:
      newline();
      break;
    case 13:
      col = left_;
      break;
    default: {
      uint8_t* cell = mem_.Screen() + ((row - 1) * kColumns + col - 1) * 2;
      cell[0] = ch;
      cell[1] = attribute_;
      // Wraps as soon as the last column is filled, so a character in the bottom right cell
      // scrolls the window at once.
      if (++col > right_) {
        col = left_;
        newline();
      }
    }
  }
  SetCursor(mem_, col, row);
}

void LocalConsole::Write(const uint8_t* text, size_t n) {
  for (size_t i = 0; i < n; ++i) Put(text[i]);
  // The echo gets the bytes as they came, control codes included, after they are drawn.
  if (echo) echo(text, n);
}

void LocalConsole::WriteLine(const uint8_t* text, size_t n) {
  Write(text, n);
  static const uint8_t kCrLf[2] = {13, 10};
  Write(kCrLf, 2);
}

}  // namespace platform::pc
