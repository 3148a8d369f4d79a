/*
 * Splits a Telnet stream one byte at a time with a five-state machine that persists across calls,
 * so a command may be split between reads. feed returns a Token, and the accessors hold its value
 * until the next token of that kind. The encoders write the same framing: escape doubles IAC,
 * put_option emits three bytes, and subnegotiation wraps an escaped body in IAC SB … IAC SE.
 */
#include "telnet/telnet.h"

namespace telnet {

// IAC IAC yields data byte 255. SB starts a fresh subnegotiation, and WILL to DONT (251–254) waits
// for the option byte. Any other command (NOP, GA, a stray SE) is dropped as None and the state
// goes back to Data.
Parser::Token Parser::after_iac(uint8_t b) {
  state_ = State::Data;
  if (b == kIac) {
    byte_ = kIac;
    return Token::Data;
  }
  if (b == kSb) {
    sub_.clear();
    sub_overflow_ = false;
    state_ = State::Sub;
  } else if (b >= kWill && b <= kDont) {
    verb_ = b;
    state_ = State::Option;
  }
  return Token::None;
}

// Bytes past 64 are dropped but flagged, so at SE the subnegotiation is reported as Malformed
// rather than passed on truncated.
void Parser::keep(uint8_t b) {
  if (sub_.size() < kMaxSubneg) {
    sub_.push_back(static_cast<char>(b));
  } else {
    sub_overflow_ = true;
  }
}

Parser::Token Parser::feed(uint8_t b) {
  switch (state_) {
    case State::Data:
      if (b == kIac) {
        state_ = State::Iac;
        return Token::None;
      }
      byte_ = b;
      return Token::Data;
    case State::Iac:
      return after_iac(b);
    case State::Option:
      option_ = b;
      state_ = State::Data;
      return Token::Option;
    case State::Sub:
      if (b == kIac) {
        state_ = State::SubIac;
      } else {
        keep(b);
      }
      return Token::None;
    case State::SubIac:
      // Inside a subnegotiation, IAC IAC keeps a single 255 and stays in Sub.
      if (b == kIac) {
        keep(kIac);
        state_ = State::Sub;
        return Token::None;
      }
      if (b == kSe) {
        state_ = State::Data;
        return sub_overflow_ ? Token::Malformed : Token::Subnegotiation;
      }
      // The other side lost its place: the command after IAC stands.
      after_iac(b);
      return Token::Malformed;
  }
  return Token::None;
}

void escape(std::span<const uint8_t> data, std::string& out) {
  // This is only a lower bound: each doubled IAC adds one more byte.
  out.reserve(out.size() + data.size());
  for (uint8_t b : data) {
    out.push_back(static_cast<char>(b));
    if (b == kIac) out.push_back(static_cast<char>(kIac));
  }
}

void put_option(std::string& out, uint8_t verb, uint8_t option) {
  out.push_back(static_cast<char>(kIac));
  out.push_back(static_cast<char>(verb));
  out.push_back(static_cast<char>(option));
}

std::string subnegotiation(uint8_t option, uint8_t cmd, std::span<const uint8_t> value) {
  std::string out{static_cast<char>(kIac), static_cast<char>(kSb)};
  // Every byte up to IAC SE is escaped, option and command too: a lone IAC
  // there would end the subnegotiation early.
  const uint8_t head[2] = {option, cmd};
  escape(head, out);
  escape(value, out);
  out.push_back(static_cast<char>(kIac));
  out.push_back(static_cast<char>(kSe));
  return out;
}

}  // namespace telnet
