/*
 * Turns single record bytes into fixed-width text and computes a password checksum from a table
 * worked out at compile time, with no state kept between calls.
 */
#include "door/editor/flags.h"

#include <array>

namespace door {

namespace {

constexpr uint32_t kCrcPolynomial = 0xEDB88320u;

// Entry n is the remainder of the byte n after eight shifts, so the update step handles a whole
// byte with one lookup.
constexpr std::array<uint32_t, 256> MakeCrcTable() {
  std::array<uint32_t, 256> table{};
  for (uint32_t n = 0; n < 256; ++n) {
    uint32_t c = n;
    for (int k = 0; k < 8; ++k) c = (c & 1) ? kCrcPolynomial ^ (c >> 1) : c >> 1;
    table[n] = c;
  }
  return table;
}

constexpr std::array<uint32_t, 256> kCrcTable = MakeCrcTable();

}  // namespace

// Flags 05h give X-X-----.
LString FlagString(uint8_t flags) {
  LString r;
  for (int bit = 0; bit < 8; ++bit) r += static_cast<uint8_t>((flags >> bit) & 1 ? 'X' : '-');
  return r;
}

uint32_t PasswordCrc32Update(uint32_t crc, const uint8_t* bytes, size_t count) {
  for (size_t i = 0; i < count; ++i) crc = kCrcTable[(crc ^ bytes[i]) & 0xFF] ^ (crc >> 8);
  return crc;
}

uint32_t PasswordCrc32(const LString& text) {
  // An empty text returns FFFFFFFFh, since no byte changes the start value.
  return PasswordCrc32Update(0xFFFFFFFFu, text.data(), static_cast<size_t>(text.size()));
}

LString SexName(uint8_t sex) {
  switch (sex) {
    case 1:
      return "Male   ";
    case 2:
      return "Female ";
    default:
      return "Unknown";
  }
}

LString DateFormatName(uint8_t format) {
  switch (format) {
    case 0:
      return "DD-MM-YY ";
    case 1:
      return "MM-DD-YY ";
    case 2:
      return "YY-MM-DD ";
    case 3:
      return "DD-Mmm-YY";
    default:
      return "\?\?-\?\?-\?\? ";
  }
}

}  // namespace door
