// The local console: the sysop's screen as the program writes to it
// outside the output path. A text attribute and a text window (at first the
// whole screen); writing puts characters at the BIOS cursor inside the
// window, wrapping and scrolling within it; clearing fills the window with
// blanks in the attribute and homes the cursor to its top left corner.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>

#include "platform/pc/memory.h"

namespace platform::pc {

class LocalConsole {
 public:
  explicit LocalConsole(Memory& mem) : mem_(mem) {}
  void SetAttribute(uint8_t a) { attribute_ = a; }
  uint8_t Attribute() const { return attribute_; }
  // Window corners, 1-based and inclusive; clipped to the screen. The
  // cursor goes to the window's top left corner.
  void SetWindow(int left, int top, int right, int bottom);
  void FullWindow() { SetWindow(1, 1, kColumns, kRows); }
  void Clear();
  void GotoXY(int column, int row);  // relative to the window, 1-based
  void Write(const uint8_t* text, size_t n);
  void WriteLine(const uint8_t* text, size_t n);
  // Where written lines are copied (standard output when it is not the
  // sysop's terminal); set by the PC.
  std::function<void(const uint8_t*, size_t)> echo;

 private:
  void Put(uint8_t ch);
  void ScrollUp();
  Memory& mem_;
  uint8_t attribute_ = 0x07;
  int left_ = 1, top_ = 1, right_ = kColumns, bottom_ = kRows;
};

}  // namespace platform::pc
