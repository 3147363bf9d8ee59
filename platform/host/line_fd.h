// A line on a host descriptor: a connected socket, a pty or a serial
// device. Reads and writes never block. Received bytes wait in a bounded
// queue until the door takes them; bytes to send collect in an output
// buffer and go out in one write when the door flushes or the buffer holds
// 4 KB. The telnet line builds on this one.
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
  bool Flush() override;
  size_t Unsent() const override;
  void WaitWritable(int ms) override;
  // A terminal's own queue too: the device has sent the bytes to the far
  // end (tcdrain, in a thread of its own so that a stalled line is waited
  // on only as long as the bound).
  bool Drain(int ms) override;
  bool ByteReady() override;
  int ReadByte() override;
  bool Carrier() override;
  void Refresh() override { askedMs_ = kNever; }
  void Polled(int events, int revents) override;
  void SetDtr(bool on) override;
  void PurgeInput() override;
  void PurgeOutput() override;
  int PollFd() const override;
  // A program the door runs may use the descriptor as it is.
  int ChildFd() const override { return PollFd(); }
  // One poll that asks for no input (a socket's end of input, a hang-up)
  // and, on a modem line, DCD.
  bool CarrierUnread() override;
  // While a program's bytes are relayed nothing the caller sends is
  // dropped: the descriptor is read only as far as the queue has room, and
  // the caller waits meanwhile.
  void SetRelaying(bool on) override { relaying_ = on; }

  // Most received bytes held; when more arrive the oldest go, so that the
  // key a caller presses after a flood is the one the door sees.
  static constexpr size_t kInputLimit = 64 * 1024;
  // Bytes read from the descriptor at most in one look, so that a caller
  // who sends without end cannot hold the door in a read loop.
  static constexpr size_t kReadPerLook = 1024 * 1024;
  // The output buffer is sent when it holds this much, and takes no more
  // bytes than kOutputLimit while the line does not drain.
  static constexpr size_t kFlushAt = 4096;
  static constexpr size_t kOutputLimit = 8192;
  // The descriptor is asked (one poll, a read only when it has bytes) at
  // most this often, unless Refresh was called.
  static constexpr int kAskIntervalMs = 20;

 protected:
  // Takes bytes just read from the descriptor; the plain line queues them
  // as they are, the telnet line filters them first.
  virtual void Received(const uint8_t* bytes, size_t n);
  // Sends the first n bytes of the output buffer's data as far as the line
  // takes them now; returns how many data bytes went. The telnet line
  // escapes them on the way.
  virtual size_t SendData(const uint8_t* data, size_t n);
  // Queues received bytes, the oldest dropped past the input limit.
  void QueueInput(const uint8_t* bytes, size_t n);
  // Sends bytes as the descriptor takes them now; a hard error ends the
  // connection. Returns how many went.
  size_t SendRaw(const uint8_t* data, size_t n);
  // Reads what the descriptor holds now, in large pieces (at most
  // kReadPerLook); true when anything was read.
  bool Fill();
  bool Alive() const { return fd_ >= 0 && !gone_; }

 private:
  static constexpr int64_t kNever = -1000000;
  // One look at the descriptor: a poll, then a read when it has bytes; a
  // hang-up or an error the poll reports ends the carrier.
  void Ask();
  void AskIfDue();
  // Ends the connection on our side: hang-up or a dead descriptor.
  void Drop();
  void Restore();
  // Waits at most ms for the terminal to send what its queue holds.
  bool DrainDevice(int ms);

  int fd_;
  bool owned_;
  bool gone_ = false;    // nothing more can be read or sent
  bool hungUp_ = false;  // the other side has gone (bytes may still be queued)
  bool carrier_ = true;  // DCD as last asked
  bool socket_ = false;
  bool terminal_ = false;
  bool modemLines_ = false;
  bool relaying_ = false;
  int savedFlags_ = -1;
  bool termiosSaved_ = false;
  int64_t askedMs_ = kNever;
  struct termios savedTermios_ {};
  std::deque<uint8_t> input_;
  std::string output_;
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
