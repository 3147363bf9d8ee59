#include "platform/host/terminal.h"

// Placeholder bodies; the terminal module replaces them.
namespace platform::host {

std::unique_ptr<Display> OpenTerminalDisplay() { return nullptr; }
std::unique_ptr<Display> OpenScreenMirror(const std::string&) { return nullptr; }
std::unique_ptr<Keyboard> OpenLocalKeyboard(bool, const std::string&, std::string*) {
  return std::make_unique<NoKeyboard>();
}

}  // namespace platform::host
