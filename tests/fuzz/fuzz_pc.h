// What the fuzz targets share: a PC on fake host pieces with a fresh
// session for every input, program endings turned into an exception the
// target catches, and a scratch directory (made once, removed at exit) for
// the files a parser reads. Built without GoogleTest, so only the
// GoogleTest-free fake clock comes from tests/support. Every target
// includes it once: it also holds the targets' LLVMFuzzerInitialize.
#pragma once

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "door/frame/session.h"
#include "platform/host/clock.h"
#include "platform/host/keyboard.h"
#include "platform/host/line.h"
#include "platform/pc/pc.h"
#include "tests/support/fake_clock.h"

namespace zevfuzz {

// Thrown by the PC's exit hook in place of std::exit.
struct ProgramExit {
  int code;
};

// The sysop presses Enter whenever the door asks for a key: every page and
// prompt moves on, and no hot key (which could start a program) is ever
// pressed.
class EnterKeyboard : public platform::host::Keyboard {
 public:
  bool KeyReady(int64_t) override { return true; }
  uint8_t TakeKey() override { return 13; }
  int PollFds(int*, int) override { return 0; }
  int PendingTimeoutMs(int64_t) override { return -1; }
};

// A caller's line that takes everything, never sends and keeps its carrier.
class SinkLine : public platform::host::Line {
 public:
  size_t Write(const uint8_t*, size_t n) override {
    sent += n;
    return n;
  }
  void WaitWritable(int) override {}
  bool ByteReady() override { return false; }
  int ReadByte() override { return -1; }
  bool Carrier() override { return true; }
  void SetDtr(bool) override {}
  void PurgeInput() override {}
  void PurgeOutput() override {}
  int PollFd() const override { return -1; }
  size_t sent = 0;
};

// A local keyboard on which nobody types.
class SilentKeyboard : public platform::host::Keyboard {
 public:
  bool KeyReady(int64_t) override { return false; }
  uint8_t TakeKey() override { return 0; }
  int PollFds(int*, int) override { return 0; }
  int PendingTimeoutMs(int64_t) override { return -1; }
};

// Every input starts on Friday 3 January 2025, 09:05:00.00.
inline void SetInputStart(zevtest::FakeClock& clock) {
  clock.wall.year = 2025;
  clock.wall.month = 1;
  clock.wall.day = 3;
  clock.wall.dayOfWeek = 5;
  clock.SetTime(9, 5, 0);
}

// One input's PC: installed with a fresh session on construction, removed
// again on destruction (which also closes every file the door left open).
class FuzzPc {
 public:
  // remote: a SinkLine on COM1; silent: nobody at the local keyboard (else
  // the sysop answers every wait with Enter).
  explicit FuzzPc(bool remote, bool silent = false) {
    SetInputStart(clock_);
    platform::pc::HostPieces pieces;
    pieces.clock = &clock_;
    pieces.keyboard = silent ? static_cast<platform::host::Keyboard*>(&silent_) : &keyboard_;
    pieces.copyConsoleToStdout = false;
    pc_ = std::make_unique<platform::pc::Pc>(pieces);
    pc_->SetExitHook([](int code) { throw ProgramExit{code}; });
    pc_->programPath = "/board/zevlc";
    platform::pc::InstallPc(pc_.get());
    door::Session = door::DoorSession{};
    door::Session.Node = 1;
    if (remote) {
      pc_->Int14().AttachLine(0, std::make_unique<SinkLine>());
      door::Session.Port = 1;
      door::Session.FossilPort = 1;
      door::Session.BaudRate = 38400;
      door::Session.LocalMode = false;
    } else {
      door::Session.Port = 0;
      door::Session.BaudRate = 0;
      door::Session.LocalMode = true;
    }
  }
  ~FuzzPc() {
    door::Session = door::DoorSession{};
    platform::pc::InstallPc(nullptr);
  }
  FuzzPc(const FuzzPc&) = delete;
  FuzzPc& operator=(const FuzzPc&) = delete;

  platform::pc::Pc& pc() { return *pc_; }
  zevtest::FakeClock& clock() { return clock_; }

