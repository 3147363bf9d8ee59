#include "app/last_callers.h"

#include "door/frame/session.h"

// Placeholder body; the application module replaces it.
namespace app {

void RunLastCallers() { door::ExitProgram(0); }

}  // namespace app
