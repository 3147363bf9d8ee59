#include "platform/host/line_telnet.h"

namespace platform::host {

using namespace telnet;

namespace {

bool DoorTakes(uint8_t option) {
  return option == kOptBinary || option == kOptEcho || option == kOptSuppressGoAhead;
}

// The caller echoing on its side would double every key: not taken.
bool CallerMayTake(uint8_t option) {
  return option == kOptBinary || option == kOptSuppressGoAhead;
}

void Command(std::string* out, uint8_t verb, uint8_t option) {
  out->push_back(static_cast<char>(kIac));
  out->push_back(static_cast<char>(verb));
  out->push_back(static_cast<char>(option));
}

}  // namespace

std::string TelnetParser::Offers() {
  std::string out;
  for (uint8_t option : {kOptEcho, kOptSuppressGoAhead, kOptBinary}) {
    OptionState& s = local_[option];
    if (s.on || s.asked) continue;
    s.asked = true;
    Command(&out, kWill, option);
  }
  OptionState& binary = remote_[kOptBinary];
  if (!binary.on && !binary.asked) {
    binary.asked = true;
    Command(&out, kDo, kOptBinary);
  }
  return out;
}

void TelnetParser::Data(uint8_t b, std::string* data) {
  // Return arrives as CR NUL or CR LF. CR NUL is how a network terminal
  // sends a lone CR; in binary mode the pair is two data bytes (RFC 856),
  // so an upload keeps its NUL. CR LF is one key for the door, and two
  // bytes for a program it relays for.
  if (afterCr_) {
    afterCr_ = false;
    if (b == 0 && !remote_[kOptBinary].on) return;
    if (b == '\n' && !transparent_) return;
  }
  data->push_back(static_cast<char>(b));
  afterCr_ = b == '\r';
}

// The same rule serves both sides of an option: the door's own (DO and
// DONT from the caller, answered with WILL or WONT) and the caller's (WILL
// and WONT, answered with DO or DONT). A request is answered only when it
// changes the state and was not our own question's answer, so two peers
// never loop.
void TelnetParser::Agree(OptionState& s, bool allowed, uint8_t option, uint8_t yes, uint8_t no,
                         std::string* reply) {
  if (!allowed) {
    Command(reply, no, option);
  } else if (!s.on) {
    s.on = true;
    if (!s.asked) Command(reply, yes, option);
  }
  s.asked = false;
}

void TelnetParser::Withdraw(OptionState& s, uint8_t option, uint8_t no, std::string* reply) {
  if (s.on) {
    s.on = false;
    Command(reply, no, option);
  }
  s.asked = false;
}

void TelnetParser::Negotiate(uint8_t verb, uint8_t option, std::string* reply) {
  switch (verb) {
    case kDo:
      Agree(local_[option], DoorTakes(option), option, kWill, kWont, reply);
      break;
    case kDont:
      Withdraw(local_[option], option, kWont, reply);
      break;
    case kWill:
      Agree(remote_[option], CallerMayTake(option), option, kDo, kDont, reply);
      break;
    case kWont:
      Withdraw(remote_[option], option, kDont, reply);
      break;
    default:
      break;
  }
}

void TelnetParser::Feed(const uint8_t* bytes, size_t n, std::string* data, std::string* reply) {
  for (size_t i = 0; i < n; ++i) {
    uint8_t b = bytes[i];
    switch (state_) {
      case State::kData:
        if (b == kIac) {
          state_ = State::kCommand;
        } else {
          Data(b, data);
        }
        break;
      case State::kCommand:
        if (b == kIac) {
          Data(b, data);
          state_ = State::kData;
        } else if (b == kWill || b == kWont || b == kDo || b == kDont) {
          verb_ = b;
          state_ = State::kOption;
        } else if (b == kSb) {
          state_ = State::kSub;
        } else {
          state_ = State::kData;  // NOP, GA, AYT, a stray SE...: nothing to do
        }
        break;
      case State::kOption:
        Negotiate(verb_, b, reply);
        state_ = State::kData;
        break;
      case State::kSub:
        // Nothing of a subnegotiation is kept, so one of any length costs
        // nothing; its bytes are dropped up to its IAC SE.
        if (b == kIac) state_ = State::kSubCommand;
        break;
      case State::kSubCommand:
        if (b == kSe) {
          state_ = State::kData;
        } else if (b == kIac) {
          state_ = State::kSub;
        } else {
          // IAC and a command inside a subnegotiation: the caller broke it
          // off; the byte starts a command of its own.
          state_ = State::kCommand;
          --i;
        }
        break;
    }
  }
}

void TelnetEscape(const uint8_t* bytes, size_t n, std::string* out) {
  for (size_t i = 0; i < n; ++i) {
    out->push_back(static_cast<char>(bytes[i]));
    if (bytes[i] == kIac) out->push_back(static_cast<char>(kIac));
  }
}

TelnetLine::~TelnetLine() {
  Flush();
}

bool TelnetLine::ByteReady() {
  FlushOwed();
  return FdLine::ByteReady();
}

bool TelnetLine::Carrier() {
  FlushOwed();
  return FdLine::Carrier();
}

size_t TelnetLine::Unsent() const {
  return FdLine::Unsent() + pending_.size();
}

size_t TelnetBytesTaken(const uint8_t* data, size_t n, size_t sent, std::string* owed) {
  size_t taken = 0, pos = 0;
  while (taken < n && pos < sent) pos += data[taken++] == kIac ? 2 : 1;
  if (pos > sent) owed->push_back(static_cast<char>(kIac));  // only a pair can be cut
  return taken;
}

void TelnetLine::Start() {
  pending_ += parser_.Offers();
  FlushOwed();
}

bool TelnetLine::FlushOwed() {
  if (pending_.empty()) return true;
  size_t sent = SendRaw(reinterpret_cast<const uint8_t*>(pending_.data()), pending_.size());
  pending_.erase(0, sent);
  return pending_.empty();
}

size_t TelnetLine::SendData(const uint8_t* data, size_t n) {
  if (!FlushOwed() || n == 0) return 0;
  std::string out;
  out.reserve(n + n / 8);
  TelnetEscape(data, n, &out);
  size_t sent = SendRaw(reinterpret_cast<const uint8_t*>(out.data()), out.size());
  // The rest of a doubled IAC cut in two is owed before anything else.
  return TelnetBytesTaken(data, n, sent, &pending_);
}

void TelnetLine::Received(const uint8_t* bytes, size_t n) {
  std::string data, reply;
  parser_.Feed(bytes, n, &data, &reply);
  QueueInput(reinterpret_cast<const uint8_t*>(data.data()), data.size());
  if (reply.empty()) return;
  if (pending_.size() + reply.size() <= kPendingLimit) pending_ += reply;
  FlushOwed();
}

std::unique_ptr<Line> MakeTelnetLine(int fd, bool owned, std::string* error) {
  auto line = std::make_unique<TelnetLine>(fd, owned);
  if (!line->Prepare(error)) return nullptr;
  line->Start();
  return line;
}

std::unique_ptr<Line> OpenTelnetLine(const std::string& number, std::string* error) {
  int fd = -1;
  if (!ParseDescriptor(number, &fd, error) || !DescriptorOpen(fd, error)) return nullptr;
  return MakeTelnetLine(fd, false, error);
}

}  // namespace platform::host
