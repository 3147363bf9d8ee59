// The node's state record beside the screen mirror (platform/host
// node_state.h has its form): who is on, the time left, the idle seconds
// and what the door is doing, for the sysop's overview of every node.
// Without a mirror (ZEVDOOR_SCREEN unset) there is no record and these
// do nothing.
#pragma once

#include <zevdoor/session.h>

#include "door/frame/lstring.h"

namespace door {

// Writes the record when what it is made of changed since the last look
// (the watch calls it on every full check; time left and idle seconds
// run on from the record by themselves), or at once when `now` is set.
void PublishNodeState(bool now = false);
// On a line that waits for its caller (listen:), the record says so while
// the door waits.
void PublishWaitingForCaller();
// The last record of the session: it ended, how, with which exit code.
// It stays until the next session on the node. Run by ExitProgram.
void PublishNodeEnd(int code);

}  // namespace door
