// What the RFC 2217 fuzz targets check on a Telnet stream one side writes.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "fuzz_check.h"
#include "telnet/telnet.h"

namespace fuzz_telnet {

// `stream` is commands only (no data, nothing malformed): option
// negotiations and subnegotiations, each whole; `subneg` sees each one.
inline void check_commands_only(const std::string& stream, const std::function<void(const std::string&)>& subneg) {
  telnet::Parser parser;
  for (char c : stream) {
    telnet::Parser::Token token = parser.feed(static_cast<uint8_t>(c));
    FUZZ_CHECK(token != telnet::Parser::Token::Data && token != telnet::Parser::Token::Malformed);
    if (token == telnet::Parser::Token::Subnegotiation) subneg(parser.subnegotiation());
  }
  // Nothing left half-written: the parser is back between commands.
  FUZZ_CHECK(parser.feed('x') == telnet::Parser::Token::Data);
}

// The data bytes a plain parser finds in `bytes`.
inline std::string data_of(const uint8_t* bytes, size_t size) {
  telnet::Parser parser;
  std::string out;
  for (size_t i = 0; i < size; i++) {
    if (parser.feed(bytes[i]) == telnet::Parser::Token::Data) out.push_back(static_cast<char>(parser.byte()));
  }
  return out;
}

}  // namespace fuzz_telnet
