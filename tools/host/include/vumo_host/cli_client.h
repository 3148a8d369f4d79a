// The chip's command line (channel Cli) as the host speaks it. Every
// message is one frame: a header byte, type in bits 7..6 and payload length
// in bits 5..0, then the payload:
//   Spawn      0x00          host to chip: open a session
//   Disconnect 0x40          either way: the session is over
//   Data       0x80 + n, n bytes (0..63)   terminal bytes, either way
// The chip answers a Spawn with its welcome text and the prompt "917>: ",
// echoes and edits the line itself (ANSI sequences, "\r\n" line ends), and
// sends Disconnect when its shell ends (exit, Ctrl+D). One session at a
// time. Encoders and the decoder are pure so that tests check every byte;
// CliClient runs a session over an IntercomHost.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "vumo_host/intercom_host.h"

namespace vumo_host {

constexpr size_t kCliMaxPayload = 63;

enum class CliMessageType : uint8_t {
  Spawn = 0,
  Disconnect = 1,
  Data = 2,
};

using CliMessageBytes = std::vector<uint8_t>;

struct CliMessage {
  CliMessageType type = CliMessageType::Data;
  std::vector<uint8_t> payload;  // Data only
  bool operator==(const CliMessage&) const = default;
};

CliMessageBytes encode_cli_spawn();
CliMessageBytes encode_cli_disconnect();
// Terminal bytes cut into Data messages of at most 63 bytes, in order;
// nothing for no bytes.
std::vector<CliMessageBytes> encode_cli_data(std::span<const uint8_t> bytes);

// nullopt for an empty message, type 3, a size other than 1 + the header's
// length, or a Spawn or Disconnect with a payload.
std::optional<CliMessage> decode_cli_message(std::span<const uint8_t> message);

// Terminal bytes as one readable line, for logs and test messages: ESC as
// \e, CR as \r, LF as \n, a backslash and other bytes outside printable
// ASCII as \xNN.
std::string printable_terminal_bytes(std::span<const uint8_t> bytes);

// One session at a time over `host` (which must outlive the client; the
// client registers on channel Cli and unregisters when destroyed). Handlers
// run on the host's thread.
class CliClient {
 public:
  using OutputHandler = std::function<void(std::span<const uint8_t> bytes)>;
  using DisconnectHandler = std::function<void()>;
  using BadMessageHandler = std::function<void(std::span<const uint8_t> message)>;

  CliClient(IntercomHost& host, OutputHandler on_output, DisconnectHandler on_disconnect = nullptr,
            BadMessageHandler on_bad_message = nullptr);
  ~CliClient();
  CliClient(const CliClient&) = delete;
  CliClient& operator=(const CliClient&) = delete;

  // Spawn: the session counts as open once the message is sent or held.
  SendResult open();
  // The bytes as Data messages; an empty span sends nothing (Sent, 0 frames).
  // Refused (Rejected) while no session is open.
  SendResult send(std::span<const uint8_t> bytes);
  // Disconnect; Rejected while no session is open.
  SendResult close();

  bool session_open() const { return open_; }
  uint64_t bytes_received() const { return bytes_received_; }
  uint64_t messages_received() const { return messages_received_; }
  uint64_t bad_messages() const { return bad_messages_; }

 private:
  void arrived(std::span<const uint8_t> message);

  IntercomHost& host_;
  OutputHandler on_output_;
  DisconnectHandler on_disconnect_;
  BadMessageHandler on_bad_message_;
  bool open_ = false;
  uint64_t bytes_received_ = 0;
  uint64_t messages_received_ = 0;
  uint64_t bad_messages_ = 0;
};

}  // namespace vumo_host
