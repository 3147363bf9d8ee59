/*
 * Checks how a settings file of KEY=value lines is read, at two levels. The lower tests write
 * bytes to a scratch file, take it line by line through ReadSettingLine and compare the whole
 * sequence of answers, end report included. The upper ones call ReadSettings, then look at the
 * global Settings, the rows of the fake screen and the typed keys left over. They find their file
 * through door::Session.ProgramDir, which the fixture points at its scratch directory, so a test
 * that wants settings writes the file first.
 */
#include "app/settings.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "door/frame/session.h"
#include "door/frame/text_helpers.h"
#include "tests/support/fake_host.h"
#include "tests/support/scratch_dir.h"

namespace app {
namespace {

// One answer of ReadSettingLine.
struct Answer {
  // 0 is a line with content, with or without an equals sign; 1 is the end of the file; 2 is a
  // comment or an empty line.
  uint16_t status;
  std::string key, value;
  bool operator==(const Answer&) const = default;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// Answer.
void PrintTo(const Answer& a, std::ostream* os) {
  *os << "{" << a.status << ", \"" << a.key << "\", \"" << a.value << "\"}";
}

class SettingsTest : public zevtest::PcTest {
 protected:
  void SetUp() override {
    PcTest::SetUp();
    door::Session.ProgramDir = door::LString(dir_.path() + "/");
  }

  std::string WriteSettings(const std::string& bytes) {
    std::string path = dir_.path() + "/zevlc.cfg";
    zevtest::WriteFile(path, bytes);
    return path;
  }

  // Every answer for a file, up to and including the first end report.
  std::vector<Answer> Answers(const std::string& bytes) {
    TextReader file;
    EXPECT_EQ(OpenTextReader(door::LString(WriteSettings(bytes)), &file), 0);
    std::vector<Answer> answers;
    // The key starts non-empty to show that the end report leaves it alone: an empty file answers
    // {1, "KEPT", ""}, with only the value cleared.
    LString key = "KEPT", value;
    // The bound ends the test if the reader never reports the end.
    for (int guard = 0; guard < 10000; ++guard) {
      // 99 is no answer of the reader, so a call that leaves the status unset shows up in the
      // comparison.
      uint16_t status = 99;
      bool atEnd = ReadSettingLine(&file, &key, &value, "!#$%;", &status);
      answers.push_back({status, key.str(), value.str()});
      EXPECT_EQ(atEnd, status == kSettingsEnd);
      if (atEnd) break;
    }
    CloseTextReader(&file);
    return answers;
  }

