// libFuzzer target for the telnet input parser: any bytes from a caller,
// cut into reads anywhere, must give the same data and answers as in one
// read, never more data than came in, and answers only as whole commands.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "platform/host/line_telnet.h"

using platform::host::TelnetParser;
namespace telnet = platform::host::telnet;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size) {
  if (size == 0) return 0;
  // The first byte chooses the length of the reads.
  size_t step = bytes[0] % 17 + 1;
  const uint8_t* input = bytes + 1;
  size_t n = size - 1;

  TelnetParser whole;
  std::string wholeData, wholeReply;
  whole.Offers();
  whole.Feed(input, n, &wholeData, &wholeReply);

  TelnetParser pieces;
  std::string data, reply;
  pieces.Offers();
  for (size_t at = 0; at < n; at += step) {
    size_t len = n - at < step ? n - at : step;
    pieces.Feed(input + at, len, &data, &reply);
  }

  if (data != wholeData || reply != wholeReply) std::abort();
  if (data.size() > n) std::abort();
  if (reply.size() % 3 != 0) std::abort();
  for (size_t i = 0; i < reply.size(); i += 3) {
    uint8_t iac = static_cast<uint8_t>(reply[i]);
    uint8_t verb = static_cast<uint8_t>(reply[i + 1]);
    if (iac != telnet::kIac || verb < telnet::kWill || verb > telnet::kDont) std::abort();
  }
  return 0;
}
