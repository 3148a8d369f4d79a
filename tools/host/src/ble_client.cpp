/*
 * Encodes and decodes Ble channel frames and drives a client that speaks them. A frame is a header
 * (result, command, 16-bit service index, 32-bit num, source, type, 32-bit payload length,
 * multi-byte fields little-endian) followed by the payload. Service frames carry a pack of
 * characteristic items, and system frames may carry a status record with an address text.
 * BleClient registers on the host for the channel and turns each arriving record into a BleEvent.
 * It keeps a sequence number and an awaiting-acknowledgement flag per characteristic, and a count
 * of sent frames per service that numbers its outgoing service frames. It can acknowledge the
 * phone's writes itself after the event handler has run.
 */
#include "vumo_host/ble_client.h"

#include <cctype>
#include <cstring>

#include "vumo_host/frame.h"

namespace vumo_host {
namespace {

constexpr uint8_t kChannel = static_cast<uint8_t>(Channel::Ble);
// Room for the address text that decode_ble_status accepts: 17 characters, pairs of hex digits
// split by colons, plus a terminating NUL.
constexpr size_t kAddressTextSize = 18;

// Appends little-endian: 0x1234 appends 0x34, then 0x12.
void put16(std::vector<uint8_t>& out, uint16_t value) {
  out.push_back(static_cast<uint8_t>(value));
  out.push_back(static_cast<uint8_t>(value >> 8));
}
void put32(std::vector<uint8_t>& out, uint32_t value) {
  for (int shift = 0; shift < 32; shift += 8) out.push_back(static_cast<uint8_t>(value >> shift));
}
uint16_t le16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }
uint32_t le32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
         static_cast<uint32_t>(p[3]) << 24;
}

// Only Request and Response are valid, both in a frame's type byte and in an item's type byte.
bool known_type(uint8_t type) {
  return type == static_cast<uint8_t>(BleFrameType::Request) || type == static_cast<uint8_t>(BleFrameType::Response);
}

// One row per known service: the short word parse_ble_service matches, the display name, and the
// characteristic names by index. The number of names is the range of valid characteristic indexes.
struct ServiceInfo {
  BleService service;
  const char* word;
  const char* name;
  std::vector<const char*> characteristics;
};
// Built once, on the first call, and shared by every lookup below.
const std::vector<ServiceInfo>& services() {
  static const std::vector<ServiceInfo> table = {
      {BleService::GenericAccess, "ga", "Generic Access", {"Device Name", "Appearance"}},
      {BleService::GenericAttribute, "gatt", "Generic Attribute", {"Service Changed"}},
      {BleService::DeviceInfo, "dis", "Device Information", {"Serial Number", "Hardware Revision", "Software Revision"}},
      {BleService::Battery, "battery", "Battery Service", {"Battery Level", "Battery Status"}},
      {BleService::NordicUart, "nus", "Nordic UART", {"Uart Rx", "Uart Tx", "Uart Cnt"}},
      {BleService::Hm10Uart, "hm10", "HM10 UART", {"HM10 Rx", "HM10 Tx"}},
  };
  return table;
}

// The command byte means different things by source: a service command for Service frames and a
// system command otherwise. A value outside either enum gives "?".
const char* command_name(const BleFrame& frame) {
  if (frame.source == BleSource::Service) {
    switch (static_cast<BleServiceCommand>(frame.command)) {
      case BleServiceCommand::Init: return "Init";
      case BleServiceCommand::Deinit: return "Deinit";
      case BleServiceCommand::Run: return "Run";
      case BleServiceCommand::Update: return "Update";
    }
    return "?";
  }
  switch (static_cast<BleSystemCommand>(frame.command)) {
    case BleSystemCommand::Init: return "Init";
    case BleSystemCommand::Deinit: return "Deinit";
    case BleSystemCommand::Enable: return "Enable";
    case BleSystemCommand::Disable: return "Disable";
    case BleSystemCommand::GetStatus: return "GetStatus";
    case BleSystemCommand::SetStatus: return "SetStatus";
    case BleSystemCommand::ForgetPairing: return "ForgetPairing";
  }
  return "?";
}

}  // namespace

