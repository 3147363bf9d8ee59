// zevlc-node: one caller, one node. A super-server or a telnet daemon runs
// it for each connection; it finds the caller's line, takes the first free
// node of the pool (/etc/zevlc/nodes), puts the drop file in place, sets
// the door's environment and becomes the door. The node's lock is held by
// the door itself (an inherited descriptor) until the session ends.
//
// The caller's line, looked for in this order:
//   LISTEN_FDS (systemd-socket-activate, Accept=yes without a socket on
//   standard input): descriptor 3, as telnet:3;
//   a socket on standard input (inetd, xinetd, Accept=yes with
//   StandardInput=socket, systemd-socket-activate --inetd): telnet:0;
//   a terminal on standard input (a telnet daemon's pty): that device.
//
// A program rather than a shell script: the line's kind is told by fstat
// and getsockopt, the lock and the pty must reach the door as descriptors
// at known numbers across the exec, the drop file is replaced atomically,
// the caller's environment is filtered, and the busy notice is drained in
// a bounded poll, none of which a POSIX shell does on its own.
#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <syslog.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <string>
#include <vector>

#include "tools/lib/atomic_file.h"
#include "tools/lib/node_pool.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;

// Exit codes of the launcher's own endings; once the door runs, its codes.
constexpr int kUsage = 64;
constexpr int kNoLine = 66;
constexpr int kNodeFailed = 71;
constexpr int kAllBusy = 75;
constexpr int kBadPool = 78;

constexpr const char* kDefaultPool = "/etc/zevlc/nodes";
constexpr const char* kDefaultSearchPath = "/usr/local/bin:/usr/bin:/bin";
constexpr const char* kBusyText = "All nodes are busy, please call back later.\r\n";
constexpr const char* kOutOfOrderText =
    "This board cannot take your call now, please call back later.\r\n";
// How long a refused caller's connection is drained after the notice, so
// that the caller's unread bytes do not turn the close into a reset that
// throws the notice away, and a relay of a terminal has read it.
constexpr int kDrainMs = 2000;
// The lock's descriptor, out of the way of the line (0 or 3).
constexpr int kLockFd = 10;
constexpr int kPtyFd = 11;

struct Line {
  int fd = -1;
  bool socket = false;
  std::string port;  // the door's ZEVDOOR_PORT1
  std::string kind;  // for the log: telnet or device
};

struct Where {
  bool stderrIsLine = false;
  std::string log;  // the session log, once the pool names one
  std::string kind = "-";
  int node = -1;
};
Where gWhere;

void Usage(std::FILE* to) {
  std::fprintf(to,
               "usage: zevlc-node [--pool FILE]    run by a super-server or telnet daemon\n"
               "                                   for each caller (see zevlc-node(1))\n"
               "       zevlc-node -h | --help\n"
               "A telnet daemon's login arguments (-p, -h HOST, -f, a user name) are\n"
               "taken and left aside.\n"
               "The pool is FILE, else $ZEVLC_NODES (not on a pty), else %s.\n"
               "Exit codes: the door's once it runs; %d all nodes busy; %d no caller's\n"
               "line found; %d the node could not be set up or the door not started;\n"
               "%d the pool file cannot be used; %d usage.\n",
               kDefaultPool, kAllBusy, kNoLine, kNodeFailed, kBadPool, kUsage);
}

std::string Now() {
  std::time_t t = std::time(nullptr);
  std::tm tm{};
  localtime_r(&t, &tm);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S", &tm);
  return text;
}

// One line in the session log, in the door's form, in one write.
void LogEnding(const std::string& ending, int code) {
  if (gWhere.log.empty()) return;
  std::string node = gWhere.node < 0 ? "-" : std::to_string(gWhere.node);
  std::string line = Now() + " node=" + node + " line=" + gWhere.kind +
                     " charset=- caller=\"\" by=zevlc-node end=\"" + ending +
                     "\" exit=" + std::to_string(code) + " minutes=0\n";
  int fd = ::open(gWhere.log.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0) return;
  (void)!::write(fd, line.data(), line.size());
  ::close(fd);
}

// Tells the sysop: on standard error unless that is the caller's line,
// else in the system log; and in the session log.
void Tell(const std::string& text) {
  if (gWhere.stderrIsLine) {
    ::openlog("zevlc-node", LOG_PID, LOG_DAEMON);
    ::syslog(LOG_ERR, "%s", text.c_str());
  } else {
    std::fprintf(stderr, "zevlc-node: %s\n", text.c_str());
  }
}

bool SameFile(int a, int b) {
  struct stat sa {
  }, sb{};
  return ::fstat(a, &sa) == 0 && ::fstat(b, &sb) == 0 && sa.st_dev == sb.st_dev &&
         sa.st_ino == sb.st_ino;
}

