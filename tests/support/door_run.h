// The end-to-end harness: a temporary board on disk, and the real door
// binary run on it with the caller's line as one end of a socket pair
// (ZEVDOOR_PORT1=fd:3), the local keyboard as a FIFO (ZEVDOOR_KEYS) and the
// local screen as the mirror file (ZEVDOOR_SCREEN). Every wait has a
// timeout; a door that does not end in time is killed and the test fails.
#pragma once

#include <gtest/gtest.h>
#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "door/frame/records.h"

namespace zevtest {

// One LASTCALL.BBS record as a test writes it; texts are CP437 bytes.
struct Caller {
  std::string name;
  std::string handle;
  std::string location = "Zevrun";
  uint16_t baud = 2400;
  int32_t times = 5;
  std::string logOn = "10:00";
  std::string logOff = "10:15";
  uint8_t line = 1;
};

// The bytes of a LASTCALL.BBS: one 118-byte record per caller.
std::string LastCallBytes(const std::vector<Caller>& callers);

// The zevlc.cfg a Board starts with: every column on, one entry per row
// from row 3 up to row 19, the bottom line on row 22 and the totals on row
// 23. Append lines to change a setting (a later line wins).
std::string DefaultSettings();
// The bottom line and the start of the totals as the caller sees them
// with the default settings.
inline constexpr const char* kBottomLine = "PReSS a KeY";
inline constexpr const char* kTotals = " caller(s) used ";
// The end of the totals: the last the door sends before it waits for Enter.
inline constexpr const char* kTotalsEnd = " minute(s).";

// A drop file for a caller with 60 minutes, status page 1; a CONFIG.RA
// with a text-files path in the board, inactivity 300 seconds.
door::ExitInfoRecord DefaultExitInfo();
door::RaConfigRecord DefaultRaConfig(const std::string& textFilesPath);

// A temporary board, removed with everything in it by the destructor:
//   RA/     CONFIG.RA, LIMITS.RA (and LASTCALL.BBS once set)
//   node1/  EXITINFO.BBS; the current directory of a run
//   door/   a copy of the door binary and zevlc.cfg
class Board {
 public:
  Board();
  ~Board();
  Board(const Board&) = delete;
  Board& operator=(const Board&) = delete;

  const std::string& Root() const { return root_; }
  std::string RaDir() const { return root_ + "/RA"; }
  std::string NodeDir() const { return root_ + "/node1"; }
  std::string DoorDir() const { return root_ + "/door"; }
  std::string Binary() const { return DoorDir() + "/zevlc"; }

  // Files below the root; Write makes the directories it needs.
  void Write(const std::string& relative, const std::string& bytes) const;
  // The same, for a file that a running door may look for at any moment
  // (a node message): written beside under a temporary name and renamed
  // into place, so the door finds it whole or not at all.
  void Drop(const std::string& relative, const std::string& bytes) const;
  std::string Read(const std::string& relative) const;
  bool Exists(const std::string& relative) const;
  void Remove(const std::string& relative) const;

  void SetSettings(const std::string& text) const { Write("door/zevlc.cfg", text); }
  // RA/LASTCALL.BBS from the callers, with extra bytes behind them.
  void SetCallers(const std::vector<Caller>& callers, const std::string& extra = "") const;
  void SetExitInfo(const door::ExitInfoRecord& info) const;
  void SetRaConfig(const door::RaConfigRecord& config) const;
  // The default CONFIG.RA with its inactivity timeout in seconds.
  void SetInactivity(uint16_t seconds) const;
  // FILES.RA, MESSAGES.RA, FGROUPS.RA and MGROUPS.RA with one area each,
  // the caller's current ones.
  void AddAreaFiles() const;

