#include "tests/support/tmux_pane.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "tests/support/dir_watch.h"

namespace zevtest {

namespace {

// A shell command's output, or "" when it cannot run.
std::string Capture(const std::string& command) {
  std::string out;
  if (FILE* p = popen(command.c_str(), "r")) {
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    pclose(p);
  }
  return out;
}

}  // namespace

bool TmuxPane::Available() {
  return std::system("command -v tmux >/dev/null 2>&1") == 0;
}

TmuxPane::TmuxPane(const std::string& dir)
    : dir_(dir), tmux_("tmux -f /dev/null -S " + dir + "/tmux.sock ") {}

TmuxPane::~TmuxPane() {
  std::system((tmux_ + "kill-server 2>/dev/null").c_str());
}

bool TmuxPane::Start(const std::string& command) {
  // The pipe is set before the command may write: the session starts with
  // a shell that waits for the pipe's signal, then becomes the command.
  const std::string started = "started-" + std::to_string(reinterpret_cast<uintptr_t>(this));
  if (std::system((tmux_ + "new-session -d -x 80 -y 25 'tmux -S " + dir_ + "/tmux.sock wait-for " +
                   started + "; exec " + command + "'")
                      .c_str()) != 0)
    return false;
  const bool piped =
      std::system((tmux_ + "pipe-pane -t 0 'cat >> " + dir_ + "/pane.out'").c_str()) == 0;
  return std::system((tmux_ + "wait-for -S " + started).c_str()) == 0 && piped;
}

bool TmuxPane::Keys(const std::string& names) {
  return std::system((tmux_ + "send-keys -t 0 " + names).c_str()) == 0;
}

std::string TmuxPane::Text() const {
  return Capture(tmux_ + "capture-pane -p -t 0");
}

bool TmuxPane::Running() const {
  return std::system((tmux_ + "has-session 2>/dev/null").c_str()) == 0;
}

bool TmuxPane::WaitUntil(const std::function<bool(const std::string&)>& holds,
                         int timeoutMs) const {
  DirWatch watch(dir_);
  return watch.WaitUntil([&] { return holds(Text()); }, timeoutMs);
}

bool TmuxPane::WaitEnded(int timeoutMs) const {
  // The pane's end closes the pipe's file.
  DirWatch watch(dir_);
  return watch.WaitUntil([&] { return !Running(); }, timeoutMs);
}

}  // namespace zevtest
