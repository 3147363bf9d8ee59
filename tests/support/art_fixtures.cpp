#include "tests/support/art_fixtures.h"

#include <cstdio>

namespace zevtest {

namespace {

// A SAUCE record: "SAUCE" "00", title (35), author (20), group (20), date
// (8), file size (4), data type and file type (1 each), four type infos (2
// each), the comment count and flags (1 each), and the font name (22).
std::string Sauce(const std::string& title, size_t fileSize) {
  auto field = [](const std::string& text, size_t width) {
    std::string f = text.substr(0, width);
    f.resize(width, ' ');
    return f;
  };
  std::string r = std::string(kSauceId) + field(title, 35) + field("Zevrun team", 20) +
                  field("Zevrun", 20) + "20260101";
  for (int i = 0; i < 4; ++i) r += static_cast<char>((fileSize >> (8 * i)) & 0xFF);
  r += '\x01';                      // character data
  r += '\x01';                      // ANSI
  r += std::string("\x50\x00", 2);  // 80 columns
  r += std::string("\x1d\x00", 2);  // 29 rows
  r += std::string(4, '\0');        // type infos 3 and 4
  r += '\0';                        // no comments
  r += '\x01';                      // iCE colours off, blinking on: flags
  r.resize(128, '\0');              // the font name
  return r;
}

}  // namespace

std::string ProjectArt() {
  const std::string esc = "\x1b[";
  std::string art;
  for (int i = 1; i <= 24; ++i) {
    char label[8];
    std::snprintf(label, sizeof label, "L%02d", i);
    art += label;
    art += "\r\n";
  }
  art += esc + "1;33mTOP" + esc + "0;5;31mBLINK" + esc + "0m\r\n";
  art += esc + "1;37;44m" + std::string(100, '\xB1') + esc + "0m\r\n";
  art += "SAVE" + esc + "s" + esc + "5A" + esc + "20CUP" + esc + "uBACK\r\n";
  art += "END";
  const size_t size = art.size();
  art += '\x1a';
  art += Sauce("Project art", size);
  return art;
}

}  // namespace zevtest
