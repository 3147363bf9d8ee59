// The caller's line kinds on real descriptors: socket pairs, ptys and a
// loopback listener; and the telnet input parser on its own.
#include "platform/host/line.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "platform/host/line_fd.h"
#include "platform/host/line_listen.h"
#include "platform/host/line_telnet.h"

namespace platform::host {
namespace {

using namespace std::string_literals;

// Telnet commands as the tests write them.
const std::string kIac = "\377";
// Builds one three-byte command; Cmd(telnet::kWont, kTtype) is 255, 252, 24. The casts are needed
// because a braced list does not accept a uint8_t variable as a char.
std::string Cmd(uint8_t verb, uint8_t option) {
  return std::string{static_cast<char>(telnet::kIac), static_cast<char>(verb),
                     static_cast<char>(option)};
}
// Two options the parser refuses: a DO for the first is answered with WONT, a WILL for the second
// with DONT.
constexpr uint8_t kTtype = 24;
constexpr uint8_t kNaws = 31;

// A short write counts as a failure. ASSERT leaves only this helper, so the test that called it
// still runs on.
void SendAll(int fd, const std::string& bytes) {
  ASSERT_EQ(::write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
}

// What the descriptor delivers within a short wait.
std::string Drain(int fd, int waitMs = 50) {
  std::string out;
  char buf[4096];
  struct pollfd p = {fd, POLLIN, 0};
  while (::poll(&p, 1, waitMs) > 0 && (p.revents & POLLIN)) {
    ssize_t r = ::read(fd, buf, sizeof buf);
    // At the end of a stream poll keeps reporting POLLIN and read gives 0, so without this break
    // the loop would never finish.
    if (r <= 0) break;
    out.append(buf, static_cast<size_t>(r));
    // Only the first bytes are waited for; after them the loop takes what is already there and
    // stops.
    waitMs = 0;
  }
  return out;
}

std::string ReadReady(Line& line) {
  std::string out;
  while (line.ByteReady()) out += static_cast<char>(line.ReadByte());
  return out;
}

// A connected pair of sockets: the door's end and the caller's.
struct SocketPair {
  // -1 means "nothing to close". A test that closes an end itself sets it back to -1, or the
  // destructor would close a number that may by then belong to another descriptor.
  int door = -1, peer = -1;
  SocketPair() {
    int fds[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM, 0, fds) == 0) {
      door = fds[0];
      peer = fds[1];
    }
  }
  ~SocketPair() {
    if (door >= 0) ::close(door);
    if (peer >= 0) ::close(peer);
  }
  // Gives the value OpenLine takes, such as "fd:5" for descriptor 5. If socketpair failed it is
  // "fd:-1", which OpenLine turns down.
  std::string DoorValue(const char* kind) const { return kind + std::to_string(door); }
};

std::unique_ptr<Line> MustOpen(const std::string& value) {
  std::string error;
  std::unique_ptr<Line> line = OpenLine(value, &error);
  // EXPECT and not ASSERT, since ASSERT can only leave a function that returns void. After a
  // failure the null pointer goes back to the test, which has to check it before going on.
  EXPECT_NE(line, nullptr) << value << ": " << error;
  return line;
}

// ---- Telnet input parser ------------------------------------------------

TEST(TelnetParser, StripsCommandsAndKeepsStateAcrossReads) {
  struct Case {
    const char* name;
    // Each string is one Feed call on the same parser, so a command cut between two strings shows
    // whether its state lasts. Literals that hold a NUL need the s suffix, or they would end at
    // it.
    std::vector<std::string> reads;
    std::string data;
    std::string reply;
  } cases[] = {
      {"plain text", {"hello"}, "hello", ""},
      {"doubled IAC is one 255", {"a\377\377b"}, "a\377b", ""},
      {"doubled IAC split", {"a\377", "\377b"}, "a\377b", ""},
      {"CR NUL is CR", {"x\r\0y"s}, "x\ry", ""},
      {"CR NUL split", {"x\r", "\0y"s}, "x\ry", ""},
      {"CR LF is CR", {"a\r\nb"}, "a\rb", ""},
      {"CR CR NUL", {"\r\r\0"s}, "\r\r", ""},
      {"LF alone stays", {"a\nb"}, "a\nb", ""},
      {"one-byte commands", {"a\377\361b\377\371\377\366c"}, "abc", ""},
      {"subnegotiation split", {"a\377\372\030\000"s, "xterm\377", "\360z"}, "az", ""},
      {"IAC IAC inside a subnegotiation", {"\377\372\030\377\377\377\360q"}, "q", ""},
      {"refused requests",
       {"\377\375\030", "\377\373\037"},
       "",
       Cmd(telnet::kWont, kTtype) + Cmd(telnet::kDont, kNaws)},
      {"request split byte by byte",
       {"\377", "\375", "\030", "k"},
       "k",
       Cmd(telnet::kWont, kTtype)},
      {"caller echo refused", {"\377\373\001"}, "", Cmd(telnet::kDont, telnet::kOptEcho)},
      {"subnegotiation broken off by a command",
       {"\377\372\030abc\377\375\030z"},
       "z",
       Cmd(telnet::kWont, kTtype)},
      {"a long subnegotiation is stripped to its end, CRs and all",
       {"\377\372\030" + std::string(70000, 'x') + "\r", std::string(5000, '\r'), "\377\360ok"},
       "ok",
       ""},
      {"a subnegotiation that never ends hands nothing on",
       {"\377\372\030", std::string(100000, 'k') + "\r"},
       "",
       ""},
  };
  for (const Case& c : cases) {
    TelnetParser parser;
    // Feed appends to both strings, so after the last read they hold the whole case: "a\377" then
    // "\377b" leaves a, one 255 and b.
    std::string data, reply;
    for (const std::string& r : c.reads)
      parser.Feed(reinterpret_cast<const uint8_t*>(r.data()), r.size(), &data, &reply);
    EXPECT_EQ(data, c.data) << c.name;
    EXPECT_EQ(reply, c.reply) << c.name;
  }
}

// A CR pair is one CR in the network terminal's mode. Once the caller sends
// in binary mode, CR NUL is two data bytes (an upload keeps its NUL); CR LF
// stays one key for the door but is two bytes for a program it relays for.
TEST(TelnetParser, CrPairsFollowBinaryModeAndTheRelay) {
  const std::string willBinary = Cmd(telnet::kWill, telnet::kOptBinary);
  const std::string wontBinary = Cmd(telnet::kWont, telnet::kOptBinary);
  struct Case {
    const char* name;
    std::string before;  // negotiation sent first
    bool relaying;
    std::string data;  // what the pairs a\r\0b\r\nc become
  } cases[] = {
      {"network terminal, the door's keys", "", false, "a\rb\rc"},
      {"network terminal, a program", "", true, "a\rb\r\nc"},
      {"binary, the door's keys", willBinary, false, "a\r\0b\rc"s},
      {"binary, a program", willBinary, true, "a\r\0b\r\nc"s},
      {"binary withdrawn", willBinary + wontBinary, true, "a\rb\r\nc"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TelnetParser parser;
    // Set before any byte is fed, so that the whole case runs in one mode.
    parser.SetTransparent(c.relaying);
    std::string data, reply;
    parser.Feed(reinterpret_cast<const uint8_t*>(c.before.data()), c.before.size(), &data, &reply);
    // Each pair also cut between two reads.
    for (const std::string& part : {"a\r"s, "\0b\r"s, "\nc"s})
      parser.Feed(reinterpret_cast<const uint8_t*>(part.data()), part.size(), &data, &reply);
    // The pairs make seven bytes: a CR NUL b CR LF c. In binary mode with the door's keys only the
    // LF goes, which leaves six; for a program in binary mode all seven stay.
    EXPECT_EQ(data, c.data);
  }
}

// Feeds one request and returns the parser's answer.
std::string Answer(TelnetParser& parser, uint8_t verb, uint8_t option) {
  // The strings are new for each call, so the result is the answer to this request alone. The
  // parser comes by reference and remembers what earlier calls agreed on.
  std::string in = Cmd(verb, option), data, reply;
  parser.Feed(reinterpret_cast<const uint8_t*>(in.data()), in.size(), &data, &reply);
  EXPECT_EQ(data, "");
  return reply;
}

TEST(TelnetParser, NegotiationAnswersOnlyChangesSoNothingLoops) {
  using namespace telnet;
  TelnetParser parser;
  // Three offers are for the door's own side (WILL) and one asks something of the caller (DO).
  // Binary appears in both, because each direction is agreed on separately.
  EXPECT_EQ(parser.Offers(), Cmd(kWill, kOptEcho) + Cmd(kWill, kOptSuppressGoAhead) +
                                 Cmd(kWill, kOptBinary) + Cmd(kDo, kOptBinary));
  EXPECT_EQ(parser.Offers(), "") << "offers are made once";

  // Agreement to our offers needs no answer.
  EXPECT_EQ(Answer(parser, kDo, kOptEcho), "");
  EXPECT_EQ(Answer(parser, kDo, kOptSuppressGoAhead), "");
  // WILL is the caller's yes to the door's DO, just as DO is its yes to a WILL.
  EXPECT_EQ(Answer(parser, kWill, kOptBinary), "");
  // LocalOn tells what the door does, RemoteOn what the caller does.
  EXPECT_TRUE(parser.LocalOn(kOptEcho));
  EXPECT_TRUE(parser.RemoteOn(kOptBinary));
  // Repeats of what is already in force are ignored.
  EXPECT_EQ(Answer(parser, kDo, kOptEcho), "");
  EXPECT_EQ(Answer(parser, kWill, kOptBinary), "");

  // Switching off is acknowledged once; a repeat is ignored.
  EXPECT_EQ(Answer(parser, kDont, kOptEcho), Cmd(kWont, kOptEcho));
  EXPECT_FALSE(parser.LocalOn(kOptEcho));
  EXPECT_EQ(Answer(parser, kDont, kOptEcho), "");
  EXPECT_EQ(Answer(parser, kWont, kOptBinary), Cmd(kDont, kOptBinary));
  EXPECT_EQ(Answer(parser, kWont, kOptBinary), "");
  // Asked again, the door agrees again.
  EXPECT_EQ(Answer(parser, kDo, kOptEcho), Cmd(kWill, kOptEcho));
  // The door offered to suppress go-ahead on its own side but never asked it of the caller. This
  // WILL is therefore a new request and not a reply, and it gets a DO.
  EXPECT_EQ(Answer(parser, kWill, kOptSuppressGoAhead), Cmd(kDo, kOptSuppressGoAhead));
}

TEST(TelnetParser, RefusedOffersGetNoAnswer) {
  using namespace telnet;
  TelnetParser parser;
  // With the offers made, the DONT and WONT below are the caller's refusals of them. The options
  // simply stay off.
  parser.Offers();
  EXPECT_EQ(Answer(parser, kDont, kOptEcho), "");
  EXPECT_EQ(Answer(parser, kWont, kOptBinary), "");
  EXPECT_FALSE(parser.LocalOn(kOptEcho));
  EXPECT_FALSE(parser.RemoteOn(kOptBinary));
}

TEST(TelnetOutput, PartlySentWritesCountWholeBytes) {
  struct Case {
    std::string data;
    // Counts bytes on the wire, after doubling, while taken counts bytes of data. "a\377b" is four
    // bytes on the wire: with 2 sent, the 255 counts as taken and its second half is owed; with 3
    // sent, nothing is owed.
    size_t sent;
    size_t taken;
    std::string owed;
  } cases[] = {
      {"a\377b", 0, 0, ""},       {"a\377b", 1, 1, ""},   {"a\377b", 2, 2, "\377"},
      {"a\377b", 3, 2, ""},       {"a\377b", 4, 3, ""},   {"\377\377", 1, 1, "\377"},
      {"\377\377", 3, 2, "\377"}, {"\377\377", 4, 2, ""},
  };
  for (const Case& c : cases) {
    // Empty for each case, so what it holds afterwards comes from this call alone.
    std::string owed;
    EXPECT_EQ(TelnetBytesTaken(reinterpret_cast<const uint8_t*>(c.data.data()), c.data.size(),
                               c.sent, &owed),
              c.taken)
        << c.data.size() << " bytes, " << c.sent << " sent";
    EXPECT_EQ(owed, c.owed) << c.data.size() << " bytes, " << c.sent << " sent";
  }
}

// ---- fd: and telnet: over a socket pair ----------------------------------

TEST(FdLine, CarriesBytesBothWaysUntilThePeerCloses) {
  SocketPair pair;
  auto line = MustOpen(pair.DoorValue("fd:"));
  ASSERT_NE(line, nullptr);
  EXPECT_EQ(line->PollFd(), pair.door);
  // Holds the bytes a telnet line would treat specially: 255, NUL and a CR LF pair. An fd: line
  // must neither double nor drop any of them.
  const std::string out = "\377\000\r\ntext"s;
  EXPECT_EQ(line->Write(reinterpret_cast<const uint8_t*>(out.data()), out.size()), out.size());
  EXPECT_EQ(line->Unsent(), out.size()) << "held until the door flushes";
  EXPECT_TRUE(line->Flush());
  EXPECT_EQ(line->Unsent(), 0u);
  EXPECT_EQ(Drain(pair.peer), out) << "bytes go as they are";
  SendAll(pair.peer, "\377\r\0k"s);
  EXPECT_EQ(ReadReady(*line), "\377\r\0k"s) << "and come as they are";
  EXPECT_TRUE(line->Carrier());

  ::close(pair.peer);
  pair.peer = -1;
  // The reads above ended on a look that found nothing. Refresh makes the line look at the
  // descriptor again, and so it learns of the hang-up.
  line->Refresh();
  EXPECT_FALSE(line->Carrier());
  EXPECT_EQ(line->PollFd(), -1) << "a dead line is not waited on";
  uint8_t b = 'x';
  EXPECT_EQ(line->Write(&b, 1), 0u) << "writing to a closed peer neither kills nor blocks";
}

TEST(FdLine, PeerCloseIsSeenAfterItsLastBytes) {
  SocketPair pair;
  auto line = MustOpen(pair.DoorValue("fd:"));
  SendAll(pair.peer, "bye");
  ::close(pair.peer);
  pair.peer = -1;
  // The carrier is already gone while "bye" is still unread. Losing the peer must not throw away
  // what it sent before it closed.
  EXPECT_FALSE(line->Carrier());
  EXPECT_EQ(ReadReady(*line), "bye");
}

// A wait's own poll of the descriptor stands for the line's next look: the
// bytes and the hang-up it reported are there without another poll, and a
// wait that did not ask for input leaves the line to look for itself.
TEST(FdLine, AWaitsPollAnswerIsTheLinesLook) {
  struct Case {
    const char* name;
    // What the wait asks poll for. Without POLLIN here, poll says nothing about waiting bytes even
    // when there are some.
    short events;
    bool peerCloses;
    std::string ready;
    bool carrier;
  } cases[] = {
      {"bytes reported", POLLIN | POLLRDHUP, false, "key", true},
      {"hang-up reported", POLLIN | POLLRDHUP, true, "key", false},
      {"input not asked for", POLLRDHUP, false, "key", true},
      {"input not asked for, then a hang-up", POLLRDHUP, true, "key", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SocketPair pair;
    auto line = MustOpen(pair.DoorValue("fd:"));
    ASSERT_NE(line, nullptr);
    EXPECT_FALSE(line->ByteReady()) << "the line has looked: nothing yet";
    SendAll(pair.peer, c.ready);
    if (c.peerCloses) {
      ::close(pair.peer);
      pair.peer = -1;
    }
    struct pollfd p = {line->PollFd(), c.events, 0};
    // A wait that asks only for POLLRDHUP is not woken by bytes. In the third case poll must
    // therefore return 0 at once although "key" is waiting.
    const bool wakes = (c.events & POLLIN) || c.peerCloses;
    ASSERT_EQ(::poll(&p, 1, wakes ? 1000 : 0), wakes ? 1 : 0);
    // The line needs both masks: a missing POLLIN in revents means "no input" only if events asked
    // for it. In the third case revents is 0, yet ReadReady must still find "key".
    line->Polled(p.events, p.revents);
    EXPECT_EQ(line->Carrier(), c.carrier);
    EXPECT_EQ(ReadReady(*line), c.ready);
  }
}

TEST(FdLine, LoweringDtrHangsTheSocketUp) {
  SocketPair pair;
  auto line = MustOpen(pair.DoorValue("fd:"));
  line->SetDtr(true);
  EXPECT_TRUE(line->Carrier()) << "raising DTR leaves the call alone";
  line->SetDtr(false);
  EXPECT_FALSE(line->Carrier());
  // Nothing was sent, but the end of the stream wakes poll and read returns 0, so Drain comes back
  // empty, normally well before the 200 ms are over.
  EXPECT_EQ(Drain(pair.peer, 200), "");
  char c;
  EXPECT_EQ(::read(pair.peer, &c, 1), 0) << "the caller sees the end of the connection";
  EXPECT_EQ(::fcntl(pair.door, F_GETFD), -1) << "the door's descriptor is closed";
  // The line closed this number itself, so the pair must forget it and not close it a second time.
  pair.door = -1;
}

TEST(FdLine, InheritedDescriptorIsHandedBackAsFound) {
  SocketPair pair;
  // Read before the line is opened, because opening adds O_NONBLOCK to the flags.
  int before = ::fcntl(pair.door, F_GETFL);
  {
    auto line = MustOpen(pair.DoorValue("fd:"));
    EXPECT_NE(::fcntl(pair.door, F_GETFL) & O_NONBLOCK, 0);
  }
  // The block above has ended the line, whose destructor put the flags back. Destroying a line
  // leaves an inherited descriptor open; lowering DTR closes it.
  EXPECT_EQ(::fcntl(pair.door, F_GETFL), before) << "still open, blocking again";
}

TEST(FdLine, PurgeInputDropsWhatArrived) {
  SocketPair pair;
  auto line = MustOpen(pair.DoorValue("fd:"));
  SendAll(pair.peer, "stale keys");
  // The line has not looked since the keys arrived, so they are still in the socket. The purge has
  // to clear them from there and not just empty the line's own buffer.
  line->PurgeInput();
  EXPECT_FALSE(line->ByteReady());
  SendAll(pair.peer, "n");
  // ByteReady has just found nothing, so the line must be told to look again before it can see the
  // new byte.
  line->Refresh();
  EXPECT_EQ(ReadReady(*line), "n");
}

// Output waits in the line for a flush or until 4 KB are there; a line
// that does not drain takes at most 8 KB more, and a purge drops them.
TEST(FdLine, OutputIsHeldUntilAFlushOrFourKilobytes) {
  SocketPair pair;
  // A small send buffer lets the kernel fill after a few writes once the caller stops reading.
  int small = 4096;
  ::setsockopt(pair.door, SOL_SOCKET, SO_SNDBUF, &small, sizeof small);
  auto line = MustOpen(pair.DoorValue("fd:"));
  ASSERT_NE(line, nullptr);
  const std::string text(1000, 't');
  auto write = [&](const std::string& s) {
    return line->Write(reinterpret_cast<const uint8_t*>(s.data()), s.size());
  };
  EXPECT_EQ(write(text), text.size());
  EXPECT_EQ(Drain(pair.peer, 20), "") << "nothing goes before a flush";
  EXPECT_TRUE(line->Flush());
  EXPECT_EQ(Drain(pair.peer), text) << "one flush, everything";
  for (int i = 0; i < 4; ++i) write(text);
  EXPECT_EQ(line->Unsent(), 4000u);
  // 4000 bytes are held, and 96 more make exactly 4096, the amount at which the line sends without
  // a flush.
  write(text.substr(0, 96));
  EXPECT_EQ(line->Unsent(), 0u) << "4 KB go by themselves";
  EXPECT_EQ(Drain(pair.peer).size(), 4096u);

  // The caller stops reading: the kernel fills, then the line's buffer.
  for (int i = 0; i < 10000 && write(text) == text.size(); ++i) {
  }
  EXPECT_GT(line->Unsent(), 0u);
  EXPECT_LE(line->Unsent(), FdLine::kOutputLimit);
  // The loop above stopped at the first write that was not taken whole, which means the buffer had
  // reached its limit.
  EXPECT_EQ(write(text), 0u) << "a full line takes nothing more";
  line->PurgeOutput();
  EXPECT_EQ(line->Unsent(), 0u);
  // Dropping the output does not hang up the call.
  EXPECT_TRUE(line->Carrier());
}

// A caller who floods the line: the oldest bytes go, the newest stay, so
// the key pressed after the flood is the one that is read.
TEST(FdLine, FloodKeepsTheNewestBytes) {
  SocketPair pair;
  auto line = MustOpen(pair.DoorValue("fd:"));
  ASSERT_NE(line, nullptr);
  std::atomic<bool> done{false};
  std::thread caller([fd = pair.peer, &done] {
    // Three blocks of 1 MiB are far more than the socket holds, so the caller's writes block until
    // the door reads. That is why this runs in a thread of its own.
    std::string junk(1 << 20, 'x');
    for (int i = 0; i < 3; ++i) SendAll(fd, junk);
    SendAll(fd, "\r");
    // Set only after the CR is written, so when the loop below ends, every byte has at least
    // reached the socket.
    done = true;
  });
  // The door looks at the line now and then, taking a byte each time.
  while (!done) {
    line->Refresh();
    if (line->ByteReady()) line->ReadByte();
  }
  caller.join();
  // The last look in the loop may have come before the CR; this one collects what is left.
  line->Refresh();
  std::string got = ReadReady(*line);
  EXPECT_LE(got.size(), FdLine::kInputLimit + 1);
  // back() on an empty string is undefined, so the test has to stop here if nothing came.
  ASSERT_FALSE(got.empty());
  EXPECT_EQ(got.back(), '\r');
}

// Declared ahead of its definition further down, because LoopbackPair already needs it.
int ConnectLoopback(int port);

// A TCP connection over the loopback: the door's end and the caller's.
struct LoopbackPair {
  int door = -1, peer = -1;
  LoopbackPair() {
    std::string error;
    int port = 0;
    // Port 0 lets the system choose a free port, and ListenOn stores its number in port.
    int listener = ListenOn({"127.0.0.1", 0}, &port, &error);
    if (listener < 0) return;
    // The kernel completes the connection before anyone accepts it, so connecting and accepting
    // can follow each other in one thread.
    peer = ConnectLoopback(port);
    struct pollfd p = {listener, POLLIN, 0};
    // The one-second limit keeps accept from blocking for good. On failure door stays -1, which
    // the test checks for.
    if (peer >= 0 && ::poll(&p, 1, 1000) > 0) door = ::accept(listener, nullptr, nullptr);
    ::close(listener);
  }
  ~LoopbackPair() {
    if (door >= 0) ::close(door);
    if (peer >= 0) ::close(peer);
  }
  std::string DoorValue(const char* kind) const { return kind + std::to_string(door); }
};

TEST(TelnetLine, RoundTripWithIacBothWays) {
  SocketPair pair;
  auto line = MustOpen(pair.DoorValue("telnet:"));
  ASSERT_NE(line, nullptr);
  using namespace telnet;
  EXPECT_EQ(Drain(pair.peer), Cmd(kWill, kOptEcho) + Cmd(kWill, kOptSuppressGoAhead) +
                                  Cmd(kWill, kOptBinary) + Cmd(kDo, kOptBinary));

  const std::string out = "a\377b\377\377";
  // Write counts the caller's bytes, not those on the wire: it reports 5, while the three 255s are
  // doubled and 8 bytes go out.
  EXPECT_EQ(line->Write(reinterpret_cast<const uint8_t*>(out.data()), out.size()), out.size());
  line->Flush();
  EXPECT_EQ(Drain(pair.peer), "a\377\377b\377\377\377\377");

  // The caller's answers to the offers, a request, text with a split
  // subnegotiation and CR NUL split across reads.
  SendAll(pair.peer, Cmd(kDo, kOptEcho) + "x" + Cmd(kDo, kTtype) + "\377\372\037\000"s);
  // Only x is data. The agreement, the request and the start of the subnegotiation are swallowed,
  // and the parser stays inside the subnegotiation until the next read ends it.
  EXPECT_EQ(ReadReady(*line), "x");
  SendAll(pair.peer, "\120\377\360y\r"s);
  line->Refresh();
  EXPECT_EQ(ReadReady(*line), "y\r");
  // The NUL completes the CR that ended the last read and is dropped, because this caller never
  // agreed to send in binary mode.
  SendAll(pair.peer, "\0\377\377z"s);
  line->Refresh();
  EXPECT_EQ(ReadReady(*line), "\377z");
  EXPECT_EQ(Drain(pair.peer), Cmd(kWont, kTtype)) << "only the request is answered";
}

TEST(TelnetLine, DoubledIacSurvivesAFullLine) {
  // Over TCP, where a full line takes part of a write and so may cut a
  // doubled IAC in two.
  LoopbackPair pair;
  ASSERT_GE(pair.door, 0);
  int sendBuffer = 4096, receiveBuffer = 16384;
  ::setsockopt(pair.door, SOL_SOCKET, SO_SNDBUF, &sendBuffer, sizeof sendBuffer);
  ::setsockopt(pair.peer, SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof receiveBuffer);
  auto line = MustOpen(pair.DoorValue("telnet:"));
  // Taken off first, so that got starts with the first byte of data.
  Drain(pair.peer);  // the offers
  // Mostly IAC, so that an odd cut falls inside a pair; a counter now and
  // then shows any byte lost or moved.
  std::string data;
  // Every seventh byte is a counter from 0 to 249, never 255, and the rest are 255. That makes
  // 14286 counters and 85714 IACs, so 185714 bytes on the wire.
  for (int i = 0; i < 100000; ++i) data += static_cast<char>(i % 7 == 0 ? (i / 7) % 250 : 0xFF);
  std::string expected;
  TelnetEscape(reinterpret_cast<const uint8_t*>(data.data()), data.size(), &expected);

  std::string got;
  size_t taken = 0;
  int fullRounds = 0;
  for (int round = 0; round < 100000 && taken < data.size(); ++round) {
    size_t n = line->Write(reinterpret_cast<const uint8_t*>(data.data()) + taken,
                           std::min<size_t>(1000, data.size() - taken));
    // The next write starts after the bytes taken. If the cut fell inside a pair, its first 255
    // counts as taken and the line itself still owes the second; sending that data byte again
    // would add a pair.
    taken += n;
    // The caller reads only when the line takes nothing more, so the line is sure to fill up again
    // and again.
    if (n == 0) {
      ++fullRounds;
      line->WaitWritable(1);
      char buf[777];  // an odd size, so that the cuts fall everywhere
      // Both ends are served by this one thread, so a recv that blocked would stop the test.
      ssize_t r = ::recv(pair.peer, buf, sizeof buf, MSG_DONTWAIT);
      if (r > 0) got.append(buf, static_cast<size_t>(r));
    }
  }
  for (int i = 0; i < 200 && got.size() < expected.size(); ++i) {
    line->Flush();  // sends what is still held and owed
    got += Drain(pair.peer, 10);
  }
  EXPECT_EQ(taken, data.size());
  EXPECT_GT(fullRounds, 0) << "the line was full at times";
  EXPECT_EQ(got.size(), expected.size());
  // Compared inside EXPECT_TRUE so that a failure does not print both long strings.
  EXPECT_TRUE(got == expected) << "the stream arrived altered";
}

TEST(TelnetLine, PurgeKeepsTheParserInStep) {
  SocketPair pair;
  auto line = MustOpen(pair.DoorValue("telnet:"));
  SendAll(pair.peer, "junk\377\372\030par");
  // The purge falls in the middle of a subnegotiation. The dropped bytes must still pass through
  // the parser, or "tial" would come out as keys.
  line->PurgeInput();
  SendAll(pair.peer, "tial\377\360ok");
  EXPECT_EQ(ReadReady(*line), "ok");
}

// ---- Device paths (a pty stands in for a serial port) --------------------

struct Pty {
  int master = -1;
  std::string slavePath;
  Pty() {
    master = ::posix_openpt(O_RDWR | O_NOCTTY);
    // The slave side can be opened only after grantpt and unlockpt. If a step fails the path stays
    // empty, and OpenLine refuses an empty value.
    if (master >= 0 && ::grantpt(master) == 0 && ::unlockpt(master) == 0)
      slavePath = ::ptsname(master);
  }
  ~Pty() {
    if (master >= 0) ::close(master);
  }
};

TEST(DeviceLine, PtyIsRawCarriesWhileOpenAndHangsUpOnDtr) {
  Pty pty;
  ASSERT_FALSE(pty.slavePath.empty());
  // A second descriptor on the same terminal shows its settings.
  int watch = ::open(pty.slavePath.c_str(), O_RDWR | O_NOCTTY);
  ASSERT_GE(watch, 0);
  struct termios t {};
  ::tcgetattr(watch, &t);
  // HUPCL is switched on beforehand, so that finding it clear later proves that the line cleared
  // it.
  t.c_cflag |= HUPCL;
  ::tcsetattr(watch, TCSANOW, &t);
  {
    auto line = MustOpen(pty.slavePath);
    ASSERT_NE(line, nullptr);
    ::tcgetattr(watch, &t);
    EXPECT_EQ(t.c_lflag & (ICANON | ECHO), 0u);
    EXPECT_EQ(t.c_cflag & HUPCL, 0u) << "the door's end must not drop DTR";
    // In a terminal's usual mode CR would be read as LF and byte 3 would be taken as the interrupt
    // key; here all four bytes must come through.
    SendAll(pty.master, "a\r\n\003");
    EXPECT_EQ(ReadReady(*line), "a\r\n\003") << "no line discipline in the way";
    EXPECT_EQ(Drain(pty.master), "") << "no echo";
    const std::string out = "\r\nhi\n";
    line->Write(reinterpret_cast<const uint8_t*>(out.data()), out.size());
    line->Flush();
    EXPECT_EQ(Drain(pty.master), out) << "no output processing";
    EXPECT_TRUE(line->Carrier()) << "no modem lines: carrying while open";
    line->SetDtr(false);
    EXPECT_FALSE(line->Carrier());
  }
  ::tcgetattr(watch, &t);
  EXPECT_NE(t.c_lflag & ICANON, 0u) << "settings handed back";
  // HUPCL was set before the line opened and still stays clear, so it is the exception to the
  // settings handed back: closing the last descriptor must not drop DTR.
  EXPECT_EQ(t.c_cflag & HUPCL, 0u);
  ::close(watch);
}

TEST(DeviceLine, CarrierLostWhenTheOtherSideGoes) {
  Pty pty;
  auto line = MustOpen(pty.slavePath);
  ASSERT_NE(line, nullptr);
  EXPECT_TRUE(line->Carrier());
  ::close(pty.master);
  // The master is closed already; -1 keeps the destructor from closing it again.
  pty.master = -1;
  line->Refresh();
  EXPECT_FALSE(line->Carrier());
}

// ---- Errors ------------------------------------------------------------

TEST(OpenLine, BadValuesGiveAClearReason) {
  // A number far above the ones in use, so that nothing opened below takes it.
  int closedFd = ::fcntl(0, F_DUPFD, 900);
  ::close(closedFd);
  // An array and not a pointer to a literal, because mkstemp writes the name it chose over the
  // X's.
  char file[] = "/tmp/zev_line_XXXXXX";
  int fileFd = ::mkstemp(file);
  ASSERT_GE(fileFd, 0);
  ::unlink(file);
  int unconnected = ::socket(AF_UNIX, SOCK_STREAM, 0);
  struct Case {
    std::string value;
    // A part of the message that must appear somewhere in it, not the whole text.
    std::string reason;
  } cases[] = {
      {"", "empty line value"},
      {"tcp:23", "tcp:23: unknown line form"},
      {"ttyS0", "ttyS0: unknown line form (expected a /device/path"},
      {"fd:", "fd:: \"\" is not a descriptor number"},
      {"fd:abc", "\"abc\" is not a descriptor number"},
      {"fd:-1", "\"-1\" is not a descriptor number"},
      {"telnet:9x", "\"9x\" is not a descriptor number"},
      {"fd:" + std::to_string(closedFd), "descriptor " + std::to_string(closedFd) + " is not open"},
      {"telnet:" + std::to_string(closedFd), "is not open"},
      {"fd:" + std::to_string(fileFd), "neither a socket nor a terminal"},
      {"fd:" + std::to_string(unconnected), "socket is not connected"},
      {"/nonexistent/zev-tty", "/nonexistent/zev-tty: No such file or directory"},
      {"/dev/null", "/dev/null: not a terminal device"},
      {"listen:", "port must be a number from 1 to 65535"},
      {"listen:0", "port must be"},
      {"listen:70000", "port must be"},
      {"listen:127.0.0.1:", "port must be"},
      {"listen:::1:23", "in brackets"},
      {"listen:[::1", "expected [HOST]:PORT"},
  };
  for (const Case& c : cases) {
    std::string error;
    EXPECT_EQ(OpenLine(c.value, &error), nullptr) << c.value;
    EXPECT_NE(error.find(c.reason), std::string::npos) << c.value << " gave: " << error;
    EXPECT_EQ(error.find('\n'), std::string::npos) << "one line";
  }
  ::close(fileFd);
  ::close(unconnected);
}

TEST(LineSpecForPort, VariableElseTheSerialDevice) {
  ::unsetenv("ZEVDOOR_PORT3");
  // Ports count from 0 as the devices do, but the variables count from 1: port 2 is /dev/ttyS2 and
  // reads ZEVDOOR_PORT3.
  EXPECT_EQ(LineSpecForPort(2), "/dev/ttyS2");
  ::setenv("ZEVDOOR_PORT3", "fd:7", 1);
  EXPECT_EQ(LineSpecForPort(2), "fd:7");
  EXPECT_EQ(LineSpecForPort(1), "/dev/ttyS1");
  ::setenv("ZEVDOOR_PORT3", "", 1);
  EXPECT_EQ(LineSpecForPort(2), "/dev/ttyS2") << "empty counts as unset";
  ::unsetenv("ZEVDOOR_PORT3");
}

// ---- listen: -------------------------------------------------------------

TEST(ListenLine, AddressForms) {
  struct Case {
    const char* text;
    const char* host;
    int port;
  } cases[] = {
      {"2323", "", 2323},
      {":23", "", 23},
      {"127.0.0.1:2323", "127.0.0.1", 2323},
      {"[::1]:65535", "::1", 65535},
      {"localhost:1", "localhost", 1},
  };
  for (const Case& c : cases) {
    ListenAddress a;
    std::string error;
    ASSERT_TRUE(ParseListenAddress(c.text, &a, &error)) << c.text << ": " << error;
    EXPECT_EQ(a.host, c.host) << c.text;
    EXPECT_EQ(a.port, c.port) << c.text;
  }
}

int ConnectLoopback(int port) {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  struct sockaddr_in a {};
  a.sin_family = AF_INET;
  // Port and address go into the structure in network byte order.
  a.sin_port = htons(static_cast<uint16_t>(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<struct sockaddr*>(&a), sizeof a) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

TEST(ListenLine, AcceptsOneTelnetCaller) {
  std::string error;
  int port = 0;
  int listener = ListenOn({"127.0.0.1", 0}, &port, &error);
  ASSERT_GE(listener, 0) << error;
  ASSERT_GT(port, 0);
  int caller = ConnectLoopback(port);
  ASSERT_GE(caller, 0);
  // The caller is already connected and waiting in the listener's queue, so this returns without a
  // second thread.
  std::unique_ptr<Line> line = AcceptCaller(listener, &error);
  ASSERT_NE(line, nullptr) << error;

  EXPECT_EQ(Drain(caller),
            Cmd(telnet::kWill, telnet::kOptEcho) + Cmd(telnet::kWill, telnet::kOptSuppressGoAhead) +
                Cmd(telnet::kWill, telnet::kOptBinary) + Cmd(telnet::kDo, telnet::kOptBinary));
  SendAll(caller, "hi\r\n");
  EXPECT_EQ(ReadReady(*line), "hi\r");
  line->Write(reinterpret_cast<const uint8_t*>("\377"), 1);
  line->Flush();
  EXPECT_EQ(Drain(caller), "\377\377");
  // A listening socket would let this connect succeed even before an accept. The refusal shows
  // that AcceptCaller has already closed the listener.
  EXPECT_EQ(ConnectLoopback(port), -1) << "nobody else is let in";
  line->SetDtr(false);
  char c;
  EXPECT_EQ(::read(caller, &c, 1), 0);
  ::close(caller);
}

TEST(ListenLine, PortInUseIsReported) {
  std::string error;
  int port = 0;
  // Stays open until the end of the test, so that the port is in use when OpenLine tries it.
  int taken = ListenOn({"127.0.0.1", 0}, &port, &error);
  ASSERT_GE(taken, 0) << error;
  std::string value = "listen:127.0.0.1:" + std::to_string(port);
  EXPECT_EQ(OpenLine(value, &error), nullptr);
  EXPECT_EQ(error, value + ": cannot listen on 127.0.0.1:" + std::to_string(port) +
                       ": Address already in use");
  ::close(taken);
}

TEST(ListenLine, OpenLineWaitsForTheCaller) {
  // Learn a free loopback port, then let OpenLine listen on it.
  std::string error;
  int port = 0;
  int probe = ListenOn({"127.0.0.1", 0}, &port, &error);
  ASSERT_GE(probe, 0) << error;
  ::close(probe);
  // The line gives no sign that it listens: the caller dials until it
  // answers, each try refused at once, for at most 10 s.
  int caller = -1;
  // OpenLine does not return until somebody calls, so the dialling has to happen in another
  // thread.
  std::thread dialer([&] {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (caller < 0 && std::chrono::steady_clock::now() < deadline) {
      caller = ConnectLoopback(port);
      // With no descriptors to watch, poll is just a pause of 10 ms between two tries.
      if (caller < 0) ::poll(nullptr, 0, 10);
    }
  });
  std::unique_ptr<Line> line = OpenLine("listen:127.0.0.1:" + std::to_string(port), &error);
  // caller is written by the dialer without a lock, so it may be read only after the join.
  dialer.join();
  ASSERT_NE(line, nullptr) << error;
  ASSERT_GE(caller, 0);
  Drain(caller);
  SendAll(caller, "k");
  pollfd ready{line->PollFd(), POLLIN, 0};
  // The byte may need a moment to cross the loopback, so the test waits on the line's own
  // descriptor before it asks ByteReady.
  EXPECT_EQ(::poll(&ready, 1, 10000), 1);
  EXPECT_TRUE(line->ByteReady());
  EXPECT_EQ(line->ReadByte(), 'k');
  ::close(caller);
}

}  // namespace
}  // namespace platform::host
