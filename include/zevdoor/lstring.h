// LString: the kit's one text type. A length byte and up to 255 CP437
// characters; joining past 255 cuts the result at 255, and reading past the
// length gives 0, so no text operation can fail. Fixed texts with CP437
// glyphs are written in the source as UTF-8 with the _cp suffix
// ("■ Error"_cp) and converted at compile time; a glyph CP437 lacks does
// not compile. Everything here is inline: it costs no call into the
// library.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <type_traits>

namespace door {

namespace detail {
// The Unicode code point of each CP437 byte as the PC's screen draws it
// (0 is drawn as a blank, 1-31 and 127 as the PC's picture glyphs).
inline constexpr char32_t kCp437Glyphs[256] = {
    0x0020, 0x263A, 0x263B, 0x2665, 0x2666, 0x2663, 0x2660, 0x2022, 0x25D8, 0x25CB, 0x25D9, 0x2642,
    0x2640, 0x266A, 0x266B, 0x263C, 0x25BA, 0x25C4, 0x2195, 0x203C, 0x00B6, 0x00A7, 0x25AC, 0x21A8,
    0x2191, 0x2193, 0x2192, 0x2190, 0x221F, 0x2194, 0x25B2, 0x25BC, 0x0020, 0x0021, 0x0022, 0x0023,
    0x0024, 0x0025, 0x0026, 0x0027, 0x0028, 0x0029, 0x002A, 0x002B, 0x002C, 0x002D, 0x002E, 0x002F,
    0x0030, 0x0031, 0x0032, 0x0033, 0x0034, 0x0035, 0x0036, 0x0037, 0x0038, 0x0039, 0x003A, 0x003B,
    0x003C, 0x003D, 0x003E, 0x003F, 0x0040, 0x0041, 0x0042, 0x0043, 0x0044, 0x0045, 0x0046, 0x0047,
    0x0048, 0x0049, 0x004A, 0x004B, 0x004C, 0x004D, 0x004E, 0x004F, 0x0050, 0x0051, 0x0052, 0x0053,
    0x0054, 0x0055, 0x0056, 0x0057, 0x0058, 0x0059, 0x005A, 0x005B, 0x005C, 0x005D, 0x005E, 0x005F,
    0x0060, 0x0061, 0x0062, 0x0063, 0x0064, 0x0065, 0x0066, 0x0067, 0x0068, 0x0069, 0x006A, 0x006B,
    0x006C, 0x006D, 0x006E, 0x006F, 0x0070, 0x0071, 0x0072, 0x0073, 0x0074, 0x0075, 0x0076, 0x0077,
    0x0078, 0x0079, 0x007A, 0x007B, 0x007C, 0x007D, 0x007E, 0x2302, 0x00C7, 0x00FC, 0x00E9, 0x00E2,
    0x00E4, 0x00E0, 0x00E5, 0x00E7, 0x00EA, 0x00EB, 0x00E8, 0x00EF, 0x00EE, 0x00EC, 0x00C4, 0x00C5,
    0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2, 0x00FB, 0x00F9, 0x00FF, 0x00D6, 0x00DC, 0x00A2,
    0x00A3, 0x00A5, 0x20A7, 0x0192, 0x00E1, 0x00ED, 0x00F3, 0x00FA, 0x00F1, 0x00D1, 0x00AA, 0x00BA,
    0x00BF, 0x2310, 0x00AC, 0x00BD, 0x00BC, 0x00A1, 0x00AB, 0x00BB, 0x2591, 0x2592, 0x2593, 0x2502,
    0x2524, 0x2561, 0x2562, 0x2556, 0x2555, 0x2563, 0x2551, 0x2557, 0x255D, 0x255C, 0x255B, 0x2510,
    0x2514, 0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x255E, 0x255F, 0x255A, 0x2554, 0x2569, 0x2566,
    0x2560, 0x2550, 0x256C, 0x2567, 0x2568, 0x2564, 0x2565, 0x2559, 0x2558, 0x2552, 0x2553, 0x256B,
    0x256A, 0x2518, 0x250C, 0x2588, 0x2584, 0x258C, 0x2590, 0x2580, 0x03B1, 0x00DF, 0x0393, 0x03C0,
    0x03A3, 0x03C3, 0x00B5, 0x03C4, 0x03A6, 0x0398, 0x03A9, 0x03B4, 0x221E, 0x03C6, 0x03B5, 0x2229,
    0x2261, 0x00B1, 0x2265, 0x2264, 0x2320, 0x2321, 0x00F7, 0x2248, 0x00B0, 0x2219, 0x00B7, 0x221A,
    0x207F, 0x00B2, 0x25A0, 0x00A0,
};

// The CP437 byte for a code point, or -1 when CP437 has none. Control
// characters below 32 map to themselves, so source texts keep their CR, LF
// and ESC.
constexpr int Cp437Byte(char32_t cp) {
  if (cp < 0x80) return static_cast<int>(cp);
  for (int b = 128; b < 256; ++b)
    if (kCp437Glyphs[b] == cp) return b;
  return -1;
}

// CP437 bytes as UTF-8; CR, LF and TAB stay, every other control byte is
// shown as its picture glyph.
inline std::string Cp437AsUtf8(const uint8_t* bytes, size_t n) {
  std::string out;
  out.reserve(n);
  for (size_t i = 0; i < n; ++i) {
    const uint8_t b = bytes[i];
    const char32_t cp = (b == '\r' || b == '\n' || b == '\t') ? b : kCp437Glyphs[b];
    if (cp < 0x80) {
      out += static_cast<char>(cp);
    } else if (cp < 0x800) {
      out += static_cast<char>(0xC0 | (cp >> 6));
      out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
      out += static_cast<char>(0xE0 | (cp >> 12));
      out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (cp & 0x3F));
    }
  }
  return out;
}
}  // namespace detail

