// The real door in a node directory that holds only another host's drop
// file: the caller's name and time left on the caller's bottom line and
// the sysop's status bar, and what a lock-out leaves for the host.
#include <gtest/gtest.h>

#include <chrono>
#include <ctime>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "tests/support/door_run.h"

namespace zevtest {
namespace {

constexpr const char* kF2 = "\x1bOQ";
constexpr const char* kAltL = "\x1bl";

std::string Crlf(const std::vector<std::string>& lines) {
  std::string out;
  for (const std::string& line : lines) out += line + "\r\n";
  return out;
}

const std::string kDoor32 =
    Crlf({"2", "-1", "115200", "zevtrial", "1", "Zev Tester", "zevtest", "100", "546", "1", "1"});
const std::string kDorInfo =
    "MY BBS\nSYSOP\n\nCOM1\n38400 BAUD,N,8,1\n0\nTEST\nUSER\nTESTVILLE, CA\n1\n50\n239\n";

// The QuickBBS layout as Synchronet fills it for "Test User", level 50,
// 240 minutes a call, with the bytes the door does not own set to a pattern
// that shows any one of them changed.
std::string QuickBbs() {
  std::string q(903, '\0');
  for (size_t i = 0; i < q.size(); ++i) q[i] = static_cast<char>(i * 5 + 1);
  auto text = [&](size_t at, const std::string& t) {
    q[at] = static_cast<char>(t.size());
    q.replace(at + 1, t.size(), t);
  };
  text(241, "Test User");
  text(277, "Testville, CA");
  q[373] = 50;
  q[374] = 0;
  q[435] = static_cast<char>(240);
  q[436] = 0;
  return q;
}

std::string DoorSys() {
  std::vector<std::string> lines(52, "0");
  lines[0] = "COM1:";
  lines[1] = "38400";
  lines[3] = "1";
  lines[9] = "Ann Smith";
  lines[14] = "40";
  lines[18] = "45";
  lines[19] = "GR";
  lines[20] = "24";
  lines[35] = "annie";
  return Crlf(lines);
}

// An RFC 3339 UTC time this many seconds from now.
std::string UtcIn(int seconds) {
  const std::time_t t = std::time(nullptr) + seconds;
  std::tm utc{};
  gmtime_r(&t, &utc);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &utc);
  return text;
}

// Waits until the local screen shows text at (column, row).
testing::AssertionResult LocalShows(DoorRun& door, int column, int row, const std::string& text) {
  std::string shown;
  for (int i = 0; i < 200; ++i) {
    shown = door.Local().Text(column, row, static_cast<int>(text.size()));
    if (shown == text) return testing::AssertionSuccess();
    door.WaitQuiet(20, 20);
  }
  return testing::AssertionFailure() << "local row " << row << " shows \"" << shown << "\"";
}

class DropFileE2eTest : public ::testing::Test {
 protected:
  void SetUp() override {
    board.SetCallers({{.name = "First Caller"}});
    board.SetSettings(DefaultSettings() + "BOTTOMLINE=@name@ @TimeLeft@ min\r\n");
    board.Remove("node1/EXITINFO.BBS");
  }
  Board board;
};

TEST_F(DropFileE2eTest, EachHostsFileGivesTheCallersNameAndTimeLeft) {
  struct Case {
    const char* what;
    std::vector<std::pair<std::string, std::string>> files;
    std::vector<std::pair<std::string, std::string>> env;
    std::string bottom;    // the caller's bottom line: name and minutes left
    std::string timeLeft;  // the status bar's page 2
  };
  const Case cases[] = {
      {"ENiGMA's door32.sys",
       {{"door32.sys", kDoor32}},
       {},
       "Zev Tester 546 MiN",
       "TimeLeft: 546:"},
      {"Synchronet's QuickBBS pair",
       {{"EXITINFO.BBS", QuickBbs()}, {"DORINFO1.DEF", kDorInfo}},
       {},
       "Test User 239 MiN",
       "TimeLeft: 239:"},
      {"DOOR.SYS", {{"DOOR.SYS", DoorSys()}}, {}, "Ann Smith 45 MiN", "TimeLeft: 45:"},
      {"DORINFO1.DEF alone",
       {{"DORINFO1.DEF", kDorInfo}},
       {},
       "TEST USER 239 MiN",
       "TimeLeft: 239:"},
      {"BBSDEV.DRP named by BBSDEV_DRP",
       {{"../run/node1.drp",
         Crlf({"1.0", "socket", "3", "Zev\xC3\xA9", "k", "80", "25", "Y", "N", "0",
               UtcIn(2 * 3600 + 45), "UTF-8", "en", "s", "B", "op", "20", "1", "N"})}},
       {{"BBSDEV_DRP", "../run/node1.drp"}},
       "Zev\x82 120 MiN",
       "TimeLeft: 120:"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    for (const auto& [name, bytes] : c.files) board.Write("node1/" + name, bytes);
    RunOptions options;
    options.env = c.env;
    DoorRun door(board, options);
    ASSERT_TRUE(door.WaitFor(c.bottom));
    door.Type(kF2);
    EXPECT_TRUE(LocalShows(door, 43, 24, c.timeLeft));
    door.Send("\r ");
    EXPECT_EQ(door.WaitExit(), 0);
    for (const auto& [name, bytes] : c.files) {
      EXPECT_EQ(board.Read("node1/" + name), bytes) << name;
      board.Remove("node1/" + name);
    }
    EXPECT_FALSE(board.Exists("node1/EXITINFO.BBS"));
  }
}

// Synchronet reads its QuickBBS file back at its own offsets: after a
// lock-out the level there is 0 and every other byte is as it wrote them.
TEST_F(DropFileE2eTest, LockOutGoesBackInTheQuickBbsLayout) {
  const std::string original = QuickBbs();
  board.Write("node1/EXITINFO.BBS", original);
  board.Write("node1/DORINFO1.DEF", kDorInfo);
  DoorRun door(board);
  ASSERT_TRUE(door.WaitFor("Test User 239 MiN"));
  door.Type(kAltL);
  ASSERT_TRUE(door.WaitFor("DON'T EVER COME BACK!!!!"));
  EXPECT_EQ(door.WaitExit(5000), 0);
  std::string expected = original;
  expected[373] = 0;
  EXPECT_EQ(board.Read("node1/EXITINFO.BBS"), expected);
  EXPECT_EQ(board.Read("node1/DORINFO1.DEF"), kDorInfo);
}

// A host's DOOR32.SYS is its input: the lock-out's level is told in the
// session log and on standard error for the sysop to set, and nothing is
// written beside the file.
TEST_F(DropFileE2eTest, LockOutWithATextFileIsToldNotWritten) {
  board.Write("node1/DOOR32.SYS", kDoor32);
  RunOptions options;
  options.env = {{"ZEVDOOR_LOG", board.Root() + "/door.log"}};
  DoorRun door(board, options);
  ASSERT_TRUE(door.WaitFor("Zev Tester 546 MiN"));
  door.Type(kAltL);
  ASSERT_TRUE(door.WaitFor("DON'T EVER COME BACK!!!!"));
  EXPECT_EQ(door.WaitExit(5000), 0);
  const std::string told =
      "/node1/DOOR32.SYS is the host's and is not written; set on the board: "
      "security level 100 -> 0";
  EXPECT_NE(board.Read("door.log").find(told), std::string::npos) << board.Read("door.log");
  EXPECT_NE(door.Stderr().find(told), std::string::npos) << door.Stderr();
  EXPECT_EQ(board.Read("node1/DOOR32.SYS"), kDoor32);
  EXPECT_FALSE(board.Exists("node1/EXITINFO.BBS"));
}

// A bad file stops the door with the file, the line, the field and what was
// found, on the screen, standard error and in the log.
TEST_F(DropFileE2eTest, ABadFileIsToldWhereAndWhy) {
  board.Write("node1/DOOR32.SYS",
              Crlf({"2", "abc", "38400", "x", "1", "Zev", "z", "10", "60", "1", "1"}));
  RunOptions options;
  options.env = {{"ZEVDOOR_LOG", board.Root() + "/door.log"}};
  DoorRun door(board, options);
  EXPECT_EQ(door.WaitExit(), 0);
  const std::string problem = "DOOR32.SYS line 2 (socket handle): \"abc\" is not a number";
  EXPECT_NE(door.Stdout().find("\u25a0 Error DOOR32.SYS unusable halting!"), std::string::npos)
      << door.Stdout();
  EXPECT_NE(door.Stderr().find(problem), std::string::npos) << door.Stderr();
  // The log quotes its message, its own quotes escaped.
  EXPECT_NE(board.Read("door.log").find(
                "DOOR32.SYS line 2 (socket handle): \\\"abc\\\" is not a number"),
            std::string::npos)
      << board.Read("door.log");
  EXPECT_EQ(door.Received().find(kBottomLine), std::string::npos);
}

}  // namespace
}  // namespace zevtest
