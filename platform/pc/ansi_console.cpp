#include "platform/pc/ansi_console.h"

#include <algorithm>
#include <cstring>
#include <iterator>
#include <utility>

// Byte grammar, as ANSI.SYS reads it:
//   ground   printable CP437 glyphs (every byte except BEL, BS, TAB, LF,
//            CR and ESC, so 0-6, 11, 12, 14-26, 28-31 and 127 are glyphs
//            too) and those five teletype controls.
//   ESC      "[" starts a control sequence; another ESC stays here; any
//            other byte drops the ESC and is handled as ground text.
//   ESC "["  an optional private marker ("?", "=", "<", ">"), then decimal
//            parameters separated by ";", then a final byte 40h-7Eh that
//            picks the handler from the table below. Sequences with a
//            private marker (the mode sets ESC[?7h, ESC[=3h...) and unknown
//            final bytes are consumed without effect. Any other byte breaks
//            the sequence: it is dropped and the byte is handled as ground
//            text (ESC starts a new sequence), so no text is lost.
//   Over-long sequences (more than kMaxSequence bytes or kMaxParams
//   parameters) are swallowed up to their final byte without effect;
//   parameter values stop growing at kMaxParamValue.
namespace platform::pc {

namespace {

// The controls the teletype acts on, plus ESC; every other byte is a glyph.
constexpr uint32_t kActedOn =
    (1u << 7) | (1u << 8) | (1u << 9) | (1u << 10) | (1u << 13) | (1u << 27);

// Whether a byte in the ground state is simply drawn.
constexpr bool IsGlyph(uint8_t ch) {
  return ch >= 32 || ((kActedOn >> ch) & 1) == 0;
}

// PC colour number of each ANSI colour number (red is 1 in ANSI, 4 on the PC).
constexpr uint8_t kPcColour[8] = {0, 4, 2, 6, 1, 5, 3, 7};

constexpr unsigned kLastColumn = kColumns - 1;
constexpr unsigned kLastRow = kRows - 1;
constexpr int kRowBytes = kColumns * 2;

}  // namespace

// The handlers of the control sequences, each reading the parameters of
// the sequence just ended; a missing or zero count or position means 1.
struct AnsiConsole::Ops {
  using Handler = void (*)(AnsiConsole&);
  struct Entry {
    uint8_t final;
    Handler run;
  };

  // A count parameter: missing and 0 both mean 1.
  static unsigned Count(const AnsiConsole& c, int i) {
    int n = c.Param(i);
    return n < 1 ? 1u : static_cast<unsigned>(n);
  }

  // CUU: up n rows, stopping at row 1.
  static void CursorUp(AnsiConsole& c) {
    unsigned n = Count(c, 0), row = c.Row();
    c.SetCursor(c.Column(), row > n ? row - n : 0);
  }

  // CUD: down n rows, stopping at row 25 (it never scrolls).
  static void CursorDown(AnsiConsole& c) {
    c.SetCursor(c.Column(), std::min(c.Row() + Count(c, 0), kLastRow));
  }

  // CUF: right n columns, stopping at column 80 (it never wraps).
  static void CursorForward(AnsiConsole& c) {
    c.SetCursor(std::min(c.Column() + Count(c, 0), kLastColumn), c.Row());
  }

  // CUB: left n columns, stopping at column 1.
  static void CursorBack(AnsiConsole& c) {
    unsigned n = Count(c, 0), column = c.Column();
    c.SetCursor(column > n ? column - n : 0, c.Row());
  }

  // CUP and HVP: row;column, 1-based, clamped to the screen.
  static void CursorPosition(AnsiConsole& c) {
    c.SetCursor(std::min(Count(c, 1) - 1, kLastColumn), std::min(Count(c, 0) - 1, kLastRow));
  }

  // ED: every form clears the whole screen in the current attribute and
  // homes the cursor, as ANSI.SYS does (it does not look at the parameter).
  static void EraseDisplay(AnsiConsole& c) {
    c.Fill(0, kColumns * kRows);
    c.SetCursor(0, 0);
  }

  // EL: every form erases from the cursor to the end of its row in the
  // current attribute; the cursor stays.
  static void EraseLine(AnsiConsole& c) {
    int start = static_cast<int>(c.Row() * kColumns + c.Column());
    c.Fill(start, static_cast<int>((c.Row() + 1) * kColumns));
  }