class LString {
 public:
  static constexpr int kMax = 255;

  // The characters past the length are never read, so at run time they
  // are left as they are: a text is made hundreds of times a page, and
  // clearing 255 bytes each time cost more than the rest of its work. A
  // text made at compile time has them all set, as constants must.
  constexpr LString() { ClearInConstants(); }
  // Raw CP437 bytes; a longer source is cut at 255.
  constexpr LString(const char* s) {
    ClearInConstants();
    AppendBytes(s, Length(s));
  }
  constexpr LString(std::string_view s) {
    ClearInConstants();
    AppendBytes(s.data(), s.size());
  }
  LString(const uint8_t* s, size_t n) { AppendBytes(reinterpret_cast<const char*>(s), n); }
  static constexpr LString Char(uint8_t c) {
    LString r;
    r.data_[0] = c;
    r.len_ = 1;
    return r;
  }
  // n copies of one character (cut at 255).
  static constexpr LString Repeat(uint8_t c, int n) {
    LString r;
    n = std::clamp(n, 0, kMax);
    for (int i = 0; i < n; ++i) r.data_[i] = c;
    r.len_ = static_cast<uint8_t>(n);
    return r;
  }

  constexpr int size() const { return len_; }
  constexpr bool empty() const { return len_ == 0; }
  constexpr const uint8_t* data() const { return data_.data(); }
  constexpr uint8_t* data() { return data_.data(); }
  // 0-based access; reading past the length gives 0.
  constexpr uint8_t operator[](int i) const { return (i >= 0 && i < len_) ? data_[i] : 0; }
  // 1-based access as the door's texts count characters.
  constexpr uint8_t At(int pos) const { return (*this)[pos - 1]; }
  constexpr void Set(int i, uint8_t c) {
    if (i >= 0 && i < len_) data_[i] = c;
  }

  std::string str() const { return std::string(reinterpret_cast<const char*>(data_.data()), len_); }
  std::string_view view() const {
    return std::string_view(reinterpret_cast<const char*>(data_.data()), len_);
  }
  // UTF-8 form for a log or a pipe (control bytes but CR, LF and TAB as
  // their picture glyphs).
  std::string Utf8() const { return detail::Cp437AsUtf8(data_.data(), len_); }

  constexpr LString& operator+=(const LString& o) {
    if (!std::is_constant_evaluated()) {
      const int k = std::min<int>(o.len_, kMax - len_);
      if (k > 0) std::memcpy(data_.data() + len_, o.data_.data(), static_cast<size_t>(k));
      len_ = static_cast<uint8_t>(len_ + k);
      return *this;
    }
    for (int i = 0; i < o.len_ && len_ < kMax; ++i) data_[len_++] = o.data_[i];
    return *this;
  }
  constexpr LString& operator+=(uint8_t c) {
    if (len_ < kMax) data_[len_++] = c;
    return *this;
  }
  constexpr LString& operator+=(char c) { return *this += static_cast<uint8_t>(c); }
  friend constexpr LString operator+(LString a, const LString& b) { return a += b; }
  friend constexpr LString operator+(LString a, const char* b) { return a += LString(b); }
  friend constexpr LString operator+(const char* a, const LString& b) { return LString(a) += b; }

