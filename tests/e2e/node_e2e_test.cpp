// zevlc-node as a super-server runs it: each caller at once gets a node of
// its own, a caller beyond the pool is told that all nodes are busy, and
// what the launcher cannot do is told, to the caller in one line and to
// the sysop with the reason.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/dir_watch.h"
#include "tests/support/door_run.h"
#include "tests/support/scratch_dir.h"
#include "tools/lib/node_pool.h"

namespace {

namespace fs = std::filesystem;
using zevtest::Board;
using zevtest::Count;
using zevtest::FreePort;

constexpr const char* kBusy = "All nodes are busy, please call back later.\r\n";
constexpr const char* kOutOfOrder =
    "This board cannot take your call now, please call back later.\r\n";

int64_t NowMs() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

std::string OnPath(const std::string& name) {
  const char* path = std::getenv("PATH");
  std::string dirs = path ? path : "/usr/bin:/bin";
  for (size_t start = 0; start <= dirs.size();) {
    size_t end = dirs.find(':', start);
    if (end == std::string::npos) end = dirs.size();
    std::string candidate = dirs.substr(start, end - start) + "/" + name;
    if (::access(candidate.c_str(), X_OK) == 0) return candidate;
    start = end + 1;
  }
  return "";
}

// A board with two empty node directories and a pool naming them; the
// door is the board's copy, beside its zevlc.cfg, and the drop file comes
// from a template.
struct NodeBoard {
  Board board;
  std::string pool = board.Root() + "/nodes";
  std::string run = board.Root() + "/run";
  std::string log = board.Root() + "/zevlc.log";

  explicit NodeBoard(int nodes = 2) {
    std::vector<zevtest::Caller> callers;
    for (int i = 0; i < 15; ++i) callers.push_back({"Caller " + std::to_string(i), "c"});
    board.SetCallers(callers);
    door::ExitInfoRecord info = zevtest::DefaultExitInfo();
    info.SetUserName("Template Caller");
    board.Write("template.bbs", std::string(info.bytes.begin(), info.bytes.end()));
    std::string text = "# two nodes for the test\nra " + board.RaDir() + "\nrundir " + run +
                       "\ntemplate " + board.Root() + "/template.bbs\nlog " + log +
                       "\ncharset cp437\ndoor " + board.Binary() + "\nbackground lastcall\n";
    for (int n = 1; n <= nodes; ++n) {
      text += "node " + std::to_string(n) + " " + board.Root() + "/n" + std::to_string(n) + "\n";
    }
    board.Write("nodes", text);
  }
  std::string Log() const { return zevtest::ReadFile(log); }
};

// A caller's connection: what it received, read with poll and a deadline.
struct Caller {
  int fd = -1;
  std::string got;
  ~Caller() {
    if (fd >= 0) ::close(fd);
  }
  bool closed = false;
  // Reads until text arrived (true), the far end closed or the time is up;
  // an empty text reads to the end.
  bool ReadUntil(const std::string& text, int timeoutMs) {
    int64_t end = NowMs() + timeoutMs;
    while (text.empty() || got.find(text) == std::string::npos) {
      int64_t left = end - NowMs();
      if (left <= 0) return false;
      struct pollfd p = {fd, POLLIN, 0};
      if (::poll(&p, 1, static_cast<int>(left)) <= 0) continue;
      char buf[4096];
      ssize_t n = ::read(fd, buf, sizeof buf);
      if (n <= 0) {
        closed = true;
        return false;
      }
      got.append(buf, static_cast<size_t>(n));
    }
    return true;
  }
  // Reads to the end of the connection; false when it stays open.
  bool ReadToEnd(int timeoutMs) {
    ReadUntil("", timeoutMs);
    return closed;
  }
};

// Connects to the port of a launcher that listens.
testing::AssertionResult Connect(int port, Caller* caller) {
  int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) {
    caller->fd = s;
    return testing::AssertionSuccess();
  }
  const int error = errno;
  ::close(s);
  return testing::AssertionFailure()
         << "cannot connect to port " << port << ": " << std::strerror(error);
}

