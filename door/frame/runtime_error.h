// The stop for a failed file operation that has no handling of its own:
// one line on the local console naming the error number and the file,
// then the program ends with the error number as exit code.
#pragma once

#include <zevdoor/files.h>

#include "door/frame/lstring.h"

namespace door {

// The words for an error number ("file not found").
LString RunTimeErrorMeaning(int code);

}  // namespace door
