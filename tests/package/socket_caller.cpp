// socket_caller: a caller on a socket line, for the package checks. It
// runs a door with one end of a socket pair as its line and plays a
// script on the other end:
//
//   socket_caller [--fd N | --inetd] SCRIPT -- PROGRAM [ARG...]
//
// --fd N (default 3) gives the door the line as descriptor N (set
// ZEVDOOR_PORT1=fd:N in its environment); --inetd puts it on standard
// input and output, as inetd runs zevlc-node. The program's standard error
// is this program's. The script has one step a line (in TEXT, \r, \n, \e
// and \\ stand for CR, LF, ESC and a backslash):
//
//   expect TEXT   waits until what the door sent since the last match
//                 holds TEXT
//   send TEXT     sends TEXT to the door
//   mark FILE     makes FILE (for another caller's await)
//   await FILE    waits until FILE exists
//   end           waits until the door has ended with exit code 0
//
// Every wait waits for its event (poll on the line, inotify on the
// directory) and gives up after 30 seconds with what it had. Exit 0 when
// the script ran to its end; 1 with the step, the reason and the tail of
// what the door sent, on standard error.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/inotify.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

namespace {

constexpr int kWaitMs = 30000;

pid_t gDoor = -1;
int gLine = -1;
std::string gGot;
size_t gFrom = 0;  // where the next expect looks from
std::string gStep;

long long NowMs() {
  timespec t{};
  clock_gettime(CLOCK_MONOTONIC, &t);
  return t.tv_sec * 1000LL + t.tv_nsec / 1000000;
}

std::string Printable(const std::string& s) {
  std::string out;
  for (unsigned char c : s.size() > 400 ? s.substr(s.size() - 400) : s) {
    if (c == 27)
      out += "\\e";
    else if (c == '\r')
      out += "\\r";
    else if (c == '\n')
      out += "\\n";
    else if (c < 32 || c == 127)
      out += "^" + std::string(1, static_cast<char>(c ^ 64));
    else
      out += static_cast<char>(c);
  }
  return out;
}

[[noreturn]] void Fail(const std::string& why) {
  std::fprintf(stderr, "socket_caller: step \"%s\": %s\n  the door sent: %s\n", gStep.c_str(),
               why.c_str(), Printable(gGot).c_str());
  if (gDoor > 0) {
    kill(gDoor, SIGKILL);
    waitpid(gDoor, nullptr, 0);
  }
  std::exit(1);
}

std::string Unescape(const std::string& s) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] != '\\' || i + 1 == s.size()) {
      out += s[i];
      continue;
    }
    char c = s[++i];
    out += c == 'r' ? '\r' : c == 'n' ? '\n' : c == 'e' ? '\x1b' : c;
  }
  return out;
}

// Reads what the door sent, waiting at most ms; false at the line's end.
bool ReadSome(int ms) {
  pollfd p = {gLine, POLLIN, 0};
  int r = poll(&p, 1, ms);
  if (r <= 0) return true;
  char buf[4096];
  ssize_t n = read(gLine, buf, sizeof buf);
  if (n < 0 && (errno == EINTR || errno == EAGAIN)) return true;
  if (n <= 0) return false;
  gGot.append(buf, static_cast<size_t>(n));
  return true;
}

void Expect(const std::string& text) {
  const long long end = NowMs() + kWaitMs;
  for (;;) {
    size_t at = gGot.find(text, gFrom);
    if (at != std::string::npos) {
      gFrom = at + text.size();
      return;
    }
    long long left = end - NowMs();
    if (left <= 0) Fail("not sent within 30 s");
    if (!ReadSome(static_cast<int>(left))) Fail("the line ended first");
  }
}

void Send(const std::string& text) {
  for (size_t done = 0; done < text.size();) {
    ssize_t n = send(gLine, text.data() + done, text.size() - done, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) Fail(std::string("cannot send: ") + std::strerror(errno));
    done += static_cast<size_t>(n);
  }
}