  // SGR: each parameter in turn; unknown ones are skipped.
  static void SelectRendition(AnsiConsole& c) {
    const int count = std::max(c.paramCount_, 1);
    for (int i = 0; i < count; ++i) {
      const int p = c.Param(i);
      switch (p) {
        case 0:
          c.bold_ = c.blink_ = c.reverse_ = c.conceal_ = false;
          c.fg_ = 7;
          c.bg_ = 0;
          break;
        case 1:
          c.bold_ = true;
          break;
        case 5:
          c.blink_ = true;
          break;
        case 7:
          c.reverse_ = true;
          break;
        case 8:
          c.conceal_ = true;
          break;
        case 30:
        case 31:
        case 32:
        case 33:
        case 34:
        case 35:
        case 36:
        case 37:
          c.fg_ = kPcColour[p - 30];
          break;
        case 40:
        case 41:
        case 42:
        case 43:
        case 44:
        case 45:
        case 46:
        case 47:
          c.bg_ = kPcColour[p - 40];
          break;
        default:
          // 4 (underline) has no colour-screen form and is ignored, as are
          // the codes ANSI.SYS does not know (2, 22-28, 39, 49, 90-107...).
          break;
      }
    }
    c.Compose();
  }

  // SCP: remembers the cursor for a later RCP.
  static void SaveCursor(AnsiConsole& c) {
    c.savedColumn_ = static_cast<uint8_t>(c.Column());
    c.savedRow_ = static_cast<uint8_t>(c.Row());
  }

  // RCP: back to the saved cursor (home when none was saved).
  static void RestoreCursor(AnsiConsole& c) { c.SetCursor(c.savedColumn_, c.savedRow_); }

  // Consumed on purpose: SM/RM without a marker (the screen stays 80 x 25
  // colour and always wraps), DSR (the report would be typed into the
  // keyboard buffer, so bytes from a caller could type keys) and the key
  // reassignment ESC[...p (it would let bytes from a caller redefine keys).
  static void Consume(AnsiConsole&) {}

  static constexpr Entry kTable[] = {
      {'A', CursorUp},       {'B', CursorDown},   {'C', CursorForward},   {'D', CursorBack},
      {'H', CursorPosition}, {'J', EraseDisplay}, {'K', EraseLine},       {'f', CursorPosition},
      {'h', Consume},        {'l', Consume},      {'m', SelectRendition}, {'n', Consume},
      {'p', Consume},        {'s', SaveCursor},   {'u', RestoreCursor},
  };

