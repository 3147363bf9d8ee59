#include "door/sysop/hangup.h"

#include "door/frame/session.h"

// Placeholder bodies; the hang-up module replaces them.
namespace door {

void HangUp() {
  if (Session.LocalMode) ExitProgram(0);
}
void StuffKey(uint8_t, uint8_t) {}

}  // namespace door
