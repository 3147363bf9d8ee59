// A small script runner for the console driver, after libvterm's test
// scripts: bytes are pushed through the driver and checks read the screen.
//
//   PUSH "text\e[2;5H"        bytes through the driver (escapes: \e \r \n
//   PUSH "9" * 10000            \t \b \a \\ \" \xHH), optionally repeated
//   CURSOR 200,1              sets the BIOS cursor directly (1-based)
//   ATTR 0x1E                 AnsiConsole::SetAttribute
//   RESET                     AnsiConsole::Reset
//   ?cursor = 5,2             column, row (1-based)
//   ?cell 5,2 = 'x' 0x1E      character ('c' or 0xHH) and, if given, attribute
//   ?row 2 = "text" 0x07      the row with trailing blanks cut; if given,
//                             every cell of the row has that attribute
//   ?attr = 0x1E              the attribute for plain characters
//
// Blank lines and lines starting with # are skipped. Positions are 1-based
// as everywhere in the door; the screen starts as the BIOS leaves it
// (blanks in attribute 07h, cursor at 1,1).
#pragma once

#include <string>
#include <string_view>

#include "platform/pc/ansi_console.h"
#include "platform/pc/memory.h"

namespace zevtest {

class ConsoleScript {
 public:
  ConsoleScript();
  // Runs the script; returns an empty text when every check held, else one
  // line per failed check or unreadable line, with its line number.
  std::string Run(std::string_view script);
  // Pushes bytes through the driver.
  void Push(std::string_view bytes);
  // The character and attribute of a cell (1-based).
  uint8_t Char(int column, int row) const;
  uint8_t Attr(int column, int row) const;
  int CursorColumn() const;
  int CursorRow() const;

  platform::pc::Memory mem;
  platform::pc::AnsiConsole console{mem};
};

// Decodes a script string between its quotes; false when it is malformed.
bool UnquoteScriptString(std::string_view quoted, std::string* bytes);

}  // namespace zevtest
