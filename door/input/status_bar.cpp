#include "door/input/status_bar.h"

#include <algorithm>
#include <cstring>

#include "door/editor/flags.h"
#include "door/frame/session.h"
#include "door/frame/session_log.h"
#include "door/frame/start.h"
#include "door/frame/text_helpers.h"
#include "door/input/watch.h"
#include "door/text/expand.h"
#include "platform/pc/pc.h"

namespace door {

namespace {

// The door's own page 9, when it draws one.
StatusPageHook gStatusPageHook = nullptr;

constexpr int16_t kRow1 = 24;
constexpr int16_t kRow2 = 25;
// Line 2 of pages 1-9 starts after the T field's place.
constexpr int16_t kLine2Column = 7;
constexpr int16_t kChatColumn = 68;
// Blinking light blue, on the bar's background.
constexpr int16_t kChatForeground = 0x89;

// The page 7 notice: on what terms the door kit may be used.
constexpr const char* kFreewareNotice = " Freeware: pass it on freely, at your own risk";
// The end of page 7's line 2 names the caller's character set.
constexpr int kCharsetWidth = 11;

struct BarColours {
  int16_t foreground, background;
};

BarColours Colours() {
  return {Session.RaConfig->StatusBarForeground(), Session.RaConfig->StatusBarBackground()};
}

// The record's 16-bit numbers are shown unsigned, its 32-bit ones signed.
LString Unsigned(uint16_t v) {
  return IntToText(v);
}
LString Signed(int32_t v) {
  return IntToText(v);
}

// The two lines of pages 1-9: line 1 from column 1 of row 24, line 2 from
// column 7 of row 25.
void DrawLines(const LString& line1, const LString& line2) {
  BarColours c = Colours();
  WriteAt(1, kRow1, c.foreground, c.background, line1);
  WriteAt(kLine2Column, kRow2, c.foreground, c.background, line2);
}

// The T field at the start of row 25: the seconds left before the
// inactivity ending, as the watch last counted them.
void DrawTField() {
  BarColours c = Colours();
  int32_t left = static_cast<int32_t>(Session.RaConfig->InactivityTimeout()) - Session.IdleSeconds;
  WriteAt(1, kRow2, c.foreground, c.background, PadCut(" T:" + IntToText(left), 6));
}

// Minutes and seconds left; the seconds keep the sign of the remainder, so
// a time that has run out shows its minus instead of a padded zero.
LString TimeLeftText() {
  int32_t seconds = TimeLeftSeconds() % 60;
  LString s = seconds < 0 ? IntToText(seconds) : TwoDigits(IntToText(seconds));
  return IntToText(TimeLeftMinutes()) + ":" + s;
}

void Page1(const ExitInfoRecord& info) {
  DrawLines(PadCut(Session.StatusTitle1 + " Name: " + info.UserName(), 49) +
                PadCut(" Handle: " + info.Handle(), 31),
            PadCut(Session.StatusTitle2 + " " + Signed(Session.BaudRate) + " BAUD", 43) +
                PadCut(" [F1..F9] For More", 18));
  BarColours c = Colours();
  LString flag = info.WantChat() != 0 ? LString(" [WANT CHAT] ") : LString(" ");
  WriteAt(kChatColumn, kRow2, kChatForeground, c.background, PadCut(flag, 13));
}

void Page2(const ExitInfoRecord& info) {
  LString flags = Session.StatusTitle2 + " Flags:  A " + FlagString(info.Flags(0)) + "   B " +
                  FlagString(info.Flags(1)) + "   C " + FlagString(info.Flags(2)) + "   D " +
                  FlagString(info.Flags(3));
  // 42 + 21 + 18 = 81 characters: the last one runs onto row 25, where the
  // T field covers it.
  DrawLines(PadCut(Session.StatusTitle1 + " Security: " + Unsigned(info.Security()), 42) +
                PadCut("TimeLeft: " + TimeLeftText(), 21) +
                PadCut("Screenlength: " + Unsigned(info.ScreenLength()), 18),
            PadCut(flags, 74));
}

void Page3(const ExitInfoRecord& info) {
  auto& pc = platform::pc::ThePc();
  platform::pc::DosDate d = pc.GetDate();
  platform::pc::DosTime t = pc.GetTime();
  LString date =
      TwoDigits(IntToText(d.day)) + "-" + TwoDigits(IntToText(d.month)) + "-" + IntToText(d.year);
  LString time = TwoDigits(IntToText(t.hour)) + ":" + TwoDigits(IntToText(t.minute)) + ":" +
                 TwoDigits(IntToText(t.second));
  DrawLines(PadCut(Session.StatusTitle1 + " Voice:" + info.VoicePhone(), 46) +
                PadCut(" Data:" + info.DataPhone(), 23) +
                PadCut("Calls:" + Signed(info.Calls()), 11),
            PadCut(Session.StatusTitle2 + " location:" + info.Location(), 54) + PadCut(date, 12) +
                PadCut(time, 8));
}

void Page4(const ExitInfoRecord& info) {
  DrawLines(PadCut(Session.StatusTitle1 + " # of Downloads: " + Signed(info.Downloads()), 50) +
                PadCut("KB'S DOWNLOAD: " + Signed(info.DownloadsK()), 30),
            PadCut(Session.StatusTitle2 + " # of Uploads  : " + Signed(info.Uploads()), 44) +
                PadCut("KB'S UPLOAD  : " + Signed(info.UploadsK()), 30));
}

void Page5(const ExitInfoRecord& info) {
  DrawLines(PadCut(Session.StatusTitle1 + " First Call: " + info.FirstDate(), 50) +
                PadCut("BIRTHDATE: " + info.BirthDate(), 30),
            PadCut(Session.StatusTitle2 + " SUB DATE  : " + info.SubDate(), 44) +
                PadCut("LAST ON  : " + info.LastDate(), 30));
}

void Page6() {
  DrawLines(
      PadCut(Session.StatusTitle1 + "ALT:[C]HAT  [J]DOS  [E]DIT  [G]ARBAGE  [L]OCKOUT  [H]ANGUP",
             80),
      PadCut(Session.StatusTitle2 + "    [S]ECURITY      [PG-UP/PG-DWN]+-5 MIN         [U]PLOAD",
             74));
}

void Page7() {
  DrawLines(PadCut(Session.StatusTitle1 + " " + kKitBanner, 80),
            PadCut(Session.StatusTitle2 + kFreewareNotice, 74 - kCharsetWidth) +
                PadCut(" " + CallerCharsetText(), kCharsetWidth));
}

void Page8(const ExitInfoRecord& info) {
  DrawLines(PadCut(Session.StatusTitle1 + " Page Reason : " + info.PageReason(), 80),
            PadCut(Session.StatusTitle2 + Session.AppStatusText1, 74));
}

void Page9() {
  DrawLines(PadCut(Session.StatusTitle1 + Session.AppStatusText2, 80),
            PadCut(Session.StatusTitle2 + Session.AppStatusText3, 74));
}

// The bar blanked in black, without a T field.
void Page10() {
  int16_t foreground = Session.RaConfig->StatusBarForeground();
  WriteAt(1, kRow1, foreground, 0, PadCut(LString(), 80));
  WriteAt(1, kRow2, foreground, 0, PadCut(LString(), 80));
}

// The cells of rows 24 and 25 of the page the bar is written to.
constexpr int kBarFirstCell = (kRow1 - 1) * platform::pc::kColumns;
constexpr int kBarBytes = 2 * platform::pc::kColumns * 2;

const uint8_t* BarCells() {
  auto& mem = platform::pc::ThePc().Mem();
  const uint32_t first = platform::pc::Memory::Linear(Session.VideoSegment, 0) +
                         Session.PageOffset + kBarFirstCell * 2;
  // A page placed so that the bar would run past the end of memory is
  // never taken as unchanged.
  if (first + kBarBytes > platform::pc::Memory::kSize) return nullptr;
  return mem.At(first);
}

// Everything a page without a clock is made of, and the cells it left on
// the screen. The watch redraws the page at every full check, many times a
// second while the door sends; when nothing it shows has changed and the
// screen still holds what it drew, drawing it again would write the same
// cells, so it is not built again.
struct BarDrawing {
  bool valid = false;
  int page = 0;
  ExitInfoRecord info;
  LString title1, title2, app1, app2, app3, charset;
  int32_t baudRate = 0, idleSeconds = 0;
  int16_t foreground = 0, background = 0;
  uint16_t timeout = 0, videoSegment = 0, pageOffset = 0;
  uint8_t cells[kBarBytes] = {};
};
BarDrawing gDrawn;

// Pages 2 and 3 show the time and are drawn every time.
bool ShowsTime(int n) {
  return n == 2 || n == 3;
}

LString CharsetShown(int n) {
  return n == 7 ? CallerCharsetText() : LString();
}

bool Unchanged(int n, const ExitInfoRecord& info) {
  const BarDrawing& d = gDrawn;
  const RaConfigRecord& config = *Session.RaConfig;
  if (!d.valid || d.page != n || d.baudRate != Session.BaudRate ||
      d.idleSeconds != Session.IdleSeconds || d.videoSegment != Session.VideoSegment ||
      d.pageOffset != Session.PageOffset || d.foreground != config.StatusBarForeground() ||
      d.background != config.StatusBarBackground() || d.timeout != config.InactivityTimeout())
    return false;
  if (!(d.info.bytes == info.bytes) || !(d.title1 == Session.StatusTitle1) ||
      !(d.title2 == Session.StatusTitle2) || !(d.app1 == Session.AppStatusText1) ||
      !(d.app2 == Session.AppStatusText2) || !(d.app3 == Session.AppStatusText3) ||
      !(d.charset == CharsetShown(n)))
    return false;
  const uint8_t* cells = BarCells();
  return cells && std::memcmp(cells, d.cells, kBarBytes) == 0;
}

void Remember(int n, const ExitInfoRecord& info) {
  BarDrawing& d = gDrawn;
  const uint8_t* cells = BarCells();
  d.valid = cells != nullptr;
  if (!d.valid) return;
  const RaConfigRecord& config = *Session.RaConfig;
  d.page = n;
  d.info = info;
  d.title1 = Session.StatusTitle1;
  d.title2 = Session.StatusTitle2;
  d.app1 = Session.AppStatusText1;
  d.app2 = Session.AppStatusText2;
  d.app3 = Session.AppStatusText3;
  d.charset = CharsetShown(n);
  d.baudRate = Session.BaudRate;
  d.idleSeconds = Session.IdleSeconds;
  d.foreground = config.StatusBarForeground();
  d.background = config.StatusBarBackground();
  d.timeout = config.InactivityTimeout();
  d.videoSegment = Session.VideoSegment;
  d.pageOffset = Session.PageOffset;
  std::memcpy(d.cells, cells, kBarBytes);
}

void DrawPage(int n, const ExitInfoRecord& info);

}  // namespace

void SetStatusPageHook(StatusPageHook hook) {
  gStatusPageHook = hook;
}

void DrawStatusPage(int n) {
  if (n < 1 || n > 10) return;
  // The pages show the session's data; before it is loaded there is none.
  if (!Session.ExitInfo || !Session.RaConfig) return;
  // The door's own page gets its texts from the door as it is drawn.
  if (n == 9 && gStatusPageHook) gStatusPageHook(&Session.AppStatusText2, &Session.AppStatusText3);
  ExitInfoRecord& info = *Session.ExitInfo;
  info.SetStatusPage(static_cast<uint8_t>(n));
  if (ShowsTime(n)) {
    gDrawn.valid = false;
    DrawPage(n, info);
    return;
  }
  if (Unchanged(n, info)) return;
  DrawPage(n, info);
  Remember(n, info);
}

namespace {

void DrawPage(int n, const ExitInfoRecord& info) {
  switch (n) {
    case 1:
      Page1(info);
      break;
    case 2:
      Page2(info);
      break;
    case 3:
      Page3(info);
      break;
    case 4:
      Page4(info);
      break;
    case 5:
      Page5(info);
      break;
    case 6:
      Page6();
      break;
    case 7:
      Page7();
      break;
    case 8:
      Page8(info);
      break;
    case 9:
      Page9();
      break;
    case 10:
      Page10();
      return;
  }
  DrawTField();
}

}  // namespace

LString PadCut(const LString& text, int n) {
  if (n <= 0) return LString();
  const int width = std::min(n, LString::kMax);
  const int kept = std::min(width, text.size());
  uint8_t cells[LString::kMax];
  std::memcpy(cells, text.data(), static_cast<size_t>(kept));
  std::memset(cells + kept, ' ', static_cast<size_t>(width - kept));
  return LString(cells, static_cast<size_t>(width));
}

}  // namespace door
