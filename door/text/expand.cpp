#include "door/text/expand.h"

// Placeholder bodies; the expansion module replaces them.
namespace door {

LString ExpandCodes(const LString& text) { return text; }
LString TwoDigits(const LString& digits) {
  LString r = digits;
  while (r.size() < 2) r.Insert("0", 1);
  return r;
}

}  // namespace door
