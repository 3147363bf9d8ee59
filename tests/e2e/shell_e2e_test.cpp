// Running programs from a session through a real door binary (the shell
// driver, which runs one command line through ShellOut): the headless
// shell driven from the key FIFO and seen in the mirror, the swap file in
// TEMP during the run, the drop file read back, and a hostile handle.
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <functional>
#include <string>

#include "tests/support/dir_watch.h"
#include "tests/support/door_run.h"

namespace {

namespace fs = std::filesystem;
using zevtest::Board;
using zevtest::DoorRun;
using zevtest::RunOptions;

// Waits until a condition on the files of dir holds, looking again at each
// change there.
bool Eventually(const std::string& dir, const std::function<bool()>& condition,
                int timeoutMs = 10000) {
  zevtest::DirWatch watch(dir);
  return watch.WaitUntil(condition, timeoutMs);
}

class ShellE2eTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::error_code ec;
    fs::copy_file(ZEV_SHELL_DRIVER, board.Binary(), fs::copy_options::overwrite_existing, ec);
    ASSERT_FALSE(ec) << ec.message();
    fs::create_directories(Temp());
  }
  RunOptions Options(const std::string& command) {
    RunOptions o;
    o.args = {"/P1", "/N1", "/B38400"};
    o.env = {{"COMSPEC", "/bin/sh"}, {"TEMP", Temp()}, {"ZEVTEST_COMMAND", command}, {"PS1", "$ "}};
    return o;
  }
  std::string Temp() const { return board.Root() + "/temp"; }
  // The hidden files in TEMP and their sizes.
  std::vector<uintmax_t> SwapFiles() const {
    std::vector<uintmax_t> sizes;
    for (auto& e : fs::directory_iterator(Temp()))
      if (e.path().filename().string()[0] == '.') sizes.push_back(e.file_size());
    return sizes;
  }
  static std::string Screen(const DoorRun& run) {
    std::string all;
    for (const std::string& row : run.LocalRows()) all += row + "\n";
    return all;
  }
  static bool ScreenHas(const zevtest::LocalScreen& screen, const std::string& text) {
    for (int row = 1; row <= 25; ++row)
      if (screen.Text(1, row, 80).find(text) != std::string::npos) return true;
    return false;
  }

  Board board;
};

TEST_F(ShellE2eTest, AHeadlessShellTakesTheKeyFifoAndShowsInTheMirror) {
  DoorRun run(board, Options(""));
  ASSERT_TRUE(run.WaitFor("BEFORE"));
  ASSERT_TRUE(Eventually(Temp(), [&] { return !SwapFiles().empty(); }));
  // The main block above the kept 109 paragraphs, nothing else to swap.
  EXPECT_EQ(SwapFiles(), std::vector<uintmax_t>{(0x2000 - 109) * 16});

  run.Type("echo mark-$((6*7)) $TERM $ZEVDOOR_LINE_FD $(stty size)\r");
  EXPECT_TRUE(run.WaitUntilLocal([](auto& s) { return ScreenHas(s, "mark-42 ansi 3 25 80"); }))
      << "the shell's output is on the local screen:\n"
      << Screen(run);
  run.Type("exit\r");
  ASSERT_TRUE(run.WaitFor("AFTER security="));
  EXPECT_TRUE(SwapFiles().empty()) << "the swap file is gone after the run";
  EXPECT_TRUE(run.WaitUntilLocal([](auto& s) { return !ScreenHas(s, "mark-42"); }))
      << "the door's screen is back";
  run.Type("x");
  EXPECT_EQ(run.WaitExit(), 0);
}

TEST_F(ShellE2eTest, TheDoorSwapsToExpandedMemoryOrAHiddenFileInTemp) {
  struct Case {
    std::string emsKb, sizes;
  } cases[] = {{"", std::to_string((0x2000 - 109) * 16) + "\n"}, {"1024", ""}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.emsKb);
    RunOptions o = Options("find \"$TEMP\" -type f -name '.*' -printf '%s\\n' > sizes.txt");
    o.env.emplace_back("ZEVDOOR_EMS_KB", c.emsKb);
    DoorRun run(board, o);
    ASSERT_TRUE(run.WaitFor("AFTER"));
    run.Send("x");
    EXPECT_EQ(run.WaitExit(), 0);
    EXPECT_EQ(board.Read("node1/sizes.txt"), c.sizes);
    EXPECT_TRUE(SwapFiles().empty());
  }
}

