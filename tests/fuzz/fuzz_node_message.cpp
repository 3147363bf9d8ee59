// libFuzzer target for the online messages RemoteAccess leaves for a node:
// ShowNodeMessage with a NODE<n>.RA of any bytes, found through any form of
// the message directory, for any node number. The input:
//   byte 0   the node number (0-255);
//   byte 1   bit 0 a remote caller, bit 1 the file read-only, bit 2 the
//            file there at all, bits 3-5 the directory's form: C:\RA\SEM,
//            C:\RA\SEM\, c:/ra/sem/, C:\RA\\SEM\\, sem (relative, small
//            letters), the current directory (.), and from the input
//            (a length byte and that many bytes; 6 and 7);
//   byte 2   how many of the keys after go to the sysop's keyboard (the
//            rest are the caller's bytes);
//   then     the keys, a length byte first; the rest is the file.
// When the keys run out, the sysop's keyboard gives Esc whenever asked.
//
// Whatever the bytes: ShowNodeMessage returns or ends the program only
// through the exit hook, nothing beside the screen and the BIOS data area
// is written, and a file that could be shown is gone afterwards unless it
// is read-only.
#include <sys/stat.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "door/frame/records.h"
#include "door/frame/session.h"
#include "door/input/watch.h"
#include "door/sysop/node_message.h"
#include "tests/fuzz/fuzz_pc.h"

namespace {

using door::LString;
using zevfuzz::Finding;

constexpr int kMaxEndingKeys = 100000;

// The sysop's keys, then Esc for ever (up to a bound that a wait without
// end would pass).
class ScriptKeyboard : public platform::host::Keyboard {
 public:
  void Start(const std::string& keys) {
    keys_ = keys;
    at_ = 0;
    ending_ = 0;
  }
  bool KeyReady(int64_t) override { return true; }
  uint8_t TakeKey() override {
    if (at_ < keys_.size()) return static_cast<uint8_t>(keys_[at_++]);
    if (++ending_ > kMaxEndingKeys) Finding("the door keeps reading keys");
    return 27;
  }
  int PollFds(int*, int) override { return 0; }
  int PendingTimeoutMs(int64_t) override { return -1; }

 private:
  std::string keys_;
  size_t at_ = 0;
  int ending_ = 0;
};

// The caller's bytes, then nothing, with the carrier kept.
class ScriptLine : public platform::host::Line {
 public:
  explicit ScriptLine(std::string bytes) : bytes_(std::move(bytes)) {}
  size_t Write(const uint8_t*, size_t n) override { return n; }
  void WaitWritable(int) override {}
  bool ByteReady() override { return at_ < bytes_.size(); }
  int ReadByte() override { return at_ < bytes_.size() ? static_cast<uint8_t>(bytes_[at_++]) : -1; }
  bool Carrier() override { return true; }
  void SetDtr(bool) override {}
  void PurgeInput() override { at_ = bytes_.size(); }
  void PurgeOutput() override {}
  int PollFd() const override { return -1; }

