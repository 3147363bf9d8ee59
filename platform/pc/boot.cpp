#include "platform/pc/boot.h"

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>

#include "platform/host/clock.h"
#include "platform/host/cp437.h"
#include "platform/host/signals.h"
#include "platform/host/terminal.h"

namespace platform::pc {

namespace {

std::string Env(const char* name) {
  const char* v = std::getenv(name);
  return v ? v : "";
}

}  // namespace

Pc& BootPc(int argc, char** argv, const host::InstalledNames& names) {
  host::InstallSignalHandlers();
  // The host pieces live as long as the program: the PC borrows them.
  static host::SystemClock clock;
  // A caller on standard output (a super-server's socket, a pty passed as
  // the line) never gets the sysop's screen, and a caller on standard
  // input never types the sysop's keys.
  const host::CallerStreams caller = host::CallerOnStandardStreams();
  static std::unique_ptr<host::Display> terminal =
      caller.out ? nullptr : host::OpenTerminalDisplay();
  static std::unique_ptr<host::ScreenMirror> mirror;
  std::string mirrorError, mirrorLeftBehind;
  if (!Env("ZEVDOOR_SCREEN").empty())
    mirror = host::OpenScreenMirror(Env("ZEVDOOR_SCREEN"), &mirrorError, &mirrorLeftBehind);
  std::string keyError;
  static std::unique_ptr<host::Keyboard> keyboard = host::OpenLocalKeyboard(
      terminal != nullptr && !caller.in && host::StdinIsTerminal(), Env("ZEVDOOR_KEYS"), &keyError);

  HostPieces pieces;
  pieces.clock = &clock;
  pieces.keyboard = keyboard.get();
  if (terminal) pieces.displays.push_back(terminal.get());
  if (mirror) pieces.displays.push_back(mirror.get());
  pieces.copyConsoleToStdout = terminal == nullptr;
  pieces.stderrIsStdout = host::StderrIsStdout();
  pieces.stdoutIsCaller = caller.out;
  pieces.stderrIsCaller = caller.err;
  pieces.blockWhenIdle = Env("ZEVDOOR_NO_IDLE_BLOCK") != "1";
  pieces.terminal = terminal != nullptr;
  pieces.emsKilobytes =
      static_cast<uint32_t>(std::strtoul(Env("ZEVDOOR_EMS_KB").c_str(), nullptr, 10));

  static Pc thePc(pieces);
  InstallPc(&thePc);
  thePc.programPath = host::ExecutablePath(argc > 0 ? argv[0] : nullptr);
  const host::ProgramHome home = host::FindProgramHome(thePc.programPath, names);
  if (!home.sharedDir.empty()) {
    thePc.settingsDir = home.settingsDir;
    thePc.sharedDir = home.sharedDir;
  }
  for (int i = 1; i < argc; ++i) thePc.args.emplace_back(argv[i]);
  thePc.LoadProgram();

  // The door goes on without the keys or the mirror it cannot use; the
  // sysop sees why, once, on the local console (and in a log when standard
  // output is not the terminal) and on standard error.
  // The reasons repeat the settings' values: their control bytes show as
  // ^X, so each report stays one line.
  auto report = [](const std::string& text, bool onScreen) {
    const std::string line = host::VisibleControls(text);
    ThePc().Report(reinterpret_cast<const uint8_t*>(line.data()), line.size(), onScreen, true);
  };
  if (!keyError.empty()) report("ZEVDOOR_KEYS: " + keyError, true);
  if (!mirrorLeftBehind.empty()) report("ZEVDOOR_SCREEN: " + mirrorLeftBehind, true);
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
  return thePc;
}

}  // namespace platform::pc
