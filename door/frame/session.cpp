#include "door/frame/session.h"

#include "platform/pc/pc.h"

namespace door {

void ExitProgram(int code) { platform::pc::ThePc().Exit(code); }

}  // namespace door
