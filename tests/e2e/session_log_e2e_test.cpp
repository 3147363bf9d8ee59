// The session log through the real binary: every way a session ends
// leaves a start line and an ending line that says how; doors of several
// nodes share one file; a log that cannot be opened does not stop a door.
#include <gtest/gtest.h>
#include <signal.h>

#include <functional>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/door_run.h"

namespace zevtest {
namespace {

// Runs the real door on prepared boards and checks the log it leaves. Each test sets up a Board,
// points ZEVDOOR_LOG at a file, drives a DoorRun by waiting for known text before it sends keys or
// signals, and waits for the exit. Only then is the log read, split by Lines and taken apart by
// Parse, so that heads, endings and exit codes can be compared field by field. The last test
// instead gives a path that cannot be opened and checks what the door prints.
constexpr const char* kFinish = "\r ";

// A closing newline adds no empty entry, but a last line without one still counts, so a
// half-written line shows up in the size checks.
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// A log line taken apart: the head (node, line kind, character set,
// caller) and, for an ending line, the ending, the exit code and minutes.
struct LogLine {
  // Stays false when the line has another shape; the other fields are then empty, so check this
  // before them.
  bool ok = false;
  std::string head, end, exit, minutes;
  bool start = false;
};

LogLine Parse(const std::string& line) {
  // Compiled once, on the first call. The head leaves out the time, which differs from run to run,
  // and allows node=-1, which the usage screen logs.
  static const std::regex kShape(
      R"re(^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d (node=-?\d+ line=\S+ charset=\S+ caller="[^"]*") )re"
      R"re((start|end="([^"]*)" exit=(\d+) minutes=(\d+))$)re");
  std::smatch m;
  LogLine parsed;
  if (!std::regex_match(line, m, kShape)) return parsed;
  parsed.ok = true;
  parsed.head = m[1];
  parsed.start = m[2] == "start";
  // On a start line groups 3 to 5 take no part in the match and convert to empty strings.
  parsed.end = m[3];
  parsed.exit = m[4];
  parsed.minutes = m[5];
  return parsed;
}

// Two callers, one a page: the door waits at the first page's prompt.
void TwoPages(const Board& board) {
  board.SetCallers({{.name = "First Caller"}, {.name = "Second Caller"}});
  board.SetSettings(DefaultSettings() + "LINES=4\r\n");
}

void Inactivity(const Board& board, uint16_t seconds) {
  board.SetInactivity(seconds);
}

std::string LogPath(const Board& board) {
  return board.Root() + "/door.log";
}

class SessionLogE2eTest : public ::testing::Test {
 protected:
  void SetUp() override { TwoPages(board); }
  // This member hides the free function of the same name, so calls that pass a board need the
  // zevtest:: prefix here and in the test bodies.
  std::string LogPath() const { return zevtest::LogPath(board); }

