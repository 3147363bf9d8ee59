/*
 * Passes typed bytes to a FIFO without ever waiting for its reader. Send opens the FIFO on demand,
 * queues the bytes and lets Flush write what fits; the caller polls WaitFd and calls Flush again
 * for the rest.
 */
#include "tools/view/key_sink.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace zevview {

std::string KeySink::Prepare() {
  struct stat st {};
  if (::stat(path_.c_str(), &st) != 0) {
    if (errno != ENOENT) return path_ + ": " + std::strerror(errno);
    if (::mkfifo(path_.c_str(), 0600) != 0)
      return "cannot make " + path_ + ": " + std::strerror(errno);
    return "";
  }
  if (!S_ISFIFO(st.st_mode)) return path_ + ": not a FIFO";
  return "";
}

bool KeySink::Send(const uint8_t* bytes, size_t n) {
  if (fd_ < 0) Open();
  // A batch that does not fit is refused whole: with 4000 bytes waiting, 100 more are turned away
  // and the 4000 stay.
  if (fd_ < 0 || pending_.size() + n > kMaxPendingKeys) return false;
  pending_.append(reinterpret_cast<const char*>(bytes), n);
  return Flush();
}

bool KeySink::Flush() {
  while (fd_ >= 0 && !pending_.empty()) {
    ssize_t w = ::write(fd_, pending_.data(), pending_.size());
    if (w > 0) {
      pending_.erase(0, static_cast<size_t>(w));
    } else if (w < 0 && errno == EINTR) {
      continue;
    } else if (w < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      return true;  // the door is busy: the rest goes when it reads
    } else {
      Close();
      pending_.clear();
      return false;
    }
  }
  return true;
}

void KeySink::Open() {
  // With O_NONBLOCK the open fails at once when nobody reads the FIFO, which leaves fd_ at -1 for
  // Send to test.
  fd_ = ::open(path_.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
}

void KeySink::Close() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

}  // namespace zevview
