#include "door/dropfile/drop_session.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "door/dropfile/quickbbs_exitinfo.h"
#include "door/dropfile/record_changes.h"
#include "door/editor/editor.h"
#include "door/frame/ra_data.h"
#include "door/frame/records.h"
#include "door/frame/session.h"
#include "tests/support/drop_fixtures.h"
#include "tests/support/fake_host.h"
#include "tests/support/scratch_dir.h"

namespace door {
namespace {

using zevtest::Crlf;
using zevtest::ReadFile;
using zevtest::WriteFile;

// ENiGMA's DOOR32.SYS for a caller on the door's standard streams.
const std::string& kDoor32 = zevtest::kEnigmaDoor32;

std::string DoorSys() {
  return zevtest::DoorSysFile({{1, "COM1:"},
                               {2, "19200"},
                               {4, "3"},
                               {10, "Ann Smith"},
                               {11, "Zevrun"},
                               {15, "40"},
                               {19, "45"},
                               {20, "NG"},
                               {21, "23"},
                               {36, "annie"}});
}

std::string DorInfo(const std::string& minutes) {
  return zevtest::DorInfo("COM1", "1", minutes);
}

// A QuickBBS-layout EXITINFO.BBS with every byte distinct from its
// neighbours (so a byte moved or lost in a write shows) and the caller's
// fields where Synchronet puts them.
std::string QuickBbs(const std::string& name = "Test User") {
  return zevtest::QuickBbsBytes(7, 3)
      .Text(241, name)
      .Text(277, "Testville, CA")
      .Word(373, 50)   // level
      .Word(387, 12)   // minutes used
      .Word(389, 25)   // screen length
      .Word(435, 240)  // the level's minutes a call
      .bytes();
}

// A node directory (the current one) and the board's CONFIG.RA in ra/;
// the session is local.
class DropSessionTest : public zevtest::PcTest {
 protected:
  void SetUp() override {
    PcTest::SetUp();
    raDir_ = dir_.path() + "/ra";
    ra_.Set(raDir_.c_str());
    WriteFile(raDir_ + "/CONFIG.RA", std::string(RaConfigRecord::kSize, 'c'));
    Reset();
  }
  void Reset() {
    Session = DoorSession{};
    Session.LocalMode = true;
    for (const auto& entry : std::filesystem::directory_iterator(dir_.path()))
      if (entry.path().filename() != "ra") std::filesystem::remove(entry.path());
  }
  std::string Screen() {
    std::string screen;
    for (int row = 1; row <= 25; ++row) screen += Row(row);
    return screen;
  }

