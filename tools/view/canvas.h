// The viewer's picture and the terminal it goes to. A Canvas is a grid of
// PC text cells (CP437 character, attribute) of any size; the Screen shows
// one on the terminal at standard output: CP437 glyphs in UTF-8,
// attributes as 16-colour SGR, only the cells that changed since the last
// picture. The Screen takes the terminal over (raw mode, the alternate
// screen) at its first picture and gives it back as it was when stopped.
// Nothing but cells and the Screen's own control sequences reaches the
// terminal: a caller's name or a door's screen is drawn, never sent.
#pragma once

#include <termios.h>

#include <cstdint>
#include <string>
#include <vector>

#include "platform/host/screen_mirror.h"

namespace zevview {

class Canvas {
 public:
  Canvas(int columns, int rows, uint8_t attribute = 0x07);
  int Columns() const { return columns_; }
  int Rows() const { return rows_; }
  // Fills the canvas with blanks in an attribute.
  void Clear(uint8_t attribute);
  // CP437 text from (column, row), 0-based, cut at `width` cells (and at
  // the canvas's edge) and padded with blanks to it when pad is set.
  void Text(int column, int row, const std::string& text, uint8_t attribute, int width,
            bool pad = true);
  // A node's 80 x 25 screen with its top left corner at (column, row).
  void Screen(int column, int row, const platform::host::MirrorImage& image);
  // The screen at half its width and height: of each 2 x 2 block of
  // cells, the first that shows something.
  void SmallScreen(int column, int row, const platform::host::MirrorImage& image);
  const uint8_t* Cell(int column, int row) const;
  // The canvas as lines of UTF-8 text without trailing blanks.
  std::string Lines() const;

 private:
  int columns_, rows_;
  std::vector<uint8_t> cells_;
};

class Screen {
 public:
  explicit Screen(int fd);
  ~Screen();
  Screen(const Screen&) = delete;
  Screen& operator=(const Screen&) = delete;

  // The terminal's size (80 x 25 when it does not say); asked again after
  // a SIGWINCH (platform::host::InstallResizeHandler counts them).
  void Size(int* columns, int* rows);
  // Shows the canvas; the cursor at (column, row), 0-based, or hidden.
  void Present(const Canvas& canvas, int cursorColumn, int cursorRow, bool cursorShown);
  // Gives the terminal back as it was.
  void Stop();
  // True once the terminal has gone (EIO, EPIPE): nothing is drawn then.
  bool Gone() const { return gone_; }

 private:
  bool Send(const std::string& bytes);

  int fd_;
  termios saved_{};
  bool haveTermios_ = false;
  bool started_ = false;
  bool gone_ = false;
  int resizeSeen_ = -1;
  int columns_ = 80, rows_ = 25;
  // The picture on the terminal, empty when unknown.
  int shownColumns_ = 0, shownRows_ = 0;
  std::vector<uint8_t> shown_;
};

}  // namespace zevview
