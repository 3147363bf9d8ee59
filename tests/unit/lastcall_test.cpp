#include "app/lastcall.h"

#include <fcntl.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/door_run.h"
#include "tests/support/fake_host.h"
#include "tests/support/scratch_dir.h"

namespace app {
namespace {

TEST(AddSessionTest, MinutesOfOneCall) {
  struct Case {
    const char* logOn;
    const char* logOff;
    int32_t minutes;
  } cases[] = {
      {"10:00", "10:30", 30},
      {"23:50", "00:10", 20},    // past midnight
      {"10:05", "10:00", 1435},  // logoff before logon counts as past midnight
      {"10:00", "10:00", 0},
      {"00:00", "23:59", 1439},
      {"9:05", "10:00", 55},  // a one-digit hour is still a time
      // Texts that are no time of day: the call counts, its minutes do not.
      {"", "10:00", 0},
      {"10:00", "", 0},
      {"ab:cd", "10:00", 0},
      {"25:00", "10:00", 0},
      {"10:60", "11:00", 0},
      {"1000", "1030", 0},
      {"10:0", "10:30", 0},
      {"-1:00", "10:00", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.logOn) + " - " + c.logOff);
    CallerCount = 7;
    MinutesUsed = 100;
    AddSession(c.logOn, c.logOff);
    EXPECT_EQ(CallerCount, 8);
    EXPECT_EQ(MinutesUsed, 100 + c.minutes);
  }
}

class LastCallFileTest : public zevtest::PcTest {
 protected:
  void SetUp() override {
    PcTest::SetUp();
    path_ = dir_.path() + "/LASTCALL.BBS";
    CallerCount = MinutesUsed = -1;
  }
  void Write(const std::string& bytes) { zevtest::WriteFile(path_, bytes); }
  // Callers numbered by their Times, each on line from 10:00 to logOff.
  static std::vector<zevtest::Caller> Numbered(int n, const char* logOff = "10:02") {
    std::vector<zevtest::Caller> callers(static_cast<size_t>(n));
    for (int i = 0; i < n; ++i) {
      callers[static_cast<size_t>(i)].times = i;
      callers[static_cast<size_t>(i)].logOff = logOff;
    }
    return callers;
  }
  LString Path() const { return LString(path_); }

