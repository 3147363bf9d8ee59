// A small door for the end-to-end tests of running programs: it starts as
// the real door does, loads the drop file, runs ZEVTEST_COMMAND through
// ShellOut (the interactive interpreter when empty) and tells the caller
// "AFTER security=N" with the caller's level as the drop file now has it.
// Then it waits for a key and ends as a session does.
#include <cstdlib>
#include <string>

#include "door/frame/output.h"
#include "door/frame/ra_data.h"
#include "door/frame/session.h"
#include "door/frame/start.h"
#include "door/frame/text_helpers.h"
#include "door/input/keys.h"
#include "platform/pc/boot.h"
#include "door/exec/shell_out.h"

namespace {
std::string Env(const char* name) {
  const char* v = std::getenv(name);
  return v ? v : "";
}
}  // namespace

int main(int argc, char** argv) {
  platform::pc::BootPc(argc, argv);
  door::DoorStart();
  door::OpenDoorData();
  door::SendText("BEFORE\r\n");
  door::ShellOut(door::LString(Env("ZEVTEST_COMMAND")));
  door::SendText("AFTER security=" + door::IntToText(door::Session.ExitInfo->Security()) + "\r\n");
  door::GetKey();
  door::CloseDoorData();
  door::ExitProgram(0);
}
