// The FOSSIL driver over host lines, and the door's FOSSIL operations on
// top of it: the block write's rounds, the port numbering, the status bits.
#include "platform/pc/fossil.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <functional>
#include <string>
#include <vector>

#include "door/frame/fossil_ops.h"
#include "door/frame/session.h"
#include "platform/host/line.h"
#include "platform/host/signals.h"
#include "tests/support/fake_host.h"
#include "tests/support/pty_device.h"

namespace door {
namespace {

using platform::pc::Fossil;
using zevtest::FakeLine;
using zevtest::PcTest;

// Sets an environment variable for one test and puts it back after.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const char* value) : name_(name) {
    if (const char* old = ::getenv(name)) {
      had_ = true;
      old_ = old;
    }
    if (value) {
      ::setenv(name, value, 1);
    } else {
      ::unsetenv(name);
    }
  }
  ~ScopedEnv() {
    if (had_) {
      ::setenv(name_, old_.c_str(), 1);
    } else {
      ::unsetenv(name_);
    }
  }

 private:
  const char* name_;
  bool had_ = false;
  std::string old_;
};

std::string Block(size_t n) {
  std::string s;
  for (size_t i = 0; i < n; ++i) s += static_cast<char>('A' + i % 26);
  return s;
}

class FossilOpsTest : public PcTest {};

TEST_F(FossilOpsTest, BlockWriteRepeatsUntilEveryByteIsTaken) {
  struct Case {
    size_t size;
    std::vector<size_t> accept;
    int calls;
  } cases[] = {
      {100, {60, 0, 0, 40}, 4},
      {100, {99, 1}, 2},
      {100, {}, 1},
      {0, {}, 1},  // one call with a count of 0, nothing sent
      {255, {1, 1, 1, 0, 252}, 5},
  };
  for (const Case& c : cases) {
    FakeLine& fake = AttachRemoteLine();
    fake.accept.assign(c.accept.begin(), c.accept.end());
    std::string block = Block(c.size);
    FossilWriteBlock(static_cast<uint16_t>(block.size()),
                     reinterpret_cast<const uint8_t*>(block.data()));
    EXPECT_EQ(fake.writeCalls, c.calls) << c.size << " bytes";
    EXPECT_EQ(fake.sent, block) << c.size << " bytes";
  }
}

TEST_F(FossilOpsTest, BlockLargerThanTheBufferIsCutToIt) {
  FakeLine& fake = AttachRemoteLine();
  std::string block = Block(2500);
  FossilWriteBlock(static_cast<uint16_t>(block.size()),
                   reinterpret_cast<const uint8_t*>(block.data()));
  EXPECT_EQ(fake.sent, block.substr(0, 2000));
}

TEST_F(FossilOpsTest, WatchRunsEveryTwentyFifthRoundWhenDataIsLoaded) {
  struct Case {
    bool loaded;
    size_t fullRounds;
    int ticks;
  } cases[] = {{true, 24, 1}, {true, 23, 0}, {true, 60, 2}, {false, 60, 0}};
  for (const Case& c : cases) {
    FakeLine& fake = AttachRemoteLine();
    Session.DoorDataLoaded = c.loaded;
    Session.TickCount = 0;
    fake.accept.assign(c.fullRounds, 0);
    FossilWriteBlock(3, reinterpret_cast<const uint8_t*>("abc"));
    EXPECT_EQ(fake.sent, "abc");
    EXPECT_EQ(Session.TickCount, c.ticks) << c.loaded << " " << c.fullRounds;
  }
  Session.DoorDataLoaded = false;
}

TEST_F(FossilOpsTest, DeadLineDoesNotHoldTheBlockWrite) {
  FakeLine& fake = AttachRemoteLine();
  fake.carrier = false;
  fake.accept.assign(1000, 0);
  FossilWriteBlock(5, reinterpret_cast<const uint8_t*>("hello"));
  EXPECT_EQ(fake.writeCalls, 1) << "the driver reports the bytes taken and lost";
  EXPECT_EQ(fake.sent, "");
}

// A line that stays connected and never drains; each wait for room
// passes in the fake clock.
class FullLine : public FakeLine {
 public:
  explicit FullLine(zevtest::FakeClock& clock) : clock_(clock) {}
  size_t Write(const uint8_t*, size_t) override {
    ++writeCalls;
    return 0;
  }
  void WaitWritable(int ms) override { clock_.Advance(ms); }
  void PurgeOutput() override { ++purges; }
  int purges = 0;