  // The handler of each final byte 40h-7Eh (null: consumed without
  // effect), looked up directly.
  static constexpr uint8_t kFirstFinal = 0x40, kLastFinal = 0x7E;
  struct Finals {
    Handler run[kLastFinal - kFirstFinal + 1];
  };
  static constexpr Finals MakeFinals() {
    Finals f{};
    for (const Entry& e : kTable) f.run[e.final - kFirstFinal] = e.run;
    return f;
  }
  static const Finals kByFinal;
};

constinit const AnsiConsole::Ops::Finals AnsiConsole::Ops::kByFinal =
    AnsiConsole::Ops::MakeFinals();

// The screen and the cursor bytes never move inside the PC's memory, so
// their addresses are taken once.
AnsiConsole::AnsiConsole(Memory& mem)
    : screen_(mem.Screen()), cursor_(mem.At(kBiosData + kBdaCursorPos)) {}

// Back to plain text; the attribute and the saved cursor stay.
void AnsiConsole::Reset() {
  state_ = kGround;
}

// Takes an attribute apart into the SGR state that gives it.
void AnsiConsole::SetAttribute(uint8_t a) {
  attribute_ = a;
  fg_ = a & 7;
  bold_ = (a & 8) != 0;
  bg_ = (a >> 4) & 7;
  blink_ = (a & 0x80) != 0;
  reverse_ = conceal_ = false;
}

// Derives the attribute from the SGR state: reverse swaps the colours,
// conceal draws the foreground in the background colour (without the
// intensity bit, so it stays hidden), bold sets bit 3, blink bit 7.
void AnsiConsole::Compose() {
  uint8_t f = fg_, b = bg_;
  if (reverse_) std::swap(f, b);
  bool bright = bold_;
  if (conceal_) {
    f = b;
    bright = false;
  }
  attribute_ = static_cast<uint8_t>((blink_ ? 0x80 : 0) | (b << 4) | (bright ? 8 : 0) | f);
}

// The cursor column, 0-based; a BIOS cursor set off the screen counts as
// the last column.
unsigned AnsiConsole::Column() const {
  return std::min<unsigned>(cursor_[0], kLastColumn);
}

// The cursor row, 0-based; a BIOS cursor set off the screen counts as the
// last row.
unsigned AnsiConsole::Row() const {
  return std::min<unsigned>(cursor_[1], kLastRow);
}

// Moves the BIOS cursor; callers pass positions on the screen.
void AnsiConsole::SetCursor(unsigned column, unsigned row) {
  cursor_[0] = static_cast<uint8_t>(column);
  cursor_[1] = static_cast<uint8_t>(row);
}

// Fills cells [from, to) with blanks in the current attribute.
void AnsiConsole::Fill(int from, int to) {
  for (uint8_t* cell = screen_ + from * 2; cell < screen_ + to * 2; cell += 2) {
    cell[0] = ' ';
    cell[1] = attribute_;
  }
}

// Moves the whole screen up one row; the new bottom row is blank in the
// current attribute.
void AnsiConsole::ScrollUp() {
  std::memmove(screen_, screen_ + kRowBytes, kLastRow * kRowBytes);
  Fill(kLastRow * kColumns, kRows * kColumns);
}

// Goes one row down from the given row, scrolling at the bottom; the column
// stays.
void AnsiConsole::LineFeed(unsigned row) {
  if (row < kLastRow) {
    cursor_[1] = static_cast<uint8_t>(row + 1);
  } else {
    ScrollUp();
    cursor_[1] = kLastRow;
  }
}

// Draws a glyph at the cursor and advances; past column 80 the cursor goes
// at once to column 1 of the next row (ANSI.SYS has no pending wrap).
inline void AnsiConsole::PutGlyph(uint8_t ch) {
  uint8_t* cursor = cursor_;
  unsigned column = cursor[0], row = cursor[1];
  if (column > kLastColumn || row > kLastRow) {
    column = Column();
    row = Row();
    cursor[1] = static_cast<uint8_t>(row);
  }
  // One store for the cell: character, then attribute.
  const uint8_t cell[2] = {ch, attribute_};
  std::memcpy(screen_ + (row * kColumns + column) * 2, cell, 2);
  if (column < kLastColumn) {
    cursor[0] = static_cast<uint8_t>(column + 1);
    return;
  }
  cursor[0] = 0;
  LineFeed(row);
}

// The hot path: a glyph in the ground state is drawn at once.
void AnsiConsole::Write(uint8_t ch) {
  if (state_ == kGround && IsGlyph(ch)) {
    PutGlyph(ch);
    return;
  }
  Slow(ch);
}

size_t AnsiConsole::WriteUntilRowPast(const uint8_t* text, size_t n, unsigned lastRow) {
  size_t i = 0;
  while (i < n) {
    const unsigned column = cursor_[0], row = cursor_[1];
    if (state_ == kGround && column < kLastColumn && row <= lastRow && row <= kLastRow) {
      // Glyphs before the last column neither wrap nor move the row: their
      // cells are filled in turn and the column is stored once.
      const size_t end = std::min(n, i + (kLastColumn - column));
      const size_t start = i;
      const uint8_t attribute = attribute_;
      uint8_t* cell = screen_ + (row * kColumns + column) * 2;
      while (i < end && IsGlyph(text[i])) {
        cell[0] = text[i];
        cell[1] = attribute;
        cell += 2;
        ++i;
      }
      cursor_[0] = static_cast<uint8_t>(column + (i - start));
      if (i == n) break;
      // ESC and ESC "[" only change the state: the sequence's parameters
      // are read by the branch below.
      if (text[i] == 27) {
        state_ = kEscape;
        if (++i < n && text[i] == '[') {
          BeginSequence();
          ++i;
        }
        continue;
      }
    } else if (state_ == kParams && row <= lastRow) {
      // The bytes of a sequence: digits of a parameter, while the sequence
      // is short enough to keep, are added up here; every other byte goes
      // to the sequence reader at once. Only the final byte's handler, or a
      // byte that breaks the sequence, can move the cursor.
      while (i < n && state_ == kParams) {
        const uint8_t ch = text[i++];
        if (ch >= '0' && ch <= '9' && seqLength_ < kMaxSequence) {
          ++seqLength_;
          if (paramCount_ == 0) paramCount_ = 1;
          int& p = params_[paramCount_ - 1];
          p = std::min(p * 10 + (ch - '0'), kMaxParamValue);
          continue;
        }
        if (ch == ';' && seqLength_ < kMaxSequence && paramCount_ < kMaxParams - 1) {
          ++seqLength_;
          if (paramCount_ == 0) paramCount_ = 1;
          params_[paramCount_++] = 0;
          continue;
        }
        Params(ch);
        if (cursor_[1] > lastRow) return i;
      }
      continue;
    }
    Write(text[i++]);
    if (cursor_[1] > lastRow) break;
  }
  return i;
}

// Everything but a plain glyph: controls and the bytes of sequences.
void AnsiConsole::Slow(uint8_t ch) {
  switch (state_) {
    case kGround:
      Control(ch);
      break;
    case kEscape:
      if (ch == '[') {
        BeginSequence();
      } else {
        state_ = kGround;
        Write(ch);  // another ESC starts over
      }
      break;
    case kParams:
      Params(ch);
      break;
    case kDropping:
      Dropping(ch);
      break;
  }
}

// The teletype controls: BEL draws nothing, BS goes left but not past
// column 1, TAB goes to the next multiple-of-8 stop (from column 73 on, to
// column 1 of the next row, cells passed keep their contents), LF goes one
// row down, CR to column 1, ESC starts a sequence.
void AnsiConsole::Control(uint8_t ch) {
  unsigned column = Column(), row = Row();
  switch (ch) {
    case 7:
      break;
    case 8:
      SetCursor(column > 0 ? column - 1 : 0, row);
      break;
    case 9:
      column = (column / 8 + 1) * 8;
      if (column <= kLastColumn) {
        SetCursor(column, row);
      } else {
        SetCursor(0, row);
        LineFeed(row);
      }
      break;
    case 10:
      SetCursor(column, row);
      LineFeed(row);
      break;
    case 13:
      SetCursor(0, row);
      break;
    case 27:
      state_ = kEscape;
      break;
    default:
      PutGlyph(ch);
      break;
  }
}

// Starts reading the parameters after ESC "[".
void AnsiConsole::BeginSequence() {
  state_ = kParams;
  marker_ = 0;
  params_[0] = 0;
  paramCount_ = 0;
  seqLength_ = 0;
}

// One byte after ESC "[": a parameter byte, a private marker, a final byte
// or a byte that breaks the sequence.
void AnsiConsole::Params(uint8_t ch) {
  if (++seqLength_ > kMaxSequence) {
    state_ = kDropping;
    Dropping(ch);
    return;
  }
  if (ch >= '0' && ch <= '9') {
    if (paramCount_ == 0) paramCount_ = 1;
    int& p = params_[paramCount_ - 1];
    p = std::min(p * 10 + (ch - '0'), kMaxParamValue);
  } else if (ch == ';') {
    if (paramCount_ == 0) paramCount_ = 1;  // ESC[;5H: the first one is missing
    if (paramCount_ == kMaxParams) {
      state_ = kDropping;
      return;
    }
    params_[paramCount_++] = 0;
  } else if (ch >= 0x40 && ch <= 0x7E) {
    state_ = kGround;
    if (marker_ == 0) Dispatch(ch);
  } else if (ch >= '<' && ch <= '?' && seqLength_ == 1) {
    marker_ = ch;
  } else {
    state_ = kGround;
    Write(ch);  // an ESC starts a new sequence
  }
}

// An over-long sequence: parameter bytes are swallowed, the final byte ends
// it without effect, any other byte ends it and is handled as ground text.
void AnsiConsole::Dropping(uint8_t ch) {
  if ((ch >= '0' && ch <= '9') || ch == ';') return;
  state_ = kGround;
  if (ch < 0x40 || ch > 0x7E) Write(ch);
}

// Runs the handler of a final byte; bytes not in the table are consumed.
void AnsiConsole::Dispatch(uint8_t final) {
  if (final < Ops::kFirstFinal || final > Ops::kLastFinal) return;
  if (Ops::Handler run = Ops::kByFinal.run[final - Ops::kFirstFinal]) run(*this);
}

}  // namespace platform::pc
