// Running another program for the door on Linux. With the sysop's terminal
// the program gets it as it is (the door has put it back in its normal
// modes). Without one (a headless node) the program runs on a
// pseudo-terminal of 80 x 25: what it writes comes back to the door as
// CP437 bytes for the console driver, and the local keyboard is its input.
// The caller's line is the program's descriptor 3; a line whose bytes the
// door must translate (telnet) is relayed through a socket pair.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "platform/host/clock.h"
#include "platform/host/keyboard.h"
#include "platform/host/line.h"

namespace platform::host {

// The descriptor the program finds the caller's line on.
inline constexpr int kChildLineFd = 3;

struct ChildProgram {
  std::string path;               // host path of the program
  std::vector<std::string> args;  // after argv[0]
  std::vector<std::string> env;   // "NAME=value"
};

struct ChildIo {
  bool onTerminal = false;   // the sysop's terminal is the program's
  Line* line = nullptr;      // the caller's line, or none
  Keyboard* keys = nullptr;  // headless: the program's input
  Clock* clock = nullptr;
  // Headless: the program's output, as CP437 bytes for the console driver.
  std::function<void(const uint8_t*, size_t)> screen;
  // Headless: shows the screen; a display may skip a frame unless forced,
  // so the last one is forced once the program has gone quiet.
  std::function<void(bool force)> present;
};

struct ChildEnd {
  int dosError = 0;  // the program could not be started (2 not found, 5 denied, 8 memory)
  uint8_t exitCode = 0;
  uint8_t kind = 0;  // 0 normal end, 1 ended by Ctrl-C, 2 ended by another signal
};

// Runs the program and waits for its end; every wait blocks in poll().
ChildEnd RunChild(const ChildProgram& program, ChildIo& io);

// The bytes a terminal sends for a PC key (a character, or 0 and a scan
// code in `scan`), with CP437 characters as UTF-8; empty for keys a
// terminal has no sequence for.
std::string TerminalBytesForKey(uint8_t ch, uint8_t scan);

// Turns a program's UTF-8 output into CP437 as it arrives: a code point
// CP437 has becomes its byte, one it lacks becomes "?", and a byte that is
// not UTF-8 stays as it is. Keeps a sequence cut between two reads.
class Utf8ToCp437 {
 public:
  void Feed(const uint8_t* bytes, size_t n, std::string* out);

 private:
  char32_t cp_ = 0;
  int need_ = 0;
  std::string held_;
};

}  // namespace platform::host
