// RecordImage: a record of a binary file as its bytes, with typed
// accessors at fixed offsets, little-endian. Bytes a door does not
// interpret stay as they were read, so a record written back keeps them.
// A text field is a length byte and N characters; a length byte larger
// than N reads as N. Derive a record from it and name its fields:
//
//   struct WallLine : door::RecordImage<81> {
//     door::LString Text() const { return RecordImage::Text(0, 80); }
//   };
//
// Everything here is inline.
#pragma once

#include <zevdoor/lstring.h>

#include <array>
#include <cstddef>
#include <cstdint>

namespace door {

template <size_t Size>
struct RecordImage {
  std::array<uint8_t, Size> bytes{};

  uint8_t U8(size_t off) const { return bytes[off]; }
  void SetU8(size_t off, uint8_t v) { bytes[off] = v; }
  uint16_t U16(size_t off) const {
    return static_cast<uint16_t>(bytes[off] | (bytes[off + 1] << 8));
  }
  void SetU16(size_t off, uint16_t v) {
    bytes[off] = v & 0xFF;
    bytes[off + 1] = static_cast<uint8_t>(v >> 8);
  }
  int16_t S16(size_t off) const { return static_cast<int16_t>(U16(off)); }
  void SetS16(size_t off, int16_t v) { SetU16(off, static_cast<uint16_t>(v)); }
  uint32_t U32(size_t off) const {
    return static_cast<uint32_t>(bytes[off]) | (static_cast<uint32_t>(bytes[off + 1]) << 8) |
           (static_cast<uint32_t>(bytes[off + 2]) << 16) |
           (static_cast<uint32_t>(bytes[off + 3]) << 24);
  }
  void SetU32(size_t off, uint32_t v) {
    for (int i = 0; i < 4; ++i) bytes[off + i] = static_cast<uint8_t>(v >> (8 * i));
  }
  int32_t S32(size_t off) const { return static_cast<int32_t>(U32(off)); }
  void SetS32(size_t off, int32_t v) { SetU32(off, static_cast<uint32_t>(v)); }
  // Text of at most max characters at off (length byte first). max may be
  // limited further by the end of the record.
  LString Text(size_t off, int max) const {
    int room = static_cast<int>(Size - off) - 1;
    if (max > room) max = room;
    int n = bytes[off] > max ? max : bytes[off];
    return LString(bytes.data() + off + 1, static_cast<size_t>(n));
  }
  void SetText(size_t off, int max, const LString& s) {
    int n = s.size() > max ? max : s.size();
    bytes[off] = static_cast<uint8_t>(n);
    for (int i = 0; i < n; ++i) bytes[off + 1 + i] = s[i];
  }
};

}  // namespace door
