// The ANSI console driver: interprets what INT 29h writes, into the text
// screen at B800h, with the one cursor the BIOS calls read (page 0 in the
// BIOS data area). Behaves as ANSI.SYS: printable CP437 bytes and the
// teletype controls (BEL, BS, TAB, LF, CR), CUP/HVP, CUU/CUD/CUF/CUB,
// save/restore cursor, ED (2J clears and homes), EL, SGR
// 0/1/4/5/7/8/30-37/40-47, wrap after column 80, the whole screen scrolls
// past row 25; unknown or broken sequences are consumed without effect.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/pc/memory.h"

namespace platform::pc {

class AnsiConsole {
 public:
  explicit AnsiConsole(Memory& mem);
  // Interprets one byte.
  void Write(uint8_t ch);
  // Interprets bytes as Write does, one after another, and stops after the
  // first one that leaves the BIOS cursor's row (0-based, as stored) past
  // lastRow, or at the end. Returns how many bytes it took. Runs of glyphs
  // that stay on the cursor's row are drawn in one go.
  size_t WriteUntilRowPast(const uint8_t* text, size_t n, unsigned lastRow);
  // The attribute that plain characters get now.
  uint8_t Attribute() const { return attribute_; }
  // Sets the attribute; later SGR codes change it from there (its colours,
  // intensity and blink bits), as if it had been set by SGR.
  void SetAttribute(uint8_t a);
  // Forgets a half-read escape sequence.
  void Reset();

  // Longest control sequence kept (bytes after ESC "["), most parameters,
  // and the largest parameter value; beyond them a sequence is dropped.
  static constexpr int kMaxSequence = 64;
  static constexpr int kMaxParams = 16;
  static constexpr int kMaxParamValue = 9999;

 private:
  // The sequence handlers and the table from final byte to handler.
  struct Ops;
  enum State : uint8_t {
    kGround,   // text and teletype controls
    kEscape,   // ESC seen
    kParams,   // ESC "[" seen, reading parameters up to the final byte
    kDropping  // an over-long sequence: swallowed up to its final byte
  };

  void PutGlyph(uint8_t ch);
  void Slow(uint8_t ch);
  void Control(uint8_t ch);
  void Params(uint8_t ch);
  void Dropping(uint8_t ch);
  void BeginSequence();
  void Dispatch(uint8_t final);
  void LineFeed(unsigned row);
  void ScrollUp();
  void Fill(int from, int to);
  void Compose();
  unsigned Column() const;
  unsigned Row() const;
  void SetCursor(unsigned column, unsigned row);
  int Param(int i) const { return i < paramCount_ ? params_[i] : 0; }

  uint8_t* screen_;  // B800:0000, 80 x 25 cells of character and attribute
  uint8_t* cursor_;  // 0040:0050, column then row of page 0, 0-based
  uint8_t attribute_ = 0x07;
  State state_ = kGround;
  uint8_t marker_ = 0;  // a private marker ("?", "=", "<", ">") after ESC "["
  int params_[kMaxParams] = {};
  int paramCount_ = 0;
  int seqLength_ = 0;
  // SGR state in PC colour numbers; attribute_ is derived from it.
  bool bold_ = false, blink_ = false, reverse_ = false, conceal_ = false;
  uint8_t fg_ = 7, bg_ = 0;
  uint8_t savedColumn_ = 0, savedRow_ = 0;
};

}  // namespace platform::pc
