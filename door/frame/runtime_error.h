// The stop for a failed file operation that has no handling of its own:
// one line on the local console naming the error number and the file,
// then the program ends with the error number as exit code.
#pragma once

#include "door/frame/lstring.h"

namespace door {

// DOS error numbers and the Pascal-style ones the door uses.
inline constexpr int kErrFileNotFound = 2;
inline constexpr int kErrPathNotFound = 3;
inline constexpr int kErrAccessDenied = 5;
inline constexpr int kErrReadPastEnd = 100;
inline constexpr int kErrDiskWrite = 101;

[[noreturn]] void RunTimeError(int code, const LString& path);
// The words for an error number ("file not found").
LString RunTimeErrorMeaning(int code);

}  // namespace door