std::optional<std::vector<uint8_t>> encode_ble_frame(const BleFrame& frame) {
  // Refuses a payload that would push the whole message past kBleMaxMessage, so every encoded
  // frame also passes decode_ble_frame's size check.
  if (kBleHeaderSize + frame.data.size() > kBleMaxMessage) return std::nullopt;
  std::vector<uint8_t> out;
  out.reserve(kBleHeaderSize + frame.data.size());
  out.push_back(frame.result);
  out.push_back(frame.command);
  put16(out, frame.service_index);
  put32(out, frame.num);
  out.push_back(static_cast<uint8_t>(frame.source));
  out.push_back(static_cast<uint8_t>(frame.type));
  // The length field covers only the payload, and the decoder requires it to match the bytes that
  // follow the header exactly.
  put32(out, static_cast<uint32_t>(frame.data.size()));
  out.insert(out.end(), frame.data.begin(), frame.data.end());
  return out;
}

// Rejects a message that is shorter than the header or longer than the maximum, whose length field
// disagrees with the bytes that follow (a 30-byte message must declare 30 minus the header size),
// or whose source or type byte is unknown.
std::optional<BleFrame> decode_ble_frame(std::span<const uint8_t> message) {
  if (message.size() < kBleHeaderSize || message.size() > kBleMaxMessage) return std::nullopt;
  const uint8_t* p = message.data();
  if (le32(p + 10) != message.size() - kBleHeaderSize) return std::nullopt;
  if (p[8] != static_cast<uint8_t>(BleSource::System) && p[8] != static_cast<uint8_t>(BleSource::Service)) {
    return std::nullopt;
  }
  if (!known_type(p[9])) return std::nullopt;
  BleFrame frame;
  frame.result = p[0];
  frame.command = p[1];
  frame.service_index = le16(p + 2);
  frame.num = le32(p + 4);
  frame.source = static_cast<BleSource>(p[8]);
  frame.type = static_cast<BleFrameType>(p[9]);
  frame.data.assign(message.begin() + kBleHeaderSize, message.end());
  return frame;
}

// Pack layout: a 32-bit item count, then per item its index (u16), value size (u16), type (u8),
// seq (u32) and the value bytes. The size is written as 16 bits, and the callers in this file keep
// values to 255 bytes.
std::vector<uint8_t> encode_ble_pack(const std::vector<BleItem>& items) {
  std::vector<uint8_t> out;
  put32(out, static_cast<uint32_t>(items.size()));
  for (const BleItem& item : items) {
    put16(out, item.index);
    put16(out, static_cast<uint16_t>(item.value.size()));
    out.push_back(static_cast<uint8_t>(item.type));
    put32(out, item.seq);
    out.insert(out.end(), item.value.begin(), item.value.end());
  }
  return out;
}

// Walks the declared count, but each item must bring a full header and its value from the data. A
// count larger than the data therefore fails at the first missing header instead of running on.
std::optional<std::vector<BleItem>> decode_ble_pack(std::span<const uint8_t> data) {
  if (data.size() < 4) return std::nullopt;
  const uint32_t count = le32(data.data());
  size_t offset = 4;
  std::vector<BleItem> items;
  for (uint32_t i = 0; i < count; i++) {
    // offset never exceeds data.size() here, so this difference cannot wrap.
    if (data.size() - offset < kBleItemHeaderSize) return std::nullopt;
    const uint8_t* p = data.data() + offset;
    const uint16_t size = le16(p + 2);
    if (!known_type(p[4])) return std::nullopt;
    offset += kBleItemHeaderSize;
    if (data.size() - offset < size) return std::nullopt;
    items.push_back({le16(p), static_cast<BleFrameType>(p[4]), le32(p + 5),
                     std::vector<uint8_t>(data.begin() + static_cast<long>(offset),
                                          data.begin() + static_cast<long>(offset + size))});
    offset += size;
  }
  // Bytes left over after the last declared item make the whole pack invalid.
  if (offset != data.size()) return std::nullopt;
  return items;
}

