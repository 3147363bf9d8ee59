#include "platform/host/terminal.h"

#include <unistd.h>

#include <cstdio>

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

std::unique_ptr<Display> OpenScreenMirror(const std::string& path) {
  // The door goes on without a working mirror, but the sysop is told
  // why it stays empty (before the terminal shows the door's screen).
  std::string error = CheckMirrorPath(path);
  if (!error.empty())
    std::fprintf(stderr, "ZEVDOOR_SCREEN: %s%s", error.c_str(),
                 ::isatty(STDERR_FILENO) ? "\r\n" : "\n");
  return std::make_unique<ScreenMirror>(path);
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
