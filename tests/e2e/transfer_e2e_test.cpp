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
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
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

// Writes the bytes to a socket or a pty. A socket whose program has ended
// takes nothing more, and that is no signal that ends the test (the door's
// last bytes may still be relayed to a caller's sz that has exited).
void WriteAll(int fd, const std::string& bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    ssize_t w = ::send(fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
    if (w < 0 && errno == ENOTSOCK) w = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (w > 0) {
      done += static_cast<size_t>(w);
    } else if (w < 0 && errno != EINTR && errno != EAGAIN) {
      return;
    } else {
      pollfd p{fd, POLLOUT, 0};
      ::poll(&p, 1, 100);
    }
  }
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
  // A write to a caller's program or a door that has already gone must be
  // judged by the checks below, not end the test process (for the test's
  // own run; the old disposition comes back after it).
  struct IgnoredSigpipe {
    void (*was)(int) = ::signal(SIGPIPE, SIG_IGN);
    ~IgnoredSigpipe() { ::signal(SIGPIPE, was); }
  } ignoredSigpipe;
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
  int programFd = -1, programStatus = -1;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(15);
  while (std::chrono::steady_clock::now() < deadline) {
    pollfd fds[2] = {{line, POLLIN, 0}, {programFd, POLLIN, 0}};
    ::poll(fds, programFd >= 0 ? 2 : 1, 100);
    char buf[8192];
    ssize_t n = fds[0].revents ? ::read(line, buf, sizeof buf) : -1;
    if (n > 0) {
      std::string reply;
      std::string data = kind == Kind::kTelnet ? telnet.FromDoor(std::string(buf, n), &reply)
                                               : std::string(buf, n);
      if (!reply.empty()) WriteAll(line, reply);
      seen += data;
      // The caller's terminal answers the character set's probe as a UTF-8
      // terminal does.
      if (!probeAnswered && seen.find("\x1b[6n") != std::string::npos) {
        probeAnswered = true;
        WriteAll(line, "\x1b[1;2R");
      }
      if (programFd >= 0) WriteAll(programFd, data);
    }
    if (program < 0 && seen.find("BEFORE") != std::string::npos)
      program = StartProgram(callerDir, toCaller ? "rz -q -y" : "sz -q payload.bin", &programFd);
    if (programFd >= 0 && fds[1].revents) {
      ssize_t m = ::read(programFd, buf, sizeof buf);
      if (m > 0) {
        std::string bytes(buf, m);
        WriteAll(line, kind == Kind::kTelnet ? CallerTelnet::ToDoor(bytes) : bytes);
      } else if (m == 0) {
        ::close(programFd);
        programFd = -1;
      }
    }
    if (program > 0 && programStatus < 0) {
      int status = 0;
      if (::waitpid(program, &status, WNOHANG) == program) programStatus = status;
    }
    if (!afterSent && programStatus >= 0 && seen.find("AFTER security=") != std::string::npos) {
      afterSent = true;
      WriteAll(line, "x");
      break;
    }
  }
  if (program > 0 && programStatus < 0) {
    ::kill(program, SIGKILL);
    ::waitpid(program, nullptr, 0);
  }
  if (programFd >= 0) ::close(programFd);
  EXPECT_TRUE(afterSent) << "the transfer did not end in time";
  EXPECT_EQ(programStatus, 0) << "the caller's " << (toCaller ? "rz" : "sz")
                              << " failed: " << board.Read("caller/program.log");
  EXPECT_EQ(door.WaitExit(5000), 0);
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