// A status record is a status byte followed by the address text. It is either all zeros after the
// status, meaning no address, or exactly 17 address characters in the xx:xx:... form.
std::optional<BleStatusReport> decode_ble_status(std::span<const uint8_t> data) {
  if (data.size() != kBleStatusRecordSize) return std::nullopt;
  if (data[0] > static_cast<uint8_t>(BleStatus::Error)) return std::nullopt;
  BleStatusReport report{static_cast<BleStatus>(data[0]), {}};
  const auto* text = reinterpret_cast<const char*>(data.data() + 1);
  const size_t length = strnlen(text, kAddressTextSize);
  // Without an address, every byte after the status must be zero, padding included.
  if (length == 0) {
    for (size_t i = 1; i < data.size(); i++) {
      if (data[i] != 0) return std::nullopt;
    }
    return report;
  }
  // strnlen stops at 18, so an 18-character text with no NUL also fails here, just like a short
  // one.
  if (length != kAddressTextSize - 1) return std::nullopt;
  for (size_t i = 0; i < length; i++) {
    // Positions 2, 5, 8, 11 and 14 must be colons and all other positions hex digits, as in
    // "0a:1B:...".
    const bool colon = i % 3 == 2;
    const char c = text[i];
    if (colon ? c != ':' : !std::isxdigit(static_cast<unsigned char>(c))) return std::nullopt;
  }
  report.address.assign(text, length);
  return report;
}

const char* ble_status_name(BleStatus status) {
  switch (status) {
    case BleStatus::Reset: return "Reset";
    case BleStatus::Initialization: return "Initialization";
    case BleStatus::Ready: return "Ready";
    case BleStatus::Advertising: return "Advertising";
    case BleStatus::Connectable: return "Connectable";
    case BleStatus::Connected: return "Connected";
    case BleStatus::Error: return "Error";
  }
  return "?";
}

const char* ble_service_name(BleService service) {
  for (const ServiceInfo& info : services()) {
    if (info.service == service) return info.name;
  }
  return "?";
}

// Returns "?" both for an unknown service and for an index past that service's names.
const char* ble_characteristic_name(BleService service, uint16_t index) {
  for (const ServiceInfo& info : services()) {
    if (info.service == service) return index < info.characteristics.size() ? info.characteristics[index] : "?";
  }
  return "?";
}

// Returns 0 for an unknown service, so the index checks that use it reject every index of such a
// service.
uint16_t ble_characteristic_count(BleService service) {
  for (const ServiceInfo& info : services()) {
    if (info.service == service) return static_cast<uint16_t>(info.characteristics.size());
  }
  return 0;
}

// Matches the table's lower-case short word case-insensitively (so "NUS" finds "nus"), or a single
// digit equal to the service's numeric value.
std::optional<BleService> parse_ble_service(std::string_view word) {
  for (const ServiceInfo& info : services()) {
    const std::string_view name = info.word;
    bool same = name.size() == word.size();
    for (size_t i = 0; same && i < word.size(); i++) {
      same = std::tolower(static_cast<unsigned char>(word[i])) == name[i];
    }
    const bool number = word.size() == 1 && word[0] == static_cast<char>('0' + static_cast<int>(info.service));
    if (same || number) return info.service;
  }
  return std::nullopt;
}

