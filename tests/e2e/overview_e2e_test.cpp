// The sysop's overview of every node: three doors of the real binary on
// three nodes (one a local session), each with its mirror and key FIFO in
// one run directory as zevlc-node lays them out, and zevview on them in a
// tmux pane: the list, a seat at a node that takes the sysop's keys, and
// the lines of a session that ends and of a door that is killed.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <cstdio>
#include <ctime>
#include <filesystem>
#include <functional>
#include <memory>
#include <sstream>
#include <string>

#include "platform/host/node_state.h"
#include "tests/support/door_run.h"
#include "tests/support/tmux_pane.h"

namespace zevtest {
namespace {

// The pane's line that holds `needle`, empty when none does.
std::string LineWith(const std::string& pane, const std::string& needle) {
  std::istringstream in(pane);
  std::string line;
  while (std::getline(in, line))
    if (line.find(needle) != std::string::npos) return line;
  return "";
}

// A Unix time as the overview's clock shows it: hh:mm, local time.
std::string ClockOf(int64_t unixTime) {
  time_t t = static_cast<time_t>(unixTime);
  tm local{};
  localtime_r(&t, &local);
  char buf[8];
  std::snprintf(buf, sizeof buf, "%02d:%02d", local.tm_hour, local.tm_min);
  return buf;
}

struct Node {
  int number;
  std::string caller;
  bool local;
  std::unique_ptr<DoorRun> door;
};

TEST(OverviewE2e, EveryNodeAtAGlanceAndASeatAtAny) {
  if (!TmuxPane::Available()) GTEST_SKIP() << "needs tmux";
  const std::string viewer = (std::filesystem::path(ZEV_BINARY).parent_path() / "zevview").string();
  if (!std::filesystem::exists(viewer)) GTEST_SKIP() << "no zevview beside " << ZEV_BINARY;
  Board board;
  board.SetCallers({{.name = "First Caller"}, {.name = "Second Caller"}});
  board.SetInactivity(300);
  const std::string run = board.Root() + "/run";
  std::filesystem::create_directory(run);
  auto mirror = [&](int n) { return run + "/node" + std::to_string(n) + ".scr"; };
  auto record = [&](int n) { return run + "/node" + std::to_string(n) + ".state"; };
  auto screen = [&](int n) {
    return ReadMirror(mirror(n));
  };

  Node nodes[] = {{1, "Alice Anders", false, nullptr},
                  {2, "Bob Brandt", false, nullptr},
                  {3, "Sysop Carla", true, nullptr}};
  for (Node& node : nodes) {
    const std::string n = std::to_string(node.number);
    door::ExitInfoRecord info = DefaultExitInfo();
    info.SetUserName(door::LString(std::string_view(node.caller)));
    board.Write("node" + n + "/EXITINFO.BBS", std::string(info.bytes.begin(), info.bytes.end()));
    const std::string fifo = run + "/node" + n + ".keys";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    RunOptions options;
    options.cwd = board.Root() + "/node" + n;
    options.env = {{"ZEVDOOR_KEYS", fifo}, {"ZEVDOOR_SCREEN", mirror(node.number)}};
    if (node.local) {
      options.remote = false;
      options.args = {"/P0", "/N" + n, "/B0", "lastcall"};
    } else {
      options.args = {"/P1", "/N" + n, "/B38400", "lastcall"};
    }
    node.door = std::make_unique<DoorRun>(board, options);
  }
  for (Node& node : nodes)
    ASSERT_TRUE(WaitForMirror(mirror(node.number), 1, 22, kBottomLine)) << "node " << node.number;

  TmuxPane tmux(board.Root());
  // The shell expands the pattern, as the sysop's does.
  ASSERT_TRUE(tmux.Start(viewer + " " + run + "/*.scr"));
  auto keys = [&](const std::string& names) { EXPECT_TRUE(tmux.Keys(names)) << names; };
  auto pane = [&] { return tmux.Text(); };
  // Waits until the pane's line holding `needle` also holds `also`.
  auto lineShows = [&](const std::string& needle, const std::string& also, int timeoutMs = 10000) {
    if (tmux.WaitUntil(
            [&](const std::string& p) {
              return LineWith(p, needle).find(also) != std::string::npos;
            },
            timeoutMs))
      return true;
    ADD_FAILURE() << "no line with \"" << needle << "\" and \"" << also << "\":\n" << pane();
    return false;
  };

  // The list: one line a node, with its caller and what the door does
  // (the two callers fit on the first page, which also has the totals).
  EXPECT_TRUE(lineShows("zevview: 3 nodes", "3 with a caller"));
  EXPECT_TRUE(lineShows("Alice Anders", "totals"));
  EXPECT_TRUE(lineShows("Bob Brandt", " on "));
  EXPECT_TRUE(lineShows("Sysop Carla", "totals"));

  // A seat at the second node: its screen, and the sysop's keys reach it.
  keys("Down Enter");
  EXPECT_TRUE(lineShows("PReSS a KeY", "PReSS a KeY"));
  keys("F2");
  EXPECT_TRUE(WaitForMirror(mirror(2), 10, 24, "Security: 100"))
      << "node 2 shows page 2 of its bar";
  keys("PageUp");
  EXPECT_TRUE(WaitForMirror(mirror(2), 43, 24, "TimeLeft: 65:")) << "five more minutes on node 2";
  EXPECT_EQ(screen(1).Text(10, 24, 8), "Name: Al") << "the other nodes got no keys";
  EXPECT_TRUE(lineShows("Security: 100", "TimeLeft: 65:")) << "the seat is live";
  // Ctrl-] leads back to the list and is not sent to the door.
  keys("C-]");
  EXPECT_TRUE(lineShows("zevview: 3 nodes", "zevview"));
  EXPECT_TRUE(lineShows("Bob Brandt", " 64:")) << "its time left as the record says it";

  // A caller hangs up: within 2 s the line says the session ended, and how.
  nodes[0].door->HangUpCaller();
  EXPECT_EQ(nodes[0].door->WaitExit(5000), 0);
  EXPECT_TRUE(lineShows("Alice Anders", "ended", 2000));
  EXPECT_TRUE(lineShows("Alice Anders", "carrier lost", 2000));
  // The whole of its ending, to the minute's last digit, in 80 columns.
  {
    platform::host::NodeState ended;
    std::string why;
    ASSERT_TRUE(platform::host::ReadNodeState(record(1), &ended, &why)) << why;
    EXPECT_TRUE(lineShows("Alice Anders", "carrier lost, exit 0 at " + ClockOf(ended.updated)));
  }
  // A door killed outright leaves its record saying on: the line says gone.
  nodes[1].door->Signal(SIGKILL);
  nodes[1].door->WaitExit(5000);
  EXPECT_TRUE(lineShows("Bob Brandt", "gone", 3000));
  EXPECT_TRUE(lineShows("Sysop Carla", " on "));

  // The records as a script reads them.
  platform::host::NodeState state;
  std::string why;
  ASSERT_TRUE(platform::host::ReadNodeState(record(1), &state, &why)) << why;
  EXPECT_EQ(state.state, "ended");
  EXPECT_EQ(state.ending, "carrier lost, exit 0");
  EXPECT_EQ(state.line, "fd");
  EXPECT_EQ(state.caller, "Alice Anders");
  ASSERT_TRUE(platform::host::ReadNodeState(record(3), &state, &why)) << why;
  EXPECT_EQ(state.node, 3);
  EXPECT_EQ(state.line, "local");
  EXPECT_EQ(state.state, "on");
  EXPECT_EQ(state.pid, nodes[2].door->Pid());
  EXPECT_EQ(state.keys, run + "/node3.keys");
  EXPECT_EQ(state.doing, "totals");

  // A seat at the local node, whose session ends while the sysop sits
  // there: its last screen and a note; Ctrl-] leads back.
  keys("3 Enter");
  EXPECT_TRUE(lineShows("Sysop Carla", "Name: Sysop Carla"));
  keys("Enter");  // the door's: past the totals, to its closing lines
  EXPECT_EQ(nodes[2].door->WaitExit(5000), 0);
  EXPECT_TRUE(lineShows("node 3: the session ended", "normal end, exit 0"));
  EXPECT_TRUE(lineShows("written by the Zevrun team", "ZEV-DOOR")) << "its last screen";
  keys("C-]");
  EXPECT_TRUE(lineShows("Sysop Carla", "ended"));

  keys("q");
  EXPECT_TRUE(tmux.WaitEnded()) << "q quits";
}

}  // namespace
}  // namespace zevtest
