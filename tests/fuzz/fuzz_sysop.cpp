// libFuzzer target for the sysop's local keyboard: SysopKeys with every hot
// key, the upload and security dialogs and the user editor, over any drop
// file and any command lines of the board, on a fake clock. The input:
//   byte 0      bit 0 a remote caller (else a local session), bit 1 the
//               drop file as the next 2363 bytes (else a sound caller's
//               record the input patches), bits 2-4 the number of patches;
//   the drop file: 2363 bytes, or patches (offset word, length-1 byte,
//               the bytes);
//   a count byte, then that many CONFIG.RA fields: a field byte (ALT-F1
//               to ALT-F10, chat, upload, node messages), the raw length
//               byte, and up to that many bytes of text;
//   the rest: the sysop's keys, all typed at once. SysopKeys is called
//               while any are left; a dialog or the editor that still
//               waits then gets keys that end it (Backspaces, Esc, N).
//
// Whatever the keys:
// - nothing is written outside the screen and the BIOS data area (in an
//   input that runs no program; a run swaps the door out and back);
// - the drop file on disk is one whole record before every key and at the
//   end;
// - every wait returns, and the door ends only through the exit hook;
// - no program runs: the program runner records the request and returns.
//   Each request must be what a hot key asks for (the command line
//   expanded with QuoteForShell), and the values the expansion inserts
//   may split words only at their own blanks and bring in no active shell
//   character: its shell words and active characters are those of the same
//   expansion with each inserted value's other characters made "x".
#include <sys/stat.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "door/frame/records.h"
#include "door/frame/session.h"
#include "door/frame/text_helpers.h"
#include "door/input/watch.h"
#include "door/sysop/hotkeys.h"
#include "door/text/expand.h"
#include "door/exec/shell_out.h"
#include "tests/fuzz/fuzz_pc.h"

namespace {

using door::ExitInfoRecord;
using door::LString;
using door::RaConfigRecord;
using zevfuzz::Finding;

// Rounds of ending keys before a wait counts as endless: more keys than
// the hang-up takes from a keyboard that never runs dry (4096) besides
// what ends a dialog or the editor.
constexpr int kEndingRounds = 512;
constexpr size_t kMaxTail = 127;
constexpr uint8_t kAltUScan = 22;

// --- The keyboard -----------------------------------------------------------

// The input's keys, then the ending keys; before each of the input's keys
// the drop file on disk must be whole. Every key handed over is logged, for telling which
// command line a program run must have.
class FuzzKeyboard : public platform::host::Keyboard {
 public:
  void Start(const uint8_t* keys, size_t n) {
    keys_.assign(keys, keys + n);
    script_ = n;
    at_ = 0;
    rounds_ = 0;
    log.clear();
  }
  bool ScriptLeft() const { return at_ < script_; }
  bool KeyReady(int64_t) override {
    if (at_ >= keys_.size()) {
      if (++rounds_ > kEndingRounds) Finding("a key wait does not end");
      keys_ += std::string(12, '\b') + "\x1b" + "N";
    }
    return true;
  }
  uint8_t TakeKey() override;
  int PollFds(int*, int) override { return 0; }
  int PendingTimeoutMs(int64_t) override { return -1; }
  std::string log;

 private:
  std::string keys_;
  size_t script_ = 0;  // the input's keys; the ending keys follow
  size_t at_ = 0;
  int rounds_ = 0;
};

#if defined(__clang__)
__attribute__((no_sanitize("coverage")))
#endif
void CheckDropFile() {
  struct stat st;
  if (stat("EXITINFO.BBS", &st) != 0 || st.st_size != static_cast<off_t>(ExitInfoRecord::kSize))
    Finding("the drop file on disk is not one whole record");
}

// The drop file is looked at before each of the input's keys (the ending
// keys, thousands for a hang-up that empties the keyboard, are not).
uint8_t FuzzKeyboard::TakeKey() {
  if (at_ < script_) CheckDropFile();
  const uint8_t key = static_cast<uint8_t>(keys_[at_++]);
  log += static_cast<char>(key);
  return key;
}

// A caller's line that takes everything, never sends, and whose carrier
// goes with DTR, as a modem's does.
class DroppingLine : public platform::host::Line {
 public:
  size_t Write(const uint8_t*, size_t n) override { return n; }
  void WaitWritable(int) override {}
  bool ByteReady() override { return false; }
  int ReadByte() override { return -1; }
  bool Carrier() override { return dtr_; }
  void SetDtr(bool on) override { dtr_ = on; }
  void PurgeInput() override {}
  void PurgeOutput() override {}
  int PollFd() const override { return -1; }

