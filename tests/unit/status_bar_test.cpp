/*
 * Draws the sysop's status bar on an emulated PC screen and reads rows 24 and 25 back as text and
 * colour attributes. The fixture loads a session with known titles and baud rate; a test then
 * changes fields in the global Session, mostly through info(), calls DrawStatusPage and compares
 * the cells. Two tests go through the periodic full check instead, which redraws whatever page
 * number is stored in the session data. The PadCut test at the end stands alone and needs no PC.
 */
#include "door/input/status_bar.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "door/frame/session.h"
#include "door/frame/text_helpers.h"
#include "door/input/watch.h"
#include "platform/host/line_charset.h"
#include "tests/support/fake_host.h"
#include "tests/support/script_line.h"

namespace door {
namespace {

using zevtest::PcTest;

// The bar's rows as text, from a column to the end of the row.
class StatusBarTest : public PcTest {
 protected:
  // The base class comes first because it sets up the emulated PC, and the titles and baud rate
  // come after LoadSessionData so that the loaded data cannot replace them.
  void SetUp() override {
    PcTest::SetUp();
    zevtest::LoadSessionData();
    // The _cp suffix turns the UTF-8 bar character into the single code page byte B3h. Left as
    // three bytes, it would shift every column after the title.
    Session.StatusTitle1 = "ZEVRUN │"_cp;
    Session.StatusTitle2 = " LAST CALLERS │"_cp;
    Session.BaudRate = 38400;
  }
  // Screen columns count from 1 and string offsets from 0, hence the minus one.
  std::string From(int column, int row) { return Row(row).substr(column - 1); }
  // Builds the expected fields without PadCut, so an error in PadCut cannot hide itself. The width
  // is unsigned here, so negative widths are tested on PadCut alone.
  static std::string Pad(const std::string& s, size_t n) {
    std::string r = s.substr(0, n);
    return r + std::string(n - r.size(), ' ');
  }
  // Whether every cell of a row range has one attribute.
  bool AllAttr(int row, int fromColumn, int toColumn, uint8_t attr) {
    // Both end columns are included.
    for (int col = fromColumn; col <= toColumn; ++col)
      if (AttrAt(col, row) != attr) return false;
    return true;
  }
  // Dereferences ExitInfo, so it must not be called after a test has reset that pointer.
  ExitInfoRecord& info() { return *Session.ExitInfo; }
};

// The expected rows are in code page bytes, one per cell, so a title's size is also its width on
// screen: 8 cells for this one and 15 for the next.
const std::string kTitle1 = "ZEVRUN \xb3";
const std::string kTitle2 = " LAST CALLERS \xb3";

// The middle name tests the cut: title 8, " Name: " 7 and the name 35 make 50 characters, one more
// than the 49 before the handle, so the final "!" is lost and the handle stays put.
TEST_F(StatusBarTest, PageOneKeepsTheHandleAtColumnFifty) {
  const char* names[] = {"Joe", "A Very Long Caller Name Of Thirty5!", ""};
  for (const char* name : names) {
    SCOPED_TRACE(name);
    info().SetUserName(name);
    info().SetHandle("Zev");
    DrawStatusPage(1);
    EXPECT_EQ(Row(24), Pad(kTitle1 + " Name: " + name, 49) + Pad(" Handle: Zev", 31));
    EXPECT_EQ(Row(24).substr(49, 9), " Handle: ");
    // 43 cells plus the 18 of the hint make 61, columns 7 to 67. The chat flag takes the remaining
    // 13 cells and has its own attribute, so the colour check below stops at column 67 too.
    EXPECT_EQ(From(7, 25).substr(0, 61), Pad(kTitle2 + " 38400 BAUD", 43) + " [F1..F9] For More");
    EXPECT_EQ(Row(25).substr(0, 6), " T:300");
    EXPECT_TRUE(AllAttr(24, 1, 80, 0x1F));
    EXPECT_TRUE(AllAttr(25, 1, 67, 0x1F));
  }
}

// The flag's attribute is 128 for blinking, plus 16 times the background, plus 9. Background 7
// gives 128 + 112 + 9 = F9h; background 8 gives 265, which leaves 09h in eight bits. Without a
// chat request the text is blank but the attribute stays.
TEST_F(StatusBarTest, ChatFlagBlinksOnTheBarBackground) {
  struct Case {
    uint8_t wantChat;
    uint8_t background;
    const char* flag;
    uint8_t attr;
  } cases[] = {
      {1, 1, " [WANT CHAT] ", 0x99},
      {0, 1, "             ", 0x99},
      {1, 7, " [WANT CHAT] ", 0xF9},
      {1, 8, " [WANT CHAT] ", 0x09},  // kept to eight bits
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "background " << int(c.background));
    info().SetWantChat(c.wantChat);
    Session.RaConfig->SetStatusBarBackground(c.background);
    DrawStatusPage(1);
    EXPECT_EQ(From(68, 25), c.flag);
    EXPECT_TRUE(AllAttr(25, 68, 80, c.attr));
    EXPECT_EQ(AttrAt(67, 25), static_cast<uint8_t>(15 + 16 * c.background));
  }
}

// The field holds three characters after " T:", the start of timeout minus idle seconds. So 1200
// shows as 120 and 65535 as 655, while 30 - 45 fits as -15.
TEST_F(StatusBarTest, TFieldCountsDownTheInactivityTimeout) {
  struct Case {
    uint16_t timeout;
    int32_t idle;
    const char* field;
  } cases[] = {
      {300, 0, " T:300"}, {300, 10, " T:290"},  {1200, 0, " T:120"},
      {0, 0, " T:0  "},   {65535, 0, " T:655"}, {30, 45, " T:-15"},
  };
  for (const Case& c : cases) {
    Session.RaConfig->SetInactivityTimeout(c.timeout);
    Session.IdleSeconds = c.idle;
    DrawStatusPage(4);
    EXPECT_EQ(Row(25).substr(0, 6), c.field) << c.timeout << " " << c.idle;
  }
}

// Once the limit has passed, minutes and seconds each carry their own minus sign and the seconds
// lose their leading zero: 725 seconds against 10 minutes is 2 minutes and 5 seconds over, shown
// as -2:-5.
TEST_F(StatusBarTest, PageTwoShowsTimeLeftAndFlags) {
  struct Case {
    const char* name;
    uint16_t limit;
    int32_t elapsed;
    const char* timeLeft;
  } cases[] = {
      {"whole minutes used, seconds left", 20, 330, "15:30"},
      {"seconds below ten", 20, 55, "20:05"},
      {"run out by five seconds", 10, 605, "0:-5"},
      {"run out by 45 seconds", 10, 645, "0:-45"},
      {"run out by minutes", 10, 725, "-2:-5"},
  };
  info().SetSecurity(100);
  info().SetScreenLength(24);
  // The lowest bit is the leftmost mark: 01h shows as X------- and 80h as -------X. Indexes 0 to 3
  // are the groups A to D.
  info().SetFlags(0, 0x01);
  info().SetFlags(1, 0x80);
  info().SetFlags(2, 0x00);
  info().SetFlags(3, 0xFF);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    info().SetTimeLimit(c.limit);
    // The start is set back from the current second of the day, so the elapsed time is exact
    // without moving the clock.
    Session.SessionStart = SecondsOfDay() - c.elapsed;
    DrawStatusPage(2);
    // The parts are 42, 21 and 18 characters, 81 in all. The last one, a space, falls on column 1
    // of row 25, so the T field has to be drawn after this line.
    std::string line1 = Pad(kTitle1 + " Security: 100", 42) +
                        Pad(std::string("TimeLeft: ") + c.timeLeft, 21) + "Screenlength: 24  ";
    EXPECT_EQ(Row(24), line1.substr(0, 80));
    EXPECT_EQ(Row(25).substr(0, 6), " T:300");  // covers the 81st character
    EXPECT_EQ(From(7, 25),
              Pad(kTitle2 + " Flags:  A X-------   B -------X   C --------   D XXXXXXXX", 74));
  }
}