// A swap that cannot be made, through the real binary: the program is not
// run, the sysop reads why once on standard output and once on standard
// error, the session goes on, and no swap file is left. A file size limit
// inherited from the board stands in for a full disk.
TEST_F(ShellE2eTest, ASwapThatCannotBeMadeIsToldAndTheSessionGoesOn) {
  struct Case {
    const char* what;
    std::string temp;
    rlim_t fileLimit;  // RLIM_INFINITY: none
    std::string says;
  } cases[] = {
      {"TEMP missing", Temp() + "/missing", RLIM_INFINITY,
       "Not run: cannot make a swap file in TEMP=" + Temp() + "/missing/: No such file"},
      {"TEMP full", Temp(), 65536, "Not run: no room for the swap file " + Temp() + "/."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    RunOptions o = Options("touch ran.txt");
    for (auto& [name, value] : o.env)
      if (name == "TEMP") value = c.temp;
    struct rlimit was {};
    getrlimit(RLIMIT_FSIZE, &was);
    struct rlimit limit = was;
    limit.rlim_cur = c.fileLimit;
    signal(SIGXFSZ, SIG_IGN);  // kept by the door across exec
    setrlimit(RLIMIT_FSIZE, &limit);
    DoorRun run(board, o);
    setrlimit(RLIMIT_FSIZE, &was);
    ASSERT_TRUE(run.WaitFor("AFTER"));
    run.Send("x");
    EXPECT_EQ(run.WaitExit(), 0);
    EXPECT_FALSE(board.Exists("node1/ran.txt"));
    EXPECT_EQ(zevtest::Count(run.Stdout(), c.says), 1) << run.Stdout();
    EXPECT_EQ(zevtest::Count(run.Stderr(), c.says), 1) << run.Stderr();
    EXPECT_TRUE(SwapFiles().empty());
  }
}

TEST_F(ShellE2eTest, TheInterpreterGetsTheTailOfTheExpandedLine) {
  // An interpreter that writes down how many arguments it got, and them.
  board.Write("bin/recordsh", "#!/bin/sh\necho \"$#\" \"$@\" > args.txt\n");
  fs::permissions(board.Root() + "/bin/recordsh", fs::perms::owner_all);
  struct Case {
    std::string command, args;
  } cases[] = {
      {"DOOR.EXE /P*P", "2 -c DOOR.EXE /P2\n"},
      {"", "0\n"},
      {std::string(200, 'y'), "2 -c " + std::string(124, 'y') + "\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.command);
    RunOptions o = Options(c.command);
    o.args = {"/P2", "/N1", "/B38400"};
    o.env.emplace_back("ZEVDOOR_PORT2", "fd:3");
    o.env.emplace_back("COMSPEC", board.Root() + "/bin/recordsh");
    DoorRun run(board, o);
    ASSERT_TRUE(run.WaitFor("AFTER"));
    run.Send("x");
    EXPECT_EQ(run.WaitExit(), 0);
    EXPECT_EQ(board.Read("node1/args.txt"), c.args);
  }
}

TEST_F(ShellE2eTest, WhatTheProgramWritesInTheDropFileIsTheSessions) {
  DoorRun run(board, Options("printf d | dd of=EXITINFO.BBS bs=1 seek=691 conv=notrunc"));
  EXPECT_TRUE(run.WaitFor("AFTER security=100\r\n"));
  run.Send("x");
  EXPECT_EQ(run.WaitExit(), 0);
}

// The caller hangs up while a program reads the line on descriptor 3: on
// every line kind the program gets end of file there and SIGHUP; one that
// ignores SIGHUP gets SIGTERM a few seconds later, one that ignores both
// SIGKILL. Then the session ends as a lost carrier does, and the drop file
// holds what the program wrote there.
TEST_F(ShellE2eTest, ACallerWhoHangsUpEndsTheProgramOnEveryLine) {
  // Sets the level to 101, shows that it reads the caller, then waits.
  const std::string start =
      "printf e | dd of=EXITINFO.BBS bs=1 seek=691 conv=notrunc 2>/dev/null; ";
  const std::string reads = "head -c 3 <&3 > got.txt; cat <&3 >/dev/null; ";
  struct Case {
    const char* name;
    const char* line;
    std::string command;
    bool hup;                 // the program writes hup.txt at its SIGHUP
    int atLeastMs, atMostMs;  // from the hang-up to the door's end
  } cases[] = {
      {"fd, the program leaves at SIGHUP", "fd:3",
       "trap 'echo hup > hup.txt; exit' HUP; " + reads + "sleep 30", true, 0, 2000},
      {"telnet, the program leaves at SIGHUP", "telnet:3",
       "trap 'echo hup > hup.txt; exit' HUP; " + reads + "sleep 30", true, 0, 2000},
      {"telnet, end of file alone", "telnet:3", "trap '' HUP; " + reads + "echo eof > eof.txt",
       false, 0, 2000},
      {"telnet, SIGHUP ignored", "telnet:3", "trap '' HUP; " + reads + "sleep 30", false, 2500,
       5000},
      {"fd, SIGHUP and SIGTERM ignored", "fd:3",
       "trap '' HUP TERM; " + reads + "while :; do sleep 1; done", false, 5500, 8000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    board.SetExitInfo(zevtest::DefaultExitInfo());
    for (const char* f : {"node1/got.txt", "node1/hup.txt", "node1/eof.txt"})
      if (board.Exists(f)) board.Remove(f);
    // A script, since a DOS command line holds only 127 characters.
    board.Write("node1/program.sh", start + c.command + "\n");
    RunOptions o = Options("sh program.sh");
    o.env.emplace_back("ZEVDOOR_PORT1", c.line);
    DoorRun run(board, o);
    ASSERT_TRUE(run.WaitFor("BEFORE"));
    run.Send("abc");
    ASSERT_TRUE(Eventually(
        board.NodeDir(),
        [&] { return board.Exists("node1/got.txt") && board.Read("node1/got.txt") == "abc"; }))
        << "the program reads the caller; stdout: " << run.Stdout() << " screen:\n"
        << Screen(run);
    auto hangUp = std::chrono::steady_clock::now();
    run.HangUpCaller();
    EXPECT_EQ(run.WaitExit(c.atMostMs + 3000), 0);
    int64_t ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                     std::chrono::steady_clock::now() - hangUp)
                     .count();
    // The carrier-lost ending pauses one second after its report.
    EXPECT_GE(ms, c.atLeastMs + 1000);
    EXPECT_LE(ms, c.atMostMs + 1000);
    EXPECT_NE(run.Stdout().find("Error Carrier Lost"), std::string::npos) << run.Stdout();
    EXPECT_EQ(board.Exists("node1/hup.txt"), c.hup);
    if (std::string(c.name).find("end of file") != std::string::npos)
      EXPECT_TRUE(board.Exists("node1/eof.txt")) << "descriptor 3 reached end of file";
    const std::string drop = board.Read("node1/EXITINFO.BBS");
    ASSERT_GT(drop.size(), 692u);
    EXPECT_EQ(static_cast<uint8_t>(drop[691]), 101) << "the program's level is the session's";
  }
}

// On a telnet line the relay stops reading the caller once the program has
// ended, even while something the program left behind still holds its end:
// the key the caller types then is the door's.
TEST_F(ShellE2eTest, AKeyAfterTheProgramReachesTheDoor) {
  RunOptions o = Options("trap '' HUP; sleep 3 <&3 & true");
  o.env.emplace_back("ZEVDOOR_PORT1", "telnet:3");
  DoorRun run(board, o);
  // AFTER: the program has ended (what it left behind holds the line on).
  ASSERT_TRUE(run.WaitFor("AFTER security=100"));
  run.Send("x");
  EXPECT_EQ(run.WaitExit(), 0) << "the key after the program was lost";
}

TEST_F(ShellE2eTest, AHostileHandleRunsNothing) {
  door::ExitInfoRecord info = zevtest::DefaultExitInfo();
  info.SetHandle("x; touch pwned; $(touch pwned2)");
  board.SetExitInfo(info);
  DoorRun run(board, Options("echo @HANDLE@ > handle.txt"));
  ASSERT_TRUE(run.WaitFor("AFTER"));
  run.Send("x");
  EXPECT_EQ(run.WaitExit(), 0);
  EXPECT_EQ(board.Read("node1/handle.txt"), "x; touch pwned; $(touch pwned2)\n");
  EXPECT_FALSE(board.Exists("node1/pwned"));
  EXPECT_FALSE(board.Exists("node1/pwned2"));
}

}  // namespace
