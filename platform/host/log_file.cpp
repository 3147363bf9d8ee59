#include "platform/host/log_file.h"

#include <fcntl.h>
#include <syslog.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace platform::host {

namespace {

// One write() of n bytes, again after a signal; what it returned.
ssize_t WriteOnce(int fd, const char* data, size_t n) {
  ssize_t wrote;
  do {
    wrote = ::write(fd, data, n);
  } while (wrote < 0 && errno == EINTR);
  return wrote;
}

}  // namespace

// The whole line goes in one write(), which the kernel appends as one
// piece. A write that takes only part of it is followed by the rest; when
// the rest cannot be written either, a line end closes the torn line, so
// the next line appended (another node's) starts a line of its own.
bool AppendLogLine(const std::string& path, const std::string& line, std::string* error) {
  int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0) {
    *error = path + ": " + std::strerror(errno);
    return false;
  }
  std::string failure;
  size_t done = 0;
  while (done < line.size()) {
    const ssize_t wrote = WriteOnce(fd, line.data() + done, line.size() - done);
    if (wrote <= 0) {
      failure = wrote < 0 ? std::strerror(errno) : "nothing written";
      break;
    }
    done += static_cast<size_t>(wrote);
  }
  if (done > 0 && done < line.size() && line.back() == '\n') WriteOnce(fd, "\n", 1);
  // A file system may tell only at the close that the data did not go out.
  if (::close(fd) != 0 && errno != EINTR && failure.empty())
    failure = std::string(std::strerror(errno)) + " at the close";
  if (failure.empty()) return true;
  *error = path + ": " + failure;
  return false;
}

void SystemLogLine(const std::string& line) {
  static bool opened = false;
  if (!opened) ::openlog("zevlc", LOG_PID, LOG_USER);
  opened = true;
  ::syslog(LOG_NOTICE, "%s", line.c_str());
}

std::string LineKindOf(const std::string& lineValue) {
  for (const char* kind : {"fd", "telnet", "listen"}) {
    std::string prefix = std::string(kind) + ":";
    if (lineValue.rfind(prefix, 0) == 0) return kind;
  }
  return !lineValue.empty() && lineValue[0] == '/' ? "device" : "-";
}

std::string QuotedLogValue(const std::string& utf8) {
  std::string out = "\"";
  for (char c : utf8) {
    if (c == '"' || c == '\\') out += '\\';
    out += (c == '\r' || c == '\n' || c == '\t') ? ' ' : c;
  }
  return out + "\"";
}

}  // namespace platform::host