  zevtest::ScratchDir dir_;
};

// Key and value carry over between calls, so the end report repeats the key of the line before it.
// A comment, an empty line or a line without an equals sign empties the key.
TEST_F(SettingsTest, LineClasses) {
  // The line is cut, not the value: "K=" takes 2 of the 255 characters and leaves 253. The other
  // 45 of the 300 are dropped, as the next answer is already L=1.
  const std::string longValue(253, 'X');
  struct Case {
    const char* what;
    std::string file;
    std::vector<Answer> answers;
  } cases[] = {
      {"lower case is upper-cased on both sides", "name=10", {{0, "NAME", "10"}, {1, "NAME", ""}}},
      {"a text value",
       "BOTTOMLINE=Press a key\r\n",
       {{0, "BOTTOMLINE", "PRESS A KEY"}, {1, "BOTTOMLINE", ""}}},
      {"handle", "HANA=handle", {{0, "HANA", "HANDLE"}, {1, "HANA", ""}}},
      {"a blank first is no comment", " ;NAME=10", {{0, " ;NAME", "10"}, {1, " ;NAME", ""}}},
      {"blanks stay", "NAME = 5", {{0, "NAME ", " 5"}, {1, "NAME ", ""}}},
      {"an empty value", "TIMES=", {{0, "TIMES", ""}, {1, "TIMES", ""}}},
      {"further = belong to the value", "LINES=20=21", {{0, "LINES", "20=21"}, {1, "LINES", ""}}},
      {"no = keeps the line as it is", "just Text", {{0, "", "just Text"}, {1, "", ""}}},
      {"= first gives an empty key", "=abc", {{0, "", "ABC"}, {1, "", ""}}},
      {"comments and empty lines",
       ";NAME=1\r\n#x\r\n!\r\n$\r\n%y\r\n\r\n",
       {{2, "", ""}, {2, "", ""}, {2, "", ""}, {2, "", ""}, {2, "", ""}, {2, "", ""}, {1, "", ""}}},
      {"CR LF, LF and CR all end a line",
       "A=1\r\nB=2\nC=3\rD=4",
       {{0, "A", "1"}, {0, "B", "2"}, {0, "C", "3"}, {0, "D", "4"}, {1, "D", ""}}},
      {"CR CR LF is a line and an empty line",
       "A=1\r\r\nB=2",
       {{0, "A", "1"}, {2, "", ""}, {0, "B", "2"}, {1, "B", ""}}},
      {"Ctrl-Z ends the file",
       "A=1\x1a"
       "B=2\r\n",
       {{0, "A", "1"}, {1, "A", ""}}},
      {"Ctrl-Z on a line of its own", "A=1\r\n\x1a\r\nB=2", {{0, "A", "1"}, {1, "A", ""}}},
      {"an empty file", "", {{1, "KEPT", ""}}},
      {"a long line keeps 255 characters",
       "K=" + std::string(298, 'x') + "\r\nL=1",
       {{0, "K", longValue}, {0, "L", "1"}, {1, "L", ""}}},
      {"NUL bytes are characters",
       std::string("K=a\0b\r\n", 7),
       {{0, "K", std::string("A\0B", 3)}, {1, "K", ""}}},
      {"CP437 letters are not upper-cased", "k=\x84\x94", {{0, "K", "\x84\x94"}, {1, "K", ""}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(Answers(c.file), c.answers);
  }
}

// A CR at the end of one read-ahead chunk and its LF at the start of the
// next are still one line end.
TEST_F(SettingsTest, LineEndAcrossChunks) {
  std::string file;
  while (file.size() + 5 <= 4090) file += "A=1\r\n";
  // The loop stops at 4090 bytes, which is 818 lines of 5. "BB=22" fills offsets 4090 to 4094, so
  // the CR is at 4095, the last byte of a 4096-byte chunk, and the LF opens the next.
  file += std::string(4095 - file.size() - 3, 'B') + "=22\r\nC=3";
  ASSERT_EQ(file[4095], '\r');
  std::vector<Answer> answers = Answers(file);
  // 818 short lines, then BB, C and the end report. An LF taken for a line end of its own would
  // add an answer of status 2.
  ASSERT_EQ(answers.size(), 818u + 3u);
  EXPECT_EQ(answers[818].key, std::string(4095 - 4090 - 3, 'B'));
  EXPECT_EQ(answers[819], (Answer{0, "C", "3"}));
}

TEST_F(SettingsTest, ReadsKeysLaterLinesWin) {
  // An empty later line wins too: TIMES= clears the 48. COLOUR and "NAME " with its blank match no
  // setting, yet they do not wait for a key, because they have an equals sign.
  WriteSettings(
      "; layout\r\nname=3\r\nLOCATION=25\r\nTIMES=48\r\nTIMES=\r\nLOGON=55\r\nLOGOFF=62\r\n"
      "LINE=69\r\nBAUD=74\r\nHANA=Handle\r\nTEXTCOLOR=11\r\nSTARTPOS=8\r\nLINES=20\r\n"
      "BOTTOMLINE=Press Enter\r\nPOSXBOTTOM=66\r\nPOSYBOTTOM=21\r\nPOSXTOTAL=4\r\n"
      "POSYTOTAL=21\r\nHIDESYSOP=yes\r\nBACKCOLOR=1\r\nCOLOUR=3\r\nNAME =9\r\nNAME=10\r\n");
  ReadSettings();
  const ListSettings& s = Settings;
  EXPECT_EQ(s.Name, "10");
  EXPECT_EQ(s.Location, "25");
  EXPECT_EQ(s.Times, "");
  EXPECT_EQ(s.LogOn, "55");
  EXPECT_EQ(s.LogOff, "62");
  EXPECT_EQ(s.Line, "69");
  EXPECT_EQ(s.Baud, "74");
  EXPECT_EQ(s.Hana, "HANDLE");
  EXPECT_EQ(s.TextColor, "11");
  EXPECT_EQ(s.StartPos, "8");
  EXPECT_EQ(s.Lines, "20");
  EXPECT_EQ(s.BottomLine, "PRESS ENTER");
  EXPECT_EQ(s.PosXBottom, "66");
  EXPECT_EQ(s.PosYBottom, "21");
  EXPECT_EQ(s.PosXTotal, "4");
  EXPECT_EQ(s.PosYTotal, "21");
  EXPECT_EQ(s.HideSysop, "YES");
  EXPECT_EQ(s.BackColor, "1");
}

// The local screen is cleared for the sysop's lines, but not the status
// bar's rows: the bar drawn before stays until the watch draws it again.
TEST_F(SettingsTest, TheClearLeavesTheStatusBarsRows) {
  WriteSettings("NAME=3\r\n");
  // Rows 23 and 24 are the two sides of the border between the cleared area and the status bar.
  for (int row : {1, 23, 24, 25}) door::WriteAt(1, static_cast<int16_t>(row), 15, 1, "row text");
  ReadSettings();
  EXPECT_EQ(Row(1).substr(0, 8), "        ");
  EXPECT_EQ(Row(23).substr(0, 8), "        ");
  EXPECT_EQ(Row(24).substr(0, 8), "row text");
  EXPECT_EQ(Row(25).substr(0, 8), "row text");
}

TEST_F(SettingsTest, CommentOnlyFileLeavesEverythingEmpty) {
  // The file sets no NAME, so this value can only go if ReadSettings empties the old settings
  // itself.
  Settings.Name = "stale";
  WriteSettings("; nothing here\r\n# really\r\n\r\n");
  ReadSettings();
  EXPECT_EQ(Settings.Name, "");
  EXPECT_EQ(Settings.Lines, "");
  EXPECT_TRUE(keyboard.keys.empty());
}

TEST_F(SettingsTest, MissingFileTellsTheSysopAndEnds) {
  // No file was written, and each test has its own scratch directory. The exit code is 0 even so.
  EXPECT_PROGRAM_EXIT(ReadSettings(), 0);
  EXPECT_EQ(Row(1).substr(0, 24), "hallooo ben je lomp ofzo");
  EXPECT_EQ(Row(2).substr(0, 37), "maak maar eerst een fijne config aan!");
}

// A line that is no setting is shown after "Name: " and waits for a local
// key; a line of blanks does too. Reading goes on after each key.
TEST_F(SettingsTest, LineWithoutEqualsWaitsForAKey) {
  WriteSettings("NAME=3\r\nhello There\r\n   \r\nLINES=20\r\n");
  // One key for each of the two lines without an equals sign; both must be used up by the end.
  keyboard.Type("xy");
  ReadSettings();
  EXPECT_TRUE(keyboard.keys.empty());
  // Each line is shown as "Name: ", its text in its own case, and a blank, with no line break
  // between them. The three blanks of the second line therefore follow the blank after the colon.
  std::string shown = std::string("Name: hello There ") + "Name:    " + " ";
  EXPECT_EQ(Row(1).substr(0, shown.size() + 1), shown + " ");
  EXPECT_EQ(Settings.Name, "3");
  EXPECT_EQ(Settings.Lines, "20");
}

// Text that is no number gives 0, the same as an empty value, so a caller cannot tell them apart
// by the result.
TEST(SettingNumberTest, BlanksAroundTheNumberDoNotCount) {
  struct Case {
    const char* value;
    int32_t number;
  } cases[] = {{"20", 20}, {"20 ", 20}, {"  7  ", 7}, {"", 0}, {"   ", 0}, {"x", 0}};
  for (const Case& c : cases) EXPECT_EQ(SettingNumber(c.value), c.number) << '"' << c.value << '"';
}

TEST(UpperAsciiTest, OnlyAToZChange) {
  EXPECT_EQ(UpperAscii("azAZ09 {}\x81\xa4"), "AZAZ09 {}\x81\xa4");
}

}  // namespace
}  // namespace app
