#include "platform/host/child_process.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>

#include "platform/host/cp437.h"
#include "platform/host/paths.h"
#include "platform/host/signals.h"

namespace platform::host {

namespace {

constexpr size_t kChunk = 4096;
// The most of a program's output the relay holds for a caller who is slow
// to take it; the program waits on its socket meanwhile.
constexpr size_t kRelayHeld = 64 * 1024;
// After the program's end: how long the door still relays what it left
// for the caller, when the caller's side does not take it.
constexpr int kDrainMs = 3000;
// A headless program's screen is shown in full once it has been quiet
// this long.
constexpr int kQuietMs = 60;
// Before the run the door's own output still queued for the caller is
// sent, waiting at most this many steps of this many ms for the line.
constexpr int kFlushRounds = 100;
constexpr int kFlushStepMs = 20;
// When the caller's line goes (or the board ends the door) the program is
// told as a terminal's hang-up would tell it, SIGHUP; one that stays this
// long after gets SIGTERM, and as long again after that SIGKILL.
constexpr int kHangupGraceMs = 3000;
// A modem line's carrier is in its modem lines, which no poll reports: it
// is asked at least this often while a program runs.
constexpr int kCarrierAskMs = 500;

void SetBlocking(int fd, bool blocking) {
  int flags = ::fcntl(fd, F_GETFL);
  if (flags < 0) return;
  ::fcntl(fd, F_SETFL, blocking ? flags & ~O_NONBLOCK : flags | O_NONBLOCK);
}

// A descriptor that becomes readable when the child ends, or -1 where the
// kernel has none (then the wait wakes every 20 ms to look).
int PidFd(pid_t pid) {
#ifdef SYS_pidfd_open
  long fd = ::syscall(SYS_pidfd_open, pid, 0);
  if (fd >= 0) return static_cast<int>(fd);
#endif
  (void)pid;
  return -1;
}

// Whatever a program must not inherit from the door: caught signals reset,
// descriptors above the line closed (but the exec report).
[[noreturn]] void StartInChild(const ChildProgram& program, int lineFd, int slave, int report) {
  for (int sig : {SIGINT, SIGQUIT, SIGHUP, SIGTERM, SIGPIPE, SIGCHLD}) std::signal(sig, SIG_DFL);
  sigset_t none;
  sigemptyset(&none);
  sigprocmask(SIG_SETMASK, &none, nullptr);
  if (slave >= 0) {
    ::setsid();
    ::ioctl(slave, TIOCSCTTY, 0);
    for (int fd = 0; fd < 3; ++fd) ::dup2(slave, fd);
  }
  if (lineFd >= 0) {
    if (lineFd == kChildLineFd) {
      ::fcntl(lineFd, F_SETFD, 0);
    } else {
      ::dup2(lineFd, kChildLineFd);
    }
  }
  long max = ::sysconf(_SC_OPEN_MAX);
  if (max < 0 || max > 4096) max = 4096;
  int first = lineFd >= 0 ? kChildLineFd + 1 : kChildLineFd;
  for (int fd = first; fd < max; ++fd)
    if (fd != report) ::close(fd);
  std::vector<char*> argv, envp;
  argv.push_back(const_cast<char*>(program.path.c_str()));
  for (const std::string& a : program.args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  for (const std::string& e : program.env) envp.push_back(const_cast<char*>(e.c_str()));
  envp.push_back(nullptr);
  ::execve(program.path.c_str(), argv.data(), envp.data());
  int err = errno;
  (void)!::write(report, &err, sizeof err);
  ::_exit(127);
}

// The caller's bytes between the program's socket and a line that needs
// the door in between.
struct Relay {
  int fd = -1;  // the door's end of the socket pair
  Line* line = nullptr;
  std::string toLine, toChild;
  bool childClosed = false;

  void FromChild() {
    if (toLine.size() >= kRelayHeld) return;  // the caller is not taking it
    uint8_t buf[kChunk];
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n > 0)
      toLine.append(reinterpret_cast<char*>(buf), static_cast<size_t>(n));
    else if (n == 0 || (errno != EAGAIN && errno != EINTR))
      childClosed = true;
  }
  // Takes the caller's bytes only as the program takes them, so that few
  // are held here when it ends; what the caller types after that is the
  // door's.
  void FromLine() {
    while (toChild.size() < kChunk && line->ByteReady()) {
      int b = line->ReadByte();
      if (b < 0) break;
      toChild += static_cast<char>(b);
    }
  }
  void Move() {
    if (!toLine.empty()) {
      size_t n = line->Write(reinterpret_cast<const uint8_t*>(toLine.data()), toLine.size());
      toLine.erase(0, n);
    }
    // The line collects output until it is flushed: the program's bytes
    // go out as they come.
    line->Flush();
    if (!toChild.empty() && !childClosed && fd >= 0) {
      ssize_t n = ::write(fd, toChild.data(), toChild.size());
      if (n > 0)
        toChild.erase(0, static_cast<size_t>(n));
      else if (n < 0 && errno != EAGAIN && errno != EINTR)
        childClosed = true;
    }
  }
};

uint8_t KindOf(int status, uint8_t* code) {
  if (WIFEXITED(status)) {
    *code = static_cast<uint8_t>(WEXITSTATUS(status));
    return 0;
  }
  *code = 0;
  return WIFSIGNALED(status) && WTERMSIG(status) == SIGINT ? 1 : 2;
}

}  // namespace

ChildEnd RunChild(const ChildProgram& program, ChildIo& io) {
  ChildEnd end;
  // The caller's line: handed over as it is, or relayed.
  int lineFd = -1;
  int lineFlags = -1;
  Relay relay;
  int pair[2] = {-1, -1};
  if (io.line) {
    // What the door sent before the run reaches the caller before anything
    // of the program's; a line that does not drain is not waited on for
    // long.
    for (int round = 0; round < kFlushRounds && !io.line->Flush() && io.line->Carrier(); ++round)
      io.line->WaitWritable(kFlushStepMs);
    int direct = io.line->ChildFd();
    if (direct >= 0) {
      lineFd = direct;
      lineFlags = ::fcntl(direct, F_GETFL);
      SetBlocking(direct, true);  // a program expects a blocking descriptor
    } else if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) == 0) {
      // The program's bytes are its own: the relay goes beneath the
      // caller's character set, and only the transport's layer is applied.
      lineFd = pair[1];
      relay.fd = pair[0];
      relay.line = io.line->ProgramLine();
      relay.line->SetRelaying(true);
      SetBlocking(relay.fd, false);
    }
  }

  int master = -1, slave = -1;
  if (!io.onTerminal) {
    master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (master >= 0 && ::grantpt(master) == 0 && ::unlockpt(master) == 0) {
      const char* name = ::ptsname(master);
      slave = name ? ::open(name, O_RDWR | O_NOCTTY | O_CLOEXEC) : -1;
      winsize ws{};
      ws.ws_row = 25;
      ws.ws_col = 80;
      ::ioctl(master, TIOCSWINSZ, &ws);
      SetBlocking(master, false);
    }
    if (slave < 0) {
      if (master >= 0) ::close(master);
      master = -1;
    }
  }

  int report[2];
  if (::pipe2(report, O_CLOEXEC) != 0) {
    end.dosError = 8;
    return end;
  }
  // While the program has the terminal, Ctrl-C and Ctrl-\ are its own.
  struct sigaction ign {
  }, oldInt{}, oldQuit{};
  ign.sa_handler = SIG_IGN;
  sigemptyset(&ign.sa_mask);
  if (io.onTerminal) {
    sigaction(SIGINT, &ign, &oldInt);
    sigaction(SIGQUIT, &ign, &oldQuit);
  }

  pid_t pid = ::fork();
  if (pid == 0) StartInChild(program, lineFd, slave, report[1]);
  ::close(report[1]);
  if (slave >= 0) ::close(slave);
  if (pair[1] >= 0) ::close(pair[1]);

  if (pid < 0) {
    end.dosError = 8;
  } else {
    int err = 0;
    ssize_t got;
    do got = ::read(report[0], &err, sizeof err);
    while (got < 0 && errno == EINTR);
    if (got == static_cast<ssize_t>(sizeof err)) {
      end.dosError = DosErrorFromErrno(err, program.path);
      if (end.dosError == 0) end.dosError = 5;
    }
  }
  ::close(report[0]);

  if (pid > 0) {
    int pidfd = PidFd(pid);
    int status = 0;
    bool ended = false;
    Utf8ToCp437 decoder;
    bool zeroPending = false;
    int64_t drainUntil = -1;
    std::string out;
    bool unshown = false;  // output drawn but perhaps not yet shown
    auto now = [&] { return io.clock ? io.clock->MonotonicMs() : CoarseMonotonicMs(); };
    // On a pseudo-terminal the program leads a session and process group of
    // its own, which is what a hang-up signals; with the sysop's terminal
    // it shares the door's group, and only the program itself is told.
    auto tell = [&](int sig) { ::kill(master >= 0 ? -pid : pid, sig); };
    bool lineGone = false;  // the caller's line went during the run
    int signalled = 0;      // SIGHUP, SIGTERM and SIGKILL sent so far
    int64_t nextSignalMs = 0;
    // After a hang-up the run lasts until the program's whole group has
    // gone (a script's own programs too), or a while after SIGKILL.
    auto groupStays = [&] {
      if (signalled == 3 && now() >= nextSignalMs) return false;
      if (master < 0) return !ended;
      // Members whose parent has gone are the door's own children now:
      // reaped here, they no longer count.
      while (::waitpid(-pid, nullptr, WNOHANG) > 0) {
      }
      return ::kill(-pid, 0) == 0;
    };
    while (true) {
      if (!ended && io.line && !lineGone) {
        // Asked without reading: a program with the descriptor itself
        // reads its own bytes, and a relay takes the caller's only as the
        // program takes them.
        lineGone = !io.line->CarrierUnread();
        if (lineGone && relay.fd >= 0) {
          // The program's descriptor 3 reaches end of file.
          ::close(relay.fd);
          relay.fd = -1;
          relay.childClosed = true;
        }
      }
      // The caller gone or the board ending the door: the program is hung
      // up on, and one that does not go is ended.
      const bool hangingUp = lineGone || HangupSignalled();
      if (hangingUp && (!ended || groupStays())) {
        if (signalled == 0 || (signalled < 3 && now() >= nextSignalMs)) {
          static constexpr int kSignals[] = {SIGHUP, SIGTERM, SIGKILL};
          // From now on a member of the group whose parent ends becomes the
          // door's child rather than init's, so that the door can reap it
          // and see the group go even where nothing else reaps orphans.
          if (signalled == 0 && master >= 0) ::prctl(PR_SET_CHILD_SUBREAPER, 1);
          tell(kSignals[signalled++]);
          nextSignalMs = now() + kHangupGraceMs;
        }
      }
      if (!ended) {
        pid_t r = ::waitpid(pid, &status, WNOHANG);
        if (r == pid) {
          ended = true;
          drainUntil = now() + kDrainMs;
          // What the caller types from now on is for the door.
          if (relay.line) relay.line->SetRelaying(false);
        }
      }
      // Keys for a headless program.
      if (master >= 0 && io.keys && !ended) {
        int64_t now = io.clock ? io.clock->MonotonicMs() : 0;
        std::string bytes;
        while (io.keys->KeyReady(now)) {
          uint8_t k = io.keys->TakeKey();
          if (zeroPending) {
            bytes += TerminalBytesForKey(0, k);
            zeroPending = false;
          } else if (k == 0) {
            zeroPending = true;
          } else {
            bytes += TerminalBytesForKey(k, 0);
          }
        }
        if (!bytes.empty()) (void)!::write(master, bytes.data(), bytes.size());
      }
      // What a headless program wrote.
      bool masterOpen = master >= 0;
      if (master >= 0) {
        uint8_t buf[kChunk];
        // Once the program has ended, what it left is read (up to 1 MiB:
        // something it left running may write on for ever).
        for (int i = 0; i < (ended ? 256 : 16); ++i) {
          ssize_t n = ::read(master, buf, sizeof buf);
          if (n > 0) {
            out.clear();
            decoder.Feed(buf, static_cast<size_t>(n), &out);
            if (io.screen && !out.empty())
              io.screen(reinterpret_cast<const uint8_t*>(out.data()), out.size());
            unshown = true;
            continue;
          }
          if (n < 0 && (errno == EAGAIN || errno == EINTR)) break;
          masterOpen = false;  // EIO: nothing holds the terminal any more
          break;
        }
        if (io.present && unshown) io.present(false);
      }
      if (relay.line) {
        if (relay.fd >= 0) relay.FromChild();
        if (!ended) relay.FromLine();
        relay.Move();
      }
      if (ended) {
        bool relayDone = !relay.line ||
                         (relay.toLine.empty() && relay.line->Unsent() == 0 && relay.childClosed) ||
                         !relay.line->Carrier() || now() > drainUntil;
        // Output still queued in the pseudo-terminal was read above.
        if (relayDone && !(hangingUp && groupStays())) break;
      }
      pollfd fds[7];
      int n = 0;
      if (pidfd >= 0 && !ended) fds[n++] = {pidfd, POLLIN, 0};
      if (master >= 0 && masterOpen) fds[n++] = {master, POLLIN, 0};
      if (master >= 0 && io.keys && !ended) {
        int kfds[2];
        int k = io.keys->PollFds(kfds, 2);
        for (int i = 0; i < k; ++i) fds[n++] = {kfds[i], POLLIN, 0};
      }
      if (relay.line) {
        // A socket the program has closed reports a hang-up for ever: it
        // is no longer waited on.
        if (!relay.childClosed && relay.fd >= 0) {
          short ev = relay.toLine.size() < kRelayHeld ? POLLIN : 0;
          if (!relay.toChild.empty()) ev |= POLLOUT;
          if (ev != 0) fds[n++] = {relay.fd, ev, 0};
        }
        // Once the program has ended the caller's bytes are no longer
        // read, only what is left for the caller is sent.
        int lfd = relay.line->PollFd();
        short ev =
            static_cast<short>((ended || relay.toChild.size() >= kChunk ? 0 : POLLIN) |
                               (relay.toLine.empty() && relay.line->Unsent() == 0 ? 0 : POLLOUT));
        if (lfd >= 0 && ev != 0) fds[n++] = {lfd, ev, 0};
      } else if (lineFd >= 0 && !lineGone && !ended) {
        // The program reads the line itself: the door waits only for its
        // hang-up.
        fds[n++] = {lineFd, POLLRDHUP, 0};
      }
      // Once the program has ended the wait looks at the rest of its group
      // (after a hang-up) or at what it left for the caller.
      int timeout = (pidfd < 0 || ended) ? (ended && signalled > 0 ? 100 : 20) : -1;
      if (io.line && !lineGone && !ended && (timeout < 0 || timeout > kCarrierAskMs))
        timeout = kCarrierAskMs;
      if (signalled > 0 && signalled < 3) {
        int untilNext = static_cast<int>(std::max<int64_t>(0, nextSignalMs - now()));
        if (timeout < 0 || untilNext < timeout) timeout = untilNext;
      }
      if (unshown && (timeout < 0 || timeout > kQuietMs)) timeout = kQuietMs;
      if (master >= 0 && io.keys) {
        int pending = io.keys->PendingTimeoutMs(io.clock ? io.clock->MonotonicMs() : 0);
        if (pending >= 0 && (timeout < 0 || pending < timeout)) timeout = pending;
      }
      int ready = ::poll(fds, static_cast<nfds_t>(n), timeout);
      if (relay.line) relay.line->Refresh();  // the line may have bytes now
      if (ready == 0 && unshown && io.present) {
        io.present(true);
        unshown = false;
      }
    }
    if (pidfd >= 0) ::close(pidfd);
    if (end.dosError == 0) end.kind = KindOf(status, &end.exitCode);
  }

  if (io.onTerminal) {
    sigaction(SIGINT, &oldInt, nullptr);
    sigaction(SIGQUIT, &oldQuit, nullptr);
  }
  if (master >= 0) ::close(master);
  if (relay.fd >= 0) ::close(relay.fd);
  if (lineFlags >= 0) ::fcntl(lineFd, F_SETFL, lineFlags);
  return end;
}

