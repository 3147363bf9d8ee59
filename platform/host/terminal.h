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
// *error says why it cannot be written, empty when it can; *leftBehind
// names the probe file made beside it when that could not be removed.
std::unique_ptr<ScreenMirror> OpenScreenMirror(const std::string& path, std::string* error,
                                               std::string* leftBehind);
// True when standard error is the same file as standard output.
bool StderrIsStdout();
// The standard streams that are the caller's own connection: a port's
// line on a descriptor (fd:N, telnet:N; 0 under a super-server) makes
// standard input one when N is 0, and standard output or error one when
// it is the same file or socket as that descriptor; a line named by its
// device path makes each standard stream that is that device one. Nothing for the sysop
// goes to such a stream, and no key is read from it.
struct CallerStreams {
  bool in = false, out = false, err = false;
};
CallerStreams CallerOnStandardStreams();
// True when standard input is a terminal.
bool StdinIsTerminal();
// The local keyboard: the terminal at standard input (when it is one) and
// the file or FIFO ZEVDOOR_KEYS names (empty for none).
std::unique_ptr<Keyboard> OpenLocalKeyboard(bool useTerminal, const std::string& keysPath,
                                            std::string* error);

}  // namespace platform::host
