// The DOS memory arena: its layout at start-up and the block services
// (48h, 49h, 4Ah) with their errors and the joining of free blocks.
#include "platform/pc/dos_memory.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

using platform::pc::DosMemory;
using platform::pc::Mcb;
using platform::pc::Memory;

class DosMemoryTest : public ::testing::Test {
 protected:
  void SetUp() override { dos.Build({"PATH=/bin", "TEMP=/tmp"}, "/board/zevlc", " /P1 /B0"); }
  std::string Z(uint32_t linear) { return reinterpret_cast<const char*>(mem.At(linear)); }
  uint16_t Free() {  // paragraphs of the last (free) block
    std::vector<uint16_t> chain = dos.Chain();
    return dos.ReadMcb(chain.back()).size;
  }
  Memory mem;
  DosMemory dos{mem};
};

TEST_F(DosMemoryTest, TheDoorStartsWithItsEnvironmentMainBlockAndPsp) {
  const std::vector<uint16_t> chain = dos.Chain();
  ASSERT_EQ(chain.size(), 4u) << "DOS, environment, main block, free";
  const uint16_t psp = dos.DoorPsp();
  EXPECT_EQ(chain[2], psp - 1);
  EXPECT_EQ(dos.ReadMcb(chain[1]).owner, psp);
  EXPECT_EQ(dos.ReadMcb(chain[2]).owner, psp);
  EXPECT_EQ(dos.ReadMcb(chain[3]).signature, 'Z');
  EXPECT_EQ(dos.ReadMcb(chain[3]).owner, 0);
  EXPECT_EQ(chain[3] + 1u + dos.ReadMcb(chain[3]).size, 0xA000u) << "up to the top of memory";

  const uint32_t env = static_cast<uint32_t>(mem.PeekWord(psp * 16u + 0x2C)) << 4;
  EXPECT_EQ(env, (chain[1] + 1u) << 4);
  EXPECT_EQ(Z(env), "PATH=/bin");
  EXPECT_EQ(Z(env + 10), "TEMP=/tmp");
  EXPECT_EQ(mem.Peek(env + 20), 0) << "the empty text ending the variables";
  EXPECT_EQ(mem.PeekWord(env + 21), 1);
  EXPECT_EQ(Z(env + 23), "/board/zevlc");
  EXPECT_EQ(mem.Peek(psp * 16u + 0x80), 8);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(mem.At(psp * 16u + 0x81)), 9), " /P1 /B0\r");
}

TEST_F(DosMemoryTest, BlocksAreGivenSplitJoinedAndRefused) {
  const uint16_t all = Free();
  uint16_t a = 0, b = 0, largest = 0;
  ASSERT_EQ(dos.Allocate(100, 0x1234, &a, &largest), 0);
  ASSERT_EQ(dos.Allocate(50, 0x1234, &b, &largest), 0);
  EXPECT_EQ(b, a + 101) << "first fit, right behind the first";
  EXPECT_EQ(Free(), all - 152);

  // More than there is: error 8 and the largest block.
  EXPECT_EQ(dos.Allocate(0xFFFF, 1, &a, &largest), platform::pc::kErrNoMemory);
  EXPECT_EQ(largest, all - 152);

  // Freed neighbours are joined when a block is looked for.
  ASSERT_EQ(dos.Free(a), 0);
  ASSERT_EQ(dos.Free(b), 0);
  uint16_t c = 0;
  ASSERT_EQ(dos.Allocate(all, 1, &c, &largest), 0) << "the three free blocks as one";
  EXPECT_EQ(c, a);
  EXPECT_EQ(dos.ReadMcb(c - 1).signature, 'Z');

  // Resize: down splits off a free rest; up takes it back; too far fails.
  ASSERT_EQ(dos.Resize(c, 10, &largest), 0);
  EXPECT_EQ(dos.ReadMcb(c - 1).size, 10);
  EXPECT_EQ(dos.Resize(c, 0xFFFF, &largest), platform::pc::kErrNoMemory);
  EXPECT_EQ(largest, all);
  EXPECT_EQ(dos.Resize(c, all, &largest), 0);
  EXPECT_EQ(dos.Free(0x0500), platform::pc::kErrBadBlock) << "not a block";
}

}  // namespace
