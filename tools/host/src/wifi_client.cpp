/*
 * Encodes Wi-Fi control requests, decodes fixed-size responses, names values for logs, and carries
 * Ethernet frames over a data channel. A control request is a zero-padded record: type at byte 0,
 * SSID at 1, a 64-byte passphrase at 35 and the security mode at 99. A response has type and
 * status in its first two bytes and a body at 4, laid out by type. WifiControlClient decodes each
 * record on the control channel and hands it on. WifiDataClient sends each frame as one piece and
 * rebuilds received frames with WifiFrameAssembler.
 */
#include "vumo_host/wifi_client.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>

#include "vumo_host/frame.h"

namespace vumo_host {
namespace {

constexpr uint8_t kControlChannel = static_cast<uint8_t>(Channel::WifiControl);
constexpr uint8_t kDataChannel = static_cast<uint8_t>(Channel::WifiData);

// Request offsets.
constexpr size_t kSsidAt = 1;
// In a scan entry the SSID takes 34 bytes, followed by the mode byte and one more byte, making 36.
constexpr size_t kSsidField = 34;
constexpr size_t kPassphraseAt = 35;
constexpr size_t kSecurityAt = 99;
// Response offsets.
constexpr size_t kBodyAt = 4;
constexpr size_t kScanEntrySize = 36;
constexpr size_t kScanCountAt = kBodyAt + kWifiMaxScanResults * kScanEntrySize;
// 4 + 28 × 36 = 1012, which also pins kWifiMaxScanResults at 28.
static_assert(kScanCountAt == 1012, "the scan count follows 28 entries of 36 bytes");
static_assert(kPassphraseAt + 64 == kSecurityAt, "the passphrase field is 64 bytes");

constexpr uint16_t kEtherTypeIpv4 = 0x0800;
constexpr size_t kEthernetHeader = 14;
// The smallest Ethernet frame without its checksum, so short IPv4 packets arrive padded to 60
// bytes.
constexpr size_t kMinFrame = 60;

bool same_word(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); i++) {
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) return false;
  }
  return true;
}

struct SecurityWord {
  WifiSecurityMode mode;
  const char* word;
};
constexpr SecurityWord kSecurityWords[] = {
    {WifiSecurityMode::Open, "open"}, {WifiSecurityMode::Wpa, "wpa"},           {WifiSecurityMode::Wpa2, "wpa2"},
    {WifiSecurityMode::Wep, "wep"},   {WifiSecurityMode::WpaWpa2Mixed, "mixed"}, {WifiSecurityMode::Wpa3, "wpa3"},
    {WifiSecurityMode::Wpa3Transition, "wpa3-transition"},
};

// Stops at the first NUL or at the field's end, so an unterminated field yields all of its bytes.
std::string text_field(std::span<const uint8_t> field) {
  const auto* begin = reinterpret_cast<const char*>(field.data());
  return std::string(begin, strnlen(begin, field.size()));
}

uint16_t le16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }

std::string mac_text(const std::array<uint8_t, 6>& mac) {
  char text[18];
  std::snprintf(text, sizeof text, "%02x:%02x:%02x:%02x:%02x:%02x", mac[0], mac[1], mac[2], mac[3], mac[4], mac[5]);
  return text;
}

}  // namespace

std::optional<WifiRequestBytes> encode_wifi_connect(std::string_view ssid, std::string_view passphrase,
                                                    WifiSecurityMode mode) {
  if (ssid.size() > kWifiMaxSsid || passphrase.size() > kWifiMaxPassphrase) return std::nullopt;
  // The fields are NUL-padded, so an embedded NUL would cut the text on the far side; such input
  // is refused.
  if (ssid.find('\0') != std::string_view::npos || passphrase.find('\0') != std::string_view::npos) {
    return std::nullopt;
  }
  if (static_cast<uint8_t>(mode) > static_cast<uint8_t>(WifiSecurityMode::Unsupported)) return std::nullopt;
  WifiRequestBytes request{};
  request[0] = static_cast<uint8_t>(WifiRequestType::Connect);
  std::memcpy(&request[kSsidAt], ssid.data(), ssid.size());
  std::memcpy(&request[kPassphraseAt], passphrase.data(), passphrase.size());
  request[kSecurityAt] = static_cast<uint8_t>(mode);
  return request;
}

