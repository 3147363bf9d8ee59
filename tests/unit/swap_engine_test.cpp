// The swap engine against the emulated DOS arena: the swap size, the
// stream in the swap file and in expanded memory, the pieces it is written
// in, the door's memory coming back byte for byte, and the endings.
#include "door/exec/swap_engine.h"

#include <gtest/gtest.h>
#include <sys/resource.h>

#include <csignal>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "tests/support/fake_host.h"
#include "tests/support/scratch_dir.h"

namespace {

using door::PrepareSwap;
using door::SwapRun;
using platform::pc::ExecOutcome;
using platform::pc::ExecRequest;
using platform::pc::Mcb;
using platform::pc::Pc;

constexpr uint16_t kMode = 0x4015;  // the built-in methods, environment kept

uint32_t At(uint16_t segment) {
  return static_cast<uint32_t>(segment) << 4;
}

class SwapEngineTest : public zevtest::PcTest {
 protected:
  void SetUp() override {
    PcTest::SetUp();
    psp = pc->Arena().DoorPsp();
    // Every paragraph of the door's main block different from PSP offset
    // 5Ch on, so a paragraph put back in the wrong place shows.
    Fill(psp, MainSize(), 1, 0x5C);
  }
  void TearDown() override {
    door::SwapCodeParagraph = 0x0100;
    PcTest::TearDown();
  }

  uint16_t MainSize() { return pc->Arena().ReadMcb(psp - 1).size; }
  void Fill(uint16_t segment, uint16_t paragraphs, int seed, uint32_t from = 0) {
    uint8_t* p = pc->Mem().At(At(segment));
    for (uint32_t i = from; i < paragraphs * 16u; ++i)
      p[i] = static_cast<uint8_t>((i / 16) * 31 + i + seed * 101);
  }
  // A further block of the door, filled.
  uint16_t Further(uint16_t paragraphs, int seed) {
    uint16_t seg = 0, largest = 0;
    EXPECT_EQ(pc->Arena().Allocate(paragraphs, psp, &seg, &largest), 0);
    Fill(seg, paragraphs, seed);
    return seg;
  }
  std::string Bytes(uint32_t linear, uint32_t n) {
    return std::string(reinterpret_cast<const char*>(pc->Mem().At(linear)), n);
  }
  // The door's memory: every block it owns, with its MCB.
  std::string DoorMemory() {
    std::string all;
    for (uint16_t s : pc->Arena().Chain()) {
      Mcb m = pc->Arena().ReadMcb(s);
      if (m.owner == psp) all += Bytes(At(s), (m.size + 1u) * 16);
    }
    return all;
  }
  std::string Descriptor(uint16_t mcb, uint16_t size, uint16_t offset, uint16_t length,
                         uint16_t following) {
    std::string d(16, '\0');
    const uint16_t w[5] = {mcb, size, offset, length, following};
    for (int i = 0; i < 5; ++i) {
      d[i * 2] = static_cast<char>(w[i] & 0xFF);
      d[i * 2 + 1] = static_cast<char>(w[i] >> 8);
    }
    return d;
  }
  // The hidden files in the scratch directory: (name, size).
  std::vector<std::pair<std::string, uintmax_t>> SwapFiles() {
    std::vector<std::pair<std::string, uintmax_t>> files;
    for (auto& e : std::filesystem::directory_iterator(dir.path()))
      if (e.path().filename().string()[0] == '.')
        files.emplace_back(e.path().filename().string(), e.file_size());
    return files;
  }
  std::string SwapFileBytes() {
    auto files = SwapFiles();
    if (files.size() != 1) return "";
    return zevtest::ReadFile(dir.path() + "/" + files[0].first);
  }
  // Runs with a program that calls `during` and ends with `outcome`.
  uint16_t Run(std::function<void(const ExecRequest&)> during = nullptr, ExecOutcome outcome = {}) {
    pc->SetProgramRunner([&, during, outcome](Pc&, const ExecRequest& r) {
      if (during) during(r);
      return outcome;
    });
    return SwapRun(kMode, "/bin/sh", "/C true");
  }
  std::string Dir() { return dir.path() + "/"; }

