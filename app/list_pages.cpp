#include "app/list_pages.h"

#include <zevdoor/codes.h>
#include <zevdoor/ending.h>
#include <zevdoor/files.h>
#include <zevdoor/keys.h>
#include <zevdoor/output.h>
#include <zevdoor/session.h>
#include <zevdoor/sysop.h>
#include <zevdoor/text.h>

#include "app/settings.h"

namespace app {

namespace {

using door::CursorTo;
using door::operator""_cp;
using door::SendColoured;

constexpr int32_t kNewCallerColour = 4;  // red
constexpr int kLocationWidth = 22;
constexpr int32_t kFirstExtendedKey = 256;
constexpr int32_t kEnter = 13;

// The closing lines, shown one after the other at the top left corner.
constexpr LString kTitleLine = "Zevrun Last Callers, v0.10.1";
constexpr LString kCreditLine = "written by the Zevrun team, on the ZEV-DOOR kit";

// Hundredths of a second between the fade steps, the pause at full white
// and the last pause before the end.
constexpr int32_t kFadeStep = 11;
constexpr int32_t kFadeHold = 20;
constexpr int32_t kFinalPause = 50;

// The colour of all list text, as a foreground on black. A value outside
// the 128 entries of the colour table keeps its low 7 bits, as the output
// path treats it; this also keeps it apart from the "no colour yet" mark.
int32_t TextColour() {
  return SettingNumber(Settings.TextColor) & 0x7F;
}

int16_t Position(const LString& value) {
  return static_cast<int16_t>(SettingNumber(value));
}

// A column is drawn only when its setting compares above a lone blank.
bool ColumnOn(const LString& value) {
  return Compare(value, " ") > 0;
}

// A text of the record as the caller typed it: it still goes through the
// code expansion (a colour code in a name is a feature), but nothing in it
// can drive the terminals on either side.
LString Harmless(const LString& text) {
  return door::CallerText(text, true);
}

void DrawEntry(const LastCallRecord& record) {
  const int32_t colour = TextColour();
  if (ColumnOn(Settings.Name)) {
    CursorTo(CurrentRow, Position(Settings.Name));
    LString which = door::UpperText(Settings.Hana);
    if (which == "NAME")
      SendColoured(0, colour, Harmless(record.Name()));
    else if (which == "HANDLE")
      SendColoured(0, colour, Harmless(record.Handle()));
  }
  if (ColumnOn(Settings.Location)) {
    CursorTo(CurrentRow, Position(Settings.Location));
    SendColoured(0, colour, Harmless(record.Location().Left(kLocationWidth)));
  }
  if (ColumnOn(Settings.Times)) {
    CursorTo(CurrentRow, Position(Settings.Times));
    if (record.Times() <= 1)
      SendColoured(0, kNewCallerColour, "NeW");
    else
      door::SendColouredLine(0, colour, door::IntToText(record.Times()));
  }
  if (ColumnOn(Settings.LogOn)) {
    CursorTo(CurrentRow, Position(Settings.LogOn));
    SendColoured(0, colour, Harmless(record.LogOn()));
  }
  if (ColumnOn(Settings.LogOff)) {
    CursorTo(CurrentRow, Position(Settings.LogOff));
    SendColoured(0, colour, Harmless(record.LogOff()));
  }
  if (ColumnOn(Settings.Line)) {
    CursorTo(CurrentRow, Position(Settings.Line));
    SendColoured(0, colour, door::IntToText(record.Line()));
  }
  if (ColumnOn(Settings.Baud)) {
    CursorTo(CurrentRow, Position(Settings.Baud));
    SendColoured(0, colour, door::IntToText(record.Baud()));
  }
}

// Tells the sysop, once, on standard error, why the pages have no
// background: its name, every place it was looked for, and where the name
// comes from (a command line without /N moves the name out of the fourth
// argument).
void ReportMissingBackground() {
  static bool reported = false;
  if (reported) return;
  reported = true;
  door::ErrorLine("■ Background "_cp + BackgroundFile +
                  " not found (or not readable); the pages are shown without it. Looked for:");
  for (const LString& place : door::TextFilePlaces(BackgroundFile, LString())) {
    // The name alone is looked for in the current directory.
    if (place == BackgroundFile)
      door::ErrorLine("■   "_cp + door::ShownPath(door::CurrentDirectory() + "/" + place));
    else
      door::ErrorLine("■   "_cp + door::ShownPath(place));
  }
  door::ErrorLine(
      "■ Its name is the fourth argument with 1.ANS after it (lastcall gives LASTCALL1.ANS)."_cp);
}

// The pages shown so far, for the node's state record.
int32_t PagesShown = 0;

// A cleared screen with the background, and the row counter at the top.
void StartPage() {
  ++PagesShown;
  door::SetDoing("page " + door::IntToText(PagesShown), false);
  door::ClearScreen();
  if (!door::ShowTextFile(BackgroundFile, LString())) ReportMissingBackground();
  CurrentRow = Position(Settings.StartPos);
}

}  // namespace

void ShowList(LastCallFile* file) {
  StartPage();
  LastCallRecord record;
  while (!LastCallFileAtEnd(*file)) {
    ReadLastCall(file, &record);
    // A record without a speed is no call: skipped, and it takes no row.
    if (record.Baud() != 0) {
      DrawEntry(record);
      CurrentRow = static_cast<int16_t>(CurrentRow + 1);
    }
    if (CurrentRow == SettingNumber(Settings.Lines) || LastCallFileAtEnd(*file)) EndOfPage(file);
  }
}

void EndOfPage(LastCallFile* file) {
  CursorTo(Position(Settings.PosYBottom), Position(Settings.PosXBottom));
  SendColoured(0, TextColour(), door::StyleCase(Settings.BottomLine));
  if (LastCallFileAtEnd(*file)) ShowSummary();
  // Any character goes on to the next page; extended keys do not.
  while (door::GetKey() >= kFirstExtendedKey) {
  }
  StartPage();
}

void ShowSummary() {
  door::SetDoing("totals", false);
  const int32_t colour = TextColour();
  CursorTo(Position(Settings.PosYTotal), Position(Settings.PosXTotal));
  SendColoured(0, colour, door::IntToText(CallerCount) + " caller(s)");
  SendColoured(0, colour,
               " used " + door::IntToText(MinutesUsed / 60) + " Hour(s) and " +
                   door::IntToText(MinutesUsed % 60) + " minute(s).");
  while ((door::GetKey() & 0xFF) != kEnter) {
  }

  door::ClearScreen();
  for (const LString& line : {kTitleLine, kCreditLine}) {
    for (int step = 0; step < 7; ++step) {
      door::Wait(kFadeStep);
      CursorTo(1, 1);
      SendColoured(0, CloseFade[step], line);
      if (step == 2) door::Wait(kFadeHold);
    }
  }
  door::Wait(kFinalPause);
  door::NoteEnding(door::SessionEnding::kNormal);
  door::ExitProgram(0);
}

}  // namespace app
