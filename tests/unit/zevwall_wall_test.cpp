// The wall file of zevwall and its settings: what reads as a wall, what a
// caller's text becomes, changes made under the lock by many writers at
// once, and a wall that cannot be used left as it was.
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <set>
#include <string>

#include "examples/zevwall/wall_file.h"
#include "examples/zevwall/wall_settings.h"
#include "tests/support/scratch_dir.h"

namespace {

using zevwall::Wall;
using zevwall::WallLine;

TEST(ZevwallWall, WhatReadsAsAWall) {
  struct Case {
    const char* name;
    std::string bytes;
    size_t lines;  // when it reads
    const char* why;  // else a part of why
  };
  const Case cases[] = {
      {"empty", "", 0, nullptr},
      {"two lines", "2027-01-05\tTester\thello\n2027-01-06\tZev\tblanks  inside \n", 2, nullptr},
      {"glyphs", "2027-01-05\tT\x8e st\t\xdb\xb0 \x81\n", 1, nullptr},
      {"cut short", "2027-01-05\tTester\thello", 0, "line 1: it has no end"},
      {"one tab", "2027-01-05\tTester hello\n", 0, "line 1: not DATE<tab>HANDLE<tab>TEXT"},
      {"bad date", "2027-1-05\tTester\thello\n", 0, "line 1: the date \"2027-1-05\""},
      {"month 13", "2027-13-05\tTester\thello\n", 0, "is not YYYY-MM-DD"},
      {"no handle", "2027-01-05\t\thello\n", 0, "line 1: the handle is empty"},
      {"long handle", "2027-01-05\t" + std::string(36, 'h') + "\thello\n", 0, "the handle"},
      {"no text", "2027-01-05\tTester\t\n", 0, "line 1: the text is empty"},
      {"long text", "2027-01-05\tTester\t" + std::string(71, 'x') + "\n", 0, "the text"},
      {"escape", "2027-01-05\tTester\thi\x1b[2J\n", 0, "control character"},
      {"second line", "2027-01-05\tTester\thello\nrubbish\n", 0, "line 2: not DATE"},
      {"binary", std::string("\0\x01\x02\n", 4), 0, "line 1:"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Wall wall;
    std::string why;
    const bool ok = zevwall::ParseWall(c.bytes, &wall, &why);
    EXPECT_EQ(ok, c.why == nullptr) << why;
    if (ok) {
      EXPECT_EQ(wall.lines.size(), c.lines);
      EXPECT_EQ(zevwall::FormatWall(wall), c.bytes) << "a wall is written as it was read";
    } else {
      EXPECT_NE(why.find(c.why), std::string::npos) << why;
    }
  }
}

TEST(ZevwallWall, ACallersTextAsTheWallHoldsIt) {
  const struct {
    std::string typed, held;
  } cases[] = {
      {"hello", "hello"},
      {"  hello  ", "hello"},
      {"a\tb", "a b"},
      {"\x1b[2Jgone", "[2Jgone"},
      {"@X1Fblue", "@X1Fblue"},  // codes stay as typed; the door shows them so
      {"\x01\x02", ""},
      {std::string(80, 'x'), std::string(70, 'x')},
      {std::string(69, 'x') + "  yz", std::string(69, 'x')},
  };
  for (const auto& c : cases) EXPECT_EQ(zevwall::CleanText(c.typed, zevwall::kMaxText), c.held);
}

// Many writers at once, each its own process as each node is: every line
// arrives, none twice, and the file reads as a wall after each step.
TEST(ZevwallWall, WritersAtOnceAllGetTheirLine) {
  zevtest::ScratchDir dir;
  const std::string path = dir.path() + "/wall.txt";
  constexpr int kWriters = 8, kEach = 5;
  std::vector<pid_t> pids;
  for (int w = 0; w < kWriters; ++w) {
    pid_t pid = fork();
    if (pid == 0) {
      for (int i = 0; i < kEach; ++i) {
        Wall wall;
        std::string why;
        WallLine line{"2027-01-05", "Node" + std::to_string(w), "line " + std::to_string(i)};
        if (!zevwall::AddLine(path, line, &wall, &why)) _exit(1);
        if (wall.lines.empty() || wall.lines.back().text != line.text) _exit(2);
      }
      _exit(0);
    }
    pids.push_back(pid);
  }
  for (pid_t pid : pids) {
    int status = 0;
    waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  }
  Wall wall;
  std::string why;
  ASSERT_TRUE(zevwall::ReadWall(path, &wall, &why)) << why;
  std::set<std::string> seen;
  for (const WallLine& l : wall.lines) seen.insert(l.handle + "/" + l.text);
  EXPECT_EQ(wall.lines.size(), size_t{kWriters * kEach});
  EXPECT_EQ(seen.size(), size_t{kWriters * kEach});
  // No temporary file stays behind; the lock file does.
  int others = 0;
  for (const auto& e : std::filesystem::directory_iterator(dir.path()))
    if (e.path() != path && e.path() != path + ".lock") ++others;
  EXPECT_EQ(others, 0);
}

TEST(ZevwallWall, TheNewestLineRemoved) {
  zevtest::ScratchDir dir;
  const std::string path = dir.path() + "/wall.txt";
  zevtest::WriteFile(path, "2027-01-05\tA\tfirst\n2027-01-06\tB\tsecond\n");
  chmod(path.c_str(), 0640);
  Wall wall;
  WallLine removed;
  std::string why;
  ASSERT_TRUE(zevwall::RemoveNewest(path, &removed, &wall, &why)) << why;
  EXPECT_EQ(removed.text, "second");
  EXPECT_EQ(zevtest::ReadFile(path), "2027-01-05\tA\tfirst\n");
  struct stat st {};
  stat(path.c_str(), &st);
  EXPECT_EQ(st.st_mode & 0777, 0640u) << "the new wall keeps the old one's mode";
  ASSERT_TRUE(zevwall::RemoveNewest(path, &removed, &wall, &why)) << why;
  EXPECT_EQ(zevtest::ReadFile(path), "");
  // An empty wall: nothing to remove, and no failure.
  ASSERT_TRUE(zevwall::RemoveNewest(path, &removed, &wall, &why)) << why;
  EXPECT_TRUE(removed.text.empty());
}

// A wall that is a symbolic link (a sysop's wall kept elsewhere) is
// replaced where the link points; the link stays.
TEST(ZevwallWall, ALinkedWallStaysALink) {
  zevtest::ScratchDir dir;
  std::filesystem::create_directory(dir.path() + "/real");
  const std::string target = dir.path() + "/real/wall.txt";
  const std::string link = dir.path() + "/wall.txt";
  zevtest::WriteFile(target, "2027-01-05\tA\tfirst\n");
  std::filesystem::create_symlink(target, link);
  Wall wall;
  std::string why;
  ASSERT_TRUE(zevwall::AddLine(link, {"2027-01-06", "B", "second"}, &wall, &why)) << why;
  EXPECT_TRUE(std::filesystem::is_symlink(link));
  EXPECT_EQ(zevtest::ReadFile(target), "2027-01-05\tA\tfirst\n2027-01-06\tB\tsecond\n");
}

// A missing wall is an empty one; a wall that is not a file, or not a
// wall, is told with its name and left as it was.
TEST(ZevwallWall, AWallThatCannotBeUsedStaysAsItWas) {
  zevtest::ScratchDir dir;
  Wall wall;
  std::string why;
  EXPECT_TRUE(zevwall::ReadWall(dir.path() + "/missing.txt", &wall, &why)) << why;
  EXPECT_TRUE(wall.lines.empty());

  const std::string corrupt = dir.path() + "/corrupt.txt";
  const std::string bytes = "2027-01-05\tA\tfine\nnot a wall line\n";
  zevtest::WriteFile(corrupt, bytes);
  const std::string folder = dir.path() + "/folder";
  std::filesystem::create_directory(folder);
  const struct {
    std::string path, why;
  } cases[] = {
      {corrupt, corrupt + " is not a wall file, line 2: not DATE<tab>HANDLE<tab>TEXT"},
      {folder, folder + ": not a regular file"},
      {dir.path() + "/no/such/dir/wall.txt", "cannot open the lock " + dir.path() + "/no/such"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    WallLine removed;
    why.clear();
    EXPECT_FALSE(zevwall::AddLine(c.path, {"2027-01-05", "B", "new"}, &wall, &why));
    EXPECT_NE(why.find(c.why), std::string::npos) << why;
    why.clear();
    EXPECT_FALSE(zevwall::RemoveNewest(c.path, &removed, &wall, &why));
    EXPECT_NE(why.find(c.why), std::string::npos) << why;
  }
  EXPECT_EQ(zevtest::ReadFile(corrupt), bytes);
}

TEST(ZevwallSettings, LinesAndTheirMistakes) {
  const struct {
    const char* name;
    std::string text;
    const char* file;  // the wall file read, when it reads
    int show;
    const char* why;  // else a part of why
  } cases[] = {
      {"shipped form", "; c\n# c\n\nWALLFILE=/var/lib/zevlc/zevwall.txt\r\nSHOW=8\r\n",
       "/var/lib/zevlc/zevwall.txt", 8, nullptr},
      {"relative, any case, blanks", "  wallfile = walls/wall.txt \nshow= 3", "/etc/zw/walls/wall.txt",
       3, nullptr},
      {"no equals", "WALLFILE /x\n", nullptr, 0, "cfg line 1: \"WALLFILE /x\" is not KEY=VALUE"},
      {"empty path", "SHOW=2\nWALLFILE=\n", nullptr, 0, "cfg line 2: WALLFILE needs a path"},
      {"show 0", "SHOW=0\n", nullptr, 0, "cfg line 1: SHOW is a number from 1 to 10, not \"0\""},
      {"show 11", "SHOW=11\n", nullptr, 0, "SHOW is a number from 1 to 10"},
      {"show word", "SHOW=many\n", nullptr, 0, "not \"many\""},
      {"unknown", "WALL=/x\n", nullptr, 0, "cfg line 1: unknown setting \"WALL\""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    zevwall::WallSettings s;
    std::string why;
    const bool ok = zevwall::ParseSettings(c.text, "cfg", "/etc/zw", &s, &why);
    EXPECT_EQ(ok, c.why == nullptr) << why;
    if (ok) {
      EXPECT_EQ(s.wallFile, c.file);
      EXPECT_EQ(s.show, c.show);
    } else {
      EXPECT_NE(why.find(c.why), std::string::npos) << why;
    }
  }
}

}  // namespace
