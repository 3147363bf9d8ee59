// The start-up through the real binary: the usage screen, a caller's line
// that does not open, and a line that does.
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "tests/support/door_run.h"

namespace zevtest {
namespace {

const char kUsageLine[] = "General commandline parameters are : /Px  Port Number";
// The leading square is part of the match, so the check also fails if standard output carries it
// in another encoding.
const char kFossilError[] = "\u25a0 Error initing fossil";

// With remote left false the door gets no caller's socket, which is what leaves descriptor 3
// closed for the fd:3 case below.
RunOptions Args(std::vector<std::string> args, bool remote = false) {
  RunOptions o;
  o.args = std::move(args);
  o.remote = remote;
  return o;
}

TEST(StartE2e, UsageScreen) {
  Board board;
  // Each of these must end in the usage screen with exit code 0: no arguments at all, /? even
  // beside valid parameters, /P1 without the others, and an overlong argument.
  const std::vector<std::string> cases[] = {
      {},
      {"/P1", "/B2400", "/?"},
      {"/P1"},
      {"/P" + std::string(300, 'x')},  // an argument longer than 255 characters
  };
  for (const auto& args : cases) {
    SCOPED_TRACE(testing::PrintToString(args));
    DoorRun run(board, Args(args));
    EXPECT_EQ(run.WaitExit(), 0);
    EXPECT_NE(run.Stdout().find(kUsageLine), std::string::npos) << run.Stdout();
    EXPECT_NE(run.Stdout().find("Manual example \"C:\\RA\\MYPROG\\MYPROG.EXE /P0 /N2 /B0\""),
              std::string::npos);
  }
}

TEST(StartE2e, LineThatDoesNotOpenGivesTheFossilErrorAfterAPause) {
  Board board;
  struct Case {
    std::string value;
    std::string reason;  // a word the one-line reason must hold
  } cases[] = {
      {"/dev/zevdoor-no-such-device", "ZEVDOOR_PORT1"},
      {"bogus:form", "ZEVDOOR_PORT1"},
      {"fd:3", "ZEVDOOR_PORT1"},  // nothing open on descriptor 3
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    RunOptions o = Args({"/P1", "/N2", "/B38400"});
    o.env = {{"ZEVDOOR_PORT1", c.value}};
    // The clock starts before the door does, so a slow process start only lengthens the measured
    // time and cannot fail the lower bound of 1400 ms.
    auto start = std::chrono::steady_clock::now();
    DoorRun run(board, o);
    EXPECT_EQ(run.WaitExit(), 0);
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                  std::chrono::steady_clock::now() - start)
                  .count();
    EXPECT_GE(ms, 1400);
    EXPECT_NE(run.Stdout().find(kFossilError), std::string::npos) << run.Stdout();
    // The message must name the variable that held the bad value, not just report the failure.
    EXPECT_NE(run.Stdout().find(c.reason), std::string::npos) << run.Stdout();
  }
}

TEST(StartE2e, SocketOnDescriptorThreeStartsTheSession) {
  Board board;
  board.SetSettings(DefaultSettings());
  board.SetCallers({{"Ann Caller", "annie"}});
  DoorRun run(board);  // ZEVDOOR_PORT1=fd:3, /P1 /N1 /B38400
  EXPECT_TRUE(run.WaitFor(kTotals));
  // Enter at the totals prompt ends the door. Standard output is searched for the error only after
  // the exit, when the whole run has been written.
  run.Send("\r");
  EXPECT_EQ(run.WaitExit(), 0);
  EXPECT_EQ(run.Stdout().find(kFossilError), std::string::npos) << run.Stdout();
}

}  // namespace
}  // namespace zevtest
