/*
 * Builds a small board of invented data in memory and writes it below one directory: the
 * RemoteAccess files, a drop file, the settings and an ANSI background. Record files are filled
 * through accessors and turned into strings, and the background is drawn on a grid of cells before
 * it becomes ANSI text. The parts refer to each other: the settings place the list where the
 * background has its headings and bars, and the drop file's caller also appears in the call list.
 * WriteSampleBoard runs it all and ends at the first file that fails.
 */
#include "tools/lib/sample_board.h"

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "app/lastcall.h"
#include "door/frame/output.h"
#include "door/frame/records.h"
#include "platform/host/cp437.h"
#include "tools/lib/atomic_file.h"

namespace {

namespace fs = std::filesystem;
using door::LString;

// CP437 bytes of a UTF-8 text; a glyph CP437 lacks becomes "?".
std::string Cp437(const std::string& utf8) {
  std::string out;
  for (size_t i = 0; i < utf8.size();) {
    const char32_t cp = platform::host::NextUtf8(utf8, &i);
    // A broken UTF-8 sequence is treated like a glyph that CP437 lacks, so both end as "?" and the
    // text is still written.
    int c = cp == platform::host::kNotUtf8 ? -1 : platform::host::Cp437FromCodePoint(cp);
    out += static_cast<char>(c < 0 ? '?' : c);
  }
  return out;
}

LString Text(const std::string& utf8) {
  return LString(std::string_view(Cp437(utf8)));
}

template <typename Record>
std::string Bytes(const Record& r) {
  return std::string(r.bytes.begin(), r.bytes.end());
}

bool WriteFile(const fs::path& path, const std::string& bytes, std::string* why) {
  // With an error code passed in, create_directories reports a failure through ec instead of
  // throwing, and the reason can go into why. A directory that already exists is no error.
  std::error_code ec;
  fs::create_directories(path.parent_path(), ec);
  if (ec) {
    *why = "cannot make the directory " + path.parent_path().string() + ": " + ec.message();
    return false;
  }
  return zevtools::ReplaceFile(path.string(), bytes, why);
}

// A small fixed-seed generator, the same on every machine.
struct Random {
  // Each call of Next moves this on, so adding, removing or reordering a draw changes the values
  // drawn after it.
  uint32_t state = 20250103;
  // A linear congruential step. Unsigned arithmetic wraps at 32 bits by definition, which the
  // sequence relies on. The result uses higher bits, from 0 to 32767, because the lowest bits of
  // such a generator repeat after short periods.
  uint32_t Next() {
    state = state * 1103515245u + 12345u;
    return (state >> 16) & 0x7FFF;
  }
  // Gives 0 to n - 1; n must be above 0, since the remainder by zero is undefined.
  int Below(int n) { return static_cast<int>(Next() % static_cast<uint32_t>(n)); }
};

// ---- RemoteAccess files ----------------------------------------------------

std::string ConfigRa() {
  door::RaConfigRecord config;
  // Relative to the node directory the door runs in.
  config.SetTextFilesPath("..\\RA\\");
  config.SetInactivityTimeout(300);
  config.SetStatusBarForeground(15);  // white
  config.SetStatusBarBackground(1);   // on blue
  return Bytes(config);
}

// Minutes a day per security level, in rising order of level.
std::string LimitsRa() {
  // The last pair matches the security level and time limit that ExitInfo gives its caller.
  const uint16_t limits[][2] = {{10, 30}, {100, 45}, {255, 60}};
  std::string bytes;
  for (const auto& l : limits) {
    door::LimitsRecord r;
    r.SetLevel(l[0]);
    r.SetMinutes(l[1]);
    bytes += Bytes(r);
  }
  return bytes;
}

std::string FilesRa() {
  // The doubled backslashes are C++ escapes; the file holds single ones.
  const char* areas[][2] = {{"Door kits and tools", "C:\\FILES\\DOORS\\"},
                            {"BBS lists", "C:\\FILES\\LISTS\\"},
                            {"ANSI art packs", "C:\\FILES\\ART\\"}};
  std::string bytes;
  for (const auto& a : areas) {
    door::RecordImage<168> r;
    r.SetText(4, 40, a[0]);
    r.SetText(46, 40, a[1]);
    bytes += Bytes(r);
  }
  return bytes;
}

std::string MessagesRa() {
  std::string bytes;
  for (const char* name : {"Local chatter", "Sysop corner", "Door talk"}) {
    door::RecordImage<224> r;
    r.SetText(4, 40, name);
    bytes += Bytes(r);
  }
  return bytes;
}

// Serves both FGROUPS.RA and MGROUPS.RA, which differ here only in the names passed in.
std::string Groups(const std::vector<const char*>& names) {
  std::string bytes;
  for (const char* name : names) {
    door::RecordImage<153> r;
    r.SetText(2, 40, name);
    bytes += Bytes(r);
  }
  return bytes;
}

// Name, handle and location are the same as in call 22 of LastCallBbs, and level 255 with 60
// minutes is the last entry of LimitsRa; change them together to keep the sample consistent.
std::string ExitInfo() {
  door::ExitInfoRecord info;
  info.SetSystemCalls(5318);
  info.SetLastCallerName("Jorrit Kamphuis");
  info.SetUserName("Mira Vanderzee");
  info.SetHandle("Sysop Mira");
  info.SetLocation("Zevrun Haven");
  info.SetDataPhone("555-0192");
  info.SetVoicePhone("555-0193");
  info.SetLastTime("21:14");
  info.SetLastDate("01-02-25");
  info.SetFirstDate("06-11-93");
  info.SetBirthDate("04-17-71");
  info.SetSecurity(255);
  info.SetCalls(1402);
  info.SetUploads(87);
  info.SetDownloads(311);
  info.SetUploadsK(20480);
  info.SetDownloadsK(51200);
  info.SetMsgsPosted(640);
  info.SetScreenLength(24);
  info.SetFileArea(1);
  info.SetMsgArea(2);
  info.SetFileGroup(1);
  info.SetMsgGroup(1);
  info.SetLanguage(1);
  info.SetTimeLimit(60);
  info.SetUserRecordNo(1);
  info.SetStatusPage(1);
  return Bytes(info);
}

// Forty invented callers through one day, the last ones past midnight.
std::string LastCallBbs() {
  // The numbers passed to Below further down repeat the lengths of these arrays: 16 first names,
  // 12 last names, 10 handles, 9 places and 8 speeds. A longer array needs its number raised, and
  // a shorter one needs it lowered or the index would run past the end.
  const char* first[] = {"Anouk", "Bram",  "Cas",  "Daan", "Eline", "Floor", "Gijs", "Hanna",
                         "Ilse",  "Joost", "Kiki", "Lars", "Mees",  "Noor",  "Otto", "Pien"};
  const char* last[] = {"Brouwer", "Dekker", "Hoekstra", "Jansen",  "Kuipers", "Mulder",
                        "Postma",  "Smit",   "Veenstra", "Wolters", "de Haan", "van Dam"};
  const char* handles[] = {"Nightowl", "Bitrot", "Pixelkat", "Modemgod", "Zerocool",
                           "Wavelet",  "Grumbl", "Ansifan",  "Carrier",  "Lurker"};
  const char* places[] = {
      "Zevrun",     "Klein Oosterhout",          "Westerbroek", "Hogezand",   "Laagveen",
      "Noordwolde", "Sint-Oedenrode-aan-Zee NB", "Dijkhuizen",  "Oud Markelo"};
  const uint16_t speeds[] = {2400, 9600, 14400, 19200, 28800, 33600, 38400, 57600};

  Random random;
  std::string bytes;
  // Counted in minutes since midnight, here 483 for 08:03, and allowed to grow beyond 1440.
  int minute = 8 * 60 + 3;  // the first call of the day
  for (int i = 0; i < 40; ++i) {
    app::LastCallRecord r;
    std::string name = std::string(first[random.Below(16)]) + " " + last[random.Below(12)];
    // Adding 10 to a draw from 0 to 89 gives a number from 10 to 99, so each handle ends in two
    // digits.
    std::string handle =
        std::string(handles[random.Below(10)]) + std::to_string(random.Below(90) + 10);
    r.SetLine(static_cast<uint8_t>(1 + random.Below(3)));
    r.SetName(Text(name));
    r.SetHandle(Text(handle));
    r.SetLocation(Text(places[random.Below(9)]));
    r.SetBaud(speeds[random.Below(8)]);
    r.SetTimes(2 + random.Below(900));
    // New callers, and the sysop's own local log-in, which has no speed.
    if (i == 4 || i == 17 || i == 31) r.SetTimes(1);
    // The special call replaces its fields after the usual draws have been made, so it does not
    // shift the random values of the calls that follow.
    if (i == 22) {
      r.SetName(Text("Mira Vanderzee"));
      r.SetHandle(Text("Sysop Mira"));
      r.SetLocation(Text("Zevrun Haven"));
      r.SetLine(0);
      r.SetBaud(0);
    }
    int length = 3 + random.Below(40);
    auto clock = [](int m) {
      char text[8];
      // The hour is taken modulo 24 to carry the clock past midnight: minute 1450 prints as 00:10.
      // The five characters and their closing zero fit text.
      std::snprintf(text, sizeof text, "%02d:%02d", (m / 60) % 24, m % 60);
      return std::string(text);
    };
    r.SetLogOn(Text(clock(minute)));
    r.SetLogOff(Text(clock(minute + length)));
    // The next call starts 0 to 24 minutes after this one ends, so the list is in rising order of
    // time and no two calls overlap.
    minute += length + random.Below(25);
    bytes += Bytes(r);
  }
  return bytes;
}

// ---- zevlc.cfg -------------------------------------------------------------

std::string Settings() {
  // The positions repeat those in Background: NAME to BAUD are the heading columns, row 8 lies
  // just below the rule at row 7, row 20 is the lower rule, and row 21 lies between it and the
  // bottom of the frame. Moving one side means moving the other.
  const char* lines[] = {
      "; zevlc.cfg - the layout of Zevrun Last Callers.",
      "; One KEY=VALUE a line, with nothing around the \"=\". Lines that start",
      "; with ! # $ % or ; are comments. Positions are screen columns and rows.",
      ";",
      "; Columns of the list; an empty value leaves a column out.",
      "NAME=3",
      "LOCATION=25",
      "TIMES=50",
      "LOGON=57",
      "LOGOFF=63",
      "LINE=69",
      "BAUD=74",
      "; NAME shows the caller's real name, HANDLE the alias.",
      "HANA=NAME",
      "; Colour of the list, the bottom line and the totals (0-15 on black).",
      "TEXTCOLOR=11",
      "; The first row of a page, and the first row below it (12 entries a page).",
      "STARTPOS=8",
      "LINES=20",
      "; The line at the bottom of every page, and where the totals go.",
      "BOTTOMLINE=Press Enter",
      "POSXBOTTOM=68",
      "POSYBOTTOM=21",
      "POSXTOTAL=4",
      "POSYTOTAL=21",
  };
  std::string text;
  // Ends each line with CR LF, the DOS line ending, on whatever system the tool runs.
  for (const char* line : lines) text += std::string(line) + "\r\n";
  return text;
}

// ---- LASTCALL1.ANS ---------------------------------------------------------

constexpr int kColumns = 80;
// Put drops anything below this row, so a drawing mistake cannot reach the rows beneath.
constexpr int kRows = 23;

// A new cell is a blank in light grey on black, the colour ToAnsi also returns to at the end.
struct Cell {
  char ch = ' ';
  uint8_t attr = 0x07;
};

struct Screen {
  Cell cells[kRows][kColumns];
  // Writes CP437 text from (column, row), 1-based, in one colour.
  void Put(int column, int row, const std::string& utf8, uint8_t attr) {
    // Converted first so that one byte is one column; in UTF-8 a single block character takes
    // three bytes and would throw off the positions.
    std::string text = Cp437(utf8);
    for (size_t i = 0; i < text.size(); ++i) {
      int c = column - 1 + static_cast<int>(i);
      // Characters outside the grid are dropped one by one rather than wrapped, so a text that
      // runs over the right edge is cut there.
      if (c >= 0 && c < kColumns && row >= 1 && row <= kRows) cells[row - 1][c] = {text[i], attr};
    }
  }
  // Moves on by one column a copy, so utf8 should be a single character; each copy of a longer
  // text would overwrite part of the one before.
  void Repeat(int column, int row, int count, const std::string& utf8, uint8_t attr) {
    for (int i = 0; i < count; ++i) Put(column + i, row, utf8, attr);
  }
};

// The title in a three-row font of half and full blocks.
void DrawTitle(Screen& s, int column, int row) {
  // Each row of a glyph must be three columns wide, since DrawTitle moves on by a fixed step.
  struct Glyph {
    char letter;
    const char* rows[3];
  };
  const Glyph font[] = {
      {'L', {"█  ", "█  ", "█▄▄"}}, {'A', {"▄▀▄", "█▄█", "█ █"}}, {'S', {"█▀▀", "▀▀█", "▄▄█"}},
      {'T', {"▀█▀", " █ ", " █ "}}, {'C', {"█▀▀", "█  ", "█▄▄"}}, {'E', {"█▀▀", "█▀ ", "█▄▄"}},
      {'R', {"█▀▄", "█▀▄", "█ █"}}, {' ', {"   ", "   ", "   "}},
  };
  const uint8_t shades[3] = {0x0F, 0x0B, 0x03};  // white, light cyan, cyan
  int x = column;
  // Twelve letters, four columns apart and the last one three wide, cover 47 columns: from 17 to
  // 63, which leaves 16 columns to the left and 17 to the right.
  for (char letter : std::string("LAST CALLERS")) {
    for (const Glyph& g : font) {
      // A letter without a glyph in font draws nothing but still takes up its step.
      if (g.letter != letter) continue;
      for (int r = 0; r < 3; ++r) s.Put(x, row + r, g.rows[r], shades[r]);
    }
    // Three columns of glyph and one of space.
    x += 4;
  }
}

// The list columns, as zevlc.cfg places them; the bars sit between them.
constexpr int kBars[] = {23, 48};

// Later calls of Put overwrite earlier ones, so the order of drawing counts: first the frame, then
// the rules across it, then the bars across the rules.
Screen Background() {
  const uint8_t frame = 0x09, bar = 0x01, heading = 0x0F, shade = 0x01, footer = 0x08;
  Screen s;
  // The frame: rows 1-22, the whole width.
  s.Put(1, 1, "╔", frame);
  s.Repeat(2, 1, 78, "═", frame);
  s.Put(80, 1, "╗", frame);
  for (int row = 2; row <= 21; ++row) {
    s.Put(1, row, "║", frame);
    s.Put(80, row, "║", frame);
  }
  s.Put(1, 22, "╚", frame);
  s.Repeat(2, 22, 78, "═", frame);
  s.Put(80, 22, "╝", frame);

  // The title between shaded blocks.
  for (int row = 2; row <= 4; ++row) {
    s.Put(3, row, "░▒▓", shade);
    s.Put(76, row, "▓▒░", shade);
  }
  DrawTitle(s, 17, 2);

  // Rules across the frame, with the column bars joined in.
  for (int row : {5, 7, 20}) {
    // The two end pieces replace the frame's side characters in this row, which is why the rules
    // come after the frame.
    s.Put(1, row, "╟", frame);
    s.Repeat(2, row, 78, "─", bar);
    s.Put(80, row, "╢", frame);
  }
  // Runs after the rules because the joints at rows 7 and 20 replace rule characters. Between them
  // the bars fill rows 8 to 19, the twelve entries of a page.
  for (int column : kBars) {
    s.Put(column, 7, "┬", bar);
    for (int row = 8; row <= 19; ++row) s.Put(column, row, "│", bar);
    s.Put(column, 20, "┴", bar);
  }

  // Column headings over the columns of zevlc.cfg.
  const std::pair<int, const char*> headings[] = {{3, "Name"},  {25, "Location"}, {50, "Calls"},
                                                  {57, "On"},   {63, "Off"},      {69, "Node"},
                                                  {74, "Speed"}};
  for (const auto& [column, text] : headings) s.Put(column, 6, text, heading);

  // Row 23 stops short of column 80: a character there would move the
  // cursor into the status-bar rows.
  s.Put(52, 23, "Zevrun Last Callers v0.10.1", footer);
  return s;
}

// The screen as ANSI: each row placed with a cursor sequence (so no
// terminal's way of wrapping at column 80 matters), colours as the door's
// colour table writes them, sent only on a change; trailing blanks left out.
std::string ToAnsi(const Screen& s) {
  std::string out;
  // No attribute equals -1, so the first cell that is sent always brings its colour along.
  int current = -1;
  for (int row = 1; row <= kRows; ++row) {
    int end = kColumns;
    // Only blanks on a black background are dropped from the end; a blank with a background colour
    // is visible and has to be sent.
    while (end > 0 && s.cells[row - 1][end - 1].ch == ' ' &&
           (s.cells[row - 1][end - 1].attr & 0x70) == 0)
      --end;
    // Keeps the last column of the last row free even if something is drawn there, so that sending
    // it cannot make the terminal scroll or wrap.
    if (row == kRows && end > kColumns - 1) end = kColumns - 1;
    if (end == 0) continue;
    out += "\x1b[" + std::to_string(row) + ";1H";
    for (int col = 0; col < end; ++col) {
      const Cell& cell = s.cells[row - 1][col];
      if (cell.attr != current) {
        // The mask drops the blink bit and keeps the index between 0 and 127.
        out += door::AnsiColourTable[cell.attr & 0x7F].str();
        current = cell.attr;
      }
      out += cell.ch;
    }
  }
  // Leaves light grey on black, so that text printed afterwards does not take on the colour of the
  // last cell.
  out += door::AnsiColourTable[0x07].str();
  return out;
}

// The SAUCE trailer that art editors put behind a Ctrl-Z.
std::string Sauce(size_t fileSize) {
  // Cuts or pads to exactly width, because the trailer's fields are found by their offsets and one
  // wrong length would shift those behind it.
  auto field = [](const std::string& text, size_t width) {
    std::string f = text.substr(0, width);
    f.resize(width, ' ');
    return f;
  };
  // The pieces add up to 128 bytes, the fixed size of a SAUCE record: 7 + 35 + 20 + 20 + 8 + 4 + 1
  // + 1 + 4 + 4 + 1 + 1 + 22.
  std::string r = "SAUCE00";
  r += field("Zevrun Last Callers background", 35);
  r += field("Zevrun team", 20);
  r += field("Zevrun", 20);
  r += "20250103";
  // The size goes out as four bytes, lowest first: 4660, or 0x1234, becomes 34 12 00 00.
  for (int i = 0; i < 4; ++i) r += static_cast<char>((fileSize >> (8 * i)) & 0xFF);
  r += '\x01';                              // character data
  r += '\x01';                              // ANSi
  // The length is given because the text holds zero bytes; without it the string would end at the
  // first one.
  r += std::string("\x50\x00\x17\x00", 4);  // 80 columns, 23 rows
  r += std::string(4, '\0');                // no further type information
  r += '\0';                                // no comment lines
  r += '\0';                                // no flags: blinking, not iCE colours
  r += std::string(22, '\0');
  return r;
}

}  // namespace

