/*
 * Runs the user editor from start to finish on a scripted keyboard and compares the text screen
 * while it waits for a key, and the bytes of EXITINFO.BBS once it has ended. Edit() writes the
 * test's record to that file, queues key strings and checks, and calls UserEditor(), which draws
 * its input from the queue through KeyReady() and TakeKey(). A check between two key strings
 * therefore sees the screen as the keys before it left it. Saved() then reads the file back as a
 * record. A program exit arrives as a ProgramExit exception, so failures can be tested in this
 * process; the signal test needs a child.
 */
#include "door/editor/user_editor.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <variant>
#include <vector>

#include "door/editor/flags.h"
#include "door/frame/records.h"
#include "door/frame/session.h"
#include "platform/host/signals.h"
#include "platform/pc/pc.h"
#include "tests/support/fake_host.h"
#include "tests/support/scratch_dir.h"
#include "tests/support/script_line.h"

namespace door {
namespace {

using zevtest::PcTest;

// Key bytes as the PC's keyboard gives them.
const std::string kTab = "\t";
const std::string kEnter = "\r";
const std::string kEsc = "\x1b";
const std::string kBs = "\b";
// An extended key is two bytes, a zero and then a scan code. The length 2 has to be given, since a
// string built from the literal alone would stop at the zero and be empty.
const std::string kShiftTab("\0\x0f", 2);
const std::string kUp("\0H", 2);
const std::string kDown("\0P", 2);
const std::string kHome("\0G", 2);
const std::string kEnd("\0O", 2);
const std::string kLeft("\0K", 2);
const std::string kDel("\0S", 2);

std::string Repeat(const std::string& keys, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += keys;
  return out;
}

// What the date-format slots show for a format without a name.
const char* const kUnknownFormat = "\?\?-\?\?-\?\?";

// From the Name field to field n.
std::string ToField(int n) {
  // Fields count from 0 (Name) to 44 (Language), so n Tabs reach field n. The password question at
  // field 3 counts as one stop too, because Tab leaves it with the password unchanged. A larger n
  // wraps: 45 Tabs end on Name again.
  return Repeat(kTab, n);
}

// "▒" and the other glyphs as the screen holds them.
std::string Cp(const LString& text) {
  // The converted text has one byte for each glyph, as the screen has one byte for each character
  // cell, so lengths and columns can be compared directly. In UTF-8 a single "▒" would take three
  // bytes and shift everything after it.
  return text.str();
}

// A keyboard that follows a script of keys and checks: a check runs once
// every key before it has been read and the editor waits for the next.
// A script that runs out before the editor ends counts an overrun and
// feeds keys that end any field, so a broken script fails instead of
// hanging.
class ScriptKeyboard : public platform::host::Keyboard {
 public:
  using Step = std::variant<std::string, std::function<void()>>;
  // Steps still to come, in order. A string step is unpacked into keys when its turn comes; a
  // function step is a check and is called on the spot.
  std::deque<Step> steps;
  std::deque<uint8_t> keys;
  int overruns = 0;
  bool dry = false;  // once the script is done, no key comes any more

  // Works through steps until there is a key to hand out. Checks run inside this call, with keys
  // empty, so the editor has handled all earlier input and is asking for more. Several checks in a
  // row, or an empty string, just take the loop round again. False comes back only with dry set
  // and the script used up.
  bool KeyReady(int64_t) override {
    while (keys.empty()) {
      if (steps.empty() && dry) return false;
      if (steps.empty()) {
        // More than 20 refills means even these keys do not get the editor to end, so the
        // exception breaks its loop and the test fails rather than running on for ever.
        if (++overruns > 20) throw std::runtime_error("the editor does not end");
        // The Backspaces empty a number that is too large, which would otherwise make the editor
        // refuse Esc. Esc then brings up the save question and N ends without saving; at the
        // password question, where Esc is ignored, the N serves as the answer.
        steps.push_back(Repeat(kBs, 12) + kEsc + "N");
      }
      // The step is moved out and taken off the queue before it is used, so the queue is already
      // in its next state while a check runs.
      Step step = std::move(steps.front());
      steps.pop_front();
      if (auto* k = std::get_if<std::string>(&step))
        keys.insert(keys.end(), k->begin(), k->end());
      else
        std::get<std::function<void()>>(step)();
    }
    return true;
  }
  // Needs a KeyReady() that returned true just before; there is no test for an empty queue here.
  // An extended key takes two calls, one for each byte.
  uint8_t TakeKey() override {
    uint8_t k = keys.front();
    keys.pop_front();
    return k;
  }
  int PollFds(int*, int) override { return 0; }
  int PendingTimeoutMs(int64_t) override { return -1; }
};

class UserEditorTest : public PcTest {
 protected:
  // The base class sets up first, then its Pc is replaced by one that reads from script. The
  // assignment destroys the earlier object, so the new one must be installed afterwards for code
  // that reaches the PC through the installed pointer.
  void SetUp() override {
    PcTest::SetUp();
    platform::pc::HostPieces pieces;
    pieces.clock = &clock;
    pieces.keyboard = &script;
    pieces.copyConsoleToStdout = false;
    pc = std::make_unique<platform::pc::Pc>(pieces);
    // Throwing turns a program exit into an exception that unwinds out of UserEditor() to the
    // test; without the hook's throw, the tests of exit codes would have nothing to catch.
    pc->SetExitHook([](int code) { throw zevtest::ProgramExit{code}; });
    platform::pc::InstallPc(pc.get());
    Session.LocalMode = true;
    record = Caller();
  }

