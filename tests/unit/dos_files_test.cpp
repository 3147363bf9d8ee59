#include "platform/pc/dos_files.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <ctime>
#include <filesystem>
#include <string>

#include "tests/support/scratch_dir.h"

namespace platform::pc {
namespace {

using zevtest::WriteFile;

// Dates a directory back, so that its last change counts as settled (a
// change made just now is never trusted to show in the time stamp).
void Settle(const std::string& dir) {
  timespec past[2] = {{std::time(nullptr) - 60, 0}, {std::time(nullptr) - 60, 0}};
  ASSERT_EQ(utimensat(AT_FDCWD, dir.c_str(), past, 0), 0) << dir;
}

// A FIFO, a device or a directory where the door expects a file: "access
// denied" at once, and why; a FIFO without a writer never blocks open().
TEST(DosFiles, OnlyRegularFilesOpen) {
  zevtest::ScratchDir dir;
  ASSERT_EQ(mkfifo("PIPE.BBS", 0600), 0);
  std::filesystem::create_symlink("/dev/zero", "ZERO.BBS");
  std::filesystem::create_directory("FOLDER.BBS");
  WriteFile("PLAIN.BBS", "x");
  DosFiles files;
  struct Case {
    const char* name;
    OpenMode mode;
    int error;
  } cases[] = {
      {"PIPE.BBS", OpenMode::kRead, 5},        {"PIPE.BBS", OpenMode::kReadWrite, 5},
      {"ZERO.BBS", OpenMode::kRead, 5},        {"FOLDER.BBS", OpenMode::kRead, 5},
      {"FOLDER.BBS", OpenMode::kReadWrite, 5}, {"plain.bbs", OpenMode::kReadWrite, 0},
      {"NONE.BBS", OpenMode::kRead, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    int handle = -1;
    EXPECT_EQ(files.Open(c.name, c.mode, &handle), c.error);
    if (c.error == 5) {
      EXPECT_FALSE(files.lastError.empty());
    } else if (c.error == 0) {
      EXPECT_EQ(files.Close(handle), 0);
    }
  }
  int handle = -1;
  EXPECT_EQ(files.Create("PIPE.BBS", &handle), 5) << "nor is a FIFO created over";
  EXPECT_EQ(files.Create("NEW.BBS", &handle), 0);
  EXPECT_EQ(files.Close(handle), 0);
}

// An answer about a name is kept while the directories it came from stay
// as they were, and searched again as soon as one of them changes: a file
// added, removed, or given another letter case.
TEST(DosFiles, ExistsSearchesAgainOnlyWhenAPlaceChanged) {
  zevtest::ScratchDir dir;
  std::filesystem::create_directory("art");
  Settle("art");
  Settle(".");
  DosFiles files;
  const std::string name = dir.path() + "/ART/LASTCALL1.ANS";  // both matched by case

  struct Step {
    const char* what;
    void (*change)();
    bool exists;
    bool searched;
  } steps[] = {
      {"first look", [] {}, false, true},
      {"nothing changed", [] {}, false, false},
      {"the file appears", [] { WriteFile("art/lastcall1.ans", "x"); }, true, true},
      {"settled again", [] { Settle("art"); }, true, true},
      {"nothing changed since", [] {}, true, false},
      {"the file goes", [] { std::filesystem::remove("art/lastcall1.ans"); }, false, true},
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(s.what);
    s.change();
    const int before = files.Searches();
    EXPECT_EQ(files.Exists(name), s.exists);
    EXPECT_EQ(files.Searches() - before, s.searched ? 1 : 0);
  }
}

// A change made just now may share its time stamp with the next one, so
// it is looked at again every time until it has settled.
TEST(DosFiles, FreshChangesAreNotTrusted) {
  zevtest::ScratchDir dir;
  WriteFile("X.ANS", "x");
  DosFiles files;
  EXPECT_TRUE(files.Exists("X.ANS"));
  std::filesystem::remove("X.ANS");
  const int before = files.Searches();
  EXPECT_FALSE(files.Exists("X.ANS"));
  EXPECT_FALSE(files.Exists("X.ANS"));
  EXPECT_EQ(files.Searches() - before, 2);
}

}  // namespace
}  // namespace platform::pc
