/*
 * Draws text and node screens into a grid of two-byte cells, then brings the terminal to match
 * that grid. Drawing is clipped cell by cell, so a picture may lie partly outside the canvas.
 * Present compares the canvas with shown_, the copy of the last picture sent, and gathers moves,
 * colours and glyphs for the differences into one string. An empty shown_ means the terminal's
 * content is unknown and forces a full redraw; a resize, a start, a stop and a failed send all
 * empty it. Resizes are noticed in Size, so it has to be called between pictures.
 */
#include "tools/view/canvas.h"

#include <sys/ioctl.h>

#include <cstring>

#include "platform/host/cp437.h"
#include "platform/host/terminal_display.h"

namespace zevview {

namespace {

using platform::host::kMirrorCellBytes;
using platform::host::MirrorImage;

// Only the character counts: a blank on a coloured background is still taken as empty.
bool Shows(const uint8_t* cell) {
  return cell[0] != ' ' && cell[0] != 0 && cell[0] != 0xFF;
}

}  // namespace

// Sizes below 1 become 1, so there is at least one cell. cells_ is sized from the members, not the
// arguments, and so relies on being declared after them.
Canvas::Canvas(int columns, int rows, uint8_t attribute)
    : columns_(columns < 1 ? 1 : columns),
      rows_(rows < 1 ? 1 : rows),
      cells_(static_cast<size_t>(columns_ * rows_ * 2)) {
  Clear(attribute);
}

void Canvas::Clear(uint8_t attribute) {
  for (size_t i = 0; i < cells_.size(); i += 2) {
    cells_[i] = ' ';
    cells_[i + 1] = attribute;
  }
}

// A negative column cuts the start of the text: "HELLO" at column -2 with width 5 leaves "LLO" in
// columns 0 to 2.
void Canvas::Text(int column, int row, const std::string& text, uint8_t attribute, int width,
                  bool pad) {
  if (row < 0 || row >= rows_) return;
  for (int i = 0; i < width; ++i) {
    int c = column + i;
    if (c < 0) continue;
    if (c >= columns_) break;
    bool have = i < static_cast<int>(text.size());
    if (!have && !pad) break;
    uint8_t* cell = &cells_[static_cast<size_t>((row * columns_ + c) * 2)];
    cell[0] = have ? static_cast<uint8_t>(text[static_cast<size_t>(i)]) : ' ';
    cell[1] = attribute;
  }
}

void Canvas::Screen(int column, int row, const MirrorImage& image) {
  for (int r = 0; r < 25; ++r)
    for (int c = 0; c < 80; ++c) {
      int x = column + c, y = row + r;
      if (x < 0 || y < 0 || x >= columns_ || y >= rows_) continue;
      const uint8_t* from = &image[static_cast<size_t>((r * 80 + c) * 2)];
      uint8_t* to = &cells_[static_cast<size_t>((y * columns_ + x) * 2)];
      to[0] = from[0];
      to[1] = from[1];
    }
}

void Canvas::SmallScreen(int column, int row, const MirrorImage& image) {
  for (int r = 0; r < 13; ++r)
    for (int c = 0; c < 40; ++c) {
      int x = column + c, y = row + r;
      if (x < 0 || y < 0 || x >= columns_ || y >= rows_) continue;
      // The block's top left cell is the default, kept with its attribute when all of the block is
      // blank. For c = 3, r = 2 the block is columns 6 and 7 of rows 4 and 5.
      const uint8_t* pick = &image[static_cast<size_t>((2 * r * 80 + 2 * c) * 2)];
      for (int dy = 0; dy < 2 && !Shows(pick); ++dy)
        for (int dx = 0; dx < 2; ++dx) {
          int sr = 2 * r + dy, sc = 2 * c + dx;
          // The last small row, r = 12, covers rows 24 and 25, and the screen ends at row 24;
          // without this the read would run past the cells.
          if (sr >= 25) continue;
          const uint8_t* cell = &image[static_cast<size_t>((sr * 80 + sc) * 2)];
          if (Shows(cell)) {
            pick = cell;
            break;
          }
        }
      uint8_t* to = &cells_[static_cast<size_t>((y * columns_ + x) * 2)];
      to[0] = pick[0];
      to[1] = pick[1];
    }
  static_assert(kMirrorCellBytes == 4000);
}

// Unlike the drawing methods this checks no bounds: the caller keeps column and row inside the
// canvas.
const uint8_t* Canvas::Cell(int column, int row) const {
  return &cells_[static_cast<size_t>((row * columns_ + column) * 2)];
}

std::string Canvas::Lines() const {
  std::string out;
  for (int r = 0; r < rows_; ++r) {
    int end = columns_;
    while (end > 0 && !Shows(Cell(end - 1, r))) --end;
    for (int c = 0; c < end; ++c)
      platform::host::AppendUtf8(out, platform::host::kCp437[Cell(c, r)[0]]);
    out += '\n';
  }
  return out;
}

Screen::Screen(int fd) : fd_(fd) {}

Screen::~Screen() {
  Stop();
}

void Screen::Size(int* columns, int* rows) {
  // The count is taken before the size is asked for, so a resize that lands in between is seen at
  // the next call. resizeSeen_ starts at -1 to make the first call ask.
  const int resizes = platform::host::TerminalResizes();
  if (resizeSeen_ != resizes) {
    resizeSeen_ = resizes;
    winsize ws{};
    if (::ioctl(fd_, TIOCGWINSZ, &ws) == 0 && ws.ws_col > 0 && ws.ws_row > 0) {
      columns_ = ws.ws_col;
      rows_ = ws.ws_row;
    } else {
      columns_ = 80;
      rows_ = 25;
    }
    shown_.clear();  // some terminals lose or move the picture on a resize
  }
  *columns = columns_;
  *rows = rows_;
}

void Screen::Present(const Canvas& canvas, int cursorColumn, int cursorRow, bool cursorShown) {
  if (gone_) return;
  std::string out;
  if (!started_) {
    // The modes are saved once only, so a start after a Stop cannot replace them. When they cannot
    // be read, they are neither changed nor restored.
    if (!haveTermios_ && ::tcgetattr(fd_, &saved_) == 0) haveTermios_ = true;
    if (haveTermios_) {
      // Ctrl-C quits the viewer; Ctrl-\ and Ctrl-Z are keys for the door.
      termios raw = platform::host::RawModesKeepingInterrupt(saved_);
      ::tcsetattr(fd_, TCSANOW, &raw);
    }
    out += platform::host::kEnterAlternateScreen;
    started_ = true;
    shown_.clear();
  }
  const bool full =
      shown_.empty() || shownColumns_ != canvas.Columns() || shownRows_ != canvas.Rows();
  if (full) out += "\x1b[0m\x1b[H\x1b[2J";
  // -1 matches no attribute or position, so the first cell drawn gets both a move and a colour.
  int attr = -1, atColumn = -1, atRow = -1;
  bool drew = false;
  for (int r = 0; r < canvas.Rows(); ++r)
    for (int c = 0; c < canvas.Columns(); ++c) {
      const uint8_t* cell = canvas.Cell(c, r);
      size_t i = static_cast<size_t>((r * canvas.Columns() + c) * 2);
      if (!full && shown_[i] == cell[0] && shown_[i + 1] == cell[1]) continue;
      if (!drew) out += "\x1b[?25l";
      drew = true;
      if (atRow != r || atColumn != c) platform::host::AppendCursorMove(out, c, r);
      if (cell[1] != attr) {
        platform::host::AppendAttributeSgr(out, cell[1]);
        attr = cell[1];
      }
      platform::host::AppendUtf8(out, platform::host::kCp437[cell[0]]);
      atColumn = c + 1;
      atRow = r;
      // After a glyph in the last column terminals differ on where the cursor is, so the next cell
      // gets a move of its own.
      if (atColumn >= canvas.Columns()) atColumn = atRow = -1;
    }
  if (drew || full) {
    if (cursorShown) {
      platform::host::AppendCursorMove(out, cursorColumn, cursorRow);
      out += "\x1b[?25h";
    }
  }
  if (out.empty()) return;
  if (Send(out)) {
    shownColumns_ = canvas.Columns();
    shownRows_ = canvas.Rows();
    // The copy is updated only once the bytes went out; after a failure nobody knows how much was
    // drawn.
    shown_.resize(static_cast<size_t>(shownColumns_ * shownRows_ * 2));
    for (int r = 0; r < shownRows_; ++r)
      std::memcpy(&shown_[static_cast<size_t>(r * shownColumns_ * 2)], canvas.Cell(0, r),
                  static_cast<size_t>(shownColumns_ * 2));
  } else {
    shown_.clear();
  }
}

// May be called again, as the destructor does: started_ makes the second call do nothing. The
// modes are set back even when the terminal has gone and no bytes are sent.
void Screen::Stop() {
  if (!started_) return;
  started_ = false;
  shown_.clear();
  if (!gone_) Send(platform::host::kLeaveAlternateScreen);
  if (haveTermios_) ::tcsetattr(fd_, TCSANOW, &saved_);
}

bool Screen::Send(const std::string& bytes) {
  return platform::host::SendToTerminal(fd_, bytes, &gone_);
}

}  // namespace zevview
