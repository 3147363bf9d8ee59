// LString, the door's one text type, and the _cp literal: the kit's public
// header has them (include/zevdoor/lstring.h).
#pragma once

#include <zevdoor/lstring.h>

#include "platform/host/cp437.h"
