// The caller's line as the host provides it: a serial device, an inherited
// socket or pty, a telnet connection. The FOSSIL driver of the emulated PC
// sits on top of one of these.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace platform::host {

class Line {
 public:
  virtual ~Line() = default;
  // Takes as many bytes as the line's output buffer has room for now,
  // without blocking, and returns how many (0 when the buffer is full or
  // the line gone). The bytes go out in one write at the next Flush, or
  // as soon as the buffer holds 4 KB.
  virtual size_t Write(const uint8_t* data, size_t n) = 0;
  // Sends what the output buffer holds, as far as the line takes it now
  // without blocking; true when nothing is left unsent.
  virtual bool Flush() { return true; }
  // Bytes taken by Write and not yet sent.
  virtual size_t Unsent() const { return 0; }
  // Blocks until the line can take bytes again or ms have passed.
  virtual void WaitWritable(int ms) = 0;
  // Sends what the output buffer holds and waits until the line has passed
  // it on (a device: its own queue sent to the far end as well), at most
  // ms; true when it all went. A line that has lost its caller, or stays
  // full, gives up at once or at the bound: it never holds the door longer.
  virtual bool Drain(int ms);
  // True when a received byte is waiting. Asks the descriptor at most
  // every few milliseconds, or at once after Refresh.
  virtual bool ByteReady() = 0;
  // The next received byte, or -1 when none is waiting.
  virtual int ReadByte() = 0;
  // Carrier: DCD on a modem line; "still connected" on a socket. Asks the
  // line with one poll and no read, at most every few milliseconds.
  virtual bool Carrier() = 0;
  // Makes the next ByteReady or Carrier ask the descriptor itself (after
  // a wait in which it may have become readable or hung up).
  virtual void Refresh() {}
  // After a wait that polled PollFd() for `events` (poll's bits) and got
  // `revents` back: a line that can read its state from that answer takes
  // it as its own look, so the next ByteReady or Carrier need not poll
  // again; any other line is refreshed.
  virtual void Polled(int events, int revents) {
    (void)events;
    (void)revents;
    Refresh();
  }
  // Raises or lowers DTR; lowering it on a socket hangs the caller up.
  // Unsent output goes first.
  virtual void SetDtr(bool on) = 0;
  virtual void PurgeInput() = 0;
  // Sends what the line takes now, then drops what is still unsent.
  virtual void PurgeOutput() = 0;
  // Descriptor to wait on for input, -1 when there is none.
  virtual int PollFd() const = 0;

  // --- For a program the door runs on the caller's line ---
  // The descriptor such a program may use as the line itself, or -1 when
  // the door must stay in between (telnet: IAC doubling, commands) and
  // relays the bytes instead.
  virtual int ChildFd() const { return -1; }
  // Carrier for a line whose descriptor a program reads itself: asked
  // without reading a byte, so that none of the program's input is taken.
  virtual bool CarrierUnread() { return Carrier(); }
  // The line a relayed program's bytes go through: this one, without the
  // caller's character set around it, since a program's bytes are its own.
  virtual Line* ProgramLine() { return this; }
  // While a program's bytes are relayed the line changes nothing but its
  // transport's own layer (telnet: a CR pair the caller sends stays whole
  // where that layer allows).
  virtual void SetRelaying(bool on) { (void)on; }
};

// Opens the line a ZEVDOOR_PORT<n> value names: a device path, "fd:N",
// "telnet:N" or "listen:[HOST:]PORT". On failure returns null and sets
// *error to a one-line reason.
std::unique_ptr<Line> OpenLine(const std::string& value, std::string* error);

// The line value for FOSSIL port number `port` (0 = COM1): the value of
// ZEVDOOR_PORT<port+1>, else /dev/ttyS<port>.
std::string LineSpecForPort(int port);

// Opens the line of FOSSIL port `port` (0 = COM1): the ZEVDOOR_PORT<port+1>
// line in the character set ZEVDOOR_CHARSET<port+1> names. On failure
// returns null and sets *error to a one-line reason naming the variable.
std::unique_ptr<Line> OpenPortLine(int port, std::string* error);

}  // namespace platform::host
