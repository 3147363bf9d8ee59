// Text and ANSI file display through the output path.
#pragma once

#include <vector>

#include "door/frame/lstring.h"

namespace door {

// Shows the file; false when none of the places has it or it cannot be
// opened.
bool ShowTextFile(const LString& name, const LString& directory);
// The places a file is looked for, in the order they are tried (the last
// one that has it wins).
std::vector<LString> TextFilePlaces(const LString& name, const LString& directory);

}  // namespace door
