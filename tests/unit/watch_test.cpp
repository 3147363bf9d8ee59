/*
 * Checks how the door's watch measures time left, idle time and carrier, and how it ends a
 * session. Each test sets Session fields and the fake clock, then drives WatchTick, RunFullCheck
 * or one of the query functions. An ending arrives as a thrown ProgramExit instead of stopping the
 * process, so a test can go on to inspect the caller's line, the screen and the Session. Endings
 * alter that shared state, so a test that runs several has to set it up again.
 */
#include "door/input/watch.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <csignal>
#include <string>

#include "door/frame/session.h"
#include "platform/host/signals.h"
#include "tests/support/fake_host.h"
#include "tests/support/scratch_dir.h"
#include "tests/support/script_line.h"

namespace door {
namespace {

using zevtest::PcTest;
using zevtest::RunFullCheck;
using zevtest::ScriptLine;

// Gives a time of day as seconds since midnight, the unit of SessionStart and LastActivity: At(9,
// 5, 30) is 32400 + 300 + 30 = 32730.
int32_t At(int hour, int minute, int second) {
  return hour * 3600 + minute * 60 + second;
}

class WatchTest : public PcTest {
 protected:
  void SetUp() override {
    PcTest::SetUp();
    zevtest::LoadSessionData();
  }
  // A remote caller whose line goes when the door drops DTR.
  ScriptLine& Remote() {
    ScriptLine& caller = zevtest::AttachScriptLine(*pc, clock);
    caller.dropsWithDtr = true;
    return caller;
  }
  std::string Screen() {
    std::string s;
    for (int row = 1; row <= 25; ++row) s += Row(row) + "\n";
    return s;
  }
  zevtest::ScratchDir dir;  // endings write the drop file back here
};

// The last activity lies ten seconds back, so a full check stores 10 in IdleSeconds. Zeroing the
// field before each call shows which call did the check: the 25th and 50th, where TickCount also
// returns to 0.
TEST_F(WatchTest, FullCheckRunsOnEveryTwentyFifthCall) {
  Session.LastActivity = Session.SessionStart - 10;
  for (int call = 1; call <= 50; ++call) {
    Session.IdleSeconds = 0;
    WatchTick();
    bool full = call % 25 == 0;
    EXPECT_EQ(Session.IdleSeconds, full ? 10 : 0) << "call " << call;
    EXPECT_EQ(Session.TickCount, call % 25) << "call " << call;
  }
}

// A timeout of 0 ends a session even with no idle time, as InactivityLimit shows, so a normal
// return proves that the limit was not applied. Each half clears one flag, and either one alone
// holds the check back.
TEST_F(WatchTest, WithoutTheDataTheWatchOnlyCounts) {
  Session.DoorDataLoaded = false;
  Session.RaConfig->SetInactivityTimeout(0);
  RunFullCheck();  // no ending
  EXPECT_EQ(Session.TickCount, 0);
  Session.DoorDataLoaded = true;
  Session.WatchEnabled = false;
  RunFullCheck();
  EXPECT_EQ(Session.IdleSeconds, 0);
}

// Minutes are not the seconds divided by 60: they are the allowance less the whole minutes used.
// With 20 minutes, 10 deducted and 5:30 gone, 10 - 5 gives 5 minutes, while 600 - 330 gives 270
// seconds. Both results may go below zero, and a start later than the clock counts as yesterday's.
TEST_F(WatchTest, TimeLeft) {
  struct Case {
    const char* name;
    uint16_t timeLimit;
    int16_t deducted;
    // When set, the deduction is ignored: 1200 - 330 leaves 870 seconds.
    bool differs;
    int32_t start, now;  // SessionStart and the clock
    int32_t minutes, seconds;
  } cases[] = {
      {"limit less the deducted time", 20, 10, false, At(9, 0, 0), At(9, 5, 30), 5, 270},
      {"the level's own limit", 20, 10, true, At(9, 0, 0), At(9, 5, 30), 15, 870},
      {"extra time from a negative deduction", 20, -5, false, At(9, 0, 0), At(9, 5, 30), 20, 1170},
      {"run out", 1, 0, false, At(9, 0, 0), At(9, 1, 30), 0, -30},
      {"no limit at all", 0, 0, false, At(9, 0, 0), At(9, 2, 0), -2, -120},
      {"over midnight", 20, 10, false, At(23, 58, 0), At(0, 3, 30), 5, 270},
      {"started a second before midnight", 10, 0, false, At(23, 59, 59), At(0, 0, 1), 10, 598},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Session.ExitInfo->SetTimeLimit(c.timeLimit);
    Session.ExitInfo->SetDeductedTime(c.deducted);
    Session.TimeLimitDiffers = c.differs;
    Session.SessionStart = c.start;
    // Splits the seconds back into a clock time: 32730 becomes 9, 545 % 60 = 5, and 30.
    clock.SetTime(c.now / 3600, c.now / 60 % 60, c.now % 60);
    EXPECT_EQ(TimeLeftMinutes(), c.minutes);
    EXPECT_EQ(TimeLeftSeconds(), c.seconds);
  }
}

TEST_F(WatchTest, TimeUpAtExactlyNoSecondsLeft) {
  ScriptLine& caller = Remote();
  Session.ExitInfo->SetTimeLimit(1);
  // The clock advances in milliseconds, so this leaves one of the limit's 60 seconds.
  clock.Advance(59'000);
  RunFullCheck();  // one second left: nothing happens
  EXPECT_EQ(caller.sent, "");
  clock.Advance(1'000);
  EXPECT_PROGRAM_EXIT(RunFullCheck(), 0);
  EXPECT_EQ(caller.sent,
            "\x1b[23;1f"
            "\x1b[1;31;40m\r\n"
            "Time Up for today Call back tomorow\r\n"
            "\x1b[0m");          // the terminal's defaults before the line drops; the line is ended
  EXPECT_FALSE(caller.carrier);  // the line was dropped
  EXPECT_FALSE(Session.WatchEnabled);
}

// The session ends once idle time reaches the timeout, not only when it passes it. The 65535 case
// needs the timeout read as unsigned: taken as -1, it would end the session at once.
TEST_F(WatchTest, InactivityLimit) {
  struct Case {
    uint16_t timeout;
    int32_t idle;
    bool ends;
  } cases[] = {
      {300, 299, false}, {300, 300, true}, {300, 301, true}, {0, 0, true}, {65535, 65534, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "timeout " << c.timeout << ", idle " << c.idle);
    // An ending in an earlier case leaves the watch off and the data unloaded, so both flags and,
    // if need be, the session data are restored before the next one.
    Session.WatchEnabled = true;
    Session.DoorDataLoaded = true;
    if (!Session.ExitInfo) zevtest::LoadSessionData();
    // 2000 minutes is more than a day, so running out of time cannot be what ends a case.
    Session.ExitInfo->SetTimeLimit(2000);
    Session.RaConfig->SetInactivityTimeout(c.timeout);
    Session.LocalMode = true;
    Session.LastActivity = SecondsOfDay() - c.idle;
    if (c.ends) {
      EXPECT_PROGRAM_EXIT(RunFullCheck(), 0);
    } else {
      RunFullCheck();
      EXPECT_EQ(Session.IdleSeconds, c.idle);
    }
  }
}

TEST_F(WatchTest, InactivityEndingTellsTheCallerAndHangsUp) {
  ScriptLine& caller = Remote();
  Session.LastActivity = SecondsOfDay() - 300;
  EXPECT_PROGRAM_EXIT(RunFullCheck(), 0);
  EXPECT_EQ(caller.sent, "\x1b[2J\x1b[H\x1b[1;31;40mWAKE UP!\r\n\x1b[0m");
  EXPECT_FALSE(caller.carrier);
}

// From 23:59:50 to 00:00:20 the plain difference is 20 - 86390 = -86370, and adding a day's 86400
// gives the 30 idle seconds expected. That stays under a timeout of 60 and meets one of 30.
TEST_F(WatchTest, IdleTimeCountsOnOverMidnight) {
  clock.SetTime(0, 0, 20);
  Session.SessionStart = At(23, 59, 0);
  Session.LastActivity = At(23, 59, 50);
  Session.RaConfig->SetInactivityTimeout(60);
  RunFullCheck();
  EXPECT_EQ(Session.IdleSeconds, 30);
  Session.RaConfig->SetInactivityTimeout(30);
  Session.LocalMode = true;
  EXPECT_PROGRAM_EXIT(RunFullCheck(), 0);
}

TEST_F(WatchTest, CarrierCheck) {
  ScriptLine& caller = Remote();
  EXPECT_TRUE(CarrierCheck());
  Session.LocalMode = true;
  caller.carrier = false;
  // Cleared because the remote check above may have counted. A local session must report carrier
  // without asking the line at all, even with carrier down.
  caller.statusCalls = 0;
  EXPECT_TRUE(CarrierCheck());
  EXPECT_EQ(caller.statusCalls, 0);
}

TEST_F(WatchTest, CarrierLostReport) {
  // A PC that copies the sysop's lines to standard output, as it does for a
  // log when standard output is not the sysop's terminal.
  platform::pc::HostPieces pieces;
  pieces.clock = &clock;
  pieces.keyboard = &keyboard;
  pieces.copyConsoleToStdout = true;
  pc = std::make_unique<platform::pc::Pc>(pieces);
  // Throwing takes control out of the ending and back to the test, where the report can be
  // compared.
  pc->SetExitHook([](int code) { throw zevtest::ProgramExit{code}; });
  pc->programPath = "/board/zevlc";
  pc->args = {"/P1", "/B38400", "/N2"};
  platform::pc::InstallPc(pc.get());
  ScriptLine& caller = Remote();
  caller.carrier = false;

  testing::internal::CaptureStdout();
  EXPECT_PROGRAM_EXIT(CarrierCheck(), 0);
  std::string log = testing::internal::GetCapturedStdout();
  // The screen's 0xFE byte comes out as the UTF-8 form of U+25A0 in the copy, and the two spaces
  // after the last argument are part of the expected text.
  EXPECT_EQ(log,
            "\u25a0 Error Carrier Lost\n"
            "\u25a0 Port 1\n"
            "\u25a0 Speed 38400\n"
            "\u25a0 Node 2\n"
            "\u25a0 Local FALSE\n"
            "\u25a0 Commandline : /board/zevlc /P1 /B38400 /N2  \n");
  // The text fills 20 columns, and the 60 spaces complete an 80-column row.
  EXPECT_EQ(Row(1), "\xfe Error Carrier Lost" + std::string(60, ' '));
  EXPECT_EQ(Row(6).substr(0, 16), "\xfe Commandline : ");
  EXPECT_EQ(AttrAt(1, 1), 0x0F);
  EXPECT_GE(clock.nowMs, 1000);
  EXPECT_FALSE(Session.DoorDataLoaded);  // the drop file went back
  EXPECT_EQ(caller.sent, "");            // the caller sees none of it
}

// A signal from the board ends the door in order while it waits for a key,
// also in a local session: the lost-carrier ending with its report and the
// drop file handed back. The flag a signal sets stays set for the rest of
// the process, so each case runs in a child.
using WatchDeathTest = WatchTest;

// One WatchTick must be enough to notice the signal, without waiting for the 25th call.
TEST_F(WatchDeathTest, SignalFromTheBoardEndsTheSession) {
  struct Case {
    const char* name;
    bool local;
    int signal;
  } cases[] = {
      {"local, SIGHUP", true, SIGHUP},
      {"local, SIGTERM", true, SIGTERM},
      {"remote, SIGHUP", false, SIGHUP},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (!c.local) Remote();
    Session.LocalMode = c.local;
    EXPECT_EXIT(
        {
          platform::host::InstallSignalHandlers();
          std::raise(c.signal);
          int code = 1;
          try {
            WatchTick();
          } catch (const zevtest::ProgramExit& e) {
            bool reported = Row(1).find("Error Carrier Lost") != std::string::npos;
            // 42 stands for all three conditions together. If WatchTick returns normally, or any
            // condition fails, the child exits with 1 and the case fails.
            if (e.code == 0 && !Session.DoorDataLoaded && reported) code = 42;
          }
          _exit(code);
        },
        testing::ExitedWithCode(42), "");
  }
}

}  // namespace
}  // namespace door
