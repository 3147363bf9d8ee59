#include "app/text_reader.h"

#include <zevdoor/files.h>

namespace app {

namespace {

constexpr uint8_t kCr = 13;
constexpr uint8_t kLf = 10;
constexpr uint8_t kCtrlZ = 26;

// Makes sure a byte is waiting, reading the next chunk when the buffer is
// used up; false at the end of the file. A failed read counts as the end.
bool Refill(TextReader* reader) {
  if (reader->next < reader->fill) return true;
  if (reader->exhausted || reader->handle < 0) return false;
  uint32_t got = 0;
  int error = door::FileRead(reader->handle, reader->buffer.data(),
                             static_cast<uint32_t>(reader->buffer.size()), &got);
  reader->next = 0;
  reader->fill = error == 0 ? static_cast<int>(got) : 0;
  if (reader->fill == 0) reader->exhausted = true;
  return reader->fill > 0;
}

// The next byte without taking it; only after Refill said true.
uint8_t Peek(const TextReader* reader) {
  return reader->buffer[reader->next];
}

}  // namespace

int OpenTextReader(const LString& path, TextReader* reader) {
  *reader = TextReader{};
  return door::FileOpen(path, door::FileMode::kRead, &reader->handle);
}

void CloseTextReader(TextReader* reader) {
  if (reader->handle >= 0) door::FileClose(reader->handle);
  reader->handle = -1;
  reader->exhausted = true;
  reader->fill = reader->next = 0;
}

bool TextReaderAtEnd(TextReader* reader) {
  return !Refill(reader) || Peek(reader) == kCtrlZ;
}

LString ReadTextLine(TextReader* reader) {
  LString line;
  while (Refill(reader)) {
    uint8_t c = Peek(reader);
    if (c == kCtrlZ) break;
    ++reader->next;
    if (c == kLf) break;
    if (c == kCr) {
      if (Refill(reader) && Peek(reader) == kLf) ++reader->next;
      break;
    }
    line += c;  // past 255 characters the rest of the line is dropped
  }
  return line;
}

}  // namespace app
