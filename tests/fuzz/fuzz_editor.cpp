// libFuzzer target for the user editor: any drop file, any keys. The first
// byte chooses the record: with its low bit set a sound caller's record
// that the input overwrites in places, otherwise the next 2363 bytes as
// they are. The rest of the input is the sysop's keys, all typed at once.
// When they run out, keys that end any field (Backspaces, Esc, N) follow
// until the editor is done.
//
// Whatever the keys, the editor must return without ending the program;
// every time it reads a key, each cell outside the fields' areas and its
// windows must still be the editor's image, and nothing beside the screen
// may be written; N must leave the drop file exactly as it was, and Y may
// change only the bytes of the 45 fields.
#include <algorithm>
#include <array>
#include <cctype>
#include <cstddef>
#include <cstdint>
#include <string>

#include "door/editor/editor.h"
#include "door/editor/flags.h"
#include "door/editor/user_editor.h"
#include "door/frame/records.h"
#include "door/frame/session.h"
#include "tests/fuzz/fuzz_pc.h"

namespace {

using door::ExitInfoRecord;
using door::LString;
using zevfuzz::Finding;

constexpr uint32_t kScreen = platform::pc::kTextScreen;
constexpr uint32_t kGuard = 512;  // bytes checked on either side of the screen
constexpr int kEndingRounds = 64;

// Cells the editor may change: the field areas of the image, the rest of
// the password line, the sex, the flag strings, the separators of times and
// dates (a record's text may put anything there), the sixth digit of
// Messages posted, the Edit flags window and the save box.
bool MayChange(int column, int row, uint8_t imageChar) {
  if (imageChar == 0xB1) return true;
  if (row == 5 && column >= 13 && column <= 39) return true;
  if (row == 16 && column >= 13 && column <= 19) return true;
  if (row >= 9 && row <= 12 && column >= 13 && column <= 20) return true;
  if (row >= 6 && row <= 10 && (column == 43 || column == 46)) return true;
  if (row == 15 && (column == 46 || column == 49)) return true;
  if (row == 8 && column == 77) return true;
  if (row >= 2 && row <= 20 && column >= 50 && column <= 75) return true;
  if (row >= 7 && row <= 11 && column >= 31 && column <= 48) return true;
  return false;
}

// The image with the cells the editor may change marked, made once.
struct Expected {
  std::array<uint8_t, 4000> image;
  std::array<bool, 2000> free;
};

const Expected& ExpectedScreen() {
  static const Expected expected = [] {
    Expected e{door::editor::EditorScreen(), {}};
    for (int row = 1; row <= 25; ++row)
      for (int column = 1; column <= 80; ++column) {
        const size_t cell = static_cast<size_t>((row - 1) * 80 + column - 1);
        e.free[cell] = MayChange(column, row, e.image[cell * 2]);
      }
    return e;
  }();
  return expected;
}

// Runs before every key, so it is kept out of the coverage the fuzzer
// steers by.
#if defined(__clang__)
__attribute__((no_sanitize("coverage")))
#endif
void CheckScreen() {
  auto& memory = platform::pc::ThePc().Mem();
  const Expected& expected = ExpectedScreen();
  const uint8_t* screen = memory.Screen();
  for (size_t cell = 0; cell < expected.free.size(); ++cell) {
    if (expected.free[cell]) continue;
    if (screen[cell * 2] != expected.image[cell * 2] ||
        screen[cell * 2 + 1] != expected.image[cell * 2 + 1]) {
      std::fprintf(stderr, "cell %zu,%zu\n", cell % 80 + 1, cell / 80 + 1);
      Finding("a cell outside the fields changed");
    }
  }
  for (uint32_t i = 1; i <= kGuard; ++i)
    if (memory.Peek(kScreen - i) != 0 || memory.Peek(kScreen + 4000 + i - 1) != 0)
      Finding("memory beside the screen was written");
}

// The input's keys, then the ending keys; the screen is checked before
// every key the editor takes.
class FuzzKeyboard : public platform::host::Keyboard {
 public:
  void Start(const uint8_t* keys, size_t n) {
    keys_.assign(keys, keys + n);
    at_ = 0;
    rounds_ = 0;
    last_ = 0;
  }
  bool KeyReady(int64_t) override {
    if (at_ >= keys_.size()) {
      if (++rounds_ > kEndingRounds) Finding("the editor does not end");
      keys_ += std::string(12, '\b') + "\x1b" + "N";
    }
    return true;
  }
  uint8_t TakeKey() override {
    CheckScreen();
    last_ = static_cast<uint8_t>(keys_[at_++]);
    return last_;
  }
  int PollFds(int*, int) override { return 0; }
  int PendingTimeoutMs(int64_t) override { return -1; }
  uint8_t last() const { return last_; }

