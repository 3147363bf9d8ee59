#include "door/sysop/hotkeys.h"

#include "door/frame/pc_ops.h"

// Placeholder body; the hot-key module replaces it.
namespace door {

int32_t SysopKeys() {
  uint8_t b = ReadKeyRaw();
  if (b == 0) return 256 + ReadKeyRaw();
  return b;
}

}  // namespace door
