/*
 * Finds which drop file among a directory's names describes the call, then reads from its bytes
 * the line the caller is on. PickDropFile settles format and name by a fixed precedence, without
 * opening anything; ParseDropFileLine takes such a format and name with the file's bytes and hands
 * them to that format's reader. Names are matched without regard to case but returned as found, so
 * they still work on a case-sensitive file system. No state is kept between calls.
 */
#include "door/dropfile/drop_file.h"

#include <algorithm>

#include "door/dropfile/drop_fields.h"
#include "door/dropfile/quickbbs_exitinfo.h"

namespace door {

namespace {

using dropfile::DropFields;

// The RemoteAccess layout's size, the least a file of that layout has.
constexpr size_t kRaExitInfoSize = 2363;

// Changes ASCII a to z only, so the locale plays no part and bytes above 127 pass through as they
// are.
std::string Upper(const std::string& text) {
  std::string out = text;
  for (char& c : out)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return out;
}

// The node of a DORINFO<n>.DEF name (digits only between DORINFO and .DEF);
// -1 when the name is not one.
int DorInfoNameNode(const std::string& name) {
  const std::string u = Upper(name);
  // Twelve characters is DORINFO, one digit and .DEF; the size test comes first because it keeps
  // size() - 4 from wrapping on a short name.
  if (u.size() < 12 || u.compare(0, 7, "DORINFO") != 0 || u.compare(u.size() - 4, 4, ".DEF") != 0)
    return -1;
  for (size_t i = 7; i < u.size() - 4; ++i)
    if (u[i] < '0' || u[i] > '9') return -1;
  return dropfile::DorInfoNode(name);
}

// The wanted name must be in capitals, as only the listed names are raised. The result points into
// names and lives no longer than that vector.
const std::string* Find(const std::vector<std::string>& names, const char* wanted) {
  for (const std::string& name : names)
    if (Upper(name) == wanted) return &name;
  return nullptr;
}

}  // namespace

const char* DropFormatName(DropFormat format) {
  switch (format) {
    case DropFormat::kNone:
      return "no drop file";
    case DropFormat::kExitInfo:
      return "EXITINFO.BBS";
    case DropFormat::kExitInfoRa:
      return "EXITINFO.BBS (RemoteAccess)";
    case DropFormat::kExitInfoQuickBbs:
      return "EXITINFO.BBS (QuickBBS)";
    case DropFormat::kBbsDev:
      return "BBSDEV.DRP";
    case DropFormat::kDoor32:
      return "DOOR32.SYS";
    case DropFormat::kDoorSys:
      return "DOOR.SYS";
    case DropFormat::kDorInfo:
      return "DORINFO.DEF";
  }
  return "?";
}

// With a node of 0 or more, its own file wins and DORINFO1.DEF stands in: for node 5, files 3 and
// 1 give 1, but 3 alone gives an empty string. A negative node takes the lowest number present.
std::string PickDorInfoCompanion(const std::vector<std::string>& names, int node) {
  const std::string* lowest = nullptr;
  const std::string* first = nullptr;
  int lowestNode = 0;
  for (const std::string& name : names) {
    const int n = DorInfoNameNode(name);
    if (n < 0) continue;
    if (node >= 0 && n == node) return name;
    if (n == 1 && !first) first = &name;
    if (!lowest || n < lowestNode) {
      lowest = &name;
      lowestNode = n;
    }
  }
  if (node >= 0) return first ? *first : std::string();
  return lowest ? *lowest : std::string();
}

DropFileLine PickDropFile(const std::vector<std::string>& names, int node,
                          const std::string& bbsDevPath) {
  DropFileLine picked;
  auto take = [&](DropFormat format, const std::string& name) {
    picked.format = format;
    picked.fileName = name;
    return picked;
  };
  // EXITINFO.BBS wins even over a given BBSDEV.DRP path. Its layout stays open here, since only
  // the size, checked in ParseDropFileLine, tells the two apart.
  if (const std::string* name = Find(names, "EXITINFO.BBS"))
    return take(DropFormat::kExitInfo, *name);
  if (!bbsDevPath.empty()) return take(DropFormat::kBbsDev, bbsDevPath);
  if (const std::string* name = Find(names, "DOOR32.SYS")) return take(DropFormat::kDoor32, *name);
  if (const std::string* name = Find(names, "DOOR.SYS")) return take(DropFormat::kDoorSys, *name);
  if (std::string name = PickDorInfoCompanion(names, node); !name.empty())
    return take(DropFormat::kDorInfo, name);
  return picked;
}

bool ParseDropFileLine(DropFormat format, const std::string& fileName,
                       std::span<const uint8_t> bytes, DropFileLine* line, std::string* problem) {
  DropFields fields;
  bool ok = false;
  const bool text = format == DropFormat::kBbsDev || format == DropFormat::kDoor32 ||
                    format == DropFormat::kDoorSys || format == DropFormat::kDorInfo;
  // Checked before a reader splits the bytes into lines; the EXITINFO layouts are held to their
  // own sizes below.
  if (text && bytes.size() > kMostTextDropFileBytes) {
    *problem = fileName + ": " + std::to_string(bytes.size()) + " bytes, more than a drop file has";
    return false;
  }
  switch (format) {
    case DropFormat::kNone:
      *problem = "no drop file";
      return false;
    case DropFormat::kExitInfo:
    case DropFormat::kExitInfoRa:
    case DropFormat::kExitInfoQuickBbs:
      // Plain kExitInfo lets the size decide, so 2400 bytes is read as RemoteAccess; a format that
      // names one layout never falls over to the other.
      if (bytes.size() >= kRaExitInfoSize && format != DropFormat::kExitInfoQuickBbs) {
        // The RemoteAccess layout: the board's command line names the line.
        fields.line.format = DropFormat::kExitInfoRa;
        fields.line.fileName = fileName;
        ok = true;
      } else if (bytes.size() == dropfile::QuickBbsExitInfo::kSize &&
                 format != DropFormat::kExitInfoRa) {
        ok = dropfile::ReadQuickBbsExitInfo(fileName, bytes, &fields, problem);
      } else {
        *problem = fileName + ": " + std::to_string(bytes.size()) +
                   " bytes, neither the RemoteAccess layout (2363 bytes or more) nor the "
                   "QuickBBS layout (903 bytes)";
      }
      break;
    case DropFormat::kBbsDev:
      ok = dropfile::ReadBbsDevDrp(fileName, bytes, &fields, problem);
      break;
    case DropFormat::kDoor32:
      ok = dropfile::ReadDoor32Sys(fileName, bytes, &fields, problem);
      break;
    case DropFormat::kDoorSys:
      ok = dropfile::ReadDoorSys(fileName, bytes, &fields, problem);
      break;
    case DropFormat::kDorInfo:
      ok = dropfile::ReadDorInfoDef(fileName, bytes, &fields, problem);
      break;
  }
  // On failure *line keeps what the caller had. Of the fields read, only the line part leaves
  // here; name, security and the rest are dropped.
  if (ok) *line = fields.line;
  return ok;
}

}  // namespace door
