// The caller's character set: the glyph table against the published
// mapping, output through short writes and telnet, UTF-8 keys cut at every
// byte, and the probe of `auto` against scripted terminals.
#include "platform/host/line_charset.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <vector>

#include "platform/host/line_telnet.h"
#include "tests/support/fake_clock.h"
#include "tests/support/script_line.h"

namespace platform::host {
namespace {

using zevtest::FakeClock;
using zevtest::FakeLine;
using zevtest::ScriptLine;

// What the PC's screen draws for each byte: code page 437 as Unicode
// publishes it for 80h-FFh, the IBM PC's picture glyphs for 01h-1Fh and
// 7Fh, a blank for 00h, ASCII for the rest.
const char32_t kPublished[256] = {
    // 00h-1Fh: the picture glyphs
    0x0020, 0x263A, 0x263B, 0x2665, 0x2666, 0x2663, 0x2660, 0x2022,  //
    0x25D8, 0x25CB, 0x25D9, 0x2642, 0x2640, 0x266A, 0x266B, 0x263C,  //
    0x25BA, 0x25C4, 0x2195, 0x203C, 0x00B6, 0x00A7, 0x25AC, 0x21A8,  //
    0x2191, 0x2193, 0x2192, 0x2190, 0x221F, 0x2194, 0x25B2, 0x25BC,  //
    // 20h-7Eh: ASCII (filled in below), 7Fh: the house
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
    0x2302,
    // 80h-FFh
    0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x00E5, 0x00E7,  //
    0x00EA, 0x00EB, 0x00E8, 0x00EF, 0x00EE, 0x00EC, 0x00C4, 0x00C5,  //
    0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2, 0x00FB, 0x00F9,  //
    0x00FF, 0x00D6, 0x00DC, 0x00A2, 0x00A3, 0x00A5, 0x20A7, 0x0192,  //
    0x00E1, 0x00ED, 0x00F3, 0x00FA, 0x00F1, 0x00D1, 0x00AA, 0x00BA,  //
    0x00BF, 0x2310, 0x00AC, 0x00BD, 0x00BC, 0x00A1, 0x00AB, 0x00BB,  //
    0x2591, 0x2592, 0x2593, 0x2502, 0x2524, 0x2561, 0x2562, 0x2556,  //
    0x2555, 0x2563, 0x2551, 0x2557, 0x255D, 0x255C, 0x255B, 0x2510,  //
    0x2514, 0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x255E, 0x255F,  //
    0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550, 0x256C, 0x2567,  //
    0x2568, 0x2564, 0x2565, 0x2559, 0x2558, 0x2552, 0x2553, 0x256B,  //
    0x256A, 0x2518, 0x250C, 0x2588, 0x2584, 0x258C, 0x2590, 0x2580,  //
    0x03B1, 0x00DF, 0x0393, 0x03C0, 0x03A3, 0x03C3, 0x00B5, 0x03C4,  //
    0x03A6, 0x0398, 0x03A9, 0x03B4, 0x221E, 0x03C6, 0x03B5, 0x2229,  //
    0x2261, 0x00B1, 0x2265, 0x2264, 0x2320, 0x2321, 0x00F7, 0x2248,  //
    0x00B0, 0x2219, 0x00B7, 0x221A, 0x207F, 0x00B2, 0x25A0, 0x00A0,  //
};

// The controls the console driver acts on instead of drawing them.
bool ActedOn(int b) {
  return b == 7 || b == 8 || b == 9 || b == 10 || b == 13 || b == 27;
}

char32_t Published(int b) {
  return b >= 0x20 && b < 0x7F ? static_cast<char32_t>(b) : kPublished[b];
}

std::string Utf8Of(char32_t cp) {
  std::string s;
  if (cp < 0x80) {
    s += static_cast<char>(cp);
  } else if (cp < 0x800) {
    s += static_cast<char>(0xC0 | (cp >> 6));
    s += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    s += static_cast<char>(0xE0 | (cp >> 12));
    s += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    s += static_cast<char>(0x80 | (cp & 0x3F));
  }
  return s;
}

// A UTF-8 line over a fake; the fake stays reachable.
struct Utf8Line {
  FakeLine* fake;
  std::unique_ptr<CharsetLine> line;
  explicit Utf8Line(Charset charset = Charset::kUtf8) {
    auto owned = std::make_unique<FakeLine>();
    fake = owned.get();
    line = std::make_unique<CharsetLine>(std::move(owned), charset);
  }
};

// Writes everything as the FOSSIL block write does: again and again from
// where the line stopped taking.
void WriteAll(Line& line, const std::string& bytes) {
  size_t done = 0;
  for (int round = 0; done < bytes.size() && round < 10000; ++round)
    done += line.Write(reinterpret_cast<const uint8_t*>(bytes.data()) + done, bytes.size() - done);
  ASSERT_EQ(done, bytes.size());
}

std::string ReadReady(Line& line) {
  std::string out;
  while (line.ByteReady()) out += static_cast<char>(line.ReadByte());
  return out;
}

TEST(CharsetTable, EveryByteAgainstThePublishedMapping) {
  std::string all, expected;
  for (int b = 0; b < 256; ++b) {
    all += static_cast<char>(b);
    expected += ActedOn(b) ? std::string(1, static_cast<char>(b)) : Utf8Of(Published(b));
    // The table the renderer and the source texts use says the same.
    EXPECT_EQ(kCp437[b], Published(b)) << "byte " << b;
  }
  Utf8Line u;
  WriteAll(*u.line, all);
  EXPECT_EQ(u.fake->sent, expected);

  // Keys: every character from 80h up comes back as its byte; ASCII as it
  // is; the picture glyphs of the control bytes are not keys.
  for (int b = 1; b < 256; ++b) {
    u.fake->Receive(Utf8Of(Published(b)));
    std::string key = ReadReady(*u.line);
    if (b >= 0x80 || (b >= 0x20 && b < 0x7F))
      EXPECT_EQ(key, std::string(1, static_cast<char>(b))) << "byte " << b;
    else
      EXPECT_EQ(key, "") << "byte " << b;
  }
}

TEST(CharsetOutput, SequencesPassAndCutCharactersAreFinishedFirst) {
  // An escape sequence cut across writes, glyphs around it, and a line
  // that takes one, two or a few bytes at a time.
  const std::string text =
      "\x1b[1;3"
      "1m\xB1\x16\x1b[2J\r\n\xC9\xCD\xBB\a\b\t\xFF";
  const std::string wire =
      "\x1b[1;31m\xE2\x96\x92\xE2\x96\xAC\x1b[2J\r\n"
      "\xE2\x95\x94\xE2\x95\x90\xE2\x95\x97\a\b\t\xC2\xA0";
  const std::vector<std::vector<size_t>> patterns = {
      {}, {1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1}, {2, 0, 2, 0, 5}, {8, 1, 4, 0, 0, 3}};
  for (const auto& pattern : patterns) {
    SCOPED_TRACE(testing::Message() << "pattern of " << pattern.size());
    Utf8Line u;
    u.fake->accept.assign(pattern.begin(), pattern.end());
    WriteAll(*u.line, text.substr(0, 5));
    WriteAll(*u.line, text.substr(5));
    // A purge keeps the rest of a cut character; the status question
    // sends it.
    u.line->PurgeOutput();
    u.line->Carrier();
    EXPECT_EQ(u.fake->sent, wire);
  }
}

// A telnet line below: its IAC doubling works on what this line sends,
// and its commands are gone before the UTF-8 decoder sees the bytes.
TEST(CharsetOutput, TelnetBelowDoublesIacOnTheWire) {
  int fds[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
  std::string error;
  std::unique_ptr<Line> telnet = MakeTelnetLine(fds[0], true, &error);
  ASSERT_TRUE(telnet) << error;
  char buf[4096];
  ASSERT_GT(::read(fds[1], buf, sizeof buf), 0);  // the door's offers

  auto drain = [&] {
    std::string got;
    ssize_t n;
    while ((n = ::recv(fds[1], buf, sizeof buf, MSG_DONTWAIT)) > 0) got.append(buf, n);
    return got;
  };
  // Auto, answered as a CP437 terminal: the bytes stay CP437, IAC doubled.
  CharsetLine line(std::move(telnet), Charset::kAuto);
  ASSERT_EQ(::write(fds[1], "\x1b[1;4R", 6), 6);
  FakeClock clock;
  line.Probe(clock);
  EXPECT_EQ(line.InUse(), Charset::kCodePage437);
  drain();
  WriteAll(line, "\xFF\xB1");
  line.Flush();
  EXPECT_EQ(drain(), "\xFF\xFF\xB1");

  ::close(fds[1]);

  // A UTF-8 line: FFh goes as U+00A0, so no IAC reaches the wire at all;
  // a character cut by a telnet command is put back together.
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
  telnet = MakeTelnetLine(fds[0], true, &error);
  ASSERT_TRUE(telnet) << error;
  ASSERT_GT(::read(fds[1], buf, sizeof buf), 0);
  CharsetLine utf8(std::move(telnet), Charset::kUtf8);
  WriteAll(utf8, "\xFF\xB1");
  utf8.Flush();
  EXPECT_EQ(drain(), "\xC2\xA0\xE2\x96\x92");
  const std::string in = "\xC3\xFF\xF1\xA9\xFF\xFF";  // C3 IAC NOP A9, and IAC IAC
  // A socket pair has the bytes on the other side once write returns.
  ASSERT_EQ(::write(fds[1], in.data(), in.size()), static_cast<ssize_t>(in.size()));
  EXPECT_EQ(ReadReady(utf8), "\x82");  // é; the lone FFh is no UTF-8 and is dropped
  ::close(fds[1]);
}

TEST(CharsetInput, Utf8SplitAtEveryByteBoundary) {
  // ASCII, two- and three-byte characters, a four-byte one and a euro
  // sign CP437 lacks, a cursor key, and malformed pieces: a lead byte cut
  // off by ASCII, a stray continuation, FFh, overlong forms, a surrogate.
  const std::string in =
      "a\xC3\xA9\xE2\x96\x92\xF0\x9D\x84\x9E\xE2\x82\xAC\xC3\x9F\x1b[A"
      "\xC3x\x80\xFF\xC0\xAF\xE0\x80\x80\xED\xA0\x80\xE2\x94\r";
  const std::string keys = "a\x82\xB1\xE1\x1b[Ax\r";
  for (size_t cut = 0; cut <= in.size(); ++cut) {
    SCOPED_TRACE(testing::Message() << "cut at " << cut);
    Utf8Line u;
    u.fake->Receive(in.substr(0, cut));
    std::string got = ReadReady(*u.line);
    u.fake->Receive(in.substr(cut));
    got += ReadReady(*u.line);
    EXPECT_EQ(got, keys);
  }
  // One byte a read.
  Utf8Line u;
  std::string got;
  for (char c : in) {
    u.fake->Receive(std::string(1, c));
    got += ReadReady(*u.line);
  }
  EXPECT_EQ(got, keys);
  // A purge forgets a half character.
  u.fake->Receive("\xE2\x96");
  EXPECT_EQ(ReadReady(*u.line), "");
  u.line->PurgeInput();
  u.fake->Receive("\x92z");
  EXPECT_EQ(ReadReady(*u.line), "z");
}

TEST(CharsetProbe, ScriptedTerminals) {
  struct Case {
    const char* what;
    int64_t afterMs;  // -1: the terminal never answers
    std::string answer;
    Charset chosen;
    std::string keysLeft;
    bool fullWait;  // the whole second passes
  } cases[] = {
      {"a UTF-8 terminal answers column 2", 40, "\x1b[12;2R", Charset::kUtf8, "", false},
      {"a CP437 terminal answers column 4", 40, "\x1b[12;4R", Charset::kCodePage437, "", false},
      {"a key typed after the answer stays", 20, "\x1b[1;2Rq", Charset::kUtf8, "q", false},
      {"keys before the answer are part of it", 20, "xy\x1b[1;2R", Charset::kUtf8, "", false},
      {"no answer", -1, "", Charset::kCodePage437, "", true},
      {"an answer after the second is no key either", 1200, "\x1b[1;2Rk", Charset::kCodePage437, "k",
       true},
      {"garbage", 40, "\x1b[?1;2c\x1b[1;xR", Charset::kCodePage437, "", true},
      {"a column no glyph count gives", 40, "\x1b[1;3R", Charset::kCodePage437, "", false},
      {"a flood of garbage", 40, std::string(200, 'z'), Charset::kCodePage437,
       std::string(200 - ProbeAnswerReader::kMaxBytes - 1, 'z'), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    FakeClock clock;
    auto owned = std::make_unique<ScriptLine>(clock);
    ScriptLine& script = *owned;
    // A wait that spins asks the line thousands of times.
    script.readyLimit = 500;
    if (c.afterMs >= 0) script.ReceiveAfter(c.afterMs, c.answer);
    CharsetLine line(std::move(owned), Charset::kAuto);
    EXPECT_EQ(line.InUse(), Charset::kCodePage437);
    line.Probe(clock);
    EXPECT_EQ(line.InUse(), c.chosen);
    EXPECT_EQ(std::string(LineCharsetName(&line)), CharsetName(c.chosen));
    EXPECT_EQ(script.sent, std::string(kProbe) + kProbeRestore);
    if (c.fullWait)
      EXPECT_GE(clock.nowMs, kProbeWaitMs);
    else
      EXPECT_EQ(clock.nowMs, c.afterMs) << "the answer ends the wait";
    EXPECT_LE(clock.nowMs, kProbeWaitMs + 20);
    clock.Advance(1000);
    EXPECT_EQ(ReadReady(line), c.keysLeft);
    // After the probe the line speaks what it chose.
    script.sent.clear();
    WriteAll(line, "\xB1");
    EXPECT_EQ(script.sent, c.chosen == Charset::kUtf8 ? "\xE2\x96\x92" : "\xB1");
  }
}

// Once the wait is over, only a whole report is taken out: keys that
// start with ESC pass, a lone ESC at once, and a second report is a key.
TEST(CharsetProbe, AfterTheWaitOnlyOneWholeReportIsTakenOut) {
  FakeClock clock;
  auto owned = std::make_unique<ScriptLine>(clock);
  ScriptLine& script = *owned;
  CharsetLine line(std::move(owned), Charset::kAuto);
  line.Probe(clock);
  ASSERT_EQ(line.InUse(), Charset::kCodePage437);
  const std::pair<std::string, std::string> reads[] = {
      {"\x1b", "\x1b"},
      {"\x1b[A\x1b[1;", "\x1b[A\x1b[1;"},
      {"a\x1b[3;4Rb", "ab"},
      {"\x1b[3;4R", "\x1b[3;4R"},
  };
  for (const auto& [in, keys] : reads) {
    script.Receive(in);
    EXPECT_EQ(ReadReady(line), keys);
  }
}

TEST(CharsetProbe, AHungUpLineEndsTheWait) {
  FakeClock clock;
  auto owned = std::make_unique<ScriptLine>(clock);
  owned->carrier = false;
  CharsetLine line(std::move(owned), Charset::kAuto);
  line.Probe(clock);
  EXPECT_EQ(line.InUse(), Charset::kCodePage437);
  EXPECT_EQ(clock.nowMs, 0);
}

TEST(CharsetSetting, ValuesAndTheLineTheyGive) {
  struct Case {
    const char* value;
    bool ok;
    Charset charset;
  } cases[] = {
      {"", true, Charset::kCodePage437},        {"cp437", true, Charset::kCodePage437},
      {"CP437", true, Charset::kCodePage437},   {"utf8", true, Charset::kUtf8},
      {"UTF-8", true, Charset::kUtf8},    {"Auto", true, Charset::kAuto},
      {"latin1", false, Charset::kCodePage437}, {"utf", false, Charset::kCodePage437},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    ::setenv("ZEVDOOR_CHARSET3", c.value, 1);
    Charset got = Charset::kCodePage437;
    std::string error;
    EXPECT_EQ(CharsetForPort(2, &got, &error), c.ok);
    if (c.ok) {
      EXPECT_EQ(got, c.charset);
    } else {
      EXPECT_EQ(error, std::string("ZEVDOOR_CHARSET3: \"") + c.value +
                           "\" is not a character set (expected cp437, utf8 or auto)");
    }
  }
  ::unsetenv("ZEVDOOR_CHARSET3");
  Charset unset = Charset::kAuto;
  std::string error;
  EXPECT_TRUE(CharsetForPort(2, &unset, &error));
  EXPECT_EQ(unset, Charset::kCodePage437);

  // cp437 leaves the line as it is; utf8 puts the character set around it.
  FakeClock clock;
  auto plain = std::make_unique<FakeLine>();
  Line* raw = plain.get();
  std::unique_ptr<Line> same = WithCharset(std::move(plain), Charset::kCodePage437, clock);
  EXPECT_EQ(same.get(), raw);
  EXPECT_STREQ(LineCharsetName(same.get()), "cp437");
  std::unique_ptr<Line> wrapped = WithCharset(std::make_unique<FakeLine>(), Charset::kUtf8, clock);
  EXPECT_STREQ(LineCharsetName(wrapped.get()), "utf8");
}

}  // namespace
}  // namespace platform::host
