#include "platform/host/line.h"

#include <cstdlib>

// Placeholder: the line kinds replace this file.
namespace platform::host {

std::unique_ptr<Line> OpenLine(const std::string& spec, std::string* error) {
  *error = "cannot open " + spec;
  return nullptr;
}

std::string LineSpecForPort(int port) {
  std::string var = "ZEVDOOR_PORT" + std::to_string(port + 1);
  if (const char* v = std::getenv(var.c_str())) return v;
  return "/dev/ttyS" + std::to_string(port);
}

}  // namespace platform::host
