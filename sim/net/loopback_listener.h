// A listening TCP socket on 127.0.0.1, for the simulator's servers (the
// serial port and the control interface): they are for this machine only.
#pragma once

#include <cstdint>
#include <string>

namespace sim_net {

// Listens on 127.0.0.1:`port` (0: any free port) with `backlog`; a
// `buffer_bytes` above 0 sets the socket's receive and send buffers (accepted
// sockets inherit them). Returns the socket and the port taken in
// `bound_port`, or -1 with `error` saying what failed and what to do.
int listen_on_loopback(uint16_t port, int backlog, int buffer_bytes, uint16_t* bound_port, std::string& error);

}  // namespace sim_net