  friend constexpr bool operator==(const LString& a, const LString& b) {
    if (a.len_ != b.len_) return false;
    if (!std::is_constant_evaluated())
      return std::memcmp(a.data_.data(), b.data_.data(), a.len_) == 0;
    for (int i = 0; i < a.len_; ++i)
      if (a.data_[i] != b.data_[i]) return false;
    return true;
  }
  // Byte-wise comparison as the PC's string compare does it.
  friend constexpr int Compare(const LString& a, const LString& b) {
    int n = std::min(a.len_, b.len_);
    for (int i = 0; i < n; ++i)
      if (a.data_[i] != b.data_[i]) return a.data_[i] < b.data_[i] ? -1 : 1;
    return a.len_ == b.len_ ? 0 : (a.len_ < b.len_ ? -1 : 1);
  }

  // Position (1-based) of the first occurrence of needle, 0 if none. An
  // empty needle is never found.
  constexpr int Pos(const LString& needle, int from = 1) const {
    if (needle.len_ == 0) return 0;
    for (int i = std::max(from, 1) - 1; i + needle.len_ <= len_; ++i) {
      bool hit = true;
      for (int j = 0; j < needle.len_ && hit; ++j) hit = data_[i + j] == needle.data_[j];
      if (hit) return i + 1;
    }
    return 0;
  }
  constexpr int Pos(uint8_t c) const {
    for (int i = 0; i < len_; ++i)
      if (data_[i] == c) return i + 1;
    return 0;
  }
  // Characters pos .. pos+count-1 (1-based), clipped to the text.
  constexpr LString Copy(int pos, int count) const {
    LString r;
    if (pos < 1) pos = 1;
    for (int i = pos - 1; i < len_ && count > 0; ++i, --count) r += data_[i];
    return r;
  }
  constexpr LString Left(int count) const { return Copy(1, count); }
  // Removes count characters from pos (1-based), clipped to the text.
  constexpr void Delete(int pos, int count) {
    if (pos < 1 || pos > len_ || count <= 0) return;
    int end = std::min<int>(len_, pos - 1 + count);
    int removed = end - (pos - 1);
    for (int i = end; i < len_; ++i) data_[i - removed] = data_[i];
    len_ = static_cast<uint8_t>(len_ - removed);
  }
  // Inserts s before position pos (1-based); what grows past 255 is cut.
  constexpr void Insert(const LString& s, int pos) {
    if (pos < 1) pos = 1;
    if (pos > len_ + 1) pos = len_ + 1;
    LString r = Copy(1, pos - 1);
    r += s;
    r += Copy(pos, kMax);
    *this = r;
  }
  constexpr void Resize(int n) {
    len_ = static_cast<uint8_t>(std::clamp(n, 0, static_cast<int>(len_)));
  }

 private:
  constexpr void ClearInConstants() {
    if (std::is_constant_evaluated()) data_.fill(0);
  }
  static constexpr size_t Length(const char* s) {
    size_t n = 0;
    while (s[n] != 0) ++n;
    return n;
  }
  constexpr void AppendBytes(const char* s, size_t n) {
    if (!std::is_constant_evaluated()) {
      const size_t room = static_cast<size_t>(kMax - len_);
      const size_t k = n < room ? n : room;
      if (k > 0) std::memcpy(data_.data() + len_, s, k);
      len_ = static_cast<uint8_t>(len_ + k);
      return;
    }
    for (size_t i = 0; i < n && len_ < kMax; ++i) data_[len_++] = static_cast<uint8_t>(s[i]);
  }

  uint8_t len_ = 0;
  std::array<uint8_t, kMax> data_;
};

namespace detail {
template <size_t N>
struct Utf8Literal {
  char text[N];
  consteval Utf8Literal(const char (&s)[N]) {
    for (size_t i = 0; i < N; ++i) text[i] = s[i];
  }
};
}  // namespace detail

// A UTF-8 source text as CP437 bytes, checked at compile time: a glyph
// that CP437 lacks does not compile.
template <detail::Utf8Literal L>
consteval LString operator""_cp() {
  LString out;
  size_t i = 0;
  while (L.text[i] != 0) {
    auto b = static_cast<unsigned char>(L.text[i]);
    char32_t cp;
    int extra;
    if (b < 0x80) {
      cp = b;
      extra = 0;
    } else if ((b & 0xE0) == 0xC0) {
      cp = b & 0x1F;
      extra = 1;
    } else if ((b & 0xF0) == 0xE0) {
      cp = b & 0x0F;
      extra = 2;
    } else {
      throw "a glyph outside the basic plane has no CP437 form";
    }
    for (int k = 1; k <= extra; ++k)
      cp = (cp << 6) | (static_cast<unsigned char>(L.text[i + k]) & 0x3F);
    i += 1 + extra;
    int c = detail::Cp437Byte(cp);
    if (c < 0) throw "glyph has no CP437 form";
    out += static_cast<uint8_t>(c);
  }
  return out;
}

}  // namespace door
