#include "platform/host/line_fd.h"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <system_error>
#include <thread>

#include "platform/host/clock.h"

namespace platform::host {

namespace {

// Rounds of reading that a purge of the input spends at most, so a caller
// who keeps sending cannot hold the door inside it.
constexpr int kPurgeRounds = 4;

std::string Reason(int err) {
  return std::strerror(err);
}

}  // namespace

FdLine::FdLine(int fd, bool owned) : fd_(fd), owned_(owned) {}

FdLine::~FdLine() {
  if (fd_ < 0) return;
  Restore();
  if (owned_) ::close(fd_);
}

bool FdLine::Prepare(std::string* error) {
  int flags = ::fcntl(fd_, F_GETFL);
  if (flags < 0) {
    *error = "descriptor is not open";
    return false;
  }
  struct stat st {};
  if (::fstat(fd_, &st) != 0) {
    *error = "cannot examine descriptor: " + Reason(errno);
    return false;
  }
  if (S_ISSOCK(st.st_mode)) {
    int type = 0;
    socklen_t len = sizeof type;
    if (::getsockopt(fd_, SOL_SOCKET, SO_TYPE, &type, &len) != 0 || type != SOCK_STREAM) {
      *error = "not a stream socket";
      return false;
    }
    struct sockaddr_storage peer {};
    socklen_t peerLen = sizeof peer;
    if (::getpeername(fd_, reinterpret_cast<struct sockaddr*>(&peer), &peerLen) != 0) {
      *error = "socket is not connected";
      return false;
    }
    socket_ = true;
  } else if (::isatty(fd_)) {
    struct termios t {};
    if (::tcgetattr(fd_, &t) != 0) {
      *error = "cannot read the terminal settings: " + Reason(errno);
      return false;
    }
    savedTermios_ = t;
    termiosSaved_ = true;
    // Raw bytes both ways at the speed already set. Carrier comes from the
    // modem lines, not from the line discipline, and HUPCL stays off so that
    // the door's ending never drops DTR: hanging up is the door's decision
    // (or the board's), as under DOS.
    ::cfmakeraw(&t);
    t.c_cflag |= CLOCAL | CREAD;
    t.c_cflag &= ~HUPCL;
    t.c_cc[VMIN] = 1;
    t.c_cc[VTIME] = 0;
    if (::tcsetattr(fd_, TCSANOW, &t) != 0) {
      *error = "cannot set raw mode: " + Reason(errno);
      return false;
    }
    terminal_ = true;
    int bits = 0;
    modemLines_ = ::ioctl(fd_, TIOCMGET, &bits) == 0;
  } else {
    *error = "neither a socket nor a terminal";
    return false;
  }
  if (::fcntl(fd_, F_SETFL, flags | O_NONBLOCK) != 0) {
    *error = "cannot make the descriptor non-blocking: " + Reason(errno);
    return false;
  }
  savedFlags_ = flags;
  return true;
}

void FdLine::Restore() {
  if (savedFlags_ >= 0) ::fcntl(fd_, F_SETFL, savedFlags_);
  savedFlags_ = -1;
  if (termiosSaved_) {
    struct termios t = savedTermios_;
    t.c_cflag &= ~HUPCL;  // a later last close must not hang the caller up
    ::tcsetattr(fd_, TCSANOW, &t);
    termiosSaved_ = false;
  }
}

void FdLine::Drop() {
  if (fd_ < 0) return;
  Restore();
  if (socket_) ::shutdown(fd_, SHUT_RDWR);
  ::close(fd_);
  fd_ = -1;
  gone_ = true;
  output_.clear();
}

void FdLine::Received(const uint8_t* bytes, size_t n) {
  QueueInput(bytes, n);
}

void FdLine::QueueInput(const uint8_t* bytes, size_t n) {
  if (n >= kInputLimit) {
    input_.assign(bytes + (n - kInputLimit), bytes + n);
    return;
  }
  input_.insert(input_.end(), bytes, bytes + n);
  if (input_.size() > kInputLimit)
    input_.erase(input_.begin(), input_.begin() + static_cast<long>(input_.size() - kInputLimit));
}

bool FdLine::Fill() {
  if (!Alive()) return false;
  bool any = false;
  static uint8_t buf[64 * 1024];
  size_t total = 0;
  while (Alive() && total < kReadPerLook) {
    size_t want = sizeof buf;
    if (relaying_) want = std::min(want, kInputLimit - std::min(kInputLimit, input_.size()));
    if (want == 0) break;
    ssize_t r = ::read(fd_, buf, want);
    if (r > 0) {
      any = true;
      total += static_cast<size_t>(r);
      Received(buf, static_cast<size_t>(r));
      if (static_cast<size_t>(r) < want) break;
      continue;
    }
    if (r == 0) {  // end of file: the other side closed
      gone_ = hungUp_ = true;
      break;
    }
    if (errno == EINTR) continue;
    if (errno != EAGAIN && errno != EWOULDBLOCK) gone_ = hungUp_ = true;  // EIO, ECONNRESET...
    break;
  }
  return any;
}

void FdLine::Ask() {
  askedMs_ = CoarseMonotonicMs();
  if (!Alive()) return;
  struct pollfd p = {fd_, static_cast<short>(POLLIN | (socket_ ? POLLRDHUP : 0)), 0};
  if (::poll(&p, 1, 0) > 0) {
    if (p.revents & POLLIN) Fill();
    // A hang-up seen while bytes still wait: they stay readable, but the
    // caller has gone.
    if (p.revents & (POLLHUP | POLLERR | POLLNVAL | POLLRDHUP)) hungUp_ = true;
  }
  if (modemLines_ && Alive()) {
    int bits = 0;
    carrier_ = ::ioctl(fd_, TIOCMGET, &bits) == 0 && (bits & TIOCM_CD) != 0;
  }
}

void FdLine::Polled(int events, int revents) {
  // A modem line's carrier is in its modem lines, which no poll reports;
  // a wait that did not ask for input says nothing about it.
  if (!Alive() || modemLines_ || !(events & POLLIN)) {
    Refresh();
    return;
  }
  askedMs_ = CoarseMonotonicMs();
  if (revents & POLLIN) Fill();
  if (revents & (POLLHUP | POLLERR | POLLNVAL | POLLRDHUP)) hungUp_ = true;
}

void FdLine::AskIfDue() {
  int64_t now = CoarseMonotonicMs();
  if (now - askedMs_ >= kAskIntervalMs || now < askedMs_) Ask();
}

size_t FdLine::SendRaw(const uint8_t* data, size_t n) {
  size_t done = 0;
  while (Alive() && done < n) {
    ssize_t w = socket_ ? ::send(fd_, data + done, n - done, MSG_NOSIGNAL | MSG_DONTWAIT)
                        : ::write(fd_, data + done, n - done);
    if (w > 0) {
      done += static_cast<size_t>(w);
      continue;
    }
    if (w < 0 && errno == EINTR) continue;
    if (w < 0 && errno != EAGAIN && errno != EWOULDBLOCK) gone_ = hungUp_ = true;  // EPIPE...
    break;
  }
  return done;
}

size_t FdLine::SendData(const uint8_t* data, size_t n) {
  return SendRaw(data, n);
}

bool FdLine::Flush() {
  if (!Alive()) {
    output_.clear();
    return true;
  }
  size_t sent = SendData(reinterpret_cast<const uint8_t*>(output_.data()), output_.size());
  output_.erase(0, sent);
  return Unsent() == 0;
}

size_t FdLine::Unsent() const {
  return output_.size();
}

size_t FdLine::Write(const uint8_t* data, size_t n) {
  if (n == 0 || !Alive() || hungUp_) return 0;
  size_t taken = 0;
  while (taken < n) {
    if (output_.size() >= kOutputLimit && (Flush(), output_.size() >= kOutputLimit)) break;
    size_t room = std::min(n - taken, kOutputLimit - output_.size());
    output_.append(reinterpret_cast<const char*>(data + taken), room);
    taken += room;
    if (output_.size() >= kFlushAt) Flush();
    if (!Alive()) break;
  }
  return taken;
}

void FdLine::WaitWritable(int ms) {
  if (!Alive()) return;
  struct pollfd p = {fd_, POLLOUT, 0};
  ::poll(&p, 1, ms < 0 ? 0 : ms);
}

bool FdLine::Drain(int ms) {
  const int64_t end = CoarseMonotonicMs() + (ms < 0 ? 0 : ms);
  if (!Line::Drain(ms)) return false;
  if (!terminal_ || !Alive()) return true;
  const int64_t left = end - CoarseMonotonicMs();
  return DrainDevice(left < 0 ? 0 : static_cast<int>(left));
}

bool FdLine::DrainDevice(int ms) {
  // tcdrain blocks until the device has sent its queue, with no bound of
  // its own: it runs in a thread, on a descriptor of its own, and ends by
  // closing the pipe this side waits on. A thread left behind by a stalled
  // line ends when the line's output is flushed or the door exits.
  int done[2];
  if (::pipe2(done, O_CLOEXEC) != 0) return false;
  const int device = ::fcntl(fd_, F_DUPFD_CLOEXEC, 0);
  if (device < 0) {
    ::close(done[0]);
    ::close(done[1]);
    return false;
  }
  const int signalled = done[1];
  // The thread starts with every signal blocked: signals stay the door's
  // main thread's, which handles them.
  sigset_t all, kept;
  sigfillset(&all);
  ::pthread_sigmask(SIG_BLOCK, &all, &kept);
  bool started = true;
  try {
    std::thread([device, signalled] {
      while (::tcdrain(device) != 0 && errno == EINTR) {
      }
      ::close(device);
      ::close(signalled);
    }).detach();
  } catch (const std::system_error&) {
    started = false;
  }
  ::pthread_sigmask(SIG_SETMASK, &kept, nullptr);
  if (!started) {
    ::close(device);
    ::close(done[0]);
    ::close(done[1]);
    return false;
  }
  const int64_t end = CoarseMonotonicMs() + ms;
  bool drained = false;
  for (;;) {
    const int64_t left = end - CoarseMonotonicMs();
    struct pollfd p = {done[0], POLLIN, 0};
    const int r = ::poll(&p, 1, left < 0 ? 0 : static_cast<int>(left));
    if (r > 0) {
      drained = true;  // the thread closed its end: tcdrain returned
      break;
    }
    if (r == 0 || errno != EINTR) break;
  }
  ::close(done[0]);
  return drained;
}

bool FdLine::ByteReady() {
  AskIfDue();
  return !input_.empty();
}

int FdLine::ReadByte() {
  if (input_.empty()) AskIfDue();
  if (input_.empty()) return -1;
  int b = input_.front();
  input_.pop_front();
  return b;
}

bool FdLine::Carrier() {
  AskIfDue();
  if (!Alive() || hungUp_) return false;
  return !modemLines_ || carrier_;
}

bool FdLine::CarrierUnread() {
  if (!Alive() || hungUp_) return false;
  struct pollfd p = {fd_, static_cast<short>(socket_ ? POLLRDHUP : 0), 0};
  if (::poll(&p, 1, 0) > 0 && (p.revents & (POLLHUP | POLLERR | POLLNVAL | POLLRDHUP))) {
    hungUp_ = true;
    return false;
  }
  if (modemLines_) {
    int bits = 0;
    carrier_ = ::ioctl(fd_, TIOCMGET, &bits) == 0 && (bits & TIOCM_CD) != 0;
    return carrier_;
  }
  return true;
}

void FdLine::SetDtr(bool on) {
  if (fd_ < 0) return;
  Flush();
  if (modemLines_) {
    int bit = TIOCM_DTR;
    if (::ioctl(fd_, on ? TIOCMBIS : TIOCMBIC, &bit) == 0 || on) {
      Refresh();
      return;
    }
  }
  // No modem lines (a socket, a pty): lowering DTR ends the connection.
  if (!on) Drop();
}

void FdLine::PurgeInput() {
  Flush();
  // Read and drop rather than flush the kernel's queue: the telnet line
  // must still see every command so that its parser stays in step.
  for (int round = 0; round < kPurgeRounds; ++round) {
    bool more = Fill();
    input_.clear();
    if (!more) break;
  }
  Refresh();
}

void FdLine::PurgeOutput() {
  Flush();
  output_.clear();
  if (terminal_ && fd_ >= 0) ::tcflush(fd_, TCOFLUSH);
}

int FdLine::PollFd() const {
  return Alive() && !hungUp_ ? fd_ : -1;
}

bool ParseDescriptor(const std::string& text, int* fd, std::string* error) {
  if (text.empty() || text.size() > 9 ||
      text.find_first_not_of("0123456789") != std::string::npos) {
    *error = "\"" + text + "\" is not a descriptor number";
    return false;
  }
  *fd = std::stoi(text);
  return true;
}

bool DescriptorOpen(int fd, std::string* error) {
  if (::fcntl(fd, F_GETFD) < 0) {
    *error = "descriptor " + std::to_string(fd) + " is not open";
    return false;
  }
  return true;
}

std::unique_ptr<Line> OpenFdLine(const std::string& number, std::string* error) {
  int fd = -1;
  if (!ParseDescriptor(number, &fd, error) || !DescriptorOpen(fd, error)) return nullptr;
  auto line = std::make_unique<FdLine>(fd, false);
  if (!line->Prepare(error)) return nullptr;
  return line;
}

}  // namespace platform::host
