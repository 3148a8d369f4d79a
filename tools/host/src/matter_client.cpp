/*
 * Encodes and decodes the fixed-size records of the Matter channel and keeps the last state the
 * chip reported. Byte 0 is the frame type, byte 1 must be zero, and each type's fields follow at
 * offsets that static_asserts tie to MatterIntercomFrame. MatterClient registers with the
 * IntercomHost for that channel and sends encoded records through IntercomHost::send. On receipt
 * it updates its cached state before calling the event handler, and records that fail decoding go
 * to the bad-frame handler.
 */
#include "vumo_host/matter_client.h"

#include <algorithm>
#include <cstring>

#include "applications/services/matter/matter_protocol.h"
#include "vumo_host/frame.h"

namespace vumo_host {

namespace {

constexpr uint8_t kMatterChannel = static_cast<uint8_t>(Channel::Matter);
// Fields start at byte 2, after the type byte and a byte that decoding requires to be zero.
constexpr size_t kPayload = 2;
// Initialization
constexpr size_t kHardwareNumber = kPayload;
constexpr size_t kHardwareText = kHardwareNumber + 1;
// The declaration starts one byte past the end of the hardware text field; its two-byte length
// closes the frame, as the assert below checks.
constexpr size_t kDeclaration = kHardwareText + kMatterHardwareTextField + 1;
constexpr size_t kDeclarationLength = kDeclaration + kMatterDeclarationField;
static_assert(kDeclarationLength + 2 == kMatterFrameSize, "the declaration's length ends the frame");
// PairingCodes
constexpr size_t kCodesOk = kPayload;
constexpr size_t kQrCode = kCodesOk + 1;
constexpr size_t kManualCode = kQrCode + kMatterQrCodeField;
constexpr size_t kCodesEnd = kManualCode + kMatterManualCodeField;
static_assert(kCodesEnd <= kMatterFrameSize);
// The same layout as the firmware's records.
static_assert(sizeof(MatterIntercomFrame) == kMatterFrameSize);
static_assert(offsetof(MatterIntercomFrame, initialization.hardware_version_str) == kHardwareText);
static_assert(offsetof(MatterIntercomFrame, initialization.cd.data) == kDeclaration);
static_assert(offsetof(MatterIntercomFrame, initialization.cd.length) == kDeclarationLength);
static_assert(offsetof(MatterIntercomFrame, pairing_codes.qr_code) == kQrCode);
static_assert(offsetof(MatterIntercomFrame, pairing_codes.manual_code) == kManualCode);

// Every record starts zero-filled, so unset fields and text terminators need no explicit writes.
std::vector<uint8_t> frame_of(MatterFrameType type) {
  std::vector<uint8_t> frame(kMatterFrameSize, 0);
  frame[0] = static_cast<uint8_t>(type);
  return frame;
}

// The text up to its NUL within the field; nullopt without one, or with
// anything but zeros after it (the chip zero-fills its frames).
std::optional<std::string> text_field(std::span<const uint8_t> field) {
  // A 5-byte field holding A, B, 0, 0, 0 gives AB; A, B, 0, X, 0 or A, B, C, D, E gives nullopt.
  const auto nul = std::find(field.begin(), field.end(), uint8_t{0});
  if (nul == field.end() || !std::all_of(nul, field.end(), [](uint8_t b) { return b == 0; })) return std::nullopt;
  return std::string(field.begin(), nul);
}

void put_text(std::vector<uint8_t>& frame, size_t offset, size_t field, const std::string& text) {
  // At most field - 1 bytes are copied, so the last byte keeps its zero: a 4-byte field given
  // ABCDE holds ABC then 0. Longer text is cut short without notice.
  std::memcpy(frame.data() + offset, text.data(), std::min(text.size(), field - 1));
}

// Every byte of [from, kMatterFrameSize) is zero.
bool zero_from(std::span<const uint8_t> frame, size_t from) {
  return std::all_of(frame.begin() + static_cast<std::ptrdiff_t>(from), frame.end(), [](uint8_t b) { return b == 0; });
}

}  // namespace

const char* matter_frame_type_name(MatterFrameType type) {
  switch (type) {
    case MatterFrameType::Initialization: return "Initialization";
    case MatterFrameType::BackendReady: return "BackendReady";
    case MatterFrameType::SwitchState: return "SwitchState";
    case MatterFrameType::SwitchStartupMode: return "SwitchStartupMode";
    case MatterFrameType::Reset: return "Reset";
    case MatterFrameType::Commission: return "Commission";
    case MatterFrameType::PairingCodes: return "PairingCodes";
    case MatterFrameType::CommissionStatus: return "CommissionStatus";
    case MatterFrameType::FabricCountUpdate: return "FabricCountUpdate";
  }
  return "?";
}

const char* matter_commissioning_status_name(MatterCommissioningStatus status) {
  switch (status) {
    case MatterCommissioningStatus::NeverStarted: return "never started";
    case MatterCommissioningStatus::Started: return "started";
    case MatterCommissioningStatus::Complete: return "complete";
    case MatterCommissioningStatus::Failed: return "failed";
  }
  return "?";
}

std::optional<MatterEvent> decode_matter_frame(std::span<const uint8_t> frame) {
  // Only records of exactly kMatterFrameSize bytes with byte 1 zero are considered. Each accepted
  // type also demands zeros after its last field, so stray bytes reject the record.
  if (frame.size() != kMatterFrameSize || frame[1] != 0) return std::nullopt;
  MatterEvent event;
  event.type = static_cast<MatterFrameType>(frame[0]);
  switch (event.type) {
    case MatterFrameType::BackendReady:
      if (!zero_from(frame, kPayload)) return std::nullopt;
      return event;
    case MatterFrameType::SwitchState:
      if (frame[kPayload] > static_cast<uint8_t>(MatterSwitchState::On) || !zero_from(frame, kPayload + 1)) {
        return std::nullopt;
      }
      event.state = static_cast<MatterSwitchState>(frame[kPayload]);
      return event;
    case MatterFrameType::CommissionStatus:
      if (frame[kPayload] > static_cast<uint8_t>(MatterCommissioningStatus::Failed) ||
          !zero_from(frame, kPayload + 1)) {
        return std::nullopt;
      }
      event.status = static_cast<MatterCommissioningStatus>(frame[kPayload]);
      return event;
    case MatterFrameType::FabricCountUpdate:
      // Any count from 0 to 255 is accepted.
      if (!zero_from(frame, kPayload + 1)) return std::nullopt;
      event.fabric_count = frame[kPayload];
      return event;
    case MatterFrameType::PairingCodes: {
      // The ok flag must be 0 or 1, and each code must be NUL-terminated text with zero padding
      // after it.
      if (frame[kCodesOk] > 1 || !zero_from(frame, kCodesEnd)) return std::nullopt;
      auto qr = text_field(frame.subspan(kQrCode, kMatterQrCodeField));
      auto manual = text_field(frame.subspan(kManualCode, kMatterManualCodeField));
      if (!qr || !manual) return std::nullopt;
      event.codes_ok = frame[kCodesOk] == 1;
      event.qr_code = std::move(*qr);
      event.manual_code = std::move(*manual);
      return event;
    }
    default:
      return std::nullopt;  // the host's own frames and unknown types
  }
}

std::vector<uint8_t> encode_matter_event(const MatterEvent& event) {
  // Mirrors decode_matter_frame but checks nothing: values are written as given, and types with no
  // payload here yield just the type byte followed by zeros.
  std::vector<uint8_t> frame = frame_of(event.type);
  switch (event.type) {
    case MatterFrameType::SwitchState: frame[kPayload] = static_cast<uint8_t>(event.state); break;
    case MatterFrameType::CommissionStatus: frame[kPayload] = static_cast<uint8_t>(event.status); break;
    case MatterFrameType::FabricCountUpdate: frame[kPayload] = event.fabric_count; break;
    case MatterFrameType::PairingCodes:
      frame[kCodesOk] = event.codes_ok ? 1 : 0;
      put_text(frame, kQrCode, kMatterQrCodeField, event.qr_code);
      put_text(frame, kManualCode, kMatterManualCodeField, event.manual_code);
      break;
    default: break;
  }
  return frame;
}

std::optional<std::vector<uint8_t>> encode_matter_initialization(uint8_t hardware_version,
                                                                 const std::string& hardware_text,
                                                                 std::span<const uint8_t> declaration) {
  // The text needs a spare byte for its NUL, so a size equal to the field is rejected; a
  // declaration may fill its field exactly.
  if (hardware_text.size() >= kMatterHardwareTextField || declaration.size() > kMatterDeclarationField) {
    return std::nullopt;
  }
  std::vector<uint8_t> frame = frame_of(MatterFrameType::Initialization);
  frame[kHardwareNumber] = hardware_version;
  put_text(frame, kHardwareText, kMatterHardwareTextField, hardware_text);
  if (!declaration.empty()) std::memcpy(frame.data() + kDeclaration, declaration.data(), declaration.size());
  // The length is little-endian: a 300-byte declaration stores 0x2C then 0x01.
  frame[kDeclarationLength] = static_cast<uint8_t>(declaration.size());
  frame[kDeclarationLength + 1] = static_cast<uint8_t>(declaration.size() >> 8);
  return frame;
}

std::vector<uint8_t> encode_matter_switch_state(MatterSwitchState state) {
  std::vector<uint8_t> frame = frame_of(MatterFrameType::SwitchState);
  frame[kPayload] = static_cast<uint8_t>(state);
  return frame;
}

std::vector<uint8_t> encode_matter_startup_mode(MatterStartupMode mode) {
  std::vector<uint8_t> frame = frame_of(MatterFrameType::SwitchStartupMode);
  frame[kPayload] = static_cast<uint8_t>(mode);
  return frame;
}

std::vector<uint8_t> encode_matter_reset() { return frame_of(MatterFrameType::Reset); }
std::vector<uint8_t> encode_matter_commission() { return frame_of(MatterFrameType::Commission); }

MatterClient::MatterClient(IntercomHost& host, EventHandler on_event, BadFrameHandler on_bad_frame)
    : host_(host), on_event_(std::move(on_event)), on_bad_frame_(std::move(on_bad_frame)) {
  // The registration captures this; the destructor clears it so the host never calls a destroyed
  // client.
  host_.on_receive(kMatterChannel, [this](std::span<const uint8_t> frame) { arrived(frame); });
}

MatterClient::~MatterClient() { host_.on_receive(kMatterChannel, nullptr); }

SendResult MatterClient::initialize(uint8_t hardware_version, const std::string& hardware_text,
                                    std::span<const uint8_t> declaration) {
  auto frame = encode_matter_initialization(hardware_version, hardware_text, declaration);
  // An oversize text or declaration is refused here with Rejected and zero frames, before anything
  // reaches the host.
  if (!frame) return {SendOutcome::Rejected, 0};
  return send(*frame);
}

SendResult MatterClient::set_switch(bool on) {
  return send(encode_matter_switch_state(on ? MatterSwitchState::On : MatterSwitchState::Off));
}
SendResult MatterClient::set_startup_mode(MatterStartupMode mode) { return send(encode_matter_startup_mode(mode)); }
SendResult MatterClient::factory_reset() { return send(encode_matter_reset()); }
SendResult MatterClient::open_commissioning_window() { return send(encode_matter_commission()); }

// The host decides the outcome: sent, held until the chip announces the Matter channel, or refused
// while the link is down.
SendResult MatterClient::send(const std::vector<uint8_t>& frame) { return host_.send(kMatterChannel, frame); }

void MatterClient::arrived(std::span<const uint8_t> frame) {
  std::optional<MatterEvent> event = decode_matter_frame(frame);
  if (!event) {
    // Undecodable records are counted and never touch the cached state.
    bad_frames_++;
    if (on_bad_frame_) on_bad_frame_(frame);
    return;
  }
  switch (event->type) {
    case MatterFrameType::BackendReady: backend_ready_ = true; break;
    case MatterFrameType::SwitchState:
      // Unknown leaves light_on_ at its last known value.
      if (event->state != MatterSwitchState::Unknown) light_on_ = event->state == MatterSwitchState::On;
      break;
    // The whole event is kept, so the codes' ok flag is cached along with the texts.
    case MatterFrameType::PairingCodes: pairing_codes_ = *event; break;
    case MatterFrameType::CommissionStatus: commissioning_ = event->status; break;
    case MatterFrameType::FabricCountUpdate: fabric_count_ = event->fabric_count; break;
    default: break;
  }
  // The handler runs after the cache is updated, so it can read the new state from the client.
  if (on_event_) on_event_(*event);
}

}  // namespace vumo_host
