// What a long list costs: a LASTCALL.BBS of 100,000 records shown to a
// caller over a socket line (a remote session on fd:3) with the screen
// mirror on, the page key sent as soon as each page's bottom line has
// arrived. Figures: the time from start to the first page (the counting
// pass) and to the totals, the door's CPU per page and per KB sent
// (getrusage of the child), its peak memory, and as the baselines of the
// same run a raw copy of the same bytes and the minimal reference of
// reference.h (one write a page, an 80 x 25 cell array kept by an ANSI
// parser): the ratio of CPU per KB says what the door costs above that
// floor. Then the start-up: the sample board's first page, again and
// again, less the clear-screen pauses the output asks for.
//
// ZEV_BENCH_RECORDS changes the number of records; ZEV_BENCH_BINARY the
// door binary (default: the one of this build); ZEV_BENCH_STARTS the
// number of start-ups timed (default 30). The background is the sample
// board's LASTCALL1.ANS when the source tree is at hand.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "app/lastcall.h"
#include "bench/reference.h"
#include "door/frame/records.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr const char* kBottomLine = "PReSS a KeY";
constexpr const char* kTotals = " caller(s) used ";
constexpr int kPerPage = 12;  // STARTPOS 8, LINES 20
// Pages the paced reference runs: enough for a steady figure per KB.
constexpr size_t kPacedPages = 1000;

double Seconds(Clock::duration d) {
  return std::chrono::duration<double>(d).count();
}
using bench::CpuSeconds;

template <typename Record>
std::string Bytes(const Record& r) {
  return std::string(r.bytes.begin(), r.bytes.end());
}

void Write(const fs::path& path, const std::string& bytes) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary | std::ios::trunc)
      .write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

