#include "door/frame/lstring.h"

#include <gtest/gtest.h>

namespace door {
namespace {

TEST(LString, JoiningPast255CutsAt255) {
  LString a = LString::Repeat('a', 200);
  LString b = LString::Repeat('b', 100);
  LString joined = a + b;
  EXPECT_EQ(joined.size(), 255);
  // The 200 a's fill indexes 0 to 199, leaving room for 55 b's at 200 to 254.
  EXPECT_EQ(joined[254], 'b');
  EXPECT_EQ(LString(std::string(300, 'x')).size(), 255);
}

TEST(LString, Cp437LiteralsConvertAtCompileTime) {
  constexpr LString s = "■ Ö│"_cp;
  ASSERT_EQ(s.size(), 4);
  EXPECT_EQ(s[0], 254);
  EXPECT_EQ(s[1], ' ');
  EXPECT_EQ(s[2], 153);
  EXPECT_EQ(s[3], 179);
}

// The public text type carries its own copy of the glyph table, so that a
// door needs no header of the kit's host layer: both copies must agree, in
// each direction the door uses them.
TEST(LString, ItsGlyphTableIsTheHostsOwn) {
  for (int b = 0; b < 256; ++b) {
    SCOPED_TRACE(b);
    EXPECT_EQ(detail::kCp437Glyphs[b], platform::host::kCp437[b]);
    const uint8_t byte = static_cast<uint8_t>(b);
    EXPECT_EQ(LString(&byte, 1).Utf8(), platform::host::Cp437ToUtf8(&byte, 1));
    EXPECT_EQ(detail::Cp437Byte(platform::host::kCp437[b]),
              platform::host::Cp437FromCodePoint(platform::host::kCp437[b]));
  }
}

TEST(LString, PosCopyDeleteInsert) {
  LString s("hello world");
  EXPECT_EQ(s.Pos(LString("world")), 7);
  EXPECT_EQ(s.Pos(LString("")), 0);
  EXPECT_EQ(s.Copy(7, 100), LString("world"));
  s.Delete(6, 100);
  EXPECT_EQ(s, LString("hello"));
  s.Insert(LString(", you"), 6);
  EXPECT_EQ(s, LString("hello, you"));
  LString full = LString::Repeat('z', 255);
  // Inserting at position 1 shifts everything right, so the last two z's fall off.
  full.Insert(LString("ab"), 1);
  EXPECT_EQ(full.size(), 255);
  EXPECT_EQ(full[0], 'a');
  EXPECT_EQ(full[254], 'z');
}

}  // namespace
}  // namespace door
