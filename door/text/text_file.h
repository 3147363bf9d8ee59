// Text and ANSI file display through the output path.
#pragma once

#include <zevdoor/files.h>

#include <vector>

#include "door/frame/lstring.h"

namespace door {}  // namespace door