 private:
  bool dtr_ = true;
};

// --- A POSIX shell's view of a command line ---------------------------------

// The words a shell makes of a text, and the characters it acts on, in
// order: operators, expansions, globs, a comment or tilde at a word's
// start; and the quote left open at the end, if any.
struct Shape {
  int words = 0;
  std::string active;
  char open = 0;
  bool operator==(const Shape& o) const {
    return words == o.words && active == o.active && open == o.open;
  }
};

Shape ShellShape(const std::string& s) {
  Shape r;
  bool inWord = false;
  char quote = 0;
  auto startWord = [&] {
    if (!inWord) {
      inWord = true;
      ++r.words;
    }
  };
  for (size_t i = 0; i < s.size(); ++i) {
    const char c = s[i];
    if (quote == '\'') {
      if (c == '\'') quote = 0;
      continue;
    }
    if (quote == '"') {
      if (c == '\\' && i + 1 < s.size() && std::strchr("$`\"\\\n", s[i + 1])) {
        ++i;
      } else if (c == '"') {
        quote = 0;
      } else if (c == '$' || c == '`') {
        r.active += c;
      }
      continue;
    }
    if (c == '\\') {
      if (i + 1 < s.size()) {
        if (s[i + 1] != '\n') startWord();  // a backslash-newline joins lines
        ++i;
      } else {
        startWord();  // a backslash at the very end stands for itself
      }
      continue;
    }
    if (c == ' ' || c == '\t') {
      inWord = false;
      continue;
    }
    if (std::strchr("|&;<>()\n", c)) {
      r.active += c;
      inWord = false;
      continue;
    }
    if (!inWord && (c == '#' || c == '~')) r.active += c;
    startWord();
    if (std::strchr("$`*?[", c)) r.active += c;
    if (c == '\'' || c == '"') quote = c;
  }
  r.open = quote;
  return r;
}

// An inserted value with its blanks and its plain characters (those a
// shell passes on as they are) kept and every other character made
// harmless. A plain first character still forms the same code with a
// "*" the command line has before the value.
bool Plain(uint8_t c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
         std::strchr("-_./,:+%", c) != nullptr;
}

LString Harmless(const LString& value, door::ShellQuoting) {
  LString out;
  for (int i = 0; i < value.size(); ++i) {
    const uint8_t c = value[i];
    out += static_cast<char>(c == ' ' || (c != 0 && Plain(c)) ? c : 'x');
  }
  return out;
}

std::string Str(const LString& s) {
  return std::string(reinterpret_cast<const char*>(s.data()), static_cast<size_t>(s.size()));
}

// A text for a report, with its control bytes as \xNN.
std::string Shown(const std::string& s) {
  std::string out;
  for (unsigned char c : s) {
    char hex[8];
    std::snprintf(hex, sizeof hex, "\\x%02x", c);
    out += c < 32 || c == 127 ? std::string(hex) : std::string(1, static_cast<char>(c));
  }
  return out;
}

// --- Which command line a run must have -------------------------------------

// The upload dialog's field as the keys from `from` leave it, when they
// end it with Enter exactly at the last key.
bool UploadName(const std::string& keys, size_t from, std::string* name) {
  std::string text;
  size_t pos = 0;
  for (size_t i = from; i < keys.size();) {
    const uint8_t k = static_cast<uint8_t>(keys[i++]);
    if (k == 0) {
      if (i >= keys.size()) return false;
      switch (static_cast<uint8_t>(keys[i++])) {
        case 77:
          ++pos;
          break;
        case 75:
          if (pos > 0) --pos;
          break;
        case 71:
          pos = 0;
          break;
        case 79:
          pos = text.size();
          break;
        case 83:
          if (pos < text.size()) text.erase(pos, 1);
          break;
        default:
          break;
      }
      if (pos > text.size()) pos = text.size();
    } else if (k == 8) {
      if (pos > 0) text.erase(--pos, 1);
    } else if (k == 27) {
      return false;
    } else if (k == 13) {
      if (i != keys.size()) return false;
      *name = text;
      return true;
    } else if (text.size() < 68) {
      text.insert(pos++, 1, static_cast<char>(k));
    }
  }
  return false;
}

struct Run {
  size_t logAt = 0;  // keys handed over before the previous run
  int runs = 0;
};
Run gRun;
FuzzKeyboard gKeyboard;

void CheckRun(const platform::pc::ExecRequest& request) {
  ++gRun.runs;
  zevfuzz::Trace("program run", gRun.runs);
  const RaConfigRecord* config = door::Session.RaConfig.get();
  std::vector<LString> candidates = {LString()};
  if (config) {
    for (int k = 1; k <= 10; ++k) candidates.push_back(config->SysopKeyCommand(k));
    candidates.push_back(config->ChatCommand());
    const std::string& log = gKeyboard.log;
    for (size_t p = gRun.logAt; p + 1 < log.size(); ++p) {
      std::string name;
      if (log[p] == 0 && static_cast<uint8_t>(log[p + 1]) == kAltUScan &&
          UploadName(log, p + 2, &name) && !name.empty())
        candidates.push_back(config->UploadCommand() + " " + LString(name));
    }
  }
  gRun.logAt = gKeyboard.log.size();
  bool matched = false;
  for (const LString& command : candidates) {
    door::CommandLineReport report;
    const LString quoted = door::ExpandCommandLine(command, door::QuoteForShell, &report);
    const std::string full = command.empty() ? std::string() : "/C " + Str(quoted);
    const std::string tail = full.substr(0, kMaxTail);
    if (tail != request.tail) continue;
    matched = true;
    // A line is cut only where no value went in: the values never decide
    // which end of the sysop's command is lost.
    if (report.valueInserted && (report.cut || full.size() > kMaxTail)) {
      std::fprintf(stderr, "command: %s\nexpanded: %s\n", Shown(Str(command)).c_str(),
                   Shown(Str(quoted)).c_str());
      Finding("a command line cut after a value went in was run");
    }
    const Shape expected = ShellShape(Str(door::ExpandCommandLine(command, Harmless)));
    const Shape got = ShellShape(Str(quoted));
    if (!(expected == got)) {
      std::fprintf(stderr, "command: %s\nexpanded: %s\nwords %d/%d active [%s]/[%s]\n",
                   Shown(Str(command)).c_str(), Shown(Str(quoted)).c_str(), got.words,
                   expected.words, Shown(got.active).c_str(), Shown(expected.active).c_str());
      Finding("an inserted value changes the shell's words or brings in a shell character");
    }
  }
  if (!matched) {
    std::fprintf(stderr, "tail: %s\n", request.tail.c_str());
    Finding("a program run that no hot key asked for");
  }
}

// --- The records ------------------------------------------------------------

ExitInfoRecord SoundCaller() {
  ExitInfoRecord r;
  r.SetUserName("Joe Caller");
  r.SetHandle("Joe");
  r.SetLocation("Testville");
  r.SetSecurity(50);
  r.SetTimeLimit(60);
  r.SetCalls(12);
  r.SetDataPhone("555-1234");
  return r;
}

// Offsets of the CONFIG.RA texts a field byte picks: ALT-F1 .. ALT-F10,
// chat, upload, node messages.
size_t ConfigTextOffset(uint8_t field) {
  const int k = field % 13;
  if (k < 10) return 1552 + 61 * static_cast<size_t>(k);
  if (k == 10) return 2822;
  if (k == 11) return 5167;
  return 3027;
}

// Whether the memory beside the BIOS data area and the screen is as it
// was loaded. Kept out of the coverage the fuzzer steers by.
#if defined(__clang__)
__attribute__((no_sanitize("coverage")))
#endif
bool SameOutsideScreen(const uint8_t* now, const uint8_t* loaded) {
  using platform::pc::kBiosData;
  using platform::pc::kScreenBytes;
  using platform::pc::kTextScreen;
  const uint32_t ranges[][2] = {
      {0, kBiosData}, {kBiosData + 0x100, kTextScreen}, {kTextScreen + kScreenBytes, 1u << 20}};
  for (const auto& r : ranges)
    if (std::memcmp(now + r[0], loaded + r[0], r[1] - r[0]) != 0) return false;
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  static const std::string dir = [] {
    std::string d = zevfuzz::ScratchRoot() + "/node";
    std::filesystem::create_directories(d);
    setenv("ZEVDOOR_DRIVE_C", zevfuzz::ScratchRoot().c_str(), 1);
    return d;
  }();
  zevfuzz::InDirectory inNode(dir);
  const uint8_t control = data[0];
  size_t at = 1;
  ExitInfoRecord record;
  if (control & 2) {
    const size_t n = std::min(size - at, ExitInfoRecord::kSize);
    std::copy(data + at, data + at + n, record.bytes.begin());
    at += n;
  } else {
    record = SoundCaller();
    const int patches = (control >> 2) & 7;
    for (int p = 0; p < patches && at + 3 <= size; ++p) {
      const size_t offset = (data[at] | (data[at + 1] << 8)) % ExitInfoRecord::kSize;
      const size_t length = std::min<size_t>(data[at + 2] % 16 + 1, size - at - 3);
      at += 3;
      for (size_t i = 0; i < length && offset + i < ExitInfoRecord::kSize; ++i)
        record.bytes[offset + i] = data[at + i];
      at += length;
    }
  }
  auto config = std::make_unique<RaConfigRecord>();
  config->SetInactivityTimeout(300);
  config->SetStatusBarForeground(15);
  config->SetStatusBarBackground(1);
  if (at < size) {
    const int fields = data[at++] % 16;
    for (int f = 0; f < fields && at + 2 <= size; ++f) {
      const size_t offset = ConfigTextOffset(data[at]);
      const uint8_t length = data[at + 1];
      at += 2;
      config->bytes[offset] = length;
      for (size_t i = 0; i < length && at < size && offset + 1 + i < RaConfigRecord::kSize; ++i)
        config->bytes[offset + 1 + i] = data[at++];
    }
  }
  zevfuzz::WriteFile(dir + "/EXITINFO.BBS", record.bytes.data(), ExitInfoRecord::kSize);
  zevfuzz::RemoveFile(dir + "/EXITINFO.$$$");

  zevtest::FakeClock clock;
  zevfuzz::SetInputStart(clock);
  gKeyboard.Start(data + at, size - at);
  gRun = Run{};
  platform::pc::HostPieces pieces;
  pieces.clock = &clock;
  pieces.keyboard = &gKeyboard;
  pieces.copyConsoleToStdout = false;
  auto pc = std::make_unique<platform::pc::Pc>(pieces);
  pc->SetExitHook([](int code) { throw zevfuzz::ProgramExit{code}; });
  pc->SetProgramRunner([](platform::pc::Pc&, const platform::pc::ExecRequest& request) {
    CheckRun(request);
    return platform::pc::ExecOutcome{};
  });
  pc->programPath = "/board/zevlc";
  pc->LoadProgram();
  platform::pc::InstallPc(pc.get());
  // What the PC's memory holds once the door is loaded: all it may change
  // beside the screen and the BIOS data area is nothing.
  std::vector<uint8_t> loaded(pc->Mem().At(0), pc->Mem().At(0) + (1u << 20));

  door::Session = door::DoorSession{};
  door::Session.Node = 1;
  if (control & 1) {
    pc->Int14().AttachLine(0, std::make_unique<DroppingLine>());
    door::Session.Port = 1;
    door::Session.FossilPort = 1;
    door::Session.BaudRate = 38400;
    door::Session.LocalMode = false;
  } else {
    door::Session.LocalMode = true;
  }
  door::Session.ExitInfo = std::make_unique<ExitInfoRecord>(record);
  door::Session.RaConfig = std::move(config);
  door::Session.DoorDataLoaded = true;
  door::Session.SessionStart = door::SecondsOfDay();
  door::Session.LastActivity = door::Session.SessionStart;

  zevfuzz::ExitCodeOf([] {
    while (gKeyboard.ScriptLeft()) zevfuzz::Trace("key", door::SysopKeys());
  });
  CheckDropFile();
  if (gRun.runs == 0 && !SameOutsideScreen(pc->Mem().At(0), loaded.data()))
    Finding("a write outside the screen");
  door::Session = door::DoorSession{};
  platform::pc::InstallPc(nullptr);
  return 0;
}
