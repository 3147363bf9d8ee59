// The telnet side of a line: the input parser that strips commands and
// answers option requests, and the line that doubles IAC on output.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "platform/host/line_fd.h"

namespace platform::host {

namespace telnet {
inline constexpr uint8_t kSe = 240;
inline constexpr uint8_t kSb = 250;
inline constexpr uint8_t kWill = 251;
inline constexpr uint8_t kWont = 252;
inline constexpr uint8_t kDo = 253;
inline constexpr uint8_t kDont = 254;
inline constexpr uint8_t kIac = 255;
inline constexpr uint8_t kOptBinary = 0;
inline constexpr uint8_t kOptEcho = 1;
inline constexpr uint8_t kOptSuppressGoAhead = 3;
}  // namespace telnet

// Telnet input as a state machine that keeps its state between reads.
// The door's own side takes BINARY, ECHO and SUPPRESS-GO-AHEAD; the caller's
// side may take BINARY and SUPPRESS-GO-AHEAD; every other option is refused.
// An answer is sent only when an option's state changes, so two sides that
// disagree never bounce requests back and forth.
class TelnetParser {
 public:
  // The door's offers at the start of a connection (WILL ECHO, WILL SGA,
  // WILL BINARY, DO BINARY); marks them as asked.
  std::string Offers();
  // Parses received bytes: the caller's data goes to *data (IAC IAC as one
  // 255; CR NUL as CR unless the caller sends in binary mode, where it is
  // two data bytes; CR LF as CR for the door's own keys), the answers the
  // door owes to *reply.
  void Feed(const uint8_t* bytes, size_t n, std::string* data, std::string* reply);
  // Whether an option is in force on the door's side, or on the caller's.
  bool LocalOn(uint8_t option) const { return local_[option].on; }
  bool RemoteOn(uint8_t option) const { return remote_[option].on; }
  // While a program's bytes are relayed, CR LF stays two bytes: the pair
  // is the caller's own data, not one key for the door.
  void SetTransparent(bool on) {
    transparent_ = on;
    afterCr_ = false;
  }

 private:
  enum class State { kData, kCommand, kOption, kSub, kSubCommand };
  struct OptionState {
    bool on = false;
    bool asked = false;  // our request is out, its answer not yet in
  };
  void Negotiate(uint8_t verb, uint8_t option, std::string* reply);
  void Agree(OptionState& s, bool allowed, uint8_t option, uint8_t yes, uint8_t no,
             std::string* reply);
  void Withdraw(OptionState& s, uint8_t option, uint8_t no, std::string* reply);
  void Data(uint8_t b, std::string* data);

  State state_ = State::kData;
  uint8_t verb_ = 0;
  bool afterCr_ = false;
  bool transparent_ = false;
  OptionState local_[256];
  OptionState remote_[256];
};

// Appends the telnet form of bytes to *out: IAC doubled.
void TelnetEscape(const uint8_t* bytes, size_t n, std::string* out);
// After the first `sent` bytes of the telnet form of n data bytes went out:
// how many data bytes count as taken (those whose first wire byte went),
// with the rest of a doubled IAC cut in two appended to *owed.
size_t TelnetBytesTaken(const uint8_t* data, size_t n, size_t sent, std::string* owed);

// A descriptor line that speaks telnet.
class TelnetLine : public FdLine {
 public:
  using FdLine::FdLine;
  ~TelnetLine() override;
  // Sends the door's offers; call once after Prepare.
  void Start();
  size_t Unsent() const override;
  // Both also send what is still owed, so that the second half of a
  // doubled IAC or an answer never waits for the door's next output.
  bool ByteReady() override;
  bool Carrier() override;
  // A program must not see the telnet form: the door relays for it.
  int ChildFd() const override { return -1; }
  void SetRelaying(bool on) override {
    FdLine::SetRelaying(on);
    parser_.SetTransparent(on);
  }

  // Most answer bytes kept waiting for a line that does not drain; answers
  // past it are dropped (they are refusals a silent caller never reads).
  static constexpr size_t kPendingLimit = 4096;

 protected:
  void Received(const uint8_t* bytes, size_t n) override;
  // Escapes the data (IAC doubled) after what is owed.
  size_t SendData(const uint8_t* data, size_t n) override;

 private:
  // Sends what is owed to the line before any more data; true when it all
  // went.
  bool FlushOwed();
  TelnetParser parser_;
  std::string pending_;
};

// telnet:N: an inherited connected socket, speaking telnet.
std::unique_ptr<Line> OpenTelnetLine(const std::string& number, std::string* error);
// Wraps a descriptor the caller owns or not as a telnet line, offers sent.
std::unique_ptr<Line> MakeTelnetLine(int fd, bool owned, std::string* error);

}  // namespace platform::host