bool FindLine(Line* line) {
  const char* fds = std::getenv("LISTEN_FDS");
  const char* pid = std::getenv("LISTEN_PID");
  if (fds && std::atoi(fds) >= 1 && (!pid || std::atol(pid) == static_cast<long>(::getpid()))) {
    *line = {3, true, "telnet:3", "telnet"};
    return ::fcntl(3, F_GETFD) >= 0;
  }
  struct stat st {};
  if (::fstat(0, &st) == 0 && S_ISSOCK(st.st_mode)) {
    *line = {0, true, "telnet:0", "telnet"};
    return true;
  }
  if (::isatty(0)) {
    const char* tty = ::ttyname(0);
    if (!tty) return false;
    *line = {0, false, tty, "device"};
    return true;
  }
  return false;
}

// A short notice to the caller, then the line is let go: a socket is
// half-closed, and either kind is drained for a bounded time so that the
// notice arrives. On a terminal the program that relays it (a telnet
// daemon, socat) may end the connection as soon as we have ended, before
// it has read the notice: we stay until it hangs up or the time is out.
void TellCaller(const Line& line, const char* text) {
  if (line.fd < 0) return;
  size_t len = std::strlen(text);
  for (size_t done = 0; done < len;) {
    ssize_t n = ::write(line.fd, text + done, len - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    done += static_cast<size_t>(n);
  }
  if (line.socket)
    ::shutdown(line.fd, SHUT_WR);
  else
    std::signal(SIGHUP, SIG_IGN);  // the hang-up awaited: the exit code still goes out
  struct timespec start {};
  ::clock_gettime(CLOCK_MONOTONIC, &start);
  char sink[512];
  for (;;) {
    struct timespec now {};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    long spent = (now.tv_sec - start.tv_sec) * 1000 + (now.tv_nsec - start.tv_nsec) / 1000000;
    if (spent >= kDrainMs) return;
    struct pollfd p = {line.fd, POLLIN, 0};
    int r = ::poll(&p, 1, static_cast<int>(kDrainMs - spent));
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) return;
    ssize_t n = ::read(line.fd, sink, sizeof sink);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
  }
}

// Ends the launcher for a reason the caller hears of and the sysop reads.
[[noreturn]] void Refuse(const Line& line, const char* callerText, const std::string& sysopText,
                         const std::string& ending, int code) {
  Tell(sysopText);
  LogEnding(ending, code);
  TellCaller(line, callerText);
  std::exit(code);
}

// zevlc beside this program, else the first in the search path dirs.
std::string FindDoor(const std::string& dirs) {
  std::error_code ec;
  fs::path self = fs::read_symlink("/proc/self/exe", ec);
  if (!ec) {
    fs::path beside = self.parent_path() / "zevlc";
    if (::access(beside.c_str(), X_OK) == 0) return beside.string();
  }
  size_t start = 0;
  while (start <= dirs.size()) {
    size_t end = dirs.find(':', start);
    if (end == std::string::npos) end = dirs.size();
    std::string dir = dirs.substr(start, end - start);
    if (dir.empty()) dir = ".";
    std::string candidate = dir + "/zevlc";
    if (::access(candidate.c_str(), X_OK) == 0) return candidate;
    start = end + 1;
  }
  return "";
}

// The first node whose lock is free; its lock descriptor in *lockFd, or -1
// and why when a lock file cannot be opened. -1 with why empty: all busy.
int TakeNode(const zevtools::NodePool& pool, int* lockFd, std::string* why) {
  for (size_t i = 0; i < pool.nodes.size(); ++i) {
    std::string path = pool.rundir + "/node" + std::to_string(pool.nodes[i].number) + ".lock";
    int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0644);
    if (fd < 0) {
      *why = "cannot open the lock " + path + ": " + std::strerror(errno);
      return -1;
    }
    int r;
    do r = ::flock(fd, LOCK_EX | LOCK_NB);
    while (r != 0 && errno == EINTR);
    if (r == 0) {
      *lockFd = fd;
      return static_cast<int>(i);
    }
    int err = errno;
    ::close(fd);
    if (err != EWOULDBLOCK) {
      *why = "cannot lock " + path + ": " + std::strerror(err);
      return -1;
    }
  }
  why->clear();
  return -1;
}

void SetEnv(std::vector<std::string>& env, const std::string& name, const std::string& value) {
  for (std::string& e : env) {
    if (e.compare(0, name.size() + 1, name + "=") == 0) {
      e = name + "=" + value;
      return;
    }
  }
  env.push_back(name + "=" + value);
}

}  // namespace

