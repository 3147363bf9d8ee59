// A line on a host descriptor: a connected socket, a pty or a serial
// device. Reads and writes never block; received bytes wait in a bounded
// queue until the door takes them. The telnet line builds on this one.
#pragma once

#include <termios.h>

#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <string>

#include "platform/host/line.h"

namespace platform::host {

class FdLine : public Line {
 public:
  // owned: the line opened the descriptor and closes it at the end;
  // otherwise it was inherited and is handed back as it was found.
  FdLine(int fd, bool owned);
  ~FdLine() override;
  FdLine(const FdLine&) = delete;
  FdLine& operator=(const FdLine&) = delete;

  // Makes the descriptor non-blocking and a terminal raw (speed as set).
  // False with *error when the descriptor is neither a connected socket
  // nor a terminal.
  bool Prepare(std::string* error);

  size_t Write(const uint8_t* data, size_t n) override;
  void WaitWritable(int ms) override;
  bool ByteReady() override;
  int ReadByte() override;
  bool Carrier() override;
  void SetDtr(bool on) override;
  void PurgeInput() override;
  void PurgeOutput() override;
  int PollFd() const override;
  // A program the door runs may use the descriptor as it is.
  int ChildFd() const override { return PollFd(); }

  // Most received bytes held before reading from the descriptor pauses.
  static constexpr size_t kInputLimit = 64 * 1024;

 protected:
  // Takes bytes just read from the descriptor; the plain line queues them
  // as they are, the telnet line filters them first.
  virtual void Received(const uint8_t* bytes, size_t n);
  void QueueInput(uint8_t b) { input_.push_back(b); }
  // Sends bytes as the descriptor takes them now; a hard error ends the
  // connection. Returns how many went.
  size_t SendRaw(const uint8_t* data, size_t n);
  // Reads what the descriptor holds now (up to the input limit); true when
  // anything was read.
  bool Fill();
  bool Alive() const { return fd_ >= 0 && !gone_; }

 private:
  // Ends the connection on our side: hang-up or a dead descriptor.
  void Drop();
  void Restore();

  int fd_;
  bool owned_;
  bool gone_ = false;
  bool socket_ = false;
  bool terminal_ = false;
  bool modemLines_ = false;
  int savedFlags_ = -1;
  bool termiosSaved_ = false;
  struct termios savedTermios_ {};
  std::deque<uint8_t> input_;
};

// A descriptor number as "fd:N" and "telnet:N" give it: digits only. False
// with *error otherwise.
bool ParseDescriptor(const std::string& text, int* fd, std::string* error);
// Checks that descriptor fd is open; false with *error when not.
bool DescriptorOpen(int fd, std::string* error);

// fd:N: an inherited connected socket or terminal.
std::unique_ptr<Line> OpenFdLine(const std::string& number, std::string* error);
// A device path: a serial port or a pty.
std::unique_ptr<Line> OpenDeviceLine(const std::string& path, std::string* error);

}  // namespace platform::host
