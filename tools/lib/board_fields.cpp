/*
 * Maps the raw bytes of CONFIG.RA, EXITINFO.BBS and LIMITS.RA to named values and back. For the
 * first two, a table pairs each field name with its limit and with small functions that call the
 * record's accessors, and shared templates search, print and change whatever the table lists.
 * LIMITS.RA is an array of equal records, so its field names carry a record number that is turned
 * into an offset. KindOf settles which file it is, and the other calls then take that kind with
 * the file's bytes. Changes are made in the caller's buffer, which a refused value leaves as it
 * was; storing it is up to the caller.
 */
#include "tools/lib/board_fields.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <type_traits>

#include "door/frame/records.h"
#include "platform/host/cp437.h"

namespace zevtools {

namespace {

using door::ExitInfoRecord;
using door::LimitsRecord;
using door::LString;
using door::RaConfigRecord;

// The sizes are compared first because this form of std::equal reads b for as many characters as a
// has, and would run past the end of a shorter b.
bool SameLetters(const std::string& a, const std::string& b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           // The cast matters for bytes from 128 up: where char is signed they are negative, and
           // tolower is undefined for negative values other than EOF.
           return std::tolower(static_cast<unsigned char>(x)) ==
                  std::tolower(static_cast<unsigned char>(y));
         });
}

// A text as show prints it: quoted, CP437 glyphs as UTF-8, control bytes
// and the quote made visible so that one field stays one line.
std::string Shown(const LString& text) {
  std::string out = "\"";
  for (int i = 0; i < text.size(); ++i) {
    uint8_t b = text[i];
    // Byte 10 comes out as the four characters \x0A, which fit hex with their closing zero.
    if (b < 32 || b == 127) {
      char hex[8];
      std::snprintf(hex, sizeof hex, "\\x%02X", b);
      out += hex;
    } else if (b == '"') {
      out += "\\\"";
    } else {
      platform::host::AppendUtf8(out, platform::host::kCp437[b]);
    }
  }
  return out + "\"";
}

// The CP437 bytes of a UTF-8 value; false and why for a byte sequence that
// is not UTF-8, a character code page 437 lacks, or a control character.
bool ToCp437(const std::string& utf8, std::string* out, std::string* why) {
  // After a failure out holds the characters converted before the bad one, so it is to be used
  // only when the result is true.
  out->clear();
  for (size_t i = 0; i < utf8.size();) {
    // NextUtf8 moves i past the character, so its start is kept here; at and i together cut the
    // whole character out for the message below.
    const size_t at = i;
    const char32_t cp = platform::host::NextUtf8(utf8, &i);
    if (cp == platform::host::kNotUtf8) {
      *why = "is not UTF-8 text";
      return false;
    }
    // Tested before the lookup, so that a control character is refused whatever the code page
    // table gives for it.
    if (cp < 32 || cp == 127) {
      *why = "holds a control character";
      return false;
    }
    int c = platform::host::Cp437FromCodePoint(cp);
    if (c < 0) {
      *why = "holds \"" + utf8.substr(at, i - at) + "\", which code page 437 lacks";
      return false;
    }
    *out += static_cast<char>(c);
  }
  return true;
}

// Takes plain digits from 0 to max: no sign, no blanks. Nine digits at most keep v at 999999999 or
// less, which fits even a 32-bit long, so the sum cannot overflow; leading zeros count towards the
// nine. With max 65535, "65535" passes and "65536" fails, and value is written only on success.
bool ToNumber(const std::string& text, long max, long* value) {
  if (text.empty() || text.size() > 9) return false;
  long v = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    v = v * 10 + (c - '0');
  }
  if (v > max) return false;
  *value = v;
  return true;
}