std::optional<WifiRequestBytes> encode_wifi_request(WifiRequestType type) {
  // Only request types that take no parameters are built here.
  if (type != WifiRequestType::Init && type != WifiRequestType::Scan && type != WifiRequestType::Disconnect) {
    return std::nullopt;
  }
  WifiRequestBytes request{};
  request[0] = static_cast<uint8_t>(type);
  return request;
}

std::optional<WifiResponse> decode_wifi_response(std::span<const uint8_t> record) {
  if (record.size() != kWifiResponseSize) return std::nullopt;
  // Type and status must lie within their enum ranges; anything else rejects the record.
  if (record[0] > static_cast<uint8_t>(WifiRequestType::BackendInfo)) return std::nullopt;
  if (record[1] > static_cast<uint8_t>(WifiStatus::ConfigurationFailed)) return std::nullopt;
  WifiResponse response;
  response.type = static_cast<WifiRequestType>(record[0]);
  response.status = static_cast<WifiStatus>(record[1]);
  const uint8_t* body = record.data() + kBodyAt;
  switch (response.type) {
    case WifiRequestType::Init:
      std::memcpy(response.hw_address.data(), body, 6);
      break;
    case WifiRequestType::Scan: {
      // The count sits after all 28 entry slots. A count above 28, or an entry whose mode is out
      // of range, rejects the whole record.
      const uint8_t count = record[kScanCountAt];
      if (count > kWifiMaxScanResults) return std::nullopt;
      for (size_t i = 0; i < count; i++) {
        const uint8_t* entry = body + i * kScanEntrySize;
        if (entry[kSsidField] > static_cast<uint8_t>(WifiSecurityMode::Unsupported)) return std::nullopt;
        response.scan.push_back({text_field({entry, kSsidField}), static_cast<WifiSecurityMode>(entry[kSsidField]),
                                 entry[kSsidField + 1]});
      }
      break;
    }
    case WifiRequestType::BackendInfo: {
      if (body[0] > static_cast<uint8_t>(WifiBackendState::Reconnecting)) return std::nullopt;
      response.info.state = static_cast<WifiBackendState>(body[0]);
      std::memcpy(response.info.bssid.data(), body + 1, 6);
      uint32_t rssi = 0;
      // Little-endian at body + 8, read as signed. For example, bytes C4 FF FF FF give 0xFFFFFFC4,
      // which is -60.
      for (int i = 3; i >= 0; i--) rssi = rssi << 8 | body[8 + i];
      response.info.rssi = static_cast<int32_t>(rssi);
      response.info.channel = le16(body + 12);
      break;
    }
    case WifiRequestType::Connect:
    case WifiRequestType::Disconnect:
      break;
  }
  return response;
}

const char* wifi_status_name(WifiStatus status) {
  switch (status) {
    case WifiStatus::Ok: return "Ok";
    case WifiStatus::Error: return "Error";
    case WifiStatus::Timeout: return "Timeout";
    case WifiStatus::AlreadyConnected: return "AlreadyConnected";
    case WifiStatus::AlreadyDisconnected: return "AlreadyDisconnected";
    case WifiStatus::ScanNotPossible: return "ScanNotPossible";
    case WifiStatus::AccessPointNotFound: return "AccessPointNotFound";
    case WifiStatus::AuthenticationFailed: return "AuthenticationFailed";
    case WifiStatus::ConfigurationFailed: return "ConfigurationFailed";
  }
  return "?";
}

const char* wifi_request_name(WifiRequestType type) {
  switch (type) {
    case WifiRequestType::Init: return "Init";
    case WifiRequestType::Scan: return "Scan";
    case WifiRequestType::Connect: return "Connect";
    case WifiRequestType::Disconnect: return "Disconnect";
    case WifiRequestType::BackendInfo: return "BackendInfo";
  }
  return "?";
}

const char* wifi_security_name(WifiSecurityMode mode) {
  for (const auto& w : kSecurityWords) {
    if (w.mode == mode) return w.word;
  }
  // Unsupported is not in the table, so it has a name but cannot be parsed.
  return mode == WifiSecurityMode::Unsupported ? "unsupported" : "?";
}

const char* wifi_state_name(WifiBackendState state) {
  switch (state) {
    case WifiBackendState::Disconnected: return "Disconnected";
    case WifiBackendState::Connected: return "Connected";
    case WifiBackendState::Reconnecting: return "Reconnecting";
  }
  return "?";
}

std::optional<WifiSecurityMode> parse_wifi_security(std::string_view word) {
  for (const auto& w : kSecurityWords) {
    if (same_word(word, w.word)) return w.mode;
  }
  return std::nullopt;
}

