/*
 * Checks how a program's settings and shared directories are derived from the path of its
 * executable. The first test builds real directory trees, because the answer depends on what
 * exists beside the executable and under its prefix. The prefix test passes only strings and
 * compares the resulting paths. The last tests cover a call without names, a bare file name and
 * the path of the running process.
 */
#include "platform/host/program_home.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/scratch_dir.h"

namespace platform::host {
namespace {

const InstalledNames kNames{"zevlc", "zevlc.cfg"};

// Each case builds a small tree in a scratch directory (paths relative to
// it; a name ending in "/" is a directory) and asks for the home of an
// executable in it. "=" in an expectation stands for the scratch path.
TEST(ProgramHome, DecidedFromWhereTheExecutableLies) {
  // The paths are relative to the scratch directory, and an empty shared means that no shared
  // directory is expected.
  struct Case {
    const char* what;
    std::vector<std::string> tree;
    const char* executable;
    const char* settings;
    const char* shared;
  } cases[] = {
      {"a directory of its own", {"door/zevlc"}, "door/zevlc", "door/", ""},
      {"settings beside it win over an installed tree",
       {"usr/bin/zevlc", "usr/bin/zevlc.cfg", "usr/etc/zevlc/"},
       "usr/bin/zevlc",
       "usr/bin/",
       ""},
      {"settings beside it in another letter case",
       {"usr/bin/zevlc", "usr/bin/ZEVLC.CFG", "usr/etc/zevlc/"},
       "usr/bin/zevlc",
       "usr/bin/",
       ""},
      {"a prefix with its settings directory",
       {"opt/bin/zevlc", "opt/etc/zevlc/"},
       "opt/bin/zevlc",
       "opt/etc/zevlc/",
       "opt/share/zevlc/"},
      {"a prefix with only its shared files",
       {"opt/bin/zevlc", "opt/share/zevlc/"},
       "opt/bin/zevlc",
       "opt/etc/zevlc/",
       "opt/share/zevlc/"},
      {"a bin directory without an installed tree",
       {"home/bin/zevlc"},
       "home/bin/zevlc",
       "home/bin/",
       ""},
      {"a directory that merely ends in bin",
       {"cabin/zevlc", "etc/zevlc/"},
       "cabin/zevlc",
       "cabin/",
       ""},
      {"a settings file that is a directory still marks the program's own",
       {"opt/bin/zevlc", "opt/bin/zevlc.cfg/", "opt/etc/zevlc/"},
       "opt/bin/zevlc",
       "opt/bin/",
       ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A new directory for each case keeps one tree's etc/zevlc/ from changing the answer for the
    // next.
    zevtest::ScratchDir dir;
    const std::string root = dir.path() + "/";
    for (const std::string& entry : c.tree) {
      if (entry.back() == '/')
        std::filesystem::create_directories(root + entry);
      else
        zevtest::WriteFile(root + entry, "x");
    }
    // For cabin/zevlc the tree also holds etc/zevlc/ next to cabin, so a test for a mere "bin"
    // ending would wrongly choose the installed layout.
    const ProgramHome home = FindProgramHome(root + c.executable, kNames);
    EXPECT_EQ(home.settingsDir, root + c.settings);
    // An empty expectation must stay empty, since adding root would turn it into the scratch
    // directory itself.
    EXPECT_EQ(home.sharedDir, *c.shared ? root + c.shared : std::string());
  }
}

// /usr is the one prefix whose settings live outside it, in /etc.
TEST(ProgramHome, InstalledDirectoriesOfAPrefix) {
  struct Case {
    const char* prefix;
    const char* settings;
    const char* shared;
  } cases[] = {
      {"/usr", "/etc/zevlc/", "/usr/share/zevlc/"},
      {"", "/etc/zevlc/", "/usr/share/zevlc/"},
      {"/usr/local", "/usr/local/etc/zevlc/", "/usr/local/share/zevlc/"},
      {"/opt/bbs", "/opt/bbs/etc/zevlc/", "/opt/bbs/share/zevlc/"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.prefix);
    const ProgramHome home = InstalledHome(c.prefix, "zevlc");
    EXPECT_EQ(home.settingsDir, c.settings);
    EXPECT_EQ(home.sharedDir, c.shared);
  }
}

TEST(ProgramHome, WithoutNamesTheProgramsDirectory) {
  EXPECT_EQ(FindProgramHome("/usr/bin/zevlc", {}).settingsDir, "/usr/bin/");
  // A bare name has no directory part, so the result is empty even though names are given.
  EXPECT_EQ(FindProgramHome("zevlc", kNames).settingsDir, "");
}

TEST(ProgramHome, ExecutablePathIsTheResolvedRunningProgram) {
  std::error_code ec;
  // With the error code, canonical reports failure through ec instead of throwing, which lets the
  // test skip where the link cannot be resolved.
  const auto self = std::filesystem::canonical("/proc/self/exe", ec);
  if (ec) GTEST_SKIP() << "no /proc/self/exe on this machine";
  // The argument deliberately names some other path, so a match shows that the running process
  // decides the result.
  EXPECT_EQ(ExecutablePath("some/other/name"), self.string());
}

}  // namespace
}  // namespace platform::host
