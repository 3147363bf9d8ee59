// The user editor's own pieces, shared by its files: the state of one
// editing run, the fields' places and kinds, the key read, the entries and
// the drawing. Only UserEditor (user_editor.h) is used outside the editor.
#pragma once

#include <array>
#include <cstdint>

#include "door/frame/lstring.h"
#include "door/frame/records.h"

namespace door::editor {

inline constexpr int kFieldCount = 45;
// FieldIndex after the save question: no entry names it, so every entry
// loop that is still open ends.
inline constexpr int kFieldsClosed = 100;

inline constexpr uint8_t kEsc = 27;
inline constexpr uint8_t kTab = 9;
inline constexpr uint8_t kEnter = 13;
inline constexpr uint8_t kBackspace = 8;
inline constexpr uint8_t kCtrlA = 1;
// Scan codes of the extended keys the editor knows.
inline constexpr uint8_t kScanShiftTab = 15;
inline constexpr uint8_t kScanHome = 71;
inline constexpr uint8_t kScanUp = 72;
inline constexpr uint8_t kScanLeft = 75;
inline constexpr uint8_t kScanRight = 77;
inline constexpr uint8_t kScanEnd = 79;
inline constexpr uint8_t kScanDown = 80;
inline constexpr uint8_t kScanDel = 83;

// The editor's colours: values white on blue, boxes light blue on blue,
// the save question light red on blue.
inline constexpr int16_t kValueFg = 15;
inline constexpr int16_t kBoxFg = 9;
inline constexpr int16_t kQuestionFg = 12;
inline constexpr int16_t kBlue = 1;

inline constexpr uint8_t kFill = 0xB1;  // "▒", an empty cell of a field

// One run of the editor.
struct EditorState {
  ExitInfoRecord buffer;  // the editor's copy of EXITINFO.BBS
  int fieldIndex = 0;
  bool editDone = false;
  bool saved = false;  // the sysop answered Y and the file was written
  uint8_t lastKey = 1;
};

// One key from the local keyboard: a character, or an extended key given
// by its scan code.
struct Key {
  bool extended = false;
  uint8_t code = 0;
  bool Is(uint8_t c) const { return !extended && code == c; }
  bool IsScan(uint8_t s) const { return extended && code == s; }
};
Key ReadKey();
// Shift-Tab and Up go back a field, Down on; true when the key was one of
// them.
bool Navigate(EditorState& state, const Key& key);

enum class Entry : uint8_t {
  kText,
  kPassword,
  kNumber,
  kFlagSet,
  kSex,
  kTime,
  kDate,
  kDateFormat,
  kOptions,
  kProtocol,
};

// Where a field's value starts, how it is entered, how many characters the
// entry takes (limit) and how many cells the screen gives its value
// (cells, never fewer than the limit): nothing is written past them.
struct Field {
  int column, row;
  Entry entry;
  int limit;
  int cells;
  int32_t maximum;  // number fields
};
const Field& FieldAt(int index);
// Fields whose entry takes only the digits 0-9.
bool DigitsOnly(int index);

// The field's value as the line entry edits it (texts, time, dates and
// numbers), and back.
LString FieldText(const ExitInfoRecord& record, int index);
int32_t FieldNumber(const ExitInfoRecord& record, int index);
void StoreText(ExitInfoRecord* record, int index, const LString& text);
void StoreNumber(ExitInfoRecord* record, int index, int32_t value);

// The 80 x 25 image behind the fields: character and attribute of each
// cell, row by row.
const std::array<uint8_t, 4000>& EditorScreen();
// The whole screen: the image, then every value.
void DrawEditor(const EditorState& state);
// A text written at most `cells` characters long.
void WriteClipped(int column, int row, int cells, const LString& text);

// The line entry at the field's place; mask shows each character as "*".
LString LineEntry(EditorState& state, int column, int row, int limit, int cells, LString text,
                  bool mask);
int32_t NumberEntry(EditorState& state, int32_t value, int32_t maximum, int column, int row,
                    int width, int cells);
void FlagSetEntry(EditorState& state, int set);
void ProtocolEntry(EditorState& state);

// The formats' own fields.
void DrawPassword(const ExitInfoRecord& record);
void PasswordQuestion(EditorState& state);
void SexChoice(EditorState& state);
void DrawDateFormat(const ExitInfoRecord& record);
void DateFormatChoice(EditorState& state);
void OptionsField(EditorState& state);

// Asks "SAVE Y/N"; Y writes the buffer to EXITINFO.BBS. Y and N close
// the fields; Esc draws the screen again and goes back to them.
void SaveQuestion(EditorState& state);

}  // namespace door::editor
