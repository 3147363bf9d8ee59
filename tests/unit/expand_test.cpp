/*
 * Checks how colour, star and macro codes in a text are expanded, how texts from a caller's record
 * are filtered, and how a clear-screen sequence acts on the screen instead of coming back. Table
 * cases set up the global Session and the fake clock through Prepare and compare whole results.
 * The namespace plain then holds a slower reference expansion: seeded random texts go through both
 * versions, as display text and as command line, and the result and the clear must agree. Session,
 * the clock and COMSPEC are shared, so they are set again before each case.
 */
#include "door/text/expand.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdlib>
#include <memory>
#include <optional>
#include <random>
#include <string>

#include "door/frame/output.h"
#include "door/frame/pc_ops.h"
#include "door/frame/session.h"
#include "door/frame/text_helpers.h"
#include "door/input/watch.h"
#include "tests/support/fake_host.h"

namespace door {
namespace {

// Keeps the process's COMSPEC as it was around a test.
class ComspecGuard {
 public:
  // The value is copied, since the pointer from getenv may not outlive a later setenv. An unset
  // variable leaves saved_ without a value, which differs from one set to an empty text.
  ComspecGuard() {
    if (const char* v = std::getenv("COMSPEC")) saved_ = v;
  }
  // Passes nullptr for a variable that was not set before, so it is unset again rather than left
  // as an empty text.
  ~ComspecGuard() { Set(saved_ ? saved_->c_str() : nullptr); }
  static void Set(const char* value) {
    if (value)
      setenv("COMSPEC", value, 1);
    else
      unsetenv("COMSPEC");
  }

