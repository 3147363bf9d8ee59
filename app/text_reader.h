// A DOS text file read line by line, in buffered chunks: a line ends at CR,
// LF or CR LF, and a Ctrl-Z ends the file as it does in DOS text files.
#pragma once

#include <zevdoor/lstring.h>

#include <array>
#include <cstdint>

namespace app {

using door::LString;

struct TextReader {
  int handle = -1;
  std::array<uint8_t, 4096> buffer{};
  int fill = 0;            // bytes in the buffer
  int next = 0;            // the next byte not yet taken
  bool exhausted = false;  // the file gave no more bytes (its end, or a failed read)
};

// Opens a DOS path for reading; the DOS error number, 0 on success.
int OpenTextReader(const LString& path, TextReader* reader);
void CloseTextReader(TextReader* reader);
// True at the file's physical end or at a Ctrl-Z.
bool TextReaderAtEnd(TextReader* reader);
// The next line without its line end. At most 255 characters are kept; the
// rest of a longer line is skipped. A Ctrl-Z ends the line and stays
// unread, so the file is at its end after it. NUL bytes are ordinary
// characters.
LString ReadTextLine(TextReader* reader);

}  // namespace app
