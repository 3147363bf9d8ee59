/*
 * Reads KEY=VALUE text into a WallSettings, line by line, stopping at the first bad line. Settings
 * not named keep the values they came with, a repeated key takes its last value, and lines before
 * a bad one have already been applied.
 */
#include "wall_settings.h"

#include <cctype>

namespace zevwall {

namespace {

std::string Trim(const std::string& s) {
  // The CR is in the set so that files with CR LF line ends read the same.
  size_t first = s.find_first_not_of(" \t\r");
  if (first == std::string::npos) return "";
  return s.substr(first, s.find_last_not_of(" \t\r") - first + 1);
}

std::string Upper(std::string s) {
  for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

}  // namespace

bool ParseSettings(const std::string& text, const std::string& file, const std::string& dir,
                   WallSettings* settings, std::string* why) {
  size_t at = 0;
  for (int number = 1; at < text.size(); ++number) {
    size_t end = text.find('\n', at);
    // The last line needs no LF; at then passes the size and the loop ends.
    if (end == std::string::npos) end = text.size();
    const std::string line = Trim(text.substr(at, end - at));
    at = end + 1;
    const std::string where = file + " line " + std::to_string(number) + ": ";
    if (line.empty() || line[0] == '#' || line[0] == ';') continue;
    // The first "=" splits, so a path may hold others.
    size_t eq = line.find('=');
    if (eq == std::string::npos) {
      *why = where + "\"" + line + "\" is not KEY=VALUE";
      return false;
    }
    const std::string key = Upper(Trim(line.substr(0, eq)));
    const std::string value = Trim(line.substr(eq + 1));
    if (key == "WALLFILE") {
      if (value.empty()) {
        *why = where + "WALLFILE needs a path";
        return false;
      }
      settings->wallFile = value[0] == '/' || dir.empty() ? value : dir + "/" + value;
    } else if (key == "SHOW") {
      int n = 0;
      // At most three digits, so stoi can neither throw nor overflow: "007" gives 7, while "5 #
      // few" is refused, as a comment must start its line.
      bool digits = !value.empty() && value.size() <= 3;
      for (char c : value) digits = digits && c >= '0' && c <= '9';
      if (digits) n = std::stoi(value);
      if (!digits || n < 1 || n > kMaxShown) {
        *why = where + "SHOW is a number from 1 to " + std::to_string(kMaxShown) + ", not \"" +
               value + "\"";
        return false;
      }
      settings->show = n;
    } else {
      *why = where + "unknown setting \"" + key + "\" (WALLFILE, SHOW)";
      return false;
    }
  }
  return true;
}

}  // namespace zevwall