 private:
  std::string keys_;
  size_t at_ = 0;
  int rounds_ = 0;
  uint8_t last_ = 0;
};

ExitInfoRecord SoundCaller() {
  ExitInfoRecord r;
  r.SetUserName("Test Caller");
  r.SetHandle("Tester");
  r.SetLocation("Testville");
  r.SetPassword("SECRET");
  r.SetPasswordCrc(door::PasswordCrc32("SECRET"));
  r.SetSecurity(100);
  r.SetLastTime("10:15");
  r.SetLastDate("12-24-25");
  r.SetComment(LString(std::string(80, 'c')));
  r.SetCalls(12);
  r.SetElapsed(-5);
  r.SetSex(2);
  r.SetDateFormat(3);
  r.SetProtocol('Z');
  r.SetLanguage(1);
  r.SetAttribute3(1);
  return r;
}

// Byte ranges of the fields the editor changes.
bool FieldByte(size_t offset) {
  static const std::pair<size_t, size_t> kRanges[] = {
      {241, 302}, {354, 727}, {1128, 1154}, {1156, 1202}, {1207, 1209}, {1210, 1225},
  };
  for (const auto& [first, last] : kRanges)
    if (offset >= first && offset <= last) return true;
  return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  // The editor works on the drop file of the current directory: the node
  // directory for this input only, so that libFuzzer finds its own paths
  // again in between.
  static const std::string dir = [] {
    std::string d = zevfuzz::ScratchRoot() + "/node";
    std::filesystem::create_directories(d);
    return d;
  }();
  zevfuzz::InDirectory inNode(dir);
  const uint8_t control = data[0];
  size_t at = 1;
  ExitInfoRecord record;
  if (control & 1) {
    record = SoundCaller();
    const int patches = (control >> 1) & 7;
    for (int p = 0; p < patches && at + 3 <= size; ++p) {
      const size_t offset = (data[at] | (data[at + 1] << 8)) % ExitInfoRecord::kSize;
      const size_t length = std::min<size_t>(data[at + 2] % 16 + 1, size - at - 3);
      at += 3;
      for (size_t i = 0; i < length && offset + i < ExitInfoRecord::kSize; ++i)
        record.bytes[offset + i] = data[at + i];
      at += length;
    }
  } else {
    const size_t n = std::min(size - at, ExitInfoRecord::kSize);
    std::copy(data + at, data + at + n, record.bytes.begin());
    at += n;
  }
  const std::string original(record.bytes.begin(), record.bytes.end());
  zevfuzz::WriteFile(dir + "/EXITINFO.BBS", original);
  zevfuzz::RemoveFile(dir + "/EXITINFO.$$$");

  // One PC for every input (a fresh one costs more than the editor run):
  // the screen and the memory beside it start blank each time.
  static zevtest::FakeClock clock;
  static FuzzKeyboard keyboard;
  static platform::pc::Pc& pc = []() -> platform::pc::Pc& {
    platform::pc::HostPieces pieces;
    pieces.clock = &clock;
    pieces.keyboard = &keyboard;
    pieces.copyConsoleToStdout = false;
    static platform::pc::Pc made(pieces);
    made.SetExitHook([](int code) { throw zevfuzz::ProgramExit{code}; });
    return made;
  }();
  clock.SetTime(9, 5, 0);
  keyboard.Start(data + at, size - at);
  std::fill_n(pc.Mem().At(kScreen - kGuard), 4000 + 2 * kGuard, uint8_t{0});
  platform::pc::InstallPc(&pc);
  door::Session = door::DoorSession{};
  door::Session.LocalMode = true;

  const int code = zevfuzz::ExitCodeOf([] { door::UserEditor(); });
  if (code != -1) Finding("the editor ended the program");
  if (!door::Session.WatchEnabled) Finding("the watch stays off after the editor");

  const std::string saved = zevfuzz::ReadFile(dir + "/EXITINFO.BBS");
  const uint8_t answer = static_cast<uint8_t>(std::toupper(keyboard.last()));
  if (answer == 'N' && saved != original) Finding("N changed the drop file");
  if (answer != 'N' && answer != 'Y') Finding("the editor ended without Y or N");
  if (saved.size() != ExitInfoRecord::kSize) Finding("the drop file is not one record");
  for (size_t i = 0; i < saved.size() && i < original.size(); ++i)
    if (saved[i] != original[i] && !FieldByte(i)) Finding("a byte outside the fields changed");

  door::Session = door::DoorSession{};
  platform::pc::InstallPc(nullptr);
  return 0;
}
