#include "platform/pc/dos_files.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <ctime>
#include <filesystem>
#include <functional>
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

// Without the kernel's reports, an answer about a name is kept while the
// directories it came from stay as they were, and searched again as soon
// as one of them changes: a file added, removed, or given another letter
// case.
TEST(DosFiles, WithoutAWatchExistsSearchesAgainOnlyWhenAPlaceChanged) {
  zevtest::ScratchDir dir;
  std::filesystem::create_directory("art");
  Settle("art");
  Settle(".");
  DosFiles files;
  files.UseStampsOnly();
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

std::string Content(DosFiles& files, const std::string& name) {
  int handle = -1;
  if (files.Open(name, OpenMode::kRead, &handle) != 0) return "(none)";
  char buf[16];
  uint32_t got = 0;
  files.Read(handle, buf, sizeof buf, &got);
  files.Close(handle);
  return std::string(buf, got);
}

// Where the kernel reports changes, a kept answer needs no settling time:
// every change to the name or to a directory on the way to it shows at
// the next look, and the file opened is the one a new search would find;
// changes to other names in the same directories cost no search.
TEST(DosFiles, AWatchedAnswerSeesEveryChangeAtOnce) {
  namespace fs = std::filesystem;
  zevtest::ScratchDir dir;
  fs::create_directories("door/art");
  fs::create_directory("elsewhere");
  WriteFile("door/art/lastcall1.ans", "a");
  DosFiles files;
  const std::string name = dir.path() + "/DOOR/ART/LASTCALL1.ANS";

  struct Step {
    const char* what;
    void (*change)();
    const char* content;  // nullptr: not there
    bool searched;
  } steps[] = {
      {"first look", [] {}, "a", true},
      {"nothing changed", [] {}, "a", false},
      {"other names change beside it",
       [] {
         WriteFile("door/art/screen.tmp", "x");
         fs::rename("door/art/screen.tmp", "door/art/screen.bin");
         WriteFile("door/other.ans", "x");
         WriteFile("mirror.bin", "x");
       },
       "a", false},
      {"the file is removed", [] { fs::remove("door/art/lastcall1.ans"); }, nullptr, true},
      {"it comes back in another case", [] { WriteFile("door/art/LastCall1.Ans", "b"); }, "b",
       true},
      {"a second case variant appears", [] { WriteFile("door/art/LASTCALL1.ANS", "c"); }, "c",
       true},
      {"the exact name is renamed away",
       [] { fs::rename("door/art/LASTCALL1.ANS", "elsewhere/x"); }, "b", true},
      {"the variant is renamed away",
       [] { fs::rename("door/art/LastCall1.Ans", "door/art/old.ans"); }, nullptr, true},
      {"renamed back", [] { fs::rename("door/art/old.ans", "door/art/lastcall1.ans"); }, "b", true},
      {"the directory is replaced",
       [] {
         fs::rename("door/art", "door/art.old");
         fs::create_directory("door/ART");
         WriteFile("door/ART/lastcall1.ans", "d");
       },
       "d", true},
      {"a directory above is replaced",
       [] {
         fs::rename("door", "door.old");
         fs::create_directories("door/art");
       },
       nullptr, true},
      {"the directory above moves back",
       [] {
         fs::remove_all("door");
         fs::rename("door.old", "door");
       },
       "d", true},
      {"a symbolic link at the end",
       [] {
         fs::remove("door/ART/lastcall1.ans");
         WriteFile("elsewhere/target", "e");
         fs::create_symlink("../../elsewhere/target", "door/ART/LASTCALL1.ANS");
       },
       "e", true},
      {"its target goes", [] { fs::remove("elsewhere/target"); }, nullptr, true},
      {"and comes back", [] { WriteFile("elsewhere/target", "f"); }, "f", true},
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(s.what);
    s.change();
    const int before = files.Searches();
    EXPECT_EQ(files.Exists(name), s.content != nullptr);
    EXPECT_EQ(files.Searches() - before, s.searched ? 1 : 0);
    EXPECT_EQ(Content(files, name), s.content ? s.content : "(none)");
  }
}

// Makes a change in a program of its own and waits for it to end, as a
// change made by someone else that the door learns of before it looks.
void Elsewhere(const std::function<void()>& change) {
  pid_t pid = fork();
  if (pid == 0) {
    change();
    _exit(0);
  }
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

void Make(const std::string& path) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (fd < 0 || ::close(fd) != 0) _exit(1);
}

// Whoever makes a change, the very next look sees it, with no time
// between: another program, or the files themselves (a node message is
// deleted once shown and must not be found again). Two sets of files in
// one program each see every change, also one that came among many
// changes to other names while nobody looked. With the kernel's signal
// held off (a mask inherited from whoever started the door), every look
// asks the kernel instead, with the same answers.
class DosFilesChanges : public testing::TestWithParam<bool> {};

TEST_P(DosFilesChanges, AWatchedAnswerSeesAChangeByAnyoneAtOnce) {
  namespace fs = std::filesystem;
  zevtest::ScratchDir dir;
  sigset_t io, before;
  sigemptyset(&io);
  sigaddset(&io, SIGIO);
  ASSERT_EQ(pthread_sigmask(GetParam() ? SIG_BLOCK : SIG_UNBLOCK, &io, &before), 0);
  DosFiles files, other;
  const std::string name = dir.path() + "/NODE1.RA";
  struct Step {
    const char* what;
    std::function<void()> change;
    bool exists;
  } steps[] = {
      {"first look", [] {}, false},
      {"another program creates it", [] { Elsewhere([] { Make("node1.ra"); }); }, true},
      {"another program renames it away",
       [] { Elsewhere([] { fs::rename("node1.ra", "gone.ra"); }); }, false},
      {"and back in another case", [] { Elsewhere([] { fs::rename("gone.ra", "Node1.Ra"); }); },
       true},
      {"another program deletes it", [] { Elsewhere([] { fs::remove("Node1.Ra"); }); }, false},
      {"it comes after many other names",
       [] {
         Elsewhere([] {
           for (int i = 0; i < 200; ++i) Make("other" + std::to_string(i));
           Make("NODE1.RA");
         });
       },
       true},
      {"the files delete it", [&] { EXPECT_EQ(files.Delete(name), 0); }, false},
      {"created here", [] { Make("node1.ra"); }, true},
      {"removed here", [] { fs::remove("node1.ra"); }, false},
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(s.what);
    s.change();
    EXPECT_EQ(files.Exists(name), s.exists);
    EXPECT_EQ(other.Exists("node1.ra"), s.exists);
  }
  pthread_sigmask(SIG_SETMASK, &before, nullptr);
}

INSTANTIATE_TEST_SUITE_P(SignalHeldOff, DosFilesChanges, testing::Bool());

// A file opened for reading again while its kept answer holds takes up
// the descriptor of its last close, and reads from the start what a new
// open would read: a rewrite in place shows. A file put in the name's
// place, or a change of its permissions, makes a new open.
TEST(DosFiles, AFileOpenedAgainReadsWhatANewOpenWould) {
  namespace fs = std::filesystem;
  zevtest::ScratchDir dir;
  WriteFile("back.ans", "first");
  DosFiles files;
  const std::string name = dir.path() + "/BACK.ANS";
  struct Step {
    const char* what;
    std::function<void()> change;
    const char* content;
    int opens;  // on the host
  } steps[] = {
      {"first open", [] {}, "first", 1},
      {"opened again", [] {}, "first", 0},
      {"rewritten in place", [] { WriteFile("back.ans", "second, longer"); }, "second, longer", 0},
      {"cut short in place", [] { WriteFile("back.ans", "3"); }, "3", 0},
      {"renamed over",
       [] {
         WriteFile("new.tmp", "fourth");
         fs::rename("new.tmp", "back.ans");
       },
       "fourth", 1},
      {"another program renames over it",
       [] {
         Elsewhere([] {
           std::FILE* f = std::fopen("new.tmp", "wb");
           if (!f || std::fputs("fifth", f) < 0 || std::fclose(f) != 0) _exit(1);
           fs::rename("new.tmp", "back.ans");
         });
       },
       "fifth", 1},
      {"deleted and made anew",
       [] {
         fs::remove("back.ans");
         WriteFile("back.ans", "sixth");
       },
       "sixth", 1},
      {"opened again after that", [] {}, "sixth", 0},
      {"its permissions change", [] { ASSERT_EQ(chmod("back.ans", 0600), 0); }, "sixth", 1},
      {"the files delete it", [&] { EXPECT_EQ(files.Delete(name), 0); }, "(none)", 0},
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(s.what);
    s.change();
    const int before = files.HostOpens();
    files.Exists(name);  // as the door asks before it opens
    EXPECT_EQ(Content(files, name), s.content);
    EXPECT_EQ(files.HostOpens() - before, s.opens);
  }

  // Two handles open at once never share a position.
  WriteFile("back.ans", "abcdef");
  ASSERT_TRUE(files.Exists(name));
  EXPECT_EQ(Content(files, name), "abcdef");
  int one = -1, two = -1;
  char buf[3] = {};
  uint32_t got = 0;
  ASSERT_EQ(files.Open(name, OpenMode::kRead, &one), 0);
  ASSERT_EQ(files.Read(one, buf, 3, &got), 0);
  ASSERT_EQ(files.Open(name, OpenMode::kRead, &two), 0);
  ASSERT_EQ(files.Read(two, buf, 3, &got), 0);
  EXPECT_EQ(std::string(buf, got), "abc");
  ASSERT_EQ(files.Read(one, buf, 3, &got), 0);
  EXPECT_EQ(std::string(buf, got), "def");
  EXPECT_EQ(files.Close(one), 0);
  EXPECT_EQ(files.Close(two), 0);
}

// A relative name is looked up from the current directory: after the
// door goes to another one, the answer is the one there, at once; a
// directory reached through a symbolic link follows the link's new
// target at once.
TEST(DosFiles, RelativeAndLinkedPathsFollowTheirDirectory) {
  namespace fs = std::filesystem;
  zevtest::ScratchDir dir;
  fs::create_directories("one");
  fs::create_directories("two");
  WriteFile("one/X.ANS", "1");
  fs::create_directory_symlink("one", "link");
  DosFiles files;
  EXPECT_FALSE(files.Exists("X.ANS"));
  ASSERT_EQ(files.SetCurrentDir("ONE"), 0);
  EXPECT_TRUE(files.Exists("x.ans"));
  EXPECT_TRUE(files.Exists("X.ANS"));
  EXPECT_EQ(Content(files, "X.ANS"), "1");
  ASSERT_EQ(files.SetCurrentDir("..\\two"), 0);
  EXPECT_FALSE(files.Exists("X.ANS"));
  EXPECT_EQ(Content(files, "X.ANS"), "(none)");
  WriteFile("x.ans", "2");
  EXPECT_EQ(Content(files, "X.ANS"), "2");
  fs::remove("x.ans");
  ASSERT_EQ(files.SetCurrentDir(".."), 0);

  const std::string linked = dir.path() + "/LINK/x.ans";
  EXPECT_TRUE(files.Exists(linked));
  EXPECT_EQ(Content(files, linked), "1");
  fs::remove("link");
  fs::create_directory_symlink("two", "link");
  EXPECT_FALSE(files.Exists(linked));
  WriteFile("two/x.ans", "2");
  EXPECT_TRUE(files.Exists(linked));
  EXPECT_EQ(Content(files, linked), "2");
}

// Without the kernel's reports, a change made just now may share its
// time stamp with the next one, so it is looked at again every time until
// it has settled.
TEST(DosFiles, WithoutAWatchFreshChangesAreNotTrusted) {
  zevtest::ScratchDir dir;
  WriteFile("X.ANS", "x");
  DosFiles files;
  files.UseStampsOnly();
  EXPECT_TRUE(files.Exists("X.ANS"));
  std::filesystem::remove("X.ANS");
  const int before = files.Searches();
  EXPECT_FALSE(files.Exists("X.ANS"));
  EXPECT_FALSE(files.Exists("X.ANS"));
  EXPECT_EQ(files.Searches() - before, 2);
}

}  // namespace
}  // namespace platform::pc
