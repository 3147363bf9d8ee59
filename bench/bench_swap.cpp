// What swapping costs a program run: the swapped run (swap-out, stub,
// swap-in) of the door's 8192-paragraph main block and two further blocks,
// to a hidden swap file and to expanded memory, with a program that does
// nothing; against, as the baseline of the same run, writing and reading
// back the same bytes with plain host calls. A real /bin/true through the
// host's command interpreter is shown for scale.
//
// ZEV_BENCH_RUNS sets the runs per figure (default 200).
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "door/frame/session.h"
#include "platform/host/clock.h"
#include "platform/pc/pc.h"
#include "door/exec/shell_out.h"
#include "door/exec/swap_engine.h"

namespace {

using Clock = std::chrono::steady_clock;

double Ms(Clock::duration d) {
  return std::chrono::duration<double, std::milli>(d).count();
}

int Runs() {
  const char* v = std::getenv("ZEV_BENCH_RUNS");
  int n = v ? std::atoi(v) : 0;
  return n > 0 ? n : 200;
}

}  // namespace

int main() {
  namespace pc = platform::pc;
  static platform::host::SystemClock clock;
  pc::HostPieces pieces;
  pieces.clock = &clock;
  pieces.copyConsoleToStdout = false;
  static pc::Pc thePc(pieces);
  pc::InstallPc(&thePc);
  thePc.programPath = "/board/zevlc";
  thePc.LoadProgram();
  thePc.InstallEms(4096);
  const uint16_t psp = thePc.Arena().DoorPsp();
  uint16_t seg = 0, largest = 0;
  thePc.Arena().Allocate(1000, psp, &seg, &largest);
  thePc.Arena().Allocate(500, psp, &seg, &largest);

  std::string dir = (std::filesystem::temp_directory_path() / "zevbench.XXXXXX").string();
  if (!mkdtemp(dir.data())) return 1;
  const door::LString swapDir(dir + "/");
  const int runs = Runs();
  const uint16_t mode = door::SwapMethods | door::kSwapKeepEnvironment;

  thePc.SetProgramRunner([](pc::Pc&, const pc::ExecRequest&) { return pc::ExecOutcome{}; });
  auto swapped = [&](uint16_t methods) {
    auto t0 = Clock::now();
    for (int i = 0; i < runs; ++i) {
      door::PrepareSwap(methods | door::kSwapKeepEnvironment, swapDir);
      door::SwapRun(mode, "/bin/sh", "/C true");
    }
    return Ms(Clock::now() - t0) / runs;
  };
  const double file = swapped(door::kSwapFile);
  const double ems = swapped(door::kSwapEms);

  // Baseline: the same bytes out to a file and back, plain.
  const size_t bytes = (0x2000 - 109 + 1002 + 502) * 16u;
  std::vector<char> buf(bytes, 'x');
  const std::string plain = dir + "/plain";
  auto t0 = Clock::now();
  for (int i = 0; i < runs; ++i) {
    int fd = ::open(plain.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0600);
    (void)!::write(fd, buf.data(), bytes);
    ::lseek(fd, 0, SEEK_SET);
    (void)!::read(fd, buf.data(), bytes);
    ::close(fd);
    ::unlink(plain.c_str());
  }
  const double base = Ms(Clock::now() - t0) / runs;

  thePc.SetProgramRunner(nullptr);
  const int hostRuns = runs / 10 > 0 ? runs / 10 : 1;
  t0 = Clock::now();
  for (int i = 0; i < hostRuns; ++i) {
    door::PrepareSwap(mode, swapDir);
    door::SwapRun(mode, "/bin/sh", "/C true");
  }
  const double host = Ms(Clock::now() - t0) / hostRuns;
  std::filesystem::remove_all(dir);

  std::printf("swap stream: %zu bytes, %d runs\n", bytes, runs);
  std::printf("baseline (plain write and read back): %8.3f ms\n", base);
  std::printf("swapped run to a swap file:           %8.3f ms  (%.2fx baseline)\n", file,
              file / base);
  std::printf("swapped run to expanded memory:       %8.3f ms  (%.2fx baseline)\n", ems,
              ems / base);
  std::printf("swapped run of /bin/sh -c true:       %8.3f ms  (%.2fx baseline)\n", host,
              host / base);
  return 0;
}
