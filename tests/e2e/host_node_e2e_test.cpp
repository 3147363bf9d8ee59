// zevlc-node as today's Linux boards start a native door, with no wrapper:
// Synchronet (its ctrl directory current, the socket on a descriptor,
// standard output /dev/null, standard error its log) and ENiGMA½ (a pty
// that is standard input, output and error). The caller sees the name and
// minutes left of each host's drop file and the door's ending; a refusal
// reaches the caller as one line and the sysop on standard error and in
// the log, never on the caller's screen.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "tests/support/door_run.h"
#include "tests/support/drop_fixtures.h"
#include "tests/support/scratch_dir.h"

namespace {

namespace fs = std::filesystem;
using zevtest::Board;
using zevtest::Count;
using zevtest::Crlf;
using zevtest::ReadFile;

constexpr const char* kOutOfOrder = "This board cannot take your call now, please call back later.";
constexpr const char* kReset = "\x1b[0m\r\n";
// The descriptor Synchronet's socket has in the scenarios (its %H).
constexpr int kSocketFd = 5;

int64_t NowMs() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

std::string HostFile(const std::string& relative) {
  return ReadFile(std::string(ZEV_SOURCE_DIR) + "/tests/e2e/data/hosts/" + relative);
}

// A board as a host keeps it: the RA directory, a node directory of the
// host's (drop/node1) and a pool that names no node. The background shows
// the caller their name, minutes left, node and speed.
struct HostBoard {
  Board board;
  std::string nodeDir = board.Root() + "/drop/node1";
  std::string pool = board.Root() + "/nodes";
  std::string run = board.Root() + "/run";
  std::string log = board.Root() + "/zevlc.log";

  explicit HostBoard(const std::string& poolLines = "") {
    board.SetCallers({{"First Caller", "fc"}, {"Second Caller", "sc"}});
    board.Write("door/LASTCALL1.ANS", "[@NAME@|@TIMELEFT@|*N|@BAUD@]");
    board.Remove("node1/EXITINFO.BBS");
    fs::create_directories(nodeDir);
    fs::create_directories(board.Root() + "/ctrl");
    SetPool("ra " + board.RaDir() + "\nlog " + log + "\n" + poolLines);
  }
  void SetPool(const std::string& lines) const {
    board.Write("nodes",
                "rundir " + run + "\ncharset cp437\ndoor " + board.Binary() + "\n" + lines);
  }
  void Drop(const std::string& name, const std::string& bytes) const {
    board.Write("drop/node1/" + name, bytes);
  }
  std::string Log() const { return ReadFile(log); }
};

// zevlc-node started the way a host starts it; the caller's end of the
// line and the launcher's standard error.
class HostSession {
 public:
  enum class Host { kSynchronet, kEnigma };

  HostSession(const HostBoard& hb, Host host, const std::vector<std::string>& args,
              const std::vector<std::pair<std::string, std::string>>& env = {}) {
    errPath_ = hb.board.Root() + "/launcher.err";
    int pair[2] = {-1, -1};
    std::string slave;
    if (host == Host::kSynchronet) {
      ::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair);
      caller_ = pair[0];
    } else {
      caller_ = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
      ::grantpt(caller_);
      ::unlockpt(caller_);
      slave = ::ptsname(caller_);
    }
    const std::string cwd =
        host == Host::kSynchronet ? hb.board.Root() + "/ctrl" : hb.board.DoorDir();
    pid_ = ::fork();
    if (pid_ == 0) {
      if (host == Host::kSynchronet) {
        // Standard output to /dev/null, standard error to the host's log.
        int null = ::open("/dev/null", O_RDWR);
        int err = ::open(errPath_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        ::dup2(null, 0);
        ::dup2(null, 1);
        ::dup2(err, 2);
        // The socket's own descriptor may be that number already.
        if (pair[1] == kSocketFd)
          ::fcntl(kSocketFd, F_SETFD, 0);
        else
          ::dup2(pair[1], kSocketFd);
      } else {
        ::setsid();
        int fd = ::open(slave.c_str(), O_RDWR);  // the controlling terminal
        ::dup2(fd, 0);
        ::dup2(fd, 1);
        ::dup2(fd, 2);
      }
      if (::chdir(cwd.c_str()) != 0) ::_exit(126);
      ::unsetenv("RA");
      ::setenv("ZEVLC_NODES", hb.pool.c_str(), 1);
      for (const auto& [name, value] : env) ::setenv(name.c_str(), value.c_str(), 1);
      std::vector<char*> argv = {const_cast<char*>(ZEV_NODE_TOOL)};
      for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
      argv.push_back(nullptr);
      ::execv(ZEV_NODE_TOOL, argv.data());
      ::_exit(127);
    }
    if (pair[1] >= 0) ::close(pair[1]);
  }
  ~HostSession() {
    if (caller_ >= 0) ::close(caller_);
    if (pid_ > 0 && code_ == -2) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
  }

