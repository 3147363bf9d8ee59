// A caller's line that follows a script in fake time, and a session with
// its RemoteAccess data in memory: what the key, watch, status-bar and
// hang-up tests share.
#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <stdexcept>
#include <string>
#include <utility>

#include "door/frame/records.h"
#include "door/frame/session.h"
#include "door/input/watch.h"
#include "platform/pc/pc.h"
#include "tests/support/fake_clock.h"
#include "tests/support/fake_line.h"

namespace zevtest {

// A FakeLine whose bytes may arrive later (at a time of the fake clock),
// whose carrier can go with DTR or some time after the modem is told to
// hang up, and which counts how often the driver asks for its status.
class ScriptLine : public FakeLine {
 public:
  explicit ScriptLine(FakeClock& clock) : clock_(clock) {}

  // Bytes that arrive ms milliseconds of fake time from now.
  void ReceiveAfter(int64_t ms, const std::string& bytes) {
    schedule_.push_back({clock_.nowMs + ms, bytes});
  }
  bool ByteReady() override {
    ++statusCalls;
    if (readyLimit >= 0 && statusCalls > readyLimit) throw std::runtime_error("the wait spins");
    Deliver();
    return FakeLine::ByteReady();
  }
  int ReadByte() override {
    Deliver();
    return FakeLine::ReadByte();
  }
  bool Carrier() override {
    ++statusCalls;
    if (hangUpAtMs >= 0 && clock_.nowMs >= hangUpAtMs) carrier = false;
    return carrier;
  }
  void SetDtr(bool on) override {
    FakeLine::SetDtr(on);
    if (!on && dropsWithDtr) carrier = false;
  }
  size_t Write(const uint8_t* data, size_t n) override {
    size_t taken = FakeLine::Write(data, n);
    if (modemHangUpMs >= 0 && sent.find("ATH0") != std::string::npos && hangUpAtMs < 0)
      hangUpAtMs = clock_.nowMs + modemHangUpMs;
    return taken;
  }
  int PollFd() const override { return pollFd; }

  // The carrier goes when DTR is lowered.
  bool dropsWithDtr = false;
  // The modem hangs up this long after it is sent "ATH0" (-1: never).
  int64_t modemHangUpMs = -1;
  int64_t hangUpAtMs = -1;
  // Calls of ByteReady and Carrier, the driver's status questions.
  int statusCalls = 0;
  // More status questions than this throw: a wait that never ends.
  int readyLimit = -1;
  int pollFd = -1;

 private:
  void Deliver() {
    while (!schedule_.empty() && schedule_.front().first <= clock_.nowMs) {
      Receive(schedule_.front().second);
      schedule_.pop_front();
    }
  }
  FakeClock& clock_;
  std::deque<std::pair<int64_t, std::string>> schedule_;
};

// Puts a ScriptLine on COM1 and makes the session a remote one there.
inline ScriptLine& AttachScriptLine(platform::pc::Pc& pc, FakeClock& clock) {
  auto owned = std::make_unique<ScriptLine>(clock);
  ScriptLine& line = *owned;
  pc.Int14().AttachLine(0, std::move(owned));
  door::Session.Port = 1;
  door::Session.FossilPort = 1;
  door::Session.BaudRate = 38400;
  door::Session.Node = 2;
  door::Session.LocalMode = false;
  return line;
}

// The session as it is once the drop file and CONFIG.RA are read: a
// 60-minute limit, a 300-second inactivity timeout, a white-on-blue bar,
// no status page shown, and the clock of start-up and the last key at now.
inline void LoadSessionData() {
  using door::Session;
  Session.ExitInfo = std::make_unique<door::ExitInfoRecord>();
  Session.RaConfig = std::make_unique<door::RaConfigRecord>();
  Session.ExitInfo->SetTimeLimit(60);
  Session.RaConfig->SetInactivityTimeout(300);
  Session.RaConfig->SetStatusBarForeground(15);
  Session.RaConfig->SetStatusBarBackground(1);
  Session.DoorDataLoaded = true;
  Session.SessionStart = door::SecondsOfDay();
  Session.LastActivity = Session.SessionStart;
}

// Runs WatchTick up to one full check.
inline void RunFullCheck() {
  door::Session.TickCount = 0;
  for (int i = 0; i < 25; ++i) door::WatchTick();
}

}  // namespace zevtest
