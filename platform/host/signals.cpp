/*
 * Records the latest hangup, terminate or interrupt signal in a flag that callers poll.
 */
#include "platform/host/signals.h"

#include <csignal>

namespace platform::host {

namespace {
volatile std::sig_atomic_t gSignal = 0;
void OnSignal(int sig) { gSignal = sig; }
}  // namespace

void InstallSignalHandlers() {
  struct sigaction sa {};
  sa.sa_handler = OnSignal;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = 0;  // no SA_RESTART: a waiting poll() wakes up
  sigaction(SIGHUP, &sa, nullptr);
  sigaction(SIGTERM, &sa, nullptr);
  sigaction(SIGINT, &sa, nullptr);
  // Writing to a closed pipe then fails with EPIPE instead of ending the process.
  struct sigaction ign {};
  ign.sa_handler = SIG_IGN;
  sigaction(SIGPIPE, &ign, nullptr);
}

// Also true after SIGTERM or SIGINT; once set it stays true.
bool HangupSignalled() { return gSignal != 0; }
int SignalNumber() { return gSignal; }

}  // namespace platform::host