 private:
  std::optional<std::string> saved_;
};

// kFlagWithoutRecord sets DoorDataLoaded but leaves ExitInfo null: the session codes must then
// stay in the text, which shows that the flag alone is not trusted.
enum class Data { kLoaded, kNotLoaded, kFlagWithoutRecord };

struct When {
  int year, month, day, hour, minute;
};

// The session values a case may change.
struct Values {
  Data data = Data::kLoaded;
  const char* userName = "JOHN SMITH";
  const char* handle = "Johnny";
  const char* location = "Springfield";
  uint16_t timeLimit = 60;                  // minutes; three have passed
  const char* comspec = "C:\\COMMAND.COM";  // nullptr: not set
  bool codesEnabled = true;
  // Day, month, hour and minute are single digits, so the default case also shows the padding:
  // 03/01/25 09:05.
  When when = {2025, 1, 3, 9, 5};
};

// values comes last and has a default, so a row can leave it out, or name one field and keep the
// defaults of the rest.
struct ExpandCase {
  const char* what;
  std::string input;
  std::string expected;
  Values values = {};
};

class ExpandTest : public zevtest::PcTest {
 protected:
  // Starts from a new DoorSession, so nothing of the case before is left. The two early returns
  // stop at the state that Data asks for.
  void Prepare(const Values& c) {
    clock.wall.year = c.when.year;
    clock.wall.month = c.when.month;
    clock.wall.day = c.when.day;
    clock.SetTime(c.when.hour, c.when.minute, 0);
    Session = DoorSession{};
    Session.Port = 2;
    Session.Node = 7;
    Session.BaudRate = 19200;
    Session.LocalMode = true;
    Session.CodesEnabled = c.codesEnabled;
    // Needs the clock set above. Three minutes used leave 57 of a limit of 60, and -2 of a limit
    // of 1.
    Session.SessionStart = SecondsOfDay() - 180;
    ComspecGuard::Set(c.comspec);
    // Port, node, baud rate and clock are set by now, which is all the common codes need.
    if (c.data == Data::kNotLoaded) return;
    Session.DoorDataLoaded = true;
    if (c.data == Data::kFlagWithoutRecord) return;
    Session.ExitInfo = std::make_unique<ExitInfoRecord>();
    ExitInfoRecord& info = *Session.ExitInfo;
    info.SetUserName(c.userName);
    info.SetHandle(c.handle);
    info.SetLocation(c.location);
    info.SetTimeLimit(c.timeLimit);
    info.SetUserRecordNo(12);
    info.SetCalls(1234);
    // The top of the unsigned 16-bit range; taken as signed it would show as -1.
    info.SetSecurity(65535);
    // Does not fit in 16 bits: cut to a word it would show as 34463.
    info.SetSystemCalls(99999);
    info.SetUploads(11);
    info.SetDownloads(22);
    info.SetUploadsK(333);
    info.SetDownloadsK(444);
    info.SetTodayK(55);
    info.SetElapsed(-5);
    info.SetDataPhone("555-0100");
    info.SetVoicePhone("555-0199");
    info.SetLastCallerName("Jane Doe");
    Session.FileAreaName = "Utilities";
    Session.FileAreaPath = "C:\\FILES\\UTIL\\";
    Session.MsgAreaName = "General";
    Session.FileGroupName = "Files";
    Session.MsgGroupName = "Mail";
    Session.FirstName = "John";
    Session.LastName = "Smith";
  }
  // Lives as long as the fixture, so the COMSPEC that Prepare changes is put back after each test,
  // a failed one too.
  ComspecGuard comspec;
};

// A colour digit that is missing or out of range keeps the colour in force, at first background 0
// and foreground 7. So "@X9Z!" gives 0;37;40, and "a@X3" takes its background from the 3 and keeps
// foreground 7, giving 0;37;46.
TEST_F(ExpandTest, CodesAndMacros) {
  // The last row's input has 10 + 240 = 250 characters. With these 25 letters in place of the
  // macro it would have 265, so ten of the x are cut and 230 remain.
  const std::string location25 = "ABCDEFGHIJKLMNOPQRSTUVWXY";
  const ExpandCase cases[] = {
      {"empty", "", ""},
      {"plain text", "Hello, world.", "Hello, world."},
      {"codes turned off", "@X1F *N @DATE@", "@X1F *N @DATE@", {.codesEnabled = false}},
      {"not codes", "2*3 user@example.com @x1F", "2*3 user@example.com @x1F"},

      // Colour codes.
      {"@X form", "@X1Fhi", "\x1b[1;37;44mhi"},
      {"Ctrl-K form", "\x0b[07ok", "\x1b[0;37;40mok"},
      {"lower-case hex digit", "@X0a", "\x1b[1;32;40m"},
      // Ctrl-K codes go first, so the @X code before it takes its
      // foreground from the Ctrl-K code.
      {"Ctrl-K before @X", "@X1Z\x0b[4E", "\x1b[1;33;44m\x1b[1;33;41m"},
      {"out of range, no code before", "@X9Z!", "\x1b[0;37;40m!"},
      {"cut short", "a@X3", "a\x1b[0;37;46m"},
      {"only the introducer", "b@X", "b\x1b[0;37;40m"},

      // Star codes.
      {"first and last name", "*f|*F|*l", "JOHN |JOHN |SMITH"},
      {"one-word name", "[*F][*L]", "[][SYSOP]", {.userName = "SYSOP"}},
      {"record, time left, file path", "*R *t *0", "12 57 C:\\FILES\\UTIL\\"},
      {"time run out", "*T/@TIMELEFT@", "-2/-2", {.timeLimit = 1}},
      {"command-line values", "*b/*n/*p", "19200/7/2"},
      {"COMSPEC", "[*c]", "[C:\\COMMAND.COM]"},
      {"COMSPEC not set", "[*C]", "[]", {.comspec = nullptr}},
      {"removed codes", "*A*D*G*H*M*O*S*U*!*#*1", ""},
      {"unknown star code", "*X*s!*", "*X!*"},

      // Macros.
      {"macro in lower case", "@name@", "JOHN SMITH"},
      {"every data macro",
       "@CALLS@|@SECURITY@|@FILEAREA@|@MSGAREA@|@FILEGROUP@|@MSGGROUP@|@FIRST@|@LAST@|"
       "@USERBEFORE@|@SYSTEMCALLS@|@UPLOADS@|@DOWNLOADS@|@UPLOADSK@|@DOWNLOADSK@|@TODAYK@|"
       "@ELAPSED@|@DATA@|@VOICE@|@LOCATION@|@HANDLE@|@BAUD@",
       "1234|65535|Utilities|General|Files|Mail|John|Smith|Jane Doe|99999|11|22|333|444|55|-5|"
       "555-0100|555-0199|Springfield|Johnny|19200"},
      {"version is empty", "[@VERSION@]", "[]"},
      {"date and time", "@DATE@ @time@", "03/01/25 09:05"},
      {"two-digit date and time",
       "@DATE@ @TIME@",
       "31/12/99 23:59",
       {.when = {2099, 12, 31, 23, 59}}},
      {"year 2000", "@DATE@", "29/02/00", {.when = {2000, 2, 29, 0, 0}}},

      // Before the drop file is loaded only the common codes are turned.
      {"before loading",
       "@NAME@ *F @TIMELEFT@ *T *0 @BAUD@ @DATE@ *N *P *B",
       "@NAME@ *F @TIMELEFT@ *T *0 19200 03/01/25 7 2 19200",
       {.data = Data::kNotLoaded}},
      {"loaded flag without a record",
       "@NAME@ *F *N",
       "@NAME@ *F 7",
       {.data = Data::kFlagWithoutRecord}},

      // Inserted values are open to the later steps only.
      {"handle holding *N", "@HANDLE@", "7", {.handle = "*N"}},
      {"handle holding @DATE@", "@HANDLE@", "03/01/25", {.handle = "@date@"}},
      {"handle holding itself", "<@HANDLE@>", "<@HANDLE@>", {.handle = "@HANDLE@"}},
      {"handle holding itself in lower case",
       "@HANDLE@@HANDLE@",
       "@handle@x@handle@x",
       {.handle = "@handle@x"}},
      {"handle holding a colour code", "@HANDLE@", "@X1F", {.handle = "@X1F"}},
      {"name holding *L", "*F*L", "SMITH SMITH", {.userName = "*L SMITH"}},

      // Caller's values cannot drive a terminal: ESC and controls go, and
      // a Ctrl-K colour code too, since it is not turned inside a value.
      {"name holding a clear", "@NAME@", "[2JX", {.userName = "\x1b[2JX"}},
      {"first name holding a request", "*F", "[6n ", {.userName = "\x1b[6n SMITH"}},
      {"handle holding a Ctrl-K code", "@HANDLE@", "[1Fhi", {.handle = "\x0b[1Fhi"}},
      {"location holding controls and glyphs",
       "@LOCATION@",
       "A\xb0\xdb\x7f",
       {.location = "\x05\x07\x08\x09\x0a\x0d\x0e\x18\x1a"
                    "A\xb0\xdb\x7f"}},

      // Values that would pass 255 characters are cut there.
      {"250 + 25",
       "@LOCATION@" + std::string(240, 'x'),
       location25 + std::string(230, 'x'),
       {.location = "ABCDEFGHIJKLMNOPQRSTUVWXY"}},
  };
  for (const ExpandCase& c : cases) {
    Prepare(c.values);
    EXPECT_EQ(ExpandCodes(LString(c.input)).str(), c.expected) << c.what;
  }
}

// A text from a caller's record keeps its colour codes for the expansion
// that follows (the Ctrl-K form only as a whole pair), its glyphs and DEL,
// and loses ESC and every other control byte.
TEST(CallerText, LeavesOutWhatTerminalsActOn) {
  // The text is a std::string because one row holds a zero byte; that row gives its length of 10,
  // or it would end at once.
  struct Case {
    const char* what;
    std::string text;
    // With true a Ctrl-K stays if '[' follows it. With false the byte goes even then and the "[4F"
    // behind it stays as plain text.
    bool keepCtrlK;
    std::string kept;
  } cases[] = {
      {"colour codes in a name", "@X1EName\x0b[4Fred", true, "@X1EName\x0b[4Fred"},
      {"a lone Ctrl-K",
       "a\x0b"
       "b\x0b",
       true, "ab"},
      {"Ctrl-K inside a value", "\x0b[4F", false, "[4F"},
      {"ESC sequences", "\x1b[2J\x1b]0;t\x07\x1b[6n", true, "[2J]0;t[6n"},
      {"every other control", std::string("\0\x01\x05\x08\x09\x0a\x0c\x0d\x0e\x1f", 10) + "x", true,
       "x"},
      {"glyphs and DEL", "\x7f\x80\x9b\xb0\xff", true, "\x7f\x80\x9b\xb0\xff"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(CallerText(LString(c.text), c.keepCtrlK).str(), c.kept) << c.what;
}

// Only the length counts: "-5" has two characters already and gets no zero, and an empty text
// becomes "00".
TEST(TwoDigits, PadsToTwoAndKeepsLongerTexts) {
  struct Case {
    const char* digits;
    const char* expected;
  } cases[] = {{"", "00"}, {"5", "05"}, {"42", "42"}, {"-5", "-5"}, {"123", "123"}};
  for (const Case& c : cases) EXPECT_EQ(TwoDigits(c.digits), LString(c.expected)) << c.digits;
}

// The clear-screen sequence is carried out at once: the caller gets it
// first, the local text area is cleared, and the text comes back without it.
class ClearScreenCodeTest : public zevtest::PcTest {
 protected:
  void SetUp() override {
    PcTest::SetUp();
    uint8_t* screen = pc->Mem().Screen();
    // 80 columns by 25 rows make 2000 cells of two bytes, character then attribute. The visible Z
    // in 0x07 shows both a cell the clear missed and one it should have left alone.
    for (int cell = 0; cell < 2000; ++cell) {
      screen[cell * 2] = 'Z';
      screen[cell * 2 + 1] = 0x07;
    }
  }
  void ExpectTextAreaCleared() {
    for (int row = 1; row <= 23; ++row) {
      EXPECT_EQ(Row(row), std::string(80, ' ')) << row;
      EXPECT_EQ(AttrAt(1, row), 0x0F);
      EXPECT_EQ(AttrAt(80, row), 0x0F);
    }
    // The two rows below the text area must keep the fill from SetUp.
    for (int row = 24; row <= 25; ++row) {
      EXPECT_EQ(Row(row), std::string(80, 'Z')) << row;
      EXPECT_EQ(AttrAt(40, row), 0x07);
    }
    // Zero is no valid position here, so a call that fills in nothing fails the checks.
    int column = 0, row = 0;
    GetCursorPos(&column, &row);
    EXPECT_EQ(column, 1);
    EXPECT_EQ(row, 1);
  }
};

TEST_F(ClearScreenCodeTest, RemoteSessionClearsBothSidesFirst) {
  struct Case {
    std::string input, expected;
  } cases[] = {
      {"ab\x1b[2Jcd", "abcd"},
      {"\x1b[2jab\x1b[2J", "ab"},        // either letter case, every one removed
      {"@X07\x1b[2J", "\x1b[0;37;40m"},  // after the colour codes
  };
  for (const Case& c : cases) {
    SetUp();  // a fresh PC, screen and line for each case
    zevtest::FakeLine& remote = AttachRemoteLine();
    const int64_t before = clock.nowMs;
    EXPECT_EQ(ExpandCodes(LString(c.input)).str(), c.expected);
    // The clear, then the cursor home for terminals that do not home on
    // the clear.
    EXPECT_EQ(remote.sent, "\x1b[2J\x1b[H");
    // Four bytes of clear and three of home. The row with two sequences gives the same 7, since
    // any number of them in one text leads to one clear.
    EXPECT_EQ(remote.writeCalls, 7);  // one byte at a time
    // The pause after a clear; the random test below uses the same 10 ms to tell that a clear took
    // place.
    EXPECT_GE(clock.nowMs - before, 10);
    ExpectTextAreaCleared();
  }
}

TEST_F(ClearScreenCodeTest, LocalSessionClearsOnlyTheLocalScreen) {
  zevtest::FakeLine& remote = AttachRemoteLine();
  // The line stays attached, so an empty sent text means the bytes were held back and not that
  // there was nowhere to send them.
  Session.LocalMode = true;
  EXPECT_EQ(ExpandCodes("x\x1b[2J").str(), "x");
  EXPECT_EQ(remote.sent, "");
  ExpectTextAreaCleared();
  // Later local console output uses the whole screen again.
  LocalClear();
  // Row 25 still held its Z after the expansion, so blanks here come from LocalClear.
  EXPECT_EQ(Row(25), std::string(80, ' '));
}

// The expansion as it was first written, step by step over the whole text:
// the yardstick for the searches that skip what cannot apply.
namespace plain {

constexpr uint8_t kCtrlK = 0x0B;
constexpr uint8_t kEsc = 0x1B;
// Codes to search for are written in capitals: FindCode raises the letters of the text only, so a
// small letter here would never match.
constexpr LString kClearSequence = "\x1b[2J";
constexpr std::array<LString, 11> kRemovedStarCodes = {"*A", "*D", "*G", "*H", "*M", "*O",
                                                       "*S", "*U", "*!", "*#", "*1"};

// Null for display text, where values go in as they are. ExpandCommandLine sets it for the length
// of one call, and ReplaceCode then quotes each value for its place.
InsertedValueQuote gQuoteInserted = nullptr;
// Tells of the latest plain expansion only, so it must be read before the next one starts.
bool gCleared = false;

// Raises a to z only; control bytes and glyphs from 128 up compare unchanged, whatever the locale.
uint8_t Capital(uint8_t c) {
  return c >= 'a' && c <= 'z' ? c - 32 : c;
}

// Returns an index from 0, or -1. LString's [] counts from 0 but its Pos, Copy, Insert and Delete
// count from 1, hence the "+ 1" where an index is handed to them.
int FindCode(const LString& text, const LString& code, int from) {
  const int n = code.size();
  for (int i = from; i + n <= text.size(); ++i) {
    int j = 0;
    while (j < n && Capital(text[i + j]) == code[j]) ++j;
    if (j == n) return i;
  }
  return -1;
}

bool Holds(const LString& text, const LString& code) {
  return FindCode(text, code, 0) >= 0;
}

// Reads the text from its start as a shell would and returns the quoting in force at the index.
// escaped is set when an active backslash stands right before it: for \*N at index 1 the result is
// kBare and escaped. For "a\"*N at index 4 it is kDouble and not escaped, as the backslash went
// with the inner quote.
ShellQuoting QuotingAt(const LString& text, int at, bool* escaped) {
  ShellQuoting where = ShellQuoting::kBare;
  *escaped = false;
  for (int i = 0; i < at; ++i) {
    const uint8_t c = text[i];
    // Tested before the backslash, which is an ordinary character inside single quotes.
    if (where == ShellQuoting::kSingle) {
      if (c == '\'') where = ShellQuoting::kBare;
    } else if (c == '\\') {
      *escaped = i + 1 == at;
      // Steps over the character behind the backslash, so an escaped quote neither opens nor
      // closes anything.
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

// Replaces every place where the code stands. Display text leaves this to ReplaceAll; a command
// line is done place by place, because the quoting can differ from one to the next.
template <typename ValueFn>
void ReplaceCode(LString& text, const LString& code, ValueFn value) {
  // value() is called only if the code is there, and then once for all its places.
  if (!Holds(text, code)) return;
  if (!gQuoteInserted) {
    text = ReplaceAll(text, code, value());
    return;
  }
  const LString raw = value();
  for (int p = FindCode(text, code, 0); p >= 0;) {
    bool escaped = false;
    // Reads the text as it is now, so quotes inside values inserted earlier count as well.
    const ShellQuoting where = QuotingAt(text, p, &escaped);
    // A backslash right before the code would act on the first character of the quoted value. The
    // second one makes the pair a literal backslash and leaves the value's quoting whole.
    const LString quoted = (escaped ? LString("\\") : LString()) + gQuoteInserted(raw, where);
    text = text.Left(p) + quoted + text.Copy(p + code.size() + 1, LString::kMax);
    if (p + quoted.size() >= text.size()) break;
    // Goes on behind the inserted value, so a value that holds its own code is not expanded again
    // and the loop ends.
    p = FindCode(text, code, p + quoted.size());
  }
}

void RemoveCode(LString& text, const LString& code) {
  if (Holds(text, code)) text = ReplaceAll(text, code, LString());
}

// Compares exact bytes, unlike FindCode: "@x1F" is no colour code and stays in the text.
int FindPair(const LString& text, uint8_t a, uint8_t b, int from) {
  for (int i = from; i + 1 < text.size(); ++i)
    if (text[i] == a && text[i + 1] == b) return i;
  return -1;
}

int ForegroundDigit(uint8_t c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// Both colours carry over from code to code and from the first pass to the second. In
// "@X1Z\x0b[4E" the Ctrl-K pass sets 4 and 14; the @X pass then sets background 1, finds no digit
// in Z and keeps 14, which gives 1;33;44.
void TurnColourCodes(LString& text) {
  int background = 0, foreground = 7;
  auto turn = [&](uint8_t first, uint8_t second) {
    for (int p = FindPair(text, first, second, 0); p >= 0;) {
      const uint8_t b = text[p + 2], f = text[p + 3];
      // Backgrounds end at 7, while foregrounds run to 15.
      if (b >= '0' && b <= '7') background = b - '0';
      if (int value = ForegroundDigit(f); value >= 0) foreground = value;
      const LString& sequence = AnsiColour(background, foreground);
      // Takes out the two introducer characters and both digits. A sequence such as ESC[1;37;44m
      // has ten characters, so a text near 255 can lose its end here.
      text.Delete(p + 1, 4);
      text.Insert(sequence, p + 1);
      p = FindPair(text, first, second, p + sequence.size());
    }
  };
  turn(kCtrlK, '[');
  turn('@', 'X');
}

// For names, places, phone numbers and area texts. Numbers go in without it, as they hold only
// digits and a sign.
LString Value(const LString& value) {
  return CallerText(value, false);
}

// The order of the steps is part of the result, since an inserted value is open to the steps after
// its own. With the user name "*L SMITH", "*F*L" first becomes "*L *L" and then "SMITH SMITH".
void ExpandSessionCodes(LString& text, const ExitInfoRecord& info) {
  if (text.Pos('*') != 0) {
    ReplaceCode(text, "*F", [&] {
      LString name = info.UserName();
      int blank = name.Pos(' ');
      // Pos counts from 1, so Left keeps the blank itself: "*f|" gives "JOHN |". A name of one
      // word has no first name.
      return blank ? Value(name.Left(blank)) : LString();
    });
    ReplaceCode(text, "*L", [&] {
      LString name = info.UserName();
      int blank = name.Pos(' ');
      // A name of one word counts as the last name, so SYSOP comes out here.
      return Value(blank ? name.Copy(blank + 1, LString::kMax) : name);
    });
    ReplaceCode(text, "*R", [&] { return IntToText(info.UserRecordNo()); });
    ReplaceCode(text, "*T", [] { return IntToText(TimeLeftMinutes()); });
    ReplaceCode(text, "*0", [] { return Value(Session.FileAreaPath); });
  }
  // Looked at after the star steps, because a name or path they inserted may have brought the
  // first @. A star code that a macro brings in can only be met by ExpandCommonCodes: a handle
  // "*N" turns into the node, a handle "*F" stays.
  if (text.Pos('@') != 0) {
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

// Runs with or without a record, and after the session codes, so that common codes inside inserted
// values are still turned.
void ExpandCommonCodes(LString& text) {
  if (text.Pos('*') != 0) {
    ReplaceCode(text, "*B", [] { return IntToText(Session.BaudRate); });
    ReplaceCode(text, "*C", [] { return LString(platform::pc::ThePc().Env("COMSPEC")); });
    ReplaceCode(text, "*N", [] { return IntToText(Session.Node); });
    ReplaceCode(text, "*P", [] { return IntToText(Session.Port); });
    // Comes after the value steps, so a code that a removal puts together is not turned: "**AB"
    // ends as "*B".
    for (const LString& code : kRemovedStarCodes) RemoveCode(text, code);
  }
  if (text.Pos('@') != 0) {
    ReplaceCode(text, "@BAUD@", [] { return IntToText(Session.BaudRate); });
    ReplaceCode(text, "@TIME@", [] {
      platform::pc::DosTime t = platform::pc::ThePc().GetTime();
      return TwoDigits(IntToText(t.hour)) + ":" + TwoDigits(IntToText(t.minute));
    });
    ReplaceCode(text, "@VERSION@", [] { return Session.DoorVersion; });
    ReplaceCode(text, "@DATE@", [] {
      platform::pc::DosDate d = platform::pc::ThePc().GetDate();
      // The year 2000 leaves 0, which TwoDigits makes "00".
      return TwoDigits(IntToText(d.day)) + "/" + TwoDigits(IntToText(d.month)) + "/" +
             TwoDigits(IntToText(d.year % 100));
    });
  }
}

// The clear itself is only noted: the test tells a clear by the pause it
// takes.
LString ExpandCodes(const LString& text) {
  // Set before the early returns, so a text that needs no work does not report the clear of an
  // earlier one.
  gCleared = false;
  // With codes turned off even a clear sequence stays in the text and is not noted.
  if (text.empty() || !Session.CodesEnabled) return text;
  int i = 0;
  while (i < text.size() && text[i] != kCtrlK && text[i] != kEsc && text[i] != '@' &&
         text[i] != '*')
    ++i;
  // Every step below needs one of these four characters to start from, so a text without them is
  // done.
  if (i == text.size()) return text;
  LString out = text;
  // Must come before any value goes in: a handle "@X1F" is shown as text because this pass is over
  // by then.
  TurnColourCodes(out);
  if (Holds(out, kClearSequence)) {
    gCleared = true;
    out = ReplaceAll(out, kClearSequence, LString());
  }
  if (Session.DoorDataLoaded && Session.ExitInfo) ExpandSessionCodes(out, *Session.ExitInfo);
  ExpandCommonCodes(out);
  return out;
}

LString ExpandCommandLine(const LString& text, InsertedValueQuote quote) {
  gQuoteInserted = quote;
  // Names the reference version outright, so the comparison cannot end up calling the function
  // under test.
  LString out = plain::ExpandCodes(text);
  gQuoteInserted = nullptr;
  return out;
}

}  // namespace plain

// Marks every inserted value with the quoting it was told of, so that a
// wrong reading of the quotes shows in the result.
LString MarkQuoting(const LString& value, ShellQuoting where) {
  // The value itself stays unquoted, so an apostrophe in a name such as O'BRIEN changes the
  // quoting that later codes are told of.
  const char* mark = where == ShellQuoting::kBare     ? "<b:"
                     : where == ShellQuoting::kSingle ? "<s:"
                                                      : "<d:";
  return LString(mark) + value + ">";
}

// Random texts built from the pieces codes are made of, the codes
// themselves, their neighbours in either letter case, quotes and runs
// long enough to reach the 255-character cut.
std::string RandomText(std::mt19937& random) {
  // The single characters also join into codes across pieces, such as "*" followed by "n".
  static const char* const kTokens[] = {
      "*",          "@",       "X",       "x",          "\x0b",
      "[",          "\x1b",    "2",       "J",          "j",
      "0",          "7",       "9",       "F",          "f",
      "N",          "n",       "T",       "L",          "R",
      "B",          "C",       "P",       "A",          "!",
      "#",          "1",       " ",       "'",          "\"",
      "\\",         "m",       ";",       "\x1b[2J",    "\x1b[2j",
      "\x0b[",      "@X",      "@x",      "*N",         "*f",
      "*L",         "*0",      "@NAME@",  "@date@",     "@HANDLE@",
      "@TIME@",     "@BAUD@",  "@CALLS@", "@LOCATION@", "@VERSION@",
      "@TIMELEFT@", "@FIRST@", "@LAST@",  "@VOICE@",    "@DOWNLOADSK@",
      "hello",      "\x0b[1F", "@X1E",    "@X07",       "abcdefghijklmnopqrstuvwxyz0123456789",
  };
  constexpr size_t kCount = sizeof kTokens / sizeof kTokens[0];
  std::string text;
  const int tokens = std::uniform_int_distribution<int>(0, 40)(random);
  for (int i = 0; i < tokens; ++i) {
    // About one piece in 31 is a run of 50 to 250 characters, which brings the text near the cut
    // or past it.
    if (std::uniform_int_distribution<int>(0, 30)(random) == 0) {
      text += std::string(std::uniform_int_distribution<int>(50, 250)(random), 'y');
      continue;
    }
    text += kTokens[std::uniform_int_distribution<size_t>(0, kCount - 1)(random)];
  }
  return text;
}

TEST_F(ExpandTest, SameResultAsTheStepByStepExpansion) {
  // Values that bring codes, clears, quotes and controls of their own.
  const Values kinds[] = {
      {},
      {.data = Data::kNotLoaded},
      {.data = Data::kFlagWithoutRecord},
      {.handle = "*N@date@", .location = "@X1F\x0b[2E*b"},
      {.userName = "O'BRIEN \"Q\" *L", .handle = "\x1b[2J@BAUD@", .location = "a\\b'c"},
      {.codesEnabled = false},
  };
  // A fixed seed makes a failure repeatable with the same standard library; the distributions may
  // give other texts with another one.
  std::mt19937 random(16);
  int clears = 0, changed = 0;
  for (int round = 0; round < 3000; ++round) {
    const std::string input = RandomText(random);
    for (const Values& kind : kinds) {
      // Each expansion starts on the same clock, at the start of a minute,
      // so the clear's pause shows and changes neither time nor time left.
      clock.nowMs = 0;
      Prepare(kind);
      const LString text(input);
      // Prints the input with its control bytes escaped, so a failing text can be read and copied.
      SCOPED_TRACE(testing::PrintToString(input));

      const LString expected = plain::ExpandCodes(text);
      const bool cleared = plain::gCleared;
      const LString got = ExpandCodes(text);
      EXPECT_EQ(got.str(), expected.str());
      // The reference never moves the clock, so 10 ms or more can only come from the clear in the
      // tested version.
      EXPECT_EQ(clock.nowMs >= 10, cleared);

      // Without this the pause of the first expansion would count as a clear in the second.
      clock.nowMs = 0;
      const LString expectedLine = plain::ExpandCommandLine(text, MarkQuoting);
      const bool clearedLine = plain::gCleared;
      EXPECT_EQ(ExpandCommandLine(text, MarkQuoting).str(), expectedLine.str());
      EXPECT_EQ(clock.nowMs >= 10, clearedLine);

      clears += cleared;
      changed += !(got == text);
    }
    // One faulty step could fail in thousands of rounds; the first failing round is enough to show
    // it.
    if (HasFailure()) break;
  }
  // The texts reach every kind of step.
  EXPECT_GT(clears, 1000);
  // Out of 3000 x 6 = 18000 comparisons, the 3000 with codes turned off cannot change, so 15000 is
  // the most this can reach.
  EXPECT_GT(changed, 10000);
}

}  // namespace
}  // namespace door
