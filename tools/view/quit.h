// What the single view and the overview share around their loops: the
// signals that end them, the key that quits, the clock they wait by and
// how long a notice stays on the bottom row.
#pragma once

#include <cstdint>

namespace zevview {

inline constexpr uint8_t kCtrlC = 3;
// How long a notice stays on the bottom row.
inline constexpr int kNoticeMs = 3000;

// SIGINT, SIGTERM and SIGHUP ask the loop to end; SIGPIPE is ignored (a
// key FIFO whose door has gone fails the write instead); the terminal's
// resizes are counted (platform::host::TerminalResizes).
void InstallQuitHandlers();
// True once a signal or AskQuit asked the loop to end.
bool QuitAsked();
void AskQuit();

// Monotonic milliseconds (the steady clock).
int64_t NowMs();

}  // namespace zevview