namespace zevtools {

bool WriteSampleBoard(const std::string& directory, std::string* why) {
  fs::path dir = directory;
  // Built ahead of the writes because the trailer needs its length, which counts the art alone,
  // without the Ctrl-Z and the trailer.
  std::string art = ToAnsi(Background());
  // The && chain writes in this order and stops at the first failure, whose reason is then in why;
  // files already written stay in place.
  return WriteFile(dir / "RA/CONFIG.RA", ConfigRa(), why) &&
         WriteFile(dir / "RA/LIMITS.RA", LimitsRa(), why) &&
         WriteFile(dir / "RA/FILES.RA", FilesRa(), why) &&
         WriteFile(dir / "RA/MESSAGES.RA", MessagesRa(), why) &&
         WriteFile(dir / "RA/FGROUPS.RA", Groups({"Main files"}), why) &&
         WriteFile(dir / "RA/MGROUPS.RA", Groups({"Main messages"}), why) &&
         WriteFile(dir / "RA/LASTCALL.BBS", LastCallBbs(), why) &&
         WriteFile(dir / "node1/EXITINFO.BBS", ExitInfo(), why) &&
         WriteFile(dir / "zevlc.cfg", Settings(), why) &&
         WriteFile(dir / "LASTCALL1.ANS", art + '\x1a' + Sauce(art.size()), why);
}

}  // namespace zevtools
