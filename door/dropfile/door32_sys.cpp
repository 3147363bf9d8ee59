// DOOR32.SYS: 11 lines. 1 comm type (0 local, 1 serial, 2 telnet or
// socket), 2 the comm or socket handle, 3 speed, 4 the BBS software, 5 the
// user record (from 1), 6 real name, 7 handle, 8 security level, 9 minutes
// left, 10 emulation (0 ASCII, 1 ANSI, 2 Avatar, 3 RIP, 4 Max Graphics),
// 11 node.
#include <algorithm>
#include <cstdint>

#include "door/dropfile/drop_fields.h"

namespace door::dropfile {

namespace {

// Hosts write 32699 or more for a call without a limit; the session keeps
// at most this many minutes.
constexpr int64_t kMostMinutes = 32767;

}  // namespace

bool ReadDoor32Sys(const std::string& fileName, std::span<const uint8_t> bytes, DropFields* out,
                   std::string* problem) {
  const TextLines lines(fileName, bytes);
  DropFields f;
  f.line.format = DropFormat::kDoor32;
  f.line.fileName = fileName;

  int64_t commType = 0, handle = 0, speed = 0, record = 0, security = 0, minutes = 0;
  int64_t emulation = 0, node = 0;
  std::string name, alias;
  if (!lines.Number(1, "comm type", 0, 2, &commType, problem) ||
      !lines.Number(2, commType == 2 ? "socket handle" : "comm handle", -1, INT32_MAX, &handle,
                    problem) ||
      !lines.Number(3, "speed", 0, INT32_MAX, &speed, problem) ||
      !lines.Number(5, "user record", 0, INT16_MAX, &record, problem) ||
      !lines.Text(6, "real name", &name, problem) || !lines.Text(7, "handle", &alias, problem) ||
      !lines.Number(8, "security level", 0, UINT16_MAX, &security, problem) ||
      !lines.Number(9, "minutes left", 0, INT32_MAX, &minutes, problem) ||
      !lines.Number(10, "emulation", 0, 4, &emulation, problem) ||
      !lines.Number(11, "node", 0, INT16_MAX, &node, problem))
    return false;
  if (name.empty()) {
    *problem = lines.Problem(6, "real name", name, "is empty");
    return false;
  }

  switch (commType) {
    case 0:
      f.line.line = DropLineKind::kLocal;
      break;
    case 1:
      // On Linux the host leaves the serial device open for the door.
      f.line.line = DropLineKind::kDescriptor;
      f.line.handle = static_cast<int32_t>(handle);
      break;
    default:
      // Hosts that put the caller on the door's standard streams say
      // socket with a handle of -1 or 0.
      if (handle <= 0) {
        f.line.line = DropLineKind::kStdio;
      } else {
        f.line.line = DropLineKind::kDescriptor;
        f.line.handle = static_cast<int32_t>(handle);
      }
  }
  f.line.speed = static_cast<int32_t>(speed);
  f.line.node = static_cast<int>(node);
  f.userRecord = static_cast<int16_t>(record);
  f.name = name;
  f.alias = alias.empty() ? name : alias;
  f.security = static_cast<uint16_t>(security);
  f.minutesLeft = static_cast<int32_t>(std::min(minutes, kMostMinutes));
  f.ansi = emulation == 1 || emulation >= 3;  // RIP and Max Graphics include ANSI
  *out = f;
  return true;
}

}  // namespace door::dropfile
