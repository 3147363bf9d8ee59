// The sysop's console through the real binary: hot keys typed on the
// local keyboard (the FIFO, in the terminal's encoding) in a remote and a
// local session, a node message that the board leaves during a session,
// and a headless node driven from a terminal through zevview --keys.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>

#include "tests/support/door_run.h"
#include "tests/support/tmux_pane.h"

namespace zevtest {
namespace {

using std::chrono::milliseconds;
using std::chrono::steady_clock;

// The terminal's bytes for the keys.
constexpr const char* kF2 = "\x1bOQ";
constexpr const char* kPgUp = "\x1b[5~";
constexpr const char* kAltS = "\x1bs";
constexpr const char* kAltG = "\x1bg";
constexpr const char* kAltL = "\x1bl";
constexpr const char* kAltH = "\x1bh";
constexpr const char* kAltU = "\x1bu";

constexpr int kSecurity = 691;  // offset of Security in the drop file

int64_t MsSince(steady_clock::time_point start) {
  return std::chrono::duration_cast<milliseconds>(steady_clock::now() - start).count();
}

uint16_t SecurityIn(const std::string& dropFile) {
  if (dropFile.size() < door::ExitInfoRecord::kSize) return 0xFFFF;
  return static_cast<uint16_t>(static_cast<uint8_t>(dropFile[kSecurity]) |
                               static_cast<uint8_t>(dropFile[kSecurity + 1]) << 8);
}

class SysopE2eTest : public ::testing::Test {
 protected:
  void SetUp() override { board.SetCallers({{.name = "First Caller"}, {.name = "Second Caller"}}); }
  // CONFIG.RA with the node-message directory SEM of the board and the
  // inactivity timeout given.
  void Config(uint16_t inactivity) {
    door::RaConfigRecord config = DefaultRaConfig(board.RaDir() + "/TXT/");
    config.SetNodeMessagePath(door::LString(std::string_view(board.Root() + "/SEM/")));
    config.SetInactivityTimeout(inactivity);
    board.SetRaConfig(config);
  }
  Board board;
};

// F2, PgUp and the security dialog on the status bar and the drop file;
// line noise to the caller; the lock-out drops the line at once.
TEST_F(SysopE2eTest, HotKeysInARemoteSession) {
  Config(300);
  DoorRun door(board);
  ASSERT_TRUE(door.WaitFor(kBottomLine));

  door.Type(kF2);
  ASSERT_TRUE(door.WaitLocal(10, 24, "Security: 100"));
  EXPECT_TRUE(door.WaitLocal(43, 24, "TimeLeft: 60:"));
  door.Type(kPgUp);
  EXPECT_TRUE(door.WaitLocal(43, 24, "TimeLeft: 65:"));

  door.Type(std::string(kAltS) + "5\r");
  ASSERT_TRUE(door.WaitFor("SYSOP IS EDITING SOMETHING"));
  EXPECT_TRUE(door.WaitLocal(30, 10, "\xBA     NEW SECURITY     \xBA"));
  EXPECT_TRUE(door.WaitLocal(34, 12, "Reset Time Y/N? \xB1"));
  door.Type("y");
  EXPECT_TRUE(door.WaitLocal(10, 24, "Security: 1005"));
  EXPECT_TRUE(door.WaitLocal(43, 24, "TimeLeft: 60:")) << "the deducted minutes were reset";

  // ALT-G sends the caller line noise; the lock-out after it shows the
  // door went on. The noise is what came between the security box's notice
  // and the lock-out's clear.
  const size_t before = door.Received().find("SYSOP IS EDITING SOMETHING");
  ASSERT_NE(before, std::string::npos);
  door.Type(std::string(kAltG) + kAltL);
  ASSERT_TRUE(door.WaitFor("DON'T EVER COME BACK!!!!"));
  const std::string& got = door.Received();
  const size_t from = before + std::strlen("SYSOP IS EDITING SOMETHING");
  const size_t clear = got.rfind("\x1b[2J", got.rfind("USER LOCK OUT !!!"));
  ASSERT_NE(clear, std::string::npos);
  ASSERT_GE(clear, from);
  std::string noise = got.substr(from, clear - from);
  EXPECT_LE(noise.size(), 60u);
  EXPECT_EQ(noise.find('\x07'), std::string::npos);
  EXPECT_NE(door.Received().find("USER LOCK OUT !!!"), std::string::npos);
  EXPECT_EQ(door.WaitExit(5000), 0);
  EXPECT_NE(door.Stdout().find("Error Carrier Lost"), std::string::npos) << door.Stdout();
  EXPECT_EQ(SecurityIn(board.Read("node1/EXITINFO.BBS")), 0);
}

// A notice after a clear starts at the top left corner on the caller's
// screen, wherever the cursor stood before (here at the end of a bottom
// line in column 60), as today's terminals draw it, in either character set.
TEST_F(SysopE2eTest, NoticesAfterAClearStartAtTheTopLeft) {
  SKIP_WITHOUT_CALLER_SCREEN();
  struct Case {
    const char* what;
    uint16_t inactivity;
    const char* key;  // typed at the prompt, or nothing
    std::string row1, row2;
  } cases[] = {
      {"ALT-E", 300,
       "\x1b"
       "e",
       "SYSOP IS EDITING YOUR ASS !!!", ""},
      {"ALT-L", 300, kAltL, "USER LOCK OUT !!!", "DON'T EVER COME BACK!!!!"},
      {"the inactivity ending", 2, "", "WAKE UP!", ""},
  };
  for (const char* charset : {"cp437", "utf8"}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.what) + ", " + charset);
      Config(c.inactivity);
      board.SetExitInfo(DefaultExitInfo());
      board.SetSettings(DefaultSettings() + "LINES=4\r\nPOSXBOTTOM=60\r\n");
      RunOptions options;
      options.env = {{"ZEVDOOR_CHARSET1", charset}};
      DoorRun door(board, options);
      ASSERT_TRUE(door.WaitFor(kBottomLine));
      door.Type(c.key);
      // The notice's last line, with its line end: all of it is there.
      ASSERT_TRUE(door.WaitFor((c.row2.empty() ? c.row1 : c.row2) + "\r\n"));
      CallerScreen screen(door.Received(), std::string(charset) == "utf8" ? CallerTerminal::kUtf8
                                                                          : CallerTerminal::kCp437);
      EXPECT_EQ(screen.Row(1), c.row1 + std::string(80 - c.row1.size(), ' '));
      EXPECT_EQ(screen.Row(2), c.row2 + std::string(80 - c.row2.size(), ' '));
      EXPECT_EQ(screen.Foreground(1, 1), 12);
      for (int row = 3; row <= 25; ++row)
        EXPECT_EQ(screen.Row(row), std::string(80, ' ')) << "row " << row;
      if (door.Running()) door.Signal(SIGTERM);
      door.WaitExit();
    }
  }
}

