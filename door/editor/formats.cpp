// The fields that are neither plain texts nor plain numbers: the password,
// the sex, the date format and the Edit flags window.
#include "door/editor/editor.h"
#include "door/editor/flags.h"
#include "door/frame/pc_ops.h"
#include "door/frame/text_helpers.h"

namespace door::editor {

namespace {

// PasswordQuestion loops only while fieldIndex has this value, so it must stay equal to the
// password's index among the fields.
constexpr int kPasswordField = 3;
constexpr int kPasswordColumn = 13;
constexpr int kPasswordRow = 5;
constexpr int kPasswordMax = 15;
constexpr int kPasswordCells = 16;

void Write(int column, int row, int16_t foreground, const LString& text) {
  WriteAt(static_cast<int16_t>(column), static_cast<int16_t>(row), foreground, kBlue, text);
}

// The stored password counts only when it matches its checksum.
bool PasswordKnown(const ExitInfoRecord& record) {
  return PasswordCrc32(record.Password()) == record.PasswordCrc();
}

// Tab, Enter, the cursor keys and Esc in the choice fields.
void ChoiceKey(EditorState& state, const Key& key) {
  // Navigate gets the key first; only a key it does not take can step to the next field or open
  // the save question.
  if (Navigate(state, key)) return;
  if (key.Is(kTab) || key.Is(kEnter))
    ++state.fieldIndex;
  else if (key.Is(kEsc))
    SaveQuestion(state);
}

// The Edit flags window: 17 options, each "Y" or "N" at column 73.
constexpr const char* kOptionLabels[17] = {
    "            Deleted : \xB1", "       Clear screen :", "        More prompt :",
    "               ANSI :",      "            No-kill :", "      Xfer priority :",
    " Full screen editor :",      "         Quiet mode :", "           Hot-keys :",
    "             Avatar :",      " Full screen viewer :", "             Hidden :",
    "      Page priority :",      "    No new echomail :", "              Guest :",
    "          Post bill :",      " Selected mail only :",
};
constexpr int kOptionRows = 17;
constexpr int kWindowColumn = 50;
constexpr int kLabelColumn = 51;
constexpr int kValueColumn = 73;
constexpr int kFirstOptionRow = 3;  // screen row of option 1

// The character at index n stands for bit n, so 05h becomes YNYNNNNN.
LString OptionString(uint8_t bits) {
  LString s;
  for (int n = 0; n < 8; ++n) s += static_cast<uint8_t>((bits >> n) & 1 ? 'Y' : 'N');
  return s;
}

// Reverses OptionString and reads eight characters; anything but a capital Y leaves its bit clear.
uint8_t OptionBits(const LString& s) {
  uint8_t bits = 0;
  for (int n = 0; n < 8; ++n)
    if (s[n] == 'Y') bits = static_cast<uint8_t>(bits | (1 << n));
  return bits;
}

// Works directly on the buffer: each pass of the loop stores the options before it waits for a
// key, so Esc closes the window and keeps the changes.
void FlagsWindow(EditorState& state) {
  ExitInfoRecord& record = state.buffer;
  Write(kWindowColumn, 2, kBoxFg, "╒════════════ Edit flags ╕"_cp);
  for (int row = 3; row <= 19; ++row)
    Write(kWindowColumn, row, kBoxFg, "│                        │"_cp);
  Write(kWindowColumn, 20, kBoxFg, "╘════════════════════════╛"_cp);
  for (int i = 0; i < kOptionRows; ++i)
    Write(kLabelColumn, kFirstOptionRow + i, kValueFg, kOptionLabels[i]);

  LString first = OptionString(record.Attribute());
  LString second = OptionString(record.Attribute2());
  auto storeAndShow = [&] {
    record.SetAttribute(OptionBits(first));
    record.SetAttribute2(OptionBits(second));
    for (int i = 0; i < kOptionRows; ++i) {
      // Rows 0 to 7 come from the first byte, 8 to 15 from the second. The last row shows Y only
      // for the exact value 1; another value stays stored until Y or N is pressed there.
      uint8_t value = i < 8    ? first[i]
                      : i < 16 ? second[i - 8]
                               : (record.Attribute3() == 1 ? 'Y' : 'N');
      Write(kValueColumn, kFirstOptionRow + i, kValueFg, LString::Char(value));
    }
  };

  int current = 1;
  for (;;) {
    // Steps past either end wrap here, before current is used: 18 becomes 1 and 0 becomes 17,
    // which keeps the indexes below in range.
    if (current > kOptionRows) current = 1;
    if (current < 1) current = kOptionRows;
    storeAndShow();
    SetCursorPos(kValueColumn, current + 2);
    const Key key = ReadKey();
    // "H" and "P" are also what the Up and Down keys send after their 0.
    if (key.Is('H') || key.IsScan(kScanUp)) {
      --current;
    } else if (key.Is('P') || key.IsScan(kScanDown)) {
      ++current;
    } else if (key.Is('Y') || key.Is('y') || key.Is('N') || key.Is('n')) {
      const uint8_t value = key.code == 'Y' || key.code == 'y' ? 'Y' : 'N';
      // current counts from 1 and the strings from 0: option 8 sets index 7 of the first, option 9
      // index 0 of the second.
      if (current <= 8)
        first.Set(current - 1, value);
      else if (current <= 16)
        second.Set(current - 9, value);
      else
        record.SetAttribute3(value == 'Y' ? 1 : 0);
      ++current;
    } else if (key.Is(kEsc)) {
      break;
    }
  }
  record.SetAttribute(OptionBits(first));
  record.SetAttribute2(OptionBits(second));
}

}  // namespace

void DrawPassword(const ExitInfoRecord& record) {
  Write(kPasswordColumn, kPasswordRow, kValueFg, LString::Repeat(kFill, kPasswordCells));
  const LString password = record.Password();
  Write(kPasswordColumn, kPasswordRow, kValueFg,
        PasswordKnown(record) ? LString::Repeat('*', password.size()) : "■ YEAH RIGHT ■▒▒"_cp);
}

void PasswordQuestion(EditorState& state) {
  // Set again after an entry, which has overwritten the prompt; other keys leave the prompt
  // standing.
  bool ask = true;
  while (state.fieldIndex == kPasswordField) {
    if (ask) Write(kPasswordColumn, kPasswordRow, kValueFg, "Enter new password (y,n) ▒"_cp);
    ask = false;
    // The prompt starts at column 13, so its 26th and last character is at column 38.
    SetCursorPos(38, kPasswordRow);
    const Key key = ReadKey();
    if (Navigate(state, key)) continue;
    if (key.Is(kTab) || key.Is('N') || key.Is('n')) {
      ++state.fieldIndex;
    } else if (key.Is('Y') || key.Is('y')) {
      Write(kPasswordColumn, kPasswordRow, kValueFg,
            LString::Repeat(kFill, kPasswordCells) + "           ");
      ExitInfoRecord& record = state.buffer;
      // A stored text that does not match its checksum is not offered for editing; the entry then
      // starts empty.
      const LString start = PasswordKnown(record) ? record.Password() : LString();
      const LString typed = LineEntry(state, kPasswordColumn, kPasswordRow, kPasswordMax,
                                      kPasswordCells, start, true);
      if (!typed.empty()) {
        // Text and checksum come from the same capitals, so PasswordKnown holds afterwards: ab1 is
        // stored as AB1 with the checksum of AB1.
        const LString text = UpperText(typed);
        record.SetPasswordCrc(PasswordCrc32(text));
        record.SetPassword(text);
      }
      // Esc in the entry goes on to the save question.
      if (state.lastKey == kEsc) return;
      ask = true;
    }
  }
}

void SexChoice(EditorState& state) {
  const int field = state.fieldIndex;
  const Field& place = FieldAt(field);
  while (state.fieldIndex == field && !state.editDone) {
    SetCursorPos(place.column, place.row);
    const Key key = ReadKey();
    uint8_t sex = state.buffer.Sex();
    if (key.Is(' ')) ++sex;
    if (key.Is('M') || key.Is('m')) sex = 1;
    if (key.Is('F') || key.Is('f')) sex = 2;
    if (key.Is('U') || key.Is('u')) sex = 0;
    // Space steps 0, 1, 2 and back to 0 through this check. A stored value above 2 also becomes 0
    // here, even on a key that chooses no sex.
    if (sex > 2) sex = 0;
    // Stored before ChoiceKey, because the save question it may open writes the buffer to the
    // file.
    state.buffer.SetSex(sex);
    Write(place.column, place.row, kValueFg, SexName(sex));
    ChoiceKey(state, key);
  }
}

void DrawDateFormat(const ExitInfoRecord& record) {
  const Field& place = FieldAt(29);
  const LString name = DateFormatName(record.DateFormat());
  // For DD-MM-YY the slots write DD, MM and YY at offsets 0, 3 and 6; the cells between them are
  // left as they are.
  for (int slot = 0; slot < 3; ++slot)
    Write(place.column + 3 * slot, place.row, kValueFg, name.Copy(1 + 3 * slot, 2));
}

// Space steps 0, 1, 2, 3 and back to 0, and takes a value above 3 to 0 as well; other keys store
// the value unchanged.
void DateFormatChoice(EditorState& state) {
  const int field = state.fieldIndex;
  const Field& place = FieldAt(field);
  while (state.fieldIndex == field && !state.editDone) {
    SetCursorPos(place.column, place.row);
    const Key key = ReadKey();
    uint8_t format = state.buffer.DateFormat();
    // A value without a name is kept until the sysop chooses one.
    if (key.Is(' ')) format = format >= 3 ? 0 : static_cast<uint8_t>(format + 1);
    state.buffer.SetDateFormat(format);
    DrawDateFormat(state.buffer);
    ChoiceKey(state, key);
  }
}

void OptionsField(EditorState& state) {
  const int field = state.fieldIndex;
  const Field& place = FieldAt(field);
  // An answered save question sets editDone and ends the loop; Esc in that question does not, so
  // the field goes on reading keys.
  while (state.fieldIndex == field && !state.editDone) {
    SetCursorPos(place.column, place.row);
    const Key key = ReadKey();
    if (Navigate(state, key)) continue;
    if (key.Is(kTab)) {
      ++state.fieldIndex;
    } else if (key.Is(kEsc)) {
      SaveQuestion(state);
    } else if (key.Is(kEnter)) {
      FlagsWindow(state);
      // The window has covered part of the editor, which is therefore drawn again.
      DrawEditor(state);
    }
  }
}

}  // namespace door::editor
