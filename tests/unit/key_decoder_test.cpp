/*
 * Feeds terminal byte sequences to a KeyDecoder and checks the PC keyboard bytes it puts in a
 * KeyQueue. One table of inputs and expected keys is decoded twice, whole and then cut in two at
 * each inner position, through a helper that ends with a Tick past the sequence timeout. The other
 * tests drive Feed and Tick themselves with explicit times, because the gap between bytes decides
 * whether an ESC or a lead byte stands alone. Time is only a number passed in, so nothing sleeps,
 * and each decoder has to be given times that do not run backwards.
 */
#include "platform/host/key_decoder.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

namespace platform::host {
namespace {

using Bytes = std::vector<uint8_t>;

// Empties the queue as well as copying it, so a later call on the same queue sees only keys
// decoded since.
Bytes Taken(KeyQueue& q) {
  Bytes b(q.begin(), q.end());
  q.clear();
  return b;
}

// Feeds the input in pieces cut at `cuts` (10 ms apart), then lets the
// sequence timeout pass.
Bytes Decode(const std::string& input, std::vector<size_t> cuts = {}) {
  KeyDecoder d;
  KeyQueue out;
  int64_t now = 0;
  size_t from = 0;
  // The end of the input is the last cut, so with no cuts given the whole input goes in one Feed.
  // Cuts must ascend and stay within the input, since to - from is unsigned. With "\x1b[A" and a
  // cut at 1, one byte is fed at 0 ms and two at 10 ms.
  cuts.push_back(input.size());
  for (size_t to : cuts) {
    d.Feed(reinterpret_cast<const uint8_t*>(input.data()) + from, to - from, now, out);
    from = to;
    now += 10;
  }
  // Some inputs give their key only here: a lone ESC is held until the timeout, as it could still
  // begin a sequence.
  d.Tick(now + KeyDecoder::kSequenceTimeoutMs, out);
  // EXPECT rather than ASSERT, because a fatal assertion needs a function that returns void.
  EXPECT_FALSE(d.Pending());
  return Taken(out);
}

// An extended key is two bytes, a 0 and then the scan code, as the PC keyboard services deliver
// it.
Bytes Ext(uint8_t scan) {
  return {0, scan};
}

// The input is a std::string so that a NUL byte can be part of it, as in the Ctrl-@ case.
struct Case {
  const char* what;
  std::string input;
  Bytes keys;
};

const std::vector<Case>& Cases() {
  // Some literals are split because a hex escape takes in every hex digit after it: "\x9b" joined
  // to "A" would be one escape. In xterm forms the modifier is 1 plus Shift 1, Alt 2 and Ctrl 4,
  // so the 7 in "\x1b[1;7P" is Ctrl with Alt and gives 94, the Ctrl-F1 code. A meta key is the
  // letter with its top bit set: 0xc3 is C, yet it also leads a UTF-8 character, so what follows
  // decides between 46 and 0x82.
  static const std::vector<Case> cases = {
      // Function keys in their xterm, VT220 and Linux console forms.
      {"F1 SS3", "\x1bOP", Ext(59)},
      {"F2 SS3", "\x1bOQ", Ext(60)},
      {"F4 SS3", "\x1bOS", Ext(62)},
      {"F1 VT220", "\x1b[11~", Ext(59)},
      {"F3 VT220", "\x1b[13~", Ext(61)},
      {"F1 Linux", "\x1b[[A", Ext(59)},
      {"F5 Linux", "\x1b[[E", Ext(63)},
      {"F5", "\x1b[15~", Ext(63)},
      {"F6", "\x1b[17~", Ext(64)},
      {"F7", "\x1b[18~", Ext(65)},
      {"F8", "\x1b[19~", Ext(66)},
      {"F9", "\x1b[20~", Ext(67)},
      {"F10", "\x1b[21~", Ext(68)},
      {"Alt-F1", "\x1b[1;3P", Ext(104)},
      {"Alt-F4", "\x1b[1;3S", Ext(107)},
      {"Alt-F5", "\x1b[15;3~", Ext(108)},
      {"Alt-F10", "\x1b[21;3~", Ext(113)},
      {"Shift-F1", "\x1b[1;2P", Ext(84)},
      {"Ctrl-F10", "\x1b[21;5~", Ext(103)},
      {"Ctrl-Alt-F1 counts as Ctrl", "\x1b[1;7P", Ext(94)},
      // Cursor block.
      {"PgUp", "\x1b[5~", Ext(73)},
      {"PgDn", "\x1b[6~", Ext(81)},
      {"Up", "\x1b[A", Ext(72)},
      {"Down", "\x1b[B", Ext(80)},
      {"Right", "\x1b[C", Ext(77)},
      {"Left", "\x1b[D", Ext(75)},
      {"Up SS3", "\x1bOA", Ext(72)},
      {"Left SS3", "\x1bOD", Ext(75)},
      {"Home CSI", "\x1b[H", Ext(71)},
      {"Home tilde", "\x1b[1~", Ext(71)},
      {"Home SS3", "\x1bOH", Ext(71)},
      {"Home rxvt", "\x1b[7~", Ext(71)},
      {"End CSI", "\x1b[F", Ext(79)},
      {"End tilde", "\x1b[4~", Ext(79)},
      {"End SS3", "\x1bOF", Ext(79)},
      {"Ins", "\x1b[2~", Ext(82)},
      {"Del", "\x1b[3~", Ext(83)},
      {"Shift-Tab", "\x1b[Z", Ext(15)},
      {"Ctrl-Right", "\x1b[1;5C", Ext(116)},
      {"Alt-Up", "\x1b[1;3A", Ext(152)},
      {"Ctrl-PgUp rxvt", "\x1b[5^", Ext(132)},
      {"8-bit CSI Up",
       "\x9b"
       "A",
       Ext(72)},
      // Alt with letters and digits, as ESC prefix and as 8-bit meta.
      {"Alt-H", "\x1bh", Ext(35)},
      {"Alt-Shift-H", "\x1bH", Ext(35)},
      {"Alt-C",
       "\x1b"
       "c",
       Ext(46)},
      {"Alt-J", "\x1bj", Ext(36)},
      {"Alt-E",
       "\x1b"
       "e",
       Ext(18)},
      {"Alt-G", "\x1bg", Ext(34)},
      {"Alt-L", "\x1bl", Ext(38)},
      {"Alt-S", "\x1bs", Ext(31)},
      {"Alt-U", "\x1bu", Ext(22)},
      {"Alt-1",
       "\x1b"
       "1",
       Ext(120)},
      {"Alt-0",
       "\x1b"
       "0",
       Ext(129)},
      {"ESC O alone is Alt-O", "\x1bO", Ext(24)},
      {"meta h alone", "\xe8", Ext(35)},
      {"meta H alone", "\xc8", Ext(35)},
      {"meta A (never UTF-8)", "\xc1", Ext(30)},
      {"meta h then a letter", "\xe8x", {0, 35, 'x'}},
      {"meta C then a letter", "\xc3x", {0, 46, 'x'}},
      {"meta digit", "\xb1", Ext(120)},
      // UTF-8 characters that CP437 has, and ones it lacks.
      {"e acute", "\xc3\xa9", {0x82}},
      {"light shade", "\xe2\x96\x91", {0xB0}},
      {"black square", "\xe2\x96\xa0", {0xFE}},
      {"euro sign has no glyph", "\xe2\x82\xac", {}},
      {"emoji has no glyph", "\xf0\x9f\x98\x80", {}},
      {"overlong form is no character", "\xe0\x80\x80", {}},
      {"broken character then a letter", "\xe2\x96x", {'x'}},
      // Plain keys.
      {"text", "ab1 ", {'a', 'b', '1', ' '}},
      {"Backspace", "\x7f", {8}},
      {"Ctrl-H", "\x08", {8}},
      {"CR", "\r", {13}},
      {"LF", "\n", {13}},
      {"CR LF is one Enter", "\r\n", {13}},
      {"two LF", "\n\n", {13, 13}},
      {"two CR", "\r\r", {13, 13}},
      {"Ctrl-@", std::string(1, '\0'), Ext(3)},
      {"Ctrl-C", "\x03", {3}},
      {"keypad Enter", "\x1bOM", {13}},
      {"keypad 0", "\x1bOp", {'0'}},
      // Esc itself.
      {"lone ESC", "\x1b", {27}},
      {"two ESC", "\x1b\x1b", {27, 27}},
      {"ESC then Enter", "\x1b\r", {27, 13}},
      {"ESC then a dot", "\x1b.", {27, '.'}},
      {"ESC then Up", "\x1b\x1b[A", {27, 0, 72}},
      // Unknown and broken sequences go whole, and nothing of them leaks.
      {"unknown tilde number", "\x1b[99~a", {'a'}},
      {"device attributes answer", "\x1b[?1;2c", {}},
      {"bracketed paste marks", "\x1b[200~hi\x1b[201~", {'h', 'i'}},
      {"cursor position report", "\x1b[5;3R", {}},
      {"unknown SS3", "\x1bOZ", {}},
      {"unknown Linux key", "\x1b[[Z", {}},
      {"sub-parameters", "\x1b[1:3P", {}},
      {"unfinished CSI", "\x1b[1;", {}},
      {"CSI broken by Enter", "\x1b[1\r", {13}},
      {"over-long CSI", "\x1b[" + std::string(200, '1') + "~z", {'z'}},
  };
  return cases;
}

TEST(KeyDecoder, TerminalSequencesBecomePcKeyBytes) {
  for (const Case& c : Cases()) EXPECT_EQ(Decode(c.input), c.keys) << c.what;
}

TEST(KeyDecoder, SequencesSplitAcrossReadsGiveTheSameKeys) {
  // One-byte inputs have no inner cut and are passed over here. The pieces lie 10 ms apart, well
  // inside the timeout, so a split must not change the result.
  for (const Case& c : Cases())
    for (size_t cut = 1; cut < c.input.size(); ++cut)
      EXPECT_EQ(Decode(c.input, {cut}), c.keys) << c.what << ", cut at " << cut;
}

TEST(KeyDecoder, LoneEscResolvesAfterFiftyMilliseconds) {
  KeyDecoder d;
  KeyQueue out;
  d.Feed(reinterpret_cast<const uint8_t*>("\x1b"), 1, 1000, out);
  EXPECT_EQ(d.PendingTimeoutMs(1000), 50);
  EXPECT_EQ(d.PendingTimeoutMs(1030), 20);
  // The limit is inclusive: fed at 1000, the ESC is still held at 1049 and comes out at 1050.
  d.Tick(1049, out);
  EXPECT_TRUE(out.empty());
  d.Tick(1050, out);
  EXPECT_EQ(Taken(out), Bytes{27});
  // With nothing pending the answer is -1 whatever time is asked about.
  EXPECT_EQ(d.PendingTimeoutMs(1050), -1);
  EXPECT_EQ(d.PendingTimeoutMs(0), -1);
}

// No Tick runs between the steps, so Feed itself must settle an expired sequence before it takes
// the new bytes. The wait counts from the latest byte, not the first: six bytes 40 ms apart span
// 200 ms and still make Alt-F1.
TEST(KeyDecoder, TheTimeBetweenBytesDecides) {
  struct Step {
    int64_t at;
    std::string bytes;
  };
  struct TimedCase {
    const char* what;
    std::vector<Step> steps;
    Bytes keys;
  } cases[] = {
      {"ESC and a letter 49 ms apart: Alt", {{0, "\x1b"}, {49, "x"}}, Ext(45)},
      {"ESC and a letter 50 ms apart: two keys", {{0, "\x1b"}, {50, "x"}}, {27, 'x'}},
      {"each byte in time keeps the sequence",
       {{0, "\x1b"}, {40, "["}, {80, "1"}, {120, ";"}, {160, "3"}, {200, "P"}},
       Ext(104)},
      {"a stalled sequence is dropped, what follows counts", {{0, "\x1b[1;3"}, {60, "P"}}, {'P'}},
      {"a lead byte that waited is a meta key", {{0, "\xc3"}, {60, "\xa9"}}, Ext(46)},
      {"the whole character in time", {{0, "\xc3"}, {30, "\xa9"}}, {0x82}},
  };
  for (const TimedCase& c : cases) {
    KeyDecoder d;
    KeyQueue out;
    for (const Step& s : c.steps)
      d.Feed(reinterpret_cast<const uint8_t*>(s.bytes.data()), s.bytes.size(), s.at, out);
    d.Tick(c.steps.back().at + 50, out);
    EXPECT_EQ(Taken(out), c.keys) << c.what;
  }
}

// Whatever the bytes, the output is characters and complete pairs of 0
// and a scan code, and nothing stays pending once the time is up.
TEST(KeyDecoder, RandomBytesGiveWellFormedKeys) {
  // The fixed seed gives the same bytes on each run, so the round number in a failure message
  // leads back to the same input.
  std::mt19937 rng(7);
  // Three bytes in four come from this set of sequence pieces, which makes half-finished and
  // broken sequences common. The rest are drawn from all 256 values, the only source of a NUL
  // here.
  const std::string alphabet = "\x1b[O;~0123456789ABCDPQRSZHF\r\n\x7f\xc3\xe2\x96\xa9\x9b\x80 ahz";
  for (int round = 0; round < 2000; ++round) {
    KeyDecoder d;
    KeyQueue out;
    int64_t now = 0;
    int pieces = 1 + static_cast<int>(rng() % 4);
    for (int p = 0; p < pieces; ++p) {
      std::string bytes;
      // A length of 0 is possible, so an empty Feed is covered too.
      size_t n = rng() % 12;
      for (size_t i = 0; i < n; ++i)
        bytes +=
            (rng() % 4 == 0) ? static_cast<char>(rng() % 256) : alphabet[rng() % alphabet.size()];
      // Gaps run from 0 to 79 ms and so fall on both sides of the 50 ms timeout.
      now += rng() % 80;
      d.Feed(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), now, out);
    }
    d.Tick(now + 50, out);
    ASSERT_FALSE(d.Pending());
    Bytes keys = Taken(out);
    for (size_t i = 0; i < keys.size(); ++i) {
      if (keys[i] != 0) continue;
      // Fatal, so that the next check cannot read past the end of the keys.
      ASSERT_LT(i + 1, keys.size()) << "a 0 without its scan code, round " << round;
      ASSERT_NE(keys[i + 1], 0) << "round " << round;
      // Steps over the scan code so that it is not taken for a key. In {0, 35, 'x'} the walk goes
      // from index 0 straight to 2.
      ++i;
    }
  }
}

}  // namespace
}  // namespace platform::host
