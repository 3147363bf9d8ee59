// libFuzzer target for the hosts' drop files: any bytes as DOOR32.SYS,
// DOOR.SYS, DORINFO1.DEF, BBSDEV.DRP or EXITINFO.BBS (byte 0 picks which,
// modulo 6; 5 is EXITINFO.BBS of the first 903 bytes with the rest as the
// DORINFO1.DEF beside it). Each goes through the launcher's parse and then
// through the door, alone in a node directory.
//
// Whatever the bytes:
// - a refusal names the file first and carries no control byte;
// - the launcher and the door agree: a file the parse takes loads, one it
//   refuses ends the door with 0 before anything is loaded;
// - after a lock-out and five minutes taken off, a host's text file is as
//   it came and no EXITINFO.BBS is left beside it; a QuickBBS file keeps
//   its 903 bytes and every byte but the level's and the minutes used.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <iterator>
#include <span>
#include <string>

#include "door/dropfile/drop_file.h"
#include "door/frame/ra_data.h"
#include "door/frame/records.h"
#include "door/frame/session.h"
#include "tests/fuzz/fuzz_pc.h"

namespace {

using door::DropFormat;
using zevfuzz::Finding;

constexpr int kNotEnded = -1;
constexpr size_t kQuickBbsSize = 903;

struct Kind {
  const char* name;
  DropFormat format;
  const char* bbsDev;  // BBSDEV_DRP's value, or null
};

const Kind kKinds[] = {
    {"DOOR32.SYS", DropFormat::kDoor32, nullptr},
    {"DOOR.SYS", DropFormat::kDoorSys, nullptr},
    {"DORINFO1.DEF", DropFormat::kDorInfo, nullptr},
    {"BBSDEV.DRP", DropFormat::kBbsDev, "BBSDEV.DRP"},
    {"EXITINFO.BBS", DropFormat::kExitInfo, nullptr},
    {"EXITINFO.BBS", DropFormat::kExitInfo, nullptr},  // with DORINFO1.DEF beside it
};

std::span<const uint8_t> Bytes(const std::string& s) {
  return {reinterpret_cast<const uint8_t*>(s.data()), s.size()};
}

void CheckProblem(const std::string& problem, const std::string& file) {
  if (problem.rfind(file, 0) != 0) Finding("a refusal does not name the file first");
  for (char c : problem)
    if (static_cast<unsigned char>(c) < 32 || c == 127) Finding("a refusal carries a control byte");
}

const std::string& NodeDir() {
  static const std::string dir = [] {
    const std::string root = zevfuzz::ScratchRoot();
    std::filesystem::create_directories(root + "/ra");
    std::filesystem::create_directories(root + "/node");
    zevfuzz::WriteFile(root + "/ra/CONFIG.RA", std::string(door::RaConfigRecord::kSize, '\0'));
    setenv("RA", (root + "/ra").c_str(), 1);
    return root + "/node";
  }();
  return dir;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const size_t which = data[0] % std::size(kKinds);
  const Kind& kind = kKinds[which];
  std::string file(reinterpret_cast<const char*>(data) + 1, size - 1);
  std::string companion;
  if (which == 5) {
    if (file.size() < kQuickBbsSize) return 0;
    companion = file.substr(kQuickBbsSize);
    file.resize(kQuickBbsSize);
  }

  door::DropFileLine line;
  std::string problem;
  bool parsed = door::ParseDropFileLine(kind.format, kind.name, Bytes(file), &line, &problem);
  if (!parsed) CheckProblem(problem, kind.name);
  if (parsed && !companion.empty()) {
    door::DropFileLine dorInfo;
    parsed = door::ParseDropFileLine(DropFormat::kDorInfo, "DORINFO1.DEF", Bytes(companion),
                                     &dorInfo, &problem);
    if (!parsed) CheckProblem(problem, "DORINFO1.DEF");
  }

  const std::string& dir = NodeDir();
  for (const auto& entry : std::filesystem::directory_iterator(dir))
    std::filesystem::remove(entry.path());
  zevfuzz::WriteFile(dir + "/" + kind.name, file);
  if (which == 5) zevfuzz::WriteFile(dir + "/DORINFO1.DEF", companion);
  if (kind.bbsDev)
    setenv("BBSDEV_DRP", kind.bbsDev, 1);
  else
    unsetenv("BBSDEV_DRP");

  zevfuzz::InDirectory in(dir);
  zevfuzz::FuzzPc pc(false, true);
  const int code = zevfuzz::ExitCodeOf([] { door::OpenDoorData(); });
  zevfuzz::Trace("door data loaded", door::Session.DoorDataLoaded);
  if (!parsed) {
    // A RemoteAccess-sized file is read as it is: the launcher has nothing
    // to refuse in it.
    if (code != 0 || door::Session.DoorDataLoaded) Finding("a refused file does not halt with 0");
    return 0;
  }
  if (code != kNotEnded || !door::Session.DoorDataLoaded)
    Finding("a file the parse takes does not load");

  const DropFormat format = door::Session.Drop.format;
  door::Session.ExitInfo->SetSecurity(0);
  door::Session.ExitInfo->SetDeductedTime(5);
  if (zevfuzz::ExitCodeOf([] { door::CloseDoorData(); }) != kNotEnded)
    Finding("writing back ended the program");

  const std::string after = zevfuzz::ReadFile(kind.name);
  if (format == DropFormat::kExitInfoQuickBbs) {
    if (after.size() != kQuickBbsSize) Finding("a QuickBBS file lost its size");
    for (size_t i = 0; i < kQuickBbsSize && i < after.size(); ++i)
      if (i != 373 && i != 374 && i != 387 && i != 388 && after[i] != file[i])
        Finding("a QuickBBS byte the door does not own changed");
    if (after.size() >= 375 && (after[373] != 0 || after[374] != 0))
      Finding("the lock-out is not in the QuickBBS file");
  } else if (format == DropFormat::kExitInfoRa) {
    if (after.size() != door::ExitInfoRecord::kSize) Finding("a RemoteAccess file lost its size");
  } else {
    if (after != file) Finding("a host's text file was written");
    if (std::filesystem::exists("EXITINFO.BBS") || std::filesystem::exists("EXITINFO.$$$"))
      Finding("an EXITINFO.BBS was left beside a host's text file");
  }
  return 0;
}
