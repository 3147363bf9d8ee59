#include "door/sysop/node_message.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <memory>
#include <random>
#include <string>

#include "door/frame/output.h"
#include "door/frame/session.h"
#include "tests/support/door_run.h"
#include "tests/support/fake_host.h"
#include "tests/support/scratch_dir.h"
#include "tests/support/script_line.h"

namespace door {
namespace {

using zevtest::PcTest;
using zevtest::ScriptLine;

const std::string kHeader = std::string(28, ' ') + "Online message recieved";
const std::string kPrompt = "[ KEY TO CONTINUE ]";

std::string Rule(int n) {
  return std::string(static_cast<size_t>(n), '\xC4');
}

// A caller's line that can remove a file when the door first writes to
// it: the message vanishes between the door's test and its display.
class VanishingLine : public ScriptLine {
 public:
  using ScriptLine::ScriptLine;
  std::string removeOnWrite;
  size_t Write(const uint8_t* data, size_t n) override {
    if (!removeOnWrite.empty()) {
      std::filesystem::remove(removeOnWrite);
      removeOnWrite.clear();
    }
    return ScriptLine::Write(data, n);
  }
};

class NodeMessageTest : public PcTest {
 protected:
  void SetUp() override {
    PcTest::SetUp();
    auto owned = std::make_unique<VanishingLine>(clock);
    caller = owned.get();
    pc->Int14().AttachLine(0, std::move(owned));
    Session.Port = 1;
    Session.FossilPort = 1;
    Session.BaudRate = 38400;
    Session.Node = 2;
    zevtest::LoadSessionData();
    Session.ExitInfo->SetUserName("Joe Caller");
    Session.RaConfig->SetNodeMessagePath("C:\\RA\\SEM");
  }
  // A file below the drive C: of this test.
  std::string Put(const std::string& relative, const std::string& bytes) {
    std::string path = dir.path() + "/" + relative;
    zevtest::WriteFile(path, bytes);
    return path;
  }
  bool Gone(const std::string& relative) {
    return !std::filesystem::exists(dir.path() + "/" + relative);
  }

