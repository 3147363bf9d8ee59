/*
 * Turns a listen address into a connected telnet line. OpenListenLine runs the steps in order: the
 * text becomes a ListenAddress, ListenOn binds it and returns a listening descriptor, and
 * AcceptCaller waits on that descriptor, closes it and wraps the accepted socket. A step that
 * fails fills *error and returns false, -1 or null, which ends the chain. The wait has no timeout
 * and relies on the ending signals being blocked whenever the hang-up flag is checked.
 */
#include "platform/host/line_listen.h"

#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

#include "platform/host/line_telnet.h"
#include "platform/host/signals.h"

namespace platform::host {

namespace {

// The signals that end the door keep off while the flag is looked at, and
// are let in only inside the wait itself (ppoll), so one that comes just
// before the wait still wakes it: the wait blocks until a caller or a
// signal comes, with no timeout to poll the flag.
class EndingSignalsHeld {
 public:
  EndingSignalsHeld() {
    sigset_t held;
    sigemptyset(&held);
    for (int sig : {SIGHUP, SIGTERM, SIGINT}) sigaddset(&held, sig);
    ::pthread_sigmask(SIG_BLOCK, &held, &before_);
  }
  // A signal still pending here is delivered as the old mask returns.
  ~EndingSignalsHeld() { ::pthread_sigmask(SIG_SETMASK, &before_, nullptr); }
  EndingSignalsHeld(const EndingSignalsHeld&) = delete;
  EndingSignalsHeld& operator=(const EndingSignalsHeld&) = delete;
  // The mask to wait with: the one from before, which lets them in.
  const sigset_t* WhileWaiting() const { return &before_; }

 private:
  sigset_t before_;
};

bool ParsePort(const std::string& text, int* port, std::string* error) {
  // The order matters: std::stoi throws on empty text and on numbers too big for an int, so both
  // are ruled out first. Five digits reach 99999 at most, which the range check then refuses.
  if (text.empty() || text.size() > 5 ||
      text.find_first_not_of("0123456789") != std::string::npos || std::stoi(text) < 1 ||
      std::stoi(text) > 65535) {
    *error = "port must be a number from 1 to 65535, not \"" + text + "\"";
    return false;
  }
  *port = std::stoi(text);
  return true;
}

std::string Describe(const ListenAddress& where) {
  std::string host = where.host.empty() ? "*" : where.host;
  if (host.find(':') != std::string::npos) host = "[" + host + "]";
  return host + ":" + std::to_string(where.port);
}

}  // namespace

bool ParseListenAddress(const std::string& text, ListenAddress* out, std::string* error) {
  // Filled locally, so *out stays untouched when parsing fails.
  ListenAddress a;
  std::string portText;
  if (!text.empty() && text[0] == '[') {
    size_t close = text.find(']');
    // For "[::1]:2323" close is 4, the colon sits at 5, the host is the three characters from 1
    // and the port starts at 6. "[::1]" alone stops here, as nothing follows the bracket.
    if (close == std::string::npos || close + 1 >= text.size() || text[close + 1] != ':') {
      *error = "expected [HOST]:PORT";
      return false;
    }
    a.host = text.substr(1, close - 1);
    portText = text.substr(close + 2);
    if (a.host.empty()) {
      *error = "empty host in brackets";
      return false;
    }
  } else {
    size_t colon = text.find(':');
    if (colon == std::string::npos) {
      portText = text;
    } else if (text.find(':', colon + 1) != std::string::npos) {
      *error = "an IPv6 host goes in brackets, as in [::1]:2323";
      return false;
    } else {
      // ":2323" leaves the host empty, which means every interface, just as "2323" does.
      a.host = text.substr(0, colon);
      portText = text.substr(colon + 1);
    }
  }
  if (!ParsePort(portText, &a.port, error)) return false;
  *out = a;
  return true;
}

int ListenOn(const ListenAddress& where, int* boundPort, std::string* error) {
  struct addrinfo hints {};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_PASSIVE | AI_NUMERICSERV;
  struct addrinfo* found = nullptr;
  std::string service = std::to_string(where.port);
  int rc = ::getaddrinfo(where.host.empty() ? nullptr : where.host.c_str(), service.c_str(), &hints,
                         &found);
  if (rc != 0) {
    *error = "cannot listen on " + Describe(where) + ": " + ::gai_strerror(rc);
    return -1;
  }
  // Every interface: one IPv6 socket that takes IPv4 callers as well, and
  // plain IPv4 where the host has no IPv6.
  std::vector<struct addrinfo*> order;
  for (struct addrinfo* ai = found; ai; ai = ai->ai_next) order.push_back(ai);
  if (where.host.empty()) {
    // The loop below keeps the first address that binds, so with IPv4 in front IPv6 callers would
    // be shut out.
    std::stable_partition(order.begin(), order.end(),
                          [](const struct addrinfo* ai) { return ai->ai_family == AF_INET6; });
  }
  int fd = -1;
  int lastErr = EADDRNOTAVAIL;
  for (struct addrinfo* ai : order) {
    fd = ::socket(ai->ai_family, ai->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, ai->ai_protocol);
    if (fd < 0) {
      lastErr = errno;
      continue;
    }
    int on = 1, off = 0;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    // The system default may be IPv6 only, and the option has to be set before bind.
    if (ai->ai_family == AF_INET6 && where.host.empty())
      ::setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &off, sizeof off);
    if (::bind(fd, ai->ai_addr, ai->ai_addrlen) == 0 && ::listen(fd, 4) == 0) break;
    // Saved before close, which may overwrite errno.
    lastErr = errno;
    ::close(fd);
    fd = -1;
  }
  ::freeaddrinfo(found);
  if (fd < 0) {
    *error = "cannot listen on " + Describe(where) + ": " + std::strerror(lastErr);
    return -1;
  }
  // Asked back from the socket because port 0 lets the system choose; the storage type has room
  // for either family.
  struct sockaddr_storage bound {};
  socklen_t len = sizeof bound;
  ::getsockname(fd, reinterpret_cast<struct sockaddr*>(&bound), &len);
  if (bound.ss_family == AF_INET6)
    *boundPort = ntohs(reinterpret_cast<struct sockaddr_in6*>(&bound)->sin6_port);
  else
    *boundPort = ntohs(reinterpret_cast<struct sockaddr_in*>(&bound)->sin_port);
  return fd;
}

