// listen:[HOST:]PORT: the door waits for one telnet caller itself.
#pragma once

#include <memory>
#include <string>

#include "platform/host/line.h"

namespace platform::host {

struct ListenAddress {
  std::string host;  // empty: every interface, IPv6 and IPv4
  int port = 0;
};

// Reads "[HOST:]PORT" (an IPv6 host in brackets, "[::1]:2323"). False with
// *error when malformed or the port is not 1-65535.
bool ParseListenAddress(const std::string& text, ListenAddress* out, std::string* error);
// Binds and listens. Returns the listening descriptor and sets *boundPort
// to the port in use (port 0 picks a free one); -1 with *error on failure.
int ListenOn(const ListenAddress& where, int* boundPort, std::string* error);
// Waits for one caller on a listening descriptor, closes the descriptor,
// and returns the caller's telnet line. Stops waiting, with null, once the
// board or the sysop signals the door to end.
std::unique_ptr<Line> AcceptCaller(int listenFd, std::string* error);

std::unique_ptr<Line> OpenListenLine(const std::string& address, std::string* error);

}  // namespace platform::host