// Waits until the super-server says it listens (systemd-socket-activate
// does so at once, socat with -d -d), in its output file.
testing::AssertionResult Listening(const std::string& outputFile, int timeoutMs = 10000) {
  zevtest::DirWatch watch(fs::path(outputFile).parent_path().string());
  if (watch.WaitUntil(
          [&] { return zevtest::ReadFile(outputFile).find("istening on") != std::string::npos; },
          timeoutMs))
    return testing::AssertionSuccess();
  return testing::AssertionFailure()
         << "the launcher does not say it listens: " << zevtest::ReadFile(outputFile);
}

// In a forked child: becomes zevlc-node with these variables and arguments.
[[noreturn]] void ExecNodeTool(const std::vector<std::string>& env,
                               const std::vector<std::string>& args) {
  for (const std::string& e : env) ::putenv(const_cast<char*>(e.c_str()));
  std::vector<char*> argv = {const_cast<char*>(ZEV_NODE_TOOL)};
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  ::execv(ZEV_NODE_TOOL, argv.data());
  ::_exit(127);
}

// A program run in the background, killed and reaped at the end.
struct Background {
  pid_t pid = -1;
  std::string output;  // its standard output and error
  Background(const std::vector<std::string>& args, const std::vector<std::string>& env,
             const std::string& outputFile)
      : output(outputFile) {
    pid = ::fork();
    if (pid == 0) {
      int out = ::open(outputFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      int null = ::open("/dev/null", O_RDONLY);
      ::dup2(null, 0);
      ::dup2(out, 1);
      ::dup2(out, 2);
      for (const std::string& e : env) ::putenv(const_cast<char*>(e.c_str()));
      std::vector<char*> argv;
      for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
      argv.push_back(nullptr);
      ::execv(argv[0], argv.data());
      ::_exit(127);
    }
  }
  ~Background() {
    if (pid > 0) {
      ::kill(pid, SIGTERM);
      ::waitpid(pid, nullptr, 0);
    }
  }
};

// Waits until the log holds count lines with text, looking again at each
// change beside it.
bool LogHas(const NodeBoard& nb, const std::string& text, int count, int timeoutMs) {
  zevtest::DirWatch watch(fs::path(nb.log).parent_path().string());
  return watch.WaitUntil([&] { return Count(nb.Log(), text) >= count; }, timeoutMs);
}

// Waits until no door holds the lock any more (the door is gone, not
// only its log line written): the door's end closes the lock file, which
// it had open for writing. The look opens it only for reading, which the
// watch does not report.
bool LockFree(const std::string& path, int timeoutMs) {
  zevtest::DirWatch watch(fs::path(path).parent_path().string());
  return watch.WaitUntil(
      [&] {
        int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        bool free = fd >= 0 && ::flock(fd, LOCK_EX | LOCK_NB) == 0;
        if (fd >= 0) ::close(fd);
        return free;
      },
      timeoutMs);
}

// The launcher's command line for the port; the pool goes in ZEVLC_NODES.
using LaunchArgs = std::vector<std::string> (*)(const std::string& tool, int port,
                                                const std::string& pool);

// Two callers at once get the two nodes, each its own drop file from the
// template and its own mirror and key FIFO; a third at once is told all
// are busy and hung up; a caller who goes frees the node for the next.
void TwoCallersAtOnce(const char* toolName, const char* lineKind, LaunchArgs launchArgs) {
  std::string tool = OnPath(toolName);
  if (tool.empty()) GTEST_SKIP() << toolName << " not installed";
  NodeBoard nb;
  int port = FreePort();
  Background server(launchArgs(tool, port, nb.pool), {"ZEVLC_NODES=" + nb.pool},
                    nb.board.Root() + "/launcher.out");

  Caller a, b, c;
  ASSERT_TRUE(Listening(server.output));
  ASSERT_TRUE(Connect(port, &a));
  ASSERT_TRUE(a.ReadUntil(zevtest::kBottomLine, 8000)) << a.got;
  ASSERT_TRUE(Connect(port, &b));
  ASSERT_TRUE(b.ReadUntil(zevtest::kBottomLine, 8000)) << b.got;
  ASSERT_TRUE(LogHas(nb, "\" start", 2, 3000)) << nb.Log();

  ASSERT_TRUE(Connect(port, &c));
  EXPECT_TRUE(c.ReadToEnd(5000)) << "the busy caller was not hung up";
  EXPECT_EQ(c.got, kBusy);

  const std::string log = nb.Log();
  EXPECT_EQ(Count(log, std::string(" line=") + lineKind + " "), 3) << log;
  EXPECT_EQ(Count(log, " node=1 "), 1) << log;
  EXPECT_EQ(Count(log, " node=2 "), 1) << log;
  EXPECT_EQ(Count(log, "caller=\"Template Caller\" start"), 2) << log;
  EXPECT_EQ(Count(log, "by=zevlc-node end=\"all nodes busy\" exit=75"), 1) << log;
  for (const char* n : {"1", "2"}) {
    EXPECT_TRUE(fs::exists(nb.board.Root() + "/n" + n + "/EXITINFO.BBS")) << n;
    EXPECT_TRUE(fs::is_fifo(nb.run + "/node" + n + ".keys")) << n;
    EXPECT_TRUE(fs::exists(nb.run + "/node" + n + ".scr")) << n;
    // On a pty the door's console is moved off the caller's line.
    EXPECT_EQ(fs::exists(nb.run + "/node" + n + ".out"), std::string(lineKind) == "device") << n;
  }

  ::close(a.fd);
  a.fd = -1;
  // Its door ends as a lost carrier (a hang-up signal, on a pty).
  ASSERT_TRUE(LogHas(nb, "caller=\"Template Caller\" end=", 1, 8000)) << nb.Log();
  // The node whose session has its end line is the one that went (the
  // door's sysop lines may be in the log too, as message lines).
  const std::string after = nb.Log();
  const size_t endAt = after.find("caller=\"Template Caller\" end=");
  const size_t lineAt = after.rfind('\n', endAt) + 1;  // npos + 1 is 0: the first line
  const bool firstWent = after.substr(lineAt, endAt - lineAt).find(" node=1 ") != std::string::npos;
  ASSERT_TRUE(LockFree(nb.run + (firstWent ? "/node1.lock" : "/node2.lock"), 5000));
  Caller d;
  ASSERT_TRUE(Connect(port, &d));
  EXPECT_TRUE(d.ReadUntil(zevtest::kBottomLine, 8000)) << d.got;
}

TEST(NodeLauncher, SystemdSocketActivateInetd) {
  TwoCallersAtOnce("systemd-socket-activate", "telnet",
                   [](const std::string& tool, int port, const std::string& pool) {
                     return std::vector<std::string>{tool,
                                                     "--inetd",
                                                     "--accept",
                                                     "-l",
                                                     "127.0.0.1:" + std::to_string(port),
                                                     "-E",
                                                     "ZEVLC_NODES=" + pool,
                                                     ZEV_NODE_TOOL};
                   });
}

// Without --inetd the connection is descriptor 3, told by LISTEN_FDS.
TEST(NodeLauncher, SystemdSocketActivateListenFds) {
  TwoCallersAtOnce("systemd-socket-activate", "telnet",
                   [](const std::string& tool, int port, const std::string& pool) {
                     return std::vector<std::string>{
                         tool,         "--accept",
                         "-l",         "127.0.0.1:" + std::to_string(port),
                         "-E",         "ZEVLC_NODES=" + pool,
                         ZEV_NODE_TOOL};
                   });
}

// A pty for each caller, as a telnet daemon gives one: the line is the
// device, and the door's console is moved off it.
TEST(NodeLauncher, SocatOnAPty) {
  TwoCallersAtOnce("socat", "device",
                   [](const std::string& tool, int port, const std::string& pool) {
                     return std::vector<std::string>{
                         tool, "-d", "-d",
                         "TCP-LISTEN:" + std::to_string(port) + ",bind=127.0.0.1,reuseaddr,fork",
                         std::string("EXEC:") + ZEV_NODE_TOOL + " --pool " + pool +
                             ",pty,setsid,ctty,raw,echo=0"};
                   });
}

// The launcher run on one end of a socket pair, as an inetd would run it.
struct NodeRun {
  int code = -1;
  std::string caller, err;
};

// With hangUpAfter the caller reads until that text has come, then hangs
// up; without it the caller sends nothing and reads to the end.
NodeRun RunNode(const std::vector<std::string>& args, const std::vector<std::string>& env,
                bool socketInput = true, const std::string& hangUpAfter = "") {
  int pair[2];
  ::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair);
  char errName[] = "/tmp/zevnode.err.XXXXXX";
  int errFd = ::mkstemp(errName);
  pid_t pid = ::fork();
  if (pid == 0) {
    int in = socketInput ? pair[1] : ::open("/dev/null", O_RDWR);
    ::dup2(in, 0);
    ::dup2(in, 1);
    ::dup2(errFd, 2);
    ExecNodeTool(env, args);
  }
  ::close(pair[1]);
  Caller reader;
  reader.fd = pair[0];
  if (hangUpAfter.empty()) {
    // A caller who sends nothing more: the launcher's drain after a notice
    // ends at once.
    ::shutdown(pair[0], SHUT_WR);
    reader.ReadToEnd(5000);
  } else {
    reader.ReadUntil(hangUpAfter, 8000);
    ::shutdown(pair[0], SHUT_RDWR);
  }
  NodeRun r;
  int status = 0;
  ::waitpid(pid, &status, 0);
  r.code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  r.caller = reader.got;
  r.err = zevtest::ReadFile(errName);
  ::close(errFd);
  ::unlink(errName);
  return r;
}