void Await(const std::string& file) {
  std::string dir = file.find('/') == std::string::npos ? "." : file.substr(0, file.rfind('/'));
  if (dir.empty()) dir = "/";
  int in = inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
  if (in < 0 || inotify_add_watch(in, dir.c_str(), IN_CREATE | IN_MOVED_TO) < 0)
    Fail("cannot watch " + dir + ": " + std::strerror(errno));
  const long long end = NowMs() + kWaitMs;
  // The door's output is taken meanwhile, so that it never stalls on a
  // full line.
  while (access(file.c_str(), F_OK) != 0) {
    long long left = end - NowMs();
    if (left <= 0) Fail(file + " did not appear within 30 s");
    pollfd p[2] = {{in, POLLIN, 0}, {gLine, POLLIN, 0}};
    if (poll(p, 2, static_cast<int>(left)) < 0 && errno != EINTR) Fail("poll");
    if (p[0].revents) {
      char buf[4096];
      while (read(in, buf, sizeof buf) > 0) {
      }
    }
    if (p[1].revents && !ReadSome(0)) Fail("the line ended first");
  }
  close(in);
}

// Waits at most ms for the door to end (poll on its pidfd); its status.
bool WaitDoor(int ms, int* status) {
  int pidfd = static_cast<int>(syscall(SYS_pidfd_open, gDoor, 0));
  if (pidfd >= 0) {
    pollfd p = {pidfd, POLLIN, 0};
    while (poll(&p, 1, ms) < 0 && errno == EINTR) {
    }
    close(pidfd);
  }
  if (waitpid(gDoor, status, pidfd >= 0 ? WNOHANG : 0) != gDoor) return false;
  gDoor = -1;
  return true;
}

void End() {
  const long long end = NowMs() + kWaitMs;
  // The line ends when the door has gone (its last bytes come first).
  while (ReadSome(static_cast<int>(std::max(1LL, end - NowMs())))) {
    if (NowMs() >= end) Fail("the door did not end within 30 s");
  }
  int status = 0;
  if (!WaitDoor(static_cast<int>(std::max(1LL, end - NowMs())), &status))
    Fail("the door did not end within 30 s of its line's end");
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
    Fail("the door ended with " + std::string(WIFEXITED(status) ? "exit code " : "signal ") +
         std::to_string(WIFEXITED(status) ? WEXITSTATUS(status) : WTERMSIG(status)));
}

}  // namespace

int main(int argc, char** argv) {
  int fd = 3;
  bool inetd = false;
  int i = 1;
  for (; i < argc && argv[i][0] == '-' && std::strcmp(argv[i], "--") != 0; ++i) {
    if (std::strcmp(argv[i], "--fd") == 0 && i + 1 < argc)
      fd = std::atoi(argv[++i]);
    else if (std::strcmp(argv[i], "--inetd") == 0)
      inetd = true;
    else
      break;
  }
  if (i + 2 >= argc || std::strcmp(argv[i + 1], "--") != 0 || fd < 0 || fd > 63) {
    std::fprintf(stderr, "usage: socket_caller [--fd N | --inetd] SCRIPT -- PROGRAM [ARG...]\n");
    return 2;
  }
  std::ifstream script(argv[i]);
  if (!script) {
    std::fprintf(stderr, "socket_caller: cannot read the script %s\n", argv[i]);
    return 2;
  }
  char** program = argv + i + 2;

  int pair[2];
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) {
    std::perror("socket_caller: socketpair");
    return 1;
  }
  gDoor = fork();
  if (gDoor == 0) {
    int line = fcntl(pair[1], F_DUPFD, 64);  // out of the way of the targets
    if (inetd) {
      dup2(line, 0);
      dup2(line, 1);
    } else {
      int null = open("/dev/null", O_RDONLY);
      dup2(null, 0);
      dup2(line, fd);
    }
    close(line);
    execvp(program[0], program);
    std::fprintf(stderr, "socket_caller: cannot run %s: %s\n", program[0], std::strerror(errno));
    _exit(127);
  }
  close(pair[1]);
  gLine = pair[0];
  if (gDoor < 0) Fail("fork");

  std::string line;
  while (std::getline(script, line)) {
    gStep = line;
    if (line.empty() || line[0] == '#') continue;
    size_t space = line.find(' ');
    std::string verb = line.substr(0, space);
    std::string arg = space == std::string::npos ? "" : Unescape(line.substr(space + 1));
    if (verb == "expect")
      Expect(arg);
    else if (verb == "send")
      Send(arg);
    else if (verb == "mark")
      std::ofstream(arg).put('\n');
    else if (verb == "await")
      Await(arg);
    else if (verb == "end")
      End();
    else
      Fail("unknown step");
  }
  if (gDoor > 0) {
    // The script is done with the door: the caller hangs up.
    shutdown(gLine, SHUT_RDWR);
    int status = 0;
    gStep = "(the caller hung up)";
    if (!WaitDoor(kWaitMs, &status)) Fail("the door did not end within 30 s of the hang-up");
  }
  return 0;
}
