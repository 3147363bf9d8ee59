/*
 * Interprets a test script line by line against a console driver that draws into a PC memory
 * object. Run cuts one line off the script, gives it to a Reader, and then either drives the
 * console or compares its memory with what the line expects. The Reader methods skip blanks and
 * move pos past what they took, so they must be called in the order of the line's text. Arguments
 * are parsed before a line acts, so an unreadable command changes nothing. Failures are gathered
 * as text and later lines still run.
 */
#include "tests/support/console_script.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>

namespace zevtest {

using platform::pc::kBdaCursorPos;
using platform::pc::kBiosData;
using platform::pc::kColumns;
using platform::pc::kRows;

namespace {

// Reads the pieces of one script line from left to right.
struct Reader {
  std::string_view s;
  // Stays within 0..s.size(): each step forward is checked against the text first. substr depends
  // on this, as it throws for a start beyond the end.
  size_t pos = 0;

  void SkipBlanks() {
    while (pos < s.size() && (s[pos] == ' ' || s[pos] == '\t')) ++pos;
  }
  bool AtEnd() {
    SkipBlanks();
    return pos >= s.size();
  }
  // Takes a fixed token such as "=" or ",".
  bool Take(std::string_view token) {
    SkipBlanks();
    // A plain prefix match, so "*3" gives "*" and then the number 3. A mismatch consumes only
    // blanks, which lets Run try one command name after another.
    if (s.substr(pos, token.size()) != token) return false;
    pos += token.size();
    return true;
  }
  // A decimal or 0x-hexadecimal number.
  bool Number(long* value) {
    SkipBlanks();
    char* end = nullptr;
    // strtol needs a terminating NUL, which a view into the middle of the script does not have.
    std::string copy(s.substr(pos));
    // The base is picked here because strtol's base 0 would take a leading zero as octal: 010 is
    // 10 here, not 8.
    bool hex = copy.size() > 1 && copy[0] == '0' && (copy[1] == 'x' || copy[1] == 'X');
    *value = std::strtol(copy.c_str(), &end, hex ? 16 : 10);
    size_t used = static_cast<size_t>(end - copy.c_str());
    if (used == 0) return false;
    pos += used;
    return true;
  }
  // A "quoted" script string, decoded.
  bool String(std::string* bytes) {
    SkipBlanks();
    if (pos >= s.size() || s[pos] != '"') return false;
    // A backslash takes the next byte with it, so an escaped quote does not end the string. After
    // a backslash at the very end of the line, end lies past s.size(), hence the >= in the test
    // below.
    size_t end = pos + 1;
    while (end < s.size() && s[end] != '"') end += s[end] == '\\' ? 2 : 1;
    if (end >= s.size()) return false;
    bool ok = UnquoteScriptString(s.substr(pos + 1, end - pos - 1), bytes);
    pos = end + 1;
    return ok;
  }
  // A character as 'c' (one plain character) or as a number.
  bool Char(long* value) {
    SkipBlanks();
    // Looks for the closing quote two bytes on, so ' ' and even ''' are read as one character.
    // Escapes are not decoded here; a control character has to be given as a number.
    if (pos + 2 < s.size() && s[pos] == '\'' && s[pos + 2] == '\'') {
      *value = static_cast<uint8_t>(s[pos + 1]);
      pos += 3;
      return true;
    }
    return Number(value);
  }
  // "column,row".
  bool Position(long* column, long* row) { return Number(column) && Take(",") && Number(row); }
};

std::string Hex(int v) {
  char buf[8];
  std::snprintf(buf, sizeof buf, "0x%02X", v);
  return buf;
}

// A byte as the failure messages show it.
std::string Shown(int ch) {
  if (ch >= 32 && ch < 127) return std::string("'") + static_cast<char>(ch) + "'";
  return Hex(ch);
}

// Char and Attr do not check their arguments, so a check line must pass this before they compute
// an address.
bool OnScreen(long column, long row) {
  return column >= 1 && column <= kColumns && row >= 1 && row <= kRows;
}

}  // namespace

// bytes is cleared first and filled along the way: after a false return it holds what was decoded
// before the bad escape.
bool UnquoteScriptString(std::string_view quoted, std::string* bytes) {
  bytes->clear();
  for (size_t i = 0; i < quoted.size(); ++i) {
    char c = quoted[i];
    if (c != '\\') {
      *bytes += c;
      continue;
    }
    if (++i >= quoted.size()) return false;
    switch (quoted[i]) {
      case 'e':
        *bytes += '\x1b';
        break;
      case 'r':
        *bytes += '\r';
        break;
      case 'n':
        *bytes += '\n';
        break;
      case 't':
        *bytes += '\t';
        break;
      case 'b':
        *bytes += '\b';
        break;
      case 'a':
        *bytes += '\a';
        break;
      case '\\':
        *bytes += '\\';
        break;
      case '"':
        *bytes += '"';
        break;
      case 'x': {
        // Takes exactly two digits: \x41B is 'A' followed by a plain 'B'. The length is tested
        // first so that neither digit is read past the end.
        if (i + 2 >= quoted.size() || !std::isxdigit(static_cast<unsigned char>(quoted[i + 1])) ||
            !std::isxdigit(static_cast<unsigned char>(quoted[i + 2])))
          return false;
        *bytes += static_cast<char>(std::stoi(std::string(quoted.substr(i + 1, 2)), nullptr, 16));
        // Leaves i on the second digit; the loop's ++i goes on from there.
        i += 2;
        break;
      }
      default:
        return false;
    }
  }
  return true;
}

ConsoleScript::ConsoleScript() {
  for (int i = 0; i < kColumns * kRows; ++i) {
    mem.Screen()[i * 2] = ' ';
    mem.Screen()[i * 2 + 1] = 0x07;
  }
}

void ConsoleScript::Push(std::string_view bytes) {
  for (char c : bytes) console.Write(static_cast<uint8_t>(c));
}

// A cell is a character byte followed by its attribute byte, rows one after another. With 80
// columns, column 5 of row 2 is cell 84, at offset 168.
uint8_t ConsoleScript::Char(int column, int row) const {
  return mem.Peek(platform::pc::kTextScreen + ((row - 1) * kColumns + column - 1) * 2);
}

uint8_t ConsoleScript::Attr(int column, int row) const {
  return mem.Peek(platform::pc::kTextScreen + ((row - 1) * kColumns + column - 1) * 2 + 1);
}

// The low byte of the BIOS cursor word is the column and the next one the row, both counted from
// 0.
int ConsoleScript::CursorColumn() const {
  return mem.Peek(kBiosData + kBdaCursorPos) + 1;
}
int ConsoleScript::CursorRow() const {
  return mem.Peek(kBiosData + kBdaCursorPos + 1) + 1;
}

std::string ConsoleScript::Run(std::string_view script) {
  std::string failures;
  int number = 0;
  while (!script.empty()) {
    size_t eol = script.find('\n');
    std::string_view text = script.substr(0, eol);
    // The last line may lack a newline. Without the npos case eol + 1 would wrap to 0 and the same
    // script would run forever.
    script = eol == std::string_view::npos ? std::string_view() : script.substr(eol + 1);
    // Counted before blank and comment lines are skipped, so that reported numbers match the
    // script.
    ++number;
    Reader r{text};
    if (r.AtEnd() || r.s[r.pos] == '#') continue;
    auto fail = [&](const std::string& why) {
      size_t start = text.find_first_not_of(" \t");
      failures += "line " + std::to_string(number) + ": " + std::string(text.substr(start)) + ": " +
                  why + "\n";
    };

    // attr stays -1 when the line gives no attribute, and the comparisons below then leave it out.
    long a = 0, b = 0, c = 0, attr = -1;
    std::string bytes;
    if (r.Take("PUSH")) {
      long times = 1;
      if (!r.String(&bytes) || (r.Take("*") && !r.Number(&times)) || !r.AtEnd() || times < 0) {
        fail("unreadable");
        continue;
      }
      for (long i = 0; i < times; ++i) Push(bytes);
    } else if (r.Take("CURSOR")) {
      // The limit is 256 because the position less one goes into a byte. Places off the screen are
      // accepted here, so a script can start the driver from one.
      if (!r.Position(&a, &b) || !r.AtEnd() || a < 1 || a > 256 || b < 1 || b > 256) {
        fail("unreadable");
        continue;
      }
      mem.Poke(kBiosData + kBdaCursorPos, static_cast<uint8_t>(a - 1));
      mem.Poke(kBiosData + kBdaCursorPos + 1, static_cast<uint8_t>(b - 1));
    } else if (r.Take("ATTR")) {
      if (!r.Number(&a) || !r.AtEnd()) {
        fail("unreadable");
        continue;
      }
      console.SetAttribute(static_cast<uint8_t>(a));
    } else if (r.Take("RESET")) {
      console.Reset();
    } else if (r.Take("?cursor")) {
      if (!r.Take("=") || !r.Position(&a, &b) || !r.AtEnd()) {
        fail("unreadable");
        continue;
      }
      if (CursorColumn() != a || CursorRow() != b)
        fail("got " + std::to_string(CursorColumn()) + "," + std::to_string(CursorRow()));
    } else if (r.Take("?cell")) {
      if (!r.Position(&a, &b) || !r.Take("=") || !r.Char(&c) || (!r.AtEnd() && !r.Number(&attr)) ||
          !r.AtEnd() || !OnScreen(a, b)) {
        fail("unreadable");
        continue;
      }
      int gotChar = Char(a, b), gotAttr = Attr(a, b);
      if (gotChar != c || (attr >= 0 && gotAttr != attr))
        fail("got " + Shown(gotChar) + " " + Hex(gotAttr));
    } else if (r.Take("?row")) {
      if (!r.Number(&a) || !r.Take("=") || !r.String(&bytes) || (!r.AtEnd() && !r.Number(&attr)) ||
          !r.AtEnd() || !OnScreen(1, a)) {
        fail("unreadable");
        continue;
      }
      std::string row;
      for (int col = 1; col <= kColumns; ++col) row += static_cast<char>(Char(col, a));
      // In a blank row find_last_not_of gives npos, and npos + 1 is 0, so the whole row is cut and
      // matches "".
      row.erase(row.find_last_not_of(' ') + 1);
      if (row != bytes) fail("got \"" + row + "\"");
      // Stops at the first wrong cell, so a row in the wrong colour gives one message and not one
      // for each column.
      for (int col = 1; attr >= 0 && col <= kColumns; ++col) {
        if (Attr(col, a) != attr) {
          fail("column " + std::to_string(col) + " has " + Hex(Attr(col, a)));
          break;
        }
      }
    } else if (r.Take("?attr")) {
      if (!r.Take("=") || !r.Number(&a) || !r.AtEnd()) {
        fail("unreadable");
        continue;
      }
      if (console.Attribute() != a) fail("got " + Hex(console.Attribute()));
    } else {
      fail("unknown command");
    }
  }
  return failures;
}

}  // namespace zevtest
