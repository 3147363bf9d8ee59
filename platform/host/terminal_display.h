// The renderer of the sysop's terminal: shows the PC's 80 x 25 text screen
// on a UTF-8 terminal. Cells become CP437 glyphs in UTF-8 and attributes
// 16-colour SGR (bright foregrounds as 90-97, attribute bit 7 as blink);
// the terminal's cursor stands where the BIOS cursor is. Only cells that
// changed since the last frame are sent, at most about 30 frames a second
// unless a frame is forced. Nothing but cells and the renderer's own
// control sequences reaches the terminal.
#pragma once

#include <termios.h>

#include <array>
#include <cstdint>
#include <functional>
#include <string>

#include "platform/host/display.h"

namespace platform::host {

struct TerminalOptions {
  int outFd = 1;
  // Raw mode (when outFd is a terminal), the alternate screen and the
  // cursor's visibility; false sends frames only (a test's pipe).
  bool manageModes = true;
  // At program exit, the last picture is printed on the normal screen, so
  // the door's final screen (a usage screen, an error report) stays
  // readable as it would on DOS.
  bool keepLastScreen = false;
  // Monotonic milliseconds (the steady clock when empty).
  std::function<int64_t()> nowMs;
  int frameIntervalMs = 33;
};

class TerminalDisplay : public Display {
 public:
  explicit TerminalDisplay(TerminalOptions options);
  ~TerminalDisplay() override;
  TerminalDisplay(const TerminalDisplay&) = delete;
  TerminalDisplay& operator=(const TerminalDisplay&) = delete;

  void Present(const ScreenImage& image, bool force) override;
  // Puts the terminal back as it was: colours, cursor, normal screen,
  // termios. The next Present after Resume takes it over again.
  void Suspend() override;
  void Resume() override;

  // True once the terminal has gone (EIO, EPIPE): nothing is drawn then.
  bool Gone() const { return gone_; }
  // The restore at program exit (atexit): the backup of Suspend, then the
  // last picture when keepLastScreen is set.
  void AtProgramExit();

 private:
  struct Frame {
    std::array<uint8_t, 80 * 25 * 2> cells;
    int column, row;  // 0-based, clamped to the screen
  };

  void Start(std::string& out);
  void QuerySize();
  bool Send(const std::string& bytes);

  TerminalOptions options_;
  std::function<int64_t()> nowMs_;
  termios saved_{};
  bool haveTermios_ = false;
  bool started_ = false;    // the terminal is in the renderer's modes
  bool suspended_ = false;  // between Suspend and Resume
  bool gone_ = false;
  bool needFull_ = true;  // the terminal's picture is unknown: repaint all
  bool tooSmall_ = false;
  bool messageShown_ = false;
  int columns_ = 80, rows_ = 25;
  int resizeSeen_ = 0;
  bool haveFrame_ = false;
  bool everSent_ = false;
  int64_t lastFrameMs_ = 0;
  Frame last_{};
  int ownerPid_ = 0;
};

// The SIGWINCH handler (counts only; the next Present asks the size).
void InstallResizeHandler();
// What the handler does; tests call it after changing a pty's size.
void NoteTerminalResized();
// How many resizes the handler has counted: a drawer that saw another
// count asks the terminal's size again.
int TerminalResizes();

// The modes a full-screen drawer puts the terminal in, from the terminal's
// own: each byte read as it comes, nothing echoed or translated, eight
// bits, no flow control. The interrupt key (Ctrl-C) still signals; the
// quit and suspend keys (Ctrl-\, Ctrl-Z) do not, and are read as keys.
termios RawModesKeepingInterrupt(const termios& saved);
// Sent after the modes are set: the alternate screen.
inline constexpr char kEnterAlternateScreen[] = "\x1b[?1049h";
// Sent before the terminal's modes are put back: colours, the cursor
// shown, the normal screen.
inline constexpr char kLeaveAlternateScreen[] = "\x1b[0m\x1b[?25h\x1b[?1049l";
// The SGR of a PC attribute: foreground 0-15 (8-15 as the bright colours
// 90-97, which xterm, tmux and the Linux console all show), background
// 0-7, bit 7 as blink.
void AppendAttributeSgr(std::string& out, uint8_t attr);
// The cursor to a 0-based column and row.
void AppendCursorMove(std::string& out, int column, int row);
// Writes all of bytes to a terminal, riding out interrupted and partial
// writes. A terminal that has gone (EIO, EPIPE, a hang-up) sets *gone,
// which ends all drawing; one that takes nothing for several seconds
// loses these bytes. True when all were written.
bool SendToTerminal(int fd, const std::string& bytes, bool* gone);

}  // namespace platform::host
