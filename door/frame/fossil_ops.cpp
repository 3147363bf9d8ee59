#include "door/frame/fossil_ops.h"

#include "door/frame/session.h"
#include "platform/pc/pc.h"

// Placeholder bodies; the FOSSIL module replaces them.
namespace door {

namespace {
int DriverPort() { return Session.FossilPort - 1; }
}

bool FossilStart() {
  return platform::pc::ThePc().Int14().Init(DriverPort()) == platform::pc::kFossilSignature;
}
void FossilWriteBlock(uint16_t count, const uint8_t* buffer) {
  platform::pc::ThePc().Int14().WriteBlock(DriverPort(), buffer, count);
}
void FossilSetDtr(bool raise) { platform::pc::ThePc().Int14().SetDtr(DriverPort(), raise); }
bool FossilCarrier() {
  return platform::pc::ThePc().Int14().Status(DriverPort()) & platform::pc::kStatusCarrier;
}
bool FossilCharReady() {
  return platform::pc::ThePc().Int14().Status(DriverPort()) & platform::pc::kStatusDataReady;
}
uint8_t FossilReadChar() {
  return static_cast<uint8_t>(platform::pc::ThePc().Int14().ReceiveWait(DriverPort()));
}
void FossilSendChar(uint8_t b) { platform::pc::ThePc().Int14().TransmitWait(DriverPort(), b); }
void FossilPurgeOutput() { platform::pc::ThePc().Int14().PurgeOutput(DriverPort()); }
void FossilPurgeInput() { platform::pc::ThePc().Int14().PurgeInput(DriverPort()); }

}  // namespace door
