// zevboard as the sysop runs it: its options and commands, the sample
// board it writes, and set replacing a file whole and in place.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/scratch_dir.h"

namespace {

namespace fs = std::filesystem;
using zevtest::ReadFile;
using zevtest::ScratchDir;

struct ToolRun {
  int code = -1;
  std::string out, err;
};

std::string Quoted(const std::string& word) {
  std::string q = "'";
  for (char c : word) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return q + "'";
}

// The tool with these arguments, in the current directory.
ToolRun Board(const std::vector<std::string>& args) {
  std::string command = Quoted(ZEV_BOARD_TOOL);
  for (const std::string& a : args) command += " " + Quoted(a);
  command += " >zevboard.out 2>zevboard.err </dev/null";
  ToolRun r;
  int status = std::system(command.c_str());
  r.code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  r.out = ReadFile("zevboard.out");
  r.err = ReadFile("zevboard.err");
  fs::remove("zevboard.out");
  fs::remove("zevboard.err");
  return r;
}

// The names in the scratch directory, the tool's own output files aside.
std::vector<std::string> Entries() {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(".")) names.push_back(e.path().filename().string());
  return names;
}

struct OptionCase {
  std::vector<std::string> args;
  int code;
  const char* out;  // a part of standard output ("" for nothing expected)
  const char* err;  // a part of standard error
};

// Help asked for goes to standard output; anything the tool does not know
// is refused with the usage on standard error, and nothing is made.
TEST(ZevBoard, OptionsAndCommands) {
  const OptionCase cases[] = {
      {{"--help"}, 0, "usage: zevboard new DIR", ""},
      {{"-h"}, 0, "UploadCommand", ""},
      {{"new", "--help"}, 0, "usage:", ""},
      {{"show", "-h"}, 0, "usage:", ""},
      {{}, 2, "", "no command given"},
      {{"--verbose"}, 2, "", "unknown option --verbose\nusage: zevboard"},
      {{"new", "-x", "dir"}, 2, "", "unknown option -x"},
      {{"make", "dir"}, 2, "", "unknown command make\nusage:"},
      {{"new"}, 2, "", "new takes DIR"},
      {{"show", "a", "b"}, 2, "", "show takes FILE"},
      {{"set", "CONFIG.RA", "ChatCommand"}, 2, "", "set takes FILE FIELD VALUE"},
      {{"show", "missing.RA"}, 1, "", "cannot open missing.RA: No such file or directory"},
  };
  for (const OptionCase& c : cases) {
    std::string trace;
    for (const std::string& a : c.args) trace += a + " ";
    SCOPED_TRACE(trace);
    ScratchDir dir;
    ToolRun r = Board(c.args);
    EXPECT_EQ(r.code, c.code) << r.err;
    EXPECT_NE(r.out.find(c.out), std::string::npos) << r.out;
    EXPECT_NE(r.err.find(c.err), std::string::npos) << r.err;
    if (c.code == 0) {
      EXPECT_EQ(r.err, "");
    }
    EXPECT_TRUE(Entries().empty()) << "made " << Entries().front();
  }
}

// new writes the checked-in sample board, byte for byte.
TEST(ZevBoard, NewWritesTheSampleBoard) {
  ScratchDir dir;
  ToolRun r = Board({"new", "board"});
  ASSERT_EQ(r.code, 0) << r.err;
  const fs::path sample = fs::path(ZEV_SOURCE_DIR) / "examples/board";
  size_t files = 0;
  for (const auto& e : fs::recursive_directory_iterator(sample)) {
    if (!e.is_regular_file()) continue;
    ++files;
    fs::path made = fs::path("board") / fs::relative(e.path(), sample);
    EXPECT_EQ(ReadFile(made.string()), ReadFile(e.path().string())) << made;
  }
  EXPECT_EQ(files, 10u);
}

// set replaces the file through a rename: the field changes, every other
// byte and the file's permissions stay, no temporary file is left, and a
// link is followed to the file it names.
TEST(ZevBoard, SetReplacesTheFileInPlace) {
  ScratchDir dir;
  ASSERT_EQ(Board({"new", "b"}).code, 0);
  const std::string config = "b/RA/CONFIG.RA";
  std::string before = ReadFile(config) + std::string(500, '\x5A');  // a longer CONFIG.RA
  zevtest::WriteFile(config, before);
  ::chmod(config.c_str(), 0640);
  fs::create_symlink("b/RA/CONFIG.RA", "config-link");

  ToolRun r = Board({"set", "config-link", "uploadcommand", "sz -b <&3 >&3"});
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out, "UploadCommand=\"sz -b <&3 >&3\"\n");
  EXPECT_TRUE(fs::is_symlink("config-link"));
  std::string after = ReadFile(config);
  ASSERT_EQ(after.size(), before.size());
  EXPECT_EQ(after.substr(5167, 14), std::string("\x0Dsz -b <&3 >&3"));
  EXPECT_EQ(after.substr(0, 5167), before.substr(0, 5167));
  EXPECT_EQ(after.substr(5167 + 14), before.substr(5167 + 14));
  struct stat st {};
  ASSERT_EQ(::stat(config.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0640u);
  for (const auto& e : fs::directory_iterator("b/RA"))
    EXPECT_NE(e.path().filename().string()[0], '.') << "left " << e.path();

  // A refused value leaves the file as it was, and says the limit.
  r = Board({"set", config, "StatusBarBackground", "9"});
  EXPECT_EQ(r.code, 1);
  EXPECT_NE(r.err.find("StatusBarBackground: \"9\" does not fit; it holds a number from 0 to 7; "
                       "nothing changed"),
            std::string::npos)
      << r.err;
  EXPECT_EQ(ReadFile(config), after);

  // show prints what set wrote, by name, for each kind of file.
  r = Board({"show", "b/node1/EXITINFO.BBS"});
  EXPECT_EQ(r.out,
            "UserName=\"Mira Vanderzee\"\nHandle=\"Sysop Mira\"\nSecurity=255\nTimeLimit=60\n");
  ASSERT_EQ(Board({"set", "b/RA/LIMITS.RA", "Minutes2", "50"}).code, 0);
  r = Board({"show", "b/RA/LIMITS.RA"});
  EXPECT_NE(r.out.find("Level2=100\nMinutes2=50\n"), std::string::npos) << r.out;
}

// A directory the tool cannot write in is told with the reason, and the
// file stays as it was.
TEST(ZevBoard, SetInAReadOnlyDirectoryIsRefused) {
  ScratchDir dir;
  ASSERT_EQ(Board({"new", "b"}).code, 0);
  const std::string drop = "b/node1/EXITINFO.BBS";
  const std::string before = ReadFile(drop);
  ::chmod("b/node1", 0555);
  if (::access("b/node1", W_OK) == 0) GTEST_SKIP() << "runs with root's rights";
  ToolRun r = Board({"set", drop, "Security", "10"});
  EXPECT_EQ(r.code, 1);
  EXPECT_NE(r.err.find("cannot make a new file in b/node1: Permission denied; nothing changed"),
            std::string::npos)
      << r.err;
  EXPECT_EQ(ReadFile(drop), before);
}

}  // namespace