std::string ReadAll(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::string LastCalls(int records) {
  const char* names[] = {"Anouk Brouwer", "Bram Dekker",  "Cas Hoekstra", "Daan Jansen",
                         "Eline Kuipers", "Floor Mulder", "Gijs Postma",  "Hanna Smit"};
  std::string bytes;
  bytes.reserve(static_cast<size_t>(records) * app::LastCallRecord::kSize);
  for (int i = 0; i < records; ++i) {
    app::LastCallRecord r;
    r.SetLine(static_cast<uint8_t>(1 + i % 4));
    r.SetName(names[i % 8]);
    r.SetHandle("Handle");
    r.SetLocation("Klein Oosterhout");
    r.SetBaud(static_cast<uint16_t>(2400 * (1 + i % 16)));
    r.SetTimes(i % 7 == 0 ? 1 : 2 + i % 900);
    r.SetLogOn("10:00");
    r.SetLogOff("10:17");
    bytes += Bytes(r);
  }
  return bytes;
}

// A board in dir for the door binary; false when something is missing.
bool MakeBoard(const fs::path& dir, const std::string& binary, int records,
               const std::string& background) {
  door::RaConfigRecord config;
  config.SetInactivityTimeout(3000);
  Write(dir / "RA/CONFIG.RA", Bytes(config));
  door::ExitInfoRecord info;
  info.SetUserName("Bench Caller");
  info.SetSecurity(100);
  info.SetTimeLimit(600);
  info.SetStatusPage(1);
  Write(dir / "node1/EXITINFO.BBS", Bytes(info));
  Write(dir / "RA/LASTCALL.BBS", LastCalls(records));
  Write(dir / "door/zevlc.cfg",
        "NAME=3\r\nLOCATION=25\r\nTIMES=50\r\nLOGON=57\r\nLOGOFF=63\r\nLINE=69\r\nBAUD=74\r\n"
        "HANA=NAME\r\nTEXTCOLOR=11\r\nSTARTPOS=8\r\nLINES=20\r\nBOTTOMLINE=Press a key\r\n"
        "POSXBOTTOM=68\r\nPOSYBOTTOM=21\r\nPOSXTOTAL=4\r\nPOSYTOTAL=21\r\n");
  if (!background.empty()) Write(dir / "door/LASTCALL1.ANS", background);
  std::error_code ec;
  fs::copy_file(binary, dir / "door/zevlc", fs::copy_options::overwrite_existing, ec);
  return !ec;
}

// Occurrences of a marker in a stream that arrives in pieces.
struct Counter {
  std::string marker;
  std::string tail;
  long count = 0;
  void Feed(const char* data, size_t n) {
    std::string window = tail + std::string(data, n);
    for (size_t at = window.find(marker); at != std::string::npos;
         at = window.find(marker, at + marker.size()))
      ++count;
    size_t keep = marker.size() - 1;
    tail = window.size() > keep ? window.substr(window.size() - keep) : window;
  }
};

bool SendAll(int fd, const char* bytes) {
  size_t n = std::strlen(bytes), done = 0;
  for (int tries = 0; done < n && tries < 1000; ++tries) {
    ssize_t w = send(fd, bytes + done, n - done, MSG_NOSIGNAL);
    if (w > 0) done += static_cast<size_t>(w);
    if (w < 0 && errno != EAGAIN && errno != EINTR) return false;
    if (done < n) poll(nullptr, 0, 1);
  }
  return done == n;
}

struct DoorFigures {
  bool ok = false;
  std::string problem;
  double firstPage = 0, totals = 0, cpu = 0;
  long pages = 0, maxRssKb = 0;
  std::string received;
};

DoorFigures RunDoor(const fs::path& dir, const std::string& bottomLine = kBottomLine,
                    const std::string& totalsText = kTotals, bool firstPageOnly = false) {
  DoorFigures f;
  int sv[2];
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv) != 0) {
    f.problem = "no socket pair";
    return f;
  }
  std::string binary = (dir / "door/zevlc").string();
  std::string ra = "RA=" + (dir / "RA").string();
  auto start = Clock::now();
  pid_t pid = fork();
  if (pid == 0) {
    int null = open("/dev/null", O_RDWR);
    dup2(null, 0);
    dup2(null, 1);
    dup2(null, 2);
    dup2(sv[1], 3);
    close_range(4, ~0U, 0);
    if (chdir((dir / "node1").c_str()) != 0) _exit(126);
    setenv("RA", (dir / "RA").c_str(), 1);
    setenv("ZEVDOOR_PORT1", "fd:3", 1);
    unsetenv("ZEVDOOR_KEYS");
    setenv("ZEVDOOR_SCREEN", (dir / "screen.bin").c_str(), 1);
    execl(binary.c_str(), binary.c_str(), "/P1", "/N1", "/B38400", "lastcall",
          static_cast<char*>(nullptr));
    _exit(127);
  }
  close(sv[1]);
  int line = sv[0];
  fcntl(line, F_SETFL, O_NONBLOCK);

  Counter bottoms{bottomLine}, totals{totalsText};
  long keysSent = 0;
  bool finished = false;
  std::vector<char> buf(1 << 16);
  auto deadline = start + std::chrono::minutes(10);
  while (Clock::now() < deadline) {
    pollfd p{line, POLLIN, 0};
    if (poll(&p, 1, 100) < 0 && errno != EINTR) break;
    ssize_t n = read(line, buf.data(), buf.size());
    if (n == 0) break;  // the door has gone
    if (n < 0) continue;
    f.received.append(buf.data(), static_cast<size_t>(n));
    bottoms.Feed(buf.data(), static_cast<size_t>(n));
    totals.Feed(buf.data(), static_cast<size_t>(n));
    if (bottoms.count >= 1 && f.firstPage == 0) {
      f.firstPage = Seconds(Clock::now() - start);
      if (firstPageOnly) break;
    }
    // A space goes on to the next page and is ignored at the totals.
    for (; keysSent < bottoms.count; ++keysSent) SendAll(line, " ");
    if (totals.count > 0 && !finished) {
      f.totals = Seconds(Clock::now() - start);
      // Enter leaves the totals; the space behind it cuts the closing pauses short.
      SendAll(line, "\r ");
      finished = true;
    }
  }
  if (!finished) kill(pid, SIGKILL);
  if (firstPageOnly) f.ok = f.firstPage > 0;
  int status = 0;
  rusage usage{};
  wait4(pid, &status, 0, &usage);
  close(line);
  f.pages = bottoms.count;
  f.cpu = CpuSeconds(usage);
  f.maxRssKb = usage.ru_maxrss;
  if (firstPageOnly) return f;
  f.ok = finished && WIFEXITED(status) && WEXITSTATUS(status) == 0;
  if (!f.ok) f.problem = finished ? "the door did not end with exit code 0" : "no totals in time";
  return f;
}