  // True when nothing but the BIOS data area and the text screen of page 0
  // was written: the rest of the PC's memory starts zero and must stay so.
  bool OnlyScreenAndBiosDataWritten() {
    platform::pc::Memory& mem = pc_->Mem();
    using platform::pc::kBiosData;
    using platform::pc::kScreenBytes;
    using platform::pc::kTextScreen;
    return Zero(mem, 0, kBiosData) && Zero(mem, kBiosData + 0x100, kTextScreen) &&
           Zero(mem, kTextScreen + kScreenBytes, 1u << 20);
  }

 private:
  static bool Zero(platform::pc::Memory& mem, uint32_t from, uint32_t to) {
    static const uint8_t zeros[4096] = {};
    for (uint32_t a = from; a < to;) {
      uint32_t n = to - a < sizeof zeros ? to - a : static_cast<uint32_t>(sizeof zeros);
      if (std::memcmp(mem.At(a), zeros, n) != 0) return false;
      a += n;
    }
    return true;
  }

  zevtest::FakeClock clock_;
  EnterKeyboard keyboard_;
  SilentKeyboard silent_;
  std::unique_ptr<platform::pc::Pc> pc_;
};

// Runs fn; the exit code when it ended the program, -1 when it returned.
template <typename Fn>
int ExitCodeOf(Fn&& fn) {
  try {
    fn();
  } catch (const ProgramExit& e) {
    return e.code;
  }
  return -1;
}

// The fuzzer's own current directory, where libFuzzer keeps its corpus and
// artifact paths relative to. A target that runs the door in a directory
// of its own goes there for each input only (InDirectory), and a finding
// comes back here before the fuzzer saves the input.
inline const std::string& StartDir() {
  static const std::string dir = std::filesystem::current_path().string();
  return dir;
}

// A path of the command line as it was meant: from the fuzzer's own
// directory.
inline std::string FromStartDir(const std::string& path) {
  if (!path.empty() && path[0] == '/') return path;
  return path.empty() ? StartDir() : StartDir() + "/" + path;
}

// libFuzzer's command line with every path made absolute. libFuzzer opens
// its corpus directories, inputs and artifacts only when it needs them,
// relative to the current directory of that moment; a target that runs
// the door in a directory of its own would otherwise write a new input,
// a crash or a time-out there (to be removed with the scratch directory),
// or not find its corpus at all. The artifacts go to the fuzzer's own
// directory unless a prefix says otherwise. Nothing after
// -ignore_remaining_args=1 is libFuzzer's, so it is left as it is.
inline std::vector<std::string> ArgumentsFromStartDir(const std::vector<std::string>& args) {
  static const char* const kPathFlags[] = {"exact_artifact_path", "dict",
                                           "stop_file",           "merge_control_file",
                                           "features_dir",        "mutation_graph_file",
                                           "data_flow_trace",     "collect_data_flow"};
  std::vector<std::string> out;
  bool prefixGiven = false;
  bool forLibFuzzer = true;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    if (i == 0 || !forLibFuzzer || arg.empty()) {
      out.push_back(arg);
      continue;
    }
    if (arg[0] != '-') {
      out.push_back(FromStartDir(arg));  // a corpus directory or an input
      continue;
    }
    const size_t equals = arg.find('=');
    const std::string name = arg.substr(1, equals == std::string::npos ? 0 : equals - 1);
    const std::string value = equals == std::string::npos ? "" : arg.substr(equals + 1);
    if (name == "ignore_remaining_args" && value != "0") forLibFuzzer = false;
    if (name == "artifact_prefix") {
      prefixGiven = true;
      // A prefix may end in a part of a file name, so nothing is added.
      out.push_back("-artifact_prefix=" + (value.empty() ? StartDir() + "/" : FromStartDir(value)));
    } else if (name == "seed_inputs") {
      // A comma-separated list of inputs, or "@" and a file that holds one.
      std::string list;
      if (!value.empty() && value[0] == '@') {
        list = "@" + FromStartDir(value.substr(1));
      } else {
        for (size_t from = 0; from <= value.size();) {
          const size_t comma = std::min(value.find(',', from), value.size());
          if (comma > from)
            list += (list.empty() ? "" : ",") + FromStartDir(value.substr(from, comma - from));
          from = comma + 1;
        }
      }
      out.push_back("-seed_inputs=" + list);
    } else if (!name.empty() && !value.empty() &&
               std::find(std::begin(kPathFlags), std::end(kPathFlags), name) !=
                   std::end(kPathFlags)) {
      out.push_back("-" + name + "=" + FromStartDir(value));
    } else {
      out.push_back(arg);
    }
  }
  if (!prefixGiven && !args.empty())
    out.insert(out.begin() + 1, "-artifact_prefix=" + StartDir() + "/");
  return out;
}

