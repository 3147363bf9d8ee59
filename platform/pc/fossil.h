// The FOSSIL driver (INT 14h) of the emulated PC, over a host line. Each
// method is one driver function; port is the driver's port number (DX,
// 0 = COM1). Results are the register values the driver returns.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "platform/host/clock.h"
#include "platform/host/line.h"

namespace platform::pc {

// Status bits of function 03h.
inline constexpr uint16_t kStatusDataReady = 0x0100;    // AH bit 0
inline constexpr uint16_t kStatusOutputRoom = 0x2000;   // AH bit 5
inline constexpr uint16_t kStatusOutputEmpty = 0x4000;  // AH bit 6
inline constexpr uint16_t kStatusAlwaysSet = 0x0008;    // AL bit 3
inline constexpr uint16_t kStatusCarrier = 0x0080;      // AL bit 7
inline constexpr uint16_t kFossilSignature = 0x1954;

class Fossil {
 public:
  Fossil() = default;
  // 04h: opens the port's host line (ZEVDOOR_PORT<port+1>, in the character
  // set of ZEVDOOR_CHARSET<port+1>; auto probes the caller). AX = 1954h on
  // success; on failure lastError holds a one-line reason.
  uint16_t Init(int port);
  // 05h: closes the port's line.
  void Deinit(int port);
  // 01h: sends one byte, waiting for room (at most about a second on a
  // line that does not drain; then the byte is dropped). Returns the
  // status (AX).
  uint16_t TransmitWait(int port, uint8_t b);
  // 02h: waits for and returns one byte in AL, blocking on the line alone
  // (0 once the carrier has gone).
  uint16_t ReceiveWait(int port);
  // 03h: AH line status, AL modem status.
  uint16_t Status(int port);
  // The carrier bit of 03h alone: the carrier check after every text asks
  // the line for nothing else.
  bool CarrierDetect(int port);
  // The line's own carrier, whatever a signal from the board says: the
  // last bytes of an ending still reach a caller the board is ending.
  bool LineCarrier(int port);
  // 06h: AL = 1 raises DTR, 0 lowers it. Before DTR drops, what was
  // sent reaches the far end (DrainOutput for at most kDtrDrainMs): a
  // modem that hangs up takes the bytes still in the line with it.
  void SetDtr(int port, bool raise);
  static constexpr int kDtrDrainMs = 1000;
  // Sends what the driver holds for the port and waits until the line has
  // passed it on, a device's own queue included, at most ms and not past
  // a limit set by LimitWaits; what has not gone by then is dropped. True
  // when it all went (or there is no line).
  bool DrainOutput(int port, int ms);
  // 08h: sends what the driver holds for the port, as far as the line
  // takes it now; it does not wait for a line that does not drain.
  void FlushOutput(int port);
  // 09h, 0Ah.
  void PurgeOutput(int port);
  void PurgeInput(int port);
  // 19h: takes up to count bytes; returns how many (AX). When the line is
  // full it waits for room at most about 10 ms before reporting.
  uint16_t WriteBlock(int port, const uint8_t* buf, uint16_t count);

  // Descriptor to wait on for the port's input (-1 when none), and
  // whether bytes for it are still unsent.
  int PollFd(int port) const;
  bool Unsent(int port) const;
  // Every port's held output sent as far as its line takes it now.
  void FlushAll();
  // After a wait: the lines ask their descriptors afresh.
  void RefreshAll();
  // After a wait that polled the port's descriptor: the line takes the
  // answer as its look (Line::Polled).
  void Polled(int port, int events, int revents);
  // From now on, the waits for room on a full line last at most ms
  // together; after that, bytes that cannot go out are dropped (a serial
  // line's output flushed). An ending calls this so that a caller who does
  // not read cannot hold it up. A later call does not extend the limit.
  void LimitWaits(int ms);
  // Sends every port's held output, waiting for a line that drains slowly
  // at most ms (and not past a limit set by LimitWaits); what is left is
  // dropped. At exit.
  void Drain(int ms);
  // Puts a line in place of what Init would open (tests, listen:).
  void AttachLine(int port, std::unique_ptr<host::Line> line);
  host::Line* LineOf(int port) const;

  std::string lastError;

 private:
  static constexpr int kPorts = 8;
  // Carrier as the driver reports it: the line's, and lost once the board
  // has signalled the door to end.
  bool Carrying(host::Line* line) const;
  // True once the time set by LimitWaits has passed.
  bool WaitsUsedUp() const;
  // Drops what a line that does not drain still holds.
  void GiveUp(host::Line* line);
  // How long a drain of ms may wait from now, the ending's limit kept.
  int DrainTime(int ms) const;
  std::unique_ptr<host::Line> lines_[kPorts];
  int64_t waitLimitMs_ = -1;
};

}  // namespace platform::pc
