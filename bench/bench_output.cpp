// Output throughput in-process: pages of list lines sent through SendText
// in a remote session over a socket line, with the screen mirror on and a
// caller (a thread) that turns each page with a key as soon as its bottom
// line has arrived, the door waiting for it in GetKey. Beside it, in the
// same run, the minimal reference of reference.h sends the same bytes one
// page a write, keeps its 80 x 25 cell array current and waits for the
// same caller. Prints CPU per KB of both (the sending thread's CPU) and
// their ratio.
//
//   ZEV_BENCH_KB   kilobytes to send (default 4096)
#include <signal.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "bench/reference.h"
#include "door/frame/output.h"
#include "door/frame/session.h"
#include "door/input/keys.h"
#include "platform/host/clock.h"
#include "platform/host/keyboard.h"
#include "platform/host/line.h"
#include "platform/host/screen_mirror.h"
#include "platform/pc/pc.h"

namespace {

namespace fs = std::filesystem;

constexpr const char* kBottom = "PReSS a KeY";

double ThreadCpuSeconds() {
  timespec ts{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) + ts.tv_nsec / 1e9;
}

double WallSeconds() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<double>(ts.tv_sec) + ts.tv_nsec / 1e9;
}

// The caller: reads everything, keeps it, and sends a space each time a
// page's bottom line has arrived, until the line closes.
std::thread Caller(int fd, std::string* received) {
  return std::thread([fd, received] {
    std::vector<char> buf(1 << 16);
    size_t pages = 0, searched = 0;
    const std::string bottom = kBottom;
    for (;;) {
      ssize_t r = ::read(fd, buf.data(), buf.size());
      if (r < 0 && errno == EINTR) continue;
      if (r <= 0) break;
      received->append(buf.data(), static_cast<size_t>(r));
      for (size_t at = received->find(bottom, searched); at != std::string::npos;
           at = received->find(bottom, at + bottom.size())) {
        ++pages;
        searched = at + bottom.size();
        char key = ' ';
        if (::write(fd, &key, 1) != 1) return;
      }
    }
  });
}

// A page of list lines: cursor moves, colours and text as the door sends
// them, then the bottom line.
std::vector<std::string> PageTexts(int page) {
  std::vector<std::string> texts;
  const char* names[] = {"Ann Caller", "Bob Modem", "Cyd Sysop", "Dee Upload"};
  for (int row = 3; row < 21; ++row) {
    texts.push_back("\x1b[" + std::to_string(row) + ";2f");
    texts.push_back("\x1b[1;37;40m" + std::string(names[(row + page) % 4]));
    texts.push_back("\x1b[" + std::to_string(row) + ";30f");
    texts.push_back("Amsterdam, the Netherlands");
    texts.push_back("\x1b[" + std::to_string(row) + ";60f");
    texts.push_back("\x1b[0;32;40m10:00 10:15 38400\r\n");
  }
  texts.push_back("\x1b[22;1f");
  texts.push_back(kBottom);
  return texts;
}

struct Result {
  double wall = 0, cpu = 0;
  size_t bytes = 0;
  bool ok = false;
};

void Print(const char* what, const Result& r) {
  std::printf("  %-36s %10.0f KB/s  %8.2f us CPU/KB  (%zu bytes, %.3f s)\n", what,
              r.bytes / 1024.0 / r.wall, r.cpu * 1e6 / (r.bytes / 1024.0), r.bytes, r.wall);
}

int Count(const std::string& s) {
  int n = 0;
  for (size_t at = s.find(kBottom); at != std::string::npos; at = s.find(kBottom, at + 1)) ++n;
  return n;
}

