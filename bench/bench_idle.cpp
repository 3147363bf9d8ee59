// What a door costs while it waits for a key: the share of one core used
// during a wait at the page prompt, in a local session and in a remote one
// over a socket, with the idle tick blocking as it does in use and, as the
// baseline of the same run, with that blocking switched off.
//
// Two ways of waiting are measured:
//   in-process  GetKey on a PC built here, with the session's data loaded,
//               so every poll runs the watch and the status-bar redraws;
//   binary      the real zevlc in a small board made here, waiting at the
//               key prompt after its first page.
//
// Then many at once: 100 and 250 remote doors of the real binary (one
// installed binary, as a board runs it, each node in a directory of its
// own with a mirror and a keys FIFO), all waiting at their prompt: their
// CPU together as a share of one core, and the proportional set size
// (PSS) of each.
//
// ZEV_BENCH_SECONDS sets the length of each blocking wait (default 60);
// the baseline waits are shorter (at most 10 s): a spinning wait's share
// is steady within a second. ZEV_BENCH_BINARY names the door binary
// (default: the one of this build); ZEV_BENCH_MANY the sizes of the
// crowds (default "100,250"; "0" for none).
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "door/frame/records.h"
#include "door/frame/session.h"
#include "door/input/keys.h"
#include "door/input/watch.h"
#include "platform/host/clock.h"
#include "platform/host/keyboard.h"
#include "platform/host/line.h"
#include "platform/pc/pc.h"

namespace {

namespace fs = std::filesystem;

int EnvInt(const char* name, int fallback) {
  const char* v = std::getenv(name);
  if (!v || !*v) return fallback;
  int n = std::atoi(v);
  return n > 0 ? n : fallback;
}

double Seconds(const timespec& t) {
  return static_cast<double>(t.tv_sec) + t.tv_nsec / 1e9;
}

double Now(clockid_t id) {
  timespec t{};
  clock_gettime(id, &t);
  return Seconds(t);
}

struct Figure {
  std::string name;
  double wallSeconds = 0;
  double cpuSeconds = 0;
  bool valid = false;
  std::string note;
  double Share() const { return wallSeconds > 0 ? 100.0 * cpuSeconds / wallSeconds : 0; }
};

void Print(const Figure& f) {
  if (!f.valid) {
    std::printf("  %-34s  no figure: %s\n", f.name.c_str(), f.note.c_str());
    return;
  }
  std::printf("  %-34s  %6.1f s wall  %8.3f s CPU  %8.3f %% of a core%s%s\n", f.name.c_str(),
              f.wallSeconds, f.cpuSeconds, f.Share(), f.note.empty() ? "" : "  ", f.note.c_str());
}

void PrintRatio(const Figure& blocking, const Figure& spinning) {
  if (!blocking.valid || !spinning.valid || blocking.Share() <= 0) return;
  std::printf("  %-34s  blocking uses 1/%.0f of the spinning wait's CPU\n", "",
              spinning.Share() / blocking.Share());
}

// ---- in-process ----------------------------------------------------------

// A local keyboard fed through a pipe, which the PC can poll.
class PipeKeyboard : public platform::host::Keyboard {
 public:
  explicit PipeKeyboard(int fd) : fd_(fd) {}
  bool KeyReady(int64_t) override {
    if (have_) return true;
    uint8_t b;
    if (::read(fd_, &b, 1) == 1) {
      key_ = b;
      have_ = true;
    }
    return have_;
  }
  uint8_t TakeKey() override {
    have_ = false;
    return key_;
  }
  int PollFds(int* fds, int max) override {
    if (max < 1) return 0;
    fds[0] = fd_;
    return 1;
  }
  int PendingTimeoutMs(int64_t) override { return -1; }

