#include "door/frame/session.h"

#include "door/frame/fossil_ops.h"
#include "door/frame/node_state.h"
#include "door/frame/session_log.h"
#include "platform/pc/pc.h"

namespace door {

void ExitProgram(int code) {
  // Every ending comes here: whatever the door sent last, the caller's
  // terminal is left in its defaults before the line goes.
  FossilLeaveTerminal();
  LogSessionEnd(code);
  PublishNodeEnd(code);
  platform::pc::ThePc().Exit(code);
}

void NoteEnding(SessionEnding ending, const LString& text) {
  if (Session.Ending != SessionEnding::kNone) return;
  Session.Ending = ending;
  Session.EndingText = text;
  SetDoing(LString("ending " + SessionEndingName()));
}

}  // namespace door
