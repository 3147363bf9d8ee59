// libFuzzer target: the key decoder on any bytes, in pieces that arrive
// at any times. Every input must decode to characters and whole pairs of
// 0 and a scan code, and nothing may stay pending once the time is up.
#include <cstddef>
#include <cstdint>

#include "platform/host/key_decoder.h"

namespace {

void CheckKeys(platform::host::KeyQueue& keys) {
  for (size_t i = 0; i < keys.size(); ++i) {
    if (keys[i] != 0) continue;
    if (i + 1 >= keys.size() || keys[i + 1] == 0) __builtin_trap();
    ++i;
  }
  keys.clear();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  platform::host::KeyDecoder decoder;
  platform::host::KeyQueue keys;
  int64_t now = 0;
  size_t i = 0;
  // Each piece starts with a control byte: the low six bits are the
  // milliseconds since the last piece, the top two its length (1, 4, 16
  // or 64 bytes).
  while (i < size) {
    uint8_t control = data[i++];
    now += control & 0x3F;
    size_t length = size_t{1} << (2 * (control >> 6));
    if (length > size - i) length = size - i;
    if (decoder.PendingTimeoutMs(now) > platform::host::KeyDecoder::kSequenceTimeoutMs)
      __builtin_trap();
    decoder.Feed(data + i, length, now, keys);
    i += length;
    // A Feed emits whole keys only, so each batch is checked on its own.
    CheckKeys(keys);
  }
  decoder.Tick(now + platform::host::KeyDecoder::kSequenceTimeoutMs, keys);
  if (decoder.Pending()) __builtin_trap();
  CheckKeys(keys);
  return 0;
}
