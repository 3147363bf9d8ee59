// The DOS memory arena of the emulated PC: memory control blocks (MCBs)
// in a chain from the first one DOS keeps in its list of lists up to the
// top of conventional memory, and the services over it (INT 21h 48h, 49h,
// 4Ah, 52h). At start-up the arena holds a block of DOS's own, the door's
// environment block (the process environment, then the program's path),
// the door's main block with its PSP, and one free block up to A000h.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/pc/memory.h"

namespace platform::pc {

// One MCB: signature 'M' (more follow) or 'Z' (last), owner (a PSP
// segment, 0 free), size in paragraphs, not counting the MCB.
inline constexpr uint8_t kMcbMore = 'M';
inline constexpr uint8_t kMcbLast = 'Z';
inline constexpr uint16_t kMcbOwnerDos = 0x0008;

// Where things are: DOS's list of lists (its word at offset -2 is the
// first MCB's segment), the first MCB, and the top of conventional memory.
inline constexpr uint16_t kListOfListsSegment = 0x0060;
inline constexpr uint16_t kListOfListsOffset = 0x0010;
inline constexpr uint16_t kFirstMcbSegment = 0x0100;
inline constexpr uint16_t kDosBlockParagraphs = 0x002F;
inline constexpr uint16_t kMemoryTop = 0xA000;
// The door's main block at start-up: PSP, program image, data and heap.
inline constexpr uint16_t kMainBlockParagraphs = 0x2000;
// The largest environment block DOS builds (32 KiB).
inline constexpr uint32_t kMaxEnvironmentBytes = 32768;

// DOS error numbers of the memory services.
inline constexpr int kErrArenaTrashed = 7;
inline constexpr int kErrNoMemory = 8;
inline constexpr int kErrBadBlock = 9;

struct Mcb {
  uint8_t signature;
  uint16_t owner;
  uint16_t size;
};

class DosMemory {
 public:
  explicit DosMemory(Memory& mem) : mem_(mem) {}

  // Lays out the arena for the door: DOS's block, the environment block
  // (each "NAME=value" zero-terminated, an empty text, the word 1 and the
  // program path), the main block with the PSP (INT 20h, top of memory,
  // environment segment at 2Ch, the command tail at 80h), the free rest.
  // Variables that do not fit in 32 KiB are left out.
  void Build(const std::vector<std::string>& environment, const std::string& programPath,
             const std::string& commandTail);

  uint16_t DoorPsp() const { return doorPsp_; }
  // The PSP of the program that runs now (the door, or a program it runs).
  uint16_t CurrentPsp() const { return currentPsp_; }
  void SetCurrentPsp(uint16_t psp) { currentPsp_ = psp; }

  Mcb ReadMcb(uint16_t segment) const;
  void WriteMcb(uint16_t segment, const Mcb& mcb);

  // 48h: a block of `paragraphs` for `owner`; on error 8 *largest gets the
  // largest block there is. First fit; free neighbours are joined first.
  int Allocate(uint16_t paragraphs, uint16_t owner, uint16_t* segment, uint16_t* largest);
  // 49h: frees the block at `segment` (the segment after its MCB).
  int Free(uint16_t segment);
  // 4Ah: resizes the block at `segment`; on error 8 *largest gets the most
  // it could have.
  int Resize(uint16_t segment, uint16_t paragraphs, uint16_t* largest);
  // Segment of the first MCB, as the word before the list of lists holds it.
  uint16_t FirstMcb() const;
  // Frees every block of an owner (a program that ended).
  void FreeOwnedBy(uint16_t owner);
  // The blocks in chain order (segment of each MCB); stops at a broken MCB.
  std::vector<uint16_t> Chain() const;

 private:
  bool Valid(uint16_t segment) const;
  // Joins the free blocks that follow a free block into it.
  void JoinFree(uint16_t segment);

  Memory& mem_;
  uint16_t doorPsp_ = 0;
  uint16_t currentPsp_ = 0;
};

}  // namespace platform::pc
