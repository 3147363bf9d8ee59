// The sysop's keyboard: bytes from the terminal and from ZEVDOOR_KEYS,
// decoded into the PC's key bytes (a character, or 0 and a scan code).
#pragma once

#include <cstdint>

namespace platform::host {

class Keyboard {
 public:
  virtual ~Keyboard() = default;
  // True when a PC key byte is waiting; reads what the sources have
  // without blocking. now_ms is the monotonic time, for the lone-ESC rule.
  virtual bool KeyReady(int64_t now_ms) = 0;
  // Takes the next PC key byte; only after KeyReady said true.
  virtual uint8_t TakeKey() = 0;
  // Descriptors to wait on (up to 2), and how long until a pending
  // sequence must be resolved by time alone (-1 when none is pending).
  virtual int PollFds(int* fds, int max) = 0;
  virtual int PendingTimeoutMs(int64_t now_ms) = 0;
};

// A keyboard with no keys (a node without a local console).
class NoKeyboard : public Keyboard {
 public:
  bool KeyReady(int64_t) override { return false; }
  uint8_t TakeKey() override { return 0; }
  int PollFds(int*, int) override { return 0; }
  int PendingTimeoutMs(int64_t) override { return -1; }
};

}  // namespace platform::host
