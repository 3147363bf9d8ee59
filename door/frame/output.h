// The one output path to both sides: the caller's line and the local
// screen, with colours, cursor moves and the clear screen.
#pragma once

#include <zevdoor/output.h>

#include <array>
#include <cstdint>
#include <utility>

#include "door/frame/lstring.h"

namespace door {

namespace detail {
// ANSI colour number of each PC colour 0-7.
inline constexpr char kAnsiOfPc[8] = {'0', '4', '2', '6', '1', '5', '3', '7'};

// ESC "[" intensity ";3" f ";4" b "m" for one pair.
constexpr LString ColourEntry(int index) {
  int foreground = index % 16, background = index / 16;
  LString e = LString::Char(27);
  e += '[';
  e += foreground >= 8 ? '1' : '0';
  e += ';';
  e += '3';
  e += kAnsiOfPc[foreground % 8];
  e += ';';
  e += '4';
  e += kAnsiOfPc[background];
  e += 'm';
  return e;
}

template <size_t... I>
constexpr std::array<LString, 128> MakeColourTable(std::index_sequence<I...>) {
  return {ColourEntry(I)...};
}
}  // namespace detail

// The ANSI sequence of each of the 128 colour pairs, 16 x background +
// foreground; every entry is 10 characters. Built at compile time.
inline constexpr std::array<LString, 128> AnsiColourTable =
    detail::MakeColourTable(std::make_index_sequence<128>{});
// The table entry for a pair; an index outside 0-127 uses its low 7 bits.
const LString& AnsiColour(int32_t background, int32_t foreground);

}  // namespace door
