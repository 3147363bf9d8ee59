// soak: many doors at once on a copy of the sample board, each with a
// caller that acts at random, session after session, for a set time. After
// every session it checks the ending against what the caller did: the exit
// code, which ending it was, the drop file whole and written back exactly
// when that ending hands it back, no EXITINFO.$$$ left, and the door gone
// within 2 s of its limit or of the hang-up. It prints a table of the
// sessions by ending and behaviour, the faults, the doors' CPU as a share
// of one core, their peak and final memory, and the sessions a minute.
//
//   soak [--doors N] [--minutes M | --seconds S] [--behaviours LIST]
//        [--seed N] [--inactivity S] [--binary PATH] [--board DIR] [--keep]
//
// LIST is "all" (the default), "today" (the behaviours the door is known
// to handle) or a comma-separated list of the names below. Exit code 0
// when no session had a fault, 1 when one did, 2 for a bad command line.
//
// Each door runs in its own node directory with its caller on one end of a
// socket pair (ZEVDOOR_PORT1=fd:3, or telnet:3 for the telnet caller). The
// callers:
//   page          turns every page with a key and ends with Enter
//   idle          turns a few pages, then sends nothing (inactivity)
//   flood         sends random bytes as fast as the door takes them
//   iac           a telnet caller: storms of commands and subnegotiations
//                 around every key
//   utf8          answers every prompt with malformed UTF-8
//   timeout       waits at the first page while a fast clock (faketime)
//                 runs a one-minute limit out
//   sigterm       the board sends SIGTERM at a random moment
//   sighup        the board sends SIGHUP at a random moment
//   stall         stops reading and sending in the middle of a page, on a
//                 line with small buffers
//   hangup-page   hangs up in the middle of a page, on small buffers
//   hangup-prompt hangs up at a page's prompt
//   half-close    shuts its sending side at a prompt and goes on reading
// and the sysop's, on the node's key FIFO (ZEVDOOR_KEYS):
//   window-hangup    opens the security window at a prompt; the caller
//                    hangs up while it is open; the sysop then types a new
//                    level: the door must still run until then, and the
//                    carrier-lost ending hand back the new level
//   program-fd       runs ALT-F1, a program reading descriptor 3, and the
//   program-telnet   caller hangs up while it runs (fd: and telnet: lines):
//                    program and door gone as at a carrier loss
//   editor-save      opens the user editor at a prompt and saves with Esc,
//                    Y; the session then goes on to its normal end, the
//                    drop file written by the editor
//   node-message     the board leaves NODE<n>.RA during the session; the
//                    caller sees it, answers the key and pages to the end
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "door/frame/records.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;

using Ms = int64_t;

Ms NowMs() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

// What the caller sees of each ending and of the pages, as the sample
// board's zevlc.cfg and the door's texts make them.
constexpr const char* kPrompt = "PReSS eNTeR";
constexpr const char* kTotals = " caller(s) used ";
constexpr const char* kClosing = "Zevrun Last Callers, v0.10.1";
constexpr const char* kWakeUp = "WAKE UP!";
constexpr const char* kTimeUpText = "Time Up for today";
constexpr const char* kCarrierLostText = "Error Carrier Lost";
// What the caller is told of the sysop's windows, and what the program of
// ALT-F1 and the node message send.
constexpr const char* kSecurityNotice = "SYSOP IS EDITING SOMETHING";
constexpr const char* kEditorNotice = "SYSOP IS EDITING YOUR ASS !!!";
constexpr const char* kProgramRuns = "PROGRAM READS THE LINE";
constexpr const char* kNodeMessageText = "soak message for node";
constexpr const char* kKeyToContinue = "[ KEY TO CONTINUE ]";
// The command of ALT-F1: tells the caller it runs, then reads the line
// until it ends.
constexpr const char* kProgramCommand = "echo PROGRAM READS THE LINE >&3; cat <&3 >/dev/null";
// The sysop's keys as a terminal sends them.
constexpr const char* kAltS = "\x1bs";
constexpr const char* kAltE =
    "\x1b"
    "e";
constexpr const char* kAltF1 = "\x1b[1;3P";
constexpr size_t kSecurityOffset = 691;

// How long the closing lines fade after the last Enter: 2 x 7 steps of
// 0.11 s, 2 holds of 0.2 s and a last pause of 0.5 s.
constexpr Ms kClosingMs = 2440;
// The door must be gone this long after its limit or the hang-up.
constexpr Ms kGoneWithinMs = 2000;
// A door still running this long after that (and after one more
// inactivity timeout, which ends many a door that missed its hang-up) is
// held, and killed.
constexpr Ms kHeldMs = 10000;
// A session that reaches no limit in this time makes no progress.
constexpr Ms kNoProgressMs = 120000;
// The fast clock of the time-limit caller, and the limit it runs out.
constexpr int kClockSpeed = 30;
constexpr int kLimitMinutes = 1;
// The door side's send buffer for the callers that need a page to stop
// in its middle.
constexpr int kSmallBuffer = 4096;

enum class Ending { kNormal, kInactivity, kTimeUp, kCarrierLost, kUnknown, kHeld };

const char* EndingName(Ending e) {
  switch (e) {
    case Ending::kNormal:
      return "normal end";
    case Ending::kInactivity:
      return "inactivity";
    case Ending::kTimeUp:
      return "time used up";
    case Ending::kCarrierLost:
      return "carrier lost";
    case Ending::kHeld:
      return "held, killed";
    default:
      return "unknown";
  }
}

enum class Behaviour {
  kPage,
  kIdle,
  kFlood,
  kIac,
  kUtf8,
  kTimeout,
  kSigterm,
  kSighup,
  kStall,
  kHangupPage,
  kHangupPrompt,
  kHalfClose,
  kWindowHangup,
  kProgramFd,
  kProgramTelnet,
  kEditorSave,
  kNodeMessage
};

