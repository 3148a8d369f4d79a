#include "vumo_host/rfc2217_codec.h"

namespace vumo_host::rfc2217 {
namespace {

using namespace telnet;

bool supported(uint8_t opt) { return opt == kOptBinary || opt == kOptSga || opt == kOptComPort; }

void put_option(std::string& out, uint8_t verb, uint8_t opt) {
  out += static_cast<char>(kIac);
  out += static_cast<char>(verb);
  out += static_cast<char>(opt);
}

}  // namespace

std::string escape_data(std::span<const uint8_t> bytes) {
  std::string out;
  out.reserve(bytes.size());
  for (uint8_t b : bytes) {
    out += static_cast<char>(b);
    if (b == kIac) out += static_cast<char>(kIac);
  }
  return out;
}

std::string com_port_command(uint8_t cmd, std::span<const uint8_t> value) {
  std::string out{static_cast<char>(kIac), static_cast<char>(kSb), static_cast<char>(kOptComPort),
                  static_cast<char>(cmd)};
  out += escape_data(value);
  out += static_cast<char>(kIac);
  out += static_cast<char>(kSe);
  return out;
}

std::string set_control(uint8_t value) { return com_port_command(kSetControl, std::span<const uint8_t>(&value, 1)); }

std::string opening(uint32_t baudrate) {
  std::string out;
  put_option(out, kWill, kOptComPort);
  put_option(out, kWill, kOptBinary);
  put_option(out, kDo, kOptBinary);
  put_option(out, kWill, kOptSga);
  put_option(out, kDo, kOptSga);
  // Network byte order, as RFC 2217 has it.
  const uint8_t baud[4] = {static_cast<uint8_t>(baudrate >> 24), static_cast<uint8_t>(baudrate >> 16),
                           static_cast<uint8_t>(baudrate >> 8), static_cast<uint8_t>(baudrate)};
  out += com_port_command(kSetBaudrate, baud);
  const uint8_t eight = 8, none = 1, one = 1;
  out += com_port_command(kSetDatasize, std::span<const uint8_t>(&eight, 1));
  out += com_port_command(kSetParity, std::span<const uint8_t>(&none, 1));
  out += com_port_command(kSetStopsize, std::span<const uint8_t>(&one, 1));
  out += set_control(kControlHardwareFlow);
  return out;
}

ClientDecoder::ClientDecoder() {
  for (uint8_t opt : {kOptComPort, kOptBinary, kOptSga}) us_[opt] = true;
  for (uint8_t opt : {kOptBinary, kOptSga}) him_[opt] = true;
}

Decoded ClientDecoder::feed(std::span<const uint8_t> bytes) {
  Decoded out;
  for (uint8_t b : bytes) {
    switch (state_) {
      case State::Data:
        if (b == kIac) {
          state_ = State::Iac;
        } else {
          out.data += static_cast<char>(b);
        }
        break;
      case State::Iac:
        if (b == kIac) {
          out.data += static_cast<char>(kIac);
          state_ = State::Data;
        } else if (b >= kWill && b <= kDont) {
          verb_ = b;
          state_ = State::Option;
        } else if (b == kSb) {
          sub_.clear();
          sub_overflow_ = false;
          state_ = State::Sub;
        } else {
          state_ = State::Data;  // NOP, GA, a stray SE and the like: nothing to do
        }
        break;
      case State::Option:
        option(verb_, b, out);
        state_ = State::Data;
        break;
      case State::Sub:
        if (b == kIac) {
          state_ = State::SubIac;
        } else if (sub_.size() < kMaxSubneg) {
          sub_ += static_cast<char>(b);
        } else {
          sub_overflow_ = true;
        }
        break;
      case State::SubIac:
        if (b == kIac) {
          if (sub_.size() < kMaxSubneg) {
            sub_ += static_cast<char>(kIac);
          } else {
            sub_overflow_ = true;
          }
          state_ = State::Sub;
        } else if (b == kSe) {
          subnegotiation(out);
          state_ = State::Data;
        } else {
          // IAC then anything else inside a subnegotiation: drop it and take
          // the byte as the start of a command, as the stream is out of step.
          malformed_++;
          state_ = State::Iac;
          const uint8_t again = b;
          Decoded rest = feed(std::span<const uint8_t>(&again, 1));
          out.data += rest.data;
          out.reply += rest.reply;
          if (rest.modemstate) out.modemstate = rest.modemstate;
        }
        break;
    }
  }
  return out;
}

void ClientDecoder::option(uint8_t verb, uint8_t opt, Decoded& out) {
  const bool ok = supported(opt);
  if (ok && (verb == kWill || verb == kDo)) agreed_[opt] = true;
  switch (verb) {
    case kWill:
      if (!ok) {
        put_option(out.reply, kDont, opt);
      } else if (!him_[opt]) {
        him_[opt] = true;
        put_option(out.reply, kDo, opt);
      }
      break;
    case kWont:
      if (him_[opt]) {
        him_[opt] = false;
        put_option(out.reply, kDont, opt);
      }
      break;
    case kDo:
      if (!ok) {
        put_option(out.reply, kWont, opt);
      } else if (!us_[opt]) {
        us_[opt] = true;
        put_option(out.reply, kWill, opt);
      }
      break;
    case kDont:
      if (us_[opt]) {
        us_[opt] = false;
        put_option(out.reply, kWont, opt);
      }
      break;
  }
}

void ClientDecoder::subnegotiation(Decoded& out) {
  if (sub_overflow_ || sub_.size() < 2 || static_cast<uint8_t>(sub_[0]) != kOptComPort) {
    if (sub_overflow_ || sub_.empty()) malformed_++;
    return;  // other options' subnegotiations are not ours to answer
  }
  const uint8_t cmd = static_cast<uint8_t>(sub_[1]);
  if (cmd == kServerOffset + kNotifyModemstate) {
    if (sub_.size() == 3) {
      out.modemstate = static_cast<uint8_t>(sub_[2]);
    } else {
      malformed_++;
    }
  }
  // The answers to our settings carry the values the server took; the
  // simulated wire runs at the chip's rate whatever they say.
}

}  // namespace vumo_host::rfc2217
