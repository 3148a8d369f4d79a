// Wi-Fi control (channel WifiControl) and the packet tunnel (channel
// WifiData), as the host speaks them.
//
// Control: the host sends one 100-byte request per frame:
//   type (1) | ssid (34, NUL-terminated, at most 32 characters)
//   | passphrase (64, NUL-terminated, at most 63) | security mode (1)
// (bytes 1..99 matter only for Connect). The chip answers Init, Scan,
// Connect and Disconnect with one 1016-byte response of the same type, and
// sends BackendInfo responses on its own:
//   type (1) | status (1) | zero (2) | body (1012)
// Bodies: Init, the station MAC (6 bytes); Scan, 28 entries of
//   ssid (34, NUL-padded) | security mode (1) | rssi (1)
// then the entry count at body offset 1008; BackendInfo, state (1) |
// bssid (6) | zero (1) | rssi (i32) | channel (u16), the link fields filled
// only while Connected. Multi-byte fields are little-endian.
//
// Data: each frame of the channel is one Ethernet frame from the host; the
// chip sends a frame longer than 1019 bytes as consecutive channel frames,
// all but the last exactly 1019 bytes long.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "vumo_host/intercom_host.h"

namespace vumo_host {

constexpr size_t kWifiRequestSize = 100;
constexpr size_t kWifiResponseSize = 1016;
constexpr size_t kWifiMaxSsid = 32;
constexpr size_t kWifiMaxPassphrase = 63;
constexpr size_t kWifiMaxScanResults = 28;
using WifiRequestBytes = std::array<uint8_t, kWifiRequestSize>;

enum class WifiRequestType : uint8_t {
  Init = 0,
  Scan = 1,
  Connect = 2,
  Disconnect = 3,
  BackendInfo = 4,  // the chip's unprompted report; never sent by the host
};
enum class WifiStatus : uint8_t {
  Ok = 0,
  Error = 1,
  Timeout = 2,
  AlreadyConnected = 3,
  AlreadyDisconnected = 4,
  ScanNotPossible = 5,
  AccessPointNotFound = 6,
  AuthenticationFailed = 7,
  ConfigurationFailed = 8,
};
enum class WifiSecurityMode : uint8_t {
  Open = 0,
  Wpa = 1,
  Wpa2 = 2,
  Wep = 3,
  WpaWpa2Mixed = 4,
  Wpa3 = 5,
  Wpa3Transition = 6,
  Unsupported = 7,
};
enum class WifiBackendState : uint8_t { Disconnected = 0, Connected = 1, Reconnecting = 2 };

struct WifiScanEntry {
  std::string ssid;
  WifiSecurityMode security = WifiSecurityMode::Open;
  uint8_t rssi = 0;  // as the radio reports it
  bool operator==(const WifiScanEntry&) const = default;
};

struct WifiBackendInfo {
  WifiBackendState state = WifiBackendState::Disconnected;
  std::array<uint8_t, 6> bssid{};
  int32_t rssi = 0;
  uint16_t channel = 0;
  bool operator==(const WifiBackendInfo&) const = default;
};

// A decoded response: the fields of its type carry meaning.
struct WifiResponse {
  WifiRequestType type = WifiRequestType::Init;
  WifiStatus status = WifiStatus::Ok;
  std::array<uint8_t, 6> hw_address{};  // Init
  std::vector<WifiScanEntry> scan;       // Scan
  WifiBackendInfo info;                  // BackendInfo
};

// nullopt for an SSID longer than 32 bytes or a passphrase longer than 63
// (or with a NUL inside either), or a mode above Unsupported.
std::optional<WifiRequestBytes> encode_wifi_connect(std::string_view ssid, std::string_view passphrase,
                                                    WifiSecurityMode mode);
// Init, Scan or Disconnect; nullopt for another type.
std::optional<WifiRequestBytes> encode_wifi_request(WifiRequestType type);

// nullopt for a record that is not 1016 bytes, or whose type, status, scan
// count, security mode or backend state is out of range.
std::optional<WifiResponse> decode_wifi_response(std::span<const uint8_t> record);

const char* wifi_status_name(WifiStatus status);
const char* wifi_request_name(WifiRequestType type);
const char* wifi_security_name(WifiSecurityMode mode);
const char* wifi_state_name(WifiBackendState state);
// "open", "wpa", "wpa2", "wep", "mixed", "wpa3", "wpa3-transition",
// case-insensitive; nullopt otherwise.
std::optional<WifiSecurityMode> parse_wifi_security(std::string_view word);
constexpr const char* kWifiSecurityWords = "open, wpa, wpa2, wep, mixed, wpa3, wpa3-transition";
// "Connect: Ok", "Scan: Ok, 3 networks", "state Connected, bssid ..., rssi
// -40, channel 6": one line for a person.
std::string describe(const WifiResponse& response);

// Sends requests and decodes every frame the chip sends on WifiControl.
// Registers itself on `host` (which must outlive it) and unregisters when
// destroyed. Handlers run on the host's thread.
class WifiControlClient {
 public:
  using ResponseHandler = std::function<void(const WifiResponse& response)>;
  using BadRecordHandler = std::function<void(std::span<const uint8_t> record)>;