// One named field of a record: a text of at most width characters, or a
// number from 0 to max. index picks one of the ten ALT-F commands.
template <typename Record>
struct Field {
  const char* name;
  // 0 for a field that is not one of a numbered set; the functions made by ZEV_TEXT_FIELD ignore
  // it.
  int index;
  int width;  // a text's width; 0 for a number
  // Must fit the type that setNumber casts to, since the cast would cut a larger number without
  // notice.
  long max;
  const char* meaning;
  // Only one pair of these pointers is set: text and setText when width is above 0, number and
  // setNumber when it is 0. The other pair is null, so width has to be tested before a call.
  LString (*text)(const Record&, int);
  void (*setText)(Record&, int, const LString&);
  long (*number)(const Record&);
  void (*setNumber)(Record&, long);
};

using ConfigField = Field<RaConfigRecord>;
using DropField = Field<ExitInfoRecord>;

// The accessor's name serves three times: as the text a user types, as the getter and, behind Set,
// as the setter. Renaming an accessor therefore renames the field. The lambdas capture nothing,
// which is what lets them convert to the plain function pointers of Field.
#define ZEV_TEXT_FIELD(R, name, width, meaning)                                                  \
  {                                                                                              \
#name, 0, width, 0, meaning,                                                                 \
        [](const R& r,                                                                           \
           int) { return r.name(); }, [](R & r, int,                                             \
                                         const LString& v) { r.Set##name(v); }, nullptr, nullptr \
  }
// type is what the value is cast to for the setter; max has to lie within it, as 65535 does for
// uint16_t and 15 for uint8_t.
#define ZEV_NUMBER_FIELD(R, name, max, type, meaning)                                            \
  {                                                                                              \
#name, 0, 0, max, meaning, nullptr, nullptr,                                                 \
        [](const R& r)                                                                           \
             -> long { return r.name(); },                                                       \
                                        [](R & r, long v) { r.Set##name(static_cast<type>(v)); } \
  }
// k goes both into the name and into index, so ZEV_KEY_COMMAND(3) makes the field SysopKeyCommand3
// with index 3. The getter and setter receive that index back as their second argument, which lets
// ten fields share one indexed accessor.
#define ZEV_KEY_COMMAND(k)                                                                        \
  {                                                                                               \
    "SysopKeyCommand" #k, k, RaConfigRecord::kKeyCommandWidth, 0, "the command line of ALT-F" #k, \
        [](const RaConfigRecord& r, int i) { return r.SysopKeyCommand(i); },                      \
        [](RaConfigRecord& r, int i, const LString& v) { r.SetSysopKeyCommand(i, v); }, nullptr,  \
        nullptr                                                                                   \
  }

// The order here is the order in which ShowFields and FieldList print. Names must differ in more
// than letter case, because SetInRecord stops at the first match.
const ConfigField kConfigFields[] = {
    ZEV_TEXT_FIELD(RaConfigRecord, TextFilesPath, RaConfigRecord::kPathWidth,
                   "the directory searched first for display files"),
    ZEV_NUMBER_FIELD(RaConfigRecord, InactivityTimeout, 65535, uint16_t,
                     "seconds without a key before the hang-up"),
    ZEV_NUMBER_FIELD(RaConfigRecord, StatusBarForeground, 15, uint8_t,
                     "the status bar's foreground colour"),
    ZEV_NUMBER_FIELD(RaConfigRecord, StatusBarBackground, 7, uint8_t,
                     "the status bar's background colour"),
    ZEV_KEY_COMMAND(1),
    ZEV_KEY_COMMAND(2),
    ZEV_KEY_COMMAND(3),
    ZEV_KEY_COMMAND(4),
    ZEV_KEY_COMMAND(5),
    ZEV_KEY_COMMAND(6),
    ZEV_KEY_COMMAND(7),
    ZEV_KEY_COMMAND(8),
    ZEV_KEY_COMMAND(9),
    ZEV_KEY_COMMAND(10),
    ZEV_TEXT_FIELD(RaConfigRecord, ChatCommand, RaConfigRecord::kCommandWidth,
                   "the command line of ALT-C (chat)"),
    ZEV_TEXT_FIELD(RaConfigRecord, NodeMessagePath, RaConfigRecord::kPathWidth,
                   "the directory of the node messages NODE<n>.RA"),
    ZEV_TEXT_FIELD(RaConfigRecord, UploadCommand, RaConfigRecord::kCommandWidth,
                   "ALT-U (upload); the typed name is added"),
};

// SetInRecord checks the width given here before it calls the setter, so these limits decide what
// a user is told does not fit.
const DropField kDropFields[] = {
    ZEV_TEXT_FIELD(ExitInfoRecord, UserName, 35, "the caller's full name"),
    ZEV_TEXT_FIELD(ExitInfoRecord, Handle, 35, "the caller's alias"),
    ZEV_NUMBER_FIELD(ExitInfoRecord, Security, 65535, uint16_t, "the caller's security level"),
    ZEV_NUMBER_FIELD(ExitInfoRecord, TimeLimit, 65535, uint16_t,
                     "the caller's time limit in minutes"),
};

#undef ZEV_TEXT_FIELD
#undef ZEV_NUMBER_FIELD
#undef ZEV_KEY_COMMAND

// Copies no more than both sides hold: bytes behind the first record are ignored, and with a
// shorter input the rest of the record stays as its constructor left it.
template <typename Record>
Record FirstRecord(const std::string& bytes) {
  Record r;
  std::memcpy(r.bytes.data(), bytes.data(), std::min(bytes.size(), r.bytes.size()));
  return r;
}

// Overwrites the front of the buffer and keeps whatever follows the record, so a file longer than
// one record does not lose its tail. A shorter buffer is first filled up with zero bytes.
template <typename Record>
void PutBack(const Record& r, std::string& bytes) {
  if (bytes.size() < r.bytes.size()) bytes.resize(r.bytes.size(), '\0');
  std::memcpy(bytes.data(), r.bytes.data(), r.bytes.size());
}

// Taking the table by reference to an array lets the compiler deduce N and Record, so a new table
// entry is picked up without a count to keep in step.
template <typename Record, size_t N>
void ShowRecord(const Field<Record> (&fields)[N], const std::string& bytes,
                std::vector<FieldLine>& out) {
  Record r = FirstRecord<Record>(bytes);
  for (const Field<Record>& f : fields)
    out.push_back({f.name, f.width ? Shown(f.text(r, f.index)) : std::to_string(f.number(r))});
}

// Worded to follow "it must be" and "it holds" in the messages of SetInRecord; for UserName it
// gives "a text of at most 35 characters".
template <typename Record>
std::string Limit(const Field<Record>& f) {
  return f.width ? "a text of at most " + std::to_string(f.width) + " characters"
                 : "a number from 0 to " + std::to_string(f.max);
}

template <typename Record, size_t N>
bool SetInRecord(const Field<Record> (&fields)[N], std::string& bytes, const std::string& name,
                 const std::string& value, std::string* why) {
  for (const Field<Record>& f : fields) {
    if (!SameLetters(name, f.name)) continue;
    // The change is made in a copy and reaches bytes only through PutBack at the end, so each
    // failing return before that leaves the buffer untouched.
    Record r = FirstRecord<Record>(bytes);
    if (f.width) {
      std::string cp437, problem;
      if (!ToCp437(value, &cp437, &problem)) {
        *why = std::string(f.name) + ": the value " + problem + "; it must be " + Limit(f);
        return false;
      }
      // The length is measured after the conversion, because a CP437 character is one byte while
      // its UTF-8 form may take more. Thirty-five times "é" is 70 bytes as typed but 35 here, and
      // so fits UserName.
      if (cp437.size() > static_cast<size_t>(f.width)) {
        *why = std::string(f.name) + ": " + std::to_string(cp437.size()) +
               " characters do not fit; it holds " + Limit(f);
        return false;
      }
      f.setText(r, f.index, LString(std::string_view(cp437)));
    } else {
      long v = 0;
      if (!ToNumber(value, f.max, &v)) {
        *why = std::string(f.name) + ": \"" + value + "\" does not fit; it holds " + Limit(f);
        return false;
      }
      f.setNumber(r, v);
    }
    PutBack(r, bytes);
    return true;
  }
  *why = "no field \"" + name + "\" in " +
         (std::is_same_v<Record, RaConfigRecord> ? "CONFIG.RA" : "EXITINFO.BBS") +
         " (zevboard --help lists them)";
  return false;
}

// LIMITS.RA's fields are LevelN and MinutesN of record N (from 1).
bool SetLimit(std::string& bytes, const std::string& name, const std::string& value,
              std::string* why) {
  // The division rounds down, so a partial record at the end is not counted and cannot be named.
  const size_t count = bytes.size() / LimitsRecord::kSize;
  std::string lower;
  for (char c : name) lower += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  // rfind with start position 0 can match only at the front, which makes this a test for a prefix.
  bool level = lower.rfind("level", 0) == 0;
  bool minutes = lower.rfind("minutes", 0) == 0;
  // The tests below depend on their order. A matching prefix guarantees that substr starts inside
  // the name or at its end; "level12" leaves "12", while "level" alone leaves an empty text, which
  // ToNumber refuses. The check for n below 1 comes before the cast to an unsigned type.
  long n = 0;
  if ((!level && !minutes) || !ToNumber(lower.substr(level ? 5 : 7), 999999, &n) || n < 1 ||
      static_cast<size_t>(n) > count) {
    *why = "no field \"" + name + "\" in LIMITS.RA: its " + std::to_string(count) +
           " records have Level1 .. Level" + std::to_string(count) + " and Minutes1 .. Minutes" +
           std::to_string(count);
    return false;
  }
  long v = 0;
  if (!ToNumber(value, 65535, &v)) {
    *why = name + ": \"" + value + "\" does not fit; it holds a number from 0 to 65535";
    return false;
  }
  // Record 1 starts at 0 and, with 80-byte records, record 3 at 160. The check of n against count
  // guarantees that a whole record lies there.
  size_t at = static_cast<size_t>(n - 1) * LimitsRecord::kSize;
  LimitsRecord r;
  // The record is copied out, changed in one field and copied back, so its other bytes survive.
  std::memcpy(r.bytes.data(), bytes.data() + at, LimitsRecord::kSize);
  if (level)
    r.SetLevel(static_cast<uint16_t>(v));
  else
    r.SetMinutes(static_cast<uint16_t>(v));
  std::memcpy(bytes.data() + at, r.bytes.data(), LimitsRecord::kSize);
  return true;
}

}  // namespace

// KindOf compares file names with these texts, so they decide what is recognised as well as what
// messages say.
const char* BoardFileName(BoardFile kind) {
  switch (kind) {
    case BoardFile::kConfig:
      return "CONFIG.RA";
    case BoardFile::kExitInfo:
      return "EXITINFO.BBS";
    case BoardFile::kLimits:
      return "LIMITS.RA";
  }
  // Reached only with a value outside the enum. Leaving out a default case lets a compiler warn
  // when a new kind is not handled above.
  return "";
}

// A known name decides the kind even when the size would suggest another; the size is then only
// checked. For other names the size alone decides.
bool KindOf(const std::string& path, uint64_t size, BoardFile* kind, std::string* why) {
  const std::string base = std::filesystem::path(path).filename().string();
  bool named = false;
  for (BoardFile k : {BoardFile::kConfig, BoardFile::kExitInfo, BoardFile::kLimits}) {
    if (SameLetters(base, BoardFileName(k))) {
      *kind = k;
      named = true;
    }
  }
  if (!named) {
    // The exact size comes first and the open-ended one second, so 6400 bytes count as CONFIG.RA
    // although they are also 80 times 80. An empty file under an unknown name matches nothing and
    // is refused.
    if (size == ExitInfoRecord::kSize)
      *kind = BoardFile::kExitInfo;
    else if (size >= RaConfigRecord::kSize)
      *kind = BoardFile::kConfig;
    else if (size > 0 && size % LimitsRecord::kSize == 0)
      *kind = BoardFile::kLimits;
    else {
      *why = "neither its name nor its size (" + std::to_string(size) +
             " bytes) tells CONFIG.RA, EXITINFO.BBS or LIMITS.RA";
      return false;
    }
  }
  const char* name = BoardFileName(*kind);
  if (*kind == BoardFile::kConfig && size < RaConfigRecord::kSize) {
    *why = "is " + std::to_string(size) + " bytes; " + name + " holds at least 6331";
    return false;
  }
  if (*kind == BoardFile::kExitInfo && size < ExitInfoRecord::kSize) {
    *why = "is " + std::to_string(size) + " bytes; " + name + " holds at least 2363";
    return false;
  }
  // An empty file named LIMITS.RA passes, as 0 is a multiple of 80; it shows no fields, and
  // SetLimit then finds no record to change.
  if (*kind == BoardFile::kLimits && size % LimitsRecord::kSize != 0) {
    *why = "is " + std::to_string(size) + " bytes; " + name + " holds records of 80 bytes";
    return false;
  }
  return true;
}

std::vector<FieldLine> ShowFields(BoardFile kind, const std::string& bytes) {
  std::vector<FieldLine> out;
  switch (kind) {
    case BoardFile::kConfig:
      ShowRecord(kConfigFields, bytes, out);
      break;
    case BoardFile::kExitInfo:
      ShowRecord(kDropFields, bytes, out);
      break;
    case BoardFile::kLimits:
      // The condition asks for a whole record from at on, so leftover bytes are not read. n starts
      // at 1 to give the same names that SetLimit accepts.
      for (size_t at = 0, n = 1; at + LimitsRecord::kSize <= bytes.size();
           at += LimitsRecord::kSize, ++n) {
        LimitsRecord r;
        std::memcpy(r.bytes.data(), bytes.data() + at, LimitsRecord::kSize);
        out.push_back({"Level" + std::to_string(n), std::to_string(r.Level())});
        out.push_back({"Minutes" + std::to_string(n), std::to_string(r.Minutes())});
      }
      break;
  }
  return out;
}

bool SetField(BoardFile kind, std::string& bytes, const std::string& field,
              const std::string& value, std::string* why) {
  switch (kind) {
    case BoardFile::kConfig:
      return SetInRecord(kConfigFields, bytes, field, value, why);
    case BoardFile::kExitInfo:
      return SetInRecord(kDropFields, bytes, field, value, why);
    case BoardFile::kLimits:
      return SetLimit(bytes, field, value, why);
  }
  return false;
}

std::string FieldList() {
  std::string out;
  auto line = [&out](std::string name, std::string limit, const char* meaning) {
    // Pads to 20 columns but adds at least one blank, so that a long name cannot run into the
    // limit. StatusBarForeground has 19 letters and gets exactly one.
    name.resize(std::max<size_t>(name.size() + 1, 20), ' ');
    limit.resize(std::max<size_t>(limit.size() + 1, 9), ' ');
    out += "  " + name + limit + meaning + "\n";
  };
  // The same rule as in Limit: a width of 0 means a number, as with "0-15" for
  // StatusBarForeground.
  auto limit = [](int width, long max) {
    return width ? std::to_string(width) + " chars" : "0-" + std::to_string(max);
  };
  out += "CONFIG.RA:\n";
  for (const ConfigField& f : kConfigFields) line(f.name, limit(f.width, f.max), f.meaning);
  out += "EXITINFO.BBS (the drop file):\n";
  for (const DropField& f : kDropFields) line(f.name, limit(f.width, f.max), f.meaning);
  out += "LIMITS.RA, record N from 1:\n";
  line("LevelN", "0-65535", "the security level of record N");
  line("MinutesN", "0-65535", "the minutes a day allowed at that level");
  return out;
}

}  // namespace zevtools
