// What the sysop's overview costs: the real zevview on 32 nodes, in a
// pseudo-terminal of 80 x 25 and of 200 x 60 (where it also shows the
// selected node's screen in full), while 32 doors' records and mirrors
// are replaced as the doors replace them. Beside it, as the reference of
// the same run, a loop that only reads the 32 records and looks at the 32
// mirrors once a second, the pace at which the overview looks at them all.
//
// The doors here are busier than idle ones: every record changes every
// second (an idle door writes its record only when something changes) and
// every mirror five times a second.
//
// ZEV_BENCH_SECONDS sets the length of each measurement (default 20);
// ZEV_BENCH_VIEWER names the viewer (default: zevview beside the door
// binary of this build).
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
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

#include "platform/host/node_state.h"
#include "platform/host/replaced_file.h"
#include "platform/host/screen_mirror.h"

namespace {

namespace fs = std::filesystem;
using platform::host::NodeState;

constexpr int kNodes = 32;

int EnvInt(const char* name, int fallback) {
  const char* v = std::getenv(name);
  if (!v || !*v) return fallback;
  int n = std::atoi(v);
  return n > 0 ? n : fallback;
}

double Now() {
  timespec t{};
  clock_gettime(CLOCK_MONOTONIC, &t);
  return static_cast<double>(t.tv_sec) + t.tv_nsec / 1e9;
}

int64_t NowMs() {
  return static_cast<int64_t>(Now() * 1000);
}

// CPU time of a process so far in seconds (the scheduler's count), -1
// when it cannot be read.
double ProcessCpu(pid_t pid) {
  std::ifstream sched("/proc/" + std::to_string(pid) + "/schedstat");
  double ns = -1;
  if (sched >> ns) return ns / 1e9;
  return -1;
}

// 32 doors at work: their records and mirrors replaced through the
// doors' own writers, until stopped.
class Doors {
 public:
  explicit Doors(const fs::path& dir) {
    for (int i = 1; i <= kNodes; ++i) {
      std::string base = (dir / ("node" + std::to_string(i))).string();
      records_.push_back(std::make_unique<platform::host::NodeStateFile>(base + ".state"));
      mirrors_.push_back(std::make_unique<platform::host::ReplacedFile>(
          base + ".scr", platform::host::ScreenMirror::kMinIntervalMs));
    }
    Step(0);
    thread_ = std::thread([this] {
      int tick = 0;
      while (!stop_) {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        Step(++tick);
      }
    });
  }
  ~Doors() {
    stop_ = true;
    thread_.join();
  }

 private:
  // Every 200 ms the mirrors change; every fifth time the records too.
  void Step(int tick) {
    std::string why;
    platform::host::MirrorImage image{};
    for (int i = 0; i < kNodes; ++i) {
      for (size_t c = 0; c < 4000; c += 2) {
        image[c] = static_cast<uint8_t>('A' + (tick + i + static_cast<int>(c / 160)) % 26);
        image[c + 1] = 0x07;
      }
      image[4000] = 1;
      image[4001] = 1;
      mirrors_[static_cast<size_t>(i)]->Replace(image.data(), image.size(), NowMs(), &why);
      if (tick % 5 != 0) continue;
      NodeState s;
      s.node = i + 1;
      s.pid = ::getpid();
      s.line = "telnet";
      s.state = "on";
      s.caller = "Caller " + std::to_string(i + 1);
      s.location = "Benchville";
      s.updated = platform::host::UnixSeconds();
      s.start = s.updated - 60;
      s.left = 3600 - tick / 5;
      s.idle = tick % 7;
      s.doing = "page " + std::to_string(tick / 5 % 9 + 1);
      records_[static_cast<size_t>(i)]->Publish(platform::host::FormatNodeState(s), NowMs(), &why);
    }
  }

