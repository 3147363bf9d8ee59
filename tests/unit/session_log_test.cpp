// The session log's lines in fake time: the first ending noted stands, the
// minutes count from the session's start, the caller's name cannot break
// its line, and ExitProgram writes the ending.
#include "door/frame/session_log.h"

#include <gtest/gtest.h>

#include <string>

#include "door/frame/session.h"
#include "tests/support/fake_host.h"
#include "tests/support/scratch_dir.h"
#include "tests/support/script_line.h"

namespace door {
namespace {

using SessionLogTest = zevtest::PcTest;

TEST_F(SessionLogTest, LinesOfALongSession) {
  zevtest::ScratchDir dir;
  const std::string log = dir.path() + "/door.log";
  zevtest::ScopedEnv env("ZEVDOOR_LOG", log.c_str());
  zevtest::ScopedEnv port("ZEVDOOR_PORT1", "telnet:5");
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

  EXPECT_EQ(zevtest::ReadFile(log),
            "2025-01-03T09:05:00 node=2 line=telnet charset=cp437 caller="
            "\"Joe \\\"Zev\\\" \\\\ Tab CR \u00c4\" start\n"
            "2025-01-03T09:20:30 node=2 line=telnet charset=cp437 caller="
            "\"Joe \\\"Zev\\\" \\\\ Tab CR \u00c4\" end=\"time up\" exit=0 minutes=15\n");
}

TEST_F(SessionLogTest, ErrorTextsLoseTheKitsMark) {
  Session.Node = 3;
  Session.LocalMode = true;
  NoteEnding(SessionEnding::kStartUpError, "■ Error CONFIG.RA not found halting! "_cp);
  EXPECT_EQ(SessionEndLine(0).substr(19),
            " node=3 line=local charset=- caller=\"\" end=\"start-up error: Error CONFIG.RA not "
            "found halting!\" exit=0 minutes=0");
}

}  // namespace
}  // namespace door
