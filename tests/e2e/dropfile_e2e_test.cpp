// The real door in a node directory that holds only another host's drop
// file: the caller's name and time left on the caller's bottom line and
// the sysop's status bar, and what a lock-out leaves for the host.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <ctime>
#include <filesystem>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "tests/support/door_run.h"
#include "tests/support/drop_fixtures.h"

namespace zevtest {
namespace {

constexpr const char* kF2 = "\x1bOQ";
constexpr const char* kAltL = "\x1bl";

const std::string& kDoor32 = kEnigmaDoor32;
const std::string kDorInfo = DorInfo();

// The QuickBBS layout as Synchronet fills it for "Test User", level 50,
// 240 minutes a call, with the bytes the door does not own set to a pattern
// that shows any one of them changed.
std::string QuickBbs() {
  return QuickBbsBytes(5, 1)
      .Text(241, "Test User")
      .Text(277, "Testville, CA")
      .Word(373, 50)
      .Word(435, 240)
      .bytes();
}

std::string DoorSys() {
  return DoorSysFile({{1, "COM1:"},
                      {2, "38400"},
                      {4, "1"},
                      {10, "Ann Smith"},
                      {15, "40"},
                      {19, "45"},
                      {20, "GR"},
                      {21, "24"},
                      {36, "annie"}});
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
       {{"BBSDEV_DRP", board.Root() + "/run/node1.drp"}},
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
  EXPECT_NE(
      board.Read("door.log").find("DOOR32.SYS line 2 (socket handle): \\\"abc\\\" is not a number"),
      std::string::npos)
      << board.Read("door.log");
  EXPECT_EQ(door.Received().find(kBottomLine), std::string::npos);
}

// A FIFO where DOOR32.SYS belongs is refused at once, as the file it is
// not; nothing waits in open() for a writer that never comes.
TEST_F(DropFileE2eTest, AFifoForADropFileIsRefusedAtOnce) {
  ASSERT_EQ(mkfifo((board.NodeDir() + "/DOOR32.SYS").c_str(), 0600), 0);
  DoorRun door(board);
  EXPECT_EQ(door.WaitExit(), 0);
  EXPECT_NE(door.Stdout().find("\u25a0 Error DOOR32.SYS unusable halting!"), std::string::npos)
      << door.Stdout();
  EXPECT_NE(door.Stderr().find("DOOR32.SYS: "), std::string::npos) << door.Stderr();
}

// Around a program the drop file is the host's own: a QuickBBS file holds
// the session's record and what the program wrote there comes back (the
// shell driver tells the level after the run); a DOOR32.SYS stays as the
// host wrote it and the program finds no EXITINFO.BBS beside it.
TEST(DropFileProgramE2e, AProgramSeesTheHostsOwnFile) {
  struct Case {
    const char* what;
    std::vector<std::pair<std::string, std::string>> files;
    std::string command;
    std::string after;
  };
  const Case cases[] = {
      {"QuickBBS",
       {{"EXITINFO.BBS", QuickBbs()}, {"DORINFO1.DEF", kDorInfo}},
       "ls > seen.txt; wc -c < EXITINFO.BBS >> seen.txt; "
       "printf M | dd of=EXITINFO.BBS bs=1 seek=373 conv=notrunc 2>/dev/null",
       "AFTER security=77\r\n"},
      {"DOOR32.SYS", {{"DOOR32.SYS", kDoor32}}, "ls > seen.txt", "AFTER security=100\r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Board board;
    board.Remove("node1/EXITINFO.BBS");
    for (const auto& [name, bytes] : c.files) board.Write("node1/" + name, bytes);
    std::error_code ec;
    std::filesystem::copy_file(ZEV_SHELL_DRIVER, board.Binary(),
                               std::filesystem::copy_options::overwrite_existing, ec);
    ASSERT_FALSE(ec) << ec.message();
    RunOptions options;
    options.args = {"/P1", "/N1", "/B38400"};
    options.env = {{"COMSPEC", "/bin/sh"}, {"ZEVTEST_COMMAND", c.command}};
    DoorRun door(board, options);
    ASSERT_TRUE(door.WaitFor(c.after));
    door.Send("x");
    EXPECT_EQ(door.WaitExit(), 0);
    const std::string seen = board.Read("node1/seen.txt");
    if (c.files.size() == 1) {
      EXPECT_EQ(seen.find("EXITINFO"), std::string::npos) << seen;
      EXPECT_EQ(board.Read("node1/DOOR32.SYS"), kDoor32);
      EXPECT_FALSE(board.Exists("node1/EXITINFO.BBS"));
    } else {
      EXPECT_NE(seen.find("903"), std::string::npos) << "the program's EXITINFO.BBS: " << seen;
      std::string expected = QuickBbs();
      expected[373] = 'M';
      EXPECT_EQ(board.Read("node1/EXITINFO.BBS"), expected);
    }
  }
}

}  // namespace
}  // namespace zevtest
