// The Matter light (channel Matter): the host owns the product's state and
// drives the chip's Matter device with 538-byte frames; the chip answers
// with the pairing codes, the commissioning progress, the On/Off changes a
// controller made and the number of fabrics.
//
// Frame layout (every byte not named is 0): type (1) | padding (1) |
// payload (536):
//   Initialization      hardware version number (1) | its text (20,
//                       NUL-terminated, at most 19 characters) | padding (1)
//                       | Certification Declaration (512) | its length u16
//   SwitchState         state (1): 0 unknown, 1 off, 2 on
//   SwitchStartupMode   mode (1): 0 off, 1 on, 2 toggle, 3 the last state
//   PairingCodes        success (1) | QR code (256, NUL-terminated) |
//                       manual code (27, NUL-terminated, hyphenated)
//   CommissionStatus    status (1): 0 never started, 1 started, 2 complete,
//                       3 failed
//   FabricCountUpdate   fabric count (1)
//   BackendReady, Reset, Commission: no payload
// The host sends Initialization, SwitchState, SwitchStartupMode, Reset and
// Commission; the chip sends BackendReady, SwitchState, PairingCodes,
// CommissionStatus and FabricCountUpdate.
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

constexpr size_t kMatterFrameSize = 538;
constexpr size_t kMatterHardwareTextField = 20;
constexpr size_t kMatterDeclarationField = 512;
constexpr size_t kMatterQrCodeField = 256;
constexpr size_t kMatterManualCodeField = 27;

enum class MatterFrameType : uint8_t {
  Initialization = 0,
  BackendReady = 1,
  SwitchState = 2,
  SwitchStartupMode = 3,
  Reset = 4,
  Commission = 5,
  PairingCodes = 6,
  CommissionStatus = 7,
  FabricCountUpdate = 8,
};

enum class MatterSwitchState : uint8_t { Unknown = 0, Off = 1, On = 2 };
enum class MatterStartupMode : uint8_t { Off = 0, On = 1, Toggle = 2, Last = 3 };
enum class MatterCommissioningStatus : uint8_t { NeverStarted = 0, Started = 1, Complete = 2, Failed = 3 };

const char* matter_frame_type_name(MatterFrameType type);
const char* matter_commissioning_status_name(MatterCommissioningStatus status);

// What the chip says, decoded. Only the fields of `type` are meaningful.
struct MatterEvent {
  MatterFrameType type = MatterFrameType::BackendReady;
  MatterSwitchState state = MatterSwitchState::Unknown;  // SwitchState
  bool codes_ok = false;                                // PairingCodes
  std::string qr_code;                                  // PairingCodes
  std::string manual_code;                              // PairingCodes
  MatterCommissioningStatus status = MatterCommissioningStatus::NeverStarted;  // CommissionStatus
  uint8_t fabric_count = 0;                             // FabricCountUpdate
};

// nullopt for a frame that is not 538 bytes, a type the chip never sends,
// a value out of range, a text without its NUL, or a non-zero byte where
// the layout has none (the chip zero-fills its frames, so a decoded frame
// encodes back to the same bytes).
std::optional<MatterEvent> decode_matter_frame(std::span<const uint8_t> frame);
// The frame the chip sends for `event` (texts cut to fit), for tests.
std::vector<uint8_t> encode_matter_event(const MatterEvent& event);

// Host frames. nullopt: a hardware text over 19 characters or a declaration
// over 512 bytes.
std::optional<std::vector<uint8_t>> encode_matter_initialization(uint8_t hardware_version,
                                                                 const std::string& hardware_text,
                                                                 std::span<const uint8_t> declaration);
std::vector<uint8_t> encode_matter_switch_state(MatterSwitchState state);
std::vector<uint8_t> encode_matter_startup_mode(MatterStartupMode mode);
std::vector<uint8_t> encode_matter_reset();
std::vector<uint8_t> encode_matter_commission();

// Follows the chip's Matter device. Registers itself on `host` (which must
// outlive it) and unregisters when destroyed. Runs on the host's thread.
class MatterClient {
 public:
  using EventHandler = std::function<void(const MatterEvent& event)>;
  using BadFrameHandler = std::function<void(std::span<const uint8_t> frame)>;

  MatterClient(IntercomHost& host, EventHandler on_event, BadFrameHandler on_bad_frame = nullptr);
  ~MatterClient();
  MatterClient(const MatterClient&) = delete;
  MatterClient& operator=(const MatterClient&) = delete;

  // Each is one frame, sent or held as IntercomHost::send says; an
  // initialization the encoder refuses is Rejected and nothing goes out.
  SendResult initialize(uint8_t hardware_version, const std::string& hardware_text,
                        std::span<const uint8_t> declaration);
  SendResult set_switch(bool on);
  SendResult set_startup_mode(MatterStartupMode mode);
  SendResult factory_reset();
  SendResult open_commissioning_window();

  // What the chip said last.
  bool backend_ready() const { return backend_ready_; }
  std::optional<bool> light_on() const { return light_on_; }
  const std::optional<MatterEvent>& pairing_codes() const { return pairing_codes_; }
  MatterCommissioningStatus commissioning() const { return commissioning_; }
  std::optional<uint8_t> fabric_count() const { return fabric_count_; }
  uint64_t bad_frames() const { return bad_frames_; }

 private:
  void arrived(std::span<const uint8_t> frame);
  SendResult send(const std::vector<uint8_t>& frame);

  IntercomHost& host_;
  EventHandler on_event_;
  BadFrameHandler on_bad_frame_;
  bool backend_ready_ = false;
  std::optional<bool> light_on_;
  std::optional<MatterEvent> pairing_codes_;
  MatterCommissioningStatus commissioning_ = MatterCommissioningStatus::NeverStarted;
  std::optional<uint8_t> fabric_count_;
  uint64_t bad_frames_ = 0;
};

}  // namespace vumo_host
