// An in-memory caller's line for tests and fuzz targets. Header-only and
// free of GoogleTest, so the fuzz targets can use it too.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <string>

#include "platform/host/line.h"

namespace zevtest {

// `accept` lists how many bytes successive writes take (then everything);
// sent collects what the door wrote.
class FakeLine : public platform::host::Line {
 public:
  std::deque<size_t> accept;
  std::string sent;
  std::deque<uint8_t> incoming;
  bool carrier = true;
  bool dtr = true;
  int writeCalls = 0;
  size_t Write(const uint8_t* data, size_t n) override {
    ++writeCalls;
    size_t take = n;
    if (!accept.empty()) {
      take = std::min(n, accept.front());
      accept.pop_front();
    }
    sent.append(reinterpret_cast<const char*>(data), take);
    return take;
  }
  void WaitWritable(int) override {}
  bool ByteReady() override { return !incoming.empty(); }
  int ReadByte() override {
    if (incoming.empty()) return -1;
    int b = incoming.front();
    incoming.pop_front();
    return b;
  }
  bool Carrier() override { return carrier; }
  void SetDtr(bool on) override { dtr = on; }
  void PurgeInput() override { incoming.clear(); }
  void PurgeOutput() override {}
  int PollFd() const override { return -1; }
  void Receive(const std::string& bytes) {
    for (char c : bytes) incoming.push_back(static_cast<uint8_t>(c));
  }
};

}  // namespace zevtest
