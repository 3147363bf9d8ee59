#include "platform/host/log_file.h"

#include <fcntl.h>
#include <syslog.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace platform::host {

bool AppendLogLine(const std::string& path, const std::string& line, std::string* error) {
  int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0) {
    *error = path + ": " + std::strerror(errno);
    return false;
  }
  ssize_t wrote;
  do {
    wrote = ::write(fd, line.data(), line.size());
  } while (wrote < 0 && errno == EINTR);
  int err = errno;
  ::close(fd);
  if (wrote != static_cast<ssize_t>(line.size())) {
    *error = path + ": " + (wrote < 0 ? std::strerror(err) : "short write");
    return false;
  }
  return true;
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

}  // namespace platform::host
