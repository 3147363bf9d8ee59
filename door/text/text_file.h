// Text and ANSI file display through the output path.
#pragma once

#include "door/frame/lstring.h"

namespace door {

void ShowTextFile(const LString& name, const LString& directory);

}  // namespace door