  const std::string& Got() const { return got_; }
  // What the launcher, and the door after it, wrote on standard error (a
  // Synchronet start only).
  std::string Err() const { return ReadFile(errPath_); }
  void Send(const std::string& bytes) { (void)!::write(caller_, bytes.data(), bytes.size()); }

  // Reads until text has come (true), the line closed or the time is up;
  // an empty text reads to the end and is true when the line closed.
  bool ReadUntil(const std::string& text, int timeoutMs = 8000) {
    const int64_t end = NowMs() + timeoutMs;
    while (text.empty() || got_.find(text) == std::string::npos) {
      const int64_t left = end - NowMs();
      if (closed_ || left <= 0) return closed_ && text.empty();
      struct pollfd p = {caller_, POLLIN, 0};
      if (::poll(&p, 1, static_cast<int>(left)) <= 0) continue;
      char buf[4096];
      ssize_t n = ::read(caller_, buf, sizeof buf);
      if (n <= 0) {
        closed_ = true;  // a pty's master reads EIO once the door has gone
        continue;
      }
      got_.append(buf, static_cast<size_t>(n));
    }
    return true;
  }

  // The exit code once the process has gone, waited for in poll on its
  // pidfd; -1 when it has not gone in time (it is killed).
  int Wait(int timeoutMs = 8000) {
    if (code_ != -2) return code_;
    int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, pid_, 0));
    if (pidfd >= 0) {
      struct pollfd p = {pidfd, POLLIN, 0};
      const bool gone = ::poll(&p, 1, timeoutMs) == 1;
      ::close(pidfd);
      if (!gone) ::kill(pid_, SIGKILL);
    }
    int status = 0;
    ::waitpid(pid_, &status, 0);
    code_ = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return code_;
  }

 private:
  pid_t pid_ = -1;
  int caller_ = -1;
  bool closed_ = false;
  int code_ = -2;
  std::string got_, errPath_;
};

using Host = HostSession::Host;

// Through the pages to the end: a key for the one page, Enter after the
// totals; the door's last bytes leave the caller's terminal in its
// defaults and the line closes.
void PlayToTheEnd(HostSession& s) {
  s.Send(" ");
  ASSERT_TRUE(s.ReadUntil(zevtest::kTotals)) << s.Got();
  s.Send("\r");
  ASSERT_TRUE(s.ReadUntil("")) << "the line stayed open";
  EXPECT_EQ(s.Wait(), 0) << s.Got();
  ASSERT_GE(s.Got().size(), std::strlen(kReset));
  EXPECT_EQ(s.Got().substr(s.Got().size() - std::strlen(kReset)), kReset);
}

