#include "door/frame/fossil_ops.h"

#include <cstring>

#include "door/frame/session.h"
#include "door/input/watch.h"
#include "platform/pc/pc.h"

namespace door {

namespace {

// The block write's own buffer; its one caller passes at most 255 bytes.
constexpr uint16_t kBlockBufferSize = 2000;
// The watch runs on every this many rounds of a block write, so that a line
// that never drains still meets the time limit and the inactivity check.
constexpr int kRoundsPerWatch = 25;

// How long the writes of an ending may wait for the line, all together.
constexpr int kEndingWriteMs = 1000;

// The caller's terminal as the door found it: the attributes reset and the
// line ended, so that what the caller sees after the door (the board's
// next screen, a shell prompt once the connection is closed) is neither
// black on black nor in mid-line. A line the door has ended already is not
// ended again, which would scroll the ending's notice up by a row.
constexpr uint8_t kTerminalDefaults[] = {0x1B, '[', '0', 'm', '\r', '\n'};
constexpr uint16_t kAttributesReset = 4;
constexpr uint16_t kLineEnd = '\r' << 8 | '\n';

// Notes bytes handed to the driver for the caller.
void Sent(const uint8_t* bytes, uint16_t count) {
  if (count == 0) return;
  Session.CallerTerminalUsed = true;
  for (uint16_t i = count > 2 ? count - 2 : 0; i < count; ++i)
    Session.CallerLastBytes = static_cast<uint16_t>(Session.CallerLastBytes << 8 | bytes[i]);
}

// The driver's port number (DX): the session's port less one.
int DriverPort() {
  return Session.FossilPort - 1;
}

platform::pc::Fossil& Driver() {
  return platform::pc::ThePc().Int14();
}

}  // namespace

bool FossilStart() {
  // Started again after a program that had the caller's line: what it left
  // on the caller's terminal is not known, so the ending resets it in full.
  if (Driver().LineOf(DriverPort())) {
    Session.CallerTerminalUsed = true;
    Session.CallerLastBytes = 0;
  }
  return Driver().Init(DriverPort()) == platform::pc::kFossilSignature;
}

void FossilWriteBlock(uint16_t count, const uint8_t* buffer) {
  // The buffer lives on the stack: the watch run from inside the loop may
  // send text itself, and so come back here before this block is done.
  uint8_t block[kBlockBufferSize];
  if (count > kBlockBufferSize) count = kBlockBufferSize;
  Sent(buffer, count);
  if (count > 0) std::memcpy(block, buffer, count);
  uint16_t next = 0;
  uint16_t remaining = count;
  int rounds = 0;
  int32_t second = -1;
  do {
    if (++rounds == kRoundsPerWatch) {
      rounds = 0;
      if (Session.DoorDataLoaded) WatchTick();
    }
    uint16_t took = Driver().WriteBlock(DriverPort(), block + next, remaining);
    if (took > remaining) took = remaining;  // a driver never takes more than it was given
    next = static_cast<uint16_t>(next + took);
    remaining = static_cast<uint16_t>(remaining - took);
    // A full line: the driver waited for it. The watch does its full
    // check once a second meanwhile, so the status bar stays current and a
    // caller who does not read still meets the limits on time.
    if (took == 0 && remaining != 0 && Session.DoorDataLoaded) {
      int32_t now = SecondsOfDay();
      if (second >= 0 && now != second) {
        WatchDue();
        WatchTick();
        platform::pc::ThePc().Present(false);
      }
      second = now;
    }
  } while (remaining != 0);
}

void FossilSetDtr(bool raise) {
  // Lowering DTR drops the line (a socket's at once): the caller's
  // terminal is put back in its defaults first.
  if (!raise) FossilLeaveTerminal();
  Driver().SetDtr(DriverPort(), raise);
}

bool FossilCarrier() {
  return Driver().CarrierDetect(DriverPort());
}

bool FossilCharReady() {
  return (Driver().Status(DriverPort()) & platform::pc::kStatusDataReady) != 0;
}

uint8_t FossilReadChar() {
  return static_cast<uint8_t>(Driver().ReceiveWait(DriverPort()) & 0xFF);
}

void FossilSendChar(uint8_t b) {
  Sent(&b, 1);
  Driver().TransmitWait(DriverPort(), b);
}

void FossilPurgeOutput() {
  Driver().PurgeOutput(DriverPort());
}

void FossilPurgeInput() {
  Driver().PurgeInput(DriverPort());
}

void FossilFlushOutput() {
  Driver().FlushOutput(DriverPort());
}

void FossilEndingBegins() {
  Driver().LimitWaits(kEndingWriteMs);
}

void FossilDrainOutput() {
  FossilEndingBegins();
  if (Session.LocalMode) return;
  Driver().DrainOutput(DriverPort(), kEndingWriteMs);
}

void FossilLeaveTerminal() {
  if (!Session.CallerTerminalUsed) return;
  Session.CallerTerminalUsed = false;
  // A line without carrier has no caller to tell (a modem in command mode
  // would only take the bytes for a command).
  if (!Driver().LineCarrier(DriverPort())) return;
  // An ending: a line that does not drain holds this up no longer than
  // the ending's writes may wait in all; the driver then drops the bytes.
  FossilEndingBegins();
  const uint8_t* next = kTerminalDefaults;
  uint16_t remaining =
      Session.CallerLastBytes == kLineEnd ? kAttributesReset : sizeof kTerminalDefaults;
  while (remaining != 0) {
    uint16_t took = Driver().WriteBlock(DriverPort(), next, remaining);
    if (took > remaining) took = remaining;
    next += took;
    remaining = static_cast<uint16_t>(remaining - took);
  }
}

}  // namespace door