  std::vector<std::unique_ptr<platform::host::NodeStateFile>> records_;
  std::vector<std::unique_ptr<platform::host::ReplacedFile>> mirrors_;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

// The viewer's CPU share over `seconds`, in a pseudo-terminal of the
// size given, whose output is read and dropped. -1 when it cannot run.
double Viewer(const std::string& viewer, const fs::path& dir, int columns, int rows, int seconds) {
  winsize ws{};
  ws.ws_col = static_cast<unsigned short>(columns);
  ws.ws_row = static_cast<unsigned short>(rows);
  int master = -1;
  pid_t pid = ::forkpty(&master, nullptr, nullptr, &ws);
  if (pid < 0) return -1;
  if (pid == 0) {
    ::setenv("TERM", "xterm", 1);
    ::execl(viewer.c_str(), viewer.c_str(), dir.c_str(), nullptr);
    ::_exit(127);
  }
  auto drain = [&](double untilSeconds) {
    char buf[65536];
    while (Now() < untilSeconds) {
      pollfd p{master, POLLIN, 0};
      if (::poll(&p, 1, 100) > 0 && ::read(master, buf, sizeof buf) <= 0) break;
    }
  };
  drain(Now() + 2);  // past the start and the first pictures
  double cpu0 = ProcessCpu(pid), wall0 = Now();
  drain(wall0 + seconds);
  double cpu1 = ProcessCpu(pid), wall = Now() - wall0;
  ::kill(pid, SIGTERM);
  drain(Now() + 0.5);
  int status = 0;
  ::waitpid(pid, &status, 0);
  ::close(master);
  if (cpu0 < 0 || cpu1 < 0) return -1;
  return 100.0 * (cpu1 - cpu0) / wall;
}

// The reference: a process that reads the 32 records and looks at the 32
// mirrors once a second, in a poll() with a timeout, and does nothing else.
double Reference(const fs::path& dir, int seconds) {
  pid_t pid = ::fork();
  if (pid < 0) return -1;
  if (pid == 0) {
    std::vector<std::string> records, mirrors;
    for (int i = 1; i <= kNodes; ++i) {
      records.push_back((dir / ("node" + std::to_string(i) + ".state")).string());
      mirrors.push_back((dir / ("node" + std::to_string(i) + ".scr")).string());
    }
    char buf[4096];
    for (;;) {
      for (int i = 0; i < kNodes; ++i) {
        int fd = ::open(records[static_cast<size_t>(i)].c_str(), O_RDONLY | O_CLOEXEC);
        if (fd >= 0) {
          (void)!::read(fd, buf, sizeof buf);
          ::close(fd);
        }
        struct stat st {};
        ::stat(mirrors[static_cast<size_t>(i)].c_str(), &st);
      }
      ::poll(nullptr, 0, 1000);
    }
  }
  std::this_thread::sleep_for(std::chrono::seconds(2));
  double cpu0 = ProcessCpu(pid), wall0 = Now();
  std::this_thread::sleep_for(std::chrono::seconds(seconds));
  double cpu1 = ProcessCpu(pid), wall = Now() - wall0;
  ::kill(pid, SIGKILL);
  int status = 0;
  ::waitpid(pid, &status, 0);
  if (cpu0 < 0 || cpu1 < 0) return -1;
  return 100.0 * (cpu1 - cpu0) / wall;
}

void Print(const char* name, double share, double reference) {
  if (share < 0) {
    std::printf("  %-44s  no figure\n", name);
    return;
  }
  std::printf("  %-44s  %7.3f %% of a core", name, share);
  if (reference > 0) std::printf("   (%.1f x the reference)", share / reference);
  std::printf("\n");
}

}  // namespace

int main() {
  const int seconds = EnvInt("ZEV_BENCH_SECONDS", 20);
  const char* given = std::getenv("ZEV_BENCH_VIEWER");
  const std::string viewer = given && *given
                                 ? std::string(given)
                                 : (fs::path(ZEV_BINARY).parent_path() / "zevview").string();
  std::printf("bench_overview: CPU of zevview's overview of %d busy nodes (%d s each)\n", kNodes,
              seconds);
  std::printf("goal: under 1 %% of a core\n\n");
  if (!fs::exists(viewer)) {
    std::printf("  %s not found; no figures\n", viewer.c_str());
    return 0;
  }
  std::string pattern = (fs::temp_directory_path() / "zevoverview.XXXXXX").string();
  if (!::mkdtemp(pattern.data())) {
    std::printf("  no temporary directory; no figures\n");
    return 0;
  }
  fs::path dir = pattern;
  double reference, small, large;
  {
    Doors doors(dir);
    reference = Reference(dir, seconds);
    small = Viewer(viewer, dir, 80, 25, seconds);
    large = Viewer(viewer, dir, 200, 60, seconds);
  }
  Print("reference: read 32 records once a second", reference, 0);
  Print("zevview DIR, 80 x 25 (the list scrolls)", small, reference);
  Print("zevview DIR, 200 x 60 (list and a screen)", large, reference);
  std::error_code ignored;
  fs::remove_all(dir, ignored);
  return 0;
}