 private:
  std::string root_;
};

// Where the door gets the caller's line: descriptor 3 (as a board passes
// it), or descriptor 0 and also standard output and error, or standard
// error alone besides, as a super-server (inetd, socat EXEC, systemd's
// Accept=yes) passes the connection.
enum class LineOn { kDescriptor3, kStandardStreams, kStdinAndStderr };

struct RunOptions {
  // A remote session on COM1 unless changed ("/P0 /B0" for a local one).
  std::vector<std::string> args = {"/P1", "/N1", "/B38400", "lastcall"};
  // The caller's line on descriptor 3; without it nothing is on fd 3.
  bool remote = true;
  // For a remote session: where the line is; ZEVDOOR_PORT1 is fd:0 when
  // it is descriptor 0. Stdout() and Stderr() stay empty for the streams
  // that are the line.
  LineOn lineOn = LineOn::kDescriptor3;
  // "RA": the board's RA directory unless set; unsetRa leaves it out.
  std::string ra;
  bool unsetRa = false;
  // Further variables; they override the harness's own.
  std::vector<std::pair<std::string, std::string>> env;
  // The current directory; the board's node directory unless set.
  std::string cwd;
  // The program file run, the board's copy unless set, and argv[0] as the
  // door gets it, that file's path unless set (a bare name is how a shell
  // starts a program it found through PATH).
  std::string program;
  std::string argv0;
  // Standard error into the same pipe as standard output (as 2>&1 does);
  // Stderr() is then empty.
  bool stderrToStdout = false;
  // The kernel's buffers on both ends of the caller's line, in bytes (0:
  // the system's default); small ones make a caller who stops reading
  // fill the line soon.
  int lineBuffer = 0;
};

// The mirror file as the door last wrote it: 80 x 25 cells, a character
// byte and an attribute byte each, row by row. Empty until it is written.
class LocalScreen {
 public:
  explicit LocalScreen(std::string cells) : cells_(std::move(cells)) {}
  bool Written() const { return cells_.size() >= 4000; }
  // `length` CP437 characters from (column, row), 1-based.
  std::string Text(int column, int row, int length) const;
  // The attribute byte of a cell (16 x background + foreground); -1 when
  // the cell is outside the screen or the mirror is not written.
  int Attribute(int column, int row) const;
  // Where the local cursor is (1-based); 0 when the mirror is not written.
  int CursorColumn() const {
    return cells_.size() >= 4002 ? static_cast<uint8_t>(cells_[4000]) : 0;
  }
  int CursorRow() const { return cells_.size() >= 4002 ? static_cast<uint8_t>(cells_[4001]) : 0; }

 private:
  std::string cells_;
};

// One run of the door. The destructor kills a door that is still running.
class DoorRun {
 public:
  static constexpr int kTimedOut = -1;

  explicit DoorRun(const Board& board, RunOptions options = {});
  ~DoorRun();
  DoorRun(const DoorRun&) = delete;
  DoorRun& operator=(const DoorRun&) = delete;

  // The caller's side: bytes to the door, and everything received so far.
  void Send(const std::string& bytes);
  const std::string& Received();
  // Waits until the caller has received `text` at least `count` times in
  // all; fails (with the tail of what came) on timeout or when the door
  // ended first.
  testing::AssertionResult WaitFor(const std::string& text, int count = 1, int timeoutMs = 10000);
  // Waits until the door's standard output holds `text`.
  testing::AssertionResult WaitForStdout(const std::string& text, int timeoutMs = 10000);
  // Waits until nothing new has arrived for quietMs (at most timeoutMs).
  void WaitQuiet(int quietMs = 150, int timeoutMs = 3000);
  // Local keys in the terminal's encoding, through the FIFO.
  void Type(const std::string& keys);
  // The caller hangs up: the caller's end of the line is shut both ways,
  // as a modem dropping carrier or a telnet client closing would.
  void HangUpCaller();
  // The caller closes its end, or only shuts its sending side.
  void CloseCaller();
  void HalfCloseCaller();
  // The caller stops reading (the harness no longer takes what the door
  // sends), or starts again.
  void SetReading(bool reading) { reading_ = reading; }
  // The caller sends bytes as far as the line takes them now; how many.
  size_t SendSome(const std::string& bytes);
  // The caller's end of the line, for a test that speaks on it itself
  // (with SetReading(false), so that the harness takes nothing from it).
  int CallerFd() const { return line_; }
  // The door's process, for looking at it in /proc.
  pid_t Pid() const { return pid_; }
  // Sends a signal to the door while it still runs (a board ending it).
  void Signal(int sig);

  // The exit code (128 + signal for a signal); on timeout the door is
  // killed, the test fails and kTimedOut is returned.
  int WaitExit(int timeoutMs = 10000);
  bool Running();

  // What the door has written to standard output and error so far: a
  // thread of the harness reads them all the time, as a board does, so the
  // door never waits on them while a test waits on something else.
  std::string Stdout() const;
  std::string Stderr() const;
  // The local screen from the mirror file: 25 rows of 80 CP437
  // characters, empty when the mirror has not been written yet.
  std::vector<std::string> LocalRows() const;
  // The same screen with its attributes.
  LocalScreen Local() const;
  const std::string& MirrorPath() const { return mirrorPath_; }
  // Waits until the local screen shows `text` at (column, row), looking
  // again at every change of the mirror; fails with what it shows there.
  testing::AssertionResult WaitLocal(int column, int row, const std::string& text,
                                     int timeoutMs = 10000) const;
  // Waits until the node's state record beside the mirror says `state`
  // (waiting, on, ended), and the door is `doing` that unless it is empty.
  testing::AssertionResult WaitState(const std::string& state, const std::string& doing = "",
                                     int timeoutMs = 10000) const;
  // Waits until the local screen is as `holds` wants it; the door's end
  // wakes the wait for a last look.
  bool WaitUntilLocal(const std::function<bool(const LocalScreen&)>& holds,
                      int timeoutMs = 10000) const;

