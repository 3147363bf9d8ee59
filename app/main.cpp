// zevlc: the last-callers door. The board starts it with the port, node
// and speed; it shows the last callers and ends.
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <memory>
#include <string>

#include "app/last_callers.h"
#include "door/frame/start.h"
#include "platform/host/clock.h"
#include "platform/host/signals.h"
#include "platform/host/terminal.h"
#include "platform/pc/pc.h"

namespace {

// The program's own full path, as DOS hands it to a program.
std::string ProgramPath(const char* argv0) {
  std::string a = argv0 ? argv0 : "";
  if (a.find('/') != std::string::npos) {
    if (a[0] == '/') return a;
    char cwd[PATH_MAX];
    if (getcwd(cwd, sizeof cwd)) return std::string(cwd) + "/" + a;
    return a;
  }
  char buf[PATH_MAX];
  ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
  if (n > 0) return std::string(buf, static_cast<size_t>(n));
  return a;
}

std::string Env(const char* name) {
  const char* v = std::getenv(name);
  return v ? v : "";
}

}  // namespace

int main(int argc, char** argv) {
  using namespace platform;
  host::InstallSignalHandlers();
  static host::SystemClock clock;

  std::unique_ptr<host::Display> terminal = host::OpenTerminalDisplay();
  std::unique_ptr<host::ScreenMirror> mirror;
  std::string mirrorError;
  if (!Env("ZEVDOOR_SCREEN").empty())
    mirror = host::OpenScreenMirror(Env("ZEVDOOR_SCREEN"), &mirrorError);
  std::string keyError;
  std::unique_ptr<host::Keyboard> keyboard =
      host::OpenLocalKeyboard(terminal != nullptr && isatty(0), Env("ZEVDOOR_KEYS"), &keyError);

  pc::HostPieces pieces;
  pieces.clock = &clock;
  pieces.keyboard = keyboard.get();
  if (terminal) pieces.displays.push_back(terminal.get());
  if (mirror) pieces.displays.push_back(mirror.get());
  pieces.copyConsoleToStdout = terminal == nullptr;
  pieces.stderrIsStdout = host::StderrIsStdout();
  pieces.blockWhenIdle = Env("ZEVDOOR_NO_IDLE_BLOCK") != "1";
  pieces.terminal = terminal != nullptr;
  pieces.emsKilobytes =
      static_cast<uint32_t>(std::strtoul(Env("ZEVDOOR_EMS_KB").c_str(), nullptr, 10));

  static pc::Pc thePc(pieces);
  pc::InstallPc(&thePc);
  thePc.programPath = ProgramPath(argc > 0 ? argv[0] : nullptr);
  for (int i = 1; i < argc; ++i) thePc.args.emplace_back(argv[i]);
  thePc.LoadProgram();
  // The door goes on without the keys or the mirror it cannot use; the
  // sysop sees why, once, on the local console (and in a log when standard
  // output is not the terminal) and on standard error.
  auto report = [](const std::string& line, bool onScreen) {
    pc::ThePc().Report(reinterpret_cast<const uint8_t*>(line.data()), line.size(), onScreen);
  };
  if (!keyError.empty()) report("ZEVDOOR_KEYS: " + keyError, true);
  if (mirror) {
    if (!mirrorError.empty()) {
      report("ZEVDOOR_SCREEN: " + mirrorError, true);
      mirror->Reported();
    }
    // A mirror that stops working later is told of without drawing on
    // the door's screen.
    mirror->onFailure = [report](const std::string& why) {
      report("ZEVDOOR_SCREEN: " + why, false);
    };
  }

  door::DoorStart();
  app::RunLastCallers();
}
