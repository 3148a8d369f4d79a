/*
 * Resolves a host and port and returns a connected, close-on-exec TCP socket, or -1 with a
 * user-facing message that ends with the caller's hint.
 */
#include "vumo_host/tcp_connect.h"

#include <netdb.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace vumo_host {

int tcp_connect(const std::string& host, uint16_t port, const std::string& hint, std::string& error) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  const std::string service = std::to_string(port);
  if (int rc = getaddrinfo(host.c_str(), service.c_str(), &hints, &found); rc != 0) {
    error = "cannot resolve " + host + ": " + gai_strerror(rc) + " — give a host name or address such as 127.0.0.1";
    return -1;
  }
  int fd = -1;
  int last_errno = 0;
  // Tries each resolved address in turn and stops at the first that connects. The errno from the
  // last failure is kept for the message.
  for (addrinfo* a = found; a != nullptr && fd < 0; a = a->ai_next) {
    fd = ::socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC, a->ai_protocol);
    if (fd < 0) {
      last_errno = errno;
      continue;
    }
    if (::connect(fd, a->ai_addr, a->ai_addrlen) != 0) {
      last_errno = errno;
      ::close(fd);
      fd = -1;
    }
  }
  freeaddrinfo(found);
  if (fd < 0) error = "cannot connect to " + host + ":" + service + ": " + std::strerror(last_errno) + " — " + hint;
  return fd;
}

}  // namespace vumo_host
