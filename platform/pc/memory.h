// Real-mode memory: 1 MiB, with the BIOS data area at 0040:0000 and the
// colour text screen at B800:0000.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <memory>

namespace platform::pc {

inline constexpr uint32_t kBiosData = 0x400;      // 0040:0000
inline constexpr uint32_t kTextScreen = 0xB8000;  // B800:0000
inline constexpr int kColumns = 80;
inline constexpr int kRows = 25;
inline constexpr int kScreenBytes = kColumns * kRows * 2;

// BIOS data area offsets (from 0040:0000).
inline constexpr uint32_t kBdaKeyHead = 0x1A;
inline constexpr uint32_t kBdaKeyTail = 0x1C;
inline constexpr uint32_t kBdaKeyBuffer = 0x1E;  // 16 two-byte slots to 3Dh
inline constexpr uint32_t kBdaCursorPos = 0x50;  // 8 pages x (column, row)
inline constexpr uint32_t kBdaActivePage = 0x62;

class Memory {
 public:
  static constexpr uint32_t kSize = 1 << 20;
  // The megabyte comes from the kernel already zeroed (calloc maps fresh
  // pages for a block this large), so only the pages the door touches
  // cost memory.
  Memory() : bytes_(static_cast<uint8_t*>(std::calloc(kSize, 1))) {
    if (!bytes_) std::abort();
  }
  uint8_t* At(uint32_t linear) { return bytes_.get() + (linear & 0xFFFFF); }
  uint8_t Peek(uint32_t linear) const { return bytes_[linear & 0xFFFFF]; }
  void Poke(uint32_t linear, uint8_t v) { bytes_[linear & 0xFFFFF] = v; }
  uint16_t PeekWord(uint32_t linear) const {
    return static_cast<uint16_t>(Peek(linear) | (Peek(linear + 1) << 8));
  }
  void PokeWord(uint32_t linear, uint16_t v) {
    Poke(linear, v & 0xFF);
    Poke(linear + 1, v >> 8);
  }
  static constexpr uint32_t Linear(uint16_t segment, uint16_t offset) {
    return (static_cast<uint32_t>(segment) << 4) + offset;
  }
  // The text screen of page 0 (80 x 25 cells).
  uint8_t* Screen() { return At(kTextScreen); }

 private:
  struct Free {
    void operator()(uint8_t* p) const { std::free(p); }
  };
  std::unique_ptr<uint8_t[], Free> bytes_;
};

}  // namespace platform::pc
