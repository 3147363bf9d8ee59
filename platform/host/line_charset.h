// The caller's character set, as a line around any other line. The door
// always speaks code page 437; for a caller on a UTF-8 terminal this line
// turns every byte the PC's screen draws as a glyph into the UTF-8 of that
// glyph on the way out, and UTF-8 keys into CP437 bytes on the way in.
// `auto` asks the caller's terminal once, before anything else is sent.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <string>

#include "platform/host/clock.h"
#include "platform/host/line.h"

namespace platform::host {

enum class Charset { kCodePage437, kUtf8, kAuto };

// Reads a ZEVDOOR_CHARSET<n> value: "cp437", "utf8" (also "utf-8") or
// "auto", in any letter case; empty means cp437. False with *error
// otherwise.
bool ParseCharset(const std::string& text, Charset* out, std::string* error);
// "cp437", "utf8" or "auto".
const char* CharsetName(Charset charset);

// Whether the console driver draws byte b as a glyph: everything except
// BEL, BS, TAB, LF, CR and ESC, which it acts on.
constexpr bool IsScreenGlyph(uint8_t b) {
  return !(b == 7 || b == 8 || b == 9 || b == 10 || b == 13 || b == 27);
}

// Appends the UTF-8 form of CP437 output to *out: each glyph byte as the
// UTF-8 of the character the screen draws, each acted-on control as it is.
// No byte of an escape sequence is a glyph above 7Eh or a picture glyph
// below 20h (the console driver ends a sequence at such a byte and draws
// it), so the bytes of a sequence pass unchanged however the output is
// cut into writes.
void AppendUtf8Output(const uint8_t* data, size_t n, std::string* out);

// UTF-8 from the caller as CP437 keys, one byte at a time, keeping its
// state between reads. A character that CP437 has from 80h up becomes that
// byte; ASCII passes as it is. A character CP437 lacks is dropped, and so
// is one of the PC's picture glyphs for a control byte (as a key it would
// be that control: a typed "♪" must not be Enter). A malformed sequence is
// dropped and the byte that broke it is read afresh.
class Utf8KeyDecoder {
 public:
  // The CP437 byte that b completes, or -1.
  int Feed(uint8_t b);
  void Reset() { need_ = 0; }

 private:
  int need_ = 0;  // continuation bytes still missing
  char32_t code_ = 0;
  uint8_t low_ = 0x80, high_ = 0xBF;  // the range of the next continuation byte
};

// What the caller's terminal answered to the probe.
enum class ProbeAnswer { kPending, kUtf8, kCodePage437, kUnreadable };

// Reads a cursor position report, ESC "[" row ";" column "R", out of the
// bytes that come back; anything around it is skipped. Column 2 means the
// probe character took one cell (UTF-8), column 4 that it took three
// (CP437); any other column, or too many bytes without a report, cannot be
// read.
class ProbeAnswerReader {
 public:
  ProbeAnswer Feed(uint8_t b);
  // A whole report has been read (whatever its column).
  bool Reported() const { return reported_; }
  // The bytes since the last ESC may still become a report.
  bool InReport() const { return state_ != State::kIdle; }
  static constexpr size_t kMaxBytes = 64;

 private:
  enum class State { kIdle, kEsc, kRow, kColumn };
  State state_ = State::kIdle;
  bool reported_ = false;
  int column_ = 0;
  size_t seen_ = 0;
};

// The probe: line start, one character of three UTF-8 bytes (U+20A7: one
// cell on a UTF-8 terminal, three CP437 glyphs on a CP437 one) and a
// cursor position request. The restore: line start and erase to its end.
// U+20A7 is narrow even on terminals that draw characters of ambiguous
// width (box and shade glyphs among them) two cells wide.
inline constexpr const char kProbe[] = "\r\xE2\x82\xA7\x1b[6n";
inline constexpr const char kProbeRestore[] = "\r\x1b[K";
// How long the answer is waited for.
inline constexpr int kProbeWaitMs = 1000;

// A line with a character set, around the line that carries the bytes
// (telnet's IAC doubling, below it, applies to what this one sends).
class CharsetLine : public Line {
 public:
  // With kAuto the line passes bytes unchanged until Probe decides.
  CharsetLine(std::unique_ptr<Line> inner, Charset charset);
  ~CharsetLine() override;
  CharsetLine(const CharsetLine&) = delete;
  CharsetLine& operator=(const CharsetLine&) = delete;

  // For auto: sends the probe, waits up to kProbeWaitMs for the answer
  // (blocking in poll on the line, or sleeping on the clock for a line
  // without a descriptor), takes the answer out of the input, restores the
  // caller's line and settles on utf8 or cp437. A lost carrier or a signal
  // to end the door stops the wait. Does nothing but for auto.
  // Without a report in time, the first report that still comes, whole in
  // one read, is taken out of the input too: it is no key.
  void Probe(Clock& clock);
  // The setting, and the set in use (cp437 until a probe finds utf8).
  Charset Setting() const { return setting_; }
  Charset InUse() const { return inUse_; }

  size_t Write(const uint8_t* data, size_t n) override;
  bool Flush() override;
  size_t Unsent() const override;
  void WaitWritable(int ms) override;
  bool Drain(int ms) override;
  bool ByteReady() override;
  int ReadByte() override;
  bool Carrier() override;
  void Refresh() override;
  void Polled(int events, int revents) override;
  void SetDtr(bool on) override;
  void PurgeInput() override;
  // The rest of a character already half sent stays owed, so the caller's
  // terminal never sees a cut sequence.
  void PurgeOutput() override;
  int PollFd() const override;
  // A program on the line gets the line's own bytes, without the set.
  int ChildFd() const override;
  bool CarrierUnread() override;
  // A relayed program's bytes skip the set too.
  Line* ProgramLine() override;

 private:
  // Sends the rest of a character cut by a short write; true when all went.
  bool SendOwed();
  // Decodes received bytes until one key is ready; true when one is.
  bool Decode();
  // Takes received bytes as keys until one is ready, leaving out a late
  // cursor position report; true when a key is ready.
  bool SkipLateAnswer();
  // Sends bytes as they are, waiting for room at most until the deadline.
  void SendProbeBytes(const char* bytes, Clock& clock, int64_t deadline);
  bool Utf8() const { return inUse_ == Charset::kUtf8; }

  std::unique_ptr<Line> inner_;
  Charset setting_;
  Charset inUse_;
  std::string owed_;
  bool lateAnswer_ = false;  // a report may still come after the probe
  Utf8KeyDecoder decoder_;
  std::deque<uint8_t> keys_;
};

// "utf8" for a line that sends UTF-8, "cp437" for any other line.
const char* LineCharsetName(Line* line);
// Whether the line's character set was found by probing the caller.
bool LineCharsetProbed(Line* line);

// Puts a character set around a line just opened; for auto the caller's
// terminal is probed at once. A cp437 line is returned as it is.
std::unique_ptr<Line> WithCharset(std::unique_ptr<Line> line, Charset charset, Clock& clock);
// The setting of ZEVDOOR_CHARSET<port+1>; false with *error when it names
// no character set.
bool CharsetForPort(int port, Charset* out, std::string* error);

}  // namespace platform::host
