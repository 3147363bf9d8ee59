// Colour codes, clear screens, star codes and @macros@ through the real
// binary: what the background file, the settings' bottom line and the
// last callers' own fields hold is shown expanded, in the colours the codes
// name, on the caller's screen and on the local one alike.
#include <gtest/gtest.h>

#include <chrono>
#include <ctime>
#include <string>
#include <utility>
#include <vector>

#include "tests/support/door_run.h"

namespace zevtest {
namespace {

using std::chrono::milliseconds;
using std::chrono::steady_clock;

// "ZEVRUN │" in CP437, where line 1 of the status bar begins.
constexpr const char* kTitle1 = "ZEVRUN \xB3";

// Today as DD/MM/YY in local time, as the door's clock gives it.
std::string Today() {
  std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  char text[16];
  std::strftime(text, sizeof text, "%d/%m/%y", &local);
  return text;
}

// Waits until the mirror shows `text` at (column, row).
testing::AssertionResult LocalShows(DoorRun& door, int column, int row, const std::string& text) {
  return door.WaitLocal(column, row, text);
}

using CodesE2eTest = BoardTest;

// A piece of a screen row and the colour it must have: the caller's
// foreground and the local cell's attribute.
struct Piece {
  int column, row;
  std::string text;
  int foreground, attribute;
};

void ExpectPieces(DoorRun& door, const std::vector<Piece>& pieces) {
  CallerScreen caller(door.Received());
  LocalScreen local = door.Local();
  for (const Piece& p : pieces) {
    SCOPED_TRACE(p.text);
    EXPECT_EQ(caller.Text(p.column, p.row, static_cast<int>(p.text.size())), p.text);
    EXPECT_EQ(local.Text(p.column, p.row, static_cast<int>(p.text.size())), p.text);
    for (int c = p.column; c < p.column + static_cast<int>(p.text.size()); ++c) {
      if (p.text[static_cast<size_t>(c - p.column)] == ' ') continue;  // a blank shows no colour
      EXPECT_EQ(caller.Foreground(c, p.row), p.foreground) << "caller, column " << c;
      EXPECT_EQ(local.Attribute(c, p.row), p.attribute) << "local, column " << c;
    }
  }
}

// The background file is sent as it is written; the bottom line is
// upper-cased by the settings reader and styled (vowels in lower case)
// before it is expanded, so its codes are written to survive both.
TEST_F(CodesE2eTest, BackgroundAndBottomLineShowTheirCodes) {
  board.Write("door/LASTCALL1.ANS",
              "\x0b[0CRED @X1EYELLOW\r\n"
              "@x1Fas-is @name@/*N/@BAUD@*S\r\n");
  Settings("BOTTOMLINE=\x0b[02@name@ @X1E@TimeLeft@ min @BAUD@\r\n");
  board.SetCallers({{.name = "Cl00"}});
  DoorRun door(board);
  ASSERT_TRUE(door.WaitFor(" MiN 38400"));
  ASSERT_TRUE(LocalShows(door, 1, 22, "Test Caller 60 MiN 38400"));
  ExpectPieces(door, {
                         {1, 1, "RED ", 12, 0x0C},
                         {5, 1, "YELLOW", 14, 0x1E},
                         // A lower-case x makes no colour code; *S stands for nothing.
                         {1, 2, "@x1Fas-is Test Caller/1/38400 ", 14, 0x1E},
                         {1, 22, "Test Caller ", 2, 0x02},
                         {13, 22, "60 MiN 38400", 14, 0x1E},
                     });
  door.Send("\r ");
  EXPECT_EQ(door.WaitExit(), 0);
}

// What a caller typed as a name or a location is expanded too, in the
// list's colour unless it names its own.
TEST_F(CodesE2eTest, CallerFieldsAreExpanded) {
  struct Row {
    std::string name, location;
    std::string nameShown, locationShown;
    int nameForeground, nameAttribute;
  };
  const Row rows[] = {
      {"@DATE@", "Node *N at @BAUD@", "<date>", "Node 1 at 38400", 14, 0x0E},
      {"@handle@ *n", "@x12", "Tester 1", "@x12", 14, 0x0E},
      {"@X1CRed", "*L", "Red", "Caller", 12, 0x1C},
  };
  std::vector<Caller> callers;
  for (const Row& r : rows) callers.push_back({.name = r.name, .location = r.location});
  board.SetCallers(callers);
  const std::string before = Today();
  DoorRun door(board);
  ASSERT_TRUE(door.WaitFor(kTotals));
  const std::string after = Today();
  ASSERT_TRUE(LocalShows(door, 1, 23, "3 caller(s) used"));
  CallerScreen screen(door.Received());
  LocalScreen local = door.Local();
  for (size_t i = 0; i < std::size(rows); ++i) {
    const Row& r = rows[i];
    SCOPED_TRACE(r.name);
    const int row = 3 + static_cast<int>(i);
    if (r.nameShown == "<date>") {
      const std::string shown = screen.Text(2, row, 8);
      EXPECT_TRUE(shown == before || shown == after) << shown << ", today " << before;
    } else {
      EXPECT_EQ(screen.Text(2, row, static_cast<int>(r.nameShown.size()) + 1), r.nameShown + " ");
    }
    EXPECT_EQ(screen.Foreground(2, row), r.nameForeground);
    EXPECT_EQ(screen.Text(30, row, static_cast<int>(r.locationShown.size()) + 1),
              r.locationShown + " ");
    EXPECT_EQ(screen.Foreground(30, row), 14) << "the location's own colour again";
    EXPECT_EQ(local.Text(1, row, 80), screen.Row(row)) << "the same on the local screen";
    EXPECT_EQ(local.Attribute(2, row), r.nameAttribute);
  }
  door.Send("\r ");
  EXPECT_EQ(door.WaitExit(), 0);
}

// A clear screen inside a text is carried out before any of that text, on
// both sides: the caller gets ESC[2J and then the rest in one piece; the
// local rows 1-23 are cleared and the status bar's rows stay as they are.
TEST_F(CodesE2eTest, ClearScreenInsideATextGoesFirst) {
  const std::pair<const char*, std::string> cases[] = {
      {"ESC [2J", "XYZ\r\nAB\x1b[2JCD"},
      {"final letter in lower case", "XYZ\r\nAB\x1b[2jCD"},
  };
  for (const auto& [what, background] : cases) {
    SCOPED_TRACE(what);
    board.Write("node1/LASTCALL1.ANS", background);
    board.SetCallers({{.name = "Cl00"}});
    DoorRun door(board);
    ASSERT_TRUE(door.WaitFor(kTotals));
    ASSERT_TRUE(LocalShows(door, 1, 23, "1 caller(s) used"));

    const std::string& got = door.Received();
    EXPECT_EQ(Count(got, "XYZ\r\n\x1b[2J\x1b[HABCD"), 1)
        << "the clear and the cursor home, then the four letters";
    EXPECT_EQ(Count(got, "AB\x1b"), 0);
    EXPECT_EQ(Count(got, "\x1b[2j"), 0);
    CallerScreen caller(got);
    EXPECT_EQ(caller.Text(1, 1, 5), "ABCD ");
    EXPECT_EQ(caller.Row(2), std::string(80, ' '));

    LocalScreen local = door.Local();
    EXPECT_EQ(local.Text(1, 1, 80), "ABCD" + std::string(76, ' '));
    for (int row = 1; row <= 23; ++row)
      EXPECT_EQ(local.Text(1, row, 80).find("XYZ"), std::string::npos) << "row " << row;
    EXPECT_EQ(local.Text(1, 24, 26), std::string(kTitle1) + " Name: Test Caller");
    EXPECT_EQ(local.Attribute(1, 24), 0x1F);
    EXPECT_EQ(local.Text(7, 25, 16), " LAST CALLERS \xB3 ");
    door.Send("\r ");
    EXPECT_EQ(door.WaitExit(), 0);
  }
}

}  // namespace
}  // namespace zevtest
