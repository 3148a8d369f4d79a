/*
 * Encodes and decodes the client side of a telnet RFC 2217 serial link. opening produces the
 * option offers and port settings sent at connect time. ClientDecoder then splits server bytes
 * into data, option replies and modem-state reports, answering option requests so that both sides
 * agree on binary, suppress-go-ahead and com-port.
 */
#include "vumo_host/rfc2217_codec.h"

namespace vumo_host::rfc2217 {
namespace {

using namespace telnet;

// Only these three options can be agreed; any other is refused.
bool supported(uint8_t opt) { return opt == kOptBinary || opt == kOptSga || opt == kOptComPort; }

}  // namespace

std::string escape_data(std::span<const uint8_t> bytes) {
  std::string out;
  telnet::escape(bytes, out);
  return out;
}

std::string com_port_command(uint8_t cmd, std::span<const uint8_t> value) {
  return telnet::subnegotiation(kOptComPort, cmd, value);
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
  // Under RFC 2217, parity code 1 means none and stop size 1 means one stop bit.
  const uint8_t eight = 8, none = 1, one = 1;
  out += com_port_command(kSetDatasize, std::span<const uint8_t>(&eight, 1));
  out += com_port_command(kSetParity, std::span<const uint8_t>(&none, 1));
  out += com_port_command(kSetStopsize, std::span<const uint8_t>(&one, 1));
  out += set_control(kControlHardwareFlow);
  return out;
}

ClientDecoder::ClientDecoder() {
  // The starting flags match what opening already offered, so the server's agreement produces no
  // second reply.
  for (uint8_t opt : {kOptComPort, kOptBinary, kOptSga}) us_[opt] = true;
  for (uint8_t opt : {kOptBinary, kOptSga}) him_[opt] = true;
}

Decoded ClientDecoder::feed(std::span<const uint8_t> bytes) {
  Decoded out;
  for (uint8_t b : bytes) {
    switch (parser_.feed(b)) {
      case telnet::Parser::Token::Data:
        out.data += static_cast<char>(parser_.byte());
        break;
      case telnet::Parser::Token::Option:
        option(parser_.verb(), parser_.option(), out);
        break;
      case telnet::Parser::Token::Subnegotiation:
        subnegotiation(parser_.subnegotiation(), out);
        break;
      case telnet::Parser::Token::Malformed:
        malformed_++;
        break;
      case telnet::Parser::Token::None:
        break;
    }
  }
  return out;
}

void ClientDecoder::option(uint8_t verb, uint8_t opt, Decoded& out) {
  const bool ok = supported(opt);
  // agreed_ records any WILL or DO for a supported option, even one that brings no reply.
  if (ok && (verb == kWill || verb == kDo)) agreed_[opt] = true;
  switch (verb) {
    case kWill:
      // For a supported option, a reply goes out only when a flag changes, so an acknowledgement
      // of our own offer is not answered again and the exchange cannot loop.
      if (!ok) {
        put_option(out.reply, kDont, opt);
      } else if (!him_[opt]) {
        him_[opt] = true;
        put_option(out.reply, kDo, opt);
      }
      break;
    case kWont:
      // WONT and DONT are acknowledged only if the option was on; unsupported options never are,
      // so they draw no reply.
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

void ClientDecoder::subnegotiation(const std::string& sub, Decoded& out) {
  // A subnegotiation for another option, or one too short to hold a command, is ignored; only an
  // empty one counts as malformed.
  if (sub.size() < 2 || static_cast<uint8_t>(sub[0]) != kOptComPort) {
    if (sub.empty()) malformed_++;
    return;  // other options' subnegotiations are not ours to answer
  }
  const uint8_t cmd = static_cast<uint8_t>(sub[1]);
  // Modem-state reports arrive with the server offset added to the command and must carry exactly
  // one value byte.
  if (cmd == kServerOffset + kNotifyModemstate) {
    if (sub.size() == 3) {
      out.modemstate = static_cast<uint8_t>(sub[2]);
    } else {
      malformed_++;
    }
  }
  // The answers to our settings carry the values the server took; the
  // simulated wire runs at the chip's rate whatever they say.
}

}  // namespace vumo_host::rfc2217
