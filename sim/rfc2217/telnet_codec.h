// The Telnet side of the serial-port server (RFC 854/855 option
// negotiation, RFC 2217 COM-PORT-OPTION): turns the bytes a client sends
// into data for the port, replies for the client and changes of the port's
// control settings. Pure: no socket and no simulated core, so every byte
// boundary and every reply can be tested on its own.
//
// The data path is 8-bit clean whatever the client agrees to: a serial
// port has no lines or CR/NUL rules, so only IAC is special.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "telnet/telnet.h"

namespace rfc2217 {

// COM-PORT-OPTION commands (client to server; the server answers +100).
enum class ComPortCmd : uint8_t {
  SetBaudrate = 1,
  SetDatasize = 2,
  SetParity = 3,
  SetStopsize = 4,
  SetControl = 5,
  NotifyLinestate = 6,
  NotifyModemstate = 7,
  FlowcontrolSuspend = 8,
  FlowcontrolResume = 9,
  SetLinestateMask = 10,
  SetModemstateMask = 11,
  PurgeData = 12,
};
constexpr uint8_t kServerOffset = 100;

// Modem-state bits of NOTIFY-MODEMSTATE.
constexpr uint8_t kModemCts = 0x10, kModemCtsDelta = 0x01;

// Flow control the client chose for the port (SET-CONTROL 1..3).
enum class FlowControl : uint8_t { None = 1, XonXoff = 2, Hardware = 3 };

// The port as the client has set it up. Baud and framing are remembered and
// reported back: the simulated wire carries every byte at the chip's own
// rate, so they change nothing on it.
struct PortSettings {
  uint32_t baudrate = 11250000;
  uint8_t datasize = 8;
  uint8_t parity = 1;    // none
  uint8_t stopsize = 1;  // one stop bit
  FlowControl flow = FlowControl::None;
  // The client's RTS, the chip's CTS input: off until the client turns it
  // on, so the client says when the chip may see it present.
  bool rts = false;
  bool dtr = true;  // no DTR line on the board: remembered only
  bool break_on = false;
  bool output_suspended = false;  // FLOWCONTROL-SUSPEND from the client
  uint8_t linestate_mask = 0;
  uint8_t modemstate_mask = 0xff;
};

// What one feed() asks of the server, besides the settings it changed.
struct FeedResult {
  std::string to_port;    // data bytes for the chip, IAC escapes undone
  std::string to_client;  // negotiation replies and COM-PORT answers, encoded
  bool rts_changed = false;
  bool break_changed = false;
  bool flow_changed = false;
  bool suspend_changed = false;
  bool purge_receive = false;   // drop chip bytes not yet sent to the client
  bool purge_transmit = false;  // drop client bytes not yet sent to the chip
  bool modemstate_polled = false;  // the client asked for NOTIFY-MODEMSTATE
};

class TelnetCodec {
 public:
  // Options the server offers and asks for at connect (BINARY both ways,
  // SUPPRESS-GO-AHEAD both ways); COM-PORT-OPTION is the client's to ask.
  std::string greeting();

  // Interprets `size` bytes from the client, continuing where the last call
  // stopped: a command or subnegotiation may be split at any byte.
  void feed(const uint8_t* data, size_t size, FeedResult& out);

  const PortSettings& settings() const { return settings_; }

  // NOTIFY-MODEMSTATE with `state`, masked by the client's modem-state mask.
  std::string notify_modemstate(uint8_t state) const;

 private:
  // RFC 1143's states, without the queue bits: we never ask twice.
  enum class Opt : uint8_t { No, Yes, WantYes };

  void negotiate(uint8_t verb, uint8_t option, FeedResult& out);
  void subnegotiated(const std::string& sub, FeedResult& out);
  void com_port(uint8_t cmd, const uint8_t* v, size_t n, FeedResult& out);
  void set_control(uint8_t value, FeedResult& out);
  static bool local_supported(uint8_t option);
  static bool remote_supported(uint8_t option);

  telnet::Parser parser_;
  Opt local_[256] = {};   // we WILL: options we perform
  Opt remote_[256] = {};  // we DO: options the client performs
  PortSettings settings_;
};

}  // namespace rfc2217
