// The session watch through the real binary: an idle caller, a caller
// whose time is used up, a caller who hangs up and a board that stops the
// door all end the session as the sysop expects, and the status bar on the
// local screen opens on the drop file's page, follows the sysop's F keys
// and keeps its inactivity count current.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "platform/host/node_state.h"
#include "tests/support/door_run.h"
#include "tests/support/scratch_dir.h"

namespace zevtest {
namespace {

using std::chrono::milliseconds;
using std::chrono::steady_clock;

constexpr const char* kWakeUp = "WAKE UP!";
constexpr const char* kTimeUp = "Time Up for today Call back tomorow";
// "ZEVRUN │" in CP437, where the status bar's line 1 begins.
constexpr const char* kTitle1 = "ZEVRUN \xB3";
// The bar's colours from DefaultRaConfig: white on blue.
constexpr int kBarAttribute = 0x1F;

int64_t MsSince(steady_clock::time_point start) {
  return std::chrono::duration_cast<milliseconds>(steady_clock::now() - start).count();
}

std::string DropFileBytes(const door::ExitInfoRecord& info) {
  return std::string(info.bytes.begin(), info.bytes.end());
}

// Waits until the local screen's `row` starts with `text`.
testing::AssertionResult LocalRowStarts(DoorRun& door, int row, const std::string& text,
                                        int timeoutMs = 10000) {
  return door.WaitLocal(1, row, text, timeoutMs);
}

// The seconds the T field at the start of row 25 shows, -1 without one.
int TField(const LocalScreen& screen) {
  std::string field = screen.Text(1, 25, 6);
  if (field.rfind(" T:", 0) != 0 || field.size() < 4) return -1;
  return std::atoi(field.c_str() + 3);
}

// Two callers, one a page: the door waits at the first page's prompt.
class WatchE2eTest : public ::testing::Test {
 protected:
  void SetUp() override {
    board.SetCallers({{.name = "First Caller"}, {.name = "Second Caller"}});
    board.SetSettings(DefaultSettings() + "LINES=4\r\n");
  }
  void Inactivity(uint16_t seconds) { board.SetInactivity(seconds); }
  // LIMITS.RA with one level, the caller's, and its minutes.
  void LimitMinutes(uint16_t minutes) {
    door::RecordImage<80> limits;
    limits.SetU16(0, 100);
    limits.SetU16(2, minutes);
    board.Write("RA/LIMITS.RA", std::string(limits.bytes.begin(), limits.bytes.end()));
  }

