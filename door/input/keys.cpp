#include "door/input/keys.h"

#include "door/frame/fossil_ops.h"
#include "door/frame/pc_ops.h"
#include "door/frame/session.h"
#include "door/input/watch.h"
#include "door/sysop/hotkeys.h"
#include "platform/pc/pc.h"

// Placeholder bodies; the key input module replaces them.
namespace door {

bool LocalKeyReady() { return DosKeyWaiting(); }
bool RemoteCharReady() { return !Session.LocalMode && FossilCharReady(); }
uint8_t RemoteRead() {
  while (!RemoteCharReady()) ReleaseTimeSlice();
  return FossilReadChar();
}
void Wait(int32_t hundredths) {
  auto& clock = platform::pc::ThePc().Clock();
  int64_t end = clock.MonotonicMs() + hundredths * 10;
  while (clock.MonotonicMs() < end && !LocalKeyReady() && !RemoteCharReady()) ReleaseTimeSlice();
}
void ReleaseTimeSlice() { platform::pc::ThePc().ReleaseTimeSlice(); }
int32_t GetKey() {
  while (!LocalKeyReady() && !RemoteCharReady()) Wait(4);
  if (LocalKeyReady()) return SysopKeys();
  return RemoteRead();
}

}  // namespace door
