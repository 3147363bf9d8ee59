/*
 * Checks small helpers against fixed values: the text form of a flag byte, the password checksum,
 * and the names shown for sex and date format. The checksum is also run in two parts, which must
 * give the same as one pass.
 */
#include "door/editor/flags.h"

#include <gtest/gtest.h>

#include <string>

namespace door {
namespace {

// 0x5A is 01011010 in binary, so bits 1, 3, 4 and 6 put an X at those places, counted from 0 on
// the left.
TEST(FlagStringTest, LeftmostCharacterIsBitZero) {
  struct Case {
    uint8_t flags;
    const char* text;
  } cases[] = {{0x01, "X-------"},
               {0x80, "-------X"},
               {0x00, "--------"},
               {0xFF, "XXXXXXXX"},
               {0x5A, "-X-XX-X-"}};
  for (const Case& c : cases) EXPECT_EQ(FlagString(c.flags), LString(c.text)) << int(c.flags);
}

// The complement of the usual CRC-32 of the same bytes.
TEST(PasswordCrc32Test, KnownValues) {
  struct Case {
    std::string text;
    uint32_t crc;
  } cases[] = {
      {"", 0xFFFFFFFFu},          {"a", 0x174841BCu},
      {"123456789", 0x340BC6D9u}, {"SECRET", 0x53A5D09Cu},
      {"PASSWORD", 0x0C0E2566u},  {std::string("\0\x80\xFF", 3), 0x163F512Bu},
  };
  for (const Case& c : cases) EXPECT_EQ(PasswordCrc32(LString(c.text)), c.crc) << c.text;
}

TEST(PasswordCrc32Test, UpdateRunsOverSeveralBlocks) {
  const std::string text = "SECRET PASSWORD";
  const auto* bytes = reinterpret_cast<const uint8_t*>(text.data());
  // Splits 0 and 15 leave one block empty, which must not change the running value.
  for (size_t split = 0; split <= text.size(); ++split) {
    uint32_t crc = PasswordCrc32Update(0xFFFFFFFFu, bytes, split);
    crc = PasswordCrc32Update(crc, bytes + split, text.size() - split);
    EXPECT_EQ(crc, PasswordCrc32(LString(text))) << split;
  }
}

TEST(FieldNamesTest, SexAndDateFormat) {
  EXPECT_EQ(SexName(0), LString("Unknown"));
  EXPECT_EQ(SexName(1), LString("Male   "));
  EXPECT_EQ(SexName(2), LString("Female "));
  EXPECT_EQ(SexName(3), LString("Unknown"));
  EXPECT_EQ(SexName(255), LString("Unknown"));
  EXPECT_EQ(DateFormatName(0), LString("DD-MM-YY "));
  EXPECT_EQ(DateFormatName(1), LString("MM-DD-YY "));
  EXPECT_EQ(DateFormatName(2), LString("YY-MM-DD "));
  EXPECT_EQ(DateFormatName(3), LString("DD-Mmm-YY"));
  // For a number past the last format only the width of 9 is fixed, not the text.
  EXPECT_EQ(DateFormatName(4).size(), 9);
}

}  // namespace
}  // namespace door