  WifiControlClient(IntercomHost& host, ResponseHandler on_response, BadRecordHandler on_bad_record = nullptr);
  ~WifiControlClient();
  WifiControlClient(const WifiControlClient&) = delete;
  WifiControlClient& operator=(const WifiControlClient&) = delete;

  SendResult init();
  SendResult scan();
  // A request the encoder refuses is Rejected and nothing goes out.
  SendResult connect(std::string_view ssid, std::string_view passphrase, WifiSecurityMode mode);
  SendResult disconnect();

  uint64_t responses() const { return responses_; }
  uint64_t bad_records() const { return bad_records_; }

 private:
  SendResult send(const std::optional<WifiRequestBytes>& request);
  void arrived(std::span<const uint8_t> record);

  IntercomHost& host_;
  ResponseHandler on_response_;
  BadRecordHandler on_bad_record_;
  uint64_t responses_ = 0;
  uint64_t bad_records_ = 0;
};

// Rebuilds the chip's Ethernet frames from WifiData channel frames. A
// piece shorter than 1019 bytes ends a frame. An IPv4 frame's length is
// known from its header, so one of exactly 1019 bytes (or one whose IP
// length says it ends with a full piece) is delivered as soon as it is
// whole; for other EtherTypes a piece of exactly 1019 bytes means more
// follows. A frame that grows past 1514 bytes is dropped and counted.
class WifiFrameAssembler {
 public:
  static constexpr size_t kPiece = 1019;
  static constexpr size_t kMaxFrame = 1514;
  using FrameHandler = std::function<void(std::span<const uint8_t> frame)>;

  explicit WifiFrameAssembler(FrameHandler on_frame) : on_frame_(std::move(on_frame)) {}
  void piece(std::span<const uint8_t> piece);
  uint64_t frames() const { return frames_; }
  uint64_t dropped() const { return dropped_; }

 private:
  void deliver();

  FrameHandler on_frame_;
  std::vector<uint8_t> pending_;
  uint64_t frames_ = 0;
  uint64_t dropped_ = 0;
};

// The tunnel: sends the host's Ethernet frames (at most 1019 bytes: one
// channel frame each) and delivers the chip's, rebuilt. Registers itself on
// `host` like WifiControlClient.
class WifiDataClient {
 public:
  using FrameHandler = WifiFrameAssembler::FrameHandler;

  WifiDataClient(IntercomHost& host, FrameHandler on_frame);
  ~WifiDataClient();
  WifiDataClient(const WifiDataClient&) = delete;
  WifiDataClient& operator=(const WifiDataClient&) = delete;

  // An empty frame, or one longer than 1019 bytes, is Rejected.
  SendResult send(std::span<const uint8_t> frame);
  const WifiFrameAssembler& assembler() const { return assembler_; }

 private:
  IntercomHost& host_;
  WifiFrameAssembler assembler_;
};

}  // namespace vumo_host