struct BehaviourInfo {
  Behaviour behaviour;
  const char* name;
  // Handled by the door as it is today; the short run uses only these.
  bool today;
  Ending expected;
};

constexpr BehaviourInfo kBehaviours[] = {
    {Behaviour::kPage, "page", true, Ending::kNormal},
    {Behaviour::kIdle, "idle", true, Ending::kInactivity},
    {Behaviour::kFlood, "flood", true, Ending::kNormal},
    {Behaviour::kIac, "iac", true, Ending::kNormal},
    {Behaviour::kUtf8, "utf8", true, Ending::kNormal},
    {Behaviour::kTimeout, "timeout", true, Ending::kTimeUp},
    {Behaviour::kSigterm, "sigterm", true, Ending::kCarrierLost},
    {Behaviour::kSighup, "sighup", true, Ending::kCarrierLost},
    {Behaviour::kStall, "stall", false, Ending::kInactivity},
    {Behaviour::kHangupPage, "hangup-page", false, Ending::kCarrierLost},
    {Behaviour::kHangupPrompt, "hangup-prompt", false, Ending::kCarrierLost},
    {Behaviour::kHalfClose, "half-close", false, Ending::kCarrierLost},
    {Behaviour::kWindowHangup, "window-hangup", false, Ending::kCarrierLost},
    {Behaviour::kProgramFd, "program-fd", false, Ending::kCarrierLost},
    {Behaviour::kProgramTelnet, "program-telnet", false, Ending::kCarrierLost},
    {Behaviour::kEditorSave, "editor-save", false, Ending::kNormal},
    {Behaviour::kNodeMessage, "node-message", false, Ending::kNormal},
};

const BehaviourInfo& Info(Behaviour b) {
  for (const BehaviourInfo& i : kBehaviours)
    if (i.behaviour == b) return i;
  return kBehaviours[0];
}

struct Options {
  int doors = 250;
  Ms runMs = 60 * 60000;
  std::vector<Behaviour> behaviours;
  uint32_t seed = 20250103;
  int inactivity = 6;
  std::string binary = ZEV_BINARY;
  std::string board = ZEV_SOURCE_DIR "/examples/board";
  bool keep = false;
};

// The soak's own copy of the board.
struct Board {
  std::string root, binary, ra, raLong;
  std::string dropFile;       // the sample's EXITINFO.BBS
  std::string timedDropFile;  // the same with a one-minute limit
  std::string fakeTimeLib;    // empty without faketime
  std::string messages;       // the node-message directory, with its separator
};

// One session's result.
struct Outcome {
  Behaviour behaviour;
  Ending ending = Ending::kUnknown;
  std::vector<std::string> faults;
  // For a session with a fault: what the door printed, the last bytes the
  // caller got, and when the door ended, to tell what happened.
  std::string details;
  double cpuSeconds = 0;
  long peakKb = 0, finalKb = 0;
  // How long after its limit or the hang-up the door was gone (-1: no
  // limit in this session, such as a caller who pages to the end).
  long goneAfterMs = -1;
};

std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

bool WriteAll(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  return static_cast<bool>(out);
}

bool Contains(const std::string& hay, const char* needle) {
  return hay.find(needle) != std::string::npos;
}

std::string FakeTimeLibrary() {
  if (const char* lib = std::getenv("ZEV_FAKETIME_LIB")) return lib;
  for (const char* p : {"/usr/lib/x86_64-linux-gnu/faketime/libfaketime.so.1",
                        "/usr/lib/aarch64-linux-gnu/faketime/libfaketime.so.1",
                        "/usr/lib/faketime/libfaketime.so.1"})
    if (access(p, R_OK) == 0) return p;
  return "";
}

// The board's CONFIG.RA with the soak's inactivity timeout, the program
// of ALT-F1 and the node-message directory.
std::string SoakConfig(const std::string& bytes, int seconds, const std::string& messages) {
  door::RaConfigRecord config;
  std::memcpy(config.bytes.data(), bytes.data(), std::min(bytes.size(), config.bytes.size()));
  config.SetInactivityTimeout(static_cast<uint16_t>(seconds));
  config.SetSysopKeyCommand(1, door::LString(std::string_view(kProgramCommand)));
  config.SetNodeMessagePath(door::LString(std::string_view(messages)));
  std::string out = bytes;
  out.replace(0, config.bytes.size(), std::string(config.bytes.begin(), config.bytes.end()));
  return out;
}

// A copy of the sample board: the door beside zevlc.cfg and the background,
// RA/ with the soak's inactivity timeout, RA-long/ with a long one for the
// time-limit caller, and a node directory for each door.
bool MakeBoard(const Options& o, Board* b) {
  const char* tmp = std::getenv("TMPDIR");
  std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/zevsoak.XXXXXX";
  if (!mkdtemp(pattern.data())) {
    std::perror("soak: temporary board");
    return false;
  }
  b->root = pattern;
  std::error_code ec;
  fs::copy(o.board, b->root, fs::copy_options::recursive, ec);
  if (ec) {
    std::fprintf(stderr, "soak: cannot copy %s: %s\n", o.board.c_str(), ec.message().c_str());
    return false;
  }
  b->binary = b->root + "/zevlc";
  fs::copy_file(o.binary, b->binary, fs::copy_options::overwrite_existing, ec);
  if (ec) {
    std::fprintf(stderr, "soak: cannot copy %s: %s\n", o.binary.c_str(), ec.message().c_str());
    return false;
  }
  fs::permissions(b->binary, fs::perms::owner_all, fs::perm_options::add, ec);
  b->ra = b->root + "/RA";
  b->raLong = b->root + "/RA-long";
  fs::copy(b->ra, b->raLong, fs::copy_options::recursive, ec);
  const std::string config = ReadAll(b->ra + "/CONFIG.RA");
  if (config.size() < door::RaConfigRecord::kSize) {
    std::fprintf(stderr, "soak: no whole CONFIG.RA in %s\n", o.board.c_str());
    return false;
  }
  b->messages = b->root + "/SEM/";
  fs::create_directories(b->messages);
  WriteAll(b->ra + "/CONFIG.RA", SoakConfig(config, o.inactivity, b->messages));
  WriteAll(b->raLong + "/CONFIG.RA", SoakConfig(config, 3000, b->messages));

  b->dropFile = ReadAll(b->root + "/node1/EXITINFO.BBS");
  if (b->dropFile.size() != door::ExitInfoRecord::kSize) {
    std::fprintf(stderr, "soak: no whole EXITINFO.BBS in %s/node1\n", o.board.c_str());
    return false;
  }
  door::ExitInfoRecord timed;
  std::memcpy(timed.bytes.data(), b->dropFile.data(), timed.bytes.size());
  timed.SetTimeLimit(kLimitMinutes);
  timed.SetDeductedTime(0);
  b->timedDropFile.assign(timed.bytes.begin(), timed.bytes.end());
  for (int n = 1; n <= o.doors; ++n) fs::create_directories(b->root + "/node" + std::to_string(n));
  b->fakeTimeLib = FakeTimeLibrary();
  return true;
}

