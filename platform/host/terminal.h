// The host side of the sysop's console: the terminal renderer, the screen
// mirror file and the local keyboard sources.
#pragma once

#include <memory>
#include <string>

#include "platform/host/display.h"
#include "platform/host/keyboard.h"
#include "platform/host/screen_mirror.h"

namespace platform::host {

// The renderer on the terminal at standard input/output, or null when
// standard output is not a terminal. It puts the terminal in raw mode and
// restores it at every exit.
std::unique_ptr<Display> OpenTerminalDisplay();
// The mirror file ZEVDOOR_SCREEN names (4002 bytes, replaced atomically).
// *error says why it cannot be written, empty when it can.
std::unique_ptr<ScreenMirror> OpenScreenMirror(const std::string& path, std::string* error);
// True when standard error is the same file as standard output.
bool StderrIsStdout();
// True when standard input is a terminal.
bool StdinIsTerminal();
// The local keyboard: the terminal at standard input (when it is one) and
// the file or FIFO ZEVDOOR_KEYS names (empty for none).
std::unique_ptr<Keyboard> OpenLocalKeyboard(bool useTerminal, const std::string& keysPath,
                                            std::string* error);

}  // namespace platform::host
