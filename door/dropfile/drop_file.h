// The drop files that hosts leave for a door: which one a directory holds,
// and what it says about the call. These functions see only file names and
// a file's bytes (no PC, no file system), so a launcher can ask them before
// the door runs.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace door {

enum class DropFormat : uint8_t {
  kNone,
  // EXITINFO.BBS as picked by its name: its size tells the layout.
  kExitInfo,
  kExitInfoRa,        // RemoteAccess layout, 2363 bytes (or more)
  kExitInfoQuickBbs,  // QuickBBS 2.x layout, exactly 903 bytes
  kBbsDev,            // BBSDEV.DRP, wherever BBSDEV_DRP names it
  kDoor32,            // DOOR32.SYS, 11 lines
  kDoorSys,           // DOOR.SYS, 52 lines
  kDorInfo,           // DORINFO<n>.DEF or DORINFO1.DEF, 12 lines
};

// A host's text drop file is a few hundred bytes; a larger one than this
// is refused as none.
inline constexpr size_t kMostTextDropFileBytes = 65536;

// The format's name in reports ("DOOR32.SYS", "EXITINFO.BBS (QuickBBS)").
const char* DropFormatName(DropFormat format);

// How the caller is connected, as the drop file says.
enum class DropLineKind : uint8_t {
  kNotNamed,    // the file names no line (the command line does)
  kLocal,       // a local session: no caller's line
  kSerial,      // a serial port; the handle is its number (1 is COM1)
  kDescriptor,  // an open descriptor (a socket, a pty or a serial device)
  kStdio,       // the caller is on the door's standard streams
};

// What a node launcher needs to know before the door runs.
struct DropFileLine {
  DropFormat format = DropFormat::kNone;
  std::string fileName;  // as found, in its own letter case (a path for BBSDEV.DRP)
  int node = -1;         // -1: the file does not say
  int32_t speed = -1;    // bits a second; -1: the file does not say
  DropLineKind line = DropLineKind::kNotNamed;
  int32_t handle = -1;  // the port number or the descriptor; -1 for the other kinds
};

// The drop file to read, picked from the names of a directory's files in
// this fixed order (names compared whatever their letter case):
//   1. EXITINFO.BBS (either layout);
//   2. BBSDEV.DRP at bbsDevPath, the value of BBSDEV_DRP, when that is not
//      empty (the path is returned as it is; it is not looked for in names);
//   3. DOOR32.SYS;
//   4. DOOR.SYS;
//   5. DORINFO<node>.DEF, then DORINFO1.DEF; with node -1, the DORINFO<n>.DEF
//      of the lowest n.
// The result holds the format and the name as found; kNone when there is
// none. The other fields are left at their defaults.
DropFileLine PickDropFile(const std::vector<std::string>& names, int node,
                          const std::string& bbsDevPath = std::string());

// The DORINFO file beside a QuickBBS-layout EXITINFO.BBS that gives the
// minutes left (the layout holds only the level's minutes a call), by the
// same rule as step 5 above; empty when there is none.
std::string PickDorInfoCompanion(const std::vector<std::string>& names, int node);

// Reads the launcher's facts from a drop file's bytes. format is the
// picked one (kExitInfo is settled by the size) and fileName the file's
// name as found (a DORINFO file's node is the number in its name). False
// when the file is unusable: problem then says which file, where (line or
// offset), which field and what was found, e.g.
//   DOOR32.SYS line 2 (socket handle): "abc" is not a number
bool ParseDropFileLine(DropFormat format, const std::string& fileName,
                       std::span<const uint8_t> bytes, DropFileLine* line, std::string* problem);

}  // namespace door
