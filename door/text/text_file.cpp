#include "door/text/text_file.h"

// Placeholder body; the display module replaces it.
namespace door {

void ShowTextFile(const LString&, const LString&) {}

}  // namespace door
