/*
 * Checks the bytes a terminal renderer sends for an 80x25 PC text screen, and the terminal modes
 * it sets and gives back. A test edits a Screen, presents its image to a TerminalDisplay and reads
 * the output from a pipe or a pseudo-terminal. That output is compared with exact sequences,
 * searched for fragments, or played into libvterm, whose cells and cursor must then match the
 * Screen. The order of presents matters: the first frame is drawn in full and later ones as
 * differences from it. The libvterm comparisons are built only with ZEV_HAVE_VTERM and are skipped
 * otherwise.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "platform/host/cp437.h"
#include "platform/host/terminal_display.h"
#include "tests/support/art_fixtures.h"
#include "tests/support/console_script.h"

#ifdef ZEV_HAVE_VTERM
#include <vterm.h>
#endif

namespace platform::host {
namespace {

// A PC screen to present: cells and the BIOS cursor (1-based).
struct Screen {
  // 25 rows of 80 cells, two bytes each: the character, then its attribute.
  std::vector<uint8_t> cells = std::vector<uint8_t>(4000);
  int column = 1, row = 1;
  Screen() {
    for (int i = 0; i < 2000; ++i) {
      cells[i * 2] = ' ';
      cells[i * 2 + 1] = 0x07;
    }
  }
  // Positions are 1-based and not range-checked. Column 10, row 5 is cell 4 * 80 + 9 = 329, so its
  // bytes are 658 and 659.
  void Put(int c, int r, uint8_t ch, uint8_t attr) {
    cells[((r - 1) * 80 + c - 1) * 2] = ch;
    cells[((r - 1) * 80 + c - 1) * 2 + 1] = attr;
  }
  uint8_t Char(int c, int r) const { return cells[((r - 1) * 80 + c - 1) * 2]; }
  uint8_t Attr(int c, int r) const { return cells[((r - 1) * 80 + c - 1) * 2 + 1]; }
  ScreenImage Image() const { return {cells.data(), column, row}; }
};

// Reads what has arrived on a non-blocking descriptor, waiting up to
// waitMs for the first byte and a little for the rest.
std::string Drain(int fd, int waitMs = 0) {
  std::string got;
  char buf[65536];
  int wait = waitMs;
  for (;;) {
    pollfd p{fd, POLLIN, 0};
    // Zero means that nothing came in time, a negative value an error; both end the read with what
    // was gathered so far.
    if (::poll(&p, 1, wait) <= 0) break;
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n <= 0) break;
    got.append(buf, static_cast<size_t>(n));
    // Once something has arrived, 20 ms of silence ends the read. With waitMs 0 the loop stops as
    // soon as the descriptor is empty.
    wait = waitMs > 0 ? 20 : 0;
  }
  return got;
}

// A renderer writing frames only into a pipe, on a clock the test sets.
class PipeRenderer {
 public:
  PipeRenderer() {
    EXPECT_EQ(::pipe(fds_), 0);
    ::fcntl(fds_[0], F_SETFL, O_NONBLOCK);
    TerminalOptions o;
    o.outFd = fds_[1];
    // A pipe has no terminal modes to take over, so the stream holds frames only and can be
    // compared byte for byte.
    o.manageModes = false;
    // The lambda captures this, so the object must stay where it was built for as long as the
    // display lives.
    o.nowMs = [this] { return now; };
    display = std::make_unique<TerminalDisplay>(std::move(o));
  }
  ~PipeRenderer() {
    // The display goes first, while the descriptor it writes to is still open.
    display.reset();
    ::close(fds_[0]);
    if (fds_[1] >= 0) ::close(fds_[1]);
  }
  // Presents and then reads on the same thread, so a frame has to fit into the pipe's buffer.
  // Returns just the bytes of this frame, because each call empties the pipe.
  std::string Show(const Screen& s, bool force = true) {
    display->Present(s.Image(), force);
    return Drain(fds_[0]);
  }
  void CloseReader() {
    ::close(fds_[0]);
    // Keeps fds_[0] a valid descriptor: Drain gets end of file from it and returns an empty
    // string, and the destructor can close it as usual.
    fds_[0] = ::open("/dev/null", O_RDONLY);
  }

  int64_t now = 0;
  std::unique_ptr<TerminalDisplay> display;

 private:
  int fds_[2] = {-1, -1};
};

TEST(Renderer, SendsOnlyTheChangedCellsAndTheCursor) {
  struct Case {
    const char* what;
    std::function<void(Screen&)> change;
    // The exact bytes of the second frame. In the first case attribute 0x1E is bright yellow (14)
    // on blue (1), which ANSI numbers 93 and 44, and byte 0x82 is é, sent as C3 A9. The cursor is
    // hidden while cells are drawn, then put back in its place and shown.
    std::string sent;
  } cases[] = {
      {"one cell", [](Screen& s) { s.Put(10, 5, 0x82, 0x1E); },
       "\x1b[?25l\x1b[5;10H\x1b[0;93;44m\xc3\xa9\x1b[1;1H\x1b[?25h"},
      {"the cursor alone", [](Screen& s) { s.column = 7, s.row = 3; }, "\x1b[3;7H"},
      {"nothing", [](Screen&) {}, ""},
      {"a short gap is written over",
       [](Screen& s) {
         // Columns 2 and 3 did not change, but sending their two blanks is shorter than the six
         // bytes of a cursor move to 2;4.
         s.Put(1, 2, 'a', 0x07);
         s.Put(4, 2, 'b', 0x07);
       },
       "\x1b[?25l\x1b[2;1H\x1b[0;37;40ma  b\x1b[1;1H\x1b[?25h"},
      {"a long gap is a cursor move",
       [](Screen& s) {
         // Here 18 unchanged columns lie between, so a seven-byte move is cheaper. The colours are
         // not sent again, as both cells have attribute 0x07.
         s.Put(1, 2, 'a', 0x07);
         s.Put(20, 2, 'b', 0x07);
       },
       "\x1b[?25l\x1b[2;1H\x1b[0;37;40ma\x1b[2;20Hb\x1b[1;1H\x1b[?25h"},
      {"blink and a control byte's picture in the last cell",
       [](Screen& s) { s.Put(80, 25, 0x01, 0x8C); },
       "\x1b[?25l\x1b[25;80H\x1b[0;91;40;5m\xe2\x98\xba\x1b[1;1H\x1b[?25h"},
      {"the cursor right after the change needs no move",
       [](Screen& s) {
         // Writing column 3 leaves the terminal's cursor in column 4, just where the PC's cursor
         // is.
         s.Put(3, 1, 'x', 0x70);
         s.column = 4;
       },
       "\x1b[?25l\x1b[1;3H\x1b[0;30;47mx\x1b[?25h"},
  };
  for (const Case& c : cases) {
    PipeRenderer r;
    Screen s;
    // Sets the baseline: only after this full frame does the next one carry just the change.
    std::string first = r.Show(s);
    EXPECT_EQ(first.rfind("\x1b[0m\x1b[H\x1b[2J", 0), 0u) << "the first frame clears and draws all";
    c.change(s);
    EXPECT_EQ(r.Show(s), c.sent) << c.what;
  }
}

TEST(Renderer, FramesAreThrottledUnlessForced) {
  PipeRenderer r;
  Screen s;
  EXPECT_FALSE(r.Show(s, false).empty()) << "the first frame goes out at once";
  s.Put(1, 1, 'a', 0x07);
  r.now = 10;
  EXPECT_EQ(r.Show(s, false), "");
  EXPECT_NE(r.Show(s, true).find('a'), std::string::npos);
  s.Put(1, 1, 'b', 0x07);
  // The pace counts from the last frame sent, and the forced one went out at 10. At 42 only 32 ms
  // have passed, so the change is held back, yet it is not lost: the present at 43 sends it.
  r.now = 42;
  EXPECT_EQ(r.Show(s, false), "");
  r.now = 43;  // 33 ms after the last frame
  EXPECT_NE(r.Show(s, false).find('b'), std::string::npos);
}

TEST(Renderer, NoByteOfTheScreenReachesTheTerminalRaw) {
  PipeRenderer r;
  Screen s;
  // The character bytes run through 0 to 255 over and over, so control codes, ESC and DEL among
  // them, are on the screen too.
  for (int i = 0; i < 2000; ++i) s.cells[i * 2] = static_cast<uint8_t>(i);
  std::string sent = r.Show(s);
  // Without the renderer's own CSI sequences only UTF-8 text is left, and
  // none of it is a control character.
  std::string text;
  for (size_t i = 0; i < sent.size(); ++i) {
    if (sent[i] == '\x1b' && i + 1 < sent.size() && sent[i + 1] == '[') {
      // Skips to the sequence's final byte, 0x40 to 0x7E. The search starts after the '[' because
      // that is 0x5B and would itself pass for a final byte.
      for (i += 2; i < sent.size() && (sent[i] < 0x40 || sent[i] > 0x7E); ++i) {
      }
    } else {
      text += sent[i];
    }
  }
  std::string expected;
  // A first frame sends the cells row by row, each once and with no line breaks, so the text is
  // simply the 2000 glyphs in order.
  for (int i = 0; i < 2000; ++i) AppendUtf8(expected, kCp437[i % 256]);
  EXPECT_EQ(text, expected);
  // The loop variable is unsigned because UTF-8 bytes from 0x80 up would be negative in a signed
  // char and fail the comparison.
  for (unsigned char c : text) EXPECT_TRUE(c >= 0x20 && c != 0x7F) << int(c);
}

TEST(Renderer, GoneTerminalStopsTheDrawingWithoutACrash) {
  PipeRenderer r;
  Screen s;
  r.Show(s);
  r.CloseReader();
  s.Put(1, 1, 'x', 0x07);
  // Writing to a pipe without a reader fails with EPIPE and raises SIGPIPE, which by default ends
  // the process. Getting past this line is part of the test.
  r.Show(s);
  EXPECT_TRUE(r.display->Gone());
  for (int i = 0; i < 3; ++i) r.Show(s);
  r.display->Suspend();
}

#ifdef ZEV_HAVE_VTERM
// The cells where libvterm's screen differs from the PC's: glyph, colours
// and blink; the first one is reported as a failure.
int CellsThatDiffer(VTermScreen* vscreen, const Screen& s, const std::string& what) {
  // PC colours have blue in bit 0 and red in bit 2, ANSI the other way round, so 1 and 4 change
  // places, as do 3 and 6. Attribute 0x1E thus gives foreground 3 + 8 = 11 and background 4.
  static constexpr int kAnsiIndex[8] = {0, 4, 2, 6, 1, 5, 3, 7};
  int wrong = 0;
  for (int row = 1; row <= 25; ++row) {
    for (int c = 1; c <= 80; ++c) {
      VTermScreenCell cell;
      vterm_screen_get_cell(vscreen, VTermPos{row - 1, c - 1}, &cell);
      uint8_t attr = s.Attr(c, row);
      // libvterm reports a cell that holds no text as 0, which looks the same as a space.
      uint32_t glyph = cell.chars[0] ? cell.chars[0] : ' ';
      bool same = glyph == kCp437[s.Char(c, row)] && VTERM_COLOR_IS_INDEXED(&cell.fg) &&
                  cell.fg.indexed.idx == kAnsiIndex[attr & 7] + (attr & 8) &&
                  VTERM_COLOR_IS_INDEXED(&cell.bg) &&
                  cell.bg.indexed.idx == kAnsiIndex[(attr >> 4) & 7] &&
                  static_cast<bool>(cell.attrs.blink) == static_cast<bool>(attr & 0x80);
      // The count goes up for each wrong cell, but only the first is printed; otherwise one slip
      // could yield 2000 failures.
      if (!same && wrong++ == 0)
        ADD_FAILURE() << what << ": cell " << c << "," << row << " shows U+" << std::hex << glyph
                      << " fg " << int(cell.fg.indexed.idx) << " bg " << int(cell.bg.indexed.idx)
                      << " blink " << cell.attrs.blink << ", expected byte " << int(s.Char(c, row))
                      << " attribute " << int(attr);
    }
  }
  return wrong;
}
#endif

// libvterm, an independent terminal, must show exactly the PC's screen
// after every frame, whatever changed between the frames.
TEST(Renderer, IndependentTerminalShowsThePcScreenAfterEveryFrame) {
#ifndef ZEV_HAVE_VTERM
  GTEST_SKIP() << "needs libvterm, the independent terminal";
#else
  VTerm* vt = vterm_new(25, 80);
  vterm_set_utf8(vt, 1);
  VTermScreen* vscreen = vterm_obtain_screen(vt);
  vterm_screen_reset(vscreen, 1);

  PipeRenderer r;
  Screen s;
  // The fixed seed makes each run draw the same frames, so a reported frame number can be
  // reproduced.
  std::mt19937 rng(11);
  for (int i = 0; i < 2000; ++i) {
    s.cells[i * 2] = static_cast<uint8_t>(rng());
    s.cells[i * 2 + 1] = static_cast<uint8_t>(rng());
  }
  for (int frame = 0; frame < 60; ++frame) {
    if (frame > 0) {
      int changes = static_cast<int>(rng() % 40);
      for (int k = 0; k < changes; ++k) {
        int c = 1 + static_cast<int>(rng() % 80), row = 1 + static_cast<int>(rng() % 25);
        if (k % 5 == 0) c = 80;  // the last column is where terminals differ
        s.Put(c, row, static_cast<uint8_t>(rng()), static_cast<uint8_t>(rng()));
      }
      s.column = 1 + static_cast<int>(rng() % 80);
      s.row = 1 + static_cast<int>(rng() % 25);
    }
    std::string sent = r.Show(s);
    // Frames are differences, so the same terminal has to be fed each of them in order.
    vterm_input_write(vt, sent.data(), sent.size());
    int wrong = CellsThatDiffer(vscreen, s, "frame " + std::to_string(frame));
    VTermPos pos;
    vterm_state_get_cursorpos(vterm_obtain_state(vt), &pos);
    // libvterm counts from 0, the Screen from 1.
    EXPECT_EQ(pos.col + 1, s.column) << "frame " << frame;
    EXPECT_EQ(pos.row + 1, s.row) << "frame " << frame;
    // A wrong cell would stay on the terminal and be reported again for the frames that follow.
    if (wrong) break;
  }
  vterm_free(vt);
#endif
}

// The project's own art, as the console driver draws it: the sysop's
// terminal shows it cell for cell, bright and blinking colours included.
TEST(Renderer, ArtShowsOnTheTerminalAsOnThePc) {
#ifndef ZEV_HAVE_VTERM
  GTEST_SKIP() << "needs libvterm, the independent terminal";
#else
  const std::string art = zevtest::ProjectArt();
  zevtest::ConsoleScript console;
  // 0x1A is the DOS end-of-file mark; what follows it is not drawn. Without one, find gives npos
  // and the whole text is pushed.
  console.Push(art.substr(0, art.find('\x1a')));
  Screen s;
  std::copy_n(console.mem.Screen(), s.cells.size(), s.cells.begin());
  s.column = console.CursorColumn();
  s.row = console.CursorRow();

  VTerm* vt = vterm_new(25, 80);
  vterm_set_utf8(vt, 1);
  VTermScreen* vscreen = vterm_obtain_screen(vt);
  vterm_screen_reset(vscreen, 1);
  PipeRenderer r;
  std::string sent = r.Show(s);
  vterm_input_write(vt, sent.data(), sent.size());
  EXPECT_EQ(CellsThatDiffer(vscreen, s, "project art"), 0);
  // 0x84 is blink (0x80) plus red (4) on black. Without this check the comparison could pass on a
  // picture that has no blinking cell.
  EXPECT_EQ(s.Attr(4, 21), 0x84) << "the art's blinking red reached the screen";
  VTermPos pos;
  vterm_state_get_cursorpos(vterm_obtain_state(vt), &pos);
  EXPECT_EQ(pos.col + 1, s.column);
  EXPECT_EQ(pos.row + 1, s.row);
  vterm_free(vt);
#endif
}

// The renderer on a pseudo-terminal, with its modes.
class PtyRenderer : public ::testing::Test {
 protected:
  void SetUp() override {
    winsize ws{};
    ws.ws_col = 80;
    ws.ws_row = 25;
    ASSERT_EQ(openpty(&master_, &slave_, nullptr, nullptr, &ws), 0);
    ::fcntl(master_, F_SETFL, O_NONBLOCK);
    // Taken before a display exists, so it holds the modes that have to come back after a suspend.
    ASSERT_EQ(tcgetattr(slave_, &original_), 0);
  }
  void TearDown() override {
    display_.reset();
    ::close(slave_);
    ::close(master_);
  }
  // Replaces the display of an earlier call, so a reference returned before is then no longer
  // valid.
  TerminalDisplay& Display(bool keepLastScreen = false) {
    TerminalOptions o;
    o.outFd = slave_;
    o.keepLastScreen = keepLastScreen;
    display_ = std::make_unique<TerminalDisplay>(std::move(o));
    return *display_;
  }
  // Waits up to 100 ms for the first byte, so a check for no output takes that long.
  std::string Output() { return Drain(master_, 100); }
  void Resize(int columns, int rows) {
    winsize ws{};
    ws.ws_col = static_cast<unsigned short>(columns);
    ws.ws_row = static_cast<unsigned short>(rows);
    ASSERT_EQ(ioctl(master_, TIOCSWINSZ, &ws), 0);
    // The pseudo-terminal is not the test's controlling terminal, so the new size brings no
    // SIGWINCH here and the display has to be told directly.
    NoteTerminalResized();
  }
  termios Now() {
    termios t{};
    tcgetattr(slave_, &t);
    return t;
  }

  int master_ = -1, slave_ = -1;
  termios original_{};
  std::unique_ptr<TerminalDisplay> display_;
};

TEST_F(PtyRenderer, TakesTheTerminalOverAndGivesItBackAsItWas) {
  TerminalDisplay& d = Display();
  Screen s;
  s.Put(1, 1, 'A', 0x0F);
  d.Present(s.Image(), true);
  std::string taken = Output();
  EXPECT_EQ(taken.rfind("\x1b[?1049h", 0), 0u) << "the alternate screen first";
  EXPECT_NE(taken.find('A'), std::string::npos);
  termios raw = Now();
  EXPECT_EQ(raw.c_lflag & (ICANON | ECHO), 0u);
  EXPECT_EQ(raw.c_oflag & OPOST, 0u);
  EXPECT_EQ(raw.c_iflag & (ICRNL | IXON), 0u);
  EXPECT_NE(raw.c_lflag & ISIG, 0u) << "Ctrl-C still ends the door in order";
  // With ISIG left on, Ctrl-Z would stop the process while the terminal is still in raw mode, so
  // its key is switched off.
  EXPECT_EQ(raw.c_cc[VSUSP], _POSIX_VDISABLE);

  d.Suspend();
  std::string given = Output();
  EXPECT_NE(given.find("\x1b[0m"), std::string::npos);
  EXPECT_NE(given.find("\x1b[?25h"), std::string::npos);
  EXPECT_NE(given.find("\x1b[?1049l"), std::string::npos);
  termios back = Now();
  EXPECT_EQ(back.c_lflag, original_.c_lflag);
  EXPECT_EQ(back.c_iflag, original_.c_iflag);
  EXPECT_EQ(back.c_oflag, original_.c_oflag);
  EXPECT_EQ(back.c_cflag, original_.c_cflag);
  d.Present(s.Image(), true);
  EXPECT_EQ(Output(), "") << "nothing is drawn while suspended (an external program runs)";

  // After the program the whole picture is drawn again.
  d.Resume();
  // The Screen has not changed since before the suspend; a mere difference would send nothing and
  // leave the new alternate screen blank.
  d.Present(s.Image(), true);
  std::string again = Output();
  EXPECT_EQ(again.rfind("\x1b[?1049h\x1b[0m\x1b[H\x1b[2J", 0), 0u);
  EXPECT_NE(again.find('A'), std::string::npos);
  EXPECT_EQ(Now().c_lflag & ICANON, 0u);
}

TEST_F(PtyRenderer, SmallTerminalGetsAMessageUntilItIsBigEnoughAgain) {
  TerminalDisplay& d = Display();
  Screen s;
  s.Put(5, 5, 'Q', 0x07);
  d.Present(s.Image(), true);
  // Throws the first frame away, so that the searches below see only what comes after the resize.
  Output();
  Resize(60, 20);
  d.Present(s.Image(), true);
  std::string small = Output();
  EXPECT_NE(small.find("Terminal too small: the door needs 80x25, this one is 60x20"),
            std::string::npos)
      << small;
  EXPECT_EQ(small.find('Q'), std::string::npos);
  // Changes the screen while the message is up. Finding "QR" later proves that this change was
  // kept, and the two letters touch in the output because they share a row and an attribute.
  s.Put(6, 5, 'R', 0x07);
  d.Present(s.Image(), true);
  EXPECT_EQ(Output(), "") << "the message stays, no broken picture";
  Resize(100, 30);
  d.Present(s.Image(), true);
  std::string big = Output();
  EXPECT_EQ(big.rfind("\x1b[0m\x1b[H\x1b[2J", 0), 0u);
  EXPECT_NE(big.find("QR"), std::string::npos);
}

TEST_F(PtyRenderer, LastScreenStaysReadableAfterTheProgramEnds) {
  TerminalDisplay& d = Display(true);
  Screen s;
  const std::string usage = "Usage";
  for (size_t i = 0; i < usage.size(); ++i) s.Put(1 + static_cast<int>(i), 1, usage[i], 0x0E);
  s.Put(1, 2, 0xFE, 0x0C);
  // The cursor's row lies below the text, and four lines are expected: two with text and two empty
  // ones. The blanks to the right of the text are not sent.
  s.row = 4;
  d.Present(s.Image(), true);
  d.Suspend();  // the PC suspends the displays at its exit
  // Discards the frame and the bytes of the suspend, so that the comparison covers the exit output
  // alone.
  Output();
  d.AtProgramExit();
  EXPECT_EQ(Output(),
            "\x1b[0;93;40mUsage\x1b[0m\r\n"
            "\x1b[0;91;40m\xe2\x96\xa0\x1b[0m\r\n"
            "\x1b[0m\r\n"
            "\x1b[0m\r\n");
}

}  // namespace
}  // namespace platform::host