Result RunDoor(int pages, const fs::path& mirrorPath, std::string* received) {
  Result result;
  int sock[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM, 0, sock) != 0) return result;
  std::thread caller = Caller(sock[1], received);

  platform::host::SystemClock clock;
  platform::host::NoKeyboard keyboard;
  platform::host::ScreenMirror mirror(mirrorPath.string());
  platform::pc::HostPieces pieces;
  pieces.clock = &clock;
  pieces.keyboard = &keyboard;
  pieces.displays.push_back(&mirror);
  pieces.copyConsoleToStdout = false;
  auto pc = std::make_unique<platform::pc::Pc>(pieces);
  platform::pc::InstallPc(pc.get());
  std::string error;
  auto line = platform::host::OpenLine("fd:" + std::to_string(sock[0]), &error);
  if (!line) {
    std::fprintf(stderr, "%s\n", error.c_str());
    return result;
  }
  pc->Int14().AttachLine(0, std::move(line));
  door::Session = door::DoorSession{};
  door::Session.Port = 1;
  door::Session.FossilPort = 1;
  door::Session.BaudRate = 38400;
  door::Session.LocalMode = false;

  std::vector<std::vector<door::LString>> texts;
  for (int p = 0; p < 4; ++p) {
    texts.emplace_back();
    for (const std::string& t : PageTexts(p)) texts.back().emplace_back(t);
  }

  double w0 = WallSeconds(), c0 = ThreadCpuSeconds();
  for (int p = 0; p < pages; ++p) {
    for (const door::LString& t : texts[p % 4]) door::SendText(t);
    if (p + 1 < pages) door::GetKey();
  }
  pc->Int14().FlushAll();
  result.cpu = ThreadCpuSeconds() - c0;
  result.wall = WallSeconds() - w0;

  pc->Int14().Deinit(0);
  ::close(sock[0]);
  caller.join();
  ::close(sock[1]);
  platform::pc::InstallPc(nullptr);
  pc.reset();
  result.bytes = received->size();
  result.ok = Count(*received) == pages;
  return result;
}

// The same pages, one write each, the cells kept by the reference parser,
// waiting for the same caller's key between pages.
Result RunReference(const std::vector<std::string>& pages) {
  Result result;
  int sock[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM, 0, sock) != 0) return result;
  std::string received;
  std::thread caller = Caller(sock[1], &received);
  bench::ReferenceScreen screen;
  double w0 = WallSeconds(), c0 = ThreadCpuSeconds();
  bool ok = true;
  for (size_t p = 0; p < pages.size() && ok; ++p) {
    ok = bench::SendPage(sock[0], pages[p], &screen);
    char key;
    if (ok && p + 1 < pages.size()) ok = ::read(sock[0], &key, 1) == 1;
  }
  result.cpu = ThreadCpuSeconds() - c0;
  result.wall = WallSeconds() - w0;
  ::shutdown(sock[0], SHUT_RDWR);
  caller.join();
  ::close(sock[0]);
  ::close(sock[1]);
  result.bytes = received.size();
  result.ok = ok && screen.CharAt(0, 0) != 0;
  return result;
}

// The stream cut after each bottom line: the door's pages.
std::vector<std::string> CutPages(const std::string& stream) {
  std::vector<std::string> pages;
  const std::string bottom = kBottom;
  size_t start = 0;
  for (size_t at = stream.find(bottom); at != std::string::npos;
       at = stream.find(bottom, at + bottom.size())) {
    pages.push_back(stream.substr(start, at + bottom.size() - start));
    start = at + bottom.size();
  }
  if (start < stream.size()) pages.back() += stream.substr(start);
  return pages;
}

}  // namespace

int main() {
  // The caller's last key may meet a line already closed.
  ::signal(SIGPIPE, SIG_IGN);
  long targetKb = std::getenv("ZEV_BENCH_KB") ? std::atol(std::getenv("ZEV_BENCH_KB")) : 4096;
  size_t perPage = 0;
  for (const std::string& t : PageTexts(0)) perPage += t.size();
  int pages = static_cast<int>(targetKb * 1024 / static_cast<long>(perPage)) + 1;

  std::string pattern = (fs::temp_directory_path() / "zevout.XXXXXX").string();
  if (!::mkdtemp(pattern.data())) return 1;
  fs::path dir = pattern;

  std::string received;
  Result door = RunDoor(pages, dir / "screen.bin", &received);
  std::vector<std::string> cut = CutPages(received);
  Result reference = RunReference(cut);
  fs::remove_all(dir);

  std::printf(
      "bench_output: %d pages of about %zu bytes, SendText over a socket line, the "
      "mirror on, the caller turning each page\n",
      pages, perPage);
  if (!door.ok || !reference.ok) {
    std::printf("  a run failed (door %s, reference %s); no figures\n", door.ok ? "ok" : "failed",
                reference.ok ? "ok" : "failed");
    return 0;
  }
  Print("SendText, mirror on", door);
  Print("minimal reference", reference);
  std::printf("  %-36s %10.1f x the reference's CPU per KB  (goal: at most 4)\n", "door",
              door.cpu / reference.cpu);
  return 0;
}
