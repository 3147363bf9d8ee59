#include "door/sysop/dialogs.h"

#include "door/exec/shell_out.h"
#include "door/frame/node_state.h"
#include "door/frame/output.h"
#include "door/frame/pc_ops.h"
#include "door/frame/session.h"
#include "door/frame/text_helpers.h"
#include "door/input/keys.h"
#include "door/input/status_bar.h"
#include "door/input/watch.h"
#include "platform/pc/memory.h"
#include "platform/pc/pc.h"

namespace door {

namespace {

constexpr uint8_t kBackspace = 8;
constexpr uint8_t kEnter = 13;
constexpr uint8_t kEscape = 27;
// Scan codes EditLine knows.
constexpr uint8_t kHomeScan = 71;
constexpr uint8_t kLeftScan = 75;
constexpr uint8_t kRightScan = 77;
constexpr uint8_t kEndScan = 79;
constexpr uint8_t kDelScan = 83;

// Light red on black: what the caller is told of a sysop action.
constexpr int32_t kNoticeForeground = 12;
constexpr int32_t kNoticeBackground = 0;
// The dialogs' background: blue.
constexpr int16_t kBlue = 1;

// One local key byte for a dialog. A dialog holds the session while it
// asks: the watch does not run (no node message over the window, no time
// or inactivity ending under the sysop's hands), and a caller who hangs up
// meanwhile is only noticed once the window is closed, so that what the
// sysop typed is kept.
uint8_t DialogKey() {
  if (!DosKeyWaiting()) {
    bool watching = Session.WatchEnabled;
    Session.WatchEnabled = false;
    WaitForSysopKey();
    Session.WatchEnabled = watching;
  }
  return ReadKeyRaw();
}

// --- The upload window ---------------------------------------------------

constexpr int16_t kFieldColumn = 5;
constexpr int16_t kFieldRow = 11;
constexpr int kFieldLength = 68;
constexpr uint8_t kFieldFill = 177;  // ▒
// Rows 1-22 of the text screen: the cells the window greys out.
constexpr int kGreyedCells = 1760;
constexpr uint8_t kGrey = 7;

// The window's rows: column, row, foreground, text. Every inner row is 68
// characters from column 5; the borders are 70 from column 4.
struct WindowRow {
  int16_t column, row, foreground;
  LString text;
};

LString Blanks(int n) {
  return LString::Repeat(' ', n);
}

void GreyOutScreen() {
  uint8_t* screen = platform::pc::ThePc().Mem().At(platform::pc::kTextScreen);
  for (int cell = 0; cell < kGreyedCells; ++cell) screen[cell * 2 + 1] = kGrey;
}

void DrawUploadWindow() {
  const LString doubleLine = LString::Repeat(205, 47);  // ═
  const LString uploadCommand = Session.RaConfig ? Session.RaConfig->UploadCommand() : LString();
  const WindowRow rows[] = {
      {4, 4, 9, "╔"_cp + LString::Repeat(205, 41) + "╡ ZEV-MENU Uploader v1.0 ╞═╗"_cp},
      {5, 5, 9, Blanks(68)},
      {5, 6, 12, Blanks(13) + "make sure that you have entered a protocol in" + Blanks(10)},
      {5, 7, 12, Blanks(13) + "RACONFIG/OPTIONS/FILES/ALTMRG/the 5th option" + Blanks(11)},
      {5, 8, 12, Blanks(13) + "vb \"c:\\ra\\pro\\cexyz.exe /B*B /P*P /L57600 /SZ\"" + Blanks(9)},
      {5, 9, 9, Blanks(68)},
      {5, 10, 9, Blanks(29) + "Give The file" + Blanks(26)},
      {kFieldColumn, kFieldRow, 15, LString::Repeat(kFieldFill, kFieldLength)},
      {5, 12, 9, Blanks(68)},
      {5, 13, 13, PadCut("Curent Protocol :" + uploadCommand, 68)},
      {5, 14, 9, Blanks(68)},
      {4, 15, 9, "╚══╡ ENTER WHEN DONE ╞"_cp + doubleLine + "╝"_cp},
  };
  for (const WindowRow& r : rows) WriteAt(r.column, r.row, r.foreground, kBlue, r.text);
  for (int16_t row = 5; row <= 14; ++row) {
    WriteAt(4, row, 9, kBlue, "║"_cp);
    WriteAt(73, row, 9, kBlue, "║"_cp);
  }
}

// --- The security box ------------------------------------------------------

constexpr int16_t kBoxColumn = 30;
constexpr int16_t kLevelColumn = 40;
constexpr int16_t kLevelRow = 11;
constexpr int kLevelDigits = 5;
// A level is a 16-bit field: a digit that would take it past this is
// refused, since storing the low bits of 65536 would lock the caller out.
constexpr int32_t kHighestLevel = 65535;
constexpr int16_t kBoxForeground = 9;
constexpr int16_t kQuestionForeground = 12;
constexpr int16_t kQuestionColumn = 34;
constexpr int16_t kQuestionRow = 12;
constexpr int16_t kAnswerColumn = 50;

void DrawSecurityBox() {
  const LString inner = "║"_cp + Blanks(22) + "║"_cp;
  const LString rows[] = {
      "╔══════════════════════╗"_cp,
      inner,
      "║     NEW SECURITY     ║"_cp,
      "║"_cp + Blanks(9) + "░░░░░"_cp + Blanks(8) + "║"_cp,
      inner,
      "╚══════════════════════╝"_cp,
  };
  int16_t row = 8;
  for (const LString& text : rows) WriteAt(kBoxColumn, row++, kBoxForeground, kBlue, text);
}

// Asks for the level: the digits follow those of the current level, and
// Backspace takes digits off from the right. Returns the level and
// whether the sysop ended with Enter.
bool AskLevel(int32_t* level) {
  LString shown = IntToText(*level);
  WriteAt(kLevelColumn, kLevelRow, kBoxForeground, kBlue, shown);
  int32_t value = *level;
  int digits = shown.size();
  SetCursorPos(kLevelColumn + digits, kLevelRow);
  for (;;) {
    uint8_t key = DialogKey();
    if (key == kEnter || key == kEscape) {
      *level = value;
      return key == kEnter;
    }
    if (key >= '0' && key <= '9' && digits < kLevelDigits &&
        value * 10 + (key - '0') <= kHighestLevel) {
      value = value * 10 + (key - '0');
      WriteAt(static_cast<int16_t>(kLevelColumn + digits), kLevelRow, kBoxForeground, kBlue,
              LString::Char(key));
      ++digits;
    } else if (key == kBackspace && digits > 0) {
      value /= 10;
      --digits;
      WriteAt(static_cast<int16_t>(kLevelColumn + digits), kLevelRow, kBoxForeground, kBlue,
              "░"_cp);
    }
    SetCursorPos(kLevelColumn + digits, kLevelRow);
  }
}

// "Reset Time Y/N?": the answer is shown in place of the field character
// until it is Enter, Esc, N or Y. True for Y and Enter.
bool AskResetTime() {
  LocalTextAttr(kQuestionForeground + 16 * kBlue);
  WriteAt(kQuestionColumn, kQuestionRow, kQuestionForeground, kBlue, "Reset Time Y/N? ▒"_cp);
  for (;;) {
    SetCursorPos(kAnswerColumn, kQuestionRow);
    uint8_t key = UpperText(LString::Char(DialogKey()))[0];
    SetCursorPos(kAnswerColumn, kQuestionRow);
    // Control characters move the console's cursor rather than show.
    if (key != 7 && key != kBackspace && key != 10 && key != kEnter) {
      WriteAt(kAnswerColumn, kQuestionRow, kQuestionForeground, kBlue, LString::Char(key));
      SetCursorPos(kAnswerColumn + 1, kQuestionRow);
    }
    if (key == kEnter || key == 'Y') return true;
    if (key == kEscape || key == 'N') return false;
  }
}

void TellCaller(const LString& text) {
  CursorTo(23, 1);
  SendColouredLine(kNoticeBackground, kNoticeForeground, " ");
  SendColoured(kNoticeBackground, kNoticeForeground, text);
}

}  // namespace

LString EditLine(int16_t column, int16_t row, int maxLength, const LString& initial, uint8_t fill) {
  LString text = initial;
  int pos = text.size();
  const LString fillCell = LString::Char(fill);
  for (;;) {
    WriteCharsAt(column, row, text);
    SetCursorPos(column + pos, row);
    uint8_t key = DialogKey();
    if (key == 0) {
      switch (DialogKey()) {
        case kRightScan:
          ++pos;
          break;
        case kLeftScan:
          --pos;
          break;
        case kHomeScan:
          pos = 0;
          break;
        case kEndScan:
          pos = text.size();
          break;
        case kDelScan:
          text.Delete(pos + 1, 1);
          WriteCharsAt(column, row, text + fillCell);
          break;
        default:
          break;
      }
      if (pos < 0) pos = 0;
      if (pos > text.size()) pos = text.size();
    } else if (key == kBackspace) {
      if (pos > 0) {
        text.Delete(pos, 1);
        WriteCharsAt(column, row, text + fillCell);
        --pos;
      }
    } else if (key == kEscape) {
      return initial;
    } else if (key == kEnter) {
      return text;
    } else if (text.size() < maxLength) {
      text.Insert(LString::Char(key), pos + 1);
      ++pos;
    }
  }
}

void UploadDialog() {
  const LString before = SetDoing("window upload");
  LocalWindow(1, 1, 80, 23);
  CursorTo(23, 1);
  SendColouredLine(kNoticeBackground, kNoticeForeground, LString());
  SendColoured(kNoticeBackground, kNoticeForeground, "SYSOP IS TRYING TO SEND YOU A FILE");
  GreyOutScreen();
  DrawUploadWindow();
  LocalTextAttr(15 + 16 * kBlue);
  LString name = EditLine(kFieldColumn, kFieldRow, kFieldLength, LString(), kFieldFill);
  ClearScreen();
  // A caller who hung up while the window was open ends the session here,
  // and nothing is sent to one who has gone. An empty upload command is not
  // refused: the typed text is then the whole command line.
  CarrierCheck();
  if (!name.empty() && Session.RaConfig) ShellOut(Session.RaConfig->UploadCommand() + " " + name);
  SetCursorPos(1, 1);
  SetDoing(before);
}

void SecurityDialog() {
  if (!Session.ExitInfo) return;
  const LString before = SetDoing("window security");
  TellCaller("SYSOP IS EDITING SOMETHING");
  LocalWindow(1, 1, 80, 25);
  LocalTextAttr(kBoxForeground + 16 * kBlue);
  DrawSecurityBox();

  ExitInfoRecord& info = *Session.ExitInfo;
  int32_t level = info.Security();
  bool entered = AskLevel(&level);
  if (entered && level != info.Security()) {
    info.SetSecurity(static_cast<uint16_t>(level));
    if (AskResetTime()) {
      info.SetElapsed(0);
      info.SetDeductedTime(0);
    }
  }
  SetCursorPos(1, 1);
  // The bar shows the new level and time left at once.
  DrawStatusPage(info.StatusPage());
  SetDoing(before);
  // A caller who hung up while the box was open: the session ends now, and
  // the drop file gets the level just set.
  CarrierCheck();
}

}  // namespace door
