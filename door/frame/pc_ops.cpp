#include "door/frame/pc_ops.h"

#include "door/frame/session.h"
#include "platform/pc/pc.h"

namespace door {

using platform::pc::ThePc;

void SetCursorPos(int column, int row) {
  // BX = ActivePage: BH, the BIOS page, is 0.
  int page = Session.ActivePage >> 8;
  ThePc().BiosSetCursor(page, column - 1, row - 1);
}

namespace {

// The page GetCursorPos reads; the BIOS reads page 0 for one out of range.
int ReadPage() {
  int page = (Session.ActivePage + 1) >> 8;
  return page > 7 ? 0 : page;
}

}  // namespace

void GetCursorPos(int* column, int* row) {
  int page = ReadPage();
  int c = 0, r = 0;
  ThePc().BiosGetCursor(page, &c, &r);
  *column = c + 1;
  *row = r + 1;
}

uint16_t GetActivePage() {
  return static_cast<uint16_t>(ThePc().BiosActivePage());
}

void LocalWriteChar(uint8_t ch) {
  ThePc().Int29(ch);
}

int LocalWriteUntilRowPast(const uint8_t* text, int n, int lastRow) {
  if (n <= 0) return 0;
  // The console moves page 0's cursor; when the row is read from another
  // page, each byte is written and looked at on its own.
  if (ReadPage() != 0 || lastRow < 1) {
    LocalWriteChar(text[0]);
    return 1;
  }
  return static_cast<int>(
      ThePc().Int29UntilRowPast(text, static_cast<size_t>(n), static_cast<unsigned>(lastRow - 1)));
}

uint8_t ReadKeyRaw() {
  return ThePc().DosReadKey();
}

bool DosKeyWaiting() {
  return ThePc().DosKeyReady();
}

// The emulated display has no retrace to wait for; drawing is never torn.
void WaitRetrace() {}

void LocalTextAttr(uint8_t attribute) {
  ThePc().Console().SetAttribute(attribute);
}

void LocalWindow(int left, int top, int right, int bottom) {
  ThePc().Console().SetWindow(left, top, right, bottom);
}

void LocalClear() {
  ThePc().Console().Clear();
}

void LocalWrite(const LString& text) {
  ThePc().Console().Write(text.data(), static_cast<size_t>(text.size()));
  ThePc().Present(false);
}

void LocalWriteLine(const LString& text) {
  ThePc().Console().WriteLine(text.data(), static_cast<size_t>(text.size()));
  ThePc().Present(false);
}

void ReportToSysop(const LString& line) {
  ThePc().Report(line.data(), static_cast<size_t>(line.size()), true, true);
  ThePc().Present(false);
}

void ReportToSysop(const std::string& line) {
  ThePc().Report(reinterpret_cast<const uint8_t*>(line.data()), line.size(), true, true);
  ThePc().Present(false);
}

void ErrorLine(const LString& line) {
  ThePc().ErrorLine(line.data(), static_cast<size_t>(line.size()));
}

LString CurrentDirectory() {
  std::string dir;
  if (ThePc().Files().GetCurrentDir(&dir) != 0) return LString();
  return LString(dir);
}

void Delay(int ms) {
  ThePc().Pause(ms);
}

void ShowLocalScreen() {
  ThePc().ShowScreen();
}

}  // namespace door