  zevtest::ScratchDir dir_;
  zevtest::ScopedEnv ra_{"RA", nullptr};
  zevtest::ScopedEnv bbsDev_{"BBSDEV_DRP", nullptr};
  std::string raDir_;
};

TEST_F(DropSessionTest, EachHostsFileFillsTheSessionRecord) {
  struct Case {
    const char* what;
    std::vector<std::pair<std::string, std::string>> files;
    const char* bbsDev;  // BBSDEV_DRP, or null
    int node;            // the command line's /N
    std::string name, handle, location;
    uint16_t security, minutes, screenLength;
    bool ansi;
    int sessionNode;
  };
  const Case cases[] = {
      {"DOOR32.SYS in lower case",
       {{"door32.sys", kDoor32}},
       nullptr,
       -1,
       "Zev Tester",
       "zevtest",
       "",
       100,
       546,
       24,
       true,
       1},
      {"DOOR.SYS",
       {{"DOOR.SYS", DoorSys()}},
       nullptr,
       -1,
       "Ann Smith",
       "annie",
       "Zevrun",
       40,
       45,
       23,
       false,
       3},
      {"the command line's node stands",
       {{"DOOR.SYS", DoorSys()}},
       nullptr,
       7,
       "Ann Smith",
       "annie",
       "Zevrun",
       40,
       45,
       23,
       false,
       7},
      {"DORINFO of the node",
       {{"DORINFO1.DEF", DorInfo("1")}, {"DORINFO2.DEF", DorInfo("239")}},
       nullptr,
       2,
       "TEST USER",
       "TEST USER",
       "TESTVILLE, CA",
       50,
       239,
       24,
       true,
       2},
      {"DORINFO1.DEF for any node",
       {{"DORINFO1.DEF", DorInfo("239")}},
       nullptr,
       4,
       "TEST USER",
       "TEST USER",
       "TESTVILLE, CA",
       50,
       239,
       24,
       true,
       4},
      {"BBSDEV.DRP: 90 minutes to the deadline",
       {{"n1.drp",
         Crlf({"1.0", "stdio", "", "Zev\xC3\xBC", "k", "80", "50", "Y", "N", "0",
               "2025-01-03T10:35:59Z", "UTF-8", "en", "s", "B", "op", "sysop", "5", "N"})},
        {"DOOR32.SYS", kDoor32}},
       "n1.drp",
       -1,
       "Zev\x81",
       "Zev\x81",
       "",
       65535,
       90,
       50,
       true,
       5},
      {"QuickBBS with DORINFO beside it",
       {{"EXITINFO.BBS", QuickBbs()}, {"DORINFO1.DEF", DorInfo("239")}},
       nullptr,
       1,
       "Test User",
       "Test User",
       "Testville, CA",
       50,
       239,
       25,
       true,
       1},
      {"QuickBBS alone: the level's minutes",
       {{"exitinfo.bbs", QuickBbs()}},
       nullptr,
       -1,
       "Test User",
       "Test User",
       "Testville, CA",
       50,
       240,
       25,
       true,
       -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Reset();
    for (const auto& [name, bytes] : c.files) WriteFile(name, bytes);
    zevtest::ScopedEnv bbsDev("BBSDEV_DRP", c.bbsDev);
    Session.Node = static_cast<int16_t>(c.node);
    OpenDoorData();
    const ExitInfoRecord& r = *Session.ExitInfo;
    EXPECT_EQ(r.UserName().str(), c.name);
    EXPECT_EQ(r.Handle().str(), c.handle);
    EXPECT_EQ(r.Location().str(), c.location);
    EXPECT_EQ(r.Security(), c.security);
    EXPECT_EQ(r.TimeLimit(), c.minutes);
    EXPECT_EQ(r.DeductedTime(), 0);
    EXPECT_EQ(r.ScreenLength(), c.screenLength);
    EXPECT_EQ((r.Attribute() & 0x08) != 0, c.ansi);
    EXPECT_EQ(r.StatusPage(), 1);
    EXPECT_EQ(r.Language(), 1);
    EXPECT_EQ(Session.Node, c.sessionNode);
    EXPECT_EQ(Session.FirstName.str(), c.name.substr(0, c.name.find(' ')));
    CloseDoorData();
    // Nothing of the session is left where a host would read it back.
    if (c.files[0].first.find("EXITINFO") == std::string::npos && !c.bbsDev) {
      EXPECT_FALSE(std::filesystem::exists("EXITINFO.BBS"));
    }
    for (const auto& [name, bytes] : c.files) EXPECT_EQ(ReadFile(name), bytes) << name;
  }
}

// The board's own EXITINFO.BBS goes before any other host's file.
TEST_F(DropSessionTest, RemoteAccessExitInfoComesFirst) {
  ExitInfoRecord info;
  info.SetUserName("Board Caller");
  info.SetSecurity(30);
  WriteFile("EXITINFO.BBS", std::string(info.bytes.begin(), info.bytes.end()));
  WriteFile("DOOR32.SYS", kDoor32);
  OpenDoorData();
  EXPECT_EQ(Session.ExitInfo->UserName().str(), "Board Caller");
  EXPECT_EQ(Session.Drop.format, DropFormat::kExitInfoRa);
  EXPECT_TRUE(HandOverExitInfo());
  EXPECT_EQ(ReadFile("EXITINFO.BBS").size(), ExitInfoRecord::kSize);
}

TEST_F(DropSessionTest, AnUnusableFileEndsTheDoorNamingWhereAndWhy) {
  struct Case {
    const char* what;
    std::vector<std::pair<std::string, std::string>> files;
    std::string first, second;
  };
  const Case cases[] = {
      {"a bad handle",
       {{"DOOR32.SYS", Crlf({"2", "abc", "1", "x", "1", "A", "B", "1", "1", "1", "1"})}},
       "\xfe Error DOOR32.SYS unusable halting!",
       "DOOR32.SYS line 2 (socket handle): \"abc\" is not a number"},
      {"a bad DORINFO beside a QuickBBS file",
       {{"EXITINFO.BBS", QuickBbs()}, {"dorinfo1.def", DorInfo("-")}},
       "\xfe Error dorinfo1.def unusable halting!",
       "dorinfo1.def line 12 (minutes left): \"-\" is not a number"},
      {"a QuickBBS file without a name",
       {{"EXITINFO.BBS", QuickBbs("")}},
       "\xfe Error EXITINFO.BBS unusable halting!",
       "EXITINFO.BBS offset 241 (name): \"\" is empty"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Reset();
    for (const auto& [name, bytes] : c.files) WriteFile(name, bytes);
    Session.Node = 1;
    EXPECT_PROGRAM_EXIT(OpenDoorData(), 0);
    EXPECT_EQ(Row(1).substr(0, c.first.size()), c.first);
    // The problem names the file with its full path.
    const std::string second = "\xfe " + dir_.path() + "/" + c.second;
    EXPECT_EQ((Row(2) + Row(3)).substr(0, second.size()), second);
    EXPECT_EQ(Session.ExitInfo, nullptr);
    for (const auto& [name, bytes] : c.files) EXPECT_EQ(ReadFile(name), bytes);
  }
}

// No drop file at all: RemoteAccess's "not found" as before, and a line
// naming the other hosts' files looked for.
TEST_F(DropSessionTest, NoDropFileAtAllNamesTheOthersLookedFor) {
  Session.Node = 3;
  EXPECT_PROGRAM_EXIT(OpenDoorData(), 0);
  EXPECT_EQ(Row(1).substr(0, 39), "\xfe Error EXITINFO.BBS not found halting!");
  EXPECT_NE(Screen().find("\xfe Nor DOOR32.SYS, DOOR.SYS, DORINFO3.DEF, DORINFO1.DEF there; "
                          "BBSDEV_DRP is not set"),
            std::string::npos)
      << Screen();
}

// Read, change, write back: the file keeps its 903 bytes and every byte
// but those of the fields the session changed.
TEST_F(DropSessionTest, QuickBbsIsWrittenBackInItsOwnBytes) {
  auto word = [](uint16_t v) {
    return std::string{static_cast<char>(v & 0xFF), static_cast<char>(v >> 8)};
  };
  struct Case {
    const char* what;
    void (*change)(ExitInfoRecord&);
    size_t at;  // where the file changes (2 bytes), 0 for nowhere
    std::string now;
    std::string told;
  };
  const Case cases[] = {
      {"lock-out", [](ExitInfoRecord& r) { r.SetSecurity(0); }, 373, word(0), ""},
      {"five minutes taken off count as used", [](ExitInfoRecord& r) { r.SetDeductedTime(5); }, 387,
       word(17), ""},
      {"time used reset", [](ExitInfoRecord& r) { r.SetElapsed(0); }, 387, word(0), ""},
      // The option bits share their byte with the female bit, which stays.
      {"an option", [](ExitInfoRecord& r) { r.SetAttribute(r.Attribute() ^ 0x01); }, 360,
       std::string{'\xDA', static_cast<char>(361 * 7 + 3)}, ""},
      {"the status page and the handle have no place",
       [](ExitInfoRecord& r) {
         r.SetStatusPage(4);
         r.SetHandle("zev");
       },
       0, "", "(QuickBBS layout) has no place for: handle \"Test User\" -> \"zev\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Reset();
    const std::string original = QuickBbs();
    WriteFile("EXITINFO.BBS", original);
    OpenDoorData();
    c.change(*Session.ExitInfo);
    CloseDoorData();
    std::string expected = original;
    if (c.at) expected.replace(c.at, 2, c.now);
    EXPECT_EQ(ReadFile("EXITINFO.BBS"), expected);
    if (!c.told.empty()) {
      EXPECT_NE(Screen().find(c.told), std::string::npos) << Screen();
    }
  }
}

// Around a program the QuickBBS file holds the session's record in its own
// layout, and what the program changed there comes back; the fields it has
// no place for stay the session's.
TEST_F(DropSessionTest, QuickBbsHandOverTakesWhatTheProgramChanged) {
  WriteFile("EXITINFO.BBS", QuickBbs());
  OpenDoorData();
  Session.ExitInfo->SetHandle("zev");
  Session.ExitInfo->SetSecurity(60);
  ASSERT_TRUE(HandOverExitInfo());
  std::string file = ReadFile("EXITINFO.BBS");
  ASSERT_EQ(file.size(), 903u);
  EXPECT_EQ(file[373], 60);
  file[373] = 77;
  file[277] = 4;  // the location, as the program left it
  WriteFile("EXITINFO.BBS", file);
  ReadExitInfo();
  EXPECT_EQ(Session.ExitInfo->Security(), 77);
  EXPECT_EQ(Session.ExitInfo->Location().str(), "Test");
  EXPECT_EQ(Session.ExitInfo->Handle().str(), "zev");
  // Nothing changed since: the write leaves the program's bytes.
  WriteExitInfo();
  EXPECT_EQ(ReadFile("EXITINFO.BBS"), file);
}

// A host's text file is its input: never written, nothing read back, and
// what the door would have written there is told.
TEST_F(DropSessionTest, TextFilesAreNeverWrittenAndTheChangesAreTold) {
  WriteFile("DOOR32.SYS", kDoor32);
  OpenDoorData();
  Session.ExitInfo->SetSecurity(0);
  EXPECT_FALSE(HandOverExitInfo());
  ReadExitInfo();
  EXPECT_EQ(Session.ExitInfo->Security(), 0);
  EXPECT_NE(Screen().find("DOOR32.SYS is the host's and is not written; set on the board: "
                          "security level 100 -> 0"),
            std::string::npos)
      << Screen();
  ExitInfoRecord scratch;
  EXPECT_EQ(ReadExitInfoFile(&scratch), 0);
  EXPECT_EQ(scratch.UserName().str(), "Zev Tester");
  CloseDoorData();
  EXPECT_EQ(ReadFile("DOOR32.SYS"), kDoor32);
  EXPECT_FALSE(std::filesystem::exists("EXITINFO.BBS"));
  EXPECT_FALSE(std::filesystem::exists("EXITINFO.$$$"));
}

// The files real hosts wrote: Synchronet's QuickBBS pair and ENiGMA's
// DOOR32.SYS.
TEST_F(DropSessionTest, FilesRealHostsWrote) {
  const std::string hosts = std::string(ZEV_FIXTURES_DIR) + "/hosts";
  if (!std::filesystem::exists(hosts + "/synchronet/EXITINFO.BBS") ||
      !std::filesystem::exists(hosts + "/enigma/door32.sys"))
    GTEST_SKIP() << "no host fixtures in " << hosts;

  const std::string exitInfo = ReadFile(hosts + "/synchronet/EXITINFO.BBS");
  WriteFile("EXITINFO.BBS", exitInfo);
  WriteFile("DORINFO1.DEF", ReadFile(hosts + "/synchronet/DORINFO1.DEF"));
  OpenDoorData();
  EXPECT_EQ(Session.Drop.format, DropFormat::kExitInfoQuickBbs);
  EXPECT_EQ(Session.ExitInfo->UserName().str(), "Test User");
  EXPECT_EQ(Session.ExitInfo->Location().str(), "Testville, CA");
  EXPECT_EQ(Session.ExitInfo->Security(), 50);
  EXPECT_EQ(Session.ExitInfo->TimeLimit(), 239);
  EXPECT_EQ(Session.Node, 1);
  EXPECT_EQ(Session.Drop.line.speed, 38400);
  EXPECT_EQ(Session.Drop.line.line, DropLineKind::kSerial);
  EXPECT_EQ(Session.Drop.line.handle, 1);
  Session.ExitInfo->SetSecurity(0);
  CloseDoorData();
  std::string expected = exitInfo;
  expected[373] = 0;
  EXPECT_EQ(ReadFile("EXITINFO.BBS"), expected);

  Reset();
  WriteFile("door32.sys", ReadFile(hosts + "/enigma/door32.sys"));
  OpenDoorData();
  EXPECT_EQ(Session.Drop.format, DropFormat::kDoor32);
  EXPECT_EQ(Session.ExitInfo->UserName().str(), "Zev Tester");
  EXPECT_EQ(Session.ExitInfo->Handle().str(), "zevtest");
  EXPECT_EQ(Session.ExitInfo->TimeLimit(), 546);
  // Comm type 2 with handle -1: the caller is on the standard streams.
  EXPECT_EQ(Session.Drop.line.line, DropLineKind::kStdio);
  EXPECT_EQ(Session.Drop.line.speed, 115200);
}

// Whatever the user editor changes reaches the host: written into a
// QuickBBS file where the layout has a place for it, told where it has
// none, and told for a text file. A change that is neither is lost.
TEST(QuickBbsChangesTest, EveryEditorChangeIsWrittenOrTold) {
  dropfile::QuickBbsExitInfo file;
  const std::string q = QuickBbs();
  std::copy(q.begin(), q.end(), file.bytes.begin());
  ExitInfoRecord read;
  dropfile::QuickBbsToRecord(file, &read);
  for (int i = 0; i < editor::kFieldCount; ++i) {
    SCOPED_TRACE("editor field " + std::to_string(i));
    ExitInfoRecord now = read;
    switch (editor::FieldAt(i).entry) {
      case editor::Entry::kNumber: {
        const int32_t v = editor::FieldNumber(read, i);
        editor::StoreNumber(&now, i, v == 1 ? 2 : 1);
        break;
      }
      case editor::Entry::kPassword:
        now.SetPassword("secret");
        now.SetPasswordCrc(read.PasswordCrc() + 1);
        break;
      case editor::Entry::kFlagSet:
        now.SetFlags(i - 7, static_cast<uint8_t>(~read.Flags(i - 7)));
        break;
      case editor::Entry::kSex:
        now.SetSex(read.Sex() == 1 ? 0 : 1);  // male has no QuickBBS place
        break;
      case editor::Entry::kDateFormat:
        now.SetDateFormat(static_cast<uint8_t>(read.DateFormat() + 1));
        break;
      case editor::Entry::kOptions:
        now.SetAttribute2(static_cast<uint8_t>(read.Attribute2() ^ 1));
        break;
      case editor::Entry::kProtocol:
        now.SetProtocol(read.Protocol() == 'Z' ? 'X' : 'Z');
        break;
      default:
        editor::StoreText(&now, i,
                          editor::FieldText(read, i) == "12-12-12" ? "11-11-11" : "12-12-12");
    }
    ASSERT_NE(now.bytes, read.bytes) << "the case changes nothing";
    dropfile::QuickBbsExitInfo patched = file;
    dropfile::PatchQuickBbs(read, now, &patched);
    EXPECT_TRUE(
        patched.bytes != file.bytes ||
        !dropfile::RecordChanges(read, now, dropfile::ChangesTold::kNoQuickBbsPlace).empty());
    EXPECT_FALSE(dropfile::RecordChanges(read, now, dropfile::ChangesTold::kAll).empty());
  }
  // Male has no place: a caller made male from not stated is told.
  ExitInfoRecord unstated = read, male = read;
  unstated.SetSex(0);
  male.SetSex(1);
  dropfile::QuickBbsExitInfo patched = file;
  dropfile::PatchQuickBbs(unstated, male, &patched);
  EXPECT_EQ(patched.bytes, file.bytes);
  EXPECT_EQ(dropfile::RecordChanges(unstated, male, dropfile::ChangesTold::kNoQuickBbsPlace),
            "sex 0 -> 1");
}

}  // namespace
}  // namespace door
