// The wall: one text file shared by every node, one line of a caller a
// line, oldest first:
//   DATE TAB HANDLE TAB TEXT LF
// DATE is YYYY-MM-DD; HANDLE (at most 35 characters) and TEXT (at most 70)
// are CP437 bytes, as the door's screens are, without control bytes. A
// missing file is an empty wall.
//
// Every change is made under an exclusive lock on FILE.lock beside the
// wall (the wall itself is replaced, so it cannot carry the lock), from a
// fresh read of the file, and the wall is replaced whole: a new file
// beside it, fsync, rename over the old one, fsync of the directory. Two
// callers adding at once both get their line; a crash leaves the old
// wall or the new one. A wall that cannot be read, or does not read as a
// wall, is never changed.
#pragma once

#include <string>
#include <vector>

namespace zevwall {

inline constexpr size_t kMaxHandle = 35;
inline constexpr size_t kMaxText = 70;

struct WallLine {
  std::string date;  // YYYY-MM-DD
  std::string handle;
  std::string text;
};

struct Wall {
  std::vector<WallLine> lines;  // oldest first
};

// The wall from the file's bytes; false and why ("line N: ...") for the
// first line that is not a wall line.
bool ParseWall(const std::string& bytes, Wall* wall, std::string* why);
// The file's bytes for a wall.
std::string FormatWall(const Wall& wall);
// A caller's text as a wall line holds it: control bytes (ESC among them)
// and tabs become blanks, ends trimmed, cut at kMaxText. The same for a
// handle at kMaxHandle.
std::string CleanText(const std::string& text, size_t max);

// The whole of a small file of the door's own (the wall, zevwall.cfg).
// False and why ("cannot read PATH: reason", "PATH: not a regular file");
// *missing tells a file that is not there from one that cannot be read.
bool ReadWholeFile(const std::string& path, std::string* bytes, bool* missing, std::string* why);

// Reads the wall; a missing file is an empty wall. False and why (the
// file and the reason) when it cannot be read or is corrupt.
bool ReadWall(const std::string& path, Wall* wall, std::string* why);
// Adds a line at the end, under the lock; *wall is the wall as it now is.
// False and why, the wall file unchanged, when a step fails.
bool AddLine(const std::string& path, const WallLine& line, Wall* wall, std::string* why);
// Removes the newest line, under the lock, into *removed; *wall is the
// wall as it now is. False and why when a step fails; an empty wall is no
// failure (*removed stays empty, nothing is written).
bool RemoveNewest(const std::string& path, WallLine* removed, Wall* wall, std::string* why);

}  // namespace zevwall
