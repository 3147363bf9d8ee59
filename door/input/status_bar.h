// The sysop status bar: ten pages on local rows 24 and 25.
#pragma once

#include <zevdoor/sysop.h>
#include <zevdoor/text.h>

#include "door/frame/lstring.h"

namespace door {}  // namespace door
