/*
 * Keeps memory blocks as a chain inside the emulated memory itself: each header gives its block's
 * size, and the next header lies directly behind that block. Build must come first, since it
 * writes the chain and the word that points to it; the other services then read the headers afresh
 * on each call. Freeing only sets the owner to zero, and free neighbours are merged later, when
 * Allocate passes them or Resize grows into them.
 */
#include "platform/pc/dos_memory.h"

#include <cstring>

namespace platform::pc {

namespace {
// A paragraph is 16 bytes, so segment 0x0100 lies at linear address 0x1000.
uint32_t At(uint16_t segment) {
  return static_cast<uint32_t>(segment) << 4;
}
}  // namespace

Mcb DosMemory::ReadMcb(uint16_t segment) const {
  return {mem_.Peek(At(segment)), mem_.PeekWord(At(segment) + 1), mem_.PeekWord(At(segment) + 3)};
}

void DosMemory::WriteMcb(uint16_t segment, const Mcb& mcb) {
  mem_.Poke(At(segment), mcb.signature);
  mem_.PokeWord(At(segment) + 1, mcb.owner);
  mem_.PokeWord(At(segment) + 3, mcb.size);
}

bool DosMemory::Valid(uint16_t segment) const {
  uint8_t s = mem_.Peek(At(segment));
  return s == kMcbMore || s == kMcbLast;
}

uint16_t DosMemory::FirstMcb() const {
  return mem_.PeekWord(Memory::Linear(kListOfListsSegment, kListOfListsOffset) - 2);
}

void DosMemory::Build(const std::vector<std::string>& environment, const std::string& programPath,
                      const std::string& commandTail) {
  mem_.PokeWord(Memory::Linear(kListOfListsSegment, kListOfListsOffset) - 2, kFirstMcbSegment);
  WriteMcb(kFirstMcbSegment, {kMcbMore, kMcbOwnerDos, kDosBlockParagraphs});

  // The environment as DOS hands it to a program: the texts, an empty
  // one, the count 1 and the program's own path.
  std::string env;
  // Room held back for what must follow the variables: the empty text's zero, the two-byte count,
  // and the path with its zero.
  const size_t tailBytes = 1 + 2 + programPath.size() + 1;
  for (const std::string& var : environment) {
    if (var.empty() || var.find('\0') != std::string::npos) continue;
    // A variable that is too long is skipped rather than ending the loop, so a shorter one after
    // it can still go in.
    if (env.size() + var.size() + 1 + tailBytes > kMaxEnvironmentBytes) continue;
    env += var;
    env += '\0';
  }
  env += '\0';
  env += '\x01';
  env += '\0';
  env += programPath.substr(0, kMaxEnvironmentBytes - env.size() - 1);
  env += '\0';

  const uint16_t envMcb = kFirstMcbSegment + kDosBlockParagraphs + 1;
  // Rounded up to whole paragraphs: 40 bytes take 3. With the first MCB at 0x0100, the
  // environment's MCB is then at 0x0130, the main one at 0x0134, the PSP at 0x0135 and the free
  // one at 0x2135.
  const uint16_t envParagraphs = static_cast<uint16_t>((env.size() + 15) / 16);
  const uint16_t mainMcb = envMcb + envParagraphs + 1;
  doorPsp_ = currentPsp_ = mainMcb + 1;
  const uint16_t freeMcb = mainMcb + 1 + kMainBlockParagraphs;

  WriteMcb(envMcb, {kMcbMore, doorPsp_, envParagraphs});
  // Cleared first because the text seldom fills its last paragraph; the padding then reads as
  // zeros.
  std::memset(mem_.At(At(envMcb + 1)), 0, envParagraphs * 16u);
  std::memcpy(mem_.At(At(envMcb + 1)), env.data(), env.size());
  WriteMcb(mainMcb, {kMcbMore, doorPsp_, kMainBlockParagraphs});
  WriteMcb(freeMcb, {kMcbLast, 0, static_cast<uint16_t>(kMemoryTop - freeMcb - 1)});

  // The PSP: INT 20h, the top of memory, the environment, the tail.
  const uint32_t psp = At(doorPsp_);
  std::memset(mem_.At(psp), 0, 256);
  mem_.Poke(psp, 0xCD);
  mem_.Poke(psp + 1, 0x20);
  mem_.PokeWord(psp + 2, kMemoryTop);
  mem_.PokeWord(psp + 0x2C, envMcb + 1);
  // At most 126 characters, so that the carriage return after them lands at offset 0xFF at the
  // latest, still inside the 256-byte PSP.
  const size_t n = commandTail.size() > 126 ? 126 : commandTail.size();
  mem_.Poke(psp + 0x80, static_cast<uint8_t>(n));
  std::memcpy(mem_.At(psp + 0x81), commandTail.data(), n);
  mem_.Poke(psp + 0x81 + static_cast<uint32_t>(n), '\r');
}

std::vector<uint16_t> DosMemory::Chain() const {
  std::vector<uint16_t> chain;
  // Held in 32 bits so that a large size ends the walk at the top of memory instead of wrapping to
  // a low segment. Each step adds at least 1, so the walk ends even over blocks of size zero.
  uint32_t segment = FirstMcb();
  while (segment < kMemoryTop && Valid(static_cast<uint16_t>(segment))) {
    chain.push_back(static_cast<uint16_t>(segment));
    Mcb m = ReadMcb(static_cast<uint16_t>(segment));
    if (m.signature == kMcbLast) break;
    segment += m.size + 1u;
  }
  return chain;
}

void DosMemory::JoinFree(uint16_t segment) {
  Mcb m = ReadMcb(segment);
  while (m.owner == 0 && m.signature == kMcbMore) {
    uint32_t next = segment + m.size + 1u;
    if (next >= kMemoryTop || !Valid(static_cast<uint16_t>(next))) return;
    Mcb n = ReadMcb(static_cast<uint16_t>(next));
    if (n.owner != 0) return;
    // The merged block takes over the signature of the one it swallows, so the end of the chain is
    // not lost. The swallowed MCB becomes ordinary room, hence the extra 1 in the size: 10 and 5
    // give 16.
    m.signature = n.signature;
    m.size = static_cast<uint16_t>(m.size + n.size + 1);
    WriteMcb(segment, m);
  }
}

// The merges made on the way stay in memory even when the call fails. A request larger than any
// free block thus serves to ask for the largest one, which is 0 when nothing is free.
int DosMemory::Allocate(uint16_t paragraphs, uint16_t owner, uint16_t* segment, uint16_t* largest) {
  uint16_t best = 0;
  uint32_t at = FirstMcb();
  while (true) {
    if (at >= kMemoryTop || !Valid(static_cast<uint16_t>(at))) return kErrArenaTrashed;
    const uint16_t s = static_cast<uint16_t>(at);
    JoinFree(s);
    Mcb m = ReadMcb(s);
    if (m.owner == 0) {
      if (m.size >= paragraphs) {
        if (m.size > paragraphs) {
          // Split: the rest stays free behind the new block.
          const uint16_t rest = static_cast<uint16_t>(s + paragraphs + 1);
          // From 100 free paragraphs, a request for 30 leaves 69, as one goes to the new MCB. When
          // just one is over, the rest is a free block of size 0. It inherits the signature, since
          // it now stands where the old block ended.
          WriteMcb(rest, {m.signature, 0, static_cast<uint16_t>(m.size - paragraphs - 1)});
          m.signature = kMcbMore;
        }
        WriteMcb(s, {m.signature, owner, paragraphs});
        *segment = static_cast<uint16_t>(s + 1);
        return 0;
      }
      if (m.size > best) best = m.size;
    }
    if (m.signature == kMcbLast) break;
    at += m.size + 1u;
  }
  if (largest) *largest = best;
  return kErrNoMemory;
}

// Takes the segment Allocate returned, one past the MCB. The owner is not compared with the
// running program.
int DosMemory::Free(uint16_t segment) {
  const uint16_t mcb = static_cast<uint16_t>(segment - 1);
  if (!Valid(mcb)) return kErrBadBlock;
  Mcb m = ReadMcb(mcb);
  m.owner = 0;
  WriteMcb(mcb, m);
  return 0;
}

int DosMemory::Resize(uint16_t segment, uint16_t paragraphs, uint16_t* largest) {
  const uint16_t mcb = static_cast<uint16_t>(segment - 1);
  if (!Valid(mcb)) return kErrBadBlock;
  Mcb m = ReadMcb(mcb);
  // The free blocks behind it count as its room.
  uint32_t room = m.size;
  uint8_t lastSignature = m.signature;
  uint32_t next = mcb + m.size + 1u;
  // Only counts room and writes nothing, so a request that fails leaves the chain as it was. It
  // stops as soon as there is enough.
  while (lastSignature == kMcbMore && room < paragraphs && next < kMemoryTop &&
         Valid(static_cast<uint16_t>(next))) {
    Mcb n = ReadMcb(static_cast<uint16_t>(next));
    if (n.owner != 0) break;
    room += n.size + 1u;
    lastSignature = n.signature;
    next += n.size + 1u;
  }
  if (room < paragraphs) {
    if (largest) *largest = static_cast<uint16_t>(room);
    return kErrNoMemory;
  }
  m.size = static_cast<uint16_t>(room);
  m.signature = lastSignature;
  // A block of 10 with 5 free behind it has room for 16; resized to 12, it leaves a free block of
  // 3. Shrinking takes the same path, with its own size as the room.
  if (room > paragraphs) {
    const uint16_t rest = static_cast<uint16_t>(mcb + paragraphs + 1);
    WriteMcb(rest, {m.signature, 0, static_cast<uint16_t>(room - paragraphs - 1)});
    m.signature = kMcbMore;
    m.size = paragraphs;
  }
  WriteMcb(mcb, m);
  return 0;
}

void DosMemory::FreeOwnedBy(uint16_t owner) {
  // The list is taken beforehand and stays right, because only owners change here, not sizes.
  for (uint16_t s : Chain()) {
    Mcb m = ReadMcb(s);
    if (m.owner == owner) {
      m.owner = 0;
      WriteMcb(s, m);
    }
  }
}

}  // namespace platform::pc
