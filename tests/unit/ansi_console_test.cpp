/*
 * Checks the console driver that turns bytes with ANSI escape sequences into characters,
 * attributes and a cursor in simulated PC memory. The table tests give small scripts to
 * RunScripts, which plays each on a new ConsoleScript so that no state passes between cases. The
 * art tests push whole pictures and check chosen cells, or compare the full screen with libvterm.
 * The last test feeds the same noise to two consoles, one by single writes and one by runs, and
 * demands equal memory after each run.
 */
#include "platform/pc/ansi_console.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "tests/support/art_fixtures.h"
#include "tests/support/console_noise.h"
#include "tests/support/console_script.h"

#ifdef ZEV_HAVE_VTERM
#include <vterm.h>

#include "platform/host/cp437.h"
#endif

namespace platform::pc {
namespace {

using zevtest::ConsoleScript;

// In a script PUSH writes bytes to the console, ATTR and CURSOR set its state directly, and a line
// that starts with ? is a check. Positions are given as column, then row, both counted from 1,
// while the escape sequences in the pushed text put the row first.
struct ScriptCase {
  const char* what;
  const char* script;
};

// Runs each script on a fresh screen.
template <size_t N>
void RunScripts(const ScriptCase (&cases)[N]) {
  for (const ScriptCase& c : cases) {
    ConsoleScript term;
    // Run gives back an empty string when all lines held, so on a failure the runner's own message
    // is printed beside the case's description.
    EXPECT_EQ(term.Run(c.script), "") << c.what;
  }
}

TEST(ConsoleScriptRunner, ReportsFailedAndUnreadableLines) {
  // A runner that let wrong checks pass would make the script tables below worthless, so each of
  // these has to be reported. A row check covers the whole row: "a" fails against "ab" because
  // column 2 is then expected to be blank.
  const char* bad[] = {
      "PUSH \"ab\"\n?cursor = 2,1",
      "PUSH \"ab\"\n?cell 1,1 = 'b'",
      "PUSH \"ab\"\n?cell 1,1 = 'a' 0x1F",
      "PUSH \"ab\"\n?row 1 = \"a\"",
      "PUSH \"ab\"\n?row 1 = \"ab\" 0x70",
      "?attr = 0x0F",
      "PUSH \"unterminated",
      "PUSH \"\\q\"",
      "?cell 81,1 = ' '",
      "FROB",
  };
  for (const char* script : bad) {
    ConsoleScript term;
    EXPECT_NE(term.Run(script), "") << script;
  }
  ConsoleScript term;
  // The repeat gives four characters, so the cursor ends in column 5; the comment and the blank
  // line must be accepted without a report.
  EXPECT_EQ(term.Run("# comment\n\nPUSH \"ab\" * 2\n?row 1 = \"abab\" 0x07\n?cursor = 5,1"), "");
}

TEST(AnsiConsole, TeletypeControls) {
  // Tab stops are columns 9, 17 and so on up to 73. After seven characters the cursor is in column
  // 8 and TAB goes to 9; after eight it already stands on 9 and goes to 17. From column 73 the
  // next stop would be 81, so the cursor moves to the next row, and on row 25 that scrolls: the T
  // written there is then found on row 24.
  const ScriptCase cases[] = {
      {"bytes the teletype does not act on are glyphs in the current attribute",
       R"(ATTR 0x1E
          PUSH "A\x00\x01\x1a\x1c\x7f\xff"
          ?row 1 = "A\x00\x01\x1a\x1c\x7f\xff"
          ?cell 1,1 = 'A' 0x1E
          ?cell 7,1 = 0xFF 0x1E
          ?cell 8,1 = ' ' 0x07
          ?cursor = 8,1)"},
      {"BEL draws nothing",
       R"(PUSH "ab\a"
          ?row 1 = "ab"
          ?cursor = 3,1)"},
      {"BS moves left without erasing, never past column 1 or to the row above",
       R"(PUSH "abc\b\bX"
          ?row 1 = "aXc"
          ?cursor = 3,1
          PUSH "\r\b\bY"
          ?row 1 = "YXc"
          PUSH "\r\n\bZ"
          ?cell 1,2 = 'Z'
          ?cursor = 2,2)"},
      {"TAB goes to the next multiple-of-8 stop, keeping the cells it passes",
       R"(PUSH "\tA"
          ?cell 9,1 = 'A'
          PUSH "\r1234567\tB"
          ?cell 9,1 = 'B'
          PUSH "\r12345678\tC"
          ?cell 17,1 = 'C'
          PUSH "\rabcdefghijk\r\tX"
          ?row 1 = "abcdefghXjk     C")"},
      {"TAB from column 73 on goes to column 1 of the next row",
       R"(PUSH "\e[1;73H\t"
          ?cursor = 1,2
          PUSH "\e[1;80H\t"
          ?cursor = 1,2
          PUSH "\e[25;75HT\tU"
          ?cell 75,24 = 'T'
          ?cell 1,25 = 'U')"},
      {"LF keeps the column, CR goes to column 1",
       R"(PUSH "ab\nc"
          ?cell 3,2 = 'c'
          PUSH "\rX"
          ?row 2 = "X c")"},
      {"CR LF on row 25 scrolls the whole screen",
       R"(PUSH "first\e[24;1Hnext to last\r\nlast\r\n"
          ?row 1 = ""
          ?row 23 = "next to last"
          ?row 24 = "last"
          ?row 25 = ""
          ?cursor = 1,25)"},
  };
  RunScripts(cases);
}

TEST(AnsiConsole, CursorSequences) {
  // Vertical moves add up from the last position: from row 10, one up gives 9, then three up and a
  // zero, which counts as one, give 5. In the last case the cursor set at 200,40 counts as 80,25,
  // so the X is drawn in the corner, the wrap scrolls at once, and the X is found on row 24 with
  // the cursor at 1,25.
  const ScriptCase cases[] = {
      {"CUP and HVP: missing or zero parameters are 1, positions are clamped",
       R"(PUSH "\e[5;30H"
          ?cursor = 30,5
          PUSH "\e[H"
          ?cursor = 1,1
          PUSH "\e[;7f"
          ?cursor = 7,1
          PUSH "\e[9f"
          ?cursor = 1,9
          PUSH "\e[0;0H"
          ?cursor = 1,1
          PUSH "\e[99;999H"
          ?cursor = 80,25
          PUSH "\e[25;80f"
          ?cursor = 80,25)"},
      {"CUU, CUD, CUF, CUB: default 1, zero is 1, stop at the edges without scrolling",
       R"(PUSH "top\e[10;20H\e[A"
          ?cursor = 20,9
          PUSH "\e[3A\e[0A"
          ?cursor = 20,5
          PUSH "\e[99A"
          ?cursor = 20,1
          PUSH "\e[B\e[4B"
          ?cursor = 20,6
          PUSH "\e[99B\e[B"
          ?cursor = 20,25
          PUSH "\e[C\e[10C"
          ?cursor = 31,25
          PUSH "\e[99C\e[C"
          ?cursor = 80,25
          PUSH "\e[D\e[9D"
          ?cursor = 70,25
          PUSH "\e[99D\e[D"
          ?cursor = 1,25
          ?row 1 = "top"
          ?row 25 = "")"},
      {"restore without a save homes; the save survives a clear",
       R"(PUSH "\e[3;3H\e[u"
          ?cursor = 1,1
          PUSH "\e[5;10H\e[s\e[20;1Hx\e[u"
          ?cursor = 10,5
          PUSH "\e[2J\e[u"
          ?cursor = 10,5)"},
      {"a BIOS cursor set off the screen counts as the last column and row",
       R"(CURSOR 120,3
          PUSH "\e[C"
          ?cursor = 80,3
          CURSOR 200,40
          PUSH "X"
          ?cell 80,24 = 'X'
          ?cursor = 1,25)"},
  };
  RunScripts(cases);
}

TEST(AnsiConsole, EraseSequences) {
  // ED and EL act the same whatever parameter they are given here: ED clears the screen and homes,
  // EL clears from the cursor to the right. Erased cells take the current attribute, so after ESC
  // [44m the cells from column 3 on are 0x17, while the two before them keep 0x07.
  const ScriptCase cases[] = {
      {"ED 2J clears every row in the current attribute and homes",
       R"(PUSH "above\e[25;1Hbelow\e[12;5H\e[1;33;44m\e[2J"
          ?row 1 = "" 0x1E
          ?row 12 = "" 0x1E
          ?row 25 = "" 0x1E
          ?cursor = 1,1)"},
      {"ED without a parameter clears the whole screen too",
       R"(PUSH "above\e[25;1Hbelow\e[12;5H\e[J"
          ?row 1 = ""
          ?row 25 = ""
          ?cursor = 1,1)"},
      {"ED 0J clears the whole screen too",
       R"(PUSH "above\e[25;1Hbelow\e[12;5H\e[0J"
          ?row 1 = ""
          ?row 25 = ""
          ?cursor = 1,1)"},
      {"ED 1J clears the whole screen too",
       R"(PUSH "above\e[25;1Hbelow\e[12;5H\e[1J"
          ?row 1 = ""
          ?row 25 = ""
          ?cursor = 1,1)"},
      {"EL erases from the cursor to the end of its row; the cursor stays",
       R"(PUSH "abcdefgh\r\nnext\e[1;3H\e[44m\e[K"
          ?row 1 = "ab"
          ?cell 2,1 = 'b' 0x07
          ?cell 3,1 = ' ' 0x17
          ?cell 80,1 = ' ' 0x17
          ?cursor = 3,1
          ?row 2 = "next" 0x07)"},
      {"EL 1K and 2K erase to the end of the row as well",
       R"(PUSH "abcdefgh\e[1;3H\e[1K\e[2;1Habcdefgh\e[2;5H\e[2K"
          ?row 1 = "ab"
          ?row 2 = "abcd")"},
      {"EL in column 80 erases that cell only",
       R"(PUSH "x" * 80
          PUSH "\e[1;80H\e[K"
          ?cell 79,1 = 'x'
          ?cell 80,1 = ' '
          ?cursor = 80,1)"},
  };
  RunScripts(cases);
}

TEST(AnsiConsole, SgrGivesThePcAttribute) {
  struct Case {
    const char* bytes;
    // The low three bits are the foreground, bit 3 intensity, bits 4 to 6 the background and bit 7
    // blink. For 5;7;1;36;41 the colours are cyan 3 on red 4; reverse swaps them to 4 on 3
    // although it came before the colour codes, intensity makes the low digit C, and blink turns
    // the high digit 3 into B: 0xBC. Concealing copies the background into the foreground and
    // leaves intensity out, or the text would show.
    uint8_t attribute;
  } cases[] = {
      {"\x1b[0m", 0x07},
      {"\x1b[1m", 0x0F},
      {"\x1b[5m", 0x87},
      {"\x1b[7m", 0x70},
      {"\x1b[8m", 0x00},
      {"\x1b[4m", 0x07},  // underline has no colour-screen form
      {"\x1b[1;31m", 0x0C},
      {"\x1b[31;44m", 0x14},
      {"\x1b[1;33;44m", 0x1E},
      {"\x1b[1;7m", 0x78},  // reverse swaps colours, bold stays on the foreground
      {"\x1b[7;8m", 0x77},
      {"\x1b[44;8m", 0x11},
      {"\x1b[1;44;8m", 0x11},  // concealed text stays hidden when bold
      {"\x1b[5;7;1;36;41m", 0xBC},
      {"\x1b[1;31;0;32m", 0x02},  // 0 resets in the middle of a list
      {"\x1b[1m\x1b[34m", 0x09},  // codes add up across sequences
      {"\x1b[1;5;7;8;31;44m\x1b[m", 0x07},
      {"\x1b[1;31m\x1b[;32m", 0x02},  // an empty parameter is 0
      {"\x1b[2;22;25;27;39;49;90;107m", 0x07},
      {"\x1b[1;99;31m", 0x0C},
  };
  for (const Case& c : cases) {
    ConsoleScript term;
    term.Push(std::string(c.bytes) + "A");
    // The attribute is looked at both in the driver's state and in the cell just drawn, since
    // either could be wrong alone. Adding 1 to the bytes skips the ESC, so that the message can be
    // read on a terminal.
    EXPECT_EQ(term.console.Attribute(), c.attribute) << c.bytes + 1;
    EXPECT_EQ(term.Attr(1, 1), c.attribute) << c.bytes + 1;
  }
}

TEST(AnsiConsole, SgrMapsEachAnsiColourToThePcColour) {
  // ANSI has red in bit 0 and blue in bit 2, the PC the other way round. Red 1 therefore becomes 4
  // and cyan 6 becomes 3, while black, green, magenta and white read the same both ways.
  const uint8_t pc[8] = {0, 4, 2, 6, 1, 5, 3, 7};
  for (int ansi = 0; ansi < 8; ++ansi) {
    ConsoleScript term;
    term.Push("\x1b[3" + std::to_string(ansi) + "m");
    EXPECT_EQ(term.console.Attribute(), pc[ansi]) << "foreground " << ansi;
    // The leading 0 takes back the foreground set just before, so the low digit must be the
    // default 7 again.
    term.Push("\x1b[0;4" + std::to_string(ansi) + "m");
    EXPECT_EQ(term.console.Attribute(), (pc[ansi] << 4) | 7) << "background " << ansi;
  }
}

TEST(AnsiConsole, SetAttributeIsWhereLaterSgrStarts) {
  // The attribute set from outside is taken apart into colours and flags. 0x9E is blink,
  // background 1, intensity and foreground 6; reverse swaps 1 and 6 and leaves both flags where
  // they are, which gives 0xE9.
  const ScriptCase cases[] = {
      {"a colour code changes only its colour",
       R"(ATTR 0x1E
          PUSH "\e[31m"
          ?attr = 0x1C
          PUSH "\e[42m"
          ?attr = 0x2C)"},
      {"reverse works on the set colours, intensity and blink stay",
       R"(ATTR 0x9E
          PUSH "\e[7m"
          ?attr = 0xE9)"},
      {"0 goes back to light grey on black",
       R"(ATTR 0x9E
          PUSH "\e[0m"
          ?attr = 0x07)"},
  };
  RunScripts(cases);
}

TEST(AnsiConsole, WrapAndScroll) {
  // The wrap happens with the glyph in column 80, not with the next one, so after 80 characters
  // the cursor is already on row 2 and CR LF goes on to row 3. Of the 49 line feeds in the last
  // case, 24 walk from row 1 to row 25 and the other 25 scroll, just enough to replace all the
  // rows; that is why row 1 has the new attribute too.
  const ScriptCase cases[] = {
      {"writing in column 80 goes at once to column 1 of the next row",
       R"(PUSH "x" * 79
          ?cursor = 80,1
          PUSH "y"
          ?cell 80,1 = 'y'
          ?cursor = 1,2
          PUSH "z"
          ?cell 1,2 = 'z')"},
      {"an 80-character line and CR LF leave a blank row",
       R"(PUSH "x" * 80
          PUSH "\r\nnext"
          ?row 2 = ""
          ?row 3 = "next")"},
      {"writing in column 80 of row 25 scrolls; the new row has the current attribute",
       R"(PUSH "top\e[25;1Hbottom\e[25;80H\e[44mZ"
          ?cell 80,24 = 'Z' 0x17
          ?cell 1,24 = 'b' 0x07
          ?row 25 = "" 0x17
          ?row 1 = ""
          ?cursor = 1,25)"},
      {"LF on row 25 moves every row up one and keeps the column",
       R"(PUSH "line 1\e[2;1Hline 2\e[25;1Hlast\e[41m\n"
          ?row 1 = "line 2"
          ?row 24 = "last"
          ?row 25 = "" 0x47
          ?cursor = 5,25)"},
      {"a long run of line feeds leaves a blank screen",
       R"(PUSH "text\e[1;33;44m"
          PUSH "\n" * 49
          ?row 1 = "" 0x1E
          ?row 25 = "" 0x1E
          ?cursor = 5,25)"},
  };
  RunScripts(cases);
}

TEST(AnsiConsole, BrokenSequencesAreConsumedWithoutEffect) {
  // A sequence that reaches a final byte is swallowed whole, known or not. One that meets a byte
  // it cannot hold loses only what was read so far, and that byte is then treated as ordinary
  // input: in ESC [1:2mB the ESC [1 vanishes and :2mB is shown. The 80 x after six letters end in
  // column 7 of row 2, which proves that the mode sets did not turn wrapping off.
  const ScriptCase cases[] = {
      {"an unknown final byte",
       R"(PUSH "\e[5zA\e[1;2;3yB\e[@C"
          ?row 1 = "ABC"
          ?attr = 0x07
          ?cursor = 4,1)"},
      {"mode sets are consumed and wrapping stays on",
       R"(PUSH "\e[?7lA\e[=7lB\e[=3hC\e[7lD\e[?25hE\e[>1mF"
          ?row 1 = "ABCDEF"
          ?attr = 0x07
          PUSH "x" * 80
          ?cursor = 7,2)"},
      {"the device status request and key reassignment type nothing",
       R"(PUSH "\e[6n\e[0;59;13pA"
          ?row 1 = "A"
          ?cursor = 2,1)"},
      {"ESC without [ is dropped; ESC ESC [ still starts a sequence",
       R"(PUSH "a\eZb\e\e[1mc"
          ?row 1 = "aZbc"
          ?cell 4,1 = 'c' 0x0F)"},
      {"a byte that cannot be in a sequence ends it and is shown",
       R"(PUSH "\e[3\"A\e[1:2mB\e[2\xdbC\e[1?hD"
          ?row 1 = "\"A:2mB\xdbC?hD"
          ?attr = 0x07)"},
      {"a control inside a sequence ends it and acts; ESC starts a new one",
       R"(PUSH "abc\e[5\rX"
          ?row 1 = "Xbc"
          ?cursor = 2,1
          PUSH "\e[1\e[31mY"
          ?cell 2,1 = 'Y' 0x04)"},
      {"a sequence split across writes still works",
       R"(PUSH "\e[1;3"
          PUSH "3mA"
          ?cell 1,1 = 'A' 0x0E)"},
      {"Reset forgets a half-read sequence",
       R"(PUSH "\e[1;3"
          RESET
          PUSH "3mA"
          ?row 1 = "3mA" 0x07)"},
  };
  RunScripts(cases);
}

TEST(AnsiConsole, OverLongSequencesAreBounded) {
  // The limit of 64 bytes counts what follows ESC [: 62 zeros and 1m are just 64 and take effect,
  // one zero more is dropped. A dropped sequence is still read up to its final byte, so the first
  // H of HHello is consumed and Hello appears. The huge row number is 2 to the power 32 plus 1;
  // kept in 32 bits it would come out as row 1, but the cap leads to row 25.
  const ScriptCase cases[] = {
      {"10,000 digits then a final byte: swallowed, the text after it appears",
       R"(PUSH "\e["
          PUSH "5" * 10000
          PUSH "HHello"
          ?row 1 = "Hello"
          ?row 25 = ""
          ?cursor = 6,1)"},
      {"10,000 digits then text on the next row",
       R"(PUSH "\e["
          PUSH "9" * 10000
          PUSH "\r\ntext"
          ?row 1 = ""
          ?row 2 = "text"
          ?attr = 0x07)"},
      {"a huge value is capped, not wrapped around",
       R"(PUSH "\e[4294967297;2H"
          ?cursor = 2,25)"},
      {"sixteen parameters are read",
       R"(PUSH "\e[0;0;0;0;0;0;0;0;0;0;0;0;0;0;0;1mA"
          ?cell 1,1 = 'A' 0x0F)"},
      {"a seventeenth parameter drops the sequence",
       R"(PUSH "\e[0;0;0;0;0;0;0;0;0;0;0;0;0;0;0;0;1mA"
          ?cell 1,1 = 'A' 0x07)"},
      {"a sequence of 64 bytes is read",
       R"(PUSH "\e["
          PUSH "0" * 62
          PUSH "1mA"
          ?cell 1,1 = 'A' 0x0F)"},
      {"a sequence of 65 bytes is dropped",
       R"(PUSH "\e["
          PUSH "0" * 63
          PUSH "1mA"
          ?cell 1,1 = 'A' 0x07)"},
  };
  RunScripts(cases);
}

// Bytes from anywhere never move the cursor off the screen or touch memory
// outside the screen and the cursor.
TEST(AnsiConsole, RandomBytesStayOnTheScreen) {
  ConsoleScript term;
  // A copy of the whole megabyte, taken after the console is set up and before the first byte, so
  // that any later difference comes from the writes.
  const std::vector<uint8_t> before(term.mem.At(0), term.mem.At(0) + (1 << 20));
  // The seed is fixed, so a failure comes back at the same byte number.
  std::mt19937 rng(20250103);
  // Half the bytes come from the grammar's own alphabet so that sequences
  // are long and varied.
  const std::string alphabet = "\x1b\x1b[[;;0123456789?=HfJKmsuABCDhlnp\r\n\t\b\a x\xdb";
  for (int i = 0; i < 300000; ++i) {
    // Bit 0 of the random number chooses the source, and other bits choose the byte, so that the
    // two choices do not depend on each other. ESC and [ stand twice in the alphabet to start more
    // sequences.
    uint32_t r = rng();
    uint8_t b = (r & 1) ? static_cast<uint8_t>(alphabet[(r >> 1) % alphabet.size()])
                        : static_cast<uint8_t>(r >> 8);
    term.console.Write(b);
    ASSERT_LE(term.CursorColumn(), kColumns) << "after byte " << i;
    ASSERT_LE(term.CursorRow(), kRows) << "after byte " << i;
  }
  const uint8_t* now = term.mem.At(0);
  const uint32_t cursor = kBiosData + kBdaCursorPos;
  // The position takes two bytes, the column and then the row; these and the text screen are the
  // only places the driver may change.
  for (uint32_t a = 0; a < (1u << 20); ++a) {
    bool screen = a >= kTextScreen && a < kTextScreen + kScreenBytes;
    if (screen || a == cursor || a == cursor + 1) continue;
    ASSERT_EQ(now[a], before[a]) << "address " << a;
  }
}

// The art up to its Ctrl-Z (the SAUCE record after it is the file
// display's business, not the driver's).
std::string UpToCtrlZ(const std::string& bytes) {
  // Without a Ctrl-Z, find gives npos and substr keeps the whole text.
  return bytes.substr(0, bytes.find('\x1a'));
}

// The art from outside, beside the repository: an extra cross-check that
// CI has and a sysop's clone does not. Tests that use it skip without it.
std::string OutsideArtDir() {
  return std::string(ZEV_FIXTURES_DIR) + "/ansi";
}
bool HaveOutsideArt() {
  return std::filesystem::is_directory(OutsideArtDir());
}
// GTEST_SKIP returns from the function it stands in. In a helper function it would leave just the
// helper and the test would run on, so this has to be a macro used in the test's own body.
#define SKIP_WITHOUT_OUTSIDE_ART()                                     \
  if (!HaveOutsideArt())                                               \
  GTEST_SKIP() << "the art beside the repository (" << OutsideArtDir() \
               << ") is not there; the project's own art covers the same ground"

// A file that cannot be opened gives an empty string and no error, so callers check the size
// before they use the art.
std::string OutsideArt(const std::string& name) {
  std::ifstream in(OutsideArtDir() + "/" + name, std::ios::binary);
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  return UpToCtrlZ(bytes);
}

TEST(AnsiConsoleArt, ProjectArtLandsWhereItsBytesPutIt) {
  std::string art = zevtest::ProjectArt();
  // Makes sure that the art does carry a SAUCE id; otherwise cutting it at Ctrl-Z would test
  // nothing.
  ASSERT_NE(art.find(zevtest::kSauceId), std::string::npos);
  ConsoleScript term;
  term.Push(UpToCtrlZ(art));
  EXPECT_EQ(term.Run(zevtest::kProjectArtChecks), "");
}

// Checks read off the files' bytes: where the first and last rows' glyphs
// stand and in which colours, and where wrapping and scrolling left them.
TEST(AnsiConsoleArt, OutsideArtLandsWhereItsBytesPutIt) {
  SKIP_WITHOUT_OUTSIDE_ART();
  // A glyph's screen row is its row in the art less the number of scrolls. Thirty-four rows and a
  // final CR LF put the cursor on row 35, which takes ten scrolls, so row 34 ends up on row 24.
  struct Case {
    const char* file;
    const char* checks;
  } cases[] = {
      // 80x23, no line reaches column 80: nothing scrolls. Row 1 is
      // ESC[0;40;37m ESC[59C DC ESC[1m DC ESC[0;35m DC.
      {"burps/bs-ansilove.ans",
       R"(?cell 59,1 = ' ' 0x07
          ?cell 60,1 = 0xDC 0x07
          ?cell 61,1 = 0xDC 0x0F
          ?cell 62,1 = 0xDC 0x05
          ?cell 17,2 = 0xB0 0x08
          ?cell 3,23 = 0xB0 0x00
          ?cell 4,23 = 0xB0 0x00
          ?row 24 = ""
          ?cursor = 1,24)"},
      // Lines 7, 11 and 15 run past column 80 and wrap; 26 rows in all, so
      // the screen scrolled once. Line 7 ends with FE in column 79 of its
      // second row (virtual row 8, screen row 7), bold yellow.
      {"cleaner/cl!-al05.ans",
       R"(?cell 76,7 = 0xDF 0x0C
          ?cell 79,7 = 0xFE 0x0E
          ?cell 80,7 = ' '
          ?row 25 = ""
          ?cursor = 1,25)"},
      // Line 14 is 960 glyphs, twelve full rows, then CR LF: the immediate
      // wrap leaves a blank row before the closing text, and 30 rows in all
      // scroll the screen five times.
      {"cleaner/cl!-al02.ans",
       R"(?row 21 = ""
          ?row 22 = "  Just create your own world,                      Cleaner(27\")    August 2004"
          ?cell 3,22 = 'J' 0x07
          ?cell 59,22 = '(' 0x08
          ?cell 60,22 = '2' 0x07
          ?row 23 = "  for the sake of art...                           http://cleaner.planet-d.net"
          ?row 24 = "                                   \xfe A N S i \xfe"
          ?cell 36,24 = 0xFE 0x00
          ?row 25 = "")"},
      // 34 rows and a final CR LF: the last drawn line is on row 24.
      {"nail/n-silove.ans",
       R"(?cell 29,23 = 0xDE 0x0C
          ?cell 30,23 = ' ' 0x07
          ?cell 31,23 = 0xDE 0x0C
          ?cell 29,24 = 0xDE 0x0C
          ?cell 30,24 = 0xDC 0x0C
          ?cell 31,24 = 0xDF 0x0C
          ?row 25 = ""
          ?cursor = 1,25)"},
  };
  for (const Case& c : cases) {
    std::string bytes = OutsideArt(c.file);
    ASSERT_GT(bytes.size(), 4000u) << c.file << " missing under " << OutsideArtDir();
    ConsoleScript term;
    term.Push(bytes);
    EXPECT_EQ(term.Run(c.checks), "") << c.file;
  }
}

#ifdef ZEV_HAVE_VTERM
// libvterm is an independent terminal emulation. It wraps lazily (a line of
// exactly 80 glyphs does not move the cursor until the next glyph), so it
// agrees with ANSI.SYS only on art where no line ends in column 80; on
// such art every cell must match, blinking included.
void ExpectLibvtermAgrees(const std::string& bytes, const std::string& file) {
  // Indexed by the ANSI colour number, as libvterm reports it; the result is the PC's number.
  const uint8_t pcColour[8] = {0, 4, 2, 6, 1, 5, 3, 7};
  ConsoleScript ours;
  ours.Push(bytes);

  // libvterm reads UTF-8: glyphs go as their CP437 characters, sequences
  // and CR LF as they are, but for ANSI.SYS's save and restore of the
  // cursor (ESC [s, ESC [u), which libvterm knows in their DEC form
  // (ESC 7, ESC 8).
  std::string utf8;
  // True from an ESC to the final byte of its sequence. Those bytes must pass unchanged, since
  // outside a sequence a byte such as 0xDB is turned into the UTF-8 form of its glyph.
  bool inSequence = false;
  for (size_t i = 0; i < bytes.size(); ++i) {
    uint8_t b = static_cast<uint8_t>(bytes[i]);
    // This test has to come before the general ESC branch, which would pass the sequence on in a
    // form libvterm takes otherwise. It handles three bytes at once: i moves by two here and by
    // one in the loop.
    if (b == 27 && i + 2 < bytes.size() && bytes[i + 1] == '[' &&
        (bytes[i + 2] == 's' || bytes[i + 2] == 'u')) {
      // An octal escape takes at most three digits, so "\0337" is ESC followed by the character 7.
      utf8 += bytes[i + 2] == 's' ? "\0337" : "\0338";  // ESC 7, ESC 8
      i += 2;
    } else if (inSequence) {
      utf8 += static_cast<char>(b);
      // A byte from 0x40 to 0x7E ends a sequence, but the [ right after ESC lies in that range too
      // and must not; hence the look at the byte before. It exists, because inSequence is set only
      // after an ESC was read.
      inSequence = !(b >= 0x40 && b <= 0x7E && bytes[i - 1] != '\x1b');
    } else if (b == 27) {
      utf8 += '\x1b';
      inSequence = true;
    } else if (b == '\r' || b == '\n') {
      utf8 += static_cast<char>(b);
    } else {
      utf8 += host::Cp437ToUtf8(&b, 1);
    }
  }
  VTerm* vt = vterm_new(kRows, kColumns);
  vterm_set_utf8(vt, 1);
  VTermScreen* screen = vterm_obtain_screen(vt);
  vterm_screen_reset(screen, 1);
  vterm_input_write(vt, utf8.data(), utf8.size());

  int mismatches = 0;
  for (int row = 0; row < kRows; ++row) {
    for (int col = 0; col < kColumns; ++col) {
      VTermScreenCell cell;
      vterm_screen_get_cell(screen, VTermPos{row, col}, &cell);
      // libvterm marks a cell that holds no character with 0, which on the PC screen is a blank.
      char32_t ch = cell.chars[0] == 0 ? U' ' : cell.chars[0];
      // A colour that is not indexed counts as the PC's default, light grey on black.
      int fg = 7, bg = 0;
      if (VTERM_COLOR_IS_INDEXED(&cell.fg)) fg = cell.fg.indexed.idx;
      if (VTERM_COLOR_IS_INDEXED(&cell.bg)) bg = cell.bg.indexed.idx;
      // Builds the PC attribute from libvterm's cell. Bright text can arrive as the bold flag or
      // as a colour number of 8 or more, so both set bit 3. Bold red on blue is 1 on 4 in ANSI
      // numbers and becomes 0x1C.
      int theirs = (pcColour[bg & 7] << 4) | pcColour[fg & 7] |
                   ((cell.attrs.bold || fg >= 8) ? 8 : 0) | (cell.attrs.blink ? 0x80 : 0);
      uint8_t ourChar = ours.Char(col + 1, row + 1);
      int ourAttr = ours.Attr(col + 1, row + 1);
      char32_t ourGlyph = host::kCp437[ourChar];
      // A blank shows no foreground, so only its background must agree.
      bool blank = ch == U' ' && ourGlyph == U' ';
      bool same =
          ch == ourGlyph && (blank ? (ourAttr & 0xF0) == (theirs & 0xF0) : ourAttr == theirs);
      // All mismatches are counted, but only the first five are printed: one shifted row would
      // otherwise fill the log.
      if (!same && ++mismatches <= 5)
        ADD_FAILURE() << file << " cell " << col + 1 << "," << row + 1 << ": ours " << int(ourChar)
                      << "/" << ourAttr << ", libvterm U+" << std::hex << uint32_t(ch) << "/"
                      << theirs;
    }
  }
  VTermPos pos;
  vterm_state_get_cursorpos(vterm_obtain_state(vt), &pos);
  // libvterm counts columns and rows from 0.
  EXPECT_EQ(ours.CursorColumn(), pos.col + 1) << file;
  EXPECT_EQ(ours.CursorRow(), pos.row + 1) << file;
  EXPECT_EQ(mismatches, 0) << file;
  vterm_free(vt);
}
#endif

// Does nothing when libvterm is there. Otherwise it is defined again as a skip, so the tests stay
// in the list and are reported as skipped; their bodies need the #ifdef as well, because
// ExpectLibvtermAgrees is then not compiled.
#define SKIP_WITHOUT_LIBVTERM()
#ifndef ZEV_HAVE_VTERM
#undef SKIP_WITHOUT_LIBVTERM
#define SKIP_WITHOUT_LIBVTERM() GTEST_SKIP() << "needs libvterm, the independent terminal"
#endif

TEST(AnsiConsoleArt, AgreesWithLibvtermOnProjectArt) {
  SKIP_WITHOUT_LIBVTERM();
#ifdef ZEV_HAVE_VTERM
  ExpectLibvtermAgrees(UpToCtrlZ(zevtest::ProjectArt()), "project art");
#endif
}

TEST(AnsiConsoleArt, AgreesWithLibvtermOnOutsideArt) {
  SKIP_WITHOUT_LIBVTERM();
  SKIP_WITHOUT_OUTSIDE_ART();
#ifdef ZEV_HAVE_VTERM
  // The file cl!-al02.ans is left out: its line of 960 glyphs is exactly twelve rows, so it ends
  // in column 80, where the two terminals wrap differently.
  for (const char* file : {"burps/bs-ansilove.ans", "cleaner/cl!-al05.ans", "nail/n-silove.ans"}) {
    std::string bytes = OutsideArt(file);
    ASSERT_GT(bytes.size(), 4000u) << file << " missing under " << OutsideArtDir();
    ExpectLibvtermAgrees(bytes, file);
  }
#endif
}

// Writing a run until the cursor row passes a limit leaves the same cells,
// cursor, attribute and sequence state as writing it a byte at a time and
// looking at the row after each byte; it stops exactly where that does.
TEST(AnsiConsoleRun, StopsAndDrawsAsBytesWrittenOneByOne) {
  // Each console has a memory of its own, so that screens and BIOS data can be compared whole.
  // Both live through all the rounds, and a difference in hidden sequence state would therefore
  // show in later text.
  Memory oracleMem, runMem;
  AnsiConsole oracle(oracleMem), run(runMem);
  // Points at the row byte of the BIOS cursor, which the oracle updates as it writes.
  uint8_t* oracleRow = oracleMem.At(kBiosData + kBdaCursorPos + 1);
  zevtest::ConsoleNoise noise(29);
  for (int round = 0; round < 3000; ++round) {
    // The limit varies so that runs stop on different rows; where the row never passes it, the run
    // must take all the text.
    const unsigned lastRow = static_cast<unsigned>(noise.Uniform(0, 3) ? 22 : noise.Uniform(0, 26));
    if (noise.Uniform(0, 40) == 0) {  // a BIOS cursor set off the screen
      uint8_t off[2] = {static_cast<uint8_t>(noise.Uniform(70, 255)),
                        static_cast<uint8_t>(noise.Uniform(20, 255))};
      // Both memories get the same two bytes, column first, or the consoles would part for a
      // reason outside the driver.
      std::memcpy(oracleMem.At(kBiosData + kBdaCursorPos), off, 2);
      std::memcpy(runMem.At(kBiosData + kBdaCursorPos), off, 2);
    }
    const std::string text = noise.Text(static_cast<size_t>(noise.Uniform(1, 255)));
    const auto* bytes = reinterpret_cast<const uint8_t*>(text.data());
    size_t at = 0;
    while (at < text.size()) {
      // The row is looked at after the write, so at least one byte is taken even when the cursor
      // is already past the limit. That keeps the outer loop moving, and while the row stays past
      // the limit it makes calls of one byte, some of them in the middle of a sequence.
      size_t expected = 0;
      while (at + expected < text.size()) {
        oracle.Write(bytes[at + expected++]);
        if (*oracleRow > lastRow) break;
      }
      size_t taken = run.WriteUntilRowPast(bytes + at, text.size() - at, lastRow);
      ASSERT_EQ(taken, expected) << "round " << round << " at " << at;
      ASSERT_EQ(std::memcmp(oracleMem.Screen(), runMem.Screen(), kScreenBytes), 0)
          << "round " << round << " at " << at;
      ASSERT_EQ(std::memcmp(oracleMem.At(kBiosData), runMem.At(kBiosData), 256), 0)
          << "round " << round;
      ASSERT_EQ(oracle.Attribute(), run.Attribute()) << "round " << round;
      at += taken;
    }
  }
}

}  // namespace
}  // namespace platform::pc
