// The tests' main: GoogleTest's, with SIGPIPE caught first. Many tests
// write to a door, a program or a terminal that may have gone by then; such
// a write fails with EPIPE, which the test checks where it matters, and
// never kills the whole test process. The signal is caught by a handler
// that does nothing rather than ignored, so that every program a test
// starts (the door, sz and rz, tmux, a shell) gets it in its default
// disposition, as a board or a terminal would start it.
#include <gtest/gtest.h>

#include <csignal>

namespace {
void NoteBrokenPipe(int) {}
}  // namespace

int main(int argc, char** argv) {
  struct sigaction caught {};
  caught.sa_handler = NoteBrokenPipe;
  sigemptyset(&caught.sa_mask);
  caught.sa_flags = SA_RESTART;
  sigaction(SIGPIPE, &caught, nullptr);
  testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
