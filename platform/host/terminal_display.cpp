#include "platform/host/terminal_display.h"

#include <poll.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>

#include "platform/host/cp437.h"

namespace platform::host {

namespace {

constexpr int kColumns = 80;
constexpr int kRows = 25;
// Unchanged cells between two changed ones are rewritten rather than
// skipped with a cursor move when there are at most this many.
constexpr int kMaxRewrittenGap = 4;
// How long a write may make no progress before the frame is given up.
constexpr int kStallMs = 1000;
constexpr int kMaxStalls = 5;

volatile std::sig_atomic_t gResizes = 0;
void OnResize(int) {
  gResizes = gResizes + 1;
}

TerminalDisplay* gExitDisplay = nullptr;
void RestoreAtExit() {
  if (gExitDisplay) gExitDisplay->AtProgramExit();
}

int64_t SteadyMs() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

int Clamp(int v, int lo, int hi) {
  return v < lo ? lo : v > hi ? hi : v;
}

void AppendNumber(std::string& out, int n) {
  char buf[12];
  int len = 0;
  do {
    buf[len++] = static_cast<char>('0' + n % 10);
    n /= 10;
  } while (n > 0);
  while (len > 0) out += buf[--len];
}

// Writes cells at the terminal's cursor, keeping track of the colours
// and the cursor; after the last column the cursor is taken as unknown,
// since terminals differ in where a full row leaves it.
struct CellWriter {
  std::string& out;
  int attr = -1;
  int column = -1, row = -1;

