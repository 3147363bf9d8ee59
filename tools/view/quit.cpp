/*
 * Signal handlers and AskQuit set one flag that QuitAsked reads; nothing here clears it, so a
 * request once made stands.
 */
#include "tools/view/quit.h"

#include <chrono>
#include <csignal>

#include "platform/host/terminal_display.h"

namespace zevview {

namespace {

volatile std::sig_atomic_t gQuit = 0;
void OnQuit(int) {
  gQuit = 1;
}

}  // namespace

void InstallQuitHandlers() {
  // The flags stay zero, without SA_RESTART, so a blocked read fails with EINTR and its caller can
  // check QuitAsked.
  struct sigaction sa {};
  sa.sa_handler = OnQuit;
  sigemptyset(&sa.sa_mask);
  for (int sig : {SIGINT, SIGTERM, SIGHUP}) sigaction(sig, &sa, nullptr);
  std::signal(SIGPIPE, SIG_IGN);
  platform::host::InstallResizeHandler();
}

bool QuitAsked() {
  return gQuit != 0;
}

void AskQuit() {
  gQuit = 1;
}

int64_t NowMs() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

}  // namespace zevview