// The drop file as the door writes it back when it hands it back: the
// language 0 made 1, a status page outside 1-10 made 10.
std::string HandedBack(const std::string& dropFile) {
  std::string out = dropFile;
  constexpr size_t kLanguage = 1156, kStatusPage = 2263;
  if (out[kLanguage] == 0) out[kLanguage] = 1;
  const auto page = static_cast<uint8_t>(out[kStatusPage]);
  if (page < 1 || page > 10) out[kStatusPage] = 10;
  return out;
}

// The door's memory now and at its highest (kB), from /proc. Taken from
// the door's own image after exec: the rusage of a forked child also
// counts the copy of the soak it was before.
bool DoorMemory(pid_t pid, long* rssKb, long* peakKb) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  bool any = false;
  while (std::getline(in, line)) {
    if (line.rfind("VmRSS:", 0) == 0) {
      *rssKb = std::atol(line.c_str() + 6);
      any = true;
    } else if (line.rfind("VmHWM:", 0) == 0) {
      *peakKb = std::atol(line.c_str() + 6);
    }
  }
  return any;
}

// One session: a door, its caller, the checks.
class Session {
 public:
  Session(const Options& o, const Board& b, int node, Behaviour behaviour, std::mt19937& random)
      : o_(o), b_(b), node_(node), random_(random) {
    out_.behaviour = behaviour;
    nodeDir_ = b.root + "/node" + std::to_string(node);
  }

  ~Session() {
    if (dropHeld_ >= 0) close(dropHeld_);
    if (keys_ >= 0) close(keys_);
  }
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  Outcome Run() {
    if (!Start()) return out_;
    Drive();
    Finish();
    return out_;
  }

 private:
  Behaviour behaviour() const { return out_.behaviour; }
  int Below(int n) { return static_cast<int>(random_() % static_cast<uint32_t>(n)); }
  void Fault(const std::string& what) { out_.faults.push_back(what); }

