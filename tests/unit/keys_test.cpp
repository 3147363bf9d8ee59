/*
 * Checks how keys from the sysop's keyboard and from the caller's line are read, waited for and
 * acted on. Most tests run on a fake clock: they queue bytes on the scripted line or the fake
 * keyboard, call the function, then compare the key code, the milliseconds passed and the bytes
 * left over. The sysop tests also look at what a hot key does to the exit data. The last test uses
 * a real pipe, socket and clock, because only those show whether a wait sleeps or spins. Session
 * is shared by everything here, so each test sets the fields it depends on.
 */
#include "door/input/keys.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>

#include "door/frame/pc_ops.h"
#include "door/frame/session.h"
#include "door/input/watch.h"
#include "door/sysop/hotkeys.h"
#include "platform/host/clock.h"
#include "platform/host/line.h"
#include "tests/support/fake_host.h"
#include "tests/support/scratch_dir.h"
#include "tests/support/script_line.h"

namespace door {
namespace {

using zevtest::PcTest;
using zevtest::ScriptLine;

class RemoteKeysTest : public PcTest {
 protected:
  void SetUp() override {
    PcTest::SetUp();
    remote = &zevtest::AttachScriptLine(*pc, clock);
  }
  ScriptLine* remote = nullptr;
};

// What the caller sends, and when: the first bytes at once, the rest
// laterMs milliseconds after.
struct SequenceCase {
  const char* name;
  std::string now;
  // Has no effect when later is empty, since nothing is scheduled then.
  int64_t laterMs;
  std::string later;
  // An extended key is 256 plus its scan code: NUL and 'H' (72) give 328, the same code that ESC [
  // A gives.
  int32_t code;
  // The wait the key took, in fake milliseconds.
  int64_t minMs, maxMs;
  // Bytes still waiting for the next key.
  std::string left;
};

// A byte that may begin a sequence is held for about 50 ms to see whether the rest follows. "["
// with "A" 80 ms later is therefore two keys, while ESC with "[A" 30 ms later is one.
TEST_F(RemoteKeysTest, CallerSequencesBecomeKeyCodes) {
  const std::string esc = "\x1b";
  const std::string nul(1, '\0');
  const SequenceCase cases[] = {
      {"plain key", "a", 0, "", 'a', 0, 0, ""},
      {"ESC alone waits 50 ms", esc, 0, "", 27, 50, 70, ""},
      {"ESC [ A", esc + "[A", 0, "", 328, 0, 0, ""},
      {"ESC [ B, C, D", esc + "[B", 0, "", 336, 0, 0, ""},
      {"ESC [ Z gives Z", esc + "[Z", 0, "", 'Z', 0, 0, ""},
      {"ESC x gives x", esc + "x", 0, "", 'x', 0, 0, ""},
      {"[ alone waits 50 ms", "[", 0, "", '[', 50, 70, ""},
      {"[ B", "[B", 0, "", 336, 0, 0, ""},
      {"[ C", "[C", 0, "", 333, 0, 0, ""},
      {"[ D", "[D", 0, "", 331, 0, 0, ""},
      {"NUL and scan code 72", nul + "H", 0, "", 328, 0, 0, ""},
      {"NUL and scan code 59", nul + ";", 0, "", 315, 0, 0, ""},
      {"NUL alone waits 50 ms", nul, 0, "", 0, 50, 70, ""},
      {"NUL NUL", nul + nul, 0, "", 256, 0, 0, ""},
      {"rest of ESC [ A inside 50 ms", esc, 30, "[A", 328, 30, 50, ""},
      {"rest of [ A after 50 ms", "[", 80, "A", '[', 50, 70, ""},
      {"only one ESC is dropped", esc + esc + "[A", 0, "", 27, 0, 0, "[A"},
      {"a byte after a cursor key stays", esc + "[Aq", 0, "", 328, 0, 0, "q"},
  };
  for (const SequenceCase& c : cases) {
    SCOPED_TRACE(c.name);
    // The row before may have left bytes on purpose, such as the "[A" after a double ESC, and they
    // would be read as this row's key.
    remote->incoming.clear();
    remote->Receive(c.now);
    if (!c.later.empty()) remote->ReceiveAfter(c.laterMs, c.later);
    // The clock runs on from row to row, so only the difference from here is the wait of this key.
    int64_t start = clock.nowMs;
    EXPECT_EQ(GetKey(), c.code);
    EXPECT_GE(clock.nowMs - start, c.minMs);
    EXPECT_LE(clock.nowMs - start, c.maxMs);
    clock.Advance(200);  // whatever was scheduled has arrived
    remote->ByteReady();
    // A second part that comes after the 50 ms is no part of the first key and must still be there
    // whole, as the "A" sent at 80 ms is.
    EXPECT_EQ(std::string(remote->incoming.begin(), remote->incoming.end()),
              c.later.empty() || c.laterMs <= 50 ? c.left : c.later);
  }
}

TEST_F(RemoteKeysTest, EndlessSequencesAndFloodsAreReadKeyByKey) {
  std::string flood;
  // The flood is 7500 bytes of cursor keys and 2500 NULs. A sequence split wrongly anywhere would
  // shift the ones after it and change the two counts.
  for (int i = 0; i < 2500; ++i) flood += "\x1b[A";
  flood += std::string(2500, '\0');
  remote->Receive(flood);
  int cursorUps = 0, nuls = 0;
  while (!remote->incoming.empty()) {
    int32_t c = GetKey();
    if (c == 328) ++cursorUps;
    if (c == 256) ++nuls;
  }
  EXPECT_EQ(cursorUps, 2500);
  EXPECT_EQ(nuls, 1250);  // NUL NUL is one extended key
}

TEST_F(RemoteKeysTest, LocalKeyWinsOverAWaitingCallerByte) {
  remote->Receive("r");
  keyboard.Type("k");
  EXPECT_EQ(GetKey(), 'k');
  // The caller's byte is only passed over, not lost: the next GetKey returns it.
  EXPECT_EQ(remote->incoming.size(), 1u);
  EXPECT_EQ(GetKey(), 'r');
}

TEST_F(RemoteKeysTest, EveryKeyCountsAsActivity) {
  // Cleared so that the value checked below can only come from the key read.
  Session.LastActivity = 0;
  remote->ReceiveAfter(3000, "x");
  EXPECT_EQ(GetKey(), 'x');
  // LastActivity is in seconds since midnight. The fake day starts at 09:05:00, so a key after
  // 3000 ms gives 32400 + 300 + 3 = 32703.
  EXPECT_EQ(Session.LastActivity, 9 * 3600 + 5 * 60 + 3);
  keyboard.Type("y");
  // The key is typed before the clock moves and read after it. The expected 5 seconds show that
  // the time of reading counts, not the time of typing.
  clock.Advance(2000);
  EXPECT_EQ(GetKey(), 'y');
  EXPECT_EQ(Session.LastActivity, 9 * 3600 + 5 * 60 + 5);
}

TEST_F(RemoteKeysTest, WaitEndsEarlyOnAWaitingByteAndLeavesIt) {
  remote->Receive("b");
  // Wait counts in hundredths of a second, so this would take 110 ms if no byte were there.
  Wait(11);
  EXPECT_EQ(clock.nowMs, 0);
  EXPECT_EQ(remote->incoming.size(), 1u);

  // The "b" is still queued and would end the next wait at once.
  remote->incoming.clear();
  remote->ReceiveAfter(60, "c");
  Wait(100);
  EXPECT_GE(clock.nowMs, 60);
  EXPECT_LT(clock.nowMs, 100);
  EXPECT_EQ(remote->incoming.size(), 1u);
}

TEST_F(RemoteKeysTest, WaitRunsItsFullTimeWhenNothingArrives) {
  Wait(30);
  EXPECT_GE(clock.nowMs, 300);
  EXPECT_LT(clock.nowMs, 320);
  int64_t before = clock.nowMs;
  // Zero and negative times return without the clock moving at all.
  Wait(0);
  Wait(-5);
  EXPECT_EQ(clock.nowMs, before);
}

TEST_F(RemoteKeysTest, WaitOverMidnightEndsAtOnce) {
  // The last argument is hundredths, which leaves 30 ms to midnight. Wait(500) would otherwise run
  // for 5000 ms.
  clock.SetTime(23, 59, 59, 97);
  Wait(500);
  EXPECT_LT(clock.nowMs, 60);  // the clock went back after about 30 ms
}

// A line whose caller has gone can stay readable for ever (end of file on a
// socket). The wait must still pass its time at the pace of the clock
// instead of asking the line again and again.
TEST_F(RemoteKeysTest, DeadLineDoesNotMakeTheWaitSpin) {
  int fds[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
  close(fds[1]);  // readable at once from now on: end of file
  remote->pollFd = fds[0];
  remote->carrier = false;
  // The wait below lasts 1000 ms, so this leaves room for about one question per millisecond.
  remote->readyLimit = 1000;
  Wait(100);
  EXPECT_GE(clock.nowMs, 1000);
  // Taken off the line before the close, so that the line does not keep the number of a closed
  // descriptor.
  remote->pollFd = -1;
  close(fds[0]);
}

using LocalKeysTest = PcTest;

TEST_F(LocalKeysTest, LocalSessionNeverAsksTheLine) {
  ScriptLine& remote = zevtest::AttachScriptLine(*pc, clock);
  Session.LocalMode = true;
  remote.Receive("r");
  keyboard.Type("k");
  EXPECT_EQ(GetKey(), 'k');
  Wait(20);
  EXPECT_FALSE(RemoteCharReady());
  // Covers all three calls above: in local mode GetKey, Wait and RemoteCharReady each have to
  // decide without the line, even with "r" queued on it.
  EXPECT_EQ(remote.statusCalls, 0);
}

class SysopKeysTest : public PcTest {
 protected:
  void SetUp() override {
    PcTest::SetUp();
    Session.LocalMode = true;
    zevtest::LoadSessionData();
  }
  zevtest::ScratchDir dir;  // the hang-up writes the drop file here
};

TEST_F(SysopKeysTest, KeysAndTheirActions) {
  struct Case {
    const char* name;
    // Extended keys start with a NUL, so their strings are built with an explicit length; without
    // it they would end up empty.
    std::string bytes;
    int32_t code;
    int statusPage;  // what the key leaves in StatusPage (0: none drawn)
  } cases[] = {
      {"ordinary key", "a", 'a', 0},
      {"F1 draws page 1", std::string("\0;", 2), 315, 1},
      {"F10 draws page 10", std::string("\0D", 2), 324, 10},
      {"right arrow", std::string("\0M", 2), 333, 0},
      {"left arrow", std::string("\0K", 2), 331, 0},
      {"ALT-C returns its code after the chat program", std::string("\0.", 2), 302, 0},
      {"ALT-F3 returns its code after its command", std::string("\0j", 2), 362, 0},
      {"zero scan code does not nest", std::string("\0\0", 2), 256, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Without this the arrow rows would still see page 10 from the F10 row.
    Session.ExitInfo->SetStatusPage(0);
    keyboard.Type(c.bytes);
    EXPECT_EQ(SysopKeys(), c.code);
    EXPECT_EQ(Session.ExitInfo->StatusPage(), c.statusPage);
    EXPECT_TRUE(keyboard.keys.empty());
  }
}

// Before loading, a hot key is an ordinary extended key: ALT-H comes back as 256 + 35 = 291
// instead of ending the program, and F1 draws no page.
TEST_F(SysopKeysTest, HotKeysWaitForTheDataToBeLoaded) {
  Session.DoorDataLoaded = false;
  keyboard.TypeExtended(35);  // ALT-H
  EXPECT_EQ(SysopKeys(), 291);
  keyboard.TypeExtended(59);  // F1
  EXPECT_EQ(SysopKeys(), 315);
  EXPECT_EQ(Session.ExitInfo->StatusPage(), 0);
}

TEST_F(SysopKeysTest, AltHHangsUp) {
  keyboard.TypeExtended(35);
  EXPECT_PROGRAM_EXIT(SysopKeys(), 0);
}

TEST_F(SysopKeysTest, FiveMinutesMoreOrLess) {
  struct Case {
    const char* name;
    // Chooses which value the key moves: the time limit when true, the deducted time when false.
    // The other one must stay as it was.
    bool differs;
    uint16_t timeLimit;
    int16_t deducted;
    uint8_t scan;
    uint16_t newLimit;
    int16_t newDeducted;
    // The change that really took effect, which is less than 5 at the end of a range: 65533 can
    // rise only to 65535, a gain of 2, and 3 can fall only to 0, a loss of 3.
    int32_t minutesGained;
  } cases[] = {
      {"PgUp takes 5 off the deducted time", false, 60, 0, 73, 60, -5, 5},
      {"PgDn adds 5 to the deducted time", false, 60, 10, 81, 60, 15, -5},
      {"PgUp raises the level's limit", true, 60, 0, 73, 65, 0, 5},
      {"PgDn lowers the level's limit", true, 60, 0, 81, 55, 0, -5},
      {"PgDn stops the limit at 0", true, 3, 0, 81, 0, 0, -3},
      {"PgUp stops the limit at its top", true, 65533, 0, 73, 65535, 0, 2},
      {"PgUp stops the deduction at its bottom", false, 60, -32766, 73, 60, -32768, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Session.TimeLimitDiffers = c.differs;
    Session.ExitInfo->SetTimeLimit(c.timeLimit);
    Session.ExitInfo->SetDeductedTime(c.deducted);
    Session.ExitInfo->SetStatusPage(1);
    // Taken after the row's values are set, so the difference below is the work of the key alone.
    int32_t before = TimeLeftMinutes();
    keyboard.TypeExtended(c.scan);
    EXPECT_EQ(SysopKeys(), 256 + c.scan);
    EXPECT_EQ(Session.ExitInfo->TimeLimit(), c.newLimit);
    EXPECT_EQ(Session.ExitInfo->DeductedTime(), c.newDeducted);
    EXPECT_EQ(Session.ExitInfo->StatusPage(), 2);
    EXPECT_EQ(TimeLeftMinutes() - before, c.minutesGained);
  }
}

}  // namespace
}  // namespace door

namespace door {
namespace {

// ---- Every wait blocks on the side it waits for --------------------------

// The sysop's keyboard on a pipe; every question counts, and a wait that
// asks far more often than it could have been woken spins.
class PipeKeyboard : public platform::host::Keyboard {
 public:
  explicit PipeKeyboard(int fd) : fd_(fd) {}
  // Reads ahead by one byte at most. While have_ is set no further read is made, so asking twice
  // can't overwrite a key not yet taken. The descriptor has to be non-blocking, or the question
  // itself would wait.
  bool KeyReady(int64_t) override {
    if (++asked > kSpinLimit) throw std::runtime_error("the keyboard is asked without end");
    if (!have_ && ::read(fd_, &key_, 1) == 1) have_ = true;
    return have_;
  }
  // Expects a KeyReady that returned true before it; otherwise it hands out the old key_ again, or
  // 0 at the start.
  uint8_t TakeKey() override {
    have_ = false;
    return key_;
  }
  int PollFds(int* fds, int max) override {
    if (max < 1) return 0;
    fds[0] = fd_;
    return 1;
  }
  // -1 is poll()'s value for no time limit: this keyboard never needs a wake-up of its own.
  int PendingTimeoutMs(int64_t) override { return -1; }
  static constexpr int kSpinLimit = 200;
  int asked = 0;

 private:
  int fd_;
  // Once a byte has moved into key_ the pipe no longer shows it as readable, so only KeyReady can
  // tell of it.
  bool have_ = false;
  uint8_t key_ = 0;
};

// The caller's real socket line, its questions counted the same way.
class CountingLine : public platform::host::Line {
 public:
  explicit CountingLine(std::unique_ptr<platform::host::Line> inner) : inner_(std::move(inner)) {}
  size_t Write(const uint8_t* d, size_t n) override { return inner_->Write(d, n); }
  void WaitWritable(int ms) override { inner_->WaitWritable(ms); }
  // The only call that is counted. The throw turns an endless loop into a failed test instead of a
  // hang.
  bool ByteReady() override {
    if (++asked > PipeKeyboard::kSpinLimit)
      throw std::runtime_error("the line is asked without end");
    return inner_->ByteReady();
  }
  int ReadByte() override { return inner_->ReadByte(); }
  bool Carrier() override { return inner_->Carrier(); }
  void Refresh() override { inner_->Refresh(); }
  void SetDtr(bool on) override { inner_->SetDtr(on); }
  void PurgeInput() override { inner_->PurgeInput(); }
  void PurgeOutput() override { inner_->PurgeOutput(); }
  // Passes on the real socket, so that a poll() on this line wakes when the caller's byte arrives.
  int PollFd() const override { return inner_->PollFd(); }
  int asked = 0;

 private:
  std::unique_ptr<platform::host::Line> inner_;
};

// Each wait with the other side's byte waiting all along (or nothing), and
// the awaited byte arriving a little later from another thread: it must
// sleep in poll() until then, not loop on the side that already has one.
TEST(WaitsBlock, EveryWaitSleepsUntilItsOwnSideHasSomething) {
  struct Case {
    const char* what;
    bool localWaiting, callerWaiting;  // there from the start
    bool localLater;                   // what arrives: a local key, else a caller byte
    // Returns the key or byte it got. The bytes there from the start are 'L' and 'c', the late
    // ones 'K' and 'R', so the result tells which side was read.
    std::function<int()> wait;
  } cases[] = {
      {"WaitForLocalKey with a caller byte waiting", false, true, true,
       [] {
         // This only waits and takes nothing; the key is fetched by the ReadKeyRaw after it.
         WaitForLocalKey();
         return int{ReadKeyRaw()};
       }},
      {"DOS key read with a caller byte waiting", false, true, true,
       [] { return int{platform::pc::ThePc().DosReadKey()}; }},
      {"RemoteRead with a local key waiting", true, false, false, [] { return int{RemoteRead()}; }},
      {"FOSSIL receive with a local key waiting", true, false, false,
       [] { return int{platform::pc::ThePc().Int14().ReceiveWait(0) & 0xFF}; }},
      {"GetKey with nothing waiting", false, false, false, [] { return int{GetKey()}; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    int keys[2], sock[2];
    ASSERT_EQ(::pipe(keys), 0);
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, sock), 0);
    ::fcntl(keys[0], F_SETFL, O_NONBLOCK);
    if (c.localWaiting) {
      ASSERT_EQ(::write(keys[1], "L", 1), 1);
    }
    if (c.callerWaiting) {
      ASSERT_EQ(::write(sock[1], "c", 1), 1);
    }

    // A fake clock would not move while poll() really sleeps.
    platform::host::SystemClock clock;
    PipeKeyboard keyboard(keys[0]);
    platform::pc::HostPieces pieces;
    pieces.clock = &clock;
    pieces.keyboard = &keyboard;
    pieces.copyConsoleToStdout = false;
    platform::pc::Pc pc(pieces);
    platform::pc::InstallPc(&pc);
    std::string error;
    auto line = platform::host::OpenLine("fd:" + std::to_string(sock[0]), &error);
    ASSERT_NE(line, nullptr) << error;
    auto counting = std::make_unique<CountingLine>(std::move(line));
    // Kept for the count at the end. Moving the unique_ptr hands over ownership but leaves the
    // object where it is.
    CountingLine& asked = *counting;
    pc.Int14().AttachLine(0, std::move(counting));
    Session = DoorSession{};
    // Session numbers ports from 1 and Int14 from 0, so this is the line attached as 0 above.
    Session.Port = Session.FossilPort = 1;
    Session.LocalMode = false;

    std::thread later([&] {
      std::this_thread::sleep_for(std::chrono::milliseconds(300));
      if (c.localLater)
        (void)!::write(keys[1], "K", 1);
      else
        (void)!::write(sock[1], "R", 1);
    });
    int got = -1;
    // An exception has to be caught here: leaving the scope with the thread not yet joined would
    // end the whole test program. After a throw got stays -1 and fails the comparison too.
    EXPECT_NO_THROW(got = c.wait());
    later.join();
    EXPECT_EQ(got, c.localLater ? 'K' : 'R');
    // Far below the 200 at which the fakes throw, so a wait that wakes every few milliseconds
    // during the 300 ms fails as well.
    EXPECT_LE(keyboard.asked, 50);
    EXPECT_LE(asked.asked, 50);

    Session = DoorSession{};
    pc.Int14().Deinit(0);
    // pc lives only for this row, so the global pointer to it must be gone before the next one.
    platform::pc::InstallPc(nullptr);
    for (int fd : {keys[0], keys[1], sock[0], sock[1]}) ::close(fd);
  }
}

}  // namespace
}  // namespace door
