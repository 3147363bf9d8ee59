#include "door/sysop/dialogs.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "door/frame/output.h"
#include "door/frame/session.h"
#include "door/frame/text_helpers.h"
#include "door/sysop/hotkeys.h"
#include "tests/support/fake_host.h"
#include "tests/support/scratch_dir.h"
#include "tests/support/script_line.h"

namespace door {
namespace {

using zevtest::PcTest;

// Key bytes as DOS hands them out: Enter, Esc, Backspace, and an extended
// key as 0 and its scan code.
const std::string kEnter = "\r";
const std::string kEsc = "\x1b";
const std::string kBs = "\b";
std::string Ext(uint8_t scan) {
  return std::string(1, '\0') + static_cast<char>(scan);
}
const std::string kLeft = Ext(75), kRight = Ext(77), kHome = Ext(71), kEnd = Ext(79),
                  kDel = Ext(83), kF1 = Ext(59);

std::string Cp(const LString& s) {
  return s.str();
}

// Local keys that arrive only once the fake clock has reached their time,
// so a dialog really waits for them; the screen as it was when the first
// key was taken, so a window can be judged before the dialog clears it.
class SysopKeyboard : public zevtest::FakeKeyboard {
 public:
  int64_t readyAtMs = 0;
  std::string screenAtFirstKey;
  platform::pc::Pc* pc = nullptr;
  bool KeyReady(int64_t nowMs) override {
    return nowMs >= readyAtMs && FakeKeyboard::KeyReady(nowMs);
  }
  uint8_t TakeKey() override {
    if (screenAtFirstKey.empty() && pc)
      screenAtFirstKey.assign(reinterpret_cast<const char*>(pc->Mem().Screen()), 4000);
    return FakeKeyboard::TakeKey();
  }
};

class DialogsTest : public PcTest {
 protected:
  void SetUp() override {
    PcTest::SetUp();
    caller = &zevtest::AttachScriptLine(*pc, clock);
    zevtest::LoadSessionData();
  }
  std::string Cells(int column, int row, int length) { return Row(row).substr(column - 1, length); }
  // The PC again, with the sysop's keyboard of this file and a new caller.
  void UseSysopKeyboard() {
    platform::pc::HostPieces pieces;
    pieces.clock = &clock;
    pieces.keyboard = &sysop;
    pieces.copyConsoleToStdout = false;
    pc = std::make_unique<platform::pc::Pc>(pieces);
    pc->SetExitHook([](int code) { throw zevtest::ProgramExit{code}; });
    platform::pc::InstallPc(pc.get());
    sysop.pc = pc.get();
    caller = &zevtest::AttachScriptLine(*pc, clock);
  }
  // Text and attribute of the screen as it was at the first key.
  std::string ShotCells(int column, int row, int length) {
    std::string t;
    for (int i = 0; i < length; ++i) t += ShotByte(column + i, row, 0);
    return t;
  }
  int ShotAttr(int column, int row) { return static_cast<uint8_t>(ShotByte(column, row, 1)); }
  char ShotByte(int column, int row, int which) {
    size_t at = static_cast<size_t>(((row - 1) * 80 + column - 1) * 2 + which);
    return at < sysop.screenAtFirstKey.size() ? sysop.screenAtFirstKey[at] : '\0';
  }
  SysopKeyboard sysop;
  zevtest::ScriptLine* caller = nullptr;
  zevtest::ScratchDir dir;
};

TEST_F(DialogsTest, EditLineKeyScripts) {
  struct Case {
    const char* name;
    std::string initial;
    std::string keys;
    std::string text;
  } cases[] = {
      {"insert in the middle", "", "abc" + kLeft + kLeft + "X" + kEnter, "aXbc"},
      {"home and delete", "", "abc" + kLeft + kLeft + "X" + kHome + kDel + kEnter, "Xbc"},
      {"end and backspace", "", "abc" + kLeft + kLeft + "X" + kHome + kDel + kEnd + kBs + kEnter,
       "Xb"},
      {"the cursor stops at both ends", "ab", kHome + kLeft + "X" + kEnd + kRight + "Y" + kEnter,
       "XabY"},
      {"delete at the end and backspace at the start do nothing", "ab", kDel + kHome + kBs + kEnter,
       "ab"},
      {"other extended keys do nothing", "", "a" + kF1 + "b" + kEnter, "ab"},
      {"Esc gives the first text back", "init", "zz" + kEsc, "init"},
      {"Enter on nothing", "", kEnter, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WriteAt(5, 11, 15, 1, LString::Repeat(177, 68));
    keyboard.Type(c.keys);
    LString got = EditLine(5, 11, 68, LString(std::string_view(c.initial)), 177);
    EXPECT_EQ(got.str(), c.text);
    EXPECT_TRUE(keyboard.keys.empty());
  }
}

TEST_F(DialogsTest, EditLineShowsTheTextAndFillsFreedCells) {
  WriteAt(5, 11, 15, 1, LString::Repeat(177, 68));
  keyboard.Type("abcd" + kHome + kDel + kEnd + kBs + kEnter);
  EXPECT_EQ(EditLine(5, 11, 68, LString(), 177).str(), "bc");
  EXPECT_EQ(Cells(5, 11, 4), "bc\xB1\xB1");
  EXPECT_EQ(AttrAt(5, 11), 0x1F);  // the field keeps its colours
  int column = 0, row = 0;
  pc->BiosGetCursor(0, &column, &row);
  EXPECT_EQ(column + 1, 5 + 2);  // behind the text, where the Enter came
  EXPECT_EQ(row + 1, 11);
}

TEST_F(DialogsTest, EditLineTakesAtMostTheMaximum) {
  keyboard.Type(std::string(69, 'x') + kLeft + "y" + kEnter);
  LString got = EditLine(5, 11, 68, LString(), 177);
  EXPECT_EQ(got.str(), std::string(68, 'x'));
}

TEST_F(DialogsTest, UploadWindowAsDrawn) {
  UseSysopKeyboard();
  for (int row = 1; row <= 25; ++row)
    WriteAt(1, static_cast<int16_t>(row), 14, 4, LString::Repeat('#', 80));
  Session.RaConfig->SetUploadCommand("c:\\ra\\pro\\cexyz.exe /B*B /P*P /L57600 /SZ");
  sysop.Type(kEsc);
  UploadDialog();

  const std::string rows[] = {
      Cp("╔═════════════════════════════════════════╡ ZEV-MENU Uploader v1.0 ╞═╗"_cp),
      Cp("║                                                                    ║"_cp),
      Cp("║             make sure that you have entered a protocol in          ║"_cp),
      Cp("║             RACONFIG/OPTIONS/FILES/ALTMRG/the 5th option           ║"_cp),
      Cp("║             vb \"c:\\ra\\pro\\cexyz.exe /B*B /P*P /L57600 /SZ\"         ║"_cp),
      Cp("║                                                                    ║"_cp),
      Cp("║                             Give The file                          ║"_cp),
      Cp("║▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒║"_cp),
      Cp("║                                                                    ║"_cp),
      Cp("║Curent Protocol :c:\\ra\\pro\\cexyz.exe /B*B /P*P /L57600 /SZ          ║"_cp),
      Cp("║                                                                    ║"_cp),
      Cp("╚══╡ ENTER WHEN DONE ╞═══════════════════════════════════════════════╝"_cp),
  };
  for (int i = 0; i < 12; ++i) {
    SCOPED_TRACE(testing::Message() << "row " << 4 + i);
    EXPECT_EQ(ShotCells(4, 4 + i, 70), rows[i]);
  }
  // Colours, all on blue: borders light blue, the notes light red, the
  // field white, the protocol light magenta.
  EXPECT_EQ(ShotAttr(4, 4), 0x19);
  EXPECT_EQ(ShotAttr(73, 9), 0x19);
  EXPECT_EQ(ShotAttr(20, 6), 0x1C);
  EXPECT_EQ(ShotAttr(5, 11), 0x1F);
  EXPECT_EQ(ShotAttr(5, 13), 0x1D);
  EXPECT_EQ(ShotAttr(5, 10), 0x19);
  // Outside the window rows 1-22 are greyed, characters kept; the status
  // bar is left alone, also by the clear screen at the end.
  EXPECT_EQ(ShotCells(1, 2, 3), "###");
  EXPECT_EQ(ShotAttr(1, 2), 0x07);
  EXPECT_EQ(ShotAttr(80, 22), 0x07);
  EXPECT_EQ(ShotAttr(1, 24), 0x4E);
  EXPECT_EQ(Cells(1, 24, 3), "###");
  EXPECT_EQ(Cells(4, 4, 3), "   ");  // the door's rows are cleared after the dialog
  // The caller was told, then had the screen cleared.
  const std::string& sent = caller->sent;
  size_t told = sent.find(Cp(AnsiColour(0, 12)) + "\r\nSYSOP IS TRYING TO SEND YOU A FILE");
  ASSERT_NE(told, std::string::npos) << sent;
  EXPECT_NE(sent.find("\x1b[23;1f"), std::string::npos);
  EXPECT_NE(sent.find("\x1b[2J", told), std::string::npos);
  int column = 0, row = 0;
  pc->BiosGetCursor(0, &column, &row);
  EXPECT_EQ(column, 0);
  EXPECT_EQ(row, 0);
}

// The protocol row shows the board's upload command cut to the window,
// whatever its length byte says.
TEST_F(DialogsTest, UploadWindowWithOddCommands) {
  struct Case {
    const char* name;
    int lengthByte;
    std::string shown;
  } cases[] = {
      {"empty", 0, std::string(51, ' ')},
      {"the 51 characters that fit", 51, std::string(51, 'u')},
      // The text runs on past any declared width in the record.
      {"a length byte of 255", 255, std::string(51, 'u')},
  };
  UseSysopKeyboard();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (int i = 0; i < 255; ++i) Session.RaConfig->bytes[5168 + i] = 'u';
    Session.RaConfig->bytes[5167] = static_cast<uint8_t>(c.lengthByte);
    sysop.screenAtFirstKey.clear();
    sysop.Type(kEnter);
    UploadDialog();
    EXPECT_EQ(ShotCells(5, 13, 68), "Curent Protocol :" + c.shown);
    EXPECT_EQ(ShotCells(73, 13, 1), Cp("║"_cp));
    EXPECT_EQ(ShotCells(4, 15, 1), Cp("╚"_cp));
  }
}

class SecurityDialogTest : public DialogsTest {
 protected:
  void Start(uint16_t security) {
    Session.ExitInfo->SetSecurity(security);
    Session.ExitInfo->SetElapsed(25);
    Session.ExitInfo->SetDeductedTime(7);
  }
};

TEST_F(SecurityDialogTest, KeyScripts) {
  struct Case {
    const char* name;
    uint16_t security;
    std::string keys;
    uint16_t newSecurity;
    bool asked;  // "Reset Time Y/N?" shown
    bool reset;  // Elapsed and DeductedTime set to 0
    std::string field;
  } cases[] = {
      {"a digit is appended", 10, "0" + kEnter + "n", 100, true, false, "100\xB0\xB0"},
      {"backspace takes digits off the right", 10, kBs + kBs + "5" + kEnter + "y", 5, true, true,
       "5\xB0\xB0\xB0\xB0"},
      {"Enter answers yes", 10, "1" + kEnter + kEnter, 101, true, true, "101\xB0\xB0"},
      {"other keys are ignored at the question", 10, "2" + kEnter + "xq" + kEsc, 102, true, false,
       "102\xB0\xB0"},
      {"five digits refuse more until a backspace", 10000, "7" + kBs + "2" + kEnter + "n", 10002,
       true, false, "10002"},
      {"a digit past 65535 is refused", 6553, "6" + kEnter, 6553, false, false, "6553\xB0"},
      {"65535 is taken", 6553, "5" + kEnter + "n", 65535, true, false, "65535"},
      {"Enter without typing changes nothing", 10, kEnter, 10, false, false, "10\xB0\xB0\xB0"},
      {"the same level again is as Esc", 10, "0" + kBs + kEnter, 10, false, false,
       "10\xB0\xB0\xB0"},
      {"Esc drops the digits", 10, "55" + kEsc, 10, false, false, "1055\xB0"},
      {"letters are ignored", 10, "ab" + kEnter, 10, false, false, "10\xB0\xB0\xB0"},
      // Alt-B is 0 and scan code 48, the code of "0": each byte is a key.
      {"an extended key is two keys", 10, Ext(48) + kEnter + "N", 100, true, false, "100\xB0\xB0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Start(c.security);
    WriteAt(30, 12, 7, 0, LString::Repeat(' ', 24));  // no question from the case before
    keyboard.Type(c.keys);
    SecurityDialog();
    EXPECT_TRUE(keyboard.keys.empty());
    EXPECT_EQ(Session.ExitInfo->Security(), c.newSecurity);
    EXPECT_EQ(Session.ExitInfo->Elapsed(), c.reset ? 0 : 25);
    EXPECT_EQ(Session.ExitInfo->DeductedTime(), c.reset ? 0 : 7);
    EXPECT_EQ(Cells(40, 11, 5), c.field);
    EXPECT_EQ(Cells(34, 12, 15) == "Reset Time Y/N?", c.asked) << Cells(30, 12, 24);
  }
}

TEST_F(SecurityDialogTest, BoxAnswerAndStatusBar) {
  Start(10);
  Session.ExitInfo->SetStatusPage(2);
  keyboard.Type("0" + kEnter + "x" + "n");
  SecurityDialog();
  const std::string box[] = {
      Cp("╔══════════════════════╗"_cp), Cp("║                      ║"_cp),
      Cp("║     NEW SECURITY     ║"_cp), Cp("║         100░░        ║"_cp),
      Cp("║   Reset Time Y/N? N  ║"_cp), Cp("╚══════════════════════╝"_cp),
  };
  for (int i = 0; i < 6; ++i) EXPECT_EQ(Cells(30, 8 + i, 24), box[i]) << "row " << 8 + i;
  EXPECT_EQ(AttrAt(30, 8), 0x19);
  EXPECT_EQ(AttrAt(40, 11), 0x19);
  EXPECT_EQ(AttrAt(34, 12), 0x1C);
  EXPECT_EQ(AttrAt(50, 12), 0x1C);
  // The caller is told on row 23; the bar shows the new level at once.
  EXPECT_NE(caller->sent.find("\x1b[23;1f"), std::string::npos);
  EXPECT_NE(caller->sent.find(Cp(AnsiColour(0, 12)) + " \r\nSYSOP IS EDITING SOMETHING"),
            std::string::npos)
      << caller->sent;
  EXPECT_NE(Row(24).find("Security: 100"), std::string::npos) << Row(24);
  // The drop file gets the change at its next write, not here.
  EXPECT_FALSE(std::filesystem::exists("EXITINFO.BBS"));
}

// Nothing else runs while a dialog waits for the sysop: ten minutes
// without a key do not end the session for inactivity.
TEST_F(SecurityDialogTest, TheWatchRestsWhileTheDialogWaits) {
  UseSysopKeyboard();
  Start(10);
  Session.RaConfig->SetInactivityTimeout(60);
  sysop.readyAtMs = clock.nowMs + 10 * 60 * 1000;
  sysop.Type("5" + kEnter + "n");
  SecurityDialog();
  EXPECT_EQ(Session.ExitInfo->Security(), 105);
  EXPECT_GE(clock.nowMs, sysop.readyAtMs);
  EXPECT_TRUE(Session.WatchEnabled);
}

TEST_F(DialogsTest, AltSAndAltUThroughTheHotKeys) {
  Session.ExitInfo->SetSecurity(20);
  keyboard.Type(Ext(31) + "0" + kEnter + "n");
  EXPECT_EQ(SysopKeys(), 287);
  EXPECT_EQ(Session.ExitInfo->Security(), 200);
  keyboard.Type(Ext(22) + "FILE.ZIP" + kEnter);
  EXPECT_EQ(SysopKeys(), 278);
  EXPECT_TRUE(keyboard.keys.empty());
  EXPECT_NE(caller->sent.find("SYSOP IS TRYING TO SEND YOU A FILE"), std::string::npos);
}

}  // namespace
}  // namespace door