// ALT-H in a local session: the drop file goes back and the door ends; in
// a remote one the line is dropped and the door ends at once.
TEST_F(SysopE2eTest, AltHInBothKindsOfSession) {
  Config(300);
  for (bool remote : {false, true}) {
    SCOPED_TRACE(remote ? "remote" : "local");
    board.SetExitInfo(DefaultExitInfo());
    RunOptions options;
    options.remote = remote;
    if (!remote) options.args = {"/P0", "/N1", "/B0", "lastcall"};
    DoorRun door(board, options);
    ASSERT_TRUE(door.WaitLocal(1, 22, std::string(kBottomLine)));
    door.Type(std::string(kAltS) + "7\rn");
    ASSERT_TRUE(door.WaitLocal(34, 12, "Reset Time Y/N? N"));
    auto start = steady_clock::now();
    door.Type(kAltH);
    EXPECT_EQ(door.WaitExit(5000), 0);
    EXPECT_LT(MsSince(start), 4000) << "the door ended only at a later ending";
    EXPECT_EQ(SecurityIn(board.Read("node1/EXITINFO.BBS")), 1007);
    if (remote) {
      EXPECT_NE(door.Stdout().find("Error Carrier Lost"), std::string::npos) << door.Stdout();
    } else {
      EXPECT_NE(door.Stdout().find("ALT-H STUFFED IN KEYBOARD BUFFER\n"
                                   "THIS MAY NOT WORK ON EVERY PC/RA VERSION\n"),
                std::string::npos)
          << door.Stdout();
    }
  }
}