  Board board;
};

// Nothing typed: the caller's screen is cleared, "WAKE UP!" comes in light
// red and the door hangs up and ends. The drop file is left as the board
// wrote it.
TEST_F(WatchE2eTest, IdleCallerIsWokenAndHungUp) {
  SKIP_WITHOUT_CALLER_SCREEN();
  Inactivity(2);
  const std::string dropFile = board.Read("node1/EXITINFO.BBS");
  auto start = steady_clock::now();
  DoorRun door(board);
  ASSERT_TRUE(door.WaitFor(kBottomLine));
  ASSERT_TRUE(door.WaitFor(kWakeUp, 1, 6000));
  EXPECT_EQ(door.WaitExit(4000), 0);
  EXPECT_GE(MsSince(start), 1000);

  const std::string& got = door.Received();
  const size_t clear = got.rfind("\x1b[2J");
  ASSERT_NE(clear, std::string::npos);
  EXPECT_LT(clear, got.find(kWakeUp)) << "the screen is cleared before the text";
  CallerScreen screen(got);
  EXPECT_EQ(screen.Text(1, 1, 9), std::string(kWakeUp) + " ");
  EXPECT_EQ(screen.Foreground(1, 1), 12);
  EXPECT_EQ(door.Stdout().find("Carrier"), std::string::npos) << door.Stdout();
  EXPECT_EQ(board.Read("node1/EXITINFO.BBS"), dropFile);
}

// Keys keep resetting the idle count, also keys the prompt ignores; once
// they stop, the timeout runs out as usual.
TEST_F(WatchE2eTest, KeysKeepTheIdleCountFromRunningOut) {
  Inactivity(2);
  DoorRun door(board);
  ASSERT_TRUE(door.WaitFor(kBottomLine));
  auto start = steady_clock::now();
  while (MsSince(start) < 3500) {
    door.Send("\x1b[A");  // cursor up: no page turn
    door.WaitQuiet(400, 400);
  }
  EXPECT_EQ(Count(door.Received(), kWakeUp), 0);
  ASSERT_TRUE(door.Running());
  EXPECT_EQ(Count(door.Received(), "Second"), 0) << "an extended key turned the page";
  EXPECT_TRUE(door.WaitFor(kWakeUp, 1, 6000));
  EXPECT_EQ(door.WaitExit(4000), 0);
}

// The time left is the drop file's limit less its deducted minutes, or the
// limit alone when LIMITS.RA gives the caller's level other minutes.
TEST_F(WatchE2eTest, TimeUsedUpEndsTheSession) {
  SKIP_WITHOUT_CALLER_SCREEN();
  struct Case {
    const char* what;
    uint16_t timeLimit;
    int16_t deducted;
    uint16_t levelMinutes;
    bool ends;
  };
  const Case cases[] = {
      {"limit 60 less 60 deducted, LIMITS.RA agrees", 60, 60, 60, true},
      {"limit 1 less 1 deducted, LIMITS.RA agrees", 1, 1, 1, true},
      {"LIMITS.RA differs: limit 0, deductions do not count", 0, -30, 60, true},
      {"LIMITS.RA differs: limit 1 stands despite 1 deducted", 1, 1, 60, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    door::ExitInfoRecord info = DefaultExitInfo();
    info.SetTimeLimit(c.timeLimit);
    info.SetDeductedTime(c.deducted);
    if (!c.ends) info.SetStatusPage(2);  // its T field counts the idle seconds down
    board.SetExitInfo(info);
    LimitMinutes(c.levelMinutes);
    DoorRun door(board);
    if (!c.ends) {
      ASSERT_TRUE(door.WaitFor(kBottomLine));
      // The bar is redrawn by the watch's full checks, which check the
      // time left first: two seconds counted down, and the door goes on.
      ASSERT_TRUE(LocalRowStarts(door, 24, std::string(kTitle1) + " Security: 100 "));
      const int first = TField(door.Local());
      ASSERT_GT(first, 0);
      EXPECT_TRUE(door.WaitUntilLocal([&](const LocalScreen& l) {
        const int now = TField(l);
        return now >= 0 && now <= first - 2;
      }));
      EXPECT_TRUE(door.Running());
      EXPECT_EQ(Count(door.Received(), kTimeUp), 0);
      continue;
    }
    ASSERT_TRUE(door.WaitFor(kTimeUp, 1, 4000));
    EXPECT_EQ(door.WaitExit(4000), 0);
    // Row 23, an empty line, then the text and its line end: the caller
    // sees it on row 24. Locally the door's rows 1-23 scroll at each line
    // end instead, so it ends on row 22, clear of the status bar's rows.
    CallerScreen screen(door.Received());
    EXPECT_EQ(screen.Text(1, 24, 35), kTimeUp);
    EXPECT_EQ(screen.Foreground(1, 24), 12);
    LocalScreen local = door.Local();
    EXPECT_EQ(local.Text(1, 22, 35), kTimeUp);
    EXPECT_EQ(local.Attribute(1, 22), 0x0C);
    for (int row : {23, 24, 25})
      EXPECT_EQ(local.Text(1, row, 80).find("Time"), std::string::npos) << "row " << row;
  }
}

// However the line goes, the sysop gets the report on standard output and
// on the local screen (never the caller), the drop file goes back to the
// board with what the session changed in it, and the door ends with 0.
TEST_F(WatchE2eTest, LostLineIsReportedAndTheDropFileWrittenBack) {
  struct Case {
    const char* what;
    // The door notices a gone caller at its next output; while it waits
    // at a prompt that is the inactivity ending's first text.
    uint16_t inactivity;
    std::function<void(DoorRun&)> lose;
  };
  const Case cases[] = {
      {"the caller hangs up at the page prompt", 3, [](DoorRun& d) { d.HangUpCaller(); }},
      {"the board ends the door (SIGTERM)", 300, [](DoorRun& d) { d.Signal(SIGTERM); }},
      {"the board hangs up (SIGHUP)", 300, [](DoorRun& d) { d.Signal(SIGHUP); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Inactivity(c.inactivity);
    door::ExitInfoRecord info = DefaultExitInfo();
    info.SetLanguage(0);
    board.SetExitInfo(info);

    DoorRun door(board);
    ASSERT_TRUE(door.WaitFor(kBottomLine));
    door.Type("\x1bOR");  // F3 on the local keyboard: status page 3
    ASSERT_TRUE(LocalRowStarts(door, 24, std::string(kTitle1) + " Voice:"));
    auto start = steady_clock::now();
    c.lose(door);
    EXPECT_EQ(door.WaitExit(c.inactivity * 1000 + 4000), 0);
    EXPECT_GE(MsSince(start), 900) << "the report stays a second on the screen";

    EXPECT_EQ(door.Stdout(), CarrierLostReport(board));
    EXPECT_EQ(Count(door.Received(), "Carrier"), 0);
    EXPECT_EQ(door.Local().Text(1, 1, 20), "\xFE Error Carrier Lost");
    door::ExitInfoRecord back = info;
    back.SetLanguage(1);
    back.SetStatusPage(3);
    EXPECT_EQ(board.Read("node1/EXITINFO.BBS"), DropFileBytes(back));
  }
}

// Whatever ends the session while the caller is still there, the last
// bytes the caller gets reset the attributes and end the line: the
// terminal is left in its defaults for whatever it shows next (the board's
// screen, a shell prompt under a super-server).
TEST(WatchE2e, EveryEndingLeavesTheCallersTerminalInItsDefaults) {
  SKIP_WITHOUT_CALLER_SCREEN();
  struct Case {
    const char* what;
    std::function<void(Board&)> prepare;
    bool atThePrompt;  // the ending comes once the first page is out
    std::function<void(DoorRun&)> end;
    int exitCode;
  };
  auto nothing = [](Board&) {};
  const Case cases[] = {
      {"the closing lines", nothing, true,
       [](DoorRun& d) {
         d.Send(" ");
         ASSERT_TRUE(d.WaitFor(kTotals));
         d.Send("\r");
       },
       0},
      {"time used up",
       [](Board& b) {
         door::ExitInfoRecord info = DefaultExitInfo();
         info.SetDeductedTime(60);
         b.SetExitInfo(info);
       },
       false, [](DoorRun&) {}, 0},
      {"inactivity", [](Board& b) { b.SetInactivity(2); }, true, [](DoorRun&) {}, 0},
      {"the sysop's lock-out", nothing, true, [](DoorRun& d) { d.Type("\x1bl"); }, 0},
      {"the sysop's hang-up", nothing, true, [](DoorRun& d) { d.Type("\x1bh"); }, 0},
      {"the board ends the door", nothing, true, [](DoorRun& d) { d.Signal(SIGTERM); }, 0},
      {"a run-time error (no LASTCALL.BBS)", [](Board& b) { b.Remove("RA/LASTCALL.BBS"); }, false,
       [](DoorRun&) {}, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Board board;
    board.SetCallers({{.name = "First Caller"}, {.name = "Second Caller"}});
    board.SetSettings(DefaultSettings() + "LINES=4\r\n");
    c.prepare(board);
    DoorRun door(board);
    if (c.atThePrompt) {
      ASSERT_TRUE(door.WaitFor(kBottomLine));
    }
    c.end(door);
    EXPECT_EQ(door.WaitExit(8000), c.exitCode);
    const std::string& got = door.Received();
    // The reset, then the line end unless the door's last text ended it.
    auto endsWith = [&](const std::string& tail) {
      return got.size() >= tail.size() &&
             got.compare(got.size() - tail.size(), tail.size(), tail) == 0;
    };
    EXPECT_TRUE(endsWith("\x1b[0m\r\n") || endsWith("\r\n\x1b[0m"))
        << "the caller's last bytes are not the reset: " << got.substr(got.rfind('\x1b') + 1);
    CallerScreen screen(got);
    EXPECT_TRUE(screen.PenDefault());
    EXPECT_EQ(screen.CursorColumn(), 1) << "the line is not ended";
  }
}

// The bar opens on the drop file's page, shows nothing for a page number
// outside 1 to 10, and never reaches the caller. Its T field counts the
// idle seconds down.
TEST_F(WatchE2eTest, StatusBarOpensOnTheDropFilesPageAndCountsDown) {
  {
    SCOPED_TRACE("status page 2");
    door::ExitInfoRecord info = DefaultExitInfo();
    info.SetStatusPage(2);
    board.SetExitInfo(info);
    DoorRun door(board);  // DefaultRaConfig: 300 seconds
    ASSERT_TRUE(door.WaitFor(kBottomLine));
    ASSERT_TRUE(LocalRowStarts(door, 24, std::string(kTitle1) + " Security: 100 "));
    ASSERT_TRUE(door.Running()) << "exit code " << door.WaitExit() << "; stdout: " << door.Stdout();
    const int first = TField(door.Local());
    EXPECT_GE(first, 298) << testing::PrintToString(door.LocalRows())
                          << "\nstdout: " << door.Stdout() << "\nstderr: " << door.Stderr()
                          << "\nrecord: "
                          << ReadFile(platform::host::NodeStatePathOf(door.MirrorPath()))
                          << "\nwchan: "
                          << ReadFile("/proc/" + std::to_string(door.Pid()) + "/wchan")
                          << "\nsyscall: "
                          << ReadFile("/proc/" + std::to_string(door.Pid()) + "/syscall");
    EXPECT_LE(first, 300);
    EXPECT_EQ(door.Local().Attribute(1, 24), kBarAttribute);
    EXPECT_EQ(door.Local().Attribute(1, 25), kBarAttribute);

    ASSERT_TRUE(door.WaitUntilLocal([&](const LocalScreen& l) {
      const int now = TField(l);
      return now >= 0 && now < first;
    })) << testing::PrintToString(door.LocalRows())
        << "\nstdout: " << door.Stdout()
        << "\nrecord: " << ReadFile(platform::host::NodeStatePathOf(door.MirrorPath()))
        << "\nwchan: " << ReadFile("/proc/" + std::to_string(door.Pid()) + "/wchan")
        << "\nsyscall: " << ReadFile("/proc/" + std::to_string(door.Pid()) + "/syscall")
        << "\nstack: " << ReadFile("/proc/" + std::to_string(door.Pid()) + "/stack");
    const int later = TField(door.Local());
    EXPECT_LT(later, first);
    EXPECT_GE(later, first - 5);
    EXPECT_EQ(Count(door.Received(), "ZEVRUN"), 0);
    EXPECT_EQ(Count(door.Received(), "T:"), 0);
  }
  // The watch's full check redraws the bar, then shows a waiting node
  // message: once the message is on the screen, the bar has been redrawn.
  door::RaConfigRecord config = DefaultRaConfig(board.RaDir() + "/TXT/");
  config.SetNodeMessagePath(door::LString(std::string_view(board.Root() + "/SEM/")));
  board.SetRaConfig(config);
  for (uint8_t page : {0, 11}) {
    SCOPED_TRACE("status page " + std::to_string(page));
    door::ExitInfoRecord info = DefaultExitInfo();
    info.SetStatusPage(page);
    board.SetExitInfo(info);
    DoorRun door(board);
    ASSERT_TRUE(door.WaitFor(kBottomLine));
    board.Drop("SEM/NODE1.RA", "Past a redraw\r\n");
    ASSERT_TRUE(door.WaitLocal(3, 1, "Past a redraw"));
    LocalScreen local = door.Local();
    ASSERT_TRUE(local.Written());
    for (int row : {24, 25})
      EXPECT_EQ(local.Text(1, row, 80).find_first_not_of(std::string(" \0", 2)), std::string::npos)
          << "row " << row << ": " << local.Text(1, row, 80);
  }
}

// The sysop's F keys, in the forms terminals send them, pick the page;
// the caller's prompt goes on waiting.
TEST_F(WatchE2eTest, FunctionKeysSwitchTheStatusPage) {
  struct Step {
    const char* key;
    const char* what;
    std::string row24;
    int attribute;
  };
  const Step steps[] = {
      {"\x1bOR", "F3 (SS3)", std::string(kTitle1) + " Voice:", kBarAttribute},
      {"\x1b[12~", "F2 (VT220)", std::string(kTitle1) + " Security: 100", kBarAttribute},
      {"\x1b[21~", "F10", std::string(80, ' '), 0x0F},  // blanked, white on black
      {"\x1b[[A", "F1 (Linux console)", std::string(kTitle1) + " Name: Test Caller", kBarAttribute},
  };
  DoorRun door(board);
  ASSERT_TRUE(door.WaitFor(kBottomLine));
  ASSERT_TRUE(LocalRowStarts(door, 24, std::string(kTitle1) + " Name: Test Caller"));
  for (const Step& s : steps) {
    SCOPED_TRACE(s.what);
    door.Type(s.key);
    ASSERT_TRUE(LocalRowStarts(door, 24, s.row24));
    EXPECT_EQ(door.Local().Attribute(1, 24), s.attribute);
  }
  EXPECT_TRUE(door.Running());
  EXPECT_EQ(Count(door.Received(), kBottomLine), 1);
  EXPECT_EQ(Count(door.Received(), "Second"), 0);
  door.Send(" ");
  EXPECT_TRUE(door.WaitFor(kTotals));
  door.Send("\r ");
  EXPECT_EQ(door.WaitExit(), 0);
}

}  // namespace
}  // namespace zevtest
