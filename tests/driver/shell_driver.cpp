// A small door for the end-to-end tests of running programs: it starts as
// the real door does, loads the drop file, runs ZEVTEST_COMMAND through
// ShellOut (the interactive interpreter when empty) and tells the caller
// "AFTER security=N" with the caller's level as the drop file now has it.
// Then it waits for a key and ends as a session does.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "door/frame/output.h"
#include "door/frame/ra_data.h"
#include "door/frame/session.h"
#include "door/frame/start.h"
#include "door/frame/text_helpers.h"
#include "door/input/keys.h"
#include "platform/host/clock.h"
#include "platform/host/signals.h"
#include "platform/host/terminal.h"
#include "platform/pc/pc.h"
#include "swapexec/shell_out.h"

namespace {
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
  pieces.terminal = terminal != nullptr;
  pieces.emsKilobytes =
      static_cast<uint32_t>(std::strtoul(Env("ZEVDOOR_EMS_KB").c_str(), nullptr, 10));
  static pc::Pc thePc(pieces);
  pc::InstallPc(&thePc);
  thePc.programPath = argv[0];
  for (int i = 1; i < argc; ++i) thePc.args.emplace_back(argv[i]);
  thePc.LoadProgram();

  door::DoorStart();
  door::OpenDoorData();
  door::SendText("BEFORE\r\n");
  door::ShellOut(door::LString(Env("ZEVTEST_COMMAND")));
  door::SendText("AFTER security=" + door::IntToText(door::Session.ExitInfo->Security()) + "\r\n");
  door::GetKey();
  door::CloseDoorData();
  door::ExitProgram(0);
}
