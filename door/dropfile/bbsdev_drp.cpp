// BBSDEV.DRP 1.0: 19 lines of UTF-8. 1 version, 2 comm type, 3 comm
// parameter, 4 alias, 5 permanent user key, 6 width, 7 height, 8 ANSI Y/N,
// 9 RIP Y/N, 10 CTerm revision, 11 logoff deadline (RFC 3339, UTC),
// 12 charset, 13 language, 14 BBS software, 15 board name, 16 sysop alias,
// 17 access level (a number, "sysop" or "cosysop"), 18 node, 19 local
// display Y/N. Every line is turned into CP437 before it is read.
#include <cstdint>
#include <cstdio>
#include <iterator>

#include "door/dropfile/drop_fields.h"
#include "platform/host/cp437.h"

namespace door::dropfile {

namespace {

using platform::host::Cp437FromCodePoint;
using platform::host::kNotUtf8;
using platform::host::NextUtf8;

constexpr const char* kFieldNames[] = {
    "version",         "comm type",    "comm parameter", "alias",         "user key",
    "width",           "height",       "ANSI",           "RIP",           "CTerm revision",
    "logoff deadline", "charset",      "language",       "BBS software",  "board name",
    "sysop alias",     "access level", "node",           "local display",
};

// The levels the file may name instead of a number.
constexpr uint16_t kSysopLevel = 65535;
constexpr uint16_t kCoSysopLevel = 65534;

// Line n's UTF-8 as CP437; a character CP437 lacks becomes "?". False, with
// the byte's place, when the line is not UTF-8.
bool ToCp437(const std::string& fileName, int n, const std::string& utf8, std::string* cp437,
             std::string* problem) {
  cp437->clear();
  size_t at = 0;
  while (at < utf8.size()) {
    const size_t start = at;
    const char32_t cp = NextUtf8(utf8, &at);
    if (cp == kNotUtf8) {
      char hex[8];
      std::snprintf(hex, sizeof hex, "%02X", static_cast<unsigned char>(utf8[start]));
      *problem = fileName + " line " + std::to_string(n) + " (" + kFieldNames[n - 1] + "): byte " +
                 std::to_string(start + 1) + " (" + hex + "h) is not UTF-8";
      return false;
    }
    const int b = Cp437FromCodePoint(cp);
    *cp437 += static_cast<char>(b < 0 ? '?' : b);
  }
  return true;
}

int64_t DaysFromCivil(int64_t y, int64_t m, int64_t d) {
  y -= m <= 2;
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const int64_t yoe = y - era * 400;
  const int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 719468;
}

// An RFC 3339 time, "2027-01-05T01:30:00Z" (fractions of a second and an
// offset allowed), as seconds since 1970 UTC.
bool ParseDeadline(const std::string& t, int64_t* seconds) {
  auto digits = [&](size_t at, size_t n, int64_t* v) {
    if (at + n > t.size()) return false;
    *v = 0;
    for (size_t i = at; i < at + n; ++i) {
      if (t[i] < '0' || t[i] > '9') return false;
      *v = *v * 10 + (t[i] - '0');
    }
    return true;
  };
  int64_t y, mo, d, h, mi, s;
  if (!digits(0, 4, &y) || t.size() < 19 || t[4] != '-' || !digits(5, 2, &mo) || t[7] != '-' ||
      !digits(8, 2, &d) || (t[10] != 'T' && t[10] != 't' && t[10] != ' ') || !digits(11, 2, &h) ||
      t[13] != ':' || !digits(14, 2, &mi) || t[16] != ':' || !digits(17, 2, &s))
    return false;
  if (mo < 1 || mo > 12 || d < 1 || d > 31 || h > 23 || mi > 59 || s > 60) return false;
  size_t at = 19;
  if (at < t.size() && t[at] == '.') {
    ++at;
    const size_t first = at;
    while (at < t.size() && t[at] >= '0' && t[at] <= '9') ++at;
    if (at == first) return false;
  }
  int64_t offset = 0;
  if (at + 1 == t.size() && (t[at] == 'Z' || t[at] == 'z')) {
    ++at;
  } else if (at + 6 == t.size() && (t[at] == '+' || t[at] == '-') && t[at + 3] == ':') {
    int64_t oh, om;
    if (!digits(at + 1, 2, &oh) || !digits(at + 4, 2, &om) || oh > 23 || om > 59) return false;
    offset = (oh * 60 + om) * 60 * (t[at] == '-' ? -1 : 1);
    at += 6;
  }
  if (at != t.size()) return false;
  *seconds = DaysFromCivil(y, mo, d) * 86400 + h * 3600 + mi * 60 + s - offset;
  return true;
}

}  // namespace

bool ReadBbsDevDrp(const std::string& fileName, std::span<const uint8_t> bytes, DropFields* out,
                   std::string* problem) {
  // A byte-order mark is not meant to be there, but it is no reason to
  // refuse the file.
  if (bytes.size() >= 3 && bytes[0] == 0xEF && bytes[1] == 0xBB && bytes[2] == 0xBF)
    bytes = bytes.subspan(3);
  std::vector<std::string> utf8 = SplitLines(bytes);
  std::string text;
  std::vector<uint8_t> converted;
  for (size_t i = 0; i < utf8.size(); ++i) {
    if (i < std::size(kFieldNames) &&
        !ToCp437(fileName, static_cast<int>(i + 1), utf8[i], &text, problem))
      return false;
    converted.insert(converted.end(), text.begin(), text.end());
    converted.push_back('\n');
  }
  const TextLines lines(fileName, converted);
  auto field = [](int n) { return kFieldNames[n - 1]; };

  DropFields f;
  f.line.format = DropFormat::kBbsDev;
  f.line.fileName = fileName;

  std::string version, comm, alias, deadline, level;
  if (!lines.Text(1, field(1), &version, problem)) return false;
  if (version != "1" && version.rfind("1.", 0) != 0) {
    *problem = lines.Problem(1, field(1), version, "is not a version 1 file");
    return false;
  }
  if (!lines.Text(2, field(2), &comm, problem)) return false;
  int64_t parameter = -1;
  if (comm == "local") {
    f.line.line = DropLineKind::kLocal;
  } else if (comm == "stdio") {
    f.line.line = DropLineKind::kStdio;
  } else if (comm == "socket" || comm == "serial") {
    // An open descriptor: the caller's socket, or the serial device the
    // host opened.
    if (!lines.Number(3, field(3), 0, INT32_MAX, &parameter, problem)) return false;
    f.line.line = DropLineKind::kDescriptor;
    f.line.handle = static_cast<int32_t>(parameter);
  } else if (comm == "fossil") {
    // A FOSSIL port counts from 0 (COM1).
    if (!lines.Number(3, field(3), 0, 254, &parameter, problem)) return false;
    f.line.line = DropLineKind::kSerial;
    f.line.handle = static_cast<int32_t>(parameter + 1);
  } else {
    *problem = lines.Problem(2, field(2), comm,
                             comm == "winserial" || comm == "uart"
                                 ? "is a line this door cannot use on Linux"
                                 : "is not local, stdio, socket, serial or fossil");
    return false;
  }

  int64_t height = 0, node = 0, security = 0;
  bool ansi = false;
  if (!lines.Text(4, field(4), &alias, problem) ||
      !lines.Number(7, field(7), 0, UINT16_MAX, &height, problem) ||
      !lines.YesNo(8, field(8), &ansi, problem) || !lines.Text(11, field(11), &deadline, problem))
    return false;
  if (alias.empty()) {
    *problem = lines.Problem(4, field(4), alias, "is empty");
    return false;
  }
  int64_t deadlineSeconds = 0;
  if (!ParseDeadline(deadline, &deadlineSeconds)) {
    *problem = lines.Problem(11, field(11), deadline, "is not an RFC 3339 time");
    return false;
  }
  if (!lines.Text(17, field(17), &level, problem)) return false;
  if (level == "sysop") {
    security = kSysopLevel;
  } else if (level == "cosysop") {
    security = kCoSysopLevel;
  } else if (std::string why; !ParseNumber(level, 0, UINT16_MAX, &security, &why)) {
    *problem = lines.Problem(17, field(17), level, why + " (nor sysop or cosysop)");
    return false;
  }
  if (!lines.Number(18, field(18), 0, INT16_MAX, &node, problem)) return false;

  f.line.node = static_cast<int>(node);
  f.name = alias;
  f.alias = alias;
  f.screenLength = static_cast<uint16_t>(height);
  f.ansi = ansi;
  f.logoffDeadline = deadlineSeconds;
  f.security = static_cast<uint16_t>(security);
  *out = f;
  return true;
}

}  // namespace door::dropfile
