#include "door/editor/flags.h"

namespace door {

LString FlagString(uint8_t flags) {
  LString r;
  for (int bit = 0; bit < 8; ++bit) r += static_cast<uint8_t>((flags >> bit) & 1 ? 'X' : '-');
  return r;
}

}  // namespace door
