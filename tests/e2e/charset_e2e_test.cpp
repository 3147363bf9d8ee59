// The caller's character set through the real binary: a UTF-8 terminal,
// judged by libvterm fed UTF-8, shows what the local screen shows, cell by
// cell; a CP437 terminal under `auto` gets today's bytes and the probe.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "platform/host/cp437.h"
#include "platform/host/line_charset.h"
#include "tests/support/door_run.h"

namespace zevtest {
namespace {

namespace fs = std::filesystem;

constexpr const char* kFinish = "\r ";
constexpr const char* kProbeRequest = "\x1b[6n";

std::string ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// The sample board in the test's board: its RemoteAccess files and drop
// file, its settings and background beside the door.
void UseSampleBoard(const Board& board) {
  const fs::path sample = fs::path(ZEV_SOURCE_DIR) / "examples" / "board";
  for (const auto& entry : fs::directory_iterator(sample / "RA"))
    board.Write("RA/" + entry.path().filename().string(), ReadFile(entry.path()));
  board.Write("node1/EXITINFO.BBS", ReadFile(sample / "node1" / "EXITINFO.BBS"));
  board.Write("door/zevlc.cfg", ReadFile(sample / "zevlc.cfg"));
  board.Write("door/LASTCALL1.ANS", ReadFile(sample / "LASTCALL1.ANS"));
}

// A small piece of art: double-line box, shades and blocks, letters from
// 80h up, and the picture glyphs of the control bytes the screen draws
// (all but BEL, BS, TAB, LF, CR, ESC; and Ctrl-K, Ctrl-Z and NUL, which
// the text display reads as codes or the end). 22 rows, no line break
// after the last, so the local screen does not scroll into the bar.
std::string SmallArt() {
  std::string art = "\x1b[0;1;34;40m\xC9" + std::string(60, '\xCD') + "\xBB\r\n";
  art +=
      "\xBA\x1b[0;33m \x01\x02\x03\x04\x05\x06\x0C\x0E\x0F\x10\x11\x12\x13\x14\x15\x16\x17"
      "\x18\x19\x1C\x1D\x1E\x1F\x7F\x1b[1;34m\xBA\r\n";
  for (int row = 0; row < 18; ++row) {
    art += "\xBA\x1b[0;36m";
    for (int i = 0; i < 16; ++i) art += static_cast<char>(0x80 + (row * 16 + i) % 128);
    art += "\x1b[3C\xB0\xB1\xB2\xDB\xDC\xDF\xDD\xDE\x1b[1;34m\xBA\r\n";
  }
  art += "\xC8" + std::string(60, '\xCD') + "\xBC\r\n";
  art += "\x1b[0m end";
  return art;
}

// The cells of rows 1-23 (the bar's rows are the sysop's) where the
// caller's screen and the local screen differ; empty when they agree.
std::string Differences(const CallerScreen& caller, const LocalScreen& local) {
  std::ostringstream out;
  int shown = 0;
  for (int row = 1; row <= 23; ++row) {
    std::string text = local.Text(1, row, 80);
    for (int column = 1; column <= 80; ++column) {
      auto b = static_cast<uint8_t>(column <= static_cast<int>(text.size()) ? text[column - 1] : 0);
      char32_t want = platform::host::kCp437[b];
      char32_t got = caller.CodePoint(column, row);
      if (got == want) continue;
      if (++shown <= 5)
        out << "(" << column << "," << row << "): caller U+" << std::hex
            << static_cast<uint32_t>(got) << ", local U+" << static_cast<uint32_t>(want) << std::dec
            << "; ";
    }
  }
  if (shown > 5) out << shown << " cells in all";
  return out.str();
}

// Cells above 7Fh on the caller's screen: a comparison of blank screens
// proves nothing.
int GlyphCells(const CallerScreen& caller) {
  int n = 0;
  for (int row = 1; row <= 23; ++row)
    for (int column = 1; column <= 80; ++column) n += caller.CodePoint(column, row) >= 0x80;
  return n;
}

// Waits until the local screen shows what the caller's does (the mirror
// follows the screen at most every 50 ms); the differences left.
std::string LocalCatchesUp(DoorRun& run, const CallerScreen& caller) {
  std::string diff;
  run.WaitUntilLocal([&](const LocalScreen& local) {
    diff = Differences(caller, local);
    return diff.empty();
  });
  return diff;
}

using CharsetE2eTest = BoardTest;

// The sample board's first page on a UTF-8 terminal, set as utf8 or found
// by auto: the same glyphs as the sysop's screen, box and shade included.
TEST_F(CharsetE2eTest, SampleBoardPageOnAUtf8Terminal) {
  UseSampleBoard(board);
  for (const char* setting : {"utf8", "auto"}) {
    SCOPED_TRACE(setting);
    DoorRun run(board, {.env = {{"ZEVDOOR_CHARSET1", setting}}});
    if (std::string(setting) == "auto") {
      ASSERT_TRUE(run.WaitFor(kProbeRequest));
      run.Send("\x1b[1;2R");
    }
    // The bottom line, in its style: the last of a page that is not the
    // last (40 callers, 12 a page).
    ASSERT_TRUE(run.WaitFor("PReSS eNTeR"));
    CallerScreen caller(run.Received(), CallerTerminal::kUtf8);
    EXPECT_GT(GlyphCells(caller), 200);
    EXPECT_EQ(LocalCatchesUp(run, caller), "");
    // What went out is UTF-8 through and through: no CP437 shade byte.
    EXPECT_EQ(run.Received().find('\xB1'), std::string::npos);
  }
}

// Art with every kind of glyph, shown as the background of an empty list
// (the door shows it and ends).
void ArtMatches(const Board& board, const std::string& art) {
  board.Write("door/LASTCALL1.ANS", art);
  board.SetCallers({});
  DoorRun run(board, {.env = {{"ZEVDOOR_CHARSET1", "utf8"}}});
  EXPECT_EQ(run.WaitExit(), 0);
  CallerScreen caller(run.Received(), CallerTerminal::kUtf8);
  EXPECT_GT(GlyphCells(caller), 100);
  EXPECT_EQ(Differences(caller, run.Local()), "");
}

TEST_F(CharsetE2eTest, ArtOnAUtf8Terminal) {
  ArtMatches(board, SmallArt());
}

TEST_F(CharsetE2eTest, ArtistsArtOnAUtf8Terminal) {
  const fs::path file = fs::path(ZEV_FIXTURES_DIR) / "ansi" / "burps" / "bs-ansilove.ans";
  if (!fs::exists(file)) GTEST_SKIP() << "the shared art is not beside this clone: " << file;
  // Up to the Ctrl-Z, without the last line break: its 23 rows then stay
  // clear of the local status bar.
  std::string art = ReadFile(file);
  art = art.substr(0, art.find('\x1a'));
  if (art.size() >= 2 && art.compare(art.size() - 2, 2, "\r\n") == 0) art.resize(art.size() - 2);
  ArtMatches(board, art);
}

// A CP437 terminal under auto gets exactly the bytes a cp437 line gets,
// after the probe and its restore; whatever the terminal answers (or not)
// never reaches the door as keys.
TEST_F(CharsetE2eTest, Cp437TerminalUnderAutoGetsTodaysBytes) {
  board.Write("door/LASTCALL1.ANS", SmallArt());
  board.SetCallers({{.name = "First \x8E"}, {.name = "Second"}});
  std::string today;
  {
    DoorRun run(board);
    ASSERT_TRUE(run.WaitFor(kTotals));
    run.Send(kFinish);
    EXPECT_EQ(run.WaitExit(), 0);
    today = run.Received();
  }
  const std::string probe = std::string(platform::host::kProbe) + platform::host::kProbeRestore;
  struct Case {
    const char* what;
    std::string answer;
  } cases[] = {
      {"answers column 4", "\x1b[1;4R"},
      {"never answers", ""},
      {"answers garbage", "\x1b[?62;1c\r"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    DoorRun run(board, {.env = {{"ZEVDOOR_CHARSET1", "auto"}}});
    ASSERT_TRUE(run.WaitFor(kProbeRequest));
    if (!c.answer.empty()) run.Send(c.answer);
    ASSERT_TRUE(run.WaitFor(kTotals));
    run.Send(kFinish);
    EXPECT_EQ(run.WaitExit(), 0);
    EXPECT_EQ(run.Received(), probe + today);
  }
}

// Keys from a UTF-8 terminal: a character CP437 lacks is no key, half a
// character waits for its other half, which may come in a later read.
TEST_F(CharsetE2eTest, Utf8KeysTurnThePage) {
  Settings("LINES=4\r\n");  // one caller a page
  board.SetCallers({{.name = "First"}, {.name = "Second"}});
  DoorRun run(board, {.env = {{"ZEVDOOR_CHARSET1", "utf8"}}});
  ASSERT_TRUE(run.WaitFor(kBottomLine));
  for (const char* notYet : {"\xE2\x82\xAC", "\xE2\x96"}) {  // a euro sign, half a shade
    run.Send(notYet);
    run.WaitQuiet(300);
    EXPECT_EQ(Count(run.Received(), kTotals), 0) << "the page turned";
  }
  run.Send("\x92");
  ASSERT_TRUE(run.WaitFor(kTotals));
  run.Send(kFinish);
  EXPECT_EQ(run.WaitExit(), 0);
}

// The log names the character set the door settled on.
TEST_F(CharsetE2eTest, TheLogNamesTheChoice) {
  board.SetCallers({});
  const std::string log = board.Root() + "/door.log";
  DoorRun run(board, {.env = {{"ZEVDOOR_CHARSET1", "auto"}, {"ZEVDOOR_LOG", log}}});
  ASSERT_TRUE(run.WaitFor(kProbeRequest));
  run.Send("\x1b[1;2R");
  EXPECT_EQ(run.WaitExit(), 0);
  std::string lines = board.Read("door.log");
  EXPECT_EQ(Count(lines, " charset=auto:utf8 "), 2) << lines;
}

}  // namespace
}  // namespace zevtest
