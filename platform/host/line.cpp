/*
 * Turns a port number into an open line and supplies the default bounded Drain. OpenPortLine
 * settles the character set, gets the line value from LineSpecForPort, opens it through OpenLine
 * and wraps the result with WithCharset. Each step that fails hands back a reason, and its caller
 * puts the value or variable name in front.
 */
#include "platform/host/line.h"

#include <cstdlib>

#include "platform/host/clock.h"
#include "platform/host/line_charset.h"
#include "platform/host/line_fd.h"
#include "platform/host/line_listen.h"
#include "platform/host/line_telnet.h"

namespace platform::host {

bool Line::Drain(int ms) {
  const int64_t end = CoarseMonotonicMs() + (ms < 0 ? 0 : ms);
  // Flush runs before the time check, so even ms = 0 or a negative ms makes one attempt to send.
  while (!Flush()) {
    const int64_t left = end - CoarseMonotonicMs();
    if (left <= 0 || !Carrier()) return false;
    WaitWritable(static_cast<int>(left));
  }
  return true;
}

namespace {

constexpr const char* kForms = "a /device/path, fd:N, telnet:N or listen:[HOST:]PORT";

bool StartsWith(const std::string& s, const char* prefix) {
  // Searching backwards from position 0 can only match at the very start.
  return s.rfind(prefix, 0) == 0;
}

std::unique_ptr<Line> OpenByForm(const std::string& value, std::string* why) {
  if (value.empty()) {
    *why = std::string("empty line value (expected ") + kForms + ")";
    return nullptr;
  }
  if (StartsWith(value, "fd:")) return OpenFdLine(value.substr(3), why);
  if (StartsWith(value, "telnet:")) return OpenTelnetLine(value.substr(7), why);
  if (StartsWith(value, "listen:")) return OpenListenLine(value.substr(7), why);
  if (value[0] == '/') return OpenDeviceLine(value, why);
  *why = std::string("unknown line form (expected ") + kForms + ")";
  return nullptr;
}

}  // namespace

std::unique_ptr<Line> OpenLine(const std::string& value, std::string* error) {
  std::string why;
  std::unique_ptr<Line> line = OpenByForm(value, &why);
  if (!line) *error = value.empty() ? why : value + ": " + why;
  return line;
}

std::string LineSpecForPort(int port) {
  // Set but empty counts as unset, as it does on DOS.
  std::string var = "ZEVDOOR_PORT" + std::to_string(port + 1);
  const char* v = std::getenv(var.c_str());
  if (v && *v) return v;
  return "/dev/ttyS" + std::to_string(port);
}

std::unique_ptr<Line> OpenPortLine(int port, std::string* error) {
  Charset charset = Charset::kCodePage437;
  // The character set is checked first, so a bad value fails before any line is opened.
  if (!CharsetForPort(port, &charset, error)) return nullptr;
  std::string why;
  std::unique_ptr<Line> line = OpenLine(LineSpecForPort(port), &why);
  if (!line) {
    *error = "ZEVDOOR_PORT" + std::to_string(port + 1) + ": " + why;
    return nullptr;
  }
  // Static, so the reference passed on stays valid after this call returns.
  static SystemClock clock;
  return WithCharset(std::move(line), charset, clock);
}

}  // namespace platform::host
