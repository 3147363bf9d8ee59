// A pseudo-terminal standing in for a serial port: the device side opened
// as the door's line, the master side kept as the far end, and a slow
// far-end reader that starts when the test lets it.
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <stdlib.h>
#include <unistd.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>

#include "platform/host/line.h"

namespace zevtest {

// Opens a pty: *master is its master side (the caller's end, the test
// closes it), *device the line on its device side. Use it under
// ASSERT_NO_FATAL_FAILURE.
inline void OpenPtyDevice(int* master, std::unique_ptr<platform::host::Line>* device) {
  *master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  ASSERT_GE(*master, 0);
  ASSERT_EQ(::grantpt(*master), 0);
  ASSERT_EQ(::unlockpt(*master), 0);
  std::string why;
  *device = platform::host::OpenLine(::ptsname(*master), &why);
  ASSERT_NE(*device, nullptr) << why;
}

// The two far ends a drain is tried with: one that reads late, one that
// never reads.
struct FarEnd {
  const char* what;
  bool reads;
};
inline constexpr FarEnd kFarEnds[] = {{"a far end that reads late", true},
                                      {"a far end that never reads", false}};

// The far end of a pty that reads late and slowly: after Start it reads
// the master in small reads until the device side closes (EIO) or ten
// seconds pass without a byte. One that does not read never starts.
class SlowFarEnd {
 public:
  SlowFarEnd(int master, bool reads)
      : thread_([this, master, reads] {
          if (!reads) return;
          while (!started_) std::this_thread::yield();
          char buf[64];  // a slow reader: small reads
          for (;;) {
            struct pollfd p = {master, POLLIN, 0};
            if (::poll(&p, 1, 10000) <= 0) break;
            const ssize_t n = ::read(master, buf, sizeof buf);
            if (n <= 0) break;  // EIO once the door's side has closed
            got_.append(buf, static_cast<size_t>(n));
          }
        }) {}
  ~SlowFarEnd() {
    started_ = true;
    if (thread_.joinable()) thread_.join();
  }
  SlowFarEnd(const SlowFarEnd&) = delete;
  SlowFarEnd& operator=(const SlowFarEnd&) = delete;

  void Start() { started_ = true; }
  // Waits for the reader to end; what it read.
  const std::string& Join() {
    thread_.join();
    return got_;
  }

 private:
  std::atomic<bool> started_{false};
  std::string got_;
  std::thread thread_;  // last: it starts once the members it uses are made
};

}  // namespace zevtest
