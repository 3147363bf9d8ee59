#include <zevdoor/files.h>

#include <cstring>

#include "app/lastcall.h"

namespace app {

namespace {

// Records read ahead in one go: enough that a file of a hundred thousand
// records takes a few hundred reads, small enough to stay in the cache.
constexpr size_t kChunkRecords = 256;
constexpr size_t kChunkBytes = kChunkRecords * LastCallRecord::kSize;

void TakeSize(LastCallFile* file) {
  int error = door::FileSize(file->handle, &file->size);
  if (error != 0) door::RunTimeError(error, file->path);
}

// Moves what is left of the buffer to its front and reads behind it as
// much as the buffer holds. Where the file ends is decided by its size, not
// by what a read returns: a shorter answer (the file shrank) keeps what
// came, and the missing record is reported by ReadLastCall.
void Refill(LastCallFile* file) {
  size_t left = file->fill - file->next;
  std::memmove(file->buffer.data(), file->buffer.data() + file->next, left);
  file->next = 0;
  file->fill = left;
  uint32_t got = 0;
  int error = door::FileRead(file->handle, file->buffer.data() + left,
                             static_cast<uint32_t>(kChunkBytes - left), &got);
  if (error != 0) door::RunTimeError(error, file->path);
  file->fill += got;
}

}  // namespace

void OpenLastCallFile(const LString& path, LastCallFile* file) {
  *file = LastCallFile{};
  file->path = path;
  file->buffer.resize(kChunkBytes);
  int error = door::FileOpen(path, door::FileMode::kRead, &file->handle);
  if (error != 0) door::RunTimeError(error, path);
  TakeSize(file);
}

bool LastCallFileAtEnd(const LastCallFile& file) {
  return file.position >= file.size;
}

void ReadLastCall(LastCallFile* file, LastCallRecord* record) {
  if (file->fill - file->next < LastCallRecord::kSize) Refill(file);
  if (file->fill - file->next < LastCallRecord::kSize)
    door::RunTimeError(door::kErrReadPastEnd, file->path);
  std::memcpy(record->bytes.data(), file->buffer.data() + file->next, LastCallRecord::kSize);
  file->next += LastCallRecord::kSize;
  file->position += static_cast<int64_t>(LastCallRecord::kSize);
}

void RewindLastCallFile(LastCallFile* file) {
  int error = door::FileSeek(file->handle, 0, 0, nullptr);
  if (error != 0) door::RunTimeError(error, file->path);
  file->position = 0;
  file->next = file->fill = 0;
  TakeSize(file);
}

void CloseLastCallFile(LastCallFile* file) {
  if (file->handle >= 0) door::FileClose(file->handle);
  file->handle = -1;
  file->next = file->fill = 0;
}

}  // namespace app
