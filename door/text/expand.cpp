#include "door/text/expand.h"

#include <algorithm>
#include <array>
#include <cstring>

#include "door/frame/fossil_ops.h"
#include "door/frame/output.h"
#include "door/frame/pc_ops.h"
#include "door/frame/session.h"
#include "door/frame/text_helpers.h"
#include "door/input/watch.h"
#include "platform/pc/pc.h"

namespace door {

namespace {

constexpr uint8_t kCtrlK = 0x0B;
constexpr uint8_t kEsc = 0x1B;

// The screen clear that is carried out on both sides at once instead of
// being passed on with the text.
constexpr LString kClearSequence = "\x1b[2J";
// What the caller gets for it: the clear, then the cursor home. A DOS or
// BBS terminal (ANSI.SYS, SyncTERM, NetRunner) homes on the clear by
// itself and takes the home as a no-op; today's terminals (xterm, tmux,
// PuTTY, a telnet client's) leave the cursor where it was, and every text
// after a clear is meant to start at the top left, as on the local screen.
constexpr LString kCallerClear = "\x1b[2J\x1b[H";

// Star codes that stand for nothing in this kit; they are taken out.
constexpr std::array<LString, 11> kRemovedStarCodes = {"*A", "*D", "*G", "*H", "*M", "*O",
                                                       "*S", "*U", "*!", "*#", "*1"};

constexpr uint8_t Capital(uint8_t c) {
  return c >= 'a' && c <= 'z' ? c - 32 : c;
}

// 0-based position of the code (written in capitals) at or after from,
// letter case aside; -1 if none. A code that starts with anything but a
// letter can only start where that very byte stands, so memchr finds the
// places to compare; a code starting with a letter is compared everywhere.
int FindCode(const LString& text, const LString& code, int from) {
  const int n = code.size();
  const int len = text.size();
  if (n == 0 || from < 0 || from + n > len) return -1;
  const uint8_t* bytes = text.data();
  const uint8_t* want = code.data();
  const int last = len - n;  // the last place a code can start
  if (want[0] >= 'A' && want[0] <= 'Z') {
    for (int i = from; i <= last; ++i) {
      int j = 0;
      while (j < n && Capital(bytes[i + j]) == want[j]) ++j;
      if (j == n) return i;
    }
    return -1;
  }
  for (int i = from; i <= last;) {
    const void* hit = std::memchr(bytes + i, want[0], static_cast<size_t>(last - i + 1));
    if (!hit) return -1;
    i = static_cast<int>(static_cast<const uint8_t*>(hit) - bytes);
    int j = 1;
    while (j < n && Capital(bytes[i + j]) == want[j]) ++j;
    if (j == n) return i;
    ++i;
  }
  return -1;
}

// Does the text hold the code (written in capitals), letter case aside?
// Checked before a value is worked out, so only a code that is there
// costs a value and a replacement.
bool Holds(const LString& text, const LString& code) {
  return FindCode(text, code, 0) >= 0;
}

bool HoldsByte(const LString& text, uint8_t c) {
  return std::memchr(text.data(), c, static_cast<size_t>(text.size())) != nullptr;
}

// --- Command lines for the command interpreter ---
// Set while a command line is expanded: every inserted value passes
// through it (numbers and the clock's texts come out as they are).
InsertedValueQuote gQuoteInserted = nullptr;
// What the expansion of a command line did: whether a value went in, and
// whether a replacement lost bytes off the end of the 255 a text holds.
CommandLineReport gCommandReport;

// How a POSIX shell reads the character at `at`: bare, or inside single or
// double quotes, as the text before it leaves them (a backslash outside
// single quotes takes the next character as it is). `escaped` tells
// whether such a backslash stands right before it.
ShellQuoting QuotingAt(const LString& text, int at, bool* escaped) {
  ShellQuoting where = ShellQuoting::kBare;
  *escaped = false;
  for (int i = 0; i < at; ++i) {
    const uint8_t c = text[i];
    if (where == ShellQuoting::kSingle) {
      if (c == '\'') where = ShellQuoting::kBare;
    } else if (c == '\\') {
      *escaped = i + 1 == at;
      ++i;
    } else if (where == ShellQuoting::kDouble) {
      if (c == '"') where = ShellQuoting::kBare;
    } else if (c == '\'') {
      where = ShellQuoting::kSingle;
    } else if (c == '"') {
      where = ShellQuoting::kDouble;
    }
  }
  return where;
}

// In a command line each place the code stands gets the value quoted for
// the way the command interpreter reads that place; the search goes on
// behind each inserted value.
template <typename ValueFn>
void ReplaceCode(LString& text, const LString& code, ValueFn value) {
  if (!Holds(text, code)) return;
  if (!gQuoteInserted) {
    text = ReplaceAll(text, code, value());
    return;
  }
  const LString raw = value();
  for (int p = FindCode(text, code, 0); p >= 0;) {
    // A backslash of the command right before the code (a DOS path's
    // separator) would take the value's first character, an escape
    // included: it gets a backslash of its own to take and stays a "\".
    bool escaped = false;
    const ShellQuoting where = QuotingAt(text, p, &escaped);
    const LString quoted = (escaped ? LString("\\") : LString()) + gQuoteInserted(raw, where);
    gCommandReport.valueInserted = true;
    if (text.size() - code.size() + quoted.size() > LString::kMax) gCommandReport.cut = true;
    text = text.Left(p) + quoted + text.Copy(p + code.size() + 1, LString::kMax);
    if (p + quoted.size() >= text.size()) break;
    p = FindCode(text, code, p + quoted.size());
  }
}

void RemoveCode(LString& text, const LString& code) {
  if (Holds(text, code)) text = ReplaceAll(text, code, LString());
}

// 0-based position of the first pair a, b at or after from; -1 if none.
int FindPair(const LString& text, uint8_t a, uint8_t b, int from) {
  const uint8_t* bytes = text.data();
  const int last = text.size() - 2;  // the last place a pair can start
  for (int i = from < 0 ? 0 : from; i <= last;) {
    const void* hit = std::memchr(bytes + i, a, static_cast<size_t>(last - i + 1));
    if (!hit) return -1;
    i = static_cast<int>(static_cast<const uint8_t*>(hit) - bytes);
    if (bytes[i + 1] == b) return i;
    ++i;
  }
  return -1;
}

// The code at p (two bytes and up to two digits, fewer where the text
// ends) replaced by the sequence; what grows past 255 is cut.
void PutSequence(LString& text, int p, const LString& sequence) {
  uint8_t buf[LString::kMax];
  const int len = text.size();
  const int tailFrom = std::min(len, p + 4);
  const int r = std::min(sequence.size(), LString::kMax - p);
  const int tail = std::min(len - tailFrom, LString::kMax - p - r);
  std::memcpy(buf, text.data(), static_cast<size_t>(p));
  std::memcpy(buf + p, sequence.data(), static_cast<size_t>(r));
  std::memcpy(buf + p + r, text.data() + tailFrom, static_cast<size_t>(tail));
  text = LString(buf, static_cast<size_t>(p + r + tail));
}

int ForegroundDigit(uint8_t c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// Turns every Ctrl-K "[" code, then every "@X" code, into its ANSI colour
// sequence. A digit out of range, or missing because the text ends, keeps
// the value of the code before it; the first code starts from light grey
// on black. An inserted sequence (ESC "[" ... "m") can never form a code
// with its neighbours, so each search goes on behind it.
void TurnColourCodes(LString& text) {
  int background = 0, foreground = 7;
  auto turn = [&](uint8_t first, uint8_t second) {
    for (int p = FindPair(text, first, second, 0); p >= 0;) {
      const uint8_t b = text[p + 2], f = text[p + 3];  // 0 past the end
      if (b >= '0' && b <= '7') background = b - '0';
      if (int value = ForegroundDigit(f); value >= 0) foreground = value;
      const LString& sequence = AnsiColour(background, foreground);
      PutSequence(text, p, sequence);
      p = FindPair(text, first, second, p + sequence.size());
    }
  };
  turn(kCtrlK, '[');
  turn('@', 'X');
}

// Clears the door's part of the local screen and the caller's screen
// before any of the text is shown, and takes the sequence out of the text.
// Rows 24 and 25 are the status bar's and stay as they are.
void ClearBothSides(LString& text) {
  Delay(10);
  text = ReplaceAll(text, kClearSequence, LString());
  LocalWindow(1, 1, 80, 23);
  LocalTextAttr(15);
  LocalClear();
  if (!Session.LocalMode)
    for (int i = 0; i < kCallerClear.size(); ++i) FossilSendChar(kCallerClear[i]);
  LocalWindow(1, 1, 80, 25);
}

// A value from the drop file or an area file, fit to be put into a text
// whose colour codes have been turned already.
LString Value(const LString& value) {
  return CallerText(value, false);
}

// The caller's and the board's data from the drop file and the area files.
// Every text among them is a caller's or a board's entry and goes in as
// harmless text; numbers are digits anyway.
void ExpandSessionCodes(LString& text, const ExitInfoRecord& info) {
  if (HoldsByte(text, '*')) {
    // *F is the name up to and including its first blank, *L the rest.
    ReplaceCode(text, "*F", [&] {
      LString name = info.UserName();
      int blank = name.Pos(' ');
      return blank ? Value(name.Left(blank)) : LString();
    });
    ReplaceCode(text, "*L", [&] {
      LString name = info.UserName();
      int blank = name.Pos(' ');
      return Value(blank ? name.Copy(blank + 1, LString::kMax) : name);
    });
    ReplaceCode(text, "*R", [&] { return IntToText(info.UserRecordNo()); });
    ReplaceCode(text, "*T", [] { return IntToText(TimeLeftMinutes()); });
    ReplaceCode(text, "*0", [] { return Value(Session.FileAreaPath); });
  }
  if (HoldsByte(text, '@')) {
    ReplaceCode(text, "@CALLS@", [&] { return IntToText(info.Calls()); });
    ReplaceCode(text, "@TIMELEFT@", [] { return IntToText(TimeLeftMinutes()); });
    ReplaceCode(text, "@SECURITY@", [&] { return IntToText(info.Security()); });
    ReplaceCode(text, "@FILEAREA@", [] { return Value(Session.FileAreaName); });
    ReplaceCode(text, "@MSGAREA@", [] { return Value(Session.MsgAreaName); });
    ReplaceCode(text, "@FILEGROUP@", [] { return Value(Session.FileGroupName); });
    ReplaceCode(text, "@MSGGROUP@", [] { return Value(Session.MsgGroupName); });
    ReplaceCode(text, "@NAME@", [&] { return Value(info.UserName()); });
    ReplaceCode(text, "@FIRST@", [] { return Value(Session.FirstName); });
    ReplaceCode(text, "@LAST@", [] { return Value(Session.LastName); });
    ReplaceCode(text, "@HANDLE@", [&] { return Value(info.Handle()); });
    ReplaceCode(text, "@USERBEFORE@", [&] { return Value(info.LastCallerName()); });
    ReplaceCode(text, "@SYSTEMCALLS@", [&] { return IntToText(info.SystemCalls()); });
    ReplaceCode(text, "@LOCATION@", [&] { return Value(info.Location()); });
    ReplaceCode(text, "@UPLOADS@", [&] { return IntToText(info.Uploads()); });
    ReplaceCode(text, "@DOWNLOADS@", [&] { return IntToText(info.Downloads()); });
    ReplaceCode(text, "@UPLOADSK@", [&] { return IntToText(info.UploadsK()); });
    ReplaceCode(text, "@DOWNLOADSK@", [&] { return IntToText(info.DownloadsK()); });
    ReplaceCode(text, "@TODAYK@", [&] { return IntToText(info.TodayK()); });
    ReplaceCode(text, "@ELAPSED@", [&] { return IntToText(info.Elapsed()); });
    ReplaceCode(text, "@DATA@", [&] { return Value(info.DataPhone()); });
    ReplaceCode(text, "@VOICE@", [&] { return Value(info.VoicePhone()); });
  }
}

// The values every session has, loaded data or not.
void ExpandCommonCodes(LString& text) {
  if (HoldsByte(text, '*')) {
    ReplaceCode(text, "*B", [] { return IntToText(Session.BaudRate); });
    ReplaceCode(text, "*C", [] { return LString(platform::pc::ThePc().Env("COMSPEC")); });
    ReplaceCode(text, "*N", [] { return IntToText(Session.Node); });
    ReplaceCode(text, "*P", [] { return IntToText(Session.Port); });
    for (const LString& code : kRemovedStarCodes) RemoveCode(text, code);
  }
  if (HoldsByte(text, '@')) {
    ReplaceCode(text, "@BAUD@", [] { return IntToText(Session.BaudRate); });
    // The clock is read only for a date or time that is asked for.
    ReplaceCode(text, "@TIME@", [] {
      platform::pc::DosTime t = platform::pc::ThePc().GetTime();
      return TwoDigits(IntToText(t.hour)) + ":" + TwoDigits(IntToText(t.minute));
    });
    ReplaceCode(text, "@VERSION@", [] { return Session.DoorVersion; });
    ReplaceCode(text, "@DATE@", [] {
      platform::pc::DosDate d = platform::pc::ThePc().GetDate();
      return TwoDigits(IntToText(d.day)) + "/" + TwoDigits(IntToText(d.month)) + "/" +
             TwoDigits(IntToText(d.year % 100));
    });
  }
}

// What a text may hold, from one look at it: a step whose mark is not set
// has nothing to do.
struct CodeMarks {
  bool colour = false;  // a Ctrl-K "[" or an "@X" pair
  bool clear = false;   // the clear screen, letter case aside
  bool star = false;    // a "*"
  bool at = false;      // an "@"
};

// Does the text hold the clear screen, its last letter in either case?
// The letter is rare in texts and in colour sequences, so the search is
// for it and the three bytes before it are compared.
bool HoldsClear(const LString& text, uint8_t letter) {
  const uint8_t* bytes = text.data();
  const int len = text.size();
  for (int i = 3; i < len;) {
    const void* hit = std::memchr(bytes + i, letter, static_cast<size_t>(len - i));
    if (!hit) return false;
    i = static_cast<int>(static_cast<const uint8_t*>(hit) - bytes);
    if (bytes[i - 3] == kEsc && bytes[i - 2] == '[' && bytes[i - 1] == '2') return true;
    ++i;
  }
  return false;
}

// Each mark is searched for on its own with memchr, which goes through
// the text many bytes at a time.
CodeMarks Look(const LString& text) {
  CodeMarks m;
  m.star = HoldsByte(text, '*');
  m.at = HoldsByte(text, '@');
  m.colour = (m.at && FindPair(text, '@', 'X', 0) >= 0) || FindPair(text, kCtrlK, '[', 0) >= 0;
  m.clear = HoldsClear(text, 'J') || HoldsClear(text, 'j');
  return m;
}

// The bytes every step's code holds one of: the star and "@" codes, the
// Ctrl-K colour code and the last letter of the clear screen (the "@X"
// code starts with an "@").
constexpr std::array<bool, 256> MakeMarkBytes() {
  std::array<bool, 256> m{};
  for (uint8_t c : {uint8_t{'*'}, uint8_t{'@'}, kCtrlK, uint8_t{'J'}, uint8_t{'j'}}) m[c] = true;
  return m;
}
constexpr std::array<bool, 256> kMarkBytes = MakeMarkBytes();

// Texts up to this length are looked at in one pass byte by byte; a longer
// one is searched with memchr for each mark, which goes faster over many
// bytes.
constexpr int kShortText = 48;

// Can a short text hold a code at all? Most texts the door sends are
// short (a cursor move, a colour and a name, a number) and hold none of
// the bytes a code needs, which one pass tells.
bool MayHoldCodes(const LString& text) {
  const uint8_t* bytes = text.data();
  for (int i = 0; i < text.size(); ++i)
    if (kMarkBytes[bytes[i]]) return true;
  return false;
}

}  // namespace

// Colour codes first (Ctrl-K before @X), then the clear screen, then the
// data codes and the common codes. A value inserted by one step is still
// open to the steps after it, so a Handle holding "*N" shows the node;
// colour codes and clears inside a value are not turned.
bool ExpandCodesInto(const LString& text, LString* out) {
  // Most texts (plain ones, and those whose only codes are colour
  // sequences already) hold nothing a step would change and come back as
  // they are.
  if (text.empty() || !Session.CodesEnabled) return false;
  if (text.size() <= kShortText && !MayHoldCodes(text)) return false;
  CodeMarks marks = Look(text);
  if (!marks.colour && !marks.clear && !marks.star && !marks.at) return false;

  *out = text;
  if (marks.colour) {
    TurnColourCodes(*out);
    marks = Look(*out);
  }
  // The data and common codes look for their first bytes themselves, as
  // every inserted value may bring new ones.
  if (marks.clear) ClearBothSides(*out);
  if (!marks.star && !marks.at) return true;
  if (Session.DoorDataLoaded && Session.ExitInfo) ExpandSessionCodes(*out, *Session.ExitInfo);
  ExpandCommonCodes(*out);
  return true;
}

LString ExpandCodes(const LString& text) {
  LString out;
  return ExpandCodesInto(text, &out) ? out : text;
}

LString ExpandCommandLine(const LString& text, InsertedValueQuote quote,
                          CommandLineReport* report) {
  gQuoteInserted = quote;
  gCommandReport = CommandLineReport();
  LString out = ExpandCodes(text);
  gQuoteInserted = nullptr;
  if (report) *report = gCommandReport;
  return out;
}

// Bytes 0-31 are controls on the caller's terminal (cursor moves, bell,
// answer-back, character-set shifts, the start of a sequence); a DOS
// screen shows most of them as glyphs, but the caller's terminal acts on
// them, so they are left out. Bytes from 127 up are glyphs on both sides.
LString CallerText(const LString& text, bool keepCtrlKCodes) {
  uint8_t kept[LString::kMax];
  const uint8_t* bytes = text.data();
  const int len = text.size();
  int n = 0;
  for (int i = 0; i < len; ++i) {
    const uint8_t c = bytes[i];
    if (c >= 32 || (keepCtrlKCodes && c == kCtrlK && i + 1 < len && bytes[i + 1] == '['))
      kept[n++] = c;
  }
  return LString(kept, static_cast<size_t>(n));
}

LString TwoDigits(const LString& digits) {
  if (digits.size() >= 2) return digits;
  return LString::Repeat('0', 2 - digits.size()) + digits;
}

}  // namespace door
