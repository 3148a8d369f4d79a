// The Telnet byte stream both ends of the serial port share
// (tools/telnet): the parser on any bytes, and the encoders against it.
//
// Checked:
// - cut anywhere: the same bytes fed one at a time and in two pieces give
//   the same tokens (the parser keeps its place across calls by design, so
//   this checks that every state survives a cut);
// - a subnegotiation never exceeds its limit;
// - round trip: the input escaped as data parses back to exactly the input,
//   and as a subnegotiation value (when it fits) to exactly option, command
//   and value; IAC verb option parses to that option token.
#include <algorithm>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "fuzz_check.h"
#include "telnet/telnet.h"

namespace {

using telnet::Parser;

// Each token as text, so that two runs compare as one string.
std::string tokens_of(Parser& parser, std::span<const uint8_t> bytes) {
  std::string out;
  for (uint8_t b : bytes) {
    Parser::Token token = parser.feed(b);
    out.push_back(static_cast<char>('0' + static_cast<int>(token)));
    switch (token) {
      case Parser::Token::Data:
        out.push_back(static_cast<char>(parser.byte()));
        break;
      case Parser::Token::Option:
        out.push_back(static_cast<char>(parser.verb()));
        out.push_back(static_cast<char>(parser.option()));
        break;
      case Parser::Token::Subnegotiation:
        FUZZ_CHECK(parser.subnegotiation().size() <= Parser::kMaxSubneg);
        out += std::to_string(parser.subnegotiation().size()) + ":" + parser.subnegotiation();
        break;
      case Parser::Token::None:
      case Parser::Token::Malformed:
        break;
    }
  }
  return out;
}

std::span<const uint8_t> as_bytes(const std::string& s) {
  return {reinterpret_cast<const uint8_t*>(s.data()), s.size()};
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::span<const uint8_t> input(data, size);

  Parser whole;
  const std::string expected = tokens_of(whole, input);
  const size_t cut = size == 0 ? 0 : data[0] % (size + 1);
  Parser pieces;
  std::string got = tokens_of(pieces, input.first(cut));
  got += tokens_of(pieces, input.subspan(cut));
  FUZZ_CHECK(got == expected);

  // Escaped data is data again, whatever it holds.
  std::string escaped;
  telnet::escape(input, escaped);
  Parser reader;
  std::vector<uint8_t> back;
  for (uint8_t b : as_bytes(escaped)) {
    Parser::Token token = reader.feed(b);
    FUZZ_CHECK(token == Parser::Token::Data || token == Parser::Token::None);
    if (token == Parser::Token::Data) back.push_back(reader.byte());
  }
  FUZZ_CHECK(back.size() == size && std::equal(back.begin(), back.end(), input.begin()));

  if (size >= 2) {
    const uint8_t option = data[0], cmd = data[1];
    const std::span<const uint8_t> value = input.subspan(2);
    const std::string sub = telnet::subnegotiation(option, cmd, value);
    Parser sub_reader;
    std::vector<Parser::Token> seen;
    for (uint8_t b : as_bytes(sub)) {
      Parser::Token token = sub_reader.feed(b);
      if (token != Parser::Token::None) seen.push_back(token);
    }
    FUZZ_CHECK(seen.size() == 1);
    if (size <= Parser::kMaxSubneg) {
      FUZZ_CHECK(seen[0] == Parser::Token::Subnegotiation);
      const std::string& got_sub = sub_reader.subnegotiation();
      FUZZ_CHECK(got_sub.size() == size && std::equal(got_sub.begin(), got_sub.end(), data,
                                                      [](char a, uint8_t b) { return static_cast<uint8_t>(a) == b; }));
    } else {
      FUZZ_CHECK(seen[0] == Parser::Token::Malformed);
    }

    std::string option_bytes;
    const uint8_t verb = static_cast<uint8_t>(telnet::kWill + data[1] % 4);
    telnet::put_option(option_bytes, verb, option);
    Parser option_reader;
    Parser::Token last = Parser::Token::None;
    for (uint8_t b : as_bytes(option_bytes)) last = option_reader.feed(b);
    FUZZ_CHECK(last == Parser::Token::Option && option_reader.verb() == verb && option_reader.option() == option);
  }
  return 0;
}
