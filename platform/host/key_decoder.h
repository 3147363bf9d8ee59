// Terminal key input to the PC's key bytes: a character, or 0 and a PC
// keyboard scan code, as DOS function 07h hands them out. The decoder is
// given the time with every call and never reads a clock, so the lone-ESC
// rule can be tested without sleeping.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>

namespace platform::host {

using KeyQueue = std::deque<uint8_t>;

class KeyDecoder {
 public:
  // How long a started sequence (a lone ESC, ESC "[", a UTF-8 lead byte)
  // waits for its next byte before it is resolved on its own.
  static constexpr int kSequenceTimeoutMs = 50;
  // Longest escape sequence kept; a longer one is skipped to its end.
  static constexpr size_t kMaxSequence = 32;

  // Decodes bytes that arrived at now_ms, appending PC key bytes to out.
  // A sequence that waited too long since its last byte is resolved first.
  void Feed(const uint8_t* bytes, size_t n, int64_t now_ms, KeyQueue& out);
  // Resolves a pending sequence once its time is up.
  void Tick(int64_t now_ms, KeyQueue& out);
  // Milliseconds until Tick would resolve the pending sequence, 0 when it
  // is due, -1 when nothing is pending.
  int PendingTimeoutMs(int64_t now_ms) const;
  bool Pending() const { return state_ != State::kGround; }

 private:
  enum class State { kGround, kEsc, kCsi, kSs3, kLinuxFn, kSkip, kUtf8 };

  void Byte(uint8_t b, KeyQueue& out);
  void Ground(uint8_t b, KeyQueue& out);
  void Resolve(KeyQueue& out);
  void FinishSequence(uint8_t final, KeyQueue& out);
  void Utf8Byte(uint8_t b, KeyQueue& out);
  void Reset() {
    state_ = State::kGround;
    length_ = 0;
  }

  State state_ = State::kGround;
  uint8_t seq_[kMaxSequence] = {};  // parameter and intermediate bytes
  size_t length_ = 0;
  char32_t utf8Code_ = 0;  // the character collected so far
  uint8_t utf8Lead_ = 0;
  int utf8Need_ = 0;  // continuation bytes still missing
  int utf8Got_ = 0;
  bool afterCr_ = false;  // the last byte was CR: a LF right after it is part of it
  int64_t lastByteMs_ = 0;
};

}  // namespace platform::host
