#include "platform/host/terminal.h"

#include <sys/stat.h>
#include <unistd.h>

#include <string>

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
  return std::make_unique<TerminalDisplay>(std::move(options));
}

std::unique_ptr<ScreenMirror> OpenScreenMirror(const std::string& path, std::string* error) {
  // The door goes on without a working mirror; the caller tells the sysop
  // why it stays empty.
  *error = CheckMirrorPath(path);
  return std::make_unique<ScreenMirror>(path);
}

bool StderrIsStdout() {
  struct stat out {
  }, err{};
  return ::fstat(STDOUT_FILENO, &out) == 0 && ::fstat(STDERR_FILENO, &err) == 0 &&
         out.st_dev == err.st_dev && out.st_ino == err.st_ino;
}

bool StdinIsTerminal() {
  return ::isatty(STDIN_FILENO) == 1;
}

std::unique_ptr<Keyboard> OpenLocalKeyboard(bool useTerminal, const std::string& keysPath,
                                            std::string* error) {
  if (!useTerminal && keysPath.empty()) return std::make_unique<NoKeyboard>();
  auto keyboard = std::make_unique<LocalKeyboard>();
  if (useTerminal) keyboard->AddStream(STDIN_FILENO);
  if (!keysPath.empty()) keyboard->AddPath(keysPath, error);
  return keyboard;
}

}  // namespace platform::host