  zevtest::ScratchDir dir;
  uint16_t psp = 0;
};

TEST_F(SwapEngineTest, WithoutFurtherBlocksTheStreamIsTheMainImageAlone) {
  const std::string before = DoorMemory();
  const std::string image = Bytes(At(psp) + 1744, (MainSize() - 109) * 16u);
  ASSERT_EQ(PrepareSwap(kMode, door::LString(Dir())), door::kPreparedFile);
  // The file has its whole size before anything is swapped.
  ASSERT_EQ(SwapFiles().size(), 1u);
  EXPECT_EQ(SwapFiles()[0].second, (MainSize() - 109u) * 16);

  std::string stream;
  uint16_t memoryDuringRun = 0;
  const uint16_t result = Run(
      [&](const ExecRequest&) {
        stream = SwapFileBytes();
        memoryDuringRun = pc->Arena().ReadMcb(psp - 1).size;
      },
      ExecOutcome{0, 7, 0, 0});
  EXPECT_EQ(result, 0x0007);
  EXPECT_TRUE(stream == image) << "the stream is the main block above the kept area";
  EXPECT_EQ(memoryDuringRun, door::kKeptParagraphs);
  EXPECT_TRUE(SwapFiles().empty()) << "the swap file is deleted after the run";
  EXPECT_TRUE(DoorMemory() == before) << "the door's memory comes back byte for byte";
}

TEST_F(SwapEngineTest, TwoFurtherBlocksGoIntoTheStreamWithTheirDescriptors) {
  const uint16_t a = Further(100, 2), b = Further(50, 3);
  const std::string before = DoorMemory();
  std::string expected = Bytes(At(psp) + 1744, (MainSize() - 109) * 16u);
  expected += Descriptor(a - 1, 100, 0, 101, 1) + Bytes(At(a - 1), 101 * 16);
  expected += Descriptor(b - 1, 50, 0, 51, 0) + Bytes(At(b - 1), 51 * 16);

  ASSERT_EQ(PrepareSwap(kMode, door::LString(Dir())), door::kPreparedFile);
  ASSERT_EQ(SwapFiles().size(), 1u);
  EXPECT_EQ(SwapFiles()[0].second, (MainSize() - 109u + 102 + 52) * 16);
  std::string stream;
  EXPECT_EQ(Run([&](const ExecRequest&) { stream = SwapFileBytes(); }), 0);
  EXPECT_EQ(stream.size(), expected.size());
  EXPECT_TRUE(stream == expected);
  EXPECT_TRUE(DoorMemory() == before);
  EXPECT_EQ(pc->Arena().ReadMcb(a - 1).owner, psp);
  EXPECT_EQ(pc->Arena().ReadMcb(b - 1).owner, psp);
}

TEST_F(SwapEngineTest, ExpandedMemoryOfVersionThreeOrLaterTakesTheStream) {
  struct Case {
    uint8_t version;
    int16_t prepared;
  } cases[] = {{0x20, door::kPreparedFile}, {0x32, door::kPreparedEms}, {0x40, door::kPreparedEms}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.version);
    pc->InstallEms(1024);
    pc->Expanded()->SetVersion(c.version);
    const uint16_t a = Further(100, 4);
    const std::string before = DoorMemory();
    std::string expected = Bytes(At(psp) + 1744, (MainSize() - 109) * 16u) +
                           Descriptor(a - 1, 100, 0, 101, 0) + Bytes(At(a - 1), 101 * 16);
    ASSERT_EQ(PrepareSwap(kMode, door::LString(Dir())), c.prepared);
    std::string stream;
    Run([&](const ExecRequest&) {
      stream = c.prepared == door::kPreparedEms
                   ? [&] {
                       std::vector<uint8_t> v = pc->Expanded()->Contents(1);
                       return std::string(v.begin(), v.end());
                     }()
                   : SwapFileBytes();
    });
    EXPECT_TRUE(stream.compare(0, expected.size(), expected) == 0);
    EXPECT_TRUE(DoorMemory() == before);
    EXPECT_EQ(pc->Expanded()->OpenHandles(), 0);
    EXPECT_TRUE(SwapFiles().empty());
    pc->Arena().Free(a);
  }
}

