// Output throughput: texts sent through SendText in a remote session over a
// socket, with the renderer drawing the local screen into a pseudo-terminal,
// beside a raw copy of the same bytes through the same kind of socket in the
// same run. Prints bytes per second and CPU per kilobyte for both.
//
//   ZEV_BENCH_KB   kilobytes to send (default 2048)
#include <pty.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "door/frame/output.h"
#include "door/frame/session.h"
#include "platform/host/clock.h"
#include "platform/host/keyboard.h"
#include "platform/host/line.h"
#include "platform/host/terminal_display.h"
#include "platform/pc/pc.h"

namespace {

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

// Reads and drops everything from fd until it closes.
std::thread Drain(int fd, std::atomic<long>* total) {
  return std::thread([fd, total] {
    char buf[65536];
    for (;;) {
      ssize_t r = ::read(fd, buf, sizeof buf);
      if (r > 0) {
        *total += r;
        continue;
      }
      if (r < 0 && errno == EINTR) continue;
      break;
    }
  });
}

// A page's worth of list lines: cursor moves, colours and text, as the
// door sends them.
std::vector<std::string> Texts() {
  std::vector<std::string> texts;
  const char* names[] = {"Ann Caller", "Bob Modem", "Cyd Sysop", "Dee Upload"};
  for (int row = 3; row < 23; ++row) {
    texts.push_back("\x1b[" + std::to_string(row) + ";2f");
    texts.push_back("\x1b[1;37;40m" + std::string(names[row % 4]));
    texts.push_back("\x1b[" + std::to_string(row) + ";30f");
    texts.push_back("Amsterdam, the Netherlands");
    texts.push_back("\x1b[" + std::to_string(row) + ";60f");
    texts.push_back("\x1b[0;32;40m10:00 10:15 38400\r\n");
  }
  return texts;
}

struct Result {
  double wall, cpu;
  long bytes;
};

void Print(const char* what, const Result& r) {
  std::printf("%-34s %10.0f KB/s  %8.2f us CPU/KB  (%ld bytes, %.3f s)\n", what,
              r.bytes / 1024.0 / r.wall, r.cpu * 1e6 / (r.bytes / 1024.0), r.bytes, r.wall);
}

}  // namespace

int main() {
  long targetKb = std::getenv("ZEV_BENCH_KB") ? std::atol(std::getenv("ZEV_BENCH_KB")) : 2048;
  std::vector<std::string> texts = Texts();
  long perRound = 0;
  for (auto& t : texts) perRound += static_cast<long>(t.size());
  long rounds = targetKb * 1024 / perRound + 1;

  // The door's side: a socket line and a renderer on a pty.
  int sock[2];
  if (socketpair(AF_UNIX, SOCK_STREAM, 0, sock) != 0) return 1;
  int master = -1, slave = -1;
  if (openpty(&master, &slave, nullptr, nullptr, nullptr) != 0) return 1;
  std::atomic<long> lineBytes{0}, ptyBytes{0};
  std::thread lineReader = Drain(sock[1], &lineBytes);
  std::thread ptyReader = Drain(master, &ptyBytes);

  platform::host::SystemClock clock;
  platform::host::NoKeyboard keyboard;
  platform::host::TerminalOptions topt;
  topt.outFd = slave;
  platform::host::TerminalDisplay display(topt);
  platform::pc::HostPieces pieces;
  pieces.clock = &clock;
  pieces.keyboard = &keyboard;
  pieces.displays.push_back(&display);
  pieces.copyConsoleToStdout = false;
  platform::pc::Pc pc(pieces);
  platform::pc::InstallPc(&pc);
  std::string lineError;
  auto line = platform::host::OpenLine("fd:" + std::to_string(sock[0]), &lineError);
  if (!line) {
    std::fprintf(stderr, "%s\n", lineError.c_str());
    return 1;
  }
  pc.Int14().AttachLine(0, std::move(line));
  door::Session.Port = 1;
  door::Session.FossilPort = 1;
  door::Session.BaudRate = 38400;
  door::Session.LocalMode = false;

  std::vector<door::LString> ltexts;
  for (auto& t : texts) ltexts.emplace_back(t);

  double w0 = WallSeconds(), c0 = ThreadCpuSeconds();
  for (long r = 0; r < rounds; ++r)
    for (auto& t : ltexts) door::SendText(t);
  pc.Present(true);
  Result door{WallSeconds() - w0, ThreadCpuSeconds() - c0, perRound * rounds};

  // The baseline: the same bytes written raw through a socket of the same
  // kind, in the same blocks.
  int raw[2];
  if (socketpair(AF_UNIX, SOCK_STREAM, 0, raw) != 0) return 1;
  std::atomic<long> rawBytes{0};
  std::thread rawReader = Drain(raw[1], &rawBytes);
  w0 = WallSeconds();
  c0 = ThreadCpuSeconds();
  for (long r = 0; r < rounds; ++r)
    for (auto& t : texts) {
      size_t done = 0;
      while (done < t.size()) {
        ssize_t n = ::write(raw[0], t.data() + done, t.size() - done);
        if (n > 0) done += static_cast<size_t>(n);
      }
    }
  Result copy{WallSeconds() - w0, ThreadCpuSeconds() - c0, perRound * rounds};

  ::close(raw[0]);
  rawReader.join();
  pc.Int14().Deinit(0);
  ::close(sock[0]);
  lineReader.join();
  display.Suspend();
  ::close(slave);
  ptyReader.join();
  platform::pc::InstallPc(nullptr);

  std::printf("output path: %ld texts of %ld bytes a round, %ld rounds\n",
              static_cast<long>(texts.size()), perRound, rounds);
  Print("SendText, socket + pty renderer", door);
  Print("raw copy through a socket", copy);
  std::printf("ratio (SendText / raw): %.1fx the time, %.1fx the CPU per KB\n",
              door.wall / copy.wall, door.cpu / copy.cpu);
  std::printf("caller received %ld bytes, terminal %ld bytes\n", lineBytes.load(),
              ptyBytes.load());
  return 0;
}
