// A file transfer program on the caller's line through the real binary: the
// door runs lrzsz's sz or rz on descriptor 3 and the caller runs the other
// end, on an fd: line, a telnet: line (the caller's side speaks telnet and
// agrees binary mode both ways) and a pty, with each character set. The
// file must arrive whole every time: the door changes nothing of a
// program's bytes but the telnet layer.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <random>
#include <string>
#include <tuple>

using namespace std::string_literals;

#include "tests/support/door_run.h"

namespace {

namespace fs = std::filesystem;
using zevtest::Board;
using zevtest::DoorRun;
using zevtest::RunOptions;

constexpr uint8_t kIac = 255, kWill = 251, kWont = 252, kDo = 253, kDont = 254, kSb = 250,
                  kSe = 240, kBinary = 0, kEcho = 1, kSga = 3;

bool Installed(const char* program) {
  return std::system((std::string("command -v ") + program + " >/dev/null 2>&1").c_str()) == 0;
}

// 48 KB of noise with what a line may mangle spread through it: CR NUL, CR
// LF, IAC, ZMODEM's own escape, the bytes a UTF-8 line would turn into
// glyphs.
std::string Payload() {
  std::mt19937 random(20);
  std::string bytes;
  const std::string traps[] = {"\r\0"s,
                               "\r\n",
                               "\xff\xff",
                               "\xff",
                               "\x18",
                               "**\x18"
                               "B00",
                               "\x1b[6n",
                               "\r",
                               "\xe2\x86\x91",
                               "\x80\x81\xfe"};
  while (bytes.size() < 48 * 1024) {
    bytes += traps[random() % std::size(traps)];
    for (int i = random() % 40; i > 0; --i) bytes += static_cast<char>(random() & 0xff);
  }
  return bytes;
}

// The caller's side of a telnet connection: commands taken out of what the
// door sends (the door's offers agreed, binary both ways), IAC doubled in
// what goes to the door.
class CallerTelnet {
 public:
  // Door bytes in, data out; answers owed to the door appended to *reply.
  std::string FromDoor(const std::string& in, std::string* reply) {
    std::string data;
    for (char ch : in) {
      uint8_t b = static_cast<uint8_t>(ch);
      switch (state_) {
        case kData:
          if (b == kIac)
            state_ = kCommand;
          else
            data += ch;
          break;
        case kCommand:
          if (b == kIac) {
            data += ch;
            state_ = kData;
          } else if (b >= kWill && b <= kDont) {
            verb_ = b;
            state_ = kOption;
          } else {
            state_ = b == kSb ? kSub : kData;
          }
          break;
        case kOption: {
          bool good = b == kBinary || b == kEcho || b == kSga;
          uint8_t answer = verb_ == kWill ? (good ? kDo : kDont)
                           : verb_ == kDo ? (b == kBinary || b == kSga ? kWill : kWont)
                                          : 0;
          if (answer != 0 && !answered_[answer][b]) {
            answered_[answer][b] = true;
            *reply += std::string{static_cast<char>(kIac), static_cast<char>(answer),
                                  static_cast<char>(b)};
          }
          state_ = kData;
          break;
        }
        case kSub:
          if (b == kIac) state_ = kSubIac;
          break;
        case kSubIac:
          state_ = b == kSe ? kData : kSub;
          break;
      }
    }
    return data;
  }
  static std::string ToDoor(const std::string& data) {
    std::string out;
    for (char ch : data) {
      out += ch;
      if (static_cast<uint8_t>(ch) == kIac) out += ch;
    }
    return out;
  }

 private:
  enum { kData, kCommand, kOption, kSub, kSubIac } state_ = kData;
  uint8_t verb_ = 0;
  bool answered_[256][256] = {};
};

// Starts a program with a socket as its standard input and output, in dir;
// returns its pid and our end of the socket.
pid_t StartProgram(const std::string& dir, const std::string& command, int* ours) {
  int sv[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv) != 0) return -1;
  pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(sv[1], 0);
    ::dup2(sv[1], 1);
    if (::chdir(dir.c_str()) != 0) ::_exit(126);
    int log = ::open("program.log", O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ::dup2(log, 2);
    ::execl("/bin/sh", "sh", "-c", command.c_str(), static_cast<char*>(nullptr));
    ::_exit(127);
  }
  ::close(sv[1]);
  *ours = sv[0];
  return pid;
}

