#include "swapexec/shell_out.h"

// Placeholder body; the program runner replaces it.
namespace door {

void ShellOut(const LString&) {}

}  // namespace door
