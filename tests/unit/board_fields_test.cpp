/*
 * Checks the tool that shows and changes single fields in a board's binary files, against the
 * door's own record types. SetField edits a file's bytes held in a string, ShowFields turns such
 * bytes into names and printable values, and KindOf decides which layout a file has. The set tests
 * begin with patterned bytes and compare them before and after, so stray writes show; other tests
 * read the result through the door's accessors.
 */
#include "tools/lib/board_fields.h"

#include <gtest/gtest.h>
#include <strings.h>

#include <string>

#include "door/frame/records.h"

namespace zevtools {
namespace {

using door::ExitInfoRecord;
using door::LimitsRecord;
using door::RaConfigRecord;

template <typename Record>
std::string Bytes(const Record& r) {
  return std::string(r.bytes.begin(), r.bytes.end());
}

// A byte pattern in every place, so that a set that touches anything but
// its own field shows.
std::string Patterned(size_t size) {
  // The pattern runs from A to W and holds no zero. Its period of 23 divides neither 61 nor 80, so
  // data moved by a whole command field or limits record shows as well.
  std::string bytes(size, '\0');
  for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>(0x41 + i % 23);
  return bytes;
}

// The name must match exactly here, unlike in SetField. A missing field gives a text that none of
// the expected values equals, so the comparison fails with the name in it.
std::string Shown(BoardFile kind, const std::string& bytes, const std::string& name) {
  for (const FieldLine& f : ShowFields(kind, bytes))
    if (f.name == name) return f.value;
  return "<no field " + name + ">";
}

struct RoundTrip {
  BoardFile kind;
  const char* field;  // as the sysop types it
  const char* value;  // UTF-8
  const char* shown;  // what show prints afterwards
  size_t offset;      // the field's first byte
  size_t length;      // bytes it may change
};

// Each set changes its own bytes only, reads back through the door's own
// accessor, and shows as it was given.
TEST(BoardFields, SetChangesOnlyItsFieldAndShowsItBack) {
  // A text field is a length byte and its characters, so 61 bytes hold 60 characters. Numbered
  // fields are counted from 1: SysopKeyCommand10 starts nine fields after the first, at 1552 + 549
  // = 2101. In the limits file the number picks the record of 80 bytes, so minutes3 is at 2 * 80 +
  // 2 = 162.
  const RoundTrip cases[] = {
      {BoardFile::kConfig, "UploadCommand", "sz -b *0 <&3 >&3", "\"sz -b *0 <&3 >&3\"", 5167, 61},
      {BoardFile::kConfig, "uploadcommand", "", "\"\"", 5167, 61},
      {BoardFile::kConfig, "ChatCommand", "zevchat *N \"quoted\"", "\"zevchat *N \\\"quoted\\\"\"",
       2822, 61},
      {BoardFile::kConfig, "SysopKeyCommand1", "ls", "\"ls\"", 1552, 61},
      {BoardFile::kConfig, "SysopKeyCommand10", "/bin/top", "\"/bin/top\"", 1552 + 9 * 61, 61},
      {BoardFile::kConfig, "NodeMessagePath", "/bbs/RA/msg/", "\"/bbs/RA/msg/\"", 3027, 61},
      {BoardFile::kConfig, "TextFilesPath", "C:\\RA\\TXT\\", "\"C:\\RA\\TXT\\\"", 812, 61},
      {BoardFile::kConfig, "InactivityTimeout", "65535", "65535", 1479, 2},
      {BoardFile::kConfig, "StatusBarForeground", "15", "15", 1524, 1},
      {BoardFile::kConfig, "StatusBarBackground", "0", "0", 1525, 1},
      {BoardFile::kExitInfo, "UserName", "Çelik Öztürk", "\"Çelik Öztürk\"", 241, 36},
      {BoardFile::kExitInfo, "Handle", "░▒▓ ZeRo ▓▒░", "\"░▒▓ ZeRo ▓▒░\"", 507, 36},
      {BoardFile::kExitInfo, "Security", "0", "0", 691, 2},
      {BoardFile::kExitInfo, "TimeLimit", "1440", "1440", 1293, 2},
      {BoardFile::kLimits, "Level2", "300", "300", 80, 2},
      {BoardFile::kLimits, "minutes3", "90", "90", 162, 2},
  };
  for (const RoundTrip& c : cases) {
    SCOPED_TRACE(c.field);
    // The configuration is given bytes past its record, which a set has to keep. Three limits
    // records are needed for minutes3 to exist.
    size_t size = c.kind == BoardFile::kConfig     ? 7000  // longer than the record: kept
                  : c.kind == BoardFile::kExitInfo ? ExitInfoRecord::kSize
                                                   : 3 * LimitsRecord::kSize;
    const std::string before = Patterned(size);
    std::string after = before, why;
    ASSERT_TRUE(SetField(c.kind, after, c.field, c.value, &why)) << why;
    ASSERT_EQ(after.size(), before.size());
    for (size_t i = 0; i < size; ++i) {
      if (i < c.offset || i >= c.offset + c.length) {
        ASSERT_EQ(after[i], before[i]) << "byte " << i;
      }
    }
    // The sysop may type a name in any case, but ShowFields uses its own spelling, so
    // "uploadcommand" has to be looked up as the listed name before Shown can find it.
    std::string name = c.field;
    for (const FieldLine& f : ShowFields(c.kind, after))
      if (strcasecmp(f.name.c_str(), c.field) == 0) name = f.name;
    EXPECT_EQ(Shown(c.kind, after, name), c.shown);
  }
}

// What the door reads is what was set: the accessors see the new values.
TEST(BoardFields, TheDoorsAccessorsReadTheSetValues) {
  RaConfigRecord config;
  std::string bytes = Bytes(config), why;
  ASSERT_TRUE(SetField(BoardFile::kConfig, bytes, "SysopKeyCommand3", "rz <&3 >&3", &why)) << why;
  ASSERT_TRUE(SetField(BoardFile::kConfig, bytes, "InactivityTimeout", "600", &why)) << why;
  // Only the record's own size is copied into the fixed array, whose accessors then read what the
  // tool wrote.
  std::copy(bytes.begin(), bytes.begin() + RaConfigRecord::kSize, config.bytes.begin());
  EXPECT_EQ(config.SysopKeyCommand(3).str(), "rz <&3 >&3");
  // The neighbouring command must still be empty; a number off by one would put the text there.
  EXPECT_EQ(config.SysopKeyCommand(2).str(), "");
  EXPECT_EQ(config.InactivityTimeout(), 600);

  ExitInfoRecord info;
  bytes = Bytes(info);
  ASSERT_TRUE(SetField(BoardFile::kExitInfo, bytes, "UserName", "Ünal Ünver", &why)) << why;
  std::copy(bytes.begin(), bytes.end(), info.bytes.begin());
  EXPECT_EQ(info.UserName().str(), "\x9Anal \x9Anver");  // Ü is 9Ah in code page 437
}

struct Refusal {
  BoardFile kind;
  const char* field;
  std::string value;
  const char* why;  // a part of the reason, the limit included
};

TEST(BoardFields, ValuesThatDoNotFitAreRefusedWithTheLimit) {
  // Many values lie just past a limit: 61 characters for 60, 16 for 15, 8 for 7, Level4 with three
  // records. Others are wrong in kind, such as a sign, a unit after the number, a character code
  // page 437 lacks, or a field that belongs to another file.
  const Refusal cases[] = {
      {BoardFile::kConfig, "UploadCommand", std::string(61, 'x'),
       "61 characters do not fit; it holds a text of at most 60 characters"},
      {BoardFile::kConfig, "SysopKeyCommand4", std::string(61, 'x'), "at most 60 characters"},
      {BoardFile::kConfig, "ChatCommand", "bell\x07", "holds a control character"},
      {BoardFile::kConfig, "ChatCommand", "euro €", "holds \"€\", which code page 437 lacks"},
      {BoardFile::kConfig, "ChatCommand", "\xff\xfe", "is not UTF-8 text"},
      {BoardFile::kConfig, "StatusBarForeground", "16",
       "\"16\" does not fit; it holds a number from 0 to 15"},
      {BoardFile::kConfig, "StatusBarBackground", "8", "a number from 0 to 7"},
      {BoardFile::kConfig, "InactivityTimeout", "65536", "a number from 0 to 65535"},
      {BoardFile::kConfig, "InactivityTimeout", "-1", "a number from 0 to 65535"},
      {BoardFile::kConfig, "InactivityTimeout", "5 min", "a number from 0 to 65535"},
      {BoardFile::kConfig, "SysopKeyCommand11", "x", "no field \"SysopKeyCommand11\" in CONFIG.RA"},
      {BoardFile::kConfig, "UserName", "x", "no field \"UserName\" in CONFIG.RA"},
      {BoardFile::kExitInfo, "UserName", std::string(36, 'a'), "at most 35 characters"},
      {BoardFile::kExitInfo, "Security", "70000", "a number from 0 to 65535"},
      {BoardFile::kExitInfo, "UploadCommand", "x", "no field \"UploadCommand\" in EXITINFO.BBS"},
      {BoardFile::kLimits, "Level4", "10", "its 3 records have Level1 .. Level3"},
      {BoardFile::kLimits, "Level0", "10", "no field"},
      {BoardFile::kLimits, "Minutes1", "65536", "a number from 0 to 65535"},
  };
  for (const Refusal& c : cases) {
    SCOPED_TRACE(std::string(c.field) + "=" + c.value);
    size_t size = c.kind == BoardFile::kConfig     ? RaConfigRecord::kSize
                  : c.kind == BoardFile::kExitInfo ? ExitInfoRecord::kSize
                                                   : 3 * LimitsRecord::kSize;
    const std::string before = Patterned(size);
    // The refusal must come before any change, so the bytes are compared as a whole afterwards; a
    // caller can then keep using them.
    std::string after = before, why;
    EXPECT_FALSE(SetField(c.kind, after, c.field, c.value, &why));
    EXPECT_NE(why.find(c.why), std::string::npos) << why;
    EXPECT_EQ(after, before);
  }
}

// Show keeps a field on one line whatever its bytes, and reads a length
// byte past the field's width as the door does.
TEST(BoardFields, ShowMakesControlBytesVisible) {
  RaConfigRecord config;
  // The text mixes control bytes with printable ones. Only the line feed, ESC and BEL become \x
  // and two hexadecimal digits; the [2J after ESC stays as it is and can no longer act on a
  // terminal.
  config.SetChatCommand(door::LString(std::string_view("a\nb\x1b[2J\x07")));
  std::string bytes = Bytes(config);
  EXPECT_EQ(Shown(BoardFile::kConfig, bytes, "ChatCommand"), "\"a\\x0Ab\\x1B[2J\\x07\"");
}

struct KindCase {
  const char* path;
  uint64_t size;
  bool ok;
  // Compared only when ok is true; for a refused file it says nothing about the result.
  BoardFile kind;
  const char* why;
};

TEST(BoardFields, TheKindComesFromTheNameElseTheSize) {
  // A known name decides first, whatever its case or directory, and the size must then suit it:
  // CONFIG.RA may be longer than 6331 bytes, but LIMITS.RA needs whole records of 80. With another
  // name the size alone decides, so 160 bytes are two limits records, while 1000 is no multiple of
  // 80 and is refused. An empty file is refused too, although 0 is a multiple.
  const KindCase cases[] = {
      {"/bbs/RA/CONFIG.RA", 6331, true, BoardFile::kConfig, ""},
      {"/bbs/RA/config.ra", 9000, true, BoardFile::kConfig, ""},
      {"node1/EXITINFO.BBS", 2363, true, BoardFile::kExitInfo, ""},
      {"LIMITS.RA", 240, true, BoardFile::kLimits, ""},
      {"/etc/zevlc/caller.tpl", 2363, true, BoardFile::kExitInfo, ""},
      {"board.cfg", 6331, true, BoardFile::kConfig, ""},
      {"levels", 160, true, BoardFile::kLimits, ""},
      {"CONFIG.RA", 6330, false, BoardFile::kConfig,
       "is 6330 bytes; CONFIG.RA holds at least 6331"},
      {"EXITINFO.BBS", 100, false, BoardFile::kExitInfo, "holds at least 2363"},
      {"LIMITS.RA", 81, false, BoardFile::kLimits, "records of 80 bytes"},
      {"notes.txt", 1000, false, BoardFile::kConfig, "neither its name nor its size (1000 bytes)"},
      {"empty", 0, false, BoardFile::kConfig, "neither its name nor its size"},
  };
  for (const KindCase& c : cases) {
    SCOPED_TRACE(c.path);
    BoardFile kind = BoardFile::kConfig;
    std::string why;
    EXPECT_EQ(KindOf(c.path, c.size, &kind, &why), c.ok) << why;
    if (c.ok) {
      EXPECT_EQ(kind, c.kind);
    }
    if (!c.ok) {
      EXPECT_NE(why.find(c.why), std::string::npos) << why;
    }
  }
}

}  // namespace
}  // namespace zevtools
