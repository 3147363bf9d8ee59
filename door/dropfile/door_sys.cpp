// DOOR.SYS, the 52-line form. Read here: 1 COM port ("COM0:" local),
// 2 speed, 4 node, 10 the caller's full name, 11 location, 15 security
// level, 19 minutes left, 20 graphics (GR, NG, 7E), 21 page length,
// 26 user record number, 36 the caller's alias. The other lines must be
// there (the form is 52 lines) but are not read.
#include <algorithm>
#include <cstdint>

#include "door/dropfile/drop_fields.h"

namespace door::dropfile {

namespace {

constexpr int kLines = 52;
constexpr int64_t kMostMinutes = 32767;

}  // namespace

bool ReadDoorSys(const std::string& fileName, std::span<const uint8_t> bytes, DropFields* out,
                 std::string* problem) {
  const TextLines lines(fileName, bytes);
  DropFields f;
  f.line.format = DropFormat::kDoorSys;
  f.line.fileName = fileName;
  if (!ReadComPort(lines, 1, "comm port", &f.line, problem)) return false;

  int64_t speed = 0, node = 0, security = 0, minutes = 0, pageLength = 0, record = 0;
  std::string name, location, graphics, alias, last;
  if (!lines.Number(2, "speed", 0, INT32_MAX, &speed, problem) ||
      !lines.Number(4, "node", 0, INT16_MAX, &node, problem) ||
      !lines.Text(10, "caller's name", &name, problem) ||
      !lines.Text(11, "location", &location, problem) ||
      !lines.Number(15, "security level", 0, UINT16_MAX, &security, problem) ||
      !lines.Number(19, "minutes left", 0, INT32_MAX, &minutes, problem) ||
      !lines.Text(20, "graphics", &graphics, problem))
    return false;
  if (graphics != "GR" && graphics != "NG" && graphics != "7E") {
    *problem = lines.Problem(20, "graphics", graphics, "is not GR, NG or 7E");
    return false;
  }
  if (!lines.Number(21, "page length", 0, UINT16_MAX, &pageLength, problem) ||
      !lines.Number(26, "user record", 0, INT16_MAX, &record, problem) ||
      !lines.Text(36, "alias", &alias, problem) ||
      !lines.Text(kLines, "messages left", &last, problem))
    return false;
  if (name.empty()) {
    *problem = lines.Problem(10, "caller's name", name, "is empty");
    return false;
  }
  f.line.speed = static_cast<int32_t>(speed);
  f.line.node = static_cast<int>(node);
  f.name = name;
  f.alias = alias.empty() ? name : alias;
  f.location = location;
  f.security = static_cast<uint16_t>(security);
  f.minutesLeft = static_cast<int32_t>(std::min(minutes, kMostMinutes));
  f.ansi = graphics == "GR";
  f.screenLength = static_cast<uint16_t>(pageLength);
  f.userRecord = static_cast<int16_t>(record);
  *out = f;
  return true;
}

}  // namespace door::dropfile