// The caller hangs up while a window is open: the window stays until the
// sysop closes it, the drop file of the carrier-lost ending then holds what
// the sysop set, and nothing is run for a caller who has gone. A signal
// from the board ends the door at once, window or not.
TEST_F(SysopE2eTest, AWindowIsFinishedBeforeTheCallersEnding) {
  struct Case {
    const char* name;
    std::string open;  // the keys that open the window (and set a level before)
    int column, row;
    std::string shows;  // what the open window shows there
    // After the hang-up: keys typed into the window and what it then shows
    // at (typedColumn, row 11), the proof that the window is still in the
    // sysop's hands; then the keys that close it.
    std::string typed;
    int typedColumn;
    std::string typedShows;
    std::string close;
    bool signal;        // the board ends the door instead of the caller hanging up
    uint16_t security;  // in the drop file afterwards
  } cases[] = {
      {"security box", kAltS, 30, 10, "\xBA     NEW SECURITY     \xBA", "5", 40, "1005", "\rn",
       false, 1005},
      {"upload window", std::string(kAltS) + "7\rn" + kAltU, 34, 10, "Give The file", "FILE.ZIP", 5,
       "FILE.ZIP", "\r", false, 1007},
      {"security box, signal", kAltS, 30, 10, "\xBA     NEW SECURITY     \xBA", "", 0, "", "", true,
       100},
  };
  door::RaConfigRecord config = DefaultRaConfig(board.RaDir() + "/TXT/");
  config.SetUploadCommand("touch uploaded");
  board.SetRaConfig(config);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    board.SetExitInfo(DefaultExitInfo());
    DoorRun door(board);
    ASSERT_TRUE(door.WaitFor(kBottomLine));
    door.Type(c.open);
    ASSERT_TRUE(door.WaitLocal(c.column, c.row, c.shows));
    auto start = steady_clock::now();
    if (c.signal) {
      door.Signal(SIGTERM);
      EXPECT_EQ(door.WaitExit(5000), 0);
      EXPECT_LT(MsSince(start), 3000) << "the signal waited for the window";
    } else {
      door.HangUpCaller();
      door.Type(c.typed);
      ASSERT_TRUE(door.WaitLocal(c.typedColumn, 11, c.typedShows))
          << "the hang-up ended the session under the sysop's hands";
      EXPECT_TRUE(door.WaitLocal(c.column, c.row, c.shows));
      ASSERT_TRUE(door.Running());
      door.Type(c.close);
      EXPECT_EQ(door.WaitExit(), 0);
    }
    EXPECT_NE(door.Stdout().find("Error Carrier Lost"), std::string::npos) << door.Stdout();
    EXPECT_EQ(SecurityIn(board.Read("node1/EXITINFO.BBS")), c.security);
    EXPECT_FALSE(board.Exists("node1/uploaded")) << "the upload ran for a caller who had gone";
  }
}