  // A caller whose every field has a value that fits its place.
  static ExitInfoRecord Caller() {
    ExitInfoRecord r;
    // Fills the record with a pattern before the fields are set: byte 0 is 3, byte 1 is 10, byte 2
    // is 17. Bytes that no setter below touches then hold recognisable values, so a save that
    // cleared or moved them shows up when whole records are compared.
    for (size_t i = 0; i < r.bytes.size(); ++i) r.bytes[i] = static_cast<uint8_t>(i * 7 + 3);
    r.SetUserName("Joe Caller");
    r.SetHandle("Joey");
    r.SetLocation("Springfield");
    r.SetPassword("SECRET");
    r.SetPasswordCrc(PasswordCrc32("SECRET"));
    r.SetSecurity(100);
    r.SetVoicePhone("555-1234");
    r.SetDataPhone("5551235");
    // The four sets get 1, 2, 4 and 8, so a mix-up between sets is visible. On the screen set 0
    // reads "X-------" and set 3 "---X----": bit 0 is the leftmost flag.
    for (int set = 0; set < 4; ++set) r.SetFlags(set, static_cast<uint8_t>(1 << set));
    r.SetCredit(250);
    r.SetPending(-3);
    r.SetGroup(2);
    r.SetSex(1);
    r.SetForwardTo("");
    r.SetAddress1("1 Main Street");
    r.SetAddress2("");
    r.SetAddress3("");
    r.SetComment("Good caller");
    r.SetLastTime("10:15");
    r.SetLastDate("12-24-25");
    r.SetFirstDate("01-02-20");
    r.SetSubDate("06-30-26");
    r.SetBirthDate("07-04-76");
    r.SetElapsed(42);
    r.SetScreenLength(24);
    r.SetLastPwdChange(3);
    r.SetLastDobCheck(4);
    r.SetDateFormat(1);
    r.SetAttribute(0x0C);
    r.SetAttribute2(0x81);
    r.SetAttribute3(1);
    r.SetUploads(5);
    r.SetDownloads(6);
    r.SetUploadsK(700);
    r.SetDownloadsK(800);
    r.SetTodayK(90);
    r.SetMsgsPosted(12);
    r.SetHighMsgRead(345);
    r.SetCalls(67);
    r.SetMsgArea(1);
    r.SetFileArea(2);
    r.SetFileGroup(3);
    r.SetMsgGroup(4);
    r.SetProtocol('Z');
    r.SetLanguage(1);
    return r;
  }

  static std::string Bytes(const ExitInfoRecord& r) {
    return std::string(r.bytes.begin(), r.bytes.end());
  }

  // Writes the drop file from record, runs the editor over the script and
  // expects the script itself to end it.
  void Edit(std::vector<ScriptKeyboard::Step> steps) {
    // The bytes are kept so that a test can later ask whether the file is unchanged. The editor
    // works from the file and not from record, so in a loop of cases each Edit() starts from the
    // same values unless the test changes record itself.
    written = Bytes(record);
    zevtest::WriteFile("EXITINFO.BBS", written);
    for (auto& s : steps) script.steps.push_back(std::move(s));
    UserEditor();
    EXPECT_EQ(script.overruns, 0) << "the script did not end the editor";
    // Keys left over mean the editor ended earlier than the script intended, for example because
    // an Esc was accepted where it should have been refused. They would also run into the next
    // Edit() of the same test.
    EXPECT_TRUE(script.keys.empty()) << script.keys.size() << " keys left unread";
  }
  void Edit(const std::string& keys) { Edit(std::vector<ScriptKeyboard::Step>{keys}); }

  ExitInfoRecord Saved() {
    std::string bytes = zevtest::ReadFile("EXITINFO.BBS");
    EXPECT_EQ(bytes.size(), ExitInfoRecord::kSize);
    ExitInfoRecord r;
    // Bounded by both sizes, so a file of the wrong length fails the expectation above without
    // reading or writing past either buffer.
    for (size_t i = 0; i < bytes.size() && i < r.bytes.size(); ++i)
      r.bytes[i] = static_cast<uint8_t>(bytes[i]);
    return r;
  }

  // Column and row count from 1, as on the screen, while substr counts from 0. The length n is in
  // cells, one byte each.
  std::string Cells(int column, int row, int n) { return Row(row).substr(column - 1, n); }

