#include "door/exec/swap_engine.h"

#include <cstring>
#include <string>
#include <vector>

#include "door/frame/pc_ops.h"
#include "door/frame/session.h"
#include "door/frame/text_helpers.h"
#include "platform/host/cp437.h"
#include "platform/pc/pc.h"

namespace door {

namespace {

using platform::pc::DosMemory;
using platform::pc::Ems;
using platform::pc::Mcb;
using platform::pc::Memory;
using platform::pc::ThePc;

constexpr uint8_t kMediumEms = 1;
constexpr uint8_t kMediumFile = 4;
constexpr uint16_t kFilePiece = 2048;     // paragraphs written or read at once
constexpr uint16_t kFileOnePiece = 2303;  // a rest up to this goes in one piece
constexpr uint16_t kEmsPageParagraphs = 1024;
constexpr int kMaxSwapName = 80;

// The resident stub: where each of its parts lies, in bytes from PSP
// offset 5Ch. The door's own (empty) command tail must stay at PSP 80h.
constexpr uint16_t kStubSavedStack = 0x00;  // 4
constexpr uint16_t kStubFcb1 = 0x04;        // 16
constexpr uint16_t kStubFcb2 = 0x14;        // 16
constexpr uint16_t kStubDoorTail = 0x24;    // PSP 80h: length 0, CR
constexpr uint16_t kStubExecBlock = 0x26;   // 14
constexpr uint16_t kStubPath = 0x34;        // 82
constexpr uint16_t kStubTail = 0x86;        // 129: length, 127, CR
constexpr uint16_t kStubStack = 0x107;      // 256
constexpr uint16_t kStubInt0 = 0x207;       // 4
constexpr uint16_t kStubState = 0x20B;      // 100
constexpr uint16_t kStubMainDesc = 0x26F;   // 16
constexpr uint16_t kStubResult = 0x27F;     // 4: AX, carry
constexpr uint16_t kStubCode = 0x283;       // 400 of common code
constexpr uint16_t kStubSwapIn = 0x413;     // 162 of the medium's swap-in code
constexpr uint16_t kStubCodeBytes = 400;
constexpr uint16_t kStubSwapInBytes = 162;
static_assert(kStubSwapIn + kStubSwapInBytes <= kStubBytes, "the stub fits the kept area");

// The engine state as the stub holds its copy (100 bytes).
constexpr uint16_t kStateMedium = 0;
constexpr uint16_t kStateFrame = 2;
constexpr uint16_t kStateEmsHandle = 4;
constexpr uint16_t kStateFileHandle = 6;
constexpr uint16_t kStateOwnMcb = 8;
constexpr uint16_t kStateEnvMcb = 10;
constexpr uint16_t kStateFirstMcb = 12;
constexpr uint16_t kStateCount = 14;
constexpr uint16_t kStateName = 16;  // 81: the swap file's name and a zero

// A block descriptor in the stream.
struct Descriptor {
  uint16_t mcb, size, offset, paragraphs, following;
};

void PutDescriptor(uint8_t* at, const Descriptor& d) {
  std::memset(at, 0, 16);
  const uint16_t words[5] = {d.mcb, d.size, d.offset, d.paragraphs, d.following};
  for (int i = 0; i < 5; ++i) {
    at[i * 2] = static_cast<uint8_t>(words[i] & 0xFF);
    at[i * 2 + 1] = static_cast<uint8_t>(words[i] >> 8);
  }
}

Descriptor GetDescriptor(const uint8_t* at) {
  auto w = [&](int i) { return static_cast<uint16_t>(at[i * 2] | (at[i * 2 + 1] << 8)); };
  return {w(0), w(1), w(2), w(3), w(4)};
}

// The engine state from PrepareSwap to the end of the run.
struct EngineState {
  uint8_t medium = 0;
  uint16_t frame = 0;
  uint16_t emsHandle = 0;
  int fileHandle = -1;
  std::string fileName;
  uint16_t ownMcb = 0, envMcb = 0, firstMcb = 0, count = 0;
  uint16_t swapParagraphs = 0;
};
EngineState gState;

// Why the last preparation or run did not run the program.
std::string gProblem;

// A path as a message shows it: one kind of separator, on one line.
std::string Shown(const std::string& path) {
  return ShownPath(LString(path)).str();
}

// The reason the last failed file call gives, or a word for none.
std::string FileReason() {
  const std::string& why = ThePc().Files().lastError;
  return why.empty() ? "the file system refused it" : platform::host::VisibleControls(why);
}

// Where the swap file goes, as the sysop set it.
std::string SwapPlace(const std::string& directory) {
  if (ThePc().HasEnv("TEMP")) return "TEMP=" + Shown(directory);
  return "the node directory " + Shown(directory) + " (TEMP is unset)";
}

// A swap file that cannot be removed is told, with its name.
void DeleteSwapFile(const std::string& name) {
  platform::pc::DosFiles& files = ThePc().Files();
  files.lastError.clear();
  // One that is gone already (a program removed it) leaves nothing behind.
  const int error = files.Delete(name);
  if (error == 0 || error == 2) return;
  ReportToSysop("\xfe The swap file " + Shown(name) + " cannot be removed: " + FileReason());
}

uint32_t At(uint16_t segment) {
  return static_cast<uint32_t>(segment) << 4;
}

uint16_t Psp() {
  return ThePc().Arena().DoorPsp();
}

bool CodePlaced() {
  return static_cast<uint32_t>(Psp()) + SwapCodeParagraph > Psp() + uint32_t{kKeptParagraphs};
}

// The first MCB: the word before DOS's list of lists when that names an
// MCB, else the door's own.
uint16_t ChainStart() {
  Memory& mem = ThePc().Mem();
  const uint16_t first = mem.PeekWord(
      Memory::Linear(platform::pc::kListOfListsSegment, platform::pc::kListOfListsOffset) - 2);
  if (mem.Peek(At(first)) == platform::pc::kMcbMore) return first;
  return static_cast<uint16_t>(Psp() - 1);
}

bool IsMcb(uint16_t segment) {
  uint8_t s = ThePc().Mem().Peek(At(segment));
  return s == platform::pc::kMcbMore || s == platform::pc::kMcbLast;
}

// The next MCB after one, or 0 at the end of the chain (or a broken one).
uint16_t NextMcb(uint16_t segment) {
  Mcb m = ThePc().Arena().ReadMcb(segment);
  if (m.signature != platform::pc::kMcbMore) return 0;
  uint32_t next = segment + m.size + 1u;
  if (next >= 0x10000 || !IsMcb(static_cast<uint16_t>(next))) return 0;
  return static_cast<uint16_t>(next);
}

// A further block of the door: owned by it, neither its main block nor
// its kept environment.
bool IsFurtherBlock(uint16_t mcb, uint16_t ownMcb, uint16_t envMcb) {
  Mcb m = ThePc().Arena().ReadMcb(mcb);
  return m.owner == Psp() && mcb != ownMcb && mcb != envMcb;
}

void ReleaseMedium(uint8_t medium, uint16_t emsHandle, int fileHandle, const std::string& name) {
  platform::pc::Pc& pc = ThePc();
  if (medium == kMediumEms) {
    if (Ems* ems = pc.Expanded()) ems->Release(emsHandle);
  } else if (medium == kMediumFile) {
    if (fileHandle >= 0) pc.Files().Close(fileHandle);
    DeleteSwapFile(name);
  }
}

void ReleaseEngineMedium() {
  ReleaseMedium(gState.medium, gState.emsHandle, gState.fileHandle, gState.fileName);
  gState.fileHandle = -1;
  gState.medium = 0;
}

bool ReserveEms(uint16_t paragraphs) {
  platform::pc::Pc& pc = ThePc();
  const uint32_t vector = pc.GetVector(0x67);
  const uint8_t* name = pc.Mem().At(At(static_cast<uint16_t>(vector >> 16)) + 0x0A);
  Ems* ems = pc.Expanded();
  if (std::memcmp(name, "EMMXXXX0", 8) != 0 || !ems) return false;
  if (ems->Status() != platform::pc::kEmsOk) return false;
  uint8_t version = 0;
  if (ems->Version(&version) != platform::pc::kEmsOk || version < 0x30) return false;
  if (ems->PageFrame(&gState.frame) != platform::pc::kEmsOk) return false;
  uint16_t pages =
      static_cast<uint16_t>((paragraphs + kEmsPageParagraphs - 1) / kEmsPageParagraphs);
  if (pages == 0) pages = 1;
  if (ems->Allocate(pages, &gState.emsHandle) != platform::pc::kEmsOk) return false;
  gState.medium = kMediumEms;
  return true;
}

bool ReserveFile(uint16_t paragraphs, const LString& directory) {
  platform::pc::DosFiles& files = ThePc().Files();
  // The stub keeps the name in 80 characters: a longer one is refused
  // before any file is made, never cut.
  const std::string where = files.UniqueDirectory(directory.str());
  const size_t length = where.size() + platform::pc::DosFiles::kUniqueNameChars;
  if (!where.empty() && length > kMaxSwapName) {
    gProblem = "a swap file in " + SwapPlace(where) + " would have a name of " +
               std::to_string(length) + " characters, over the swap engine's " +
               std::to_string(kMaxSwapName) + "; set TEMP to a shorter directory";
    return false;
  }
  int handle = -1;
  std::string name;
  files.lastError.clear();
  if (files.CreateUnique(directory.str(), true, &handle, &name) != 0) {
    gProblem = "cannot make a swap file in " + SwapPlace(where.empty() ? directory.str() : where) +
               ": " + FileReason();
    return false;
  }
  // The file takes its whole size now, so a disk without room for the
  // swap is found before anything is swapped.
  const int64_t last = static_cast<int64_t>(paragraphs) * 16 - 1;
  int64_t pos = -1;
  uint32_t wrote = 0;
  const uint8_t zero = 0;
  files.lastError.clear();
  bool ok = last < 0 || (files.Seek(handle, last, 0, &pos) == 0 && pos == last &&
                         files.Write(handle, &zero, 1, &wrote) == 0 && wrote == 1);
  ok = ok && files.Seek(handle, 0, 0, &pos) == 0 && pos == 0;
  if (!ok) {
    gProblem = "no room for the swap file " + Shown(name) + " (" + std::to_string(last + 1) +
               " bytes): " + FileReason();
    files.Close(handle);
    DeleteSwapFile(name);
    return false;
  }
  gState.medium = kMediumFile;
  gState.fileHandle = handle;
  gState.fileName = name;
  return true;
}

// Moves the swap stream to or from the medium, one part at a time.
class Stream {
 public:
  Stream(uint8_t medium, uint16_t frame, uint16_t emsHandle, int fileHandle)
      : medium_(medium), frame_(frame), handle_(emsHandle), file_(fileHandle) {}

