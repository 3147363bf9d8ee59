// Where the real binary finds zevlc.cfg and its background, however it is
// started: a copy in a directory of its own, a symbolic link to it, and an
// installed tree (<prefix>/bin, <prefix>/etc/zevlc, <prefix>/share/zevlc)
// started by name as a shell does from PATH, or through a link.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "tests/support/door_run.h"

namespace zevtest {
namespace {

namespace fs = std::filesystem;

// A layout whose bottom line tells which zevlc.cfg was read (StyleCase
// leaves a word without vowels as it is).
std::string SettingsMarked(const std::string& mark) {
  return DefaultSettings() + "BOTTOMLINE=CFG-" + mark + "\n";
}

// A background whose first row tells which file was shown.
std::string BackgroundMarked(const std::string& mark) {
  return "BG-" + mark + "\r\n";
}

class ProgramHomeE2e : public BoardTest {
 protected:
  void SetUp() override {
    BoardTest::SetUp();
    if (IsSkipped()) return;
    board.SetCallers({{"Ann Caller", "annie"}});
    board.SetSettings(SettingsMarked("DR"));
    board.Write("door/LASTCALL1.ANS", BackgroundMarked("DR"));
    // An installed tree beside the board.
    board.Write("usr/etc/zevlc/zevlc.cfg", SettingsMarked("TC"));
    board.Write("usr/share/zevlc/LASTCALL1.ANS", BackgroundMarked("SHRD"));
    fs::create_directories(board.Root() + "/usr/bin");
    fs::copy_file(board.Binary(), Installed());
    fs::create_directories(board.Root() + "/links");
  }
  std::string Installed() const { return board.Root() + "/usr/bin/zevlc"; }
  std::string Link(const std::string& name, const std::string& target) const {
    const std::string link = board.Root() + "/links/" + name;
    fs::create_symlink(target, link);
    return link;
  }

  // Runs one session up to its totals: which settings and background it
  // used.
  void ExpectHome(const RunOptions& options, const std::string& settings,
                  const std::string& background) {
    DoorRun run(board, options);
    ASSERT_TRUE(run.WaitFor(kTotals)) << run.Stdout();
    CallerScreen screen(run.Received());
    EXPECT_EQ(screen.Text(1, 1, 3 + background.size()), "BG-" + background);
    EXPECT_EQ(screen.Text(1, 22, 4 + settings.size()), "CFG-" + settings);
    run.HangUpCaller();  // quicker than the closing lines
    EXPECT_EQ(run.WaitExit(), 0);
  }
};

TEST_F(ProgramHomeE2e, CopyInADirectoryOfItsOwnAndALinkToIt) {
  {
    SCOPED_TRACE("started by its full path");
    ExpectHome({}, "DR", "DR");
  }
  {
    SCOPED_TRACE("started through a link elsewhere");
    RunOptions o;
    o.program = Link("lastcall", board.Binary());
    ExpectHome(o, "DR", "DR");
  }
}

TEST_F(ProgramHomeE2e, InstalledUnderAPrefixHoweverStarted) {
  struct Case {
    const char* what;
    std::string program, argv0;
  } cases[] = {
      {"by name, found through PATH", Installed(), "zevlc"},
      {"by its full path", Installed(), ""},
      {"through a link elsewhere", Link("zevlc", Installed()), ""},
      {"through a relative link", Link("rel", "../usr/bin/zevlc"), "../links/rel"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    RunOptions o;
    o.program = c.program;
    o.argv0 = c.argv0;
    ExpectHome(o, "TC", "SHRD");
  }
}

// The sysop's own background goes before the shipped one: in the settings
// directory, in CONFIG.RA's text-files path and in the node directory,
// in the order the door has always looked.
TEST_F(ProgramHomeE2e, SysopsOwnBackgroundComesBeforeTheShippedOne) {
  RunOptions o;
  o.program = Installed();
  struct Step {
    const char* what;
    const char* file;
    const char* mark;
  } steps[] = {
      {"the text-files path", "RA/TXT/LASTCALL1.ANS", "TXT"},
      {"the settings directory", "usr/etc/zevlc/LASTCALL1.ANS", "TC"},
      {"the node directory", "node1/lastcall1.ans", "ND"},
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(s.what);
    board.Write(s.file, BackgroundMarked(s.mark));
    ExpectHome(o, "TC", s.mark);
  }
}

// A program in a bin directory whose prefix has nothing of the door's is
// a copy in a directory of its own: the settings are looked for beside it.
TEST_F(ProgramHomeE2e, BinDirectoryWithoutAnInstalledTreeLooksBesideTheProgram) {
  fs::create_directories(board.Root() + "/home/bin");
  fs::copy_file(board.Binary(), board.Root() + "/home/bin/zevlc");
  RunOptions o;
  o.program = board.Root() + "/home/bin/zevlc";
  DoorRun bare(board, o);
  EXPECT_EQ(bare.WaitExit(), 0);
  EXPECT_NE(bare.Stdout().find("hallooo ben je lomp ofzo"), std::string::npos) << bare.Stdout();

  board.Write("home/bin/zevlc.cfg", SettingsMarked("HM"));
  board.Write("home/bin/LASTCALL1.ANS", BackgroundMarked("HM"));
  ExpectHome(o, "HM", "HM");
}

}  // namespace
}  // namespace zevtest
