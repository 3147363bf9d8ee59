#include "door/input/watch.h"

#include "door/frame/fossil_ops.h"
#include "door/frame/session.h"
#include "platform/pc/pc.h"

// Placeholder bodies; the watch module replaces them.
namespace door {

int32_t SecondsOfDay() {
  auto t = platform::pc::ThePc().GetTime();
  return t.hour * 3600 + t.minute * 60 + t.second;
}
int32_t TimeLeftMinutes() { return 0; }
int32_t TimeLeftSeconds() { return 0; }
void WatchTick() {}
bool CarrierCheck() {
  if (Session.LocalMode || FossilCarrier()) return true;
  ExitProgram(0);
}

}  // namespace door
