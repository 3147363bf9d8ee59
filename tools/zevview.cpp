// zevview FILE: shows the door's screen mirror (ZEVDOOR_SCREEN) live in
// the terminal until q or Ctrl-C, then gives the terminal back as it was.
// With standard output not a terminal, it prints the screen once as text.
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <string>

#include "platform/host/cp437.h"
#include "platform/host/screen_mirror.h"
#include "platform/host/terminal_display.h"

namespace {

using platform::host::kMirrorBytes;
using platform::host::kMirrorCellBytes;
using platform::host::MirrorImage;

volatile std::sig_atomic_t gQuit = 0;
void OnQuit(int) {
  gQuit = 1;
}

// Reads a mirror file; false and the reason when it is not one (yet).
bool ReadMirror(const std::string& path, MirrorImage& image, std::string* problem) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    *problem = std::strerror(errno);
    return false;
  }
  uint8_t buf[kMirrorBytes + 1];
  size_t got = 0;
  while (got < sizeof buf) {
    ssize_t n = ::read(fd, buf + got, sizeof buf - got);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    got += static_cast<size_t>(n);
  }
  ::close(fd);
  if (got != static_cast<size_t>(kMirrorBytes)) {
    *problem = "not a screen mirror (" + std::to_string(got) + " bytes, not 4002)";
    return false;
  }
  std::memcpy(image.data(), buf, kMirrorBytes);
  return true;
}

// A blank screen with a line of text on top, while there is no mirror.
void MessageScreen(MirrorImage& image, const std::string& text) {
  for (int i = 0; i < kMirrorCellBytes; i += 2) {
    image[i] = ' ';
    image[i + 1] = 0x07;
  }
  for (size_t i = 0; i < text.size() && i < 80; ++i) image[i * 2] = static_cast<uint8_t>(text[i]);
  image[kMirrorCellBytes] = 1;
  image[kMirrorCellBytes + 1] = 2;
}

// The screen as 25 lines of UTF-8 text without trailing blanks.
int PrintOnce(const std::string& path) {
  MirrorImage image;
  std::string problem;
  if (!ReadMirror(path, image, &problem)) {
    std::fprintf(stderr, "zevview: %s: %s\n", path.c_str(), problem.c_str());
    return 1;
  }
  for (int row = 0; row < 25; ++row) {
    std::string line;
    int end = 80;
    while (end > 0 &&
           (image[(row * 80 + end - 1) * 2] == ' ' || image[(row * 80 + end - 1) * 2] == 0))
      --end;
    for (int c = 0; c < end; ++c)
      platform::host::AppendUtf8(line, platform::host::kCp437[image[(row * 80 + c) * 2]]);
    std::printf("%s\n", line.c_str());
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2 || std::strcmp(argv[1], "-h") == 0 || std::strcmp(argv[1], "--help") == 0) {
    std::fprintf(stderr, "usage: zevview FILE   (the door's ZEVDOOR_SCREEN file; q quits)\n");
    return 2;
  }
  const std::string path = argv[1];
  if (!::isatty(STDOUT_FILENO)) return PrintOnce(path);

  struct sigaction sa {};
  sa.sa_handler = OnQuit;
  sigemptyset(&sa.sa_mask);
  for (int sig : {SIGINT, SIGTERM, SIGHUP}) sigaction(sig, &sa, nullptr);
  std::signal(SIGPIPE, SIG_IGN);
  platform::host::InstallResizeHandler();

  platform::host::TerminalOptions options;
  options.outFd = STDOUT_FILENO;
  platform::host::TerminalDisplay display(std::move(options));
  MirrorImage image;
  bool haveScreen = false;
  bool keys = ::isatty(STDIN_FILENO);
  while (!gQuit && !display.Gone()) {
    MirrorImage fresh;
    std::string problem;
    if (ReadMirror(path, fresh, &problem)) {
      image = fresh;
      haveScreen = true;
    } else if (!haveScreen) {
      // Keeps the last screen when the door has gone; waits for the first.
      MessageScreen(image, "zevview: waiting for " + path + ": " + problem + " (q quits)");
    }
    platform::host::ScreenImage shown{image.data(), image[kMirrorCellBytes],
                                      image[kMirrorCellBytes + 1]};
    display.Present(shown, true);  // sends nothing when nothing changed

    pollfd p{STDIN_FILENO, POLLIN, 0};
    if (::poll(&p, keys ? 1 : 0, 50) > 0) {
      uint8_t buf[64];
      ssize_t n = ::read(STDIN_FILENO, buf, sizeof buf);
      if (n == 0 || (n < 0 && errno != EINTR && errno != EAGAIN)) keys = false;
      for (ssize_t i = 0; i < n; ++i)
        if (buf[i] == 'q' || buf[i] == 'Q' || buf[i] == 3) gQuit = 1;
    }
  }
  display.Suspend();
  return 0;
}
