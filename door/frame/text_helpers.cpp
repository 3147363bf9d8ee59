#include "door/frame/text_helpers.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <limits>
#include <string_view>

#include "door/frame/session.h"
#include "platform/host/cp437.h"
#include "platform/pc/memory.h"
#include "platform/pc/pc.h"

namespace door {

namespace {

using CaseMap = std::array<uint8_t, 256>;

// "a"-"z" to capitals; everything else, the CP437 letters 128-255 included,
// to itself.
constexpr CaseMap MakeUpperMap() {
  CaseMap m{};
  for (int c = 0; c < 256; ++c) m[c] = static_cast<uint8_t>(c >= 'a' && c <= 'z' ? c - 32 : c);
  return m;
}

// The vowels and "j" in lower case, every other ASCII letter (Y too) in
// capitals; everything else to itself.
constexpr CaseMap MakeStyleMap() {
  CaseMap m{};
  for (int c = 0; c < 256; ++c) {
    m[c] = static_cast<uint8_t>(c);
    bool lower = c >= 'a' && c <= 'z';
    bool upper = c >= 'A' && c <= 'Z';
    if (!lower && !upper) continue;
    int small = lower ? c : c + 32;
    bool staysSmall =
        std::string_view("aeijou").find(static_cast<char>(small)) != std::string_view::npos;
    m[c] = static_cast<uint8_t>(staysSmall ? small : small - 32);
  }
  return m;
}

constexpr CaseMap kUpperMap = MakeUpperMap();
constexpr CaseMap kStyleMap = MakeStyleMap();

LString MapText(const LString& text, const CaseMap& map) {
  LString r = text;
  uint8_t* d = r.data();
  for (int i = 0; i < r.size(); ++i) d[i] = map[d[i]];
  return r;
}

// 0-based index of the first occurrence of needle (already in capitals) in
// hay at or after from, comparing hay through the upper map; -1 if none.
int FindUpper(const uint8_t* hay, int hayLen, const uint8_t* needle, int needleLen, int from) {
  if (needleLen == 0) return -1;
  const uint8_t first = needle[0];
  for (int i = from < 0 ? 0 : from; i + needleLen <= hayLen; ++i) {
    if (kUpperMap[hay[i]] != first) continue;
    int j = 1;
    while (j < needleLen && kUpperMap[hay[i + j]] == needle[j]) ++j;
    if (j == needleLen) return i;
  }
  return -1;
}

constexpr int kScreenCells = platform::pc::kColumns * platform::pc::kRows;

// Puts the text into consecutive cells from (column, row) of the active
// page; cells before the page's first or after its last are not written.
void WriteCells(int16_t column, int16_t row, const LString& text, bool withAttribute,
                uint8_t attribute) {
  if (text.empty()) return;
  auto& mem = platform::pc::ThePc().Mem();
  const uint32_t page = platform::pc::Memory::Linear(Session.VideoSegment, 0) + Session.PageOffset;
  const int32_t first = (static_cast<int32_t>(row) - 1) * platform::pc::kColumns + (column - 1);
  // The characters that land on the page: from the first cell at or
  // after its start to the last cell before its end.
  const int from = static_cast<int>(std::clamp<int32_t>(-first, 0, text.size()));
  const int to = static_cast<int>(std::clamp<int32_t>(kScreenCells - first, from, text.size()));
  if (from >= to) return;
  const uint32_t start = page + static_cast<uint32_t>(first + from) * 2;
  const uint32_t bytes = static_cast<uint32_t>(to - from) * 2;
  if ((start & 0xFFFFF) + bytes > platform::pc::Memory::kSize) {
    // A page that runs past the end of the megabyte wraps to its start.
    for (int i = from; i < to; ++i) {
      const uint32_t at = page + static_cast<uint32_t>(first + i) * 2;
      mem.Poke(at, text[i]);
      if (withAttribute) mem.Poke(at + 1, attribute);
    }
    return;
  }
  uint8_t* cell = mem.At(start);
  const uint8_t* chars = text.data();
  for (int i = from; i < to; ++i, cell += 2) {
    cell[0] = chars[i];
    if (withAttribute) cell[1] = attribute;
  }
}

int HexDigit(uint8_t c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

}  // namespace

LString UpperText(const LString& text) {
  return MapText(text, kUpperMap);
}

LString StyleCase(const LString& text) {
  return MapText(text, kStyleMap);
}

// Each search goes on from the leftmost place where a new occurrence can
// have appeared: len(search) - 1 characters before the replacement just
// inserted, since the text before that is unchanged and held none. That
// finds exactly what a search from the start of the text would, so an
// occurrence formed where a replacement meets its neighbours is replaced
// too. When the replacement itself holds the search text (compared in
// capitals), that rule would find it again without end; the search then
// goes on behind the inserted replacement instead, so the call ends.
LString ReplaceAll(const LString& text, const LString& search, const LString& replacement) {
  if (text.empty() || search.empty()) return text;
  const LString needle = UpperText(search);
  const int n = needle.size();
  int p = FindUpper(text.data(), text.size(), needle.data(), n, 0);
  if (p < 0) return text;

  const int r = replacement.size();
  const bool selfContaining = FindUpper(replacement.data(), r, needle.data(), n, 0) >= 0;
  // Worked on in a buffer of the full 255 characters; the text's length
  // is set once at the end.
  LString out = text;
  uint8_t* buf = out.data();
  int len = out.size();
  while (p >= 0) {
    // Delete n characters at p and insert the replacement there; what
    // grows past 255 is cut at the end.
    const int tail = len - p - n;
    const int newLen = std::min(LString::kMax, p + r + tail);
    const int tailKept = std::max(0, newLen - p - r);
    if (tailKept > 0) std::memmove(buf + p + r, buf + p + n, static_cast<size_t>(tailKept));
    std::memcpy(buf + p, replacement.data(), static_cast<size_t>(std::min(r, LString::kMax - p)));
    len = newLen;
    const int from = selfContaining ? p + r : std::max(0, p - n + 1);
    p = FindUpper(buf, len, needle.data(), n, from);
  }
  return LString(buf, static_cast<size_t>(len));
}

int32_t TextToInt(const uint8_t* text, int len) {
  // Settings are mostly a few plain digits, which cannot overflow.
  if (len > 0 && len <= 9) {
    int32_t value = 0;
    int i = 0;
    while (i < len && static_cast<uint8_t>(text[i] - '0') <= 9)
      value = value * 10 + (text[i++] - '0');
    if (i == len) return value;
  }
  int i = 0;
  while (i < len && text[i] == ' ') ++i;
  bool negative = false;
  if (i < len && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  int base = 10;
  if (i < len && text[i] == '$') {
    base = 16;
    ++i;
  }
  if (i >= len) return 0;

  // The magnitude may reach 2^31 for the most negative value.
  constexpr int64_t kLimit = static_cast<int64_t>(std::numeric_limits<int32_t>::max()) + 1;
  int64_t value = 0;
  for (; i < len; ++i) {
    int d = HexDigit(text[i]);
    if (d < 0 || d >= base) return 0;
    value = value * base + d;
    if (value > kLimit) return 0;
  }
  if (negative) value = -value;
  if (value > std::numeric_limits<int32_t>::max()) return 0;
  return static_cast<int32_t>(value);
}

int32_t TextToInt(const LString& text) {
  return TextToInt(text.data(), text.size());
}

int PutDecimal(int32_t value, uint8_t* out) {
  // Work on the magnitude unsigned so the most negative value has one.
  uint32_t v = static_cast<uint32_t>(value);
  int k = 0;
  if (value < 0) {
    v = 0u - v;
    out[k++] = '-';
  }
  // Rows, columns and colours: one or two digits.
  if (v < 100) {
    if (v >= 10) out[k++] = static_cast<uint8_t>('0' + v / 10);
    out[k++] = static_cast<uint8_t>('0' + v % 10);
    return k;
  }
  int digits = 3;
  for (uint32_t rest = v / 100; rest >= 10; rest /= 10) ++digits;
  k += digits;
  for (int i = k - 1; digits > 0; --i, --digits) {
    out[i] = static_cast<uint8_t>('0' + v % 10);
    v /= 10;
  }
  return k;
}

LString IntToText(int32_t value) {
  uint8_t text[kMaxDecimal];
  return LString(text, static_cast<size_t>(PutDecimal(value, text)));
}

void WriteAt(int16_t column, int16_t row, int16_t foreground, int16_t background,
             const LString& text) {
  const uint8_t attribute = static_cast<uint8_t>((16 * background + foreground) & 0xFF);
  WriteCells(column, row, text, true, attribute);
}

void WriteCharsAt(int16_t column, int16_t row, const LString& text) {
  WriteCells(column, row, text, false, 0);
}

// Replacing each doubled separator by its first character, again and
// again until none is left, leaves of each run of separators its first
// character alone; that is done here in one pass.
LString SingleSeparators(LString path) {
  uint8_t* bytes = path.data();
  const int len = path.size();
  auto separator = [](uint8_t c) { return c == '\\' || c == '/'; };
  int kept = 0;
  bool afterSeparator = false;
  for (int i = 0; i < len; ++i) {
    const bool isSeparator = separator(bytes[i]);
    if (!(isSeparator && afterSeparator)) bytes[kept++] = bytes[i];
    afterSeparator = isSeparator;
  }
  path.Resize(kept);
  return path;
}

LString ShownPath(LString path) {
  // A path from a setting may hold control bytes: they show as ^X, so the
  // report stays one line that nothing in the value can move.
  const auto visible = [](const LString& p) {
    return LString(platform::host::VisibleControls(p.str()));
  };
  if (path.Pos('/') == 0 && path[0] != '\\') return visible(path);
  for (int i = 0; i < path.size(); ++i)
    if (path[i] == '\\') path.Set(i, '/');
  return visible(SingleSeparators(path));
}

}  // namespace door
