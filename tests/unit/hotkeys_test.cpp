#include "door/sysop/hotkeys.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <set>
#include <string>

#include "door/frame/output.h"
#include "door/frame/ra_data.h"
#include "door/frame/session.h"
#include "platform/pc/memory.h"
#include "tests/support/door_run.h"
#include "tests/support/fake_host.h"
#include "tests/support/scratch_dir.h"
#include "tests/support/script_line.h"

namespace door {
namespace {

using zevtest::PcTest;
using zevtest::ScriptLine;

constexpr int kSecurity = 691;  // offset of Security in the drop file

// A caller's line that looks at the drop file on disk the moment DTR is
// lowered, and whose carrier goes with it.
class WatchedLine : public ScriptLine {
 public:
  using ScriptLine::ScriptLine;
  std::string dropFileAtDtrDrop;
  void SetDtr(bool on) override {
    if (!on && dropFileAtDtrDrop.empty()) dropFileAtDtrDrop = zevtest::ReadFile("EXITINFO.BBS");
    ScriptLine::SetDtr(on);
  }
};

class HotKeysTest : public PcTest {
 protected:
  void SetUp() override {
    PcTest::SetUp();
    auto owned = std::make_unique<WatchedLine>(clock);
    caller = owned.get();
    caller->dropsWithDtr = true;
    pc->Int14().AttachLine(0, std::move(owned));
    Session.Port = 1;
    Session.FossilPort = 1;
    Session.BaudRate = 38400;
    Session.Node = 1;
    zevtest::LoadSessionData();
    Session.ExitInfo->SetUserName("Joe Caller");
    Session.ExitInfo->SetSecurity(50);
    WriteExitInfo();
  }
  int32_t Press(uint8_t scan) {
    keyboard.TypeExtended(scan);
    return SysopKeys();
  }
  std::pair<int, int> Cursor() {
    int column = 0, row = 0;
    pc->BiosGetCursor(0, &column, &row);
    return {column + 1, row + 1};
  }
  static std::string Notice(const char* text) { return AnsiColour(0, 12).str() + text + "\r\n"; }
  zevtest::ScratchDir dir;  // the drop file lives here
  WatchedLine* caller = nullptr;
};

TEST_F(HotKeysTest, TakeOverKeysTellTheCaller) {
  struct Case {
    const char* name;
    uint8_t scan;
    int32_t code;
    const char* text;
    bool barCleared;        // the status-bar rows cleared as well
    const char* keysAfter;  // what the sysop types in the program or editor
  } cases[] = {
      {"ALT-J shells to DOS", 36, 292, "SYSOP HAS SHELLED TO DOS !!!", true, ""},
      {"ALT-E edits the caller", 18, 274, "SYSOP IS EDITING YOUR ASS !!!", false, "\x1bN"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    caller->sent.clear();
    Session.LastForeground = Session.LastBackground = -1;
    EXPECT_EQ(Press(59), 315);  // F1 draws the bar
    ASSERT_NE(Row(24).find("Joe Caller"), std::string::npos);
    keyboard.TypeExtended(c.scan);
    keyboard.Type(c.keysAfter);
    EXPECT_EQ(SysopKeys(), c.code);
    EXPECT_EQ(caller->sent, "\x1b[2J\x1b[H" + Notice(c.text));
    if (*c.keysAfter == 0) {
      EXPECT_EQ(Row(1).substr(0, std::string(c.text).size()), c.text);
      EXPECT_EQ(Row(24).find("Joe Caller") == std::string::npos, c.barCleared);
    } else {
      // The editor's own screen stays until the door draws over it.
      EXPECT_EQ(Row(1).substr(0, 1), "\xD5");
    }
    EXPECT_EQ(Cursor(), std::make_pair(1, 1));
  }
}

// The session's record goes out to the editor and comes back: unchanged
// without a save, as saved with one.
TEST_F(HotKeysTest, AltEHandsTheDropFileOverAndTakesItBack) {
  struct Case {
    const char* name;
    const char* keys;
    int security;
  } cases[] = {
      {"closed without saving", "\x1bN", 77},
      {"the level changed and saved", "\t\t\t\t\b\b777\t\x1bY", 777},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Session.ExitInfo->SetSecurity(77);
    Session.ExitInfo->SetTimeLimit(33);
    keyboard.TypeExtended(18);
    keyboard.Type(c.keys);
    EXPECT_EQ(SysopKeys(), 274);
    const std::string file = zevtest::ReadFile("EXITINFO.BBS");
    ASSERT_EQ(file.size(), ExitInfoRecord::kSize);
    EXPECT_EQ(file, std::string(Session.ExitInfo->bytes.begin(), Session.ExitInfo->bytes.end()));
    EXPECT_EQ(Session.ExitInfo->Security(), c.security);
    EXPECT_EQ(Session.ExitInfo->TimeLimit(), 33);
  }
}

// The drop file cannot be handed over (the new copy cannot be made): the
// editor starts from the session's record, not the older file, and only a
// save it could write changes that record; nothing is read back.
TEST_F(HotKeysTest, AltEWithoutAHandOverEditsTheSessionsRecord) {
  const std::string older = zevtest::ReadFile("EXITINFO.BBS");
  Session.ExitInfo->SetSecurity(77);
  std::filesystem::create_directory("EXITINFO.$$$");
  keyboard.TypeExtended(18);
  keyboard.Type("\x1bN");
  EXPECT_EQ(SysopKeys(), 274);
  EXPECT_EQ(Row(6).substr(12, 3), "77\xB1") << "the editor showed the older file";
  EXPECT_EQ(Session.ExitInfo->Security(), 77) << "the older file was read back";
  EXPECT_EQ(zevtest::ReadFile("EXITINFO.BBS"), older);
}

// The line goes with DTR: the session ends at once with the carrier-lost
// ending, the drop file written back.
TEST_F(HotKeysTest, LockOutInARemoteSession) {
  EXPECT_PROGRAM_EXIT(Press(38), 0);
  EXPECT_EQ(caller->sent,
            "\x1b[2J\x1b[H" + Notice("USER LOCK OUT !!!") + "DON'T EVER COME BACK!!!!\r\n\x1b[0m");
  ASSERT_EQ(caller->dropFileAtDtrDrop.size(), ExitInfoRecord::kSize);
  EXPECT_EQ(caller->dropFileAtDtrDrop[kSecurity], 0) << "level 0 is on disk before the line drops";
  EXPECT_EQ(caller->dropFileAtDtrDrop[kSecurity + 1], 0);
  EXPECT_EQ(zevtest::ReadFile("EXITINFO.BBS")[kSecurity], 0);
  EXPECT_NE(Row(1).find("Error Carrier Lost"), std::string::npos);
}

// A modem that keeps the line through the hang-up: the key comes back and
// the session goes on.
TEST_F(HotKeysTest, HangUpThatKeepsTheLine) {
  caller->dropsWithDtr = false;
  EXPECT_EQ(Press(35), 291);
  EXPECT_EQ(zevtest::Count(caller->sent, "ATH0"), 7);
  EXPECT_TRUE(Session.DoorDataLoaded);
}

TEST_F(HotKeysTest, LockOutAndHangUpInALocalSession) {
  struct Case {
    const char* name;
    uint8_t scan;
    uint8_t security;
    std::string row1;
  } cases[] = {
      {"ALT-L", 38, 0, "ALT-H STUFFED IN KEYBOARD BUFFER"},
      {"ALT-H", 35, 50, "ALT-H STUFFED IN KEYBOARD BUFFER"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    zevtest::LoadSessionData();
    Session.LocalMode = true;
    Session.ExitInfo->SetSecurity(50);
    pc->Mem().PokeWord(platform::pc::kBiosData + platform::pc::kBdaKeyTail, 0x1E);
    EXPECT_PROGRAM_EXIT(Press(c.scan), 0);
    EXPECT_EQ(Row(1).substr(0, c.row1.size()), c.row1);
    EXPECT_EQ(static_cast<uint8_t>(zevtest::ReadFile("EXITINFO.BBS")[kSecurity]), c.security);
    EXPECT_EQ(pc->Mem().Peek(platform::pc::kBiosData + 0x1F), 35);  // ALT-H left for the board
  }
}

TEST_F(HotKeysTest, AltHBeforeTheDropFileIsLoaded) {
  Session.LocalMode = true;
  Session.DoorDataLoaded = false;
  const std::string row1 = Row(1);
  EXPECT_EQ(Press(35), 291);
  EXPECT_EQ(Row(1), row1);
  EXPECT_EQ(pc->Mem().Peek(platform::pc::kBiosData + platform::pc::kBdaKeyTail), 0x1E);
}

TEST_F(HotKeysTest, LineNoise) {
  std::set<size_t> lengths;
  for (int press = 0; press < 200; ++press) {
    caller->sent.clear();
    clock.Advance(137);
    EXPECT_EQ(Press(34), 290);
    const std::string& noise = caller->sent;
    EXPECT_LE(noise.size(), 60u);
    EXPECT_EQ(noise.find('\x07'), std::string::npos);
    lengths.insert(noise.size());
  }
  EXPECT_GT(lengths.size(), 20u) << "the length is drawn anew each time";
  EXPECT_TRUE(Session.CodesEnabled);
  EXPECT_TRUE(caller->carrier);
}

// The board's command lines, broken or not, never crash a key, and an
// empty ALT-F entry runs nothing.
TEST_F(HotKeysTest, CommandKeysWithOddCommandLines) {
  RaConfigRecord& config = *Session.RaConfig;
  config.SetSysopKeyCommand(2, LString::Repeat('c', 60));
  config.bytes[1552 + 61 * 3] = 200;  // entry 4: a length byte beyond its field
  config.bytes[2822] = 255;           // ChatCommand
  config.bytes[5167] = 255;           // UploadCommand
  for (int k = 1; k <= 10; ++k) EXPECT_EQ(Press(static_cast<uint8_t>(103 + k)), 359 + k);
  EXPECT_EQ(config.SysopKeyCommand(4).size(), 60);
  EXPECT_EQ(Press(46), 302);  // ALT-C
  EXPECT_EQ(caller->sent, "");
}

// The command keys hand their command line, expanded, to the interpreter;
// an empty entry runs nothing, an empty chat command the interpreter alone.
TEST_F(HotKeysTest, CommandKeysRunTheirCommandLines) {
  RaConfigRecord& config = *Session.RaConfig;
  config.SetSysopKeyCommand(1, "door.exe /P*P");
  config.SetSysopKeyCommand(3, "");
  config.SetChatCommand("");
  config.SetUploadCommand("send.exe /B*B");
  EXPECT_EQ(Press(104), 360);  // ALT-F1
  EXPECT_EQ(Press(106), 362);  // ALT-F3: nothing
  EXPECT_EQ(Press(46), 302);   // ALT-C
  keyboard.TypeExtended(22);   // ALT-U, a file name and Enter
  keyboard.Type("FILE.ZIP\r");
  EXPECT_EQ(SysopKeys(), 278);
  ASSERT_EQ(programsRun.size(), 3u);
  EXPECT_EQ(programsRun[0].tail, "/C door.exe /P1");
  EXPECT_EQ(programsRun[1].tail, "");
  EXPECT_EQ(programsRun[2].tail, "/C send.exe /B38400 FILE.ZIP");
}

TEST_F(HotKeysTest, KeysTypedAheadAreTakenInOrder) {
  Session.ExitInfo->SetDeductedTime(0);
  keyboard.TypeExtended(60);  // F2
  keyboard.TypeExtended(73);  // PgUp
  keyboard.Type("a");
  keyboard.TypeExtended(73);
  keyboard.TypeExtended(61);  // F3
  for (int32_t code : {316, 329, 97, 329, 317}) EXPECT_EQ(SysopKeys(), code);
  EXPECT_EQ(Session.ExitInfo->DeductedTime(), -10);
  EXPECT_EQ(Session.ExitInfo->StatusPage(), 3);
  EXPECT_TRUE(keyboard.keys.empty());
}

// A 0 scan code (Ctrl-Break) does not start a key of its own, so the "#"
// after it (35, the scan code of H) is a character, not ALT-H.
TEST_F(HotKeysTest, ZeroScanCodeDoesNotMakeAHotKey) {
  keyboard.Type(std::string("\0\0#", 3));
  EXPECT_EQ(SysopKeys(), 256);
  EXPECT_EQ(SysopKeys(), '#');
  EXPECT_TRUE(caller->dtr);
  EXPECT_TRUE(caller->carrier);
}

}  // namespace
}  // namespace door
