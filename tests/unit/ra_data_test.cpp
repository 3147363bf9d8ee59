#include "door/frame/ra_data.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "door/frame/records.h"
#include "door/frame/session.h"
#include "tests/support/fake_host.h"
#include "tests/support/scratch_dir.h"

namespace door {
namespace {

using zevtest::ReadFile;
using zevtest::WriteFile;

constexpr const char* kNotFoundExitInfo = "\xfe Error EXITINFO.BBS not found halting!";
constexpr const char* kNotFoundConfig = "\xfe Error CONFIG.RA not found halting!";

std::string Bytes(const auto& record) {
  return std::string(reinterpret_cast<const char*>(record.bytes.data()), record.bytes.size());
}

// One fixed-size record holding texts (length byte first) at their offsets.
std::string Record(size_t size, const std::vector<std::pair<size_t, std::string>>& texts) {
  std::string rec(size, '\0');
  for (const auto& [offset, t] : texts) {
    rec[offset] = static_cast<char>(t.size());
    rec.replace(offset + 1, t.size(), t);
  }
  return rec;
}

// A file of records, each holding one text at the same offset.
std::string TextRecords(size_t size, size_t offset, const std::vector<std::string>& texts) {
  std::string out;
  for (const std::string& t : texts) out += Record(size, {{offset, t}});
  return out;
}

// LIMITS.RA from (level, minutes) pairs.
std::string Limits(const std::vector<std::pair<uint16_t, uint16_t>>& levels) {
  std::string out;
  for (auto [level, minutes] : levels) {
    RecordImage<80> rec;
    rec.SetU16(0, level);
    rec.SetU16(2, minutes);
    out += Bytes(rec);
  }
  return out;
}

// A board in a scratch directory: EXITINFO.BBS in the current directory,
// the .RA files in ra/, and RA naming it. The session is local, so opening
// starts no line.
class RaDataTest : public zevtest::PcTest {
 protected:
  void SetUp() override {
    PcTest::SetUp();
    raDir_ = dir_.path() + "/ra";
    ra_.Set(raDir_.c_str());
    Session.LocalMode = true;

    // Every byte distinct from its neighbours, so a byte moved or lost in a
    // write shows.
    for (size_t i = 0; i < info.bytes.size(); ++i) info.bytes[i] = static_cast<uint8_t>(i * 7 + 3);
    info.SetUserName("John Ronald Tolkien");
    info.SetSecurity(30);
    info.SetTimeLimit(60);
    info.SetLanguage(1);
    info.SetFileArea(1);
    info.SetFileGroup(1);
    info.SetMsgArea(1);
    info.SetMsgGroup(1);
    info.SetStatusPage(0);
    WriteExitInfoFile();
    WriteFile(Ra("CONFIG.RA"), std::string(RaConfigRecord::kSize, 'c'));
  }

  std::string Ra(const std::string& name) const { return raDir_ + "/" + name; }
  void WriteExitInfoFile() { WriteFile("EXITINFO.BBS", Bytes(info)); }
  ExitInfoRecord FileImage() {
    ExitInfoRecord r;
    std::string bytes = ReadFile("EXITINFO.BBS");
    EXPECT_EQ(bytes.size(), ExitInfoRecord::kSize);
    std::copy_n(bytes.begin(), std::min(bytes.size(), r.bytes.size()), r.bytes.begin());
    return r;
  }
  // A fresh session before each case of a table.
  void Reset() {
    Session = DoorSession{};
    Session.LocalMode = true;
  }

