#include "platform/host/terminal.h"

#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/host/line.h"
#include "platform/host/line_fd.h"
#include "platform/host/local_keyboard.h"
#include "platform/host/screen_mirror.h"
#include "platform/host/terminal_display.h"

namespace platform::host {

std::unique_ptr<Display> OpenTerminalDisplay() {
  if (!::isatty(STDOUT_FILENO)) return nullptr;
  InstallResizeHandler();
  TerminalOptions options;
  options.outFd = STDOUT_FILENO;
  options.keepLastScreen = true;
  // The terminal's modes are not touched yet: the first Present that draws takes it over.
  return std::make_unique<TerminalDisplay>(std::move(options));
}

std::unique_ptr<ScreenMirror> OpenScreenMirror(const std::string& path, std::string* error,
                                               std::string* leftBehind) {
  // The door goes on without a working mirror; the caller tells the sysop
  // why it stays empty.
  *error = CheckMirrorPath(path, leftBehind);
  return std::make_unique<ScreenMirror>(path);
}

bool StderrIsStdout() {
  struct stat out {
  }, err{};
  // A closed stream makes fstat fail and counts as different.
  return ::fstat(STDOUT_FILENO, &out) == 0 && ::fstat(STDERR_FILENO, &err) == 0 &&
         out.st_dev == err.st_dev && out.st_ino == err.st_ino;
}

namespace {

bool SameFile(int a, int b) {
  struct stat x {
  }, y{};
  return ::fstat(a, &x) == 0 && ::fstat(b, &y) == 0 && x.st_dev == y.st_dev && x.st_ino == y.st_ino;
}

// A device line (a pty or a serial device named by its path) that is the
// terminal on descriptor fd.
bool SameDevice(const std::string& path, int fd) {
  struct stat x {
  }, y{};
  return ::stat(path.c_str(), &x) == 0 && S_ISCHR(x.st_mode) && ::fstat(fd, &y) == 0 &&
         S_ISCHR(y.st_mode) && x.st_rdev == y.st_rdev;
}

}  // namespace

CallerStreams CallerOnStandardStreams() {
  CallerStreams streams;
  for (int port = 0; port < 8; ++port) {
    // Only a port the environment names: the default device is no one's.
    const char* named = std::getenv(("ZEVDOOR_PORT" + std::to_string(port + 1)).c_str());
    if (!named || !*named) continue;
    const std::string value = LineSpecForPort(port);
    std::string number;
    for (const char* form : {"fd:", "telnet:"})
      if (value.rfind(form, 0) == 0) number = value.substr(std::strlen(form));
    if (number.empty() && !value.empty() && value[0] == '/') {
      // A board's pty named as the line and left as the standard streams.
      streams.in = streams.in || SameDevice(value, STDIN_FILENO);
      streams.out = streams.out || SameDevice(value, STDOUT_FILENO);
      streams.err = streams.err || SameDevice(value, STDERR_FILENO);
      continue;
    }
    int fd = -1;
    std::string error;
    if (number.empty() || !ParseDescriptor(number, &fd, &error) || !DescriptorOpen(fd, &error))
      continue;
    streams.in = streams.in || fd == STDIN_FILENO;
    streams.out = streams.out || fd == STDOUT_FILENO || SameFile(fd, STDOUT_FILENO);
    streams.err = streams.err || fd == STDERR_FILENO || SameFile(fd, STDERR_FILENO);
  }
  return streams;
}

bool StdinIsTerminal() {
  return ::isatty(STDIN_FILENO) == 1;
}

std::unique_ptr<Keyboard> OpenLocalKeyboard(bool useTerminal, const std::string& keysPath,
                                            std::string* error) {
  if (!useTerminal && keysPath.empty()) return std::make_unique<NoKeyboard>();
  auto keyboard = std::make_unique<LocalKeyboard>();
  if (useTerminal) keyboard->AddStream(STDIN_FILENO);
  // The keyboard is returned whatever AddPath reports, so a terminal stream added above stays
  // usable.
  if (!keysPath.empty()) keyboard->AddPath(keysPath, error);
  return keyboard;
}

}  // namespace platform::host
