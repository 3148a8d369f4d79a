// The host's half of the link's opening handshake. Both sides run the same
// lock-step exchange of the control string (the build's version hash): send
// one character, wait for the same character from the other side while
// discarding anything else, then the next. One window of time covers the
// whole exchange.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

namespace vumo_host {

class Handshake {
 public:
  explicit Handshake(std::string control_string) : control_(std::move(control_string)) {}

  // The character to send first; the exchange of an empty string is done at once.
  bool done() const { return next_ == control_.size(); }
  char first() const { return control_.at(0); }

  struct Step {
    size_t consumed = 0;   // bytes of the input used up (the rest follow the handshake)
    std::string to_send;   // characters to send now, in order
  };
  // Takes bytes from the other side up to the end of the exchange.
  Step feed(std::span<const uint8_t> bytes);

  size_t matched() const { return next_; }
  uint64_t discarded() const { return discarded_; }

 private:
  std::string control_;
  size_t next_ = 0;  // index of the character awaited
  uint64_t discarded_ = 0;
};

}  // namespace vumo_host
