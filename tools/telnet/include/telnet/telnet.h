// The Telnet byte stream (RFC 854/855) as both ends of the simulator's
// serial port speak it: the server in the simulator, the client in the host
// console. Only the stream is shared here — splitting bytes into data,
// option commands and subnegotiations, and encoding them; what each side
// agrees to and how it reads COM-PORT-OPTION (RFC 2217) stays with it.
//
// The data path is 8-bit clean: only IAC is special, doubled on the way out
// and undone on the way in.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

namespace telnet {

constexpr uint8_t kSe = 240, kNop = 241, kSb = 250, kWill = 251, kWont = 252, kDo = 253, kDont = 254, kIac = 255;
constexpr uint8_t kOptBinary = 0, kOptEcho = 1, kOptSga = 3, kOptComPort = 44;

// Splits a stream that may be cut at any byte.
class Parser {
 public:
  // Longest subnegotiation kept; longer ones are malformed and dropped.
  static constexpr size_t kMaxSubneg = 64;

  enum class Token : uint8_t {
    None,            // nothing complete yet, or a command with no meaning for a port (NOP, GA, a stray SE)
    Data,            // byte(): a data byte, escape undone
    Option,          // verb() (WILL, WONT, DO, DONT) and option()
    Subnegotiation,  // subnegotiation(): the bytes between IAC SB and IAC SE, escapes undone
    Malformed,       // an overlong subnegotiation, dropped; or one cut by IAC and a command,
                     // dropped, the command taken as such
  };

  Token feed(uint8_t b);

  uint8_t byte() const { return byte_; }
  uint8_t verb() const { return verb_; }
  uint8_t option() const { return option_; }
  const std::string& subnegotiation() const { return sub_; }

 private:
  enum class State : uint8_t { Data, Iac, Option, Sub, SubIac };
  Token after_iac(uint8_t b);
  void keep(uint8_t b);

  State state_ = State::Data;
  uint8_t byte_ = 0;
  uint8_t verb_ = 0;
  uint8_t option_ = 0;
  std::string sub_;
  bool sub_overflow_ = false;
};

// `data` appended to `out` with every IAC doubled.
void escape(std::span<const uint8_t> data, std::string& out);
// IAC `verb` `option` appended to `out`.
void put_option(std::string& out, uint8_t verb, uint8_t option);
// IAC SB `option` `cmd` value IAC SE, every byte between SB and SE escaped.
std::string subnegotiation(uint8_t option, uint8_t cmd, std::span<const uint8_t> value);

}  // namespace telnet