  // Copies paragraphs between memory and the stream; false on a failed or
  // short transfer, or a page that cannot be mapped.
  bool Transfer(uint32_t linear, uint32_t paragraphs, bool out) {
    if (medium_ == kMediumFile) return FileTransfer(linear, paragraphs, out);
    return EmsTransfer(linear, paragraphs * 16u, out);
  }
  bool Bytes(uint8_t* buf, uint32_t n, bool out) {
    if (medium_ == kMediumFile) {
      uint32_t done = 0;
      platform::pc::DosFiles& files = ThePc().Files();
      int err = out ? files.Write(file_, buf, n, &done) : files.Read(file_, buf, n, &done);
      return err == 0 && done == n;
    }
    return EmsCopy(buf, n, out);
  }

 private:
  bool FileTransfer(uint32_t linear, uint32_t paragraphs, bool out) {
    while (paragraphs > 0) {
      uint32_t piece = paragraphs <= kFileOnePiece ? paragraphs : kFilePiece;
      if (!Bytes(ThePc().Mem().At(linear), piece * 16u, out)) return false;
      linear += piece * 16u;
      paragraphs -= piece;
    }
    return true;
  }
  bool EmsTransfer(uint32_t linear, uint32_t bytes, bool out) {
    // Linear memory may wrap past 1 MiB only in a broken chain; copy by
    // pieces through a buffer so the frame and the block never alias.
    std::vector<uint8_t> buf(bytes);
    Memory& mem = ThePc().Mem();
    if (out) std::memcpy(buf.data(), mem.At(linear), bytes);
    if (!EmsCopy(buf.data(), bytes, out)) return false;
    if (!out) std::memcpy(mem.At(linear), buf.data(), bytes);
    return true;
  }
  bool EmsCopy(uint8_t* buf, uint32_t n, bool out) {
    Ems* ems = ThePc().Expanded();
    if (!ems) return false;
    Memory& mem = ThePc().Mem();
    while (n > 0) {
      if (!mapped_ || offset_ == platform::pc::kEmsPageBytes) {
        if (mapped_) ++page_;
        offset_ = 0;
        if (ems->Map(0, page_, handle_) != platform::pc::kEmsOk) return false;
        mapped_ = true;
      }
      uint32_t take = std::min(n, platform::pc::kEmsPageBytes - offset_);
      uint8_t* frame = mem.At(At(frame_) + offset_);
      if (out)
        std::memcpy(frame, buf, take);
      else
        std::memcpy(buf, frame, take);
      buf += take;
      n -= take;
      offset_ += take;
    }
    return true;
  }

