// The ANSI console driver: interprets what INT 29h writes, into the text
// screen at B800h, with the one cursor the BIOS calls read (page 0 in the
// BIOS data area). Behaves as ANSI.SYS: printable CP437 bytes and the
// teletype controls (BEL, BS, TAB, LF, CR), CUP/HVP, CUU/CUD/CUF/CUB,
// save/restore cursor, ED (2J clears and homes), EL, SGR
// 0/1/4/5/7/8/30-37/40-47, wrap after column 80, the whole screen scrolls
// past row 25; unknown or broken sequences are consumed without effect.
#pragma once

#include <cstdint>

#include "platform/pc/memory.h"

namespace platform::pc {

class AnsiConsole {
 public:
  explicit AnsiConsole(Memory& mem);
  // Interprets one byte.
  void Write(uint8_t ch);
  // The attribute that plain characters get now.
  uint8_t Attribute() const { return attribute_; }
  void SetAttribute(uint8_t a) { attribute_ = a; }
  // Forgets a half-read escape sequence.
  void Reset();

 private:
  Memory& mem_;
  uint8_t attribute_ = 0x07;
  // Parser state and SGR flags are the implementation's own.
  int state_ = 0;
  static constexpr int kMaxParams = 16;
  int params_[kMaxParams] = {};
  int paramCount_ = 0;
  int seqLength_ = 0;
  bool bold_ = false, blink_ = false, reverse_ = false, conceal_ = false;
  int fg_ = 7, bg_ = 0;
  int savedColumn_ = 0, savedRow_ = 0;
};

}  // namespace platform::pc