class InDirectory {
 public:
  explicit InDirectory(const std::string& dir) {
    StartDir();
    std::filesystem::current_path(dir);
  }
  ~InDirectory() {
    std::error_code ignored;
    std::filesystem::current_path(StartDir(), ignored);
  }
  InDirectory(const InDirectory&) = delete;
  InDirectory& operator=(const InDirectory&) = delete;
};

// The scratch directory once it is made.
inline std::string& MadeScratch() {
  static std::string made;
  return made;
}

inline void RemoveScratch() {
  std::error_code ignored;
  if (!MadeScratch().empty()) std::filesystem::remove_all(MadeScratch(), ignored);
}

// Scratch directories of fuzzers that were killed (a crash, a time-out, the
// end of a -fork job) cannot remove themselves; each name holds its
// process id, so a later fuzzer removes those whose process is gone.
inline void RemoveOrphans(const std::string& dir) {
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator(dir, ec)) {
    std::string name = entry.path().filename().string();
    if (name.rfind("zevfuzz.", 0) != 0) continue;
    char* end = nullptr;
    long pid = std::strtol(name.c_str() + 8, &end, 10);
    if (pid <= 0 || *end != '.') continue;
    if (kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH) {
      std::error_code ignored;
      std::filesystem::remove_all(entry.path(), ignored);
    }
  }
}

// The scratch directory, made on first use in memory-backed storage where
// there is some (inputs are written hundreds of times a second) and
// removed when the fuzzer exits. Its path has no trailing separator.
inline const std::string& ScratchRoot() {
  static const std::string root = [] {
    StartDir();
    const char* base = std::getenv("ZEVFUZZ_TMP");
    std::string dir = base && *base ? base : (access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp");
    RemoveOrphans(dir);
    std::string pattern = dir + "/zevfuzz." + std::to_string(getpid()) + ".XXXXXX";
    if (!mkdtemp(pattern.data())) {
      std::perror("zevfuzz: no scratch directory");
      std::abort();
    }
    MadeScratch() = pattern;
    std::atexit(RemoveScratch);
    return pattern;
  }();
  return root;
}

// With ZEVFUZZ_TRACE set, a target says which way an input went: for
// reading a saved input back, not while fuzzing.
inline void Trace(const char* what, int value = 0) {
  static const bool on = std::getenv("ZEVFUZZ_TRACE") != nullptr;
  if (on) std::fprintf(stderr, "zevfuzz: %s %d\n", what, value);
}

// Ends the fuzzer with a finding: libFuzzer saves the input that did it.
[[noreturn]] inline void Finding(const char* what) {
  std::fprintf(stderr, "fuzz finding: %s\n", what);
  std::fflush(stderr);
  std::error_code ignored;
  std::filesystem::current_path(StartDir(), ignored);
  RemoveScratch();
  std::abort();
}

inline void WriteFile(const std::string& path, const uint8_t* data, size_t size) {
  FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) {
    std::perror(path.c_str());
    std::abort();
  }
  if (size > 0 && std::fwrite(data, 1, size, f) != size) std::abort();
  std::fclose(f);
}

inline void WriteFile(const std::string& path, const std::string& bytes) {
  WriteFile(path, reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
}

inline std::string ReadFile(const std::string& path) {
  std::string out;
  FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) return out;
  char buf[4096];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) out.append(buf, n);
  std::fclose(f);
  return out;
}

inline void RemoveFile(const std::string& path) {
  std::remove(path.c_str());
}

}  // namespace zevfuzz

// Called by libFuzzer before it reads its flags: the command line it then
// reads has only absolute paths (zevfuzz::ArgumentsFromStartDir).
extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
  static std::vector<std::string> args;
  static std::vector<char*> pointers;
  args = zevfuzz::ArgumentsFromStartDir(std::vector<std::string>(*argv, *argv + *argc));
  pointers.clear();
  for (std::string& arg : args) pointers.push_back(arg.data());
  pointers.push_back(nullptr);
  *argc = static_cast<int>(args.size());
  *argv = pointers.data();
  return 0;
}
