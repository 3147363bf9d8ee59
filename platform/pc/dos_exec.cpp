// DOS program execution on the emulated PC: the arena set up for the door,
// 4B00h with the program's environment and PSP placed in the arena, 4Dh,
// the interrupt vectors the swap engine reads, file-name parsing into FCBs,
// and the run of a real program on the host.
#include <algorithm>
#include <cctype>
#include <cstring>

#include "platform/host/child_process.h"
#include "platform/host/paths.h"
#include "platform/pc/pc.h"

// The host process's own environment; LoadProgram copies it into the arena, where a started
// program's environment is later read from.
extern char** environ;

namespace platform::pc {

namespace {

uint32_t At(uint16_t segment) {
  return static_cast<uint32_t>(segment) << 4;
}

// Stops at the zero byte or after max bytes, so text without a terminator is cut off instead of
// being read on through memory.
std::string ReadZ(const Memory& mem, uint32_t at, size_t max) {
  std::string s;
  for (size_t i = 0; i < max; ++i) {
    uint8_t b = mem.Peek(at + static_cast<uint32_t>(i));
    if (b == 0) break;
    s += static_cast<char>(b);
  }
  return s;
}

// The texts of an environment block, and the bytes of the whole block up
// to and including the program path behind it.
std::vector<std::string> EnvironmentTexts(const Memory& mem, uint16_t segment, size_t* bytes) {
  std::vector<std::string> texts;
  uint32_t at = At(segment);
  const uint32_t end = at + kMaxEnvironmentBytes;
  while (at < end && mem.Peek(at) != 0) {
    std::string t = ReadZ(mem, at, end - at);
    texts.push_back(t);
    at += static_cast<uint32_t>(t.size()) + 1;
  }
  // Steps over the empty text that ends the list. The word behind it counts the strings that
  // follow; when it is at least 1, the path comes next. An 8-character path adds 2 + 8 + 1 = 11
  // bytes.
  at += 1;
  if (mem.PeekWord(at) >= 1) at += 2 + static_cast<uint32_t>(ReadZ(mem, at + 2, 128).size()) + 1;
  *bytes = at - At(segment);
  return texts;
}

bool FileNameEnd(uint8_t c) {
  return c <= ' ' || std::strchr(".\"/\\[]:|<>+=;,", c) != nullptr;
}

// Goes by the end of the base name alone, in any letter case: "/bin/bash", "ZSH" and plain "sh"
// all match.
bool IsPosixShell(const std::string& path) {
  size_t slash = path.find_last_of("/\\");
  std::string base = slash == std::string::npos ? path : path.substr(slash + 1);
  for (char& c : base) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return base.size() >= 2 && base.compare(base.size() - 2, 2, "sh") == 0;
}

// Splits at blanks and tabs; a run of them gives no empty word. Quotes have no meaning here, so "a
// b" in quotes still becomes two words.
std::vector<std::string> Words(const std::string& text) {
  std::vector<std::string> words;
  std::string w;
  for (char c : text) {
    if (c == ' ' || c == '\t') {
      if (!w.empty()) words.push_back(w);
      w.clear();
    } else {
      w += c;
    }
  }
  if (!w.empty()) words.push_back(w);
  return words;
}

// The "=" is part of the comparison, so setting TERM leaves a TERMINFO entry alone.
void SetVariable(std::vector<std::string>& env, const std::string& name, const std::string& value) {
  for (std::string& e : env)
    if (e.compare(0, name.size() + 1, name + "=") == 0) {
      e = name + "=" + value;
      return;
    }
  env.push_back(name + "=" + value);
}

}  // namespace

// Needs programPath and args filled in beforehand. Each argument gets a blank in front, so "a" and
// "b" give the tail " a b", leading blank included, as DOS passes it.
void Pc::LoadProgram() {
  std::vector<std::string> env;
  for (char** e = environ; e && *e; ++e) env.emplace_back(*e);
  std::string tail;
  for (const std::string& a : args) {
    tail += ' ';
    tail += a;
  }
  dos_.Build(env, programPath, tail);
  // LIM EMS 4.0 addresses at most 32 MiB.
  if (host_.emsKilobytes > 0) InstallEms(std::min<uint32_t>(host_.emsKilobytes, 32768));
}

void Pc::InstallEms(uint32_t kilobytes) {
  ems_ = std::make_unique<Ems>(mem_, kilobytes);
}

// A vector is stored offset first, then segment: for 21h the offset is at 84h and the segment at
// 86h. The result has the segment in its high word.
uint32_t Pc::GetVector(uint8_t number) const {
  return static_cast<uint32_t>(mem_.PeekWord(number * 4u + 2) << 16) | mem_.PeekWord(number * 4u);
}

// Fills the drive byte (0 for the default drive, 3 for "C:"), eight name bytes and three extension
// bytes, padded with blanks. Returns 1 if a wildcard was stored, else 0; consumed tells the caller
// how far the text was read.
uint8_t Pc::ParseFileName(uint32_t text, uint8_t mode, uint32_t fcb, uint16_t* consumed) {
  uint32_t p = text;
  if (mode & 1)
    while (std::strchr(" \t:;.,=+", mem_.Peek(p)) && mem_.Peek(p) != 0) ++p;
  while (mem_.Peek(p) == ' ' || mem_.Peek(p) == '\t') ++p;
  uint8_t result = 0;
  uint8_t* f = mem_.At(fcb);
  f[0] = 0;
  std::memset(f + 1, ' ', 11);
  if (mem_.Peek(p + 1) == ':' && std::isalpha(mem_.Peek(p))) {
    f[0] = static_cast<uint8_t>(std::toupper(mem_.Peek(p)) - 'A' + 1);
    p += 2;
  }
  auto field = [&](int at, int width) {
    int i = 0;
    while (!FileNameEnd(mem_.Peek(p))) {
      uint8_t c = mem_.Peek(p++);
      if (i >= width) continue;
      if (c == '*') {
        while (i < width) f[at + i++] = '?';
        result = 1;
        continue;
      }
      if (c == '?') result = 1;
      f[at + i++] = static_cast<uint8_t>(std::toupper(c));
    }
  };
  field(1, 8);
  if (mem_.Peek(p) == '.') {
    ++p;
    field(9, 3);
  }
  *consumed = static_cast<uint16_t>(p - text);
  return result;
}

// Returns 0 or a DOS error code. The parameter block holds the environment segment at 0, the far
// pointer to the tail at 2, and those to the two FCBs at 6 and 10.
int Pc::Exec(uint32_t path, uint32_t block) {
  ExecRequest request;
  request.program = ReadZ(mem_, path, 128);
  const uint16_t envSegment = mem_.PeekWord(block);
  const uint32_t tailAt = Memory::Linear(mem_.PeekWord(block + 4), mem_.PeekWord(block + 2));
  const uint8_t tailLength = std::min<uint8_t>(mem_.Peek(tailAt), 127);
  for (uint8_t i = 0; i < tailLength; ++i)
    request.tail += static_cast<char>(mem_.Peek(tailAt + 1 + i));
  if (request.program.empty()) return 2;

  // The environment: the one given, or a copy of the parent's.
  const uint16_t parent = dos_.CurrentPsp();
  // Segment 0 means inherit: the parent's environment segment is at 2Ch in its PSP.
  const uint16_t sourceEnv = envSegment ? envSegment : mem_.PeekWord(At(parent) + 0x2C);
  size_t envBytes = 0;
  request.environment = EnvironmentTexts(mem_, sourceEnv, &envBytes);

  // The program's blocks: its environment, then the largest block there is.
  uint16_t envCopy = 0, main = 0, largest = 0;
  if (dos_.Allocate(static_cast<uint16_t>((envBytes + 15) / 16), 0xFFFF, &envCopy, &largest) != 0)
    return kErrNoMemory;
  // No block of FFFFh paragraphs can exist, so this call is made only to learn the largest free
  // size. The next one takes it, if it has at least the 10h paragraphs a PSP fills.
  dos_.Allocate(0xFFFF, 0xFFFF, &main, &largest);
  if (largest < 0x10 || dos_.Allocate(largest, 0xFFFF, &main, &largest) != 0) {
    dos_.Free(envCopy);
    return kErrNoMemory;
  }
  const uint16_t psp = main;
  // Both blocks were allocated before the PSP's segment was known. Making it their owner lets
  // FreeOwnedBy release the two together. A block's MCB lies one paragraph below it.
  for (uint16_t seg : {envCopy, main}) {
    Mcb m = dos_.ReadMcb(static_cast<uint16_t>(seg - 1));
    m.owner = psp;
    dos_.WriteMcb(static_cast<uint16_t>(seg - 1), m);
  }
  std::memmove(mem_.At(At(envCopy)), mem_.At(At(sourceEnv)), envBytes);
  // The program is loaded over whatever the block held.
  Mcb mainMcb = dos_.ReadMcb(static_cast<uint16_t>(main - 1));
  std::memset(mem_.At(At(main)), 0, mainMcb.size * 16u);
  const uint32_t p = At(psp);
  // CD 20 is INT 20h at the start of the PSP. After it come the first segment past the block at 2,
  // the parent's PSP at 16h and the environment at 2Ch.
  mem_.Poke(p, 0xCD);
  mem_.Poke(p + 1, 0x20);
  mem_.PokeWord(p + 2, static_cast<uint16_t>(main + mainMcb.size));
  mem_.PokeWord(p + 0x16, parent);
  mem_.PokeWord(p + 0x2C, envCopy);
  for (int i = 0; i < 2; ++i) {
    uint32_t src =
        Memory::Linear(mem_.PeekWord(block + 8 + i * 4), mem_.PeekWord(block + 6 + i * 4));
    std::memmove(mem_.At(p + 0x5C + i * 16), mem_.At(src), 16);
  }
  std::memmove(mem_.At(p + 0x80), mem_.At(tailAt), tailLength + 1u);
  mem_.Poke(p + 0x81 + tailLength, '\r');
  request.psp = psp;

  dos_.SetCurrentPsp(psp);
  ExecOutcome outcome = runner_ ? runner_(*this, request) : RunOnHost(request);
  dos_.SetCurrentPsp(parent);

  // A failed start gives both blocks back and leaves lastExit_ as it was.
  if (outcome.dosError != 0) {
    dos_.FreeOwnedBy(psp);
    return outcome.dosError;
  }
  // Kind 3 is terminate and stay resident: the blocks stay allocated, the main one cut to the size
  // the program asked to keep.
  if (outcome.kind == 3) {
    if (outcome.keepParagraphs > 0) dos_.Resize(main, outcome.keepParagraphs, &largest);
  } else {
    dos_.FreeOwnedBy(psp);
  }
  // Kind in the high byte, exit code in the low one: kind 3 with code 1 gives 0301h.
  lastExit_ = static_cast<uint16_t>(outcome.kind << 8 | outcome.exitCode);
  return 0;
}

ExecOutcome Pc::RunOnHost(const ExecRequest& request) {
  host::ChildProgram program;
  program.path = host::HostPath(request.program);
  std::string tail = request.tail;
  size_t start = tail.find_first_not_of(" \t");
  tail = start == std::string::npos ? "" : tail.substr(start);
  // COMMAND.COM's "/C" becomes "-c" with the rest as a single argument, so the shell does its own
  // splitting and quoting: "/C ls -l" gives "-c" and "ls -l".
  if (IsPosixShell(program.path)) {
    if (tail.size() >= 2 && tail[0] == '/' && (tail[1] == 'C' || tail[1] == 'c') &&
        (tail.size() == 2 || tail[2] == ' ' || tail[2] == '\t')) {
      size_t rest = tail.find_first_not_of(" \t", 2);
      program.args = {"-c", rest == std::string::npos ? "" : tail.substr(rest)};
    } else {
      program.args = Words(tail);
    }
  } else {
    program.args = Words(tail);
  }
  program.env = request.environment;

  host::ChildIo io;
  io.onTerminal = host_.terminal;
  io.clock = host_.clock;
  // Takes the first of ports 0 to 7 that has a line; the child learns its descriptor number from
  // the environment.
  for (int port = 0; port < 8 && !io.line; ++port) io.line = fossil_.LineOf(port);
  if (io.line) SetVariable(program.env, "ZEVDOOR_LINE_FD", std::to_string(host::kChildLineFd));

  std::vector<uint8_t> screen;
  int column = 0, row = 0;
  AnsiConsole console = ansi_;
  if (io.onTerminal) {
    SuspendDisplays();
  } else {
    // The program draws on the local screen; the door's screen is put
    // back afterwards, as the door redraws its terminal.
    SetVariable(program.env, "TERM", "ansi");
    SetVariable(program.env, "COLUMNS", "80");
    SetVariable(program.env, "LINES", "25");
    screen.assign(mem_.Screen(), mem_.Screen() + kScreenBytes);
    BiosGetCursor(0, &column, &row);
    // A half-read escape sequence of the door would otherwise swallow the child's first bytes.
    ansi_.Reset();
    io.keys = host_.keyboard;
    io.screen = [this](const uint8_t* bytes, size_t n) {
      for (size_t i = 0; i < n; ++i) ansi_.Write(bytes[i]);
    };
    io.present = [this](bool force) { Present(force); };
  }

  host::ChildEnd end = host::RunChild(program, io);

  if (io.onTerminal) {
    ResumeDisplays();
  } else {
    // Shows the child's last output before the door's screen is copied back over it.
    Present(true);
    std::memcpy(mem_.Screen(), screen.data(), screen.size());
    // Brings back the attribute, the saved cursor and any half-read sequence. The cursor itself
    // lives in the BIOS data area, not in the console object, so it is set separately.
    ansi_ = console;
    BiosSetCursor(0, column, row);
    Present(true);
  }
  ExecOutcome outcome;
  outcome.dosError = end.dosError;
  outcome.exitCode = end.exitCode;
  outcome.kind = end.kind;
  return outcome;
}

}  // namespace platform::pc
