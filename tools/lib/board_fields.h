// The fields of the board's files that the door uses, by name: what
// `zevboard show` prints and `zevboard set` changes. The offsets are the
// record accessors' (door/frame/records.h); this table only names them and
// gives each its limit.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace zevtools {

enum class BoardFile { kConfig, kExitInfo, kLimits };

// "CONFIG.RA", "EXITINFO.BBS", "LIMITS.RA".
const char* BoardFileName(BoardFile kind);

// The kind of a board file: by its name (any letter case), else by its
// size (2363 bytes a drop file, 6331 or more CONFIG.RA, a whole number of
// 80-byte records LIMITS.RA). False, and why, when neither tells, or when
// the size cannot be the named kind.
bool KindOf(const std::string& path, uint64_t size, BoardFile* kind, std::string* why);

struct FieldLine {
  std::string name;
  std::string value;  // UTF-8; a text in double quotes, control bytes as \xNN
};

// Every field of the kind that the door uses, in the file's order. bytes
// is the whole file; only its first record counts (LIMITS.RA: every one).
std::vector<FieldLine> ShowFields(BoardFile kind, const std::string& bytes);

// Changes one field (its name in any letter case) to value, given in
// UTF-8, in bytes; the other bytes stay as they are. False, with the
// reason and the field's limit in why, when the field is unknown or the
// value does not fit.
bool SetField(BoardFile kind, std::string& bytes, const std::string& field,
              const std::string& value, std::string* why);

// One line a field: its name, its limit and what the door does with it.
std::string FieldList();

}  // namespace zevtools
