#include "door/frame/output.h"

#include <cstring>

#include "door/frame/fossil_ops.h"
#include "door/frame/pc_ops.h"
#include "door/frame/session.h"
#include "door/frame/text_helpers.h"
#include "door/input/watch.h"
#include "door/text/expand.h"
#include "platform/pc/pc.h"

namespace door {

namespace {

// The last row of the door's text; rows 24 and 25 are the status bar's.
constexpr int kLastTextRow = 23;
constexpr int kRowBytes = 160;

// Moves rows 2-23 up to rows 1-22 of the text screen, leaving the status
// bar rows as they are.
void ScrollTextArea() {
  uint8_t* screen = platform::pc::ThePc().Mem().Screen();
  std::memmove(screen, screen + kRowBytes, (kLastTextRow - 1) * kRowBytes);
}

}  // namespace

// A pair outside the table uses the index's low 7 bits, so it never reads
// past the table (TEXTCOLOR 128 behaves as 0).
const LString& AnsiColour(int32_t background, int32_t foreground) {
  return AnsiColourTable[static_cast<uint32_t>(16 * background + foreground) & 0x7F];
}

void SendText(const LString& text) {
  WatchTick();

  // A text with nothing to expand is sent as it is, without a copy.
  LString expanded;
  const bool expandedSome = ExpandCodesInto(text, &expanded);
  const LString& out = expandedSome ? expanded : text;
  Session.TextChanged = expandedSome && !(expanded == text);

  if (!Session.LocalMode) FossilWriteBlock(static_cast<uint16_t>(out.size()), out.data());

  // Written in runs that end where the cursor leaves the text area; the
  // area then scrolls and the cursor's row is erased.
  for (int i = 0; i < out.size();) {
    i += LocalWriteUntilRowPast(out.data() + i, out.size() - i, kLastTextRow);
    int column = 0, row = 0;
    GetCursorPos(&column, &row);
    if (row > kLastTextRow) {
      ScrollTextArea();
      SetCursorPos(column, kLastTextRow);
      LocalWriteChar(27);
      LocalWriteChar('[');
      LocalWriteChar('K');
    }
  }
  // The displays are handed the screen once a text, at their own pace.
  platform::pc::ThePc().Present(false);

  CarrierCheck();
}

void SendColoured(int32_t background, int32_t foreground, const LString& text) {
  if (Session.LastBackground != background || Session.LastForeground != foreground)
    SendText(AnsiColour(background, foreground) + text);
  else
    SendText(text);

  if (Session.TextChanged) {
    Session.LastBackground = -1;
    Session.LastForeground = -1;
  } else {
    Session.LastBackground = static_cast<int16_t>(background);
    Session.LastForeground = static_cast<int16_t>(foreground);
  }
}

void SendColouredLine(int32_t background, int32_t foreground, const LString& text) {
  SendColoured(background, foreground, text + "\r\n");
}

void ClearScreen() {
  SendText("\x1b[2J");
}

// A row or column below 1 (a setting of 0, a negative one, or a large one
// that wrapped on 16 bits) goes out as 1, so the sequence is always one
// that terminals read as a position.
void CursorTo(int16_t row, int16_t column) {
  uint8_t sequence[4 + 2 * kMaxDecimal];
  int n = 0;
  sequence[n++] = 27;
  sequence[n++] = '[';
  n += PutDecimal(row < 1 ? 1 : row, sequence + n);
  sequence[n++] = ';';
  n += PutDecimal(column < 1 ? 1 : column, sequence + n);
  sequence[n++] = 'f';
  SendText(LString(sequence, static_cast<size_t>(n)));
}

}  // namespace door
