// zevwall, the one-liner wall, through its real binary: two callers adding
// at once on two nodes of zevlc-node, the sysop's ALT-D and the wall's
// status page, a UTF-8 caller, a colour code typed by a caller, and a wall
// file that cannot be read or is corrupt.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/inotify.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "examples/zevwall/wall_file.h"
#include "tests/support/door_run.h"
#include "tests/support/scratch_dir.h"

namespace zevtest {
namespace {

namespace fs = std::filesystem;

constexpr const char* kPrompt = "Your line (Enter alone adds nothing):";
constexpr const char* kLeave = "Press a key to leave the wall.";
constexpr const char* kUnusable = "The wall cannot be used now; nothing was changed.";
constexpr const char* kAltD = "\x1b" "d";
constexpr const char* kF9 = "\x1b[20~";

int64_t NowMs() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

// A board whose door directory also holds zevwall and its zevwall.cfg,
// with the wall file wall.txt beside them.
struct WallBoard {
  Board board;
  std::string log = board.Root() + "/zevlc.log";
  WallBoard() {
    std::error_code ec;
    fs::copy_file(ZEV_WALL_BINARY, Program(), ec);
    if (ec) ADD_FAILURE() << "cannot copy " << ZEV_WALL_BINARY << ": " << ec.message();
    board.Write("door/zevwall.cfg", "; the test's wall\nWALLFILE=wall.txt\nSHOW=5\n");
  }
  std::string Program() const { return board.DoorDir() + "/zevwall"; }
  std::string WallPath() const { return board.DoorDir() + "/wall.txt"; }
  std::string Wall() const { return board.Read("door/wall.txt"); }
  void SetWall(const std::string& bytes) const { board.Write("door/wall.txt", bytes); }
  RunOptions Options(std::vector<std::pair<std::string, std::string>> env = {}) const {
    RunOptions o;
    o.program = Program();
    o.args = {"/P1", "/N1", "/B38400"};
    o.env = std::move(env);
    o.env.emplace_back("ZEVDOOR_LOG", log);
    return o;
  }
};

// Waits until done() holds, looking again at each file made, written or
// renamed into dir (the mirror, the wall); what the door sends meanwhile
// is taken.
testing::AssertionResult WaitForFiles(DoorRun& run, const std::string& dir,
                                      const std::function<bool()>& done, const std::string& what,
                                      int timeoutMs = 10000) {
  int in = inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
  if (in < 0 || inotify_add_watch(in, dir.c_str(), IN_CLOSE_WRITE | IN_MOVED_TO | IN_CREATE) < 0)
    return testing::AssertionFailure() << "cannot watch " << dir << ": " << std::strerror(errno);
  const int64_t end = NowMs() + timeoutMs;
  bool ok = done();
  while (!ok && NowMs() < end) {
    pollfd p = {in, POLLIN, 0};
    poll(&p, 1, static_cast<int>(std::min<int64_t>(end - NowMs(), 200)));
    char buf[4096];
    while (read(in, buf, sizeof buf) > 0) {
    }
    run.Received();
    ok = done();
  }
  close(in);
  if (ok) return testing::AssertionSuccess();
  return testing::AssertionFailure() << "no " << what << " within " << timeoutMs << " ms";
}

// The fault injector in the door: the first read of a file whose path
// holds `path` fails with EIO (the sanitizers' runtime let to come second).
std::vector<std::pair<std::string, std::string>> ReadFails(const std::string& path) {
  const char* asan = std::getenv("ASAN_OPTIONS");
  std::string options = asan && *asan ? std::string(asan) + ":" : "";
  return {{"LD_PRELOAD", ZEV_FAULT_SHIM},
          {"ASAN_OPTIONS", options + "verify_asan_link_order=0"},
          {"ZEV_FAULT_CALL", "read"},
          {"ZEV_FAULT_PATH", path},
          {"ZEV_FAULT_ERRNO", "EIO"}};
}

std::string Row(const DoorRun& run, int row) {
  std::vector<std::string> rows = run.LocalRows();
  return rows.size() >= static_cast<size_t>(row) ? rows[static_cast<size_t>(row - 1)] : "";
}

// The sysop's F9 shows the wall's own page; ALT-D takes the newest line
// away under the lock and the page follows; Enter alone adds nothing.
TEST(Zevwall, TheSysopsKeyRemovesTheNewestLine) {
  WallBoard wb;
  wb.SetWall("2027-01-04\tFirst\tthe first line\n2027-01-05\tSecond\tthe newest line\n");
  DoorRun run(wb.board, wb.Options());
  ASSERT_TRUE(run.WaitFor(kPrompt));
  EXPECT_NE(run.Received().find("the newest line"), std::string::npos);

  run.Type(kF9);
  ASSERT_TRUE(WaitForFiles(
      run, wb.board.Root(),
      [&] { return Row(run, 24).find("Wall: 2 line(s)") != std::string::npos; }, "page 9"));
  EXPECT_NE(Row(run, 25).find("Last by Second on 05/01/27"), std::string::npos) << Row(run, 25);

  run.Type(kAltD);
  ASSERT_TRUE(WaitForFiles(
      run, wb.board.Root(),
      [&] { return Row(run, 24).find("Wall: 1 line(s)") != std::string::npos; },
      "page 9 after ALT-D"));
  EXPECT_EQ(wb.Wall(), "2027-01-04\tFirst\tthe first line\n");
  EXPECT_NE(Row(run, 25).find("Last by First on 04/01/27"), std::string::npos) << Row(run, 25);
  EXPECT_NE(run.Stdout().find("zevwall: removed the newest line, by Second: the newest line"),
            std::string::npos)
      << run.Stdout();

  // Another node adds a line: the page follows the file.
  zevwall::Wall wall;
  std::string why;
  ASSERT_TRUE(zevwall::AddLine(wb.WallPath(), {"2027-01-06", "Other", "from a node"}, &wall, &why))
      << why;
  ASSERT_TRUE(WaitForFiles(
      run, wb.board.Root(),
      [&] { return Row(run, 25).find("Last by Other on 06/01/27") != std::string::npos; },
      "page 9 after another node's line"));
  EXPECT_NE(Row(run, 24).find("Wall: 2 line(s)"), std::string::npos) << Row(run, 24);

  const std::string before = wb.Wall();
  run.Send("\r");
  ASSERT_TRUE(run.WaitFor(kLeave));
  EXPECT_EQ(wb.Wall(), before) << "Enter alone adds nothing";
  EXPECT_NE(run.Received().find("from a node"), std::string::npos) << "the wall is read again";
  run.Send("x");
  EXPECT_EQ(run.WaitExit(), 0);
  EXPECT_NE(ReadFile(wb.log).find("end=\"normal end\" exit=0"), std::string::npos);
}

// A UTF-8 caller sees the wall's CP437 glyphs as UTF-8, and what they type
// is kept as the same glyphs.
TEST(Zevwall, AUtf8Caller) {
  WallBoard wb;
  wb.SetWall("2027-01-05\tJ\x94rg\t\x8e\x84 \xdb\xb2 block\n");
  DoorRun run(wb.board, wb.Options({{"ZEVDOOR_CHARSET1", "utf8"}}));
  ASSERT_TRUE(run.WaitFor(kPrompt));
  EXPECT_NE(run.Received().find("Jörg"), std::string::npos);
  EXPECT_NE(run.Received().find("Ää █▓ block"), std::string::npos);
  // Enter as CR LF, as some terminals send it.
  run.Send("Grüße ░▒\r\n");
  ASSERT_TRUE(run.WaitFor(kLeave));
  EXPECT_EQ(Count(run.Received(), "Grüße ░▒"), 2) << "echoed, then on the wall";
  const std::string added = "\tTester\tGr\x81" "\xe1" "e \xb0\xb1\n";
  EXPECT_NE(wb.Wall().find(added), std::string::npos) << wb.Wall();
  // Neither the LF nor the sysop's keys are the key that leaves: the door
  // still takes a second ALT-D after the first.
  run.Type(kAltD);
  ASSERT_TRUE(WaitForFiles(
      run, wb.board.DoorDir(), [&] { return wb.Wall().find(added) == std::string::npos; },
      "the line removed while the door waits for the key that leaves"));
  run.Type(kAltD);
  ASSERT_TRUE(WaitForFiles(
      run, wb.board.DoorDir(), [&] { return wb.Wall().empty(); }, "the wall emptied by a second ALT-D"));
  run.Send("x");
  EXPECT_EQ(run.WaitExit(), 0);
}

// Whatever drop file the host leaves, the wall signs the caller's line
// with the handle the kit read from it: ENiGMA's door32.sys (its handle),
// Synchronet's QuickBBS EXITINFO.BBS with its DORINFO1.DEF (no handle
// there: the name).
TEST(Zevwall, EveryHostsDropFileSignsTheLine) {
  const auto hostFile = [](const std::string& relative) {
    return ReadFile(std::string(ZEV_SOURCE_DIR) + "/tests/e2e/data/hosts/" + relative);
  };
  const struct {
    const char* name;
    std::vector<std::pair<std::string, std::string>> files;
    const char* signature;
  } kCases[] = {
      {"door32.sys", {{"door32.sys", hostFile("enigma/door32.sys")}}, "\teni\tfrom any host\n"},
      {"QuickBBS and DORINFO1.DEF",
       {{"EXITINFO.BBS", hostFile("synchronet/EXITINFO.BBS")},
        {"DORINFO1.DEF", hostFile("synchronet/DORINFO1.DEF")}},
       "\tSyn Caller\tfrom any host\n"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    WallBoard wb;
    wb.board.Remove("node1/EXITINFO.BBS");
    for (const auto& [file, bytes] : c.files) wb.board.Write("node1/" + file, bytes);
    DoorRun run(wb.board, wb.Options());
    ASSERT_TRUE(run.WaitFor(kPrompt)) << run.Stdout();
    run.Send("from any host\r");
    ASSERT_TRUE(run.WaitFor(kLeave));
    EXPECT_NE(wb.Wall().find(c.signature), std::string::npos) << wb.Wall();
    run.Send("x");
    EXPECT_EQ(run.WaitExit(), 0);
  }
}

// A caller's colour code, star code and macro are shown and kept as typed;
// the line stops at 70 characters.
TEST(Zevwall, ACallersColourCodeIsShownAsTyped) {
  SKIP_WITHOUT_CALLER_SCREEN();
  WallBoard wb;
  DoorRun run(wb.board, wb.Options());
  ASSERT_TRUE(run.WaitFor(kPrompt));
  const std::string typed = "@X4Fred *N @NAME@ \x0b";
  run.Send(typed + std::string(60, 'x') + "\r");
  ASSERT_TRUE(run.WaitFor(kLeave));
  // Ctrl-K is no key of a line; the rest stands, up to 70 characters.
  const std::string kept = ("@X4Fred *N @NAME@ " + std::string(60, 'x')).substr(0, 70);
  EXPECT_NE(wb.Wall().find("\tTester\t" + kept + "\n"), std::string::npos) << wb.Wall();
  EXPECT_EQ(run.Received().find("41m"), std::string::npos) << "a red background was obeyed";
  CallerScreen screen(run.Received());
  int row = 0;
  for (int r = 1; r <= 25 && row == 0; ++r)
    if (screen.Row(r).find("    @X4Fred *N @NAME@ x") == 0) row = r;
  ASSERT_NE(row, 0) << "the wall does not show the line as typed";
  EXPECT_EQ(screen.Foreground(5, row), 15);
  EXPECT_EQ(screen.Text(5, row, 70), kept);
  run.Send("x");
  EXPECT_EQ(run.WaitExit(), 0);
}

// A wall file that cannot be read, or does not read as a wall, is told to
// the caller, on standard error and in the log, and stays as it was.
TEST(Zevwall, AWallFileThatCannotBeUsedIsToldAndKept) {
  const std::string good = "2027-01-05\tA\tfine\n";
  const struct Case {
    const char* name;
    std::string bytes;  // the wall file's; empty: a directory in its place
    std::vector<std::pair<std::string, std::string>> env;
    std::string why;  // on standard error and in the log, after the wall's path
  } cases[] = {
      {"cannot be read", good, ReadFails("/wall.txt"), ": Input/output error"},
      {"a directory", "", {}, ": not a regular file"},
      {"corrupt", good + "garbage without tabs\n", {},
       " is not a wall file, line 2: not DATE<tab>HANDLE<tab>TEXT"},
      {"cut short", good + "2027-01-06\tB\tcut", {}, " is not a wall file, line 2: it has no end"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WallBoard wb;
    if (c.bytes.empty()) {
      fs::create_directory(wb.WallPath());
    } else {
      wb.SetWall(c.bytes);
    }
    DoorRun run(wb.board, wb.Options(c.env));
    ASSERT_TRUE(run.WaitFor(kUnusable));
    run.Send("x");
    EXPECT_EQ(run.WaitExit(), 1);
    EXPECT_EQ(run.Received().find(kPrompt), std::string::npos) << "the caller was asked for a line";
    EXPECT_NE(run.Stderr().find("zevwall: "), std::string::npos) << run.Stderr();
    EXPECT_NE(run.Stderr().find(wb.WallPath() + c.why), std::string::npos) << run.Stderr();
    const std::string log = ReadFile(wb.log);
    EXPECT_NE(log.find(wb.WallPath() + c.why), std::string::npos) << log;
    EXPECT_NE(log.find("end=\"start-up error"), std::string::npos) << log;
    if (!c.bytes.empty()) {
      EXPECT_EQ(wb.Wall(), c.bytes);
    }
    EXPECT_FALSE(fs::exists(wb.WallPath() + ".lock")) << "only a change takes the lock";
  }
}

// ZEVWALL_FILE goes before zevwall.cfg, which is not needed beside it;
// settings that name no usable wall are told and end the door.
TEST(Zevwall, TheWallIsNamedByTheSettingsOrTheEnvironment) {
  const struct Case {
    const char* name;
    const char* cfg;      // zevwall.cfg beside the program; null: none
    bool env;             // ZEVWALL_FILE names other.txt in the door's directory
    const char* written;  // the file that gets the line, or null
    const char* why;      // else what the sysop is told
    const char* fault = nullptr;  // "read": zevwall.cfg cannot be read; "dir": it is a directory
  } cases[] = {
      {"the settings", "WALLFILE=wall.txt\n", false, "wall.txt", nullptr},
      {"the environment first", "WALLFILE=wall.txt\n", true, "other.txt", nullptr},
      {"the environment alone", nullptr, true, "other.txt", nullptr},
      {"no settings", nullptr, false, nullptr,
       "zevwall.cfg and ZEVWALL_FILE is not set: nothing names the wall file"},
      {"no wall named", "SHOW=3\n", false, nullptr, "zevwall.cfg names no WALLFILE"},
      {"a wrong line", "WALLFILE=wall.txt\nSHOW=all\n", true, nullptr,
       "zevwall.cfg line 2: SHOW is a number from 1 to 10, not "},
      // The environment does not stand in for settings that are there
      // but cannot be read.
      {"settings that cannot be read", "WALLFILE=wall.txt\n", true, nullptr,
       "zevwall.cfg: Input/output error", "read"},
      {"settings that are a directory", nullptr, true, nullptr,
       "zevwall.cfg: not a regular file", "dir"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WallBoard wb;
    if (c.cfg) {
      wb.board.Write("door/zevwall.cfg", c.cfg);
    } else {
      wb.board.Remove("door/zevwall.cfg");
    }
    std::vector<std::pair<std::string, std::string>> env;
    if (c.env) env.emplace_back("ZEVWALL_FILE", wb.board.DoorDir() + "/other.txt");
    if (c.fault && std::string(c.fault) == "read") {
      for (const auto& kv : ReadFails("/zevwall.cfg")) env.push_back(kv);
    }
    if (c.fault && std::string(c.fault) == "dir") fs::create_directory(wb.board.DoorDir() + "/zevwall.cfg");
    DoorRun run(wb.board, wb.Options(env));
    if (c.written) {
      ASSERT_TRUE(run.WaitFor(kPrompt));
      run.Send("named\r");
      ASSERT_TRUE(run.WaitFor(kLeave));
      run.Send("x");
      EXPECT_EQ(run.WaitExit(), 0);
      EXPECT_NE(wb.board.Read(std::string("door/") + c.written).find("\tTester\tnamed\n"),
                std::string::npos);
      for (const char* other : {"wall.txt", "other.txt"}) {
        if (std::strcmp(other, c.written) != 0) {
          EXPECT_FALSE(wb.board.Exists(std::string("door/") + other)) << other;
        }
      }
    } else {
      ASSERT_TRUE(run.WaitFor(kUnusable));
      run.Send("x");
      EXPECT_EQ(run.WaitExit(), 1);
      EXPECT_NE(run.Stderr().find(c.why), std::string::npos) << run.Stderr();
      EXPECT_NE(ReadFile(wb.log).find(c.why), std::string::npos) << ReadFile(wb.log);
    }
  }
}

// A caller's connection to zevlc-node, as inetd gives it: one end of a
// socket pair on the launcher's standard input and output.
struct NodeCaller {
  int fd = -1;
  pid_t pid = -1;
  std::string got;
  size_t from = 0;

  NodeCaller(const std::string& pool, const std::string& errFile) {
    int pair[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) return;
    pid = fork();
    if (pid == 0) {
      int err = open(errFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      dup2(pair[1], 0);
      dup2(pair[1], 1);
      dup2(err, 2);
      execl(ZEV_NODE_TOOL, ZEV_NODE_TOOL, "--pool", pool.c_str(), static_cast<char*>(nullptr));
      _exit(127);
    }
    close(pair[1]);
    fd = pair[0];
  }
  ~NodeCaller() {
    if (fd >= 0) close(fd);
    if (pid > 0) {
      kill(pid, SIGKILL);
      waitpid(pid, nullptr, 0);
    }
  }
  // Reads until what came since the last match holds text.
  bool ReadUntil(const std::string& text, int timeoutMs = 10000) {
    const int64_t end = NowMs() + timeoutMs;
    for (;;) {
      size_t at = got.find(text, from);
      if (at != std::string::npos) {
        from = at + text.size();
        return true;
      }
      if (NowMs() >= end) return false;
      pollfd p = {fd, POLLIN, 0};
      if (poll(&p, 1, static_cast<int>(end - NowMs())) <= 0) continue;
      char buf[4096];
      ssize_t n = read(fd, buf, sizeof buf);
      if (n <= 0) return false;
      got.append(buf, static_cast<size_t>(n));
    }
  }
  void Send(const std::string& bytes) {
    ASSERT_EQ(send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL),
              static_cast<ssize_t>(bytes.size()));
  }
  // Reads to the line's end (the door has gone).
  bool ReadToEnd(int timeoutMs) {
    const int64_t end = NowMs() + timeoutMs;
    while (NowMs() < end) {
      pollfd p = {fd, POLLIN, 0};
      if (poll(&p, 1, static_cast<int>(end - NowMs())) <= 0) continue;
      char buf[4096];
      ssize_t n = read(fd, buf, sizeof buf);
      if (n <= 0) return true;
      got.append(buf, static_cast<size_t>(n));
    }
    return false;
  }
  // The launcher's exit code once its door has ended; -1 when it does not
  // end in time.
  int Exit(int timeoutMs = 10000) {
    if (!ReadToEnd(timeoutMs)) return -1;
    int pidfd = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
    if (pidfd < 0) return -1;
    pollfd p = {pidfd, POLLIN, 0};
    poll(&p, 1, timeoutMs);
    close(pidfd);
    int status = 0;
    if (waitpid(pid, &status, WNOHANG) != pid) return -1;
    pid = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  }
};

// Two callers at once through zevlc-node, on two nodes of a pool whose
// door line names zevwall: both send their line at the same moment, both
// lines are on the wall, and each caller sees their own.
TEST(Zevwall, TwoNodesAddingAtOnce) {
  WallBoard wb;
  const std::string root = wb.board.Root();
  door::ExitInfoRecord info = DefaultExitInfo();
  info.SetHandle("Nodecaller");
  wb.board.Write("template.bbs", std::string(info.bytes.begin(), info.bytes.end()));
  const std::string pool = root + "/nodes";
  wb.board.Write("nodes", "ra " + wb.board.RaDir() + "\nrundir " + root + "/run\ntemplate " +
                              root + "/template.bbs\nlog " + wb.log + "\ncharset cp437\ndoor " +
                              wb.Program() + "\nnode 1 " + root + "/n1\nnode 2 " + root +
                              "/n2\n");
  NodeCaller a(pool, root + "/a.err"), b(pool, root + "/b.err");
  ASSERT_TRUE(a.ReadUntil(kPrompt)) << a.got << ReadFile(root + "/a.err");
  ASSERT_TRUE(b.ReadUntil(kPrompt)) << b.got << ReadFile(root + "/b.err");
  a.Send("line from node A\r");
  b.Send("line from node B\r");
  ASSERT_TRUE(a.ReadUntil("line from node A"));  // the echo
  ASSERT_TRUE(b.ReadUntil("line from node B"));
  ASSERT_TRUE(a.ReadUntil("line from node A")) << "A's line is not on the wall A sees";
  ASSERT_TRUE(b.ReadUntil("line from node B")) << "B's line is not on the wall B sees";
  ASSERT_TRUE(a.ReadUntil(kLeave));
  ASSERT_TRUE(b.ReadUntil(kLeave));
  const std::string wall = wb.Wall();
  EXPECT_NE(wall.find("\tNodecaller\tline from node A\n"), std::string::npos) << wall;
  EXPECT_NE(wall.find("\tNodecaller\tline from node B\n"), std::string::npos) << wall;
  EXPECT_EQ(Count(wall, "\n"), 2) << wall;
  a.Send("x");
  b.Send("x");
  EXPECT_EQ(a.Exit(), 0);
  EXPECT_EQ(b.Exit(), 0);
  const std::string log = ReadFile(wb.log);
  EXPECT_EQ(Count(log, "end=\"normal end\" exit=0"), 2) << log;
  // Each node: its start, the line it added, its end.
  EXPECT_EQ(Count(log, " node=1 "), 3) << log;
  EXPECT_EQ(Count(log, " node=2 "), 3) << log;
  EXPECT_EQ(Count(log, "message=\"zevwall: Nodecaller added a line to "), 2) << log;
}

}  // namespace
}  // namespace zevtest