 private:
  // Reads what the door has written, waiting at most ms for something (or,
  // with room, for room on the caller's line).
  void Pump(int ms, bool room = false);
  void Reap(bool block);

  pid_t pid_ = -1;
  int exitFd_ = -1;  // the door's process descriptor, readable once it has ended
  int exitCode_ = kTimedOut;
  bool exited_ = false;
  int line_ = -1;  // our end of the caller's line
  bool reading_ = true;
  int keys_ = -1;  // the FIFO, held open for reading and writing
  std::string mirrorPath_;
  std::string received_;
  // The door's standard output and error, read by sysopStreams_ until
  // their ends or stop_; each read pokes wake_ for a waiting Pump.
  void ReadSysopStreams(int out, int err);
  bool SysopStreamsEnded() const;
  std::thread sysopStreams_;
  mutable std::mutex streamsMu_;
  std::string stdout_, stderr_;
  bool streamsEnded_ = false;
  int stop_[2] = {-1, -1};
  int wake_[2] = {-1, -1};
};

// The mirror file at path, read whole as a viewer reads it (again when the
// read was held up past the door's pace); not written when there is none.
LocalScreen ReadMirror(const std::string& path);
// Waits until the mirror file at path shows `text` at (column, row).
testing::AssertionResult WaitForMirror(const std::string& path, int column, int row,
                                       const std::string& text, int timeoutMs = 10000);

// How often needle occurs in haystack (occurrences do not overlap).
int Count(const std::string& haystack, const std::string& needle);
// What the sysop reads on standard output when the caller's line of a
// remote session on port 1, node 1, at 38400 is gone.
std::string CarrierLostReport(const Board& board);
// A TCP port on the loopback interface that is free at the moment of the
// call (one bound and let go), for a line that listens.
int FreePort();

// The caller's screen: the bytes the caller received, shown by an
// independent terminal emulator (libvterm) of 80 x 25 that behaves as
// today's terminals do (a clear screen leaves the cursor where it was).
// The bytes are CP437 as a BBS terminal reads them, or UTF-8 as a terminal
// of today does.
enum class CallerTerminal { kCp437, kUtf8 };
class CallerScreen {
 public:
  static bool Available();
  explicit CallerScreen(const std::string& bytes, CallerTerminal terminal = CallerTerminal::kCp437);
  // Row (1-based) as 80 CP437 characters.
  std::string Row(int row) const;
  // `length` characters from (column, row), 1-based.
  std::string Text(int column, int row, int length) const;
  // The PC foreground colour (0-15) of a cell.
  int Foreground(int column, int row) const;
  // The character a cell shows (a blank for an empty cell); 0 outside.
  char32_t CodePoint(int column, int row) const;
  // Where the last byte left the cursor (1-based), and whether it left the
  // pen in the terminal's defaults (no colour, bold, blink, underline or
  // reverse set): what the caller's next program writes with.
  int CursorRow() const { return cursorRow_; }
  int CursorColumn() const { return cursorColumn_; }
  bool PenDefault() const { return penDefault_; }

 private:
  int cursorRow_ = 1, cursorColumn_ = 1;
  bool penDefault_ = true;
  std::vector<std::u32string> cells_;
  std::vector<std::string> rows_;
  std::vector<std::vector<int>> foreground_;
};

// For a test that judges the caller's screen: skipped, by name and with
// the reason, where libvterm is missing.
#define SKIP_WITHOUT_CALLER_SCREEN()         \
  if (!::zevtest::CallerScreen::Available()) \
  GTEST_SKIP() << "needs libvterm for the caller's screen"

// A test on one fresh Board whose caller's screen is judged through
// libvterm; skipped where libvterm is missing.
class BoardTest : public ::testing::Test {
 protected:
  void SetUp() override { SKIP_WITHOUT_CALLER_SCREEN(); }
  // The default layout with some settings changed (a later line wins).
  void Settings(const std::string& more) { board.SetSettings(DefaultSettings() + more); }

  Board board;
};

}  // namespace zevtest
