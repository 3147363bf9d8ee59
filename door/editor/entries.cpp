// The editor's key read and its entries: the line entry (texts, times,
// dates, and the numbers on top of it), the flag sets and the protocol.
#include <algorithm>

#include "door/editor/editor.h"
#include "door/editor/flags.h"
#include "door/frame/pc_ops.h"
#include "door/frame/session.h"
#include "door/frame/text_helpers.h"
#include "door/input/keys.h"

namespace door::editor {

namespace {

constexpr int kTimeField = 20;
constexpr int kFirstDateField = 21;
constexpr int kLastDateField = 24;

// The session watch is held off while the editor is open: its status bar
// would draw over the editor's bottom rows, and its endings wait until the
// editor is done.
uint8_t NextByte() {
  WaitForSysopKey();
  return ReadKeyRaw();
}

bool IsDigit(uint8_t c) {
  return c >= '0' && c <= '9';
}

void WriteText(int column, int row, int cells, const LString& text, bool mask) {
  LString shown = mask ? LString::Repeat('*', text.size()) : text;
  WriteCharsAt(static_cast<int16_t>(column), static_cast<int16_t>(row), shown.Left(cells));
}

// Empties the cell after the text when a character has gone.
void WriteFillAfter(int column, int row, int cells, const LString& text) {
  if (text.size() < cells)
    WriteCharsAt(static_cast<int16_t>(column + text.size()), static_cast<int16_t>(row),
                 LString::Char(kFill));
}

// A typed character for the text at the cursor, by the field's rules; the
// text never grows past the limit.
void Type(int field, uint8_t c, int limit, LString* text, int* cursor) {
  auto insert = [&](uint8_t ch) {
    text->Insert(LString::Char(ch), *cursor + 1);
    ++*cursor;
  };
  if (text->size() >= limit) return;
  if (field == kTimeField || (field >= kFirstDateField && field <= kLastDateField)) {
    // Times and dates: the sysop types the digits and the separators come
    // by themselves; a separator typed in its place is taken as it.
    const bool time = field == kTimeField;
    const bool separatorPlace = *cursor == 2 || (!time && *cursor == 5);
    const uint8_t separator = time ? ':' : '-';
    if (separatorPlace && (c == '-' || (time && c == ':'))) {
      insert(separator);
    } else if (IsDigit(c) || c == ' ') {
      if (separatorPlace) {
        if (text->size() + 2 > limit) return;
        insert(separator);
      }
      insert(c);
    }
    return;
  }
  if (DigitsOnly(field) && !IsDigit(c)) return;
  insert(c);
}

}  // namespace

Key ReadKey() {
  uint8_t b = NextByte();
  if (b != 0) return Key{false, b};
  return Key{true, NextByte()};
}

bool Navigate(EditorState& state, const Key& key) {
  if (key.IsScan(kScanShiftTab) || key.IsScan(kScanUp)) {
    --state.fieldIndex;
    return true;
  }
  if (key.IsScan(kScanDown)) {
    ++state.fieldIndex;
    return true;
  }
  return false;
}

LString LineEntry(EditorState& state, int column, int row, int limit, int cells, LString text,
                  bool mask) {
  const int field = state.fieldIndex;
  const bool timeOrDate = field >= kTimeField && field <= kLastDateField;
  int cursor = text.size();
  for (;;) {
    WriteText(column, row, cells, text, mask);
    SetCursorPos(column + std::min(cursor, cells), row);
    const Key key = ReadKey();
    if (Navigate(state, key)) return text;
    if (key.extended) {
      switch (key.code) {
        case kScanHome:
          if (!timeOrDate) cursor = 0;
          break;
        case kScanLeft:
          if (!timeOrDate) --cursor;
          break;
        case kScanRight:
          if (!timeOrDate) ++cursor;
          break;
        case kScanEnd:
          if (!timeOrDate) cursor = text.size();
          break;
        case kScanDel:
          if (cursor < text.size()) {
            text.Delete(cursor + 1, 1);
            WriteText(column, row, cells, text, mask);
            WriteFillAfter(column, row, cells, text);
          }
          break;
        default:
          break;
      }
      cursor = std::clamp(cursor, 0, text.size());
    } else {
      switch (key.code) {
        case kBackspace:
          if (cursor > 0) {
            text.Delete(cursor, 1);
            --cursor;
            WriteText(column, row, cells, text, mask);
            WriteFillAfter(column, row, cells, text);
          }
          break;
        case kTab:
        case kEnter:
          ++state.fieldIndex;
          return text;
        case kEsc:
          state.lastKey = kEsc;
          return text;
        case kCtrlA:
          return text;
        default:
          if (key.code >= ' ') Type(field, key.code, limit, &text, &cursor);
          break;
      }
    }
    if (state.fieldIndex != field) return text;
  }
}

int32_t NumberEntry(EditorState& state, int32_t value, int32_t maximum, int column, int row,
                    int width, int cells) {
  const int field = state.fieldIndex;
  // Puts the number in the cells, emptying those the last text used
  // beyond it.
  int onScreen = 0;
  auto show = [&](const LString& number) {
    LString shown = number.Left(cells);
    if (shown.size() < onScreen) shown += LString::Repeat(kFill, onScreen - shown.size());
    WriteText(column, row, cells, shown, false);
  };
  for (int round = 0;; ++round) {
    // A number that was refused keeps the sysop in the field, Esc too.
    state.fieldIndex = field;
    if (round > 0) state.lastKey = 1;
    const LString start = IntToText(value);
    show(start);
    const LString text = LineEntry(state, column, row, width, cells, start, false);
    onScreen = std::min(text.size(), cells);
    value = TextToInt(text);
    if (value <= maximum) break;
  }
  // The cells show the number as it is stored ("007" is 7).
  show(IntToText(value));
  return value;
}

void FlagSetEntry(EditorState& state, int set) {
  const int field = state.fieldIndex;
  const Field& place = FieldAt(field);
  const auto column = static_cast<int16_t>(place.column);
  const auto row = static_cast<int16_t>(place.row);
  LString flags = FlagString(state.buffer.Flags(set));
  int cursor = 0;
  while (state.fieldIndex == field) {
    WriteCharsAt(column, row, flags);
    SetCursorPos(column + cursor, row);
    const Key key = ReadKey();
    if (Navigate(state, key)) continue;
    if (key.extended) {
      switch (key.code) {
        case kScanHome:
          cursor = 0;
          break;
        case kScanEnd:
          cursor = 8;
          break;
        case kScanLeft:
          cursor = std::max(cursor - 1, 0);
          break;
        case kScanRight:
          cursor = std::min(cursor + 1, 8);
          break;
        case kScanDel:
          if (cursor < 8) flags.Set(cursor, '-');
          break;
        default:
          break;
      }
      continue;
    }
    const uint8_t c = key.code;
    if (c == 'X' || c == 'x' || c == '-') {
      if (cursor < 8) flags.Set(cursor++, c == '-' ? '-' : 'X');
    } else if (c == kBackspace) {
      if (cursor > 0) flags.Set(--cursor, '-');
    } else if (c == kTab || c == kEnter) {
      ++state.fieldIndex;
    } else if (c == kEsc) {
      state.lastKey = kEsc;
      break;
    }
  }
  WriteCharsAt(column, row, flags);
  uint8_t byte = 0;
  for (int n = 0; n < 8; ++n)
    if (flags[n] == 'X') byte = static_cast<uint8_t>(byte | (1 << n));
  state.buffer.SetFlags(set, byte);
}

void ProtocolEntry(EditorState& state) {
  const int field = state.fieldIndex;
  const Field& place = FieldAt(field);
  while (state.fieldIndex == field) {
    SetCursorPos(place.column, place.row);
    const Key key = ReadKey();
    if (key.extended) {
      Navigate(state, key);
    } else if (key.code == kEsc) {
      SaveQuestion(state);
    } else if (key.code == kTab || key.code == kEnter) {
      ++state.fieldIndex;
    } else if (key.code >= ' ') {
      // A protocol is a letter; control keys are not taken for one.
      state.buffer.SetProtocol(key.code);
      ++state.fieldIndex;
    }
    if (!state.editDone)
      WriteCharsAt(static_cast<int16_t>(place.column), static_cast<int16_t>(place.row),
                   LString::Char(state.buffer.Protocol()));
  }
}

}  // namespace door::editor
