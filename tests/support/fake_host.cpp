/*
 * Wires the fake clock and keyboard into a PC that is installed globally for one test, then lets
 * the test attach a remote line and read screen memory.
 */
#include "tests/support/fake_host.h"

#include "platform/pc/pc.h"

namespace zevtest {

void PcTest::SetUp() {
  clock.wall.year = 2025;
  clock.wall.month = 1;
  clock.wall.day = 3;
  clock.SetTime(9, 5, 0);
  platform::pc::HostPieces pieces;
  pieces.clock = &clock;
  pieces.keyboard = &keyboard;
  pieces.copyConsoleToStdout = false;
  pc = std::make_unique<platform::pc::Pc>(pieces);
  pc->SetExitHook([](int code) { throw ProgramExit{code}; });
  pc->SetProgramRunner([this](platform::pc::Pc&, const platform::pc::ExecRequest& request) {
    programsRun.push_back(request);
    return platform::pc::ExecOutcome{};
  });
  pc->programPath = "/board/zevlc";
  pc->LoadProgram();
  platform::pc::InstallPc(pc.get());
  door::Session = door::DoorSession{};
}

void PcTest::TearDown() {
  // The global pointer is cleared here because the fixture still owns the PC and destroys it only
  // after TearDown.
  platform::pc::InstallPc(nullptr);
  door::Session = door::DoorSession{};
}

FakeLine& PcTest::AttachRemoteLine() {
  auto fake = std::make_unique<FakeLine>();
  // Taken before the move below empties the unique_ptr; line does not own the object.
  line = fake.get();
  pc->Int14().AttachLine(0, std::move(fake));
  door::Session.Port = 1;
  door::Session.FossilPort = 1;
  door::Session.BaudRate = 38400;
  door::Session.LocalMode = false;
  return *line;
}

std::string PcTest::Row(int row) {
  std::string s;
  const uint8_t* screen = pc->Mem().Screen();
  for (int col = 0; col < 80; ++col) s += static_cast<char>(screen[((row - 1) * 80 + col) * 2]);
  return s;
}

uint8_t PcTest::AttrAt(int column, int row) {
  // Cells are character then attribute, so column 3 of row 2 is byte (80 + 2) * 2 + 1 = 165.
  return pc->Mem().Screen()[((row - 1) * 80 + column - 1) * 2 + 1];
}

}  // namespace zevtest
