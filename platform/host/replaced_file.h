// A small file that a door keeps replacing while readers look at it (the
// screen mirror, the node's state record). Each new content is written
// into a spare beside it (".NAME.spare", hidden), whose name is then
// swapped with the file's in one step, so a reader that opens the file
// gets one content whole; the old content is the next spare. The two
// files are reused, not made anew for every content. A reader that opened
// the file keeps a whole content as long as it reads within one pace of
// opening it: a file is written again two contents later at the soonest,
// and a content sooner than one pace after the last goes to a new file.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

struct stat;

namespace platform::host {

class ReplacedFile {
 public:
  // pace_ms: the time a reader is given to read what it opened.
  ReplacedFile(std::string path, int pace_ms);
  ~ReplacedFile();
  ReplacedFile(const ReplacedFile&) = delete;
  ReplacedFile& operator=(const ReplacedFile&) = delete;

  // Puts the bytes in the file's place; now_ms is the monotonic time. On
  // failure the files are let go (the next replace starts afresh) and
  // *error says what failed, where and why.
  bool Replace(const uint8_t* bytes, size_t n, int64_t now_ms, std::string* error);
  // Closes the files and removes the spare (a program may run long, or
  // this is the end: no spare is left lying).
  void Forget();

  const std::string& Path() const { return path_; }
  const std::string& SparePath() const { return sparePath_; }

 private:
  // An open file of ours and which inode it is.
  struct Kept {
    int fd = -1;
    uint64_t dev = 0, ino = 0;
  };

  bool OpenSpare(bool fresh, struct stat* st);
  bool Publish(bool overFile);

  std::string path_;
  std::string sparePath_;
  int paceMs_;
  // The file expected under the spare's name (checked before each use)
  // and the one last put under the file's.
  Kept spare_;
  Kept current_;
  // The spare's name may hold a file of ours, to remove at the end.
  bool spareNamed_ = false;
  // The file system swaps two names in one step.
  bool canExchange_ = true;
  int64_t lastPublishMs_ = 0;
  bool published_ = false;
};

// The spare's path for a file: its name with a dot before and ".spare"
// after, in the same directory (a swap of names stays on one file system).
std::string SparePathOf(const std::string& path);

// Reads a replaced file whole from one open: at most `cap` bytes into buf
// (a cap one byte above the longest content tells a longer file), *got
// the bytes read. *size, when given, is the size of the file that was
// read, beyond the cap too, so a reason can tell it; -1 when the file is
// no plain file and the cap was reached (its size is not known). A read
// that took longer than half of pace_ms (the reader was held up, and the
// file may have been written again under it) is made again, up to four
// times. False, with the reason, when the file cannot be opened or read,
// or every read was held up ("... to be sure of a whole " followed by
// `what`).
bool ReadReplacedFile(const std::string& path, void* buf, size_t cap, int pace_ms, const char* what,
                      size_t* got, std::string* why, int64_t* size = nullptr);

// "N bytes" for a size ReadReplacedFile gave; "more than `cap` - 1 bytes"
// when it is not known.
std::string SizeText(int64_t size, size_t cap);

}  // namespace platform::host