  zevtest::ScratchDir dir;
  ScriptKeyboard script;
  ExitInfoRecord record;
  std::string written;
};

// ---- The screen ----

TEST_F(UserEditorTest, ShowsTheImageAndTheCallersValues) {
  Edit(
      {std::function<void()>([&] {
         EXPECT_EQ(
             Row(1),
             Cp("╒═════════════════════════════════════════════════════════════════╡ Edit user ╞╕"_cp));
         EXPECT_EQ(
             Row(24),
             Cp("│       [TAB] Next field      [SHIFT-TAB] Previous field     [ESC] SAVE & EXIT │"_cp));
         EXPECT_EQ(Row(25).substr(0, 2), Cp("╘═"_cp));
         EXPECT_EQ(
             Row(2),
             Cp("│    Name : Joe Caller▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒                Flags : <ENTER> │"_cp));
         EXPECT_EQ(Cells(13, 5, 16), Cp("******▒▒▒▒▒▒▒▒▒▒"_cp));
         EXPECT_EQ(Cells(13, 6, 5), Cp("100▒▒"_cp));
         EXPECT_EQ(Cells(13, 9, 8), "X-------");
         EXPECT_EQ(Cells(13, 12, 8), "---X----");
         EXPECT_EQ(Cells(13, 14, 7), Cp("-3▒▒▒▒▒"_cp));
         EXPECT_EQ(Cells(13, 16, 7), "Male   ");
         EXPECT_EQ(Cells(41, 6, 5), "10:15");
         EXPECT_EQ(Cells(41, 10, 8), "07-04-76");
         EXPECT_EQ(Cells(44, 15, 8), "MM-DD-YY");
         EXPECT_EQ(Cells(72, 15, 1), "Z");
         EXPECT_EQ(Cells(72, 16, 3), Cp("1▒▒"_cp));
         EXPECT_EQ(Cells(11, 22, 12), Cp("Good caller▒"_cp));
         // The four attributes of the image, and the values in white on blue.
         struct {
           int column, row;
           uint8_t attribute;
         } cells[] = {{1, 1, 0x19},   {5, 2, 0x19},   {6, 2, 0x1F},   {40, 2, 0x1F},
                      {13, 9, 0x17},  {20, 12, 0x17}, {43, 6, 0x17},  {46, 7, 0x17},
                      {49, 15, 0x17}, {2, 24, 0x1E},  {8, 24, 0x1E},  {9, 24, 0x1F},
                      {76, 24, 0x1F}, {13, 2, 0x1F},  {72, 15, 0x1F}, {41, 6, 0x1F}};
         // The high digit 1 is the blue background and the low digit the text colour. Separators
         // inside a value keep the image's 0x17: column 43 of row 6 is the colon of "10:15", while
         // column 41, its first digit, has the value colour 0x1F.
         for (const auto& c : cells)
           EXPECT_EQ(AttrAt(c.column, c.row), c.attribute) << c.column << "," << c.row;
       }),
       kEsc + "N"});
}

TEST_F(UserEditorTest, ValuesLongerThanTheirCellsStayInThem) {
  // Length bytes beyond their fields, a full comment and numbers too wide
  // for their cells.
  record.bytes[241] = 200;  // UserName
  // These writes go to the length bytes directly, since the point is a length that claims more
  // than the field can hold. Leaving the field brings it down to the field's size: 255 here
  // becomes 25, and 200 for the name becomes 35.
  record.bytes[277] = 255;  // Location
  record.SetComment(LString(std::string(80, 'c')));
  // The value has eleven characters but its place has seven cells, so the screen shows "-123456"
  // and the border beyond it must survive. The stored number is not cut, as the comparison of the
  // saved record confirms.
  record.SetCalls(-1234567890);
  record.SetCredit(INT32_MIN);
  record.SetElapsed(INT16_MIN);
  record.SetSex(9);
  record.SetDateFormat(200);
  record.SetPasswordCrc(0);
  record.bytes[1210] = 99;  // Password
  const std::string image23 =
      Cp("│                                                                              │"_cp);
  Edit({std::function<void()>([&] {
          EXPECT_EQ(Cells(48, 2, 33), Cp("                Flags : <ENTER> │"_cp));
          EXPECT_EQ(Cells(38, 4, 43), Cp("                        Dnloads : 6▒▒▒▒▒▒ │"_cp));
          EXPECT_EQ(Cells(11, 22, 70), std::string(66, 'c') + Cp("   │"_cp));
          EXPECT_EQ(Row(23), image23);
          EXPECT_EQ(Cells(72, 10, 9), Cp("-123456 │"_cp));
          EXPECT_EQ(Cells(13, 13, 8), "-214748 ");
          EXPECT_EQ(Cells(44, 11, 6), "-32768");
          EXPECT_EQ(Cells(13, 16, 7), "Unknown");
          EXPECT_EQ(Cells(44, 15, 8), kUnknownFormat);
          EXPECT_EQ(Cells(13, 5, 16), Cp("■ YEAH RIGHT ■▒▒"_cp));
        }),
        // Through every field but Sex and on to the save question: only the
        // length bytes and the sex change.
        ToField(14), kTab, ToField(30), kEsc + "Y"});
  // Starts from the damaged record, not from Caller(), so the oversized numbers, the 80-character
  // comment, the date format 200 and the password's length byte 99 are all expected back
  // untouched.
  ExitInfoRecord expected = record;
  expected.bytes[241] = 35;
  expected.bytes[277] = 25;
  expected.SetSex(0);
  EXPECT_EQ(Bytes(Saved()), Bytes(expected));
}

// ---- Walking the fields ----

TEST_F(UserEditorTest, TabAndShiftTabWrapRoundTheFortyFiveFields) {
  // The digit 7 is the probe for where the walk ended. Language starts as 1 and typing goes on at
  // its end, giving 17; in another field the 7 would spoil the comparison of the whole record.
  struct Case {
    const char* what;
    std::string keys;
  } cases[] = {
      {"Shift-Tab on Name goes to Language", kShiftTab + "7" + kEsc + "Y"},
      {"Tab on Language goes to Name", kShiftTab + kTab + "X" + kShiftTab + "7" + kEsc + "Y"},
      {"45 Tabs come back to Name", ToField(45) + kShiftTab + "7" + kEsc + "Y"},
      {"45 Shift-Tabs come back to Name", Repeat(kShiftTab, 45) + kShiftTab + "7" + kEsc + "Y"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    record = Caller();
    Edit(c.keys);
    ExitInfoRecord expected = Caller();
    expected.SetLanguage(17);
    if (c.keys.find('X') != std::string::npos) expected.SetUserName("Joe CallerX");
    EXPECT_EQ(Bytes(Saved()), Bytes(expected));
  }
}

// Typed characters are appended because the cursor enters a text field behind its last character.
// The digits 1, 2 and 3 record the order of the visits.
TEST_F(UserEditorTest, UpAndDownMoveBetweenFields) {
  // Down from Name to Handle, Up back to Name, Down twice to Location.
  Edit(kDown + "1" + kUp + "2" + kDown + kDown + "3" + kEsc + "Y");
  EXPECT_EQ(Saved().UserName(), LString("Joe Caller2"));
  EXPECT_EQ(Saved().Handle(), LString("Joey1"));
  EXPECT_EQ(Saved().Location(), LString("Springfield3"));
}

// ---- The line entry ----

TEST_F(UserEditorTest, LineEntryEditsAtTheCursor) {
  // The second case traced: two Lefts put the cursor between "Call" and "er", Backspace removes
  // the second "l", and X goes in at that spot, giving "Joe CalXer". The last case shows that
  // Backspace at the start does nothing, while the two Dels remove "J" and "o".
  struct Case {
    std::string keys;
    const char* name;
  } cases[] = {
      {kHome + kDel + "j", "joe Caller"},
      {kLeft + kLeft + kBs + "X", "Joe CalXer"},
      {kHome + "Mr " + kEnd + "!", "Mr Joe Caller!"},
      {Repeat(kBs, 20) + "Ann", "Ann"},
      {kHome + kBs + kDel + kDel, "e Caller"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Edit(c.keys + kEsc + "Y");
    EXPECT_EQ(Saved().UserName(), LString(c.name));
  }
}

// "Joe Caller" loses "er" at the end and "J" at the start. The seven characters left and four fill
// glyphs make the eleven cells checked, so no old letters may remain behind the shortened text.
TEST_F(UserEditorTest, DeletingLeavesTheEmptyCellsShowing) {
  Edit({kBs + kBs + kHome + kDel,
        std::function<void()>([&] { EXPECT_EQ(Cells(13, 2, 11), Cp("oe Call▒▒▒▒"_cp)); }),
        kEsc + "N"});
}

// Digits are what counts, and the separators are put in as needed: 1230 becomes 12:30. After three
// Backspaces "10:15" is down to "10", and typing 59 brings the colon back. In the case with cursor
// keys, Home and Left must not move the entry point, or 45 would not land behind "10:".
TEST_F(UserEditorTest, TimeAndDateTyping) {
  struct Case {
    const char* what;
    int field;
    std::string keys;
    LString (ExitInfoRecord::*get)() const;
    const char* expected;
  } cases[] = {
      {"time digits", 20, Repeat(kBs, 5) + "1230", &ExitInfoRecord::LastTime, "12:30"},
      {"date digits", 21, Repeat(kBs, 8) + "013196", &ExitInfoRecord::LastDate, "01-31-96"},
      {"date with its dashes typed", 22, Repeat(kBs, 8) + "01-31-96", &ExitInfoRecord::FirstDate,
       "01-31-96"},
      {"letters are not taken", 23, Repeat(kBs, 8) + "0a1/3x196", &ExitInfoRecord::SubDate,
       "01-31-96"},
      {"no room past eight", 24, Repeat(kBs, 8) + "0131961234", &ExitInfoRecord::BirthDate,
       "01-31-96"},
      {"a dash after the hours is the colon", 20, Repeat(kBs, 5) + "12-30",
       &ExitInfoRecord::LastTime, "12:30"},
      {"cursor keys do nothing in a time", 20, kBs + kBs + kHome + kLeft + "45",
       &ExitInfoRecord::LastTime, "10:45"},
      {"backspace over the colon", 20, kBs + kBs + kBs + "59", &ExitInfoRecord::LastTime, "10:59"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Edit(ToField(c.field) + c.keys + kEsc + "Y");
    EXPECT_EQ((Saved().*c.get)(), LString(c.expected));
  }
}

// Typing starts behind the existing text: Security 100 ignores "a", "b" and "-" and takes the 1,
// giving 1001. The same keys in the data phone add only the 1.
TEST_F(UserEditorTest, DigitOnlyFieldsTakeNoLetters) {
  Edit(ToField(4) + "ab-1" + kTab + "x9" + kTab + "ab-1" + kEsc + "Y");
  ExitInfoRecord saved = Saved();
  EXPECT_EQ(saved.Security(), 1001);
  EXPECT_EQ(saved.VoicePhone(), LString("555-1234x9"));  // Home# takes anything
  EXPECT_EQ(saved.DataPhone(), LString("55512351"));
}

// Twenty Backspaces are enough to empty these fields, whose longest start value is "1 Main Street"
// with 13 characters. Of the 90 letters typed, those past the limit are dropped. For the comment
// that limit is 66, although the record itself can hold 80.
TEST_F(UserEditorTest, TextLimits) {
  struct Case {
    const char* what;
    int field;
    LString (ExitInfoRecord::*get)() const;
    int keeps;
  } cases[] = {
      {"Location", 2, &ExitInfoRecord::Location, 25},
      {"Addr1", 16, &ExitInfoRecord::Address1, 50},
      {"Comnt", 19, &ExitInfoRecord::Comment, 66},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Edit(ToField(c.field) + Repeat(kBs, 20) + std::string(90, 'q') + kEsc + "Y");
    EXPECT_EQ((Saved().*c.get)(), LString(std::string(c.keeps, 'q')));
  }
}

// ---- Numbers ----

TEST_F(UserEditorTest, TooLargeANumberComesBackUntilItFits) {
  struct Case {
    const char* what;
    int field, column, row;
    std::string tooLarge;
    // The accessors differ in their integer types, so each one is wrapped in a function returning
    // int32_t, wide enough for all of them.
    int32_t (*get)(const ExitInfoRecord&);
    int32_t fixed;
  } cases[] = {
      {"Security", 4, 13, 6, "70000",
       [](const ExitInfoRecord& r) -> int32_t { return r.Security(); }, 7000},
      {"Time Used", 25, 44, 11, "40000",
       [](const ExitInfoRecord& r) -> int32_t { return r.Elapsed(); }, 4000},
      {"Last pwd change", 27, 44, 13, "256",
       [](const ExitInfoRecord& r) -> int32_t { return r.LastPwdChange(); }, 25},
      {"Last DOB check", 28, 44, 14, "999",
       [](const ExitInfoRecord& r) -> int32_t { return r.LastDobCheck(); }, 99},
      {"Messages posted", 36, 72, 8, "070000",
       [](const ExitInfoRecord& r) -> int32_t { return r.MsgsPosted(); }, 7000},
      {"Language", 44, 72, 16, "300",
       [](const ExitInfoRecord& r) -> int32_t { return r.Language(); }, 30},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The refused number is shown again in plain form, without leading zeros: "070000" must read
    // "70000". The check of the next cell then makes sure that no digit of the longer text is left
    // behind it.
    const std::string shown = std::to_string(std::stoi(c.tooLarge));
    // Tab and Esc are both refused while the number is too large.
    Edit({ToField(c.field) + Repeat(kBs, 8) + c.tooLarge + kTab + kEsc, std::function<void()>([&] {
            EXPECT_EQ(Cells(c.column, c.row, static_cast<int>(shown.size())), shown);
            EXPECT_FALSE(isdigit(Cells(c.column + static_cast<int>(shown.size()), c.row, 1)[0]));
          }),
          // Still the same field: a further digit goes into it.
          kBs + kTab + kEsc + "Y"});
    // One Backspace turns 70000 into 7000, which fits, so the Tab and Esc after it are accepted.
    // The values cover three limits: 70000 is too large for 16 bits, 40000 for a signed 16-bit
    // number, and 256 for a byte.
    EXPECT_EQ(c.get(Saved()), c.fixed);
  }
}

TEST_F(UserEditorTest, AnEmptyNumberStoresZero) {
  Edit(ToField(4) + Repeat(kBs, 5) + kTab + Repeat(kBs, 5) + kEsc + "Y");
  EXPECT_EQ(Saved().Security(), 0);
}

// The typed form and the stored form differ on purpose: "00042" comes back as 42 followed by three
// fill glyphs, so the cells must have been drawn from the number. The first Tab leads to field 5,
// and 31 more reach field 36, Messages posted.
TEST_F(UserEditorTest, SecurityRedrawsTheScreenWithTheStoredNumber) {
  Edit({ToField(4) + Repeat(kBs, 5) + "00042" + kTab,
        std::function<void()>([&] { EXPECT_EQ(Cells(13, 6, 5), Cp("42▒▒▒"_cp)); }),
        ToField(31) + "0" + kTab,  // Messages posted: 12 -> 120, shown as stored
        std::function<void()>([&] { EXPECT_EQ(Cells(72, 8, 5), Cp("120▒▒"_cp)); }), kEsc + "Y"});
  EXPECT_EQ(Saved().Security(), 42);
  EXPECT_EQ(Saved().MsgsPosted(), 120);
}

// ---- Flag sets, protocol, choices ----

TEST_F(UserEditorTest, FlagSetEntry) {
  // The set starts as 0x01 with the cursor on the leftmost flag. "x-X" sets bits 0 and 2, giving
  // 0x05. In the End case "-" clears bit 0, two Backspaces from the end step back to the seventh
  // flag, and X sets bit 6, 0x40. Set 1 is checked as well, to show that extra keys do not spill
  // into the next set.
  struct Case {
    const char* what;
    std::string keys;
    uint8_t expected;
  } cases[] = {
      {"typing fills from the left", "x-X", 0x05},
      {"backspace clears to the left", "XXX" + kBs, 0x03},
      {"del clears under the cursor", kDel, 0x00},
      {"end then backspace clears flag 8", "-" + kEnd + kBs + kBs + "X", 0x40},
      {"no ninth flag", std::string(12, 'X'), 0xFF},
      {"other keys do nothing", "ab1 ", 0x01},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Edit(ToField(7) + c.keys + kEsc + "Y");
    EXPECT_EQ(Saved().Flags(0), c.expected);
    EXPECT_EQ(Saved().Flags(1), 0x02);
  }
}

// Two Shift-Tabs from Name reach Protocol, the field before Language. A following 5 turns Language
// from 1 into 15, which proves the move. Left must be taken as a whole two-byte key: its second
// byte is "K", which would otherwise be stored as the protocol.
TEST_F(UserEditorTest, ProtocolTakesOneKey) {
  struct Case {
    const char* what;
    std::string keys;
    uint8_t protocol;
    uint8_t language;
  } cases[] = {
      {"Enter leaves the letter and moves on", kEnter + "5", 'Z', 15},
      {"Tab leaves it too", kTab + "5", 'Z', 15},
      {"a letter is stored and moves on", "x5", 'x', 15},
      {"cursor keys move only", kLeft + kDown + "5", 'Z', 15},
      {"Up goes back to the field before", kUp + Repeat(kBs, 5) + "77", 'Z', 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Edit(kShiftTab + kShiftTab + c.keys + kEsc + "Y");
    EXPECT_EQ(Saved().Protocol(), c.protocol);
    EXPECT_EQ(Saved().Language(), c.language);
    // Language stays 1 only in the Up case, where the digits go to the field before Protocol
    // instead.
    if (c.language == 1) {
      EXPECT_EQ(Saved().MsgGroup(), 77);
    }
  }
}

// Space goes round 0, 1, 2 and back to 0, while M, F and U pick a value in either letter case. An
// out-of-range value is changed by any first key, even by the Tab that leaves the field.
TEST_F(UserEditorTest, SexChoice) {
  struct Case {
    uint8_t start;
    std::string keys;
    uint8_t expected;
    const char* shown;
  } cases[] = {
      {0, " ", 1, "Male   "},  {1, " ", 2, "Female "}, {2, " ", 0, "Unknown"},
      {0, "f", 2, "Female "},  {2, "M", 1, "Male   "}, {1, "u", 0, "Unknown"},
      {7, kTab, 0, "Unknown"},  // out of range: 0 at the first key
      {1, "q", 1, "Male   "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.keys);
    record = Caller();
    record.SetSex(c.start);
    Edit({ToField(14) + c.keys,
          std::function<void()>([&] { EXPECT_EQ(Cells(13, 16, 7), c.shown); }), kEsc + "Y"});
    EXPECT_EQ(Saved().Sex(), c.expected);
  }
}

// Space steps from 0 to 3 and back to 0. Unlike the sex field, an out-of-range format survives
// walking through: 9 stays 9 after Tab and Shift-Tab, and becomes 0 only when Space is pressed.
TEST_F(UserEditorTest, DateFormatChoice) {
  struct Case {
    uint8_t start;
    std::string keys;
    uint8_t expected;
    const char* shown;
  } cases[] = {
      {3, "", 3, "DD-Mm--Y"},  {0, " ", 1, "MM-DD-YY"}, {2, " ", 3, "DD-Mm--Y"},
      {3, " ", 0, "DD-MM-YY"}, {1, "x", 1, "MM-DD-YY"}, {9, kTab + kShiftTab, 9, kUnknownFormat},
      {9, " ", 0, "DD-MM-YY"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.start));
    record = Caller();
    record.SetDateFormat(c.start);
    Edit({ToField(29) + c.keys, std::function<void()>([&] {
            EXPECT_EQ(Cells(44, 15, 8), c.shown);
            // Column 46 is the third cell of the format, a separator. It must keep the image's
            // attribute 0x17 after the redraw and not take on the value colour 0x1F.
            EXPECT_EQ(AttrAt(46, 15), 0x17);
          }),
          kEsc + "Y"});
    EXPECT_EQ(Saved().DateFormat(), c.expected);
  }
}

// ---- The Edit flags window ----

TEST_F(UserEditorTest, FlagsWindowShowsTheOptions) {
  Edit({ToField(30) + kEnter, std::function<void()>([&] {
          EXPECT_EQ(Cells(50, 2, 26), Cp("╒════════════ Edit flags ╕"_cp));
          EXPECT_EQ(Cells(50, 20, 26), Cp("╘════════════════════════╛"_cp));
          EXPECT_EQ(Cells(50, 3, 26), Cp("│            Deleted : N │"_cp));
          EXPECT_EQ(Cells(51, 5, 23), "        More prompt : Y");
          EXPECT_EQ(Cells(51, 11, 23), "           Hot-keys : Y");
          EXPECT_EQ(Cells(51, 18, 23), "          Post bill : Y");
          EXPECT_EQ(Cells(51, 19, 23), " Selected mail only : Y");
          EXPECT_EQ(AttrAt(50, 2), 0x19);
          EXPECT_EQ(AttrAt(51, 3), 0x1F);
        }),
        kEsc,
        std::function<void()>([&] {  // the editor is drawn again
          EXPECT_EQ(Cells(48, 2, 33), Cp("                Flags : <ENTER> │"_cp));
        }),
        kEsc + "N"});
}

// The window's 17 rows cover the eight bits of Attribute, the eight of Attribute2 and then
// Attribute3; Y and N store an answer and go down one row. Traced for "H and P move": row 3 gets
// N, so 0x0C becomes 0x08; the cursor passes row 4 to row 5, three H lead up to row 2, and Y sets
// bit 1, giving 0x0A.
TEST_F(UserEditorTest, FlagsWindowKeys) {
  struct Case {
    const char* what;
    std::string keys;
    uint8_t attribute, attribute2, attribute3;
  } cases[] = {
      {"Esc at once changes nothing", "", 0x0C, 0x81, 5},
      {"Y on Deleted sets bit 0 and moves on", "YN", 0x0D, 0x81, 5},
      {"N on Selected mail only, then wraps", kUp + "n" + "y", 0x0D, 0x81, 0},
      {"H and P move", "PPn" + kDown + "HHHy", 0x0A, 0x81, 5},
      {"into Attribute2", Repeat(kDown, 8) + "nY", 0x0C, 0x82, 5},
      {"row 17 Y", Repeat(kUp, 1) + "Y", 0x0C, 0x81, 1},
      {"other keys do nothing", "abc1" + kLeft, 0x0C, 0x81, 5},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    record = Caller();
    // The value 5 has a bit beyond the lowest one, which shows that the last row stores the whole
    // byte: N leaves 0 and Y leaves 1, where changing a single bit would give 4 and 5.
    record.SetAttribute3(5);
    // The first Esc closes the window and the second one, back in the field, opens the save
    // question that Y answers.
    Edit(ToField(30) + kEnter + c.keys + kEsc + kEsc + "Y");
    EXPECT_EQ(Saved().Attribute(), c.attribute);
    EXPECT_EQ(Saved().Attribute2(), c.attribute2);
    EXPECT_EQ(Saved().Attribute3(), c.attribute3);
  }
}

// ---- The password ----

TEST_F(UserEditorTest, PasswordRules) {
  struct Case {
    const char* what;
    const char* password;
    bool matches;
    std::string keys;
    const char* stored;
  } cases[] = {
      {"a new password is stored in capitals", "SECRET", true, "y" + Repeat(kBs, 6) + "new1" + kTab,
       "NEW1"},
      {"the old one is the starting text", "SECRET", true, "Y" + kBs + "S" + kEnter, "SECRES"},
      {"an empty entry keeps the old one", "SECRET", true, "Y" + Repeat(kBs, 6) + kTab, "SECRET"},
      {"N keeps it", "SECRET", true, "N", "SECRET"},
      {"Tab keeps it", "SECRET", true, kTab, "SECRET"},
      {"an unknown password is not offered", "hidden", false, "Y" + std::string("ab") + kTab, "AB"},
      {"fifteen characters at most", "SECRET", true,
       "Y" + Repeat(kBs, 6) + std::string(20, 'p') + kTab, "PPPPPPPPPPPPPPP"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    record = Caller();
    record.SetPassword(c.password);
    // A CRC that does not belong to the password makes the entry start empty. "ab" is then stored
    // as "AB" instead of being added to the old text.
    record.SetPasswordCrc(c.matches ? PasswordCrc32(c.password) : 0x12345678);
    Edit(ToField(3) + c.keys + kEsc + "Y");
    ExitInfoRecord saved = Saved();
    EXPECT_EQ(saved.Password(), LString(c.stored));
    // Password and CRC must change together or not at all. A new password has the CRC of its
    // capitals, as stored, not of the letters as typed.
    if (std::string(c.stored) == c.password)
      EXPECT_EQ(saved.PasswordCrc(), record.PasswordCrc());
    else
      EXPECT_EQ(saved.PasswordCrc(), PasswordCrc32(c.stored));
  }
}

// SECRET loses its T and gains "ab", so seven stars appear, followed by nine fill glyphs. The
// question before it was 26 cells wide and the entry is 16, so the blanks after the entry check
// that the rest of the question has been wiped.
TEST_F(UserEditorTest, PasswordQuestionAndMaskedEntry) {
  Edit({ToField(3), std::function<void()>([&] {
          EXPECT_EQ(Cells(13, 5, 26), Cp("Enter new password (y,n) ▒"_cp));
        }),
        "x" + kEsc + "y" + kBs + "ab",  // "x" and Esc are ignored at the question
        std::function<void()>(
            [&] { EXPECT_EQ(Cells(13, 5, 27), Cp("*******▒▒▒▒▒▒▒▒▒           "_cp)); }),
        kTab, std::function<void()>([&] {  // left: drawn again with the new password
          EXPECT_EQ(Cells(13, 5, 16), Cp("*******▒▒▒▒▒▒▒▒▒"_cp));
        }),
        kEsc + "Y"});
  EXPECT_EQ(Saved().Password(), LString("SECREAB"));
}

// ---- The save question ----

TEST_F(UserEditorTest, EscThenNLeavesTheFileAsWritten) {
  Edit({"Bob" + kTab + "Handle" + kEsc, std::function<void()>([&] {
          EXPECT_EQ(Cells(31, 7, 18), Cp("╒════════════════╕"_cp));
          EXPECT_EQ(Cells(31, 9, 18), Cp("│   SAVE Y/N ▒   │"_cp));
          EXPECT_EQ(AttrAt(35, 9), 0x1C);
          EXPECT_EQ(AttrAt(31, 9), 0x19);
        }),
        "n"});
  EXPECT_EQ(zevtest::ReadFile("EXITINFO.BBS"), written);
}

// Other keys are ignored at the question, and Esc returns to the field it was asked from: the
// following Tab goes from Name to Handle, where the "!" is added.
TEST_F(UserEditorTest, EscAtTheQuestionKeepsTheChanges) {
  Edit({"Bob" + kEsc + "x" + kEsc,
        std::function<void()>([&] {  // back in the fields, the screen drawn again
          EXPECT_EQ(Cells(13, 2, 14), Cp("Joe CallerBob▒"_cp));
          EXPECT_EQ(Row(9).find("SAVE"), std::string::npos);
        }),
        kTab + "!" + kEsc + "y"});
  EXPECT_EQ(Saved().UserName(), LString("Joe CallerBob"));
  EXPECT_EQ(Saved().Handle(), LString("Joey!"));
}

// The kinds of field read their keys in different ways, so Esc is tried in each. Saving with no
// edit must give back the same bytes, which also shows that merely visiting these fields changes
// nothing.
TEST_F(UserEditorTest, EscAsksTheQuestionFromEveryKindOfField) {
  struct Case {
    const char* what;
    std::string keys;
  } cases[] = {
      {"flag set", ToField(8)},
      {"sex", ToField(14)},
      {"date format", ToField(29)},
      {"options", ToField(30)},
      {"protocol", kShiftTab + kShiftTab},
      {"number", ToField(38)},
      {"date", ToField(22)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Edit(c.keys + kEsc + "Y");
    EXPECT_EQ(zevtest::ReadFile("EXITINFO.BBS"), written);
  }
}

// The first Esc opens the question, the second goes back and the third opens it again for the Y.
// The temporary file beside the drop file must be gone after the save.
TEST_F(UserEditorTest, SaveWritesTheWholeRecordAndNothingElse) {
  Edit(kEsc + kEsc + kEsc + "Y");
  EXPECT_EQ(zevtest::ReadFile("EXITINFO.BBS"), written);
  EXPECT_FALSE(std::filesystem::exists("EXITINFO.$$$"));
}

// ---- Failures and the session around the editor ----

TEST_F(UserEditorTest, AnUnreadableDropFileEndsWithItsErrorNumber) {
  struct Case {
    const char* what;
    std::string file;  // empty: no file
    int code;
    const char* reason;
  } cases[] = {
      {"missing", "", 2, "file not found"},
      {"short", std::string(2000, 'x'), 100, "disk read error"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::filesystem::remove("EXITINFO.BBS");
    if (!c.file.empty()) zevtest::WriteFile("EXITINFO.BBS", c.file);
    // UserEditor() is called directly, since Edit() would write a good drop file first and expects
    // a normal return. The file must be as it was afterwards: still absent, or still the same 2000
    // bytes.
    EXPECT_PROGRAM_EXIT(UserEditor(), c.code);
    const std::string report =
        Cp("■ Run-time error "_cp) + std::to_string(c.code) + " (" + c.reason + "): EXITINFO.BBS";
    EXPECT_EQ(Row(1), report + std::string(80 - report.size(), ' '));
    EXPECT_EQ(zevtest::ReadFile("EXITINFO.BBS"), c.file);
  }
}

TEST_F(UserEditorTest, AFailedSaveEndsWithItsErrorNumberAndKeepsTheFile) {
  // The new file cannot be made beside the old one.
  std::filesystem::create_directory("EXITINFO.$$$");
  written = Bytes(record);
  zevtest::WriteFile("EXITINFO.BBS", written);
  script.steps.push_back("Bob" + kEsc + "Y");
  bool ended = false;
  try {
    UserEditor();
  } catch (const zevtest::ProgramExit& e) {
    // Set in the handler because a normal return from UserEditor() would skip every expectation
    // there and let the test pass without a failed save.
    ended = true;
    EXPECT_NE(e.code, 0);
    EXPECT_NE(Row(1).find("EXITINFO.BBS"), std::string::npos) << Row(1);
    EXPECT_EQ(Row(1).find(Cp("■ Run-time error "_cp) + std::to_string(e.code)), 0u) << Row(1);
  }
  EXPECT_TRUE(ended);
  EXPECT_EQ(zevtest::ReadFile("EXITINFO.BBS"), written);
}

TEST_F(UserEditorTest, TheWatchWaitsUntilTheEditorIsDone) {
  // Time is up and the caller idle, but nothing ends and no status bar is
  // drawn over the editor while it is open.
  zevtest::LoadSessionData();
  Session.ExitInfo->SetTimeLimit(0);
  Session.ExitInfo->SetStatusPage(1);
  std::string keys;
  // Each pair types a letter and deletes it again, so 400 keys pass through the editor without
  // changing the name. They are sent before and after the clock is moved, which gives the watch
  // many chances to act if it were still on.
  for (int i = 0; i < 200; ++i) keys += "a" + kBs;
  Edit(
      {keys, std::function<void()>([&] {
         clock.Advance(3600 * 1000);
         EXPECT_FALSE(Session.WatchEnabled);
       }),
       keys, std::function<void()>([&] {
         EXPECT_EQ(
             Row(24),
             Cp("│       [TAB] Next field      [SHIFT-TAB] Previous field     [ESC] SAVE & EXIT │"_cp));
       }),
       kEsc + "N"});
  // The editor has to turn the watch on again when it returns; otherwise time limits would stay
  // without effect for the rest of the session.
  EXPECT_TRUE(Session.WatchEnabled);
}

// The flag a signal leaves cannot be cleared, so this runs in a child.
TEST_F(UserEditorTest, AHangUpFromTheBoardEndsTheDoorWhileTheEditorWaits) {
  EXPECT_EXIT(
      {
        zevtest::LoadSessionData();
        Session.LocalMode = true;
        *Session.ExitInfo = record;
        zevtest::WriteFile("EXITINFO.BBS", Bytes(record));
        script.dry = true;
        script.steps.push_back("Bob");
        script.steps.push_back(std::function<void()>([] {
          // This step runs while the editor is waiting, after "Bob" has been read. With dry set no
          // further key follows, so the signal is what has to end the wait.
          platform::host::InstallSignalHandlers();
          std::raise(SIGTERM);
        }));
        int code = -1;
        try {
          UserEditor();
        } catch (const zevtest::ProgramExit& e) {
          // Stays -1 if UserEditor() returns normally, so the child reports success only for a
          // program exit with code 0 and a drop file that still holds the record without "Bob".
          code = e.code;
        }
        // The session's own image went back; the unsaved edit did not.
        std::_Exit(code == 0 && zevtest::ReadFile("EXITINFO.BBS") == Bytes(record) ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace door
