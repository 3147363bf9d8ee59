// The session log's lines in fake time: the first ending noted stands, the
// minutes count from the session's start, the caller's name cannot break
// its line, and ExitProgram writes the ending.
#include "door/frame/session_log.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "door/frame/session.h"
#include "platform/pc/pc.h"
#include "tests/support/fake_host.h"
#include "tests/support/scratch_dir.h"
#include "tests/support/script_line.h"

namespace door {
namespace {

using SessionLogTest = zevtest::PcTest;

// A session on port 1 over telnet, its session log door.log in a scratch
// directory, for as long as the test lasts.
struct TelnetWithLog {
  zevtest::ScratchDir dir;
  const std::string log = dir.path() + "/door.log";
  zevtest::ScopedEnv env{"ZEVDOOR_LOG", log.c_str()};
  zevtest::ScopedEnv port{"ZEVDOOR_PORT1", "telnet:5"};
};

TEST_F(SessionLogTest, LinesOfALongSession) {
  const TelnetWithLog session;
  zevtest::AttachScriptLine(*pc, clock);
  zevtest::LoadSessionData();
  Session.ExitInfo->SetUserName("Joe \"Zev\" \\ Tab\tCR\r\x8E");
  LogSessionStart();
  LogSessionStart();  // once a session

  clock.Advance((15 * 60 + 30) * 1000);
  NoteEnding(SessionEnding::kTimeUp);
  NoteEnding(SessionEnding::kCarrierLost);  // the hang-up that follows
  Session.ExitInfo.reset();                 // the drop file handed back
  EXPECT_PROGRAM_EXIT(ExitProgram(0), 0);

  EXPECT_EQ(zevtest::ReadFile(session.log),
            "2025-01-03T09:05:00 node=2 line=telnet charset=cp437 caller="
            "\"Joe \\\"Zev\\\" \\\\ Tab CR \u00c4\" start\n"
            "2025-01-03T09:20:30 node=2 line=telnet charset=cp437 caller="
            "\"Joe \\\"Zev\\\" \\\\ Tab CR \u00c4\" end=\"time up\" exit=0 minutes=15\n");
}

// A line for the sysop before the drop file is read (a key source that
// cannot be opened, a caller gone at once) comes after the session's one
// start line, which has no caller's name yet.
TEST_F(SessionLogTest, TheStartLineComesFirst) {
  const TelnetWithLog session;
  zevtest::AttachScriptLine(*pc, clock);
  InstallSysopLog();
  const std::string early = "ZEVDOOR_KEYS: cannot open";
  pc->Report(reinterpret_cast<const uint8_t*>(early.data()), early.size(), true, true);
  zevtest::LoadSessionData();
  Session.ExitInfo->SetUserName("Joe");
  LogSessionStart();
  NoteEnding(SessionEnding::kCarrierLost);
  EXPECT_PROGRAM_EXIT(ExitProgram(0), 0);

  EXPECT_EQ(zevtest::ReadFile(session.log),
            "2025-01-03T09:05:00 node=2 line=telnet charset=cp437 caller=\"\" start\n"
            "2025-01-03T09:05:00 node=2 line=telnet charset=cp437 caller=\"\" "
            "message=\"ZEVDOOR_KEYS: cannot open\"\n"
            "2025-01-03T09:05:00 node=2 line=telnet charset=cp437 caller=\"Joe\" "
            "end=\"carrier lost\" exit=0 minutes=0\n");
}

// A door's own line goes to the log alone, in UTF-8, after the start line,
// and nothing of it reaches the sysop's console or the caller.
TEST_F(SessionLogTest, ADoorsOwnMessageGoesToTheLogOnly) {
  const TelnetWithLog session;
  auto& line = zevtest::AttachScriptLine(*pc, clock);
  InstallSysopLog();
  zevtest::LoadSessionData();
  Session.ExitInfo->SetUserName("Joe");
  LogSessionStart();
  testing::internal::CaptureStdout();
  LogMessage("wall: Joe added \"\x8E\"");
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");

  EXPECT_EQ(zevtest::ReadFile(session.log),
            "2025-01-03T09:05:00 node=2 line=telnet charset=cp437 caller=\"Joe\" start\n"
            "2025-01-03T09:05:00 node=2 line=telnet charset=cp437 caller=\"Joe\" "
            "message=\"wall: Joe added \\\"\u00c4\\\"\"\n");
  EXPECT_EQ(line.sent, "");
  EXPECT_EQ(Row(1).find("wall"), std::string::npos);
}

TEST_F(SessionLogTest, ErrorTextsLoseTheKitsMark) {
  Session.Node = 3;
  Session.LocalMode = true;
  NoteEnding(SessionEnding::kStartUpError, "■ Error CONFIG.RA not found halting! "_cp);
  EXPECT_EQ(SessionEndLine(0).substr(19),
            " node=3 line=local charset=- caller=\"\" end=\"start-up error: Error CONFIG.RA not "
            "found halting!\" exit=0 minutes=0");
}

// Where a line for the sysop goes, whichever standard streams are the
// caller's connection: a failure told (Report with the log) reaches the
// log exactly once, a console line goes to standard output or, in its
// place, to the log, a standard error of its own gets every line (a host
// that sends standard output to /dev/null and logs standard error), and
// no stream that is the caller's gets anything.
TEST(SysopLinesTest, EachLineReachesTheLogOnceAndNoStreamOfTheCallers) {
  struct Case {
    const char* what;
    bool copyToStdout, stdoutIsCaller, stderrIsCaller, stderrIsStdout;
    int outLines, errLines;  // of the two lines, on each stream
    std::vector<std::pair<std::string, bool>> logged;
  } cases[] = {
      {"a pipe and a file", true, false, false, false, 2, 2, {{"told", false}}},
      {"one file for both", true, false, false, true, 2, 0, {{"told", false}}},
      {"the screen on the terminal, a file", false, false, false, false, 0, 2, {{"told", false}}},
      {"the caller on 0, 1 and 2",
       true,
       true,
       true,
       true,
       0,
       0,
       {{"told", true}, {"console", true}}},
      {"the caller on 0 and 2", true, false, true, false, 2, 0, {{"told", true}}},
      {"the caller on 0 and 1",
       true,
       true,
       false,
       false,
       0,
       2,
       {{"told", true}, {"console", true}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    zevtest::FakeClock clock;
    platform::pc::HostPieces pieces;
    pieces.clock = &clock;
    pieces.copyConsoleToStdout = c.copyToStdout;
    pieces.stdoutIsCaller = c.stdoutIsCaller;
    pieces.stderrIsCaller = c.stderrIsCaller;
    pieces.stderrIsStdout = c.stderrIsStdout;
    platform::pc::Pc pc(pieces);
    std::vector<std::pair<std::string, bool>> logged;
    pc.SetSysopLog(
        [&](const std::string& line, bool diverted) { logged.emplace_back(line, diverted); });
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    const std::string told = "told", console = "console\n";
    pc.Report(reinterpret_cast<const uint8_t*>(told.data()), told.size(), true, true);
    pc.Console().Write(reinterpret_cast<const uint8_t*>(console.data()), console.size());
    const std::string out = testing::internal::GetCapturedStdout();
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), c.outLines) << out;
    EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), c.errLines) << err;
    EXPECT_EQ(logged, c.logged);
  }
}

}  // namespace
}  // namespace door