  Board board;
};

TEST_F(SessionLogE2eTest, EveryEndingLeavesTwoLines) {
  const std::string caller = "node=1 line=fd charset=cp437 caller=\"Test Caller\"";
  const std::string unknown = "node=1 line=fd charset=cp437 caller=\"\"";
  struct Case {
    const char* what;
    // Null when the board from TwoPages will do as it is.
    std::function<void(const Board&)> prepare;
    // Empty keeps the default arguments of RunOptions.
    std::vector<std::string> args;
    // Null when the door ends without help. A failed ASSERT in here leaves only the lambda, and
    // the case goes on to WaitExit.
    std::function<void(DoorRun&)> act;
    // Compared with both lines, so the start line must already name the same caller as the ending.
    std::string head;
    // A prefix, since some endings go on with a path that changes with the board's directory.
    std::string end;  // the ending starts with this
    int exit;
  } cases[] = {
      {"the list and the closing lines",
       nullptr,
       {},
       [](DoorRun& d) {
         ASSERT_TRUE(d.WaitFor(kBottomLine));
         d.Send(" ");
         ASSERT_TRUE(d.WaitFor(kTotals));
         d.Send(kFinish);
       },
       caller,
       "normal end",
       0},
      {"the usage screen",
       nullptr,
       {"/?"},
       nullptr,
       "node=-1 line=- charset=- caller=\"\"",
       "usage",
       0},
      {"time used up",
       [](const Board& b) {
         door::ExitInfoRecord info = DefaultExitInfo();
         // 60 allowed less 60 deducted leaves 0, so the session ends with no key sent.
         info.SetTimeLimit(60);
         info.SetDeductedTime(60);
         b.SetExitInfo(info);
       },
       {},
       nullptr,
       caller,
       "time up",
       0},
      {"an idle caller",
       [](const Board& b) { Inactivity(b, 2); },
       {},
       nullptr,
       caller,
       "inactivity",
       0},
      {"the caller hangs up",
       [](const Board& b) { Inactivity(b, 2); },
       {},
       [](DoorRun& d) {
         ASSERT_TRUE(d.WaitFor(kBottomLine));
         d.HangUpCaller();
       },
       caller,
       "carrier lost",
       0},
      {"the board ends the door",
       nullptr,
       {},
       [](DoorRun& d) {
         ASSERT_TRUE(d.WaitFor(kBottomLine));
         d.Signal(SIGTERM);
       },
       caller,
       "signal",
       0},
      {"the sysop hangs up (ALT-H)",
       [](const Board& b) { Inactivity(b, 2); },
       {},
       [](DoorRun& d) {
         ASSERT_TRUE(d.WaitFor(kBottomLine));
         d.Type("\x1bh");
       },
       caller,
       "sysop hang-up",
       0},
      {"the sysop locks the caller out (ALT-L)",
       [](const Board& b) { Inactivity(b, 2); },
       {},
       [](DoorRun& d) {
         ASSERT_TRUE(d.WaitFor(kBottomLine));
         d.Type("\x1bl");
       },
       caller,
       "lock-out",
       0},
      {"CONFIG.RA missing",
       [](const Board& b) { b.Remove("RA/CONFIG.RA"); },
       {},
       nullptr,
       unknown,
       "start-up error: Error CONFIG.RA not found halting! Looked for ",
       0},
      {"zevlc.cfg missing",
       [](const Board& b) { b.Remove("door/zevlc.cfg"); },
       {},
       nullptr,
       caller,
       "start-up error: zevlc.cfg not found: /",
       0},
      {"LASTCALL.BBS missing",
       [](const Board& b) { b.Remove("RA/LASTCALL.BBS"); },
       {},
       nullptr,
       caller,
       "run-time error: Run-time error 2 (file not found): ",
       2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A new board for each case, as a file removed or a log written by one case would spoil the
    // next.
    Board fresh;
    TwoPages(fresh);
    // Comes after TwoPages, so that the case's own change is the one that stays.
    if (c.prepare) c.prepare(fresh);
    RunOptions options;
    options.env = {{"ZEVDOOR_LOG", zevtest::LogPath(fresh)}};
    if (!c.args.empty()) options.args = c.args;
    DoorRun run(fresh, options);
    if (c.act) c.act(run);
    EXPECT_EQ(run.WaitExit(), c.exit);
    std::vector<std::string> lines = Lines(fresh.Read("door.log"));
    // Guards the two index reads below; a failure here ends the whole test, with the later cases
    // not run.
    ASSERT_EQ(lines.size(), 2u) << fresh.Read("door.log");
    LogLine start = Parse(lines[0]), end = Parse(lines[1]);
    ASSERT_TRUE(start.ok && start.start) << lines[0];
    ASSERT_TRUE(end.ok && !end.start) << lines[1];
    EXPECT_EQ(start.head, c.head);
    EXPECT_EQ(end.head, c.head);
    EXPECT_EQ(end.end.substr(0, c.end.size()), c.end) << lines[1];
    EXPECT_EQ(end.exit, std::to_string(c.exit));
    // Holds only while a case stays short; a wait of minutes added to one would break it.
    EXPECT_EQ(end.minutes, "0");
  }
}

// A line the door cannot open is a start-up error with its reason.
TEST_F(SessionLogE2eTest, ALineThatDoesNotOpen) {
  DoorRun run(board, {.env = {{"ZEVDOOR_LOG", LogPath()}, {"ZEVDOOR_PORT1", "nowhere"}}});
  EXPECT_EQ(run.WaitExit(), 0);
  std::vector<std::string> lines = Lines(board.Read("door.log"));
  ASSERT_EQ(lines.size(), 2u);
  LogLine end = Parse(lines[1]);
  ASSERT_TRUE(end.ok) << lines[1];
  // The line fails before the character set and the caller are known, so both are logged as
  // blanks, though the node is already there.
  EXPECT_EQ(end.head, "node=1 line=- charset=- caller=\"\"");
  EXPECT_EQ(end.end,
            "start-up error: Error initing fossil ZEVDOOR_PORT1: nowhere: unknown line form "
            "(expected a /device/path, fd:N, telnet:N or listen:[HOST:]PORT)");
}

// Two nodes at once, one file: four whole lines, a start and an ending
// for each node in its order.
TEST_F(SessionLogE2eTest, TwoNodesShareOneFile) {
  // A board of its own for the second door, while LogPath() in the options gives both the first
  // board's log. With one caller each the totals come on the first page, so no key is needed to
  // reach them.
  Board second;
  second.SetCallers({{.name = "Only Caller"}});
  board.SetCallers({{.name = "Only Caller"}});
  auto options = [&](const char* node) {
    RunOptions o;
    o.args = {"/P1", node, "/B38400", "lastcall"};
    o.env = {{"ZEVDOOR_LOG", LogPath()}};
    return o;
  };
  DoorRun one(board, options("/N1"));
  DoorRun two(second, options("/N2"));
  // Both doors are seen at their totals before either gets its last keys, so the sessions overlap.
  ASSERT_TRUE(one.WaitFor(kTotals));
  ASSERT_TRUE(two.WaitFor(kTotals));
  one.Send(kFinish);
  two.Send(kFinish);
  EXPECT_EQ(one.WaitExit(), 0);
  EXPECT_EQ(two.WaitExit(), 0);
  std::vector<std::string> lines = Lines(board.Read("door.log"));
  ASSERT_EQ(lines.size(), 4u) << board.Read("door.log");
  // The two nodes' lines may interleave in any order, so each node is checked alone. The space
  // after the number keeps "node=1 " from matching a node 10.
  for (const char* node : {"node=1 ", "node=2 "}) {
    SCOPED_TRACE(node);
    std::vector<LogLine> mine;
    for (const std::string& line : lines) {
      LogLine parsed = Parse(line);
      ASSERT_TRUE(parsed.ok) << line;
      if (parsed.head.rfind(node, 0) == 0) mine.push_back(parsed);
    }
    ASSERT_EQ(mine.size(), 2u);
    EXPECT_TRUE(mine[0].start);
    EXPECT_EQ(mine[1].end, "normal end");
  }
}

// A log in a directory that is not there: said once on the sysop's side,
// and the session runs as it would without a log.
TEST_F(SessionLogE2eTest, ALogThatCannotBeOpenedIsReportedOnce) {
  DoorRun run(board, {.env = {{"ZEVDOOR_LOG", board.Root() + "/no/such/dir/door.log"}}});
  ASSERT_TRUE(run.WaitFor(kBottomLine));
  run.Send(" ");
  ASSERT_TRUE(run.WaitFor(kTotals));
  run.Send(kFinish);
  EXPECT_EQ(run.WaitExit(), 0);
  EXPECT_EQ(Count(run.Stdout(), "ZEVDOOR_LOG: "), 1) << run.Stdout();
  EXPECT_NE(run.Stdout().find("No such file or directory"), std::string::npos) << run.Stdout();
  // Searches for the bare name, without the colon, so that a mention in any other wording is
  // caught too.
  EXPECT_EQ(Count(run.Received(), "ZEVDOOR_LOG"), 0) << "the caller never sees it";
}

}  // namespace
}  // namespace zevtest