// Writes all of bytes to fd, waiting in poll() while it is full, at most
// 5 s in all; false, with errno saying why, when the other end has gone
// (EPIPE), the write failed or the bytes were not taken in time.
bool WriteAll(int fd, const std::string& bytes) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  size_t done = 0;
  while (done < bytes.size()) {
    ssize_t w = ::send(fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
    if (w < 0 && errno == ENOTSOCK) w = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (w > 0) {
      done += static_cast<size_t>(w);
      continue;
    }
    if (w < 0 && errno != EINTR && errno != EAGAIN) return false;
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    pollfd p{fd, POLLOUT, 0};
    if (left.count() <= 0 || ::poll(&p, 1, static_cast<int>(left.count())) == 0) {
      errno = ETIMEDOUT;
      return false;
    }
  }
  return true;
}

// A process's descriptor that becomes readable when the process ends, or -1.
int ProcessFd(pid_t pid) {
  return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
}

enum class Kind { kFd, kTelnet, kPty };
enum class Direction { kToCaller, kFromCaller };

using Params = std::tuple<Kind, const char*, Direction>;

class TransferE2eTest : public ::testing::TestWithParam<Params> {
 protected:
  Board board;
};

TEST_P(TransferE2eTest, TheFileArrivesWhole) {
  if (!Installed("sz")) GTEST_SKIP() << "sz not installed";
  if (!Installed("rz")) GTEST_SKIP() << "rz not installed";
  const auto [kind, charset, direction] = GetParam();
  const bool toCaller = direction == Direction::kToCaller;
  std::error_code ec;
  fs::copy_file(ZEV_SHELL_DRIVER, board.Binary(), fs::copy_options::overwrite_existing, ec);
  ASSERT_FALSE(ec) << ec.message();
  const std::string callerDir = board.Root() + "/caller";
  fs::create_directories(callerDir);
  const std::string payload = Payload();
  board.Write(toCaller ? "node1/payload.bin" : "caller/payload.bin", payload);

  RunOptions o;
  o.args = {"/P1", "/N1", "/B38400"};
  o.env = {{"COMSPEC", "/bin/sh"},
           {"TEMP", board.Root()},
           {"ZEVTEST_COMMAND", toCaller ? "sz -q payload.bin <&3 >&3" : "rz -q -y <&3 >&3"},
           {"ZEVDOOR_CHARSET1", charset}};
  int master = -1, slave = -1;
  if (kind == Kind::kPty) {
    master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    ASSERT_GE(master, 0);
    ASSERT_EQ(::grantpt(master), 0);
    ASSERT_EQ(::unlockpt(master), 0);
    const std::string path = ::ptsname(master);
    // Held open so that the master never reads a hang-up before the door
    // has the line.
    slave = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    o.remote = false;
    o.env.emplace_back("ZEVDOOR_PORT1", path);
  } else {
    o.env.emplace_back("ZEVDOOR_PORT1", kind == Kind::kTelnet ? "telnet:3" : "fd:3");
  }
  DoorRun door(board, o);
  door.SetReading(false);
  const int line = kind == Kind::kPty ? master : door.CallerFd();
  ASSERT_GE(line, 0);

  CallerTelnet telnet;
  std::string seen;  // what the caller's side got from the door, decoded
  bool probeAnswered = false, afterSent = false;
  pid_t program = -1;
  // The caller's program: our end of its socket (-1 once it has closed
  // its end and everything it sent is read), whether it still takes what
  // the door sends, and its process descriptor until it has ended.
  int programFd = -1, programEnd = -1, programStatus = -1;
  bool programTakes = false;
  // Bytes to the door's line; a caller that cannot write fails the test.
  auto toDoor = [&](const std::string& bytes) {
    if (!WriteAll(line, kind == Kind::kTelnet ? CallerTelnet::ToDoor(bytes) : bytes))
      ADD_FAILURE() << "the caller cannot write to the door's line: " << std::strerror(errno);
  };
  // Bytes from the door to the caller's program. A program that has
  // closed its end has ended (its exit status is judged below): what the
  // door sends after that is not for it.
  auto toProgram = [&](const std::string& bytes) {
    if (!programTakes || bytes.empty() || WriteAll(programFd, bytes)) return;
    if (errno != EPIPE && errno != ECONNRESET)
      ADD_FAILURE() << "the caller cannot write to its " << (toCaller ? "rz" : "sz") << ": "
                    << std::strerror(errno);
    programTakes = false;
  };
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (!afterSent && std::chrono::steady_clock::now() < deadline) {
    pollfd fds[3] = {{line, POLLIN, 0}, {programFd, POLLIN, 0}, {programEnd, POLLIN, 0}};
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    ::poll(fds, 3, static_cast<int>(std::max<int64_t>(left.count(), 0)));
    char buf[8192];
    ssize_t n = fds[0].revents ? ::read(line, buf, sizeof buf) : -1;
    if (n > 0) {
      std::string reply;
      std::string data = kind == Kind::kTelnet ? telnet.FromDoor(std::string(buf, n), &reply)
                                               : std::string(buf, n);
      if (!reply.empty() && !WriteAll(line, reply))
        ADD_FAILURE() << "the caller cannot answer the door's telnet: " << std::strerror(errno);
      seen += data;
      // The caller's terminal answers the character set's probe as a UTF-8
      // terminal does.
      if (!probeAnswered && seen.find("\x1b[6n") != std::string::npos) {
        probeAnswered = true;
        toDoor("\x1b[1;2R");
      }
      toProgram(data);
    } else if (n == 0) {
      ADD_FAILURE() << "the door's line ended before the transfer did";
      break;
    }
    const size_t before = seen.find("BEFORE\r\n");
    if (program < 0 && before != std::string::npos) {
      program = StartProgram(callerDir, toCaller ? "rz -q -y" : "sz -q payload.bin", &programFd);
      ASSERT_GT(program, 0) << "cannot start the caller's program: " << std::strerror(errno);
      programEnd = ProcessFd(program);
      ASSERT_GE(programEnd, 0) << "no process descriptor: " << std::strerror(errno);
      programTakes = true;
      // The door may have sent the program's first bytes with the line
      // before it, in the same read: the caller's program gets them too.
      toProgram(seen.substr(before + 8));
    }
    if (programFd >= 0 && fds[1].revents) {
      ssize_t m = ::read(programFd, buf, sizeof buf);
      if (m > 0) {
        toDoor(std::string(buf, m));
      } else if (m == 0) {
        ::close(programFd);
        programFd = -1;
        programTakes = false;
      }
    }
    if (programEnd >= 0 && fds[2].revents) {
      int status = 0;
      if (::waitpid(program, &status, 0) == program) programStatus = status;
      ::close(programEnd);
      programEnd = -1;
    }
    // The door says AFTER once its program has ended; the caller's has
    // ended too, and everything it sent has gone to the door.
    if (programStatus >= 0 && programFd < 0 && seen.find("AFTER security=") != std::string::npos) {
      afterSent = true;
      toDoor("x");
    }
  }
  if (programEnd >= 0) ::close(programEnd);
  if (program > 0 && programStatus < 0) {
    ::kill(program, SIGKILL);
    ::waitpid(program, nullptr, 0);
  }
  if (programFd >= 0) ::close(programFd);
  EXPECT_TRUE(afterSent) << "the transfer did not end in time";
  EXPECT_EQ(programStatus, 0) << "the caller's " << (toCaller ? "rz" : "sz")
                              << " failed: " << board.Read("caller/program.log");
  EXPECT_EQ(door.WaitExit(10000), 0);
  const std::string got = board.Read(toCaller ? "caller/payload.bin" : "node1/payload.bin");
  EXPECT_EQ(got.size(), payload.size());
  EXPECT_TRUE(got == payload) << "the file arrived changed";
  if (slave >= 0) ::close(slave);
  if (master >= 0) ::close(master);
}

std::string Name(const testing::TestParamInfo<Params>& info) {
  const auto [kind, charset, direction] = info.param;
  const char* kinds[] = {"fd", "telnet", "pty"};
  return std::string(kinds[static_cast<int>(kind)]) + "_" + charset +
         (direction == Direction::kToCaller ? "_ToCaller" : "_FromCaller");
}

INSTANTIATE_TEST_SUITE_P(EveryLineAndCharset, TransferE2eTest,
                         testing::Combine(testing::Values(Kind::kFd, Kind::kTelnet, Kind::kPty),
                                          testing::Values("cp437", "utf8", "auto"),
                                          testing::Values(Direction::kToCaller,
                                                          Direction::kFromCaller)),
                         Name);

}  // namespace