  zevtest::ScratchDir dir_;
  zevtest::ScopedEnv ra_{"RA", nullptr};
  std::string raDir_;
  ExitInfoRecord info;
};

TEST_F(RaDataTest, TimeLimitDiffersWhenTheCallersLevelAllowsOtherMinutes) {
  using Levels = std::vector<std::pair<uint16_t, uint16_t>>;
  const Levels upTo20{{10, 11}, {20, 21}, {50, 51}};
  const Levels with30{{10, 11}, {30, 31}, {50, 51}};
  struct Case {
    const char* what;
    bool present;
    std::string limits;
    uint16_t timeLimit;
    bool differs;
  } cases[] = {
      {"level 20 chosen", true, Limits(upTo20), 21, false},
      {"not the first level", true, Limits(upTo20), 11, true},
      {"not the level above", true, Limits(upTo20), 51, true},
      {"equal level chosen", true, Limits(with30), 31, false},
      {"equal level, other minutes", true, Limits(with30), 51, true},
      {"no level qualifies: 0 minutes", true, Limits({{50, 51}}), 0, false},
      {"no level qualifies, limit set", true, Limits({{50, 51}}), 45, true},
      {"search stops at the first level reaching 30", true, Limits({{10, 11}, {40, 41}, {20, 21}}),
       11, false},
      {"missing file", false, "", 45, false},
      {"empty file reads nothing", true, "", 45, false},
      {"a partial record is a failed read", true, Limits({{10, 11}}) + std::string(30, '\x01'), 45,
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Reset();
    std::filesystem::remove(Ra("LIMITS.RA"));
    if (c.present) WriteFile(Ra("LIMITS.RA"), c.limits);
    info.SetTimeLimit(c.timeLimit);
    WriteExitInfoFile();
    OpenDoorData();
    EXPECT_EQ(Session.TimeLimitDiffers, c.differs);
  }
}

TEST_F(RaDataTest, UserNameSplitsAtTheFirstBlank) {
  struct Case {
    const char* name;
    const char* first;
    const char* last;
  } cases[] = {
      {"John Ronald Tolkien", "John", "Ronald Tolkien"},
      {"Sysop", "Sysop", ""},
      {"Two  Blanks", "Two", " Blanks"},
      {"", "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Reset();
    info.SetUserName(c.name);
    WriteExitInfoFile();
    OpenDoorData();
    EXPECT_EQ(Session.FirstName.str(), c.first);
    EXPECT_EQ(Session.LastName.str(), c.last);
  }
}

TEST_F(RaDataTest, AreaAndGroupNamesComeFromTheCurrentRecords) {
  const std::string cut(40, 'L');
  struct Case {
    const char* what;
    uint16_t number;  // FileArea, FileGroup, MsgArea and MsgGroup alike
    bool filesPresent;
    const char* fileArea;
    const char* filePath;
    const char* fileGroup;
    const char* msgArea;
    const char* msgGroup;
  } cases[] = {
      {"first records", 1, true, "Uploads", "/files/up/", "Files group", "General", "Mail group"},
      {"second records, a name too long is cut to 40", 2, true, cut.c_str(), "/files/new/", "Games",
       "Local chat", "Net mail"},
      {"0 asks for a record far past the end", 0, true, "", "kept", "", "", ""},
      {"beyond the last record", 3, true, "", "kept", "", "", ""},
      {"files missing", 1, false, "", "kept", "", "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    for (const char* name : {"files.ra", "FGROUPS.RA", "MESSAGES.RA", "MGROUPS.RA"})
      std::filesystem::remove(Ra(name));
    if (c.filesPresent) {
      std::string second = Record(168, {{4, cut}, {46, "/files/new/"}});
      second[4] = static_cast<char>(200);  // a length byte past the field reads as 40
      std::string files = Record(168, {{4, "Uploads"}, {46, "/files/up/"}}) + second;
      WriteFile(Ra("files.ra"), files);  // the name's letter case does not matter
      WriteFile(Ra("FGROUPS.RA"), TextRecords(153, 2, {"Files group", "Games"}));
      WriteFile(Ra("MESSAGES.RA"), TextRecords(224, 4, {"General", "Local chat"}));
      WriteFile(Ra("MGROUPS.RA"), TextRecords(153, 2, {"Mail group", "Net mail"}));
    }
    Reset();
    Session.FileAreaPath = "kept";
    info.SetFileArea(c.number);
    info.SetFileGroup(c.number);
    info.SetMsgArea(c.number);
    info.SetMsgGroup(c.number);
    WriteExitInfoFile();
    OpenDoorData();
    EXPECT_EQ(Session.FileAreaName.str(), c.fileArea);
    EXPECT_EQ(Session.FileAreaPath.str(), c.filePath);
    EXPECT_EQ(Session.FileGroupName.str(), c.fileGroup);
    EXPECT_EQ(Session.MsgAreaName.str(), c.msgArea);
    EXPECT_EQ(Session.MsgGroupName.str(), c.msgGroup);
  }
}

TEST_F(RaDataTest, OpeningDrawsTheStatusPageTheDropFileNames) {
  struct Case {
    uint8_t page;
    const char* row24Start;
  } cases[] = {{6, "ALT:[C]HAT"}, {0, "          "}, {11, "          "}};
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.page));
    Reset();
    for (int i = 0; i < 80 * 25; ++i) pc->Mem().Screen()[i * 2] = ' ';
    info.SetStatusPage(c.page);
    WriteExitInfoFile();
    OpenDoorData();
    EXPECT_EQ(Row(24).substr(0, 10), c.row24Start);
  }
}

TEST_F(RaDataTest, CloseWritesTheImageBackWholeAndExactly2363Bytes) {
  info.SetLanguage(0);
  WriteFile("EXITINFO.BBS", Bytes(info) + std::string(40, 'x'));  // a longer file is accepted
  OpenDoorData();
  ASSERT_TRUE(Session.DoorDataLoaded);
  CloseDoorData();

  EXPECT_FALSE(Session.DoorDataLoaded);
  EXPECT_EQ(Session.ExitInfo, nullptr);
  EXPECT_EQ(Session.RaConfig, nullptr);
  ExitInfoRecord expected = info;
  expected.SetLanguage(1);  // language 0 comes back as 1
  EXPECT_EQ(Bytes(FileImage()), Bytes(expected));
  EXPECT_FALSE(std::filesystem::exists("EXITINFO.$$$"));
}

TEST_F(RaDataTest, SecondOpenWritesTheFirstImageBeforeReadingAgain) {
  OpenDoorData();
  Session.ExitInfo->SetSecurity(77);
  OpenDoorData();
  EXPECT_TRUE(Session.DoorDataLoaded);
  EXPECT_EQ(Session.ExitInfo->Security(), 77);
  EXPECT_EQ(FileImage().Security(), 77);
}

TEST_F(RaDataTest, UnusableDropFileOrConfigHaltsWithItsMessage) {
  struct Case {
    const char* what;
    int exitInfoBytes;  // -1: no file
    int configBytes;
    const char* message;
    bool raSet;
    // The line under it: the path looked for (below the scratch directory
    // unless it begins with a separator), why, and RA.
    std::string path, why;
  } cases[] = {
      {"drop file missing", -1, 6331, kNotFoundExitInfo, true, "EXITINFO.BBS",
       "No such file or directory"},
      {"drop file short", 2362, 6331, kNotFoundExitInfo, true, "EXITINFO.BBS",
       "shorter than 2363 bytes"},
      {"config missing", 2363, -1, kNotFoundConfig, true, "ra/CONFIG.RA",
       "No such file or directory"},
      {"config short", 2363, 6330, kNotFoundConfig, true, "ra/CONFIG.RA",
       "shorter than 6331 bytes"},
      {"RA unset", 2363, 6331, kNotFoundConfig, false, "/CONFIG.RA", "No such file or directory"},
  };
  info.SetLanguage(0);  // would become 1 if anything were written back
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Reset();
    std::filesystem::remove("EXITINFO.BBS");
    std::filesystem::remove(Ra("CONFIG.RA"));
    if (c.exitInfoBytes >= 0) WriteFile("EXITINFO.BBS", Bytes(info).substr(0, c.exitInfoBytes));
    if (c.configBytes >= 0) WriteFile(Ra("CONFIG.RA"), std::string(c.configBytes, 'c'));
    pc->Mem().Screen()[160 * 6] = 'J';  // something on row 7 that the clear removes
    zevtest::ScopedEnv ra("RA", c.raSet ? raDir_.c_str() : nullptr);

    EXPECT_PROGRAM_EXIT(OpenDoorData(), 0);
    std::string message = c.message;
    EXPECT_EQ(Row(1), message + std::string(80 - message.size(), ' '));
    EXPECT_EQ(AttrAt(1, 1), 15);
    const std::string path = c.path[0] == '/' ? c.path : dir_.path() + "/" + c.path;
    const std::string second = "\xfe Looked for " + path + ": " + c.why + "; " +
                               (c.raSet ? "RA=" + raDir_ : std::string("RA is not set"));
    EXPECT_EQ((Row(2) + Row(3) + Row(4)).substr(0, second.size()), second);
    EXPECT_EQ(Row(7), std::string(80, ' '));
    EXPECT_FALSE(Session.DoorDataLoaded);
    EXPECT_EQ(Session.ExitInfo, nullptr);
    EXPECT_EQ(Session.RaConfig, nullptr);
    EXPECT_EQ(ReadFile("EXITINFO.BBS"),
              c.exitInfoBytes < 0 ? "" : Bytes(info).substr(0, c.exitInfoBytes));
  }
}

TEST_F(RaDataTest, HandOverReadsBackWhatTheOutsideWroteAndHaltsWhenItIsGone) {
  OpenDoorData();
  WriteExitInfo();
  ExitInfoRecord changed = FileImage();
  changed.SetSecurity(99);
  WriteFile("EXITINFO.BBS", Bytes(changed));
  ReadExitInfo();
  EXPECT_EQ(Session.ExitInfo->Security(), 99);

  std::filesystem::remove("EXITINFO.BBS");
  EXPECT_PROGRAM_EXIT(ReadExitInfo(), 0);
  EXPECT_EQ(Row(1).substr(0, 39), kNotFoundExitInfo);
  EXPECT_EQ(Session.ExitInfo, nullptr);
  EXPECT_FALSE(std::filesystem::exists("EXITINFO.BBS"));
}

// After the door data is loaded, a drop file that is there but cannot be
// read keeps the session's record: the sysop reads which file, why, and
// that what was changed there was not taken. The session goes on.
TEST_F(RaDataTest, ReadBackOfAFileThatIsThereButUnusableKeepsTheRecord) {
  struct Case {
    const char* what;
    void (*place)();
    const char* why;
  } cases[] = {
      {"short", [] { WriteFile("EXITINFO.BBS", std::string(100, 'x')); },
       "shorter than 2363 bytes"},
      {"a FIFO", [] { ASSERT_EQ(mkfifo("EXITINFO.BBS", 0600), 0); }, "not a regular file"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Reset();
    WriteExitInfoFile();
    OpenDoorData();
    Session.ExitInfo->SetSecurity(5);
    std::filesystem::remove("EXITINFO.BBS");
    c.place();
    ReadExitInfo();
    EXPECT_EQ(Session.ExitInfo->Security(), 5);
    EXPECT_TRUE(Session.DoorDataLoaded);
    std::string screen;
    for (int row = 1; row <= 25; ++row) screen += Row(row);
    EXPECT_NE(screen.find("EXITINFO.BBS (" + std::string(c.why) + "): what was changed there"),
              std::string::npos)
        << screen;
    std::filesystem::remove("EXITINFO.BBS");
  }
}

TEST_F(RaDataTest, ReadOnlyConfigIsAReadOnlyDropFileIsNot) {
  if (!zevtest::MakeReadOnly(Ra("CONFIG.RA"))) GTEST_SKIP() << "root may write read-only files";
  OpenDoorData();
  EXPECT_TRUE(Session.DoorDataLoaded);

  // A drop file that may not be written is left as it is...
  ASSERT_TRUE(zevtest::MakeReadOnly("EXITINFO.BBS"));
  Session.ExitInfo->SetSecurity(5);
  WriteExitInfo();
  EXPECT_EQ(ReadFile("EXITINFO.BBS"), Bytes(info));
  EXPECT_FALSE(std::filesystem::exists("EXITINFO.$$$"));

  // ...and cannot be opened for the next session.
  Reset();
  EXPECT_PROGRAM_EXIT(OpenDoorData(), 0);
  EXPECT_EQ(Row(1).substr(0, 39), kNotFoundExitInfo);
}

// Something that is no file where the new image goes (a device that
// reports a full disk, a FIFO that would block): the old drop file stays
// whole, the write does not wait, and the sysop reads which file was not
// written, why, and that the caller's changes are lost.
TEST_F(RaDataTest, FailedWriteLeavesTheOldDropFileWholeAndIsReported) {
  struct Case {
    const char* what;
    void (*place)();
  } cases[] = {
      {"a device", [] { std::filesystem::create_symlink("/dev/full", "EXITINFO.$$$"); }},
      {"a FIFO", [] { ASSERT_EQ(mkfifo("EXITINFO.$$$", 0600), 0); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Reset();
    WriteExitInfoFile();
    OpenDoorData();
    Session.ExitInfo->SetSecurity(5);
    c.place();
    WriteExitInfo();
    EXPECT_EQ(ReadFile("EXITINFO.BBS"), Bytes(info));
    std::string screen;
    for (int row = 1; row <= 25; ++row) screen += Row(row);
    EXPECT_NE(screen.find("EXITINFO.BBS (not a regular file): the caller's changes were not"),
              std::string::npos)
        << screen;

    // Without the obstacle the same image is written.
    std::filesystem::remove("EXITINFO.$$$");
    WriteExitInfo();
    EXPECT_EQ(FileImage().Security(), 5);
  }
}

TEST_F(RaDataTest, RaFilesAreJoinedWithOneSeparator) {
  struct Case {
    const char* ra;  // null: unset
    const char* path;
  } cases[] = {
      {"C:\\RA", "C:\\RA\\CONFIG.RA"},
      {"C:\\RA\\", "C:\\RA\\CONFIG.RA"},
      {"C:\\RA\\\\", "C:\\RA\\CONFIG.RA"},
      {"/home/bbs/ra/", "/home/bbs/ra/CONFIG.RA"},
      {"/home/bbs/ra", "/home/bbs/ra\\CONFIG.RA"},
      {nullptr, "\\CONFIG.RA"},  // the root of the current drive
      {"", "\\CONFIG.RA"},
  };
  for (const Case& c : cases) {
    ra_.Set(c.ra);
    EXPECT_EQ(RaFilePath("CONFIG.RA").str(), c.path) << (c.ra ? c.ra : "(unset)");
  }
}

TEST_F(RaDataTest, RaWithOrWithoutClosingSeparatorFindsTheBoard) {
  WriteFile(Ra("MESSAGES.RA"), TextRecords(224, 4, {"General"}));
  for (std::string ra : {raDir_, raDir_ + "/", raDir_ + "\\", raDir_ + "/\\"}) {
    SCOPED_TRACE(ra);
    Reset();
    ra_.Set(ra.c_str());
    OpenDoorData();
    EXPECT_EQ(Session.MsgAreaName.str(), "General");
  }
}

}  // namespace
}  // namespace door
