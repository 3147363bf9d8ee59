#include "platform/host/local_keyboard.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace platform::host {

namespace {
constexpr size_t kChunk = 256;
}  // namespace

LocalKeyboard::~LocalKeyboard() {
  for (int i = 0; i < count_; ++i) Close(sources_[i]);
}

void LocalKeyboard::Close(Source& s) {
  if (s.owned && s.fd >= 0) ::close(s.fd);
  if (s.dummyWriter >= 0) ::close(s.dummyWriter);
  s.fd = -1;
  s.dummyWriter = -1;
}

void LocalKeyboard::AddStream(int fd) {
  if (count_ >= kMaxSources || fd < 0) return;
  Source& s = sources_[count_++];
  s.fd = fd;
}

bool LocalKeyboard::AddPath(const std::string& path, std::string* error) {
  auto fail = [&](const std::string& what) {
    if (error) *error = what;
    return false;
  };
  if (count_ >= kMaxSources) return fail("too many key sources");
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0)
    return fail("cannot open " + path + ": " + std::strerror(errno));
  if (S_ISDIR(st.st_mode)) return fail("cannot open " + path + ": it is a directory");
  // Non-blocking, so that opening a FIFO does not wait for a writer.
  int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return fail("cannot open " + path + ": " + std::strerror(errno));
  Source& s = sources_[count_++];
  s.fd = fd;
  s.owned = true;
  if (S_ISFIFO(st.st_mode)) {
    // Our own writer end: the FIFO then never reads as ended when the last
    // outside writer closes, and poll() does not report it over and over.
    s.dummyWriter = ::open(path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
  } else if (S_ISREG(st.st_mode)) {
    s.polled = false;
  }
  return true;
}

// Reads what each source has without blocking, into its decoder.
void LocalKeyboard::ReadSources(int64_t now_ms) {
  pollfd pfds[kMaxSources];
  int which[kMaxSources];
  int n = 0;
  for (int i = 0; i < count_; ++i) {
    if (sources_[i].fd < 0) continue;
    pfds[n] = {sources_[i].fd, POLLIN, 0};
    which[n++] = i;
  }
  if (n == 0) return;
  if (::poll(pfds, static_cast<nfds_t>(n), 0) <= 0) return;
  for (int k = 0; k < n; ++k) {
    if (!(pfds[k].revents & (POLLIN | POLLHUP | POLLERR | POLLNVAL))) continue;
    Source& s = sources_[which[k]];
    uint8_t buf[kChunk];
    ssize_t got;
    do {
      got = ::read(s.fd, buf, sizeof buf);
    } while (got < 0 && errno == EINTR);
    if (got > 0) {
      s.decoder.Feed(buf, static_cast<size_t>(got), now_ms, queue_);
    } else if (got == 0 || (errno != EAGAIN && errno != EWOULDBLOCK)) {
      // The end of a file, a terminal that hung up, a broken source: no
      // more keys from it (and no poll() that returns at once forever).
      Close(s);
    }
  }
}

bool LocalKeyboard::KeyReady(int64_t now_ms) {
  if (queue_.size() < kQueueLimit) ReadSources(now_ms);
  for (int i = 0; i < count_; ++i) sources_[i].decoder.Tick(now_ms, queue_);
  return !queue_.empty();
}

uint8_t LocalKeyboard::TakeKey() {
  if (queue_.empty()) return 0;
  uint8_t k = queue_.front();
  queue_.pop_front();
  return k;
}

int LocalKeyboard::PollFds(int* fds, int max) {
  int n = 0;
  for (int i = 0; i < count_ && n < max; ++i)
    if (sources_[i].fd >= 0 && sources_[i].polled) fds[n++] = sources_[i].fd;
  return n;
}

int LocalKeyboard::PendingTimeoutMs(int64_t now_ms) {
  int best = -1;
  for (int i = 0; i < count_; ++i) {
    int t = sources_[i].decoder.PendingTimeoutMs(now_ms);
    if (t >= 0 && (best < 0 || t < best)) best = t;
  }
  return best;
}

}  // namespace platform::host
