// LString: the door's one text type. A length byte and up to 255 CP437
// characters; joining past 255 cuts the result at 255. Fixed texts with
// CP437 glyphs are written in the source as UTF-8 with the _cp suffix
// ("■ Error"_cp) and converted at compile time.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <type_traits>

#include "platform/host/cp437.h"

namespace door {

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
  // UTF-8 form for a log or a pipe.
  std::string Utf8() const { return platform::host::Cp437ToUtf8(data_.data(), len_); }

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
    int c = platform::host::Cp437FromCodePoint(cp);
    if (c < 0) throw "glyph has no CP437 form";
    out += static_cast<uint8_t>(c);
  }
  return out;
}

}  // namespace door
