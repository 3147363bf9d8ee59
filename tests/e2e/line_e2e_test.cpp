// The caller's line under load, through the real binary: the bytes the
// sample board sends, callers who stop reading, flood the door or vanish,
// and waits that must not spin.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "tests/support/door_run.h"

namespace zevtest {
namespace {

namespace fs = std::filesystem;

// The sample board's own files in place of the harness's defaults.
void UseSampleBoard(const Board& board) {
  const fs::path sample = fs::path(ZEV_SOURCE_DIR) / "examples/board";
  for (const char* file :
       {"RA/CONFIG.RA", "RA/FGROUPS.RA", "RA/FILES.RA", "RA/LASTCALL.BBS", "RA/LIMITS.RA",
        "RA/MESSAGES.RA", "RA/MGROUPS.RA", "node1/EXITINFO.BBS"}) {
    std::ifstream in(sample / file, std::ios::binary);
    board.Write(file, std::string(std::istreambuf_iterator<char>(in), {}));
  }
  for (const char* file : {"zevlc.cfg", "LASTCALL1.ANS"}) {
    std::ifstream in(sample / file, std::ios::binary);
    board.Write(std::string("door/") + file, std::string(std::istreambuf_iterator<char>(in), {}));
  }
}

std::string ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Every byte the sample board sends to a caller who turns each page as
// its bottom line arrives, against a stream recorded before the output
// was batched. ZEV_RECORD_SAMPLE_STREAM=1 records it again.
TEST(LineE2e, SampleBoardSendsTheRecordedStream) {
  const fs::path recorded = fs::path(ZEV_SOURCE_DIR) / "tests/e2e/data/sample_board.stream";
  Board board;
  UseSampleBoard(board);
  DoorRun door(board);
  const std::string bottom = "PReSS eNTeR";
  int pages = 0;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (!door.WaitFor(" caller(s) used ", 1, 50)) {
    ASSERT_TRUE(door.Running()) << "the door ended before its totals";
    ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "no totals in time";
    if (Count(door.Received(), bottom) > pages) {
      ++pages;
      door.Send("\r");
    }
  }
  door.Send("\r");
  ASSERT_EQ(door.WaitExit(), 0);
  const std::string& got = door.Received();
  if (const char* r = std::getenv("ZEV_RECORD_SAMPLE_STREAM"); r && std::string(r) == "1") {
    std::ofstream(recorded, std::ios::binary | std::ios::trunc)
        .write(got.data(), static_cast<std::streamsize>(got.size()));
    GTEST_SKIP() << "recorded " << got.size() << " bytes to " << recorded;
  }
  const std::string want = ReadFile(recorded);
  ASSERT_FALSE(want.empty()) << "no recorded stream at " << recorded;
  EXPECT_GT(pages, 1);
  EXPECT_EQ(got.size(), want.size());
  EXPECT_TRUE(got == want)
      << "the stream differs from byte "
      << std::mismatch(got.begin(), got.end(), want.begin(), want.end()).first - got.begin();
}

}  // namespace
}  // namespace zevtest
