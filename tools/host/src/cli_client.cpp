/*
 * Encodes CLI channel messages as one header byte (two-bit type above a six-bit length) followed
 * by the payload, and runs a shell session over them. open sends Spawn and marks the session open,
 * send splits bytes into Data messages, and close sends Disconnect. Arriving messages go to the
 * output or disconnect handler, while undecodable ones are counted and passed to the bad-message
 * handler. The open_ flag gates send and close, and a Disconnect from the chip clears it too.
 */
#include "vumo_host/cli_client.h"

#include <cstdio>

#include "vumo_host/frame.h"

namespace vumo_host {
namespace {

constexpr uint8_t kChannel = static_cast<uint8_t>(Channel::Cli);
constexpr uint8_t kLengthMask = 0x3F;

uint8_t header(CliMessageType type, size_t length) {
  // The type takes the top two bits and the length the low six: a type of 1 with length 5 gives
  // 0x45.
  return static_cast<uint8_t>((static_cast<uint8_t>(type) << 6) | (length & kLengthMask));
}

// Held counts as accepted, the same as Sent.
bool usable(SendOutcome outcome) { return outcome == SendOutcome::Sent || outcome == SendOutcome::Held; }

}  // namespace

CliMessageBytes encode_cli_spawn() { return {header(CliMessageType::Spawn, 0)}; }
CliMessageBytes encode_cli_disconnect() { return {header(CliMessageType::Disconnect, 0)}; }

// Cuts the bytes into consecutive Data messages of at most kCliMaxPayload bytes, the last one
// holding the remainder. Empty input yields no messages.
std::vector<CliMessageBytes> encode_cli_data(std::span<const uint8_t> bytes) {
  std::vector<CliMessageBytes> messages;
  for (size_t at = 0; at < bytes.size(); at += kCliMaxPayload) {
    const size_t n = std::min(kCliMaxPayload, bytes.size() - at);
    CliMessageBytes message{header(CliMessageType::Data, n)};
    message.insert(message.end(), bytes.begin() + at, bytes.begin() + at + n);
    messages.push_back(std::move(message));
  }
  return messages;
}

std::optional<CliMessage> decode_cli_message(std::span<const uint8_t> message) {
  if (message.empty()) return std::nullopt;
  const uint8_t type = message[0] >> 6;
  const size_t length = message[0] & kLengthMask;
  // A type above Data is rejected, as is a message whose size is not exactly the header byte plus
  // the declared length.
  if (type > static_cast<uint8_t>(CliMessageType::Data) || message.size() != 1 + length) return std::nullopt;
  CliMessage decoded{static_cast<CliMessageType>(type), {}};
  if (decoded.type != CliMessageType::Data) {
    // Spawn and Disconnect carry no payload, so a nonzero length rejects them.
    if (length != 0) return std::nullopt;
    return decoded;
  }
  decoded.payload.assign(message.begin() + 1, message.end());
  return decoded;
}

// Makes terminal output readable on one line: ESC, CR and LF become \e, \r and \n, other control
// and non-ASCII bytes and the backslash become \xNN, and everything else stays as it is.
std::string printable_terminal_bytes(std::span<const uint8_t> bytes) {
  std::string out;
  char hex[8];
  for (uint8_t c : bytes) {
    if (c == 0x1b) {
      out += "\\e";
    } else if (c == '\r') {
      out += "\\r";
    } else if (c == '\n') {
      out += "\\n";
    } else if (c < 0x20 || c >= 0x7f || c == '\\') {
      std::snprintf(hex, sizeof hex, "\\x%02x", c);
      out += hex;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

CliClient::CliClient(IntercomHost& host, OutputHandler on_output, DisconnectHandler on_disconnect,
                     BadMessageHandler on_bad_message)
    : host_(host),
      on_output_(std::move(on_output)),
      on_disconnect_(std::move(on_disconnect)),
      on_bad_message_(std::move(on_bad_message)) {
  host_.on_receive(kChannel, [this](std::span<const uint8_t> message) { arrived(message); });
}

CliClient::~CliClient() { host_.on_receive(kChannel, nullptr); }

SendResult CliClient::open() {
  const SendResult result = host_.send(kChannel, encode_cli_spawn());
  if (usable(result.outcome)) open_ = true;
  return result;
}

// Sends each part in turn. At the first refused part it returns that result, while earlier parts
// have already gone out. If any part was Held the total is Held, and frames add up over the parts.
SendResult CliClient::send(std::span<const uint8_t> bytes) {
  if (!open_) return {SendOutcome::Rejected, 0};
  SendResult total{SendOutcome::Sent, 0};
  for (const auto& message : encode_cli_data(bytes)) {
    const SendResult result = host_.send(kChannel, message);
    if (!usable(result.outcome)) return result;
    if (result.outcome == SendOutcome::Held) total.outcome = SendOutcome::Held;
    total.frames += result.frames;
  }
  return total;
}

SendResult CliClient::close() {
  if (!open_) return {SendOutcome::Rejected, 0};
  // The session counts as closed even when the Disconnect cannot be sent.
  open_ = false;
  return host_.send(kChannel, encode_cli_disconnect());
}

void CliClient::arrived(std::span<const uint8_t> message) {
  const auto decoded = decode_cli_message(message);
  // The chip never sends Spawn.
  if (!decoded || decoded->type == CliMessageType::Spawn) {
    bad_messages_++;
    if (on_bad_message_) on_bad_message_(message);
    return;
  }
  messages_received_++;
  if (decoded->type == CliMessageType::Disconnect) {
    // A Disconnect from the chip ends the session, so send is rejected until open is called again.
    open_ = false;
    if (on_disconnect_) on_disconnect_();
    return;
  }
  bytes_received_ += decoded->payload.size();
  if (on_output_) on_output_(decoded->payload);
}

}  // namespace vumo_host
