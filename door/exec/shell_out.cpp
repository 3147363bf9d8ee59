#include "door/exec/shell_out.h"

#include <string>

#include "door/frame/fossil_ops.h"
#include "door/frame/node_state.h"
#include "door/frame/pc_ops.h"
#include "door/frame/ra_data.h"
#include "door/frame/runtime_error.h"
#include "door/frame/session.h"
#include "door/frame/start.h"
#include "door/input/watch.h"
#include "door/text/expand.h"
#include "platform/pc/pc.h"
#include "door/exec/swap_engine.h"

namespace door {

namespace {

constexpr int kMaxComspec = 128;
constexpr int kMaxTail = 127;

// A command interpreter that is always there on this platform, for a
// board that names none in COMSPEC or SHELL.
constexpr LString kFallbackShell = "/bin/sh";

constexpr LString kTooLongCommand =
    "\xfe Not run: with its values filled in, the command is longer than 127 characters";

// What the command interpreter is handed: "/C" and the command, if any.
LString CommandTail(const LString& command) {
  return command.empty() ? LString() : LString("/C ") + command;
}

bool IsSeparator(uint8_t c) {
  return c == '\\' || c == '/';
}

// Characters a POSIX shell passes on as they are, wherever they stand,
// and that start no code of the expansion ("*" and "@" do).
bool PlainForShell(uint8_t c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
         c == '_' || c == '.' || c == '/' || c == ',' || c == ':' || c == '+' || c == '%';
}

}  // namespace

LString EnvLookup(const LString& name) {
  platform::pc::Pc& pc = platform::pc::ThePc();
  platform::pc::Memory& mem = pc.Mem();
  const uint16_t psp = pc.Arena().DoorPsp();
  uint32_t at = static_cast<uint32_t>(mem.PeekWord((static_cast<uint32_t>(psp) << 4) + 0x2C)) << 4;
  const uint32_t end = at + platform::pc::kMaxEnvironmentBytes;
  while (at < end && mem.Peek(at) != 0) {
    int i = 0;
    while (i < name.size() && mem.Peek(at + i) == name[i]) ++i;
    const bool match = i == name.size() && mem.Peek(at + i) == '=';
    uint32_t p = at;
    while (p < end && mem.Peek(p) != 0) ++p;
    if (match) {
      const uint32_t from = at + static_cast<uint32_t>(name.size()) + 1;
      const uint32_t n = std::min<uint32_t>(p - from, LString::kMax);
      return LString(mem.At(from), n);
    }
    at = p + 1;
  }
  return LString();
}

LString AddBackslash(const LString& path) {
  if (path.empty() || IsSeparator(path[path.size() - 1])) return path;
  return path + "\\";
}

// Bare, a backslash before each special character. Inside double quotes
// only the four characters that keep their meaning there get one, and
// inside single quotes, where nothing can be escaped, a quote of the
// value closes the quotes, stands escaped and opens them again. "*" and
// "@" are followed by an empty pair of the place's quotes besides, so that
// no code of the expansion's later steps can form from the value: taking
// out a "*S" made of a caller's "*" would leave a backslash without its
// character.
LString QuoteForShell(const LString& value, ShellQuoting where) {
  LString out;
  for (int i = 0; i < value.size(); ++i) {
    const uint8_t c = value[i];
    switch (where) {
      case ShellQuoting::kBare:
        if (c != ' ' && !PlainForShell(c)) out += static_cast<char>('\\');
        out += static_cast<char>(c);
        if (c == '*' || c == '@') out += "\"\"";
        break;
      case ShellQuoting::kDouble:
        if (c == '$' || c == '`' || c == '"' || c == '\\') out += static_cast<char>('\\');
        out += static_cast<char>(c);
        if (c == '*' || c == '@') out += "\"\"";
        break;
      case ShellQuoting::kSingle:
        if (c == '\'') {
          out += "'\\''";
        } else {
          out += static_cast<char>(c);
          if (c == '*' || c == '@') out += "''";
        }
        break;
    }
  }
  return out;
}

uint16_t ExecWithSwap(const LString& command) {
  // A run would go without swapping only when DOS had a free block larger
  // than the threshold; none is larger than 65535 paragraphs, so every run
  // swaps.
  static_assert(SwapThreshold == 0xFFFF, "runs without swapping are not part of the door");
  const uint16_t mode = SwapMethods | kSwapKeepEnvironment;

  // TEMP as given: a directory the swap file's name cannot hold is
  // refused by the engine, never cut to some other directory.
  if (Session.SwapDirectory.empty()) Session.SwapDirectory = AddBackslash(EnvLookup("TEMP"));
  const int16_t prepared = PrepareSwap(mode, Session.SwapDirectory);
  if (prepared < 0) return static_cast<uint16_t>(0x100 - prepared);

  // The command interpreter: COMSPEC, else the host's SHELL, else sh.
  LString program = EnvLookup("COMSPEC").Left(kMaxComspec);
  if (program.empty()) program = EnvLookup("SHELL").Left(kMaxComspec);
  if (program.empty()) program = kFallbackShell;

  return SwapRun(mode, program, CommandTail(command).Left(kMaxTail));
}

void ShellOut(const LString& command) {
  // What the caller's data puts in the command line can add words to it,
  // never run or redirect anything.
  CommandLineReport report;
  const LString expanded = ExpandCommandLine(command, QuoteForShell, &report);
  // A line cut to what a text or the command tail holds would lose an end
  // whose place the caller's data decides: a redirection, a quote or a
  // word of the sysop's command could go. Such a line is not run.
  if (report.valueInserted && (report.cut || CommandTail(expanded).size() > kMaxTail)) {
    LocalWriteLine(kTooLongCommand);
    return;
  }
  // The record names the program, not its arguments (the caller's data).
  const LString program = expanded.Left(expanded.Pos(" ") > 0 ? expanded.Pos(" ") - 1 : 255);
  const LString before = SetDoing("program "_cp + (program.empty() ? LString("shell") : program));
  platform::pc::DosFiles& files = platform::pc::ThePc().Files();
  // A drop file that could not be written holds an older record than the
  // session's: it is not read back.
  const bool handedOver = HandOverExitInfo();
  std::string directory;
  const int got = files.GetCurrentDir(&directory);
  ExecWithSwap(expanded);
  // A program that did not run is told, once, with why.
  if (!LastSwapProblem().empty()) ReportToSysop("\xfe Not run: " + LastSwapProblem());
  if (got == 0) {
    if (int err = files.SetCurrentDir(directory); err != 0) RunTimeError(err, LString(directory));
  }
  if (handedOver) ReadExitInfo();
  StartFossil();
  // A caller who hung up during the run ends the session now.
  CarrierCheck();
  SetDoing(before);
}

}  // namespace door
