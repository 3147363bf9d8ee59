// The last-callers door end to end: the real binary on small temporary
// boards, seen from the caller's side of the line.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <string>
#include <utility>
#include <vector>

#include "door/frame/output.h"
#include "tests/support/door_run.h"

namespace zevtest {
namespace {

// Enter at the totals, then a key that stays waiting and so cuts the
// pauses of the closing lines short.
constexpr const char* kFinish = "\r ";
constexpr const char* kTitle = "Zevrun Last Callers, v0.10.1";

std::string Colour(int foreground) {
  return door::AnsiColourTable[foreground].str();
}

// Callers named Cl00, Cl01, ...; a baud of 0 in `bauds` makes a skipped one.
std::vector<Caller> Named(const std::vector<uint16_t>& bauds) {
  std::vector<Caller> callers;
  for (size_t i = 0; i < bauds.size(); ++i) {
    Caller c;
    c.name = (i < 10 ? "Cl0" : "Cl") + std::to_string(i);
    c.baud = bauds[i];
    callers.push_back(c);
  }
  return callers;
}

// The rows of the caller's screen that show a caller name in the default
// NAME column, as (row, name).
std::vector<std::pair<int, std::string>> NamesShown(const std::string& received) {
  CallerScreen screen(received);
  std::vector<std::pair<int, std::string>> shown;
  for (int row = 1; row <= 21; ++row)
    if (screen.Text(2, row, 2) == "Cl") shown.emplace_back(row, screen.Text(2, row, 4));
  return shown;
}

using AppE2eTest = BoardTest;

TEST_F(AppE2eTest, PageBreaks) {
  using Page = std::vector<std::pair<int, std::string>>;
  struct Case {
    const char* what;
    std::string settings;
    std::vector<uint16_t> bauds;
    std::vector<Page> pages;
  };
  Page fifteen;
  for (int i = 0; i < 15; ++i)
    fifteen.emplace_back(5 + i, (i < 10 ? "Cl0" : "Cl") + std::to_string(i));
  std::vector<uint16_t> sixteen(16, 2400);
  const Case cases[] = {
      {"STARTPOS 5, LINES 20: fifteen a page",
       "STARTPOS=5\r\nLINES=20\r\n",
       sixteen,
       {fifteen, {{5, "Cl15"}}}},
      {"the fifteenth is also the last: totals without a key wait",
       "STARTPOS=5\r\nLINES=20\r\n",
       std::vector<uint16_t>(15, 2400),
       {fifteen}},
      {"a skipped record takes no row",
       "STARTPOS=5\r\nLINES=7\r\n",
       {2400, 0, 2400, 2400},
       {{{5, "Cl00"}, {6, "Cl02"}}, {{5, "Cl03"}}}},
      {"STARTPOS above LINES: one page, one row further each",
       "STARTPOS=10\r\nLINES=5\r\n",
       {2400, 2400, 2400, 2400},
       {{{10, "Cl00"}, {11, "Cl01"}, {12, "Cl02"}, {13, "Cl03"}}}},
      {"STARTPOS equal to LINES: skipped records break at once",
       "STARTPOS=8\r\nLINES=8\r\n",
       {0, 0, 2400, 2400},
       {{}, {}, {{8, "Cl02"}, {9, "Cl03"}}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Settings(c.settings);
    board.SetCallers(Named(c.bauds));
    DoorRun run(board);
    for (size_t page = 0; page < c.pages.size(); ++page) {
      SCOPED_TRACE("page " + std::to_string(page + 1));
      bool last = page + 1 == c.pages.size();
      // A page's entries come before its bottom line. After a full page
      // the door waits for a key: the totals, which take only Enter, would
      // not let the space below turn to the next page.
      ASSERT_TRUE(run.WaitFor(kBottomLine, static_cast<int>(page) + 1));
      if (last) ASSERT_TRUE(run.WaitFor(kTotalsEnd));
      ASSERT_EQ(Count(run.Received(), kTotals), last ? 1 : 0) << "no key wait after a full page";
      EXPECT_EQ(NamesShown(run.Received()), c.pages[page]);
      run.Send(last ? kFinish : " ");
    }
    EXPECT_EQ(run.WaitExit(), 0);
    EXPECT_EQ(Count(run.Received(), kTotals), 1);
  }
}

// Cursor and function keys do not turn the page; any character does.
TEST_F(AppE2eTest, PageWaitIgnoresExtendedKeys) {
  Settings("LINES=4\r\n");  // one entry a page
  board.SetCallers(Named({2400, 2400}));
  DoorRun run(board);
  ASSERT_TRUE(run.WaitFor(kBottomLine));
  run.Send(std::string("\0\x48", 2));  // the caller's cursor up
  run.Send("\x1b[B");                  // and an ANSI cursor down
  run.WaitQuiet(300);
  EXPECT_EQ(NamesShown(run.Received()), (std::vector<std::pair<int, std::string>>{{3, "Cl00"}}));
  run.Send("q");
  ASSERT_TRUE(run.WaitFor(kTotals));
  EXPECT_EQ(NamesShown(run.Received()), (std::vector<std::pair<int, std::string>>{{3, "Cl01"}}));
  run.Send(kFinish);
  EXPECT_EQ(run.WaitExit(), 0);
}

TEST_F(AppE2eTest, ColumnsOfAnEntry) {
  std::vector<Caller> callers = {
      {.name = "Anna de Vries",
       .handle = "Annie",
       .location = "A place of 25 characters!",
       .baud = 65535,
       .times = 2,
       .logOn = "09:15",
       .logOff = "09:40",
       .line = 255},
      {.name = "Second", .times = 1},
      {.name = "Third", .times = 0},
      {.name = "Fourth", .times = -3},
  };
  board.SetCallers(callers);
  DoorRun run(board);
  ASSERT_TRUE(run.WaitFor(kTotals));
  CallerScreen screen(run.Received());
  EXPECT_EQ(screen.Text(2, 3, 14), "Anna de Vries ");
  EXPECT_EQ(screen.Text(30, 3, 23), "A place of 25 characte ");
  EXPECT_EQ(screen.Text(54, 3, 2), "2 ");
  EXPECT_EQ(screen.Text(60, 3, 5), "09:15");
  EXPECT_EQ(screen.Text(66, 3, 5), "09:40");
  EXPECT_EQ(screen.Text(72, 3, 3), "255");
  EXPECT_EQ(screen.Text(75, 3, 5), "65535");
  EXPECT_EQ(screen.Foreground(2, 3), 14);  // TEXTCOLOR
  // A count of calls is followed by a line break.
  EXPECT_NE(run.Received().find("2\r\n"), std::string::npos);
  for (int row = 4; row <= 6; ++row) {
    SCOPED_TRACE(row);
    EXPECT_EQ(screen.Text(54, row, 4), "NeW ");
    EXPECT_EQ(screen.Foreground(54, row), 4);  // red
  }
  // 25 + 3 x 15 minutes.
  EXPECT_NE(run.Received().find("4 caller(s) used 1 Hour(s) and 10 minute(s)."), std::string::npos);
  EXPECT_EQ(screen.Text(1, 22, 11), kBottomLine);
  run.Send(kFinish);
  EXPECT_EQ(run.WaitExit(), 0);
}

TEST_F(AppE2eTest, HanaChoosesTheName) {
  const std::pair<const char*, const char*> cases[] = {{"NAME", "Anna "},
                                                       {"name", "Anna "},
                                                       {"handle", "Annie"},
                                                       {"HANDLE", "Annie"},
                                                       {"ALIAS", "     "}};
  for (const auto& [hana, shown] : cases) {
    SCOPED_TRACE(hana);
    Settings(std::string("HANA=") + hana + "\r\n");
    board.SetCallers({{.name = "Anna", .handle = "Annie", .location = "Here"}});
    DoorRun run(board);
    ASSERT_TRUE(run.WaitFor(kTotals));
    CallerScreen screen(run.Received());
    EXPECT_EQ(screen.Text(2, 3, 5), shown);
    EXPECT_EQ(screen.Text(30, 3, 4), "Here");
    run.Send(kFinish);
    EXPECT_EQ(run.WaitExit(), 0);
  }
}

// An empty file shows the background and ends: no bottom line, no totals,
// no closing lines.
TEST_F(AppE2eTest, EmptyFileShowsOnlyTheBackground) {
  board.Write("door/LASTCALL1.ANS", "BACKGROUND-HERE");
  board.SetCallers({});
  DoorRun run(board);
  EXPECT_EQ(run.WaitExit(), 0);
  EXPECT_EQ(Count(run.Received(), "BACKGROUND-HERE"), 1);
  EXPECT_EQ(Count(run.Received(), kBottomLine), 0);
  EXPECT_EQ(Count(run.Received(), kTotals), 0);
  EXPECT_EQ(Count(run.Received(), kTitle), 0);
}

// Calls without a speed are neither listed nor counted; the one page ends
// with its bottom line and the totals follow without a key.
TEST_F(AppE2eTest, EveryBaudZero) {
  board.SetCallers(Named({0, 0, 0}));
  DoorRun run(board);
  ASSERT_TRUE(run.WaitFor("0 caller(s) used 0 Hour(s) and 0 minute(s)."));
  EXPECT_EQ(Count(run.Received(), kBottomLine), 1);
  EXPECT_EQ(NamesShown(run.Received()), (std::vector<std::pair<int, std::string>>{}));
  run.Send(kFinish);
  EXPECT_EQ(run.WaitExit(), 0);
}

// Only Enter leaves the totals. The closing lines fade through their
// colours at the top left corner, and the drop file is not written back.
TEST_F(AppE2eTest, TotalsWaitForEnterThenTheClosingLines) {
  struct stat before {};
  ASSERT_EQ(stat((board.NodeDir() + "/EXITINFO.BBS").c_str(), &before), 0);
  std::string dropFile = board.Read("node1/EXITINFO.BBS");
  board.SetCallers(Named({2400}));
  DoorRun run(board);
  ASSERT_TRUE(run.WaitFor(kTotals));
  run.Send("x");
  run.Send(std::string("\0\x48", 2));  // the caller's cursor up
  run.Send("\x1b");
  run.WaitQuiet(300);
  ASSERT_TRUE(run.Running()) << "a key other than Enter ended the totals";
  EXPECT_EQ(Count(run.Received(), kTitle), 0);

  auto start = std::chrono::steady_clock::now();
  run.Send("\r");
  EXPECT_EQ(run.WaitExit(), 0);
  auto took = std::chrono::steady_clock::now() - start;
  // 7 steps of 0.11 s and a hold of 0.2 s for each line, then 0.5 s: 2.44 s,
  // less the clock's rounding of each pause.
  EXPECT_GE(took, std::chrono::milliseconds(2200));

  // The clear homes the cursor; the fade ends in black on black, and the
  // terminal's defaults and a line end are the last bytes.
  std::string expected = "\x1b[H";
  int last = 14;  // the totals were sent in TEXTCOLOR
  const int fade[] = {8, 7, 15, 15, 7, 8, 0};
  for (const char* line : {kTitle, "written by the Zevrun team, on the ZEV-DOOR kit"}) {
    for (int colour : fade) {
      expected += "\x1b[1;1f";
      if (colour != last) expected += Colour(colour);
      last = colour;
      expected += line;
    }
  }
  expected += "\x1b[0m\r\n";
  const std::string& got = run.Received();
  size_t clear = got.rfind("\x1b[2J");
  ASSERT_NE(clear, std::string::npos);
  EXPECT_EQ(got.substr(clear + 4), expected);
  CallerScreen screen(got);
  EXPECT_EQ(screen.Text(1, 1, 48), "written by the Zevrun team, on the ZEV-DOOR kit ");
  EXPECT_EQ(screen.Foreground(1, 1), 0);
  EXPECT_TRUE(screen.PenDefault());
  EXPECT_EQ(screen.CursorRow(), 2);
  EXPECT_EQ(screen.CursorColumn(), 1);

  struct stat after {};
  ASSERT_EQ(stat((board.NodeDir() + "/EXITINFO.BBS").c_str(), &after), 0);
  EXPECT_EQ(after.st_ino, before.st_ino);
  EXPECT_EQ(after.st_mtim.tv_sec, before.st_mtim.tv_sec);
  EXPECT_EQ(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);
  EXPECT_EQ(board.Read("node1/EXITINFO.BBS"), dropFile);
  EXPECT_FALSE(board.Exists("node1/EXITINFO.$$$"));
}

TEST_F(AppE2eTest, KeyDuringClosingLinesCutsThePausesShort) {
  board.SetCallers(Named({2400}));
  DoorRun run(board);
  ASSERT_TRUE(run.WaitFor(kTotals));
  auto start = std::chrono::steady_clock::now();
  run.Send(kFinish);
  EXPECT_EQ(run.WaitExit(), 0);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(1500));
  EXPECT_EQ(Count(run.Received(), kTitle), 7);
}

// Failures that stop the door before anything is listed.
TEST_F(AppE2eTest, Failures) {
  struct Case {
    const char* what;
    void (*prepare)(const Board&);
    std::string ra;  // empty: the board's RA directory
    int exitCode;
    std::vector<std::string> sysopLines;
  };
  const Case cases[] = {
      {"a partial record behind three",
       [](const Board& b) {
         b.SetCallers(Named({2400, 2400, 2400}), "x");
       },
       "",
       100,
       {"100", "LASTCALL.BBS"}},
      {"no LASTCALL.BBS", [](const Board&) {}, "", 2, {"LASTCALL.BBS"}},
      {"no zevlc.cfg",
       [](const Board& b) {
         b.SetCallers(Named({2400}));
         b.Remove("door/zevlc.cfg");
       },
       "",
       0,
       {"hallooo ben je lomp ofzo\nmaak maar eerst een fijne config aan!\n"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Board fresh;
    c.prepare(fresh);
    RunOptions options;
    options.ra = c.ra;
    DoorRun run(fresh, options);
    EXPECT_EQ(run.WaitExit(), c.exitCode);
    for (const std::string& line : c.sysopLines)
      EXPECT_NE(run.Stdout().find(line), std::string::npos) << run.Stdout();
    EXPECT_EQ(Count(run.Received(), "Cl0"), 0);
    EXPECT_EQ(Count(run.Received(), kBottomLine), 0);
    EXPECT_EQ(Count(run.Received(), "hallooo"), 0) << "sysop messages stay local";
  }
}

// RA with or without a separator at its end, in either form.
TEST_F(AppE2eTest, RaDirectoryForms) {
  board.SetCallers(Named({2400}));
  for (const std::string& ra : {board.RaDir(), board.RaDir() + "/", board.RaDir() + "\\"}) {
    SCOPED_TRACE(ra);
    RunOptions options;
    options.ra = ra;
    DoorRun run(board, options);
    ASSERT_TRUE(run.WaitFor(kTotals));
    run.Send(kFinish);
    EXPECT_EQ(run.WaitExit(), 0);
  }
}

// The background is looked for in the program's directory and then in the
// current one; the later place wins. Its name comes from the fourth
// argument; a Ctrl-Z ends its text, so a trailer record is not shown.
TEST_F(AppE2eTest, BackgroundSearchAndName) {
  struct Case {
    const char* what;
    std::vector<std::pair<std::string, std::string>> files;
    std::string fourthArgument;
    std::string shown, notShown;
  } cases[] = {
      {"current directory over program directory",
       {{"door/LASTCALL1.ANS", "FROM-PROGRAM-DIR"}, {"node1/LASTCALL1.ANS", "FROM-CURRENT-DIR"}},
       "lastcall",
       "FROM-CURRENT-DIR",
       "FROM-PROGRAM-DIR"},
      {"program directory alone",
       {{"door/LASTCALL1.ANS", "FROM-PROGRAM-DIR"}},
       "lastcall",
       "FROM-PROGRAM-DIR",
       "x-none-x"},
      {"another fourth argument",
       {{"door/LASTCALL1.ANS", "WRONG"}, {"door/OTHER1.ANS", "RIGHT"}},
       "other",
       "RIGHT",
       "WRONG"},
      {"text ends at Ctrl-Z",
       {{"door/LASTCALL1.ANS", "ART-TEXT\x1aSAUCE00 trailer record"}},
       "lastcall",
       "ART-TEXT",
       "SAUCE00"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Board fresh;
    for (const auto& [path, bytes] : c.files) fresh.Write(path, bytes);
    fresh.SetCallers(Named({2400, 2400}));
    fresh.SetSettings(DefaultSettings() + "LINES=4\r\n");  // one entry a page
    RunOptions options;
    options.args = {"/P1", "/N1", "/B38400", c.fourthArgument};
    DoorRun run(fresh, options);
    ASSERT_TRUE(run.WaitFor(kBottomLine));
    run.Send(" ");
    ASSERT_TRUE(run.WaitFor(kTotals));
    // Drawn behind each of the two pages.
    EXPECT_EQ(Count(run.Received(), c.shown), 2);
    EXPECT_EQ(Count(run.Received(), c.notShown), 0);
    run.Send(kFinish);
    EXPECT_EQ(run.WaitExit(), 0);
  }
}

// The sysop at the console: a local session reads the keys from the local
// keyboard and shows the list on the local screen.
TEST_F(AppE2eTest, LocalSession) {
  board.SetCallers(Named({2400, 2400}));
  Settings("LINES=4\r\n");
  RunOptions options;
  options.remote = false;
  options.args = {"/P0", "/N1", "/B0", "lastcall"};
  DoorRun run(board, options);
  auto localRowHas = [&](int row, const std::string& text) {
    return run.WaitUntilLocal([&](const LocalScreen& local) {
      return local.Text(1, row, 80).find(text) != std::string::npos;
    });
  };
  ASSERT_TRUE(localRowHas(3, "Cl00"));
  EXPECT_TRUE(localRowHas(22, kBottomLine));
  run.Type(" ");
  ASSERT_TRUE(localRowHas(3, "Cl01"));
  EXPECT_TRUE(localRowHas(23, "2 caller(s) used 0 Hour(s) and 30 minute(s)."));
  run.Type(kFinish);
  EXPECT_EQ(run.WaitExit(), 0);
}

}  // namespace
}  // namespace zevtest
