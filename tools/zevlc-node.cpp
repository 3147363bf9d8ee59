// zevlc-node: one caller, one node. A super-server or a telnet daemon runs
// it for each connection; it finds the caller's line, takes the first free
// node of the pool (/etc/zevlc/nodes), puts the drop file in place, sets
// the door's environment and becomes the door. The node's lock is held by
// the door itself (an inherited descriptor) until the session ends.
//
// A board that starts the door itself runs it with --line and --dir (host
// mode): the board names the caller's line and the node's directory, the
// drop file there gives the node and the speed, and no pool node is taken.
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
#include <signal.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <syslog.h>
#include <termios.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <span>
#include <string>
#include <vector>

#include "door/dropfile/drop_file.h"
#include "platform/host/log_file.h"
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
constexpr const char* kSharedLog = "/var/log/zevlc/zevlc.log";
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

// The usage's first lines, for the session log.
constexpr const char* kSynopsis =
    "usage: zevlc-node [--pool FILE] | zevlc-node --line LINE --dir NODEDIR [--node N] "
    "[--speed N] [--ra DIR] [--log FILE] [--pool FILE] | zevlc-node -h | --help";

void Usage(std::FILE* to) {
  std::fprintf(to,
               "usage: zevlc-node [--pool FILE]    run by a super-server or telnet daemon\n"
               "                                   for each caller (see zevlc-node(1))\n"
               "       zevlc-node --line LINE --dir NODEDIR [--node N] [--speed N]\n"
               "                  [--ra DIR] [--log FILE] [--pool FILE]\n"
               "                                   run by a board for its caller on node N\n"
               "       zevlc-node -h | --help\n"
               "LINE is fd:N, telnet:N, stdio (the caller on standard input and output)\n"
               "or dropfile (the line the drop file in NODEDIR names).\n"
               "A telnet daemon's login arguments (-p, -h HOST, -f, a user name) are\n"
               "taken and left aside.\n"
               "The pool is FILE, else $ZEVLC_NODES (not on a pty), else %s.\n"
               "Exit codes: the door's once it runs; %d all nodes busy; %d no caller's\n"
               "line found; %d the node could not be set up or the door not started;\n"
               "%d the pool file cannot be used, or no usable RA directory; %d usage.\n",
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

void Tell(const std::string& text);

// One line in the session log, in the door's form, in one write.
void LogEnding(const std::string& ending, int code) {
  if (gWhere.log.empty()) return;
  std::string node = gWhere.node < 0 ? "-" : std::to_string(gWhere.node);
  std::string line =
      Now() + " node=" + node + " line=" + gWhere.kind +
      " charset=- caller=\"\" by=zevlc-node end=" + platform::host::QuotedLogValue(ending) +
      " exit=" + std::to_string(code) + " minutes=0\n";
  std::string why;
  if (!platform::host::AppendLogLine(gWhere.log, line, &why)) Tell("the session log: " + why);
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
  if (line.socket) {
    ::shutdown(line.fd, SHUT_WR);
  } else {
    // The hang-up is awaited below with SIGHUP ignored, so the exit code
    // still goes out. A pty's last close may throw away what its far side
    // has not read yet: the notice is waited out first, at most the
    // drain's time (the alarm breaks the wait of a far side that does not
    // read).
    std::signal(SIGHUP, SIG_IGN);
    if (::isatty(line.fd)) {
      struct sigaction wake {};
      wake.sa_handler = [](int) {};
      ::sigaction(SIGALRM, &wake, nullptr);
      ::alarm((kDrainMs + 999) / 1000);
      ::tcdrain(line.fd);
      ::alarm(0);
    }
  }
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

// Ends the launcher for a reason the caller hears of and the sysop reads:
// the reason on standard error (or in the system log) and in the session
// log's ending, as the door's start-up errors are.
[[noreturn]] void Refuse(const Line& line, const char* callerText, const std::string& reason,
                         int code, const std::string& toSysop = "") {
  const char* told =
      line.fd >= 0 ? "; the caller was turned away" : "; the caller could not be told";
  Tell(toSysop.empty() ? reason + told : toSysop);
  LogEnding(code == kAllBusy ? "all nodes busy" : "start-up error: " + reason, code);
  TellCaller(line, callerText);
  std::exit(code);
}

// A command line the launcher cannot take (or help asked for where a
// caller waits): the caller hears the refusal line, the sysop reads the
// reason and the usage, never on the caller's connection.
[[noreturn]] void RefuseUsage(const Line& line, const std::string& reason) {
  if (gWhere.stderrIsLine) {
    Tell(reason + "; " + kSynopsis);
  } else {
    std::fprintf(stderr, "zevlc-node: %s\n", reason.c_str());
    Usage(stderr);
  }
  LogEnding("usage: " + reason + "; " + kSynopsis, kUsage);
  TellCaller(line, kOutOfOrderText);
  std::exit(kUsage);
}

// The pool's session log, for a refusal that comes before the pool is
// read: the pool is read for it alone, and its faults are left for later.
std::string PoolLog(const std::string& poolPath) {
  std::string text, why;
  zevtools::NodePool pool;
  if (!zevtools::ReadWholeFile(poolPath, &text, &why) ||
      !zevtools::ParsePool(text, poolPath, &pool, &why))
    return "";
  return pool.log;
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

// What the command line asks for. Host mode (--line or --dir) is a board
// that names the node and the line itself.
struct Options {
  std::string poolPath, line, dir, ra, log;
  int node = -1;
  long speed = -1;
  bool help = false;
  std::string bad;    // why the first argument that cannot be taken is refused
  std::string stray;  // the first argument that is no option (a login name)
  bool HostMode() const { return !line.empty() || !dir.empty(); }
};

bool Digits(const std::string& s, long max, long* v) {
  if (s.empty() || s.size() > 9 || s.find_first_not_of("0123456789") != std::string::npos)
    return false;
  *v = std::stol(s);
  return *v >= 1 && *v <= max;
}

Options ParseArguments(int argc, char** argv) {
  Options o;
  auto refuse = [&](const std::string& why) {
    if (o.bad.empty()) o.bad = why;
  };
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    // A telnet daemon runs its program as it runs login(1): -p, -h HOST,
    // -f, a user name. Those are taken and left aside; -h alone is help.
    if (a == "-h" && i + 1 < argc) {
      if (o.stray.empty()) o.stray = "-h " + std::string(argv[i + 1]);
      ++i;
      continue;
    }
    if (a == "-h" || a == "--help") {
      o.help = true;
      continue;
    }
    // --NAME VALUE or --NAME=VALUE.
    std::string value;
    bool hasValue = false;
    std::string name = a;
    if (size_t eq = a.find('='); a.rfind("--", 0) == 0 && eq != std::string::npos) {
      name = a.substr(0, eq);
      value = a.substr(eq + 1);
      hasValue = true;
    }
    std::string* text = name == "--pool"   ? &o.poolPath
                        : name == "--line" ? &o.line
                        : name == "--dir"  ? &o.dir
                        : name == "--ra"   ? &o.ra
                        : name == "--log"  ? &o.log
                                           : nullptr;
    const bool number = name == "--node" || name == "--speed";
    if (text || number) {
      if (!hasValue && i + 1 < argc) {
        value = argv[++i];
        hasValue = true;
      }
      if (!hasValue || value.empty()) {
        refuse(name + " needs a value");
        continue;
      }
      long n = 0;
      if (text) {
        *text = value;
      } else if (name == "--node") {
        if (Digits(value, 65535, &n))
          o.node = static_cast<int>(n);
        else
          refuse("--node takes a number from 1 to 65535, not \"" + value + "\"");
      } else if (Digits(value, 999999, &n)) {
        o.speed = n;
      } else {
        refuse("--speed takes a number from 1 to 999999, not \"" + value + "\"");
      }
    } else if (a == "-p" || a == "-f" || a == "--" || (!a.empty() && a[0] != '-')) {
      if (o.stray.empty()) o.stray = a;
    } else {
      refuse("unknown argument " + a);
    }
  }
  if (o.HostMode()) {
    // A board names its node itself: nothing is left aside there.
    if (!o.stray.empty()) refuse("unknown argument " + o.stray);
    if (o.line.empty()) refuse("--dir needs --line LINE, the caller's line");
    if (o.dir.empty()) refuse("--line needs --dir NODEDIR, the node's directory");
  } else if (!o.ra.empty() || !o.log.empty() || o.node >= 0 || o.speed >= 0) {
    refuse("--node, --speed, --ra and --log go with --line and --dir");
  }
  return o;
}

// True when the directory holds a readable CONFIG.RA (its name in any
// letter case, as the door finds it); else why not.
bool HasConfigRa(const std::string& ra, std::string* why) {
  std::error_code ec;
  fs::directory_iterator it(ra, ec);
  if (ec) {
    *why = "the RA directory " + ra + " cannot be read: " + ec.message();
    return false;
  }
  for (const fs::directory_entry& entry : it) {
    std::string name = entry.path().filename().string();
    for (char& c : name) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    if (name != "CONFIG.RA") continue;
    const std::string path = entry.path().string();
    if (!entry.is_regular_file(ec)) {
      *why = path + " is not a regular file";
      return false;
    }
    if (::access(path.c_str(), R_OK) != 0) {
      *why = path + " cannot be read: " + std::strerror(errno);
      return false;
    }
    return true;
  }
  *why = "the RA directory " + ra + " holds no CONFIG.RA";
  return false;
}

// The line on descriptor fd that a board names (fd:N, telnet:N).
bool DescriptorLine(const std::string& form, int fd, Line* line, std::string* why) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    *why = "the caller's line " + form + ":" + std::to_string(fd) + ": descriptor " +
           std::to_string(fd) + " is not open";
    return false;
  }
  *line = {fd, S_ISSOCK(st.st_mode), form + ":" + std::to_string(fd), form};
  return true;
}

// The caller on the standard streams, as an inetd or a board's pty gives
// it: a socket is the door's fd:0, a pty its device.
bool StdioLine(Line* line, std::string* why) {
  struct stat st {};
  if (::fstat(0, &st) == 0 && S_ISSOCK(st.st_mode)) {
    *line = {0, true, "fd:0", "fd"};
    return true;
  }
  if (::isatty(0)) {
    const char* tty = ::ttyname(0);
    if (tty) {
      *line = {0, false, tty, "device"};
      return true;
    }
  }
  *why =
      "the caller's line stdio: standard input is neither a socket nor a terminal (a pipe, a "
      "file or nothing); the door needs the caller on a socket or a pty";
  return false;
}

// The line LINE names; for dropfile, the one the drop file names.
bool HostLine(const std::string& named, const door::DropFileLine* drop, Line* line,
              std::string* why) {
  for (const char* form : {"fd", "telnet"}) {
    const std::string prefix = std::string(form) + ":";
    if (named.rfind(prefix, 0) != 0) continue;
    long fd = 0;
    const std::string number = named.substr(prefix.size());
    if (number != "0" && !Digits(number, 65535, &fd)) {
      *why = "--line takes " + prefix + "N with N a descriptor number, not \"" + named + "\"";
      return false;
    }
    return DescriptorLine(form, static_cast<int>(fd), line, why);
  }
  if (named == "stdio") return StdioLine(line, why);
  if (named != "dropfile") {
    *why = "--line takes fd:N, telnet:N, stdio or dropfile, not \"" + named + "\"";
    return false;
  }
  if (!drop) {
    *why = "--line dropfile: no drop file names the line";
    return false;
  }
  switch (drop->line) {
    case door::DropLineKind::kDescriptor:
      return DescriptorLine("fd", drop->handle, line, why);
    case door::DropLineKind::kSerial:
      *line = {-1, false, "/dev/ttyS" + std::to_string(drop->handle - 1), "device"};
      return true;
    // A host on the door's standard streams may write a local session's
    // comm type (Synchronet's standard I/O): the caller is there all the
    // same.
    case door::DropLineKind::kStdio:
    case door::DropLineKind::kLocal:
      return StdioLine(line, why);
    case door::DropLineKind::kNotNamed:
      break;
  }
  *why =
      "--line dropfile: " + drop->fileName + " names no line; give --line fd:N, telnet:N or stdio";
  return false;
}

// The drop file the node directory (the current one) holds, as the door
// will pick it, and what it says of the call.
bool ReadDropFile(int node, door::DropFileLine* drop, std::string* why) {
  std::vector<std::string> names;
  std::error_code ec;
  for (const fs::directory_entry& entry : fs::directory_iterator(".", ec))
    names.push_back(entry.path().filename().string());
  const char* bbsDev = std::getenv("BBSDEV_DRP");
  door::DropFileLine picked = door::PickDropFile(names, node, bbsDev ? bbsDev : "");
  const std::string here = fs::current_path(ec).string();
  if (picked.format == door::DropFormat::kNone) {
    *why = "no drop file in " + here +
           " (EXITINFO.BBS, DOOR32.SYS, DOOR.SYS, DORINFO<n>.DEF, or the BBSDEV.DRP that "
           "BBSDEV_DRP names)";
    return false;
  }
  std::string bytes;
  if (!zevtools::ReadWholeFile(picked.fileName, &bytes, why)) {
    *why = "the drop file: " + *why;
    return false;
  }
  std::span<const uint8_t> view(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
  if (!door::ParseDropFileLine(picked.format, picked.fileName, view, drop, why)) {
    *why = "the drop file in " + here + ": " + *why;
    return false;
  }
  return true;
}

// The session log in host mode, where a refusal must never depend on the
// system log alone: --log, else the pool's, else the shared one when it
// can be written, else a file in the node's directory.
std::string HostLog(const Options& o, const zevtools::NodePool& pool, bool inNodeDir) {
  if (!o.log.empty()) return o.log;
  if (!pool.log.empty()) return pool.log;
  int fd = ::open(kSharedLog, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
  if (fd >= 0) {
    ::close(fd);
    return kSharedLog;
  }
  std::error_code ec;
  if (inNodeDir) return (fs::current_path(ec) / "zevlc.log").string();
  return "";
}

// The key FIFO, made when missing; false and why.
bool MakeKeyFifo(const std::string& keys, std::string* why) {
  struct stat st {};
  if (::lstat(keys.c_str(), &st) == 0 || ::mkfifo(keys.c_str(), 0600) == 0 || errno == EEXIST)
    return true;
  *why = "cannot make the key FIFO " + keys + ": " + std::strerror(errno);
  return false;
}

// What the door is given besides the inherited environment.
struct DoorSetting {
  std::string door, searchPath, ra, log, screen, keys;
  int node = 0;
  long speed = 0;
};

// Becomes the door; returns only when it cannot be started.
void ExecDoor(const Line& line, const zevtools::NodePool& pool, const DoorSetting& d,
              bool callerEnvironment) {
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
  SetEnv(env, "PATH", d.searchPath);
  SetEnv(env, "RA", d.ra);
  SetEnv(env, "ZEVDOOR_PORT1", line.port);
  if (!pool.charset.empty()) SetEnv(env, "ZEVDOOR_CHARSET1", pool.charset);
  if (!d.log.empty()) SetEnv(env, "ZEVDOOR_LOG", d.log);
  SetEnv(env, "ZEVDOOR_SCREEN", d.screen);
  SetEnv(env, "ZEVDOOR_KEYS", d.keys);
  for (const std::string& e : pool.env) {
    size_t eq = e.find('=');
    SetEnv(env, e.substr(0, eq), e.substr(eq + 1));
  }
  std::vector<std::string> args = {d.door, "/P1", "/N" + std::to_string(d.node),
                                   "/B" + std::to_string(d.speed), pool.background};
  std::vector<char*> argvDoor, envp;
  for (std::string& a : args) argvDoor.push_back(a.data());
  argvDoor.push_back(nullptr);
  for (std::string& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  ::execve(d.door.c_str(), argvDoor.data(), envp.data());
}

// The door: the pool's, else zevlc beside zevlc-node, else on the search
// path; empty and why when none can be run.
std::string DoorProgram(const zevtools::NodePool& pool, const std::string& searchPath,
                        std::string* why) {
  std::string door = pool.door.empty() ? FindDoor(searchPath) : pool.door;
  if (door.empty()) {
    *why = "no zevlc beside zevlc-node nor on PATH";
  } else if (::access(door.c_str(), X_OK) != 0) {
    *why = "the door " + door + " cannot be run: " + std::strerror(errno);
    door.clear();
  }
  return door;
}

// A board that starts the door itself (Synchronet, ENiGMA, Mystic, ...):
// it names the caller's line and the node's directory, where its drop file
// is; the node's number and speed come from the drop file when the command
// line gives none.
[[noreturn]] void HostMode(Options o) {
  // Paths on the board's command line are the board's, from the directory
  // it started the launcher in.
  std::error_code ec;
  for (std::string* path : {&o.ra, &o.log, &o.poolPath, &o.dir})
    if (!path->empty()) *path = fs::absolute(*path, ec).string();
  std::string dirWhy;
  const bool inNodeDir = ::chdir(o.dir.c_str()) == 0;
  if (!inNodeDir) dirWhy = "cannot enter the node directory " + o.dir + ": " + std::strerror(errno);
  door::DropFileLine drop;
  std::string dropWhy;
  const bool dropRead = inNodeDir && ReadDropFile(o.node, &drop, &dropWhy);
  if (!inNodeDir) dropWhy = dirWhy;

  // The line before anything is refused, so that the caller hears of it.
  Line line;
  std::string lineWhy;
  const bool found = HostLine(o.line, dropRead ? &drop : nullptr, &line, &lineWhy);
  gWhere.stderrIsLine = found && line.fd >= 0 && SameFile(2, line.fd);
  gWhere.kind = found ? line.kind : "-";
  const int node = o.node >= 0 ? o.node : dropRead ? drop.node : -1;
  gWhere.node = node;

  // The pool is optional here: it may give ra, log, rundir, charset,
  // door, speed, background and env; its nodes are the super-server's.
  const char* poolEnv = std::getenv("ZEVLC_NODES");
  const bool poolNamed = !o.poolPath.empty() || (poolEnv && *poolEnv);
  const std::string poolPath = !o.poolPath.empty() ? o.poolPath
                               : poolNamed         ? poolEnv
                                                   : kDefaultPool;
  zevtools::NodePool pool;
  std::string poolWhy, text;
  bool poolOk = true;
  if (poolNamed || ::access(poolPath.c_str(), F_OK) == 0) {
    poolOk = zevtools::ReadWholeFile(poolPath, &text, &poolWhy) &&
             zevtools::ParsePool(text, poolPath, &pool, &poolWhy, false);
    if (!poolOk) {
      if (poolWhy.rfind(poolPath, 0) != 0) poolWhy = "the node pool: " + poolWhy;
      pool = zevtools::NodePool();
    }
  }
  gWhere.log = HostLog(o, pool, inNodeDir);

  const Line caller = found ? line : Line{};
  if (o.help && !found) {
    Usage(stdout);
    std::exit(0);
  }
  if (o.help) RefuseUsage(caller, "help was asked for on a caller's connection");
  if (!o.bad.empty()) RefuseUsage(caller, o.bad);
  if (!found) {
    if (lineWhy.rfind("--line takes", 0) == 0) RefuseUsage(caller, lineWhy);
    Refuse(caller, kOutOfOrderText, dropRead || o.line != "dropfile" ? lineWhy : dropWhy, kNoLine);
  }
  if (!inNodeDir) Refuse(line, kOutOfOrderText, dirWhy, kNodeFailed);
  if (!poolOk) Refuse(line, kOutOfOrderText, poolWhy, kBadPool);
  if (!dropRead) Refuse(line, kOutOfOrderText, dropWhy, kNodeFailed);
  if (node < 1)
    Refuse(line, kOutOfOrderText,
           "no node number: the command line gives no --node and " + drop.fileName + " names none",
           kNodeFailed);
  const long speed = o.speed > 0 ? o.speed : drop.speed > 0 ? drop.speed : pool.speed;

  std::string ra = !o.ra.empty() ? o.ra : !pool.ra.empty() ? pool.ra : "";
  if (ra.empty() && std::getenv("RA")) ra = std::getenv("RA");
  std::string why;
  if (ra.empty())
    Refuse(line, kOutOfOrderText, "no RA directory: no --ra, no ra in the pool and RA is not set",
           kBadPool);
  if (!HasConfigRa(ra, &why)) Refuse(line, kOutOfOrderText, why, kBadPool);

  const std::string n = std::to_string(node);
  const std::string nodeText = "node " + n + " (" + o.dir + ")";
  fs::create_directories(pool.rundir, ec);
  if (ec)
    Refuse(line, kOutOfOrderText,
           "cannot make the run directory " + pool.rundir + ": " + ec.message(), kNodeFailed);
  DoorSetting d;
  d.keys = pool.rundir + "/node" + n + ".keys";
  d.screen = pool.rundir + "/node" + n + ".scr";
  if (!MakeKeyFifo(d.keys, &why)) Refuse(line, kOutOfOrderText, nodeText + ": " + why, kNodeFailed);
  const char* inheritedPath = std::getenv("PATH");
  d.searchPath = inheritedPath && *inheritedPath ? inheritedPath : kDefaultSearchPath;
  d.door = DoorProgram(pool, d.searchPath, &why);
  if (d.door.empty()) Refuse(line, kOutOfOrderText, why, kNodeFailed);
  d.ra = ra;
  d.log = gWhere.log;
  d.node = node;
  d.speed = speed;
  ExecDoor(line, pool, d, false);
  Refuse(line, kOutOfOrderText, "cannot start the door " + d.door + ": " + std::strerror(errno),
         kNodeFailed);
}

}  // namespace

int main(int argc, char** argv) {
  const Options o = ParseArguments(argc, argv);
  if (o.HostMode()) HostMode(o);
  std::string poolPath = o.poolPath;
  // The caller's line comes first: whatever is refused, the caller hears
  // of it, and nothing for the sysop goes to a stream that is the line.
  Line line;
  bool found = FindLine(&line);
  gWhere.stderrIsLine = found && SameFile(2, line.fd);
  gWhere.kind = found ? line.kind : "-";

  // A telnet daemon on a pty may pass on variables that the caller set
  // through telnet: there the pool is never taken from the environment,
  // and the door gets only the terminal's and the language's variables
  // from it, and a fixed search path.
  const bool callerEnvironment = found && !line.socket;
  if (poolPath.empty()) {
    const char* env = callerEnvironment ? nullptr : std::getenv("ZEVLC_NODES");
    poolPath = env && *env ? env : kDefaultPool;
  }

  // Help at a terminal, or with no caller, is the usage on standard
  // output; where a caller's socket waits it is a refusal like any other.
  if (o.help && o.bad.empty() && !(found && line.socket)) {
    Usage(stdout);
    return 0;
  }
  if (o.help || !o.bad.empty()) {
    gWhere.log = PoolLog(poolPath);
    RefuseUsage(found ? line : Line{},
                o.bad.empty() ? "help was asked for on a caller's connection" : o.bad);
  }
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

  std::string text, why;
  zevtools::NodePool pool;
  if (!zevtools::ReadWholeFile(poolPath, &text, &why))
    Refuse(line, kOutOfOrderText, "the node pool: " + why, kBadPool);
  if (!zevtools::ParsePool(text, poolPath, &pool, &why))
    Refuse(line, kOutOfOrderText, why, kBadPool);
  gWhere.log = pool.log;
  if (pool.ra.empty() && !callerEnvironment && std::getenv("RA")) pool.ra = std::getenv("RA");
  if (pool.ra.empty())
    Refuse(line, kOutOfOrderText, poolPath + " names no ra directory and RA is not set", kBadPool);

  std::error_code ec;
  fs::create_directories(pool.rundir, ec);
  if (ec)
    Refuse(line, kOutOfOrderText,
           "cannot make the run directory " + pool.rundir + ": " + ec.message(), kNodeFailed);

  int lockFd = -1;
  int index = TakeNode(pool, &lockFd, &why);
  if (index < 0 && why.empty())
    Refuse(line, kBusyText, "all nodes busy", kAllBusy,
           "all " + std::to_string(pool.nodes.size()) + " nodes of " + poolPath +
               " are busy; the caller was told so");
  if (index < 0) Refuse(line, kOutOfOrderText, why, kNodeFailed);
  const zevtools::PoolNode& node = pool.nodes[static_cast<size_t>(index)];
  gWhere.node = node.number;
  const std::string n = std::to_string(node.number);
  const std::string nodeText = "node " + n + " (" + node.directory + ")";

  // The lock stays with the door, out of the way of the line's descriptor;
  // the door's own programs do not inherit it.
  if (lockFd == kLockFd ? ::fcntl(kLockFd, F_SETFD, 0) < 0 : ::dup2(lockFd, kLockFd) < 0)
    Refuse(line, kOutOfOrderText, nodeText + ": cannot keep its lock: " + std::strerror(errno),
           kNodeFailed);
  if (lockFd != kLockFd) ::close(lockFd);

  // With a template the launcher owns the node's directory, and makes it.
  if (!pool.dropTemplate.empty() && !fs::exists(node.directory, ec)) {
    fs::create_directories(node.directory, ec);
    if (ec)
      Refuse(line, kOutOfOrderText, nodeText + ": cannot make its directory: " + ec.message(),
             kNodeFailed);
  }
  if (::chdir(node.directory.c_str()) != 0)
    Refuse(line, kOutOfOrderText,
           nodeText + ": cannot enter its directory: " + std::strerror(errno), kNodeFailed);

  const std::string drop = node.directory + "/EXITINFO.BBS";
  if (!pool.dropTemplate.empty()) {
    std::string bytes;
    if (!zevtools::ReadWholeFile(pool.dropTemplate, &bytes, &why) ||
        !zevtools::ReplaceFile(drop, bytes, &why, 0600))
      Refuse(line, kOutOfOrderText, nodeText + ": the drop file from its template: " + why,
             kNodeFailed);
  } else if (::access("EXITINFO.BBS", R_OK | W_OK) != 0) {
    Refuse(line, kOutOfOrderText,
           nodeText + ": no drop file " + drop + " (" + std::strerror(errno) +
               ") and the pool names no template",
           kNodeFailed);
  }

  DoorSetting d;
  d.screen = pool.rundir + "/node" + n + ".scr";
  d.keys = pool.rundir + "/node" + n + ".keys";
  if (!MakeKeyFifo(d.keys, &why)) Refuse(line, kOutOfOrderText, nodeText + ": " + why, kNodeFailed);
  if (!HasConfigRa(pool.ra, &why)) Refuse(line, kOutOfOrderText, why, kBadPool);

  const char* inheritedPath = callerEnvironment ? nullptr : std::getenv("PATH");
  d.searchPath = inheritedPath ? inheritedPath : kDefaultSearchPath;
  d.door = DoorProgram(pool, d.searchPath, &why);
  if (d.door.empty()) Refuse(line, kOutOfOrderText, why, kNodeFailed);
  d.ra = pool.ra;
  d.log = pool.log;
  d.node = node.number;
  d.speed = pool.speed;

  // On a pty the line is the device; the door's standard streams leave it,
  // or the caller would get the sysop's console. Its messages go to a file
  // beside the node's mirror, new for each session.
  if (!line.socket) {
    const std::string out = pool.rundir + "/node" + n + ".out";
    int null = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    int fd = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (null < 0 || fd < 0)
      Refuse(line, kOutOfOrderText, nodeText + ": cannot open " + out + ": " + std::strerror(errno),
             kNodeFailed);
    // A pty whose last descriptor closes is hung up; until the door opens
    // its line by name, this one keeps it open (and the door keeps it).
    line.fd = ::fcntl(0, F_DUPFD, kPtyFd);
    ::dup2(null, 0);
    ::dup2(fd, 1);
    ::dup2(fd, 2);
    gWhere.stderrIsLine = false;
  }

  ExecDoor(line, pool, d, callerEnvironment);
  Refuse(line, kOutOfOrderText, "cannot start the door " + d.door + ": " + std::strerror(errno),
         kNodeFailed);
}
