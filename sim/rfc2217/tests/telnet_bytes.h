// Spelling Telnet byte sequences in the tests: raw bytes, a COM-port
// subnegotiation, and a readable dump for failure messages.
#pragma once

#include <cstdio>
#include <initializer_list>
#include <string>

namespace rfc2217_test {

using Bytes = std::string;

inline Bytes b(std::initializer_list<int> v) {
  Bytes out;
  for (int x : v) out.push_back(static_cast<char>(x));
  return out;
}

// IAC SB COM-PORT-OPTION <cmd> <value...> IAC SE, value given already escaped.
inline Bytes sb(int cmd, const Bytes& value) { return b({255, 250, 44, cmd}) + value + b({255, 240}); }

inline std::string hex(const Bytes& s) {
  std::string out;
  char buf[4];
  for (unsigned char c : s) {
    std::snprintf(buf, sizeof buf, "%02x ", c);
    out += buf;
  }
  return out;
}

}  // namespace rfc2217_test
