/*
 * Decodes the records arriving on the Input channel into button, switch and encoder events and
 * passes them to the caller's handlers. The constructor registers arrived with the IntercomHost,
 * and the destructor clears that registration so the host never calls into a destroyed client.
 * Records that fail decoding are counted and go to the bad-record handler instead.
 */
#include "vumo_host/input_client.h"

#include "vumo_host/frame.h"
#include "vumo_host/intercom_host.h"

namespace vumo_host {
namespace {

// Each enum is range-checked against its last value, so a received byte above it is rejected
// rather than cast into an undefined enumerator.
constexpr uint8_t kLastDevice = static_cast<uint8_t>(InputDevice::Encoder);
constexpr uint8_t kLastButton = static_cast<uint8_t>(Button::Start);
constexpr uint8_t kLastAction = static_cast<uint8_t>(ButtonAction::Release);
constexpr uint8_t kLastPosition = static_cast<uint8_t>(SwitchPosition::Settings);

constexpr uint8_t kInputChannel = static_cast<uint8_t>(Channel::Input);

}  // namespace

std::optional<InputEvent> decode_input_event(std::span<const uint8_t> record) {
  // Byte 0 selects the device and bytes 2 and 3 carry its value; byte 1 is not read.
  if (record.size() != kInputRecordSize || record[0] > kLastDevice) return std::nullopt;
  InputEvent event;
  event.device = static_cast<InputDevice>(record[0]);
  switch (event.device) {
    case InputDevice::Button:
      if (record[2] > kLastButton || record[3] > kLastAction) return std::nullopt;
      event.button = static_cast<Button>(record[2]);
      event.action = static_cast<ButtonAction>(record[3]);
      break;
    case InputDevice::Switch:
      if (record[2] > kLastPosition) return std::nullopt;
      event.position = static_cast<SwitchPosition>(record[2]);
      break;
    case InputDevice::Encoder:
      // Bytes 2 and 3 form a little-endian signed delta: 0xFE, 0xFF gives 0xFFFE, which is -2.
      event.delta = static_cast<int16_t>(static_cast<uint16_t>(record[2] | (record[3] << 8)));
      break;
  }
  return event;
}

const char* button_name(Button button) {
  switch (button) {
    case Button::Ok:
      return "Ok";
    case Button::Back:
      return "Back";
    case Button::Start:
      return "Start";
  }
  return "?";
}

const char* switch_position_name(SwitchPosition position) {
  switch (position) {
    case SwitchPosition::Vumo:
      return "Vumo";
    case SwitchPosition::Status:
      return "Status";
    case SwitchPosition::Off:
      return "Off";
    case SwitchPosition::Apps:
      return "Apps";
    case SwitchPosition::Settings:
      return "Settings";
  }
  return "?";
}

std::string describe(const InputEvent& event) {
  switch (event.device) {
    case InputDevice::Button:
      return std::string("button ") + button_name(event.button) +
             (event.action == ButtonAction::Press ? " press" : " release");
    case InputDevice::Switch:
      return std::string("switch ") + switch_position_name(event.position);
    case InputDevice::Encoder:
      return "encoder " + std::to_string(event.delta);
  }
  return "?";
}

InputClient::InputClient(IntercomHost& host, EventHandler on_event, BadRecordHandler on_bad_record)
    : host_(host), on_event_(std::move(on_event)), on_bad_record_(std::move(on_bad_record)) {
  host_.on_receive(kInputChannel, [this](std::span<const uint8_t> record) { arrived(record); });
}

InputClient::~InputClient() { host_.on_receive(kInputChannel, nullptr); }

void InputClient::arrived(std::span<const uint8_t> record) {
  // Counters are bumped before the handlers run, so a handler reading them sees its own record
  // counted.
  const std::optional<InputEvent> event = decode_input_event(record);
  if (!event) {
    bad_records_++;
    if (on_bad_record_) on_bad_record_(record);
    return;
  }
  events_++;
  if (on_event_) on_event_(*event);
}

}  // namespace vumo_host
