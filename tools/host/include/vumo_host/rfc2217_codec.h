// The client side of Telnet (RFC 854/855) with COM-PORT-OPTION (RFC 2217),
// as the host console speaks it to a serial-port server. Pure: no socket,
// so every byte boundary and every reply can be tested on its own.
//
// The data path is 8-bit clean: only IAC is special, doubled on the way out
// and undone on the way in.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "telnet/telnet.h"

namespace vumo_host::rfc2217 {

// COM-PORT-OPTION commands we send; the server answers with +100.
constexpr uint8_t kSetBaudrate = 1, kSetDatasize = 2, kSetParity = 3, kSetStopsize = 4, kSetControl = 5;
constexpr uint8_t kServerOffset = 100;
constexpr uint8_t kNotifyModemstate = 7;
// SET-CONTROL values.
constexpr uint8_t kControlHardwareFlow = 3, kControlRtsOn = 11, kControlRtsOff = 12;
// NOTIFY-MODEMSTATE: the server's CTS, which is the chip's RTS.
constexpr uint8_t kModemCts = 0x10;

// Data for the server, IAC doubled.
std::string escape_data(std::span<const uint8_t> bytes);
// IAC SB COM-PORT-OPTION cmd value IAC SE, the value escaped.
std::string com_port_command(uint8_t cmd, std::span<const uint8_t> value);
std::string set_control(uint8_t value);
// What the client sends on connecting: the options it wants (COM-PORT,
// BINARY and SUPPRESS-GO-AHEAD both ways), then the port set up as the
// host link runs it: `baudrate`, 8N1, hardware flow control.
std::string opening(uint32_t baudrate);

// What one feed() produced.
struct Decoded {
  std::string data;   // bytes from the port, escapes undone
  std::string reply;  // negotiation answers for the server, encoded
  std::optional<uint8_t> modemstate;  // the last NOTIFY-MODEMSTATE value in this input
};

class ClientDecoder {
 public:
  static constexpr size_t kMaxSubneg = telnet::Parser::kMaxSubneg;

  // Options opening() has already asked for count as agreed from our side,
  // so the server's answers to them need no reply (no negotiation loops).
  ClientDecoder();

  // Any byte sequence is accepted, split anywhere.
  Decoded feed(std::span<const uint8_t> bytes);

  // Whether the server has said WILL or DO for an option we support.
  bool agreed(uint8_t option) const { return agreed_[option]; }
  uint64_t malformed() const { return malformed_; }

 private:
  void option(uint8_t verb, uint8_t opt, Decoded& out);
  void subnegotiation(const std::string& sub, Decoded& out);

  telnet::Parser parser_;
  std::array<bool, 256> us_{};   // our side of an option is on (or asked for)
  std::array<bool, 256> him_{};  // the server's side of an option is on (or asked for)
  std::array<bool, 256> agreed_{};
  uint64_t malformed_ = 0;
};

}  // namespace vumo_host::rfc2217
