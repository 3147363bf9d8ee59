// libFuzzer target for the caller's bytes as they come out of the telnet
// layer: through the FOSSIL driver into RemoteRead, GetKey, Wait and the
// carrier check, on a fake clock, with the drop file's data loaded so that
// the watch runs its endings. The input is a script of steps in time:
//   byte 0: the inactivity timeout, 1 to 64 seconds (low six bits), the
//           carrier going with DTR (bit 6), a modem that hangs up a second
//           after "ATH0" (bit 7);
//   byte 1: the caller's time limit, 0 to 3 minutes (low two bits);
//   then steps, each a control byte: its low three bits the step, the
//   other five an argument a:
//     0 GetKey   1 RemoteRead   2 Wait(4a)   3 RemoteCharReady
//     4 the next byte n, then n bytes arrive 16a ms from now
//     5 the carrier goes 64a ms from now   6 the input is purged
//     7 CarrierCheck
// After the last step the door waits for one more key, with nothing more
// to come: that wait must end too.
//
// Whatever the bytes and their times:
// - every wait ends: within its own time (Wait), at a byte (GetKey and
//   RemoteRead), or by one of the session's endings, well inside the
//   inactivity timeout after the last byte; no wait asks the line again
//   and again without the clock moving;
// - a key is made of the one to three bytes it took: NUL and a scan code,
//   an ANSI cursor key, or else the last byte it took;
// - the session ends only with exit code 0, and only by an ending whose
//   time has come: "WAKE UP!" not before the inactivity timeout after the
//   last byte read, "Time Up" not before the time limit, a carrier-lost
//   ending only once the carrier has gone;
// - the drop file goes back, whole, at the carrier-lost ending and at no
//   other, and no EXITINFO.$$$ is left;
// - nothing is written outside the screen and the BIOS data area.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#include "door/frame/fossil_ops.h"
#include "door/frame/session.h"
#include "door/input/keys.h"
#include "door/input/watch.h"
#include "tests/fuzz/fuzz_pc.h"
#include "tests/support/script_line.h"

namespace {

using zevfuzz::Finding;

// Status questions to the line in a row, with the clock standing still
// and no byte taken, that count as a wait that spins.
constexpr int kSpinQuestions = 2000;
// What an ending may take beyond its limit: the watch's full check comes
// about every half second, a remote hang-up whose modem keeps the line
// tries "+++" and "ATH0" seven times (24.5 s), the carrier-lost report
// stays a second, and the seconds of the clock round.
constexpr int64_t kEndingSlackMs = 30000;

constexpr const char* kWakeUp = "WAKE UP!";
constexpr const char* kTimeUp = "Time Up for today";

// The door's wait ran past its bound; thrown from inside the line.
struct Stuck {
  const char* what;
};

// A scripted line that watches how the door uses it.
class WatchedLine : public zevtest::ScriptLine {
 public:
  explicit WatchedLine(zevtest::FakeClock& clock) : ScriptLine(clock), clock_(clock) {}

  bool ByteReady() override {
    Question();
    return ScriptLine::ByteReady();
  }
  bool Carrier() override {
    Question();
    return ScriptLine::Carrier();
  }
  int ReadByte() override {
    int b = ScriptLine::ReadByte();
    if (b >= 0) {
      taken.push_back(static_cast<uint8_t>(b));
      lastTakenMs = clock_.nowMs;
      questions_ = 0;
    }
    return b;
  }
  size_t Write(const uint8_t* data, size_t n) override {
    size_t took = ScriptLine::Write(data, n);
    if (wakeUpMs < 0 && sent.find(kWakeUp) != std::string::npos) wakeUpMs = clock_.nowMs;
    if (timeUpMs < 0 && sent.find(kTimeUp) != std::string::npos) timeUpMs = clock_.nowMs;
    return took;
  }
  bool CarrierGone() const { return hangUpAtMs >= 0 && clock_.nowMs >= hangUpAtMs; }

  std::vector<uint8_t> taken;
  int64_t lastTakenMs = 0;
  int64_t deadlineMs = 0;
  int64_t wakeUpMs = -1, timeUpMs = -1;

