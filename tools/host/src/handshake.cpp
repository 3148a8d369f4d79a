#include "vumo_host/handshake.h"

namespace vumo_host {

Handshake::Step Handshake::feed(std::span<const uint8_t> bytes) {
  Step step;
  while (step.consumed < bytes.size() && !done()) {
    uint8_t byte = bytes[step.consumed++];
    if (byte != static_cast<uint8_t>(control_[next_])) {
      discarded_++;
      continue;
    }
    next_++;
    // Our next character goes out only once the other side has shown us the
    // previous one: that keeps the two sides in step.
    if (!done()) step.to_send.push_back(control_[next_]);
  }
  return step;
}

}  // namespace vumo_host