// The same bytes written raw by a child through a socket pair, read here.
double RawCopy(const std::string& bytes, double* childCpu) {
  int sv[2];
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv) != 0) return -1;
  auto start = Clock::now();
  pid_t pid = fork();
  if (pid == 0) {
    close(sv[0]);
    for (size_t done = 0; done < bytes.size();) {
      ssize_t w = write(sv[1], bytes.data() + done, std::min<size_t>(4096, bytes.size() - done));
      if (w <= 0) _exit(1);
      done += static_cast<size_t>(w);
    }
    _exit(0);
  }
  close(sv[1]);
  std::vector<char> buf(1 << 16);
  size_t got = 0;
  for (;;) {
    ssize_t n = read(sv[0], buf.data(), buf.size());
    if (n <= 0) break;
    got += static_cast<size_t>(n);
  }
  double took = Seconds(Clock::now() - start);
  int status = 0;
  rusage usage{};
  wait4(pid, &status, 0, &usage);
  close(sv[0]);
  *childCpu = CpuSeconds(usage);
  return got == bytes.size() ? took : -1;
}

// Copies the sample board of the source tree into dir; false without it.
bool CopySampleBoard(const fs::path& dir, const std::string& binary) {
  fs::path sample = fs::path(__FILE__).parent_path().parent_path() / "examples/board";
  std::error_code ec;
  fs::create_directories(dir / "door", ec);
  fs::copy(sample / "RA", dir / "RA", fs::copy_options::recursive, ec);
  fs::copy(sample / "node1", dir / "node1", fs::copy_options::recursive, ec);
  fs::copy_file(sample / "zevlc.cfg", dir / "door/zevlc.cfg", ec);
  fs::copy_file(sample / "LASTCALL1.ANS", dir / "door/LASTCALL1.ANS", ec);
  fs::copy_file(binary, dir / "door/zevlc", ec);
  return !ec && fs::exists(dir / "RA/LASTCALL.BBS");
}

// Start to the first page on the sample board, many times over: the
// fastest, the median and the slowest, each less the 10 ms pause of every
// clear screen sent before the page was complete.
void StartUps(const std::string& binary) {
  int runs = 30;
  if (const char* r = std::getenv("ZEV_BENCH_STARTS")) runs = std::max(1, std::atoi(r));
  std::string pattern = (fs::temp_directory_path() / "zevstart.XXXXXX").string();
  if (!mkdtemp(pattern.data())) return;
  fs::path dir = pattern;
  std::printf("\n  start-up on the sample board (%d runs; goal: under 15 ms)\n", runs);
  if (!CopySampleBoard(dir, binary)) {
    std::printf("  no sample board at hand; no figures\n");
    fs::remove_all(dir);
    return;
  }
  std::vector<double> times;
  int clears = 0;
  for (int i = 0; i < runs; ++i) {
    DoorFigures f = RunDoor(dir, "PReSS eNTeR", kTotals, true);
    if (!f.ok) continue;
    clears = 0;
    for (size_t at = f.received.find("\x1b[2J"); at != std::string::npos;
         at = f.received.find("\x1b[2J", at + 4))
      ++clears;
    times.push_back(f.firstPage - 0.010 * clears);
  }
  fs::remove_all(dir);
  if (times.empty()) {
    std::printf("  the door never showed its first page; no figures\n");
    return;
  }
  std::sort(times.begin(), times.end());
  std::printf(
      "  %-30s %10.2f ms fastest  %6.2f ms median  %6.2f ms slowest  (%d clear pause(s) "
      "taken off)\n",
      "start to the first page", 1e3 * times.front(), 1e3 * times[times.size() / 2],
      1e3 * times.back(), clears);
}

}  // namespace