 private:
  int fd_;
  bool have_ = false;
  uint8_t key_ = 0;
};

// The session once its data are loaded: time and inactivity limits far
// beyond the wait, status page 1 redrawn by the watch.
void LoadSession(bool local) {
  using door::Session;
  Session = door::DoorSession{};
  Session.LocalMode = local;
  Session.Port = local ? 0 : 1;
  Session.FossilPort = Session.Port;
  Session.BaudRate = local ? 0 : 38400;
  Session.Node = 1;
  Session.ExitInfo = std::make_unique<door::ExitInfoRecord>();
  Session.RaConfig = std::make_unique<door::RaConfigRecord>();
  Session.ExitInfo->SetTimeLimit(1440);
  Session.ExitInfo->SetStatusPage(1);
  Session.ExitInfo->SetUserName("Bench Caller");
  Session.RaConfig->SetInactivityTimeout(65535);
  Session.RaConfig->SetStatusBarForeground(15);
  Session.RaConfig->SetStatusBarBackground(1);
  Session.StatusTitle1 = "ZEVRUN";
  Session.StatusTitle2 = " LAST CALLERS";
  Session.DoorDataLoaded = true;
  Session.SessionStart = door::SecondsOfDay();
  Session.LastActivity = Session.SessionStart;
}

Figure InProcess(bool local, bool block, int seconds) {
  Figure f;
  f.name =
      std::string("in-process, ") + (local ? "local" : "remote") + (block ? "" : ", no idle block");
  int keys[2];
  if (::pipe(keys) != 0) {
    f.note = "no pipe";
    return f;
  }
  ::fcntl(keys[0], F_SETFL, O_NONBLOCK);
  int line[2] = {-1, -1};
  if (!local && ::socketpair(AF_UNIX, SOCK_STREAM, 0, line) != 0) {
    f.note = "no socket pair";
    return f;
  }

  platform::host::SystemClock clock;
  PipeKeyboard keyboard(keys[0]);
  platform::pc::HostPieces pieces;
  pieces.clock = &clock;
  pieces.keyboard = &keyboard;
  pieces.copyConsoleToStdout = false;
  pieces.blockWhenIdle = block;
  auto pc = std::make_unique<platform::pc::Pc>(pieces);
  platform::pc::InstallPc(pc.get());
  LoadSession(local);
  if (!local) {
    std::string error;
    auto l = platform::host::OpenLine("fd:" + std::to_string(line[0]), &error);
    if (!l) {
      f.note = "cannot open the line: " + error;
      platform::pc::InstallPc(nullptr);
      return f;
    }
    pc->Int14().AttachLine(0, std::move(l));
  }

  // The key that ends the wait, sent from a thread that sleeps till then.
  int wake = local ? keys[1] : line[1];
  std::thread sender([wake, seconds] {
    std::this_thread::sleep_for(std::chrono::seconds(seconds));
    uint8_t k = 'k';
    (void)!::write(wake, &k, 1);
  });

  double wall0 = Now(CLOCK_MONOTONIC), cpu0 = Now(CLOCK_THREAD_CPUTIME_ID);
  int32_t key = door::GetKey();
  f.cpuSeconds = Now(CLOCK_THREAD_CPUTIME_ID) - cpu0;
  f.wallSeconds = Now(CLOCK_MONOTONIC) - wall0;
  sender.join();
  f.valid = key == 'k';
  if (!f.valid) f.note = "the wait ended on key " + std::to_string(key);

  door::Session = door::DoorSession{};
  pc.reset();
  platform::pc::InstallPc(nullptr);
  for (int fd : {keys[0], keys[1], line[0], line[1]})
    if (fd >= 0) ::close(fd);
  return f;
}

// The floor under every blocking figure: a thread that only wakes once a
// tick (10 ms) from a poll with nothing to read, as long as the wait.
Figure BareTicks(int seconds) {
  Figure f;
  f.name = "floor: a bare 10 ms poll loop";
  int p[2];
  if (::pipe(p) != 0) {
    f.note = "no pipe";
    return f;
  }
  pollfd fd{p[0], POLLIN, 0};
  double wall0 = Now(CLOCK_MONOTONIC), cpu0 = Now(CLOCK_THREAD_CPUTIME_ID);
  while (Now(CLOCK_MONOTONIC) - wall0 < seconds) ::poll(&fd, 1, 10);
  f.cpuSeconds = Now(CLOCK_THREAD_CPUTIME_ID) - cpu0;
  f.wallSeconds = Now(CLOCK_MONOTONIC) - wall0;
  f.valid = true;
  ::close(p[0]);
  ::close(p[1]);
  return f;
}

// ---- the real binary -----------------------------------------------------

void WriteBytes(const fs::path& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

void Put16(std::string& b, size_t off, uint16_t v) {
  b[off] = static_cast<char>(v & 0xFF);
  b[off + 1] = static_cast<char>(v >> 8);
}

void PutText(std::string& b, size_t off, const std::string& s) {
  b[off] = static_cast<char>(s.size());
  b.replace(off + 1, s.size(), s);
}

// A last-callers record: node, name, handle, location, speed, calls,
// logon and logoff.
std::string LastCallRecord(const std::string& name, uint16_t baud) {
  std::string r(118, '\0');
  r[0] = 1;
  PutText(r, 1, name);
  PutText(r, 37, name);
  PutText(r, 73, "Benchville");
  Put16(r, 99, baud);
  r[101] = 5;
  PutText(r, 105, "10:00");
  PutText(r, 111, "10:20");
  return r;
}

// A board in which the door shows one caller per page and waits for a key
// after the first: RA files, the node's drop file, the settings beside a
// copy of the binary. Returns the node directory.
fs::path MakeBoard(const fs::path& root, const fs::path& binary, bool linkBinary = false) {
  fs::create_directories(root / "ra");
  fs::create_directories(root / "node");
  std::string config(6331, '\0');
  Put16(config, 1479, 65535);  // inactivity timeout, seconds
  config[1524] = 15;           // status bar colours
  config[1525] = 1;
  WriteBytes(root / "ra" / "CONFIG.RA", config);
  WriteBytes(root / "ra" / "LASTCALL.BBS",
             LastCallRecord("First Caller", 38400) + LastCallRecord("Second Caller", 9600));
  std::string exitInfo(2363, '\0');
  PutText(exitInfo, 241, "Bench Caller");
  Put16(exitInfo, 691, 100);    // security
  Put16(exitInfo, 1293, 1440);  // time limit, minutes
  exitInfo[2263] = 1;           // status page
  WriteBytes(root / "node" / "EXITINFO.BBS", exitInfo);
  WriteBytes(root / "zevlc.cfg",
             "NAME=1\r\nLOCATION=30\r\nTIMES=60\r\nHANA=NAME\r\nTEXTCOLOR=7\r\n"
             "STARTPOS=5\r\nLINES=6\r\nBOTTOMLINE=Press a key\r\nPOSXBOTTOM=1\r\n"
             "POSYBOTTOM=22\r\nPOSXTOTAL=1\r\nPOSYTOTAL=20\r\n");
  if (linkBinary) {
    // The program's directory is the board's, its code the one binary's: a
    // hard link, since the door follows a symbolic link to the directory
    // of the file it names. Where the board is on another file system than
    // the binary, the copy below is the fallback.
    std::error_code linked;
    fs::create_hard_link(fs::absolute(binary), root / "zevlc", linked);
    if (!linked) return root / "node";
  }
  fs::copy_file(binary, root / "zevlc", fs::copy_options::overwrite_existing);
  fs::permissions(root / "zevlc", fs::perms::owner_all, fs::perm_options::add);
  return root / "node";
}

// CPU time of a process so far, from /proc: the scheduler's own count in
// nanoseconds where the kernel keeps it (the door has one thread), else
// user and system time in clock ticks, which are sampled and so coarse
// for a process that runs in short bursts.
double ProcessCpuTicks(pid_t pid);
double ProcessCpu(pid_t pid) {
  std::ifstream sched("/proc/" + std::to_string(pid) + "/schedstat");
  double ns = -1;
  if (sched >> ns) return ns / 1e9;
  return ProcessCpuTicks(pid);
}

double ProcessCpuTicks(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  size_t close = stat.rfind(')');
  if (close == std::string::npos) return -1;
  // Fields after the command: state is field 3; utime and stime are 14, 15.
  std::vector<std::string> fields;
  size_t at = close + 2;
  while (at < stat.size() && fields.size() < 13) {
    size_t next = stat.find(' ', at);
    fields.push_back(stat.substr(at, next - at));
    at = next == std::string::npos ? stat.size() : next + 1;
  }
  if (fields.size() < 13) return -1;
  double ticks = static_cast<double>(sysconf(_SC_CLK_TCK));
  return (std::atof(fields[11].c_str()) + std::atof(fields[12].c_str())) / ticks;
}

struct DoorRun {
  pid_t pid = -1;
  int callerFd = -1;  // our end of the caller's socket (remote)
  std::string name;
  bool local = true;
  fs::path screen;
};

DoorRun StartDoor(const fs::path& root, bool local, bool block) {
  DoorRun run;
  run.local = local;
  run.name =
      std::string("binary, ") + (local ? "local" : "remote") + (block ? "" : ", no idle block");
  fs::path node = root / "node";
  fs::path keys = root / "keys";
  run.screen = root / "screen";
  ::mkfifo(keys.c_str(), 0600);
  int line[2] = {-1, -1};
  if (!local) ::socketpair(AF_UNIX, SOCK_STREAM, 0, line);
  run.pid = ::fork();
  if (run.pid == 0) {
    ::chdir(node.c_str());
    int devnull = ::open("/dev/null", O_RDWR);
    ::dup2(devnull, 0);
    ::dup2(devnull, 1);
    ::dup2(devnull, 2);
    if (line[1] >= 0) ::close(line[1]);
    ::setenv("RA", (root / "ra").c_str(), 1);
    ::setenv("ZEVDOOR_KEYS", keys.c_str(), 1);
    ::setenv("ZEVDOOR_SCREEN", run.screen.c_str(), 1);
    if (!local) ::setenv("ZEVDOOR_PORT1", ("fd:" + std::to_string(line[0])).c_str(), 1);
    if (block)
      ::unsetenv("ZEVDOOR_NO_IDLE_BLOCK");
    else
      ::setenv("ZEVDOOR_NO_IDLE_BLOCK", "1", 1);
    std::string program = (root / "zevlc").string();
    if (local)
      ::execl(program.c_str(), program.c_str(), "/P0", "/B0", "/N1", nullptr);
    else
      ::execl(program.c_str(), program.c_str(), "/P1", "/B38400", "/N1", nullptr);
    ::_exit(127);
  }
  if (line[0] >= 0) ::close(line[0]);
  run.callerFd = line[1];
  if (run.callerFd >= 0) ::fcntl(run.callerFd, F_SETFL, O_NONBLOCK);
  return run;
}

// Whether the door has drawn the bottom line of its first page.
bool AtThePrompt(const DoorRun& run, std::string* received) {
  if (run.callerFd >= 0) {
    char buf[4096];
    ssize_t n;
    while ((n = ::read(run.callerFd, buf, sizeof buf)) > 0) received->append(buf, size_t(n));
    return received->find("PReSS") != std::string::npos;
  }
  std::ifstream in(run.screen, std::ios::binary);
  std::string cells((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::string text;
  for (size_t i = 0; i + 1 < cells.size() && i < 4000; i += 2) text += cells[i];
  return text.find("PReSS") != std::string::npos;
}

bool Alive(pid_t pid, int* status) {
  return ::waitpid(pid, status, WNOHANG) == 0;
}

// Runs the doors side by side: each is given up to 10 s to reach its
// prompt, then its CPU is counted over `seconds` of waiting there.
std::vector<Figure> MeasureDoors(const std::vector<DoorRun>& runs, int seconds) {
  std::vector<Figure> figures(runs.size());
  std::vector<std::string> received(runs.size());
  std::vector<bool> ready(runs.size(), false), ended(runs.size(), false);
  std::vector<int> status(runs.size(), 0);
  for (size_t i = 0; i < runs.size(); ++i) figures[i].name = runs[i].name;

  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  bool waiting = true;
  while (waiting && std::chrono::steady_clock::now() < deadline) {
    waiting = false;
    for (size_t i = 0; i < runs.size(); ++i) {
      if (ready[i] || ended[i]) continue;
      if (!Alive(runs[i].pid, &status[i])) {
        ended[i] = true;
        continue;
      }
      ready[i] = AtThePrompt(runs[i], &received[i]);
      waiting = waiting || !ready[i];
    }
    if (waiting) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }

  std::vector<double> cpu0(runs.size()), wall0(runs.size());
  for (size_t i = 0; i < runs.size(); ++i) {
    cpu0[i] = ProcessCpu(runs[i].pid);
    wall0[i] = Now(CLOCK_MONOTONIC);
  }
  std::this_thread::sleep_for(std::chrono::seconds(seconds));
  for (size_t i = 0; i < runs.size(); ++i) {
    Figure& f = figures[i];
    double cpu1 = ProcessCpu(runs[i].pid);
    f.wallSeconds = Now(CLOCK_MONOTONIC) - wall0[i];
    if (ended[i] || !Alive(runs[i].pid, &status[i])) {
      f.note = "the door ended (exit code " +
               std::to_string(WIFEXITED(status[i]) ? WEXITSTATUS(status[i]) : -1) +
               ") instead of waiting at its prompt";
    } else if (cpu0[i] < 0 || cpu1 < 0) {
      f.note = "cannot read the door's CPU time";
    } else {
      f.cpuSeconds = cpu1 - cpu0[i];
      f.valid = true;
      if (!ready[i]) f.note = "(its prompt was not seen: waiting somewhere else)";
    }
  }
  for (const DoorRun& run : runs) {
    ::kill(run.pid, SIGTERM);
    int st = 0;
    for (int i = 0; i < 50 && Alive(run.pid, &st); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    if (Alive(run.pid, &st)) {
      ::kill(run.pid, SIGKILL);
      ::waitpid(run.pid, &st, 0);
    }
    if (run.callerFd >= 0) ::close(run.callerFd);
  }
  return figures;
}

// The proportional set size of a process in KB, from /proc; -1 unknown.
long PssKb(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/smaps_rollup");
  std::string key;
  long value = 0;
  while (in >> key) {
    if (key == "Pss:" && in >> value) return value;
    in.ignore(4096, '\n');
  }
  return -1;
}

// n remote doors at their prompts at once: CPU together over `seconds`,
// and PSS per door.
void Crowd(const fs::path& root, const fs::path& binary, int n, int seconds) {
  std::vector<DoorRun> runs;
  // One copy of the binary on the boards' file system, hard-linked into
  // every board, so the doors share its pages.
  const fs::path shared = root / ("zevlc.crowd" + std::to_string(n));
  fs::copy_file(binary, shared, fs::copy_options::overwrite_existing);
  for (int i = 0; i < n; ++i) {
    fs::path board = root / ("crowd" + std::to_string(n)) / std::to_string(i);
    MakeBoard(board, shared, true);
    runs.push_back(StartDoor(board, false, true));
  }
  std::vector<std::string> received(runs.size());
  std::vector<bool> ready(runs.size(), false);
  int readyCount = 0, ended = 0;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (readyCount + ended < n && std::chrono::steady_clock::now() < deadline) {
    for (size_t i = 0; i < runs.size(); ++i) {
      int st = 0;
      if (ready[i]) continue;
      if (!Alive(runs[i].pid, &st)) {
        ready[i] = true;
        ++ended;
        continue;
      }
      if (AtThePrompt(runs[i], &received[i])) {
        ready[i] = true;
        ++readyCount;
      }
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  // Past the first seconds, in which a door's mirror and status bar settle.
  std::this_thread::sleep_for(std::chrono::seconds(2));
  std::vector<double> cpu0(runs.size());
  for (size_t i = 0; i < runs.size(); ++i) cpu0[i] = ProcessCpu(runs[i].pid);
  double wall0 = Now(CLOCK_MONOTONIC);
  std::this_thread::sleep_for(std::chrono::seconds(seconds));
  double cpu = 0, wall = Now(CLOCK_MONOTONIC) - wall0;
  long pss = 0;
  int counted = 0;
  for (size_t i = 0; i < runs.size(); ++i) {
    double c = ProcessCpu(runs[i].pid);
    long p = PssKb(runs[i].pid);
    if (c < 0 || cpu0[i] < 0 || p < 0) continue;
    cpu += c - cpu0[i];
    pss += p;
    ++counted;
  }
  for (const DoorRun& run : runs) ::kill(run.pid, SIGTERM);
  for (const DoorRun& run : runs) {
    int st = 0;
    for (int i = 0; i < 50 && Alive(run.pid, &st); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    if (Alive(run.pid, &st)) {
      ::kill(run.pid, SIGKILL);
      ::waitpid(run.pid, &st, 0);
    }
    if (run.callerFd >= 0) ::close(run.callerFd);
  }
  if (counted == 0) {
    std::printf("  %d doors: no figures (%d at their prompt, %d ended)\n", n, readyCount, ended);
    return;
  }
  std::printf(
      "  %3d doors at their prompts (%d seen there): %6.3f %% of one core together, "
      "%.4f %% each;  PSS %ld KB a door\n",
      n, readyCount, 100.0 * cpu / wall, 100.0 * cpu / wall / counted, pss / counted);
}

}  // namespace

int main() {
  const int seconds = EnvInt("ZEV_BENCH_SECONDS", 60);
  const int baseline = seconds < 10 ? seconds : 10;
  std::printf("bench_idle: CPU of a door waiting for a key (%d s waits, %d s baselines)\n", seconds,
              baseline);
  std::printf(
      "goals: one door at most 0.05 %% of a core; 250 doors together under 5 %%;\n"
      "       PSS at most 512 KB a door\n\n");

  Print(BareTicks(baseline));
  std::printf("\n");
  Figure local = InProcess(true, true, seconds);
  Figure localSpin = InProcess(true, false, baseline);
  Figure remote = InProcess(false, true, seconds);
  Figure remoteSpin = InProcess(false, false, baseline);
  for (const Figure* f : {&local, &localSpin}) Print(*f);
  PrintRatio(local, localSpin);
  for (const Figure* f : {&remote, &remoteSpin}) Print(*f);
  PrintRatio(remote, remoteSpin);
  std::printf("\n");

  const char* given = std::getenv("ZEV_BENCH_BINARY");
  fs::path binary = given && *given ? fs::path(given) : fs::path(ZEV_BINARY);
  if (!fs::exists(binary)) {
    std::printf("  binary: %s not found; no figures\n", binary.c_str());
    return 0;
  }
  std::string pattern = (fs::temp_directory_path() / "zevbench.XXXXXX").string();
  if (!::mkdtemp(pattern.data())) {
    std::printf("  binary: no temporary directory; no figures\n");
    return 0;
  }
  fs::path root = pattern;
  // One board per door, so that the drop files and the screens stay apart.
  std::vector<DoorRun> blocking, spinning;
  const char* names[] = {"local", "remote", "local-spin", "remote-spin"};
  for (int i = 0; i < 4; ++i) {
    fs::path board = root / names[i];
    MakeBoard(board, binary);
    DoorRun run = StartDoor(board, i % 2 == 0, i < 2);
    (i < 2 ? blocking : spinning).push_back(run);
  }
  // The spinning doors wait at first too; they are measured after the
  // blocking ones so that they do not take the blocking ones' cores.
  for (const DoorRun& run : spinning) ::kill(run.pid, SIGSTOP);
  std::vector<Figure> blockingFigures = MeasureDoors(blocking, seconds);
  for (const DoorRun& run : spinning) ::kill(run.pid, SIGCONT);
  std::vector<Figure> spinningFigures = MeasureDoors(spinning, baseline);
  for (size_t i = 0; i < 2; ++i) {
    Print(blockingFigures[i]);
    Print(spinningFigures[i]);
    PrintRatio(blockingFigures[i], spinningFigures[i]);
  }

  std::string sizes = std::getenv("ZEV_BENCH_MANY") ? std::getenv("ZEV_BENCH_MANY") : "100,250";
  std::printf("\n");
  for (size_t at = 0; at < sizes.size();) {
    size_t comma = sizes.find(',', at);
    int n = std::atoi(sizes.substr(at, comma - at).c_str());
    if (n > 0) Crowd(root, binary, n, baseline < 20 ? 20 : baseline);
    at = comma == std::string::npos ? sizes.size() : comma + 1;
  }
  std::error_code ignored;
  fs::remove_all(root, ignored);
  return 0;
}