// Service frames give the service name, the command and request/answered, the item count when the
// payload parses, and ", failed" when the result byte is 0. System frames show the decoded status,
// or Enable's one status byte, or else ok/failed taken from the result byte.
std::string describe(const BleFrame& frame) {
  if (frame.source == BleSource::Service) {
    const auto service = static_cast<BleService>(frame.service_index);
    std::string line = std::string(ble_service_name(service)) + ": " + command_name(frame) +
                       (frame.type == BleFrameType::Request ? " request" : " answered");
    const std::optional<std::vector<BleItem>> items = decode_ble_pack(frame.data);
    if (items) line += ", " + std::to_string(items->size()) + " characteristic(s)";
    if (frame.result == 0) line += ", failed";
    return line;
  }
  std::string line = command_name(frame);
  if (frame.command == static_cast<uint8_t>(BleSystemCommand::SetStatus)) line = "connection";
  line += ": ";
  const std::optional<BleStatusReport> status = decode_ble_status(frame.data);
  if (status) {
    line += ble_status_name(status->status);
    if (!status->address.empty()) line += " " + status->address;
  } else if (frame.command == static_cast<uint8_t>(BleSystemCommand::Enable) && frame.data.size() == 1 &&
             frame.data[0] <= static_cast<uint8_t>(BleStatus::Error)) {
    line += ble_status_name(static_cast<BleStatus>(frame.data[0]));
  } else {
    line += frame.result != 0 ? "ok" : "failed";
  }
  return line;
}

BleClient::BleClient(IntercomHost& host, EventHandler on_event, BadRecordHandler on_bad_record)
    : host_(host), on_event_(std::move(on_event)), on_bad_record_(std::move(on_bad_record)) {
  // The handler captures this, which is why the destructor removes it before the client goes away.
  host_.on_receive(kChannel, [this](std::span<const uint8_t> record) { arrived(record); });
}

BleClient::~BleClient() { host_.on_receive(kChannel, nullptr); }

// Has no checks of its own: every caller in this file has already checked the service and index
// against the table.
BleClient::CharState& BleClient::state(uint16_t service, uint16_t index) { return chars_[service][index]; }

// Sends a system frame carrying only the command. The other header fields keep BleFrame's defaults
// and there is no payload.
SendResult BleClient::system(BleSystemCommand command) {
  BleFrame frame;
  frame.command = static_cast<uint8_t>(command);
  return host_.send(kChannel, *encode_ble_frame(frame));
}

SendResult BleClient::send_service(BleService service, BleServiceCommand command, BleFrameType type,
                                   const std::vector<BleItem>& items) {
  const auto index = static_cast<uint16_t>(service);
  if (index >= kBleServiceCount) return {SendOutcome::Rejected, 0};
  BleFrame frame;
  frame.command = static_cast<uint8_t>(command);
  frame.service_index = index;
  // num is the service's count of frames the host accepted. It advances only on Sent or Held, so a
  // refused frame's number is used again by the next one.
  frame.num = frames_sent_[index];
  frame.source = BleSource::Service;
  frame.type = type;
  frame.data = encode_ble_pack(items);
  const std::optional<std::vector<uint8_t>> bytes = encode_ble_frame(frame);
  if (!bytes) return {SendOutcome::Rejected, 0};
  const SendResult result = host_.send(kChannel, *bytes);
  if (result.outcome == SendOutcome::Sent || result.outcome == SendOutcome::Held) frames_sent_[index]++;
  return result;
}

SendResult BleClient::init_service(BleService service,
                                   const std::vector<std::pair<uint16_t, std::vector<uint8_t>>>& values) {
  std::vector<BleItem> items;
  for (const auto& [index, value] : values) {
    // One bad index or a value over 255 bytes rejects the whole request before anything is sent.
    // Each value is stamped with its characteristic's current sequence.
    if (index >= ble_characteristic_count(service) || value.size() > 255) return {SendOutcome::Rejected, 0};
    items.push_back({index, BleFrameType::Request, state(static_cast<uint16_t>(service), index).seq, value});
  }
  return send_service(service, BleServiceCommand::Init, BleFrameType::Request, items);
}

SendResult BleClient::set_value(BleService service, uint16_t index, std::span<const uint8_t> value) {
  if (index >= ble_characteristic_count(service) || value.size() > 255) return {SendOutcome::Rejected, 0};
  const BleItem item{index, BleFrameType::Request, state(static_cast<uint16_t>(service), index).seq,
                     std::vector<uint8_t>(value.begin(), value.end())};
  return send_service(service, BleServiceCommand::Update, BleFrameType::Request, {item});
}

