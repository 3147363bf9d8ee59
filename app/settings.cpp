#include "app/settings.h"

// Placeholder bodies; the settings module replaces them.
namespace app {

LString UpperAscii(const LString& text) { return text; }
void ReadSettings() {}

}  // namespace app
