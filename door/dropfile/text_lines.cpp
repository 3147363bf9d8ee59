/*
 * Cuts a text file's bytes into lines and reads single lines as text, a bounded number or a Y/N
 * answer. Number and YesNo fetch their line through Text, so a missing line gives the same message
 * in all three. A reader that fails returns false, leaves the caller's value as it was and puts
 * file, line number and field into *problem.
 */
#include <limits>

#include "door/dropfile/drop_fields.h"
#include "platform/host/cp437.h"

namespace door::dropfile {

namespace {

constexpr size_t kQuotedMax = 40;

std::string Trimmed(const std::string& text) {
  size_t first = 0, last = text.size();
  while (first < last && (text[first] == ' ' || text[first] == '\t')) ++first;
  while (last > first && (text[last - 1] == ' ' || text[last - 1] == '\t')) --last;
  return text.substr(first, last - first);
}

}  // namespace

// CR, LF and CR LF each end one line, so "A\r\n\r\nB" gives "A", "" and "B"; empty lines stay
// because fields are found by line number. Byte 1Ah ends the text wherever it stands.
std::vector<std::string> SplitLines(std::span<const uint8_t> bytes) {
  std::vector<std::string> lines;
  std::string current;
  bool open = false;  // bytes since the last line ending
  for (size_t i = 0; i < bytes.size(); ++i) {
    const uint8_t b = bytes[i];
    if (b == 0x1A) break;
    if (b == '\r' || b == '\n') {
      lines.push_back(current);
      current.clear();
      open = false;
      if (b == '\r' && i + 1 < bytes.size() && bytes[i + 1] == '\n') ++i;
      continue;
    }
    current += static_cast<char>(b);
    open = true;
  }
  // A last line without an ending still counts, while an ending at the very end adds no empty
  // line.
  if (open) lines.push_back(current);
  return lines;
}

std::string Quoted(const std::string& text) {
  std::string shown = text.size() > kQuotedMax ? text.substr(0, kQuotedMax) + "..." : text;
  return "\"" + platform::host::VisibleControls(shown) + "\"";
}

std::string Cut(const std::string& text, size_t width) {
  return text.size() > width ? text.substr(0, width) : text;
}

bool ParseNumber(const std::string& text, int64_t min, int64_t max, int64_t* value,
                 std::string* why) {
  const std::string t = Trimmed(text);
  size_t i = 0;
  bool negative = false;
  if (i < t.size() && (t[i] == '-' || t[i] == '+')) negative = t[i++] == '-';
  // Catches empty or blank text and a lone sign.
  if (i == t.size()) {
    *why = "is not a number";
    return false;
  }
  int64_t n = 0;
  bool tooBig = false;
  for (; i < t.size(); ++i) {
    if (t[i] < '0' || t[i] > '9') {
      *why = "is not a number";
      return false;
    }
    // Checked before multiplying, so n * 10 + 9 cannot overflow. The loop still runs on after
    // tooBig, so a stray letter further along is reported as not a number rather than out of
    // range.
    if (n > (std::numeric_limits<int64_t>::max() - 9) / 10)
      tooBig = true;
    else
      n = n * 10 + (t[i] - '0');
  }
  if (negative) n = -n;
  if (tooBig || n < min || n > max) {
    *why = "is out of range (" + std::to_string(min) + " to " + std::to_string(max) + ")";
    return false;
  }
  *value = n;
  return true;
}

std::string TextLines::Problem(int n, const char* field, const std::string& text,
                               const std::string& why) const {
  return file_ + " line " + std::to_string(n) + " (" + field + "): " + Quoted(text) + " " + why;
}

// Lines count from 1, so n must be at least 1. A blank line is present and succeeds with empty
// text.
bool TextLines::Text(int n, const char* field, std::string* text, std::string* problem) const {
  if (n > Count()) {
    *problem = file_ + " line " + std::to_string(n) + " (" + field + "): missing, the file has " +
               std::to_string(Count()) + (Count() == 1 ? " line" : " lines");
    return false;
  }
  *text = Trimmed(lines_[static_cast<size_t>(n - 1)]);
  return true;
}

bool TextLines::Number(int n, const char* field, int64_t min, int64_t max, int64_t* value,
                       std::string* problem) const {
  std::string text, why;
  if (!Text(n, field, &text, problem)) return false;
  if (ParseNumber(text, min, max, value, &why)) return true;
  *problem = Problem(n, field, text, why);
  return false;
}

bool TextLines::YesNo(int n, const char* field, bool* value, std::string* problem) const {
  std::string text;
  if (!Text(n, field, &text, problem)) return false;
  if (text == "Y" || text == "y" || text == "N" || text == "n") {
    *value = text == "Y" || text == "y";
    return true;
  }
  *problem = Problem(n, field, text, "is not Y or N");
  return false;
}

}  // namespace door::dropfile
