/*
 * Paints the whole editor in two layers: a fixed 80 x 25 text image, then the record's values on
 * top of it. The image is assembled once from the row strings, with a colour chosen for each cell,
 * and is then copied into video memory on every full draw. Values overwrite only the cells they
 * need, so unused cells, labels and separators stay visible from the image, which therefore has to
 * be drawn first. The positions in the image have to agree with the field table's columns and
 * rows.
 */
#include <array>

#include "door/editor/editor.h"
#include "door/editor/flags.h"
#include "door/frame/pc_ops.h"
#include "door/frame/text_helpers.h"
#include "platform/pc/memory.h"
#include "platform/pc/pc.h"

namespace door::editor {

namespace {

using platform::pc::kColumns;
using platform::pc::kRows;
using platform::pc::kScreenBytes;

// In these attributes the high digit is the background and the low digit the foreground: 0x19 is
// light blue (9) on blue (1).
constexpr uint8_t kFrameAttr = 0x19;  // the frame and empty cells
constexpr uint8_t kLabelAttr = 0x1F;  // labels and field areas
constexpr uint8_t kQuietAttr = 0x17;  // flag strings, date and time separators
constexpr uint8_t kHelpAttr = 0x1E;   // the blanks that open the help line

// The screen behind the fields, row by row.
constexpr LString kRows25[kRows] = {
    "╒═════════════════════════════════════════════════════════════════╡ Edit user ╞╕"_cp,
    "│    Name : ▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒                Flags : <ENTER> │"_cp,
    "│  Handle : ▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒              Uploads : ▒▒▒▒▒▒▒ │"_cp,
    "│Location : ▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒                        Dnloads : ▒▒▒▒▒▒▒ │"_cp,
    "│Password : ■ YEAH RIGHT ■                                   UploadK : ▒▒▒▒▒▒▒ │"_cp,
    "│Security : ▒▒▒▒▒           Last time : ▒▒:▒▒                DnloadK : ▒▒▒▒▒▒▒ │"_cp,
    "│   Home# : ▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒ Last date : ▒▒-▒▒-▒▒              TodayK : ▒▒▒▒▒▒▒ │"_cp,
    "│   Data# : ▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒  1st date : ▒▒-▒▒-▒▒     Messages posted : ▒▒▒▒▒   │"_cp,
    "│ A Flags : --------         Sub date : ▒▒-▒▒-▒▒       High msg read : ▒▒▒▒▒▒▒ │"_cp,
    "│ B Flags : --------        Birthdate : ▒▒-▒▒-▒▒     Number of calls : ▒▒▒▒▒▒▒ │"_cp,
    "│ C Flags : --------           Time Used : ▒▒▒▒▒▒      Last msg area : ▒▒▒     │"_cp,
    "│ D Flags : --------       Screen Length : ▒▒▒▒▒      Last file area : ▒▒▒▒▒   │"_cp,
    "│  Credit : ▒▒▒▒▒▒▒      Last pwd change : ▒▒▒       Last file group : ▒▒▒▒▒   │"_cp,
    "│ Pending : ▒▒▒▒▒▒▒       Last DOB check : ▒▒▒        Last msg group : ▒▒▒▒▒   │"_cp,
    "│   Group : ▒▒▒▒▒            Date format : ▒▒-▒▒-▒▒         Protocol : ▒       │"_cp,
    "│     Sex :                                                 Language : ▒▒▒     │"_cp,
    "│                                                                              │"_cp,
    "│ Fwd   : ▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒                                  │"_cp,
    "│ Addr1 : ▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒                   │"_cp,
    "│ Addr2 : ▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒                   │"_cp,
    "│ Addr3 : ▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒                   │"_cp,
    "│ Comnt : ▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒   │"_cp,
    "│                                                                              │"_cp,
    "│       [TAB] Next field      [SHIFT-TAB] Previous field     [ESC] SAVE & EXIT │"_cp,
    "╘══════════════════════════════════════════════════════════════════════════════╛"_cp,
};

constexpr LString kFrameGlyphs = "╒═╡╞╕│╘╛"_cp;

bool IsFrameGlyph(uint8_t c) {
  return kFrameGlyphs.Pos(c) > 0;
}

// The attribute of one cell of the image (1-based column and row).
uint8_t ImageAttribute(int column, int row, uint8_t c) {
  // The tests by position come first because the glyph tests below would give these cells other
  // colours; these seven blanks, for example, would become kFrameAttr.
  if (row == 24 && column >= 2 && column <= 8) return kHelpAttr;
  // The four flag strings, at the place and width the field table gives fields 7 to 10.
  if (row >= 9 && row <= 12 && column >= 13 && column <= 20) return kQuietAttr;
  const bool timeSeparator = row == 6 && column == 43;
  // Separators sit 2 and 5 cells after a field's start: 43 and 46 for the dates at column 41, 46
  // and 49 for the date format at column 44.
  const bool dateSeparator = (row >= 7 && row <= 10 && (column == 43 || column == 46)) ||
                             (row == 15 && (column == 46 || column == 49));
  if (timeSeparator || dateSeparator) return kQuietAttr;
  if (c == kFill) return kLabelAttr;
  if (c == ' ' || IsFrameGlyph(c)) return kFrameAttr;
  return kLabelAttr;
}

std::array<uint8_t, kScreenBytes> BuildScreen() {
  std::array<uint8_t, kScreenBytes> image{};
  for (int row = 1; row <= kRows; ++row) {
    const LString& text = kRows25[row - 1];
    for (int column = 1; column <= kColumns; ++column) {
      const uint8_t c = text.At(column);
      // Two bytes a cell, character first: column 13 of row 2 is (80 + 12) * 2 = 184, with its
      // attribute at 185.
      const size_t cell = static_cast<size_t>((row - 1) * kColumns + (column - 1)) * 2;
      image[cell] = c;
      image[cell + 1] = ImageAttribute(column, row, c);
    }
  }
  return image;
}

}  // namespace

const std::array<uint8_t, kScreenBytes>& EditorScreen() {
  // Built on the first call and kept until the program ends, so the returned reference stays
  // valid.
  static const std::array<uint8_t, kScreenBytes> image = BuildScreen();
  return image;
}

// A text shorter than the cells does not clear the rest: whatever was there before remains.
void WriteClipped(int column, int row, int cells, const LString& text) {
  WriteAt(static_cast<int16_t>(column), static_cast<int16_t>(row), kValueFg, kBlue,
          text.Left(cells));
}

namespace {

// A time or date field shows only its digit pairs; the separators between
// them are the image's.
void DrawPairs(const Field& field, const LString& text, int pairs) {
  // Pairs are three apart in both text and cells: "12-31-95" at column 41 puts 12 at 41, 31 at 44
  // and 95 at 47.
  for (int p = 0; p < pairs; ++p)
    WriteClipped(field.column + 3 * p, field.row, 2, text.Copy(1 + 3 * p, 2));
}

void DrawValue(const ExitInfoRecord& record, int index) {
  const Field& field = FieldAt(index);
  switch (field.entry) {
    case Entry::kText:
      WriteClipped(field.column, field.row, field.cells, FieldText(record, index));
      break;
    // A number too long for its cells loses its last digits on the screen only; the record keeps
    // its value. Time Used has six cells, enough for -32768.
    case Entry::kNumber:
      WriteClipped(field.column, field.row, field.cells, IntToText(FieldNumber(record, index)));
      break;
    case Entry::kPassword:
      DrawPassword(record);
      break;
    // Fields 7 to 10 are flag sets 0 to 3, so moving them in the field table changes this offset.
    case Entry::kFlagSet:
      // In the image's light grey, which the flag strings keep.
      WriteCharsAt(static_cast<int16_t>(field.column), static_cast<int16_t>(field.row),
                   FlagString(record.Flags(index - 7)));
      break;
    case Entry::kSex:
      WriteClipped(field.column, field.row, field.cells, SexName(record.Sex()));
      break;
    case Entry::kTime:
      DrawPairs(field, FieldText(record, index), 2);
      break;
    case Entry::kDate:
      DrawPairs(field, FieldText(record, index), 3);
      break;
    case Entry::kDateFormat:
      DrawDateFormat(record);
      break;
    case Entry::kProtocol:
      WriteClipped(field.column, field.row, 1, LString::Char(record.Protocol()));
      break;
    case Entry::kOptions:
      break;  // the image's <ENTER>
  }
}

}  // namespace

void DrawEditor(const EditorState& state) {
  WaitRetrace();
  // The image goes to the start of the colour text screen, all 25 rows.
  auto& memory = platform::pc::ThePc().Mem();
  // Segment 0xB800 is linear address 0xB8000.
  const uint32_t screen = platform::pc::Memory::Linear(0xB800, 0);
  const auto& image = EditorScreen();
  for (size_t i = 0; i < image.size(); ++i)
    memory.Poke(screen + static_cast<uint32_t>(i), image[i]);
  // Values come from the buffer, so edits not yet saved survive a redraw.
  for (int index = 0; index < kFieldCount; ++index) DrawValue(state.buffer, index);
  WaitRetrace();
}

}  // namespace door::editor
