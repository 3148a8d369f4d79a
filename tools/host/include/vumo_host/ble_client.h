// The BLE channel (channel Ble), as the host speaks it. Every message is
// one frame, little-endian:
//   result (1) | command (1) | service index (u16) | num (u32) | source (1)
//   | frame type (1) | data size (u32) | data (data size bytes)
// 14 + data size bytes, at most 1004 in all.
//
// System frames (source System) carry the service's commands: the host's
// requests Init, Deinit, Enable, Disable, GetStatus and ForgetPairing, each
// answered by a Response of the same command (Enable: the new status byte;
// GetStatus: a 19-byte status record; ForgetPairing: result 1 when a bond
// was deleted; Deinit: no answer), and the chip's SetStatus requests on
// every connection change (the status record; the host does not answer).
// Status record: status (1) | the phone's address as "AA:BB:CC:DD:EE:FF"
// and a NUL (18; all zero without a phone).
//
// Service frames (source Service) carry one GATT service's characteristic
// values as a pack: count (u32), then that many items
//   index (u16) | size (u16) | frame type (1) | seq (u32) | value (size)
// An item of type Request is a new value; one of type Response (size 0)
// acknowledges the other side's. Each characteristic counts its completed
// exchanges on both sides (seq): the host sets a value with an Update
// Request and the chip acknowledges it with an Update Response; the
// phone's writes come as Update Requests from the chip, and the phone gets
// its answer only once the host acknowledged them.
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

constexpr size_t kBleHeaderSize = 14;
constexpr size_t kBleMaxMessage = 1004;
constexpr size_t kBleItemHeaderSize = 9;
constexpr size_t kBleStatusRecordSize = 19;

enum class BleSource : uint8_t { Unknown = 0, System = 1, Service = 2 };
enum class BleFrameType : uint8_t { Unknown = 0, Request = 1, Response = 2 };
enum class BleSystemCommand : uint8_t {
  Init = 1,
  Deinit = 2,
  Enable = 3,
  Disable = 4,
  GetStatus = 5,
  SetStatus = 6,
  ForgetPairing = 7,
};
enum class BleServiceCommand : uint8_t { Init = 1, Deinit = 2, Run = 3, Update = 4 };
enum class BleStatus : uint8_t {
  Reset = 0,
  Initialization = 1,
  Ready = 2,
  Advertising = 3,
  Connectable = 4,
  Connected = 5,
  Error = 6,
};
enum class BleService : uint16_t {
  GenericAccess = 0,
  GenericAttribute = 1,
  DeviceInfo = 2,
  Battery = 3,
  NordicUart = 4,
  Hm10Uart = 5,
};
constexpr uint16_t kBleServiceCount = 6;

struct BleFrame {
  uint8_t result = 1;
  uint8_t command = 0;
  uint16_t service_index = 0;
  uint32_t num = 0;
  BleSource source = BleSource::System;
  BleFrameType type = BleFrameType::Request;
  std::vector<uint8_t> data;
  bool operator==(const BleFrame&) const = default;
};

struct BleItem {
  uint16_t index = 0;
  BleFrameType type = BleFrameType::Request;
  uint32_t seq = 0;
  std::vector<uint8_t> value;
  bool operator==(const BleItem&) const = default;
};

struct BleStatusReport {
  BleStatus status = BleStatus::Reset;
  std::string address;  // empty without a phone
  bool operator==(const BleStatusReport&) const = default;
};

// nullopt when the frame would pass 1004 bytes.
std::optional<std::vector<uint8_t>> encode_ble_frame(const BleFrame& frame);
// nullopt for a message shorter than its header, longer than 1004 bytes,
// whose data size differs from what follows, or whose source or type is
// Unknown or out of range.
std::optional<BleFrame> decode_ble_frame(std::span<const uint8_t> message);
std::vector<uint8_t> encode_ble_pack(const std::vector<BleItem>& items);
// nullopt when an item runs past the data, the count promises more items
// than follow, bytes are left over, or an item's type is not Request or
// Response.
std::optional<std::vector<BleItem>> decode_ble_pack(std::span<const uint8_t> data);
// nullopt for data that is not 19 bytes, a status above Error, or an
// address field that is neither all zero nor 17 characters and a NUL.
std::optional<BleStatusReport> decode_ble_status(std::span<const uint8_t> data);

