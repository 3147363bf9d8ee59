// ANSI art the project makes itself, for the console driver's and the
// file display's checks. It carries what art from outside carries: more
// rows than the screen, a line longer than 80 columns, cursor moves and a
// saved cursor, bright and blinking colours, and a Ctrl-Z with a SAUCE
// record behind it. The art from outside (../shared/fixtures) is an extra
// cross-check where it is present.
#pragma once

#include <string>

namespace zevtest {

// The whole file: the art, Ctrl-Z, then a 128-byte SAUCE record.
//
// What it draws, line by line (each line ends with CR LF but the last):
//   1-24  "L01" .. "L24" in light grey
//   25    "TOP" bold yellow, "BLINK" blinking red
//   26    100 glyphs B1h, bold white on blue: 80 on one row, 20 on the next
//   28    "SAVE", the cursor saved, 5 rows up and 20 columns on "UP", the
//         cursor restored, "BACK"
//   29    "END", no line end
// 29 rows in all, so the screen scrolled 4 times: screen row r shows line
// r + 4, and "UP" stands on row 19 in columns 25-26.
std::string ProjectArt();

// Where the SAUCE record starts in ProjectArt(): the byte after Ctrl-Z.
inline constexpr const char* kSauceId = "SAUCE00";

// The checks that ProjectArt() must pass on an 80 x 25 ANSI screen, in the
// console script language (tests/support/console_script.h).
inline constexpr const char* kProjectArtChecks = R"(
  ?row 1 = "L05" 0x07
  ?row 18 = "L22"
  ?row 19 = "L23                     UP"
  ?cell 25,19 = 'U' 0x07
  ?row 20 = "L24"
  ?row 21 = "TOPBLINK"
  ?cell 1,21 = 'T' 0x0E
  ?cell 3,21 = 'P' 0x0E
  ?cell 4,21 = 'B' 0x84
  ?cell 8,21 = 'K' 0x84
  ?cell 1,22 = 0xB1 0x1F
  ?cell 80,22 = 0xB1 0x1F
  ?cell 20,23 = 0xB1 0x1F
  ?cell 21,23 = ' '
  ?row 24 = "SAVEBACK" 0x07
  ?row 25 = "END"
  ?cursor = 4,25
)";

}  // namespace zevtest