  bool Start() {
    const bool timed = behaviour() == Behaviour::kTimeout;
    dropFile_ = timed ? b_.timedDropFile : b_.dropFile;
    const std::string drop = nodeDir_ + "/EXITINFO.BBS";
    std::error_code ec;
    fs::remove(nodeDir_ + "/EXITINFO.$$$", ec);
    if (!WriteAll(drop, dropFile_)) {
      Fault("cannot write the node's drop file");
      return false;
    }
    struct stat st;
    stat(drop.c_str(), &st);
    dropInode_ = st.st_ino;
    // Held open, so that no file the door writes can get its inode: a
    // session that writes the drop file twice would otherwise look as if
    // it had written it never.
    if (dropHeld_ >= 0) close(dropHeld_);
    dropHeld_ = open(drop.c_str(), O_RDONLY | O_CLOEXEC);

    int sv[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv) != 0) {
      Fault(std::string("socketpair: ") + std::strerror(errno));
      return false;
    }
    line_ = sv[0];
    fcntl(line_, F_SETFL, O_NONBLOCK);
    if (behaviour() == Behaviour::kStall || behaviour() == Behaviour::kHangupPage) {
      int size = kSmallBuffer;
      setsockopt(sv[1], SOL_SOCKET, SO_SNDBUF, &size, sizeof size);
      setsockopt(line_, SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
    }
    // The sysop's keyboard: a FIFO held open both ways for the session.
    const std::string keysPath = nodeDir_ + "/keys.fifo";
    if (!fs::exists(keysPath) && mkfifo(keysPath.c_str(), 0600) != 0) {
      Fault(std::string("mkfifo: ") + std::strerror(errno));
      return false;
    }
    keys_ = open(keysPath.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
    fs::remove(b_.messages + "NODE" + std::to_string(node_) + ".RA", ec);
    stdoutPath_ = nodeDir_ + "/stdout.txt";
    int out = open(stdoutPath_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    int in = open("/dev/null", O_RDONLY | O_CLOEXEC);

    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) {
      std::string var = *e;
      std::string name = var.substr(0, var.find('='));
      if (name == "PATH" || name == "TZ" || name == "HOME" ||
          name.find("SAN_OPTIONS") != std::string::npos)
        env.push_back(var);
    }
    env.push_back("RA=" + (timed ? b_.raLong : b_.ra));
    const bool telnet = behaviour() == Behaviour::kIac || behaviour() == Behaviour::kProgramTelnet;
    env.push_back(std::string("ZEVDOOR_PORT1=") + (telnet ? "telnet:3" : "fd:3"));
    env.push_back("ZEVDOOR_KEYS=" + keysPath);
    if (timed && !b_.fakeTimeLib.empty()) {
      env.push_back("LD_PRELOAD=" + b_.fakeTimeLib);
      env.push_back("FAKETIME=+0 x" + std::to_string(kClockSpeed));
      // A sanitizer build must accept the preloaded library.
      bool found = false;
      for (std::string& v : env)
        if (v.rfind("ASAN_OPTIONS=", 0) == 0) {
          v += ":verify_asan_link_order=0";
          found = true;
        }
      if (!found) env.push_back("ASAN_OPTIONS=verify_asan_link_order=0");
    }
    std::vector<std::string> args = {b_.binary, "/P1", "/N" + std::to_string(node_), "/B38400",
                                     "lastcall"};
    std::vector<char*> argv, envp;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    for (std::string& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);

    spawnMs_ = NowMs();
    pid_ = fork();
    if (pid_ == 0) {
      dup2(in, 0);
      dup2(out, 1);
      dup2(out, 2);
      // The caller's end becomes descriptor 3 without close-on-exec. When
      // the socket pair already got 3, dup2 leaves the flag on and the
      // door would start without its line: clear it instead.
      if (sv[1] == 3)
        fcntl(3, F_SETFD, 0);
      else
        dup2(sv[1], 3);
      if (chdir(nodeDir_.c_str()) != 0) _exit(126);
      execve(b_.binary.c_str(), argv.data(), envp.data());
      _exit(127);
    }
    close(sv[1]);
    close(out);
    close(in);
    if (pid_ < 0) {
      Fault(std::string("fork: ") + std::strerror(errno));
      close(line_);
      return false;
    }
    if (timed)
      limitMs_ = spawnMs_ + kLimitMinutes * 60000 / (b_.fakeTimeLib.empty() ? 1 : kClockSpeed);
    return true;
  }

  // Reads what the caller has been sent, waiting at most ms.
  void Pump(int ms) {
    if (line_ < 0 || !reading_ || eof_) {
      if (ms > 0) usleep(static_cast<useconds_t>(ms) * 1000);
      return;
    }
    pollfd p = {line_, POLLIN, 0};
    if (poll(&p, 1, ms) <= 0) return;
    char buf[16384];
    for (;;) {
      ssize_t n = read(line_, buf, sizeof buf);
      if (n > 0) {
        got_.append(buf, static_cast<size_t>(n));
        continue;
      }
      if (n == 0 || (errno != EAGAIN && errno != EINTR)) eof_ = true;
      break;
    }
    if (got_.size() != scanned_) Scan();
  }

  void Send(const std::string& bytes) {
    if (line_ < 0 || !sending_) return;
    size_t done = 0;
    while (done < bytes.size()) {
      ssize_t w = send(line_, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
      if (w > 0) {
        done += static_cast<size_t>(w);
      } else if (w < 0 && errno == EAGAIN && behaviour() != Behaviour::kFlood) {
        Pump(5);
      } else {
        break;
      }
    }
    lastSendMs_ = NowMs();
  }

  // True while the door runs; reaps it (with its resource use) once ended.
  bool Running() {
    if (exited_) return false;
    struct rusage ru {};
    int status = 0;
    pid_t r = wait4(pid_, &status, WNOHANG, &ru);
    if (r != pid_) {
      if (NowMs() >= nextRssMs_) {
        long rss = 0, peak = 0;
        // Only the door's own image counts, not the soak's copy before exec.
        if (execed_ && DoorMemory(pid_, &rss, &peak) && rss > 0) {
          out_.finalKb = rss;
          out_.peakKb = std::max(out_.peakKb, peak);
        }
        execed_ = execed_ || !got_.empty();
        nextRssMs_ = NowMs() + 250;
      }
      return true;
    }
    Reaped(status, ru);
    return false;
  }

  void Reaped(int status, const struct rusage& ru) {
    exited_ = true;
    exitMs_ = NowMs();
    status_ = status;
    out_.cpuSeconds = static_cast<double>(ru.ru_utime.tv_sec + ru.ru_stime.tv_sec) +
                      static_cast<double>(ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) / 1e6;
  }

  void HangUp() {
    if (line_ < 0) return;
    shutdown(line_, SHUT_RDWR);
    close(line_);
    line_ = -1;
    limitMs_ = NowMs();
  }

  // Malformed UTF-8: lone continuation bytes, cut sequences, overlong
  // forms, surrogates, bytes that never occur.
  std::string BadUtf8() {
    static const char* kForms[] = {"\x80",         "\xbf\xbf",     "\xc3",
                                   "\xe2\x82",     "\xf0\x9f\x98", "\xc0\xaf",
                                   "\xe0\x80\xaf", "\xed\xa0\x80", "\xf8\x88\x80\x80\x80",
                                   "\xfe",         "\xff",         "\xc3\x28"};
    std::string s;
    for (int i = 1 + Below(3); i > 0; --i) s += kForms[Below(12)];
    return s;
  }

  // A storm of telnet commands: option requests either way, commands
  // without options, subnegotiations, the odd doubled IAC.
  std::string IacStorm() {
    std::string s;
    for (int i = 1 + Below(20); i > 0; --i) {
      const uint8_t verbs[] = {251, 252, 253, 254};
      switch (Below(4)) {
        case 0:
          s += '\xff';
          s += static_cast<char>(verbs[Below(4)]);
          s += static_cast<char>(Below(256));
          break;
        case 1:
          s += '\xff';
          s += static_cast<char>(241 + Below(9));  // NOP, DM, BRK, IP, AO, AYT, EC, EL, GA
          break;
        case 2: {
          // The option code is doubled like any 255 inside the
          // subnegotiation: a lone 255 would be an IAC that ends it.
          s += "\xff\xfa";
          const char option = static_cast<char>(Below(256));
          s += option;
          if (option == '\xff') s += option;
          for (int n = Below(64); n > 0; --n) {
            char c = static_cast<char>(Below(256));
            s += c;
            if (c == '\xff') s += c;
          }
          s += "\xff\xf0";
          break;
        }
        default:
          s += "\xff\xf1";
          break;
      }
    }
    return s;
  }

  // The key that answers a prompt, by behaviour.
  std::string Key(bool atTotals) {
    switch (behaviour()) {
      case Behaviour::kIac:
        // Return as a telnet client sends it: CR LF or CR NUL.
        return IacStorm() + (atTotals ? std::string("\r\n") : std::string("\r\0", 2)) + IacStorm();
      case Behaviour::kUtf8:
        return BadUtf8() + (atTotals ? "\r" : "");
      default:
        return atTotals || Below(2) ? "\r" : std::string(1, static_cast<char>('a' + Below(26)));
    }
  }

  bool AtTotals() const { return totals_; }
  int Prompts() const { return prompts_; }

  // Counts the prompts and finds the totals in what came since the last
  // look, so that a long session is not searched again and again.
  void Scan() {
    const size_t back = std::max(std::strlen(kPrompt), std::strlen(kTotals)) - 1;
    const size_t from = scanned_ > back ? scanned_ - back : 0;
    const std::string part = got_.substr(from);
    // An occurrence that began before `scanned_` was counted already.
    for (size_t at = part.find(kPrompt); at != std::string::npos; at = part.find(kPrompt, at + 1))
      if (from + at + std::strlen(kPrompt) > scanned_) ++prompts_;
    totals_ = totals_ || Contains(part, kTotals);
    scanned_ = got_.size();
  }
  bool FreshPrompt() const { return !AtTotals() && Prompts() > answered_; }

  // Answers a prompt or the totals that came since the last answer.
  void Answer() {
    if (AtTotals()) {
      if (totalsAnswered_) return;
      Pump(Below(150));  // the caller reads the page
      Send(Key(true));
      totalsAnswered_ = true;
      limitMs_ = lastSendMs_ + kClosingMs;
    } else if (FreshPrompt()) {
      Pump(Below(150));
      answered_ = Prompts();
      Send(Key(false));
      markAt_ = got_.size();
    }
  }

  // The caller's part until the door ends or is found held.
  void Drive() {
    // The prompts a caller answers before it does its own thing.
    const int answers = Below(3);
    const Ms actAtMs = spawnMs_ + 100 + Below(2900);
    while (Running()) {
      const Ms now = NowMs();
      if (limitMs_ >= 0 && now > limitMs_ + kGoneWithinMs + o_.inactivity * 1000 + kHeldMs) {
        Held();
        return;
      }
      if (limitMs_ < 0 && now > spawnMs_ + kNoProgressMs) {
        Fault("no ending came within " + std::to_string(kNoProgressMs / 1000) + " s; killed");
        Kill();
        return;
      }
      Pump(20);
      switch (behaviour()) {
        case Behaviour::kFlood: {
          std::string chunk(256, '\0');
          for (size_t i = 0; i < chunk.size(); i += 4) {
            const uint32_t r = random_();
            std::memcpy(&chunk[i], &r, 4);
          }
          Send(chunk);
          if (AtTotals() && limitMs_ < 0) limitMs_ = NowMs() + kClosingMs;
          break;
        }
        case Behaviour::kTimeout:
          break;  // waits at the first page
        case Behaviour::kPage:
        case Behaviour::kIac:
        case Behaviour::kUtf8:
          Answer();
          break;
        case Behaviour::kNodeMessage:
          NodeMessage();
          break;
        case Behaviour::kEditorSave:
          if (stage_ < 3 && answered_ >= answers)
            EditorSave();
          else
            Answer();
          break;
        case Behaviour::kSigterm:
        case Behaviour::kSighup:
          if (limitMs_ >= 0) break;
          // Once the door has started talking, so the signal finds it
          // running its own handlers.
          if (NowMs() >= actAtMs && !got_.empty()) {
            kill(pid_, behaviour() == Behaviour::kSigterm ? SIGTERM : SIGHUP);
            limitMs_ = NowMs();
          } else if (answered_ < answers) {
            Answer();
          }
          break;
        default:
          if (answered_ < answers)
            Answer();
          else
            OwnAct();
          break;
      }
    }
  }

  // What the idle, stalling and hanging-up callers do once they have
  // answered their share of prompts.
  void OwnAct() {
    switch (behaviour()) {
      case Behaviour::kIdle:
        // The door counts whole seconds, so it may end up to one early.
        if (limitMs_ < 0) limitMs_ = std::max(lastSendMs_, spawnMs_) + o_.inactivity * 1000;
        break;
      case Behaviour::kStall:
        // Into the page after the last key, then nothing more either way.
        if (reading_ && got_.size() >= markAt_ + 200) {
          reading_ = sending_ = false;
          limitMs_ = std::max(lastSendMs_, spawnMs_) + o_.inactivity * 1000;
        }
        break;
      case Behaviour::kHangupPage:
        if (line_ >= 0 && got_.size() >= markAt_ + 200) HangUp();
        break;
      case Behaviour::kHangupPrompt:
        if (line_ >= 0 && FreshPrompt()) {
          Pump(50 + Below(250));
          HangUp();
        }
        break;
      case Behaviour::kWindowHangup:
        WindowHangup();
        break;
      case Behaviour::kProgramFd:
      case Behaviour::kProgramTelnet:
        if (stage_ == 0 && FreshPrompt()) {
          Type(kAltF1);
          stage_ = 1;
        } else if (stage_ == 1 && Contains(got_, kProgramRuns)) {
          Pump(Below(300));
          HangUp();
          stage_ = 2;
        }
        break;
      case Behaviour::kHalfClose:
        if (sending_ && FreshPrompt()) {
          Pump(50 + Below(250));
          shutdown(line_, SHUT_WR);
          sending_ = false;
          limitMs_ = NowMs();
        }
        break;
      default:
        break;
    }
  }

  // Local keys in the terminal's encoding.
  void Type(const std::string& keys) {
    if (keys_ >= 0 && write(keys_, keys.data(), keys.size()) != static_cast<ssize_t>(keys.size()))
      Fault("cannot type on the node's key FIFO");
  }

  // The security window at a prompt; the caller hangs up once told of it;
  // a moment later the sysop takes the level off and types a new one.
  void WindowHangup() {
    if (stage_ == 0 && FreshPrompt()) {
      Type(kAltS);
      stage_ = 1;
    } else if (stage_ == 1 && Contains(got_, kSecurityNotice)) {
      HangUp();
      limitMs_ = -1;  // the ending is due when the window closes
      stageMs_ = NowMs() + 200 + Below(1300);
      stage_ = 2;
    } else if (stage_ == 2 && NowMs() >= stageMs_) {
      if (exited_) {
        Fault("the hang-up ended the session while the security window was open");
        stage_ = 3;
        return;
      }
      const int level = 1 + Below(9999);
      Type(std::string(5, '\x7f') + std::to_string(level) + "\r");
      Pump(100);
      Type("n");
      limitMs_ = NowMs();
      stage_ = 3;
      std::string drop = HandedBack(dropFile_);
      drop[kSecurityOffset] = static_cast<char>(level & 0xff);
      drop[kSecurityOffset + 1] = static_cast<char>(level >> 8);
      expectedDrop_ = drop;
    }
  }

  // The user editor at a prompt, saved unchanged: Esc ends the fields (on
  // its own, so that it is no Alt key), Y saves. The editor's save is a
  // write of the drop file as the session had it.
  void EditorSave() {
    if (stage_ == 0 && FreshPrompt()) {
      Type(kAltE);
      stage_ = 1;
    } else if (stage_ == 1 && Contains(got_, kEditorNotice)) {
      Pump(200 + Below(300));
      Type("\x1b");
      stageMs_ = NowMs() + 300;
      stage_ = 2;
    } else if (stage_ == 2 && NowMs() >= stageMs_) {
      Type("y");
      stage_ = 3;
      expectedDrop_ = HandedBack(dropFile_);
      // The editor's screen is gone once the door writes again: the prompt
      // it was opened at is answered as usual.
      answered_ = Prompts() - 1;
    }
  }

  // NODE<n>.RA left while the door waits at its first prompt; the caller
  // answers the message's key, then pages on to the end.
  void NodeMessage() {
    const std::string file = b_.messages + "NODE" + std::to_string(node_) + ".RA";
    if (stage_ == 0 && FreshPrompt()) {
      Pump(Below(500));
      WriteAll(file, std::string(kNodeMessageText) + " " + std::to_string(node_) + "\r\n");
      stage_ = 1;
    } else if (stage_ == 1 && Contains(got_, kKeyToContinue)) {
      Pump(Below(200));
      if (fs::exists(file)) Fault("NODE" + std::to_string(node_) + ".RA was shown but not deleted");
      Send("\r");
      stage_ = 2;
    } else if (stage_ == 2) {
      Answer();
    }
  }

  void Kill() {
    kill(pid_, SIGKILL);
    struct rusage ru {};
    int status = 0;
    if (wait4(pid_, &status, 0, &ru) == pid_) Reaped(status, ru);
    killed_ = true;
  }

  void Held() {
    char what[160];
    std::snprintf(what, sizeof what, "the door still ran %.1f s after its limit or hang-up; killed",
                  static_cast<double>(NowMs() - limitMs_) / 1000);
    Fault(what);
    Kill();
  }

  Ending SeenEnding() {
    const std::string stdoutText = ReadAll(stdoutPath_);
    if (Contains(stdoutText, kCarrierLostText)) return Ending::kCarrierLost;
    if (Contains(got_, kTimeUpText)) return Ending::kTimeUp;
    if (Contains(got_, kWakeUp)) return Ending::kInactivity;
    if (Contains(got_, kClosing)) return Ending::kNormal;
    return Ending::kUnknown;
  }

  void Finish() {
    // What the door sent and the caller had not read yet tells the ending.
    if (line_ >= 0) {
      reading_ = true;
      for (int i = 0; i < 100 && !eof_; ++i) Pump(10);
      close(line_);
      line_ = -1;
    }
    if (keys_ >= 0) close(keys_);
    keys_ = -1;
    out_.ending = killed_ ? Ending::kHeld : SeenEnding();
    if (killed_) {
      Describe(ReadAll(stdoutPath_));
      return;
    }

    const BehaviourInfo& info = Info(behaviour());
    if (!WIFEXITED(status_))
      Fault("the door died of signal " + std::to_string(WTERMSIG(status_)));
    else if (WEXITSTATUS(status_) != 0)
      Fault("exit code " + std::to_string(WEXITSTATUS(status_)) + " at " + EndingName(out_.ending));
    if (out_.ending != info.expected)
      Fault(std::string("ended by ") + EndingName(out_.ending) + ", expected " +
            EndingName(info.expected));
    if (limitMs_ >= 0) out_.goneAfterMs = std::max<long>(0, exitMs_ - limitMs_);
    if (limitMs_ >= 0 && exitMs_ - limitMs_ > kGoneWithinMs) {
      char what[120];
      std::snprintf(what, sizeof what, "gone %.1f s after its limit or hang-up",
                    static_cast<double>(exitMs_ - limitMs_) / 1000);
      Fault(what);
    }

    // The drop file: handed back (a new file renamed over the old one)
    // exactly at the carrier-lost ending, whole either way.
    const std::string drop = nodeDir_ + "/EXITINFO.BBS";
    const std::string now = ReadAll(drop);
    struct stat st {};
    const bool rewritten = stat(drop.c_str(), &st) == 0 && st.st_ino != dropInode_;
    const bool handsBack = out_.ending == Ending::kCarrierLost;
    // A program or the editor has the drop file written before it runs.
    const bool writtenBefore = behaviour() == Behaviour::kProgramFd ||
                               behaviour() == Behaviour::kProgramTelnet ||
                               behaviour() == Behaviour::kEditorSave;
    const std::string expected = !expectedDrop_.empty() ? expectedDrop_
                                 : handsBack            ? HandedBack(dropFile_)
                                                        : dropFile_;
    if (behaviour() == Behaviour::kEditorSave && stage_ < 3)
      Fault("the session ended before the editor was saved");
    if (behaviour() == Behaviour::kNodeMessage && stage_ < 2)
      Fault("the node message never came to the caller");
    if (now.size() != door::ExitInfoRecord::kSize)
      Fault("the drop file is " + std::to_string(now.size()) + " bytes");
    else if (rewritten != (handsBack || writtenBefore))
      Fault(rewritten ? "the drop file was written back at " + std::string(EndingName(out_.ending))
                      : std::string("the drop file was not written ") +
                            (handsBack ? "back at the carrier-lost ending" : "by the session"));
    else if (now != expected)
      Fault("the drop file's bytes differ from the ones expected");
    if (fs::exists(nodeDir_ + "/EXITINFO.$$$")) Fault("EXITINFO.$$$ left");
    if (dropHeld_ >= 0) close(dropHeld_);
    dropHeld_ = -1;
    if (!out_.faults.empty()) Describe(ReadAll(stdoutPath_));
  }

  static std::string Visible(const std::string& bytes) {
    std::string out;
    for (unsigned char c : bytes) {
      if (c >= 32 && c < 127 && c != '\\') {
        out += static_cast<char>(c);
      } else {
        char hex[8];
        std::snprintf(hex, sizeof hex, "\\x%02x", c);
        out += hex;
      }
    }
    return out;
  }

  void Describe(const std::string& doorOutput) {
    const size_t tail = 240;
    const std::string last = got_.size() > tail ? got_.substr(got_.size() - tail) : got_;
    char times[200];
    std::snprintf(times, sizeof times,
                  "  exit status %d after %.2f s; limit or hang-up at %.2f s; %zu bytes to the "
                  "caller; %d prompts, %d answered, totals %s\n",
                  status_, static_cast<double>(exitMs_ - spawnMs_) / 1000,
                  limitMs_ < 0 ? -1.0 : static_cast<double>(limitMs_ - spawnMs_) / 1000,
                  got_.size(), prompts_, answered_, totals_ ? "seen" : "not seen");
    out_.details = times;
    out_.details += "  door printed: " + Visible(doorOutput.substr(0, 600)) + "\n";
    out_.details += "  caller got, last bytes: " + Visible(last) + "\n";
  }

  const Options& o_;
  const Board& b_;
  int node_;
  std::mt19937& random_;
  Outcome out_;
  std::string nodeDir_, stdoutPath_, dropFile_;
  ino_t dropInode_ = 0;
  pid_t pid_ = -1;
  int line_ = -1;
  int keys_ = -1;      // the node's key FIFO
  int dropHeld_ = -1;  // the drop file the session started with, held open
  int stage_ = 0;      // how far a sysop behaviour has gone
  Ms stageMs_ = 0;
  std::string expectedDrop_;  // the drop file a sysop behaviour leaves, when not the usual
  bool reading_ = true, sending_ = true, eof_ = false;
  bool exited_ = false, killed_ = false, execed_ = false;
  int answered_ = 0;
  bool totalsAnswered_ = false;
  size_t markAt_ = 0;  // where the page after the last key began
  int prompts_ = 0;
  bool totals_ = false;
  size_t scanned_ = 0;
  int status_ = 0;
  Ms spawnMs_ = 0, exitMs_ = 0, lastSendMs_ = 0, limitMs_ = -1, nextRssMs_ = 0;
  std::string got_;
};

bool ParseBehaviours(const std::string& list, std::vector<Behaviour>* out) {
  out->clear();
  if (list == "all" || list == "today") {
    for (const BehaviourInfo& i : kBehaviours)
      if (list == "all" || i.today) out->push_back(i.behaviour);
    return true;
  }
  std::stringstream s(list);
  std::string name;
  while (std::getline(s, name, ',')) {
    bool found = false;
    for (const BehaviourInfo& i : kBehaviours)
      if (name == i.name) {
        out->push_back(i.behaviour);
        found = true;
      }
    if (!found) {
      std::fprintf(stderr, "soak: no behaviour \"%s\"\n", name.c_str());
      return false;
    }
  }
  return !out->empty();
}

bool ParseOptions(int argc, char** argv, Options* o) {
  std::string behaviours = "all";
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    auto value = [&](const char* name) -> const char* {
      if (i + 1 >= argc) {
        std::fprintf(stderr, "soak: %s needs a value\n", name);
        return nullptr;
      }
      return argv[++i];
    };
    const char* v = nullptr;
    if (a == "--keep") {
      o->keep = true;
      continue;
    }
    if (!(v = value(a.c_str()))) return false;
    if (a == "--doors")
      o->doors = std::atoi(v);
    else if (a == "--minutes")
      o->runMs = static_cast<Ms>(std::atof(v) * 60000);
    else if (a == "--seconds")
      o->runMs = static_cast<Ms>(std::atof(v) * 1000);
    else if (a == "--behaviours")
      behaviours = v;
    else if (a == "--seed")
      o->seed = static_cast<uint32_t>(std::strtoul(v, nullptr, 10));
    else if (a == "--inactivity")
      o->inactivity = std::atoi(v);
    else if (a == "--binary")
      o->binary = v;
    else if (a == "--board")
      o->board = v;
    else {
      std::fprintf(stderr, "soak: unknown option %s\n", a.c_str());
      return false;
    }
  }
  if (o->doors < 1 || o->runMs < 1000 || o->inactivity < 1) {
    std::fprintf(stderr, "soak: needs at least 1 door, 1 second and 1 second of inactivity\n");
    return false;
  }
  return ParseBehaviours(behaviours, &o->behaviours);
}

long Median(std::vector<long> v) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  Options o;
  if (!ParseOptions(argc, argv, &o)) return 2;
  signal(SIGPIPE, SIG_IGN);
  Board board;
  if (!MakeBoard(o, &board)) return 2;
  if (board.fakeTimeLib.empty())
    std::printf("soak: no faketime library; the time-limit caller waits a real minute\n");

