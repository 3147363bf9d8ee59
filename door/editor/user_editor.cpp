#include "door/editor/user_editor.h"

// Placeholder body; the editor module replaces it.
namespace door {

void UserEditor() {}

}  // namespace door