// Synchronet's command, `zevlc-node --line fd:%H --node %# --dir %N`, and
// its kin, for each drop file a host leaves: the caller sees the name,
// the minutes left, the node and the speed from it.
TEST(HostNode, EachDropFileOnAHostsSocket) {
  const std::string fd = "fd:" + std::to_string(kSocketFd);
  const std::string doorSys = zevtest::DoorSysFile({{1, "COM1:"},
                                                    {2, "38400"},
                                                    {4, "1"},
                                                    {10, "Ann Smith"},
                                                    {15, "40"},
                                                    {19, "45"},
                                                    {20, "GR"},
                                                    {21, "24"}});
  struct Case {
    const char* what;
    std::vector<std::pair<std::string, std::string>> files;
    std::vector<std::string> args;  // after --dir
    std::string poolRa;             // the pool's ra line, when not the board's
    const char* name;
    const char* shown;
  };
  const Case cases[] = {
      {"Synchronet's QuickBBS EXITINFO.BBS and DORINFO1.DEF",
       {{"EXITINFO.BBS", HostFile("synchronet/EXITINFO.BBS")},
        {"DORINFO1.DEF", HostFile("synchronet/DORINFO1.DEF")}},
       {"--node", "1"},
       "",
       "Syn Caller",
       "[Syn Caller|200|1|38400]"},
      {"ENiGMA's door32.sys, node and speed from it",
       {{"door32.sys", HostFile("enigma/door32.sys")}},
       {},
       "",
       "Eni Caller",
       "[Eni Caller|546|1|115200]"},
      {"DOOR.SYS", {{"DOOR.SYS", doorSys}}, {}, "", "Ann Smith", "[Ann Smith|45|1|38400]"},
      {"DORINFO1.DEF alone, --speed over its own",
       {{"DORINFO1.DEF", HostFile("synchronet/DORINFO1.DEF")}},
       {"--speed", "19200"},
       "",
       "SYN CALLER",
       "[SYN CALLER|200|1|19200]"},
      {"--ra over the pool's",
       {{"door32.sys", HostFile("enigma/door32.sys")}},
       {"--ra", "RA-DIR"},
       "ra /nowhere/RA\n",
       "Eni Caller",
       "[Eni Caller|546|1|115200]"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    HostBoard hb;
    if (!c.poolRa.empty()) hb.SetPool(c.poolRa + "log " + hb.log + "\n");
    for (const auto& [name, bytes] : c.files) hb.Drop(name, bytes);
    std::vector<std::string> args = {"--line", fd, "--dir", hb.nodeDir + "/"};
    for (const std::string& a : c.args) args.push_back(a == "RA-DIR" ? hb.board.RaDir() : a);
    HostSession s(hb, Host::kSynchronet, args);
    ASSERT_TRUE(s.ReadUntil(c.shown)) << s.Got() << s.Err();
    PlayToTheEnd(s);
    const std::string log = hb.Log();
    EXPECT_EQ(
        Count(log, " node=1 line=fd charset=cp437 caller=\"" + std::string(c.name) + "\" start"), 1)
        << log;
    EXPECT_EQ(Count(log, "caller=\"" + std::string(c.name) + "\" end=\"normal end\" exit=0"), 1)
        << log;
    EXPECT_TRUE(fs::exists(hb.run + "/node1.scr"));
    EXPECT_TRUE(fs::is_fifo(hb.run + "/node1.keys"));
    EXPECT_EQ(s.Err().find("zevlc-node"), std::string::npos) << s.Err();
  }
}

// `--line dropfile`: the line is the one DOOR32.SYS names (a socket's
// descriptor, as Maximus NG's xtern_door32 leaves it open) or the one
// BBSDEV.DRP names, wherever BBSDEV_DRP says it is.
TEST(HostNode, TheLineTheDropFileNames) {
  const std::string fd = std::to_string(kSocketFd);
  // A deadline 2 hours and a bit from now: 120 minutes left.
  const std::time_t later = std::time(nullptr) + 2 * 3600 + 45;
  std::tm utc{};
  gmtime_r(&later, &utc);
  char deadline[32];
  std::strftime(deadline, sizeof deadline, "%Y-%m-%dT%H:%M:%SZ", &utc);
  struct Case {
    const char* what;
    std::string file, bytes;
    bool named;  // by BBSDEV_DRP
    const char* name;
    const char* shown;
  };
  const Case cases[] = {
      {"DOOR32.SYS", "drop/node1/DOOR32.SYS",
       Crlf({"2", fd, "57600", "Maximus", "4", "Dee Caller", "dee", "30", "30", "1", "1"}), false,
       "Dee Caller", "[Dee Caller|30|1|57600]"},
      {"BBSDEV.DRP", "run/node1.drp",
       Crlf({"1.0", "socket", fd, "Bee Caller", "k", "80", "25", "Y", "N", "0", deadline, "IBM437",
             "en", "s", "B", "op", "20", "1", "N"}),
       true, "Bee Caller", "[Bee Caller|120|1|38400]"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    HostBoard hb;
    hb.board.Write(c.file, c.bytes);
    std::vector<std::pair<std::string, std::string>> env;
    if (c.named) env.emplace_back("BBSDEV_DRP", hb.board.Root() + "/" + c.file);
    HostSession s(hb, Host::kSynchronet, {"--line", "dropfile", "--dir", hb.nodeDir}, env);
    ASSERT_TRUE(s.ReadUntil(c.shown)) << s.Got() << s.Err();
    PlayToTheEnd(s);
    EXPECT_EQ(Count(hb.Log(), " node=1 line=fd charset=cp437 caller=\"" + std::string(c.name) +
                                  "\" end=\"normal end\""),
              1)
        << hb.Log();
  }
}

// What the launcher refuses, and a door that cannot serve the caller:
// the caller gets one line (the door's end: its terminal's defaults), the
// sysop reads why on standard error (standard output is /dev/null) and
// in the log.
TEST(HostNode, RefusalsAndHaltsAreToldOnStandardErrorAndInTheLog) {
  struct Case {
    const char* what;
    void (*prepare)(const HostBoard&);
    std::vector<std::string> args;  // after --line fd:5 --dir NODEDIR
    int code;
    const char* caller;  // what the caller gets
    std::string err;     // on standard error
    std::string logged;  // in the log
  };
  const Case cases[] = {
      {"an RA directory without CONFIG.RA",
       [](const HostBoard& hb) {
         hb.Drop("door32.sys", HostFile("enigma/door32.sys"));
         hb.board.Remove("RA/CONFIG.RA");
       },
       {},
       78,
       kOutOfOrder,
       "holds no CONFIG.RA; the caller was turned away",
       "by=zevlc-node end=\"start-up error: the RA directory "},
      {"an unknown argument",
       [](const HostBoard& hb) { hb.Drop("door32.sys", HostFile("enigma/door32.sys")); },
       {"--bogus"},
       64,
       kOutOfOrder,
       "zevlc-node: unknown argument --bogus\nusage: zevlc-node",
       "by=zevlc-node end=\"usage: unknown argument --bogus; usage: zevlc-node "},
      {"no drop file",
       [](const HostBoard&) {},
       {"--node", "1"},
       71,
       kOutOfOrder,
       "no drop file in ",
       "end=\"start-up error: no drop file in "},
      {"no node number",
       [](const HostBoard& hb) {
         const door::ExitInfoRecord info = zevtest::DefaultExitInfo();
         hb.Drop("EXITINFO.BBS", std::string(info.bytes.begin(), info.bytes.end()));
       },
       {},
       71,
       kOutOfOrder,
       "no node number: the command line gives no --node and EXITINFO.BBS names none",
       "end=\"start-up error: no node number"},
      // A line that cannot be had: the caller cannot be told, the sysop is
      // (a later --line wins).
      {"stdio without a socket or a pty",
       [](const HostBoard& hb) { hb.Drop("door32.sys", HostFile("enigma/door32.sys")); },
       {"--line", "stdio"},
       66,
       "",
       "standard input is neither a socket nor a terminal",
       "end=\"start-up error: the caller's line stdio: standard input is neither"},
      {"a line of no form",
       [](const HostBoard& hb) { hb.Drop("door32.sys", HostFile("enigma/door32.sys")); },
       {"--line", "fd:three"},
       64,
       "",
       "--line takes fd:N with N a descriptor number, not \"fd:three\"\nusage:",
       "end=\"usage: --line takes fd:N"},
      // The door's own halt: exit code 0, the caller's terminal left in its
      // defaults, the reason where the host's sysop looks.
      {"the door's settings missing",
       [](const HostBoard& hb) {
         hb.Drop("door32.sys", HostFile("enigma/door32.sys"));
         hb.board.Remove("door/zevlc.cfg");
       },
       {},
       0,
       kReset,
       "maak maar eerst een fijne config aan!",
       "caller=\"Eni Caller\" end=\"start-up error: zevlc.cfg not found: "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    HostBoard hb;
    c.prepare(hb);
    std::vector<std::string> args = {"--line", "fd:" + std::to_string(kSocketFd), "--dir",
                                     hb.nodeDir};
    args.insert(args.end(), c.args.begin(), c.args.end());
    HostSession s(hb, Host::kSynchronet, args);
    s.Send("x");  // a caller who types: the refusal's drain takes it
    EXPECT_TRUE(s.ReadUntil("")) << "the line stayed open";
    EXPECT_EQ(s.Wait(), c.code) << s.Err();
    EXPECT_NE(s.Got().find(c.caller), std::string::npos) << s.Got();
    for (const char* sysop : {"zevlc-node", "usage", "CONFIG.RA", "config"})
      EXPECT_EQ(s.Got().find(sysop), std::string::npos) << sysop;
    EXPECT_NE(s.Err().find(c.err), std::string::npos) << s.Err();
    EXPECT_EQ(Count(hb.Log(), c.logged), 1) << hb.Log();
  }
}

// Without a log in the pool or on the command line, and with the shared
// one not writable, the log is a file in the node's directory.
TEST(HostNode, WithoutALogTheNodesDirectoryHasOne) {
  if (::access("/var/log/zevlc", W_OK) == 0)
    GTEST_SKIP() << "/var/log/zevlc is writable here: the shared log would be used";
  HostBoard hb;
  hb.SetPool("ra /nowhere/RA\n");
  hb.Drop("door32.sys", HostFile("enigma/door32.sys"));
  HostSession s(hb, Host::kSynchronet,
                {"--line", "fd:" + std::to_string(kSocketFd), "--dir", hb.nodeDir});
  EXPECT_TRUE(s.ReadUntil(""));
  EXPECT_EQ(s.Wait(), 78);
  EXPECT_EQ(Count(ReadFile(hb.nodeDir + "/zevlc.log"),
                  "end=\"start-up error: the RA directory /nowhere/RA cannot be read"),
            1);
}

// A log named on the board's command line is the one the sysop means: it
// comes before the pool's, and a relative path is the board's, from the
// directory it started the launcher in (Synchronet's ctrl).
TEST(HostNode, TheCommandLinesLogComesFirst) {
  HostBoard hb;
  hb.Drop("door32.sys", HostFile("enigma/door32.sys"));
  hb.board.Remove("RA/CONFIG.RA");
  HostSession s(
      hb, Host::kSynchronet,
      {"--line", "fd:" + std::to_string(kSocketFd), "--dir", hb.nodeDir, "--log", "../board.log"});
  EXPECT_TRUE(s.ReadUntil(""));
  EXPECT_EQ(s.Wait(), 78);
  EXPECT_EQ(Count(ReadFile(hb.board.Root() + "/board.log"), "holds no CONFIG.RA\" exit=78"), 1);
  EXPECT_EQ(hb.Log(), "");
}

// ENiGMA's `zevlc-node --line stdio --dir {dropFileDir} --node {node}` on
// a pty that is standard input, output and error: the caller gets the
// pages and never a line for the sysop, the launcher's own included.
TEST(HostNode, OnAPtyThatIsAllThreeStreamsNothingForTheSysopReachesTheCaller) {
  // A key source that cannot be opened gives the door a line for the
  // sysop at once.
  HostBoard hb("env ZEVDOOR_KEYS=/nowhere/keys\n");
  hb.Drop("door32.sys", HostFile("enigma/door32.sys"));
  {
    HostSession s(hb, Host::kEnigma, {"--line", "stdio", "--dir", hb.nodeDir, "--node", "1"});
    ASSERT_TRUE(s.ReadUntil("[Eni Caller|546|1|115200]")) << s.Got();
    PlayToTheEnd(s);
    // The sysop's screen (the alternate screen of a terminal display)
    // is not drawn on it either.
    for (const char* sysop : {"ZEVDOOR_KEYS", "\xe2\x96\xa0", "\xfe", "Commandline", "\x1b[?1049h"})
      EXPECT_EQ(s.Got().find(sysop), std::string::npos) << sysop;
    const std::string log = hb.Log();
    EXPECT_EQ(Count(log, " node=1 line=device charset=- caller=\"\" start"), 1) << log;
    EXPECT_EQ(Count(log, "message=\"ZEVDOOR_KEYS: cannot open /nowhere/keys"), 1) << log;
    EXPECT_EQ(Count(log, "caller=\"Eni Caller\" end=\"normal end\" exit=0"), 1) << log;
  }
  HostSession s(hb, Host::kEnigma, {"--line", "stdio", "--dir", hb.nodeDir, "--bogus"});
  EXPECT_TRUE(s.ReadUntil(""));
  EXPECT_EQ(s.Wait(), 64);
  EXPECT_NE(s.Got().find(kOutOfOrder), std::string::npos) << s.Got();
  for (const char* sysop : {"unknown argument", "usage"})
    EXPECT_EQ(s.Got().find(sysop), std::string::npos) << s.Got();
  EXPECT_EQ(Count(hb.Log(), "end=\"usage: unknown argument --bogus"), 1) << hb.Log();
}

// The files real hosts wrote, beside the repository: the same sessions.
TEST(HostNode, TheFilesRealHostsWrote) {
  const std::string real = std::string(ZEV_FIXTURES_DIR) + "/hosts/";
  if (!fs::exists(real + "synchronet/EXITINFO.BBS") || !fs::exists(real + "enigma/door32.sys"))
    GTEST_SKIP() << "../shared/fixtures/hosts not present";
  {
    SCOPED_TRACE("Synchronet");
    HostBoard hb;
    hb.Drop("EXITINFO.BBS", ReadFile(real + "synchronet/EXITINFO.BBS"));
    hb.Drop("DORINFO1.DEF", ReadFile(real + "synchronet/DORINFO1.DEF"));
    HostSession s(
        hb, Host::kSynchronet,
        {"--line", "fd:" + std::to_string(kSocketFd), "--node", "1", "--dir", hb.nodeDir + "/"});
    ASSERT_TRUE(s.ReadUntil("[Test User|239|1|38400]")) << s.Got() << s.Err();
    PlayToTheEnd(s);
  }
  SCOPED_TRACE("ENiGMA");
  HostBoard hb;
  hb.Drop("door32.sys", ReadFile(real + "enigma/door32.sys"));
  HostSession s(hb, Host::kEnigma, {"--line", "stdio", "--dir", hb.nodeDir, "--node", "1"});
  ASSERT_TRUE(s.ReadUntil("[Zev Tester|546|1|115200]")) << s.Got();
  PlayToTheEnd(s);
}

}  // namespace