TEST_F(StatusBarTest, PagesThreeToNine) {
  info().SetVoicePhone("555-1234");
  info().SetDataPhone("555-9876");
  info().SetCalls(1234);
  info().SetLocation("Zwolle");
  info().SetDownloads(7);
  // A negative count has to show as -1, not as a large unsigned number.
  info().SetDownloadsK(-1);
  info().SetUploads(3);
  info().SetUploadsK(2048);
  info().SetFirstDate("01-02-93");
  info().SetBirthDate("03-04-70");
  info().SetSubDate("05-06-95");
  info().SetLastDate("07-08-94");
  info().SetPageReason("help me");
  Session.AppStatusText1 = "app one";
  Session.AppStatusText3 = "app three";
  // Single-digit hour, minute and second show that the clock on page 3 pads with zeros.
  clock.SetTime(9, 5, 7);
  struct Case {
    int page;
    std::string line1, line2;
  } cases[] = {
      {3, Pad(kTitle1 + " Voice:555-1234", 46) + Pad(" Data:555-9876", 23) + "Calls:1234 ",
       Pad(kTitle2 + " location:Zwolle", 54) + "03-01-2025  " + "09:05:07"},
      {4, Pad(kTitle1 + " # of Downloads: 7", 50) + Pad("KB'S DOWNLOAD: -1", 30),
       Pad(kTitle2 + " # of Uploads  : 3", 44) + Pad("KB'S UPLOAD  : 2048", 30)},
      {5, Pad(kTitle1 + " First Call: 01-02-93", 50) + Pad("BIRTHDATE: 03-04-70", 30),
       Pad(kTitle2 + " SUB DATE  : 05-06-95", 44) + Pad("LAST ON  : 07-08-94", 30)},
      {6, Pad(kTitle1 + "ALT:[C]HAT  [J]DOS  [E]DIT  [G]ARBAGE  [L]OCKOUT  [H]ANGUP", 80),
       Pad(kTitle2 + "    [S]ECURITY      [PG-UP/PG-DWN]+-5 MIN         [U]PLOAD", 74)},
      {8, Pad(kTitle1 + " Page Reason : help me", 80), Pad(kTitle2 + "app one", 74)},
      {9, Pad(kTitle1, 80), Pad(kTitle2 + "app three", 74)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "page " << c.page);
    // Clears the stored number, so the check after drawing proves that DrawStatusPage itself
    // recorded the page.
    info().SetStatusPage(0);
    DrawStatusPage(c.page);
    EXPECT_EQ(info().StatusPage(), c.page);
    EXPECT_EQ(Row(24), c.line1);
    EXPECT_EQ(From(7, 25), c.line2);
    EXPECT_EQ(Row(25).substr(0, 6), " T:300");
    EXPECT_TRUE(AllAttr(24, 1, 80, 0x1F));
    // Unlike page 1, these pages have no blinking flag, so the bar's colour runs to column 80.
    EXPECT_TRUE(AllAttr(25, 1, 80, 0x1F));
  }
}