int main(int argc, char** argv) {
  std::string poolPath;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    // A telnet daemon runs its program as it runs login(1): -p, -h HOST,
    // -f, a user name. Those are taken and left aside; -h alone is help.
    if (a == "-h" && i + 1 < argc) {
      ++i;
      continue;
    }
    if (a == "-h" || a == "--help") {
      Usage(stdout);
      return 0;
    }
    if (a == "--pool" && i + 1 < argc) {
      poolPath = argv[++i];
    } else if (a.rfind("--pool=", 0) == 0) {
      poolPath = a.substr(7);
    } else if (a == "-p" || a == "-f" || a == "--" || (!a.empty() && a[0] != '-')) {
      continue;
    } else {
      std::fprintf(stderr, "zevlc-node: %s %s\n",
                   a == "--pool" ? "--pool needs a FILE:" : "unknown argument", a.c_str());
      Usage(stderr);
      return kUsage;
    }
  }
  Line line;
  bool found = FindLine(&line);
  gWhere.stderrIsLine = found && SameFile(2, line.fd);
  gWhere.kind = found ? line.kind : "-";
  if (!found) {
    Tell(
        "no caller's line: standard input is neither a socket nor a terminal, and "
        "LISTEN_FDS names no socket; run zevlc-node from a super-server or a telnet daemon");
    return kNoLine;
  }
  int listening = 0;
  socklen_t size = sizeof listening;
  if (line.socket && ::getsockopt(line.fd, SOL_SOCKET, SO_ACCEPTCONN, &listening, &size) == 0 &&
      listening) {
    Tell("descriptor " + std::to_string(line.fd) +
         " is a listening socket, not a caller: use Accept=yes (systemd) or --accept / "
         "--inetd (systemd-socket-activate), or wait=no (xinetd)");
    return kNoLine;
  }

  // A telnet daemon on a pty may pass on variables that the caller set
  // through telnet: there the pool is never taken from the environment,
  // and the door gets only the terminal's and the language's variables
  // from it, and a fixed search path.
  const bool callerEnvironment = !line.socket;
  if (poolPath.empty()) {
    const char* env = callerEnvironment ? nullptr : std::getenv("ZEVLC_NODES");
    poolPath = env && *env ? env : kDefaultPool;
  }

  std::string text, why;
  zevtools::NodePool pool;
  if (!zevtools::ReadWholeFile(poolPath, &text, &why))
    Refuse(line, kOutOfOrderText, "the node pool: " + why + "; the caller was turned away",
           "start-up error: no node pool", kBadPool);
  if (!zevtools::ParsePool(text, poolPath, &pool, &why))
    Refuse(line, kOutOfOrderText, why + "; the caller was turned away", "start-up error: node pool",
           kBadPool);
  gWhere.log = pool.log;
  if (pool.ra.empty() && !callerEnvironment && std::getenv("RA")) pool.ra = std::getenv("RA");
  if (pool.ra.empty())
    Refuse(line, kOutOfOrderText,
           poolPath + " names no ra directory and RA is not set; the caller was turned away",
           "start-up error: no RA", kBadPool);

  std::error_code ec;
  fs::create_directories(pool.rundir, ec);
  if (ec)
    Refuse(line, kOutOfOrderText,
           "cannot make the run directory " + pool.rundir + ": " + ec.message(),
           "start-up error: run directory", kNodeFailed);

  int lockFd = -1;
  int index = TakeNode(pool, &lockFd, &why);
  if (index < 0 && why.empty())
    Refuse(line, kBusyText,
           "all " + std::to_string(pool.nodes.size()) + " nodes of " + poolPath +
               " are busy; the caller was told so",
           "all nodes busy", kAllBusy);
  if (index < 0) Refuse(line, kOutOfOrderText, why, "start-up error: node lock", kNodeFailed);
  const zevtools::PoolNode& node = pool.nodes[static_cast<size_t>(index)];
  gWhere.node = node.number;
  const std::string n = std::to_string(node.number);
  const std::string nodeText = "node " + n + " (" + node.directory + ")";

  // The lock stays with the door, out of the way of the line's descriptor;
  // the door's own programs do not inherit it.
  if (lockFd == kLockFd ? ::fcntl(kLockFd, F_SETFD, 0) < 0 : ::dup2(lockFd, kLockFd) < 0)
    Refuse(line, kOutOfOrderText, nodeText + ": cannot keep its lock: " + std::strerror(errno),
           "start-up error: node lock", kNodeFailed);
  if (lockFd != kLockFd) ::close(lockFd);

  // With a template the launcher owns the node's directory, and makes it.
  if (!pool.dropTemplate.empty() && !fs::exists(node.directory, ec)) {
    fs::create_directories(node.directory, ec);
    if (ec)
      Refuse(line, kOutOfOrderText, nodeText + ": cannot make its directory: " + ec.message(),
             "start-up error: node directory", kNodeFailed);
  }
  if (::chdir(node.directory.c_str()) != 0)
    Refuse(line, kOutOfOrderText,
           nodeText + ": cannot enter its directory: " + std::strerror(errno),
           "start-up error: node directory", kNodeFailed);

  const std::string drop = node.directory + "/EXITINFO.BBS";
  if (!pool.dropTemplate.empty()) {
    std::string bytes;
    if (!zevtools::ReadWholeFile(pool.dropTemplate, &bytes, &why) ||
        !zevtools::ReplaceFile(drop, bytes, &why, 0600))
      Refuse(line, kOutOfOrderText, nodeText + ": the drop file from its template: " + why,
             "start-up error: drop file", kNodeFailed);
  } else if (::access("EXITINFO.BBS", R_OK | W_OK) != 0) {
    Refuse(line, kOutOfOrderText,
           nodeText + ": no drop file " + drop + " (" + std::strerror(errno) +
               ") and the pool names no template",
           "start-up error: drop file", kNodeFailed);
  }

  const std::string screen = pool.rundir + "/node" + n + ".scr";
  const std::string keys = pool.rundir + "/node" + n + ".keys";
  struct stat st {};
  if (::lstat(keys.c_str(), &st) != 0 && ::mkfifo(keys.c_str(), 0600) != 0 && errno != EEXIST)
    Refuse(line, kOutOfOrderText,
           nodeText + ": cannot make the key FIFO " + keys + ": " + std::strerror(errno),
           "start-up error: key FIFO", kNodeFailed);

  const char* inheritedPath = callerEnvironment ? nullptr : std::getenv("PATH");
  const std::string searchPath = inheritedPath ? inheritedPath : kDefaultSearchPath;
  std::string door = pool.door.empty() ? FindDoor(searchPath) : pool.door;
  if (door.empty() || ::access(door.c_str(), X_OK) != 0)
    Refuse(line, kOutOfOrderText,
           door.empty() ? "no zevlc beside zevlc-node nor on PATH"
                        : "the door " + door + " cannot be run: " + std::strerror(errno),
           "start-up error: no door", kNodeFailed);

  std::vector<std::string> env;
  for (char** e = environ; *e; ++e) {
    std::string v = *e;
    if (v.rfind("LISTEN_", 0) == 0) continue;
    if (callerEnvironment && v.rfind("TERM=", 0) != 0 && v.rfind("LANG=", 0) != 0 &&
        v.rfind("LC_", 0) != 0)
      continue;
    env.push_back(v);
  }
  // A super-server may pass no environment at all; the door's programs
  // still need a search path.
  SetEnv(env, "PATH", searchPath);
  SetEnv(env, "RA", pool.ra);
  SetEnv(env, "ZEVDOOR_PORT1", line.port);
  if (!pool.charset.empty()) SetEnv(env, "ZEVDOOR_CHARSET1", pool.charset);
  if (!pool.log.empty()) SetEnv(env, "ZEVDOOR_LOG", pool.log);
  SetEnv(env, "ZEVDOOR_SCREEN", screen);
  SetEnv(env, "ZEVDOOR_KEYS", keys);
  for (const std::string& e : pool.env) {
    size_t eq = e.find('=');
    SetEnv(env, e.substr(0, eq), e.substr(eq + 1));
  }

  // On a pty the line is the device; the door's standard streams leave it,
  // or the caller would get the sysop's console. Its messages go to a file
  // beside the node's mirror, new for each session.
  if (!line.socket) {
    const std::string out = pool.rundir + "/node" + n + ".out";
    int null = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    int fd = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (null < 0 || fd < 0)
      Refuse(line, kOutOfOrderText, nodeText + ": cannot open " + out + ": " + std::strerror(errno),
             "start-up error: console file", kNodeFailed);
    // A pty whose last descriptor closes is hung up; until the door opens
    // its line by name, this one keeps it open (and the door keeps it).
    line.fd = ::fcntl(0, F_DUPFD, kPtyFd);
    ::dup2(null, 0);
    ::dup2(fd, 1);
    ::dup2(fd, 2);
    gWhere.stderrIsLine = false;
  }

  std::vector<std::string> args = {door, "/P1", "/N" + n, "/B" + std::to_string(pool.speed)};
  if (!pool.background.empty()) args.push_back(pool.background);
  std::vector<char*> argvDoor, envp;
  for (std::string& a : args) argvDoor.push_back(a.data());
  argvDoor.push_back(nullptr);
  for (std::string& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  ::execve(door.c_str(), argvDoor.data(), envp.data());
  Refuse(line, kOutOfOrderText, "cannot start the door " + door + ": " + std::strerror(errno),
         "start-up error: door", kNodeFailed);
}
