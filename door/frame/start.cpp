#include "door/frame/start.h"

#include "door/frame/session.h"
#include "platform/pc/pc.h"

// Placeholder; the start-up module replaces it.
namespace door {

void DoorStart() {}
void ShowUsage() { ExitProgram(0); }
void DetectMultitasker() {}
void StartFossil() {}
LString ParamStr(int i) {
  auto& pc = platform::pc::ThePc();
  if (i == 0) return LString(pc.programPath);
  if (i < 1 || i > static_cast<int>(pc.args.size())) return LString();
  return LString(pc.args[static_cast<size_t>(i - 1)]);
}
int ParamCount() { return static_cast<int>(platform::pc::ThePc().args.size()); }

}  // namespace door
