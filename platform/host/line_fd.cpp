#include "platform/host/line_fd.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace platform::host {

namespace {

// Rounds of reading that a purge of the input spends at most, so a caller
// who keeps sending cannot hold the door inside it.
constexpr int kPurgeRounds = 16;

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
}

void FdLine::Received(const uint8_t* bytes, size_t n) {
  input_.insert(input_.end(), bytes, bytes + n);
}

bool FdLine::Fill() {
  if (!Alive()) return false;
  bool any = false;
  uint8_t buf[4096];
  while (Alive() && input_.size() < kInputLimit) {
    size_t room = std::min(sizeof buf, kInputLimit - input_.size());
    ssize_t r = ::read(fd_, buf, room);
    if (r > 0) {
      any = true;
      Received(buf, static_cast<size_t>(r));
      if (static_cast<size_t>(r) < room) break;
      continue;
    }
    if (r == 0) {  // end of file: the other side closed
      gone_ = true;
      break;
    }
    if (errno == EINTR) continue;
    if (errno != EAGAIN && errno != EWOULDBLOCK) gone_ = true;  // EIO, ECONNRESET, ...
    break;
  }
  return any;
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
    if (w < 0 && errno != EAGAIN && errno != EWOULDBLOCK) gone_ = true;  // EPIPE, EIO, ...
    break;
  }
  return done;
}

size_t FdLine::Write(const uint8_t* data, size_t n) {
  if (n == 0 || !Alive()) return 0;
  return SendRaw(data, n);
}

void FdLine::WaitWritable(int ms) {
  if (!Alive()) return;
  struct pollfd p = {fd_, POLLOUT, 0};
  ::poll(&p, 1, ms < 0 ? 0 : ms);
}

bool FdLine::ByteReady() {
  if (input_.empty()) Fill();
  return !input_.empty();
}

int FdLine::ReadByte() {
  if (input_.empty()) Fill();
  if (input_.empty()) return -1;
  int b = input_.front();
  input_.pop_front();
  return b;
}

bool FdLine::Carrier() {
  if (!Alive()) return false;
  // One poll tells both whether bytes (or the end of the stream) wait to
  // be read and whether the other side has hung up; the line is read only
  // when it has something, so an idle check costs one system call.
  struct pollfd p = {fd_, static_cast<short>(POLLIN | (socket_ ? POLLRDHUP : 0)), 0};
  if (::poll(&p, 1, 0) > 0) {
    if (p.revents & POLLIN) Fill();
    if (!Alive()) return false;
    // A hang-up seen while the input queue is full (so Fill read nothing)
    // ends the connection as well.
    if (p.revents & (POLLHUP | POLLERR | POLLNVAL | POLLRDHUP)) {
      gone_ = true;
      return false;
    }
  }
  if (modemLines_) {
    int bits = 0;
    if (::ioctl(fd_, TIOCMGET, &bits) != 0) return false;
    return (bits & TIOCM_CD) != 0;
  }
  return true;
}

void FdLine::SetDtr(bool on) {
  if (fd_ < 0) return;
  if (modemLines_) {
    int bit = TIOCM_DTR;
    if (::ioctl(fd_, on ? TIOCMBIS : TIOCMBIC, &bit) == 0 || on) return;
  }
  // No modem lines (a socket, a pty): lowering DTR ends the connection.
  if (!on) Drop();
}

void FdLine::PurgeInput() {
  // Read and drop rather than flush the kernel's queue: the telnet line
  // must still see every command so that its parser stays in step.
  for (int round = 0; round < kPurgeRounds; ++round) {
    bool more = Fill();
    input_.clear();
    if (!more) break;
  }
}

void FdLine::PurgeOutput() {
  if (terminal_ && fd_ >= 0) ::tcflush(fd_, TCOFLUSH);
}

int FdLine::PollFd() const {
  return Alive() ? fd_ : -1;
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
