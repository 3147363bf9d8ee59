// zevview FILE: shows the door's screen mirror (ZEVDOOR_SCREEN) live in
// the terminal until q or Ctrl-C, then gives the terminal back as it was.
// With standard output not a terminal, it prints the screen once as text.
//
// zevview --keys FIFO FILE: the same view, and every key typed in the
// terminal goes as it is (the terminal's own bytes and sequences) into
// FIFO, the node's ZEVDOOR_KEYS, so a node without a terminal has a whole
// sysop console: F1-F10, PgUp/PgDn and every ALT key. Ctrl-C quits.
//
// zevview FILE FILE..., zevview DIR: the overview of every node, from the
// state record each door keeps beside its mirror, and a seat at any node
// (tools/view/overview.h).
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "platform/host/cp437.h"
#include "platform/host/screen_mirror.h"
#include "platform/host/terminal_display.h"
#include "tools/view/key_sink.h"
#include "tools/view/overview.h"
#include "tools/view/quit.h"

namespace {

using platform::host::kMirrorBytes;
using platform::host::kMirrorCellBytes;
using platform::host::MirrorImage;
using zevview::AskQuit;
using zevview::kCtrlC;
using zevview::KeySink;
using zevview::kNoticeMs;
using zevview::NowMs;
using zevview::QuitAsked;

// Reads a mirror file; false and the reason when it is not one (yet).
bool ReadMirror(const std::string& path, MirrorImage& image, std::string* problem) {
  return platform::host::ReadWholeMirror(path, &image, problem);
}

// One line of text over a row of the picture, in an attribute.
void Overlay(MirrorImage& image, int row, const std::string& text, uint8_t attribute) {
  for (int c = 0; c < 80; ++c) {
    size_t at = static_cast<size_t>(((row - 1) * 80 + c) * 2);
    image[at] = c < static_cast<int>(text.size()) ? static_cast<uint8_t>(text[c]) : ' ';
    image[at + 1] = attribute;
  }
}

// A blank screen with a line of text on top, while there is no mirror.
void MessageScreen(MirrorImage& image, const std::string& text) {
  for (int i = 0; i < kMirrorCellBytes; i += 2) {
    image[i] = ' ';
    image[i + 1] = 0x07;
  }
  Overlay(image, 1, text, 0x07);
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

int Usage() {
  std::fprintf(
      stderr,
      "usage: zevview FILE                watch a node (the door's ZEVDOOR_SCREEN; q quits)\n"
      "       zevview --keys FIFO FILE    watch it and type to it (its ZEVDOOR_KEYS;"
      " Ctrl-C quits)\n"
      "       zevview FILE FILE...        every node at a glance and a seat at any"
      " (Enter; Ctrl-] back)\n"
      "       zevview DIR                 the same for the mirrors (*.scr) in DIR\n"
      "       zevview --overview FILE...  the same for any number of mirrors\n");
  return 2;
}

bool IsDirectory(const char* path) {
  struct stat st {};
  return ::stat(path, &st) == 0 && S_ISDIR(st.st_mode);
}

}  // namespace

int main(int argc, char** argv) {
  std::string keysPath, path;
  // Several mirrors, a directory of them, or --overview: every node.
  std::vector<std::string> overview;
  if (argc >= 2 && std::strcmp(argv[1], "--overview") == 0) {
    overview.assign(argv + 2, argv + argc);
    if (overview.empty()) return Usage();
  } else if (argc >= 3 && argv[1][0] != '-') {
    overview.assign(argv + 1, argv + argc);
  } else if (argc == 2 && IsDirectory(argv[1])) {
    overview.assign(argv + 1, argv + 2);
  }
  if (!overview.empty()) {
    if (!::isatty(STDOUT_FILENO) || !::isatty(STDIN_FILENO))
      return zevview::PrintOverview(overview);
    return zevview::RunOverview(overview);
  }
  if (argc == 2 && std::strcmp(argv[1], "-h") != 0 && std::strcmp(argv[1], "--help") != 0) {
    path = argv[1];
  } else if (argc == 4 && std::strcmp(argv[1], "--keys") == 0) {
    keysPath = argv[2];
    path = argv[3];
  } else {
    return Usage();
  }
  const bool forwarding = !keysPath.empty();
  if (!::isatty(STDOUT_FILENO)) {
    if (!forwarding) return PrintOnce(path);
    std::fprintf(stderr, "zevview: --keys needs a terminal to read the keys from\n");
    return 2;
  }
  KeySink sink(keysPath);
  if (forwarding) {
    if (!::isatty(STDIN_FILENO)) {
      std::fprintf(stderr, "zevview: --keys needs a terminal to read the keys from\n");
      return 2;
    }
    std::string problem = sink.Prepare();
    if (!problem.empty()) {
      std::fprintf(stderr, "zevview: %s\n", problem.c_str());
      return 1;
    }
  }

  zevview::InstallQuitHandlers();

  platform::host::TerminalOptions options;
  options.outFd = STDOUT_FILENO;
  platform::host::TerminalDisplay display(std::move(options));
  MirrorImage image;
  bool haveScreen = false;
  bool keys = ::isatty(STDIN_FILENO);
  std::string notice;
  int64_t noticeUntil = 0;
  while (!QuitAsked() && !display.Gone()) {
    MirrorImage fresh;
    std::string problem;
    if (ReadMirror(path, fresh, &problem)) {
      image = fresh;
      haveScreen = true;
    } else if (!haveScreen) {
      // Keeps the last screen when the door has gone; waits for the first.
      MessageScreen(image, "zevview: waiting for " + path + ": " + problem +
                               (forwarding ? " (Ctrl-C quits)" : " (q quits)"));
    }
    MirrorImage shownImage = image;
    if (!notice.empty() && NowMs() < noticeUntil) Overlay(shownImage, 25, notice, 0x4F);
    platform::host::ScreenImage shown{shownImage.data(), shownImage[kMirrorCellBytes],
                                      shownImage[kMirrorCellBytes + 1]};
    display.Present(shown, true);  // sends nothing when nothing changed

    // Waits for a key, for room in the FIFO, or for the next look at the
    // mirror; a descriptor of -1 is not waited on.
    pollfd p[2] = {{keys ? STDIN_FILENO : -1, POLLIN, 0}, {sink.WaitFd(), POLLOUT, 0}};
    if (::poll(p, 2, 50) <= 0) continue;
    if (p[1].revents != 0 && !sink.Flush()) {
      notice = "zevview: the door stopped reading " + sink.Path() + "; keys were lost";
      noticeUntil = NowMs() + kNoticeMs;
    }
    if (p[0].revents == 0) continue;
    uint8_t buf[256];
    ssize_t n = ::read(STDIN_FILENO, buf, sizeof buf);
    if (n == 0 || (n < 0 && errno != EINTR && errno != EAGAIN)) keys = false;
    if (n <= 0) continue;
    if (!forwarding) {
      for (ssize_t i = 0; i < n; ++i)
        if (buf[i] == 'q' || buf[i] == 'Q' || buf[i] == kCtrlC) AskQuit();
      continue;
    }
    ssize_t end = 0;
    while (end < n && buf[end] != kCtrlC) ++end;
    if (end < n) AskQuit();
    if (end > 0 && !sink.Send(buf, static_cast<size_t>(end))) {
      notice = "zevview: no door reads " + sink.Path() + "; keys not sent";
      noticeUntil = NowMs() + kNoticeMs;
    }
  }
  display.Suspend();
  return 0;
}