TEST_F(SwapEngineTest, ImagesUpTo2303ParagraphsAreWrittenInOnePiece) {
  struct Case {
    uint16_t image;
    std::vector<uint32_t> writes;
  } cases[] = {{2303, {2303 * 16}}, {2304, {2048 * 16, 256 * 16}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.image);
    uint16_t largest = 0;
    ASSERT_EQ(pc->Arena().Resize(psp, c.image + 109, &largest), 0);
    ASSERT_EQ(PrepareSwap(kMode, door::LString(Dir())), door::kPreparedFile);
    std::vector<uint32_t> writes;
    pc->Files().writeObserver = [&](int, uint32_t n) { writes.push_back(n); };
    const std::string before = DoorMemory();
    Run();
    pc->Files().writeObserver = nullptr;
    EXPECT_EQ(writes, c.writes);
    EXPECT_TRUE(DoorMemory() == before);
  }
}

TEST_F(SwapEngineTest, AProgramResidentWhereAFurtherBlockWasEndsTheDoorWith255) {
  // A block of someone else's between the main block and the further one,
  // so the main block can grow back but the further block cannot.
  uint16_t other = 0, largest = 0;
  ASSERT_EQ(pc->Arena().Allocate(200, 0x0050, &other, &largest), 0);
  Further(100, 5);
  ASSERT_EQ(PrepareSwap(kMode, door::LString(Dir())), door::kPreparedFile);
  EXPECT_PROGRAM_EXIT(Run(
                          [&](const ExecRequest& r) {
                            // A resident program gives its environment back.
                            pc->Arena().Free(pc->Mem().PeekWord(At(r.psp) + 0x2C));
                          },
                          ExecOutcome{0, 0, 3, 0}),
                      255);
  EXPECT_TRUE(SwapFiles().empty()) << "the swap file is deleted";
}

TEST_F(SwapEngineTest, AMainBlockThatCannotGrowBackEndsTheDoorWith255) {
  ASSERT_EQ(PrepareSwap(kMode, door::LString(Dir())), door::kPreparedFile);
  EXPECT_PROGRAM_EXIT(Run(nullptr, ExecOutcome{0, 0, 3, 0}), 255);
  // The door could not read itself back; the swap file stays behind, named.
  ASSERT_EQ(SwapFiles().size(), 1u);
  std::string screen;
  for (int row = 1; row <= 25; ++row) screen += Row(row);
  EXPECT_NE(screen.find("(the swap file " + Dir() + SwapFiles()[0].first + " stays)"),
            std::string::npos)
      << screen;
}

