// Waiting for what a program writes into a directory: the mirror and the
// state record a door replaces, a session log it appends to, the file a
// tmux pane's output is piped into. The watch (inotify) is set before the
// first look, so no change between a look and the wait is missed; the wait
// blocks in poll() until the directory changes, then looks again.
#pragma once

#include <functional>
#include <string>

namespace zevtest {

class DirWatch {
 public:
  // Fails the test (with the reason) when the directory cannot be watched.
  explicit DirWatch(const std::string& dir);
  ~DirWatch();
  DirWatch(const DirWatch&) = delete;
  DirWatch& operator=(const DirWatch&) = delete;

  // Looks with `holds` at once and after every change in the directory
  // until it holds (true) or timeoutMs has passed (false, after one last
  // look). A descriptor that becomes readable (a process descriptor: the
  // program has ended) wakes the wait for a look too, once.
  bool WaitUntil(const std::function<bool()>& holds, int timeoutMs, int alsoFd = -1);

 private:
  std::string dir_;
  int fd_ = -1;
};

}  // namespace zevtest