  zevtest::ScratchDir dir_;
  std::string path_;
};

// The counting pass skips calls without a speed and leaves the file at its
// first record again, for the list pass.
TEST_F(LastCallFileTest, CountsCallsWithASpeedAndRewinds) {
  std::vector<zevtest::Caller> callers = {
      {.name = "A", .baud = 2400, .times = 3, .logOn = "10:00", .logOff = "10:30"},
      {.name = "Gone", .baud = 0, .logOn = "01:00", .logOff = "09:00"},
      {.name = "B", .baud = 65535, .logOn = "23:50", .logOff = "00:10"},
  };
  Write(zevtest::LastCallBytes(callers));
  LastCallFile file;
  OpenLastCallFile(Path(), &file);
  CountCallers(&file);
  EXPECT_EQ(CallerCount, 2);
  EXPECT_EQ(MinutesUsed, 50);
  EXPECT_EQ(pc->Console().Attribute(), 15);

  ASSERT_FALSE(LastCallFileAtEnd(file));
  LastCallRecord record;
  std::vector<std::string> names;
  while (!LastCallFileAtEnd(file)) {
    ReadLastCall(&file, &record);
    names.push_back(record.Name().str());
  }
  EXPECT_EQ(names, (std::vector<std::string>{"A", "Gone", "B"}));
  CloseLastCallFile(&file);
}

TEST_F(LastCallFileTest, EmptyFileIsAtItsEndAtOnce) {
  Write("");
  LastCallFile file;
  OpenLastCallFile(Path(), &file);
  EXPECT_TRUE(LastCallFileAtEnd(file));
  CountCallers(&file);
  EXPECT_EQ(CallerCount, 0);
  EXPECT_EQ(MinutesUsed, 0);
  EXPECT_TRUE(LastCallFileAtEnd(file));
}

// Records come back whole and in order across the read-ahead chunks, in
// both passes.
TEST_F(LastCallFileTest, ManyRecordsInOrder) {
  const int n = 1000;
  Write(zevtest::LastCallBytes(Numbered(n)));
  LastCallFile file;
  OpenLastCallFile(Path(), &file);
  CountCallers(&file);
  EXPECT_EQ(CallerCount, n);
  EXPECT_EQ(MinutesUsed, 2 * n);
  LastCallRecord record;
  int i = 0;
  for (; !LastCallFileAtEnd(file) && i <= n; ++i) {
    ReadLastCall(&file, &record);
    ASSERT_EQ(record.Times(), i);
    ASSERT_EQ(record.LogOff(), "10:02");
  }
  EXPECT_EQ(i, n);
}

// A file that ends in part of a record: the whole records are read, the
// partial one stops the program with error 100, wherever it falls.
TEST_F(LastCallFileTest, TrailingPartialRecordIsReadError100) {
  struct Case {
    int records;
    size_t extra;
  } cases[] = {{3, 1}, {0, 117}, {256, 50}, {300, 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.records) + " records + " + std::to_string(c.extra));
    Write(zevtest::LastCallBytes(Numbered(c.records)) + std::string(c.extra, 'x'));
    LastCallFile file;
    OpenLastCallFile(Path(), &file);
    LastCallRecord record;
    for (int i = 0; i < c.records; ++i) {
      ASSERT_FALSE(LastCallFileAtEnd(file));
      ReadLastCall(&file, &record);
      ASSERT_EQ(record.Times(), i);
    }
    ASSERT_FALSE(LastCallFileAtEnd(file));
    EXPECT_PROGRAM_EXIT(ReadLastCall(&file, &record), 100);
    CloseLastCallFile(&file);
  }
  // The counting pass stops the same way, before any total is shown.
  Write(zevtest::LastCallBytes(Numbered(3)) + "x");
  LastCallFile file;
  OpenLastCallFile(Path(), &file);
  EXPECT_PROGRAM_EXIT(CountCallers(&file), 100);
  EXPECT_NE(Row(1).find("100"), std::string::npos) << Row(1);
}

TEST_F(LastCallFileTest, OpenFailuresGiveTheDosErrorNumber) {
  LastCallFile file;
  EXPECT_PROGRAM_EXIT(OpenLastCallFile(Path(), &file), 2);
  EXPECT_NE(Row(1).find("LASTCALL.BBS"), std::string::npos) << Row(1);
  EXPECT_PROGRAM_EXIT(OpenLastCallFile(LString(dir_.path() + "/nodir/LASTCALL.BBS"), &file), 3);
}

// The access mode of the host descriptor open on path, or -1.
int OpenAccessMode(const std::string& path) {
  for (const auto& fd : std::filesystem::directory_iterator("/proc/self/fd")) {
    std::error_code ec;
    if (std::filesystem::read_symlink(fd.path(), ec) != path) continue;
    std::string info = zevtest::ReadFile("/proc/self/fdinfo/" + fd.path().filename().string());
    size_t flags = info.find("flags:");
    if (flags == std::string::npos) return -1;
    return static_cast<int>(std::stol(info.substr(flags + 6), nullptr, 8) & O_ACCMODE);
  }
  return -1;
}

// The door only reads the file: it opens it read-only, so one the sysop
// made read-only opens as well.
TEST_F(LastCallFileTest, OpensReadOnly) {
  Write(zevtest::LastCallBytes(Numbered(2)));
  zevtest::MakeReadOnly(path_);  // with root's rights it stays writable; the mode still tells
  LastCallFile file;
  OpenLastCallFile(Path(), &file);
  EXPECT_EQ(OpenAccessMode(path_), O_RDONLY);
  CountCallers(&file);
  EXPECT_EQ(CallerCount, 2);
  CloseLastCallFile(&file);
}

}  // namespace
}  // namespace app
