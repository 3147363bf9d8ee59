// A sysop's terminal for the end-to-end tests: a tmux server of the
// test's own (its socket in a directory of the test) with one 80 x 25
// pane running a command. Keys are typed by their tmux names, the pane
// is read as text, and the server goes with the object, whatever happens.
// What the pane's command writes is piped into a file beside the socket,
// so a wait for the pane looks again each time the command has written.
#pragma once

#include <functional>
#include <string>

namespace zevtest {

class TmuxPane {
 public:
  // Whether tmux is installed (a test without it skips by name).
  static bool Available();

  // The server's socket is dir/tmux.sock; nothing runs until Start.
  explicit TmuxPane(const std::string& dir);
  ~TmuxPane();
  TmuxPane(const TmuxPane&) = delete;
  TmuxPane& operator=(const TmuxPane&) = delete;

  // Runs a shell command line (it expands patterns as the sysop's shell
  // does) in a new session of 80 x 25; false when tmux could not start it.
  bool Start(const std::string& command);
  // Types keys by their tmux names, separated by blanks ("Down Enter",
  // "C-]", "M-s"); false when tmux refused them.
  bool Keys(const std::string& names);
  // The pane's text, a line a row; empty when tmux cannot tell.
  std::string Text() const;
  // Whether the session still runs (its command has not ended).
  bool Running() const;
  // Waits until the pane's text is as `holds` wants it, looking again each
  // time the command writes; false (after a last look) at the timeout.
  bool WaitUntil(const std::function<bool(const std::string&)>& holds, int timeoutMs = 10000) const;
  // Waits until the session has ended.
  bool WaitEnded(int timeoutMs = 10000) const;

 private:
  std::string dir_;
  std::string tmux_;  // the tmux command line with its socket, and a blank
};

}  // namespace zevtest
