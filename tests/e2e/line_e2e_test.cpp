// The caller's line under load, through the real binary: the bytes the
// sample board sends, callers who stop reading, flood the door or vanish,
// and waits that must not spin.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "tests/support/dir_watch.h"
#include "tests/support/door_run.h"

namespace zevtest {
namespace {

namespace fs = std::filesystem;
using std::chrono::milliseconds;
using std::chrono::steady_clock;

int64_t MsSince(steady_clock::time_point start) {
  return std::chrono::duration_cast<milliseconds>(steady_clock::now() - start).count();
}

// User and system time of a process so far, from /proc, in seconds.
double CpuSeconds(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string stat((std::istreambuf_iterator<char>(in)), {});
  size_t at = stat.rfind(')');
  if (at == std::string::npos) return -1;
  std::vector<std::string> fields;  // from field 3, the state, on
  for (at += 2; at < stat.size() && fields.size() < 13;) {
    size_t next = stat.find(' ', at);
    fields.push_back(stat.substr(at, next - at));
    at = next == std::string::npos ? stat.size() : next + 1;
  }
  if (fields.size() < 13) return -1;
  return (std::atof(fields[11].c_str()) + std::atof(fields[12].c_str())) /
         static_cast<double>(sysconf(_SC_CLK_TCK));
}

// Whether a row of the local screen holds text, within timeoutMs.
testing::AssertionResult LocalShows(DoorRun& door, const std::string& text, int timeoutMs = 10000) {
  auto holds = [&](const LocalScreen& screen) {
    for (int row = 1; row <= 25; ++row)
      if (screen.Text(1, row, 80).find(text) != std::string::npos) return true;
    return false;
  };
  if (door.WaitUntilLocal(holds, timeoutMs)) return testing::AssertionSuccess();
  return testing::AssertionFailure() << "the local screen never showed \"" << text << "\"";
}

// Seconds since midnight that an "HH:MM:SS" text gives; -1 if it is none.
int ClockSeconds(const std::string& text) {
  int h = 0, m = 0, sec = 0;
  if (text.size() != 8 || std::sscanf(text.c_str(), "%2d:%2d:%2d", &h, &m, &sec) != 3) return -1;
  return (h * 60 + m) * 60 + sec;
}

int LocalSecondsNow() {
  std::time_t t = std::time(nullptr);
  std::tm local{};
  localtime_r(&t, &local);
  return (local.tm_hour * 60 + local.tm_min) * 60 + local.tm_sec;
}

// Two callers, one a page: the door waits at the first page's prompt.
class LineE2eTest : public ::testing::Test {
 protected:
  void SetUp() override {
    board.SetCallers({{.name = "First Caller"}, {.name = "Second Caller"}});
    board.SetSettings(DefaultSettings() + "LINES=4\r\n");
  }
  void Inactivity(uint16_t seconds) { board.SetInactivity(seconds); }
  void StatusPage(uint8_t page) {
    door::ExitInfoRecord info = DefaultExitInfo();
    info.SetStatusPage(page);
    board.SetExitInfo(info);
  }

