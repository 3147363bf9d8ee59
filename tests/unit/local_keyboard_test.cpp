/*
 * Feeds byte sequences to a keyboard through FIFOs, pipes and regular files and checks the key
 * codes that come out. The fixture gives each test its own directory, removed afterwards, and Keys
 * empties the keyboard by asking KeyReady before each TakeKey. Time is a number passed in by the
 * test, so the wait after a lone ESC is checked without sleeping. PollFds shows which sources a
 * caller should still wait on, and sources that would wake it for nothing must be missing there.
 */
#include "platform/host/local_keyboard.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "platform/host/terminal.h"

namespace platform::host {
namespace {

using Bytes = std::vector<uint8_t>;

class LocalKeyboardTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/zev-keys-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
  }
  void TearDown() override { std::system(("rm -rf " + dir_).c_str()); }

  std::string Path(const char* name) { return dir_ + "/" + name; }

  // Everything the keyboard has at now_ms.
  static Bytes Keys(Keyboard& k, int64_t now_ms) {
    // KeyReady comes before every TakeKey, and the same now_ms is used throughout, so an ESC still
    // waiting for its timeout ends the loop and stays pending.
    Bytes b;
    while (k.KeyReady(now_ms)) b.push_back(k.TakeKey());
    return b;
  }

  static void WriteTo(int fd, const std::string& s) {
    ASSERT_EQ(::write(fd, s.data(), s.size()), static_cast<ssize_t>(s.size()));
  }

  // True when poll() on the keyboard's descriptors would return at once.
  static bool WouldWake(Keyboard& k) {
    int fds[2];
    int n = k.PollFds(fds, 2);
    pollfd p[2];
    for (int i = 0; i < n; ++i) p[i] = {fds[i], POLLIN, 0};
    // With no descriptors the answer is false. The timeout of 0 makes this a look and not a wait.
    return n > 0 && ::poll(p, static_cast<nfds_t>(n), 0) > 0;
  }

  std::string dir_;
};

TEST_F(LocalKeyboardTest, FifoWritersMayComeAndGo) {
  std::string fifo = Path("keys");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  LocalKeyboard k;
  std::string error;
  ASSERT_TRUE(k.AddPath(fifo, &error)) << error;
  int fds[2];
  EXPECT_EQ(k.PollFds(fds, 2), 1);

  // Each round is a writer that opens, writes and leaves before the keyboard reads. The keyboard's
  // open end keeps the bytes in the FIFO and lets the open for writing return at once.
  for (const char* keys : {"\x1bOP", "a\r"}) {
    int w = ::open(fifo.c_str(), O_WRONLY);
    ASSERT_GE(w, 0);
    WriteTo(w, keys);
    ::close(w);
  }
  // The function key's three bytes become the pair 0, 59, while plain characters come through as
  // one byte each.
  EXPECT_EQ(Keys(k, 0), (Bytes{0, 59, 'a', 13}));
  // With every writer gone the FIFO neither ends nor wakes a poll.
  EXPECT_FALSE(WouldWake(k));
  int w = ::open(fifo.c_str(), O_WRONLY);
  WriteTo(w, "\x1bh");
  ::close(w);
  EXPECT_EQ(Keys(k, 10), (Bytes{0, 35}));
}

TEST_F(LocalKeyboardTest, RegularFileIsReadToItsEndOnce) {
  std::string file = Path("keys.txt");
  int fd = ::open(file.c_str(), O_WRONLY | O_CREAT, 0600);
  WriteTo(fd, "ab\x1b");
  ::close(fd);
  LocalKeyboard k;
  ASSERT_TRUE(k.AddPath(file, nullptr));
  int fds[2];
  EXPECT_EQ(k.PollFds(fds, 2), 0) << "a regular file is always readable: never polled";
  EXPECT_EQ(Keys(k, 0), (Bytes{'a', 'b'}));
  // The ESC at the end of the file may be the start of a sequence, so it is held for 50 ms. Asked
  // at 20, the keyboard has 30 left; at 50 it gives up waiting and delivers 27.
  EXPECT_EQ(k.PendingTimeoutMs(0), 50);
  EXPECT_EQ(k.PendingTimeoutMs(20), 30);
  EXPECT_EQ(Keys(k, 50), Bytes{27});
  EXPECT_EQ(k.PendingTimeoutMs(50), -1);
  EXPECT_EQ(Keys(k, 100), Bytes{});
}

TEST_F(LocalKeyboardTest, LongInputIsQueuedInPartsAndNothingIsLost) {
  std::string file = Path("long");
  int fd = ::open(file.c_str(), O_WRONLY | O_CREAT, 0600);
  std::string text(100000, 'x');
  WriteTo(fd, text);
  ::close(fd);
  LocalKeyboard k;
  ASSERT_TRUE(k.AddPath(file, nullptr));
  size_t taken = 0;
  while (k.KeyReady(0)) {
    EXPECT_EQ(k.TakeKey(), 'x');
    ++taken;
  }
  EXPECT_EQ(taken, text.size());
}

TEST_F(LocalKeyboardTest, EachSourceHasItsOwnSequences) {
  int pipeFds[2];
  ASSERT_EQ(::pipe(pipeFds), 0);
  std::string fifo = Path("keys");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  LocalKeyboard k;
  k.AddStream(pipeFds[0]);
  ASSERT_TRUE(k.AddPath(fifo, nullptr));
  int w = ::open(fifo.c_str(), O_WRONLY);
  // The sequence is cut before its last byte. The "a" from the other source must neither complete
  // nor break it, and the "P" that follows on the pipe still yields 0, 104.
  WriteTo(pipeFds[1], "\x1b[1;3");
  WriteTo(w, "a");
  EXPECT_EQ(Keys(k, 0), Bytes{'a'});
  WriteTo(pipeFds[1], "P");
  EXPECT_EQ(Keys(k, 10), (Bytes{0, 104}));
  ::close(w);
  ::close(pipeFds[1]);
  ::close(pipeFds[0]);
}

TEST_F(LocalKeyboardTest, StreamThatEndsIsDroppedAndDoesNotWakePollForever) {
  int pipeFds[2];
  ASSERT_EQ(::pipe(pipeFds), 0);
  LocalKeyboard k;
  k.AddStream(pipeFds[0]);
  WriteTo(pipeFds[1], "q");
  ::close(pipeFds[1]);
  EXPECT_EQ(Keys(k, 0), Bytes{'q'});
  int fds[2];
  // A pipe whose writers have gone makes poll() return at once every time, so it has to leave the
  // set after its last key is read.
  EXPECT_EQ(k.PollFds(fds, 2), 0);
  ::close(pipeFds[0]);
}

TEST_F(LocalKeyboardTest, KeysPathThatCannotBeOpenedIsReportedAndTheKeyboardGoesOn) {
  struct Case {
    std::string path;
    const char* says;
  } cases[] = {
      {Path("missing"), "No such file"},
      {dir_, "directory"},
  };
  for (const Case& c : cases) {
    std::string error;
    std::unique_ptr<Keyboard> k = OpenLocalKeyboard(false, c.path, &error);
    // A bad path fills in the error but still yields a usable keyboard, so a null check alone does
    // not reveal the failure.
    ASSERT_NE(k, nullptr);
    EXPECT_NE(error.find(c.path), std::string::npos) << error;
    EXPECT_NE(error.find(c.says), std::string::npos) << error;
    EXPECT_FALSE(k->KeyReady(0));
  }
}

}  // namespace
}  // namespace platform::host
