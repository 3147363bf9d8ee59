// The writing end of a node's key FIFO (its ZEVDOOR_KEYS), for a viewer
// that types into the node: the single view with --keys and a seat of
// the overview.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace zevview {

// Keys not yet taken by the door; a door that stops reading does not
// make the viewer hold more than this.
inline constexpr size_t kMaxPendingKeys = 4096;

// The FIFO is opened when there is something to send, so the viewer may
// start before the door and outlive it; keys typed while no door reads
// the FIFO are dropped, since a door that starts later must not find
// stale keys.
class KeySink {
 public:
  explicit KeySink(std::string path) : path_(std::move(path)) {}
  ~KeySink() { Close(); }
  KeySink(const KeySink&) = delete;
  KeySink& operator=(const KeySink&) = delete;

  // The FIFO exists (it is made when missing) and is one; else the reason.
  std::string Prepare();
  // Queues typed bytes and sends what the door takes now. False when they
  // could not be delivered (no door reads the FIFO, or too many wait).
  bool Send(const uint8_t* bytes, size_t n);
  // Sends what waits; false when the door has gone and the keys are lost.
  bool Flush();
  // Descriptor to wait on while keys are pending, -1 otherwise.
  int WaitFd() const { return pending_.empty() ? -1 : fd_; }
  const std::string& Path() const { return path_; }
  void Close();

 private:
  void Open();

  std::string path_;
  int fd_ = -1;
  std::string pending_;
};

}  // namespace zevview
