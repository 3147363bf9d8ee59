#include "door/frame/output.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>

#include "door/frame/pc_ops.h"
#include "door/frame/session.h"
#include "door/text/expand.h"
#include "tests/support/console_noise.h"
#include "tests/support/fake_host.h"

namespace door {
namespace {

using zevtest::PcTest;

TEST(AnsiColourTable, EntriesFollowThePcToAnsiMap) {
  struct Case {
    int index;
    const char* sequence;
  } cases[] = {
      {0, "\x1b[0;30;40m"},  {14, "\x1b[1;33;40m"},  {20, "\x1b[0;31;44m"},
      {31, "\x1b[1;37;44m"}, {127, "\x1b[1;37;47m"}, {1, "\x1b[0;34;40m"},
  };
  for (const Case& c : cases) EXPECT_EQ(AnsiColourTable[c.index], LString(c.sequence)) << c.index;
  for (const LString& e : AnsiColourTable) EXPECT_EQ(e.size(), 10);
}

TEST(AnsiColourTable, PairsOutsideTheTableUseTheLowSevenBits) {
  EXPECT_EQ(AnsiColour(0, 128), AnsiColourTable[0]);
  EXPECT_EQ(AnsiColour(0, 142), AnsiColourTable[14]);
  EXPECT_EQ(AnsiColour(-1, 15), AnsiColourTable[127]);
}

class OutputTest : public PcTest {
 protected:
  void SetUp() override {
    PcTest::SetUp();
    AttachRemoteLine();
  }
};

TEST_F(OutputTest, ColourSequenceIsSentOnlyWhenTheColoursChange) {
  SendColoured(0, 15, "one");
  SendColoured(0, 15, "two");
  SendColoured(0, 14, "three");
  EXPECT_EQ(line->sent,
            "\x1b[1;37;40mone"
            "two"
            "\x1b[1;33;40mthree");
  EXPECT_EQ(Session.LastForeground, 14);
  EXPECT_EQ(Session.LastBackground, 0);
}

TEST_F(OutputTest, TextWithACodeForcesTheNextColourSequence) {
  SendColoured(0, 7, "plain");
  SendColoured(0, 7, "@X1Fcoded");
  EXPECT_TRUE(Session.TextChanged);
  EXPECT_EQ(Session.LastForeground, -1);
  line->sent.clear();
  SendColoured(0, 7, "again");
  EXPECT_EQ(line->sent, "\x1b[0;37;40magain");
}

TEST_F(OutputTest, SendColouredLineEndsWithCrLf) {
  SendColouredLine(0, 12, "bye");
  EXPECT_EQ(line->sent, "\x1b[1;31;40mbye\r\n");
}

TEST_F(OutputTest, CursorToSendsTheHvpForm) {
  CursorTo(5, 30);
  EXPECT_EQ(line->sent, "\x1b[5;30f");
}

TEST_F(OutputTest, EachTextGoesToTheLineInOneBlock) {
  SendText("hello");
  SendText("");
  EXPECT_EQ(line->sent, "hello");
}

TEST_F(OutputTest, LineFeedOnRow23ScrollsRowsOneToTwentyThreeOnly) {
  uint8_t* screen = pc->Mem().Screen();
  for (int row = 1; row <= 25; ++row) screen[(row - 1) * 160] = static_cast<uint8_t>('A' + row - 1);
  SendText("\x1b[23;1f");
  SendText("x\r\n");
  EXPECT_EQ(Row(1)[0], 'B');                 // row 2 moved up
  EXPECT_EQ(Row(22)[0], 'x');                // the old row 23, with the x written on it
  EXPECT_EQ(Row(23), std::string(80, ' '));  // erased from column 1
  EXPECT_EQ(Row(24)[0], 'X');                // status bar untouched
  EXPECT_EQ(Row(25)[0], 'Y');
  int col = 0, row = 0;
  pc->BiosGetCursor(0, &col, &row);
  EXPECT_EQ(row + 1, 23);
  EXPECT_EQ(col + 1, 1);
}

using LocalOutputTest = PcTest;

TEST_F(LocalOutputTest, LocalSessionSendsNothingToTheLine) {
  zevtest::FakeLine& fake = AttachRemoteLine();
  Session.LocalMode = true;
  fake.carrier = false;  // never asked in a local session
  SendText("local");
  EXPECT_EQ(fake.sent, "");
  EXPECT_EQ(Row(1).substr(0, 5), "local");
}

// The text area's rules written the plain way: every byte through INT 29h,
// the cursor read after each, rows 1-23 scrolled and the row erased when it
// went past row 23.
void OracleShow(const LString& out) {
  for (int i = 0; i < out.size(); ++i) {
    LocalWriteChar(out[i]);
    int column = 0, row = 0;
    GetCursorPos(&column, &row);
    if (row > 23) {
      uint8_t* screen = platform::pc::ThePc().Mem().Screen();
      std::memmove(screen, screen + 160, 22 * 160);
      SetCursorPos(column, 23);
      LocalWriteChar(27);
      LocalWriteChar('[');
      LocalWriteChar('K');
    }
  }
}

// SendText leaves the screen, the BIOS data (cursors of every page) and the
// console's state as the byte-by-byte writing does, for random texts, with
// the local window on rows 1-23 or 1-25, the BIOS cursor sometimes off the
// screen, and pages whose cursor the console does not move.
TEST_F(LocalOutputTest, TextAreaMatchesWritingByteByByte) {
  Session.LocalMode = true;
  platform::pc::HostPieces pieces;
  pieces.clock = &clock;
  pieces.copyConsoleToStdout = false;
  auto oracle = std::make_unique<platform::pc::Pc>(pieces);
  oracle->programPath = pc->programPath;
  oracle->LoadProgram();
  // Bytes the code expansion acts on stay out, so both sides write the
  // same bytes whatever the expansion makes of them.
  auto expanded = [](uint8_t b) { return b == '@' || b == '*' || b == 11; };
  zevtest::ConsoleNoise noise(16);
  const uint16_t pages[] = {0, 0, 0, 0x00FF, 0xFFFF, 0x0100};
  for (int round = 0; round < 2000; ++round) {
    if (round % 20 == 0) Session.ActivePage = pages[noise.Uniform(0, 5)];
    const int bottom = noise.Uniform(0, 1) ? 23 : 25;
    const bool offScreen = noise.Uniform(0, 10) == 0;
    const LString text(noise.Text(static_cast<size_t>(noise.Uniform(1, 255)), expanded));
    for (platform::pc::Pc* p : {oracle.get(), pc.get()}) {
      platform::pc::InstallPc(p);
      LocalWindow(1, 1, 80, bottom);
      if (offScreen) p->BiosSetCursor(0, 80, 27);
      if (offScreen) p->BiosSetCursor(1, 10, 24);  // the row read from page 1 below the area
    }
    platform::pc::InstallPc(oracle.get());
    OracleShow(ExpandCodes(text));
    platform::pc::InstallPc(pc.get());
    SendText(text);
    ASSERT_EQ(std::memcmp(oracle->Mem().Screen(), pc->Mem().Screen(), platform::pc::kScreenBytes),
              0)
        << "round " << round;
    ASSERT_EQ(std::memcmp(oracle->Mem().At(platform::pc::kBiosData),
                          pc->Mem().At(platform::pc::kBiosData), 256),
              0)
        << "round " << round;
    ASSERT_EQ(oracle->Ansi().Attribute(), pc->Ansi().Attribute()) << "round " << round;
  }
}

}  // namespace
}  // namespace door