 private:
  void Question() {
    if (clock_.nowMs != lastQuestionMs_) {
      lastQuestionMs_ = clock_.nowMs;
      questions_ = 0;
    }
    if (++questions_ > kSpinQuestions) throw Stuck{"a wait asks the line with no time passing"};
    if (clock_.nowMs > deadlineMs) throw Stuck{"a wait does not end"};
  }
  zevtest::FakeClock& clock_;
  int64_t lastQuestionMs_ = -1;
  int questions_ = 0;
};

class Input {
 public:
  Input(const uint8_t* data, size_t size) : data_(data), size_(size) {}
  bool More() const { return at_ < size_; }
  uint8_t Byte() { return at_ < size_ ? data_[at_++] : 0; }
  std::string Bytes(size_t n) {
    n = std::min(n, size_ - at_);
    std::string out(reinterpret_cast<const char*>(data_ + at_), n);
    at_ += n;
    return out;
  }

 private:
  const uint8_t* data_;
  size_t size_;
  size_t at_ = 0;
};

bool IsCursorKey(int32_t code) {
  return code == 256 + 72 || code == 256 + 80 || code == 256 + 77 || code == 256 + 75;
}

// A key code against the bytes it took: NUL and a scan code make an
// extended key, an ANSI cursor key ends with A to D, and any other key is
// the last byte it took.
void CheckKey(int32_t code, const std::vector<uint8_t>& took) {
  if (took.empty() || took.size() > 3) Finding("a key took no byte or more than three");
  const uint8_t last = took.back();
  if (took.size() == 2 && took[0] == 0) {
    if (code != 256 + last) Finding("NUL and a scan code are not that extended key");
  } else if (IsCursorKey(code)) {
    if (last < 'A' || last > 'D') Finding("a cursor key not ended by A to D");
  } else if (code != last) {
    Finding("a key is not the last byte it took");
  }
}

struct Script {
  int inactivitySeconds;
  int limitMinutes;
};

// The node directory the session runs in, where an ending that hands the
// drop file back writes it.
const std::string& NodeDir() {
  static const std::string dir = [] {
    std::string d = zevfuzz::ScratchRoot() + "/node";
    std::filesystem::create_directories(d);
    return d;
  }();
  return dir;
}

std::string DropFile() {
  return NodeDir() + "/EXITINFO.BBS";
}

// Whether the local screen shows the carrier-lost report.
bool CarrierLostReport() {
  std::string text;
  const uint8_t* screen = platform::pc::ThePc().Mem().Screen();
  for (int i = 0; i < 80 * 25; ++i) text += static_cast<char>(screen[i * 2]);
  return text.find("Error Carrier Lost") != std::string::npos;
}

// The ending the door took, against the times that allow it. Only the
// carrier-lost ending hands the drop file back, and then whole.
void CheckEnding(int code, const WatchedLine& line, const Script& s, const std::string& image) {
  if (code != 0) Finding("the session ended with an exit code other than 0");
  const bool lost = CarrierLostReport();
  if (lost && !line.CarrierGone()) Finding("the carrier-lost ending with the carrier there");
  if (line.wakeUpMs >= 0) {
    if (line.wakeUpMs < line.lastTakenMs + (s.inactivitySeconds - 1) * 1000)
      Finding("the inactivity ending came before the timeout");
  } else if (line.timeUpMs >= 0) {
    if (line.timeUpMs < s.limitMinutes * 60000 - 1000) Finding("the time ran out too soon");
  } else if (!lost) {
    Finding("the session ended without a reason");
  }
  const bool written = std::filesystem::exists(DropFile());
  if (written != lost) Finding("the drop file handed back at the wrong ending");
  if (written && zevfuzz::ReadFile(DropFile()) != image)
    Finding("the drop file handed back is not whole");
  if (std::filesystem::exists(NodeDir() + "/EXITINFO.$$$")) Finding("EXITINFO.$$$ left");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  zevfuzz::InDirectory inNode(NodeDir());
  zevfuzz::RemoveFile(DropFile());
  Input in(data, size);
  zevfuzz::FuzzPc fuzzPc(false, true);
  zevtest::FakeClock& clock = fuzzPc.clock();
  auto owned = std::make_unique<WatchedLine>(clock);
  WatchedLine& line = *owned;
  fuzzPc.pc().Int14().AttachLine(0, std::move(owned));
  door::Session.Port = 1;
  door::Session.FossilPort = 1;
  door::Session.BaudRate = 38400;
  door::Session.LocalMode = false;

  const uint8_t setup = in.Byte();
  Script s{(setup & 0x3F) + 1, in.Byte() & 3};
  line.dropsWithDtr = (setup & 0x40) != 0;
  if (setup & 0x80) line.modemHangUpMs = 1000;
  zevtest::LoadSessionData();
  door::Session.ExitInfo->SetTimeLimit(static_cast<uint16_t>(s.limitMinutes));
  door::Session.ExitInfo->SetUserName("Fuzz Caller");
  const std::string image(door::Session.ExitInfo->bytes.begin(),
                          door::Session.ExitInfo->bytes.end());
  door::Session.RaConfig->SetInactivityTimeout(static_cast<uint16_t>(s.inactivitySeconds));

  int64_t lastArrivalMs = 0;
  int code = -1;
  try {
    bool last = false;
    while (code == -1 && !last) {
      last = !in.More();
      const uint8_t control = last ? 0 : in.Byte();
      const int step = control & 7;
      const int a = control >> 3;
      const int64_t startMs = clock.nowMs;
      line.deadlineMs =
          std::max(startMs, lastArrivalMs) + s.inactivitySeconds * 1000 + kEndingSlackMs;
      const size_t takenBefore = line.taken.size();
      zevfuzz::Trace("step", step);
      zevfuzz::Trace("  at ms", static_cast<int>(startMs));
      switch (step) {
        case 0: {
          int32_t key = 0;
          code = zevfuzz::ExitCodeOf([&] { key = door::GetKey(); });
          if (code == -1)
            CheckKey(key, std::vector<uint8_t>(line.taken.begin() + takenBefore, line.taken.end()));
          break;
        }
        case 1: {
          uint8_t b = 0;
          code = zevfuzz::ExitCodeOf([&] { b = door::RemoteRead(); });
          if (code == -1 && (line.taken.size() != takenBefore + 1 || line.taken.back() != b))
            Finding("RemoteRead did not give the one byte it took");
          break;
        }
        case 2: {
          code = zevfuzz::ExitCodeOf([&] { door::Wait(4 * a); });
          const int64_t took = clock.nowMs - startMs;
          if (code == -1 && took > 40 * a + 20) Finding("Wait outlasted its time");
          if (code == -1 && line.incoming.empty() && took < 40 * a - 10)
            Finding("Wait ended early with nothing waiting");
          break;
        }
        case 3:
          code = zevfuzz::ExitCodeOf([] { door::RemoteCharReady(); });
          break;
        case 4: {
          std::string bytes = in.Bytes(in.Byte());
          if (!bytes.empty()) {
            line.ReceiveAfter(16 * a, bytes);
            lastArrivalMs = std::max(lastArrivalMs, clock.nowMs + 16 * a);
          }
          break;
        }
        case 5:
          if (line.hangUpAtMs < 0) line.hangUpAtMs = clock.nowMs + 64 * a;
          break;
        case 6:
          door::FossilPurgeInput();
          break;
        default:
          code = zevfuzz::ExitCodeOf([] { door::CarrierCheck(); });
          if (code == -1 && line.CarrierGone()) Finding("CarrierCheck passed without a carrier");
          break;
      }
      if (code != -1) CheckEnding(code, line, s, image);
    }
  } catch (const Stuck& stuck) {
    zevfuzz::Trace("stuck at ms", static_cast<int>(clock.nowMs));
    Finding(stuck.what);
  } catch (const std::runtime_error& e) {
    Finding(e.what());
  }
  if (!fuzzPc.OnlyScreenAndBiosDataWritten()) Finding("a write outside the screen");
  return 0;
}
