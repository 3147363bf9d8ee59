#include "platform/pc/fossil.h"

// Placeholder driver: ports open nothing; the real driver replaces it.
namespace platform::pc {

uint16_t Fossil::Init(int) {
  lastError = "no line";
  return 0;
}
void Fossil::Deinit(int port) {
  if (port >= 0 && port < kPorts) lines_[port].reset();
}
uint16_t Fossil::TransmitWait(int, uint8_t) { return 0; }
uint16_t Fossil::ReceiveWait(int) { return 0; }
uint16_t Fossil::Status(int) { return kStatusAlwaysSet; }
void Fossil::SetDtr(int, bool) {}
void Fossil::PurgeOutput(int) {}
void Fossil::PurgeInput(int) {}
uint16_t Fossil::WriteBlock(int, const uint8_t*, uint16_t count) { return count; }
int Fossil::PollFd(int port) const {
  return (port >= 0 && port < kPorts && lines_[port]) ? lines_[port]->PollFd() : -1;
}
void Fossil::AttachLine(int port, std::unique_ptr<host::Line> line) {
  if (port >= 0 && port < kPorts) lines_[port] = std::move(line);
}
host::Line* Fossil::LineOf(int port) const {
  return (port >= 0 && port < kPorts) ? lines_[port].get() : nullptr;
}

}  // namespace platform::pc
