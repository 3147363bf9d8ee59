// Fakes of the host pieces, and a fixture that installs a PC built on them
// with a fresh DoorSession. Program endings become a ProgramExit
// exception, so a test can check an exit code in-process.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "door/frame/session.h"
#include "platform/host/clock.h"
#include "platform/host/keyboard.h"
#include "platform/host/line.h"
#include "platform/pc/pc.h"
#include "tests/support/fake_clock.h"
#include "tests/support/fake_line.h"

namespace zevtest {

struct ProgramExit {
  int code;
};

// Local keys typed in advance; bytes are the PC's key bytes (0 + scan
// code for an extended key).
class FakeKeyboard : public platform::host::Keyboard {
 public:
  std::deque<uint8_t> keys;
  void Type(const std::string& bytes) {
    for (char c : bytes) keys.push_back(static_cast<uint8_t>(c));
  }
  void TypeExtended(uint8_t scan) {
    keys.push_back(0);
    keys.push_back(scan);
  }
  bool KeyReady(int64_t) override { return !keys.empty(); }
  uint8_t TakeKey() override {
    uint8_t k = keys.front();
    keys.pop_front();
    return k;
  }
  int PollFds(int*, int) override { return 0; }
  int PendingTimeoutMs(int64_t) override { return -1; }
};

// Installs a PC on fakes and a fresh session for each test.
class PcTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;
  // A remote session on COM1 over a fake line that the FOSSIL driver owns.
  FakeLine& AttachRemoteLine();
  // The text of one screen row (1-based), 80 characters.
  std::string Row(int row);
  uint8_t AttrAt(int column, int row);

  FakeClock clock;
  FakeKeyboard keyboard;
  std::unique_ptr<platform::pc::Pc> pc;
  FakeLine* line = nullptr;
  // What the door asked to run. The fixture's PC runs no program: each
  // request is recorded and ends at once with exit code 0. A test of the
  // host runner puts it back with pc->SetProgramRunner(nullptr).
  std::vector<platform::pc::ExecRequest> programsRun;
};

}  // namespace zevtest

// Runs stmt and expects it to end the program with the given exit code.
#define EXPECT_PROGRAM_EXIT(stmt, expected_code)              \
  do {                                                        \
    bool zev_exited = false;                                  \
    try {                                                     \
      stmt;                                                   \
    } catch (const ::zevtest::ProgramExit& e) {               \
      zev_exited = true;                                      \
      EXPECT_EQ(e.code, (expected_code));                     \
    }                                                         \
    EXPECT_TRUE(zev_exited) << "expected the program to end"; \
  } while (0)