  std::mutex lock;
  std::vector<Outcome> outcomes;
  const Ms start = NowMs();
  const Ms end = start + o.runMs;
  struct rusage selfBefore {};
  getrusage(RUSAGE_SELF, &selfBefore);

  std::vector<std::thread> slots;
  for (int node = 1; node <= o.doors; ++node) {
    slots.emplace_back([&, node] {
      std::mt19937 random(o.seed + static_cast<uint32_t>(node) * 7919u);
      while (NowMs() < end) {
        Behaviour b = o.behaviours[random() % o.behaviours.size()];
        Outcome result = Session(o, board, node, b, random).Run();
        std::lock_guard<std::mutex> guard(lock);
        if (!result.faults.empty())
          for (const std::string& f : result.faults)
            std::fprintf(stderr, "soak: node %d, %s: %s\n", node, Info(b).name, f.c_str());
        if (!result.faults.empty()) std::fprintf(stderr, "%s", result.details.c_str());
        outcomes.push_back(std::move(result));
      }
    });
  }
  for (std::thread& t : slots) t.join();
  const Ms wallMs = NowMs() - start;
  struct rusage self {};
  getrusage(RUSAGE_SELF, &self);

  // The table.
  std::map<Ending, std::pair<int, int>> byEnding;
  struct Tally {
    int sessions = 0, faults = 0;
    double cpu = 0;
    std::vector<long> gone;
  };
  std::map<std::string, Tally> byBehaviour;
  std::map<std::string, int> faultKinds;
  double cpu = 0;
  std::vector<long> peaks, finals;
  int faulty = 0;
  for (const Outcome& r : outcomes) {
    const bool bad = !r.faults.empty();
    faulty += bad;
    auto& e = byEnding[r.ending];
    ++e.first;
    e.second += bad;
    Tally& b = byBehaviour[Info(r.behaviour).name];
    ++b.sessions;
    b.faults += bad;
    b.cpu += r.cpuSeconds;
    if (r.goneAfterMs >= 0) b.gone.push_back(r.goneAfterMs);
    // Faults of a kind differ only in their figures.
    for (std::string f : r.faults) {
      for (char& c : f)
        if (c >= '0' && c <= '9') c = '#';
      ++faultKinds[std::string(Info(r.behaviour).name) + ": " + f];
    }
    cpu += r.cpuSeconds;
    if (r.peakKb > 0) peaks.push_back(r.peakKb);
    if (r.finalKb > 0) finals.push_back(r.finalKb);
  }
  std::string names;
  for (Behaviour b : o.behaviours) names += std::string(names.empty() ? "" : ",") + Info(b).name;
  std::printf("\nsoak: %d doors for %.0f s on %s\n", o.doors, static_cast<double>(wallMs) / 1000,
              board.root.c_str());
  std::printf("behaviours: %s; inactivity %d s\n\n", names.c_str(), o.inactivity);
  std::printf("%-16s %9s %7s\n", "ending", "sessions", "faults");
  for (const auto& [ending, n] : byEnding)
    std::printf("%-16s %9d %7d\n", EndingName(ending), n.first, n.second);
  // Gone: how long after its limit or the hang-up the door had ended,
  // median and worst, for the behaviours that have one.
  std::printf("\n%-16s %9s %7s %14s %18s\n", "behaviour", "sessions", "faults", "CPU a session",
              "gone: median, max");
  for (const auto& [name, n] : byBehaviour) {
    std::printf("%-16s %9d %7d %12.0f ms", name.c_str(), n.sessions, n.faults,
                1000 * n.cpu / n.sessions);
    if (!n.gone.empty())
      std::printf(" %8.2f s, %5.2f s", static_cast<double>(Median(n.gone)) / 1000,
                  static_cast<double>(*std::max_element(n.gone.begin(), n.gone.end())) / 1000);
    std::printf("\n");
  }
  if (!faultKinds.empty()) {
    std::printf("\nfaults by kind:\n");
    for (const auto& [kind, n] : faultKinds) std::printf("  %5d  %s\n", n, kind.c_str());
  }
  const double wall = static_cast<double>(wallMs) / 1000;
  const double selfCpu =
      static_cast<double>(self.ru_utime.tv_sec + self.ru_stime.tv_sec - selfBefore.ru_utime.tv_sec -
                          selfBefore.ru_stime.tv_sec) +
      static_cast<double>(self.ru_utime.tv_usec + self.ru_stime.tv_usec -
                          selfBefore.ru_utime.tv_usec - selfBefore.ru_stime.tv_usec) /
          1e6;
  std::printf("\nsessions: %zu, with a fault: %d\n", outcomes.size(), faulty);
  std::printf(
      "doors' CPU: %.1f s in %.0f s = %.1f%% of one core (%.2f%% a door); the soak's own %.1f%%\n",
      cpu, wall, 100 * cpu / wall, 100 * cpu / wall / o.doors, 100 * selfCpu / wall);
  std::printf("RSS per door: peak median %ld KB, max %ld KB; final median %ld KB, max %ld KB\n",
              Median(peaks), peaks.empty() ? 0 : *std::max_element(peaks.begin(), peaks.end()),
              Median(finals), finals.empty() ? 0 : *std::max_element(finals.begin(), finals.end()));
  std::printf("sessions a minute: %.0f\n",
              static_cast<double>(outcomes.size()) * 60000 / static_cast<double>(wallMs));
  std::printf("%d passed, %d failed\n", static_cast<int>(outcomes.size()) - faulty, faulty);

  if (!o.keep) {
    std::error_code ec;
    fs::remove_all(board.root, ec);
  }
  return faulty == 0 ? 0 : 1;
}
