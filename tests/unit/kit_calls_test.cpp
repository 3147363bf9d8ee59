// The public calls that are no subsystem's own: the caller's record as a
// door reads and sets it, the hooks for a door's own status page and sysop
// keys, and the file calls.
#include <gtest/gtest.h>
#include <zevdoor/zevdoor.h>

#include <string>

#include "door/frame/session.h"
#include "tests/support/fake_host.h"
#include "tests/support/scratch_dir.h"
#include "tests/support/script_line.h"

namespace door {
namespace {

using zevtest::PcTest;

class KitCallsTest : public PcTest {
 protected:
  void SetUp() override {
    PcTest::SetUp();
    zevtest::LoadSessionData();
    ExitInfoRecord& info = *Session.ExitInfo;
    info.SetUserName("Joe Caller");
    info.SetHandle("Zev");
    info.SetLocation("Rotterdam");
    info.SetSecurity(50);
    info.SetCalls(12);
    info.SetComment("likes ANSI");
    Session.FirstName = "Joe";
    Session.LastName = "Caller";
    Session.FileAreaName = "Uploads";
  }
  void TearDown() override {
    SetSysopKeyHook(nullptr);
    SetStatusPageHook(nullptr);
    PcTest::TearDown();
  }
};

// What a door reads of the record, loaded and not: the record's values
// while the drop file is loaded, nothing once it is let go, even when an
// image is still about.
TEST_F(KitCallsTest, TheRecordReadsOnlyWhileTheDropFileIsLoaded) {
  struct Case {
    const char* what;
    std::string (*read)();
    const char* loaded;
  } cases[] = {
      {"name", [] { return CallerName().str(); }, "Joe Caller"},
      {"first name", [] { return CallerFirstName().str(); }, "Joe"},
      {"last name", [] { return CallerLastName().str(); }, "Caller"},
      {"handle", [] { return CallerHandle().str(); }, "Zev"},
      {"location", [] { return CallerLocation().str(); }, "Rotterdam"},
      {"comment", [] { return CallerComment().str(); }, "likes ANSI"},
      {"file area", [] { return FileAreaName().str(); }, "Uploads"},
      {"security", [] { return std::to_string(CallerSecurity()); }, "50"},
      {"calls", [] { return std::to_string(CallerCalls()); }, "12"},
      {"time limit", [] { return std::to_string(CallerTimeLimit()); }, "60"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Session.DoorDataLoaded = true;
    EXPECT_EQ(c.read(), c.loaded);
    Session.DoorDataLoaded = false;
    const std::string none = c.read();
    EXPECT_TRUE(none.empty() || none == "0") << none;
  }
}

TEST_F(KitCallsTest, TheSettableFieldsChangeTheRecordOnlyWhileItIsLoaded) {
  SetCallerSecurity(100);
  SetCallerComment("a sysop's friend");
  EXPECT_EQ(Session.ExitInfo->Security(), 100);
  EXPECT_EQ(Session.ExitInfo->Comment().str(), "a sysop's friend");
  Session.DoorDataLoaded = false;
  SetCallerSecurity(0);
  SetCallerComment("gone");
  EXPECT_EQ(Session.ExitInfo->Security(), 100);
  EXPECT_EQ(Session.ExitInfo->Comment().str(), "a sysop's friend");
}

// Minutes more or less move the time left by as much, whichever field
// the time is counted from, and stop at the field's ends.
TEST_F(KitCallsTest, MinutesMoreOrLessMoveTheTimeLeft) {
  struct Case {
    bool limitDiffers;
    int minutes;
    int32_t change;
  } cases[] = {
      {false, 5, 5}, {false, -5, -5}, {true, 5, 5}, {true, -5, -5}, {true, -1000, -60},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.limitDiffers << " " << c.minutes);
    Session.ExitInfo->SetTimeLimit(60);
    Session.ExitInfo->SetDeductedTime(0);
    Session.TimeLimitDiffers = c.limitDiffers;
    const int32_t before = TimeLeftMinutes();
    AddCallerMinutes(c.minutes);
    EXPECT_EQ(TimeLeftMinutes() - before, c.change);
  }
}

std::vector<int32_t> gHookKeys;

// Only the extended keys the kit has no hot key for reach the door's hook,
// and each is still returned.
TEST_F(KitCallsTest, TheDoorsSysopKeysAreThoseTheKitLeaves) {
  SetSysopKeyHook([](int32_t key) { gHookKeys.push_back(key); });
  struct Case {
    uint8_t scan;
    bool toTheDoor;
  } cases[] = {
      {45, true},    // ALT-X
      {59, false},   // F1, a status page
      {82, true},    // Insert
      {73, false},   // PgUp, five minutes more
      {106, false},  // ALT-F3, a board's command
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(int(c.scan));
    gHookKeys.clear();
    keyboard.TypeExtended(c.scan);
    EXPECT_EQ(SysopKeys(), 256 + c.scan);
    EXPECT_EQ(gHookKeys, c.toTheDoor ? std::vector<int32_t>{256 + c.scan} : std::vector<int32_t>{});
  }
  SetSysopKeyHook(nullptr);
  gHookKeys.clear();
  keyboard.TypeExtended(45);
  EXPECT_EQ(SysopKeys(), 256 + 45);
  EXPECT_TRUE(gHookKeys.empty());
}

// Page 9 is the door's own: its hook fills the page's two lines each time
// it is drawn; without a hook the page shows the door's texts.
TEST_F(KitCallsTest, TheDoorsStatusPageComesFromItsHook) {
  SetStatusTitles("ZEV │"_cp, " WALL │"_cp);
  SetStatusTexts("page eight", "second", "third");
  DrawStatusPage(9);
  EXPECT_NE(Row(24).find("ZEV \xb3second"), std::string::npos) << Row(24);
  EXPECT_NE(Row(25).find(" WALL \xb3third"), std::string::npos) << Row(25);

  static int drawn = 0;
  drawn = 0;
  SetStatusPageHook([](LString* line1, LString* line2) {
    ++drawn;
    *line1 = "lines on the wall: " + IntToText(drawn);
    *line2 = "newest by Joe";
  });
  DrawStatusPage(8);
  EXPECT_EQ(drawn, 0);
  EXPECT_NE(Row(25).find("page eight"), std::string::npos) << Row(25);
  DrawStatusPage(9);
  DrawStatusPage(9);
  EXPECT_EQ(drawn, 2);
  EXPECT_NE(Row(24).find("ZEV \xb3lines on the wall: 2"), std::string::npos) << Row(24);
  EXPECT_NE(Row(25).find(" WALL \xb3newest by Joe"), std::string::npos) << Row(25);
}

TEST_F(KitCallsTest, FilesGoThroughTheKitsDos) {
  zevtest::ScratchDir dir;
  int handle = -1;
  EXPECT_EQ(FileOpen("WALL.DAT", FileMode::kRead, &handle), kErrFileNotFound);
  EXPECT_FALSE(FileExists("WALL.DAT"));
  ASSERT_EQ(FileCreate("WALL.DAT", &handle), 0);
  uint32_t wrote = 0;
  EXPECT_EQ(FileWrite(handle, "hello wall", 10, &wrote), 0);
  EXPECT_EQ(wrote, 10u);
  EXPECT_EQ(FileClose(handle), 0);

  // Any letter case finds it, as DOS does.
  ASSERT_EQ(FileOpen("wall.dat", FileMode::kRead, &handle), 0);
  int64_t size = 0, position = 0;
  EXPECT_EQ(FileSize(handle, &size), 0);
  EXPECT_EQ(size, 10);
  EXPECT_EQ(FileSeek(handle, 6, 0, &position), 0);
  EXPECT_EQ(position, 6);
  char buffer[8] = {};
  uint32_t got = 0;
  EXPECT_EQ(FileRead(handle, buffer, sizeof buffer, &got), 0);
  EXPECT_EQ(std::string(buffer, got), "wall");
  EXPECT_EQ(FileClose(handle), 0);

  EXPECT_EQ(FileRename("WALL.DAT", "WALL.OLD"), 0);
  EXPECT_TRUE(FileExists("WALL.OLD"));
  EXPECT_EQ(FileDelete("WALL.OLD"), 0);
  EXPECT_FALSE(FileExists("WALL.OLD"));
}

TEST(KitVersion, TheRunTimeVersionIsTheCompiledOne) {
  EXPECT_STREQ(KitVersion(), ZEVDOOR_VERSION);
  EXPECT_EQ(KitVersionNumber(), ZEVDOOR_VERSION_NUMBER);
  EXPECT_EQ(std::to_string(ZEVDOOR_VERSION_MAJOR) + "." + std::to_string(ZEVDOOR_VERSION_MINOR) +
                "." + std::to_string(ZEVDOOR_VERSION_PATCH),
            ZEVDOOR_VERSION);
}

}  // namespace
}  // namespace door
