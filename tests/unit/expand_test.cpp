#include "door/text/expand.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <optional>
#include <string>

#include "door/frame/pc_ops.h"
#include "door/frame/session.h"
#include "door/input/watch.h"
#include "tests/support/fake_host.h"

namespace door {
namespace {

// Keeps the process's COMSPEC as it was around a test.
class ComspecGuard {
 public:
  ComspecGuard() {
    if (const char* v = std::getenv("COMSPEC")) saved_ = v;
  }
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
  When when = {2025, 1, 3, 9, 5};
};

struct ExpandCase {
  const char* what;
  std::string input;
  std::string expected;
  Values values = {};
};

class ExpandTest : public zevtest::PcTest {
 protected:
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
    Session.SessionStart = SecondsOfDay() - 180;
    ComspecGuard::Set(c.comspec);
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
    info.SetSecurity(65535);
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
  ComspecGuard comspec;
};

TEST_F(ExpandTest, CodesAndMacros) {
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
  struct Case {
    const char* what;
    std::string text;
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
    for (int row = 24; row <= 25; ++row) {
      EXPECT_EQ(Row(row), std::string(80, 'Z')) << row;
      EXPECT_EQ(AttrAt(40, row), 0x07);
    }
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
    EXPECT_EQ(remote.sent, "\x1b[2J");
    EXPECT_EQ(remote.writeCalls, 4);  // one byte at a time
    EXPECT_GE(clock.nowMs - before, 10);
    ExpectTextAreaCleared();
  }
}

TEST_F(ClearScreenCodeTest, LocalSessionClearsOnlyTheLocalScreen) {
  zevtest::FakeLine& remote = AttachRemoteLine();
  Session.LocalMode = true;
  EXPECT_EQ(ExpandCodes("x\x1b[2J").str(), "x");
  EXPECT_EQ(remote.sent, "");
  ExpectTextAreaCleared();
  // Later local console output uses the whole screen again.
  LocalClear();
  EXPECT_EQ(Row(25), std::string(80, ' '));
}

}  // namespace
}  // namespace door
