#include "platform/host/key_decoder.h"

#include "platform/host/cp437.h"

namespace platform::host {

namespace {

// Scan codes of the PC keyboard's letter keys, for Alt+letter.
constexpr uint8_t kLetterScan[26] = {30, 48, 46, 32, 18, 33, 34, 35, 23, 36, 37, 38, 50,
                                     49, 24, 25, 16, 19, 31, 20, 22, 47, 17, 45, 21, 44};
constexpr uint8_t kShiftTabScan = 15;
constexpr uint8_t kCtrlAtScan = 3;  // Ctrl-@: the terminal sends NUL
constexpr uint8_t kAltOScan = 24;

// An extended key and the scan codes the PC gives it alone and with
// Shift, Ctrl or Alt held.
struct ExtendedKey {
  uint8_t plain, shift, ctrl, alt;
};

enum Key {
  kF1,
  kF2,
  kF3,
  kF4,
  kF5,
  kF6,
  kF7,
  kF8,
  kF9,
  kF10,
  kF11,
  kF12,
  kUp,
  kDown,
  kLeft,
  kRight,
  kHome,
  kEnd,
  kPgUp,
  kPgDn,
  kIns,
  kDel,
  kNoKey
};

constexpr ExtendedKey kExtended[] = {
    {59, 84, 94, 104},  {60, 85, 95, 105},  {61, 86, 96, 106},    {62, 87, 97, 107},
    {63, 88, 98, 108},  {64, 89, 99, 109},  {65, 90, 100, 110},   {66, 91, 101, 111},
    {67, 92, 102, 112}, {68, 93, 103, 113}, {133, 135, 137, 139}, {134, 136, 138, 140},
    {72, 72, 141, 152}, {80, 80, 145, 160}, {75, 75, 115, 155},   {77, 77, 116, 157},
    {71, 71, 119, 151}, {79, 79, 117, 159}, {73, 73, 132, 153},   {81, 81, 118, 161},
    {82, 82, 146, 162}, {83, 83, 147, 163},
};

// ESC [ n ~ (xterm, VT220, tmux, rxvt): the key of each number n.
Key TildeKey(int n) {
  struct Entry {
    int number;
    Key key;
  };
  static constexpr Entry kTable[] = {
      {1, kHome}, {2, kIns}, {3, kDel}, {4, kEnd},  {5, kPgUp}, {6, kPgDn}, {7, kHome},
      {8, kEnd},  {11, kF1}, {12, kF2}, {13, kF3},  {14, kF4},  {15, kF5},  {17, kF6},
      {18, kF7},  {19, kF8}, {20, kF9}, {21, kF10}, {23, kF11}, {24, kF12},
  };
  for (const Entry& e : kTable)
    if (e.number == n) return e.key;
  return kNoKey;
}

// ESC [ x and ESC O x with a letter x.
Key LetterKey(uint8_t final) {
  switch (final) {
    case 'A':
      return kUp;
    case 'B':
      return kDown;
    case 'C':
      return kRight;
    case 'D':
      return kLeft;
    case 'H':
      return kHome;
    case 'F':
      return kEnd;
    case 'P':
      return kF1;
    case 'Q':
      return kF2;
    case 'R':
      return kF3;
    case 'S':
      return kF4;
    default:
      return kNoKey;
  }
}

// ESC O x from the numeric keypad in application mode: the character the
// key stands for, or -1.
int KeypadChar(uint8_t final) {
  if (final == 'M') return '\r';
  if (final == 'X') return '=';
  if (final >= 'j' && final <= 'y') return "*+,-./0123456789"[final - 'j'];
  return -1;
}

// The scan code of an extended key under an xterm modifier parameter
// (1 + 1 for Shift + 2 for Alt + 4 for Ctrl); Ctrl wins over Alt over Shift.
uint8_t ScanWithModifier(Key key, int modifier) {
  const ExtendedKey& k = kExtended[key];
  int bits = modifier > 1 ? modifier - 1 : 0;
  uint8_t code = k.plain;
  if (bits & 4)
    code = k.ctrl;
  else if (bits & 2)
    code = k.alt;
  else if (bits & 1)
    code = k.shift;
  return code;
}

void Emit(KeyQueue& out, uint8_t b) {
  out.push_back(b);
}
void EmitExtended(KeyQueue& out, uint8_t scan) {
  out.push_back(0);
  out.push_back(scan);
}

bool IsLetter(uint8_t c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

// Alt with a key of the top row: Alt-1..Alt-9 120-128, Alt-0 129,
// Alt-- 130, Alt-= 131; 0 for other characters.
uint8_t AltTopRowScan(uint8_t c) {
  if (c >= '1' && c <= '9') return static_cast<uint8_t>(120 + (c - '1'));
  if (c == '0') return 129;
  if (c == '-') return 130;
  if (c == '=') return 131;
  return 0;
}

// Alt with a character: 0 and the scan code of its key, nothing for a
// character that has no Alt form on the PC.
void EmitAlt(KeyQueue& out, uint8_t c) {
  if (IsLetter(c)) {
    EmitExtended(out, kLetterScan[(c | 0x20) - 'a']);
  } else if (uint8_t scan = AltTopRowScan(c)) {
    EmitExtended(out, scan);
  }
}

}  // namespace

void KeyDecoder::Feed(const uint8_t* bytes, size_t n, int64_t now_ms, KeyQueue& out) {
  if (n == 0) return;
  Tick(now_ms, out);
  for (size_t i = 0; i < n; ++i) Byte(bytes[i], out);
  lastByteMs_ = now_ms;
}

void KeyDecoder::Tick(int64_t now_ms, KeyQueue& out) {
  if (Pending() && now_ms - lastByteMs_ >= kSequenceTimeoutMs) Resolve(out);
}

int KeyDecoder::PendingTimeoutMs(int64_t now_ms) const {
  if (!Pending()) return -1;
  int64_t left = lastByteMs_ + kSequenceTimeoutMs - now_ms;
  return left < 0 ? 0 : static_cast<int>(left);
}

// A sequence that got no further byte in time: a lone ESC is the Esc key,
// ESC O is Alt-O, a lone lead byte is an 8-bit meta key; anything else
// was an incomplete sequence and is dropped.
void KeyDecoder::Resolve(KeyQueue& out) {
  switch (state_) {
    case State::kEsc:
      Emit(out, 27);
      break;
    case State::kSs3:
      if (length_ == 0) EmitExtended(out, kAltOScan);
      break;
    case State::kUtf8:
      if (utf8Got_ == 0) EmitAlt(out, utf8Lead_ & 0x7F);
      break;
    default:
      break;
  }
  Reset();
}

void KeyDecoder::Byte(uint8_t b, KeyQueue& out) {
  switch (state_) {
    case State::kGround:
      Ground(b, out);
      return;
    case State::kEsc:
      if (b == '[') {
        state_ = State::kCsi;
        length_ = 0;
      } else if (b == 'O') {
        state_ = State::kSs3;
        length_ = 0;
      } else if (IsLetter(b) || AltTopRowScan(b)) {
        Reset();
        EmitAlt(out, b);
      } else {
        // Esc itself, then whatever came after it (also a second ESC).
        Reset();
        Emit(out, 27);
        Ground(b, out);
      }
      return;
    case State::kCsi:
    case State::kSs3:
      if (state_ == State::kCsi && length_ == 0 && b == '[') {
        state_ = State::kLinuxFn;
      } else if (b >= 0x20 && b <= 0x3F) {
        if (length_ < kMaxSequence)
          seq_[length_++] = b;
        else
          state_ = State::kSkip;
      } else if (b >= 0x40 && b <= 0x7E) {
        FinishSequence(b, out);
      } else {
        // A control or 8-bit byte breaks the sequence off; it counts itself.
        Reset();
        Ground(b, out);
      }
      return;
    case State::kLinuxFn:
      // The Linux console's F1-F5: ESC [ [ A..E.
      if (b >= 'A' && b <= 'E') {
        Reset();
        EmitExtended(out, kExtended[kF1 + (b - 'A')].plain);
      } else if (b >= 0x20 && b <= 0x7E) {
        state_ = b >= 0x40 ? State::kGround : State::kSkip;
        length_ = 0;
      } else {
        Reset();
        Ground(b, out);
      }
      return;
    case State::kSkip:
      // An over-long or malformed sequence, dropped up to its final byte.
      if (b >= 0x20 && b <= 0x3F) return;
      Reset();
      if (b < 0x40 || b > 0x7E) Ground(b, out);
      return;
    case State::kUtf8:
      Utf8Byte(b, out);
      return;
  }
}

void KeyDecoder::Ground(uint8_t b, KeyQueue& out) {
  bool afterCr = afterCr_;
  afterCr_ = false;
  if (b == 0x1B) {
    state_ = State::kEsc;
  } else if (b == '\r') {
    Emit(out, 13);
    afterCr_ = true;
  } else if (b == '\n') {
    // Enter: a terminal in raw mode sends CR, a file or a script LF or
    // CR LF; each is one Enter.
    if (!afterCr) Emit(out, 13);
  } else if (b == 0x7F) {
    Emit(out, 8);  // the terminal's Backspace
  } else if (b == 0) {
    EmitExtended(out, kCtrlAtScan);
  } else if (b < 0x80) {
    Emit(out, b);
  } else if (b == 0x9B) {
    state_ = State::kCsi;  // 8-bit CSI
    length_ = 0;
  } else if (b == 0x8F) {
    state_ = State::kSs3;  // 8-bit SS3
    length_ = 0;
  } else if (b >= 0xC2 && b <= 0xF4) {
    // A UTF-8 lead byte, or an 8-bit meta key: the next byte decides.
    state_ = State::kUtf8;
    utf8Lead_ = b;
    utf8Need_ = b >= 0xF0 ? 3 : b >= 0xE0 ? 2 : 1;
    utf8Got_ = 0;
    utf8Code_ = b & (b >= 0xF0 ? 0x07 : b >= 0xE0 ? 0x0F : 0x1F);
  } else {
    EmitAlt(out, b & 0x7F);  // 8-bit meta: Alt and the character
  }
}

void KeyDecoder::Utf8Byte(uint8_t b, KeyQueue& out) {
  bool continuation = (b & 0xC0) == 0x80;
  if (continuation && utf8Got_ == 0) {
    // Overlong forms, surrogates and code points past U+10FFFF are not
    // characters.
    if ((utf8Lead_ == 0xE0 && b < 0xA0) || (utf8Lead_ == 0xED && b > 0x9F) ||
        (utf8Lead_ == 0xF0 && b < 0x90) || (utf8Lead_ == 0xF4 && b > 0x8F))
      continuation = false;
  }
  if (!continuation) {
    if (utf8Got_ == 0) EmitAlt(out, utf8Lead_ & 0x7F);  // it was a meta key
    Reset();
    Ground(b, out);
    return;
  }
  utf8Code_ = (utf8Code_ << 6) | (b & 0x3F);
  ++utf8Got_;
  if (--utf8Need_ > 0) return;
  Reset();
  // A character with a glyph in code page 437 is that byte; others are
  // dropped.
  int cp437 = Cp437FromCodePoint(utf8Code_);
  if (cp437 >= 0x80) Emit(out, static_cast<uint8_t>(cp437));
}

// A complete ESC [ ... or ESC O ... sequence with its final byte.
void KeyDecoder::FinishSequence(uint8_t final, KeyQueue& out) {
  bool ss3 = state_ == State::kSs3;
  int params[4] = {-1, -1, -1, -1};
  int count = 0;
  bool wellFormed = true;
  if (length_ > 0) {
    count = 1;
    for (size_t i = 0; i < length_ && wellFormed; ++i) {
      uint8_t c = seq_[i];
      if (c >= '0' && c <= '9') {
        int& p = params[count - 1];
        if (p < 0) p = 0;
        if (p < 10000) p = p * 10 + (c - '0');
      } else if (c == ';' && count < 4) {
        ++count;
      } else {
        wellFormed = false;  // private markers, sub-parameters, intermediates
      }
    }
  }
  Reset();
  if (!wellFormed) return;

  int modifier = 1;
  Key key = kNoKey;
  if (!ss3 && (final == '~' || final == '$' || final == '^' || final == '@')) {
    key = TildeKey(params[0]);
    if (count >= 2 && params[1] > 0) modifier = params[1];
    // rxvt marks Shift, Ctrl and Ctrl-Shift by the final byte.
    if (final == '$') modifier = 2;
    if (final == '^') modifier = 5;
    if (final == '@') modifier = 6;
  } else if (!ss3 && final == 'Z') {
    EmitExtended(out, kShiftTabScan);
    return;
  } else if (ss3 && count == 0 && KeypadChar(final) >= 0) {
    Ground(static_cast<uint8_t>(KeypadChar(final)), out);
    return;
  } else {
    key = LetterKey(final);
    if (count >= 2) {
      if (params[0] > 1) return;  // a cursor report or a movement, not a key
      if (params[1] > 0) modifier = params[1];
    } else if (count == 1 && params[0] > 1) {
      if (!ss3) return;
      modifier = params[0];  // older xterms: ESC O 5 A
    }
  }
  if (key == kNoKey) return;
  uint8_t scan = ScanWithModifier(key, modifier);
  EmitExtended(out, scan ? scan : kExtended[key].plain);
}

}  // namespace platform::host
