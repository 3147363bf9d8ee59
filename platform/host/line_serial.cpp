// A device path as the caller's line: a serial port, or a pty standing in
// for one.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/host/line_fd.h"

namespace platform::host {

std::unique_ptr<Line> OpenDeviceLine(const std::string& path, std::string* error) {
  // Non-blocking, so that opening a modem port does not wait for carrier;
  // no controlling terminal, so that the line's hang-up sends no signal.
  int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
  if (fd < 0) {
    *error = std::strerror(errno);
    return nullptr;
  }
  if (!::isatty(fd)) {
    ::close(fd);
    *error = "not a terminal device";
    return nullptr;
  }
  auto line = std::make_unique<FdLine>(fd, true);
  if (!line->Prepare(error)) return nullptr;
  return line;
}

}  // namespace platform::host
