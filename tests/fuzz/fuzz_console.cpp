// Fuzzes the console driver at 80 x 25. The first two bytes are the BIOS
// cursor the driver starts from (anything a BIOS call may have left there),
// the rest is written through it. Whatever the bytes, the driver writes
// nothing outside the screen and the cursor, and a cursor that started on
// the screen stays on it.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "platform/pc/ansi_console.h"
#include "platform/pc/memory.h"

namespace {

using platform::pc::kBdaCursorPos;
using platform::pc::kBiosData;
using platform::pc::kColumns;
using platform::pc::kRows;
using platform::pc::kScreenBytes;
using platform::pc::kTextScreen;

constexpr uint32_t kMemorySize = 1u << 20;
constexpr uint32_t kCursor = kBiosData + kBdaCursorPos;

// True when every byte of [from, to) is zero, as the memory started.
bool Untouched(platform::pc::Memory& mem, uint32_t from, uint32_t to) {
  static const uint8_t zeros[4096] = {};
  for (uint32_t a = from; a < to;) {
    uint32_t n = std::min<uint32_t>(to - a, sizeof zeros);
    if (std::memcmp(mem.At(a), zeros, n) != 0) return false;
    a += n;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  static platform::pc::Memory mem;
  std::memset(mem.At(kTextScreen), 0, kScreenBytes);
  mem.Poke(kCursor, data[0]);
  mem.Poke(kCursor + 1, data[1]);
  bool startedOnScreen = data[0] < kColumns && data[1] < kRows;

  platform::pc::AnsiConsole console(mem);
  for (size_t i = 2; i < size; ++i) {
    console.Write(data[i]);
    if (startedOnScreen && (mem.Peek(kCursor) >= kColumns || mem.Peek(kCursor + 1) >= kRows))
      std::abort();
  }

  if (!Untouched(mem, 0, kCursor) || !Untouched(mem, kCursor + 2, kTextScreen) ||
      !Untouched(mem, kTextScreen + kScreenBytes, kMemorySize))
    std::abort();
  mem.Poke(kCursor, 0);
  mem.Poke(kCursor + 1, 0);
  return 0;
}