TEST_F(StatusBarTest, PageSevenNamesTheKit) {
  DrawStatusPage(7);
  EXPECT_EQ(Row(24).substr(0, kTitle1.size()), kTitle1);
  EXPECT_NE(Row(24).find("ZEV-DOOR"), std::string::npos);
  // Leaving out the first letter lets the word match with or without a capital.
  EXPECT_NE(From(7, 25).find("reeware"), std::string::npos);
}

// The end of page 7's line 2 names the caller's character set; a local
// session has none.
TEST_F(StatusBarTest, PageSevenEndsWithTheCallersCharacterSet) {
  using platform::host::Charset;
  using platform::host::CharsetLine;
  struct Case {
    const char* what;
    bool local;
    int charset;  // -1: a line without one
    std::string answer;
    std::string shown;
  } cases[] = {
      {"local", true, -1, "", "           "},
      {"a plain line", false, -1, "", " CP437     "},
      {"utf8", false, static_cast<int>(Charset::kUtf8), "", " UTF-8     "},
      {"auto, a UTF-8 terminal", false, static_cast<int>(Charset::kAuto), "\x1b[1;2R",
       " UTF-8 auto"},
      {"auto, no answer", false, static_cast<int>(Charset::kAuto), "", " CP437 auto"},
  };
  // A line is attached in the local case as well, so the blank field there comes from LocalMode
  // and not from a lack of a line.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto fake = std::make_unique<zevtest::FakeLine>();
    // The answer must be waiting before the probe below reads the line. It is a cursor position
    // report for row 1, column 2, which counts as a UTF-8 terminal; with no answer, auto settles
    // on CP437.
    fake->Receive(c.answer);
    std::unique_ptr<platform::host::Line> attached = std::move(fake);
    if (c.charset >= 0) {
      auto charset =
          std::make_unique<CharsetLine>(std::move(attached), static_cast<Charset>(c.charset));
      charset->Probe(clock);
      attached = std::move(charset);
    }
    // The attached lines count from 0 and FossilPort from 1, so both name the same line here.
    pc->Int14().AttachLine(0, std::move(attached));
    Session.LocalMode = c.local;
    Session.FossilPort = 1;
    DrawStatusPage(7);
    EXPECT_EQ(From(70, 25), c.shown);
    EXPECT_NE(From(7, 25).find("reeware"), std::string::npos);
  }
}

TEST_F(StatusBarTest, PageTenBlanksTheBarInBlack) {
  // Fills both rows first, so that page 10 has something to blank.
  DrawStatusPage(1);
  DrawStatusPage(10);
  EXPECT_EQ(info().StatusPage(), 10);
  EXPECT_EQ(Row(24), std::string(80, ' '));
  EXPECT_EQ(Row(25), std::string(80, ' '));  // no T field
  EXPECT_TRUE(AllAttr(24, 1, 80, 0x0F));
  EXPECT_TRUE(AllAttr(25, 1, 80, 0x0F));
}

