#include "door/editor/user_editor.h"

#include <memory>

#include "door/editor/editor.h"
#include "door/frame/node_state.h"
#include "door/frame/pc_ops.h"
#include "door/frame/ra_data.h"
#include "door/frame/runtime_error.h"
#include "door/frame/session.h"
#include "door/frame/text_helpers.h"

namespace door {

namespace editor {

namespace {

constexpr int kSecurityField = 4;

// The drop file cannot be read or written: the sysop is told which file
// and why on a cleared screen, and the program ends with the error number.
[[noreturn]] void FileFailure(int error) {
  LocalWindow(1, 1, 80, 25);
  LocalTextAttr(15);
  LocalClear();
  RunTimeError(error, "EXITINFO.BBS");
}

// One step for the field in fieldIndex; the entry moves fieldIndex itself.
void Dispatch(EditorState& state) {
  if (state.fieldIndex < 0) {
    state.fieldIndex = kFieldCount - 1;
    return;
  }
  if (state.fieldIndex >= kFieldCount) {
    state.fieldIndex = 0;
    return;
  }
  const int index = state.fieldIndex;
  const Field& field = FieldAt(index);
  ExitInfoRecord& record = state.buffer;
  switch (field.entry) {
    case Entry::kText:
    case Entry::kTime:
    case Entry::kDate:
      StoreText(&record, index,
                LineEntry(state, field.column, field.row, field.limit, field.cells,
                          FieldText(record, index), false));
      break;
    case Entry::kNumber:
      StoreNumber(&record, index,
                  NumberEntry(state, FieldNumber(record, index), field.maximum, field.column,
                              field.row, field.limit, field.cells));
      if (index == kSecurityField) DrawEditor(state);
      break;
    case Entry::kPassword:
      PasswordQuestion(state);
      DrawEditor(state);
      break;
    case Entry::kFlagSet:
      FlagSetEntry(state, index - 7);
      break;
    case Entry::kSex:
      SexChoice(state);
      break;
    case Entry::kDateFormat:
      DateFormatChoice(state);
      break;
    case Entry::kOptions:
      OptionsField(state);
      break;
    case Entry::kProtocol:
      ProtocolEntry(state);
      break;
  }
}

// The fields one after another until Esc; then the save question, from
// which Esc comes back to the fields.
void EditorLoop(EditorState& state) {
  SetCursorPos(13 + state.buffer.UserName().size(), 2);
  for (;;) {
    do {
      state.lastKey = 1;
      Dispatch(state);
      if (state.editDone) return;
    } while (state.lastKey != kEsc);
    SaveQuestion(state);
    if (state.editDone) return;
  }
}

}  // namespace

void SaveQuestion(EditorState& state) {
  auto write = [](int column, int row, int16_t foreground, const LString& text) {
    WriteAt(static_cast<int16_t>(column), static_cast<int16_t>(row), foreground, kBlue, text);
  };
  write(31, 7, kBoxFg, "╒════════════════╕"_cp);
  for (int row = 8; row <= 10; ++row) write(31, row, kBoxFg, "│                │"_cp);
  write(31, 11, kBoxFg, "╘════════════════╛"_cp);
  write(35, 9, kQuestionFg, "SAVE Y/N ▒"_cp);
  SetCursorPos(44, 9);
  for (;;) {
    const Key key = ReadKey();
    if (key.extended) continue;
    const uint8_t c = UpperText(LString::Char(key.code))[0];
    if (c == 'Y') {
      write(44, 9, kQuestionFg, "Y");
      if (int error = WriteExitInfoFile(state.buffer)) FileFailure(error);
      state.saved = true;
      state.editDone = true;
      state.fieldIndex = kFieldsClosed;
      return;
    }
    if (c == 'N') {
      state.editDone = true;
      state.fieldIndex = kFieldsClosed;
      return;
    }
    if (c == kEsc) {
      DrawEditor(state);
      return;
    }
  }
}

}  // namespace editor

namespace {

// One run of the editor from `start`, or from the drop file when there is
// none. True when the sysop saved; *saved then holds the record written.
bool RunEditor(const ExitInfoRecord* start, ExitInfoRecord* saved) {
  using namespace editor;
  auto state = std::make_unique<EditorState>();
  if (start)
    state->buffer = *start;
  else if (int error = ReadExitInfoFile(&state->buffer))
    FileFailure(error);
  // While the editor is open the door does nothing else: no status bar
  // over its bottom rows, no time, inactivity or carrier ending.
  const bool watching = Session.WatchEnabled;
  Session.WatchEnabled = false;
  const LString before = SetDoing("editor");
  DrawEditor(*state);
  EditorLoop(*state);
  SetDoing(before);
  Session.WatchEnabled = watching;
  if (state->saved && saved) *saved = state->buffer;
  return state->saved;
}

}  // namespace

void UserEditor(ExitInfoRecord* record) {
  RunEditor(record, record);
}

void EditSessionRecord() {
  ExitInfoRecord* session = Session.ExitInfo.get();
  // When the session's record cannot go out, the file holds an older one:
  // the editor starts from the session's, and a save becomes the session's
  // record without a read back. Another host's drop file is not the
  // record: the editor always works on the session's, and its save goes to
  // the file in the file's own way.
  if (!DropIsRemoteAccess() || !HandOverExitInfo()) {
    UserEditor(session);
    return;
  }
  auto saved = std::make_unique<ExitInfoRecord>();
  if (!RunEditor(nullptr, saved.get())) {
    ReadExitInfo();
    return;
  }
  // The save is the session's record from here on, whatever the read back
  // of the file it went to finds: a file that cannot be read again loses
  // nothing, and the ending writes the saved record once more.
  *session = *saved;
  if (int error = ReadExitInfoFile(session))
    ReportNotRead(DropFileFailure(error), "the session keeps the record the editor saved"_cp);
}

}  // namespace door