// NODE1.RA put in the node-message directory while the door waits at its
// prompt is shown to the caller, deleted and acknowledged with a key; the
// key does not reach the application, and the door is back at its prompt.
TEST_F(SysopE2eTest, NodeMessageDuringASession) {
  Config(300);
  for (bool remote : {true, false}) {
    SCOPED_TRACE(remote ? "remote" : "local");
    RunOptions options;
    options.remote = remote;
    if (!remote) options.args = {"/P0", "/N1", "/B0", "lastcall"};
    DoorRun door(board, options);
    auto press = [&](const std::string& key) { remote ? door.Send(key) : door.Type(key); };
    ASSERT_TRUE(door.WaitLocal(1, 22, std::string(kBottomLine)));
    board.Drop("SEM/NODE1.RA", "Hello @FIRST@, from node 2\r\n");
    // The key prompt is the last of the message shown.
    ASSERT_TRUE(door.WaitLocal(31, 2, "[ KEY TO CONTINUE ]"));
    EXPECT_EQ(door.Local().Text(29, 1, 23), "Online message recieved");
    EXPECT_EQ(door.Local().Text(3, 1, 23), "Hello Test, from node 2");
    EXPECT_FALSE(board.Exists("SEM/NODE1.RA"));
    size_t firstEnd = 0;
    if (remote) {
      ASSERT_TRUE(door.WaitFor("[ KEY TO CONTINUE ]"));
      CallerScreen screen(door.Received());
      EXPECT_EQ(screen.Text(3, 1, 23), "Hello Test, from node 2");
      EXPECT_EQ(screen.Foreground(29, 1), 11);
      firstEnd = door.Received().find("[ KEY TO CONTINUE ]");
    }
    // Enter acknowledges the message: the door homes the local cursor as
    // it leaves it. Had the key gone on to the application, the totals'
    // prompt would have ended the door with a clear and its closing lines;
    // a second message shown after it finds the door still at its prompt,
    // and the caller got nothing from the application between the two.
    auto home = [](const LocalScreen& s) { return s.CursorColumn() == 1 && s.CursorRow() == 1; };
    press("\r");
    ASSERT_TRUE(door.WaitUntilLocal(home)) << "the message did not end with the key";
    board.Drop("SEM/NODE1.RA", "Again, from node 3\r\n");
    ASSERT_TRUE(door.WaitLocal(3, 1, "Again, from node 3"));
    ASSERT_TRUE(door.WaitLocal(31, 2, "[ KEY TO CONTINUE ]"));
    EXPECT_TRUE(door.Running()) << "the key went on to the application";
    if (remote) {
      ASSERT_TRUE(door.WaitFor("[ KEY TO CONTINUE ]", 2));
      const std::string& got = door.Received();
      const std::string between = got.substr(firstEnd, got.find("Again, from node 3") - firstEnd);
      EXPECT_EQ(Count(between, "\x1b[2J"), 1) << "the application took the key";
      EXPECT_EQ(Count(between, "Zevrun Last Callers"), 0) << "the application took the key";
    }
    press("\r");
    ASSERT_TRUE(door.WaitUntilLocal(home)) << "the second message did not end with the key";
    press("\r");  // the totals' prompt: the door ends
    EXPECT_EQ(door.WaitExit(), 0);
    if (remote) {
      const std::string& got = door.Received();
      const size_t closing = got.find("Zevrun Last Callers");
      ASSERT_NE(closing, std::string::npos);
      EXPECT_GT(closing, got.find("Again, from node 3")) << "the closing lines came before";
    }
  }
}

// A headless node (no terminal; keys from a FIFO, screen to a mirror) and
// the sysop's terminal, a tmux pane, running zevview --keys on them: what
// the sysop types in the pane drives the node, and the pane shows it.
TEST_F(SysopE2eTest, ZevviewKeysDrivesAHeadlessNode) {
  if (!TmuxPane::Available()) GTEST_SKIP() << "needs tmux";
  const std::string viewer = (std::filesystem::path(ZEV_BINARY).parent_path() / "zevview").string();
  if (!std::filesystem::exists(viewer)) GTEST_SKIP() << "no zevview beside " << ZEV_BINARY;
  Config(300);
  const std::string fifo = board.Root() + "/node1.keys";
  const std::string mirror = board.Root() + "/node1.screen";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  RunOptions options;
  options.env = {{"ZEVDOOR_KEYS", fifo}, {"ZEVDOOR_SCREEN", mirror}};
  DoorRun door(board, options);
  ASSERT_TRUE(door.WaitFor(kBottomLine));

  TmuxPane tmux(board.Root());
  ASSERT_TRUE(tmux.Start(viewer + " --keys " + fifo + " " + mirror));
  auto keys = [&](const std::string& names) { EXPECT_TRUE(tmux.Keys(names)) << names; };
  auto pane = [&] { return tmux.Text(); };
  auto paneShows = [&](const std::string& text) {
    if (tmux.WaitUntil([&](const std::string& p) { return p.find(text) != std::string::npos; }))
      return true;
    ADD_FAILURE() << "the pane does not show \"" << text << "\":\n" << pane();
    return false;
  };

  EXPECT_TRUE(paneShows("PReSS a KeY"));
  keys("F2");
  EXPECT_TRUE(WaitForMirror(mirror, 10, 24, "Security: 100"));
  EXPECT_TRUE(paneShows("Security: 100"));
  keys("M-s 3 Enter");
  EXPECT_TRUE(paneShows("Reset Time Y/N?"));
  keys("n");
  EXPECT_TRUE(WaitForMirror(mirror, 10, 24, "Security: 1003"));
  keys("M-h");
  EXPECT_EQ(door.WaitExit(5000), 0);
  EXPECT_EQ(SecurityIn(board.Read("node1/EXITINFO.BBS")), 1003);
  EXPECT_TRUE(paneShows("Carrier Lost")) << "the pane keeps the node's last screen";
}

}  // namespace
}  // namespace zevtest
