// Where the PC's screen memory is shown: the sysop's terminal, the mirror
// file, or nothing. The PC calls Present after changes and before waits.
#pragma once

#include <cstdint>

namespace platform::host {

struct ScreenImage {
  const uint8_t* cells;  // 80 x 25 cells, character byte then attribute byte
  int cursorColumn;      // 1-based
  int cursorRow;         // 1-based
};

class Display {
 public:
  virtual ~Display() = default;
  // Shows the screen; a display may skip frames unless `force` is set
  // (before a wait and at exit).
  virtual void Present(const ScreenImage& image, bool force) = 0;
  // Milliseconds until a frame the display held back is due (it shows
  // it at the next Present from then on); -1 when nothing is held back. A
  // wait sleeps no longer than this.
  virtual int PendingMs() { return -1; }
  // Puts the host terminal back as it was (at exit and around programs).
  virtual void Suspend() {}
  virtual void Resume() {}
};

}  // namespace platform::host
