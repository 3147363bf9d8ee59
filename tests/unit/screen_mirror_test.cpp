#include "platform/host/screen_mirror.h"

#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <functional>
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
  std::vector<uint8_t> File() { return Read(path_); }
  static std::vector<uint8_t> Read(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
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

// Each image has every cell and the cursor of its own, so that a reader
// would see a mix of two.
void Fill(std::vector<uint8_t>& cells, int k) {
  cells.assign(4000, static_cast<uint8_t>(k));
}
bool Whole(const std::vector<uint8_t>& file, int k) {
  return file.size() == 4002 && file[4000] == k % 80 + 1 &&
         std::all_of(file.begin(), file.begin() + 4000,
                     [k](uint8_t b) { return b == static_cast<uint8_t>(k); });
}
std::vector<uint8_t> ReadFd(int fd) {
  std::vector<uint8_t> bytes(8192);
  ssize_t n = ::pread(fd, bytes.data(), bytes.size(), 0);
  bytes.resize(n < 0 ? 0 : static_cast<size_t>(n));
  return bytes;
}

TEST_F(ScreenMirrorTest, ReaderAlwaysSeesAWholeImage) {
  ScreenMirror m(path_, clock_);
  // Readers open the mirror 1 ms before each write: each keeps the image
  // it opened through that write, and the file as it is now is whole.
  int reader = -1;
  for (int k = 0; k < 300; ++k) {
    now_ += 49;
    if (reader >= 0) ::close(reader);
    reader = k > 0 ? ::open(path_.c_str(), O_RDONLY) : -1;
    Fill(cells_, k);
    now_ += 1;
    m.Present(Image(k % 80 + 1, 1), false);
    ASSERT_EQ(m.Writes(), k + 1);
    ASSERT_TRUE(Whole(File(), k)) << k;
    if (k > 0) {
      ASSERT_TRUE(Whole(ReadFd(reader), k - 1)) << k;
    }
  }
  // A suspend writes sooner than the pace: the image the last write put
  // aside, which `reader` opened just before it, is not written into.
  Fill(cells_, 300);
  now_ += 1;
  m.Present(Image(300 % 80 + 1, 1), false);
  EXPECT_EQ(m.Writes(), 300) << "within the pace";
  m.Suspend();
  EXPECT_TRUE(Whole(File(), 300));
  EXPECT_TRUE(Whole(ReadFd(reader), 298));
  ::close(reader);
}

TEST_F(ScreenMirrorTest, SpareLivesBesideTheMirrorUntilSuspend) {
  ScreenMirror m(path_, clock_);
  EXPECT_EQ(m.SparePath(), dir_ + "/.screen.bin.spare");
  for (int k = 0; k < 3; ++k) {
    cells_[0] = static_cast<uint8_t>(k);
    now_ += 100;
    m.Present(Image(), false);
  }
  std::vector<std::string> entries = DirEntries();
  std::sort(entries.begin(), entries.end());
  EXPECT_EQ(entries, (std::vector<std::string>{".screen.bin.spare", "screen.bin"}));
  m.Suspend();
  EXPECT_EQ(DirEntries(), std::vector<std::string>{"screen.bin"});
  // Written again after a suspend (a program ran), and gone at the end.
  cells_[0] = 'R';
  now_ += 100;
  m.Present(Image(), false);
  EXPECT_EQ(File()[0], 'R');
  {
    ScreenMirror gone(path_, clock_);
    gone.Present(Image(), true);
  }
  EXPECT_EQ(DirEntries(), std::vector<std::string>{"screen.bin"});
}

// A spare left by a door that was killed is taken over or replaced; one
// that is not the door's own plain file is never written through.
TEST_F(ScreenMirrorTest, StaleSpareAtStartDoesNoHarm) {
  const std::string spare = dir_ + "/.screen.bin.spare";
  const std::string other = dir_ + "/other";
  struct Case {
    const char* what;
    std::function<void()> leave;
  } cases[] = {
      {"an old image, shared with all",
       [&] {
         std::ofstream(spare) << std::string(4002, 'S');
         ::chmod(spare.c_str(), 0644);
       }},
      {"a longer file", [&] { std::ofstream(spare) << std::string(9000, 'L'); }},
      {"an empty file", [&] { std::ofstream{spare}; }},
      {"a link to another file", [&] { ::symlink(other.c_str(), spare.c_str()); }},
      {"a second name of another file", [&] { ::link(other.c_str(), spare.c_str()); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::system(("rm -rf " + dir_ + "/* " + dir_ + "/.[!.]*").c_str());
    std::ofstream(other) << "keep";
    c.leave();
    {
      ScreenMirror m(path_, clock_);
      for (int k = 0; k < 3; ++k) {
        Fill(cells_, k);
        now_ += 100;
        m.Present(Image(k % 80 + 1, 1), false);
        EXPECT_TRUE(Whole(File(), k)) << k;
      }
      EXPECT_EQ(m.LastError(), "");
      struct stat st {};
      ASSERT_EQ(::stat(path_.c_str(), &st), 0);
      EXPECT_EQ(st.st_mode & 0777, 0600u) << "a new mirror is private";
    }
    std::ifstream in(other);
    std::string kept((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(kept, "keep");
    struct stat st {};
    EXPECT_NE(::lstat(spare.c_str(), &st), 0) << "removed at the end";
  }
}

// Whatever someone does to the mirror while the door runs, the next
// change puts the current screen there, and the writes after it too.
TEST_F(ScreenMirrorTest, MirrorRemovedOrReplacedComesBack) {
  const std::string kept = dir_ + "/kept";
  struct Case {
    const char* what;
    std::function<void()> act;
  } cases[] = {
      {"removed", [&] { ::unlink(path_.c_str()); }},
      {"replaced by another file",
       [&] {
         std::ofstream(dir_ + "/new") << std::string(4002, 'X');
         ::rename((dir_ + "/new").c_str(), path_.c_str());
       }},
      {"moved away, another put in",
       [&] {
         ::rename(path_.c_str(), kept.c_str());
         std::ofstream(path_) << std::string(4002, 'X');
       }},
      {"copied over", [&] { std::ofstream(path_) << std::string(100, 'X'); }},
      {"kept under a second name", [&] { ::link(path_.c_str(), kept.c_str()); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::system(("rm -rf " + dir_ + "/* " + dir_ + "/.[!.]*").c_str());
    ScreenMirror m(path_, clock_);
    int k = 0;
    for (; k < 3; ++k) {
      Fill(cells_, k);
      now_ += 100;
      m.Present(Image(k % 80 + 1, 1), false);
    }
    c.act();
    std::vector<uint8_t> keptBefore = Read(kept);
    for (int n = 0; n < 4; ++n, ++k) {
      Fill(cells_, k);
      now_ += 100;
      m.Present(Image(k % 80 + 1, 1), false);
      EXPECT_TRUE(Whole(File(), k)) << k;
    }
    EXPECT_EQ(m.LastError(), "");
    EXPECT_EQ(Read(kept), keptBefore) << "a file moved away or linked is left as it was";
  }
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
  for (int k = 0; k < 4; ++k) {
    // Also when the sysop changes them while the door runs.
    if (k == 2) {
      ASSERT_EQ(::chmod(path_.c_str(), 0604), 0);
    }
    cells_[0] = static_cast<uint8_t>(k);
    now_ += 100;
    m.Present(Image(), true);
    ASSERT_EQ(::stat(path_.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, k < 2 ? 0640u : 0604u) << k;
  }
  EXPECT_EQ(m.Writes(), 4);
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

// A probe the check cannot remove (a directory that takes new files but
// lets none go: append-only) is named with its reason; the mirror itself
// stays usable.
TEST_F(ScreenMirrorTest, AProbeThatCannotBeRemovedIsNamed) {
  const std::string place = dir_ + "/append-only";
  ASSERT_EQ(::mkdir(place.c_str(), 0700), 0);
  const int fd = ::open(place.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  int flags = 0;
  const bool set = fd >= 0 && ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0 &&
                   (flags |= FS_APPEND_FL, ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0);
  if (!set) {
    if (fd >= 0) ::close(fd);
    GTEST_SKIP() << "needs an append-only directory (chattr +a: root on ext4)";
  }
  std::string left;
  EXPECT_EQ(CheckMirrorPath(place + "/screen.bin", &left), "");
  EXPECT_EQ(left.rfind("cannot remove the probe file " + place + "/screen.bin.", 0), 0u) << left;
  EXPECT_NE(left.find(": Operation not permitted"), std::string::npos) << left;
  flags &= ~FS_APPEND_FL;
  ::ioctl(fd, FS_IOC_SETFLAGS, &flags);
  ::close(fd);
}

// A viewer's read takes a whole image from the mirror as the door wrote
// it, and says why a file is none.
TEST_F(ScreenMirrorTest, ViewerReadsWholeImagesOnly) {
  ScreenMirror m(path_, clock_);
  m.Present(Image(3, 4), true);
  MirrorImage image{};
  std::string why;
  ASSERT_TRUE(ReadWholeMirror(path_, &image, &why)) << why;
  EXPECT_EQ(std::vector<uint8_t>(image.begin(), image.end()), File());
  struct Case {
    const char* what;
    std::string bytes;  // written over the mirror; "-" removes it
    const char* says;
  } cases[] = {
      {"missing", "-", "No such file"},
      {"short", std::string(4001, 'x'), "4001 bytes, not 4002"},
      {"long", std::string(5000, 'x'), "(5000 bytes, not 4002)"},
      {"one byte long", std::string(4003, 'x'), "(4003 bytes, not 4002)"},
      {"far too long: its real size, not what was read", std::string(100000, 'x'),
       "(100000 bytes, not 4002)"},
      {"empty", "", "0 bytes"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::remove(path_.c_str());
    if (c.bytes != "-") std::ofstream(path_, std::ios::binary) << c.bytes;
    image[0] = 0xAB;
    EXPECT_FALSE(ReadWholeMirror(path_, &image, &why));
    EXPECT_NE(why.find(c.says), std::string::npos) << why;
    EXPECT_EQ(image[0], 0xAB) << "the last whole image stays";
  }
}

}  // namespace
}  // namespace platform::host