 private:
  std::string bytes_;
  size_t at_ = 0;
};

ScriptKeyboard gKeyboard;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 4) return 0;
  static const std::string root = [] {
    const std::string& r = zevfuzz::ScratchRoot();
    std::filesystem::create_directories(r + "/node");
    std::filesystem::create_directories(r + "/RA/SEM");
    std::filesystem::create_directories(r + "/node/sem");
    setenv("ZEVDOOR_DRIVE_C", r.c_str(), 1);
    return r;
  }();
  zevfuzz::InDirectory inNode(root + "/node");
  const int node = data[0];
  const uint8_t flags = data[1];
  const size_t sysopKeys = data[2];
  size_t at = 3;
  const bool remote = flags & 1, readOnly = flags & 2, present = flags & 4;

  LString directory;
  std::string hostDir;  // where the file goes, "" for a directory of the input
  switch ((flags >> 3) & 7) {
    case 0:
      directory = "C:\\RA\\SEM";
      hostDir = root + "/RA/SEM";
      break;
    case 1:
      directory = "C:\\RA\\SEM\\";
      hostDir = root + "/RA/SEM";
      break;
    case 2:
      directory = "c:/ra/sem/";
      hostDir = root + "/RA/SEM";
      break;
    case 3:
      directory = "C:\\RA\\\\SEM\\\\";
      hostDir = root + "/RA/SEM";
      break;
    case 4:
      directory = "sem";
      hostDir = root + "/node/sem";
      break;
    case 5:
      directory = ".";
      hostDir = root + "/node";
      break;
    default: {
      const size_t want = data[at++];
      const size_t n = std::min(want, size - at);
      directory = LString(data + at, static_cast<int>(n));
      at += n;
      hostDir = root + "/RA/SEM";  // the file put where the sound forms look
      break;
    }
  }
  std::string keys, callerBytes;
  if (at < size) {
    const size_t want = data[at++];
    const size_t n = std::min(want, size - at);
    const size_t local = std::min(n, sysopKeys);
    keys.assign(reinterpret_cast<const char*>(data + at), local);
    callerBytes.assign(reinterpret_cast<const char*>(data + at + local), n - local);
    at += n;
  }
  const std::string file = hostDir + "/NODE" + std::to_string(node) + ".RA";
  for (const char* d : {"/RA/SEM", "/node/sem", "/node"})
    for (const auto& entry : std::filesystem::directory_iterator(root + d))
      if (entry.is_regular_file() && entry.path().filename().string().rfind("NODE", 0) == 0) {
        std::filesystem::permissions(entry.path(), std::filesystem::perms::owner_all);
        std::filesystem::remove(entry.path());
      }
  if (present) {
    zevfuzz::WriteFile(file, data + at, size - at);
    if (readOnly) chmod(file.c_str(), 0444);
  }

  gKeyboard.Start(keys);
  zevtest::FakeClock clock;
  zevfuzz::SetInputStart(clock);
  platform::pc::HostPieces pieces;
  pieces.clock = &clock;
  pieces.keyboard = &gKeyboard;
  pieces.copyConsoleToStdout = false;
  platform::pc::Pc pc(pieces);
  pc.SetExitHook([](int code) { throw zevfuzz::ProgramExit{code}; });
  pc.SetProgramRunner([](platform::pc::Pc&, const platform::pc::ExecRequest&) {
    Finding("a program run");
    return platform::pc::ExecOutcome{};
  });
  platform::pc::InstallPc(&pc);
  door::Session = door::DoorSession{};
  door::Session.Node = static_cast<int16_t>(node);
  if (remote) {
    pc.Int14().AttachLine(0, std::make_unique<ScriptLine>(callerBytes));
    door::Session.Port = 1;
    door::Session.FossilPort = 1;
    door::Session.BaudRate = 38400;
    door::Session.LocalMode = false;
  } else {
    door::Session.LocalMode = true;
  }
  door::Session.RaConfig = std::make_unique<door::RaConfigRecord>();
  door::Session.RaConfig->SetNodeMessagePath(directory);
  door::Session.RaConfig->SetInactivityTimeout(300);
  door::Session.SessionStart = door::SecondsOfDay();
  door::Session.LastActivity = door::Session.SessionStart;

  const int code = zevfuzz::ExitCodeOf([] { door::ShowNodeMessage(); });
  zevfuzz::Trace("ended", code);

  // Nothing beside the screen and the BIOS data area: the PC's memory
  // starts zero and the door loads no program here.
  {
    using platform::pc::kBiosData;
    using platform::pc::kScreenBytes;
    using platform::pc::kTextScreen;
    static const uint8_t zeros[4096] = {};
    auto zero = [&](uint32_t from, uint32_t to) {
      for (uint32_t a = from; a < to;) {
        const uint32_t n = std::min<uint32_t>(to - a, sizeof zeros);
        if (std::memcmp(pc.Mem().At(a), zeros, n) != 0) return false;
        a += n;
      }
      return true;
    };
    if (!zero(0, kBiosData) || !zero(kBiosData + 0x100, kTextScreen) ||
        !zero(kTextScreen + kScreenBytes, 1u << 20))
      Finding("a write outside the screen");
  }
  // A sound form of the directory names the file: shown, it must be gone.
  const bool sound = ((flags >> 3) & 7) < 6;
  if (present && sound && code == -1) {
    struct stat st;
    const bool there = stat(file.c_str(), &st) == 0;
    if (readOnly && !there) Finding("a read-only message was deleted");
    if (!readOnly && there) Finding("a message stays after it was shown");
  }
  door::Session = door::DoorSession{};
  platform::pc::InstallPc(nullptr);
  return 0;
}
