// Files, as the door sees them: DOS paths ("C:\RA\LASTCALL.BBS",
// "NODE2.RA", or a host path, "/" and "\" both separating), opened through
// the kit's DOS, which finds a name in any letter case. Every call returns a
// DOS error number, 0 on success (2 file not found, 3 path not found, 5
// access denied, ...); none ends the session. RunTimeError is the stop for a
// failure the door has no handling of its own for. Text and ANSI files are
// shown with ShowTextFile.
#pragma once

#include <zevdoor/export.h>
#include <zevdoor/lstring.h>

#include <cstdint>
#include <vector>

namespace door {

// DOS error numbers, and the ones for a short read and a failed write.
inline constexpr int kErrFileNotFound = 2;
inline constexpr int kErrPathNotFound = 3;
inline constexpr int kErrAccessDenied = 5;
inline constexpr int kErrReadPastEnd = 100;
inline constexpr int kErrDiskWrite = 101;

enum class FileMode : uint8_t { kRead = 0, kWrite = 1, kReadWrite = 2 };

// Opens an existing file; *handle gets its handle.
ZEVDOOR_API int FileOpen(const LString& path, FileMode mode, int* handle);
// Creates a file, or empties one that is there, for writing.
ZEVDOOR_API int FileCreate(const LString& path, int* handle);
// Reads up to count bytes; *got gets how many came (0 at the end).
ZEVDOOR_API int FileRead(int handle, void* buffer, uint32_t count, uint32_t* got);
// Writes count bytes; *wrote gets how many went (fewer: the disk is full).
ZEVDOOR_API int FileWrite(int handle, const void* buffer, uint32_t count, uint32_t* wrote);
// Moves to offset from the start (whence 0), the position (1) or the end
// (2); *position (when given) gets the new position.
ZEVDOOR_API int FileSeek(int handle, int64_t offset, int whence, int64_t* position);
// The file's size in bytes.
ZEVDOOR_API int FileSize(int handle, int64_t* size);
ZEVDOOR_API int FileClose(int handle);
ZEVDOOR_API int FileDelete(const LString& path);
ZEVDOOR_API int FileRename(const LString& from, const LString& to);
// The path names a file or a directory.
ZEVDOOR_API bool FileExists(const LString& path);

// Stops the program for a failed file operation: one line on the local
// console naming the error and the file, the ending kRunTimeError and the
// error number as exit code. Does not return.
[[noreturn]] ZEVDOOR_API void RunTimeError(int code, const LString& path);

// Shows a text or ANSI file to both sides through SendText (output.h), its
// codes expanded. The name is looked for, in this order, in the shipped
// files of an installed door, the board's text-file directory, the door's
// own directory, the current directory and directory; the last place that
// has it wins. False when none has it or it cannot be opened. Endings: as
// SendText's.
ZEVDOOR_API bool ShowTextFile(const LString& name, const LString& directory);
// The places ShowTextFile looks for a name, in that order.
ZEVDOOR_API std::vector<LString> TextFilePlaces(const LString& name, const LString& directory);

// The current directory as DOS gives it (empty when it cannot be read).
ZEVDOOR_API LString CurrentDirectory();

}  // namespace door