  uint8_t medium_;
  uint16_t frame_;
  uint16_t handle_;
  int file_;
  uint16_t page_ = 0;
  uint32_t offset_ = 0;
  bool mapped_ = false;
};

// Makes room for a further block as it was: the free block holding its
// old MCB is split and joined until the old place and size are free, and
// the block is marked the door's again. `from` is where the search starts.
bool RestoreBlock(const Descriptor& d, uint16_t* from) {
  DosMemory& dos = ThePc().Arena();
  uint16_t s = *from;
  while (true) {
    if (!IsMcb(s)) return false;
    Mcb m = dos.ReadMcb(s);
    uint32_t end = s + m.size + 1u;
    if (d.mcb >= s && d.mcb < end) break;
    if (s > d.mcb) return false;
    s = NextMcb(s);
    if (s == 0) return false;
  }
  Mcb m = dos.ReadMcb(s);
  if (m.owner != 0) return false;
  if (d.mcb > s) {
    // The free block ends just before the old MCB; the rest is a new one.
    const uint16_t before = static_cast<uint16_t>(d.mcb - s - 1);
    dos.WriteMcb(d.mcb, {m.signature, 0, static_cast<uint16_t>(m.size - before - 1)});
    dos.WriteMcb(s, {platform::pc::kMcbMore, 0, before});
    s = d.mcb;
  }
  m = dos.ReadMcb(s);
  while (m.size < d.size) {
    uint16_t next = NextMcb(s);
    if (next == 0) return false;
    Mcb n = dos.ReadMcb(next);
    if (n.owner != 0) return false;
    m.size = static_cast<uint16_t>(m.size + n.size + 1);
    m.signature = n.signature;
    dos.WriteMcb(s, m);
  }
  if (m.size > d.size) {
    const uint16_t rest = static_cast<uint16_t>(s + d.size + 1);
    dos.WriteMcb(rest, {m.signature, 0, static_cast<uint16_t>(m.size - d.size - 1)});
    m.signature = platform::pc::kMcbMore;
    m.size = d.size;
  }
  m.owner = Psp();
  dos.WriteMcb(s, m);
  *from = s;
  return true;
}

// The stub's own work, from what the kept area holds: give the memory
// back, run the program, take the memory back and read it in. Returns
// only when the door is whole again.
void RunStub(uint16_t psp) {
  platform::pc::Pc& pc = ThePc();
  Memory& mem = pc.Mem();
  DosMemory& dos = pc.Arena();
  const uint32_t stub = At(psp) + kStubOffset;
  const uint32_t state = stub + kStubState;
  const uint8_t medium = mem.Peek(state + kStateMedium);
  const uint16_t frame = mem.PeekWord(state + kStateFrame);
  const uint16_t emsHandle = mem.PeekWord(state + kStateEmsHandle);
  const uint16_t ownMcb = mem.PeekWord(state + kStateOwnMcb);
  const uint16_t envMcb = mem.PeekWord(state + kStateEnvMcb);
  const uint16_t firstMcb = mem.PeekWord(state + kStateFirstMcb);
  const uint16_t count = mem.PeekWord(state + kStateCount);
  const std::string name(reinterpret_cast<const char*>(mem.At(state + kStateName)));
  const Descriptor main = GetDescriptor(mem.At(stub + kStubMainDesc));

  // Give the memory back: the main block down to the kept paragraphs,
  // every further block freed.
  uint16_t largest = 0;
  dos.Resize(psp, kKeptParagraphs, &largest);
  uint16_t s = firstMcb;
  for (uint16_t freed = 0; s != 0 && freed < count; s = NextMcb(s)) {
    if (!IsFurtherBlock(s, ownMcb, envMcb)) continue;
    dos.Free(static_cast<uint16_t>(s + 1));
    ++freed;
  }

  const int err = pc.Exec(stub + kStubPath, stub + kStubExecBlock);
  mem.PokeWord(stub + kStubResult, static_cast<uint16_t>(err));
  mem.PokeWord(stub + kStubResult + 2, err != 0 ? 1 : 0);

  // Take the main block back; without it the door cannot go on. Either
  // ending is told first, with its exit code.
  auto end = [](const std::string& why) {
    const std::string line = "\xfe " + why + "; the door cannot go on and ends (exit code 255)";
    ReportToSysop(line);
    NoteEnding(SessionEnding::kSwapInFailed, LString(line));
    ExitProgram(255);
  };
  // The medium stays reserved then: a swap file is left, and named.
  if (dos.Resize(psp, main.size, &largest) != 0)
    end("After the program, DOS does not give the door its memory back" +
        (medium == kMediumFile ? " (the swap file " + Shown(name) + " stays)" : std::string()));

  int file = -1;
  const std::string source =
      medium == kMediumFile ? "the swap file " + Shown(name) : std::string("expanded memory");
  auto fail = [&](const std::string& why) {
    ReleaseMedium(medium, emsHandle, file, name);
    end("The door's memory cannot be read back from " + source + ": " + why);
  };
  pc.Files().lastError.clear();
  if (medium == kMediumFile && pc.Files().Open(name, platform::pc::OpenMode::kRead, &file) != 0)
    fail("it cannot be opened (" + FileReason() + ")");
  auto readFailure = [&]() {
    if (medium != kMediumFile) return std::string("a page cannot be mapped");
    return pc.Files().lastError.empty() ? std::string("it is shorter than what was written")
                                        : FileReason();
  };
  Stream in(medium, frame, emsHandle, file);
  if (!in.Transfer(At(main.mcb) + main.offset, main.paragraphs, false)) fail(readFailure());
  uint16_t from = ChainStart();
  for (uint16_t i = 0; i < count; ++i) {
    uint8_t raw[16];
    if (!in.Bytes(raw, 16, false)) fail(readFailure());
    const Descriptor d = GetDescriptor(raw);
    if (!RestoreBlock(d, &from))
      fail("the memory of its block at segment " + std::to_string(d.mcb) +
           " is no longer free (a program stayed resident there)");
    if (!in.Transfer(At(d.mcb) + d.offset, d.paragraphs, false)) fail(readFailure());
  }
  ReleaseMedium(medium, emsHandle, file, name);
}

// The stub's data in the kept area: file control blocks, the exec block,
// the program path and tail, the engine state and the main descriptor;
// the code areas hold the stub's divide-error return at their start.
void FillStub(uint16_t psp, const LString& program, const LString& tail, const Descriptor& main) {
  platform::pc::Pc& pc = ThePc();
  Memory& mem = pc.Mem();
  const uint32_t stub = At(psp) + kStubOffset;
  std::memset(mem.At(stub), 0, kStubBytes);
  std::memset(mem.At(stub + kStubCode), 0x90, kStubCodeBytes + kStubSwapInBytes);
  mem.Poke(stub + kStubCode, 0xCF);  // IRET for a divide error during the run

  mem.Poke(stub + kStubDoorTail, 0);
  mem.Poke(stub + kStubDoorTail + 1, '\r');

  const int n = tail.size() > 127 ? 127 : tail.size();
  mem.Poke(stub + kStubTail, static_cast<uint8_t>(n));
  std::memcpy(mem.At(stub + kStubTail + 1), tail.data(), static_cast<size_t>(n));
  mem.Poke(stub + kStubTail + 1 + n, '\r');
  std::memcpy(mem.At(stub + kStubPath), program.data(), static_cast<size_t>(program.size()));

  uint16_t used = 0;
  uint32_t at = stub + kStubTail + 1;
  pc.ParseFileName(at, 1, stub + kStubFcb1, &used);
  pc.ParseFileName(at + used, 1, stub + kStubFcb2, &used);

  const uint32_t block = stub + kStubExecBlock;
  const uint16_t seg = static_cast<uint16_t>(stub >> 4), base = static_cast<uint16_t>(stub & 15);
  mem.PokeWord(block, 0);
  mem.PokeWord(block + 2, static_cast<uint16_t>(base + kStubTail));
  mem.PokeWord(block + 4, seg);
  mem.PokeWord(block + 6, static_cast<uint16_t>(base + kStubFcb1));
  mem.PokeWord(block + 8, seg);
  mem.PokeWord(block + 10, static_cast<uint16_t>(base + kStubFcb2));
  mem.PokeWord(block + 12, seg);

  const uint32_t state = stub + kStubState;
  mem.Poke(state + kStateMedium, gState.medium);
  mem.PokeWord(state + kStateFrame, gState.frame);
  mem.PokeWord(state + kStateEmsHandle, gState.emsHandle);
  mem.PokeWord(state + kStateFileHandle, static_cast<uint16_t>(gState.fileHandle));
  mem.PokeWord(state + kStateOwnMcb, gState.ownMcb);
  mem.PokeWord(state + kStateEnvMcb, gState.envMcb);
  mem.PokeWord(state + kStateFirstMcb, gState.firstMcb);
  mem.PokeWord(state + kStateCount, gState.count);
  std::memcpy(mem.At(state + kStateName), gState.fileName.data(), gState.fileName.size());
  PutDescriptor(mem.At(stub + kStubMainDesc), main);
}

}  // namespace

const std::string& LastSwapProblem() {
  return gProblem;
}

int16_t PrepareSwap(uint16_t mode, const LString& directory) {
  gProblem.clear();
  if (!CodePlaced()) {
    gProblem = "the swap engine's resident code lies too low in memory";
    return kStubNotPlaced;
  }
  platform::pc::Pc& pc = ThePc();
  DosMemory& dos = pc.Arena();
  const uint16_t psp = Psp();
  gState = EngineState{};
  gState.ownMcb = static_cast<uint16_t>(psp - 1);
  gState.envMcb = static_cast<uint16_t>(pc.Mem().PeekWord(At(psp) + 0x2C) - 1);
  const Mcb own = dos.ReadMcb(gState.ownMcb);
  uint32_t paragraphs = own.size - kKeptParagraphs;
  for (uint16_t s = ChainStart(); s != 0; s = NextMcb(s)) {
    if (!IsFurtherBlock(s, gState.ownMcb, gState.envMcb)) continue;
    if (gState.count == 0) gState.firstMcb = s;
    ++gState.count;
    paragraphs += dos.ReadMcb(s).size + 2u;
  }
  if (paragraphs > 0xFFFF) {
    gProblem = "the door's memory is larger than a swap can hold";
    return kNoSwapSpace;
  }
  gState.swapParagraphs = static_cast<uint16_t>(paragraphs);

  // The media in the mode's order; XMS is not offered on this PC.
  if ((mode & kSwapEms) && ReserveEms(gState.swapParagraphs)) return kPreparedEms;
  if ((mode & kSwapFile) && ReserveFile(gState.swapParagraphs, directory)) return kPreparedFile;
  if (gProblem.empty()) gProblem = "no expanded memory and no swap file can take the door";
  return kNoSwapSpace;
}

uint16_t SwapRun(uint16_t /*mode*/, const LString& program, const LString& tail) {
  platform::pc::Pc& pc = ThePc();
  Memory& mem = pc.Mem();
  DosMemory& dos = pc.Arena();
  const uint16_t psp = Psp();
  gProblem.clear();
  if (!CodePlaced() || program.size() > kMaxProgramPath) {
    gProblem = !CodePlaced() ? std::string("the swap engine's resident code lies too low in memory")
                             : "the command interpreter " + Shown(program.str()) + " has " +
                                   std::to_string(program.size()) + " characters, over the " +
                                   std::to_string(kMaxProgramPath) +
                                   " the swap engine holds; set COMSPEC to a shorter path";
    ReleaseEngineMedium();
    return kRunStubNotPlaced;
  }

  // The kept area's own bytes wait in the door's data.
  const uint32_t stub = At(psp) + kStubOffset;
  std::vector<uint8_t> kept(mem.At(stub), mem.At(stub) + kStubBytes);

  // Swap out: the main block above the kept area, then each further block
  // with its descriptor in front.
  const Mcb own = dos.ReadMcb(gState.ownMcb);
  const Descriptor main{gState.ownMcb, own.size, kKeptParagraphs * 16 + 16,
                        static_cast<uint16_t>(own.size - kKeptParagraphs), gState.count};
  Stream out(gState.medium, gState.frame, gState.emsHandle, gState.fileHandle);
  const std::string medium = gState.medium == kMediumFile
                                 ? "the swap file " + Shown(gState.fileName)
                                 : std::string("expanded memory");
  auto failOut = [&](uint16_t code) {
    if (code == kRunBlockMissing)
      gProblem = "a memory block of the door was no longer found before the swap";
    else if (gState.medium == kMediumFile)
      gProblem = "cannot write " + medium + ": " + FileReason();
    else
      gProblem = "cannot write the door's memory to " + medium + ": a page cannot be mapped";
    ReleaseEngineMedium();
    return code;
  };
  ThePc().Files().lastError.clear();
  if (!out.Transfer(At(main.mcb) + main.offset, main.paragraphs, true))
    return failOut(kRunSwapOutFailed);
  uint16_t found = 0;
  for (uint16_t s = gState.firstMcb; found < gState.count; s = NextMcb(s)) {
    if (s == 0) return failOut(kRunBlockMissing);
    if (!IsFurtherBlock(s, gState.ownMcb, gState.envMcb)) continue;
    ++found;
    const uint16_t size = dos.ReadMcb(s).size;
    uint8_t raw[16];
    PutDescriptor(raw, {s, size, 0, static_cast<uint16_t>(size + 1),
                        static_cast<uint16_t>(gState.count - found)});
    if (!out.Bytes(raw, 16, true) || !out.Transfer(At(s), size + 1u, true))
      return failOut(kRunSwapOutFailed);
  }
  if (gState.medium == kMediumFile) {
    const int handle = gState.fileHandle;
    gState.fileHandle = -1;
    if (pc.Files().Close(handle) != 0) return failOut(kRunSwapOutFailed);
  } else if (Ems* ems = pc.Expanded()) {
    ems->Map(0, platform::pc::kUnmapPage, gState.emsHandle);
  }

  // Into the stub, with the divide-error vector on the stub's own return
  // (the door's handler is swapped out with the door).
  FillStub(psp, program, tail, main);
  const uint32_t int0 = mem.PeekWord(0) | static_cast<uint32_t>(mem.PeekWord(2)) << 16;
  mem.PokeWord(stub + kStubInt0, static_cast<uint16_t>(int0));
  mem.PokeWord(stub + kStubInt0 + 2, static_cast<uint16_t>(int0 >> 16));
  mem.PokeWord(0, static_cast<uint16_t>(kStubOffset + kStubCode));
  mem.PokeWord(2, psp);
  RunStub(psp);

  // Back in the door.
  const uint16_t err = mem.PeekWord(stub + kStubResult);
  const bool refused = mem.PeekWord(stub + kStubResult + 2) != 0;
  mem.PokeWord(0, static_cast<uint16_t>(int0));
  mem.PokeWord(2, static_cast<uint16_t>(int0 >> 16));
  std::memcpy(mem.At(stub), kept.data(), kept.size());
  gState = EngineState{};
  if (refused) {
    gProblem = Shown(program.str()) + " cannot be started (DOS error " + std::to_string(err) + ")";
    return static_cast<uint16_t>(kRunRefused + (err & 0xFF));
  }
  return pc.LastExitCode();
}

}  // namespace door