  void Cell(const uint8_t* cells, int c, int r) {
    const uint8_t* cell = cells + (r * kColumns + c) * 2;
    if (cell[1] != attr) {
      AppendAttributeSgr(out, cell[1]);
      attr = cell[1];
    }
    AppendUtf8(out, kCp437[cell[0]]);  // control bytes as their pictures
    column = c + 1;
    row = r;
    if (column >= kColumns) column = row = -1;
  }
};

bool SameCell(const uint8_t* a, const uint8_t* b, int c, int r) {
  int i = (r * kColumns + c) * 2;
  return a[i] == b[i] && a[i + 1] == b[i + 1];
}

// Appends what turns the picture `before` (null: unknown) into `after`:
// the changed cells, then the cursor. Returns false when nothing changed.
bool AppendFrameChange(const uint8_t* before, int beforeColumn, int beforeRow, const uint8_t* after,
                       int column, int row, std::string& out) {
  CellWriter w{out};
  bool cells = false;
  for (int r = 0; r < kRows; ++r) {
    for (int c = 0; c < kColumns; ++c) {
      if (before && SameCell(before, after, c, r)) continue;
      if (!cells) {
        out += "\x1b[?25l";  // no cursor flying over the screen while drawing
        cells = true;
      }
      if (w.row != r || w.column != c) {
        if (w.row == r && w.column < c && c - w.column <= kMaxRewrittenGap) {
          while (w.column < c) w.Cell(after, w.column, r);
        } else {
          AppendCursorMove(out, c, r);
          w.column = c;
          w.row = r;
        }
      }
      w.Cell(after, c, r);
    }
  }
  bool moved = !before || beforeColumn != column || beforeRow != row;
  if ((cells || moved) && (w.column != column || w.row != row)) AppendCursorMove(out, column, row);
  if (cells) out += "\x1b[?25h";
  return cells || moved;
}

bool BlankCell(const uint8_t* cell) {
  return (cell[0] == ' ' || cell[0] == 0 || cell[0] == 0xFF) && (cell[1] & 0xF0) == 0;
}

}  // namespace

void AppendCursorMove(std::string& out, int column, int row) {
  out += "\x1b[";
  AppendNumber(out, row + 1);
  out += ';';
  AppendNumber(out, column + 1);
  out += 'H';
}

void AppendAttributeSgr(std::string& out, uint8_t attr) {
  static constexpr char kPcToAnsi[8] = {'0', '4', '2', '6', '1', '5', '3', '7'};
  out += "\x1b[0;";
  out += (attr & 0x08) ? '9' : '3';
  out += kPcToAnsi[attr & 0x07];
  out += ";4";
  out += kPcToAnsi[(attr >> 4) & 0x07];
  if (attr & 0x80) out += ";5";
  out += 'm';
}

termios RawModesKeepingInterrupt(const termios& saved) {
  termios raw = saved;
  raw.c_iflag &= ~(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL | IXON | IXOFF);
  raw.c_oflag &= ~OPOST;
  raw.c_lflag &= ~(ECHO | ECHONL | ICANON | IEXTEN);
  raw.c_cflag &= ~(CSIZE | PARENB);
  raw.c_cflag |= CS8;
  raw.c_lflag |= ISIG;
  raw.c_cc[VQUIT] = _POSIX_VDISABLE;
  raw.c_cc[VSUSP] = _POSIX_VDISABLE;
  raw.c_cc[VMIN] = 1;
  raw.c_cc[VTIME] = 0;
  return raw;
}

int TerminalResizes() {
  return gResizes;
}

void InstallResizeHandler() {
  struct sigaction sa {};
  sa.sa_handler = OnResize;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = SA_RESTART;
  sigaction(SIGWINCH, &sa, nullptr);
}

void NoteTerminalResized() {
  OnResize(SIGWINCH);
}

TerminalDisplay::TerminalDisplay(TerminalOptions options)
    : options_(std::move(options)), nowMs_(options_.nowMs ? options_.nowMs : SteadyMs) {
  resizeSeen_ = gResizes;
  ownerPid_ = ::getpid();
  if (options_.manageModes) {
    static bool registered = false;
    if (!registered) registered = std::atexit(RestoreAtExit) == 0;
    gExitDisplay = this;
  }
}

TerminalDisplay::~TerminalDisplay() {
  Suspend();
  if (gExitDisplay == this) gExitDisplay = nullptr;
}

void TerminalDisplay::QuerySize() {
  winsize ws{};
  if (::ioctl(options_.outFd, TIOCGWINSZ, &ws) == 0 && ws.ws_col > 0 && ws.ws_row > 0) {
    columns_ = ws.ws_col;
    rows_ = ws.ws_row;
  } else {
    columns_ = kColumns;  // not a terminal, or it does not say: assume it fits
    rows_ = kRows;
  }
  bool small = columns_ < kColumns || rows_ < kRows;
  if (small != tooSmall_ || small) messageShown_ = false;
  tooSmall_ = small;
}

// Takes the terminal over: raw mode, the alternate screen.
void TerminalDisplay::Start(std::string& out) {
  if (options_.manageModes) {
    if (!haveTermios_ && ::tcgetattr(options_.outFd, &saved_) == 0) haveTermios_ = true;
    if (haveTermios_) {
      // Ctrl-C still interrupts (the door ends in order, as on a lost
      // carrier); Ctrl-\ and Ctrl-Z are keys, since a core dump or a
      // stopped door would leave the terminal raw.
      termios raw = RawModesKeepingInterrupt(saved_);
      ::tcsetattr(options_.outFd, TCSANOW, &raw);
    }
    out += kEnterAlternateScreen;
  }
  started_ = true;
  needFull_ = true;
  resizeSeen_ = gResizes;
  QuerySize();
}

void TerminalDisplay::Present(const ScreenImage& image, bool force) {
  if (gone_ || suspended_) return;
  int64_t now = nowMs_();
  if (!force && everSent_ && now - lastFrameMs_ < options_.frameIntervalMs) return;

  std::string out;
  if (!started_) Start(out);
  if (resizeSeen_ != gResizes) {
    resizeSeen_ = gResizes;
    QuerySize();
    needFull_ = true;  // some terminals lose or move the picture on a resize
  }
  if (tooSmall_) {
    if (!messageShown_) {
      std::string text = "Terminal too small: the door needs 80x25, this one is ";
      AppendNumber(text, columns_);
      text += 'x';
      AppendNumber(text, rows_);
      if (static_cast<int>(text.size()) > columns_) text.resize(static_cast<size_t>(columns_));
      out += "\x1b[0m\x1b[H\x1b[2J";
      out += text;
      messageShown_ = true;
      needFull_ = true;
    }
    if (!out.empty() && Send(out)) {
      everSent_ = true;
      lastFrameMs_ = now;
    }
    return;
  }

  Frame next;
  std::memcpy(next.cells.data(), image.cells, next.cells.size());
  next.column = Clamp(image.cursorColumn, 1, kColumns) - 1;
  next.row = Clamp(image.cursorRow, 1, kRows) - 1;
  bool full = needFull_ || !haveFrame_;
  if (full) out += "\x1b[0m\x1b[H\x1b[2J";
  const uint8_t* before = full ? nullptr : last_.cells.data();
  AppendFrameChange(before, last_.column, last_.row, next.cells.data(), next.column, next.row, out);
  if (out.empty()) return;
  if (Send(out)) {
    last_ = next;
    haveFrame_ = true;
    needFull_ = false;
  } else {
    needFull_ = true;  // the terminal got part of it at most
  }
  everSent_ = true;
  lastFrameMs_ = now;
}

void TerminalDisplay::Suspend() {
  suspended_ = true;
  if (!started_) return;
  started_ = false;
  needFull_ = true;
  if (options_.manageModes) {
    if (!gone_) Send(kLeaveAlternateScreen);
    if (haveTermios_) ::tcsetattr(options_.outFd, TCSANOW, &saved_);
  }
}

void TerminalDisplay::Resume() {
  suspended_ = false;
}

void TerminalDisplay::AtProgramExit() {
  // A child that ends without running its program is not the door ending.
  if (::getpid() != ownerPid_) return;
  Suspend();
  if (!options_.keepLastScreen || !haveFrame_ || gone_ || tooSmall_) return;
  // The rows down to the last one with something on it (or the cursor),
  // each without its trailing blanks.
  const uint8_t* cells = last_.cells.data();
  int lastRow = last_.row;
  for (int r = kRows - 1; r > lastRow; --r) {
    bool blank = true;
    for (int c = 0; c < kColumns && blank; ++c) blank = BlankCell(cells + (r * kColumns + c) * 2);
    if (!blank) lastRow = r;
  }
  // The terminal has its own modes back: it may add the CR to a LF itself.
  bool addsCr = haveTermios_ && (saved_.c_oflag & OPOST) && (saved_.c_oflag & ONLCR);
  const char* lineEnd = addsCr ? "\x1b[0m\n" : "\x1b[0m\r\n";
  std::string out;
  for (int r = 0; r <= lastRow; ++r) {
    int end = kColumns;
    while (end > 0 && BlankCell(cells + (r * kColumns + end - 1) * 2)) --end;
    CellWriter w{out};
    for (int c = 0; c < end; ++c) w.Cell(cells, c, r);
    out += lineEnd;
  }
  Send(out);
  haveFrame_ = false;
}

bool TerminalDisplay::Send(const std::string& bytes) {
  return SendToTerminal(options_.outFd, bytes, &gone_);
}

bool SendToTerminal(int fd, const std::string& bytes, bool* gone) {
  const char* p = bytes.data();
  size_t left = bytes.size();
  int stalls = 0;
  while (left > 0) {
    ssize_t n = ::write(fd, p, left);
    if (n > 0) {
      p += n;
      left -= static_cast<size_t>(n);
      stalls = 0;
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n == 0 || errno == EAGAIN || errno == EWOULDBLOCK) {
      pollfd pfd{fd, POLLOUT, 0};
      if (::poll(&pfd, 1, kStallMs) <= 0 && ++stalls >= kMaxStalls) return false;
      if (pfd.revents & (POLLERR | POLLHUP | POLLNVAL)) {
        *gone = true;
        return false;
      }
      continue;
    }
    *gone = true;
    return false;
  }
  return true;
}

}  // namespace platform::host