  Board board;
};

// The sample board's own files in place of the harness's defaults.
void UseSampleBoard(const Board& board) {
  const fs::path sample = fs::path(ZEV_SOURCE_DIR) / "examples/board";
  for (const char* file :
       {"RA/CONFIG.RA", "RA/FGROUPS.RA", "RA/FILES.RA", "RA/LASTCALL.BBS", "RA/LIMITS.RA",
        "RA/MESSAGES.RA", "RA/MGROUPS.RA", "node1/EXITINFO.BBS"}) {
    std::ifstream in(sample / file, std::ios::binary);
    board.Write(file, std::string(std::istreambuf_iterator<char>(in), {}));
  }
  for (const char* file : {"zevlc.cfg", "LASTCALL1.ANS"}) {
    std::ifstream in(sample / file, std::ios::binary);
    board.Write(std::string("door/") + file, std::string(std::istreambuf_iterator<char>(in), {}));
  }
}

std::string ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Every byte the sample board sends to a caller who turns each page as
// its bottom line arrives, against a stream recorded before the output
// was batched. ZEV_RECORD_SAMPLE_STREAM=1 records it again.
TEST(LineE2e, SampleBoardSendsTheRecordedStream) {
  const fs::path recorded = fs::path(ZEV_SOURCE_DIR) / "tests/e2e/data/sample_board.stream";
  Board board;
  UseSampleBoard(board);
  DoorRun door(board);
  const std::string bottom = "PReSS eNTeR";
  int pages = 0;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (!door.WaitFor(" caller(s) used ", 1, 50)) {
    ASSERT_TRUE(door.Running()) << "the door ended before its totals";
    ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "no totals in time";
    if (Count(door.Received(), bottom) > pages) {
      ++pages;
      door.Send("\r");
    }
  }
  door.Send("\r");
  ASSERT_EQ(door.WaitExit(), 0);
  const std::string& got = door.Received();
  if (const char* r = std::getenv("ZEV_RECORD_SAMPLE_STREAM"); r && std::string(r) == "1") {
    std::ofstream(recorded, std::ios::binary | std::ios::trunc)
        .write(got.data(), static_cast<std::streamsize>(got.size()));
    GTEST_SKIP() << "recorded " << got.size() << " bytes to " << recorded;
  }
  const std::string want = ReadFile(recorded);
  ASSERT_FALSE(want.empty()) << "no recorded stream at " << recorded;
  EXPECT_GT(pages, 1);
  EXPECT_EQ(got.size(), want.size());
  EXPECT_TRUE(got == want)
      << "the stream differs from byte "
      << std::mismatch(got.begin(), got.end(), want.begin(), want.end()).first - got.begin();
}

// A caller who stops reading fills the line; the endings still go through
// to the hang-up and exit code 0, at the page prompt and in the middle of
// a long file. A text background of `background` bytes.
TEST_F(LineE2eTest, CallerWhoStopsReadingIsStillEndedOnTime) {
  // A minute of the caller's time passes in three seconds under faketime,
  // so the time-up ending can meet a door waiting at its prompt.
  const std::string faketime = "/usr/lib/x86_64-linux-gnu/faketime/libfaketime.so.1";
  struct Case {
    const char* what;
    size_t background;
    uint16_t inactivity;
    uint16_t timeLimit;  // minutes; 0 with all of it deducted
    bool fastClock;
    bool atThePrompt;
    int endsWithinMs;
  } cases[] = {
      {"inactivity at a page that did not all go out", 6000, 3, 60, false, true, 8000},
      {"inactivity in a long file", 400000, 3, 60, false, false, 8000},
      {"time used up at a page that did not all go out", 6000, 3000, 1, true, true, 8000},
      {"time used up in a long file", 400000, 300, 0, false, false, 5000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.fastClock && !fs::exists(faketime)) {
      std::printf("skipped \"%s\": needs %s\n", c.what, faketime.c_str());
      continue;
    }
    std::string art;
    while (art.size() < c.background) art += "background line of the board's own art\r\n";
    board.Write("door/LASTCALL1.ANS", art);
    Inactivity(c.inactivity);
    door::ExitInfoRecord info = DefaultExitInfo();
    info.SetTimeLimit(c.timeLimit == 0 ? 60 : c.timeLimit);
    if (c.timeLimit == 0) info.SetDeductedTime(60);
    board.SetExitInfo(info);
    RunOptions options;
    options.lineBuffer = 4096;
    // (A sanitizer build would refuse the preloaded library otherwise.)
    if (c.fastClock)
      options.env = {{"LD_PRELOAD", faketime},
                     {"FAKETIME", "+0 x20"},
                     {"ASAN_OPTIONS", "verify_asan_link_order=0"}};
    auto start = steady_clock::now();
    DoorRun door(board, options);
    door.SetReading(false);
    if (c.atThePrompt) {
      ASSERT_TRUE(LocalShows(door, kBottomLine));
    }
    EXPECT_EQ(door.WaitExit(c.endsWithinMs), 0);
    EXPECT_LT(MsSince(start), c.endsWithinMs);
    EXPECT_EQ(door.Stdout().find("Carrier"), std::string::npos) << door.Stdout();
  }
}

// A settings line without "=" waits for the sysop's key. A caller's byte
// that arrives meanwhile neither makes that wait spin nor counts as
// activity: the inactivity ending comes as usual.
TEST_F(LineE2eTest, StraySettingsLineWaitsForTheSysopWithoutSpinning) {
  Inactivity(8);
  board.SetSettings(DefaultSettings() + "no equals sign here\r\nLINES=4\r\n");
  DoorRun door(board);
  ASSERT_TRUE(LocalShows(door, "Name: no equals sign here"));
  auto start = steady_clock::now();
  door.Send("x");
  double before = CpuSeconds(door.Pid());
  door.WaitQuiet(5000, 5000);
  double used = CpuSeconds(door.Pid()) - before;
  ASSERT_TRUE(door.Running());
  EXPECT_GE(before, 0);
  EXPECT_LT(used, 0.5) << "CPU seconds in 5 s of waiting";
  EXPECT_TRUE(door.WaitFor("WAKE UP!", 1, 8000));
  EXPECT_EQ(door.WaitExit(), 0);
  EXPECT_LT(MsSince(start), 8000 + 4000);
}

// 20 MB of junk at the totals: the status bar's clock on the mirror stays
// current all the while, and the Enter that follows is the key the door
// sees.
TEST_F(LineE2eTest, FloodKeepsTheScreenLiveAndTheKeyAfterIt) {
  StatusPage(3);  // the bar shows the time of day
  board.SetCallers({{.name = "Only Caller"}});
  DoorRun door(board);
  ASSERT_TRUE(door.WaitFor(kTotals));
  ASSERT_TRUE(door.WaitUntilLocal([](const LocalScreen& local) {
    return ClockSeconds(local.Text(73, 25, 8)) >= 0;
  })) << "row 25: "
      << door.Local().Text(1, 25, 80);
  const std::string junk(64 * 1024, 'x');
  const size_t total = 20u << 20;
  size_t sent = 0;
  int worstLag = 0, looks = 0;
  auto start = steady_clock::now();
  auto nextLook = start;
  while (sent < total && MsSince(start) < 60000) {
    sent += door.SendSome(junk.substr(0, std::min(junk.size(), total - sent)));
    door.Received();
    if (steady_clock::now() < nextLook) {
      // Until the door has room for more, or the next look is due.
      const auto toLook = std::chrono::duration_cast<milliseconds>(nextLook - steady_clock::now());
      pollfd room{door.CallerFd(), POLLOUT, 0};
      poll(&room, 1, static_cast<int>(std::max<int64_t>(toLook.count(), 0)) + 1);
      continue;
    }
    nextLook = steady_clock::now() + milliseconds(200);
    int shown = ClockSeconds(door.Local().Text(73, 25, 8));
    ASSERT_GE(shown, 0) << "row 25: " << door.Local().Text(1, 25, 80);
    int lag = LocalSecondsNow() - shown;
    if (lag < -1) lag += 24 * 3600;  // midnight
    worstLag = std::max(worstLag, lag);
    ++looks;
  }
  ASSERT_EQ(sent, total) << "the door took only " << sent << " bytes in a minute";
  EXPECT_LE(worstLag, 2) << "the mirror's clock fell behind (" << looks << " looks)";
  auto enter = steady_clock::now();
  door.Send("\r");
  EXPECT_TRUE(door.WaitFor("Zevrun Last Callers", 1, 3000));
  EXPECT_LT(MsSince(enter), 3000);
  EXPECT_EQ(door.WaitExit(), 0);
}

// A caller who goes at a prompt, however the line goes, and the sysop's
// ALT-H: the session ends at once with the carrier-lost report, and the
// drop file goes back to the board with the session's changes.
TEST_F(LineE2eTest, VanishedCallerEndsTheSessionAtOnce) {
  struct Case {
    const char* what;
    std::function<void(DoorRun&)> lose;
  } cases[] = {
      {"the caller closes the socket", [](DoorRun& d) { d.CloseCaller(); }},
      {"the caller half-closes the socket", [](DoorRun& d) { d.HalfCloseCaller(); }},
      {"the sysop's ALT-H", [](DoorRun& d) { d.Type("\x1bh"); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    door::ExitInfoRecord info = DefaultExitInfo();
    info.SetLanguage(0);  // the door writes its own language back
    board.SetExitInfo(info);
    DoorRun door(board);  // inactivity 300 s
    ASSERT_TRUE(door.WaitFor(kBottomLine));
    door.Type("\x1bOR");  // F3: status page 3, which the drop file keeps
    ASSERT_TRUE(LocalShows(door, " Voice:"));
    auto start = steady_clock::now();
    c.lose(door);
    EXPECT_EQ(door.WaitExit(4000), 0);
    EXPECT_LT(MsSince(start), 2000);
    EXPECT_EQ(door.Stdout(), CarrierLostReport(board));
    door::ExitInfoRecord back = info;
    back.SetLanguage(1);
    back.SetStatusPage(3);
    EXPECT_TRUE(board.Read("node1/EXITINFO.BBS") ==
                std::string(back.bytes.begin(), back.bytes.end()))
        << "the drop file was not written back with status page 3";
  }
}

// The connection as standard input, output and error, as a super-server
// passes it (or as standard input and error, output going elsewhere): the
// line works as any inherited socket does, hang-up included, and the
// caller never gets a line meant for the sysop. Those go to the session
// log instead, each once.
TEST_F(LineE2eTest, ACallerOnTheStandardStreamsGetsNoSysopText) {
  struct Case {
    const char* what;
    const char* line;
    LineOn on;
  } cases[] = {
      {"fd:0 on 0, 1 and 2", "fd:0", LineOn::kStandardStreams},
      {"telnet:0 on 0, 1 and 2", "telnet:0", LineOn::kStandardStreams},
      {"fd:0 on 0 and 2", "fd:0", LineOn::kStdinAndStderr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string log = board.Root() + "/session.log";
    fs::remove(log);
    RunOptions options;
    options.lineOn = c.on;
    // A keyboard that cannot be opened gives a report at the start.
    options.env = {{"ZEVDOOR_PORT1", c.line},
                   {"ZEVDOOR_LOG", log},
                   {"ZEVDOOR_KEYS", board.Root() + "/no/keys"}};
    DoorRun door(board, options);
    ASSERT_TRUE(door.WaitFor(kBottomLine));
    door.CloseCaller();
    EXPECT_EQ(door.WaitExit(4000), 0);
    for (const char* sysop : {"ZEVDOOR_KEYS", "Carrier Lost", "Commandline"})
      EXPECT_EQ(door.Received().find(sysop), std::string::npos) << sysop;
    std::ifstream in(log);
    const std::string logText((std::istreambuf_iterator<char>(in)), {});
    EXPECT_EQ(Count(logText, " message=\"ZEVDOOR_KEYS: cannot open"), 1) << logText;
    EXPECT_EQ(Count(logText, " end=\"carrier lost\""), 1) << logText;
    // The keys' report comes before the drop file is read; the session's
    // start line still comes first.
    EXPECT_EQ(Count(logText, "\" start\n"), 1) << logText;
    EXPECT_LT(logText.find("\" start\n"), logText.find(" message=")) << logText;
    // The console's lines go to the log in place of a standard output
    // that is the caller's; one that is not still gets them.
    const int logged = c.on == LineOn::kStandardStreams ? 1 : 0;
    EXPECT_EQ(Count(logText, " message=\"\u25a0 Error Carrier Lost\""), logged) << logText;
    EXPECT_EQ(Count(logText, " message=\"\u25a0 Commandline : "), logged) << logText;
    if (c.on == LineOn::kStdinAndStderr)
      EXPECT_NE(door.Stdout().find(CarrierLostReport(board)), std::string::npos) << door.Stdout();
  }
}

// The same through systemd-socket-activate --inetd, which passes the
// connection as standard input and output and no environment but what it
// is told: the caller sees the list and nothing for the sysop, and the
// log has the session.
TEST_F(LineE2eTest, ASessionThroughSystemdSocketActivateInetd) {
  const char* tool = "/usr/bin/systemd-socket-activate";
  if (access(tool, X_OK) != 0) GTEST_SKIP() << "systemd-socket-activate not installed";
  const std::string socketPath = board.Root() + "/door.sock";
  const std::string log = board.Root() + "/session.log";
  std::vector<std::string> args = {tool,
                                   "--inetd",
                                   "-a",
                                   "-l",
                                   socketPath,
                                   "-E",
                                   "RA=" + board.RaDir(),
                                   "-E",
                                   "ZEVDOOR_PORT1=telnet:0",
                                   "-E",
                                   "ZEVDOOR_LOG=" + log,
                                   "-E",
                                   "ZEVDOOR_KEYS=" + board.Root() + "/no/keys",
                                   board.Binary(),
                                   "/P1",
                                   "/N1",
                                   "/B38400"};
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  const pid_t pid = fork();
  if (pid == 0) {
    const int null = open("/dev/null", O_RDWR);
    for (int fd = 0; fd < 3; ++fd) dup2(null, fd);
    if (chdir(board.NodeDir().c_str()) != 0) _exit(126);
    execv(tool, argv.data());
    _exit(127);
  }
  ASSERT_GT(pid, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::snprintf(address.sun_path, sizeof address.sun_path, "%s", socketPath.c_str());
  // The socket is there once the tool listens on it.
  int caller = -1;
  DirWatch root(board.Root());
  root.WaitUntil(
      [&] {
        caller = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (connect(caller, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0)
          return true;
        close(caller);
        caller = -1;
        return false;
      },
      10000);
  std::string received;
  auto start = steady_clock::now();
  while (caller >= 0 && received.find(kBottomLine) == std::string::npos && MsSince(start) < 5000) {
    pollfd p{caller, POLLIN, 0};
    if (poll(&p, 1, 100) <= 0) continue;
    char buf[4096];
    const ssize_t n = read(caller, buf, sizeof buf);
    if (n <= 0) break;
    received.append(buf, static_cast<size_t>(n));
  }
  if (caller >= 0) close(caller);
  std::string logText;
  root.WaitUntil(
      [&] {
        std::ifstream in(log);
        logText.assign(std::istreambuf_iterator<char>(in), {});
        return logText.find(" end=") != std::string::npos;
      },
      10000);
  kill(pid, SIGTERM);
  waitpid(pid, nullptr, 0);
  ASSERT_GE(caller, 0) << "no connection to " << socketPath;
  EXPECT_NE(received.find(kBottomLine), std::string::npos);
  EXPECT_EQ(received.find("ZEVDOOR_KEYS"), std::string::npos) << "a sysop line reached the caller";
  EXPECT_EQ(Count(logText, " message=\"ZEVDOOR_KEYS: cannot open"), 1) << logText;
  EXPECT_EQ(Count(logText, " end=\"carrier lost\""), 1) << logText;
  EXPECT_EQ(Count(logText, " message=\"\u25a0 Error Carrier Lost\""), 1) << logText;
}

}  // namespace
}  // namespace zevtest
