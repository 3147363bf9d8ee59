// libFuzzer target for the caller's character set: any bytes from a caller
// give no more keys than bytes; the probe's answer reader never reads past
// its limit; and any CP437 output becomes UTF-8 that the key decoder takes
// back to the same bytes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "platform/host/cp437.h"
#include "platform/host/line_charset.h"

using platform::host::ProbeAnswer;
using platform::host::ProbeAnswerReader;
using platform::host::Utf8KeyDecoder;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size) {
  Utf8KeyDecoder decoder;
  std::string keys;
  for (size_t i = 0; i < size; ++i) {
    int key = decoder.Feed(bytes[i]);
    if (key >= 0) keys += static_cast<char>(key);
  }
  if (keys.size() > size) std::abort();
  ProbeAnswerReader reader;
  for (size_t i = 0; i < size; ++i) {
    ProbeAnswer a = reader.Feed(bytes[i]);
    if (a != ProbeAnswer::kPending) break;
    if (i >= ProbeAnswerReader::kMaxBytes) std::abort();
  }

  // Output and back: what the caller's terminal shows, typed back, is the
  // door's bytes without the picture glyphs of the control bytes.
  std::string out, typed, expected;
  platform::host::AppendUtf8Output(bytes, size, &out);
  Utf8KeyDecoder back;
  for (char c : out) {
    int key = back.Feed(static_cast<uint8_t>(c));
    if (key >= 0) typed += static_cast<char>(key);
  }
  for (size_t i = 0; i < size; ++i) {
    uint8_t b = bytes[i];
    bool pictureGlyph = (b < 0x20 || b == 0x7F) && platform::host::IsScreenGlyph(b);
    if (b == 0)
      expected += ' ';  // drawn as a blank
    else if (!pictureGlyph)
      expected += static_cast<char>(b);
  }
  if (typed != expected) std::abort();
  return 0;
}
