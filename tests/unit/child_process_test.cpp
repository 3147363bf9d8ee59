// What passes between a headless program's pseudo-terminal and the PC:
// its UTF-8 output as CP437 for the console driver, and the PC's keys as
// the bytes a terminal sends.
#include "platform/host/child_process.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using platform::host::TerminalBytesForKey;
using platform::host::Utf8ToCp437;

std::string Convert(const std::string& in, size_t split = 0) {
  Utf8ToCp437 decoder;
  std::string out;
  const auto* b = reinterpret_cast<const uint8_t*>(in.data());
  if (split > 0 && split < in.size()) {
    decoder.Feed(b, split, &out);
    decoder.Feed(b + split, in.size() - split, &out);
  } else {
    decoder.Feed(b, in.size(), &out);
  }
  return out;
}

TEST(Utf8ToCp437, GlyphsBecomeTheirBytesAndTheRestIsKeptOrMarked) {
  struct Case {
    std::string in, out;
  } cases[] = {
      {"plain \x1b[1mtext\r\n", "plain \x1b[1mtext\r\n"},  // controls pass as they are
      {"caf\xc3\xa9", "caf\x82"},                          // e acute
      {"\xe2\x94\x80\xe2\x96\x88", "\xc4\xdb"},            // box line, full block
      {"\xe2\x82\xac", "?"},                               // euro: not in CP437
      {"\xf0\x9f\x98\x80", "?"},                           // four bytes, not in CP437
      {"\xff\xfe", "\xff\xfe"},                            // not UTF-8: the bytes stay
      {"\xc3(", "\xc3("},                                  // a sequence broken off
  };
  for (const Case& c : cases) EXPECT_EQ(Convert(c.in), c.out) << c.in;
  // A glyph cut between two reads comes out whole.
  for (size_t split = 1; split < 3; ++split) EXPECT_EQ(Convert("\xe2\x94\x80", split), "\xc4");
}

TEST(TerminalBytesForKey, KeysBecomeTheTerminalsSequences) {
  struct Case {
    uint8_t ch, scan;
    std::string bytes;
  } cases[] = {
      {'a', 0, "a"},        {13, 0, "\r"},       {8, 0, "\x7f"},      {0x82, 0, "\xc3\xa9"},
      {0, 0x48, "\x1b[A"},  {0, 0x4B, "\x1b[D"}, {0, 0x3B, "\x1bOP"}, {0, 0x44, "\x1b[21~"},
      {0, 0x53, "\x1b[3~"}, {0, 0x23, ""},  // Alt-H: no terminal sequence for the program
  };
  for (const Case& c : cases)
    EXPECT_EQ(TerminalBytesForKey(c.ch, c.scan), c.bytes) << int(c.ch) << "/" << int(c.scan);
}

}  // namespace
