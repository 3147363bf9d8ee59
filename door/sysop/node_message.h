// Online messages that RemoteAccess leaves for this node.
#pragma once

namespace door {

void ShowNodeMessage();

}  // namespace door
