// libFuzzer target: a headless program's output as it reaches the door,
// in pieces of any size. The conversion to CP437 never gives more bytes
// than came in, and a piece boundary never changes the result.
#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/host/child_process.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  // The first byte says where the input is cut in two.
  const size_t cut = data[0] % size;
  const uint8_t* bytes = data + 1;
  const size_t n = size - 1;
  std::string whole, pieces;
  platform::host::Utf8ToCp437 a, b;
  a.Feed(bytes, n, &whole);
  b.Feed(bytes, cut < n ? cut : n, &pieces);
  if (cut < n) b.Feed(bytes + cut, n - cut, &pieces);
  if (whole != pieces || whole.size() > n) __builtin_trap();
  return 0;
}
