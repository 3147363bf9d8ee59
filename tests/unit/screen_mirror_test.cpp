#include "platform/host/screen_mirror.h"

#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace platform::host {
namespace {

class ScreenMirrorTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/zev-mirror-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    path_ = dir_ + "/screen.bin";
    cells_.assign(4000, 0);
    for (int i = 0; i < 2000; ++i) {
      cells_[i * 2] = static_cast<uint8_t>(i);
      cells_[i * 2 + 1] = static_cast<uint8_t>(i * 7);
    }
  }
  void TearDown() override { std::system(("rm -rf " + dir_).c_str()); }

  ScreenImage Image(int column = 1, int row = 1) { return {cells_.data(), column, row}; }
  std::vector<uint8_t> File() {
    std::ifstream in(path_, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  }
  std::vector<std::string> DirEntries() {
    std::vector<std::string> names;
    DIR* d = opendir(dir_.c_str());
    while (dirent* e = readdir(d)) {
      std::string name = e->d_name;
      if (name != "." && name != "..") names.push_back(name);
    }
    closedir(d);
    return names;
  }

  std::string dir_, path_;
  std::vector<uint8_t> cells_;
  int64_t now_ = 0;
  std::function<int64_t()> clock_ = [this] { return now_; };
};

TEST_F(ScreenMirrorTest, FileHoldsTheCellsThenTheCursorOneBased) {
  struct Case {
    int column, row;
    uint8_t fileColumn, fileRow;
  } cases[] = {
      {1, 1, 1, 1}, {80, 25, 80, 25}, {17, 4, 17, 4},
      {0, 0, 1, 1}, {300, -5, 80, 1}, {81, 26, 80, 25},
  };
  for (const Case& c : cases) {
    ScreenMirror m(path_, clock_);
    m.Present(Image(c.column, c.row), true);
    std::vector<uint8_t> file = File();
    ASSERT_EQ(file.size(), 4002u);
    EXPECT_TRUE(std::equal(cells_.begin(), cells_.end(), file.begin()));
    EXPECT_EQ(file[4000], c.fileColumn) << c.column;
    EXPECT_EQ(file[4001], c.fileRow) << c.row;
  }
}

TEST_F(ScreenMirrorTest, WritesAtMostEveryFiftyMillisecondsAndHoldsBackTheRest) {
  ScreenMirror m(path_, clock_);
  m.Present(Image(), false);  // the first state goes out at once
  EXPECT_EQ(m.Writes(), 1);
  EXPECT_EQ(m.PendingMs(), -1);
  cells_[0] = 'A';
  now_ = 10;
  m.Present(Image(), false);
  EXPECT_EQ(m.Writes(), 1);
  EXPECT_NE(File()[0], 'A');
  now_ = 20;
  m.Present(Image(), true);  // before a wait: held back, and the wait told when
  EXPECT_EQ(m.Writes(), 1);
  EXPECT_EQ(m.PendingMs(), 30);
  now_ = 50;
  m.Present(Image(), true);  // the wait woke when it was due
  EXPECT_EQ(m.Writes(), 2);
  EXPECT_EQ(File()[0], 'A');
  EXPECT_EQ(m.PendingMs(), -1);
  // Forced presents come before every wait; an unchanged screen is not
  // written again.
  for (now_ = 60; now_ < 500; now_ += 10) m.Present(Image(), true);
  EXPECT_EQ(m.Writes(), 2);
  cells_[0] = 'B';
  now_ = 500;
  m.Present(Image(), false);
  EXPECT_EQ(m.Writes(), 3);
  // A cursor move alone is a change.
  now_ = 600;
  m.Present(Image(2, 1), false);
  EXPECT_EQ(m.Writes(), 4);
  EXPECT_EQ(File()[4000], 2);
}

TEST_F(ScreenMirrorTest, SuspendWritesTheFinalStateEvenWhenThrottled) {
  ScreenMirror m(path_, clock_);
  m.Present(Image(), false);
  cells_[10] = 'Z';
  now_ = 5;
  m.Present(Image(), false);
  m.Suspend();
  EXPECT_EQ(File()[10], 'Z');
}

TEST_F(ScreenMirrorTest, ReplacementIsAtomic) {
  ScreenMirror m(path_, clock_);
  m.Present(Image(), true);
  // A reader that has the file open keeps a whole, unchanged screen while
  // the next state is written: the file is replaced, not rewritten.
  int reader = ::open(path_.c_str(), O_RDONLY);
  ASSERT_GE(reader, 0);
  cells_.assign(4000, 'N');
  now_ = 100;
  m.Present(Image(5, 5), true);
  std::vector<uint8_t> old(4002);
  ASSERT_EQ(::pread(reader, old.data(), old.size(), 0), 4002);
  ::close(reader);
  EXPECT_NE(old[0], 'N');
  EXPECT_EQ(old[4000], 1);
  EXPECT_EQ(File()[0], 'N');
  // No temporary file is left behind.
  EXPECT_EQ(DirEntries(), std::vector<std::string>{"screen.bin"});
}

TEST_F(ScreenMirrorTest, NewFileIsPrivateAndAnExistingOneKeepsItsPermissions) {
  {
    ScreenMirror m(path_, clock_);
    m.Present(Image(), true);
  }
  struct stat st {};
  ASSERT_EQ(::stat(path_.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  ASSERT_EQ(::chmod(path_.c_str(), 0640), 0);
  ScreenMirror m(path_, clock_);
  m.Present(Image(), true);
  ASSERT_EQ(::stat(path_.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0640u);
}

TEST_F(ScreenMirrorTest, UnwritablePlaceIsReportedAndNeverStopsTheDoor) {
  struct Case {
    std::string path;
    const char* says;
  } cases[] = {
      {dir_ + "/missing/screen.bin", "No such file"},
      {dir_, "directory"},
  };
  for (const Case& c : cases) {
    EXPECT_NE(CheckMirrorPath(c.path).find(c.says), std::string::npos) << c.path;
    ScreenMirror m(c.path, clock_);
    m.Present(Image(), true);
    m.Present(Image(), true);
    m.Suspend();
    EXPECT_EQ(m.Writes(), 0);
    EXPECT_NE(m.LastError().find(c.path), std::string::npos) << m.LastError();
  }
  EXPECT_EQ(CheckMirrorPath(path_), "");
  EXPECT_EQ(DirEntries(), std::vector<std::string>{}) << "the check leaves nothing behind";
}

}  // namespace
}  // namespace platform::host
