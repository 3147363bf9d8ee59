#include "app/lastcall.h"

// Placeholder body; the last-callers module replaces it.
namespace app {

void AddSession(const LString&, const LString&) { ++CallerCount; }

}  // namespace app
