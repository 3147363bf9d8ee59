/*
 * Puts a character set layer around a line, so that the door works in CP437 bytes while the caller
 * may use UTF-8. Output is expanded through a table built at compile time, and input is decoded
 * into a queue of keys. With the auto setting, Probe sends a test string once and picks the set
 * from the cursor column the terminal reports. If no report came in time, later input is searched
 * for it so that it isn't taken for keys. A character only partly accepted by the inner line is
 * owed, and its remaining bytes go out before new output.
 */
#include "platform/host/line_charset.h"

#include <poll.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdlib>

#include "platform/host/clock.h"
#include "platform/host/cp437.h"
#include "platform/host/signals.h"

namespace platform::host {

namespace {

// The bytes one CP437 byte goes out as on a UTF-8 line.
struct Encoded {
  uint8_t length = 0;
  char bytes[3] = {};
};

// A byte that IsScreenGlyph rejects keeps its own value as code point. Three bytes are enough for
// code points up to U+FFFF: U+2500, for instance, becomes E2 94 80.
constexpr Encoded EncodeOne(uint8_t b) {
  Encoded e;
  char32_t cp = IsScreenGlyph(b) ? kCp437[b] : b;
  if (cp < 0x80) {
    e.length = 1;
    e.bytes[0] = static_cast<char>(cp);
  } else if (cp < 0x800) {
    e.length = 2;
    e.bytes[0] = static_cast<char>(0xC0 | (cp >> 6));
    e.bytes[1] = static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    e.length = 3;
    e.bytes[0] = static_cast<char>(0xE0 | (cp >> 12));
    e.bytes[1] = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    e.bytes[2] = static_cast<char>(0x80 | (cp & 0x3F));
  }
  return e;
}

constexpr std::array<Encoded, 256> MakeTable() {
  std::array<Encoded, 256> t{};
  for (int b = 0; b < 256; ++b) t[b] = EncodeOne(static_cast<uint8_t>(b));
  return t;
}

constexpr std::array<Encoded, 256> kEncoded = MakeTable();

// The longest a single wait for room or for the answer lasts.
constexpr int kProbeStepMs = 10;

}  // namespace

bool ParseCharset(const std::string& text, Charset* out, std::string* error) {
  std::string lower;
  // The cast to unsigned char matters: tolower is undefined for negative values other than EOF.
  for (char c : text) lower += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (lower.empty() || lower == "cp437") {
    *out = Charset::kCodePage437;
  } else if (lower == "utf8" || lower == "utf-8") {
    *out = Charset::kUtf8;
  } else if (lower == "auto") {
    *out = Charset::kAuto;
  } else {
    *error = "\"" + text + "\" is not a character set (expected cp437, utf8 or auto)";
    return false;
  }
  return true;
}

const char* CharsetName(Charset charset) {
  switch (charset) {
    case Charset::kUtf8:
      return "utf8";
    case Charset::kAuto:
      return "auto";
    case Charset::kCodePage437:
      break;
  }
  return "cp437";
}

void AppendUtf8Output(const uint8_t* data, size_t n, std::string* out) {
  for (size_t i = 0; i < n; ++i) {
    const Encoded& e = kEncoded[data[i]];
    out->append(e.bytes, e.length);
  }
}

// Returns a key byte, or -1 when b completes none. For C3 A9 the lead byte leaves code_ = 3 and
// need_ = 1; A9 then gives (3 << 6) | 29h = E9h, which is looked up in CP437. A character without
// a CP437 byte of 80h or above is dropped.
int Utf8KeyDecoder::Feed(uint8_t b) {
  if (need_ > 0) {
    // low_ and high_ may be narrowed for the second byte only; afterwards the full continuation
    // range 80h-BFh applies again.
    if (b >= low_ && b <= high_) {
      code_ = (code_ << 6) | (b & 0x3F);
      low_ = 0x80;
      high_ = 0xBF;
      if (--need_ > 0) return -1;
      int key = Cp437FromCodePoint(code_);
      return key >= 0x80 ? key : -1;
    }
    need_ = 0;  // broken off: what came so far is dropped, b starts afresh
  }
  if (b < 0x80) return b;
  low_ = 0x80;
  high_ = 0xBF;
  if (b >= 0xC2 && b <= 0xDF) {
    need_ = 1;
    code_ = b & 0x1F;
  } else if (b >= 0xE0 && b <= 0xEF) {
    need_ = 2;
    code_ = b & 0x0F;
    if (b == 0xE0) low_ = 0xA0;   // no overlong forms
    if (b == 0xED) high_ = 0x9F;  // no surrogates
  } else if (b >= 0xF0 && b <= 0xF4) {
    need_ = 3;
    code_ = b & 0x07;
    if (b == 0xF0) low_ = 0x90;
    if (b == 0xF4) high_ = 0x8F;  // nothing past U+10FFFF
  }
  // A stray continuation byte, C0h, C1h and F5h-FFh are dropped.
  return -1;
}

// Looks for a cursor report, ESC [ row ; column R, among whatever else arrives. Column 2 means
// UTF-8, column 4 CP437, and another column is unreadable. After the first report each further
// byte gives kPending, until the byte limit is passed.
ProbeAnswer ProbeAnswerReader::Feed(uint8_t b) {
  if (++seen_ > kMaxBytes) return ProbeAnswer::kUnreadable;
  if (reported_) return ProbeAnswer::kPending;
  switch (state_) {
    case State::kIdle:
      break;
    case State::kEsc:
      state_ = b == '[' ? State::kRow : State::kIdle;
      return ProbeAnswer::kPending;
    case State::kRow:
      if (b >= '0' && b <= '9') return ProbeAnswer::kPending;
      if (b == ';') {
        state_ = State::kColumn;
        column_ = 0;
        return ProbeAnswer::kPending;
      }
      state_ = State::kIdle;
      break;
    case State::kColumn:
      if (b >= '0' && b <= '9') {
        // The cap keeps a long run of digits from overflowing; 1000 is still neither 2 nor 4.
        column_ = std::min(column_ * 10 + (b - '0'), 1000);
        return ProbeAnswer::kPending;
      }
      if (b == 'R') {
        reported_ = true;
        state_ = State::kIdle;
        if (column_ == 2) return ProbeAnswer::kUtf8;
        if (column_ == 4) return ProbeAnswer::kCodePage437;
        return ProbeAnswer::kUnreadable;
      }
      state_ = State::kIdle;
      break;
  }
  // Not inside a report: an ESC may start one, anything else is skipped.
  if (b == 27) state_ = State::kEsc;
  return ProbeAnswer::kPending;
}

// With kAuto the line counts as CP437 until Probe finds otherwise.
CharsetLine::CharsetLine(std::unique_ptr<Line> inner, Charset charset)
    : inner_(std::move(inner)),
      setting_(charset),
      inUse_(charset == Charset::kUtf8 ? Charset::kUtf8 : Charset::kCodePage437) {}

CharsetLine::~CharsetLine() {
  // inner_ is destroyed only after this body, so the rest of a cut character can still be handed
  // to it.
  SendOwed();
}

void CharsetLine::SendProbeBytes(const char* bytes, Clock& clock, int64_t deadline) {
  const auto* p = reinterpret_cast<const uint8_t*>(bytes);
  size_t left = std::char_traits<char>::length(bytes);
  while (left > 0 && inner_->Carrier()) {
    size_t took = inner_->Write(p, left);
    p += took;
    left -= took;
    // Checked after the write, so at least one attempt is made while there is carrier, even with
    // the deadline already past.
    if (left == 0 || clock.MonotonicMs() >= deadline) break;
    if (took == 0) inner_->WaitWritable(kProbeStepMs);
  }
  // The bytes go out now rather than at the door's next wait: the answer
  // is waited for before the door sends anything else.
  while (!inner_->Flush() && inner_->Carrier() && clock.MonotonicMs() < deadline)
    inner_->WaitWritable(kProbeStepMs);
}

// Does nothing unless the setting is kAuto and UTF-8 has not been found yet. Blocks while it waits
// for the answer; silence or an unreadable answer means CP437. Bytes read here go to the reader
// alone and are not queued as keys.
void CharsetLine::Probe(Clock& clock) {
  if (setting_ != Charset::kAuto || inUse_ == Charset::kUtf8) return;
  int64_t deadline = clock.MonotonicMs() + kProbeWaitMs;
  SendProbeBytes(kProbe, clock, deadline);
  ProbeAnswerReader reader;
  ProbeAnswer answer = ProbeAnswer::kPending;
  // A board that ends the door meanwhile is not kept waiting.
  while (answer == ProbeAnswer::kPending && inner_->Carrier() && !HangupSignalled()) {
    if (inner_->ByteReady()) {
      int b = inner_->ReadByte();
      if (b >= 0) answer = reader.Feed(static_cast<uint8_t>(b));
      continue;
    }
    int64_t left = deadline - clock.MonotonicMs();
    if (left <= 0) break;
    int fd = inner_->PollFd();
    if (fd >= 0) {
      // Blocks until the caller sends something or the time is up; a
      // wait that runs out means the time is up whatever the clock says.
      struct pollfd p = {fd, POLLIN, 0};
      if (::poll(&p, 1, static_cast<int>(left)) == 0) break;
      inner_->Refresh();  // the line has something: read it now
    } else {
      clock.SleepMs(static_cast<int>(std::min<int64_t>(left, kProbeStepMs)));
    }
  }
  // The restore goes out however long the answer took.
  SendProbeBytes(kProbeRestore, clock, clock.MonotonicMs() + kProbeWaitMs);
  inUse_ = answer == ProbeAnswer::kUtf8 ? Charset::kUtf8 : Charset::kCodePage437;
  // True also when the reader gave up on too many bytes, since the report may still be on its way.
  lateAnswer_ = !reader.Reported();
}

// Fills keys_ with the next input that is not the late report; true when a key is waiting. Bytes
// held while checking an ESC are queued unchanged and in order if no report comes of them.
bool CharsetLine::SkipLateAnswer() {
  while (keys_.empty() && inner_->ByteReady()) {
    int b = inner_->ReadByte();
    if (b < 0) break;
    if (b != 27) {
      keys_.push_back(static_cast<uint8_t>(b));
      break;
    }
    // An ESC: what follows it now decides. Only what has arrived is looked
    // at, so a lone ESC key is never held back.
    std::string held(1, '\x1b');
    ProbeAnswerReader reader;
    reader.Feed(27);
    while (!reader.Reported() && reader.InReport() && inner_->ByteReady()) {
      int next = inner_->ReadByte();
      if (next < 0) break;
      held += static_cast<char>(next);
      reader.Feed(static_cast<uint8_t>(next));
    }
    if (reader.Reported()) {
      // One report is all that is expected, so after this ByteReady and ReadByte go straight to
      // the inner line once keys_ is empty.
      lateAnswer_ = false;
      continue;
    }
    for (char c : held) keys_.push_back(static_cast<uint8_t>(c));
  }
  return !keys_.empty();
}

// True when nothing is owed any more. The inner line may take only part, and the remainder stays
// in owed_.
bool CharsetLine::SendOwed() {
  if (owed_.empty()) return true;
  size_t sent = inner_->Write(reinterpret_cast<const uint8_t*>(owed_.data()), owed_.size());
  owed_.erase(0, sent);
  return owed_.empty();
}

// Returns the count of CP437 bytes taken, not of UTF-8 bytes sent. Nothing new is taken while part
// of an earlier character is owed, as mixing the two would garble both.
size_t CharsetLine::Write(const uint8_t* data, size_t n) {
  if (!Utf8()) return inner_->Write(data, n);
  if (!SendOwed() || n == 0) return 0;
  std::string out;
  out.reserve(n * 3);
  AppendUtf8Output(data, n, &out);
  size_t sent = inner_->Write(reinterpret_cast<const uint8_t*>(out.data()), out.size());
  // A byte counts as taken once its first UTF-8 byte went; the rest of a
  // character cut in two is owed before anything else.
  size_t taken = 0, pos = 0;
  while (taken < n && pos < sent) pos += kEncoded[data[taken++]].length;
  // With two three-byte characters and sent = 4, the loop ends at taken = 2 and pos = 6, so the
  // last 2 bytes are owed. With sent = 3 it ends at taken = 1 and pos = 3, and nothing is owed.
  if (pos > sent) owed_.assign(out, sent, pos - sent);
  return taken;
}

void CharsetLine::WaitWritable(int ms) {
  inner_->WaitWritable(ms);
}

// Stops at the first complete key and leaves later bytes in the inner line. An unfinished
// character stays in decoder_ until the next call.
bool CharsetLine::Decode() {
  while (inner_->ByteReady()) {
    int b = inner_->ReadByte();
    if (b < 0) break;
    int key = decoder_.Feed(static_cast<uint8_t>(b));
    if (key >= 0) {
      keys_.push_back(static_cast<uint8_t>(key));
      return true;
    }
  }
  return false;
}

bool CharsetLine::ByteReady() {
  SendOwed();
  if (!keys_.empty()) return true;
  // A waiting raw byte is not enough on a UTF-8 line: it may be part of a character or one that
  // gets dropped, so only a decoded key counts.
  if (Utf8()) return Decode();
  if (lateAnswer_) return SkipLateAnswer();
  return inner_->ByteReady();
}

int CharsetLine::ReadByte() {
  if (keys_.empty()) {
    if (Utf8())
      Decode();
    else if (lateAnswer_)
      SkipLateAnswer();
    else
      return inner_->ReadByte();
  }
  if (keys_.empty()) return -1;
  uint8_t key = keys_.front();
  keys_.pop_front();
  return key;
}

bool CharsetLine::Carrier() {
  SendOwed();
  return inner_->Carrier();
}

bool CharsetLine::Flush() {
  return SendOwed() && inner_->Flush();
}

// One deadline covers both stages: if sending the owed bytes takes 30 of 100 ms, the inner Drain
// gets about 70. The inner Drain is called, rather than Flush, because a device also waits there
// for its own queue.
bool CharsetLine::Drain(int ms) {
  const int64_t end = CoarseMonotonicMs() + (ms < 0 ? 0 : ms);
  while (!SendOwed()) {
    const int64_t left = end - CoarseMonotonicMs();
    if (left <= 0 || !inner_->Carrier()) return false;
    inner_->WaitWritable(static_cast<int>(left));
  }
  const int64_t left = end - CoarseMonotonicMs();
  return inner_->Drain(left < 0 ? 0 : static_cast<int>(left));
}

size_t CharsetLine::Unsent() const {
  // Both parts count bytes as they go over the line, so one character may add up to three.
  return owed_.size() + inner_->Unsent();
}

void CharsetLine::Refresh() {
  inner_->Refresh();
}

void CharsetLine::Polled(int events, int revents) {
  inner_->Polled(events, revents);
}

int CharsetLine::ChildFd() const {
  return inner_->ChildFd();
}

bool CharsetLine::CarrierUnread() {
  return inner_->CarrierUnread();
}

Line* CharsetLine::ProgramLine() {
  return inner_->ProgramLine();
}

void CharsetLine::SetDtr(bool on) {
  inner_->SetDtr(on);
}

void CharsetLine::PurgeInput() {
  inner_->PurgeInput();
  keys_.clear();
  // Without this, a half-received character from before the purge could join with the next byte.
  decoder_.Reset();
}

void CharsetLine::PurgeOutput() {
  inner_->PurgeOutput();
}

int CharsetLine::PollFd() const {
  return inner_->PollFd();
}

const char* LineCharsetName(Line* line) {
  auto* charset = dynamic_cast<CharsetLine*>(line);
  // A null or unwrapped line gives a null cast and so "cp437". The set in use is reported, never
  // "auto".
  return charset && charset->InUse() == Charset::kUtf8 ? "utf8" : "cp437";
}

bool LineCharsetProbed(Line* line) {
  auto* charset = dynamic_cast<CharsetLine*>(line);
  // Tells that the setting was auto, whatever the probe found.
  return charset && charset->Setting() == Charset::kAuto;
}

std::unique_ptr<Line> WithCharset(std::unique_ptr<Line> line, Charset charset, Clock& clock) {
  // CP437 needs no conversion, so the line goes back without a wrapper; a null line is passed
  // through as well.
  if (!line || charset == Charset::kCodePage437) return line;
  auto wrapped = std::make_unique<CharsetLine>(std::move(line), charset);
  // Returns at once for a fixed UTF-8 setting; for auto, the caller of WithCharset waits here for
  // the probe.
  wrapped->Probe(clock);
  return wrapped;
}

bool CharsetForPort(int port, Charset* out, std::string* error) {
  std::string var = "ZEVDOOR_CHARSET" + std::to_string(port + 1);
  const char* v = std::getenv(var.c_str());
  // An unset variable is treated like an empty one, which ParseCharset reads as CP437. Port 0 uses
  // ZEVDOOR_CHARSET1.
  if (ParseCharset(v ? v : "", out, error)) return true;
  *error = var + ": " + *error;
  return false;
}

}  // namespace platform::host
