#include "door/sysop/node_message.h"

// Placeholder body; the node-message module replaces it.
namespace door {

void ShowNodeMessage() {}

}  // namespace door
