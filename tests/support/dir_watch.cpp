/*
 * Waits for a condition by sleeping in poll until inotify reports a change in the directory, then
 * testing it again. The watch starts in the constructor, so a change between a test and the poll
 * stays queued and wakes it.
 */
#include "tests/support/dir_watch.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>

namespace zevtest {

DirWatch::DirWatch(const std::string& dir) : dir_(dir) {
  fd_ = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  constexpr uint32_t kChanges =
      IN_CREATE | IN_DELETE | IN_MODIFY | IN_CLOSE_WRITE | IN_MOVED_FROM | IN_MOVED_TO | IN_ATTRIB;
  if (fd_ < 0 || inotify_add_watch(fd_, dir.c_str(), kChanges) < 0) {
    ADD_FAILURE() << "cannot watch " << dir << " for changes: " << std::strerror(errno);
    if (fd_ >= 0) close(fd_);
    // poll skips a negative descriptor, so WaitUntil then relies on alsoFd and the timeout.
    fd_ = -1;
  }
}

DirWatch::~DirWatch() {
  if (fd_ >= 0) close(fd_);
}

bool DirWatch::WaitUntil(const std::function<bool()>& holds, int timeoutMs, int alsoFd) {
  using Clock = std::chrono::steady_clock;
  const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
  for (;;) {
    if (holds()) return true;
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) return holds();
    pollfd p[2] = {{fd_, POLLIN, 0}, {alsoFd, POLLIN, 0}};
    if (poll(p, 2, static_cast<int>(left)) > 0) {
      alignas(inotify_event) char events[4096];
      // Drained before holds() runs again, so a later change queues a fresh event.
      while (p[0].revents != 0 && read(fd_, events, sizeof events) > 0) {
      }
      // A descriptor at its end stays readable and would make the loop spin, so it counts for one
      // wake-up.
      if (p[1].revents != 0) alsoFd = -1;
    }
  }
}

}  // namespace zevtest
