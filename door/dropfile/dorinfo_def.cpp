// DORINFO<n>.DEF: 12 lines. 1 board name, 2 and 3 the sysop's first and
// last name, 4 COMn (COM0 local), 5 "speed BAUD,N,8,1", 6 0, 7 and 8 the
// caller's first and last name, 9 location, 10 graphics (0 ASCII, 1 ANSI),
// 11 security level, 12 minutes left. The node is the number in the name.
#include <algorithm>
#include <cstdint>

#include "door/dropfile/drop_fields.h"

namespace door::dropfile {

namespace {

constexpr int64_t kMostMinutes = 32767;

// "COM1", "COM1:" or "com1": the port's number; -1 when it is none.
int64_t ComPort(const std::string& text) {
  std::string t = text;
  if (!t.empty() && t.back() == ':') t.pop_back();
  if (t.size() < 4 || (t[0] != 'C' && t[0] != 'c') || (t[1] != 'O' && t[1] != 'o') ||
      (t[2] != 'M' && t[2] != 'm'))
    return -1;
  int64_t port = 0;
  std::string why;
  return ParseNumber(t.substr(3), 0, 255, &port, &why) && t[3] != ' ' ? port : -1;
}

}  // namespace

bool ReadComPort(const TextLines& lines, int n, const char* field, DropFileLine* line,
                 std::string* problem) {
  std::string text;
  if (!lines.Text(n, field, &text, problem)) return false;
  const int64_t port = ComPort(text);
  if (port < 0) {
    *problem = lines.Problem(n, field, text, "is not COM0 to COM255");
    return false;
  }
  line->line = port == 0 ? DropLineKind::kLocal : DropLineKind::kSerial;
  line->handle = port == 0 ? -1 : static_cast<int32_t>(port);
  return true;
}

int DorInfoNode(const std::string& fileName) {
  // DORINFO, then digits, then .DEF: the name has been matched already.
  const size_t slash = fileName.find_last_of("/\\");
  const std::string base = slash == std::string::npos ? fileName : fileName.substr(slash + 1);
  if (base.size() < 12) return -1;
  int64_t node = -1;
  std::string why;
  return ParseNumber(base.substr(7, base.size() - 11), 0, INT16_MAX, &node, &why)
             ? static_cast<int>(node)
             : -1;
}

bool ReadDorInfoDef(const std::string& fileName, std::span<const uint8_t> bytes, DropFields* out,
                    std::string* problem) {
  const TextLines lines(fileName, bytes);
  DropFields f;
  f.line.format = DropFormat::kDorInfo;
  f.line.fileName = fileName;
  f.line.node = DorInfoNode(fileName);
  if (!ReadComPort(lines, 4, "comm port", &f.line, problem)) return false;

  std::string speed, first, last, location;
  if (!lines.Text(5, "speed", &speed, problem)) return false;
  int64_t bps = 0;
  std::string why;
  if (!ParseNumber(speed.substr(0, speed.find(' ')), 0, INT32_MAX, &bps, &why)) {
    *problem = lines.Problem(5, "speed", speed, "does not start with a speed");
    return false;
  }
  int64_t graphics = 0, security = 0, minutes = 0;
  if (!lines.Text(7, "caller's first name", &first, problem) ||
      !lines.Text(8, "caller's last name", &last, problem) ||
      !lines.Text(9, "location", &location, problem) ||
      !lines.Number(10, "graphics", 0, 1, &graphics, problem) ||
      !lines.Number(11, "security level", 0, UINT16_MAX, &security, problem) ||
      !lines.Number(12, "minutes left", 0, INT32_MAX, &minutes, problem))
    return false;
  if (first.empty()) {
    *problem = lines.Problem(7, "caller's first name", first, "is empty");
    return false;
  }
  f.line.speed = static_cast<int32_t>(bps);
  f.name = last.empty() ? first : first + " " + last;
  f.location = location;
  f.ansi = graphics == 1;
  f.security = static_cast<uint16_t>(security);
  f.minutesLeft = static_cast<int32_t>(std::min(minutes, kMostMinutes));
  *out = f;
  return true;
}

}  // namespace door::dropfile
