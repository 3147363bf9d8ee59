#include "door/input/status_bar.h"

// Placeholder bodies; the status bar module replaces them.
namespace door {

void DrawStatusPage(int) {}
LString PadCut(const LString& text, int n) {
  LString r = text;
  while (r.size() < n) r += ' ';
  return r.Left(n);
}

}  // namespace door