std::string TerminalBytesForKey(uint8_t ch, uint8_t scan) {
  std::string out;
  if (ch != 0) {
    if (ch == 8) return "\x7f";  // the terminal's Backspace
    if (ch < 0x80) return std::string(1, static_cast<char>(ch));
    AppendUtf8(out, kCp437[ch]);
    return out;
  }
  switch (scan) {
    case 0x48:
      return "\x1b[A";
    case 0x50:
      return "\x1b[B";
    case 0x4D:
      return "\x1b[C";
    case 0x4B:
      return "\x1b[D";
    case 0x47:
      return "\x1b[H";
    case 0x4F:
      return "\x1b[F";
    case 0x49:
      return "\x1b[5~";
    case 0x51:
      return "\x1b[6~";
    case 0x52:
      return "\x1b[2~";
    case 0x53:
      return "\x1b[3~";
    case 0x0F:
      return "\x1b[Z";
    case 0x3B:
      return "\x1bOP";
    case 0x3C:
      return "\x1bOQ";
    case 0x3D:
      return "\x1bOR";
    case 0x3E:
      return "\x1bOS";
    case 0x3F:
      return "\x1b[15~";
    case 0x40:
      return "\x1b[17~";
    case 0x41:
      return "\x1b[18~";
    case 0x42:
      return "\x1b[19~";
    case 0x43:
      return "\x1b[20~";
    case 0x44:
      return "\x1b[21~";
    default:
      return out;
  }
}

