// Online messages that RemoteAccess leaves for this node (ShowNodeMessage,
// include/zevdoor/sysop.h).
#pragma once

#include <zevdoor/sysop.h>
