#include "door/frame/start.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "door/frame/session.h"
#include "tests/support/fake_host.h"

namespace door {
namespace {

class StartTest : public zevtest::PcTest {
 protected:
  // Runs the start-up with these arguments; true when it returned (the
  // session may begin), false when it ended the program with exit code 0.
  bool Start(std::vector<std::string> args) {
    pc->args = std::move(args);
    try {
      DoorStart();
      return true;
    } catch (const zevtest::ProgramExit& e) {
      EXPECT_EQ(e.code, 0);
      return false;
    }
  }
};

TEST_F(StartTest, CommandLines) {
  struct Case {
    std::vector<std::string> args;
    bool starts;  // false: the usage screen (or the fossil error) ended it
    int16_t port, node;
    int32_t baud;
    bool local;
  } cases[] = {
      {{"/p0", "/n1", "/b0"}, true, 0, 1, 0, true},
      {{"/P2", "/B0"}, true, 2, -1, 0, true},
      {{"-P0", "-B2400"}, true, 0, -1, 2400, true},
      {{"/P0", "/N7", "/B9600", "lastcall"}, true, 0, 7, 9600, true},
      // A later argument overrides an earlier one.
      {{"/B0", "/P3", "/P0"}, true, 0, -1, 0, true},
      // An option text anywhere in an argument counts, in any case.
      {{"/P0", "/B0", "xx-nyz"}, true, 0, 0, 0, true},
      // Values that are not numbers give 0.
      {{"/Pabc", "/B0"}, true, 0, -1, 0, true},
      {{}, false},
      {{"/P1"}, false},
      {{"/B2400"}, false},
      {{"/P1", "/B2400", "/?"}, false},
      {{"/P0", "/B0", "-h"}, false},
      // An explicit -1 counts as missing.
      {{"/P0", "/B-1"}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.args));
    Session = DoorSession{};
    bool started = Start(c.args);
    ASSERT_EQ(started, c.starts);
    if (!started) continue;
    EXPECT_EQ(Session.Port, c.port);
    EXPECT_EQ(Session.Node, c.node);
    EXPECT_EQ(Session.BaudRate, c.baud);
    EXPECT_EQ(Session.LocalMode, c.local);
    EXPECT_EQ(Session.FossilPort, c.port);
  }
}

TEST_F(StartTest, UsageScreenLines) {
  EXPECT_FALSE(Start({"/?"}));
  const char* lines[] = {
      nullptr,
      "General commandline parameters are : /Px  Port Number",
      "                                     /Nx  Node Number",
      "                                     /Bx  Baud Rate",
      "",
      "RA Example     \"C:\\RA\\MYPROG\\MYPROG.EXE /P*P /N*N /B*B\"",
      "Manual example \"C:\\RA\\MYPROG\\MYPROG.EXE /P0 /N2 /B0\"",
      "",
      "",
  };
  for (int row = 2; row <= 9; ++row) {
    std::string expected = lines[row - 1];
    EXPECT_EQ(Row(row), expected + std::string(80 - expected.size(), ' ')) << "row " << row;
  }
  EXPECT_EQ(AttrAt(1, 2), 15);
}

TEST_F(StartTest, ProgramDirEndsAtTheLastSeparator) {
  struct Case {
    const char* path;
    const char* dir;
  } cases[] = {
      {"C:\\RA\\ZEVLC\\ZEVLC.EXE", "C:\\RA\\ZEVLC\\"},
      {"/home/bbs/door/zevlc", "/home/bbs/door/"},
      {"zevlc", ""},
  };
  for (const Case& c : cases) {
    pc->programPath = c.path;
    ASSERT_TRUE(Start({"/P0", "/B0"}));
    EXPECT_EQ(Session.ProgramDir, LString(c.dir));
    EXPECT_TRUE(Session.SharedDir.empty());
  }
}

// An installed door's settings and shipped files are where the PC found
// them at boot, not beside the program file.
TEST_F(StartTest, InstalledDoorTakesItsDirectoriesFromThePc) {
  pc->programPath = "/usr/bin/zevlc";
  pc->settingsDir = "/etc/zevlc/";
  pc->sharedDir = "/usr/share/zevlc/";
  ASSERT_TRUE(Start({"/P0", "/B0"}));
  EXPECT_EQ(Session.ProgramDir, LString("/etc/zevlc/"));
  EXPECT_EQ(Session.SharedDir, LString("/usr/share/zevlc/"));
}

TEST_F(StartTest, RemoteSessionStartsTheFossilOnTheGivenPort) {
  zevtest::FakeLine& fake = AttachRemoteLine();
  (void)fake;
  Session = DoorSession{};
  ASSERT_TRUE(Start({"/P1", "/N2", "/B38400"}));
  EXPECT_FALSE(Session.LocalMode);
  EXPECT_EQ(Session.FossilPort, 1);
  EXPECT_EQ(Session.Node, 2);
}

TEST_F(StartTest, FossilFailureShowsTheErrorAndPausesAboutOneAndAHalfSeconds) {
  setenv("ZEVDOOR_PORT2", "bogus:thing", 1);
  int64_t before = clock.MonotonicMs();
  EXPECT_FALSE(Start({"/P2", "/B2400"}));
  unsetenv("ZEVDOOR_PORT2");
  int64_t paused = clock.MonotonicMs() - before;
  EXPECT_GE(paused, 1490);
  EXPECT_LE(paused, 1600);
  std::string screen = Row(1) + Row(2) + Row(3);
  EXPECT_NE(screen.find("ZEVDOOR_PORT2"), std::string::npos);
  EXPECT_NE(screen.find("\xfe Error initing fossil"), std::string::npos);
}

// A value with a CR or an ESC in it is named in the message, not obeyed:
// the variable's name stays on the screen and the value's controls show.
TEST_F(StartTest, ABadValueInTheLinesSettingsCannotRewriteItsMessage) {
  struct Case {
    const char* variable;
    const char* value;
    const char* shown;
  } cases[] = {
      {"ZEVDOOR_CHARSET2", "x\rT2-cp437", "\"x^MT2-cp437\""},
      {"ZEVDOOR_PORT2", "bogus\x1b[2J\x1b[1;1H", "bogus^[[2J^[[1;1H"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.variable);
    pc->Console().SetWindow(1, 1, 80, 25);
    pc->Console().Clear();
    setenv(c.variable, c.value, 1);
    EXPECT_FALSE(Start({"/P2", "/B2400"}));
    unsetenv(c.variable);
    const std::string screen = Row(1) + Row(2) + Row(3);
    EXPECT_NE(screen.find(std::string(c.variable) + ": "), std::string::npos) << screen;
    EXPECT_NE(screen.find(c.shown), std::string::npos) << screen;
    EXPECT_NE(screen.find("\xfe Error initing fossil"), std::string::npos) << screen;
  }
}

}  // namespace
}  // namespace door
