// A TCP connection to one of the simulator's servers (the host link's
// serial port, the controls), by host name or address.
#pragma once

#include <cstdint>
#include <string>

namespace vumo_host {

// The connected socket (blocking, close-on-exec), or -1 with `error` saying
// what failed; `hint` ends the message (what the user should check).
int tcp_connect(const std::string& host, uint16_t port, const std::string& hint, std::string& error);

}  // namespace vumo_host
