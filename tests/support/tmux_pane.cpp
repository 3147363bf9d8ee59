/*
 * Drives a private tmux server through shell command lines that all begin with one prefix, tmux_,
 * naming the socket; the constructor only stores that prefix, so Start has to succeed before Keys
 * and Text have a pane to act on.
 */
#include "tests/support/tmux_pane.h"

#include <cstdio>
#include <cstdlib>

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

TmuxPane::TmuxPane(const std::string& dir) : tmux_("tmux -f /dev/null -S " + dir + "/tmux.sock ") {}

TmuxPane::~TmuxPane() {
  std::system((tmux_ + "kill-server 2>/dev/null").c_str());
}

bool TmuxPane::Start(const std::string& command) {
  // The single quotes hand the command whole to the shell tmux starts, so it must hold no single
  // quote itself.
  return std::system((tmux_ + "new-session -d -x 80 -y 25 '" + command + "'").c_str()) == 0;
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

}  // namespace zevtest
