// The caller's character set: a glyph-heavy page (box, shades, blocks,
// letters from 80h up, colour sequences) written through a utf8 line over a
// socket, beside the same page through a cp437 line of the same kind in the
// same run; and UTF-8 keys decoded, beside raw bytes read. Prints the
// throughput of each and the ratios.
//
//   ZEV_BENCH_KB   kilobytes of the page to send (default 4096)
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>

#include "platform/host/line.h"
#include "platform/host/line_charset.h"

namespace {

using platform::host::Charset;
using platform::host::CharsetLine;
using platform::host::Line;

double CpuSeconds() {
  timespec ts{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) + ts.tv_nsec / 1e9;
}

// One screen of art as the door sends it: 23 rows of glyphs in colour.
std::string Page() {
  std::string page = "\x1b[2J";
  for (int row = 0; row < 23; ++row) {
    page += "\x1b[1;3" + std::to_string(row % 8) + ";40m\xBA";
    for (int i = 0; i < 70; ++i) page += static_cast<char>(0x80 + (row * 7 + i) % 128);
    page += "\xB0\xB1\xB2\xDB\x1b[0m\r\n";
  }
  return page;
}

struct Figures {
  double cpu;
  long in, out;
};

// Sends `rounds` pages through a line over a fresh socket pair; a thread
// reads the other end.
Figures Send(Charset charset, const std::string& page, long rounds) {
  int sock[2];
  if (socketpair(AF_UNIX, SOCK_STREAM, 0, sock) != 0) std::exit(1);
  std::atomic<long> got{0};
  std::thread reader([&] {
    char buf[65536];
    for (;;) {
      ssize_t r = ::read(sock[1], buf, sizeof buf);
      if (r > 0) {
        got += r;
      } else if (r < 0 && errno == EINTR) {
        continue;
      } else {
        break;
      }
    }
  });
  std::string error;
  std::unique_ptr<Line> line = platform::host::OpenLine("fd:" + std::to_string(sock[0]), &error);
  if (!line) {
    std::fprintf(stderr, "%s\n", error.c_str());
    std::exit(1);
  }
  if (charset != Charset::kCodePage437)
    line = std::make_unique<CharsetLine>(std::move(line), charset);
  const auto* bytes = reinterpret_cast<const uint8_t*>(page.data());
  double c0 = CpuSeconds();
  for (long r = 0; r < rounds; ++r) {
    size_t done = 0;
    while (done < page.size()) {
      size_t took = line->Write(bytes + done, page.size() - done);
      done += took;
      if (took == 0) line->WaitWritable(10);
    }
  }
  double cpu = CpuSeconds() - c0;
  line.reset();
  ::close(sock[0]);
  reader.join();
  ::close(sock[1]);
  return {cpu, static_cast<long>(page.size()) * rounds, got.load()};
}

// Decodes UTF-8 keys (or passes raw bytes) of `n` bytes through the
// decoder alone; returns the CPU seconds.
double Decode(const std::string& input, long rounds, bool utf8, long* keys) {
  platform::host::Utf8KeyDecoder decoder;
  long count = 0;
  double c0 = CpuSeconds();
  for (long r = 0; r < rounds; ++r)
    for (char c : input) {
      auto b = static_cast<uint8_t>(c);
      count += utf8 ? decoder.Feed(b) >= 0 : b != 0xFF;
    }
  *keys = count;
  return CpuSeconds() - c0;
}

void Print(const char* what, double cpu, long bytes) {
  std::printf("%-36s %10.0f KB/s of CPU  (%.3f s for %ld bytes)\n", what, bytes / 1024.0 / cpu, cpu,
              bytes);
}

}  // namespace

int main() {
  long targetKb = std::getenv("ZEV_BENCH_KB") ? std::atol(std::getenv("ZEV_BENCH_KB")) : 4096;
  std::string page = Page();
  long rounds = targetKb * 1024 / static_cast<long>(page.size()) + 1;

  Figures plain = Send(Charset::kCodePage437, page, rounds);
  Figures utf8 = Send(Charset::kUtf8, page, rounds);
  std::printf("output: a page of %zu bytes, %ld rounds\n", page.size(), rounds);
  Print("cp437 line (the bytes as they are)", plain.cpu, plain.in);
  Print("utf8 line", utf8.cpu, utf8.in);
  std::printf("on the wire: cp437 %ld bytes, utf8 %ld bytes (%.2fx)\n", plain.out, utf8.out,
              static_cast<double>(utf8.out) / plain.out);
  std::printf("ratio (utf8 / cp437): %.2fx the CPU\n", utf8.cpu / plain.cpu);

  std::string keys;
  for (int i = 0; i < 1024; ++i) keys += i % 3 ? "a" : "\xE2\x96\x92";
  long decoded = 0, raw = 0;
  long keyRounds = targetKb + 1;
  double decodeCpu = Decode(keys, keyRounds, true, &decoded);
  double rawCpu = Decode(keys, keyRounds, false, &raw);
  std::printf("input: %zu bytes, %ld rounds: %ld keys decoded\n", keys.size(), keyRounds, decoded);
  Print("UTF-8 keys decoded", decodeCpu, static_cast<long>(keys.size()) * keyRounds);
  Print("raw bytes counted", rawCpu, static_cast<long>(keys.size()) * keyRounds);
  return 0;
}
