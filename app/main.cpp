// zevlc: the last-callers door. The board starts it with the port, node
// and speed; it shows the last callers and ends.
#include <unistd.h>

#include <climits>
#include <cstdio>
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
  std::unique_ptr<host::Display> mirror;
  if (!Env("ZEVDOOR_SCREEN").empty()) mirror = host::OpenScreenMirror(Env("ZEVDOOR_SCREEN"));
  std::string keyError;
  std::unique_ptr<host::Keyboard> keyboard =
      host::OpenLocalKeyboard(terminal != nullptr && isatty(0), Env("ZEVDOOR_KEYS"), &keyError);

  pc::HostPieces pieces;
  pieces.clock = &clock;
  pieces.keyboard = keyboard.get();
  if (terminal) pieces.displays.push_back(terminal.get());
  if (mirror) pieces.displays.push_back(mirror.get());
  pieces.copyConsoleToStdout = terminal == nullptr;
  pieces.blockWhenIdle = Env("ZEVDOOR_NO_IDLE_BLOCK") != "1";
  pieces.terminal = terminal != nullptr;
  pieces.emsKilobytes =
      static_cast<uint32_t>(std::strtoul(Env("ZEVDOOR_EMS_KB").c_str(), nullptr, 10));

  static pc::Pc thePc(pieces);
  pc::InstallPc(&thePc);
  thePc.programPath = ProgramPath(argc > 0 ? argv[0] : nullptr);
  for (int i = 1; i < argc; ++i) thePc.args.emplace_back(argv[i]);
  thePc.LoadProgram();
  if (!keyError.empty()) {
    // The door goes on without those keys; the sysop sees why on the local
    // console (and in a log when standard output is not the terminal).
    std::string line = "ZEVDOOR_KEYS: " + keyError;
    thePc.Console().WriteLine(reinterpret_cast<const uint8_t*>(line.data()), line.size());
    std::fprintf(stderr, "%s\n", line.c_str());
  }

  door::DoorStart();
  app::RunLastCallers();
}
