#include "door/frame/output.h"

#include "door/frame/fossil_ops.h"
#include "door/frame/pc_ops.h"
#include "door/frame/session.h"

// Placeholder; the output module replaces it.
namespace door {

const LString AnsiColourTable[128] = {};
const LString& AnsiColour(int32_t background, int32_t foreground) {
  return AnsiColourTable[(16 * background + foreground) & 0x7F];
}
void SendText(const LString& text) {
  if (!Session.LocalMode) FossilWriteBlock(static_cast<uint16_t>(text.size()), text.data());
  for (int i = 0; i < text.size(); ++i) LocalWriteChar(text[i]);
}
void SendColoured(int32_t, int32_t, const LString& text) { SendText(text); }
void SendColouredLine(int32_t b, int32_t f, const LString& text) { SendColoured(b, f, text + "\r\n"); }
void ClearScreen() { SendText("\x1b[2J"); }
void CursorTo(int16_t, int16_t) {}

}  // namespace door
