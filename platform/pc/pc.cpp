#include "platform/pc/pc.h"

#include <poll.h>
#include <unistd.h>

#include <cassert>
#include <cstdio>
#include <cstdlib>

#include "platform/host/cp437.h"
#include "platform/host/log_file.h"

namespace platform::pc {

namespace {
Pc* gPc = nullptr;
}  // namespace

Pc& ThePc() {
  assert(gPc != nullptr && "no PC installed");
  return *gPc;
}

void InstallPc(Pc* pc) {
  gPc = pc;
}

Pc::Pc(HostPieces host) : host_(std::move(host)), ansi_(mem_), console_(mem_) {
  // BIOS data area as the BIOS leaves it: empty keyboard buffer, page 0.
  mem_.PokeWord(kBiosData + kBdaKeyHead, kBdaKeyBuffer);
  mem_.PokeWord(kBiosData + kBdaKeyTail, kBdaKeyBuffer);
  mem_.Poke(kBiosData + kBdaActivePage, 0);
  for (int i = 0; i < kColumns * kRows; ++i) {
    mem_.Screen()[i * 2] = ' ';
    mem_.Screen()[i * 2 + 1] = 0x07;
  }
  console_.echo = [this](const uint8_t* b, size_t n) { ConsoleEcho(b, n); };
}

void Pc::BiosSetCursor(int page, int column0, int row0) {
  if (page < 0 || page > 7) return;
  mem_.Poke(kBiosData + kBdaCursorPos + page * 2, static_cast<uint8_t>(column0));
  mem_.Poke(kBiosData + kBdaCursorPos + page * 2 + 1, static_cast<uint8_t>(row0));
}

void Pc::BiosGetCursor(int page, int* column0, int* row0) {
  if (page < 0 || page > 7) page = 0;
  *column0 = mem_.Peek(kBiosData + kBdaCursorPos + page * 2);
  *row0 = mem_.Peek(kBiosData + kBdaCursorPos + page * 2 + 1);
}

int Pc::BiosActivePage() {
  return mem_.Peek(kBiosData + kBdaActivePage);
}

// The screen is handed to the displays by the writer's caller, once a
// text (SendText) or before a wait, not once a character.
void Pc::Int29(uint8_t ch) {
  ansi_.Write(ch);
}

bool Pc::DosKeyReady() {
  if (!host_.keyboard) return false;
  return host_.keyboard->KeyReady(host_.clock ? host_.clock->MonotonicMs() : 0);
}

uint8_t Pc::DosReadKey() {
  // A key may be a long time coming; the slice ends early for a pending
  // key sequence and for a signal.
  constexpr int kKeyWaitMs = 1000;
  while (!DosKeyReady()) ReleaseTimeSlice(kKeyWaitMs, WakeOn::kKeyboard);
  return host_.keyboard->TakeKey();
}

DosTime Pc::GetTime() {
  host::WallTime w = host_.clock->Now();
  return {w.hour, w.minute, w.second, w.hundredths};
}

DosDate Pc::GetDate() {
  host::WallTime w = host_.clock->Now();
  return {w.year, w.month, w.day, w.dayOfWeek};
}

void Pc::Present(bool force) {
  if (host_.displays.empty()) return;
  int col0 = 0, row0 = 0;
  BiosGetCursor(0, &col0, &row0);
  host::ScreenImage image{mem_.Screen(), col0 + 1, row0 + 1};
  for (host::Display* d : host_.displays) d->Present(image, force);
}

int Pc::FrameDueMs() {
  int due = -1;
  for (host::Display* d : host_.displays) {
    int ms = d->PendingMs();
    if (ms >= 0 && (due < 0 || ms < due)) due = ms;
  }
  return due;
}

void Pc::ShowScreen() {
  Present(true);
  // A display's pace is kept on a coarse clock, which may not have moved
  // on when the sleep is over: it is asked again. A display whose writes
  // fail keeps its frame pending, so the wait is bounded.
  for (int slept = 0; slept < kShowScreenMaxMs;) {
    int due = FrameDueMs();
    if (due < 0) return;
    host_.clock->SleepMs(due + 1);
    slept += due + 1;
    Present(true);
  }
}

void Pc::Pause(int ms) {
  Present(true);
  fossil_.FlushAll();
  if (ms <= 0) return;
  host::Clock& clock = *host_.clock;
  const int64_t end = clock.MonotonicMs() + ms;
  // The time slept is counted too, so that a clock that stands still
  // (a test's) cannot hold the pause.
  for (int slept = 0; slept < ms;) {
    int64_t left = end - clock.MonotonicMs();
    if (left <= 0) break;
    int step = static_cast<int>(left < ms - slept ? left : ms - slept);
    int due = FrameDueMs();
    if (due >= 0 && due + 1 < step) step = due + 1;
    clock.SleepMs(step);
    slept += step;
    if (due >= 0) Present(true);
  }
}

void Pc::ReleaseTimeSlice(int maxMs, WakeOn on) {
  Present(true);
  fossil_.FlushAll();
  if (!host_.blockWhenIdle) return;
  pollfd fds[4];
  int n = 0;
  int timeout = maxMs < 0 ? 0 : maxMs;
  if (host_.keyboard && on != WakeOn::kLine) {
    int kfds[2];
    int k = host_.keyboard->PollFds(kfds, 2);
    for (int i = 0; i < k; ++i) fds[n++] = {kfds[i], POLLIN, 0};
    int pending = host_.keyboard->PendingTimeoutMs(host_.clock->MonotonicMs());
    if (pending >= 0 && pending < timeout) timeout = pending;
  }
  // A frame a display held back is shown when it is due.
  for (host::Display* d : host_.displays) {
    int due = d->PendingMs();
    if (due >= 0 && due < timeout) timeout = due + 1;
  }
  const int firstLine = n;
  int portOf[4];
  for (int port = 0; port < 8 && n < 4; ++port) {
    int fd = fossil_.PollFd(port);
    if (fd < 0) continue;
    // A hang-up (POLLHUP, POLLERR, a socket's POLLRDHUP) always wakes the
    // slice; bytes from the caller only when the wait is for them.
    short events = POLLRDHUP;
    if (on != WakeOn::kKeyboard) events |= POLLIN;
    if (fossil_.Unsent(port)) events |= POLLOUT;
    portOf[n] = port;
    fds[n++] = {fd, events, 0};
  }
  if (n == 0) {
    if (host_.clock) host_.clock->SleepMs(timeout);
    fossil_.RefreshAll();
    return;
  }
  if (::poll(fds, static_cast<nfds_t>(n), timeout) < 0) {
    fossil_.RefreshAll();  // a signal: nothing is known of the lines
    return;
  }
  // The lines polled take the answer as their look; the others ask their
  // descriptors afresh next time.
  fossil_.RefreshAll();
  for (int i = firstLine; i < n; ++i) fossil_.Polled(portOf[i], fds[i].events, fds[i].revents);
}

void Pc::SuspendDisplays() {
  Present(true);
  for (host::Display* d : host_.displays) d->Suspend();
}

void Pc::ResumeDisplays() {
  for (host::Display* d : host_.displays) d->Resume();
  Present(true);
}

bool Pc::SysopLinesOnStderr() const {
  return !host_.stderrIsCaller && !host_.stderrIsStdout;
}

void Pc::ConsoleEcho(const uint8_t* bytes, size_t n) {
  // A standard error of its own (a host that logs it, with standard
  // output going nowhere) gets every line for the sysop as well.
  const bool toStderr = SysopLinesOnStderr();
  if (!host_.copyConsoleToStdout && !toStderr) return;
  for (size_t i = 0; i < n; ++i) {
    uint8_t b = bytes[i];
    if (b == '\n') {
      std::string line =
          host::Cp437ToUtf8(reinterpret_cast<const uint8_t*>(echoLine_.data()), echoLine_.size());
      echoLine_.clear();
      if (toStderr) {
        std::fprintf(stderr, "%s\n", line.c_str());
        std::fflush(stderr);
      }
      if (!host_.copyConsoleToStdout) continue;
      if (host_.stdoutIsCaller) {
        ToLog(line, true);
        continue;
      }
      std::fprintf(stdout, "%s\n", line.c_str());
      std::fflush(stdout);
    } else if (b != '\r') {
      echoLine_ += static_cast<char>(b);
    }
  }
}

void Pc::Report(const uint8_t* text, size_t n, bool onScreen, bool toLog) {
  const size_t before = logged_;
  if (onScreen) {
    console_.WriteLine(text, n);
  } else {
    ConsoleEcho(text, n);
    const uint8_t nl = '\n';
    ConsoleEcho(&nl, 1);
  }
  // A standard error of its own has the line from the console's copy.
  // Where standard error is standard output, the line is there already
  // (the copy, or the screen the terminal shows); a line kept off the
  // terminal's screen goes there once the terminal is given back. A
  // standard error that is the caller's gets nothing: the log has it.
  if (host_.stderrIsCaller) {
    if (logged_ == before) ToLog(host::Cp437ToUtf8(text, n), true);
  } else if (!onScreen && !host_.copyConsoleToStdout && host_.stderrIsStdout) {
    heldErrors_.push_back(host::Cp437ToUtf8(text, n));
  }
  if (toLog && logged_ == before) ToLog(host::Cp437ToUtf8(text, n), false);
}

void Pc::ErrorLine(const uint8_t* text, size_t n) {
  std::string line = host::Cp437ToUtf8(text, n);
  if (host_.stderrIsCaller) {
    ToLog(line, true);
    return;
  }
  if (host_.stderrIsStdout && !host_.copyConsoleToStdout) {
    heldErrors_.push_back(line);
    return;
  }
  std::fprintf(stderr, "%s\n", line.c_str());
  std::fflush(stderr);
}

void Pc::ToLog(const std::string& utf8, bool diverted) {
  // The blank lines of a screen (the usage screen's) say nothing in a log.
  if (utf8.find_first_not_of(' ') == std::string::npos) return;
  ++logged_;
  if (sysopLog_)
    sysopLog_(utf8, diverted);
  else
    heldLog_.emplace_back(utf8, diverted);
}

void Pc::SetSysopLog(SysopLog log) {
  sysopLog_ = std::move(log);
  if (!sysopLog_) return;
  std::vector<std::pair<std::string, bool>> held;
  held.swap(heldLog_);
  for (const auto& [line, diverted] : held) sysopLog_(line, diverted);
}

std::string Pc::Env(const std::string& name) const {
  const char* v = std::getenv(name.c_str());
  return v ? v : "";
}

bool Pc::HasEnv(const std::string& name) const {
  return std::getenv(name.c_str()) != nullptr;
}

void Pc::Exit(int code) {
  if (!echoLine_.empty()) {
    uint8_t nl = '\n';
    ConsoleEcho(&nl, 1);
  }
  Present(true);
  fossil_.Drain(kExitDrainMs);
  for (host::Display* d : host_.displays) d->Suspend();
  std::fflush(stdout);
  for (const std::string& line : heldErrors_) std::fprintf(stderr, "%s\n", line.c_str());
  heldErrors_.clear();
  std::fflush(stderr);
  // Lines kept off the caller's connection that no log took.
  for (const auto& [line, diverted] : heldLog_)
    if (diverted) host::SystemLogLine(line);
  heldLog_.clear();
  if (exitHook_) exitHook_(code);
  std::exit(code);
}

}  // namespace platform::pc