// A door that cannot be read back keeps its ending, exit code 255, but
// tells why first: on the local screen, with the swap file and the reason.
TEST_F(SwapEngineTest, ASwapInThatFailsIsToldBeforeThe255Ending) {
  struct Case {
    const char* what;
    void (*during)(const std::string& file);
    ExecOutcome outcome;
    const char* says;
  } cases[] = {
      {"main block taken", nullptr, ExecOutcome{0, 0, 3, 0},
       "After the program, DOS does not give the door its memory back"},
      {"swap file removed", [](const std::string& f) { std::filesystem::remove(f); }, ExecOutcome{},
       "cannot be read back from the swap file "},
      {"swap file cut short", [](const std::string& f) { std::filesystem::resize_file(f, 100); },
       ExecOutcome{}, ": it is shorter than what was written"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    pc->Console().SetWindow(1, 1, 80, 25);
    pc->Console().Clear();
    ASSERT_EQ(PrepareSwap(kMode, door::LString(Dir())), door::kPreparedFile);
    const std::string file = dir.path() + "/" + SwapFiles().at(0).first;
    EXPECT_PROGRAM_EXIT(Run(
                            [&](const ExecRequest&) {
                              if (c.during) c.during(file);
                            },
                            c.outcome),
                        255);
    std::string screen;
    for (int row = 1; row <= 25; ++row) screen += Row(row);
    EXPECT_NE(screen.find(c.says), std::string::npos) << screen;
    EXPECT_NE(screen.find("the door cannot go on and ends (exit code 255)"), std::string::npos)
        << screen;
    EXPECT_EQ(door::Session.Ending, door::SessionEnding::kSwapInFailed);
    door::Session = door::DoorSession{};
    for (auto& [name, size] : SwapFiles()) std::filesystem::remove(dir.path() + "/" + name);
    // A door that ended mid-run has its memory in pieces: a fresh PC.
    SetUp();
  }
}

TEST_F(SwapEngineTest, FailuresBeforeTheProgramRunsReleaseTheMedium) {
  // DOS refuses the program: 03h and its error, the door back whole.
  const std::string before = DoorMemory();
  ASSERT_EQ(PrepareSwap(kMode, door::LString(Dir())), door::kPreparedFile);
  EXPECT_EQ(Run(nullptr, ExecOutcome{2, 0, 0, 0}), 0x0302);
  EXPECT_TRUE(DoorMemory() == before);
  EXPECT_TRUE(SwapFiles().empty());

  // A program path too long for the stub.
  ASSERT_EQ(PrepareSwap(kMode, door::LString(Dir())), door::kPreparedFile);
  bool ran = false;
  pc->SetProgramRunner([&](Pc&, const ExecRequest&) {
    ran = true;
    return ExecOutcome{};
  });
  EXPECT_EQ(SwapRun(kMode, door::LString(std::string(82, 'x')), ""), door::kRunStubNotPlaced);
  EXPECT_FALSE(ran);
  EXPECT_TRUE(SwapFiles().empty());

  // A further block freed between PrepareSwap and the run.
  const uint16_t a = Further(100, 6);
  ASSERT_EQ(PrepareSwap(kMode, door::LString(Dir())), door::kPreparedFile);
  pc->Arena().Free(a);
  EXPECT_EQ(SwapRun(kMode, "/bin/sh", ""), door::kRunBlockMissing);
  EXPECT_FALSE(ran);
  EXPECT_TRUE(SwapFiles().empty());

  // No medium: a directory that does not exist, and no EMS.
  EXPECT_EQ(PrepareSwap(kMode, door::LString(Dir() + "missing/")), door::kNoSwapSpace);
  // The engine's code too low in memory.
  door::SwapCodeParagraph = 100;
  EXPECT_EQ(PrepareSwap(kMode, door::LString(Dir())), door::kStubNotPlaced);
  EXPECT_TRUE(SwapFiles().empty());
}

TEST_F(SwapEngineTest, ADirectoryWithoutRoomForTheWholeSwapGivesNoSpace) {
  // Files may grow to 64 KiB only: the swap (about 126 KiB) does not fit.
  struct rlimit old {};
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old), 0);
  struct rlimit small = old;
  small.rlim_cur = 64 * 1024;
  std::signal(SIGXFSZ, SIG_IGN);
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
  const int16_t prepared = PrepareSwap(kMode, door::LString(Dir()));
  setrlimit(RLIMIT_FSIZE, &old);
  std::signal(SIGXFSZ, SIG_DFL);
  EXPECT_EQ(prepared, door::kNoSwapSpace);
  EXPECT_TRUE(SwapFiles().empty()) << "the file that could not grow is deleted";
}

TEST_F(SwapEngineTest, TheProgramGetsTheDoorsEnvironmentAndTheTail) {
  ASSERT_EQ(PrepareSwap(kMode, door::LString(Dir())), door::kPreparedFile);
  ExecRequest seen;
  Run([&](const ExecRequest& r) { seen = r; });
  EXPECT_EQ(seen.program, "/bin/sh");
  EXPECT_EQ(seen.tail, "/C true");
  bool hasPath = false;
  for (const std::string& e : seen.environment) hasPath |= e.rfind("PATH=", 0) == 0;
  EXPECT_TRUE(hasPath) << "the door's environment is handed on";
  // The door's divide-error vector is its own again.
  EXPECT_EQ(pc->GetVector(0), 0u);
}

}  // namespace