int main() {
  int records = 100000;
  if (const char* r = std::getenv("ZEV_BENCH_RECORDS")) records = std::max(1, std::atoi(r));
  std::string binary = ZEV_BINARY;
  if (const char* b = std::getenv("ZEV_BENCH_BINARY")) binary = b;
  fs::path sample = fs::path(__FILE__).parent_path().parent_path() / "examples/board/LASTCALL1.ANS";
  std::string background = ReadAll(sample);

  std::printf("bench_lastcall: %d records (%d a page) to a caller over a socket line\n", records,
              kPerPage);
  std::printf("  background: %s\n\n",
              background.empty() ? "none" : (std::to_string(background.size()) + " bytes").c_str());

  std::string pattern = (fs::temp_directory_path() / "zevbench.XXXXXX").string();
  if (!mkdtemp(pattern.data())) {
    std::printf("  no temporary directory; no figures\n");
    return 0;
  }
  fs::path dir = pattern;
  if (!MakeBoard(dir, binary, records, background)) {
    std::printf("  cannot copy the door binary %s; no figures\n", binary.c_str());
    fs::remove_all(dir);
    return 0;
  }

  DoorFigures door = RunDoor(dir);
  fs::remove_all(dir);
  if (!door.ok) {
    std::printf("  door: %s (%ld pages seen); no figures\n", door.problem.c_str(), door.pages);
    return 0;
  }
  double rawCpu = 0;
  double raw = RawCopy(door.received, &rawCpu);
  double referenceCpu = bench::ReferenceInChild(door.received);
  // The same reference pausing 10 ms before each page, as the door does
  // at each page's clear screen, over the first pages (a figure per KB
  // needs no more): its CPU comes in bursts after idle spells, like the
  // door's, where the one above runs its pages back to back.
  size_t pacedBytes = 0;
  double pacedCpu = bench::ReferenceInChild(door.received, 10, kPacedPages, &pacedBytes);

  double mb = static_cast<double>(door.received.size()) / 1e6;
  std::printf("  %-30s %10.3f s\n", "start to the first page", door.firstPage);
  std::printf("  %-30s %10.3f s  (%ld pages, %.1f MB to the caller)\n", "start to the totals",
              door.totals, door.pages, mb);
  // Every page starts with a clear screen, which pauses 10 ms before it
  // clears; most of the wall time per page is that pause.
  std::printf("  %-30s %10.3f s  (10 ms at each page's clear screen)\n", "  of which clear pauses",
              0.010 * static_cast<double>(door.pages));
  std::printf("  %-30s %10.3f ms wall  %8.3f ms CPU\n", "per page", 1e3 * door.totals / door.pages,
              1e3 * door.cpu / door.pages);
  double kb = static_cast<double>(door.received.size()) / 1024.0;
  std::printf("  %-30s %10.1f us CPU/KB\n", "the door", 1e6 * door.cpu / kb);
  if (referenceCpu > 0) {
    std::printf("  %-30s %10.1f us CPU/KB  (one write a page, cells kept)\n", "minimal reference",
                1e6 * referenceCpu / kb);
    std::printf("  %-30s %10.1f x the reference's CPU per KB  (pages back to back)\n", "door",
                door.cpu / referenceCpu);
  } else {
    std::printf("  minimal reference failed; no ratio\n");
  }
  if (pacedCpu > 0 && pacedBytes > 0) {
    const double pacedPerKb = 1e6 * pacedCpu / (static_cast<double>(pacedBytes) / 1024.0);
    std::printf("  %-30s %10.1f us CPU/KB  (the same, pausing 10 ms at each page, %zu pages)\n",
                "paced reference", pacedPerKb, std::min(kPacedPages, static_cast<size_t>(door.pages)));
    std::printf("  %-30s %10.1f x the paced reference's CPU per KB  (goal: at most 4)\n", "door",
                1e6 * door.cpu / kb / pacedPerKb);
  } else {
    std::printf("  paced reference failed; no ratio\n");
  }
  std::printf("  %-30s %10ld KB\n", "peak memory of the door", door.maxRssKb);
  if (raw > 0) {
    std::printf("  %-30s %10.3f s  (%.3f s CPU of the writer)\n", "raw copy of the same bytes", raw,
                rawCpu);
    std::printf("  %-30s %10.1f x the raw copy\n", "door to the totals", door.totals / raw);
  } else {
    std::printf("  raw copy failed; no ratio\n");
  }
  StartUps(binary);
  return 0;
}
