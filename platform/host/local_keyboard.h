// The sysop's local keyboard: the terminal at standard input and the file
// or FIFO that ZEVDOOR_KEYS names, each through its own key decoder, into
// one queue of PC key bytes. Nothing blocks: sources are read when the PC
// asks whether a key is waiting.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "platform/host/key_decoder.h"
#include "platform/host/keyboard.h"

namespace platform::host {

class LocalKeyboard : public Keyboard {
 public:
  // Sources are read only while fewer key bytes than this are queued, so
  // a long file or a fast writer cannot fill memory.
  static constexpr size_t kQueueLimit = 1024;

  LocalKeyboard() = default;
  ~LocalKeyboard() override;
  LocalKeyboard(const LocalKeyboard&) = delete;
  LocalKeyboard& operator=(const LocalKeyboard&) = delete;

  // Adds a terminal or another stream that is read while it has bytes
  // (the keyboard does not close it).
  void AddStream(int fd);
  // Adds the keys path: a FIFO (writers may come and go), a regular file
  // (read to its end once) or a character device. False and an error text
  // when it cannot be opened.
  bool AddPath(const std::string& path, std::string* error);

  bool KeyReady(int64_t now_ms) override;
  uint8_t TakeKey() override;
  int PollFds(int* fds, int max) override;
  int PendingTimeoutMs(int64_t now_ms) override;

 private:
  struct Source {
    int fd = -1;
    int dummyWriter = -1;  // keeps a FIFO from reporting the end when its writers leave
    bool owned = false;    // the keyboard opened it and closes it
    bool polled = true;    // false for a regular file, which is always readable
    KeyDecoder decoder;
  };

  void ReadSources(int64_t now_ms);
  void Close(Source& s);

  static constexpr int kMaxSources = 2;
  Source sources_[kMaxSources];
  int count_ = 0;
  KeyQueue queue_;
};

}  // namespace platform::host