void Utf8ToCp437::Feed(const uint8_t* bytes, size_t n, std::string* out) {
  for (size_t i = 0; i < n; ++i) {
    uint8_t b = bytes[i];
    if (need_ > 0) {
      if ((b & 0xC0) == 0x80) {
        cp_ = (cp_ << 6) | (b & 0x3F);
        held_ += static_cast<char>(b);
        if (--need_ == 0) {
          int c = Cp437FromCodePoint(cp_);
          *out += static_cast<char>(c < 0 ? '?' : c);
          held_.clear();
        }
        continue;
      }
      *out += held_;  // not UTF-8 after all: the bytes as they came
      held_.clear();
      need_ = 0;
    }
    if (b < 0x80) {
      *out += static_cast<char>(b);
    } else if ((b & 0xE0) == 0xC0 && b >= 0xC2) {
      cp_ = b & 0x1F;
      need_ = 1;
      held_.assign(1, static_cast<char>(b));
    } else if ((b & 0xF0) == 0xE0) {
      cp_ = b & 0x0F;
      need_ = 2;
      held_.assign(1, static_cast<char>(b));
    } else if ((b & 0xF8) == 0xF0) {
      cp_ = b & 0x07;
      need_ = 3;
      held_.assign(1, static_cast<char>(b));
    } else {
      *out += static_cast<char>(b);
    }
  }
}

}  // namespace platform::host