// Builds one log line; the BSSID, RSSI and channel are added only while connected.
std::string describe(const WifiResponse& response) {
  std::string line = std::string(wifi_request_name(response.type)) + ": " + wifi_status_name(response.status);
  switch (response.type) {
    case WifiRequestType::Init:
      if (response.status == WifiStatus::Ok) line += ", station " + mac_text(response.hw_address);
      break;
    case WifiRequestType::Scan:
      line += ", " + std::to_string(response.scan.size()) + " network(s)";
      break;
    case WifiRequestType::BackendInfo:
      line += std::string(", state ") + wifi_state_name(response.info.state);
      if (response.info.state == WifiBackendState::Connected) {
        line += ", bssid " + mac_text(response.info.bssid) + ", rssi " + std::to_string(response.info.rssi) +
                ", channel " + std::to_string(response.info.channel);
      }
      break;
    case WifiRequestType::Connect:
    case WifiRequestType::Disconnect:
      break;
  }
  return line;
}

WifiControlClient::WifiControlClient(IntercomHost& host, ResponseHandler on_response, BadRecordHandler on_bad_record)
    : host_(host), on_response_(std::move(on_response)), on_bad_record_(std::move(on_bad_record)) {
  host_.on_receive(kControlChannel, [this](std::span<const uint8_t> record) { arrived(record); });
}

WifiControlClient::~WifiControlClient() { host_.on_receive(kControlChannel, nullptr); }

SendResult WifiControlClient::init() { return send(encode_wifi_request(WifiRequestType::Init)); }
SendResult WifiControlClient::scan() { return send(encode_wifi_request(WifiRequestType::Scan)); }
SendResult WifiControlClient::disconnect() { return send(encode_wifi_request(WifiRequestType::Disconnect)); }
SendResult WifiControlClient::connect(std::string_view ssid, std::string_view passphrase, WifiSecurityMode mode) {
  return send(encode_wifi_connect(ssid, passphrase, mode));
}

SendResult WifiControlClient::send(const std::optional<WifiRequestBytes>& request) {
  if (!request) return {SendOutcome::Rejected, 0};
  return host_.send(kControlChannel, *request);
}

void WifiControlClient::arrived(std::span<const uint8_t> record) {
  const std::optional<WifiResponse> response = decode_wifi_response(record);
  if (!response) {
    bad_records_++;
    if (on_bad_record_) on_bad_record_(record);
    return;
  }
  responses_++;
  if (on_response_) on_response_(*response);
}

void WifiFrameAssembler::piece(std::span<const uint8_t> piece) {
  // If the buffer grows past kMaxFrame, the whole partial frame is dropped along with this piece.
  pending_.insert(pending_.end(), piece.begin(), piece.end());
  if (pending_.size() > kMaxFrame) {
    dropped_++;
    pending_.clear();
    return;
  }
  // A piece shorter than kPiece always ends a frame.
  if (piece.size() < kPiece) {
    deliver();
    return;
  }
  // A full piece: whole already if the IPv4 header says so.
  const bool ipv4 = pending_.size() >= kEthernetHeader + 4 && (size_t{pending_[12]} << 8 | pending_[13]) == kEtherTypeIpv4;
  if (ipv4) {
    const size_t ip_length = size_t{pending_[16]} << 8 | pending_[17];
    const size_t frame = std::max(kMinFrame, kEthernetHeader + ip_length);
    if (pending_.size() >= frame) deliver();
  }
}

void WifiFrameAssembler::deliver() {
  frames_++;
  // The buffer is cleared after the handler returns, so the handler's view of it ends with the
  // call.
  if (on_frame_) on_frame_(pending_);
  pending_.clear();
}

WifiDataClient::WifiDataClient(IntercomHost& host, FrameHandler on_frame)
    : host_(host), assembler_(std::move(on_frame)) {
  host_.on_receive(kDataChannel, [this](std::span<const uint8_t> piece) { assembler_.piece(piece); });
}

WifiDataClient::~WifiDataClient() { host_.on_receive(kDataChannel, nullptr); }

SendResult WifiDataClient::send(std::span<const uint8_t> frame) {
  // Frames must fit in a single piece; empty frames are refused as well.
  if (frame.empty() || frame.size() > WifiFrameAssembler::kPiece) return {SendOutcome::Rejected, 0};
  return host_.send(kDataChannel, frame);
}

}  // namespace vumo_host
