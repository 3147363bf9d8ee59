// The screen mirror through the real binary: however the door ends, the
// mirror holds a whole screen and no spare file is left beside it.
#include <gtest/gtest.h>
#include <signal.h>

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

}  // namespace
}  // namespace zevtest