 private:
  zevtest::FakeClock& clock_;
};

// A caller who does not read cannot hold up an ending: once it has begun,
// the writes give up after three seconds in all, the unsent bytes purged.
// The byte send of 01h gives up after about a second in any case.
TEST_F(FossilOpsTest, WritesToALineThatNeverDrainsAreBounded) {
  struct Case {
    const char* what;
    bool ending;
    std::function<void()> write;
    int64_t minMs, maxMs;
    int purges;
  } cases[] = {
      {"block write in an ending", true,
       [] { FossilWriteBlock(5, reinterpret_cast<const uint8_t*>("hello")); }, 1000, 1100, 1},
      {"byte send in an ending", true, [] { FossilSendChar('x'); }, 990, 1010, 0},
      {"byte send outside an ending", false, [] { FossilSendChar('x'); }, 990, 1010, 0},
      {"the terminal's defaults at the end, which begin an ending", false,
       [] {
         Session.CallerTerminalUsed = true;
         FossilLeaveTerminal();
       },
       1000, 1100, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A fresh driver: the limit of an ending lasts for the rest of the run.
    pc = nullptr;
    SetUp();
    auto owned = std::make_unique<FullLine>(clock);
    FullLine& full = *owned;
    pc->Int14().AttachLine(0, std::move(owned));
    Session.FossilPort = 1;
    Session.LocalMode = false;
    int64_t start = clock.nowMs;
    if (c.ending) FossilEndingBegins();
    c.write();
    EXPECT_GE(clock.nowMs - start, c.minMs);
    EXPECT_LE(clock.nowMs - start, c.maxMs);
    EXPECT_EQ(full.purges, c.purges);
  }
}

// The caller's terminal is left in its defaults once for each stretch of
// output: the reset, and the line ended unless the door's last bytes ended
// it. A program that had the line leaves the terminal in a state nobody
// knows; a line without carrier has nobody to tell.
TEST_F(FossilOpsTest, TerminalDefaultsFollowWhatTheCallerLastGot) {
  struct Case {
    const char* what;
    std::string sent;  // by the door, before the ending
    bool programRan, carrier;
    std::string got;
  } cases[] = {
      {"nothing sent", "", false, true, ""},
      {"a line left open", "ab", false, true, "ab\x1b[0m\r\n"},
      {"a line ended", "ab\r\n", false, true, "ab\r\n\x1b[0m"},
      {"a line ended, then a program", "ab\r\n", true, true, "ab\r\n\x1b[0m\r\n"},
      {"the carrier gone", "ab", false, false, "ab"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    SetUp();
    FakeLine& fake = AttachRemoteLine();
    FossilWriteBlock(static_cast<uint16_t>(c.sent.size()),
                     reinterpret_cast<const uint8_t*>(c.sent.data()));
    if (c.programRan) {
      ASSERT_TRUE(FossilStart());  // again, on the line open already: as after a program
    }
    fake.carrier = c.carrier;
    FossilLeaveTerminal();
    FossilLeaveTerminal();  // nothing sent since: nothing more
    EXPECT_EQ(fake.sent, c.got);
  }
}

TEST_F(FossilOpsTest, EveryOperationUsesTheSessionPortLessOne) {
  for (int16_t port = 1; port <= 3; ++port) {
    FakeLine* lines[3];
    for (int i = 0; i < 3; ++i) {
      auto fake = std::make_unique<FakeLine>();
      lines[i] = fake.get();
      pc->Int14().AttachLine(i, std::move(fake));
    }
    Session.FossilPort = port;
    FakeLine& mine = *lines[port - 1];
    mine.Receive("k");
    EXPECT_TRUE(FossilStart()) << "an attached line is used as it is";
    FossilWriteBlock(2, reinterpret_cast<const uint8_t*>("ok"));
    FossilSendChar('!');
    EXPECT_TRUE(FossilCarrier());
    EXPECT_TRUE(FossilCharReady());
    EXPECT_EQ(FossilReadChar(), 'k');
    FossilSetDtr(false);
    for (int i = 0; i < 3; ++i) {
      bool isMine = lines[i] == &mine;
      // Before DTR drops, the caller's terminal is left in its defaults.
      EXPECT_EQ(lines[i]->sent, isMine ? "ok!\x1b[0m\r\n" : "") << "port " << port << " line " << i;
      EXPECT_EQ(lines[i]->dtr, !isMine) << "port " << port << " line " << i;
    }
    mine.Receive("zz");
    FossilPurgeInput();
    EXPECT_FALSE(FossilCharReady());
  }
}

TEST_F(FossilOpsTest, StartNamesTheVariableOfThePortThatFailed) {
  ScopedEnv env("ZEVDOOR_PORT3", "bogus");
  Session.FossilPort = 3;
  EXPECT_FALSE(FossilStart());
  EXPECT_EQ(pc->Int14().lastError.rfind("ZEVDOOR_PORT3: bogus: unknown line form", 0), 0u)
      << pc->Int14().lastError;
}

// ---- The driver itself ---------------------------------------------------

class FossilDriverTest : public PcTest {
 protected:
  FakeLine& Attach() {
    auto fake = std::make_unique<FakeLine>();
    FakeLine& ref = *fake;
    pc->Int14().AttachLine(0, std::move(fake));
    return ref;
  }
  Fossil& driver() { return pc->Int14(); }
};

TEST_F(FossilDriverTest, StatusBits) {
  using namespace platform::pc;
  EXPECT_EQ(driver().Status(0), kStatusAlwaysSet) << "no line: nothing but bit 3";
  struct Case {
    bool carrier;
    const char* incoming;
    bool dataReady;
  } cases[] = {{true, "", false}, {true, "x", true}, {false, "x", true}, {false, "", false}};
  for (const Case& c : cases) {
    FakeLine& fake = Attach();
    fake.carrier = c.carrier;
    fake.Receive(c.incoming);
    uint16_t st = driver().Status(0);
    EXPECT_TRUE(st & kStatusAlwaysSet);
    EXPECT_EQ((st & kStatusCarrier) != 0, c.carrier);
    EXPECT_EQ((st & kStatusDataReady) != 0, c.dataReady);
  }
}

TEST_F(FossilDriverTest, WaitingCallsEndOnADeadLine) {
  FakeLine& fake = Attach();
  fake.carrier = false;
  EXPECT_EQ(driver().ReceiveWait(0), 0) << "no byte will come";
  fake.accept.assign(100000, 0);
  driver().TransmitWait(0, 'x');
  EXPECT_EQ(fake.writeCalls, 1);
  EXPECT_EQ(driver().WriteBlock(0, reinterpret_cast<const uint8_t*>("abc"), 3), 3);
}

TEST_F(FossilDriverTest, TransmitWaitGivesUpOnALineThatNeverDrains) {
  FakeLine& fake = Attach();
  fake.accept.assign(100000, 0);
  driver().TransmitWait(0, 'x');
  EXPECT_GT(fake.writeCalls, 1) << "it waited for room";
  EXPECT_LT(fake.writeCalls, 100000) << "but not forever";
}

// A line on which a byte turns up after a few polls.
class LateLine : public FakeLine {
 public:
  int polls = 0;
  bool ByteReady() override {
    if (++polls == 5) Receive("L");
    return FakeLine::ByteReady();
  }
};

TEST_F(FossilDriverTest, ReceiveWaitWaitsForTheByte) {
  auto late = std::make_unique<LateLine>();
  LateLine& ref = *late;
  driver().AttachLine(0, std::move(late));
  int64_t before = clock.MonotonicMs();
  EXPECT_EQ(driver().ReceiveWait(0), 'L');
  EXPECT_EQ(ref.polls, 5);
  EXPECT_GT(clock.MonotonicMs(), before) << "it gave the time away while waiting";
}

TEST_F(FossilDriverTest, InitReportsWhyTheLineDidNotOpen) {
  struct Case {
    int port;
    const char* value;
    std::string error;
  } cases[] = {
      {0, "/nonexistent/ttyZ", "ZEVDOOR_PORT1: /nonexistent/ttyZ: No such file or directory"},
      {1, "fd:x", "ZEVDOOR_PORT2: fd:x: \"x\" is not a descriptor number"},
      {8, nullptr, "ZEVDOOR_PORT9: no such port (1 to 8)"},
  };
  for (const Case& c : cases) {
    std::string var = "ZEVDOOR_PORT" + std::to_string(c.port + 1);
    ScopedEnv env(var.c_str(), c.value);
    EXPECT_EQ(driver().Init(c.port), 0);
    EXPECT_EQ(driver().lastError, c.error);
    EXPECT_EQ(driver().LineOf(c.port), nullptr);
  }
}

TEST_F(FossilDriverTest, InitOpensTheLineOnceAndDriverWritesReachThePeer) {
  int fds[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
  std::string value = "fd:" + std::to_string(fds[0]);
  ScopedEnv env("ZEVDOOR_PORT1", value.c_str());
  ASSERT_EQ(driver().Init(0), platform::pc::kFossilSignature) << driver().lastError;
  platform::host::Line* first = driver().LineOf(0);
  ASSERT_EQ(driver().Init(0), platform::pc::kFossilSignature);
  EXPECT_EQ(driver().LineOf(0), first) << "started again, the line stays";
  EXPECT_EQ(driver().PollFd(0), fds[0]);

  EXPECT_EQ(driver().WriteBlock(0, reinterpret_cast<const uint8_t*>("hey"), 3), 3);
  driver().FlushOutput(0);  // held in the line until a flush
  char buf[8];
  EXPECT_EQ(::read(fds[1], buf, sizeof buf), 3);
  ::close(fds[1]);
  EXPECT_FALSE(driver().Status(0) & platform::pc::kStatusCarrier);
  EXPECT_EQ(driver().WriteBlock(0, reinterpret_cast<const uint8_t*>("lost"), 4), 4)
      << "after the caller left, blocks are taken and dropped";
  driver().Deinit(0);
  EXPECT_EQ(driver().LineOf(0), nullptr);
  ::close(fds[0]);
}

// DTR dropped on a device line (a pty standing in for a serial port)
// while the driver still holds bytes the line could not take: a far end
// that reads late gets every one before the line goes; one that never
// reads holds the drop only for the bound (about a second; the wait here
// is a generous ten).
TEST_F(FossilDriverTest, LoweringDtrFirstDrainsTheLine) {
  for (const zevtest::FarEnd& c : zevtest::kFarEnds) {
    SCOPED_TRACE(c.what);
    int master = -1;
    std::unique_ptr<platform::host::Line> device;
    ASSERT_NO_FATAL_FAILURE(zevtest::OpenPtyDevice(&master, &device));
    driver().AttachLine(0, std::move(device));
    // Bytes until the pty and the driver are both full: the driver then
    // holds several kilobytes the line cannot take.
    std::string written;
    for (int i = 0; i < 100000; ++i) {
      const std::string chunk = std::to_string(i) + ";";
      const uint16_t took = driver().WriteBlock(0, reinterpret_cast<const uint8_t*>(chunk.data()),
                                                static_cast<uint16_t>(chunk.size()));
      written += chunk.substr(0, took);
      if (took < chunk.size()) break;
    }
    ASSERT_TRUE(driver().Unsent(0)) << "the pty never filled";
    zevtest::SlowFarEnd farEnd(master, c.reads);
    const auto start = std::chrono::steady_clock::now();
    farEnd.Start();
    driver().SetDtr(0, false);
    const auto took = std::chrono::steady_clock::now() - start;
    const std::string& got = farEnd.Join();
    if (c.reads) {
      EXPECT_EQ(got.size(), written.size());
      EXPECT_TRUE(got == written) << "the bytes arrived changed";
    }
    EXPECT_LT(took, std::chrono::seconds(10)) << "a line that does not drain held the drop";
    EXPECT_FALSE(driver().LineCarrier(0)) << "the line has gone";
    ::close(master);
  }
}

// The flag a signal leaves cannot be cleared, so this runs in a child.
TEST(FossilSignals, CarrierReadsLostOnceTheBoardSignals) {
  EXPECT_EXIT(
      {
        Fossil fossil;
        auto fake = std::make_unique<FakeLine>();
        fossil.AttachLine(0, std::move(fake));
        bool before = fossil.Status(0) & platform::pc::kStatusCarrier;
        platform::host::InstallSignalHandlers();
        std::raise(SIGHUP);
        bool after = fossil.Status(0) & platform::pc::kStatusCarrier;
        std::_Exit(before && !after ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace door