  zevtest::ScratchDir dir;
  zevtest::ScopedEnv drive{"ZEVDOOR_DRIVE_C", dir.path().c_str()};
  VanishingLine* caller = nullptr;
};

TEST_F(NodeMessageTest, PathForms) {
  struct Case {
    const char* path;
    int16_t node;
    std::string file;
  } cases[] = {
      {"C:\\RA\\SEM", 3, "RA/SEM/NODE3.RA"},
      {"C:\\RA\\SEM\\", 3, "RA/SEM/NODE3.RA"},
      {"c:/ra/sem/", 3, "RA/SEM/NODE3.RA"},
      {"C:\\RA\\\\SEM\\\\", 3, "RA/SEM/NODE3.RA"},
      {"C:\\RA\\SEM", 12, "RA/SEM/NODE12.RA"},
      {"SEM", 3, "SEM/node3.ra"},  // relative to the current directory, any letter case
  };
  Put("RA/SEM/NODE1.RA", "not for this node");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    caller->sent.clear();
    Session.Node = c.node;
    Session.RaConfig->SetNodeMessagePath(c.path);
    Put(c.file, "hello from the board");
    keyboard.Type("a");
    ShowNodeMessage();
    EXPECT_NE(caller->sent.find("hello from the board"), std::string::npos) << caller->sent;
    EXPECT_TRUE(Gone(c.file));
    EXPECT_TRUE(keyboard.keys.empty());
  }
  EXPECT_FALSE(Gone("RA/SEM/NODE1.RA"));
}

TEST_F(NodeMessageTest, NothingWithoutAFile) {
  std::filesystem::create_directories(dir.path() + "/RA/SEM/NODE2.RA");  // a directory
  keyboard.Type("a");
  ShowNodeMessage();
  EXPECT_EQ(caller->sent, "");
  EXPECT_EQ(keyboard.keys.size(), 1u);
}

TEST_F(NodeMessageTest, HeaderRulersAndMessageOnBothScreens) {
  Put("RA/SEM/NODE2.RA", "Hi\r\nSecond line\r\n");
  keyboard.Type("a");
  ShowNodeMessage();
  EXPECT_EQ(caller->sent,
            "\x1b[2J\x1b[H" + AnsiColour(0, 11).str() + kHeader + "\r\n" + AnsiColour(0, 8).str() +
                Rule(80) + "\x1b[1;3f" + "Hi\r\nSecond line\r\n" + AnsiColour(0, 8).str() +
                Rule(30) + AnsiColour(0, 15).str() + kPrompt + AnsiColour(0, 8).str() + Rule(31));
  // The first line is written on the header's row, from column 3.
  EXPECT_EQ(Row(1).substr(0, 51), "  Hi" + kHeader.substr(4));
  EXPECT_EQ(Row(2), "Second line" + Rule(69));
  EXPECT_EQ(Row(3), Rule(30) + kPrompt + Rule(31));
  EXPECT_EQ(AttrAt(29, 1), 0x0B);
  EXPECT_EQ(AttrAt(1, 3), 0x08);
  EXPECT_EQ(AttrAt(31, 3), 0x0F);
  int column = 0, row = 0;
  pc->BiosGetCursor(0, &column, &row);
  EXPECT_EQ(column, 0);
  EXPECT_EQ(row, 0);
}

TEST_F(NodeMessageTest, EmptyMessagePutsThePromptOverTheHeader) {
  Put("RA/SEM/NODE2.RA", "");
  keyboard.Type("a");
  ShowNodeMessage();
  EXPECT_EQ(Row(1).substr(0, 51), "  " + Rule(30) + kPrompt);
  EXPECT_TRUE(Gone("RA/SEM/NODE2.RA"));
}

// The prompt blocks until a key comes from either side; the key is taken
// and does not reach the application, a hot key is carried out.
TEST_F(NodeMessageTest, KeyAtThePrompt) {
  struct Case {
    const char* name;
    std::string local;   // typed by the sysop before the prompt
    std::string remote;  // sent by the caller two seconds later
    int statusPage;
    const char* sentAfterPrompt;
  } cases[] = {
      {"the caller's key", "", "x", 0, ""},
      {"a whole sequence from the caller", "", "\x1b[A", 0, ""},
      {"the sysop's ordinary key", "a", "", 0, ""},
      {"the sysop's hot key", std::string("\0=", 2), "", 3, ""},
      {"keys typed ahead are all taken", std::string("abc\0<", 5), "", 2, ""},
      {"a shell from the prompt", std::string("\0$", 2), "", 0, "SYSOP HAS SHELLED TO DOS !!!"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    caller->sent.clear();
    caller->statusCalls = 0;
    caller->readyLimit = 5000;  // a wait that spins fails instead of hanging
    Session.ExitInfo->SetStatusPage(0);
    Put("RA/SEM/NODE2.RA", "message");
    keyboard.Type(c.local);
    if (!c.remote.empty()) caller->ReceiveAfter(2000, c.remote);
    int64_t start = clock.nowMs;
    ShowNodeMessage();
    caller->readyLimit = -1;
    if (!c.remote.empty()) {
      EXPECT_GE(clock.nowMs - start, 2000);
    }
    EXPECT_TRUE(keyboard.keys.empty());
    EXPECT_TRUE(caller->incoming.empty());
    EXPECT_EQ(Session.ExitInfo->StatusPage(), c.statusPage);
    std::string after = caller->sent.substr(caller->sent.find(kPrompt) + kPrompt.size());
    EXPECT_NE(after.find(c.sentAfterPrompt), std::string::npos) << after;
  }
}

TEST_F(NodeMessageTest, CodesAndMacrosAreExpanded) {
  Put("RA/SEM/NODE2.RA", "\x0b[1E@NAME@, node *N\r\n");
  keyboard.Type("a");
  ShowNodeMessage();
  EXPECT_NE(caller->sent.find(AnsiColour(1, 14).str() + "Joe Caller, node 2"), std::string::npos)
      << caller->sent;
}

// Random bytes and a file of 100 KB are shown through to the prompt and
// deleted. The long one reaches many full checks of the watch while it is
// on the screen; none of them shows it a second time.
TEST_F(NodeMessageTest, RandomAndLongFiles) {
  std::mt19937 random(11);
  std::string noise;
  for (int i = 0; i < 4096; ++i) noise += static_cast<char>(random() & 0xFF);
  std::string lines;
  for (int i = 0; lines.size() < 100 * 1024; ++i) lines += "line " + std::to_string(i) + "\r\n";
  for (const std::string& bytes : {noise, lines}) {
    caller->sent.clear();
    Put("RA/SEM/NODE2.RA", bytes);
    keyboard.Type("a");
    ShowNodeMessage();
    EXPECT_TRUE(Gone("RA/SEM/NODE2.RA"));
    EXPECT_EQ(zevtest::Count(caller->sent, "Online message recieved"), 1);
    EXPECT_EQ(caller->sent.substr(caller->sent.size() - 31), Rule(31));
    EXPECT_TRUE(keyboard.keys.empty());
  }
  EXPECT_NE(caller->sent.find("line 5000\r\n"), std::string::npos);
}

// A message that cannot be deleted comes back at every full check.
TEST_F(NodeMessageTest, ReadOnlyMessageIsShownAtEveryFullCheck) {
  std::string path = Put("RA/SEM/NODE2.RA", "sticky");
  chmod(path.c_str(), 0444);
  for (int check = 0; check < 2; ++check) {
    keyboard.Type("a");
    zevtest::RunFullCheck();
    EXPECT_TRUE(keyboard.keys.empty());
  }
  EXPECT_EQ(zevtest::Count(caller->sent, "sticky"), 2);
  EXPECT_FALSE(Gone("RA/SEM/NODE2.RA"));
}

TEST_F(NodeMessageTest, MessageThatVanishesBeforeItIsShown) {
  caller->removeOnWrite = Put("RA/SEM/NODE2.RA", "gone");
  keyboard.Type("a");
  ShowNodeMessage();
  EXPECT_EQ(caller->sent.find("gone"), std::string::npos);
  EXPECT_NE(caller->sent.find(AnsiColour(0, 8).str() + Rule(80) + "\x1b[1;3f" + Rule(30)),
            std::string::npos)
      << caller->sent;
  EXPECT_TRUE(keyboard.keys.empty());
}

}  // namespace
}  // namespace door