TEST_F(StatusBarTest, PagesOutsideOneToTenDrawNothing) {
  DrawStatusPage(6);
  std::string row24 = Row(24), row25 = Row(25);
  for (int page : {0, 11, 200, -1}) {
    DrawStatusPage(page);
    EXPECT_EQ(info().StatusPage(), 6) << page;
  }
  // Stores a bad number directly, past DrawStatusPage, to show that the full check neither draws
  // it nor corrects it.
  info().SetStatusPage(200);
  zevtest::RunFullCheck();
  EXPECT_EQ(Row(24), row24);
  EXPECT_EQ(Row(25), row25);
  EXPECT_EQ(info().StatusPage(), 200);
}

TEST_F(StatusBarTest, WatchRedrawsTheCurrentPage) {
  // Only the number is stored; the full check does the first drawing.
  info().SetStatusPage(3);
  zevtest::RunFullCheck();
  EXPECT_EQ(From(73, 25), "09:05:00");
  // 61 seconds take the clock from 09:05:00 to 09:06:01. The idle time reaches the T field one
  // check later, as 300 - 61 = 239.
  clock.Advance(61'000);
  zevtest::RunFullCheck();
  EXPECT_EQ(From(73, 25), "09:06:01");
  // The T field shows the idle time of the check before.
  EXPECT_EQ(Row(25).substr(0, 6), " T:300");
  zevtest::RunFullCheck();
  EXPECT_EQ(Row(25).substr(0, 6), " T:239");
}

// The same page drawn again shows whatever changed since the last drawing,
// and puts back cells that something else wrote over.
TEST_F(StatusBarTest, RedrawingAPageShowsEachChange) {
  struct Case {
    const char* name;
    int page;
    std::function<void()> change;
    std::function<void()> check;
  } cases[] = {
      {"cells written over", 1, [] { WriteAt(10, 24, 15, 4, "XXXX"); },
       [&] { EXPECT_EQ(Row(24).substr(0, 20), Pad(kTitle1 + " Name: Joe", 20)); }},
      {"the attribute written over", 1, [] { WriteAt(1, 25, 15, 4, " "); },
       [&] { EXPECT_TRUE(AllAttr(25, 1, 67, 0x1F)); }},
      {"the caller's name", 1, [&] { info().SetUserName("Ann"); },
       [&] { EXPECT_EQ(Row(24).substr(0, 20), Pad(kTitle1 + " Name: Ann", 20)); }},
      {"the idle time", 1, [] { Session.IdleSeconds = 12; },
       [&] { EXPECT_EQ(Row(25).substr(0, 6), " T:288"); }},
      {"the bar colours", 4, [] { Session.RaConfig->SetStatusBarForeground(14); },
       [&] { EXPECT_TRUE(AllAttr(24, 1, 80, 0x1E)); }},
      {"a title", 6, [] { Session.StatusTitle1 = "NEW"; },
       [&] { EXPECT_EQ(Row(24).substr(0, 8), "NEWALT:["); }},
      {"the page reason", 8, [&] { info().SetPageReason("help"); },
       [&] { EXPECT_EQ(Row(24).substr(0, 27), kTitle1 + " Page Reason : help"); }},
      {"an application text", 9, [] { Session.AppStatusText3 = "three"; },
       [&] { EXPECT_EQ(From(7, 25).substr(0, 20), Pad(kTitle2 + "three", 20)); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Earlier cases change the name, the title and the foreground, which later checks rely on, so
    // each round puts them back.
    info().SetUserName("Joe");
    Session.StatusTitle1 = "ZEVRUN │"_cp;
    Session.RaConfig->SetStatusBarForeground(15);
    // The first drawing puts the old state on screen; the second, with the same page number, must
    // not be skipped as already shown.
    DrawStatusPage(c.page);
    c.change();
    DrawStatusPage(c.page);
    c.check();
  }
}

// Drawing must return before it touches either pointer. The fresh screen is blank, so a blank row
// 24 shows that nothing was written.
TEST_F(StatusBarTest, NoPageWithoutTheSessionData) {
  Session.ExitInfo.reset();
  Session.RaConfig.reset();
  DrawStatusPage(1);
  EXPECT_EQ(Row(24), std::string(80, ' '));
}

// A negative width gives an empty string, just as zero does, so callers may pass a computed width
// that falls below zero.
TEST(PadCut, PadsAndCuts) {
  struct Case {
    LString text;
    int n;
    LString result;
  } cases[] = {
      {"abc", 5, "abc  "},
      {"abcdef", 3, "abc"},
      {"abc", 3, "abc"},
      {"", 0, ""},
      {"abc", -2, ""},
      {"", 80, LString::Repeat(' ', 80)},
      {LString::Repeat('x', 255), 80, LString::Repeat('x', 80)},
  };
  for (const Case& c : cases) EXPECT_EQ(PadCut(c.text, c.n), c.result) << c.text.str() << c.n;
}

}  // namespace
}  // namespace door
