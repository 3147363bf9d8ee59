#include "door/frame/text_helpers.h"

#include <gtest/gtest.h>

#include <climits>
#include <string>
#include <vector>

#include "door/frame/session.h"
#include "platform/pc/memory.h"
#include "tests/support/fake_host.h"

namespace door {
namespace {

TEST(CaseMaps, ConvertLettersAndLeaveEverythingElse) {
  struct Case {
    LString (*convert)(const LString&);
    const char* input;
    const char* expected;
  } cases[] = {
      {StyleCase, "PRESS ANY KEY", "PReSS aNY KeY"},
      {StyleCase, "abc", "aBC"},
      {StyleCase, "Yes, Jump!", "YeS, juMP!"},
      {StyleCase, "", ""},
      {UpperText, "abc xyz", "ABC XYZ"},
      {UpperText, "`az{ @AZ[", "`AZ{ @AZ["},  // the neighbours of the letter ranges
      {UpperText, "\201ber", "\201BER"},      // "ü" (81h) has no capital in the map
      {UpperText, "", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(c.convert(c.input), LString(c.expected)) << c.input;

  // The CP437 letters and every other byte above 127 stay as they are.
  for (int b = 128; b < 256; ++b) {
    LString one = LString::Char(static_cast<uint8_t>(b));
    EXPECT_EQ(UpperText(one), one) << b;
    EXPECT_EQ(StyleCase(one), one) << b;
  }
}

TEST(ReplaceAll, ReplacesEveryOccurrenceLetterCaseAside) {
  const std::string x250(250, 'x');
  struct Case {
    std::string text, search, replacement, expected;
  } cases[] = {
      {"C:\\RA\\\\LASTCALL.BBS", "\\\\", "\\", "C:\\RA\\LASTCALL.BBS"},
      {"/b9600", "/B", "", "9600"},
      {"Hello hello HELLO", "hello", "Bye", "Bye Bye Bye"},
      // Occurrences formed where a replacement meets its neighbours, on
      // either side, are found too.
      {"\\\\\\\\\\", "\\\\", "\\", "\\"},
      {"bbaa", "ba", "ab", "aabb"},
      {"aab", "ab", "b", "b"},
      // Nothing to find.
      {"", "a", "b", ""},
      {"text", "", "b", "text"},
      {"text", "texts", "b", "text"},
      // A replacement holding the search text is not searched again.
      {"@HANDLE@ and @handle@", "@HANDLE@", "<@HANDLE@>", "<@HANDLE@> and <@HANDLE@>"},
      {"abc", "B", "bb", "abbc"},
      {"aa", "a", "aa", "aaaa"},
      {std::string(200, 'a'), "a", "aa", std::string(255, 'a')},
      // A result past 255 characters loses its end.
      {x250 + "AB!!!", "ab", "1234567", x250 + "12345"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(ReplaceAll(LString(c.text), LString(c.search), LString(c.replacement)).str(),
              c.expected)
        << c.text << " / " << c.search << " / " << c.replacement;
}

// Every doubled separator made single, the pairs replaced again and again
// until none is left, compared with the one-pass form on every text of up
// to six characters from separators, a letter and a colon, and on texts
// that reach the 255-character end.
TEST(SingleSeparators, SameAsReplacingThePairsUntilNoneIsLeft) {
  auto byPairs = [](LString path) {
    const LString pairs[] = {"\\\\", "\\/", "/\\", "//"};
    for (bool shrank = true; shrank;) {
      shrank = false;
      for (const LString& pair : pairs) {
        const LString single = ReplaceAll(path, pair, pair.Left(1));
        if (single.size() < path.size()) {
          path = single;
          shrank = true;
        }
      }
    }
    return path;
  };
  std::vector<std::string> texts;
  const char kChars[] = {'\\', '/', 'a', ':'};
  for (int len = 0; len <= 6; ++len) {
    int count = 1;
    for (int i = 0; i < len; ++i) count *= 4;
    for (int n = 0; n < count; ++n) {
      std::string t;
      for (int i = 0, k = n; i < len; ++i, k /= 4) t += kChars[k % 4];
      texts.push_back(t);
    }
  }
  texts.push_back(std::string(255, '\\'));
  texts.push_back("C:" + std::string(120, 'x') + "\\\\" + std::string(131, '/'));
  for (const std::string& t : texts)
    EXPECT_EQ(SingleSeparators(LString(t)).str(), byPairs(LString(t)).str()) << t;
}

// A path in a message has one kind of separator: a host path (one that
// holds a "/" or starts at the root) shows "/" throughout, a DOS path with
// a drive stays as it is.
TEST(ShownPath, OneKindOfSeparator) {
  struct Case {
    const char* path;
    const char* shown;
  } cases[] = {
      {"/bbs/ra\\LASTCALL.BBS", "/bbs/ra/LASTCALL.BBS"},
      {"/bbs/ra/\\LASTCALL.BBS", "/bbs/ra/LASTCALL.BBS"},
      {"\\LASTCALL1.ANS", "/LASTCALL1.ANS"},
      {"C:\\RA\\LASTCALL.BBS", "C:\\RA\\LASTCALL.BBS"},
      {"LASTCALL1.ANS", "LASTCALL1.ANS"},
  };
  for (const Case& c : cases) EXPECT_EQ(ShownPath(c.path).str(), c.shown) << c.path;
}

TEST(NumberText, TextToIntTakesDecimalAndHexOrGivesZero) {
  struct Case {
    const char* text;
    int32_t expected;
  } cases[] = {
      {"42", 42},
      {" 42", 42},
      {"   007", 7},
      {"$1F", 31},
      {"$1f", 31},
      {"-7", -7},
      {"+7", 7},
      {"-$10", -16},
      {"2147483647", INT32_MAX},
      {"-2147483648", INT32_MIN},
      {"$7FFFFFFF", INT32_MAX},
      {"-$80000000", INT32_MIN},
      // Failures.
      {"", 0},
      {"   ", 0},
      {"-", 0},
      {"$", 0},
      {"+$", 0},
      {"42 ", 0},
      {"4x2", 0},
      {"1F", 0},
      {"$G", 0},
      {"- 5", 0},
      {"--5", 0},
      {"2147483648", 0},
      {"-2147483649", 0},
      {"$80000000", 0},
      {"99999999999999999999", 0},
  };
  for (const Case& c : cases) EXPECT_EQ(TextToInt(c.text), c.expected) << '"' << c.text << '"';
}

TEST(NumberText, IntToTextWritesPlainDecimal) {
  struct Case {
    int32_t value;
    const char* expected;
  } cases[] = {
      {0, "0"},
      {7, "7"},
      {-7, "-7"},
      {1000, "1000"},
      {INT32_MAX, "2147483647"},
      {INT32_MIN, "-2147483648"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(IntToText(c.value), LString(c.expected)) << c.value;
    EXPECT_EQ(TextToInt(IntToText(c.value)), c.value);
  }
  // Around every change in the number of digits, on both sides of zero.
  for (int64_t power = 1; power <= 1000000000; power *= 10)
    for (int64_t v : {power - 1, power, power + 1})
      for (int64_t value : {v, -v}) {
        const auto n = static_cast<int32_t>(value);
        EXPECT_EQ(IntToText(n).str(), std::to_string(n));
      }
}

// Screen writers on a page filled with '.' in attribute 07h and guard bytes
// on both sides of the 4000 bytes of the page.
class ScreenWriterTest : public zevtest::PcTest {
 protected:
  static constexpr uint32_t kGuard = 16;
  void SetUp() override {
    PcTest::SetUp();
    FillPage(0);
  }
  uint32_t PageStart() const { return platform::pc::kTextScreen + Session.PageOffset; }
  void FillPage(uint16_t pageOffset) {
    Session.PageOffset = pageOffset;
    for (uint32_t i = 0; i < kGuard; ++i) {
      pc->Mem().Poke(PageStart() - 1 - i, 0xEE);
      pc->Mem().Poke(PageStart() + platform::pc::kScreenBytes + i, 0xEE);
    }
    for (int cell = 0; cell < 2000; ++cell) {
      pc->Mem().Poke(PageStart() + cell * 2, '.');
      pc->Mem().Poke(PageStart() + cell * 2 + 1, 0x07);
    }
  }
  // The characters of cells first .. first+count-1 of the page.
  std::string Cells(int first, int count) {
    std::string s;
    for (int i = 0; i < count; ++i)
      s += static_cast<char>(pc->Mem().Peek(PageStart() + (first + i) * 2));
    return s;
  }
  uint8_t Attr(int cell) { return pc->Mem().Peek(PageStart() + cell * 2 + 1); }
  int CellsChanged() {
    int n = 0;
    for (int cell = 0; cell < 2000; ++cell) n += Cells(cell, 1) != "." || Attr(cell) != 0x07;
    return n;
  }
  bool GuardsIntact() {
    for (uint32_t i = 0; i < kGuard; ++i)
      if (pc->Mem().Peek(PageStart() - 1 - i) != 0xEE ||
          pc->Mem().Peek(PageStart() + platform::pc::kScreenBytes + i) != 0xEE)
        return false;
    return true;
  }
};

TEST_F(ScreenWriterTest, WriteAtPutsCharacterAndAttributeIntoEachCell) {
  WriteAt(1, 24, 15, 1, "Hi");
  EXPECT_EQ(pc->Mem().Peek(platform::pc::kTextScreen + 3680), 'H');
  EXPECT_EQ(pc->Mem().Peek(platform::pc::kTextScreen + 3681), 0x1F);
  EXPECT_EQ(pc->Mem().Peek(platform::pc::kTextScreen + 3682), 'i');
  EXPECT_EQ(pc->Mem().Peek(platform::pc::kTextScreen + 3683), 0x1F);
  EXPECT_EQ(CellsChanged(), 2);

  // Only the low 8 bits of 16 x background + foreground count.
  WriteAt(5, 1, 15, 17, "a");
  EXPECT_EQ(Attr(4), 0x1F);

  // WriteCharsAt leaves the attributes as they were.
  WriteCharsAt(1, 24, "Yo");
  EXPECT_EQ(Cells(23 * 80, 2), "Yo");
  EXPECT_EQ(Attr(23 * 80), 0x1F);
  WriteCharsAt(1, 1, "z");
  EXPECT_EQ(Attr(0), 0x07);
}

TEST_F(ScreenWriterTest, WritesGoToTheActivePage) {
  FillPage(4096);
  WriteAt(1, 24, 15, 1, "P");
  EXPECT_EQ(pc->Mem().Peek(platform::pc::kTextScreen + 4096 + 3680), 'P');
  EXPECT_EQ(pc->Mem().Peek(platform::pc::kTextScreen + 4096 + 3681), 0x1F);
}

TEST_F(ScreenWriterTest, TextsRunOnAcrossRowsButNeverLeaveThePage) {
  struct Case {
    int16_t column, row;
    const char* text;
    int firstCell;  // the cell that gets the first character written
    int firstChar;  // index in the text of that character
    int written;    // how many cells are written
  } cases[] = {
      {79, 1, "abcd", 78, 0, 4},                                  // past column 80 onto row 2
      {79, 25, "abcd", 1998, 0, 2},                               // stops at the last cell
      {80, 25, "wxyz", 1999, 0, 1},     {1, 26, "abc", 0, 0, 0},  // below the page
      {0, 1, "abc", 0, 1, 2},  // the cell before the page is skipped
      {1, 0, "abc", 0, 0, 0},  // all of it before the page
      {-32768, -32768, "abc", 0, 0, 0}, {32767, 32767, "abc", 0, 0, 0}, {10, 10, "", 0, 0, 0},
  };
  for (const Case& c : cases) {
    for (bool withAttribute : {true, false}) {
      FillPage(0);
      if (withAttribute)
        WriteAt(c.column, c.row, 14, 4, c.text);
      else
        WriteCharsAt(c.column, c.row, c.text);
      SCOPED_TRACE(::testing::Message() << c.column << "," << c.row << " " << c.text);
      EXPECT_EQ(CellsChanged(), c.written);
      if (c.written > 0) {
        EXPECT_EQ(Cells(c.firstCell, c.written),
                  std::string(c.text).substr(c.firstChar, c.written));
        EXPECT_EQ(Attr(c.firstCell), withAttribute ? 0x4E : 0x07);
      }
      EXPECT_TRUE(GuardsIntact());
    }
  }
}

}  // namespace
}  // namespace door
