#include "platform/pc/fossil.h"

#include "platform/host/signals.h"
#include "platform/pc/pc.h"

namespace platform::pc {

namespace {

// The longest a full line is waited on in one call of 19h.
constexpr int kFullLineWaitMs = 10;
// 01h gives up on a byte after this many such waits (about a second) on a
// line that stays connected but never drains, rather than hang the door:
// by then it holds kilobytes the caller has not read.
constexpr int kTransmitRounds = 100;
// 02h looks at the carrier at least this often while it waits.
constexpr int kReceiveSliceMs = 100;

std::string PortVariable(int port) {
  return "ZEVDOOR_PORT" + std::to_string(port + 1);
}

}  // namespace

host::Line* Fossil::LineOf(int port) const {
  return (port >= 0 && port < kPorts) ? lines_[port].get() : nullptr;
}

bool Fossil::Carrying(host::Line* line) const {
  return line && !host::HangupSignalled() && line->Carrier();
}

uint16_t Fossil::Init(int port) {
  if (port < 0 || port >= kPorts) {
    lastError = PortVariable(port) + ": no such port (1 to " + std::to_string(kPorts) + ")";
    return 0;
  }
  // A port already open stays as it is: starting the driver again after an
  // outside program must not drop the caller or wait for a new one.
  if (!lines_[port]) {
    std::string why;
    std::unique_ptr<host::Line> line = host::OpenPortLine(port, &why);
    if (!line) {
      lastError = why;
      return 0;
    }
    lines_[port] = std::move(line);
  }
  lastError.clear();
  return kFossilSignature;
}

void Fossil::Deinit(int port) {
  if (port < 0 || port >= kPorts || !lines_[port]) return;
  lines_[port]->Flush();
  lines_[port].reset();
}

bool Fossil::WaitsUsedUp() const {
  return waitLimitMs_ >= 0 && ThePc().Clock().MonotonicMs() >= waitLimitMs_;
}

void Fossil::GiveUp(host::Line* line) {
  line->PurgeOutput();
}

uint16_t Fossil::TransmitWait(int port, uint8_t b) {
  host::Line* line = LineOf(port);
  for (int round = 0; line && round < kTransmitRounds; ++round) {
    if (line->Write(&b, 1) == 1 || !Carrying(line)) break;
    if (WaitsUsedUp()) {
      GiveUp(line);
      break;
    }
    line->WaitWritable(kFullLineWaitMs);
  }
  return Status(port);
}

uint16_t Fossil::ReceiveWait(int port) {
  host::Line* line = LineOf(port);
  while (line) {
    if (line->ByteReady()) {
      int b = line->ReadByte();
      if (b >= 0) return static_cast<uint16_t>(b & 0xFF);
    }
    if (!Carrying(line)) break;
    ThePc().ReleaseTimeSlice(kReceiveSliceMs, WakeOn::kLine);
  }
  return 0;
}

uint16_t Fossil::Status(int port) {
  uint16_t status = kStatusAlwaysSet;
  host::Line* line = LineOf(port);
  if (!line) return status;
  // Output goes straight to the host, which buffers it: room and empty.
  status |= kStatusOutputRoom | kStatusOutputEmpty;
  if (line->ByteReady()) status |= kStatusDataReady;
  if (Carrying(line)) status |= kStatusCarrier;
  return status;
}

bool Fossil::CarrierDetect(int port) {
  return Carrying(LineOf(port));
}

bool Fossil::LineCarrier(int port) {
  host::Line* line = LineOf(port);
  return line && line->Carrier();
}

void Fossil::SetDtr(int port, bool raise) {
  host::Line* line = LineOf(port);
  if (!line) return;
  if (!raise) DrainOutput(port, kDtrDrainMs);
  line->SetDtr(raise);
}

// The time a drain of ms may take from now: no later than the ending's
// limit, when one is set.
int Fossil::DrainTime(int ms) const {
  const int64_t now = ThePc().Clock().MonotonicMs();
  int64_t end = now + (ms < 0 ? 0 : ms);
  if (waitLimitMs_ >= 0 && waitLimitMs_ < end) end = waitLimitMs_;
  return end > now ? static_cast<int>(end - now) : 0;
}

bool Fossil::DrainOutput(int port, int ms) {
  host::Line* line = LineOf(port);
  if (!line) return true;
  if (line->Drain(DrainTime(ms))) return true;
  GiveUp(line);
  return false;
}

void Fossil::FlushOutput(int port) {
  if (host::Line* line = LineOf(port)) line->Flush();
}

void Fossil::PurgeOutput(int port) {
  if (host::Line* line = LineOf(port)) line->PurgeOutput();
}

void Fossil::PurgeInput(int port) {
  if (host::Line* line = LineOf(port)) line->PurgeInput();
}

uint16_t Fossil::WriteBlock(int port, const uint8_t* buf, uint16_t count) {
  host::Line* line = LineOf(port);
  // Nowhere to send (no line, carrier gone): the bytes count as taken and
  // are lost, so that the caller's write loop ends and its carrier check
  // comes next.
  if (!line) return count;
  size_t took = line->Write(buf, count);
  if (took == 0 && count > 0) {
    if (!Carrying(line)) return count;
    // An ending that has waited long enough: the bytes are lost.
    if (WaitsUsedUp()) {
      GiveUp(line);
      return count;
    }
    // Full: wait a little for room, so that a caller looping on this
    // function does not spin.
    line->WaitWritable(kFullLineWaitMs);
  }
  return static_cast<uint16_t>(took);
}

int Fossil::PollFd(int port) const {
  host::Line* line = LineOf(port);
  return line ? line->PollFd() : -1;
}

bool Fossil::Unsent(int port) const {
  host::Line* line = LineOf(port);
  return line && line->Unsent() > 0;
}

void Fossil::FlushAll() {
  for (auto& line : lines_)
    if (line && line->Unsent() > 0) line->Flush();
}

void Fossil::RefreshAll() {
  for (auto& line : lines_)
    if (line) line->Refresh();
}

void Fossil::Polled(int port, int events, int revents) {
  if (host::Line* line = LineOf(port)) line->Polled(events, revents);
}

void Fossil::LimitWaits(int ms) {
  if (waitLimitMs_ < 0) waitLimitMs_ = ThePc().Clock().MonotonicMs() + ms;
}

void Fossil::Drain(int ms) {
  for (int port = 0; port < kPorts; ++port)
    if (lines_[port]) DrainOutput(port, ms);
}

void Fossil::AttachLine(int port, std::unique_ptr<host::Line> line) {
  if (port >= 0 && port < kPorts) lines_[port] = std::move(line);
}

}  // namespace platform::pc
