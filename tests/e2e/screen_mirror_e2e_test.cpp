// The screen mirror through the real binary: however the door ends, the
// mirror holds a whole screen and no spare file is left beside it; a local
// hang-up's notice and lines reach it as the sysop sees them.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>

#include "tests/support/door_run.h"

namespace zevtest {
namespace {

TEST(ScreenMirrorE2e, NoSpareIsLeftWhateverTheEnding) {
  struct Case {
    const char* what;
    std::function<void(DoorRun&)> end;
  } cases[] = {
      {"the caller reads to the end",
       [](DoorRun& d) {
         d.Send(" ");
         ASSERT_TRUE(d.WaitFor(kTotals));
         d.Send("\r ");
       }},
      {"the caller hangs up", [](DoorRun& d) { d.HangUpCaller(); }},
      {"the board ends the door", [](DoorRun& d) { d.Signal(SIGTERM); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Board board;
    board.SetCallers({{.name = "First Caller"}, {.name = "Second Caller"}});
    board.SetSettings(DefaultSettings() + "LINES=4\r\n");
    DoorRun run(board);
    ASSERT_TRUE(run.WaitFor(kBottomLine));
    c.end(run);
    run.WaitExit();
    // The mirror and the node's state record beside it, and no spare.
    int mirrors = 0, records = 0;
    for (const auto& entry : std::filesystem::directory_iterator(board.Root())) {
      const std::string name = entry.path().filename().string();
      EXPECT_EQ(name.find(".spare"), std::string::npos) << name;
      if (name.size() > 6 && name.compare(name.size() - 6, 6, ".state") == 0) {
        ++records;
      } else if (name.rfind("screen", 0) == 0) {
        ++mirrors;
        EXPECT_EQ(std::filesystem::file_size(entry.path()), 4002u) << name;
      }
    }
    EXPECT_EQ(mirrors, 1);
    EXPECT_EQ(records, 1);
    EXPECT_TRUE(run.Local().Written());
  }
}

// A local hang-up clears the screen for its two lines at once after the
// notice that led to it, then pauses a second: the mirror shows the notice,
// then the lines through the pause, each within the mirror's pace.
TEST(ScreenMirrorE2e, LocalHangUpShowsItsNoticeAndLinesThroughThePause) {
  using std::chrono::milliseconds;
  using std::chrono::steady_clock;
  const std::string kLine1 = "ALT-H STUFFED IN KEYBOARD BUFFER";
  struct Case {
    const char* what;
    uint16_t inactivity;
    const char* key;     // typed at the prompt, or nothing
    std::string notice;  // on row 1 before the hang-up's lines, or nothing
  } cases[] = {
      {"the sysop's ALT-H", 300, "\x1bh", ""},
      {"the inactivity ending", 2, "", "WAKE UP!"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Board board;
    board.SetCallers({{.name = "First Caller"}, {.name = "Second Caller"}});
    board.SetSettings(DefaultSettings() + "LINES=4\r\n");
    board.SetInactivity(c.inactivity);
    RunOptions options;
    options.remote = false;
    options.args = {"/P0", "/N1", "/B0", "lastcall"};
    DoorRun run(board, options);
    ASSERT_TRUE(run.WaitLocal(1, 22, kBottomLine));
    if (*c.key) run.Type(c.key);

    // The mirror looked at at each of its changes until the door has gone.
    bool noticeSeen = c.notice.empty();
    bool noticeBeforeLines = true;
    steady_clock::time_point linesSeen{};
    EXPECT_TRUE(run.WaitUntilLocal(
        [&](const LocalScreen& screen) {
          if (!noticeSeen && screen.Text(1, 1, static_cast<int>(c.notice.size())) == c.notice)
            noticeSeen = true;
          if (linesSeen == steady_clock::time_point{} &&
              screen.Text(1, 1, static_cast<int>(kLine1.size())) == kLine1) {
            linesSeen = steady_clock::now();
            noticeBeforeLines = noticeSeen;
          }
          return !run.Running();
        },
        15000))
        << "the door did not end";
    const auto ended = steady_clock::now();
    EXPECT_EQ(run.WaitExit(), 0);
    EXPECT_TRUE(noticeSeen) << "the mirror never showed \"" << c.notice << "\"";
    EXPECT_TRUE(noticeBeforeLines) << "the notice came after the hang-up's lines";
    ASSERT_NE(linesSeen, steady_clock::time_point{}) << "the lines never showed during the pause";
    EXPECT_GE(std::chrono::duration_cast<milliseconds>(ended - linesSeen).count(), 700)
        << "the lines reached the mirror late in the one-second pause";
    EXPECT_EQ(run.Local().Text(1, 2, 40), "THIS MAY NOT WORK ON EVERY PC/RA VERSION");
  }
}

}  // namespace
}  // namespace zevtest