// Takes over listenFd: it is closed on every way out, failures included.
std::unique_ptr<Line> AcceptCaller(int listenFd, std::string* error) {
  int caller = -1;
  {
    EndingSignalsHeld held;
    while (caller < 0) {
      // A signal that came earlier shows in the flag; one that comes after this check stays
      // pending until ppoll lets it in, which then fails with EINTR and leads back here.
      if (HangupSignalled()) {
        ::close(listenFd);
        *error = "stopped waiting for a caller (signal " + std::to_string(SignalNumber()) + ")";
        return nullptr;
      }
      struct pollfd p = {listenFd, POLLIN, 0};
      int ready = ::ppoll(&p, 1, nullptr, held.WhileWaiting());
      if (ready < 0 && errno != EINTR) {
        *error = std::string("waiting for a caller: ") + std::strerror(errno);
        ::close(listenFd);
        return nullptr;
      }
      if (ready <= 0) continue;
      caller = ::accept(listenFd, nullptr, nullptr);
      // A caller may give up between ppoll and accept. The listening socket does not block, so
      // that shows as one of these errors and the wait goes on.
      if (caller < 0 && errno != EINTR && errno != EAGAIN && errno != EWOULDBLOCK &&
          errno != ECONNABORTED) {
        *error = std::string("accepting a caller: ") + std::strerror(errno);
        ::close(listenFd);
        return nullptr;
      }
    }
  }
  // One caller per run: nobody else is let in while this one is on.
  ::close(listenFd);
  return MakeTelnetLine(caller, true, error);
}

std::unique_ptr<Line> OpenListenLine(const std::string& address, std::string* error) {
  ListenAddress where;
  if (!ParseListenAddress(address, &where, error)) return nullptr;
  int port = 0;
  int fd = ListenOn(where, &port, error);
  if (fd < 0) return nullptr;
  return AcceptCaller(fd, error);
}

}  // namespace platform::host