// Every refusal says what and why to the sysop, one line to a caller who
// is there, and ends with its own exit code.
TEST(NodeLauncher, RefusalsAreToldWithTheirReason) {
  NodeBoard nb;
  const std::string pool = "ZEVLC_NODES=" + nb.pool;
  nb.board.Write("bad-pool", "node 1 /x\nnodes 2 /y\n");
  nb.board.Write("no-node", "ra /bbs/RA\n");

  // All nodes held: the locks are the launcher's only sign of a busy node.
  fs::create_directories(nb.run);
  int held[2];
  for (int n = 1; n <= 2; ++n) {
    held[n - 1] = ::open((nb.run + "/node" + std::to_string(n) + ".lock").c_str(),
                         O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    ASSERT_EQ(::flock(held[n - 1], LOCK_EX | LOCK_NB), 0);
  }
  NodeRun r = RunNode({}, {pool});
  EXPECT_EQ(r.code, 75);
  EXPECT_EQ(r.caller, kBusy);
  EXPECT_NE(r.err.find("zevlc-node: all 2 nodes of " + nb.pool + " are busy"), std::string::npos)
      << r.err;
  ::close(held[1]);  // node 2 is free again; node 1 stays taken

  // A command line the launcher cannot take is a refusal too: the caller
  // hears it, the sysop reads the reason and the usage on standard error
  // (never on the caller's connection) and in the pool's log.
  struct Case {
    const char* name;
    std::vector<std::string> args, env;
    bool socketInput;
    int code;
    const char* caller;
    std::string err, logged;
  };
  const Case cases[] = {
      {"help on a caller's socket",
       {"--help"},
       {pool},
       true,
       64,
       kOutOfOrder,
       "usage: zevlc-node [--pool FILE]",
       "end=\"usage: help was asked for on a caller's connection; usage: zevlc-node "},
      {"help with no caller", {"-h"}, {pool}, false, 0, "", "", ""},
      {"unknown option",
       {"--nodes", "x"},
       {pool},
       true,
       64,
       kOutOfOrder,
       "unknown argument --nodes\nusage: zevlc-node",
       "by=zevlc-node end=\"usage: unknown argument --nodes; usage: zevlc-node "},
      {"unknown short option", {"-x"}, {}, true, 64, kOutOfOrder, "unknown argument -x", ""},
      {"unknown option and no caller", {"-x"}, {pool}, false, 64, "", "unknown argument -x", ""},
      // A telnet daemon's login arguments are left aside: the pool is used.
      {"login arguments",
       {"-p", "-h", "10.0.0.7", "-f", "guest"},
       {"ZEVLC_NODES=" + nb.board.Root() + "/no-node"},
       true,
       78,
       kOutOfOrder,
       "names no node",
       ""},
      {"no line", {}, {pool}, false, 66, "", "no caller's line: standard input is neither", ""},
      {"pool missing",
       {"--pool", nb.board.Root() + "/missing"},
       {},
       true,
       78,
       kOutOfOrder,
       "the node pool: cannot open " + nb.board.Root() + "/missing: No such file or directory",
       ""},
      {"pool wrong",
       {},
       {"ZEVLC_NODES=" + nb.board.Root() + "/bad-pool"},
       true,
       78,
       kOutOfOrder,
       "bad-pool line 2: unknown setting \"nodes\"",
       ""},
      {"pool without a node",
       {"--pool=" + nb.board.Root() + "/no-node"},
       {},
       true,
       78,
       kOutOfOrder,
       "names no node",
       ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    NodeRun run = RunNode(c.args, c.env, c.socketInput);
    EXPECT_EQ(run.code, c.code) << run.err;
    if (c.socketInput) {
      EXPECT_EQ(run.caller, c.caller);
    }
    if (c.err.empty()) {
      EXPECT_EQ(run.err, "");
    } else {
      EXPECT_NE(run.err.find(c.err), std::string::npos) << run.err;
    }
    if (!c.logged.empty()) {
      EXPECT_EQ(Count(nb.Log(), c.logged), 1) << nb.Log();
    }
  }
  EXPECT_EQ(Count(nb.Log(), "by=zevlc-node end=\"all nodes busy\" exit=75"), 1) << nb.Log();
  ::close(held[0]);
}

// As the trial found it: a command line the launcher does not take, under
// systemd-socket-activate --inetd, once closed the caller's connection
// without a word, and -h wrote the usage to the caller.
TEST(NodeLauncher, UnderAnInetdABadCommandLineIsTold) {
  std::string tool = OnPath("systemd-socket-activate");
  if (tool.empty()) GTEST_SKIP() << "systemd-socket-activate not installed";
  NodeBoard nb;
  const struct {
    const char* argument;
    const char* reason;
  } cases[] = {{"--bogus", "unknown argument --bogus"},
               {"-h", "help was asked for on a caller's connection"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.argument);
    int port = FreePort();
    // A file of each case's own, so that the wait reads this server's word.
    const std::string out = nb.board.Root() + "/launcher" + c.argument + ".out";
    Background server({tool, "--inetd", "-a", "-l", "127.0.0.1:" + std::to_string(port), "-E",
                       "ZEVLC_NODES=" + nb.pool, ZEV_NODE_TOOL, c.argument},
                      {}, out);
    ASSERT_TRUE(Listening(out));
    Caller caller;
    ASSERT_TRUE(Connect(port, &caller));
    EXPECT_TRUE(caller.ReadToEnd(5000));
    EXPECT_EQ(caller.got, kOutOfOrder);
    const std::string reason = std::string("zevlc-node: ") + c.reason + "\nusage: zevlc-node";
    ASSERT_TRUE(LogHas(nb, std::string("end=\"usage: ") + c.reason, 1, 3000)) << nb.Log();
    EXPECT_NE(zevtest::ReadFile(out).find(reason), std::string::npos) << zevtest::ReadFile(out);
  }
}

// A pool without a background line gives the door the usual one: the
// caller sees LASTCALL1.ANS and the sysop reads of no missing background.
TEST(NodeLauncher, APoolWithoutABackgroundGivesTheUsualOne) {
  NodeBoard nb(1);
  nb.board.Write("door/LASTCALL1.ANS", "THE-USUAL-BACKGROUND");
  std::string text = zevtest::ReadFile(nb.pool);
  text.erase(text.find("background lastcall\n"), std::strlen("background lastcall\n"));
  nb.board.Write("nodes", text);

  NodeRun r = RunNode({}, {"ZEVLC_NODES=" + nb.pool}, true, zevtest::kBottomLine);
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_NE(r.caller.find("THE-USUAL-BACKGROUND"), std::string::npos) << r.caller;
  EXPECT_EQ(r.err.find("Background"), std::string::npos) << r.err;
  EXPECT_EQ(Count(nb.Log(), "caller=\"Template Caller\" start"), 1) << nb.Log();
  EXPECT_EQ(Count(nb.Log(), "caller=\"Template Caller\" end=\"carrier lost\""), 1) << nb.Log();
}

// zevlc-node on a new pty, as a telnet daemon runs it; the caller's side
// is read to its end. The exit code, or -1.
int RunOnPty(const std::vector<std::string>& args, const std::vector<std::string>& env) {
  int master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (master < 0 || ::grantpt(master) != 0 || ::unlockpt(master) != 0) return -1;
  std::string slave = ::ptsname(master);
  pid_t pid = ::fork();
  if (pid == 0) {
    ::setsid();
    int fd = ::open(slave.c_str(), O_RDWR);  // the controlling terminal
    ::dup2(fd, 0);
    ::dup2(fd, 1);
    ::dup2(fd, 2);
    ExecNodeTool(env, args);
  }
  Caller reader;
  reader.fd = master;
  reader.ReadToEnd(5000);
  int status = 0;
  ::waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// On a pty the busy notice is read by whatever relays the terminal (a
// telnet daemon, socat), which may drop the connection as soon as the
// launcher has ended: the launcher stays, reading what the caller sends,
// until the caller's side hangs up (or its drain time is out), and then
// ends with its own exit code.
TEST(NodeLauncher, OnAPtyTheBusyNoticeWaitsForTheRelay) {
  NodeBoard nb;
  fs::create_directories(nb.run);
  int held[2];
  for (int n = 1; n <= 2; ++n) {
    held[n - 1] = ::open((nb.run + "/node" + std::to_string(n) + ".lock").c_str(),
                         O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    ASSERT_EQ(::flock(held[n - 1], LOCK_EX | LOCK_NB), 0);
  }
  int master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  ASSERT_GE(master, 0);
  ASSERT_EQ(::grantpt(master), 0);
  ASSERT_EQ(::unlockpt(master), 0);
  const std::string slave = ::ptsname(master);
  pid_t pid = ::fork();
  if (pid == 0) {
    ::setsid();
    int fd = ::open(slave.c_str(), O_RDWR);  // the controlling terminal
    termios raw{};
    ::tcgetattr(fd, &raw);
    ::cfmakeraw(&raw);  // as socat's "raw,echo=0" sets it
    ::tcsetattr(fd, TCSANOW, &raw);
    ::dup2(fd, 0);
    ::dup2(fd, 1);
    ::dup2(fd, 2);
    ExecNodeTool({}, {"--pool", nb.pool});
  }
  ASSERT_GT(pid, 0);
  const int ended = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
  ASSERT_GE(ended, 0) << std::strerror(errno);
  Caller relay;
  relay.fd = master;
  ASSERT_TRUE(relay.ReadUntil(kBusy, 8000)) << relay.got;
  EXPECT_EQ(relay.got, kBusy);

  // The caller types on: more than the terminal holds, unless the launcher
  // takes it. Once the terminal is full, room again is the launcher's read.
  ::fcntl(master, F_SETFL, ::fcntl(master, F_GETFL) | O_NONBLOCK);
  const std::string keys(4096, 'k');
  size_t typed = 0;
  while (typed < (1u << 20)) {
    ssize_t w = ::write(master, keys.data(), keys.size());
    if (w <= 0) break;
    typed += static_cast<size_t>(w);
  }
  if (typed < (1u << 20)) {
    pollfd room[2] = {{master, POLLOUT, 0}, {ended, POLLIN, 0}};
    ASSERT_GT(::poll(room, 2, 10000), 0) << "the full terminal was neither read nor let go";
  }
  pollfd gone{ended, POLLIN, 0};
  EXPECT_EQ(::poll(&gone, 1, 0), 0) << "the launcher ended before the caller's side hung up";
  ::close(master);  // the relay hangs up
  relay.fd = -1;
  EXPECT_EQ(::poll(&gone, 1, 10000), 1) << "the launcher stayed after the hang-up";
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 75) << "status " << status;
  ::close(ended);
  for (int fd : held) ::close(fd);
}

// A telnet daemon may pass on what the caller set through telnet: on a
// pty the door gets only the terminal's and the language's variables and
// a fixed search path; on a super-server's socket the environment is the
// sysop's and passes on.
TEST(NodeLauncher, OnAPtyTheCallersVariablesStayOut) {
  NodeBoard nb(1);
  // A stand-in door that records what it was given.
  nb.board.Write("door.sh", "#!/bin/sh\nenv > door.env\necho \"$@\" > door.args\n");
  ::chmod((nb.board.Root() + "/door.sh").c_str(), 0755);
  nb.board.Write("nodes", zevtest::ReadFile(nb.pool) + "door " + nb.board.Root() + "/door.sh\n");
  const std::vector<std::string> fromCaller = {"COMSPEC=/tmp/evil",   "ZEVLC_NODES=/tmp/evil",
                                               "RA=/tmp/evil",        "PATH=/tmp/evil",
                                               "TERM=xterm-256color", "LC_ALL=C.UTF-8"};
  const std::string envFile = nb.board.Root() + "/n1/door.env";

  ASSERT_EQ(RunOnPty({"--pool", nb.pool}, fromCaller), 0);
  std::string env = zevtest::ReadFile(envFile);
  EXPECT_EQ(zevtest::ReadFile(nb.board.Root() + "/n1/door.args"), "/P1 /N1 /B38400 lastcall\n");
  for (const char* kept : {"TERM=xterm-256color\n", "LC_ALL=C.UTF-8\n",
                           "PATH=/usr/local/bin:/usr/bin:/bin\n", "ZEVDOOR_PORT1=/dev/pts/"})
    EXPECT_NE(env.find(kept), std::string::npos) << kept << " in\n" << env;
  EXPECT_NE(env.find("RA=" + nb.board.RaDir() + "\n"), std::string::npos) << env;
  EXPECT_EQ(env.find("evil"), std::string::npos) << env;

  NodeRun r = RunNode({"--pool", nb.pool}, {"COMSPEC=/bin/bash"});
  EXPECT_EQ(r.code, 0) << r.err;
  env = zevtest::ReadFile(envFile);
  EXPECT_NE(env.find("COMSPEC=/bin/bash\n"), std::string::npos) << env;
  EXPECT_NE(env.find("ZEVDOOR_PORT1=telnet:0\n"), std::string::npos) << env;
}

struct PoolCase {
  const char* text;
  bool ok;
  const char* why;
};

TEST(NodePool, SettingsAndTheirMistakes) {
  const PoolCase cases[] = {
      {"# a pool\n\nnode 1 /bbs/node 1\n  node 2\t/bbs/node2  \nra /bbs/RA\n", true, ""},
      {"node 1 /a\nnode 1 /b\n", false, "pool line 2: node 1 is named twice"},
      {"node 1 /a\nnode 2 /a\n", false, "pool line 2: the directory /a is named for two nodes"},
      {"node 0 /a\n", false, "pool line 1: a node needs a number from 1 to 65535"},
      {"node 3\n", false, "pool line 1: node 3 needs a directory"},
      {"node 1 /a\ncharset latin1\n", false, "pool line 2: charset is cp437, utf8 or auto"},
      {"node 1 /a\nspeed fast\n", false, "speed is a number"},
      {"node 1 /a\nenv TEMP\n", false, "env takes NAME=VALUE"},
      {"node 1 /a\nrundir\n", false, "\"rundir\" needs a value"},
      {"ra /bbs/RA\n", false, "pool: names no node"},
  };
  for (const PoolCase& c : cases) {
    SCOPED_TRACE(c.text);
    zevtools::NodePool pool;
    std::string why;
    EXPECT_EQ(zevtools::ParsePool(c.text, "pool", &pool, &why), c.ok) << why;
    if (!c.ok) {
      EXPECT_NE(why.find(c.why), std::string::npos) << why;
    }
  }
  zevtools::NodePool pool;
  std::string why;
  ASSERT_TRUE(zevtools::ParsePool(cases[0].text, "pool", &pool, &why));
  ASSERT_EQ(pool.nodes.size(), 2u);
  EXPECT_EQ(pool.nodes[0].directory, "/bbs/node 1");
  EXPECT_EQ(pool.nodes[1].number, 2);
  EXPECT_EQ(pool.nodes[1].directory, "/bbs/node2");
  EXPECT_EQ(pool.rundir, "/run/zevlc");
  EXPECT_EQ(pool.speed, 38400);

  // The shipped pool reads, with the run directory the viewer looks in.
  const std::string shipped = std::string(ZEV_SOURCE_DIR) + "/dist/etc/nodes";
  ASSERT_TRUE(zevtools::ParsePool(zevtest::ReadFile(shipped), shipped, &pool, &why)) << why;
  EXPECT_EQ(pool.nodes.size(), 4u);
  EXPECT_EQ(pool.rundir, "/run/zevlc");
  EXPECT_EQ(pool.dropTemplate, "/etc/zevlc/EXITINFO.BBS");
  EXPECT_EQ(pool.charset, "auto");
}

}  // namespace