const char* ble_status_name(BleStatus status);
const char* ble_service_name(BleService service);
// The characteristic's name ("Uart Rx"), "?" outside the service's.
const char* ble_characteristic_name(BleService service, uint16_t index);
// How many characteristics the service has.
uint16_t ble_characteristic_count(BleService service);
// "ga", "gatt", "dis", "battery", "nus", "hm10" (or the number 0..5),
// case-insensitive; nullopt otherwise.
std::optional<BleService> parse_ble_service(std::string_view word);
constexpr const char* kBleServiceWords = "ga, gatt, dis, battery, nus, hm10 (or 0..5)";
// One line for a person: "GetStatus: Advertising", "connection: Connected
// C0:FF:EE:00:11:22", "Battery Service: Init answered, 2 characteristic(s)".
std::string describe(const BleFrame& frame);

// What the chip sent, decoded.
struct BleEvent {
  enum class Kind {
    Answer,     // a system Response (`frame`; `status` for GetStatus)
    Connection, // a SetStatus request (`status`)
    Service,    // a service frame (`frame`, `items`)
  };
  Kind kind = Kind::Answer;
  BleFrame frame;
  std::optional<BleStatusReport> status;
  std::vector<BleItem> items;
};

// Sends the host's requests and values and decodes what the chip sends on
// channel Ble. Keeps each characteristic's sequence number as the chip
// does and acknowledges the phone's writes (at once unless
// set_auto_acknowledge(false); then with acknowledge()). Registers itself
// on `host` (which must outlive it) and unregisters when destroyed.
// Handlers run on the host's thread.
class BleClient {
 public:
  using EventHandler = std::function<void(const BleEvent& event)>;
  using BadRecordHandler = std::function<void(std::span<const uint8_t> record)>;

  BleClient(IntercomHost& host, EventHandler on_event, BadRecordHandler on_bad_record = nullptr);
  ~BleClient();
  BleClient(const BleClient&) = delete;
  BleClient& operator=(const BleClient&) = delete;

  SendResult system(BleSystemCommand command);
  // Init of one service with its first values (items of type Request;
  // an empty list is an empty pack).
  SendResult init_service(BleService service, const std::vector<std::pair<uint16_t, std::vector<uint8_t>>>& values);
  // A new value for a characteristic (Update Request). Rejected for an
  // index outside the service or a value over 255 bytes.
  SendResult set_value(BleService service, uint16_t index, std::span<const uint8_t> value);
  // Acknowledges the phone's value waiting on this characteristic; Rejected
  // when none waits.
  SendResult acknowledge(BleService service, uint16_t index);
  void set_auto_acknowledge(bool on) { auto_acknowledge_ = on; }
  // Phone values received and not yet acknowledged.
  bool awaiting_acknowledgement(BleService service, uint16_t index) const;
  uint32_t sequence(BleService service, uint16_t index) const;

  uint64_t events() const { return events_; }
  uint64_t bad_records() const { return bad_records_; }

 private:
  static constexpr size_t kMaxChars = 4;
  struct CharState {
    uint32_t seq = 0;
    bool awaiting_ack = false;  // the chip's value, not yet acknowledged
  };
  SendResult send_service(BleService service, BleServiceCommand command, BleFrameType type,
                          const std::vector<BleItem>& items);
  void arrived(std::span<const uint8_t> record);
  void service_frame(BleEvent& event);
  CharState& state(uint16_t service, uint16_t index);

  IntercomHost& host_;
  EventHandler on_event_;
  BadRecordHandler on_bad_record_;
  bool auto_acknowledge_ = true;
  std::array<std::array<CharState, kMaxChars>, kBleServiceCount> chars_{};
  std::array<uint32_t, kBleServiceCount> frames_sent_{};
  uint64_t events_ = 0;
  uint64_t bad_records_ = 0;
};

}  // namespace vumo_host
