// The controls (channel Input): the chip sends each event as one 4-byte
// record per frame and the host sends nothing back.
//
// Record layout (little-endian): device (1) | filler (1) | data (2).
// Button: button at 2, action at 3. Switch: position at 2 (byte 3 unused).
// Encoder: delta, a signed 16-bit count of detents (positive: clockwise).
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>

namespace vumo_host {

class IntercomHost;

constexpr size_t kInputRecordSize = 4;

enum class InputDevice : uint8_t { Button = 0, Switch = 1, Encoder = 2 };
enum class Button : uint8_t { Ok = 0, Back = 1, Start = 2 };
enum class ButtonAction : uint8_t { Press = 0, Release = 1 };
enum class SwitchPosition : uint8_t { Vumo = 0, Status = 1, Off = 2, Apps = 3, Settings = 4 };

// Only the fields of `device` carry meaning; the others keep their defaults.
struct InputEvent {
  InputDevice device = InputDevice::Button;
  Button button = Button::Ok;
  ButtonAction action = ButtonAction::Press;
  SwitchPosition position = SwitchPosition::Vumo;
  int16_t delta = 0;
  bool operator==(const InputEvent&) const = default;
};

// nullopt for a record that is not 4 bytes, or names an unknown device,
// button, action or switch position. Filler and unused bytes are ignored.
std::optional<InputEvent> decode_input_event(std::span<const uint8_t> record);

// "button Ok press", "switch Apps", "encoder -3".
std::string describe(const InputEvent& event);
const char* button_name(Button button);
const char* switch_position_name(SwitchPosition position);

// Decodes every frame the chip sends on Input. Registers itself on `host`
// (which must outlive it) and unregisters when destroyed. Runs on the
// host's thread.
class InputClient {
 public:
  using EventHandler = std::function<void(const InputEvent& event)>;
  // A record that does not decode, as it arrived.
  using BadRecordHandler = std::function<void(std::span<const uint8_t> record)>;

  InputClient(IntercomHost& host, EventHandler on_event, BadRecordHandler on_bad_record = nullptr);
  ~InputClient();
  InputClient(const InputClient&) = delete;
  InputClient& operator=(const InputClient&) = delete;

  uint64_t events() const { return events_; }
  uint64_t bad_records() const { return bad_records_; }

 private:
  void arrived(std::span<const uint8_t> record);

  IntercomHost& host_;
  EventHandler on_event_;
  BadRecordHandler on_bad_record_;
  uint64_t events_ = 0;
  uint64_t bad_records_ = 0;
};

}  // namespace vumo_host
