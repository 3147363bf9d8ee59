#include "door/sysop/hangup.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <string>

#include "door/frame/output.h"
#include "door/frame/session.h"
#include "platform/host/line.h"
#include "platform/pc/memory.h"
#include "tests/support/fake_host.h"
#include "tests/support/pty_device.h"
#include "tests/support/scratch_dir.h"
#include "tests/support/script_line.h"

namespace door {
namespace {

using platform::pc::kBdaKeyHead;
using platform::pc::kBdaKeyTail;
using platform::pc::kBiosData;
using zevtest::PcTest;
using zevtest::ScriptLine;

class HangUpTest : public PcTest {
 protected:
  uint8_t Bda(uint32_t offset) { return pc->Mem().Peek(kBiosData + offset); }
  void SetTail(uint8_t offset) { pc->Mem().PokeWord(kBiosData + kBdaKeyTail, offset); }
  size_t Count(const std::string& text, const std::string& what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
  }
  zevtest::ScratchDir dir;  // where the drop file is written back
};

TEST_F(HangUpTest, StuffKeyPutsTheKeystrokeAtTheTail) {
  struct Case {
    uint8_t tail;
    uint8_t newTail;
  } cases[] = {{0x1E, 0x20}, {0x2C, 0x2E}, {0x3A, 0x3C}, {0x3C, 0x1E}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "tail " << std::hex << int(c.tail));
    SetTail(c.tail);
    StuffKey(0x41, 35);
    EXPECT_EQ(Bda(c.tail), 0x41);
    EXPECT_EQ(Bda(c.tail + 1u), 35);
    EXPECT_EQ(Bda(kBdaKeyTail), c.newTail);
    EXPECT_EQ(Bda(kBdaKeyTail + 1), 0);
    EXPECT_EQ(Bda(kBdaKeyHead), 0x1E);  // the head is not touched
  }
}

TEST_F(HangUpTest, LocalHangUpHandsTheDataBackAndLeavesAltH) {
  Session.LocalMode = true;
  zevtest::LoadSessionData();
  Session.ExitInfo->SetUserName("Joe Caller");
  keyboard.Type("abc");
  keyboard.TypeExtended(59);
  int64_t before = clock.nowMs;
  EXPECT_PROGRAM_EXIT(HangUp(), 0);
  EXPECT_TRUE(keyboard.keys.empty());  // typed-ahead keys are dropped
  EXPECT_FALSE(Session.DoorDataLoaded);
  EXPECT_EQ(Row(1).substr(0, 32), "ALT-H STUFFED IN KEYBOARD BUFFER");
  EXPECT_EQ(Row(2).substr(0, 40), "THIS MAY NOT WORK ON EVERY PC/RA VERSION");
  EXPECT_GE(clock.nowMs - before, 1000);
  EXPECT_EQ(Bda(0x1E), 0);
  EXPECT_EQ(Bda(0x1F), 35);
  EXPECT_EQ(Bda(kBdaKeyTail), 0x20);
  // The drop file went back to the board.
  std::string exitInfo = zevtest::ReadFile("EXITINFO.BBS");
  if (!exitInfo.empty()) {
    ASSERT_EQ(exitInfo.size(), ExitInfoRecord::kSize);
    EXPECT_EQ(exitInfo.substr(241, 11), "\x0aJoe Caller");
  }
}

TEST_F(HangUpTest, LocalHangUpWithoutDataOnlyEnds) {
  Session.LocalMode = true;
  keyboard.Type("x");
  std::string screen = Row(1);
  EXPECT_PROGRAM_EXIT(HangUp(), 0);
  EXPECT_EQ(clock.nowMs, 0);
  EXPECT_EQ(Bda(kBdaKeyTail), 0x1E);
  EXPECT_EQ(Row(1), screen);
  EXPECT_EQ(keyboard.keys.size(), 1u);
}

TEST_F(HangUpTest, RemoteLineThatGoesWithDtr) {
  ScriptLine& caller = zevtest::AttachScriptLine(*pc, clock);
  caller.dropsWithDtr = true;
  caller.Receive("junk");
  HangUp();  // returns: the next text ends the program
  EXPECT_EQ(caller.sent, "") << "a caller sent nothing needs no reset";
  EXPECT_TRUE(caller.incoming.empty());
  EXPECT_TRUE(caller.dtr);  // raised again
  EXPECT_GE(clock.nowMs, 300);
  EXPECT_LT(clock.nowMs, 350);
}

// A caller who was sent something gets the terminal's defaults as the last
// bytes before DTR drops the line, and nothing once it has gone.
TEST_F(HangUpTest, DroppedLineEndsWithTheTerminalsDefaults) {
  ScriptLine& caller = zevtest::AttachScriptLine(*pc, clock);
  caller.dropsWithDtr = true;
  SendColoured(0, 0, "faded");  // black on black, as the closing lines end
  HangUp();
  EXPECT_EQ(caller.sent, "\x1b[0;30;40mfaded\x1b[0m\r\n");
  EXPECT_PROGRAM_EXIT(SendText("more"), 0);  // the carrier check ends it
  EXPECT_EQ(caller.sent, "\x1b[0;30;40mfaded\x1b[0m\r\nmore") << "no reset for a gone line";
}

TEST_F(HangUpTest, ModemThatHangsUpOnTheFirstAth0) {
  ScriptLine& caller = zevtest::AttachScriptLine(*pc, clock);
  caller.modemHangUpMs = 500;
  EXPECT_PROGRAM_EXIT(HangUp(), 0);
  EXPECT_EQ(caller.sent, "+++ATH0\r\n+++");
  EXPECT_NE(Row(1).find("Error Carrier Lost"), std::string::npos);
}

TEST_F(HangUpTest, ModemThatKeepsTheLineGetsSevenAttempts) {
  ScriptLine& caller = zevtest::AttachScriptLine(*pc, clock);
  HangUp();
  EXPECT_EQ(Count(caller.sent, "+++"), 7u);
  EXPECT_EQ(Count(caller.sent, "ATH0\r\n"), 7u);
  EXPECT_TRUE(caller.carrier);
  // DTR low 0.3 s, then 7 x (0.5 + 1.5 + 1.5) s.
  EXPECT_GE(clock.nowMs, 300 + 7 * 3500);
  EXPECT_LT(clock.nowMs, 300 + 7 * 3500 + 500);
}

// The carrier goes at one moment of the hang-up; the first text sent after
// it ends the program, so what the line got tells where it went. DTR is low
// for 0.3 s; each attempt then waits 0.5 s, sends "+++", waits 1.5 s, sends
// "ATH0", waits 1.5 s.
TEST_F(HangUpTest, CarrierThatGoesAtEachStep) {
  const std::string attempt = "+++ATH0\r\n";
  std::string seven;
  for (int i = 0; i < 7; ++i) seven += attempt;
  struct Case {
    const char* name;
    int64_t dropAtMs;  // -1: never
    std::string sent;
    bool ends;  // inside HangUp, at a carrier check
  } cases[] = {
      {"while DTR is low", 100, "", false},
      {"before the first +++", 500, "+++", true},
      {"before the first ATH0", 1000, attempt, true},
      {"after the first ATH0", 3000, attempt + "+++", true},
      {"in the fourth attempt", 300 + 3 * 3500 + 1000, attempt + attempt + attempt + attempt, true},
      {"in the last pause", 300 + 7 * 3500 - 100, seven, false},
      {"never", -1, seven, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    clock.nowMs = 0;
    ScriptLine& caller = zevtest::AttachScriptLine(*pc, clock);
    caller.hangUpAtMs = c.dropAtMs;
    Session.CallerTerminalUsed = false;  // a new caller, sent nothing yet
    if (c.ends) {
      EXPECT_PROGRAM_EXIT(HangUp(), 0);
    } else {
      HangUp();
      EXPECT_EQ(caller.carrier, c.dropAtMs < 0);
      EXPECT_TRUE(caller.dtr);
    }
    EXPECT_EQ(caller.sent, c.sent);
  }
}

TEST_F(HangUpTest, WaitingLocalKeyCutsThePausesShort) {
  ScriptLine& caller = zevtest::AttachScriptLine(*pc, clock);
  keyboard.Type("k");  // stays: nothing reads it during the hang-up
  HangUp();
  EXPECT_EQ(Count(caller.sent, "+++"), 7u);
  EXPECT_LT(clock.nowMs, 100);
  EXPECT_EQ(keyboard.keys.size(), 1u);
}

// A hang-up on a device line (a pty standing in for a serial port) while
// the line still holds the end of a page and the ending's notice: a far
// end that reads late gets the notice and the terminal's defaults before
// DTR drops, and one that never reads holds the hang-up only for the
// ending's bound (about a second; the wait here is a generous ten).
TEST_F(HangUpTest, LastBytesReachASerialCallerBeforeDtrDrops) {
  for (const zevtest::FarEnd& c : zevtest::kFarEnds) {
    SCOPED_TRACE(c.what);
    pc = nullptr;  // a fresh driver: an ending's bound lasts for the rest of a run
    SetUp();
    int master = -1;
    std::unique_ptr<platform::host::Line> device;
    ASSERT_NO_FATAL_FAILURE(zevtest::OpenPtyDevice(&master, &device));
    pc->Int14().AttachLine(0, std::move(device));
    Session.Port = Session.FossilPort = 1;
    Session.BaudRate = 2400;
    Session.LocalMode = false;
    // Pages until the line holds bytes back, then the notice behind them.
    const LString page(std::string(200, 'p'));
    for (int i = 0; i < 1000 && !pc->Int14().Unsent(0); ++i) SendText(page);
    ASSERT_TRUE(pc->Int14().Unsent(0)) << "the pty never filled";
    SendText("WAKE UP!");

    zevtest::SlowFarEnd farEnd(master, c.reads);
    const auto start = std::chrono::steady_clock::now();
    farEnd.Start();
    HangUp();
    const auto took = std::chrono::steady_clock::now() - start;
    const std::string& got = farEnd.Join();
    if (c.reads) {
      // The end of the page, the notice, the defaults: the very last bytes.
      const std::string last = "pWAKE UP!\x1b[0m\r\n";
      EXPECT_EQ(got.substr(got.size() > last.size() ? got.size() - last.size() : 0), last);
    }
    EXPECT_LT(took, std::chrono::seconds(10)) << "a line that does not drain held the hang-up";
    EXPECT_FALSE(pc->Int14().LineCarrier(0)) << "DTR dropped the line";
    ::close(master);
  }
}

}  // namespace
}  // namespace door