// Only a pending phone write can be acknowledged. The Response item echoes its seq with an empty
// value, and once the host takes it the flag clears and seq advances, so the next value we send
// uses seq + 1.
SendResult BleClient::acknowledge(BleService service, uint16_t index) {
  if (!awaiting_acknowledgement(service, index)) return {SendOutcome::Rejected, 0};
  CharState& s = state(static_cast<uint16_t>(service), index);
  const SendResult result =
      send_service(service, BleServiceCommand::Update, BleFrameType::Response, {{index, BleFrameType::Response, s.seq, {}}});
  if (result.outcome == SendOutcome::Sent || result.outcome == SendOutcome::Held) {
    s.awaiting_ack = false;
    s.seq++;
  }
  return result;
}

bool BleClient::awaiting_acknowledgement(BleService service, uint16_t index) const {
  const auto s = static_cast<uint16_t>(service);
  return s < kBleServiceCount && index < ble_characteristic_count(service) && chars_[s][index].awaiting_ack;
}

uint32_t BleClient::sequence(BleService service, uint16_t index) const {
  const auto s = static_cast<uint16_t>(service);
  // Returns 0 for a service or index out of range instead of reading outside chars_.
  return s < kBleServiceCount && index < kMaxChars ? chars_[s][index].seq : 0;
}

// Brings each characteristic in the frame in line with the chip. A Response item moves seq one
// past the acknowledged number, and a Request item adopts the phone's number and waits for our
// acknowledgement.
void BleClient::service_frame(BleEvent& event) {
  const uint16_t service = event.frame.service_index;
  for (const BleItem& item : event.items) {
    CharState& s = state(service, item.index);
    if (item.type == BleFrameType::Response) {
      s.seq = item.seq + 1;  // the chip acknowledged our value (or its first one)
    } else {
      s.seq = item.seq;
      s.awaiting_ack = true;  // the phone's value
    }
  }
}

// A record is bad when it fails to decode, when a service frame's pack is invalid or names an
// unknown service or index, or when a SetStatus frame lacks a valid status record. Answer frames
// stay good without one. State is updated before on_event_ runs, and automatic acknowledgement
// happens after it, so the handler sees awaiting_acknowledgement still true for the phone's
// values.
void BleClient::arrived(std::span<const uint8_t> record) {
  BleEvent event;
  std::optional<BleFrame> frame = decode_ble_frame(record);
  bool good = frame.has_value();
  if (good) {
    event.frame = std::move(*frame);
    if (event.frame.source == BleSource::Service) {
      event.kind = BleEvent::Kind::Service;
      std::optional<std::vector<BleItem>> items = decode_ble_pack(event.frame.data);
      const auto service = static_cast<BleService>(event.frame.service_index);
      good = items.has_value() && event.frame.service_index < kBleServiceCount;
      // The loop stops at the first bad item; items is dereferenced only while good shows it has a
      // value.
      for (size_t i = 0; good && i < items->size(); i++) good = (*items)[i].index < ble_characteristic_count(service);
      if (good) event.items = std::move(*items);
    } else {
      event.kind = event.frame.command == static_cast<uint8_t>(BleSystemCommand::SetStatus) ? BleEvent::Kind::Connection
                                                                                            : BleEvent::Kind::Answer;
      event.status = decode_ble_status(event.frame.data);
      if (event.kind == BleEvent::Kind::Connection && !event.status) good = false;
    }
  }
  if (!good) {
    bad_records_++;
    if (on_bad_record_) on_bad_record_(record);
    return;
  }
  events_++;
  if (event.kind == BleEvent::Kind::Service) service_frame(event);
  if (on_event_) on_event_(event);
  if (event.kind == BleEvent::Kind::Service && auto_acknowledge_) {
    for (const BleItem& item : event.items) {
      // acknowledge checks the awaiting flag again, so an item the handler already acknowledged is
      // not acknowledged twice. Its result is not kept.
      if (item.type == BleFrameType::Request) acknowledge(static_cast<BleService>(event.frame.service_index), item.index);
    }
  }
}

}  // namespace vumo_host
